// Overlay libraries: manifest and name cases, the export walk against nm,
// loading refusals (a library's constructor never runs before its manifest
// passed) and native dispatch of a cross-built guest loop's routine,
// compared with the same loop run by the interpreter (calls reached from
// the page chain: overlay_chain_test.cpp).
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "geometry/gte.h"
#include "geometry/gte_nclip.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_wide_cone.h"
#include "interp_diag.h"
#include "interp_fixture.h"
#include "machine/psx_mod_state.h"
#include "overlay_backend.h"
#include "patch_sites.h"
#include "dynamic/interp_chain.h"
#include "overlay_fixture.h"
#include "machine/dirty_ram.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "overlay_callbacks.h"
#include "overlay_diag.h"
#include "overlay_image_warm.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"
#include "stand_in.h"
#include "overlay_posix.h"
#include "overlay_shadow.h"
#include "code_provider.h"
#include "autocompile.h"
#include "interp_precise.h"
#include "event_ring.h"
#include "ls_shadow.h"
#include "machine/psx_shadow_view.h"
#include "fifo_wait.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;
namespace fs = std::filesystem;

const std::string kDir = PSX_OVL_DIR;

using overlay_test::py;

bool parses(const std::string& text)
{
    TempDir d;
    psx_test::write_text(d / "m.ranges", text);
    int n = 0;
    ManFn* f = parse_manifest((d / "m.ranges").c_str(), &n, nullptr, nullptr, nullptr, nullptr);
    std::free(f);
    return f != nullptr;
}

const std::string kGood = "F 80100100 12345678\nR 80100100 A0\n";

TEST(OverlayManifest, Cases)
{
    const struct {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", kGood, true},
        {"S before F", "S 80000000\n" + kGood, true},
        {"S after F", kGood + "S 80000000\n", false},
        {"second S", "S 80000000\nS 80000000\n" + kGood, false},
        {"S not a segment", "S 20000000\n" + kGood, false},
        {"second P", "P 1\nP 2\n" + kGood, false},
        {"zero-length R", kGood + "R 80100200 0\n", false},
        {"R before F ignored", "R 80100100 4\n" + kGood, true},
        {"comment of 128 + CR", "#" + std::string(127, 'x') + "\r\n" + kGood, true},
        {"line of 129", "#" + std::string(128, 'x') + "\n" + kGood, false},
        {"byte 0x80", "# \x80\n" + kGood, false},
        {"duplicate entry", kGood + kGood, false},
        {"entry outside its ranges", "F 80100100 1\nR 80100200 10\n", false},
        {"entry in other segment", "S 00000000\n" + kGood, false},
        {"nine hex digits", "F 801001000 1\nR 80100100 4\n", false},
        {"no F", "# nothing\n", false},
        {"last range not kseg0", "F 80010000 1\nR 00010000 4\n", false},
        // every function is held to the same form, not only the last
        {"first entry misaligned", "F 80100102 1\nR 80100100 20\n" + kGood, false},
        {"first range not kseg0", "F 80010000 1\nR 00010000 4\n" + kGood, false},
        {"first ranges overlapping", "F 80010000 1\nR 80010000 8\nR 80010004 8\n" + kGood, false},
        {"first range of 2 bytes", "F 80010000 1\nR 80010000 2\n" + kGood, false},
        {"two functions, both valid", "F 80010000 1\nR 80010000 8\nR 80010010 4\n" + kGood, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parses(c.text), c.valid) << c.what;
    std::string many = "F 80100000 1\n";
    for (int i = 0; i < 17; ++i)
        many += "R " + std::to_string(80100000 + i * 10) + " 4\n";  // 17 decimal-looking hex starts
    EXPECT_FALSE(parses(many)) << "17 ranges";
    std::string sixteen = "F 80100000 1\n";
    for (int i = 0; i < 16; ++i)
        sixteen += "R " + std::to_string(80100000 + i * 10) + " 4\n";
    EXPECT_TRUE(parses(sixteen)) << "16 ranges";
}

TEST(OverlayManifest, Provenance)
{
    const struct {
        std::string lines;
        int prov;
    } cases[] = {
        {"# tarnwheel overlay provenance hosted-v1\r\n", MANIFEST_PROVENANCE_HOSTED},
        {"# tarnwheel overlay provenance orphan-v1\n", MANIFEST_PROVENANCE_ORPHAN},
        {"# tarnwheel overlay provenance hosted-v2\n", MANIFEST_PROVENANCE_AMBIGUOUS},
        {"# tarnwheel overlay provenance hosted-v1\n# tarnwheel overlay provenance hosted-v1\n",
         MANIFEST_PROVENANCE_AMBIGUOUS},
        {"", MANIFEST_PROVENANCE_AUTHORITY},
    };
    for (const auto& c : cases) {
        TempDir d;
        psx_test::write_text(d / "m.ranges", c.lines + kGood);
        int n = 0, prov = 99;
        ManFn* f = parse_manifest((d / "m.ranges").c_str(), &n, nullptr, nullptr, &prov, nullptr);
        ASSERT_NE(f, nullptr);
        std::free(f);
        EXPECT_EQ(prov, c.prov) << c.lines;
    }
}

using psx_test::within_seconds;

// Manifests refused, each with one line naming the file and the fault:
// what is not a regular file or is too big is not read at all (and a FIFO
// is not waited on), the rest at the first fault.
TEST(OverlayManifest, RefusalsSayWhy)
{
    TempDir d;
    const std::string m = d / "m.ranges";
    std::string many_functions;
    for (uint32_t i = 0; i <= 65536; ++i) {
        char b[40];
        std::snprintf(b, sizeof b, "F %08X 00000000\n", 0x80000000u + 4 * i);
        many_functions += b;
    }
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;  // after the path
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(m.c_str(), 0600), 0); }, " is not a regular file (a FIFO)"},
        {"a directory", [&] { fs::create_directory(m); }, " is a directory"},
        {"missing", [] {}, " was not found"},
        {"over 32 MiB", [&] { psx_test::write_text(m, kGood + std::string((32u << 20) - kGood.size() + 1, '#')); },
         " is 33554433 bytes, over the limit of 33554432"},
        {"a 65537th function", [&] { psx_test::write_text(m, many_functions); },
         ": line 65537: more than 65536 functions"},
        {"a long line", [&] { psx_test::write_text(m, kGood + "#" + std::string(128, 'x') + "\n"); },
         ": line 3 is longer than 128 characters"},
        {"a byte past ASCII", [&] { psx_test::write_text(m, "# \x80\n" + kGood); },
         ": line 1 holds a NUL or a byte past ASCII"},
        {"a second S", [&] { psx_test::write_text(m, "S 80000000\nS 80000000\n" + kGood); },
         ": line 2: not a first S record naming a segment"},
        {"an empty range", [&] { psx_test::write_text(m, kGood + "R 80100200 0\n"); },
         ": line 3: a range of length 0"},
        {"no function", [&] { psx_test::write_text(m, "# nothing\n"); }, ": names no function"},
        {"an entry twice", [&] { psx_test::write_text(m, kGood + kGood); }, ": two functions enter at 0x80100100"},
        {"an entry outside its ranges", [&] { psx_test::write_text(m, "F 80100100 1\nR 80100200 10\n"); },
         ": the function at 0x80100100 has ranges that are not valid for it"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(m, ec);
        c.make();
        char why[400] = "stale";
        const bool parsed = within_seconds(10, m, [&] {
            int n = 0;
            ManFn* f = parse_manifest(m.c_str(), &n, nullptr, nullptr, nullptr, nullptr, why, sizeof why);
            std::free(f);
            return f != nullptr;
        });
        EXPECT_FALSE(parsed) << c.what;
        EXPECT_EQ(std::string(why), m + c.said) << c.what;
    }
    // 65536 functions, each with its range, are a manifest; its reason is
    // left empty.
    std::string most;
    for (uint32_t i = 0; i < 65536; ++i) {
        char b[48];
        std::snprintf(b, sizeof b, "F %08X 00000000\nR %08X 4\n", 0x80000000u + 4 * i, 0x80000000u + 4 * i);
        most += b;
    }
    psx_test::write_text(m, most);
    char why[400] = "stale";
    int n = 0;
    ManFn* f = parse_manifest(m.c_str(), &n, nullptr, nullptr, nullptr, nullptr, why, sizeof why);
    EXPECT_NE(f, nullptr) << why;
    EXPECT_EQ(n, 65536);
    EXPECT_STREQ(why, "");
    std::free(f);
}

TEST(OverlayManifest, Names)
{
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"0001a000_DEADBEEF.so", true},
        {"0001A000_deadbeef_00000002.so", true},
        {"0001a000_DEADBEEF.dll", false},            // 21 characters: the other platform's form
        {"0001A000_deadbeef_00000002.dll", false},   // 30 characters
        {"0001a000_DEADBEEF0.so", false},            // 21 characters
        {"1a000_deadbeef.so", false},
        {"0001a000-deadbeef.so", false},
        {"0001a000_deadbeef.SO", false},
        {"0001a000_deadbeeg.so", false},
        {"0001a000_deadbeef_0000000g.so", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, nullptr, nullptr), c.ok ? 1 : 0) << c.name;
    uint32_t r = 0, crc = 0;
    ASSERT_EQ(psx_overlay_cache_name_parse("0001a000_DEADBEEF.so", &r, &crc), 1);
    EXPECT_EQ(r, 0x0001A000u);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(overlay_dir_segment("/c/SEG-KUSEG/x.so"), 0x00000000u);
    EXPECT_EQ(overlay_dir_segment("/c/seg-kseg0/x.so"), 0x80000000u);
    EXPECT_EQ(overlay_dir_segment("/c/seg-kseg1/x.so"), 0xA0000000u);
}

TEST(OverlayManifest, UnitLines)
{
    char out[256];
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"gcc/win-x64/cg18/seg-kuseg/0001a000_DEADBEEF.dll", "gcc/linux-x64/cg18/seg-kuseg/0001a000_DEADBEEF.so"},
        {"tcc/linux-x64/cg18/0001a000_DEADBEEF.so", "tcc/linux-x64/cg18/0001a000_DEADBEEF.so"},
        {"gcc/macos-arm64/cg/0001a000_DEADBEEF.dll", "gcc/linux-x64/cg/0001a000_DEADBEEF.so"},
        {"gcc/win-/cg/x.dll", "gcc/win-/cg/x.dll"},
        {"gcc/win-x64/cg/x.txt", "gcc/win-x64/cg/x.txt"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(overlay_loader_unit_local(c.in, out, sizeof out), 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    ASSERT_EQ(unit_line("C:\\cache\\GAME\\gcc\\win-x64\\a.dll", "game", out, sizeof out), 1);
    EXPECT_STREQ(out, "gcc/win-x64/a.dll");
    EXPECT_EQ(cache_path_has_root("/a/b", "/a/b"), 0);
    EXPECT_EQ(cache_path_has_root("\\A\\b\\c", "/a/b/"), 1);
}

TEST(OverlayManifest, CrcMatchesZlib)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 777; ++i)
        bytes.push_back((uint8_t)(i * 37 + 11));
    const std::string want = py("import zlib;print(zlib.crc32(bytes((i*37+11)&255 for i in range(777))))");
    EXPECT_EQ(std::to_string(overlay_crc32(0, bytes.data(), bytes.size())), want);
}

