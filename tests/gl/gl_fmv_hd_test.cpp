// HD video replacement against packs written by fmv_pack.py (zlib PNGs,
// struct-packed indexes, a JPEG by ImageMagick): which HD image answers a
// presented frame, the sub-frame clock, the stream-sector gate, tracking
// and its resets, and refused images (a FIFO or folder in a frame's place
// with its reason, frames past what the decoder holds). The index reader is also run over
// mutations of a valid index.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_fmv_hd.h"
#include "gl/gl_fmv_hd_index.h"
#include "peak_rss.h"

namespace {

constexpr int W = 320, H = 240;
constexpr uint64_t kHz = 33868800;

std::string pack_dir()
{
    static std::string dir;
    if (dir.empty()) {
        dir = std::string(::testing::TempDir()) + "fmv_pack_" + std::to_string(getpid());
        const std::string cmd = std::string("python3 '") + FMV_PACK_SCRIPT + "' '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "pack builder failed: " << cmd;
    }
    return dir;
}

// The pack folder goes when the run ends.
struct PackCleanup : ::testing::Environment {
    void TearDown() override
    {
        gpu_fmv_hd_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(std::string(::testing::TempDir()) + "fmv_pack_" + std::to_string(getpid()), ec);
    }
};
::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new PackCleanup);

