// Game options: the state file read back, its refusals, the write at exit,
// the debug JSON, and two real runs of a program that keeps an option.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_memory.h"
#include "startup/game_options.h"
#include "fifo_wait.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    const auto b = psx_test::read_file(p);
    return std::string(b.begin(), b.end());
}

class GameOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
        char err[128] = {};
        ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
        memory_set_sr_ptr(&sr_);
        state_ = dir_.path() / "SLUS_000.01.options";
    }
    void TearDown() override { memory_set_sr_ptr(nullptr); }

    void configure(std::vector<std::string> names, std::vector<uint32_t> addrs, std::vector<uint8_t> sizes,
                   const int32_t* mins = nullptr, const int32_t* maxs = nullptr)
    {
        std::vector<const char*> n;
        for (const auto& s : names) n.push_back(s.c_str());
        game_options_configure(state_.c_str(), addrs.data(), sizes.data(), n.data(), mins, maxs, int(n.size()));
    }

    uint32_t sr_ = 0;
    psx_test::TempDir dir_;
    fs::path state_;
};

TEST_F(GameOptions, StateFileLines)
{
    psx_test::write_text(state_, "# c\nspeed = 2\nhex=0x10\nmix=12abc\nnoeq\nhalf=70000\nrange=9\n");
    const int32_t mins[] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0};
    const int32_t maxs[] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 3};
    configure({"speed", "hex", "mix", "half", "range"}, {0x80010000, 0x80010004, 0x80010008, 0x8001000C, 0x80010010},
              {1, 1, 1, 2, 1}, mins, maxs);
    EXPECT_EQ(psx_game_option_store(0x80010000, -1), -1);  // "speed " is not "speed"
    EXPECT_EQ(psx_game_option_store(0x80010004, -1), 16);
    EXPECT_EQ(psx_game_option_store(0x00010008, -1), 12);  // kuseg address of the same byte
    EXPECT_EQ(psx_game_option_store(0xA001000C, -1), 70000);
    EXPECT_EQ(psx_game_option_store(0x80010010, -1), -1);  // outside 0..3
    char json[3072];
    game_options_debug_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"matched\":3,\"rejected\":1"), nullptr) << json;
}

// A FIFO in place of the state file: nothing is loaded, and the open does
// not wait for a writer.
TEST_F(GameOptions, FifoStateFileIsNotWaitedFor)
{
    ASSERT_EQ(mkfifo(state_.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    psx_test::within_seconds(5, state_, [&] { configure({"speed"}, {0x80010000}, {1}); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: " + state_.string() + " is not a regular file (a FIFO); ignoring it\n");
    EXPECT_EQ(psx_game_option_store(0x80010000, 7), 7);
}

TEST_F(GameOptions, NewerFormatIsKeptNotOverwritten)
{
    const std::string newer = "format_version=2\nspeed=3\n";
    psx_test::write_text(state_, "speed=3\n" + newer);
    configure({"speed"}, {0x80010000}, {1});
    EXPECT_EQ(psx_game_option_store(0x80010000, 7), 7);
    psx_write_byte(0x80010000, 5);
    EXPECT_EQ(game_options_save_now(), 0);
    EXPECT_EQ(slurp(state_), "speed=3\n" + newer);
    char json[3072];
    game_options_debug_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"matched\":0,\"rejected\":0,\"version_rejected\":1,"), nullptr) << json;
    psx_test::write_text(state_, "format_version=0\nspeed=3\n");
    configure({"speed"}, {0x80010000}, {1});
    EXPECT_EQ(psx_game_option_store(0x80010000, 7), 3);
    // A new read starts the count again.
    game_options_debug_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"matched\":1,\"rejected\":0,\"version_rejected\":0,"), nullptr) << json;
}

TEST_F(GameOptions, SaveAndRestore)
{
    configure({"speed", "wide"}, {0x80010000, 0x80010002}, {1, 2});
    EXPECT_EQ(game_options_save_now(), 0);  // all zero and nothing loaded: no file
    EXPECT_FALSE(fs::exists(state_));
    psx_write_byte(0x80010002, 0x34);
    psx_write_byte(0x80010003, 0x12);
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_EQ(slurp(state_), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                             "format_version=1\nspeed=0\nwide=4660\n");
    psx_write_byte(0x80010002, 0);
    psx_write_byte(0x80010003, 0);
    configure({"speed", "wide"}, {0x80010000, 0x80010002}, {1, 2});
    EXPECT_EQ(game_options_restore_ram(), 2);
    EXPECT_EQ(psx_read_byte(0x80010002), 0x34);
    EXPECT_EQ(psx_read_byte(0x80010003), 0x12);
    // Loaded values, even zeros, are written back.
    psx_write_byte(0x80010002, 0);
    psx_write_byte(0x80010003, 0);
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_NE(slurp(state_).find("wide=0\n"), std::string::npos);
}

