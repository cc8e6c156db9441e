// Scripted capture: option parsing, which frames are written and when the
// run ends, the files themselves (pngcheck, a zlib decoder in Python, soxi)
// and the pad input script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "states/psx_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The capture module is driven through free functions that share one state, so the fixture resets
// it before and after each test. The usual order in the tests is parse, psx_capture_begin, then
// one psx_capture_vblank per frame with pictures, audio or pad queries in between, and
// psx_capture_finish where the output files are checked. Tests that try several cases must also
// call psx_capture_reset themselves, because SetUp runs once per test and not once per case.
class CaptureFiles : public ::testing::Test {
protected:
    void SetUp() override { psx_capture_reset(); }
    void TearDown() override { psx_capture_reset(); }

    // Offers every argument as the start-up's command-line loop does; returns how many were taken.
    static int parse(std::vector<std::string> args)
    {
        // Index 0 stands for the program name, which the loop below skips. The insert has to come
        // before the pointers are collected, since it can move the strings they point into.
        args.insert(args.begin(), "tarnwheel");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        int taken = 0;
        // The index goes in by pointer so that an option can step over its value. The result is a
        // sum in which a refused value counts -1, so a good and a bad option in one call would
        // cancel out; the refusal cases therefore pass one option at a time.
        for (int i = 1; i < (int)argv.size(); ++i)
            taken += psx_capture_parse_arg((int)argv.size(), argv.data(), &i);
        return taken;
    }
    // A picture of one colour made from the frame number.
    static std::vector<uint8_t> picture(int w, int h, uint64_t n)
    {
        // Each byte is frame * 37 + channel * 80 + column, cut to 8 bits. Frame 10, green, column
        // 5 gives 370 + 80 + 5 = 455, stored as 199. Frame, channel order and column all change
        // the bytes, so a picture from the wrong frame or with shifted pixels does not compare
        // equal. run_until_end repeats this formula and the two must stay the same.
        std::vector<uint8_t> rgb((size_t)w * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = (uint8_t)(n * 37 + i % 3 * 80 + i / 3 % w);
        return rgb;
    }
};

TEST_F(CaptureFiles, OptionsTakenAndRefused)
{
    struct Case {
        std::vector<std::string> args;
        int taken;
        const char* message;  // on stderr, empty for none
    };
    // The size cases sit just outside the limits: 63 is refused while other tests use 64, and
    // 16385 is refused as too large. A result of 0 covers both an option that belongs to someone
    // else (--disc, silent) and one that is reported but does not end the start (--capture-fps).
    const Case cases[] = {
        {{"--capture-out", "/tmp/x"}, 1, ""},
        {{"--capture-size", "320x240"}, 1, ""},
        // -1: a value that ends the start.
        {{"--capture-size", "63x100"}, -1, "tarnwheel capture: bad --capture-size '63x100' (want WxH)\n"},
        {{"--capture-size", "640x16385"}, -1, "tarnwheel capture: bad --capture-size '640x16385' (want WxH)\n"},
        {{"--capture-size", "640"}, -1, "tarnwheel capture: bad --capture-size '640' (want WxH)\n"},
        {{"--capture-format", "jpg"}, -1, "tarnwheel capture: unknown --capture-format 'jpg' (want png or ppm)\n"},
        {{"--capture-to", "-1"}, -1,
         "tarnwheel capture: --capture-to wants a whole number from 0 to 4294967295, got '-1'\n"},
        {{"--capture-fps", "30"}, 0, "tarnwheel capture: unknown option --capture-fps\n"},
        {{"--exit-at-frame"}, -1, "tarnwheel capture: --exit-at-frame needs a value\n"},
        {{"--capture-out"}, 0, "tarnwheel capture: --capture-out needs a value\n"},
        {{"--disc", "game.cue"}, 0, ""},
        {{"--input-script", "s.txt", "--load-state", "a.state"}, 2, ""},
    };
    for (const Case& c : cases) {
        psx_capture_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(c.args), c.taken) << c.args[0];
        // The whole of stderr is compared, so an empty message also proves that nothing was
        // printed.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.args[0];
        EXPECT_EQ(psx_capture_requested(), c.taken > 0) << c.args[0];
    }
    psx_capture_reset();
    // Two options in one call check that the values are kept side by side and can be read back
    // before psx_capture_begin.
    parse({"--capture-size", "320x240", "--load-state", "a.state"});
    int w = 0, h = 0;
    psx_capture_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ASSERT_NE(psx_capture_load_state_path(), nullptr);
    EXPECT_STREQ(psx_capture_load_state_path(), "a.state");
}

