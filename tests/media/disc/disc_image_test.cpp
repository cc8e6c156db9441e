// Disc images as start-up sees them: which file is mounted for a pick, the
// identity of a disc in each container, its digests against sha256sum and
// zlib, and the boot executable found through SYSTEM.CNF.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/disc_boot_image.h"
#include "media/disc_content_hash.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "media/disc_toc_fingerprint.h"
#include "ostrel_image/image_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// A non-zero exit is a non-fatal failure, so the caller still gets whatever the tool printed.
// Trailing line ends are cut so that the text compares equal to a bare digest.
std::string tool_output(const std::vector<std::string>& argv)
{
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// sha256sum prints the digest, blanks and the path; cutting at the first space keeps the digest
// alone. Without a space, find gives npos and the whole line comes back.
std::string sha256sum_of(const std::string& path)
{
    const std::string line = tool_output({PSX_SHA256SUM, path});
    return line.substr(0, line.find(' '));
}

// Python prints the checksum as an unsigned decimal, which needs all 32 bits. std::stoul throws
// when the output does not start with a number, so a Python run that fails ends the calling test
// instead of comparing against a wrong value.
uint32_t zlib_crc32_of(const std::string& path)
{
    return uint32_t(std::stoul(tool_output(
        {PSX_PYTHON, "-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", path})));
}

// The path tests need files that exist, not files that hold a disc: 4096 is no multiple of 2352,
// yet the sheets below declare MODE2/2352 tracks and must still resolve.
void touch(const fs::path& p, size_t bytes = 4096) { psx_test::write_file(p, std::vector<uint8_t>(bytes, 0)); }

}  // namespace

// ---- which file is mounted ----

TEST(DiscPath, ChdAndUnknownExtensionsAreMountedAsPicked)
{
    psx_test::TempDir dir;
    // Neither file is created: the pick must come back unchanged, as both mount and data, with
    // nothing at that path.
    for (const char* name : {"x.CHD", "game.mds"}) {
        const fs::path p = dir.path() / name;
        const DiscPathResolution r = resolve_disc_path(p);
        EXPECT_EQ(r.mount, p) << name;
        EXPECT_EQ(r.data, p) << name;
        EXPECT_FALSE(r.from_cue || r.upgraded_to_cue || r.cue_fallback) << name;
        EXPECT_TRUE(r.note.empty()) << name;
    }
}