// The names the export walk hands out, in its order.
std::vector<std::string> walk_export_list(const std::string& lib)
{
    std::vector<std::string> ours;
    const int fd = open(lib.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << lib;
    char why[256] = "";
    EXPECT_GT(psx_overlay_posix_elf_exports(
                  fd, [](const char* n, void* o) { ((std::vector<std::string>*)o)->push_back(n); }, &ours, why,
                  sizeof why),
              0)
        << lib << ": " << why;
    close(fd);
    return ours;
}

std::set<std::string> walk_exports(const std::string& lib)
{
    const std::vector<std::string> list = walk_export_list(lib);
    return std::set<std::string>(list.begin(), list.end());
}

std::set<std::string> nm_exports(const std::string& lib)
{
    std::istringstream nm(psx_test::run_shell_output(std::string(PSX_NM) + " -D --defined-only " + lib));
    std::set<std::string> theirs;
    std::string line;
    while (std::getline(nm, line)) {
        const size_t sp = line.find_last_of(' ');
        std::string name = line.substr(sp + 1);
        const size_t at = name.find('@');
        theirs.insert(at == std::string::npos ? name : name.substr(0, at));
    }
    return theirs;
}

// The fixture and the export walk fuzzer's seeds (stripped gcc -shared
// objects: weak, data, TLS and hidden symbols, both hash styles).
TEST(OverlayPosix, ExportWalkEqualsNm)
{
    const std::string lib = kDir + "/fixture_faithful.so";
    const std::set<std::string> ours = walk_exports(lib);
    EXPECT_EQ(ours, nm_exports(lib));
    EXPECT_TRUE(ours.count("func_80100100"));
    for (const char* seed : {"seed_exports.so", "seed_weak_data.so", "seed_tls.so"}) {
        const std::string path = std::string(PSX_ELF_SEED_DIR) + "/" + seed;
        const std::set<std::string> theirs = nm_exports(path);
        EXPECT_FALSE(theirs.empty()) << path;
        EXPECT_EQ(walk_exports(path), theirs) << path;
    }
}

// A 64-bit little-endian shared object's header at the front of f, its
// section table of shnum entries at sh_off.
void put_elf_header(std::string& f, uint64_t sh_off, uint16_t shnum, uint16_t machine)
{
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = machine;
    eh.e_shoff = sh_off;
    eh.e_ehsize = sizeof eh;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = shnum;
    std::memcpy(f.data(), &eh, sizeof eh);
}

// Symbols may share one name: a table of many pointing at one long name
// would hand out far more than the file holds. The walk hands the name out
// once, and refuses the table once the names it read reach its bound.
TEST(OverlayPosix, ExportWalkBoundsTheNamesItHandsOut)
{
    const auto elf_of = [](uint32_t syms, uint32_t name_len) {
        const uint64_t sym_off = sizeof(Elf64_Ehdr), str_off = sym_off + uint64_t(syms) * sizeof(Elf64_Sym);
        const uint64_t sh_off = str_off + name_len + 2;
        std::string f(sh_off + 3 * sizeof(Elf64_Shdr), '\0');
        put_elf_header(f, sh_off, 3, EM_X86_64);
        for (uint32_t i = 0; i < syms; ++i) {
            Elf64_Sym y{};
            y.st_name = 1;
            y.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
            y.st_shndx = 1;
            std::memcpy(f.data() + sym_off + i * sizeof y, &y, sizeof y);
        }
        std::memset(f.data() + str_off + 1, 'n', name_len);
        Elf64_Shdr sh[3]{};
        sh[1].sh_type = SHT_DYNSYM;
        sh[1].sh_offset = sym_off;
        sh[1].sh_size = uint64_t(syms) * sizeof(Elf64_Sym);
        sh[1].sh_entsize = sizeof(Elf64_Sym);
        sh[1].sh_link = 2;
        sh[2].sh_type = SHT_STRTAB;
        sh[2].sh_offset = str_off;
        sh[2].sh_size = name_len + 2;
        std::memcpy(f.data() + sh_off, sh, sizeof sh);
        return f;
    };
    struct Case {
        const char* what;
        uint32_t syms, name_len;
        bool kept;
    };
    const Case cases[] = {
        {"4096 names of 4 KiB", 4096, 4096, true},
        {"5000 names of 4 KiB", 5000, 4096, false},
        {"one name of 1 MiB", 1, 1u << 20, true},
        {"300000 names of 1 byte", 300000, 1, false},
    };
    TempDir d;
    for (const Case& c : cases) {
        const std::string lib = d / "lib.so";
        psx_test::write_text(lib, elf_of(c.syms, c.name_len));
        const int fd = open(lib.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        struct Seen {
            uint64_t names = 0, bytes = 0;
        } seen;
        char why[256] = "";
        const int n = psx_overlay_posix_elf_exports(
            fd,
            [](const char* name, void* o) {
                auto* s = (Seen*)o;
                ++s->names;
                s->bytes += std::strlen(name);
            },
            &seen, why, sizeof why);
        close(fd);
        EXPECT_LE(seen.bytes, 16u << 20) << c.what;
        EXPECT_LE(seen.names, 1u << 18) << c.what;
        if (c.kept) {
            EXPECT_EQ(n, 1) << c.what;
            EXPECT_EQ(seen.names, 1u) << c.what;
        } else {
            EXPECT_EQ(n, -1) << c.what;
            EXPECT_STREQ(why, "ELF exports past 262144 names or 16777216 name bytes") << c.what;
        }
    }
}

// The load/store record and its replay: what a replay of the recorded
// accesses, or of others, reports.
TEST(LsShadow, RecordAndReplay)
{
    struct Op {
        bool write;
        uint32_t addr, val;
    };
    const std::vector<Op> recorded = {{false, 0x80010000u, 7}, {false, 0x80010004u, 9}, {true, 0x80010008u, 5}};
    const struct {
        const char* what;
        std::vector<Op> replay;
        int complete, kind;
        uint32_t ops, addr, expected, actual;
        uint32_t first_read;  // what the replay's first read returns
    } cases[] = {
        {"same", recorded, 1, 0, 3, 0, 0, 0, 7},
        {"write of another value", {recorded[0], recorded[1], {true, 0x80010008u, 6}}, 0, 3, 3, 0x80010008u, 6, 5, 7},
        {"read elsewhere", {{false, 0x80020000u, 0}, recorded[1], recorded[2]}, 0, 1, 0, 0x80020000u, 0x80020000u,
         0x80010000u, 0},
        {"write for a read", {{true, 0x80010000u, 7}}, 0, 2, 0, 0x80010000u, 0x80010000u, 0x80010000u, ~0u},
        {"one too many", {recorded[0], recorded[1], recorded[2], recorded[2]}, 0, 0, 3, 0, 0, 0, 7},
        {"one short", {recorded[0], recorded[1]}, 0, 0, 2, 0, 0, 0, 7},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ls_shadow_record_begin(), 1) << c.what;
        EXPECT_EQ(ls_shadow_record_begin(), 0) << "a second recording";
        for (const Op& o : recorded)
            o.write ? ls_write_hook(o.addr, 4, o.val) : (void)ls_read_hook(o.addr, 4, o.val);
        uint32_t ops = 0;
        int saw = 1;
        ASSERT_EQ(ls_shadow_record_end(&ops, &saw), 1);
        EXPECT_EQ(ops, 3u);
        EXPECT_EQ(saw, 0);
        ASSERT_EQ(ls_shadow_replay_begin(), 1) << c.what;
        EXPECT_EQ(g_ls_replay_active, 1);
        uint32_t first_read = ~0u;
        for (const Op& o : c.replay) {
            if (o.write) {
                ls_write_hook(o.addr, 4, o.val);
            } else {
                const uint32_t v = ls_read_hook(o.addr, 4, 0xDEADu);
                if (first_read == ~0u)
                    first_read = v;
            }
        }
        int kind = -1;
        uint32_t pc = 1, addr = 0, expected = 0, actual = 0;
        EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &addr, &expected, &actual), c.complete) << c.what;
        EXPECT_EQ(g_ls_mode | g_ls_replay_active, 0);
        EXPECT_EQ(ops, c.ops) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(pc, 0u);
        if (c.kind) {
            EXPECT_EQ(addr, c.addr) << c.what;
            EXPECT_EQ(expected, c.expected) << c.what;
            EXPECT_EQ(actual, c.actual) << c.what;
        }
        EXPECT_EQ(first_read, c.first_read) << c.what;
    }
}

TEST(LsShadow, OverflowAndSuppress)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (uint32_t i = 0; i < 65537; ++i)
        ls_read_hook(0x80010000u + 4 * (i & 1023), 4, i);
    uint32_t ops = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
    EXPECT_EQ(ops, 65536u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_note_exception_entry();
    int saw = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, &saw), 1);
    EXPECT_EQ(saw, 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode | g_ls_replay_active, 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1) << "abort leaves no owner";
    ls_shadow_abort();
    const int before = g_ls_suppress_record;
    ls_suppress_begin();
    ls_suppress_end();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, before);
}

using overlay_test::kTag;
using overlay_test::OverlayDispatch;

TEST_F(OverlayDispatch, NativeEqualsInterpreted)
{
    publish("faithful", good_manifest());
    init_loader();
    const uint64_t events = event_ring_total();
    const Outcome native = run_loop();
    EXPECT_EQ(event_ring_total(), events) << "a native call is no device event";
    const OverlayLoaderStats s = stats();
    EXPECT_EQ(s.libraries, 1) << overlay_loader_last_msg() << " cache " << s.cache_entries << " interp " << s.interp;
    EXPECT_EQ(s.native, 200u);
    EXPECT_TRUE(fs::exists(marker_));

    overlay_loader_shutdown_for_tests();
    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(&cpu);
    cpu.gpr[mips::sp] = interp_test::kStackTop;
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    const Outcome interp = run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_EQ(native.regs, interp.regs);
    EXPECT_EQ(native.ram_crc, interp.ram_crc);
}

// A reset leaves the owner table empty: the next load's library is the
// only one counted, as in a fresh process.
TEST_F(OverlayDispatch, ResetEmptiesTheLibraryTable)
{
    publish("faithful", good_manifest());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        init_loader();
        run_loop();
        EXPECT_EQ(stats().libraries, 1) << overlay_loader_last_msg();
        overlay_loader_shutdown_for_tests();
        EXPECT_EQ(stats().libraries, 0);
    }
}

// The library charges what the interpreter charges: the routine's words and
// the fills of its cache lines.
TEST_F(OverlayDispatch, NativeCyclesEqualInterpreted)
{
    publish("faithful", good_manifest());
    init_loader();
    const Outcome native = run_loop();
    overlay_loader_shutdown_for_tests();
    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(&cpu);
    cpu.gpr[mips::sp] = interp_test::kStackTop;
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    const Outcome interp = run_loop();
    EXPECT_GE(stats().would_run_native, 200u);
    EXPECT_EQ(native.cycles, interp.cycles);
}

// With the shadow diff on, a faithful library is diffed on its first 32
// calls and trusted after; a library with a wrong register diverges on its
// first diff and stays interpreted. Either way the loop ends as the
// interpreter alone leaves it. The wrong library replaces the faithful one
// at the same path while that one is still mapped: the new file is used.
TEST_F(OverlayDispatch, ShadowDiffTrustsFaithfulAndRejectsWrong)
{
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    const Outcome want = run_loop();
    unsetenv("PSX_OVERLAY_NATIVE_OFF");
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    for (const char* f : {"faithful", "wrong"}) {
        SCOPED_TRACE(f);
        overlay_loader_shutdown_for_tests();
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        load_loop();
        publish(f, good_manifest());
        init_loader();
        const Outcome got = run_loop();
        OverlayShadowCounts sc;
        overlay_loader_shadow_counts(&sc);
        const ShadowDiv* divs = nullptr;
        const int ndiv = overlay_loader_shadow_divs(&divs);
        const bool faithful = f[0] == 'f';
        EXPECT_EQ(sc.calls, faithful ? 32u : 1u);
        EXPECT_EQ(sc.skipped_dev, 0u);
        EXPECT_EQ(stats().native, faithful ? 200u - 32u : 0u);
        ASSERT_EQ(ndiv, faithful ? 0 : 1);
        if (!faithful) {
            EXPECT_EQ(divs[0].kind, SHDIFF_GPR);
            EXPECT_EQ(divs[0].reg, 2);
            EXPECT_EQ(divs[0].reg_native, divs[0].reg_interp + 1);
            EXPECT_EQ(divs[0].addr, 0x80100100u);
            EXPECT_GE(stats().miss[0][4], 199u);  // the candidate diverged: interpreted
            for (size_t cap : {size_t(16384), size_t(200)}) {
                std::vector<char> buf(cap);
                const size_t n = overlay_loader_dump_shadow(buf.data(), cap);
                ASSERT_LT(n, cap);
                psx_test::write_text(tmp_ / "s.json", std::string(buf.data(), n));
                EXPECT_EQ(py("import json;d=json.load(open('" + (tmp_ / "s.json") +
                             "'));r=d.get('records',[]);print(r[0]['kind'] if r else d.get('divergences','-'),"
                             "d.get('truncated'))"),
                          cap > 200 ? "2 None" : "1 True")
                    << std::string(buf.data(), n);
            }
            // The first divergence's registers: v0 alone differs; a short
            // buffer ends the list early, the record still whole.
            for (size_t cap : {size_t(4096), size_t(200), size_t(60)}) {
                std::vector<char> buf(cap);
                const size_t n = overlay_loader_dump_shadow_detail(buf.data(), cap);
                ASSERT_LT(n, cap);
                psx_test::write_text(tmp_ / "d.json", std::string(buf.data(), n));
                EXPECT_EQ(py("import json;d=json.load(open('" + (tmp_ / "d.json") +
                             "'));print(d['captured'],d.get('addr'),[r['name'] for r in d.get('regs',[])],"
                             "'hi' in d,d.get('truncated'))"),
                          cap == 4096  ? "1 0x80100100 ['v0'] True None"
                          : cap == 200 ? "1 0x80100100 [] True True"
                                       : "0 None [] False None")
                    << cap << ": " << std::string(buf.data(), n);
            }
        }
        EXPECT_EQ(got.regs, want.regs);
        EXPECT_EQ(got.ram_crc, want.ram_crc);
        EXPECT_EQ(got.cycles, want.cycles);
    }
}

