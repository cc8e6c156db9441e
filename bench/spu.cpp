// SPU render speed with all 24 voices playing looped ADPCM at different
// pitches, half of them through the reverb (Hall preset, writes on), sweeps
// on the main volume and CD input mixed in. Prints output frames rendered
// per host second as a ratio to 44,100 Hz. Usage: bench_spu [seconds of audio]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_args.h"
#include "media/spu.h"

namespace {

const uint16_t kHall[32] = {
    0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
    0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
    0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000,
};

void w(uint32_t addr, uint32_t v) { spu_write(addr, v); }

}  // namespace

int main(int argc, char** argv)
{
    // Whole output frames of 44.1 kHz in an int.
    const double seconds = bench_arg_amount(argc, argv, 1, "seconds", 60.0, 0.001, 40000, "usage: bench_spu [seconds of audio]");
    const int frames = (int)(seconds * 44100);
    spu_init();
    // 64 blocks of varied nibbles and filters, looping.
    w(0x1F801DA6u, 0x1000 / 8);
    for (int b = 0; b < 64; ++b) {
        const uint8_t header = (uint8_t)(((b % 5) << 4) | (4 + b % 8));
        const uint8_t flags = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        w(0x1F801DA8u, header | flags << 8);
        for (int i = 0; i < 7; ++i)
            w(0x1F801DA8u, (uint32_t)((b * 7 + i) * 0x3B1D) & 0xFFFF);
    }
    for (int i = 0; i < 32; ++i)
        w(0x1F801DC0u + 2u * (uint32_t)i, kHall[i]);
    w(0x1F801DA2u, (0x80000 - 0xADE0) / 8);
    w(0x1F801D84u, 0x3000);
    w(0x1F801D86u, 0x3000);
    w(0x1F801D80u, 0xC000 | 0x20);
    w(0x1F801D82u, 0x3FFF);
    w(0x1F801DB0u, 0x4000);
    w(0x1F801DB2u, 0x4000);
    w(0x1F801DA4u, 0xFFFF);
    for (int v = 0; v < 24; ++v) {
        const uint32_t base = 0x1F801C00u + 16u * (uint32_t)v;
        w(base + 0, 0x0800);
        w(base + 2, v & 1 ? 0x8000 | 0x40 : 0x0700);
        w(base + 4, (uint32_t)(0x0400 + 0x0155 * v));
        w(base + 6, 0x1000 / 8);
        w(base + 8, 0x3F8F);
        w(base + 10, 0x5FC6);
    }
    w(0x1F801D98u, 0x5555);
    w(0x1F801D9Au, 0x0055);
    w(0x1F801D90u, 0x0100);
    w(0x1F801DAAu, 0x8085);
    w(0x1F801D88u, 0xFFFF);
    w(0x1F801D8Au, 0x00FF);

    std::vector<int16_t> cd(2 * 44100);
    for (size_t i = 0; i < cd.size(); ++i)
        cd[i] = (int16_t)((i * 2654435761u) >> 20);
    std::vector<int16_t> out(2 * 2048);
    long long checksum = 0;
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto t0 = std::chrono::steady_clock::now();
    for (int done = 0; done < frames;) {
        if (done % 44100 == 0)
            spu_cd_audio_push(cd.data(), 44100);
        const int n = frames - done < 2048 ? frames - done : 2048;
        spu_render_block(out.data(), n);
        for (int i = 0; i < 2 * n; ++i)
            checksum = checksum * 31 + out[i];
        done += n;
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpu = (double)(c1.tv_sec - c0.tv_sec) + (double)(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    std::printf("[BENCH] spu: %d frames (%.1f s of audio), 24 voices (active 0x%06X) + reverb, in %.3f s wall, "
                "%.3f s on the core\n", frames, seconds, gs.active_mask, host, cpu);
    // The core's own time is the figure: a shared machine stretches the wall clock.
    std::printf("[BENCH] spu: %.0f frames per core second = %.1fx real time (wall clock: %.1fx; checksum %lld)\n",
                frames / cpu, frames / cpu / 44100.0, frames / host / 44100.0, checksum);
    return 0;
}
