// Donor media through the image reader: one disc as BIN/CUE and as CHD
// gives the bytes and the SHA-256 Python computes over the BIN's data
// track; a cooked ISO cannot stand in for raw Mode 2; N64 images load to
// one byte order.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_media.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// What a load is asked to confirm: the byte count after each sector has been cut, and the
// lowercase hex SHA-256 of those bytes joined in order.
struct Expected {
    uint64_t size;
    std::string sha256;
};

// Size and digest of the data track of the cue's BIN, sectors cut to
// [start, start + length) each.
Expected python_track(int start, int length)
{
    // The data track ends where track 2 begins, at the first INDEX 00 or 01 listed for it. A
    // position of 00:10:20 means (0 * 60 + 10) * 75 + 20 = 770 sectors of 2352 bytes. The cue must
    // have a second track; without one the script raises, and the status check fails.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import hashlib, os, re, sys\n"
         "cue, start, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
         "text = open(cue).read()\n"
         "binname = re.search(r'FILE \"([^\"]+)\"', text).group(1)\n"
         "track2 = text.split('TRACK 02', 1)[1]\n"
         "m, s, f = map(int, re.search(r'INDEX 0[01] (\\d+):(\\d+):(\\d+)', track2).groups())\n"
         "sectors = (m * 60 + s) * 75 + f\n"
         "data = open(os.path.join(os.path.dirname(cue), binname), 'rb').read()\n"
         "out = b''.join(data[i * 2352 + start:i * 2352 + start + length] for i in range(sectors))\n"
         "print(len(out), hashlib.sha256(out).hexdigest())\n",
         MOD_DONOR_CUE, std::to_string(start), std::to_string(length)});
    EXPECT_EQ(r.status, 0) << r.output;
    Expected e{};
    char sha[65] = {};
    unsigned long long size = 0;
    // The field width of 64 leaves room for the terminator in sha. These checks are EXPECT because
    // the fatal ASSERT forms need a function that returns void.
    EXPECT_EQ(std::sscanf(r.output.c_str(), "%llu %64s", &size, sha), 2) << r.output;
    e.size = size;
    e.sha256 = sha;
    return e;
}

}  // namespace

TEST(ModMedia, DiscFormatsGiveTheSameBytesFromCueAndChd)
{
    struct Format {
        const char* name;
        int start, length;
    };
    // 16 + 2336 = 2352 keeps the rest of the sector after its sync and header, subheader included.
    // 24 + 2048 also skips the 8-byte subheader and keeps just the user data.
    for (const Format& f : {Format{"psx-mode2", 16, 2336}, Format{"psx-disc", 24, 2048}}) {
        const Expected want = python_track(f.start, f.length);
        // Stops here if the script failed and left size 0, since nothing after this would mean
        // anything.
        ASSERT_GT(want.size, 16u * 2048);
        for (const char* path : {MOD_DONOR_CUE, MOD_DONOR_CHD}) {
            ModBytes bytes;
            std::string error;
            ASSERT_TRUE(load_mod_media(path, f.name, want.size, want.sha256, bytes, &error))
                << f.name << " " << path << ": " << error;
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->size(), want.size);
            EXPECT_EQ(mod_sha256_hex(bytes->data(), bytes->size()), want.sha256);
        }
        ModBytes bytes;
        std::string error;
        // The digest is right and the size is one sector too long, so the refusal has to come from
        // the size check.
        EXPECT_FALSE(load_mod_media(MOD_DONOR_CUE, f.name, want.size + f.length, want.sha256, bytes, &error));
        EXPECT_NE(error.find("data-track size does not match"), std::string::npos) << error;
        EXPECT_FALSE(bytes);
    }
    // The cooked ISO has the right user data but no subheaders.
    const Expected mode2 = python_track(16, 2336);
    ModBytes bytes;
    std::string error;
    // Size and digest are the true ones for raw Mode 2, so what is refused is the ISO's sector
    // form and not a wrong expectation.
    EXPECT_FALSE(load_mod_media(MOD_DONOR_ISO, "psx-mode2", mode2.size, mode2.sha256, bytes, &error));
    EXPECT_EQ(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
}

TEST(ModMedia, FileAndN64Rules)
{
    psx_test::TempDir dir;
    std::vector<uint8_t> rom(64);
    const uint8_t head[4] = {0x80, 0x37, 0x12, 0x40};
    // Bytes after the header are i * 13 modulo 256, so byte 20 is 260 - 256 = 4. No two of them
    // are equal, so a misplaced byte shows.
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = i < 4 ? head[i] : uint8_t(i * 13);
    const std::string sha = mod_sha256_hex(rom.data(), rom.size());
    // The header 80 37 12 40 becomes 37 80 40 12 with pairs swapped, and 40 12 37 80 with each
    // word reversed.
    std::vector<uint8_t> swapped = rom, reversed = rom;
    for (size_t i = 0; i < rom.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < rom.size(); i += 4) {
        std::swap(reversed[i], reversed[i + 3]);
        std::swap(reversed[i + 1], reversed[i + 2]);
    }
    // All three loads are given the digest of the z64 bytes, so the v64 and n64 files can pass
    // only if they are hashed after reordering.
    for (const auto& [name, bytes] : {std::pair{"z64", rom}, std::pair{"v64", swapped}, std::pair{"n64", reversed}}) {
        psx_test::write_file(dir / name, bytes);
        ModBytes out;
        std::string error;
        ASSERT_TRUE(load_mod_media(dir / name, "n64-rom", 64, sha, out, &error)) << name << ": " << error;
        EXPECT_EQ(*out, rom) << name;
    }
    struct Case {
        const char* format;
        uint64_t size;
        std::string sha;
        std::string error;
    };
    std::string upper = sha;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Each row spoils one argument of a request that is otherwise good for the z64 file written by
    // the loop above. The digest must be lowercase, and size 0 is refused as invalid before any
    // comparison with the file.
    const Case cases[] = {
        {"file", 64, upper, "invalid donor size or SHA-256"},
        {"file", 0, sha, "invalid donor size or SHA-256"},
        {"file", 63, sha, "donor file size does not match: " + (dir / "z64") + " is 64 bytes, not 63"},
        {"file", 64, std::string(64, '0'), "donor SHA-256 does not match"},
        {"gba-rom", 64, sha, "unsupported donor media format"},
    };
    for (const Case& c : cases) {
        ModBytes out;
        std::string error;
        EXPECT_FALSE(load_mod_media(dir / "z64", c.format, c.size, c.sha, out, &error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(out);
    }
    ModBytes out;
    std::string error;
    // The same request unspoiled succeeds, which shows that the rows above fail for the field they
    // change.
    EXPECT_TRUE(load_mod_media(dir / "z64", "file", 64, sha, out, &error)) << error;
    EXPECT_FALSE(load_mod_media(dir.path(), "file", 64, sha, out, &error)) << "a folder is no donor";
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}
