// The PS-X EXE parser: an EXE from the cross toolchain against readelf's
// view of its ELF, the header and payload rules, and files that are cut
// short or far too long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "ps1_exe_parser.h"
#include "fifo_wait.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Tarnwheel::PS1Executable;
using Tarnwheel::PS1ExeParser;

namespace {

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> make_exe(uint32_t load, uint32_t size, uint32_t pc, size_t payload_bytes = SIZE_MAX)
{
    std::vector<uint8_t> b(2048 + (payload_bytes == SIZE_MAX ? size : payload_bytes), 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc);
    put32(b, 0x18, load);
    put32(b, 0x1C, size);
    return b;
}

std::string refusal(const std::vector<uint8_t>& b)
{
    std::string why;
    return PS1ExeParser::parse_buffer(b, why) ? "" : why;
}

// readelf's entry, .text address and the extent of the loaded segments.
struct ElfView {
    uint32_t entry = 0;
    uint32_t text_addr = 0;
    uint32_t image_start = 0xFFFFFFFF;
    uint32_t image_end = 0;
};

ElfView readelf_view(const std::string& elf)
{
    ElfView v;
    auto h = psx_test::run({PSX_MIPS_READELF, "-hSlW", elf});
    EXPECT_EQ(h.status, 0) << h.output;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(h.output, m, std::regex("Entry point address:\\s+0x([0-9a-f]+)")));
    v.entry = uint32_t(std::stoul(m[1].str(), nullptr, 16));
    EXPECT_TRUE(std::regex_search(h.output, m, std::regex("\\] \\.text\\s+PROGBITS\\s+([0-9a-f]+)")));
    v.text_addr = uint32_t(std::stoul(m[1].str(), nullptr, 16));
    std::istringstream lines(h.output);
    const std::regex load("^\\s*LOAD\\s+0x[0-9a-f]+ 0x([0-9a-f]+) 0x[0-9a-f]+ 0x([0-9a-f]+) ");
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, m, load)) continue;
        const uint32_t vaddr = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        const uint32_t filesz = uint32_t(std::stoul(m[2].str(), nullptr, 16));
        if (filesz == 0) continue;
        v.image_start = std::min(v.image_start, vaddr);
        v.image_end = std::max(v.image_end, vaddr + filesz);
    }
    return v;
}

TEST(Ps1Exe, CrossToolchainExeMatchesReadelf)
{
    const ElfView elf = readelf_view(DR_EXE_ELF);
    ASSERT_LT(elf.image_start, elf.image_end);
    std::string why;
    const auto exe = PS1ExeParser::parse_file(DR_EXE, why);
    ASSERT_TRUE(exe) << why;
    EXPECT_EQ(exe->entry_point(), elf.entry);
    EXPECT_EQ(exe->load_address(), elf.text_addr);
    EXPECT_EQ(exe->load_address(), elf.image_start);
    // The payload is the loaded image padded to whole 2048-byte sectors.
    EXPECT_EQ(exe->code_size(), (elf.image_end - elf.image_start + 2047) & ~2047u);
    EXPECT_EQ(exe->code_data.size(), exe->code_size());
    EXPECT_EQ(exe->header.initial_sp, 0x801FFF00u);
    EXPECT_EQ(exe->analysis_guard_bytes, 0u);
    EXPECT_TRUE(why.empty()) << why;
}