// A call the shadow cannot record whole (more accesses than its record
// holds) cannot be proved: its diff diverges as a replay that could not be
// set up, and the candidate stays interpreted, rather than being skipped
// and so diffed again at every call. A poll loop (a load of one word) is
// recorded pass by pass too, not taken at once past its loads.
TEST_F(OverlayDispatch, ShadowDiffOfACallPastItsRecordDiverges)
{
    using namespace mips;
    constexpr uint32_t kAt = 0x80120000u;
    for (const bool same_word : {false, true}) {
        SCOPED_TRACE(same_word ? "loads of one word" : "loads a word apart");
        overlay_loader_shutdown_for_tests();
        Asm a(kAt);
        a.w(lui(t0, 0x8013)).w(lui(t1, 1)).w(addiu(t1, t1, 16));  // 65552 loads
        a.label("loop").w(lw(t2, 0, t0)).w(addiu(t1, t1, -1)).bne(t1, zero, "loop");
        a.w(same_word ? NOP : addiu(t0, t0, 4));
        a.w(jr(ra)).nop();
        load(a);
        ASSERT_EQ(overlay_loader_init((tmp_ / "no-cache").c_str(), "GAME", 0), 1);
        static int native_runs;
        native_runs = 0;
        ASSERT_EQ(overlay_test::register_over_ram(kAt, 4 * (uint32_t)a.words().size(),
                                                  [](CPUState* c) { ++native_runs, c->pc = 0; }),
                  1);
        overlay_loader_set_diff_mode(1);
        for (int call = 0; call < 2; ++call) {
            cpu.gpr[ra] = interp_test::kStop;
            cpu.pc = kAt;
            EXPECT_EQ(overlay_loader_dispatch(&cpu, kAt), call == 0 ? 1 : 0)
                << (call == 0 ? "the diff's reference run stands" : "left to the interpreter");
        }
        overlay_loader_set_diff_mode(0);
        OverlayShadowCounts sc;
        overlay_loader_shadow_counts(&sc);
        EXPECT_EQ(sc.calls, 1u);
        EXPECT_EQ(sc.skipped_dev, 0u);
        EXPECT_EQ(sc.divergences, 1u);
        const ShadowDiv* divs = nullptr;
        ASSERT_EQ(overlay_loader_shadow_divs(&divs), 1);
        EXPECT_EQ(divs[0].kind, SHDIFF_TRACE);
        EXPECT_EQ(divs[0].trace_ops, 65536u);
        EXPECT_EQ(divs[0].replay_ops, 0u);
        EXPECT_EQ(native_runs, 0);
    }
}

// An entry at physical 0 is looked up like any other: before any function
// is entered there the call runs no other entry's code (one whose index
// slot comes first), and once one is, it runs.
TEST_F(OverlayDispatch, AnEntryAtPhysicalZeroIsItsOwn)
{
    ASSERT_EQ(overlay_loader_init((tmp_ / "no-cache").c_str(), "GAME", 0), 1);
    static int runs_at[2];
    runs_at[0] = runs_at[1] = 0;
    const auto add = [](uint32_t entry, OverlayFn fn) {
        poke(entry, 0x03E00008u);  // jr ra; nop
        poke(entry + 4, 0);
        ASSERT_EQ(overlay_test::register_over_ram(entry, 8, fn), 1) << std::hex << entry;
    };
    // 0x10000's slot is where 0's search starts.
    add(0x80010000u, [](CPUState* c) { ++runs_at[1], c->pc = 0; });
    const auto call = [&] {
        cpu.gpr[mips::ra] = interp_test::kStop;
        cpu.pc = 0x80000000u;
        return overlay_loader_dispatch(&cpu, 0x80000000u);
    };
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(runs_at[1], 0) << "another entry's code ran";
    add(0x80000000u, [](CPUState* c) { ++runs_at[0], c->pc = 0; });
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(runs_at[0], 1);
    EXPECT_EQ(runs_at[1], 0);
}

TEST_F(OverlayDispatch, StoreIntoRangeInterpretsAndRestoreRevalidates)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();
    const uint64_t before = stats().native;
    ASSERT_EQ(before, 200u);
    const uint32_t at = 0x80100110u, old = peek(at);
    psx_write_word(at, 0x00000000u);  // a nop in place of one ALU word
    run_loop();
    EXPECT_EQ(stats().native, before);
    EXPECT_GE(stats().stale_blocked, 1u);
    psx_write_word(at, old);
    run_loop();
    EXPECT_EQ(stats().native, before + 200);
    EXPECT_GE(stats().revalidations, 1u);
}

// The interpreter's runs make a call to a trusted native function without
// leaving the run; every word through the exact step (which leaves the
// dispatcher at each call) is the reference: the same registers, RAM,
// cycles, interpreted-word count and native calls.
TEST_F(OverlayDispatch, NativeCallInARunEqualsTheExactStep)
{
    struct Run {
        Outcome o;
        uint64_t words, native, fastpath, ring, chain_calls;
    };
    auto one = [&](bool plain) {
        overlay_loader_shutdown_for_tests();
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        load_loop();
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        init_loader();
        Run r{};
        const uint64_t w0 = g_dirty_ram_insns_run, k0 = interp::g_chain_native_calls;
        r.o = run_loop();
        r.words = g_dirty_ram_insns_run - w0;
        r.chain_calls = interp::g_chain_native_calls - k0;
        dirty_ram_interp_set_plain_step(0);
        const OverlayLoaderStats s = stats();
        r.native = s.native;
        r.fastpath = s.gen_fastpath;
        std::vector<char> buf(1 << 20);
        const size_t n = overlay_loader_dump_native_ring(buf.data(), buf.size());
        psx_test::write_text(tmp_ / "ring.json", std::string(buf.data(), n));
        r.ring = std::strtoull(py("import json;d=json.load(open('" + (tmp_ / "ring.json") +
                                  "'));print(sum(1 for x in d['recent'] if x['returned'] and x['addr']=='0x80100100'))")
                                   .c_str(),
                               nullptr, 10);
        return r;
    };
    publish("faithful", good_manifest());
    const Run fast = one(false), plain = one(true);
    EXPECT_EQ(fast.native, 200u);
    EXPECT_EQ(plain.native, 200u);
    EXPECT_EQ(fast.fastpath, plain.fastpath);
    EXPECT_EQ(fast.ring, plain.ring);
    EXPECT_GT(fast.ring, 0u) << "native calls are on the ring";
    EXPECT_EQ(fast.o.regs, plain.o.regs);
    EXPECT_EQ(fast.o.ram_crc, plain.o.ram_crc);
    EXPECT_EQ(fast.o.cycles, plain.o.cycles);
    EXPECT_EQ(fast.words, plain.words);
    // Past the first calls, each is reached by the page chain (the loop's
    // two blocks share the routine's page).
    EXPECT_GE(fast.chain_calls, 190u);
    EXPECT_EQ(plain.chain_calls, 0u);
}

// A call found without the walk still meets whatever the walk's answer
// rests on: each change between two runs of the loop is seen by the next
// call, and the run after it, unchanged, is native again where it may be.
TEST_F(OverlayDispatch, ChangesBetweenCallsReachTheNextCall)
{
    struct Case {
        const char* name;
        void (*change)();
        void (*undo)();
        uint64_t native;  // native calls in the run after the change
    };
    const Case cases[] = {
        {"native off", [] { overlay_loader_set_native_exec(0); }, [] { overlay_loader_set_native_exec(1); }, 0},
        {"entry blocked", [] { overlay_loader_native_block_add(0x80100100u); }, overlay_loader_native_block_clear,
         0},
        {"restored RAM", [] { overlay_watch_invalidate_after_ram_restore(); }, [] {}, 200},
        {"routine rewritten in place", [] { psx_write_word(0x80100180u, psx_read_word(0x80100180u)); }, [] {}, 200},
    };
    publish("faithful", good_manifest());
    init_loader();
    const Outcome want = run_loop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OverlayLoaderStats s0 = stats();
        c.change();
        const Outcome got = run_loop();
        const OverlayLoaderStats s1 = stats();
        EXPECT_EQ(s1.native - s0.native, c.native);
        // The bytes were not changed: a fresh CRC finds them valid.
        if (c.native)
            EXPECT_EQ(s1.rehashes - s0.rehashes, 1u) << "the first call after the change computes the CRC";
        else
            EXPECT_GE(s1.interp - s0.interp, 200u);
        EXPECT_EQ(got.regs, want.regs);
        c.undo();
        run_loop();
        EXPECT_EQ(stats().native - s1.native, 200u);
    }
}

// An entry found ready answers for the call that follows the probe only
// while nothing the readiness read has moved: a change between the probe
// and the call sends the call the long way (interpreted here), as does a
// second call without a probe of its own once something changed.
TEST_F(OverlayDispatch, AReadyProbeAnswersOnlyForWhatItSaw)
{
    struct Case {
        const char* name;
        void (*change)();
        void (*undo)();
        bool native;      // whether the call after the change runs natively
        uint64_t diffs;   // shadow diffs the two calls make
    };
    static uint32_t old_word;
    const Case cases[] = {
        {"nothing", [] {}, [] {}, true, 0},
        {"native off", [] { overlay_loader_set_native_exec(0); }, [] { overlay_loader_set_native_exec(1); }, false, 0},
        {"entry blocked", [] { overlay_loader_native_block_add(0x80100100u); }, overlay_loader_native_block_clear,
         false, 0},
        {"shadow diff on", [] { overlay_loader_set_diff_mode(1); }, [] { overlay_loader_set_diff_mode(0); }, false,
         2},
        {"routine rewritten",
         [] {
             old_word = psx_read_word(0x80100180u);
             psx_write_word(0x80100180u, old_word ^ 0x00010000u);
         },
         [] { psx_write_word(0x80100180u, old_word); }, false, 0},
        {"unrelated block list cleared", overlay_loader_native_block_clear, [] {}, true, 0},
    };
    publish("faithful", good_manifest());
    init_loader();
    run_loop();  // the routine's entry is known and trusted
    ASSERT_EQ(stats().native, 200u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.gpr[mips::a0] = 5;
        cpu.gpr[mips::a1] = 9;
        ASSERT_EQ(overlay_loader_native_ready(0x80100100u), 1);
        c.change();
        const OverlayLoaderStats s0 = stats();
        OverlayShadowCounts d0, d1;
        overlay_loader_shadow_counts(&d0);
        cpu.pc = 0;
        const int ran = overlay_loader_call_ready(&cpu, 0x80100100u);
        if (!c.diffs) {
            EXPECT_EQ(ran, c.native ? 1 : 0);
        }
        EXPECT_EQ(stats().native - s0.native, c.native ? 1u : 0u);
        // A second call, no probe between.
        cpu.pc = 0;
        const int again = overlay_loader_call_ready(&cpu, 0x80100100u);
        if (!c.diffs) {
            EXPECT_EQ(again, c.native ? 1 : 0);
        }
        overlay_loader_shadow_counts(&d1);
        EXPECT_EQ(d1.calls - d0.calls, c.diffs);
        c.undo();
        run_loop();
        EXPECT_EQ(stats().native - s0.native, (c.native ? 2u : 0u) + 200u);
    }
}

