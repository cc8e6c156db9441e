// The present image ring: thumbnail widths, box-mean reduction against
// means worked out here, RGB565 round trips, wrapping after 600 pushes,
// freezing, the environment switch and a failed allocation (each in a
// child process of its own, since the ring lives for the process).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "presentation/present_image_ring.h"

namespace {

// Runs fn in a child; its exit status (fn returns 0 for success).
int in_child(const std::function<int()>& fn)
{
    // Empties stdio's buffer before the fork. The child gets a copy of anything still pending, and
    // a child that flushes, as the failed-allocation test's does, would print it a second time.
    std::fflush(stdout);
    const pid_t pid = fork();
    // The child must leave through _exit: returning would carry on running gtest in a second
    // process, and exit would run the parent's atexit handlers there.
    if (pid == 0)
        _exit(fn());
    // A child killed by a signal has no exit status, so it reports 100, a value none of the
    // lambdas below return.
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(PresentImageRing, ThumbnailWidths)
{
    // Width scaled to a height of 120 and rounded: (640*120 + 240) / 480 = 160. 4000 x 100 would
    // give 4800 and is capped at 720; 1 x 1000 rounds to 0 and is raised to 1. A side of zero or
    // less gives 0.
    EXPECT_EQ(present_image_ring_thumb_w(640, 480), 160);
    EXPECT_EQ(present_image_ring_thumb_w(4000, 100), 720);
    EXPECT_EQ(present_image_ring_thumb_w(1, 1000), 1);
    EXPECT_EQ(present_image_ring_thumb_w(0, 480), 0);
    EXPECT_EQ(present_image_ring_thumb_w(640, -1), 0);
    EXPECT_EQ(present_image_ring_thumb_w(854, 480), 214);  // (854*120 + 240) / 480
}

TEST(PresentImageRing, ReducesByBoxMeansAndReadsBack565)
{
    EXPECT_EQ(in_child([] {
        // 480 x 240 -> 240 x 120: every output pixel is the mean of a 2 x 2 box.
        const int sw = 480, sh = 240;
        std::vector<uint32_t> src((size_t)sw * sh);
        // Red follows x, green y and blue both, so swapped channels or axes show up. The masks
        // make sharp jumps inside some boxes: columns 170 and 171 have red 254 and 1, whose mean
        // of 127 reads back as 120.
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                src[(size_t)y * sw + x] = 0xFF000000u | (uint32_t)((x * 3) & 0xFF) << 16 |
                                          (uint32_t)((y * 5) & 0xFF) << 8 | (uint32_t)((x + y) & 0xFF);
        // The row pitch is counted in pixels here, 480, while present_image_ring_push below is
        // given bytes, 16 * 4.
        present_image_ring_push_argb(77, src.data(), sw, sh, sw);
        uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        if (!present_image_ring_get_rgb(77, &rgb, &w, &h) || w != 240 || h != 120)
            return 1;
        int bad = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 240; ++x) {
                unsigned m[3] = {0, 0, 0};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const uint32_t p = src[(size_t)(2 * y + dy) * sw + 2 * x + dx];
                        m[0] += (p >> 16) & 0xFF, m[1] += (p >> 8) & 0xFF, m[2] += p & 0xFF;
                    }
                const uint8_t* o = rgb + 3 * ((size_t)y * 240 + x);
                // Each mean is truncated, then cut to 5, 6 or 5 bits and shifted back up. A wrong
                // pixel adds one to bad, however many of its channels differ.
                bad += o[0] != (m[0] / 4 / 8) << 3 || o[1] != (m[1] / 4 / 4) << 2 || o[2] != (m[2] / 4 >> 3) << 3;
            }
        std::free(rgb);
        // White reads back without low-bit replication.
        std::vector<uint8_t> white(16 * 120 * 4, 0xFF);
        present_image_ring_push(78, white.data(), 16, 16 * 4, 0);
        uint32_t f = 0;
        // Sequence numbers count pushes from 1, so the white image is 2; f returns the frame
        // number it was pushed with.
        if (!present_image_ring_get_sequence_rgb(2, &rgb, &w, &h, &f) || f != 78 || w != 16)
            return 2;
        // 255 becomes 31 in five bits and 63 in six, so it comes back as 31 << 3 = 248 and 63 << 2
        // = 252.
        const bool white_ok = rgb[0] == 248 && rgb[1] == 252 && rgb[2] == 248;
        std::free(rgb);
        return bad == 0 && white_ok ? 0 : 3;
    }), 0);
}