TEST(DiscPath, UsableCueMountsTheSheetWithItsDataTrackFile)
{
    psx_test::TempDir dir;
    touch(dir.path() / "audio.bin");
    touch(dir.path() / "data.bin");
    touch(dir.path() / "more.bin");
    // The data track is second, between two audio tracks, so the expected data file can only come
    // from the TRACK modes. Taking the first or the last FILE would give audio.bin or more.bin.
    psx_test::write_text(dir.path() / "three.cue",
                         "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "FILE \"data.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"more.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(dir.path() / "three.cue");
    EXPECT_TRUE(r.from_cue);
    EXPECT_FALSE(r.upgraded_to_cue);
    // The two results differ here: the sheet is what gets mounted, while data names the one file
    // that holds the data track.
    EXPECT_EQ(r.mount, dir.path() / "three.cue");
    EXPECT_EQ(r.data, dir.path() / "data.bin");
    EXPECT_TRUE(r.note.empty());
}

TEST(DiscPath, BrokenCueSheetsFallBackOrSayWhy)
{
    struct Case {
        const char* what;
        const char* cue;
        std::vector<const char*> files;  // created beside the sheet
        const char* mounted;             // file name, or "" for the sheet itself
        // The exact text expected, or nullptr where the wording is left open and only the general
        // checks at the end of the loop apply.
        const char* note;
    };
    // The two fallbacks are found differently: game.img is not named in its sheet but shares the
    // stem "game", while data.bin has another stem and is named by a FILE line. In the latter case
    // one missing WAVE file makes the whole sheet unusable although its data track is present.
    const std::vector<Case> cases = {
        {"missing file, image beside", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {"game.img"}, "game.img",
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.img\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing file, nothing beside", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {}, "", "The cue sheet \"game.cue\" references files that are not next to it: \"gone.bin\"."},
        {"only a WAVE file", "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", {"song.wav"}, "",
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"BINARY data and a missing WAVE",
         "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         {"data.bin"}, "data.bin",
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"no FILE", "REM nothing here\n", {}, "", "The cue sheet \"game.cue\" names no FILE."},
        {"malformed line, files present", "FILE \"data.bin\" BINARY\n  TRACK xx MODE2/2352\n    INDEX 01 00:00:00\n",
         {}, "", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, or an image created for one case could serve as the
        // fallback of the next.
        psx_test::TempDir dir;
        psx_test::write_text(dir.path() / "game.cue", c.cue);
        for (const char* f : c.files) touch(dir.path() / f);
        const DiscPathResolution r = resolve_disc_path(dir.path() / "game.cue");
        // An empty name means that no replacement is expected: mount and data then both stay on
        // the sheet that was picked.
        const fs::path want = *c.mounted ? dir.path() / c.mounted : dir.path() / "game.cue";
        EXPECT_EQ(r.mount, want) << c.what;
        EXPECT_EQ(r.data, want) << c.what;
        // The flag must be set exactly when another file is mounted, not whenever the sheet is
        // broken.
        EXPECT_EQ(r.cue_fallback, *c.mounted != 0) << c.what;
        // Stays false even when the sheet itself is returned as the mount, because no usable track
        // layout came from it.
        EXPECT_FALSE(r.from_cue) << c.what;
        if (c.note)
            EXPECT_EQ(r.note, c.note) << c.what;
        else  // never a list that names nothing
            EXPECT_EQ(r.note.find("not next to it: ."), std::string::npos) << r.note;
        EXPECT_FALSE(r.note.empty()) << c.what;
        // The folder is a temporary one whose path would be easy to spot in a note; the test looks
        // for it in the complete text.
        EXPECT_EQ(r.note.find(dir.path().string()), std::string::npos) << "notes name files, not folders";
    }
}

TEST(DiscPath, TrackFileOfAMultiTrackDumpIsUpgradedToTheCueThatOwnsIt)
{
    psx_test::TempDir dir;
    touch(dir.path() / "Track 1.bin");
    touch(dir.path() / "Track 2.bin");
    psx_test::write_text(dir.path() / "Game.cue",
                         "FILE \"Track 1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"Track 2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    // A second sheet in the same folder that names a different file. The owner has to be chosen by
    // its FILE lines, not by being a .cue that lies beside the BIN.
    psx_test::write_text(dir.path() / "Other.cue",
                         "FILE \"elsewhere.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(dir.path() / "Track 1.bin");
    EXPECT_EQ(r.mount, dir.path() / "Game.cue");
    // The upgrade changes only what is mounted; the data file is still the track that was picked.
    EXPECT_EQ(r.data, dir.path() / "Track 1.bin");
    EXPECT_TRUE(r.from_cue);
    EXPECT_TRUE(r.upgraded_to_cue);
    EXPECT_EQ(r.note,
              "Mounting \"Game.cue\" instead of \"Track 1.bin\" so the disc's 2 tracks (including CD audio) are "
              "available.");

    // One track: upgraded without a note; a BIN no usable cue owns stays.
    psx_test::TempDir single;
    touch(single.path() / "a.bin");
    touch(single.path() / "b.bin");
    psx_test::write_text(single.path() / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const DiscPathResolution one = resolve_disc_path(single.path() / "a.bin");
    EXPECT_EQ(one.mount, single.path() / "a.cue");
    EXPECT_TRUE(one.note.empty());
    // a.cue is usable and in the same folder, but it names only a.bin, so it must not take over
    // b.bin.
    const DiscPathResolution bare = resolve_disc_path(single.path() / "b.bin");
    EXPECT_EQ(bare.mount, single.path() / "b.bin");
    EXPECT_FALSE(bare.from_cue);
}

// ---- identity and digests, against tools we did not write ----

TEST(DiscIdentityFormats, EveryContainerOfOneDiscGivesTheSameIdentity)
{
    // Keeps the path beside its result so that a failure tells which container gave it.
    struct Seen {
        const char* path;
        DiscIdentity id;
    };
    std::vector<Seen> seen;
    // The order matters below: entry 0 is the ISO, whose lead-out and fingerprint the others are
    // compared with and whose file size is checked, and entry 2 is the BIN. The expected serial is
    // passed in lower case, so serial_matches has to ignore case.
    for (const char* p : {DISC_GOOD_ISO, DISC_GOOD_CUE, DISC_GOOD_BIN, DISC_GOOD_CHD})
        seen.push_back({p, identify_disc(p, "slus-12345", 0, false, false, nullptr)});
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.id.opened) << s.path << ": " << s.id.detail;
        EXPECT_TRUE(s.id.has_header) << s.path;
        EXPECT_TRUE(s.id.toc_opened) << s.path;
        EXPECT_EQ(s.id.volume_id, "DISC_TEST") << s.path;
        EXPECT_EQ(s.id.detected_serial, "SLUS-12345") << s.path;
        EXPECT_EQ(s.id.region, "NTSC-U") << s.path;
        EXPECT_TRUE(s.id.serial_matches) << s.path;
        EXPECT_TRUE(s.id.detail.empty()) << s.path << ": " << s.id.detail;
        EXPECT_EQ(s.id.track_count, 1) << s.path;
        EXPECT_EQ(s.id.leadout_lba, seen[0].id.leadout_lba) << s.path;
        EXPECT_EQ(s.id.disc_fp, seen[0].id.disc_fp) << s.path;
        // A fingerprint is a SHA-256 in hex, 32 bytes written as 64 digits.
        EXPECT_EQ(s.id.disc_fp.size(), 64u);
    }
    // The sector count is the ISO's size in sectors.
    EXPECT_EQ(uint64_t(seen[0].id.leadout_lba) * 2048, fs::file_size(DISC_GOOD_ISO));
    // The BIN picked alone is mounted through the cue sheet beside it.
    EXPECT_TRUE(seen[2].id.upgraded_to_cue);
    // Another serial does not match.
    const DiscIdentity other = identify_disc(DISC_GOOD_CHD, "SLES-00001", 0, false, false, nullptr);
    EXPECT_FALSE(other.serial_matches);
    // A mismatch does not hide what was found: the serial on the disc is still reported.
    EXPECT_EQ(other.detected_serial, "SLUS-12345");
}

TEST(DiscIdentityFormats, ContentDigestIsSha256sumOfTheDataFile)
{
    const std::string iso_sum = sha256sum_of(DISC_GOOD_ISO);
    const std::string bin_sum = sha256sum_of(DISC_GOOD_BIN);
    struct Case {
        const char* path;
        std::string want;
    };
    // A CHD is hashed over its raw sectors, which are the BIN's bytes.
    for (const Case& c : std::vector<Case>{{DISC_GOOD_ISO, iso_sum}, {DISC_GOOD_CUE, bin_sum},
                                           {DISC_GOOD_BIN, bin_sum}, {DISC_GOOD_CHD, bin_sum}}) {
        std::string digest, error;
        // Fatal, so the first container that cannot be hashed ends the test and its error text is
        // shown.
        ASSERT_TRUE(disc_content_sha256(c.path, digest, &error)) << c.path << ": " << error;
        EXPECT_EQ(digest, c.want) << c.path;
    }
    // No path counts as success with an empty digest. The old value "stale" proves that the output
    // is cleared and not merely left alone.
    std::string digest = "stale", error;
    EXPECT_TRUE(disc_content_sha256("", digest, &error));
    EXPECT_TRUE(digest.empty());
    EXPECT_FALSE(disc_content_sha256("/nonexistent/x.iso", digest, &error));
    EXPECT_EQ(error, "cannot fingerprint image: /nonexistent/x.iso was not found");
    // The same missing file gives another message with a .chd name, since a CHD has to be decoded
    // and is not hashed as a plain file.
    EXPECT_FALSE(disc_content_sha256("/nonexistent/x.chd", digest, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: /nonexistent/x.chd");
}

TEST(DiscIdentityFormats, CrcIsZlibCrc32OfTheDataFile)
{
    struct Case {
        const char* path;
        // The file given to zlib. For the cue sheet and the CHD it is the BIN, because the
        // checksum covers the disc data and not the sheet's text or the compressed container.
        const char* oracle;
    };
    for (const Case& c : std::vector<Case>{{DISC_GOOD_ISO, DISC_GOOD_ISO}, {DISC_GOOD_CUE, DISC_GOOD_BIN},
                                           {DISC_GOOD_CHD, DISC_GOOD_BIN}}) {
        const uint32_t want = zlib_crc32_of(c.oracle);
        const DiscIdentity id = identify_disc(c.path, "", want, true, true, nullptr);
        EXPECT_TRUE(id.crc_computed) << c.path;
        EXPECT_EQ(id.crc, want) << c.path;
        EXPECT_TRUE(id.crc_matches) << c.path;
        // Flipping the lowest bit gives a value that is certain to differ from the right one,
        // whatever the checksum is.
        const DiscIdentity off = identify_disc(c.path, "", want ^ 1, true, true, nullptr);
        EXPECT_FALSE(off.crc_matches) << c.path;
        // With both flags off no checksum is worked out: crc stays 0 and crc_computed is what
        // tells this apart from a real checksum of 0.
        const DiscIdentity none = identify_disc(c.path, "", 0, false, false, nullptr);
        EXPECT_FALSE(none.crc_computed);
        EXPECT_EQ(none.crc, 0u);
    }
}

TEST(DiscIdentityFormats, RequiredOriginalDiscChecksLayoutThenContent)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(DISC_GOOD_CUE));
    // Taken from the cue sheet but also required of the CHD below: both containers describe one
    // layout and must give one fingerprint.
    const std::string fp = disc_toc_fingerprint(reader);
    const std::string sum = sha256sum_of(DISC_GOOD_BIN);
    std::string error;
    // Empty lists require nothing, so the disc passes.
    EXPECT_TRUE(required_disc_content_matches(DISC_GOOD_CUE, {}, &error, {}));
    EXPECT_TRUE(required_disc_content_matches(DISC_GOOD_CUE, {sum}, &error, {fp}));
    EXPECT_TRUE(required_disc_content_matches(DISC_GOOD_CHD, {sum}, &error, {fp}));

    // No content digest is required here, so the refusal can only come from the layout.
    EXPECT_FALSE(required_disc_content_matches(DISC_GOOD_CUE, {}, &error, {std::string(64, '0')}));
    EXPECT_EQ(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    // The layout is right this time and only the digest is wrong. The message carries the disc's
    // real SHA-256, which lets a user compare it with a known dump.
    EXPECT_FALSE(required_disc_content_matches(DISC_GOOD_CUE, {std::string(64, 'a')}, &error, {fp}));
    EXPECT_EQ(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                         sum);
    // With no disc to look at, the message depends on what was required: a content digest gives
    // the general text, and the layout fingerprint in the next call gives the one that says
    // "layout".
    EXPECT_FALSE(required_disc_content_matches("", {sum}, &error, {}));
    EXPECT_EQ(error, "Cannot verify the required original disc. Select the original supported disc image.");
    EXPECT_FALSE(required_disc_content_matches("/nonexistent/a.cue", {}, &error, {fp}));
    EXPECT_EQ(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
}

TEST(DiscToc, FingerprintTextOfAOneTrackImage)
{
    // 20 sectors of 2048 bytes: one data track.
    std::vector<uint8_t> bytes(20 * 2048, 0);
    ostrel_image::ImageReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenMemory(bytes, ostrel_image::MemoryImageKind::Raw, error)) << error;
    // This exact text is what gets hashed, so a change of one character, line ends included,
    // changes the fingerprint of every disc and breaks lists of known ones. The lead-out is 40960
    // / 2048 = 20.
    EXPECT_EQ(disc_toc_fingerprint_text(reader), "tarnwheel-toc-v1\ntracks=1\nleadout=20\nt=1,a=0,start=0,pregap=0\n");
    // Taken before the buffer is resized; the first reader is not used again after that.
    const std::string fp20 = disc_toc_fingerprint(reader);
    // One more sector moves the lead-out from 20 to 21 and nothing else in the text, which must be
    // enough to change the fingerprint.
    bytes.resize(21 * 2048);
    ostrel_image::ImageReader longer;
    ASSERT_TRUE(longer.OpenMemory(bytes, ostrel_image::MemoryImageKind::Raw, error)) << error;
    EXPECT_NE(disc_toc_fingerprint(longer), fp20);
    // The doubled backslashes leave \n for Python to turn into line ends inside its bytes literal,
    // so it hashes the same text as the code under test.
    const std::string python = tool_output(
        {PSX_PYTHON, "-c",
         "import hashlib; print(hashlib.sha256(b'tarnwheel-toc-v1\\ntracks=1\\nleadout=20\\nt=1,a=0,start=0,pregap=0\\n').hexdigest())"});
    EXPECT_EQ(fp20, python);
}

TEST(DiscIdentityFormats, DataFileWithoutVolumeIsOpenedWithoutHeader)
{
    psx_test::TempDir dir;
    // Exactly 39703 bytes: the raw place is skipped, the ISO place tested.
    std::vector<uint8_t> bytes(39703, 0);
    // The volume descriptor is in sector 16: at 16 * 2048 = 32768 in an ISO, at 16 * 2352 + 24 =
    // 37656 in a raw image. From 37656 only 2047 of 39703 bytes remain, one short of a full
    // 2048-byte sector. The literal is split because \x01 would otherwise take the hex digits of
    // CD001 into its escape.
    std::memcpy(bytes.data() + 32768, "\x01" "CD001" "\x01", 7);
    psx_test::write_file(dir.path() / "small.iso", bytes);
    const DiscIdentity small = identify_disc(dir.path() / "small.iso", "", 0, false, false, nullptr);
    EXPECT_TRUE(small.opened);
    EXPECT_TRUE(small.has_header);

    // 200 whole raw sectors, so the size fits a disc image and only the missing volume mark can
    // cause the result.
    psx_test::write_file(dir.path() / "blank.img", std::vector<uint8_t>(200 * 2352, 0));
    const DiscIdentity blank = identify_disc(dir.path() / "blank.img", "SLUS-09173", 0, false, false, nullptr);
    EXPECT_TRUE(blank.opened);
    EXPECT_FALSE(blank.has_header);
    EXPECT_EQ(blank.detail, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    // Nothing was detected on the disc, so the region is taken from the expected serial.
    EXPECT_EQ(blank.region, "NTSC-U");

    const DiscIdentity gone = identify_disc(dir.path() / "gone.iso", "", 0, false, false, nullptr);
    EXPECT_FALSE(gone.opened);
    // No netplay expectations were passed, yet an image that cannot be opened is still not fit for
    // netplay.
    EXPECT_FALSE(gone.netplay_ok);
    EXPECT_EQ(gone.detail,
              "Could not open the disc image or its CUE-referenced BIN file: " + dir / "gone.iso" + " was not found.");

    // A FIFO without a writer is not waited on.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.iso").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a regression here
    // would show as a hang and not as a failed check.
    const DiscIdentity pipe = identify_disc(dir.path() / "pipe.iso", "", 0, false, true, nullptr);
    EXPECT_FALSE(pipe.opened);
    EXPECT_EQ(pipe.detail, "Could not open the disc image or its CUE-referenced BIN file: " + dir / "pipe.iso" +
                               " is not a regular file (a FIFO).");
    // Nor is it, a folder or an image larger than any CD fingerprinted: each
    // says which file and why.
    fs::create_directory(dir.path() / "folder.iso");
    psx_test::write_text(dir.path() / "huge.iso", "");
    // 4 * 2^30 + 1 = 4294967297, a single byte over the limit named in the message.
    fs::resize_file(dir.path() / "huge.iso", (4ull << 30) + 1);  // sparse
    const std::pair<std::string, std::string> refused[] = {
        {dir / "pipe.iso", " is not a regular file (a FIFO)"},
        {dir / "folder.iso", " is a directory"},
        {dir / "huge.iso", " is 4294967297 bytes, over the limit of 4294967296"},
    };
    for (const auto& [path, why] : refused) {
        std::string digest, error;
        EXPECT_FALSE(disc_content_sha256(path, digest, &error)) << path;
        EXPECT_EQ(error, "cannot fingerprint image: " + path + why);
    }
}

// The data file is scanned piece by piece; the answer must be that of one
// scan of its first 16 MiB, wherever the words fall against the pieces.
TEST(DiscIdentityFormats, ScanOfTheDataFileEqualsOneScanOfItsFirst16MiB)
{
    psx_test::TempDir dir;
    // 16 * 2^20 = 16777216 bytes. Cases that test this edge use files 4096 bytes longer, so that
    // there is data past it to ignore.
    constexpr size_t kLimit = 16u << 20;
    struct Case {
        size_t size;
        std::vector<std::pair<size_t, std::string>> words;  // offset, text
    };
    std::vector<Case> cases;
    const std::string serial_word = "cdrom:\\SLUS_091.73;1";
    // The word has 20 bytes and starts k bytes before offset 65536. With k = 1 only its "c" lies
    // before the edge, with k = 20 its last byte is at 65535, and k = 21 leaves one byte free, so
    // every split is covered.
    for (size_t k = 1; k <= serial_word.size() + 1; ++k)
        cases.push_back({300 * 1024, {{65536 - k, serial_word}}});
    // the expected serial alone, in either form, across a piece's end
    for (size_t k = 1; k <= 11; ++k) {
        // Both words have 11 bytes and no "cdrom:" before them, so they name no boot serial and
        // can only satisfy the search for the expected one. The leading x shows that a serial may
        // follow directly on another letter.
        cases.push_back({300 * 1024, {{65536 - k, "SLUS_091.73"}}});
        cases.push_back({300 * 1024, {{131072 - k, "xSCES-12345"}}});
    }
    // The first boot word names no serial and must not end the search, and the bare serial across
    // 131072 is not a boot word. The answer is the word at 200000.
    cases.push_back({300 * 1024, {{1000, "cdrom:PSX.EXE;1"}, {131072 - 9, "SLUS_091.73"}, {200000, serial_word}}});
    // 6 + 70000 + 13 = 70019 bytes in one word, more than 65536, so its prefix and its serial
    // cannot share a 64 KiB piece.
    cases.push_back({300 * 1024, {{60000, "cdrom:" + std::string(70000, '/') + "SCES_123.45;1"}}});
    cases.push_back({300 * 1024, {{120000, "BOOT = cdrom:\\DATA\\SLPM_860.01"}}});
    // The limit cuts this word after 12 bytes, leaving "cdrom:\SLUS_", which is no complete
    // serial.
    cases.push_back({kLimit + 4096, {{kLimit - 12, serial_word}}});
    // The full word starts 8 bytes past the limit and must not be seen; the one inside lacks its
    // last digit and must not match.
    cases.push_back({kLimit + 4096, {{kLimit + 8, serial_word}, {kLimit - 40, "SLUS_091.7"}}});
    // Near the limit but wholly inside it, so this one has to be found.
    cases.push_back({kLimit + 4096, {{kLimit - 600, serial_word}}});
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size, 0);
        std::memcpy(bytes.data() + 37656, "\x01" "CD001" "\x01", 7);
        for (const auto& [at, text] : c.words)
            std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), bytes.size() - at));
        const fs::path file = dir.path() / "scan.img";
        psx_test::write_file(file, bytes);
        const size_t n = std::min(bytes.size(), kLimit);
        // The reference answer: the same scanner run once over the whole buffer, with no pieces
        // involved.
        const std::string want = scan_boot_serial(bytes.data(), n);
        // Built with an explicit length, since the buffer is mostly zero bytes and a plain C
        // string would end at the first one.
        const std::string head(reinterpret_cast<const char*>(bytes.data()), n);
        const std::string where = "words at " + std::to_string(c.words.front().first);
        const DiscIdentity plain = identify_disc(file, "", 0, false, false, nullptr);
        EXPECT_TRUE(plain.has_header) << where;
        EXPECT_EQ(plain.detected_serial, want) << where;
        for (const std::string expected : {"slus-09173", "SCES-12345", "SLPM-86001"}) {
            const DiscIdentity id = identify_disc(file, expected, 0, false, false, nullptr);
            std::string upper = expected;
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            // The form used in file names: "SLUS-09173" becomes "SLUS" + "_" + "091" + "." + "73".
            // Index 4, the hyphen, is skipped.
            const std::string file_form = upper.substr(0, 4) + "_" + upper.substr(5, 3) + "." + upper.substr(8, 2);
            // The expected serial may stand anywhere in the first 16 MiB in either form, or equal
            // the boot serial. The search is for upper case only, although "slus-09173" is passed
            // in lower case.
            const bool match = head.find(upper) != std::string::npos || head.find(file_form) != std::string::npos ||
                               (!want.empty() && want == upper);
            EXPECT_EQ(id.detected_serial, want) << where << " " << expected;
            EXPECT_EQ(id.serial_matches, match) << where << " " << expected;
        }
    }
}

