// The disc and BIOS for the session: validation, the warnings behind each
// start refusal and the refusal record they leave, the built-in open BIOS,
// and a BIOS file that is never read because of its size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "own_process.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"
#include "startup/bios_choice.h"
#include "startup/disc_choice.h"
#include "startup/game_config_startup.h"
#include "diagnostics/start_refusal.h"
#include "startup/start_refuse.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildEnv = "PSX_DISC_REFUSAL_CHILD";

std::string refusal_json()
{
    std::vector<char> buf(kStartRefusalJsonCap);
    psx_start_refusal_json(buf.data(), buf.size());
    return buf.data();
}

// Bytes this process has read through read(2) so far.
uint64_t bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

std::vector<uint8_t> openbios_image() { return psx_test::read_file(PSX_OPENBIOS); }

}  // namespace

TEST(DiscChoice, GoodDiscIsAcceptedWithoutAMessage)
{
    const uint32_t seq = start_player_message_seq();
    for (const char* disc : {DISC_GOOD_ISO, DISC_GOOD_CUE, DISC_GOOD_CHD})
        EXPECT_TRUE(validate_disc_for_launch(disc, "SLUS-12345")) << disc;
    EXPECT_EQ(start_player_message_seq(), seq);
    EXPECT_TRUE(wrong_disc_sentence().empty());
    // --disc given: that disc alone, normalised (a BIN picked is its cue).
    const std::string pick = DISC_GOOD_BIN;
    EXPECT_EQ(resolve_disc_for_runtime("", &pick, "SLUS-12345", nullptr), fs::path(DISC_GOOD_CUE));
}

TEST(DiscChoice, WrongDiscLeavesTheSentenceForTheRefusal)
{
    psx_start_refusal_reset();
    const uint32_t seq = start_player_message_seq();
    const std::string pick = DISC_GOOD_ISO;
    EXPECT_TRUE(resolve_disc_for_runtime("", &pick, "sles-99999", nullptr).empty());
    EXPECT_EQ(wrong_disc_sentence(), "This disc is SLUS-12345. This build needs SLES-99999.");
    EXPECT_NE(start_player_message_seq(), seq);
    EXPECT_EQ(refuse_start(seq, "wrong_disc", "Disc verification failed", wrong_disc_sentence().c_str(), 1), 1);
    EXPECT_EQ(refusal_json(), "{\"kind\": \"wrong_disc\", \"title\": \"Disc verification failed\", \"message\": "
                              "\"This disc is SLUS-12345. This build needs SLES-99999.\"}");
    // The next validation starts clean.
    EXPECT_TRUE(validate_disc_for_launch(DISC_GOOD_ISO, "SLUS-12345"));
    EXPECT_TRUE(wrong_disc_sentence().empty());
}