// A guest store into the routine between two calls of one run, the
// routine's entry already known from earlier calls: the second call sees
// the new bytes (interpreted), as with native execution off.
TEST_F(OverlayDispatch, GuestStoreBetweenTwoCallsOfARun)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();  // the routine's entry is known and trusted
    ASSERT_EQ(stats().native, 200u);
    const uint32_t at = 0x80100104u, old = peek(at);
    ASSERT_EQ(old, 0x00451021u);  // addu v0, v0, a1
    // lui t2,0x8010; jal routine; nop; move s1,v0; t1 = subu v0,v0,a1;
    // sw t1,0x104(t2); jal routine; nop; then to the stop address.
    const uint32_t code[] = {0x3C0A8010u, 0x0C040040u, 0, 0x00408821u, 0x3C090045u, 0x35291023u,
                             0xAD490104u, 0x0C040040u, 0, 0x3C198018u, 0x03200008u, 0};
    for (uint32_t i = 0; i < sizeof code / sizeof code[0]; ++i)
        poke(0x80100400u + 4 * i, code[i]);
    auto go = [&]() {
        cpu.gpr[mips::a0] = 7;
        cpu.gpr[mips::a1] = 3;
        cpu.gpr[mips::ra] = 0;
        EXPECT_GT(run(0x80100400u, interp_test::kStop, 4096), 0);
        return std::vector<uint32_t>{cpu.gpr[mips::v0], cpu.gpr[17], cpu.gpr[mips::t0]};
    };
    const OverlayLoaderStats s0 = stats();
    const std::vector<uint32_t> got = go();
    EXPECT_EQ(stats().native - s0.native, 1u) << "only the call before the store is native";
    EXPECT_GE(stats().stale_blocked - s0.stale_blocked, 1u);
    EXPECT_EQ(peek(at), 0x00451023u);
    poke(at, old);
    overlay_loader_set_native_exec(0);
    const std::vector<uint32_t> want = go();
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(got, want);
    EXPECT_NE(got[0], got[1]) << "the second call ran the rewritten routine";
}

// A library published for an entry whose call is remembered from an older
// one: the newer candidate comes first in the entry's chain, and the next
// call runs it.
TEST_F(OverlayDispatch, NewerLibraryForARememberedEntryTakesOver)
{
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    const Outcome want = run_loop();
    unsetenv("PSX_OVERLAY_NATIVE_OFF");
    // The loop stays in RAM as it is: a write to its page would make any
    // remembered call be looked up afresh.
    auto fresh_run = [&]() {
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        return run_loop();
    };
    overlay_loader_shutdown_for_tests();
    const std::string wrong = publish("wrong", good_manifest());
    init_loader();
    const Outcome bad = fresh_run();
    ASSERT_EQ(stats().native, 200u);
    EXPECT_NE(bad.regs, want.regs) << "the wrong form ran";
    const fs::path other = fs::path(wrong).parent_path() / "00100000_0000abcd.so";
    fs::copy_file(overlay_test::kOvlDir + "/fixture_faithful.so", other);
    chmod(other.c_str(), 0755);
    psx_test::write_text(fs::path(other).replace_extension(".ranges").string(), good_manifest());
    ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(other.c_str())), 1)
        << overlay_loader_last_msg();
    const Outcome got = fresh_run();
    EXPECT_EQ(stats().native, 400u);
    EXPECT_EQ(got.regs, want.regs);
    EXPECT_EQ(got.ram_crc, want.ram_crc);
}

TEST_F(OverlayDispatch, InvalidManifestNeverMapsTheLibrary)
{
    const std::string bad[] = {
        "#" + std::string(128, 'x') + "\n" + good_manifest(),
        good_manifest() + good_manifest(),
        "F 80100100 " + crc_ + "\n",
        "P 1\n" + good_manifest(),  // the library exports no pair id
    };
    for (const std::string& m : bad) {
        overlay_loader_shutdown_for_tests();
        const std::string lib = publish("faithful", m);
        init_loader();
        EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
        run_loop();
        EXPECT_EQ(stats().native, 0u);
        EXPECT_FALSE(fs::exists(marker_)) << m;
    }
}

// A library caught half-written fails once and is not retried on every
// entry; the publisher's finished file is taken at the next rescan.
TEST_F(OverlayDispatch, FailedLoadMidPublicationIsNotFinal)
{
    const std::string lib = publish("faithful", good_manifest());
    const std::vector<uint8_t> whole = psx_test::read_file(lib);
    {
        std::ofstream half(lib, std::ios::binary | std::ios::trunc);
        half.write(reinterpret_cast<const char*>(whole.data()), 512);
    }
    init_loader();
    const uint64_t failures = stats().lazy_load_failures;
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_EQ(stats().lazy_load_failures, failures + 1) << overlay_loader_last_msg();
    run_loop();
    EXPECT_EQ(stats().lazy_load_failures, failures + 1) << "a failed library is not retried on every entry";
    publish("faithful", good_manifest());
    run_loop();
    EXPECT_EQ(stats().native, 0u) << "not before a rescan";
    EXPECT_GE(overlay_loader_rescan(), 1);
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
    EXPECT_TRUE(fs::exists(marker_));
}

// The background compiler rescans after every library it publishes, for
// the whole session: each rescan of the same library, and the calls after
// it, give back every descriptor, thread and byte they took.
TEST_F(OverlayDispatch, RescansWithoutEndHoldNothing)
{
    publish("faithful", good_manifest());
    init_loader();
    auto round = [&] {
        if (overlay_loader_rescan() < 1)
            return false;
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        const uint64_t native = stats().native;
        run_loop();
        return stats().native == native + 200 && stats().libraries == 1;
    };
    EXPECT_EQ(psx_test::repeat_holds_nothing(3, 200, [&](int) { return round(); }), "") << overlay_loader_last_msg();
}

// Native calls nested far past the loader's stack of active libraries
// (the loop's n-th call nests 201 - n deep): each returns to its caller and
// the nesting ends where it began.
TEST_F(OverlayDispatch, NativeNestingPastTheActiveStack)
{
    publish("nest", good_manifest());
    init_loader();
    const Outcome o = run_loop();
    EXPECT_EQ(o.regs[mips::v0], 2u) << "the last call nests once";
    EXPECT_EQ(o.regs[mips::s0], 0u);
    EXPECT_EQ(stats().native, 200u * 201u / 2u + 200u) << overlay_loader_last_msg();
    int nesting = -1;
    uint32_t inprogress = 1;
    overlay_loader_native_nesting(&nesting, &inprogress);
    EXPECT_EQ(nesting, 0);
    EXPECT_EQ(inprogress, 0u);
}

// A nesting depth set past the active stack (a caller's, put back after an
// escape) is kept, a call made there pops only what it pushed, and once
// the depth is back below the stack a native call is on it again: the
// store routine writing into a second range of its own is a
// self-modification. A negative depth is refused.
TEST_F(OverlayDispatch, NestingDepthSetPastTheActiveStackIsKept)
{
    const std::string crc = py("import zlib;d=open('" + overlay_test::kOvlDir +
                               "/loop.bin','rb').read();print('%08x'%zlib.crc32(bytes(16),zlib.crc32(d[0x200:0x220])))");
    publish("store", "F 80100200 " + crc + "\nR 80100200 20\nR 8010F000 10\n");
    for (uint32_t off = 0; off < 0x10; off += 4)
        poke(0x8010F000u + off, 0);
    init_loader();
    auto call = [&](uint32_t at) {
        cpu.gpr[mips::a0] = 0x1234u;
        cpu.gpr[mips::a1] = at;
        cpu.gpr[mips::ra] = interp_test::kStop;
        cpu.pc = 0;
        return overlay_loader_call_native(&cpu, 0x80100200u);
    };
    auto depth = [] {
        int d = -1;
        overlay_loader_native_nesting(&d, nullptr);
        return d;
    };
    ASSERT_EQ(call(0x80110000u), 1) << overlay_loader_last_msg();
    const int d0 = depth();
    for (const int d : {65, 70, 4096}) {
        SCOPED_TRACE(d);
        overlay_loader_set_native_nesting(d, 0);
        EXPECT_EQ(depth(), d);
        EXPECT_EQ(call(0x80110000u), 1);
        EXPECT_EQ(depth(), d) << "the call popped what it pushed";
        overlay_loader_set_native_nesting(d0, 0);
        EXPECT_EQ(depth(), d0);
    }
    overlay_loader_set_native_nesting(-1, 0);
    EXPECT_EQ(depth(), d0);
    const uint64_t selfmod = stats().selfmod;
    EXPECT_EQ(call(0x8010F000u), 1);
    EXPECT_EQ(stats().selfmod - selfmod, 1u);
}

// A manifest in the cache that is not a regular file, or is missing or
// empty: neither the scan nor the load waits on it, and the load's message
// names it, with the parser's reason on a line of its own.
TEST_F(OverlayDispatch, ManifestNotARegularFileIsNamed)
{
    const struct {
        const char* what;
        const char* said;
    } cases[] = {{"fifo", " is not a regular file (a FIFO)"},
                 {"directory", " is a directory"},
                 {"missing", " was not found"},
                 {"empty", ": names no function"}};
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        const std::string what = c.what;
        const std::string lib = publish("faithful", good_manifest());
        const std::string man = lib.substr(0, lib.size() - 3) + ".ranges";
        fs::remove(man);
        if (what == "fifo")
            ASSERT_EQ(mkfifo(man.c_str(), 0600), 0);
        else if (what == "directory")
            fs::create_directory(man);
        else if (what == "empty")
            psx_test::write_text(man, "");
        EXPECT_EQ(within_seconds(10, man, [&] { return overlay_loader_init((tmp_ / "cache").c_str(), "GAME", 0); }),
                  1);
        EXPECT_EQ(overlay_loader_last_msg(),
                  ("manifest refused: " + man + c.said + " -- left to the interpreter").substr(0, 255))
            << c.what;
        EXPECT_EQ(within_seconds(10, man, [&] { return load_one_dll(lib.c_str(), nullptr); }), 0);
        const std::string line = "no/empty manifest " + man + " — DLL left to interpreter";
        EXPECT_EQ(overlay_loader_last_msg(), (line + "\n" + man + c.said).substr(0, 255)) << c.what;
        run_loop();
        EXPECT_EQ(stats().native, 0u) << c.what;
        EXPECT_FALSE(fs::exists(marker_)) << c.what;
        fs::remove_all(man);
    }
}

// A library whose ELF file holds no dynamic symbol table exports nothing:
// its message says so, and nothing of it is mapped.
TEST_F(OverlayDispatch, NoDynamicSymbolTableIsNamed)
{
    const std::string lib = publish("faithful", good_manifest());
    // Every SHT_DYNSYM section header made SHT_PROGBITS.
    ASSERT_EQ(py("import struct\n"
                 "f=open('" + lib + "','r+b');d=bytearray(f.read())\n"
                 "off,=struct.unpack_from('<Q',d,0x28);n,=struct.unpack_from('<H',d,0x3c);k=0\n"
                 "for i in range(n):\n"
                 "  at=off+i*64+4\n"
                 "  if struct.unpack_from('<I',d,at)[0]==11: struct.pack_into('<I',d,at,1);k+=1\n"
                 "f.seek(0);f.write(d);print(k)"),
              "1");
    init_loader();
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), ("no export dir in " + lib).substr(0, 255));
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_FALSE(fs::exists(marker_));
}

// A load that failed while the publisher was still writing is not final:
// once the finished file is renamed into place (another size), the next
// jump that looks for it loads it, with no rescan between.
TEST_F(OverlayDispatch, FailedLoadRetriedWhenTheFileChanges)
{
    const std::string lib = publish("faithful", good_manifest());
    fs::copy_file(lib, lib + ".cut");
    fs::resize_file(lib + ".cut", fs::file_size(lib) / 3);
    fs::rename(lib + ".cut", lib);
    init_loader();
    // (The count runs on across loader sessions.)
    const uint64_t failures = stats().lazy_load_failures;
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_EQ(stats().libraries, 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("LoadLibrary(" + lib + ") failed: ", 0), 0u)
        << overlay_loader_last_msg();

    EXPECT_EQ(stats().lazy_load_failures - failures, 1u);

    // The same file is not tried again.
    overlay_loader_forget_lazy_misses();
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_EQ(stats().lazy_load_failures - failures, 1u);

    publish("faithful", good_manifest());
    // Misses are forgotten whenever code or the loaded libraries change.
    overlay_loader_forget_lazy_misses();
    run_loop();
    EXPECT_EQ(stats().libraries, 1) << overlay_loader_last_msg();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
}

// An overlay_init that is exported but resolves to null: the library is
// refused with its message, nothing of it is called, and the routine runs
// interpreted.
TEST_F(OverlayDispatch, NullInitIsRefused)
{
    const std::string lib = publish("null_init", good_manifest());
    const std::string said = "overlay_init in " + lib + " resolves to null -- rejecting whole DLL";
    init_loader();
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_EQ(overlay_loader_last_msg(), said.substr(0, 255));
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), said.substr(0, 255));
    EXPECT_EQ(stats().libraries, 0);
}