// Once the serial (and the expected one) is found, the rest of the 16 MiB
// cannot change the answer and is not read; without a serial it all is.
TEST(DiscIdentityFormats, ScanStopsReadingOnceTheAnswerIsKnown)
{
    // Linux counts in rchar the bytes that read calls of this process returned, those served from
    // the page cache included, so a cached file does not hide a read. If the counter cannot be
    // read the result is 0, and the cases that expect a full scan fail.
    auto bytes_read = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return uint64_t(0);
    };
    psx_test::TempDir dir;
    std::vector<uint8_t> bytes(17u << 20, 0);
    std::memcpy(bytes.data() + 37656, "\x01" "CD001" "\x01", 7);
    const fs::path blank = dir.path() / "blank.img", named = dir.path() / "named.img";
    // Written before the boot word is put into the shared buffer; swapping these steps would give
    // both files a serial.
    psx_test::write_file(blank, bytes);
    const std::string word = "BOOT = cdrom:\\SLUS_091.73;1";
    std::memcpy(bytes.data() + 50000, word.data(), word.size());
    psx_test::write_file(named, bytes);
    struct Case {
        fs::path file;
        const char* expected;
        bool whole;
    };
    // In the last case the boot serial is found early but differs from the expected one, which
    // could still stand further on, so the scan has to go to the limit.
    for (const Case& c : std::vector<Case>{{named, "", false}, {named, "SLUS-09173", false},
                                           {blank, "", true}, {named, "SCES-00001", true}}) {
        const uint64_t before = bytes_read();
        const DiscIdentity id = identify_disc(c.file, c.expected, 0, false, false, nullptr);
        // The difference also holds the reads for opening the image and the few bytes of the
        // counter file, hence the wide bounds: at least 16 MiB for a full scan, under 1 MiB for an
        // early stop.
        const uint64_t read = bytes_read() - before;
        EXPECT_EQ(id.detected_serial, c.file == named ? "SLUS-09173" : "") << c.expected;
        if (c.whole)
            EXPECT_GE(read, 16u << 20) << c.file << " " << c.expected;
        else
            EXPECT_LT(read, 1u << 20) << c.file << " " << c.expected;
    }
}