TEST_F(GameOptions, CapacityAndNames)
{
    std::vector<std::string> names;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    for (int i = 0; i < 40; ++i) {
        names.push_back("opt" + std::to_string(i));
        addrs.push_back(0x80020000u + uint32_t(i));
        sizes.push_back(1);
    }
    names[0] = std::string(40, 'n');
    configure(names, addrs, sizes);
    EXPECT_EQ(game_options_count(), 32);
    for (int i = 0; i < 40; ++i) psx_write_byte(addrs[size_t(i)], uint8_t(i + 1));
    EXPECT_EQ(game_options_save_now(), 1);
    const std::string text = slurp(state_);
    EXPECT_NE(text.find(std::string(31, 'n') + "=1\n"), std::string::npos);
    EXPECT_NE(text.find("opt31=32\n"), std::string::npos);
    EXPECT_EQ(text.find("opt32="), std::string::npos);
}

TEST_F(GameOptions, DebugJsonEscapesAndFitsItsBuffer)
{
    state_ = dir_.path() / "we\"ird\\name.options";
    configure({"a\"b\\c\x01"}, {0x80010000}, {1});
    char big[3072];
    const int n = game_options_debug_json(big, sizeof big);
    EXPECT_EQ(n, int(std::strlen(big)));
    const fs::path json = dir_.path() / "go.json";
    psx_test::write_text(json, big);
    const auto r = psx_test::run({PSX_PYTHON, "-c",
                                  "import json,sys; d=json.load(open(sys.argv[1])); "
                                  "print(d['fields'][0]['name'] == 'a\"b\\\\c\\x01', d['path'].endswith('we\"ird/name.options'))",
                                  json.string()});
    EXPECT_EQ(r.output, "True True\n") << big;
    for (int cap : {0, 1, 10, 150, n, n + 1}) {
        std::vector<char> buf(size_t(cap) + 1, 'X');
        const int got = game_options_debug_json(cap ? buf.data() : nullptr, cap);
        EXPECT_LT(got, cap > 0 ? cap : 1) << cap;
        if (cap > 0) {
            EXPECT_EQ(int(std::strlen(buf.data())), got);
            EXPECT_EQ(buf[size_t(cap)], 'X');
        }
    }
    EXPECT_EQ(game_options_debug_json(big, n + 1), n);
}

TEST(GameOptionsProcess, SavedAtExitComesBackNextRun)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "game.toml", "[game]\nid = \"SLUS_000.01\"\n");
    psx_test::write_text(dir.path() / "game_options.toml",
                         "[[option]]\nname = \"difficulty\"\naddr = \"80010000\"\nsize = 2\nmax = 1000\n");
    const fs::path cards = dir.path() / "cards";
    fs::create_directories(cards);
    const std::string prog = GAME_OPTIONS_RUN;
    const std::string cfg = (dir.path() / "game.toml").string();
    auto r = psx_test::run({prog, cfg, cards.string(), "777"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("restored 0 value 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("game options persistence armed (1 field(s))"), std::string::npos) << r.output;
    EXPECT_EQ(slurp(cards / "SLUS_000.01.options"),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
              "difficulty=777\n");
    r = psx_test::run({prog, cfg, cards.string(), "-"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("restored 1 value 777\n"), std::string::npos) << r.output;
}

TEST(GameOptionsProcess, FailedSaveAtExitIsReported)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "game.toml", "[game]\nid = \"SLUS_000.01\"\n");
    psx_test::write_text(dir.path() / "game_options.toml",
                         "[[option]]\nname = \"difficulty\"\naddr = \"80010000\"\nsize = 2\nmax = 1000\n");
    const fs::path cards = dir.path() / "no such folder";
    const std::string cfg = (dir.path() / "game.toml").string();
    const auto r = psx_test::run({GAME_OPTIONS_RUN, cfg, cards.string(), "777"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tarnwheel: game options not saved to " + (cards / "SLUS_000.01.options").string() +
                            ": atomic file publication failed\n"),
              std::string::npos)
        << r.output;
}


}  // namespace