TEST(DiscChoice, ImageWithoutVolumeIsAcceptedAfterAWarning)
{
    psx_test::TempDir dir;
    psx_test::write_file(dir.path() / "blank.img", std::vector<uint8_t>(200 * 2352, 0));
    const uint32_t seq = start_player_message_seq();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(dir.path() / "blank.img", "SLUS-12345"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(start_player_message_seq(), seq + 1);
    EXPECT_EQ(err,
              "Disc Image Warning: No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\nThis may "
              "be the wrong game or a corrupt image. The runtime will try to run it anyway.\n");
}

TEST(DiscChoice, RememberedPathIsRelativeToTheExecutableFolder)
{
    psx_test::TempDir dir;
    // disc.cfg is read beside the running program; write it there through
    // the writer and read it back, then with CRLF endings by hand.
    const fs::path cfg = sidecar_cfg_path(nullptr, "disc_test_probe.cfg");
    const fs::path inside = cfg.parent_path() / "discs" / "a.cue";
    write_cached_path(nullptr, "disc_test_probe.cfg", inside);
    EXPECT_EQ(psx_test::read_file(cfg), std::vector<uint8_t>({'d', 'i', 's', 'c', 's', '/', 'a', '.', 'c', 'u', 'e', '\n'}));
    EXPECT_EQ(read_cached_path(nullptr, "disc_test_probe.cfg"), cfg.parent_path() / "discs/a.cue");
    psx_test::write_text(cfg, "discs/b.cue\r\nignored\n");
    EXPECT_EQ(read_cached_path(nullptr, "disc_test_probe.cfg"), cfg.parent_path() / "discs/b.cue");
    write_cached_path(nullptr, "disc_test_probe.cfg", dir.path() / "c.cue");
    EXPECT_EQ(read_cached_path(nullptr, "disc_test_probe.cfg"), dir.path() / "c.cue");
    psx_test::write_text(cfg, "\r\n");
    EXPECT_TRUE(read_cached_path(nullptr, "disc_test_probe.cfg").empty());
    // A NUL would have the path open discs/d.cue: nothing is remembered.
    const char nul_path[] = "discs/d.cue\0.x\n";
    psx_test::write_text(cfg, std::string(nul_path, sizeof nul_path - 1));
    EXPECT_TRUE(read_cached_path(nullptr, "disc_test_probe.cfg").empty());
    fs::remove(cfg);
    EXPECT_TRUE(read_cached_path(nullptr, "disc_test_probe.cfg").empty());
}

// A choice that cannot be remembered says so on one line; the file in
// the way is left as it was.
TEST(DiscChoice, UnwritableRememberedPathIsReported)
{
    const fs::path cfg = sidecar_cfg_path(nullptr, "disc_test_blocked.cfg");
    fs::create_directories(cfg / "inside");
    testing::internal::CaptureStderr();
    write_cached_path(nullptr, "disc_test_blocked.cfg", cfg.parent_path() / "a.cue");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("disc_test_blocked.cfg not written"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_directory(cfg / "inside"));
    fs::remove_all(cfg);
}

// The walk up for a file stops four folders above where it starts.
TEST(DiscChoice, UpwardSearchIsBounded)
{
    psx_test::TempDir dir;
    fs::path deep = dir.path();
    for (const char* part : {"a", "b", "c", "d", "e", "f"})
        deep /= part;
    fs::create_directories(deep);
    psx_test::write_text(dir.path() / "a" / "b" / "probe.toml", "");
    psx_test::write_text(dir.path() / "far.toml", "");
    EXPECT_EQ(find_upward(deep, "probe.toml"), fs::weakly_canonical(dir.path() / "a" / "b"));
    EXPECT_TRUE(find_upward(deep, "far.toml").empty());
    EXPECT_EQ(find_upward(dir.path() / "a", "far.toml"), fs::weakly_canonical(dir.path()));
}

TEST(DiscChoice, DiscOfAnotherProgramOfTheSet)
{
    g_disc_metadata_roster = {"/set/Disc 1.cue", DISC_GOOD_CUE};
    g_disc_serials = {"SLUS-00001", "SLUS-12345"};
    g_program_discs = {1};
    EXPECT_TRUE(disc_belongs_to_other_program(DISC_GOOD_CUE));
    // Outside the roster, but its serial is the other program's disc.
    EXPECT_TRUE(disc_belongs_to_other_program(DISC_GOOD_ISO));
    EXPECT_FALSE(disc_belongs_to_other_program("/set/Disc 1.cue"));
    // The other program's disc expects the game's own serial and is refused.
    EXPECT_EQ(expected_serial_for_disc(DISC_GOOD_CUE, "SLUS-00001"), "SLUS-00001");
    EXPECT_FALSE(validate_disc_for_launch(DISC_GOOD_CUE, "SLUS-00001"));
    EXPECT_EQ(wrong_disc_sentence(), "This disc is SLUS-12345. This build needs SLUS-00001.");
    g_program_discs = {};
    EXPECT_FALSE(disc_belongs_to_other_program(DISC_GOOD_CUE));
    EXPECT_TRUE(validate_disc_for_launch(DISC_GOOD_CUE, "SLUS-00001"));
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
}

TEST(BiosChoice, ModelTokensAndAliases)
{
    EXPECT_EQ(bios_model_token("SCPH-1001.bin"), "1001");
    EXPECT_EQ(bios_model_token("scph1001.bin"), "SCPH1001");
    EXPECT_EQ(bios_model_token("bios/openbios.bin"), "OPENBIOS");
    EXPECT_FALSE(bios_name_matches("x.img", "X"));
    EXPECT_FALSE(bios_name_matches("x.bin", ""));

    psx_test::TempDir dir;
    fs::create_directories(dir.path() / "bios");
    psx_test::write_text(dir.path() / "bios" / "scph-1001.rom", "x");
    psx_test::write_text(dir.path() / "bios" / "SCPH-5501.img", "x");
    EXPECT_EQ(resolve_bios_rom(dir.path() / "bios" / "SCPH-1001.bin"), dir.path() / "bios" / "scph-1001.rom");
    EXPECT_EQ(resolve_bios_rom(dir.path() / "bios" / "SCPH-5501.bin"), dir.path() / "bios" / "SCPH-5501.bin");
    EXPECT_EQ(resolve_bios_path((dir.path() / "SCPH-1001.bin").string(), nullptr), dir.path() / "bios" / "scph-1001.rom");
    EXPECT_TRUE(resolve_bios_path("", nullptr).empty());
}

TEST(BiosChoice, BuiltInImageIsUsedWhenNoneIsNamed)
{
    // The build's bios/openbios.bin lies above this program's folder.
    const fs::path bios = resolve_bios_for_runtime("bios/OpenBIOS.BIN", nullptr, false);
    ASSERT_FALSE(bios.empty());
    EXPECT_EQ(fs::canonical(bios), fs::canonical(PSX_OPENBIOS));
    ASSERT_NE(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_active, psx_bios_bundled());
    EXPECT_STREQ(psx_bios_active->image->image_id, "OPENBIOS");
    EXPECT_EQ(psx_bios_active->image->image_size, 512u * 1024);

    // Not allowed by the game: the shipped image is refused even by name.
    bios_choice_set_openbios_allowed(false);
    const uint32_t seq = start_player_message_seq();
    EXPECT_FALSE(validate_bios_for_launch(PSX_OPENBIOS));
    EXPECT_NE(start_player_message_seq(), seq);
    bios_choice_set_openbios_allowed(true);
}

TEST(BiosChoice, AnyFullSizeImageRunsThroughTheInterpretedBackend)
{
    psx_test::TempDir dir;
    std::vector<uint8_t> image = openbios_image();
    image[0x1234] ^= 0xFF;
    psx_test::write_file(dir.path() / "SCPH-7777.bin", image);
    const fs::path bios = resolve_bios_for_runtime((dir.path() / "SCPH-7777.bin").string(), nullptr, true);
    EXPECT_EQ(bios, dir.path() / "SCPH-7777.bin");
    ASSERT_NE(psx_bios_active, nullptr);
    EXPECT_FALSE(psx_bios_active->image->image_bundled);
    EXPECT_EQ(psx_bios_active->image->image_crc32, crc32_compute(image.data(), image.size()));
}

// The backends refer to the bytes the choice read, so those must outlive
// the choice's cache reading other files; sha256sum is the reference. The
// interpreted backends' slots last for the process, and three new images
// need three free ones, so this runs in a process of its own.
TEST(BiosChoice, DigestsStayThoseOfTheFilesAfterOtherFilesAreRead)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process";
    psx_test::TempDir dir;
    std::vector<uint8_t> image = openbios_image();
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        image[0x2000 + i] ^= 0x5A;
        files.push_back(dir.path() / ("SCPH-10" + std::to_string(i) + ".bin"));
        psx_test::write_file(files.back(), image);
    }
    ASSERT_FALSE(resolve_bios_for_runtime("bios/OpenBIOS.BIN", nullptr, false).empty());
    const PsxBiosBackend* bundled = psx_bios_bundled();
    ASSERT_NE(bundled, nullptr);
    std::vector<const PsxBiosBackend*> users;
    for (const fs::path& f : files) {
        users.push_back(bios_backend_for_file(f, nullptr, nullptr));
        ASSERT_NE(users.back(), nullptr) << f;
    }
    // Read again after the others: the cache takes the first file anew.
    EXPECT_EQ(bios_backend_for_file(files[0], nullptr, nullptr), users[0]);
    auto sum_of = [](const fs::path& p) {
        const std::string line = psx_test::run_shell_output("sha256sum '" + p.string() + "'");
        return line.substr(0, line.find(' '));
    };
    EXPECT_STREQ(psx_bios_interp_image_sha256(bundled->image), sum_of(PSX_OPENBIOS).c_str());
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_STREQ(psx_bios_interp_image_sha256(users[i]->image), sum_of(files[i]).c_str()) << files[i];
}

