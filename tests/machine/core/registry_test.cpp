#include "machine_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psx_bios_dispatch.h"
#include "dispatch/psx_bios_hle.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"

namespace {

PsxBiosImageInfo make_image(const char* id, uint32_t crc, int bundled)
{
    return PsxBiosImageInfo{0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0, 0x80000u, crc, 0, "", id, bundled};
}

// The registry is process-wide and only grows; the rules test fills it, so
// it puts the registry, the active backend and the hook back for whatever
// runs after it in the same process.
class BiosRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        count_ = psx_bios_registry_count;
        std::copy(std::begin(psx_bios_registry), std::end(psx_bios_registry), saved_);
        active_ = psx_bios_active;
        image_ = psx_bios_image;
        hook_ = g_psx_bios_hle_hook;
    }
    void TearDown() override
    {
        psx_bios_registry_count = count_;
        std::copy(std::begin(saved_), std::end(saved_), psx_bios_registry);
        psx_bios_active = active_;
        psx_bios_image = image_;
        g_psx_bios_hle_hook = hook_;
    }

private:
    uint32_t count_ = 0;
    const PsxBiosBackend* saved_[PSX_BIOS_REGISTRY_MAX] = {};
    const PsxBiosBackend* active_ = nullptr;
    PsxBiosImageInfo image_{};
    PsxBiosHleHook hook_ = nullptr;
};

}  // namespace

// These run in one test in a fixed order.
TEST_F(BiosRegistry, RegistrationRules)
{
    EXPECT_EQ(psx_bios_registry_seeded_count(), 0u) << "no translated BIOS in this build";
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);

    static PsxBiosImageInfo images[9];
    static PsxBiosBackend backends[9];
    for (int i = 0; i < 9; ++i) {
        static char ids[9][8];
        std::snprintf(ids[i], sizeof ids[i], "B%d", i);
        images[i] = make_image(ids[i], 0x1000u + i, i == 1);
        backends[i] = {&images[i], OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};
    }
    PsxBiosBackend no_image = backends[0];
    no_image.image = nullptr;
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);

    ASSERT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1) << "registering again answers 1";
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u) << "and changes nothing";
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(psx_bios_register(&backends[i]), 1);
    EXPECT_EQ(psx_bios_register(&backends[8]), 0) << "a ninth is refused";
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);

    EXPECT_EQ(psx_bios_bundled(), &backends[1]);
    EXPECT_EQ(psx_bios_find("B3"), &backends[3]);
    EXPECT_EQ(psx_bios_find("B8"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find_for_image(0x80000u, 0x1004u), &backends[4]);
    EXPECT_EQ(psx_bios_find_for_image(0x80001u, 0x1004u), nullptr);

    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    g_psx_bios_hle_hook = [](CPUState*, uint32_t) { return 1; };
    ASSERT_EQ(psx_bios_activate(&backends[2]), 1);
    EXPECT_EQ(psx_bios_active, &backends[2]);
    EXPECT_EQ(psx_bios_image.kbless_rom_off, 0x1E4D4u);
    EXPECT_STREQ(psx_bios_image.image_id, "B2");
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "high-level emulation is off after activation";
}

// The image digest is computed when first asked for, not at registration;
// the reference is Python's hashlib.sha256 of 512 KiB of zero bytes.
TEST(BiosInterpBackend, Sha256ComputedOnDemand)
{
    const std::vector<uint8_t> img(0x80000u, 0);
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "ZERO");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->image, nullptr);
    EXPECT_STREQ(b->image->image_sha256, "") << "not computed at registration";
    const char* want = "07854d2fef297a06ba81685e660c332de36d5d18d546927d30daad6d7fda1541";
    EXPECT_STREQ(psx_bios_interp_image_sha256(b->image), want);
    EXPECT_STREQ(b->image->image_sha256, want) << "the field holds it once asked for";
    EXPECT_EQ(psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "ZERO"), b) << "same image, same slot";
}