std::vector<uint32_t> frame(const std::string& name)
{
    std::ifstream in(pack_dir() + "/src/" + name + ".bgra", std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> px(W * H);
    if (b.size() == px.size() * 4)
        std::memcpy(px.data(), b.data(), b.size());
    else
        ADD_FAILURE() << "no source frame " << name;
    return px;
}

void restart(bool legacy = false)
{
    gpu_fmv_hd_shutdown();
    setenv("PSX_FMV_HD_DIR", (pack_dir() + "/pack").c_str(), 1);
    if (legacy)
        setenv("PSX_FMV_HD_LEGACY", "1", 1);
    else
        unsetenv("PSX_FMV_HD_LEGACY");
}

// A timeline inside alpha/beta/twin's sector spans (first sector 1000, ten
// per frame), on decode `serial`, at guest cycle `cycle`.
FmvHdTimeline tl_for(int frame_no, uint32_t serial, uint64_t cycle, int lba0 = 1000, int step = 10)
{
    FmvHdTimeline t{};
    t.cycle = cycle;
    t.frame = cycle / 564480;
    t.epoch = 1;
    t.stream_generation = 1;
    t.stream_lba = lba0;
    t.delivered_lba = lba0 + step * frame_no + step / 2;
    t.decode_serial = serial;
    return t;
}

struct Answer {
    int ok = 0, r = -1, g = -1, w = 0, h = 0;
    uint64_t serial = 0;
};

Answer ask(const std::vector<uint32_t>& px, const FmvHdTimeline& t)
{
    FmvHdImage img{};
    Answer a;
    a.ok = gpu_fmv_hd_lookup(px.data(), W, H, 0, &t, &img);
    if (a.ok) {
        a.r = img.rgba[0];
        a.g = img.rgba[1];
        a.w = img.w;
        a.h = img.h;
        a.serial = img.serial;
    }
    return a;
}

// Asks again (same timeline) until the answer has red `want` (within tol)
// or time runs out.
Answer wait_for(const std::vector<uint32_t>& px, const FmvHdTimeline& t, int want, int tol = 0)
{
    Answer a;
    for (int i = 0; i < 400; ++i) {
        a = ask(px, t);
        if (a.ok && std::abs(a.r - want) <= tol)
            return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return a;
}

std::string debug_json()
{
    char buf[1024];
    const int n = gpu_fmv_hd_debug_json(buf, sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

TEST(FmvHdPack, ListRulesAndLegacyIndex)
{
    restart();
    const std::vector<uint32_t> noise = frame("noise");
    EXPECT_EQ(ask(noise, tl_for(0, 1, 1000)).ok, 0);
    // alpha, twin, beta, gamma, huge: the comment, the dot names and the
    // names with a separator or a colon are ignored; delta is version 2.
    EXPECT_NE(debug_json().find("\"init\":1,\"enabled\":1,\"movies\":5,"), std::string::npos) << debug_json();
    restart(true);
    EXPECT_EQ(ask(noise, tl_for(0, 1, 1000)).ok, 0);
    EXPECT_NE(debug_json().find("\"movies\":6,"), std::string::npos) << debug_json();
    // Delta (version 2, no sector table) is matched with the legacy switch.
    const std::vector<uint32_t> d1 = frame("delta_1");
    const Answer a = wait_for(d1, tl_for(1, 2, 2000), 1);
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.g, 4);
    restart();
}

TEST(FmvHdPack, ReplacesTheMatchingFrame)
{
    restart();
    uint64_t cycle = 1000;
    for (int f : {4, 0, 5, 1}) {
        const std::vector<uint32_t> px = frame("alpha_" + std::to_string(f));
        cycle += kHz / 15;
        const Answer a = wait_for(px, tl_for(f, (uint32_t)f + 10, cycle), f);
        EXPECT_EQ(a.ok, 1) << "alpha frame " << f;
        EXPECT_EQ(a.r, f);
        EXPECT_EQ(a.g, 1) << "the first listed of two equal movies wins";
        EXPECT_EQ(a.w, 32);
        EXPECT_EQ(a.h, 18);
    }
    // Image 3 exists as JPEG and PNG: the JPEG (red 250) is shown.
    const std::vector<uint32_t> f3 = frame("alpha_3");
    cycle += kHz / 15;
    const Answer j = wait_for(f3, tl_for(3, 40, cycle), 250, 6);
    EXPECT_EQ(j.ok, 1);
    EXPECT_NEAR(j.r, 250, 6);
    // A frame of no movie is a miss and the source frame is shown.
    uint64_t hd = 0, queries = 0, misses = 0, misses_before = 0;
    gpu_fmv_hd_stats(nullptr, nullptr, &misses_before);
    EXPECT_EQ(ask(frame("noise"), tl_for(3, 41, cycle + 10)).ok, 0);
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(misses, misses_before + 1);
    EXPECT_GE(hd, 5u);
    EXPECT_GT(queries, hd);
}

TEST(FmvHdPack, FirstMatchIsStricterThanTracking)
{
    restart();
    const std::vector<uint32_t> near2 = frame("alpha_2_plus12");
    // Distance 12 from alpha frame 2: no first match (needs 9 or less).
    EXPECT_EQ(ask(near2, tl_for(2, 1, 5000)).ok, 0);
    EXPECT_NE(debug_json().find("\"last_best_dist\":12,\"last_best_frame\":2"), std::string::npos) << debug_json();
    // Tracking alpha from frame 1, the same picture is accepted (14 or less).
    EXPECT_EQ(wait_for(frame("alpha_1"), tl_for(1, 2, 6000), 1).ok, 1);
    Answer a = wait_for(near2, tl_for(2, 3, 7000), 2);
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.r, 2);
    // A state load (the epoch moves) drops the tracking: a miss again.
    FmvHdTimeline t = tl_for(2, 4, 8000);
    t.epoch = 2;
    EXPECT_EQ(ask(near2, t).ok, 0);
    // So does a guest clock that went backwards, in the same epoch.
    auto epoch2 = [](FmvHdTimeline x) {
        x.epoch = 2;
        return x;
    };
    EXPECT_EQ(wait_for(frame("alpha_1"), epoch2(tl_for(1, 5, 9000)), 1).ok, 1);
    EXPECT_EQ(ask(near2, epoch2(tl_for(2, 6, 9500))).ok, 1) << "still tracked";
    EXPECT_EQ(wait_for(frame("alpha_1"), epoch2(tl_for(1, 7, 10000)), 1).ok, 1);
    EXPECT_EQ(ask(near2, epoch2(tl_for(2, 8, 9900))).ok, 0);
    // And a present that is not a 24-bit frame.
    EXPECT_EQ(wait_for(frame("alpha_1"), epoch2(tl_for(1, 9, 20000)), 1).ok, 1);
    gpu_fmv_hd_reset_tracking();
    EXPECT_EQ(ask(near2, epoch2(tl_for(2, 10, 21000))).ok, 0);
}

TEST(FmvHdPack, SubFramesFollowTheMovieRate)
{
    restart();
    // beta: two HD images per source frame at 15 fps; image 2f for the
    // first 1/30 s of source frame f, 2f+1 after that.
    const std::vector<uint32_t> f1 = frame("beta_1"), f2 = frame("beta_2");
    const uint64_t c0 = 100000;
    // Nothing decoded yet at the movie's first sight: the source frame.
    EXPECT_EQ(ask(f1, tl_for(1, 1, c0)).ok, 0);
    Answer a = wait_for(f1, tl_for(1, 1, c0), 2);
    EXPECT_EQ(a.r, 2);
    EXPECT_EQ(a.g, 2);
    EXPECT_EQ(a.w, 64);
    a = wait_for(f1, tl_for(1, 1, c0 + kHz / 30 - 2000), 2);
    EXPECT_EQ(a.r, 2);
    a = wait_for(f1, tl_for(1, 1, c0 + kHz / 30 + 2000), 3);
    EXPECT_EQ(a.r, 3);
    const uint64_t serial3 = a.serial;
    // Long after, still the last sub-image of the frame, and the same copy.
    a = ask(f1, tl_for(1, 1, c0 + kHz));
    EXPECT_EQ(a.r, 3);
    EXPECT_EQ(a.serial, serial3);
    // The next decoded frame starts its own clock.
    a = wait_for(f2, tl_for(2, 2, c0 + kHz + 10), 4);
    EXPECT_EQ(a.r, 4);
    EXPECT_NE(a.serial, serial3);
    a = wait_for(f2, tl_for(2, 2, c0 + kHz + 10 + kHz / 30 + 2000), 5);
    EXPECT_EQ(a.r, 5);
}

TEST(FmvHdPack, StreamSectorGate)
{
    restart();
    const std::vector<uint32_t> g1 = frame("gamma_1");
    // gamma covers sectors 5000..6000, frame 1 begins at 5100, frame 2 at 5200.
    EXPECT_EQ(wait_for(g1, tl_for(1, 1, 1000, 5000, 100), 1).r, 1);
    // The stream outside the movie's range: not considered.
    gpu_fmv_hd_reset_tracking();
    FmvHdTimeline t = tl_for(1, 2, 2000, 5000, 100);
    t.stream_lba = 4000;
    EXPECT_EQ(ask(g1, t).ok, 0);
    t.stream_lba = 6001;
    EXPECT_EQ(ask(g1, t).ok, 0);
    // The delivered sector in frame 2's span: frame 1 is no candidate.
    t = tl_for(1, 3, 3000, 5000, 100);
    t.delivered_lba = 5250;
    EXPECT_EQ(ask(g1, t).ok, 0);
    // Before frame 0's first sector nothing is a candidate.
    t.delivered_lba = 4999;
    EXPECT_EQ(ask(frame("gamma_0"), t).ok, 0);
    // The last frame has no upper bound.
    t.delivered_lba = 900000;
    EXPECT_EQ(wait_for(frame("gamma_3"), t, 3).r, 3);
}

TEST(FmvHdPack, RefusedImageFallsBackToTheSource)
{
    restart();
    // huge's image 0 announces 9000 x 1: refused before decoding.
    const std::vector<uint32_t> h0 = frame("huge_0");
    Answer a;
    for (int i = 0; i < 40; ++i) {
        a = ask(h0, tl_for(0, 1, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(a.ok, 0);
    // Its image 1 is fine, and image 0 is never shown in its place.
    a = wait_for(frame("huge_1"), tl_for(1, 2, 2000), 1);
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.g, 6);
}

// A frame file replaced by a FIFO (no writer: a blocking open would hang)
// or a folder is refused with a line naming it and why; the movie's other
// frames still answer.
TEST(FmvHdPack, AFrameThatIsNoFileIsRefusedWithItsReason)
{
    const std::pair<const char*, std::string> cases[] = {
        {"fifo", " is not a regular file (a FIFO)"},
        {"folder", " is a directory"},
    };
    for (const auto& [what, why] : cases) {
        restart();
        const std::string image = pack_dir() + "/pack/huge/frames/000000.png";
        std::error_code ec;
        std::filesystem::remove_all(image, ec);
        if (std::string(what) == "fifo") {
            ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(image);
        }
        testing::internal::CaptureStderr();
        const std::vector<uint32_t> h0 = frame("huge_0");
        Answer a;
        for (int i = 0; i < 40; ++i) {
            a = ask(h0, tl_for(0, 1, 1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.ok, 0) << what;
        const std::string line = "tarnwheel: HD video: " + image + why + "\n";
        EXPECT_EQ(err.rfind(line, 0), 0u) << what << ": " << err;
        a = wait_for(frame("huge_1"), tl_for(1, 2, 2000), 1);
        EXPECT_EQ(a.ok, 1) << what;
    }
}

// Frames stb_image 2.27 would take whole (the texture fuzz seeds): a PNG of
// 64 KiB whose data inflates to 64 MiB, past its 16 x 16 header, and a JPEG
// with a Huffman table of 300 codes, past the decoder's arrays. Both are
// refused (the source frame stays) without the memory the stream would fill.
TEST(FmvHdPack, FramesPastWhatTheDecoderHoldsAreRefused)
{
    const std::string seeds = PSX_SOURCE_DIR "/fuzz/corpus/texture_image/";
    const std::pair<const char*, const char*> cases[] = {
        {"inflates_past_header.png", "000000.png"},
        {"huffman_300_codes.jpg", "000000.jpg"},
    };
    for (const auto& [seed, name] : cases) {
        restart();
        const std::string frames = pack_dir() + "/pack/huge/frames/";
        std::error_code ec;
        std::filesystem::remove_all(frames + "000000.png", ec);
        std::filesystem::remove_all(frames + "000000.jpg", ec);
        std::filesystem::copy_file(seeds + seed, frames + name);
        const std::vector<uint32_t> h0 = frame("huge_0");
        Answer a;
        const long held = psx_test::peak_rss_growth_kib([&] {
            for (int i = 0; i < 40; ++i) {
                a = ask(h0, tl_for(0, 1, 1000));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(a.ok, 0) << seed;
        ASSERT_GE(held, 0);
        EXPECT_LT(held, 32L << 10) << seed << ": the decode held " << held / 1024 << " MiB";
        a = wait_for(frame("huge_1"), tl_for(1, 2, 2000), 1);
        EXPECT_EQ(a.ok, 1) << seed;
        std::filesystem::remove(frames + name);
    }
}

TEST(FmvHdPack, SwitchedOffAndMissingRoot)
{
    gpu_fmv_hd_shutdown();
    setenv("PSX_FMV_HD_DIR", "0", 1);
    EXPECT_EQ(ask(frame("alpha_0"), tl_for(0, 1, 1000)).ok, 0);
    EXPECT_NE(debug_json().find("\"init\":1,\"enabled\":0,\"movies\":0"), std::string::npos);
    gpu_fmv_hd_shutdown();
    setenv("PSX_FMV_HD_DIR", (pack_dir() + "/nothing-here").c_str(), 1);
    EXPECT_EQ(ask(frame("alpha_0"), tl_for(0, 1, 1000)).ok, 0);
    EXPECT_NE(debug_json().find("\"enabled\":0"), std::string::npos);
    // Frame sizes outside 1..16384 are not looked at.
    restart();
    FmvHdImage img{};
    const FmvHdTimeline t = tl_for(0, 1, 1000);
    const std::vector<uint32_t> px = frame("alpha_0");
    EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 0, H, 0, &t, &img), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 16385, 1, 0, &t, &img), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(nullptr, W, H, 0, &t, &img), 0);
    gpu_fmv_hd_shutdown();
}

// A valid version 3 index: 3 frames, 4 x 2 cells, sectors 10, 20, 30.
std::vector<uint8_t> valid_index()
{
    std::vector<uint8_t> b(64 + 3 * 8 + 12, 0);
    std::memcpy(b.data(), "FMVHD003", 8);
    const uint32_t f[14] = {3, 4, 2, 1, 15, 1, 320, 240, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 100};
    for (int i = 0; i < 14; ++i)
        for (int k = 0; k < 4; ++k)
            b[8 + i * 4 + k] = (uint8_t)(f[i] >> (8 * k));
    for (int i = 0; i < 24; ++i)
        b[64 + i] = (uint8_t)(i * 7);
    for (int fr = 0; fr < 3; ++fr)
        b[88 + fr * 4] = (uint8_t)(10 * (fr + 1));
    return b;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = (uint8_t)(v >> (8 * k));
}

// Reads every byte the parser says is a table, so a view outside the
// buffer shows up under AddressSanitizer.
uint32_t touch(const FmvHdIndexView& v)
{
    uint32_t sum = 0;
    for (uint64_t i = 0; i < (uint64_t)v.h.frames * v.h.sig_w * v.h.sig_h; ++i)
        sum += v.sigs[i];
    if (v.lbas)
        for (uint64_t i = 0; i < (uint64_t)v.h.frames * 4; ++i)
            sum += v.lbas[i];
    return sum;
}

TEST(FmvHdIndex, EveryRuleRefuses)
{
    FmvHdIndexView v{};
    std::vector<uint8_t> ok = valid_index();
    ASSERT_EQ(fmv_hd_index_parse(ok.data(), ok.size(), 0, &v), nullptr);
    EXPECT_EQ(v.version, 3);
    EXPECT_EQ(v.h.frames, 3u);
    EXPECT_EQ(v.h.off_x, -1);
    EXPECT_EQ(v.table_bytes, 36u);
    struct Case {
        size_t at;
        uint32_t value;
        const char* why;
    } cases[] = {
        {8, 0, "frames is 0"},
        {12, 0, "signature grid outside 1..64"},
        {16, 65, "signature grid outside 1..64"},
        {20, 0, "sub outside 1..0x3FFFFFFF"},
        {20, 0x40000000u, "sub outside 1..0x3FFFFFFF"},
        {32, 8193, "picture over 8192"},
        {36, 8193, "picture over 8192"},
        {40, 8193, "display over 8192"},
        {48, 0xFFFFFFFEu, "offset outside -1..8192"},
        {52, 8193, "offset outside -1..8192"},
        {56, 0xFFFFFFFFu, "bad stream sector range"},
        {60, 0xFFFFFFFFu, "bad stream sector range"},
        {8, 4, "tables do not fit the file"},
        {88, 25, "frame sectors not increasing"},
        {92, 10, "frame sectors not increasing"},
        {96, 0x40000001u, "frame sector outside 0..0x40000000"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = ok;
        put32(b, c.at, c.value);
        const char* why = fmv_hd_index_parse(b.data(), b.size(), 0, &v);
        EXPECT_STREQ(why ? why : "(accepted)", c.why) << "field at " << c.at << " = " << c.value;
    }
    // frames x sub over 0x7FFFFFDF, with each alone in range.
    std::vector<uint8_t> b = ok;
    put32(b, 8, 2);
    put32(b, 20, 0x3FFFFFF0u);
    EXPECT_STREQ(fmv_hd_index_parse(b.data(), b.size(), 0, &v), "frames x sub over 0x7FFFFFDF");
    // Counts whose product wraps 32 bits still do not fit.
    b = ok;
    put32(b, 8, 0x01000000u);
    put32(b, 12, 64);
    put32(b, 16, 64);
    EXPECT_STREQ(fmv_hd_index_parse(b.data(), b.size(), 0, &v), "tables do not fit the file");
    // Version 2 only with the legacy switch; its header is 56 bytes.
    b = ok;
    std::memcpy(b.data(), "FMVHD002", 8);
    b.erase(b.begin() + 56, b.begin() + 64);
    b.resize(56 + 24);
    EXPECT_STREQ(fmv_hd_index_parse(b.data(), b.size(), 0, &v), "version 2 without PSX_FMV_HD_LEGACY=1");
    std::memcpy(b.data(), "FMVHD001", 8);
    EXPECT_STREQ(fmv_hd_index_parse(b.data(), b.size(), 1, &v), "bad magic");
    std::memcpy(b.data(), "FMVHD002", 8);
    ASSERT_EQ(fmv_hd_index_parse(b.data(), b.size(), 1, &v), nullptr);
    EXPECT_EQ(v.version, 2);
    EXPECT_EQ(v.lbas, nullptr);
    EXPECT_EQ(v.h.stream_lba_hi, 0);
    // A version 3 file shorter than 64 bytes, any file shorter than 56.
    EXPECT_STREQ(fmv_hd_index_parse(ok.data(), 60, 0, &v), "shorter than its header");
    EXPECT_STREQ(fmv_hd_index_parse(ok.data(), 40, 1, &v), "shorter than its header");
}

TEST(FmvHdIndex, MutationsNeverReadOutside)
{
    const std::vector<uint8_t> ok = valid_index();
    const uint8_t values[] = {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xFE, 0xFF};
    int accepted = 0;
    uint32_t sink = 0;
    for (size_t at = 0; at < ok.size(); ++at)
        for (uint8_t val : values) {
            // Each mutated file on a heap copy of its exact size.
            std::vector<uint8_t> b = ok;
            b[at] = val;
            FmvHdIndexView v{};
            for (int legacy = 0; legacy < 2; ++legacy)
                if (!fmv_hd_index_parse(b.data(), b.size(), legacy, &v)) {
                    ++accepted;
                    ASSERT_LE(v.table_bytes + (v.version == 3 ? 64u : 56u), b.size());
                    sink += touch(v);
                }
        }
    for (size_t n = 0; n <= ok.size() + 8; ++n) {
        std::vector<uint8_t> b(ok.begin(), ok.begin() + (long)std::min(n, ok.size()));
        b.resize(n, 0xFF);
        b.shrink_to_fit();
        FmvHdIndexView v{};
        if (!fmv_hd_index_parse(b.data(), b.size(), 1, &v))
            sink += touch(v);
    }
    EXPECT_GT(accepted, 0);
    (void)sink;
}

TEST(FmvHdIndex, ListNames)
{
    const auto names = fmv_hd_list_names("#x\r\n../a\n..\n.\nb/c\nd\\e\nf:g\n\nok1\r\nok2\n" + std::string("n\0ul", 4) +
                                              "\nok3",
                                          16);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "ok1");
    EXPECT_EQ(names[1], "ok2");
    EXPECT_EQ(names[2], "ok3");
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "m" + std::to_string(i) + "\n";
    EXPECT_EQ(fmv_hd_list_names(many, 16).size(), 16u);
}

}  // namespace

#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"

namespace {

// The renderer side: a 24-bit frame of a known movie is presented as its
// HD image (the present record holds the image's size), a 15-bit one as
// the frame itself; chroma smoothing counts only frames it smoothed.
TEST(FmvHdPresent, HdImageReplacesTheMovieFrame)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    restart();
    gl_test::GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    const std::vector<uint32_t> f1 = frame("beta_1");
    EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(1), 1);
    EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
    const uint64_t smoothed0 = gl_renderer_fmv_chroma_frames();
    GlPresEvent e{};
    gl_renderer_note_present_depth24(1);
    // The first sight of the movie shows the source frame (nothing decoded
    // yet), smoothed; then the HD image, 64 x 36, not smoothed.
    int hd = 0;
    for (int i = 0; i < 400 && !hd; ++i) {
        gl_renderer_present(f1.data(), W, H, 1, 1, 0, 1000, 1, 1, 1, 1000, 1015, 7);
        ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e));
        EXPECT_EQ(e.path, 2);
        hd = e.w == 64 && e.h == 36;
        if (!hd) {
            EXPECT_EQ(e.w, W);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(hd);
    const uint64_t smoothed = gl_renderer_fmv_chroma_frames();
    EXPECT_GE(smoothed, smoothed0 + 1);
    gl_renderer_present(f1.data(), W, H, 1, 1, 0, 2000, 2, 1, 1, 1000, 1015, 7);
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), smoothed) << "HD images are not smoothed";
    // A 15-bit frame is never looked up and forgets the movie.
    gl_renderer_note_present_depth24(0);
    gl_renderer_present(f1.data(), W, H, 1, 1, 0, 3000, 3, 1, 1, 1000, 1015, 7);
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e));
    EXPECT_EQ(e.w, W);
    char json[600];
    ASSERT_GT(gl_renderer_fmv_hd_debug_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"cur_src\":-1"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"decode_serial\":7"), std::string::npos) << json;
    gl_renderer_set_fmv_chroma_smoothing(0);
}

}  // namespace
