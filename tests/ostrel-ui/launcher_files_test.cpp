// The launcher library's own file helpers: checksums against Python's zlib
// and hashlib, IPS/IPS32/BPS patches made by an encoder written from the
// published formats, and new memory cards against the runtime's image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controllers/memcard.h"
#include "launcher_model.h"
#include "memcard_formatter.h"
#include "ostrelui_checksums.h"
#include "rom_patch.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// Writes two lower-case digits per byte, high nibble first, which is the form Python's hexdigest()
// prints, so results compare as plain strings: 0xCB gives k[12] and k[11], "cb".
std::string hex(const uint8_t* p, size_t n)
{
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// Sizes around the 64-byte block and its 56-byte padding edge, and 64 MiB.
TEST(LauncherChecksums, EqualPythonZlibAndHashlib)
{
    TempDir dir;
    // SHA-1 and SHA-256 padding adds one 0x80 byte and an 8-byte length. 55 bytes still fit one
    // block (55 + 1 + 8 = 64) while 56 spill into a second; 119 and 120 are the same edge one
    // block later.
    const std::vector<size_t> sizes = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 64u << 20};
    std::string script = "import hashlib, zlib, sys\n"
                         "for p in sys.argv[1:]:\n"
                         "    d = open(p, 'rb').read()\n"
                         "    print('%08x %s %s' % (zlib.crc32(d), hashlib.sha1(d).hexdigest(), "
                         "hashlib.sha256(d).hexdigest()))\n";
    psx_test::write_text(dir.path() / "h.py", script);
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::string> argv = {PSX_PYTHON, dir / "h.py"};
    // A fixed seed makes the same bytes on every run, so a failure can be repeated. The state
    // carries on from file to file, and the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    uint32_t x = 0x12345678;
    for (size_t n : sizes) {
        std::vector<uint8_t> d(n);
        for (auto& b : d) {
            x = x * 1103515245u + 12345u;
            b = (uint8_t)(x >> 24);
        }
        const std::string p = dir / ("f" + std::to_string(n));
        psx_test::write_file(p, d);
        // The script prints one line per argument in order, so argv and files must grow together:
        // line i of the output is matched with files[i] below.
        argv.push_back(p);
        files.push_back(std::move(d));
    }
    const auto r = psx_test::run(argv);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    for (size_t i = 0; i < files.size(); ++i) {
        std::string crc, sha1, sha256;
        ASSERT_TRUE(lines >> crc >> sha1 >> sha256) << r.output;
        const auto& d = files[i];
        // Eight digits and the terminating NUL. The %08x here matches the script's format, keeping
        // leading zeros and lower case.
        char mine[9];
        std::snprintf(mine, sizeof mine, "%08x", ostrelui_crc32_compute(d.data(), d.size()));
        EXPECT_EQ(mine, crc) << "size " << d.size();
        uint8_t s1[20], s256[32];
        char s1hex[41];
        ostrelui_sha1_compute(d.data(), d.size(), s1);
        ostrelui_sha1_hex(s1, s1hex);
        EXPECT_EQ(std::string(s1hex), sha1) << "size " << d.size();
        ostrelui_sha256_compute(d.data(), d.size(), s256);
        EXPECT_EQ(hex(s256, 32), sha256) << "size " << d.size();
    }
}

