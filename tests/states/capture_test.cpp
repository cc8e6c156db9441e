// Scripted capture: which frames are written and when the run ends, the
// option and script checks, and the files as other programs read them
// (Python's wave module, pngcheck).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "states/psx_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class Capture : public ::testing::Test {
protected:
    void SetUp() override { psx_capture_reset(); }
    void TearDown() override { psx_capture_reset(); }

    // Feeds the words to the parser as the command line would; the count
    // of options taken.
    int parse(std::vector<std::string> words)
    {
        words.insert(words.begin(), "tarnwheel");
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        int taken = 0;
        for (int i = 1; i < (int)argv.size(); ++i)
            taken += psx_capture_parse_arg((int)argv.size(), argv.data(), &i);
        return taken;
    }

    // VBlanks until the capture asks to end (at most limit).
    int vblanks_until_end(int limit)
    {
        for (int n = 1; n <= limit; ++n)
            if (psx_capture_vblank())
                return n;
        return -1;
    }

    std::vector<std::string> files(const fs::path& dir)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    psx_test::TempDir tmp;
};

TEST_F(Capture, FramesWrittenAndTheEndingVblank)
{
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> frames;
        int end_vblank;  // 1-based VBlank at which the run ends
    };
    const Case cases[] = {
        // frame numbers 10..12 every 2: 10 and 12; the run ends when the
        // frame number 13 comes up, at the 14th VBlank
        {{"--capture-from", "10", "--capture-to", "12", "--capture-every", "2"},
         {"frame_000010.png", "frame_000012.png"}, 14},
        {{"--capture-to", "2", "--capture-every", "0"}, {"frame_000000.png", "frame_000001.png", "frame_000002.png"}, 4},
        // the smaller of --capture-to and --exit-at-frame ends the run
        {{"--capture-to", "50", "--exit-at-frame", "3", "--capture-every", "2"},
         {"frame_000000.png", "frame_000002.png"}, 5},
        // frame 0 is still written at the VBlank that ends the run
        {{"--exit-at-frame", "0", "--capture-format", "ppm"}, {"frame_000000.ppm"}, 2},
    };
    for (const Case& c : cases) {
        psx_capture_reset();
        const fs::path out = tmp.path() / ("out" + std::to_string(&c - cases));
        std::vector<std::string> opts = c.opts;
        opts.insert(opts.end(), {"--capture-out", out.string()});
        ASSERT_EQ(parse(opts), (int)opts.size() / 2);
        ASSERT_TRUE(psx_capture_requested());
        psx_capture_begin();
        ASSERT_TRUE(psx_capture_active());
        EXPECT_EQ(vblanks_until_end(100), c.end_vblank) << opts[0];
        EXPECT_EQ(files(out), c.frames) << opts[0];
        EXPECT_FALSE(psx_capture_failed());
    }
}

TEST_F(Capture, RefusedOptionsAreNotTaken)
{
    // -1: refused values that end the start; 0: words left to others.
    EXPECT_EQ(parse({"--capture-size", "63x100"}), -1);
    EXPECT_EQ(parse({"--capture-size", "640"}), -1);
    EXPECT_EQ(parse({"--capture-size", "640x480junk"}), -1);
    EXPECT_EQ(parse({"--capture-bogus", "1"}), 0);
    EXPECT_EQ(parse({"--exit-at-frame"}), -1);  // no value
    EXPECT_EQ(parse({"--disc", "x"}), 0);      // not ours
    EXPECT_FALSE(psx_capture_requested());
    EXPECT_EQ(parse({"--capture-size", "64x16384"}), 1);
    int w = 0, h = 0;
    psx_capture_size(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 16384);
}

TEST_F(Capture, FirstFrameIsBlackAtTheRequestedSize)
{
    const fs::path out = tmp.path() / "black";
    ASSERT_EQ(parse({"--capture-out", out.string(), "--capture-size", "96x64", "--capture-format", "ppm",
                     "--capture-to", "0"}),
              4);
    psx_capture_begin();
    EXPECT_EQ(vblanks_until_end(10), 2);
    const std::vector<uint8_t> ppm = psx_test::read_file(out / "frame_000000.ppm");
    const std::string header = "P6\n96 64\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 96 * 64 * 3);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + (long)header.size()), header);
    for (size_t i = header.size(); i < ppm.size(); ++i)
        ASSERT_EQ(ppm[i], 0) << i;
}