// Presents a picture after every VBlank until the run asks to end; returns the VBlank frame number at the end.
uint64_t run_until_end(int w, int h, uint64_t limit)
{
    // One pass is one frame: the VBlank comes first, then the picture for that same frame. Because
    // n starts at 0 along with the frame index, the picture stored on pass n belongs to frame n,
    // which the PNG comparison relies on.
    for (uint64_t n = 0; n < limit; ++n) {
        if (psx_capture_vblank())
            return psx_capture_frame_index();
        if (psx_capture_wants_readback()) {
            std::vector<uint8_t> rgb((size_t)w * h * 3);
            for (size_t i = 0; i < rgb.size(); ++i)
                rgb[i] = (uint8_t)(n * 37 + i % 3 * 80 + i / 3 % w);
            psx_capture_store_frame(rgb.data(), w, h);
        }
    }
    // Reaching the limit returns a value no expected end frame equals, so a run that never asks to
    // end fails the test instead of looping forever.
    return ~0ull;
}

TEST_F(CaptureFiles, FramesFromToEveryAreWrittenAsPresentedAndTheRunEndsAfterTo)
{
    psx_test::TempDir dir;
    // None of these nested folders exist yet, so the run has to create them.
    const std::string out = dir / "deep/er/frames";
    ASSERT_EQ(parse({"--capture-out", out, "--capture-from", "10", "--capture-to", "12", "--capture-every", "2"}), 4);
    testing::internal::CaptureStdout();
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    // With from=10, to=12 and every=2, frames 10 and 12 are written and 11 is skipped. The end is
    // signalled by the VBlank after the last frame, when the picture for frame 12 has already been
    // handed over.
    EXPECT_EQ(run_until_end(96, 64, 100), 13u) << "the VBlank whose frame number is 13 ends it";
    psx_capture_finish();
    const std::string said = testing::internal::GetCapturedStdout();
    // The size is 0x0 here because no --capture-size was given; the real 96x64 shows up in the
    // closing line as present_size.
    EXPECT_NE(said.find("tarnwheel capture: out=" + out + " size=0x0 from=10 to=12 every=2 wav=(none) script=(none)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("tarnwheel capture: done frames_written=2 audio_samples=0 present_size=96x64 handlers=14\n"),
              std::string::npos)
        << said;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the exact
    // comparison, which also catches stray extra files.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"frame_000010.png", "frame_000012.png"}));
    for (uint64_t f : {10u, 12u}) {
        // The four fixed zeros plus a two-digit frame make the six-digit name; a frame of another
        // length would need different padding.
        const std::string png = out + "/frame_0000" + std::to_string(f) + ".png";
        EXPECT_EQ(psx_test::run({PSX_PNGCHECK, "-q", png}).status, 0) << png;
        const std::string rgb = dir / "decoded.rgb";
        // The decoder writes raw RGB bytes to a file and prints the size, so the pixels are
        // checked independently of the code that wrote the PNG.
        const auto decoded = psx_test::run({PSX_PYTHON3, PSX_PNG_DECODE, png, rgb});
        ASSERT_EQ(decoded.status, 0) << decoded.output;
        EXPECT_EQ(decoded.output, "96 64\n") << png;
        // Frame f is the picture presented after VBlank f.
        EXPECT_EQ(psx_test::read_file(rgb), picture(96, 64, f)) << png;
    }
}

TEST_F(CaptureFiles, NothingPresentedYetWritesABlackFrameOfTheRequestedSize)
{
    psx_test::TempDir dir;
    // No picture is stored in this test, so the size can come only from --capture-size.
    ASSERT_EQ(parse({"--capture-out", dir.path().string(), "--capture-size", "64x80", "--exit-at-frame", "0",
                     "--capture-format", "ppm"}),
              4);
    testing::internal::CaptureStdout();
    psx_capture_begin();
    EXPECT_EQ(psx_capture_vblank(), 0);
    EXPECT_EQ(psx_capture_vblank(), 1) << "ends after frame 0";
    psx_capture_finish();
    testing::internal::GetCapturedStdout();
    const auto bytes = psx_test::read_file(dir / "frame_000000.ppm");
    const std::string header = "P6\n64 80\n255\n";
    // The header is 13 bytes and the pixels 64 * 80 * 3 = 15360, so the file must be exactly 15373
    // bytes long.
    ASSERT_EQ(bytes.size(), header.size() + 64 * 80 * 3);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + (long)header.size()), header);
    EXPECT_TRUE(std::all_of(bytes.begin() + (long)header.size(), bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(CaptureFiles, TheSmallerOfToAndExitAtFrameEndsTheRun)
{
    struct Case {
        const char* to;
        const char* exit_at;
        uint64_t end;
    };
    // The end is one past the smaller limit: 20 and 7 give 8, 5 and 30 give 6, and 3 alone gives
    // 4.
    for (const Case c : {Case{"20", "7", 8}, Case{"5", "30", 6}, Case{nullptr, "3", 4}}) {
        psx_capture_reset();
        std::vector<std::string> args = {"--exit-at-frame", c.exit_at};
        if (c.to)
            args.insert(args.end(), {"--capture-to", c.to});
        parse(args);
        testing::internal::CaptureStdout();
        psx_capture_begin();
        EXPECT_EQ(run_until_end(64, 64, 100), c.end) << c.exit_at;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(CaptureFiles, WavHoldsTheAudioFromTheFirstToTheLastCapturedFrame)
{
    psx_test::TempDir dir;
    const std::string wav = dir / "run.wav";
    parse({"--capture-wav", wav, "--capture-from", "2", "--capture-to", "5"});
    testing::internal::CaptureStdout();
    psx_capture_begin();
    // 735 stereo pairs, left and right interleaved, are 1/60 second at 44100 Hz. The
    // psx_capture_audio count is in pairs, not in single values.
    std::vector<int16_t> block(2 * 735);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (int16_t)(i * 977 - 30000);
    uint64_t fed_while_capturing = 0;
    for (int n = 0; n < 20; ++n) {
        if (psx_capture_vblank())
            break;
        // Audio is fed from frame 0 on, but the test counts just frames 2 to 5. That makes 4 * 735
        // = 2940 pairs; the blocks of frames 0 and 1 must not reach the file.
        const uint64_t f = psx_capture_frame_index();
        psx_capture_audio(block.data(), 735);
        if (f >= 2 && f <= 5)
            fed_while_capturing += 735;
    }
    psx_capture_finish();
    const std::string said = testing::internal::GetCapturedStdout();
    const std::regex done("audio_samples=([0-9]+)");
    // The match holds iterators into said, so that string has to outlive every use of m.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, done)) << said;
    EXPECT_EQ(std::stoull(m[1]), fed_while_capturing);
    const auto rate = psx_test::run({PSX_SOXI, "-r", wav});
    const auto channels = psx_test::run({PSX_SOXI, "-c", wav});
    const auto samples = psx_test::run({PSX_SOXI, "-s", wav});
    EXPECT_EQ(rate.output, "44100\n");
    EXPECT_EQ(channels.output, "2\n");
    EXPECT_EQ(samples.output, m[1].str() + "\n");
    const auto bytes = psx_test::read_file(wav);
    // A 44-byte header is followed by 4 bytes per pair (two 16-bit values): 44 + 2940 * 4 = 11804.
    ASSERT_EQ(bytes.size(), 44 + fed_while_capturing * 4);
    // block[0] is -30000, or 0x8AD0 as unsigned, so the bytes are D0 then 8A. The right value next
    // to it is -29023, so swapped channels would show.
    EXPECT_EQ(bytes[44] | bytes[45] << 8, (uint16_t)block[0]) << "little-endian, left first";
}

TEST_F(CaptureFiles, InputScriptDrivesBothPorts)
{
    psx_test::TempDir dir;
    const std::string script = dir / "pads.txt";
    // The lines mix the accepted spellings: leading blanks, notes, upper and lower case, and plus,
    // comma or space between buttons. A line without a port means port 1, and both "-" and "none"
    // release everything.
    psx_test::write_text(script,
                         "# a comment line\n"
                         "  5 start   # Start from frame 5\n"
                         "120 2: cross+up\n"
                         "130 2: -\n"
                         "140 1: Square,l1 TRI\n"
                         "150 none\n");
    parse({"--input-script", script});
    testing::internal::CaptureStdout();
    psx_capture_begin();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(psx_capture_active());
    struct Want {
        uint64_t frame;
        int p1, p2;
    };
    // A pressed button is a cleared bit, so 0xFFFF is an idle pad. Cross and up clear 0x4000 and
    // 0x0010, giving 0xBFEF. A line replaces its port's whole state until the next line for that
    // port: at 119 Start is still held, and at 140 it is released because that line does not name
    // it.
    const Want wants[] = {{0, 0xFFFF, 0xFFFF}, {5, 0xFFF7, 0xFFFF},         {119, 0xFFF7, 0xFFFF},
                          {120, 0xFFF7, 0xBFEF}, {130, 0xFFF7, 0xFFFF}, {140, 0x6BFF, 0xFFFF},
                          {150, 0xFFFF, 0xFFFF}};
    size_t next = 0;
    for (uint64_t n = 0; n <= 150; ++n) {
        ASSERT_EQ(psx_capture_vblank(), 0);
        int p1 = 0, p2 = 0;
        ASSERT_EQ(psx_capture_input(&p1, &p2), 1);
        // The entries must stay in rising frame order, as next only moves forward.
        if (next < std::size(wants) && wants[next].frame == n) {
            EXPECT_EQ(p1, wants[next].p1) << "frame " << n;
            EXPECT_EQ(p2, wants[next].p2) << "frame " << n;
            ++next;
        }
    }
    // Fails if an entry's frame was never reached, which would otherwise skip its checks silently.
    EXPECT_EQ(next, std::size(wants));
}

TEST_F(CaptureFiles, ScriptWithoutPortTwoLeavesItUnscriptedAndBadLinesFailTheRun)
{
    psx_test::TempDir dir;
    const std::string ok = dir / "ok.txt", bad = dir / "bad.txt", words = dir / "words.txt";
    psx_test::write_text(ok, "0 x\n");
    psx_test::write_text(bad, "0 x\n5 foo\n");
    psx_test::write_text(words, "up\n");
    parse({"--input-script", ok});
    testing::internal::CaptureStdout();
    psx_capture_begin();
    testing::internal::GetCapturedStdout();
    int p1 = 0, p2 = 0;
    psx_capture_vblank();
    ASSERT_EQ(psx_capture_input(&p1, &p2), 1);
    EXPECT_EQ(p1, 0xBFFF);
    // -1 marks a port the script never mentions, as distinct from 0xFFFF, a scripted pad with
    // nothing pressed.
    EXPECT_EQ(p2, -1);

    struct Case {
        std::string path;
        std::string message;
    };
    // Line numbers count from 1, and the unknown button is reported in upper case although the
    // script says "foo".
    for (const Case& c : {Case{bad, "tarnwheel capture: " + bad + ":2: unknown button 'FOO'\n"},
                          Case{words, "tarnwheel capture: " + words + ":1: expected frame number\n"},
                          Case{dir / "missing.txt", "tarnwheel capture: cannot open --input-script " +
                                                         (dir / "missing.txt") + "\n"}}) {
        psx_capture_reset();
        parse({"--input-script", c.path});
        testing::internal::CaptureStderr();
        psx_capture_begin();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(psx_capture_active());
        EXPECT_TRUE(psx_capture_failed());
        // The caller's loop needs no separate failure check: after a failed begin the first VBlank
        // already asks to end.
        EXPECT_EQ(psx_capture_vblank(), 1) << "a failed run ends at the next VBlank";
    }
}

// Lines that go back in time, name a port the console lacks, hold a NUL
// outside a note or a frame number that is not one (glued to a word, past
// the command line's range), and things that are not a script file, fail
// the run with one line naming the file; none of them may hang the start
// (the alarm ends a blocked test).
TEST_F(CaptureFiles, ScriptOutOfOrderOtherPortsAndNonFilesAreRefused)
{
    psx_test::TempDir dir;
    const std::string back = dir / "back.txt", ports = dir / "ports.txt", zero = dir / "zero.txt",
                      noted = dir / "noted.txt", fifo = dir / "fifo", big = dir / "big.txt";
    psx_test::write_text(back, "10 x\n20 o\n15 sq\n");
    // The two lines are for different ports, yet the second is refused: frame order holds across
    // the whole script, not per port.
    psx_test::write_text(ports, "10 2: x\n5 o\n");
    // A NUL in a note is no harm.
    psx_test::write_text(noted, psx_test::bytes("10 x # on\0 o\n\n# off\n3 -\n"));
    psx_test::write_text(zero, "4 x\n5 0: x\n");
    psx_test::write_text(dir / "three.txt", "0 3: cross\n");
    const std::string glued = dir / "glued.txt", past = dir / "past.txt", wide = dir / "wide.txt";
    psx_test::write_text(glued, "4 o\n12x\n");
    psx_test::write_text(past, "4294967295 x\n4294967296 o\n");
    // Too large even for 64 bits; the message must still show the digits as written, not a wrapped
    // number.
    psx_test::write_text(wide, "99999999999999999999999 x\n");
    const std::string nul = dir / "nul.txt", nul_only = dir / "nul_only.txt", nul_port = dir / "nul_port.txt";
    psx_test::write_text(nul, psx_test::bytes("4 x\n8 o\0 sq\n"));
    // The NUL stands before the frame number, and the expected message names the NUL rather than a
    // missing number.
    psx_test::write_text(nul_only, psx_test::bytes(" \0 4 x\n"));
    psx_test::write_text(nul_port, psx_test::bytes("4 x\n9 2:\0 o # two\n"));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    psx_test::write_text(big, "0 x\n");
    // Growing the file to 16777217 bytes puts it one past the limit, although its first line is a
    // valid script.
    fs::resize_file(big, (16u << 20) + 1);
    const std::string three = dir / "three.txt", folder = dir.path().string();
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string pre = "tarnwheel capture: ", unread = pre + "cannot read --input-script: ";
    const Case cases[] = {
        {back, pre + back + ":3: frame 15 comes after frame 20 (line 2)\n"},
        {ports, pre + ports + ":2: frame 5 comes after frame 10 (line 1)\n"},
        {noted, pre + noted + ":4: frame 3 comes after frame 10 (line 1)\n"},
        {three, pre + three + ":1: port 3: only ports 1 and 2 exist\n"},
        {zero, pre + zero + ":2: port 0: only ports 1 and 2 exist\n"},
        {glued, pre + glued + ":2: expected frame number\n"},
        {past, pre + past + ":2: frame 4294967296 is past 4294967295\n"},
        {wide, pre + wide + ":1: frame 99999999999999999999999 is past 4294967295\n"},
        {nul, pre + nul + ":2: the line holds a NUL byte\n"},
        {nul_only, pre + nul_only + ":1: the line holds a NUL byte\n"},
        {nul_port, pre + nul_port + ":2: the line holds a NUL byte\n"},
        {"/dev/zero", unread + "/dev/zero is not a regular file (a character device)\n"},
        {fifo, unread + fifo + " is not a regular file (a FIFO)\n"},
        {folder, unread + folder + " is a directory\n"},
        {big, unread + big + " is 16777217 bytes, over the limit of 16777216\n"},
    };
    ::alarm(20);
    for (const Case& c : cases) {
        psx_capture_reset();
        parse({"--input-script", c.path});
        testing::internal::CaptureStderr();
        const auto t0 = std::chrono::steady_clock::now();
        psx_capture_begin();
        // The alarm kills the whole test program on a hang; this check reports a slow refusal by
        // path and lets the other cases run.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(psx_capture_active()) << c.path;
        EXPECT_TRUE(psx_capture_failed()) << c.path;
    }
    ::alarm(0);
}

TEST_F(CaptureFiles, UnwritableOutputFailsTheRun)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir / "file", "not a folder");
    // Both outputs lie under a regular file and cannot be created, but the message expected first
    // is the WAV one, raised already in psx_capture_begin.
    parse({"--capture-out", dir / "file", "--capture-wav", dir / "file/x.wav"});
    testing::internal::CaptureStderr();
    psx_capture_begin();
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 is a prefix test; the system's reason after the colon is left open.
    EXPECT_EQ(err.rfind("tarnwheel capture: cannot start WAV '" + dir / "file/x.wav" + "': ", 0), 0u) << err;
    EXPECT_TRUE(psx_capture_failed());

    psx_capture_reset();
    parse({"--capture-out", dir / "file"});
    testing::internal::CaptureStdout();
    psx_capture_begin();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_capture_vblank(), 0);
    // A bad picture folder shows up later than a bad WAV path: begin and the first VBlank pass,
    // and the failure comes when frame 0 is written at the second.
    EXPECT_EQ(psx_capture_vblank(), 1) << "frame 0 could not be written";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel capture: cannot write '" + dir / "file" + "/frame_000000.png': " +
                  std::strerror(ENOTDIR) + "\n");
}

}  // namespace
