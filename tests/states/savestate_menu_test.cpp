// The save-state menu's image against an independent drawing of its
// layout (render_menu.py, which reads the glyphs from the font table), with
// real slot files: thumbnails, save times and a slot of another disc; a
// damaged or planted thumbnail shows as none. And the menu's display state.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "states/savestate_menu.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

constexpr time_t kSavedAt[2] = {1700000000, 1767225540};

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> thumb_file(uint32_t seed)
{
    std::vector<uint8_t> f(SAVESTATE_THUMB_BYTES);
    f[0] = 'P', f[1] = 'S', f[2] = 'T', f[3] = 'H';
    put_u32(f, 4, 128);
    put_u32(f, 8, 96);
    // Gradients and a grid, with alpha 0 so forcing it shows.
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            put_u32(f, 12 + 4 * (y * 128 + x),
                    ((x * 2 + seed * 40) & 0xFF) << 16 | ((y * 2 + seed) & 0xFF) << 8 | ((x ^ y) & 8 ? 0xFF : 0x20));
    return f;
}

std::string path_of(int slot, const char* ext)
{
    char p[600];
    return savestate_format_slot_path(slot, ext, p, sizeof p) ? p : "";
}

int g_disc_of_slot1;
int slot_disc(int slot) { return slot == 1 ? g_disc_of_slot1 : 0; }
int disc_scope(void) { return 1; }

class SavestateMenu : public ::testing::Test {
protected:
    psx_test::TempDir dir;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        savestate_configure(dir.path().c_str(), 0x1234u, 0x80010000u, "openbios", 0);
        std::filesystem::create_directories(std::filesystem::path(path_of(0, "pst")).parent_path());
        g_disc_of_slot1 = 2;
        const SavestateMenuSource src = {nullptr, nullptr, slot_disc, disc_scope};
        savestate_menu_set_source(&src);
        psx_savestate_menu_set_unavailable(nullptr);
    }
    void TearDown() override
    {
        psx_savestate_menu_set_state(0, 0);
        savestate_menu_set_source(nullptr);
        savestate_unconfigure();
    }

    void save_state(int slot, time_t when)
    {
        const std::string p = path_of(slot, "pst");
        psx_test::write_file(p, std::vector<uint8_t>(64, 1));
        const struct timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(p.c_str(), tv), 0);
    }

    // The image at this state, compared by the script with one SLOT
    // argument per slot; "" when they match, else the script's report.
    std::string compare(int selected, const std::string& reason, const std::vector<std::string>& slot_args)
    {
        psx_savestate_menu_set_state(1, selected);
        psx_savestate_menu_note_slots_changed();
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (psx_savestate_menu_overlay_image(&px, &w, &h) != 1 || w != 640 || h != 480)
            return "no 640 x 480 image";
        std::vector<uint8_t> raw(size_t(w) * h * 4);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            put_u32(raw, 4 * i, px[i]);
        const std::string image = dir / "menu.raw";
        psx_test::write_file(image, raw);
        std::vector<std::string> argv = {PSX_PYTHON, PSX_RENDER_MENU, PSX_FONT_SOURCE, image,
                                         std::to_string(selected), reason};
        argv.insert(argv.end(), slot_args.begin(), slot_args.end());
        const psx_test::RunResult r = psx_test::run(argv);
        return r.status == 0 ? "" : r.output;
    }
};

TEST_F(SavestateMenu, ThreeSlotsWithThumbnailsTimesAndDisc)
{
    for (int s = 0; s < 3; ++s)
        psx_test::write_file(path_of(s, "thumb"), thumb_file(uint32_t(s)));
    save_state(0, kSavedAt[0]);
    save_state(1, kSavedAt[1]);
    std::vector<std::string> args(12, "||0");
    args[0] = path_of(0, "thumb") + "|" + std::to_string(kSavedAt[0]) + "|0";
    args[1] = path_of(1, "thumb") + "|" + std::to_string(kSavedAt[1]) + "|2";
    args[2] = path_of(2, "thumb") + "||0";
    EXPECT_EQ(compare(0, "", args), "");
    EXPECT_EQ(compare(1, "", args), "");
    // The disc line only for a slot of another disc than the inserted one.
    g_disc_of_slot1 = 1;
    args[1] = path_of(1, "thumb") + "|" + std::to_string(kSavedAt[1]) + "|0";
    EXPECT_EQ(compare(0, "", args), "");
}

TEST_F(SavestateMenu, LastWindowAndAReasonDimLoadAndSave)
{
    save_state(11, kSavedAt[0]);
    std::vector<std::string> args(12, "||0");
    args[11] = "|" + std::to_string(kSavedAt[0]) + "|0";
    EXPECT_EQ(compare(11, "", args), "");
    psx_savestate_menu_set_unavailable("ONLY THE NETPLAY HOST CAN SAVE OR LOAD");
    EXPECT_EQ(compare(11, "ONLY THE NETPLAY HOST CAN SAVE OR LOAD", args), "");
}

// Every redraw reads the files again: a damaged or planted thumbnail is
// skipped whole, never read past its end.
TEST_F(SavestateMenu, DamagedThumbnailsShowAsNone)
{
    std::vector<uint8_t> wrong_magic = thumb_file(0);
    wrong_magic[0] = 'X';
    std::vector<uint8_t> bigger = thumb_file(1);  // says 256 x 192 in a 128 x 96 file
    put_u32(bigger, 4, 256);
    put_u32(bigger, 8, 192);
    std::vector<uint8_t> cut = thumb_file(2);
    cut.resize(cut.size() / 3);
    std::vector<uint8_t> longer = thumb_file(0);
    longer.resize(longer.size() + 4096, 0xEE);
    psx_test::write_file(path_of(0, "thumb"), wrong_magic);
    psx_test::write_file(path_of(1, "thumb"), bigger);
    psx_test::write_file(path_of(2, "thumb"), cut);
    psx_test::write_file(path_of(3, "thumb"), longer);
    std::filesystem::create_directory(path_of(4, "thumb"));
    g_disc_of_slot1 = 0;
    const std::vector<std::string> args(12, "||0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare(0, "", args), "");
    EXPECT_EQ(compare(3, "", args), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not start with PSTH"), std::string::npos) << err;
    EXPECT_NE(err.find("is 256x192, not 128x96"), std::string::npos) << err;
}

TEST_F(SavestateMenu, StateClampsAndRedrawsOnlyOnChange)
{
    const struct {
        int in, stored;
    } cases[] = {{12, 11}, {-1, 0}, {5, 5}, {99, 11}};
    for (const auto& c : cases) {
        psx_savestate_menu_set_state(1, c.in);
        int open = 0, sel = -1, unavailable = -1;
        psx_savestate_menu_get_state(&open, &sel, &unavailable);
        EXPECT_EQ(sel, c.stored) << c.in;
        EXPECT_EQ(open, 1);
        EXPECT_EQ(unavailable, 0);
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(psx_savestate_menu_dirty(), 0);
    psx_savestate_menu_set_state(1, 11);
    EXPECT_EQ(psx_savestate_menu_dirty(), 0);
    psx_savestate_menu_set_unavailable("SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    EXPECT_EQ(psx_savestate_menu_dirty(), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    psx_savestate_menu_set_unavailable("SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    EXPECT_EQ(psx_savestate_menu_dirty(), 0) << "the same reason again forced a redraw";
    int unavailable = 0;
    psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
    EXPECT_EQ(unavailable, 1);
    psx_savestate_menu_set_state(0, 11);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
}

}  // namespace