// A manifest steers what native code runs: one open to other writers, or
// a link, is refused with its name and why by the scan and by a load, and
// its library is never mapped; the same file closed to them loads.
TEST_F(OverlayDispatch, ManifestOpenToOtherWritersIsRefused)
{
    const struct {
        const char* what;
        mode_t mode;  // 0: a link to a trusted copy
        const char* said;
    } cases[] = {{"group-writable", 0664, " is writable by group or others, or not owned by this user"},
                 {"other-writable", 0646, " is writable by group or others, or not owned by this user"},
                 {"a link", 0, " is a symbolic link"}};
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        fs::remove(marker_);
        const std::string lib = publish("faithful", good_manifest());
        const std::string man = lib.substr(0, lib.size() - 3) + ".ranges";
        const std::string copy = tmp_ / "copy.ranges";
        if (c.mode) {
            ASSERT_EQ(chmod(man.c_str(), c.mode), 0);
        } else {
            fs::copy_file(man, copy, fs::copy_options::overwrite_existing);
            fs::remove(man);
            fs::create_symlink(copy, man);
        }
        init_loader();
        EXPECT_NE(std::string(overlay_loader_last_msg()).find(man + c.said), std::string::npos)
            << c.what << ": " << overlay_loader_last_msg();
        EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0) << c.what;
        EXPECT_EQ(overlay_loader_last_msg(),
                  ("no/empty manifest " + man + " — DLL left to interpreter\n" + man + c.said).substr(0, 255))
            << c.what;
        const uint64_t native = stats().native;
        run_loop();
        EXPECT_EQ(stats().native, native) << c.what;
        EXPECT_FALSE(fs::exists(marker_)) << c.what;

        fs::remove(man);
        psx_test::write_text(man, good_manifest());
        ASSERT_EQ(chmod(man.c_str(), 0644), 0);
        EXPECT_GE(overlay_loader_rescan(), 1);
        run_loop();
        EXPECT_EQ(stats().native - native, 200u) << c.what << ": " << overlay_loader_last_msg();
        EXPECT_TRUE(fs::exists(marker_)) << c.what;
    }
}

// A FIFO under a library's name, its manifest in place: refused at once,
// not waited on for a writer.
TEST_F(OverlayDispatch, FifoUnderALibrarysNameIsRefusedWithoutWaiting)
{
    const std::string lib = publish("faithful", good_manifest());
    fs::remove(lib);
    ASSERT_EQ(mkfifo(lib.c_str(), 0700), 0);
    init_loader();
    EXPECT_EQ(within_seconds(10, lib, [&] { return load_one_dll(lib.c_str(), nullptr); }), 0);
    // The last message holds 255 characters.
    EXPECT_EQ(overlay_loader_last_msg(),
              ("LoadLibrary(" + lib + ") failed: " + lib +
               ": refused: not a regular file of this user closed to other writers (or too large)")
                  .substr(0, 255));
    char why[256] = "";
    EXPECT_EQ(within_seconds(10, lib, [&] { return psx_overlay_posix_library_check_open(lib.c_str(), why, sizeof why); }),
              -1);
    EXPECT_NE(std::string(why).find("refused"), std::string::npos) << why;
    run_loop();
    EXPECT_EQ(stats().native, 0u);
}

TEST_F(OverlayDispatch, CacheOpenToOtherWritersIsRefused)
{
    const std::string lib = publish("faithful", good_manifest());
    chmod(lib.c_str(), 0777);
    init_loader();
    // The scan leaves it out of the index, saying which file and why.
    EXPECT_EQ(overlay_loader_last_msg(),
              ("overlay cache " + lib + ": refused: not a regular file owned by this user and closed to other writers")
                  .substr(0, 255));
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_FALSE(fs::exists(marker_));
    chmod(lib.c_str(), 0664);
    EXPECT_EQ(overlay_loader_rescan(), 0);
    EXPECT_EQ(overlay_loader_last_msg(),
              ("overlay cache " + lib + ": refused: not a regular file owned by this user and closed to other writers")
                  .substr(0, 255))
        << "group-writable";
    chmod(lib.c_str(), 0755);
    chmod(fs::path(lib).parent_path().c_str(), 0777);
    overlay_loader_shutdown_for_tests();
    init_loader();
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("refused"), std::string::npos) << overlay_loader_last_msg();
}

// A forced span over the cross-built loop: its calls out go through the
// trampoline and come back after their delay slots; the loop ends as plain
// interpretation leaves it.
TEST_F(OverlayDispatch, ForcedSpanEqualsPlainInterpretation)
{
    constexpr uint32_t kLoopEnd = 0x8010001Cu;  // the word after the loop's last delay slot
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    cpu.gpr[mips::ra] = 0;
    const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
    ASSERT_GT(run(0x80100000u, kLoopEnd, 4096), 0);
    const uint64_t want_cycles = psx_get_cycle_count() - c0, want_insns = g_dirty_ram_insns_run - i0;
    EXPECT_EQ(want_insns, 2u + 200u * (5u + 40u));
    const std::vector<uint32_t> want(cpu.gpr, cpu.gpr + 32);
    const uint32_t want_crc = overlay_crc32(0, g_psx_ram, 0x200000);

    psx_cycles_reset_for_boot();
    psx_cpu_state_reset(&cpu);
    cpu.gpr[mips::sp] = interp_test::kStackTop;
    load_loop();
    const uint64_t c1 = psx_get_cycle_count(), insns = g_dirty_ram_insns_run;
    ASSERT_EQ(dirty_ram_run_span(&cpu, 0x80100000u, kLoopEnd, 1000000), 1);
    EXPECT_EQ(cpu.pc, kLoopEnd);
    EXPECT_EQ(std::vector<uint32_t>(cpu.gpr, cpu.gpr + 32), want);
    EXPECT_EQ(overlay_crc32(0, g_psx_ram, 0x200000), want_crc);
    EXPECT_EQ(psx_get_cycle_count() - c1, want_cycles);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, want_insns);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u) << "the span is cleared";
}

// How a span fails: its code returning out of it, and requests it refuses.
// The routine is interpreted although a library covers it.
TEST_F(OverlayDispatch, ForcedSpanFailures)
{
    publish("faithful", good_manifest());
    init_loader();
    cpu.gpr[mips::ra] = 0x80100010u;  // the loop's return site, outside the routine's span
    cpu.gpr[mips::a0] = 5;
    EXPECT_EQ(dirty_ram_run_span(&cpu, 0x80100100u, 0x801001A0u, 1000000), 0);
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, (uint32_t)SPAN_FAIL_LEFT);
    EXPECT_EQ(f.ra, 0x80100010u);
    EXPECT_EQ(f.pc, 0x80100010u);
    EXPECT_EQ(f.insns, 40u);
    EXPECT_EQ(stats().native, 0u);

    const struct {
        const char* what;
        uint32_t start, stop;
        bool span_active;
    } invalid[] = {
        {"kseg0 start, kseg1 stop", 0x80100100u, 0xA01001A0u, false},
        {"start equals stop", 0x80100100u, 0x80100100u, false},
        {"start after stop", 0x801001A0u, 0x80100100u, false},
        {"unaligned start", 0x80100102u, 0x801001A0u, false},
        {"unaligned stop", 0x80100100u, 0x8010019Eu, false},
        {"a span already active", 0x80100100u, 0x801001A0u, true},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.what);
        if (c.span_active)
            dirty_ram_span_set(0x00100000u, 0x00100010u);
        const uint64_t insns = g_dirty_ram_insns_run;
        EXPECT_EQ(dirty_ram_run_span(&cpu, c.start, c.stop, 1000000), 0);
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, (uint32_t)SPAN_FAIL_INVALID);
        EXPECT_EQ(f.start_pc, c.start);
        EXPECT_EQ(f.stop_pc, c.stop);
        EXPECT_EQ(g_dirty_ram_insns_run, insns) << "nothing ran";
        dirty_ram_span_set(0, 0);
    }
    EXPECT_EQ(dirty_ram_run_span(nullptr, 0x80100100u, 0x801001A0u, 10), 0);
}

// The interpreted-only seal: taken only before the guest's first cycle,
// twice is fine, and while it holds nothing is loaded and the routine runs
// interpreted; lifted, the library is used again.
TEST_F(OverlayDispatch, InterpretedSealLocksLoaderAndCompiler)
{
    code_provider_init(nullptr, 0);
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->available(), 0) << "no build command configured";
    EXPECT_EQ(p->request(), 0);
    EXPECT_EQ(p->busy(), 0);
    EXPECT_EQ(code_provider_session_end_interpreted(), 1) << "lifting an unsealed run";

    publish("faithful", good_manifest());
    psx_cycles_reset_for_boot();
    ASSERT_EQ(code_provider_session_seal_interpreted(), 1);
    EXPECT_EQ(code_provider_session_seal_interpreted(), 1);
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 1);
    EXPECT_EQ(overlay_loader_init((tmp_ / "cache").c_str(), "GAME", 0), 0);
    autocompile_configure("true", nullptr);
    EXPECT_EQ(autocompile_configured(), 0);
    const std::string lib = publish("faithful", good_manifest());
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    run_loop();
    EXPECT_EQ(stats().native, 0u);
    EXPECT_FALSE(fs::exists(marker_));

    EXPECT_EQ(code_provider_session_end_interpreted(), 1);
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 0);
    init_loader();
    run_loop();
    EXPECT_EQ(stats().native, 200u);
    EXPECT_EQ(overlay_loader_session_can_seal_interpreted(), 0) << "native code has run in this session";
    psx_cycles_reset_for_boot();
    EXPECT_EQ(code_provider_session_seal_interpreted(), 0);
    EXPECT_EQ(autocompile_session_interpreted_sealed(), 0) << "the compiler's half is rolled back";
    overlay_loader_shutdown_for_tests();
    run_loop();  // the guest's clock moves
    EXPECT_EQ(code_provider_session_seal_interpreted(), 0) << "after the first guest cycle";
}

// What a publication may prepare: only a library name strictly below the
// canonical cache root, reached by any spelling but not through a link
// that leaves it, with a manifest that passes; nothing of a refused
// library runs. The commit registers the prepared image once.
TEST_F(OverlayDispatch, PublicationPrepareAndCommit)
{
    const std::string lib = publish("faithful", good_manifest());
    const fs::path outside = fs::path(tmp_.path()) / "outside";
    fs::create_directories(outside);
    chmod(outside.c_str(), 0755);
    const std::string stem = "00100000_" + crc_;
    fs::copy_file(lib, outside / (stem + ".so"));
    psx_test::write_text((outside / (stem + ".ranges")).string(), good_manifest());
    const fs::path libdir = fs::path(lib).parent_path();
    fs::copy_file(lib, libdir / "fixture.so");
    psx_test::write_text((libdir / "fixture.ranges").string(), good_manifest());
    fs::create_symlink(outside / (stem + ".so"), libdir / "00100000_00000001.so");
    psx_test::write_text((libdir / "00100000_00000001.ranges").string(), good_manifest());
    const std::string bad_stem = "00100000_00000002";
    fs::copy_file(lib, libdir / (bad_stem + ".so"));
    psx_test::write_text((libdir / (bad_stem + ".ranges")).string(), "F 80100100 " + crc_ + "\n");

    EXPECT_EQ(overlay_loader_prepare_published(lib.c_str()), nullptr) << "no loader yet";
    init_loader();
    const int libs = stats().libraries;
    const std::string canon = fs::canonical(lib).string();
    const std::string roundabout = (tmp_ / "cache/GAME/../GAME/gcc/linux-x64/") + kTag + "/" + stem + ".so";
    const struct {
        const char* what;
        std::string path;
        bool prepared;
    } cases[] = {
        {"empty", "", false},
        {"missing", (libdir / "00100000_0000000f.so").string(), false},
        {"outside the root", (outside / (stem + ".so")).string(), false},
        {"the root itself", (tmp_ / "cache"), false},
        {"not a library name", (libdir / "fixture.so").string(), false},
        {"a link that leaves the root", (libdir / "00100000_00000001.so").string(), false},
        {"a manifest that fails", (libdir / (bad_stem + ".so")).string(), false},
        {"by another spelling", roundabout, true},
    };
    for (const auto& c : cases) {
        fs::remove(marker_);
        OverlayPreparedImage* image = overlay_loader_prepare_published(c.path.c_str());
        EXPECT_EQ(image != nullptr, c.prepared) << c.what;
        EXPECT_EQ(fs::exists(marker_), c.prepared) << c.what << ": only a prepared library is mapped";
        if (image) {
            EXPECT_NE(image->handle, nullptr);
            EXPECT_EQ(std::string(image->path), canon) << c.what;
            overlay_loader_discard_prepared(image);
        }
    }
    EXPECT_EQ(stats().libraries, libs) << "preparing registers nothing";

    EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loads_allowed(), 0);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(lib.c_str())), 0) << "frozen";
    overlay_loader_set_load_freeze(0);
    EXPECT_EQ(stats().libraries, libs);
    OverlayPreparedImage* first = overlay_loader_prepare_published(lib.c_str());
    OverlayPreparedImage* second = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(first), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(second), 0) << "already loaded";
    EXPECT_EQ(stats().libraries, libs + 1);
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
}