struct HeaderCase {
    const char* name;
    uint32_t load, size, pc;
    const char* message;  // empty: accepted
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const HeaderCase kHeaders[] = {
    {"ends_at_8mib", 0x80010000, 0x7F0000, 0x80010000, ""},
    {"kuseg", 0x00010000, 0x800, 0x00010000, ""},
    {"kseg1", 0xA0010000, 0x800, 0xA0010100, ""},
    {"one_past_8mib", 0x80010000, 0x7F0001, 0x80010000,
     "Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
    {"load_past_ram", 0x00800000, 0x800, 0x00800000,
     "Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"load_kseg2", 0xC0000000, 0x800, 0xC0000000,
     "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"load_gap", 0x20000000, 0x800, 0x20000000,
     "Invalid load address 0x20000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"size_zero", 0x80010000, 0, 0x80010000, "Invalid file size: 0 bytes"},
    {"size_over_8mib", 0x80000000, 0x800001, 0x80000000, "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
    {"entry_outside_ram", 0x80010000, 0x800, 0x90000000,
     "Invalid entry point 0x90000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
    {"entry_other_segment", 0x80010000, 0x800, 0xA0010000,
     "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image has one "
     "link segment"},
};

class Ps1ExeHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(Ps1ExeHeader, Rules)
{
    const HeaderCase& c = GetParam();
    // Header-only faults are judged before the payload length, so a short
    // buffer is enough for the refusals.
    const size_t payload = *c.message ? 4 : c.size;
    EXPECT_EQ(refusal(make_exe(c.load, c.size, c.pc, payload)), c.message);
}

INSTANTIATE_TEST_SUITE_P(Headers, Ps1ExeHeader, testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ps1Exe, BadMagicShowsAtMostEightCharacters)
{
    auto b = make_exe(0x80010000, 0x800, 0x80010000);
    std::memcpy(b.data(), "ELF\0\0\0\0\0", 8);
    EXPECT_EQ(refusal(b), "Invalid magic identifier. Expected 'PS-X EXE', got 'ELF'");
    std::memcpy(b.data(), "PS-X EXF", 8);
    b[8] = 'Z';
    EXPECT_EQ(refusal(b), "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'");
}

TEST(Ps1Exe, EntryOutsideThePayloadIsAWarning)
{
    std::string why;
    const auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x800, 0x80100000), why);
    ASSERT_TRUE(exe);
    EXPECT_EQ(why,
              "Warning: Entry point 0x80100000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
              "overlay-based loading.");
}

TEST(Ps1Exe, BufferLengthRules)
{
    EXPECT_EQ(refusal(std::vector<uint8_t>(2051)), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_EQ(refusal(make_exe(0x80010000, 0x1000, 0x80010000, 0x800)),
              "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 4096");
    testing::internal::CaptureStderr();
    std::string why;
    const auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x800, 0x80010000, 0x900), why);
    const std::string notice = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << why;
    EXPECT_EQ(exe->code_data.size(), 0x800u);
    EXPECT_EQ(notice,
              "tarnwheel: PS-X EXE is 4352 bytes on disc; header declares 4096 (2048 + 2048). Using the "
              "header-declared program length and ignoring 256 trailing bytes.\n");
}

class Ps1ExeFile : public testing::Test {
protected:
    std::string parse(const std::vector<uint8_t>& head, uint64_t length)
    {
        const fs::path file = dir_.path() / "SLUS_000.01";
        psx_test::write_file(file, head);
        fs::resize_file(file, length);  // sparse: nothing is written past head
        std::string why;
        return PS1ExeParser::parse_file(file, why) ? "" : why;
    }
    psx_test::TempDir dir_;
};

TEST_F(Ps1ExeFile, TooSmallAndMissing)
{
    EXPECT_EQ(parse(std::vector<uint8_t>(2051, 0), 2051), "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_EQ(parse(make_exe(0x80010000, 4, 0x80010000), 2052), "");
    std::string why;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir_.path() / "absent.exe", why));
    EXPECT_EQ(why, "Failed to open file: " + (dir_.path() / "absent.exe").string());
}

// A FIFO named as the EXE has no writer: the open must not wait for one.
TEST_F(Ps1ExeFile, FifoIsRefusedWithoutWaiting)
{
    const fs::path fifo = dir_.path() / "SLUS_000.02";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(psx_test::within_seconds(5, fifo, [&] { return PS1ExeParser::parse_file(fifo, why).has_value(); }));
    EXPECT_EQ(why, fifo.string() + " is not a regular file (a FIFO)");
}

TEST_F(Ps1ExeFile, TruncatedPayload)
{
    const auto head = make_exe(0x80010000, 0x10000, 0x80010000, 0x100);
    EXPECT_EQ(parse(head, head.size()),
              "File size mismatch: header specifies 67584 bytes total (2048 + 65536), got 2304");
}

// Three gigabytes named as an EXE: refused from its header and length, in
// far less time and memory than reading it would take.
TEST_F(Ps1ExeFile, OversizedFilesAreRefusedWithoutReadingThem)
{
    const uint64_t huge = 3ull << 30;
    EXPECT_EQ(parse(make_exe(0x80010000, 0x800, 0x80010000), huge),
              "File too large: 3221225472 bytes (maximum 8390656 bytes: 2048 + 8 MiB main-RAM window)");
    auto garbage = make_exe(0x80010000, 0x800, 0x80010000);
    std::memcpy(garbage.data(), "\x1F\x8B\x08\x00" "ABCD", 8);
    EXPECT_NE(parse(garbage, huge).rfind("Invalid magic identifier.", 0), std::string::npos);
    // One byte over the largest possible EXE is refused; the largest passes.
    const auto full = make_exe(0x80000000, 0x800000, 0x80000000, 0);
    EXPECT_EQ(parse(full, Tarnwheel::kPs1ExeMaxFileBytes), "");
    EXPECT_EQ(parse(full, Tarnwheel::kPs1ExeMaxFileBytes + 1),
              "File too large: 8390657 bytes (maximum 8390656 bytes: 2048 + 8 MiB main-RAM window)");
}

TEST(Ps1Exe, AnalysisGuard)
{
    struct Case {
        const char* magic;
        uint32_t length;
        uint32_t file_size;
        uint32_t decoded;
    };
    for (const Case& c : {Case{"TARNGRD1", 4096, 4100, 4096}, Case{"TARNGRD1", 4096, 4099, 0},
                          Case{"TARNGRD1", 4098, 8192, 0}, Case{"TARNGRD1", 4100, 8192, 0},
                          Case{"TARNGRD1", 0, 8192, 0}, Case{"TARNGRD2", 64, 8192, 0}, Case{"TARNGRD1", 64, 68, 64}}) {
        auto b = make_exe(0x80010000, c.file_size, 0x80010000);
        std::memcpy(b.data() + 2016, c.magic, 8);
        put32(b, 2024, c.length);
        std::string why;
        const auto exe = PS1ExeParser::parse_buffer(b, why);
        ASSERT_TRUE(exe) << why;
        EXPECT_EQ(exe->analysis_guard_bytes, c.decoded) << c.magic << " " << c.length << " " << c.file_size;
    }
}

TEST(Ps1Exe, BssRules)
{
    auto b = make_exe(0x80010000, 0x1000, 0x80010000);
    put32(b, 0x28, 0x80010800);  // BSS inside the payload
    put32(b, 0x2C, 0x2000);
    EXPECT_EQ(refusal(b), "");
    b[2048 + 0xFFF] = 1;
    EXPECT_EQ(refusal(b),
              "BSS section [0x80010800, 0x80012800) overlaps non-zero code/data [0x80010000, 0x80011000)");
    put32(b, 0x28, 0x8000F000);
    put32(b, 0x2C, 0x10);
    EXPECT_EQ(refusal(b), "BSS section [0x8000F000, 0x8000F010) begins before code [0x80010000, 0x80011000)");
    put32(b, 0x28, 0x80011000);
    EXPECT_EQ(refusal(b), "");
    // The range zeroed at start-up stays inside the 8 MiB window, without wrapping.
    const struct {
        uint32_t start, size;
        const char* message;
    } outside[] = {
        {0x80011000, 0x007EF000, ""},
        {0x80011000, 0x007EF001, "BSS section [0x80011000, 0x80800001) is outside main RAM"},
        {0x807FFFF0, 0x20, "BSS section [0x807FFFF0, 0x80800010) is outside main RAM"},
        {0x80011000, 0xFFFFF000, "BSS section [0x80011000, 0x180010000) is outside main RAM"},
        {0x1F800000, 0x400, "BSS section [0x1F800000, 0x1F800400) is outside main RAM"},
        {0xC0011000, 0x10, "BSS section [0xC0011000, 0xC0011010) is outside main RAM"},
    };
    for (const auto& c : outside) {
        put32(b, 0x28, c.start);
        put32(b, 0x2C, c.size);
        EXPECT_EQ(refusal(b), c.message) << std::hex << c.start << " " << c.size;
    }
}

TEST(Ps1Exe, StaticAnalysisBound)
{
    std::string why;
    auto base = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x1234, 0x80010100), why);
    ASSERT_TRUE(base) << why;
    struct Case {
        uint32_t size;
        const char* message;
        uint32_t result_size;
    };
    for (const Case& c :
         {Case{0x2000, "", 0x1234}, Case{0x1234, "", 0x1234}, Case{0x1000, "", 0x1000},
          Case{0x3000, "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded "
                       "reservation",
               0},
          Case{0x1100, "truncated game.text_size 0x1100 must be 4 KiB page-aligned", 0},
          Case{0, "game.text_size must be nonzero", 0},
          Case{0x1002, "game.text_size 0x1002 is not instruction-aligned", 0},
          Case{0x7F1000, "game.text_size 0x7F1000 extends past PS1 RAM", 0},
          Case{0x100, "game.text_size 0x100 excludes entry_pc 0x80010100", 0}}) {
        PS1Executable exe = *base;
        exe.analysis_guard_bytes = 16;
        std::string msg;
        const bool ok = Tarnwheel::apply_static_analysis_bound(exe, c.size, msg);
        EXPECT_EQ(ok, *c.message == '\0') << std::hex << c.size;
        EXPECT_EQ(msg, c.message);
        if (!ok) continue;
        EXPECT_EQ(exe.code_size(), c.result_size);
        EXPECT_EQ(exe.code_data.size(), c.result_size);
        EXPECT_EQ(exe.analysis_guard_bytes, c.result_size == 0x1234 ? 16u : 0u);
    }
}

}  // namespace
