#pragma once
// Drives the CD-ROM controller from the host through the bus, the way guest
// code does: index register, parameter FIFO, command byte, interrupt flag
// read and acknowledge, with the guest clock advanced in between.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/cdrom.h"
#include "test_support.h"
#include "machine_fixture.h"
#include "machine/psx_clock.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"

namespace cdt {

constexpr uint32_t kPort = 0x1F801800u;

// A set interrupt reaches the line kPresent cycles later. The drive answers
// a command kAnswer cycles after its byte (Init and ReadTOC: kInitAnswer),
// so it runs the command kRun (kInitRun) after the byte.
constexpr uint64_t kPresent = 5000;
constexpr uint64_t kAnswer = 0xC4E1, kInitAnswer = 0x13CCE;
constexpr uint64_t kRun = kAnswer - kPresent, kInitRun = kInitAnswer - kPresent;

inline void wr(int port, uint8_t v) { psx_write_byte(kPort + uint32_t(port), v); }
inline uint8_t rd(int port) { return psx_read_byte(kPort + uint32_t(port)); }
inline void index(int i) { wr(0, uint8_t(i)); }
inline uint64_t now() { return psx_get_cycle_count(); }
inline bool line_raised() { return (i_stat & 4u) != 0; }
inline void clear_line() { psx_write_word(0x1F801070u, ~4u); }

inline void send(uint8_t cmd, std::initializer_list<uint8_t> params = {})
{
    index(0);
    for (uint8_t p : params)
        wr(2, p);
    wr(1, cmd);
}

inline uint8_t flag()
{
    index(1);
    return rd(3) & 7;
}

inline void ack(uint8_t v = 0x1F)
{
    index(1);
    wr(3, v);
}

inline std::vector<uint8_t> drain_response()
{
    std::vector<uint8_t> r;
    while (rd(0) & 0x20)
        r.push_back(rd(1));
    return r;
}

// Advances the clock until interrupt line 2 is raised; the cycle it was
// seen at, or 0 when it did not come within max cycles.
inline uint64_t run_until_irq(uint64_t max, uint32_t step = 1)
{
    const uint64_t end = now() + max;
    while (!line_raised()) {
        if (now() >= end)
            return 0;
        psx_advance_cycles(step);
    }
    return now();
}

inline void run(uint64_t cycles)
{
    while (cycles) {
        const uint32_t n = cycles > 100000 ? 100000u : uint32_t(cycles);
        psx_advance_cycles(n);
        cycles -= n;
    }
}

struct Reply {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;  // cycle the line was raised; 0: none
};

// Waits for the next interrupt, reads type and response, acknowledges it
// and clears the line at the interrupt controller.
inline Reply take(uint64_t max = 40000000, uint32_t step = 1)
{
    Reply r;
    r.at = run_until_irq(max, step);
    if (!r.at)
        return r;
    r.type = flag();
    r.bytes = drain_response();
    ack();
    clear_line();
    return r;
}

using Bytes = std::vector<uint8_t>;

inline Bytes read_fifo_bytes(int n)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = rd(2);
    return b;
}

inline Bytes read_dma_words(uint32_t words)
{
    Bytes b;
    for (uint32_t i = 0; i < words; ++i) {
        if (!cdrom_dma_ready())
            break;
        const uint32_t w = cdrom_dma_read();
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(w >> (8 * k)));
    }
    return b;
}

inline uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }
inline std::array<uint8_t, 3> msf(int lba)
{
    const int x = lba + 150;
    return {bcd(x / 4500), bcd(x / 75 % 60), bcd(x % 75)};
}

// A command and its first response.
inline Reply command(uint8_t cmd, std::initializer_list<uint8_t> params = {})
{
    send(cmd, params);
    return take(200000);
}

inline void setloc(int lba)
{
    const auto m = msf(lba);
    command(0x02, {m[0], m[1], m[2]});
}

// A raw (2352-byte) single-track image written by the test, for sectors of
// chosen submodes: a cue sheet over a bin in a temporary folder.
struct CraftedDisc {
    std::filesystem::path dir, cue;
    std::vector<std::array<uint8_t, 2352>> sectors;

    static std::array<uint8_t, 2352> data_sector(int lba, uint8_t submode, uint8_t file = 0, uint8_t channel = 0)
    {
        std::array<uint8_t, 2352> s{};
        s[0] = 0;
        for (int i = 1; i < 11; ++i)
            s[size_t(i)] = 0xFF;
        const auto m = msf(lba);
        s[12] = m[0];
        s[13] = m[1];
        s[14] = m[2];
        s[15] = 2;
        s[16] = s[20] = file;
        s[17] = s[21] = channel;
        s[18] = s[22] = submode;
        for (int i = 24; i < 2352; ++i)
            s[size_t(i)] = uint8_t(lba * 31 + i * 7);
        return s;
    }

    void write(const std::string& name, const char* track_type = "MODE2/2352")
    {
        dir = std::filesystem::temp_directory_path() / ("cdrom_test_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::create_directories(dir);
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
        for (const auto& s : sectors)
            bin.write(reinterpret_cast<const char*>(s.data()), 2352);
        bin.close();
        cue = dir / "disc.cue";
        std::ofstream c(cue);
        c << "FILE \"disc.bin\" BINARY\n  TRACK 01 " << track_type << "\n    INDEX 01 00:00:00\n";
    }
    ~CraftedDisc()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace cdt

class CdMachine : public Machine {
protected:
    void insert(const char* path)
    {
        cdrom_init(path);
        cdt::clear_line();
        psx_write_word(0x1F801074u, 0x7FFu);
    }
    void SetUp() override
    {
        Machine::SetUp();
        insert(nullptr);
    }
    void TearDown() override
    {
        cdrom_init(nullptr);
        Machine::TearDown();
    }
};
