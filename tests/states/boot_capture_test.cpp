// The one save armed for the moment the game starts: the marker's capture
// point writes a state the header check accepts for that session, once; a
// path that does not fit arms nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "dispatch/psx_fntrace.h"
#include "states/boot_state.h"
#include "test_support.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;

TEST(BootCapture, GameStartSavesOnceToTheArmedPath)
{
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) << why;
    bs_machine::run(30);
    const uint32_t kBios = memory_get_bios_checksum();
    psx_test::TempDir dir;
    const std::string root = dir.path().string();
    const std::string path = dir / "start.pst";
    ASSERT_EQ(boot_state_set_capture(path.c_str(), kBios, kEntry), 1);
    // The session's own hook is what the marker calls.
    ASSERT_EQ(g_fntrace_capture_point_hook, &boot_state_trigger_capture);
    ASSERT_EQ(fntrace_is_game_started(), 0);
    fntrace_mark_game_started(&bs_machine::g_cpu);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no state at game start";
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    char reason[512] = {};
    EXPECT_EQ(boot_state_check_buffer(file.data(), file.size(), kBios, kEntry, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(boot_state_check_buffer(file.data(), file.size(), kBios, kEntry + 4, nullptr, 0), 0)
        << "the armed entry PC is the one written";
    // Disarmed: a second trigger writes nothing.
    ASSERT_EQ(unlink(path.c_str()), 0);
    boot_state_trigger_capture(&bs_machine::g_cpu);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A path of 512 characters does not fit and arms nothing.
    const std::string long_path = root + "/" + std::string(512 - root.size() - 1, 'x');
    ASSERT_EQ(long_path.size(), 512u);
    EXPECT_EQ(boot_state_set_capture(long_path.c_str(), kBios, kEntry), 0);
    EXPECT_EQ(boot_state_set_capture("", kBios, kEntry), 0);
    boot_state_trigger_capture(&bs_machine::g_cpu);
    EXPECT_NE(access(long_path.c_str(), F_OK), 0);
}

}  // namespace
