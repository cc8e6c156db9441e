// The launcher's checks: the verdict and note for a disc, the digests
// taken on a worker rather than on the calling thread, the BIOS and
// memory-card answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "controllers/memcard.h"
#include "psx_bios_registry.h"
#include "media/disc_content_hash.h"
#include "psx_hash.h"
#include "startup/bios_choice.h"
#include "startup/disc_choice.h"
#include "startup/launcher_verify.h"
#include "diagnostics/start_refusal.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string launcher_status()
{
    std::vector<char> buf(kLauncherStatusJsonCap);
    psx_start_launcher_status_json(buf.data(), buf.size());
    return buf.data();
}

// Bytes the calling thread has read through read(2) so far.
uint64_t thread_bytes_read()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

void wait_for_hash()
{
    for (int i = 0; i < 9000 && ae_disc_verify_pending(nullptr, nullptr); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ae_disc_verify_pending(nullptr, nullptr), 0);
}

struct LauncherState : ::testing::Test {
    void SetUp() override
    {
        g_lnch_expected_serial = "SLUS-12345";
        g_lnch_has_crc = false;
        g_lnch_expected_crc = 0;
        TarnwheelV4::required_disc_sha256().clear();
        TarnwheelV4::required_disc_fps().clear();
    }
    void TearDown() override
    {
        ae_disc_verify_shutdown();
        TarnwheelV4::required_disc_sha256().clear();
        g_lnch_has_crc = false;
        g_disc_metadata_roster.clear();
        g_disc_serials.clear();
        g_program_discs.clear();
    }
};

}  // namespace

TEST_F(LauncherState, ExpectedDiscIsOk)
{
    OstrelLauncherCDiscVerify out;
    std::memset(&out, 0x7F, sizeof out);
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_CUE, &out), 1);
    EXPECT_EQ(out.verdict, 1);
    EXPECT_STREQ(out.serial, "SLUS-12345");
    EXPECT_STREQ(out.region, "NTSC-U");
    EXPECT_EQ(out.iso_ok, 1);
    EXPECT_EQ(out.netplay_ok, 1);
    EXPECT_EQ(out.serial_status, OSTREL_SERIAL_LISTED);
    EXPECT_STREQ(out.expected_serials, "SLUS-12345");
    EXPECT_STREQ(out.netplay_detail, "");
    EXPECT_EQ(out.track_count, 0);  // left for the launcher
    EXPECT_EQ(launcher_status(),
              "{\"bios\": \"\", \"disc\": \"verdict=ok serial=SLUS-12345 expected=SLUS-12345 tracks=1\"}");
    EXPECT_EQ(ae_disc_verify("", &out), 0);
    EXPECT_EQ(ae_disc_verify(DISC_GOOD_CUE, nullptr), 0);
}

TEST_F(LauncherState, DiscOfAnotherProgramIsRefused)
{
    g_disc_metadata_roster = {"/set/Disc 1.cue", DISC_GOOD_CUE};
    g_disc_serials = {"SLUS-00001", "SLUS-12345"};
    g_program_discs = {1};
    g_lnch_expected_serial = "SLUS-00001";
    OstrelLauncherCDiscVerify out;
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_CUE, &out), 1);
    EXPECT_EQ(out.verdict, 3);
    EXPECT_EQ(out.serial_status, OSTREL_SERIAL_NOT_LISTED);
    EXPECT_STREQ(out.serial, "SLUS-12345");
    EXPECT_NE(launcher_status().find("verdict=refused serial=SLUS-12345 expected=SLUS-00001 tracks=1; the disc does "
                                     "not carry the expected serial"),
              std::string::npos)
        << launcher_status();
}

TEST_F(LauncherState, CrcIsTakenOnTheWorkerAndJudgedWhenDone)
{
    const std::vector<uint8_t> iso = psx_test::read_file(DISC_GOOD_ISO);
    g_lnch_has_crc = true;
    g_lnch_expected_crc = crc32_compute(iso.data(), iso.size()) ^ 1;
    OstrelLauncherCDiscVerify out;
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_ISO, &out), 1);
    wait_for_hash();
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_ISO, &out), 1);
    EXPECT_EQ(out.verdict, 2);
    EXPECT_NE(launcher_status().find("verdict=warning"), std::string::npos) << launcher_status();

    // The file is unchanged: its CRC is not taken again.
    g_lnch_expected_crc ^= 1;
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_ISO, &out), 1);
    EXPECT_EQ(ae_disc_verify_pending(nullptr, nullptr), 0);
    EXPECT_EQ(out.verdict, 1);
}