// Adopted cartridge images are hashed without their header: Python skips
// 512 bytes when the size modulo 1024 is 512 (a copier header) and 16 for
// an iNES file longer than 16 bytes, and hashes the rest.
TEST(LauncherChecksums, AdoptedImagesHashTheirBodyLikePython)
{
    TempDir dir;
    // The iNES test comes first and the copier test is its elif, so at most one header is removed.
    // The CRC is printed with %08X because the model's CRC text is upper case, while both digests
    // stay lower case.
    std::string script = "import hashlib, zlib, sys\n"
                         "for p in sys.argv[1:]:\n"
                         "    d = open(p, 'rb').read()\n"
                         "    if len(d) > 16 and d[:4] == b'NES\\x1a': d = d[16:]\n"
                         "    elif len(d) % 1024 == 512: d = d[512:]\n"
                         "    print('%08X %s %s' % (zlib.crc32(d), hashlib.sha1(d).hexdigest(), "
                         "hashlib.sha256(d).hexdigest()))\n";
    psx_test::write_text(dir.path() / "h.py", script);
    struct Image {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Image> images;
    uint32_t x = 0x9E3779B9u;
    // Captures x by reference, so each call continues the sequence and no two images begin from
    // the same state.
    auto noise = [&x](size_t n) {
        std::vector<uint8_t> d(n);
        for (auto& b : d) {
            x = x * 1664525u + 1013904223u;
            b = (uint8_t)(x >> 24);
        }
        return d;
    };
    images.push_back({"one.sfc", noise(1)});
    // 1049088 bytes leave 512 modulo 1024, so the first 512 are skipped and exactly 1 MiB is
    // hashed.
    images.push_back({"copier.sfc", noise((1u << 20) + 512)});
    // 512 modulo 1024 is also 512, so the whole file counts as header and the expected values are
    // those of zero bytes. The model must still report it as unchecked, unlike the file of length
    // zero at the end.
    images.push_back({"tiny.sfc", noise(512)});
    images.push_back({"big.sfc", noise(64u << 20)});
    std::vector<uint8_t> ines = noise(40 * 1024 + 16);
    // Overwrites the first four noise bytes with the iNES signature. The size is 40976, so 40960
    // bytes remain after the 16-byte header.
    ines[0] = 'N', ines[1] = 'E', ines[2] = 'S', ines[3] = 0x1A;
    images.push_back({"game.nes", ines});
    // Has the signature but is exactly 16 bytes long, not longer, so nothing is skipped and all 16
    // bytes are hashed.
    std::vector<uint8_t> short_ines = {'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    images.push_back({"short.nes", short_ines});
    std::vector<std::string> argv = {PSX_PYTHON, dir / "h.py"};
    for (const Image& im : images) {
        psx_test::write_file(dir / im.name, im.data);
        argv.push_back(dir / im.name);
    }
    const auto r = psx_test::run(argv);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    // One model takes every image in turn, so each call has to replace the results of the one
    // before.
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    for (const Image& im : images) {
        std::string crc, sha1, sha256;
        ASSERT_TRUE(lines >> crc >> sha1 >> sha256) << r.output;
        launcher_model_set_rom(m.get(), (dir / im.name).c_str());
        EXPECT_EQ(m->rom_verdict, LNG_ROM_UNCHECKED) << im.name;
        EXPECT_EQ(std::string(m->rom_crc32_hex), crc) << im.name;
        EXPECT_EQ(std::string(m->rom_sha1_hex), sha1) << im.name;
        EXPECT_EQ(std::string(m->rom_sha256_hex), sha256) << im.name;
    }
    // An empty image has nothing to hash.
    psx_test::write_file(dir / "empty.sfc", {});
    // Runs after images that filled the checksum fields, so the empty CRC text below also shows
    // that old results are cleared.
    launcher_model_set_rom(m.get(), (dir / "empty.sfc").c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_UNREADABLE);
    EXPECT_STREQ(m->rom_detail, "This file is empty.");
    EXPECT_STREQ(m->rom_crc32_hex, "");
    launcher_model_release(m.get());
}

TEST(LauncherChecksums, PublishedVectors)
{
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    // Sized for SHA-256; the SHA-1 calls use only its first 20 bytes.
    uint8_t d[32];
    char h[41];
    ostrelui_sha1_compute(abc, 3, d);
    ostrelui_sha1_hex(d, h);
    EXPECT_STREQ(h, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A null pointer is valid input when the length is zero, here and in the SHA-256 and CRC calls
    // below.
    ostrelui_sha1_compute(nullptr, 0, d);
    ostrelui_sha1_hex(d, h);
    EXPECT_STREQ(h, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    ostrelui_sha256_compute(nullptr, 0, d);
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ostrelui_crc32_compute(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(ostrelui_crc32_compute(nullptr, 0), 0u);
}

// Every case the encoder wrote: a patch that must apply gives the target
// byte for byte; one that must be refused gives false, leaves the outputs
// untouched and, for BPS, allocates nothing.
TEST(LauncherPatches, EncoderCasesApplyOrAreRefused)
{
    TempDir dir;
    // The script writes its files and cases.txt into the directory it is given. Each case is five
    // whitespace-separated fields, the last being 1 when the patch must apply and 0 when it must
    // be refused.
    const auto r = psx_test::run({PSX_PYTHON, PSX_PATCH_CASES, dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream manifest(dir / "cases.txt");
    std::string name, src, tgt, patch;
    int ok = 0, cases = 0;
    while (manifest >> name >> src >> tgt >> patch >> ok) {
        ++cases;
        SCOPED_TRACE(name);
        const auto s = psx_test::read_file(dir / src), t = psx_test::read_file(dir / tgt),
                   p = psx_test::read_file(dir / patch);
        // Marker values that no successful call would leave, so a refused patch that writes either
        // output is noticed. The pointer is only compared, never followed.
        uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
        size_t out_len = 12345;
        const uint64_t allocs = rom_patch_allocations();
        const bool applied = rom_patch_apply(s.data(), s.size(), p.data(), p.size(), &out, &out_len);
        if (ok) {
            // Has to stop the test on failure: going on would pass the marker pointer to memcmp
            // and free.
            ASSERT_TRUE(applied);
            ASSERT_EQ(out_len, t.size());
            EXPECT_TRUE(out_len == 0 || std::memcmp(out, t.data(), t.size()) == 0);
            // A successful call hands the buffer to the caller, who releases it with free.
            std::free(out);
        } else {
            EXPECT_FALSE(applied);
            EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1));
            EXPECT_EQ(out_len, 12345u);
            // Only these three refusals are held to the allocation count; for the others the
            // return value and the outputs are checked.
            if (name == "bps_patch_crc" || name == "bps_wrong_source" || name == "bps_over_cap") {
                EXPECT_EQ(rom_patch_allocations(), allocs) << "refused only after allocating";
            }
        }
    }
    // The loop ends quietly on a missing manifest or a field that does not parse, so the count is
    // what shows that every case ran.
    EXPECT_EQ(cases, 18);
}

TEST(LauncherPatches, FormatDetectionAndArguments)
{
    struct Case {
        const char* bytes;
        size_t len;
        IpsPatchFormat want;
    } cases[] = {
        {"PAT", 3, IPS_PATCH_UNKNOWN},   {"BPS1", 4, IPS_PATCH_BPS},       {"PATC", 4, IPS_PATCH_UNKNOWN},
        {"PATCH", 5, IPS_PATCH_CLASSIC}, {"IPS32", 5, IPS_PATCH_IPS32},    {"BPS", 3, IPS_PATCH_UNKNOWN},
        {"XPATCH", 6, IPS_PATCH_UNKNOWN}, {"IPS3", 4, IPS_PATCH_UNKNOWN},
    };
    // The length is passed apart from the text, and a signature counts only when it is complete
    // and at the very start: "PATC" and "XPATCH" are both unknown.
    for (const auto& c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.bytes), c.len), c.want) << c.bytes;
    // Signature and end mark with no record between them, a valid patch that changes nothing.
    const auto* p = reinterpret_cast<const uint8_t*>("PATCHEOF");
    uint8_t* out = nullptr;
    size_t len = 0;
    EXPECT_FALSE(ips_apply(nullptr, 4, p, 8, &out, &len));  // a length without a source
    EXPECT_FALSE(ips_apply(nullptr, 0, p, 8, nullptr, &len));
    EXPECT_TRUE(ips_apply(nullptr, 0, p, 8, &out, &len));
    EXPECT_EQ(len, 0u);
    std::free(out);
    // BPS is not IPS.
    EXPECT_FALSE(ips_apply(nullptr, 0, reinterpret_cast<const uint8_t*>("BPS1xxxxxxxxxxxxxxxxxxx"), 23, &out, &len));
    // An IPS record beyond the cap is refused, not allocated.
    const uint8_t far[] = {'I', 'P', 'S', '3', '2', 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x04, 'a', 'b', 'c', 'd',
                           'E', 'E', 'O', 'F'};
    // The record's big-endian offset is 0xFFFFFF00 and its size 4, so applying it would need an
    // output of 0xFFFFFF04 bytes, nearly 4 GiB.
    const uint64_t allocs = rom_patch_allocations();
    EXPECT_FALSE(ips_apply(nullptr, 0, far, sizeof far, &out, &len));
    EXPECT_EQ(rom_patch_allocations(), allocs + 1);  // only the empty source's starting buffer
}

// The card the launcher makes equals the runtime's and Python's, has the
// documented bytes, and never replaces a file.
TEST(LauncherMemcard, NewCardEqualsTheRuntimesAndNeverOverwrites)
{
    TempDir dir;
    const std::string path = dir / "card1.mcd";
    ASSERT_EQ(ostrelui_memcard_format_file(path.c_str()), 0);
    const auto mine = psx_test::read_file(path);
    // Stops here on a wrong size, since the fixed indexes below would otherwise read past the end.
    // 131072 bytes are 1024 frames of 128.
    ASSERT_EQ(mine.size(), 131072u);
    std::vector<uint8_t> runtime(MEMCARD_SIZE);
    memcard_format_image(runtime.data());
    EXPECT_EQ(mine, runtime);
    ASSERT_EQ(psx_test::run({PSX_PYTHON, PSX_MAKE_CARD, dir / "py.mcd"}).status, 0);
    EXPECT_EQ(mine, psx_test::read_file(dir / "py.mcd"));
    EXPECT_EQ(mine[0], 'M');
    EXPECT_EQ(mine[1], 'C');
    // The last byte of a frame is the XOR of the 127 before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    // In the next frame the two 0xFF bytes cancel out, leaving 0xA0 at byte 255.
    EXPECT_EQ(mine[127], 0x0E);
    EXPECT_EQ(mine[128], 0xA0);
    EXPECT_EQ(mine[136], 0xFF);
    EXPECT_EQ(mine[137], 0xFF);
    EXPECT_EQ(mine[255], 0xA0);
    // Frame 16 starts at 16 * 128 = 2048. Four 0xFF bytes XOR to zero, hence the 0x00 checksum at
    // 2048 + 127 = 2175.
    for (int i = 2048; i < 2052; ++i)
        EXPECT_EQ(mine[i], 0xFF);
    EXPECT_EQ(mine[2175], 0x00);
    for (int i = 4608; i < 8064; ++i)
        ASSERT_EQ(mine[i], 0) << i;
    // Frame 63, the last of the first 8 KiB block, repeats the header frame.
    EXPECT_EQ(0, std::memcmp(mine.data() + 8064, mine.data(), 128));
    for (size_t i = 8192; i < mine.size(); ++i)
        ASSERT_EQ(mine[i], 0xFF) << i;
    EXPECT_EQ(ostrelui_memcard_frame_checksum(mine.data()), 0x0E);

    // Existing files, a dangling link and a folder stay as they were.
    psx_test::write_text(dir / "taken.mcd", "precious");
    // The link's target does not exist, so a check that follows links would find the path free and
    // a plain open for writing would create "nowhere".
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "link.mcd").c_str()), 0);
    ::mkdir((dir / "folder.mcd").c_str(), 0700);
    for (const char* n : {"taken.mcd", "link.mcd", "folder.mcd", "card1.mcd"})
        EXPECT_EQ(ostrelui_memcard_format_file((dir / n).c_str()), -1) << n;
    const auto taken = psx_test::read_file(dir / "taken.mcd");
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "precious");
    struct stat st;
    // stat must still fail, which shows that nothing was written through the link.
    EXPECT_NE(::stat((dir / "nowhere").c_str(), &st), 0);
    EXPECT_EQ(ostrelui_memcard_format_file(""), -1);
    EXPECT_EQ(ostrelui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(ostrelui_memcard_format_file((dir / "no/such/folder.mcd").c_str()), -1);
    // Nothing half-made is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        ++entries;
    }
    // The five are card1.mcd, py.mcd, taken.mcd, link.mcd and folder.mcd; a leftover under any
    // other name would raise the count.
    EXPECT_EQ(entries, 5);
}

}  // namespace