TEST(PresentImageRing, BottomUpRowsWrapFreezeAndDuplicates)
{
    EXPECT_EQ(in_child([] {
        std::vector<uint8_t> img(4 * 4 * 120, 0);
        for (int y = 0; y < 120; ++y)
            img[(size_t)y * 16] = (uint8_t)(y * 2);  // red of column 0 tells the row
        // The last argument marks the rows as bottom-up: source row 119, with red 238, must come
        // out on top as 232, and row 0 at the bottom.
        present_image_ring_push(5, img.data(), 4, 16, 1);
        uint8_t* rgb = nullptr;
        if (!present_image_ring_get_rgb(5, &rgb, nullptr, nullptr))
            return 1;
        const bool flipped = rgb[0] == ((238 / 8) << 3) && rgb[3 * 4 * 119] == 0;
        std::free(rgb);
        if (!flipped)
            return 2;
        // With the push above this makes 601, one more than the ring holds, so sequence 1 drops
        // out. Frame numbers are the sequence plus 1000, which keeps the two kinds of span apart.
        for (uint32_t i = 2; i <= 601; ++i)
            present_image_ring_push(1000 + i, img.data(), 4, 16, 0);
        uint32_t lo = 0, hi = 0;
        int n = 0;
        present_image_ring_sequence_span(&lo, &hi);
        if (lo != 2 || hi != 601)
            return 3;
        present_image_ring_span(&lo, &hi, &n);
        if (n != 600 || lo != 1002 || hi != 1601 || present_image_ring_get_sequence_rgb(1, nullptr, nullptr, nullptr, nullptr))
            return 4;
        // Frozen: pushes are ignored, reads go on.
        present_image_ring_set_frozen(7);
        if (!present_image_ring_frozen() || present_image_ring_accepting())
            return 5;
        present_image_ring_push(9999, img.data(), 4, 16, 0);
        present_image_ring_sequence_span(&lo, &hi);
        if (hi != 601 || present_image_ring_get_rgb(9999, nullptr, nullptr, nullptr))
            return 6;
        present_image_ring_set_frozen(0);
        // The same frame twice: by frame the lower slot, by sequence each.
        img[0] = 200;
        // Getting sequence 602 also shows that the push ignored while frozen used up no number.
        // Red 200 tells this image from the older frame 1500, whose red is 0 there.
        present_image_ring_push(1500, img.data(), 4, 16, 0);  // slot 1 (seq 602); 1500 is also in slot 499
        int w = 0;
        if (!present_image_ring_get_sequence_rgb(602, &rgb, &w, nullptr, nullptr))
            return 7;
        const int r602 = rgb[0];
        std::free(rgb);
        if (!present_image_ring_get_rgb(1500, &rgb, nullptr, nullptr))
            return 8;
        const int r_frame = rgb[0];
        std::free(rgb);
        return r602 == ((200 / 8) << 3) && r_frame == r602 ? 0 : 9;
    }), 0);
}

TEST(PresentImageRing, SwitchedOffByTheEnvironment)
{
    EXPECT_EQ(in_child([] {
        // Set inside the child and before its first ring call, so the parent's environment stays
        // as it was for the other tests.
        setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
        std::vector<uint8_t> img(4 * 4 * 120, 0x80);
        present_image_ring_push(1, img.data(), 4, 16, 0);
        // Starting from 9 makes a call that leaves its outputs untouched fail.
        uint32_t lo = 9, hi = 9;
        int n = 9;
        present_image_ring_span(&lo, &hi, &n);
        return lo == 0 && hi == 0 && n == 0 && !present_image_ring_accepting() ? 0 : 1;
    }), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the address and thread sanitizers, which reserve far more address space than the
// limit set here would allow.
TEST(PresentImageRing, FailedAllocationTurnsTheRingOffWithAMessage)
{
    // The capture redirects the descriptor itself, so it has to start before the fork for the
    // child's output to land in it.
    testing::internal::CaptureStdout();
    const int rc = in_child([] {
        // Room for the program, not for the 103,680,000-byte block.
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        FILE* f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!f || std::fscanf(f, "%lu", &pages) != 1)
            return 10;
        std::fclose(f);
        // The first field of statm is the current address space in pages. 48 MiB on top of it is
        // 50,331,648 bytes, less than half of what the ring asks for. Only the soft limit changes,
        // which needs no privilege.
        lim.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (48u << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            return 11;
        if (present_image_ring_accepting())
            return 1;
        std::vector<uint8_t> img(4 * 4 * 120, 0x80);
        present_image_ring_push(1, img.data(), 4, 16, 0);
        int n = 9;
        present_image_ring_span(nullptr, nullptr, &n);
        // The child ends with _exit, which does not flush stdio, so the message would be lost
        // without this.
        std::fflush(stdout);
        return n == 0 ? 0 : 2;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("tarnwheel: present image ring off (its 103680000 bytes could not be allocated)"),
              std::string::npos)
        << out;
}
#endif

}  // namespace