// A seal and a preparation exclude each other through the session gate.
TEST_F(OverlayDispatch, PublicationAndSealExcludeEachOther)
{
    const std::string lib = publish("faithful", good_manifest());
    init_loader();
    const int libs = stats().libraries;
    psx_cycles_reset_for_boot();
    ASSERT_EQ(overlay_loader_session_set_interpreted(1), 1);
    fs::remove(marker_);
    EXPECT_EQ(overlay_loader_prepare_published(lib.c_str()), nullptr) << "sealed";
    EXPECT_FALSE(fs::exists(marker_));
    ASSERT_EQ(overlay_loader_session_set_interpreted(0), 1);
    OverlayPreparedImage* image = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(overlay_loader_session_set_interpreted(1), 1) << "a prepared image holds no gate";
    EXPECT_EQ(overlay_loader_commit_published(image), 0) << "a sealed session loads nothing";
    ASSERT_EQ(overlay_loader_session_set_interpreted(0), 1);
    EXPECT_EQ(stats().libraries, libs);
}

// While a preparation runs on its worker (held here inside the library's
// constructor, which opens a FIFO for writing), the session cannot be sealed.
TEST_F(OverlayDispatch, SealFailsWhileAPreparationRuns)
{
    const std::string lib = publish("faithful", good_manifest());
    init_loader();
    psx_cycles_reset_for_boot();
    const std::string fifo = tmp_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("OVERLAY_FIXTURE_MARKER", fifo.c_str(), 1);
    std::atomic<OverlayPreparedImage*> image{nullptr};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        image = overlay_loader_prepare_published(lib.c_str());
        done = true;
    });
    // Inside the gate the worker counts as a preparation (two per one); it
    // stays there until the FIFO is opened for reading.
    for (int i = 0; i < 2000 && ovl::g_session_gate.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ovl::g_session_gate.load(), 2u);
    EXPECT_EQ(overlay_loader_session_can_seal_interpreted(), 0);
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 0) << "sealed under a running preparation";
    EXPECT_FALSE(done.load());
    const int rd = open(fifo.c_str(), O_RDONLY);  // lets the constructor go on
    worker.join();
    if (rd >= 0)
        close(rd);
    ASSERT_NE(image.load(), nullptr);
    overlay_loader_discard_prepared(image.load());
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 1) << "the preparation left the gate";
    EXPECT_EQ(overlay_loader_session_set_interpreted(0), 1);
}

// A full index says so at every scan of a folder it cannot take, also
// when every library there is one it already holds.
TEST_F(OverlayDispatch, AFullIndexIsSaidAtEveryScan)
{
    const fs::path dir = fs::path(tmp_.path()) / "cache" / "GAME" / "gcc" / "linux-x64" / kTag;
    fs::create_directories(dir);
    for (fs::path p = dir; p != tmp_.path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t at = 0x00100000u + 0x100u * i;
        char name[32], man[96];
        std::snprintf(name, sizeof name, "%08X_DEADBEEF", at);
        std::snprintf(man, sizeof man, "F %08X 00000000\nR %08X 4\n", 0x80000000u | at, 0x80000000u | at);
        psx_test::write_text((dir / (std::string(name) + ".so")).string(), "x");
        psx_test::write_text((dir / (std::string(name) + ".ranges")).string(), man);
    }
    init_loader();
    ASSERT_EQ(overlay_loader_cache_count(), 4096);
    EXPECT_EQ(load_one_dll((tmp_ / "none.so").c_str(), nullptr), 0);  // another message first
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_last_msg(), ("*** CACHE INDEX FULL (4096): further DLLs in " + dir.string() +
                                          " are being IGNORED \u2014 their regions will run interpreted. Raise "
                                          "CACHE_IDX_CAP.")
                                             .substr(0, 255));
}

// Libraries built under another code-generator or configuration hash,
// while this build's own folder is empty: the last message names both
// folders.
TEST_F(OverlayDispatch, CacheUnderAnotherHashIsNamed)
{
    const std::string mismatch =
        "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile is "
        "writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). "
        "Fix overlay_autocompile_cmd's --durureiler/--runtime-include to match THIS build's framework.";
    auto expect_text = [&](const char* tier, const char* found) {
        char b[600];
        std::snprintf(b, sizeof b, mismatch.c_str(), tier, kTag, tier, found);
        return std::string(b).substr(0, 255);  // the last message holds 255 characters
    };
    const struct {
        const char* what;
        const char* tier;    // where the stray folder lies
        const char* folder;  // its name
        const char* file;    // what it holds
        bool own_library;    // this build's folder holds a library too
        const char* named;   // the tier named, null: no message
    } cases[] = {
        {"another config hash, gcc", "gcc", "cg18_729ed52c_gc12345678_f0", "00100000_DEADBEEF.so", false, "gcc"},
        {"another generator, tcc", "tcc", "cg17_00000001_gc00000000_f0", "0001a000_deadbeef_00000002.so", false, "tcc"},
        {"a library whose name would not index", "gcc", "cg18_729ed52c_gc12345678_f0", "a_b.so", false, "gcc"},
        {"a folder without a library", "gcc", "cg18_729ed52c_gc12345678_f0", "00100000_DEADBEEF.ranges", false,
         nullptr},
        {"not a library name", "gcc", "cg18_729ed52c_gc12345678_f0", "00100000_DEADBEEF.SO", false, nullptr},
        {"not a generator folder", "gcc", "old_729ed52c_gc12345678_f0", "00100000_DEADBEEF.so", false, nullptr},
        {"this build's folder is not empty", "gcc", "cg18_729ed52c_gc12345678_f0", "00100000_DEADBEEF.so", true,
         nullptr},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        fs::remove_all(tmp_ / "cache");
        if (c.own_library)
            publish("faithful", good_manifest());
        const fs::path stray = fs::path(tmp_.path()) / "cache" / "GAME" / c.tier / "linux-x64" / c.folder;
        fs::create_directories(stray);
        psx_test::write_text((stray / c.file).string(), "x");
        // Another message first, so a stale one cannot pass.
        EXPECT_EQ(load_one_dll((tmp_ / "none.so").c_str(), nullptr), 0);
        init_loader();
        const std::string msg = overlay_loader_last_msg();
        if (c.named)
            EXPECT_EQ(msg, expect_text(c.named, c.folder)) << c.what;
        else
            EXPECT_EQ(msg.find("HASH MISMATCH"), std::string::npos) << c.what << ": " << msg;
    }
}

using overlay_test::fill_candidates_to;

// A library whose functions the candidate table cannot hold is suppressed
// for good: counted as candidate overflow, never loaded, warmed up or
// retried (not even after a rescan), and reported among the loader's
// figures; one that fits exactly loads.
TEST_F(OverlayDispatch, CandidateShortfallSuppressesForGood)
{
    const std::string words = overlay_test::py("import zlib\nd=open('" + overlay_test::kOvlDir +
                                               "/loop.bin','rb').read()\n"
                                               "for k in range(9): print('%08x' % zlib.crc32(d[0x100+4*k:0x104+4*k]))");
    std::istringstream crcs(words);
    std::vector<std::string> crc(9);
    for (std::string& c : crc)
        crcs >> c;
    ASSERT_EQ(crc[8].size(), 8u) << words;
    auto manifest = [&](int n) {
        std::string m;
        for (int k = 0; k < n; ++k) {
            char b[80];
            std::snprintf(b, sizeof b, "F %08X %s\nR %08X 4\n", 0x80100100u + 4u * k, crc[k].c_str(),
                          0x80100100u + 4u * k);
            m += b;
        }
        return m;
    };
    const auto fill_to = fill_candidates_to;
    const char* shortfall = "*** CANDIDATE TABLE SHORTFALL (32768): suppressing %s (%d manifest candidates, %d slots "
                            "remain); native coverage is falling back to the interpreter";
    auto text = [&](const std::string& lib, int count, int free_slots) {
        char b[1200];
        std::snprintf(b, sizeof b, shortfall, lib.c_str(), count, free_slots);
        return std::string(b);
    };

    // 32760 candidates: nine functions do not fit.
    const std::string lib = publish("many", manifest(9));
    init_loader();
    ASSERT_EQ(overlay_loader_cache_count(), 1);
    fill_to(32760);
    const uint64_t overflow = overlay_loader_candidate_overflow();
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), text(lib, 9, 8));
    EXPECT_EQ(overlay_loader_candidate_overflow(), overflow + 9);
    EXPECT_EQ(stats().capacity_suppressed, 1);
    EXPECT_EQ(stats().candidates, 32760);
    const int entry = 0;
    overlay_image_warm_queue(&entry, 1);
    EXPECT_EQ(overlay_image_warm_state(0), 0) << "a suppressed library is not warmed up";
    EXPECT_GE(overlay_loader_rescan(), 1);
    EXPECT_EQ(stats().capacity_suppressed, 1) << "a rescan keeps the mark";
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_candidate_overflow(), overflow + 9) << "refused again without counting again";
    const uint64_t failures = stats().lazy_load_failures;
    EXPECT_EQ(ovl::try_load_region(0x80000000u, 0x100100u), 0) << "never loaded on demand";
    EXPECT_EQ(stats().lazy_load_failures, failures) << "not even tried";
    EXPECT_EQ(stats().libraries, 0);
    std::vector<char> dump(16384);
    const std::string json(dump.data(), overlay_loader_dump_json(dump.data(), dump.size()));
    psx_test::write_text(tmp_ / "d.json", json);
    EXPECT_EQ(py("import json;print(json.load(open('" + (tmp_ / "d.json") + "'))['capacity_suppressed'])"), "1");

    // Eight fit exactly; then the full table suppresses the next library,
    // counting its indexed functions.
    overlay_loader_shutdown_for_tests();
    publish("many", manifest(8));
    init_loader();
    fill_to(32760);
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 8) << overlay_loader_last_msg();
    EXPECT_EQ(stats().candidates, 32768);
    EXPECT_EQ(stats().capacity_suppressed, 0);
    const std::string second = lib.substr(0, lib.size() - 3) + "_00000002.so";
    fs::copy_file(lib, second);
    psx_test::write_text(second.substr(0, second.size() - 3) + ".ranges", manifest(9));
    EXPECT_GE(overlay_loader_rescan(), 2);
    const uint64_t full = overlay_loader_candidate_overflow();
    EXPECT_EQ(load_one_dll(second.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), text(second, 9, 0));
    EXPECT_EQ(overlay_loader_candidate_overflow(), full + 9);
    EXPECT_EQ(stats().capacity_suppressed, 1);
}

// A cache folder or game id longer than the loader keeps would name another
// folder once cut: the loader stays off and says why.
TEST_F(OverlayDispatch, TooLongACacheFolderKeepsTheLoaderOff)
{
    publish("faithful", good_manifest());
    const std::string cache = tmp_ / "cache";
    const std::string deep = cache + "/" + std::string(520 - cache.size(), 'x');
    const struct {
        std::string dir, game;
        int result;
    } cases[] = {{deep, "GAME", 0}, {cache, std::string(64, 'G'), 0}, {cache, "GAME", 1}};
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        EXPECT_EQ(overlay_loader_init(c.dir.c_str(), c.game.c_str(), 0), c.result) << c.dir.size();
        if (!c.result) {
            EXPECT_EQ(std::string(overlay_loader_last_msg()),
                      "overlay cache folder or game id too long (at most 511 and 63 characters) -- overlays run "
                      "interpreted");
        }
        run_loop();
        EXPECT_EQ(stats().native, c.result ? 200u : 0u) << c.dir.size();
    }
}

