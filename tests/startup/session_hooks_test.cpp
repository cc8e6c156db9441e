// The hooks the session registers carry the drive's news to the layers
// above it: a disc swap files the save-state slots under the disc it
// mounted, and the drive's interrupts reach the execution event ring.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "controllers/sio.h"
#include "dynamic/event_ring.h"
#include "machine_fixture.h"
#include "media/cdrom.h"
#include "startup/session_hooks.h"
#include "states/savestate_scope.h"

namespace {

class SessionHooks : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        image_ = (std::filesystem::temp_directory_path() / ("hooks_" + std::to_string(::getpid()) + ".iso")).string();
        std::ofstream(image_, std::ios::binary) << std::string(64 * 2048, '\0');
    }
    void TearDown() override
    {
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_init(nullptr);
        cdrom_set_hooks(nullptr);
        sio_set_hooks(nullptr);
        savestate_set_disc_scope(0);
        std::filesystem::remove(image_);
        Machine::TearDown();
    }
    std::string image_;
};

std::string ring_json()
{
    std::string json(64 * 1024, '\0');
    json.resize(size_t(event_ring_dump_json(json.data(), json.size(), 64)));
    return json;
}

TEST_F(SessionHooks, DiscSwapSetsTheScopeAndTheLidInterruptReachesTheRing)
{
    session_register_hooks();
    cdrom_init(image_.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    const char* roster[] = {image_.c_str(), image_.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    savestate_set_disc_scope(1);
    event_ring_clear();
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(savestate_disc_scope(), 2) << "slots filed under the disc the swap mounted";
    // The lid's INT5 is set at once: an interrupt-queue event of the drive's
    // interrupt source (19) with the type as its aux.
    const std::string json = ring_json();
    EXPECT_TRUE(std::regex_search(json, std::regex("\"kind\":\"DEQ\"[^}]*\"detail\":19,\"aux\":\"0x00000005\"")))
        << json;
}

}  // namespace
