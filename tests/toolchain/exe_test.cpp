// PS-X EXE files made by psx_guest_program, compared with what binutils
// report about the ELF they came from; and mkpsxexe's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "tool_run.h"

namespace {

struct ExeCase {
    const char* name;
    const char* elf;
    const char* exe;
    uint32_t load_address;
    uint32_t stack;
    const char* region;
};

const ExeCase kExes[] = {
    {"defaults", TC_HELLO_ELF, TC_HELLO_EXE, 0x80010000u, 0x801FFFF0u,
     "Sony Computer Entertainment Inc. for North America area"},
    {"overridden", TC_HELLO_EU_ELF, TC_HELLO_EU_EXE, 0x80100000u, 0x801FFF00u,
     "Sony Computer Entertainment Inc. for Europe area"},
};

void PrintTo(const ExeCase& c, std::ostream* os) { *os << c.name; }

class ExeHeader : public testing::TestWithParam<ExeCase> {};

uint32_t readelf_entry(const std::string& elf) {
    auto r = tc::run({PSX_MIPS_READELF, "-h", elf});
    EXPECT_EQ(r.status, 0) << r.output;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.output, m, std::regex("Entry point address:\\s+0x([0-9a-fA-F]+)")))
        << r.output;
    return uint32_t(std::stoul(m[1].str(), nullptr, 16));
}

TEST_P(ExeHeader, FieldsMatchTheElf) {
    const ExeCase& c = GetParam();
    auto exe = tc::read_file(c.exe);
    ASSERT_GE(exe.size(), 2048u);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");

    auto gp = tc::nm_symbol(c.elf, "_gp");
    auto text_start = tc::nm_symbol(c.elf, "__text_start");
    auto start = tc::nm_symbol(c.elf, "_start");
    ASSERT_TRUE(gp && text_start && start);
    const uint32_t entry = readelf_entry(c.elf);
    EXPECT_EQ(entry, *start);

    EXPECT_EQ(tc::le32(&exe[0x10]), entry);
    EXPECT_EQ(tc::le32(&exe[0x14]), *gp);
    EXPECT_EQ(tc::le32(&exe[0x18]), *text_start);
    EXPECT_EQ(*text_start, c.load_address);
    const uint32_t t_size = tc::le32(&exe[0x1C]);
    EXPECT_EQ(t_size % 2048, 0u);
    EXPECT_EQ(exe.size(), 2048u + t_size);
    for (size_t off = 0x20; off < 0x30; off += 4)
        EXPECT_EQ(tc::le32(&exe[off]), 0u) << "offset " << off;
    EXPECT_EQ(tc::le32(&exe[0x30]), c.stack);
    EXPECT_EQ(tc::le32(&exe[0x34]), 0u);

    const std::string region = c.region;
    EXPECT_EQ(std::string(exe.begin() + 0x4C, exe.begin() + 0x4C + long(region.size())), region);
    for (size_t off = 0x4C + region.size(); off < 2048; off++)
        ASSERT_EQ(exe[off], 0) << "header byte " << off << " after the marker";
}

TEST_P(ExeHeader, PayloadIsTheLoadedImage) {
    const ExeCase& c = GetParam();
    auto exe = tc::read_file(c.exe);
    auto image = tc::objcopy_sections(c.elf, {".text", ".rodata", ".data"});
    ASSERT_FALSE(image.empty());
    ASSERT_GE(exe.size(), 2048 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), exe.begin() + 2048));
    EXPECT_TRUE(std::all_of(exe.begin() + 2048 + long(image.size()), exe.end(), [](uint8_t b) { return b == 0; }));
    // The image ends where .bss starts; crt0 clears .bss itself.
    auto bss = tc::nm_symbol(c.elf, "__bss_start");
    ASSERT_TRUE(bss);
    EXPECT_LE(c.load_address + image.size(), *bss);
    EXPECT_LT(*bss - c.load_address - image.size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ExeHeader, testing::ValuesIn(kExes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuestProgram, ElfIsMips1WithoutPic) {
    auto r = tc::run({PSX_MIPS_READELF, "-h", TC_HELLO_ELF});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("mips1"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("pic"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("cpic"), std::string::npos) << r.output;
}

// Each bad input is refused with a message, and no EXE is left behind.
struct BadInput {
    const char* name;
    const char* expect;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class MkPsxExeRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(MkPsxExeRefuses, BadInput) {
    const BadInput& c = GetParam();
    tc::TempDir tmp;
    const std::string out = tmp / "out.exe";
    std::vector<std::string> args;
    const std::string name = c.name;
    if (name == "text_file") {
        tc::write_text(tmp / "x.elf", "not an executable\n");
        args = {tmp / "x.elf", out};
    } else if (name == "host_elf") {
        args = {"/proc/self/exe", out};
    } else if (name == "object_file") {
        std::vector<std::string> cc{PSX_MIPS_GCC};
        for (const auto& f : tc::guest_cflags())
            cc.push_back(f);
        cc.insert(cc.end(), {"-c", std::string(PSX_GUEST_SRC) + "/gte.S", "-o", tmp / "gte.o"});
        auto r = tc::run(cc);
        ASSERT_EQ(r.status, 0) << r.output;
        args = {tmp / "gte.o", out};
    } else if (name == "missing_gp") {
        auto r = tc::run({PSX_MIPS_OBJCOPY, "-N", "_gp", TC_HELLO_ELF, tmp / "nogp.elf"});
        ASSERT_EQ(r.status, 0) << r.output;
        args = {tmp / "nogp.elf", out};
    } else if (name == "rom_layout") {
        args = {TC_ROM_MAIN_ELF, out};
    } else if (name == "outside_ram") {
        args = {TC_ROM_RESET_ELF, out};
    } else if (name == "long_region") {
        args = {TC_HELLO_ELF, out, "--region", std::string(2000, 'A')};
    } else if (name == "bad_stack") {
        args = {TC_HELLO_ELF, out, "--stack", "top"};
    } else if (name == "missing_file") {
        args = {tmp / "none.elf", out};
    }
    auto r = tc::run_tool("mkpsxexe.py", args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

const BadInput kBadInputs[] = {
    {"text_file", "not an ELF file"},
    {"host_elf", "not a 32-bit ELF file"},
    {"object_file", "not a linked executable"},
    {"missing_gp", "symbol _gp missing"},
    {"rom_layout", "different address"},
    {"outside_ram", "outside main RAM"},
    {"long_region", "region marker too long"},
    {"bad_stack", "not a number"},
    {"missing_file", "cannot read"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MkPsxExeRefuses, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up mid-write: exit 1, one line naming the file, and
// neither the file nor its temporary left in the folder.
TEST(ImageWriters, AFullDiskIsOneLineAndNoFileLeft) {
    const struct {
        const char* tool;
        const char* elf;
    } cases[] = {{"mkpsxexe.py", TC_HELLO_ELF}, {"mkpsxrom.py", TC_ROM_RESET_ELF}};
    for (const auto& k : cases) {
        tc::TempDir tmp;
        const std::string out = tmp / "out.img";
        const auto r = tc::run_tool_file_limit(k.tool, {k.elf, out}, 1024);
        EXPECT_EQ(r.status, 1) << k.tool << "\n" << r.output;
        EXPECT_EQ(r.output, std::string(k.tool, std::strlen(k.tool) - 3) + ": cannot write " + out +
                                ": File too large\n")
            << k.tool;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << k.tool;
    }
}

}  // namespace