TEST(DiscIdentityFormats, NetplayExpectations)
{
    NetplayDiscExpect cue;
    cue.require_cue = true;
    // A plain ISO opens without trouble, but it is not a cue sheet, so the same expectation that
    // the sheet meets below refuses it.
    const DiscIdentity bare = identify_disc(DISC_GOOD_ISO, "", 0, false, false, &cue);
    EXPECT_FALSE(bare.netplay_ok);
    EXPECT_EQ(bare.netplay_detail,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    EXPECT_TRUE(identify_disc(DISC_GOOD_CUE, "", 0, false, false, &cue).netplay_ok);

    NetplayDiscExpect tracks;
    // The disc has one track, so asking for two has to fail even though the pick is a complete cue
    // sheet.
    tracks.required_tracks = 2;
    const DiscIdentity one = identify_disc(DISC_GOOD_CUE, "", 0, false, false, &tracks);
    EXPECT_EQ(one.netplay_detail, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
}

TEST(DiscSerial, BootSerialAndRegion)
{
    // A boot file name becomes a serial by turning "_" into "-" and dropping the dot: SLUS_091.73
    // gives SLUS-09173. An empty serial means that none is expected.
    struct Case {
        const char* text;
        const char* serial;
    };
    for (const Case& c : std::vector<Case>{{"BOOT = cdrom:\\SLUS_091.73;1\r\n", "SLUS-09173"},
                                           {"BOOT=CDROM:\\DATA\\SCES_123.45;1", "SCES-12345"},
                                           {"BOOT = cdrom:PSX.EXE;1", ""},
                                           {"no boot line", ""},
                                           // the word at the very start, and one running to the end
                                           {"cdrom:SLUS_091.73", "SLUS-09173"},
                                           {"CdRoM://SCUS_941.63", "SCUS-94163"},
                                           // a colon that is the last byte starts nothing
                                           {"xcdrom:", ""},
                                           {":cdrom::cdrom:", ""},
                                           // the first word naming a serial wins
                                           {"cdrom:PSX.EXE;1 cdrom:\\SLES_123.45;1 cdrom:SLUS_000.01", "SLES-12345"}}) {
        // The length leaves out the terminating zero, so a word at the end of the text really ends
        // at the last byte given to the scanner.
        EXPECT_EQ(scan_boot_serial(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.serial) << c.text;
    }
    EXPECT_EQ(region_from_serial("slpm-12345"), "NTSC-J");
    EXPECT_EQ(region_from_serial("SCED-00001"), "PAL");
    // Three letters are too short for a four-letter prefix; the result is an empty region.
    EXPECT_EQ(region_from_serial("ABC"), "");
}

// ---- the boot executable ----

TEST(DiscBootImage, TextAfterTheHeaderFromEveryContainer)
{
    const std::vector<uint8_t> exe = psx_test::read_file(DISC_EXE);
    // A PS-X executable starts with a 2048-byte header; only what follows it is expected back.
    const std::vector<uint8_t> want(exe.begin() + 2048, exe.end());
    for (const char* disc : {DISC_GOOD_ISO, DISC_GOOD_CUE, DISC_GOOD_CHD}) {
        uint32_t len = 0;
        std::string name;
        uint8_t* text = psx_read_disc_boot_image("", disc, &len, &name);
        ASSERT_NE(text, nullptr) << disc;
        EXPECT_EQ(std::vector<uint8_t>(text, text + len), want) << disc;
        EXPECT_EQ(name, "SLUS_123.45");
        // The buffer belongs to the caller and has to be released with delete[].
        delete[] text;
    }
    // A local executable's name is looked for first, and may be missing.
    uint32_t len = 7;
    std::string name = "untouched";
    // Only the last part of the local path is looked up on the disc; the folder /games/x plays no
    // part in the result.
    uint8_t* text = psx_read_disc_boot_image("/games/x/FILLER.BIN", DISC_GOOD_ISO, &len, &name);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(name, "FILLER.BIN");
    delete[] text;
    // The disc has no NOPE.EXE, so the executable named in SYSTEM.CNF is used, and name must
    // change from the FILLER.BIN left by the call before.
    text = psx_read_disc_boot_image("/games/x/NOPE.EXE", DISC_GOOD_ISO, &len, &name);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(name, "SLUS_123.45");
    delete[] text;
}

TEST(DiscBootImage, MissingBootFileGivesNothingAndLeavesTheOutputs)
{
    // Marker values: any write to the outputs on a failed call would show in the checks below.
    uint32_t len = 7;
    std::string name = "untouched";
    EXPECT_EQ(psx_read_disc_boot_image("", DISC_NOBOOT_CUE, &len, &name), nullptr);
    EXPECT_EQ(psx_read_disc_boot_image("", "", &len, &name), nullptr);
    EXPECT_EQ(psx_read_disc_boot_image("", "/nonexistent.cue", &len, &name), nullptr);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(name, "untouched");

    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(DISC_NOBOOT_CUE));
    // SYSTEM.CNF can be read and names a file, so the null result for this disc above comes from
    // the missing executable and not from a missing boot line.
    EXPECT_EQ(psx_disc_boot_path_from_system_cnf(reader), "SLUS_123.45");
}