TEST_F(OverlayDispatch, DumpsParseAsJson)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();
    for (size_t cap : {size_t(16384), size_t(200), size_t(40)}) {
        std::vector<char> buf(cap);
        const size_t n = overlay_loader_dump_json(buf.data(), cap);
        ASSERT_LT(n, cap);
        psx_test::write_text(tmp_ / "d.json", std::string(buf.data(), n));
        EXPECT_EQ(py("import json;d=json.load(open('" + (tmp_ / "d.json") + "'));print(type(d).__name__)"), "dict")
            << std::string(buf.data(), n);
    }
    EXPECT_EQ(overlay_loader_dump_file(tmp_.path().c_str(), "../x.json"), 0);
    EXPECT_EQ(overlay_loader_dump_file(tmp_.path().c_str(), "a/b.json"), 0);
    ASSERT_EQ(overlay_loader_dump_file(tmp_.path().c_str(), "overlay.json"), 1);
    EXPECT_EQ(py("import json;print(json.load(open('" + (tmp_ / "overlay.json") + "'))['native'])"), "200");

    // A FIFO or a hard link at the name is replaced by a new file: the
    // dump neither waits for a reader nor writes into the linked file.
    const std::string other = tmp_ / "other.txt";
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a hard link");
        for (const char* name : {"overlay.json", "fp.json"}) {
            const std::string at = tmp_ / name;
            fs::remove(at);
            psx_test::write_text(other, "keep");
            if (fifo)
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
            else
                ASSERT_EQ(link(other.c_str(), at.c_str()), 0);
            EXPECT_TRUE(psx_test::within_seconds_writing(10, at, [&] {
                return name[0] == 'o' ? overlay_loader_dump_file(tmp_.path().c_str(), name) == 1
                                      : overlay_loader_write_fp_file(at.c_str()) >= 0;
            })) << name;
            EXPECT_TRUE(fs::is_regular_file(at)) << name;
            EXPECT_EQ(py("import json;print(type(json.load(open('" + at + "'))).__name__)"),
                      name[0] == 'o' ? "dict" : "list")
                << name;
            const std::vector<uint8_t> kept = psx_test::read_file(other);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep") << name;
        }
    }
}


// A folder holding a library built for interface version 40: the sweep
// takes it out of the index without running it, leaves its file, and marks
// nothing, so every scan sweeps the folder again.
TEST_F(OverlayDispatch, StaleLibrariesLeaveTheIndexButStayOnDisk)
{
    const std::string lib = publish("stale", good_manifest());
    const fs::path dir = fs::path(lib).parent_path();
    const fs::path current = dir / "00200000_00000001.so";
    fs::copy_file(kDir + "/fixture_faithful.so", current);
    chmod(current.c_str(), 0755);
    psx_test::write_text((dir / "00200000_00000001.ranges").string(), good_manifest());
    const std::string said = ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir.string()).substr(0, 255);
    init_loader();
    EXPECT_EQ(overlay_loader_last_msg(), said);
    ASSERT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(std::string(ovl::cache_index_path(0)), current.string());
    EXPECT_TRUE(fs::exists(lib));
    EXPECT_FALSE(fs::exists(dir / ".abi_00000029.ok"));
    EXPECT_FALSE(fs::exists(marker_)) << "the versions are read without running either library";
    EXPECT_EQ(overlay_loader_rescan(), 1);
    EXPECT_EQ(overlay_loader_last_msg(), said);
    EXPECT_TRUE(fs::exists(lib));
    EXPECT_FALSE(fs::exists(dir / ".abi_00000029.ok"));
    EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("ABI/flavor mismatch: dll=0x28 runtime=0x29", 0), 0u)
        << overlay_loader_last_msg();
}

// A folder whose libraries are all current gets its marker (an old one that
// is no file replaced by an empty file); a scan of a marked folder does not
// sweep it, one after the marker has gone does.
TEST_F(OverlayDispatch, ACurrentFolderIsMarkedAndNotSweptAgain)
{
    const std::string lib = publish("faithful", good_manifest());
    const fs::path dir = fs::path(lib).parent_path();
    const fs::path ok = dir / ".abi_00000029.ok";
    ASSERT_EQ(mkfifo(ok.c_str(), 0600), 0);
    init_loader();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(ok)));
    EXPECT_EQ(fs::file_size(ok), 0u);
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_FALSE(fs::exists(marker_)) << "nothing of the library ran";

    const fs::path stale = dir / "00200000_00000001.so";
    fs::copy_file(kDir + "/fixture_stale.so", stale);
    chmod(stale.c_str(), 0755);
    psx_test::write_text((dir / "00200000_00000001.ranges").string(), good_manifest());
    EXPECT_EQ(overlay_loader_rescan(), 2) << "a marked folder is not swept";
    EXPECT_EQ(std::string(overlay_loader_last_msg()).find("abi preflight"), std::string::npos);

    fs::remove(ok);
    EXPECT_EQ(overlay_loader_rescan(), 1);
    EXPECT_EQ(overlay_loader_last_msg(),
              ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir.string()).substr(0, 255));
    EXPECT_FALSE(fs::exists(ok));
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
}

// A version that only running the library tells is asked only once the
// library passed the checks of a load (its constructor shows the mapping);
// one whose checks fail stays in the index for the loader, and the folder
// unmarked.
TEST_F(OverlayDispatch, AVersionOnlyRunningTellsIsAskedAfterTheChecks)
{
    const struct {
        const char* what;
        std::string manifest;
        bool asked;
    } cases[] = {
        {"checks pass", good_manifest(), true},
        {"pair refused", "P 1\n" + good_manifest(), false},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        fs::remove_all(tmp_ / "cache");
        fs::remove(marker_);
        const std::string lib = publish("abi_in_memory", c.manifest);
        init_loader();
        EXPECT_EQ(fs::exists(marker_), c.asked) << c.what;
        EXPECT_EQ(fs::exists(fs::path(lib).parent_path() / ".abi_00000029.ok"), c.asked) << c.what;
        EXPECT_EQ(overlay_loader_cache_count(), 1) << c.what;
    }
}

// Every query slot a library calls gives what the runtime function gives,
// at a margin of 0 and a widened one; of them only the mod hooks count as
// calls out.
TEST_F(OverlayDispatch, LibraryCallsThroughTheQuerySlotsGetTheRuntimesAnswers)
{
    const std::string lib = publish("table", good_manifest());
    init_loader();
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
    static uint32_t seen_insn;
    PsxModHooks hooks{};
    hooks.instruction = [](CPUState*, uint32_t, uint32_t insn) { seen_insn = insn; };
    hooks.memory_address = [](CPUState*, uint32_t, uint32_t, uint32_t addr) { return addr + 0x10; };
    psx_mod_set_hooks(&hooks);
    const struct {
        int margin;
        uint32_t a0, a1, a2, a3;
    } cases[] = {
        {0, 320, 1, 0, 160}, {53, 320, 1, 0, 160}, {53, (uint32_t)-5, 0x6, 3, 100}, {0, 0x4, 0x2, 99, 0},
    };
    for (const auto& c : cases) {
        gpu_ws_set_margin_override(c.margin);
        SCOPED_TRACE(testing::Message() << "margin " << c.margin << " a0 " << c.a0);
        cpu.gpr[4] = c.a0;
        cpu.gpr[5] = c.a1;
        cpu.gpr[6] = c.a2;
        cpu.gpr[7] = c.a3;
        cpu.gpr[31] = 0;
        seen_insn = 0;
        const uint32_t outs = g_overlay_cb_outs;
        ASSERT_EQ(overlay_loader_call_native(&cpu, 0x80100100u), 1) << overlay_loader_last_msg();
        EXPECT_EQ(g_overlay_cb_outs - outs, 2u);
        EXPECT_EQ(cpu.gpr[2], (uint32_t)psx_ws_backdrop_x((int32_t)c.a0));
        EXPECT_EQ(cpu.gpr[3], psx_ws_cull_keep_result(c.a0, c.a1));
        EXPECT_EQ(cpu.gpr[8], (uint32_t)psx_ws_masked_reject(c.a0, c.a1));
        EXPECT_EQ(cpu.gpr[9], (uint32_t)psx_ws_x_margin());
        EXPECT_EQ(cpu.gpr[10], psx_ws_screen_x_bound(c.a0));
        EXPECT_EQ(cpu.gpr[11], (uint32_t)psx_ws_cull_scale((int32_t)c.a0, (int32_t)c.a3));
        EXPECT_EQ(cpu.gpr[12], (uint32_t)gte_nclip_exact_sign((int32_t)c.a0, 0x80100100u));
        EXPECT_EQ(cpu.gpr[13], psx_mod_immediate_select(c.a2));
        EXPECT_EQ(seen_insn, c.a1);
        EXPECT_EQ(cpu.gpr[14], c.a0 + 0x10);
    }
    gpu_ws_set_margin_override(-1);
    psx_mod_set_hooks(nullptr);
    EXPECT_EQ(cpu.gpr[3], 0x4u) << "the last case keeps the vanilla result";
}

// A guest call out of native code is told to the cross-call probe before
// it runs (with a0) and after it returned (with v0): the nest fixture's
// three nested calls, innermost last in and first out.
TEST_F(OverlayDispatch, CallsOutOfNativeCodeAreToldToTheCrossProbe)
{
    const std::string lib = publish("nest", good_manifest());
    init_loader();
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
    dirty_ram_diag_reset();
    dirty_ram_xprobe_watch_set("0x80100100");
    cpu.gpr[4] = 3;
    cpu.gpr[31] = 0;
    ASSERT_EQ(overlay_loader_call_native(&cpu, 0x80100100u), 1);
    EXPECT_EQ(cpu.gpr[2], 4u);
    const struct {
        int site;
        uint32_t value;
    } want[] = {{20, 2}, {20, 1}, {20, 0}, {21, 1}, {21, 2}, {21, 3}};
    ASSERT_EQ(g_xdet_seq, 6u);
    for (int i = 0; i < 6; ++i) {
        const XDetail& d = g_xdet[i];
        EXPECT_EQ(d.site, want[i].site) << i;
        EXPECT_EQ(d.ds_insn, want[i].value) << i;
        EXPECT_EQ(d.op, XOP_RES) << i;
        EXPECT_EQ(d.target, 0x80100100u) << i;
        EXPECT_EQ(d.src_pc, 0x80100108u) << i;
    }
    dirty_ram_diag_reset();
}

// The refused entry of slot 16: its owner, PC and count.
TEST_F(OverlayDispatch, ARefusedEntryIsKeptInTheBadEntryStats)
{
    const std::string lib = publish("refuse", good_manifest());
    init_loader();
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
    uint64_t count0 = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &count0);
    for (uint32_t a0 : {1u, 2u, 3u}) {
        cpu.gpr[4] = a0;
        cpu.gpr[31] = 0;
        EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80100100u), a0 & 1u ? 0 : 1) << a0;
    }
    uint32_t owner = 0, pc = 0;
    uint64_t count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(count, count0 + 2);
    EXPECT_EQ(owner, 0x80100100u);
    EXPECT_EQ(pc, 0x80100100u);
}

// A name the symbol table holds twice (two versions of it) is one export:
// the walk gives it once and the load registers it once, so the library's
// every manifest function counts as registered.
TEST_F(OverlayDispatch, AVersionedNameIsOneExport)
{
    const std::string built = kDir + "/fixture_versioned.so";
    ASSERT_EQ(psx_test::run_shell_output(std::string(PSX_NM) + " -D --defined-only " + built +
                                         " | grep -c ' func_80100100@'"),
              "2\n")
        << "the fixture holds the name twice";
    const std::vector<std::string> names = walk_export_list(built);
    EXPECT_EQ(std::count(names.begin(), names.end(), "func_80100100"), 1);

    const std::string lib = publish("versioned", good_manifest());
    init_loader();
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_last_msg(), ("loaded " + lib + " -> 1 candidates (0 no-manifest)").substr(0, 255));
    run_loop();
    EXPECT_EQ(stats().native, 200u);
}