TEST_F(LauncherState, WholeImageDigestNeverRunsOnTheCallingThread)
{
    // A 64 MiB image with a volume descriptor. The call itself reads the
    // first 16 MiB for the serial scan, never the whole image.
    psx_test::TempDir dir;
    const fs::path big = dir.path() / "big.iso";
    {
        std::vector<uint8_t> head(40000, 0);
        std::memcpy(head.data() + 32768, "\x01" "CD001" "\x01", 7);
        psx_test::write_file(big, head);
    }
    fs::resize_file(big, 64ull << 20);
    TarnwheelV4::required_disc_sha256() = {std::string(64, 'a')};
    g_lnch_expected_serial.clear();

    OstrelLauncherCDiscVerify out;
    const uint64_t before = thread_bytes_read();
    ASSERT_EQ(ae_disc_verify(big.c_str(), &out), 1);
    EXPECT_LT(thread_bytes_read() - before, 32ull << 20);
    EXPECT_STREQ(out.netplay_detail, "Checking the disc image...");
    EXPECT_EQ(out.verdict, 2);
    // Shutting the check down stops the hash early.
}

TEST_F(LauncherState, UnlistedDigestIsRefusedOnceTheWorkerIsDone)
{
    TarnwheelV4::required_disc_sha256() = {std::string(64, 'a')};
    OstrelLauncherCDiscVerify out;
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_ISO, &out), 1);
    wait_for_hash();
    ASSERT_EQ(ae_disc_verify(DISC_GOOD_ISO, &out), 1);
    EXPECT_EQ(out.verdict, 3);
    EXPECT_EQ(out.netplay_ok, 0);
    EXPECT_EQ(std::string(out.netplay_detail).rfind("Unsupported disc image. Use the verified original disc", 0), 0u)
        << out.netplay_detail;
}

TEST_F(LauncherState, BiosAnswers)
{
    OstrelLauncherCBiosVerify out;
    ASSERT_EQ(ae_bios_verify("", &out), 1);
    EXPECT_EQ(out.ok, 1);
    EXPECT_STREQ(out.detail, "OPENBIOS (ready).");

    psx_test::TempDir dir;
    psx_test::write_file(dir.path() / "short.bin", std::vector<uint8_t>(1000, 1));
    ASSERT_EQ(ae_bios_verify((dir.path() / "short.bin").c_str(), &out), 1);
    EXPECT_EQ(out.ok, 0);
    EXPECT_STREQ(out.detail, "Choose a BIOS image supported by this compiled build.");

    bios_choice_set_openbios_allowed(false);
    ASSERT_EQ(ae_bios_verify(nullptr, &out), 1);
    EXPECT_EQ(out.ok, 0);
    EXPECT_STREQ(out.detail, "Select your retail BIOS image in Settings (any PlayStation BIOS image (512 KB)).");
    ASSERT_EQ(ae_bios_verify(PSX_OPENBIOS, &out), 1);
    EXPECT_EQ(out.ok, 0);
    EXPECT_STREQ(out.detail, "This title requires a retail BIOS. Select your matching retail BIOS image in Settings.");
    bios_choice_set_openbios_allowed(true);
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);
}

TEST_F(LauncherState, BiosChecksLeaveTheRegistryAsItWas)
{
    psx_test::TempDir dir;
    std::vector<uint8_t> image = psx_test::read_file(PSX_OPENBIOS);
    register_bundled_bios(nullptr);
    const uint32_t registered = psx_bios_registry_seeded_count();
    for (int i = 0; i < 12; ++i) {  // more distinct images than the registry holds
        image[0x100] = uint8_t(i + 1);
        const fs::path p = dir.path() / ("SCPH-90" + std::to_string(10 + i) + ".bin");
        psx_test::write_file(p, image);
        OstrelLauncherCBiosVerify out;
        ASSERT_EQ(ae_bios_verify(p.c_str(), &out), 1);
        EXPECT_EQ(out.ok, 1) << p;
        EXPECT_EQ(std::string(out.detail), "90" + std::to_string(10 + i) + " (ready).");
    }
    EXPECT_EQ(psx_bios_registry_seeded_count(), registered);
}

TEST(LauncherMemcard, SummaryOfAFormattedCard)
{
    psx_test::TempDir dir;
    const std::string card = dir / "card.mcd";
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    OstrelLauncherCMemcard out;
    std::memset(&out, 0x55, sizeof out);
    ASSERT_EQ(ae_memcard_inspect(card.c_str(), &out), 1);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out.used_blocks, 0);
    for (uint8_t b : out.block_used) EXPECT_EQ(b, 0);

    OstrelLauncherCMemcard untouched;
    std::memset(&untouched, 0x55, sizeof untouched);
    EXPECT_EQ(ae_memcard_inspect((dir / "none.mcd").c_str(), &untouched), 0);
    EXPECT_EQ(ae_memcard_inspect(dir.path().c_str(), &untouched), 0);
    EXPECT_EQ(ae_memcard_inspect("", &untouched), 0);
    EXPECT_EQ(untouched.valid, 0x55555555);
}