TEST(BiosChoice, OversizedFileIsRefusedByItsSizeWithoutBeingRead)
{
    psx_test::TempDir dir;
    const fs::path huge = dir.path() / "huge.bin";
    {
        std::ofstream(huge).put('x');
    }
    fs::resize_file(huge, 3ull << 30);  // sparse
    const uint64_t before = bytes_read_so_far();
    EXPECT_FALSE(validate_bios_for_launch(huge));
    EXPECT_LT(bytes_read_so_far() - before, 1u << 20);
    uint32_t crc = 1;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(huge, &crc, &size), nullptr);
    EXPECT_EQ(size, 3ull << 30);
    EXPECT_EQ(crc, 0u);
}

// ---- each refusal kind, in a copy of this program outside the build ----
//
// The copy sits in a fresh temporary folder, so no built-in BIOS and no
// disc.cfg is found beside it or above it. The child test does one start
// step and records the refusal start-up would; the parent checks the lines
// and the JSON.

TEST(StartRefusalChild, OneStep)
{
    const char* kind = std::getenv(kChildEnv);
    if (!kind) GTEST_SKIP() << "run by StartRefusals in a copy of this program";
    start_set_unattended(true);
    const std::string step = kind;
    const char* arg = std::getenv("PSX_DISC_REFUSAL_ARG");
    const std::string argument = arg ? arg : "";
    const uint32_t seq = start_player_message_seq();
    if (step.rfind("disc", 0) == 0) {
        const fs::path disc = resolve_disc_for_runtime("", argument.empty() ? nullptr : &argument, "SLUS-12345", nullptr);
        if (step == "disc_found") {
            std::printf("DISC=%s\n", disc.string().c_str());
            return;
        }
        ASSERT_TRUE(disc.empty());
        if (!wrong_disc_sentence().empty()) {
            refuse_start(seq, "wrong_disc", "Disc verification failed", wrong_disc_sentence().c_str(), 1);
        } else {
            std::fprintf(stderr, "tarnwheel: no disc image selected; exiting.\n");
            refuse_start(seq, "no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                         1);
        }
    } else {
        const fs::path bios = resolve_bios_for_runtime(argument.empty() ? "bios/OpenBIOS.BIN" : argument, nullptr,
                                                       !argument.empty());
        if (step == "bios_found") {
            std::printf("BIOS=%s\n", bios.string().c_str());
            return;
        }
        ASSERT_TRUE(bios.empty());
        std::fprintf(stderr, "tarnwheel: no BIOS selected; exiting.\n");
        refuse_start(seq, "no_bios", "No PlayStation BIOS selected",
                     "No PlayStation BIOS was selected, so the game cannot start.", 1);
    }
    std::fflush(stderr);
    std::printf("JSON=%s\n", refusal_json().c_str());
}

TEST(StartRefusals, EachKindGivesItsLineAndJson)
{
    psx_test::TempDir dir;
    const fs::path copy = dir.path() / "tarnwheel_probe";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    psx_test::write_file(dir.path() / "short.bin", std::vector<uint8_t>(1000, 0x5A));

    struct Case {
        const char* what;
        const char* step;
        std::string arg;
        std::vector<std::string> lines;
        std::string json;
    };
    const std::string missing = (dir.path() / "missing.cue").string();
    const std::vector<Case> cases = {
        {"no disc", "disc", "",
         {"tarnwheel: headless \xE2\x80\x94 cannot prompt for 'Select the game disc image (.cue / .bin / .img / .iso / "
          ".car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n",
          "tarnwheel: no disc image selected; exiting.\n", "tarnwheel: start refused (no_disc)\n"},
         "{\"kind\": \"no_disc\", \"title\": \"No disc selected\", \"message\": \"No disc image was selected, so the "
         "game cannot start.\"}"},
        {"unreadable disc", "disc", missing,
         {"Disc Image Not Found: The cue sheet \"missing.cue\" could not be read.\n\nSelected path:\n" + missing + "\n",
          "tarnwheel: start refused (no_disc)\n"},
         "{\"kind\": \"no_disc\", \"title\": \"Disc Image Not Found\", \"message\": \"The cue sheet \\\"missing.cue\\\" "
         "could not be read.\\n\\nSelected path:\\nmissing.cue\"}"},
        {"no boot file", "disc", DISC_NOBOOT_CUE,
         {std::string("Disc Cannot Boot: The disc's boot file SLUS_123.45 is missing or empty, so the game cannot "
                      "start from this disc.\n\nSelected path:\n") +
              DISC_NOBOOT_CUE + "\n",
          "tarnwheel: start refused (no_disc)\n"},
         "{\"kind\": \"no_disc\", \"title\": \"Disc Cannot Boot\", \"message\": \"The disc's boot file SLUS_123.45 is "
         "missing or empty, so the game cannot start from this disc.\\n\\nSelected path:\\ndisc_noboot.cue\"}"},
        {"no BIOS", "bios", "",
         {"Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or does "
          "not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall the application.\n",
          "tarnwheel: no BIOS selected; exiting.\n", "tarnwheel: start refused (no_bios)\n"},
         "{\"kind\": \"no_bios\", \"title\": \"Bundled BIOS Missing\", \"message\": \"This build ships its own BIOS "
         "(OPENBIOS), but the bundled image is missing or does not match.\\n\\nExpected next to the "
         "executable:\\nbios/openbios.bin\\n\\nReinstall the application.\"}"},
        {"short BIOS", "bios", (dir.path() / "short.bin").string(),
         {"BIOS Mismatch: The BIOS image \"short.bin\" is 1000 bytes; a PlayStation BIOS image is 524288 bytes (512 "
          "KB).\n",
          "tarnwheel: no BIOS selected; exiting.\n", "tarnwheel: start refused (no_bios)\n"},
         "{\"kind\": \"no_bios\", \"title\": \"BIOS Mismatch\", \"message\": \"The BIOS image \\\"short.bin\\\" is "
         "1000 bytes; a PlayStation BIOS image is 524288 bytes (512 KB).\"}"},
    };
    for (const Case& c : cases) {
        const psx_test::RunResult r =
            psx_test::run({"/usr/bin/env", std::string(kChildEnv) + "=" + c.step, "PSX_DISC_REFUSAL_ARG=" + c.arg,
                           copy.string(), "--gtest_filter=StartRefusalChild.OneStep"});
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << c.what << ": no line\n" << line << "\nin\n" << r.output;
        EXPECT_NE(r.output.find("JSON=" + c.json + "\n"), std::string::npos)
            << c.what << ": want\n" << c.json << "\nin\n" << r.output;
    }

    // disc.cfg beside the program names a good disc: used when --disc is
    // not given, never in place of a --disc that fails.
    psx_test::write_text(dir.path() / "disc.cfg", std::string(DISC_GOOD_ISO) + "\r\n");
    auto disc_run = [&](const char* step, const std::string& arg) {
        return psx_test::run({"/usr/bin/env", std::string(kChildEnv) + "=" + step, "PSX_DISC_REFUSAL_ARG=" + arg,
                              copy.string(), "--gtest_filter=StartRefusalChild.OneStep"});
    };
    const psx_test::RunResult remembered = disc_run("disc_found", "");
    EXPECT_NE(remembered.output.find(std::string("DISC=") + DISC_GOOD_ISO + "\n"), std::string::npos)
        << remembered.output;
    const psx_test::RunResult override_fails = disc_run("disc_found", missing);
    EXPECT_NE(override_fails.output.find("DISC=\n"), std::string::npos) << override_fails.output;

    // The built-in image beside the program is found in any letter case.
    fs::create_directories(dir.path() / "BIOS");
    fs::copy_file(PSX_OPENBIOS, dir.path() / "BIOS" / "OpenBIOS.BIN");
    const psx_test::RunResult found = psx_test::run({"/usr/bin/env", std::string(kChildEnv) + "=bios_found",
                                                     copy.string(), "--gtest_filter=StartRefusalChild.OneStep"});
    EXPECT_NE(found.output.find("BIOS=" + (dir.path() / "BIOS" / "OpenBIOS.BIN").string() + "\n"), std::string::npos)
        << found.output;
}

namespace {

TEST(SaveStateScope, OneDiscIsUnscopedASetGivesItsPosition)
{
    struct Case {
        const char* what;
        std::vector<int> program_discs;
        int discs, selected, scope;
    } cases[] = {
        {"one disc", {}, 1, 1, 0},
        {"no disc list", {}, 0, 1, 0},
        {"second of two", {}, 2, 2, 2},
        {"first of three", {}, 3, 1, 1},
        {"program owns discs 3 and 4 of the set, its second selected", {3, 4}, 2, 2, 4},
        {"program owns disc 2 of the set, alone", {2}, 1, 1, 2},
        {"selection outside the program's share falls to its first", {3, 4}, 2, 5, 3},
    };
    const std::vector<int> saved = g_program_discs;
    for (const Case& c : cases) {
        g_program_discs = c.program_discs;
        EXPECT_EQ(save_state_disc_scope(c.discs, c.selected), c.scope) << c.what;
    }
    g_program_discs = saved;
}

}  // namespace