// Exports that no manifest function names are counted (the load's message
// and the loader's counters); one export more than the candidate table
// holds is reported as the table being full.
TEST_F(OverlayDispatch, ExportsWithoutManifestAndAFullTableAreSaid)
{
    const std::string lib = publish("many", "F 80100100 00000000\nR 80100100 4\n");
    init_loader();
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_last_msg(), ("loaded " + lib + " -> 1 candidates (8 no-manifest)").substr(0, 255));
    uint32_t unregistered = 0;
    overlay_loader_get_counters(nullptr, nullptr, &unregistered, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(unregistered, 8u);

    // 8010010C exported in both spellings: two registrations for one slot.
    overlay_loader_shutdown_for_tests();
    fs::remove_all(tmp_ / "cache");
    const std::string twin = publish("twin", "F 8010010C 00000000\nR 8010010C 4\n");
    init_loader();
    fill_candidates_to(32767);
    const uint64_t overflow = overlay_loader_candidate_overflow();
    EXPECT_EQ(load_one_dll(twin.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_last_msg(),
              ("*** CANDIDATE TABLE FULL (32768): loaded " + twin +
               " -> 1 registered, 1 dropped; native coverage is falling back to the interpreter. Raise CAND_CAP.")
                  .substr(0, 255));
    EXPECT_EQ(overlay_loader_candidate_overflow(), overflow + 1);
    overlay_loader_get_counters(nullptr, nullptr, &unregistered, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(unregistered, 8u) << "counted afresh after the reset";
}
}  // namespace

// Overlay code reports its instructions through the precision hook table
// in its callbacks: the table's slots are the interpreter's own hooks.
TEST(OverlayCallbacksTable, PrecisionHooksAreTheInterpretersOwn)
{
    const OverlayCallbacks* cb = overlay_loader_callbacks();
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(cb->pgxp, static_cast<const void*>(&pgxp_hooks_table));
    EXPECT_EQ(cb->ws_sprite_tag, reinterpret_cast<void*>(&psx_ws_sprite_tag));
    const PGXPHooks* h = static_cast<const PGXPHooks*>(cb->pgxp);
    EXPECT_EQ(h->load, &psx_pgxp_load);
    EXPECT_EQ(h->store, &psx_pgxp_store);
    EXPECT_EQ(h->alu, &psx_pgxp_alu);
    EXPECT_EQ(h->muldiv, &psx_pgxp_muldiv);
    EXPECT_EQ(h->cop2, &psx_pgxp_cop2);
    PGXPHookStats a, b;
    pgxp_get_hook_stats(&a);
    pgxp_set_enabled(1);
    h->alu(nullptr, 9u << 26 | 8u << 16 | 1, 1, 0, 1);  // ADDIU $8, $0, 1
    pgxp_session_end();
    pgxp_get_hook_stats(&b);
    EXPECT_EQ(b.alu - a.alu, 1u);
}

// Every slot of the table is filled but the call log (7) and the
// observation view (63): a library calling any other one must reach the
// runtime, not address 0. The query slots are the runtime's functions.
TEST(OverlayCallbacksTable, EverySlotButTheCallLogAndObservationViewIsFilled)
{
    const OverlayCallbacks* cb = overlay_loader_callbacks();
    ASSERT_NE(cb, nullptr);
    void* slots[68];
    std::memcpy(slots, cb, sizeof slots);
    for (int i = 0; i < 68; ++i)
        EXPECT_EQ(slots[i] == nullptr, i == 7 || i == 63) << "slot " << i;
    const struct {
        size_t offset;
        int slot;
        void* fn;
    } queries[] = {
        {offsetof(OverlayCallbacks, ws_backdrop_x), 12, reinterpret_cast<void*>(&psx_ws_backdrop_x)},
        {offsetof(OverlayCallbacks, ws_x_margin), 13, reinterpret_cast<void*>(&psx_ws_x_margin)},
        {offsetof(OverlayCallbacks, ws_backdrop_value), 15, reinterpret_cast<void*>(&psx_ws_backdrop_value)},
        {offsetof(OverlayCallbacks, ws_player_x_bound), 34, reinterpret_cast<void*>(&psx_ws_player_x_bound)},
        {offsetof(OverlayCallbacks, gte_precision_store_word), 35, reinterpret_cast<void*>(&gte_precision_store_word)},
        {offsetof(OverlayCallbacks, ws_depth_bound), 36, reinterpret_cast<void*>(&psx_ws_depth_bound)},
        {offsetof(OverlayCallbacks, ws_plane_nx), 37, reinterpret_cast<void*>(&psx_ws_plane_nx)},
        {offsetof(OverlayCallbacks, ws_xclip_bound), 38, reinterpret_cast<void*>(&psx_ws_xclip_bound)},
        {offsetof(OverlayCallbacks, ws_cull_keep_result), 39, reinterpret_cast<void*>(&psx_ws_cull_keep_result)},
        {offsetof(OverlayCallbacks, ws_aspect_cone_result), 40, reinterpret_cast<void*>(&psx_ws_aspect_cone_result)},
        {offsetof(OverlayCallbacks, ws_angle_widen), 41, reinterpret_cast<void*>(&psx_ws_angle_widen)},
        {offsetof(OverlayCallbacks, ws_screen_x_bound), 44, reinterpret_cast<void*>(&psx_ws_screen_x_bound)},
        {offsetof(OverlayCallbacks, ws_masked_reject), 47, reinterpret_cast<void*>(&psx_ws_masked_reject)},
        {offsetof(OverlayCallbacks, ws_nclip_branch), 48, reinterpret_cast<void*>(&psx_ws_nclip_branch)},
        {offsetof(OverlayCallbacks, ws_cull_scale), 49, reinterpret_cast<void*>(&psx_ws_cull_scale)},
        {offsetof(OverlayCallbacks, nclip_exact_sign), 50, reinterpret_cast<void*>(&gte_nclip_exact_sign)},
        {offsetof(OverlayCallbacks, mod_immediate_select), 53, reinterpret_cast<void*>(&psx_mod_immediate_select)},
    };
    for (const auto& q : queries) {
        EXPECT_EQ(q.offset, q.slot * sizeof(void*)) << "slot " << q.slot;
        EXPECT_EQ(slots[q.slot], q.fn) << "slot " << q.slot;
    }
}

// The interface version read from a library's code: the shapes compilers
// give "return a constant" are read, anything else is left to running it.
TEST(OverlayPosix, ConstantReturnIsReadFromTheCode)
{
    const auto elf_of = [](const std::vector<uint8_t>& code, uint64_t size, uint8_t type, uint16_t machine) {
        static const char kNames[] = "\0overlay_abi\0";
        const uint64_t text_off = sizeof(Elf64_Ehdr), sym_off = text_off + 64;
        const uint64_t str_off = sym_off + 2 * sizeof(Elf64_Sym), sh_off = str_off + sizeof kNames;
        std::string f(sh_off + 4 * sizeof(Elf64_Shdr), '\0');
        put_elf_header(f, sh_off, 4, machine);
        std::memcpy(f.data() + text_off, code.data(), code.size());
        Elf64_Sym y{};
        y.st_name = 1;
        y.st_info = ELF64_ST_INFO(STB_GLOBAL, type);
        y.st_shndx = 1;
        y.st_value = 0x1000;
        y.st_size = size;
        std::memcpy(f.data() + sym_off + sizeof y, &y, sizeof y);
        std::memcpy(f.data() + str_off, kNames, sizeof kNames);
        Elf64_Shdr sh[4]{};
        sh[1].sh_type = SHT_PROGBITS;
        sh[1].sh_flags = SHF_ALLOC | SHF_EXECINSTR;
        sh[1].sh_addr = 0x1000;
        sh[1].sh_offset = text_off;
        sh[1].sh_size = 64;
        sh[2].sh_type = SHT_DYNSYM;
        sh[2].sh_offset = sym_off;
        sh[2].sh_size = 2 * sizeof(Elf64_Sym);
        sh[2].sh_entsize = sizeof(Elf64_Sym);
        sh[2].sh_link = 3;
        sh[3].sh_type = SHT_STRTAB;
        sh[3].sh_offset = str_off;
        sh[3].sh_size = sizeof kNames;
        std::memcpy(f.data() + sh_off, sh, sizeof sh);
        return f;
    };
    using B = std::vector<uint8_t>;
    const B mov41 = {0xB8, 0x29, 0, 0, 0, 0xC3};
    const struct {
        const char* what;
        B code;
        uint64_t size;
        uint8_t type;
        uint16_t machine;
        int result;
        int32_t value;
    } cases[] = {
        {"mov, ret", mov41, 6, STT_FUNC, EM_X86_64, 1, 41},
        {"mark, frame, pop", {0xF3, 0x0F, 0x1E, 0xFA, 0x55, 0x48, 0x89, 0xE5, 0xB8, 0x28, 0, 0, 0, 0x5D, 0xC3}, 15,
         STT_FUNC, EM_X86_64, 1, 40},
        {"frame, leave", {0x55, 0x48, 0x89, 0xE5, 0xB8, 0x29, 0, 0, 0, 0xC9, 0xC3}, 11, STT_FUNC, EM_X86_64, 1, 41},
        {"xor, rep ret", {0x31, 0xC0, 0xF3, 0xC3}, 4, STT_FUNC, EM_X86_64, 1, 0},
        {"read from memory", {0x8B, 0x05, 0, 0, 0, 0, 0xC3}, 7, STT_FUNC, EM_X86_64, 0, 0},
        {"frame not undone", {0x55, 0x48, 0x89, 0xE5, 0xB8, 0x29, 0, 0, 0, 0xC3}, 10, STT_FUNC, EM_X86_64, 0, 0},
        {"ret past its size", mov41, 5, STT_FUNC, EM_X86_64, 0, 0},
        {"a data symbol", mov41, 6, STT_OBJECT, EM_X86_64, 0, 0},
        {"another machine", mov41, 6, STT_FUNC, EM_AARCH64, 0, 0},
    };
    TempDir d;
    const auto read = [](const std::string& path, const char* name, int32_t* v) {
        const int fd = open(path.c_str(), O_RDONLY);
        char why[256] = "";
        const int r = psx_overlay_posix_elf_constant_return(fd, name, v, why, sizeof why);
        if (fd >= 0)
            close(fd);
        return r;
    };
    for (const auto& c : cases) {
        const std::string lib = d / "lib.so";
        psx_test::write_text(lib, elf_of(c.code, c.size, c.type, c.machine));
        int32_t v = -7;
        EXPECT_EQ(read(lib, "overlay_abi", &v), c.result) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(v, c.value) << c.what;
        }
    }
    int32_t v = 0;
    EXPECT_EQ(read(d / "lib.so", "overlay_pair_id", &v), -2) << "not exported";
    psx_test::write_text(d / "bad.so", "not an ELF file");
    EXPECT_EQ(read(d / "bad.so", "overlay_abi", &v), -1);
    // The fixtures as the host compiler built them.
    EXPECT_EQ(read(kDir + "/fixture_faithful.so", "overlay_abi", &v), 1);
    EXPECT_EQ(v, 41);
    EXPECT_EQ(read(kDir + "/fixture_stale.so", "overlay_abi", &v), 1);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(read(kDir + "/fixture_abi_in_memory.so", "overlay_abi", &v), 0);
}

// The backend choice: the configured word, then PSX_OVERLAY_BACKEND over
// it; unknown words fall back; "auto" settles on gcc only with a toolchain.
TEST(OverlayBackend, ResolveAndNames)
{
    const struct {
        const char* config;
        const char* env;  // null: unset
        int gcc;
        OverlayBackend want;
    } cases[] = {
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC},      {nullptr, nullptr, 0, OVERLAY_BACKEND_TCC},
        {"", nullptr, 1, OVERLAY_BACKEND_GCC},           {"tcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"gcc", nullptr, 0, OVERLAY_BACKEND_GCC},        {"auto-no-gcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"GCC", nullptr, 0, OVERLAY_BACKEND_TCC},        {"tcc", "gcc", 0, OVERLAY_BACKEND_GCC},
        {"gcc", "nonsense", 0, OVERLAY_BACKEND_GCC},     {"tcc", "", 1, OVERLAY_BACKEND_TCC},
        {"gcc", "auto", 0, OVERLAY_BACKEND_TCC},         {nullptr, "auto-no-gcc", 1, OVERLAY_BACKEND_TCC},
    };
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        const std::string what = std::string(c.config ? c.config : "(null)") + " / " + (c.env ? c.env : "(unset)");
        EXPECT_EQ(overlay_backend_resolve(c.config, c.gcc), c.want) << what;
        EXPECT_EQ(overlay_backend_active(), c.want) << what;
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    const struct {
        int value;
        const char* name;
    } names[] = {{OVERLAY_BACKEND_AUTO, "auto"}, {OVERLAY_BACKEND_GCC, "gcc"},       {OVERLAY_BACKEND_TCC, "tcc"},
                 {OVERLAY_BACKEND_AUTO_NO_GCC, "auto-no-gcc"}, {2, "auto"}, {-1, "auto"}};
    for (const auto& n : names)
        EXPECT_STREQ(overlay_backend_name(n.value), n.name) << n.value;
    // The code provider resolves it from what start-up hands it.
    code_provider_init("tcc", 1);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
    code_provider_init(nullptr, 1);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_GCC);
    code_provider_init(nullptr, 0);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
}

// A library handle is released; null is ignored.
TEST(OverlayLibrary, CloseReleasesAHandle)
{
    overlay_library_close(nullptr);
    TempDir d;
    const std::string copy = d / "lib.so";
    fs::copy_file(kDir + "/fixture_many.so", copy);
    void* h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    overlay_library_close(h);
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
