// Sequential sector reads per second from a cue/bin and from a CHD made
// of it by chdman, with the CHD hunk cache hit and miss cases apart.
// The disc is generated in a temporary folder: Mode 2 Form 1 data sectors
// (one third noise, one third text-like, one third zeros) and a CD-DA
// track. Usage: bench_image [data_sectors] [audio_sectors]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_args.h"
#include "ostrel_image/cd_ecc.h"
#include "ostrel_image/image_reader.h"

namespace fs = std::filesystem;
using ostrel_image::ImageReader;

namespace {

uint8_t bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

uint32_t edc(const uint8_t* p, size_t n) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
            table[i] = c;
        }
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return crc;
}

void data_sector(uint32_t lba, uint8_t* s, uint64_t& rng) {
    std::memset(s, 0, 2352);
    std::memcpy(s, ostrel_image::kCdSync, 12);
    const uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = 2;
    s[18] = s[22] = 0x08;
    uint8_t* user = s + 24;
    switch ((lba / 64) % 3) {
    case 0:
        for (int i = 0; i < 2048; ++i) {
            rng ^= rng << 13;
            rng ^= rng >> 7;
            rng ^= rng << 17;
            user[i] = uint8_t(rng);
        }
        break;
    case 1: {
        static const char text[] = "The quick brown fox jumps over the lazy dog. 0123456789 ";
        for (int i = 0; i < 2048; ++i)
            user[i] = uint8_t(text[(i + lba) % (sizeof text - 1)]);
        break;
    }
    default:
        break;
    }
    const uint32_t e = edc(s + 16, 2056);
    for (int i = 0; i < 4; ++i)
        s[2072 + i] = uint8_t(e >> (8 * i));
    ostrel_image::cd_ecc_generate(s);
}

double seconds_of(const std::function<void()>& f) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void report(const char* what, uint64_t sectors, double secs) {
    std::printf("  %-50s %10.0f sectors/s  (%6.1f MB/s of 2352-byte sectors)\n", what, double(sectors) / secs,
                double(sectors) * 2352 / secs / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // Each at most a full 80-minute disc.
    const char* usage = "usage: bench_image [data_sectors] [audio_sectors]";
    const uint32_t data_sectors = (uint32_t)bench_arg_count(argc, argv, 1, "data_sectors", 30000, 1, 360000, usage);
    const uint32_t audio_sectors = (uint32_t)bench_arg_count(argc, argv, 2, "audio_sectors", 4500, 0, 360000, usage);
    char tmpl[] = "/tmp/bench_image.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    {
        std::ofstream bin(dir / "bench.bin", std::ios::binary);
        uint64_t rng = 0x9E3779B97F4A7C15ull;
        std::vector<uint8_t> s(2352);
        for (uint32_t lba = 0; lba < data_sectors; ++lba) {
            data_sector(lba, s.data(), rng);
            bin.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
        for (uint32_t n = 0; n < audio_sectors; ++n) {
            for (int i = 0; i < 588; ++i) {
                const double t = (n * 588.0 + i) / 44100.0;
                const int16_t l = int16_t(9000 * std::sin(2 * M_PI * 440 * t));
                const int16_t r = int16_t(7000 * std::sin(2 * M_PI * 660 * t));
                uint8_t* p = s.data() + i * 4;
                p[0] = uint8_t(l);
                p[1] = uint8_t(uint16_t(l) >> 8);
                p[2] = uint8_t(r);
                p[3] = uint8_t(uint16_t(r) >> 8);
            }
            bin.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
    }
    const uint32_t audio_start = data_sectors;
    char cue[256];
    std::snprintf(cue, sizeof cue,
                  "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 01 %02u:%02u:%02u\n",
                  audio_start / 4500, audio_start / 75 % 60, audio_start % 75);
    std::ofstream(dir / "bench.cue") << cue;

    const std::string chd = (dir / "bench.chd").string();
    const std::string cmd = "chdman createcd -f -i '" + (dir / "bench.cue").string() + "' -o '" + chd + "' >/dev/null 2>&1";
    const bool have_chd = std::system(cmd.c_str()) == 0;

    std::printf("bench_image: %u data + %u audio sectors (%.1f MB raw)\n", data_sectors, audio_sectors,
                double(data_sectors + audio_sectors) * 2352 / 1e6);
    uint8_t buf[2352];
    {
        ImageReader r;
        std::string error;
        if (!r.Open((dir / "bench.cue").string(), error)) {
            std::fprintf(stderr, "bench_image: %s\n", error.c_str());
            return 1;
        }
        const uint32_t n = r.GetSectorCount();
        std::printf("cue/bin (page cache warm, best of 3):\n");
        report("ReadRawSector, sequential", n, seconds_of([&] {
                   for (uint32_t lba = 0; lba < n; ++lba)
                       r.ReadRawSector(lba, buf);
               }));
        report("ReadSector (2048 user bytes), sequential", n, seconds_of([&] {
                   for (uint32_t lba = 0; lba < n; ++lba)
                       r.ReadSector(lba, buf);
               }));
    }
    if (!have_chd) {
        std::printf("chd: chdman createcd failed or is missing; CHD figures skipped\n");
    } else {
        ImageReader r;
        std::string error;
        if (!r.Open(chd, error)) {
            std::fprintf(stderr, "bench_image: %s\n", error.c_str());
            return 1;
        }
        const uint32_t n = r.GetSectorCount();
        std::printf("chd (chdman default codecs cdlz/cdzl/cdfl, %.1f MB, 8 frames a hunk, best of 3):\n",
                    double(fs::file_size(chd)) / 1e6);
        auto s0 = r.GetChdCacheStats();
        double secs = seconds_of([&] {
            for (uint32_t lba = 0; lba < n; ++lba)
                r.ReadRawSector(lba, buf);
        });
        auto s1 = r.GetChdCacheStats();
        report("ReadRawSector, sequential", n, secs);
        std::printf("  %-50s %llu hits, %llu hunk decodes over 3 passes\n", "  hunk cache",
                    (unsigned long long)(s1.hits - s0.hits), (unsigned long long)(s1.decodes - s0.decodes));
        uint64_t misses = 0;
        secs = seconds_of([&] {
            for (uint32_t lba = 0; lba < n; lba += 8, ++misses)
                r.ReadRawSector(lba, buf);
        });
        report("one sector per hunk (every read a miss)", misses / 3, secs);
        secs = seconds_of([&] {
            for (uint32_t i = 0; i < 200000; ++i)
                r.ReadRawSector(1234, buf);
        });
        report("same sector again (every read a hit)", 200000, secs);
        const uint32_t audio_n = n - audio_start;
        secs = seconds_of([&] {
            for (uint32_t lba = audio_start; lba < n; ++lba)
                r.ReadRawSector(lba, buf);
        });
        report("audio track only, sequential", audio_n, secs);
        secs = seconds_of([&] {
            for (uint32_t lba = 0; lba < audio_start; ++lba)
                r.ReadRawSector(lba, buf);
        });
        report("data track only, sequential", audio_start, secs);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