TEST_F(Capture, StoredFramesAreWrittenAsPngThatPngcheckAccepts)
{
    const fs::path out = tmp.path() / "png";
    ASSERT_EQ(parse({"--capture-out", out.string(), "--capture-to", "1"}), 2);
    psx_capture_begin();
    std::vector<uint8_t> rgb(70 * 30 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (uint8_t)(i * 7);
    EXPECT_TRUE(psx_capture_wants_readback());
    psx_capture_store_frame(rgb.data(), 70, 30);
    EXPECT_EQ(psx_capture_vblank(), 0);  // frame number 0: nothing earlier to write
    EXPECT_EQ(psx_capture_vblank(), 0);  // writes frame 0, the stored picture
    EXPECT_EQ(psx_capture_vblank(), 1);  // writes frame 1; past --capture-to
    const psx_test::RunResult r = psx_test::run({"pngcheck", "-v", (out / "frame_000000.png").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("70 x 30 image, 24-bit RGB"), std::string::npos) << r.output;
}

TEST_F(Capture, ReadbackFailureFailsTheRun)
{
    ASSERT_EQ(parse({"--capture-out", (tmp.path() / "f").string()}), 1);
    psx_capture_begin();
    psx_capture_store_frame(nullptr, 10, 10);
    EXPECT_TRUE(psx_capture_failed());
    EXPECT_EQ(psx_capture_vblank(), 1);
}

TEST_F(Capture, ScriptDrivesBothPorts)
{
    const fs::path script = tmp.path() / "pads.txt";
    psx_test::write_text(script,
                         "# pads\n"
                         "  0 START\n"
                         "120 2: cross+up   # port 2 from frame 120\n"
                         "125 x, Tri , sq\n"
                         "130 2: -\n"
                         "140 none\n");
    ASSERT_EQ(parse({"--input-script", script.string()}), 1);
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    struct Step {
        int vblanks;  // VBlanks run before asking
        int p1, p2;
    };
    const Step steps[] = {
        {1, 0xFFF7, 0xFFFF},            // frame 0: START on port 1
        {120, 0xFFF7, 0xFFFF & ~0x4010},  // frame 120: cross and up on port 2
        {5, 0xFFFF & ~0xD000, 0xBFEF},    // frame 125: cross, triangle, square on port 1
        {5, 0x2FFF, 0xFFFF},              // frame 130: port 2 released
        {10, 0xFFFF, 0xFFFF},
    };
    for (const Step& s : steps) {
        for (int i = 0; i < s.vblanks; ++i)
            psx_capture_vblank();
        int p1 = 0, p2 = 0;
        ASSERT_EQ(psx_capture_input(&p1, &p2), 1);
        EXPECT_EQ(p1, s.p1) << "frame " << psx_capture_frame_index();
        EXPECT_EQ(p2, s.p2) << "frame " << psx_capture_frame_index();
    }
}

TEST_F(Capture, ScriptWithoutPortTwoLeavesItUnscripted)
{
    const fs::path script = tmp.path() / "one.txt";
    psx_test::write_text(script, "5 select\n");
    ASSERT_EQ(parse({"--input-script", script.string()}), 1);
    psx_capture_begin();
    int p1 = 0, p2 = 0;
    ASSERT_EQ(psx_capture_input(&p1, &p2), 1);
    EXPECT_EQ(p1, 0xFFFF);  // before its first event
    EXPECT_EQ(p2, -1);
}

TEST_F(Capture, BadScriptsFailTheRun)
{
    const struct {
        const char* text;
    } cases[] = {{"5 foo\n"}, {"start\n"}, {"7 cross\n8 L4\n"}};
    for (const auto& c : cases) {
        psx_capture_reset();
        const fs::path script = tmp.path() / "bad.txt";
        psx_test::write_text(script, c.text);
        ASSERT_EQ(parse({"--input-script", script.string()}), 1);
        psx_capture_begin();
        EXPECT_TRUE(psx_capture_failed()) << c.text;
        EXPECT_FALSE(psx_capture_active()) << c.text;
        EXPECT_EQ(psx_capture_vblank(), 1) << c.text;
    }
    psx_capture_reset();
    ASSERT_EQ(parse({"--input-script", (tmp.path() / "missing.txt").string()}), 1);
    psx_capture_begin();
    EXPECT_TRUE(psx_capture_failed());
}

TEST_F(Capture, WavReadByPythonHasTheSamplesWritten)
{
    const fs::path wav = tmp.path() / "a.wav";
    ASSERT_EQ(parse({"--capture-wav", wav.string(), "--capture-from", "1", "--capture-to", "2"}), 3);
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    std::vector<int16_t> block(2 * 100);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (int16_t)(i * 300 - 30000);
    psx_capture_audio(block.data(), 100);  // before frame 1: not kept
    psx_capture_vblank();                   // frame 0
    psx_capture_audio(block.data(), 100);
    psx_capture_vblank();  // frame 1: appending starts
    psx_capture_audio(block.data(), 100);
    psx_capture_vblank();  // frame 2
    psx_capture_audio(block.data(), 100);
    psx_capture_vblank();  // frame 3 writes frame 2 and stops appending
    psx_capture_audio(block.data(), 100);
    psx_capture_finish();
    const psx_test::RunResult r = psx_test::run(
        {PSX_PYTHON, "-c",
         "import sys, wave\n"
         "w = wave.open(sys.argv[1])\n"
         "d = w.readframes(w.getnframes())\n"
         "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes(),\n"
         "      int.from_bytes(d[0:2], 'little', signed=True), int.from_bytes(d[-2:], 'little', signed=True))\n",
         wav.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "2 44100 2 200 -30000 29700\n");
}

// The WAV stays open for the whole run, while the runtime starts children
// (the background compiler, a relaunch): none of them may inherit it.
TEST_F(Capture, TheWavOpenForTheRunIsNotInherited)
{
    ASSERT_EQ(parse({"--capture-wav", (tmp.path() / "a.wav").string()}), 1);
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    const std::vector<std::string> inherited = psx_test::inheritable_fds();
    EXPECT_TRUE(inherited.empty()) << inherited.front();
}

TEST_F(Capture, WavThatCannotBeOpenedFailsTheStart)
{
    ASSERT_EQ(parse({"--capture-wav", (tmp.path() / "no" / "such" / "a.wav").string()}), 1);
    psx_capture_begin();
    EXPECT_TRUE(psx_capture_failed());
    EXPECT_FALSE(psx_capture_active());
}

}  // namespace
