// MDEC macroblocks decoded per host second, as a ratio to what 320x240
// video at 30 frames per second asks (300 macroblocks a frame), fed and
// drained by the DMA entry points the way channels 0 and 1 do.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_args.h"
#include "media/mdec.h"

namespace {

constexpr int kMacroblocksPerFrame = 20 * 15;
constexpr double kConsoleRate = kMacroblocksPerFrame * 30.0;

uint32_t s_x = 12345;
uint32_t rnd() { return s_x = s_x * 1664525u + 1013904223u; }

// One frame of run-length coded macroblocks with the coefficient density of
// ordinary video: a DC and ten or so AC codes per block.
std::vector<uint32_t> frame_words(int depth)
{
    std::vector<uint16_t> h;
    for (int mb = 0; mb < kMacroblocksPerFrame; ++mb)
        for (int b = 0; b < 6; ++b) {
            h.push_back(uint16_t(2 << 10 | ((int(rnd() % 200) - 100) & 0x3FF)));
            const int n = 6 + int(rnd() % 10);
            int k = 0;
            for (int i = 0; i < n; ++i) {
                const int run = int(rnd() % 4);
                if (k + run + 1 > 63)
                    break;
                k += run + 1;
                h.push_back(uint16_t(run << 10 | (((int(rnd() % 41) - 20) | 1) & 0x3FF)));
            }
            h.push_back(0xFE00);
        }
    if (h.size() & 1)
        h.push_back(0xFE00);
    std::vector<uint32_t> w;
    w.push_back(0x20000000u | uint32_t(depth) << 27 | uint32_t(h.size() / 2));
    for (size_t i = 0; i < h.size(); i += 2)
        w.push_back(uint32_t(h[i]) | uint32_t(h[i + 1]) << 16);
    return w;
}

void upload_tables()
{
    std::vector<uint32_t> w;
    w.push_back(0x40000001u);
    for (int i = 0; i < 32; ++i)
        w.push_back(0x02020202u);
    w.push_back(0x60000000u);
    for (int i = 0; i < 32; ++i) {
        int16_t v[2];
        for (int j = 0; j < 2; ++j) {
            const int idx = 2 * i + j, k = idx / 8, n = idx % 8;
            const double c = (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * M_PI / 16);
            v[j] = int16_t(std::lround(c * 32767));
        }
        w.push_back(uint32_t(uint16_t(v[0])) | uint32_t(uint16_t(v[1])) << 16);
    }
    mdec_dma_write_words(reinterpret_cast<const uint8_t*>(w.data()), uint32_t(w.size()));
}

double run(int depth, double seconds)
{
    const std::vector<uint32_t> words = frame_words(depth);
    std::vector<uint32_t> out(kMacroblocksPerFrame * 768 / 4);
    uint64_t macroblocks = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        // Input stops at each decoded macroblock until its pixels are read,
        // as DMA channels 0 and 1 take turns.
        size_t at = 0;
        while (at < words.size()) {
            const uint32_t taken = mdec_dma_write_words(reinterpret_cast<const uint8_t*>(words.data() + at),
                                                        uint32_t(words.size() - at));
            at += taken;
            uint32_t read = 0;
            while (mdec_dma_read_ready())
                read += mdec_dma_read_words(out.data(), uint32_t(out.size()));
            if (taken == 0 && read == 0) {
                std::fprintf(stderr, "bench_mdec: the frame's input stopped at word %zu\n", at);
                std::exit(1);
            }
        }
        MDECDebugState d{};
        mdec_debug_get_state(&d);
        macroblocks += d.decode_macroblocks;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return double(macroblocks) / elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = bench_arg_amount(argc, argv, 1, "seconds", 2.0, 0.001, 1e6, "usage: bench_mdec [seconds]");
    if (!mdec_init())
        return 1;
    upload_tables();
    for (int depth : {3, 2}) {
        const double rate = run(depth, seconds);
        std::printf("%s: %.0f macroblocks/s, %.1fx the console's 320x240 at 30 fps (goal 20x)\n",
                    depth == 3 ? "15-bit" : "24-bit", rate, rate / kConsoleRate);
    }
    return 0;
}
