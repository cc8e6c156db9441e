// Host time per sector when a whole image is read through the CD-ROM
// controller at its fastest setting (instant, 4096 sectors per frame, so one
// sector every 500 guest cycles), driven through the ports as a game would:
// acknowledge each data-ready, want-data on, take the sector by channel 3's
// word reads, want-data off. The image is a generated cue/bin of raw Mode 2
// sectors. Usage: bench_cdrom [sectors]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_args.h"
#include "media/cdrom.h"
#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"

namespace fs = std::filesystem;

namespace {

uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

void wr(int port, uint8_t v) { psx_write_byte(0x1F801800u + uint32_t(port), v); }
uint8_t rd(int port) { return psx_read_byte(0x1F801800u + uint32_t(port)); }

void command(uint8_t cmd, std::initializer_list<uint8_t> params)
{
    wr(0, 0);
    for (uint8_t p : params)
        wr(2, p);
    wr(1, cmd);
}

// Waits for the line, returns the interrupt type after acknowledging it.
int take()
{
    for (int i = 0; i < 100000000 && !(i_stat & 4u); ++i)
        psx_advance_cycles(16);
    if (!(i_stat & 4u))
        return 0;
    wr(0, 1);
    const int type = rd(3) & 7;
    wr(0, 0);
    while (rd(0) & 0x20)
        rd(1);
    wr(0, 1);
    wr(3, 0x1F);
    psx_write_word(0x1F801070u, ~4u);
    return type;
}

}  // namespace

int main(int argc, char** argv)
{
    // At most a full 80-minute disc.
    const int sectors = (int)bench_arg_count(argc, argv, 1, "sectors", 4000, 1, 360000, "usage: bench_cdrom [sectors]");
    const fs::path dir = fs::temp_directory_path() / ("bench_cdrom_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
        std::vector<uint8_t> s(2352);
        for (int lba = 0; lba < sectors; ++lba) {
            std::fill(s.begin(), s.end(), uint8_t(0));
            std::memset(s.data() + 1, 0xFF, 10);
            const int a = lba + 150;
            s[12] = bcd(a / 4500);
            s[13] = bcd(a / 75 % 60);
            s[14] = bcd(a % 75);
            s[15] = 2;
            s[18] = s[22] = 0x08;
            for (int i = 24; i < 2072; ++i)
                s[size_t(i)] = uint8_t(lba * 13 + i);
            bin.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }

    std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
    char err[256] = {};
    if (memory_init_image(bios.data(), bios.size(), err, sizeof err) != 1) {
        std::fprintf(stderr, "bench_cdrom: %s\n", err);
        return 1;
    }
    CPUState cpu;
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_write_word(0x1F801074u, 0x7FFu);

    const std::string cue = (dir / "disc.cue").string();
    cdrom_init(cue.c_str());
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);

    command(0x0E, {0x80});
    take();
    command(0x02, {0x00, 0x02, 0x00});
    take();
    const uint64_t c0 = psx_get_cycle_count();
    const auto t0 = std::chrono::steady_clock::now();
    command(0x06, {});
    take();
    uint64_t checksum = 0;
    int wrong = 0;
    int got = 0;
    while (got < sectors) {
        if (take() != 1)
            break;
        wr(0, 0);
        wr(3, 0x80);
        const uint32_t words = cdrom_dma_sector_word_count();
        for (uint32_t i = 0; i < words && cdrom_dma_ready(); ++i) {
            const uint32_t w = cdrom_dma_read();
            checksum += w;
            if (i == 0) {
                const uint32_t b = uint32_t(got * 13 + 24);
                const uint32_t want = (b & 0xFF) | ((b + 1) & 0xFF) << 8 | ((b + 2) & 0xFF) << 16 | ((b + 3) & 0xFF) << 24;
                wrong += w != want;
            }
        }
        wr(3, 0x00);
        ++got;
    }
    command(0x09, {});
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t c1 = psx_get_cycle_count();
    cdrom_init(nullptr);
    memory_set_sr_ptr(nullptr);
    fs::remove_all(dir);

    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    std::printf("bench_cdrom: %d of %d sectors, %.0f ns host time per sector, %.0f guest cycles per sector, "
                "%d sectors out of order, checksum %016llx\n",
                got, sectors, ns / got, double(c1 - c0) / got, wrong, (unsigned long long)checksum);
    return got == sectors && wrong == 0 ? 0 : 1;
}
