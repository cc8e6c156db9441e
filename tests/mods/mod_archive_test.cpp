// The package archive reader against archives we did not write: Info-ZIP's
// zip (stored, best compression, streamed to a pipe so every entry carries
// a data descriptor, ZIP64, links) and Python's zipfile, extracted and
// compared with unzip's own extraction; then the refusals, each with its
// message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "psx_hash.h"
#include "mods/mod_archive.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// Each file strains a different side of the packers: bytes that hardly compress, text that
// compresses very well, a nested path, a file of length zero, and an empty folder that survives
// only if the archive carries an entry for the folder itself.
void make_tree(const fs::path& root)
{
    fs::create_directories(root / "assets" / "deep" / "er");
    fs::create_directories(root / "empty");
    psx_test::write_text(root / "manifest.toml", "format_version = 1\nid = \"test.pkg\"\n");
    // The fixed seed gives the same bytes on every run. 70000 of them are more than the 65535 that
    // one stored deflate block can hold, so a deflated copy cannot fit in a single such block.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise) b = uint8_t(rng());
    psx_test::write_file(root / "assets" / "noise.bin", noise);
    std::string text;
    // The 37 different lines make a cycle of 1026 bytes, well within deflate's 32 KiB window,
    // while the whole text of about 138 KB is far larger than that window.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 37) + " of the texture list\n";
    psx_test::write_text(root / "assets" / "deep" / "er" / "list.txt", text);
    psx_test::write_file(root / "assets" / "zero.bin", {});
}

// The entries hold offsets into bytes and not the data itself, so the two must be handed on
// together, as the calls to extract_zip do.
struct Loaded {
    std::vector<uint8_t> bytes;
    std::vector<ZipEntry> entries;
    std::string error;
    bool ok = false;
};

Loaded load(const fs::path& zip)
{
    Loaded l;
    // A failed read stops the chain before parse_zip runs, so error holds the message of the step
    // that failed.
    l.ok = read_file(zip, l.bytes, &l.error) && parse_zip(l.bytes, l.entries, &l.error);
    return l;
}

// Extracts with ours and with unzip and compares the two trees.
void expect_same_as_unzip(const psx_test::TempDir& dir, const std::string& zip)
{
    SCOPED_TRACE(zip);
    Loaded l = load(zip);
    // A fatal assertion in a helper returns from the helper only; the calling test goes on with
    // its next archive.
    ASSERT_TRUE(l.ok) << l.error;
    const fs::path ours = dir.path() / "ours", theirs = dir.path() / "theirs";
    // Each call uses the same two folders. extract_zip refuses a target that exists, and unzip
    // would stop to ask before overwriting files, so both must be gone first.
    fs::remove_all(ours);
    fs::remove_all(theirs);
    ASSERT_TRUE(extract_zip(l.bytes, l.entries, ours, &l.error)) << l.error;
    ASSERT_EQ(psx_test::run({"unzip", "-q", zip, "-d", theirs.string()}).status, 0);
    // diff -r exits with 0 only when both trees hold the same names and the same bytes. It also
    // reports a folder found on one side only, which is how a lost empty folder would show.
    const psx_test::RunResult diff = psx_test::run({"diff", "-r", ours.string(), theirs.string()});
    EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST(ModArchive, InfoZipArchivesExtractLikeUnzip)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    make_tree(src);
    // Running zip from inside the tree keeps the entry names relative to it, and writing to ../
    // keeps the archive out of the tree being packed.
    const std::string cd = "cd '" + src.string() + "' && ";
    ASSERT_EQ(std::system((cd + "zip -q -r -0 ../stored.zip .").c_str()), 0);
    ASSERT_EQ(std::system((cd + "zip -q -r -9 ../best.zip .").c_str()), 0);
    // To a pipe zip cannot seek back: sizes and CRCs follow each entry.
    ASSERT_EQ(std::system((cd + "zip -q -r -6 - . | cat > ../streamed.zip").c_str()), 0);
    for (const char* name : {"stored.zip", "best.zip", "streamed.zip"}) expect_same_as_unzip(dir, dir / name);

    // The comparison above would pass even if zip had written plain headers, so this looks for
    // proof that the streamed archive really uses data descriptors.
    Loaded streamed = load(dir / "streamed.zip");
    ASSERT_TRUE(streamed.ok);
    bool descriptor = false;
    for (const ZipEntry& e : streamed.entries) {
        // The flags are a little-endian 16-bit field at offset 6 of the local header; bit 3, value
        // 8, says that the sizes and the CRC follow the data.
        const uint16_t flags = uint16_t(streamed.bytes[e.local_offset + 6] | (streamed.bytes[e.local_offset + 7] << 8));
        descriptor = descriptor || (flags & 8);
    }
    EXPECT_TRUE(descriptor);
}

// A second writer gives headers of another make over the same tree. The script writes an entry for
// each folder below the root, so the empty one is covered here too.
TEST(ModArchive, PythonZipfileArchivesExtractLikeUnzip)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    make_tree(src);
    // The string serves twice: the script looks it up as a constant of the zipfile module, and it
    // names the archive.
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        const std::string zip = dir / (std::string(method) + ".zip");
        const psx_test::RunResult r = psx_test::run(
            {"python3", "-c",
             "import os, sys, zipfile\n"
             "src, out, m = sys.argv[1], sys.argv[2], getattr(zipfile, sys.argv[3])\n"
             "with zipfile.ZipFile(out, 'w', m) as z:\n"
             "    for base, dirs, files in sorted(os.walk(src)):\n"
             "        rel = os.path.relpath(base, src)\n"
             "        if rel != '.': z.write(base, rel)\n"
             "        for f in sorted(files): z.write(os.path.join(base, f), os.path.normpath(os.path.join(rel, f)))\n",
             src.string(), zip, method});
        ASSERT_EQ(r.status, 0) << r.output;
        expect_same_as_unzip(dir, zip);
    }
}

// An archive of one stored entry whose name is `name` byte for byte
// (Python's zipfile would clean some of these names, so the name goes in
// as a same-length placeholder and is patched in both headers).
std::vector<uint8_t> one_entry_zip(const psx_test::TempDir& dir, const std::string& name, const std::string& body,
                                   int method = 0)
{
    // With equal lengths, the patch leaves every length field and offset valid, and the CRC covers
    // only the data, so nothing else in the archive has to change.
    const std::string placeholder(name.size(), 'Q');
    const std::string zip = dir / "one.zip";
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED if sys.argv[4] == '8' else zipfile.ZIP_STORED) as z:\n"
         "    z.writestr(sys.argv[2], sys.argv[3])\n",
         zip, placeholder, body, std::to_string(method)});
    // The fatal ASSERT macros need a function returning void, so the checks in this helper are
    // EXPECTs and it carries on after a failure.
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<uint8_t> bytes = psx_test::read_file(zip);
    // Patched at the headers' own name fields: a short placeholder could
    // also match a byte of the timestamp or the CRC.
    const uint8_t central[] = {0x50, 0x4B, 0x01, 0x02};
    // The local header and the payload come first, so the first match is the directory, as long as
    // the body does not contain these four bytes itself.
    const auto dir_at = std::search(bytes.begin(), bytes.end(), central, central + 4);
    EXPECT_NE(dir_at, bytes.end());
    // The name follows 30 fixed bytes in the local header and 46 in the central one. For "s.bin"
    // holding "abc" the directory starts at 30 + 5 + 3 = 38, so the names are at 30 and 84.
    for (const size_t at : {size_t(30), size_t(dir_at - bytes.begin()) + 46}) {
        EXPECT_LE(at + name.size(), bytes.size());
        EXPECT_TRUE(std::equal(placeholder.begin(), placeholder.end(), bytes.begin() + at));
        std::copy(name.begin(), name.end(), bytes.begin() + at);
    }
    return bytes;
}

TEST(ModArchive, UnsafeNamesAreRefused)
{
    psx_test::TempDir dir;
    // The list covers parent steps, absolute paths, backslashes, a drive prefix, an embedded NUL,
    // an empty last part, and a name one byte over the limit of 512. "a/../b" would stay inside
    // the target, yet any ".." part is enough for refusal.
    const std::vector<std::string> refused = {
        "../evil.txt", "a/../../evil.txt", "a/../b", "a/..", "..", "/etc/evil", "\\evil", "a\\b", "c:evil",
        std::string("a\0b", 3), "a//", "/", std::string(513, 'n')};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = one_entry_zip(dir, name, "x");
        std::vector<ZipEntry> entries;
        std::string error;
        EXPECT_FALSE(parse_zip(bytes, entries, &error));
        // The message carries the name unaltered. Both sides are std::string, so the comparison
        // runs past the NUL in "a\0b" to the full length.
        EXPECT_EQ(error, "unsafe ZIP path: " + name);
        EXPECT_FALSE(safe_archive_name(name));
    }
    // The near misses: a "." or an empty part in the middle of a name is accepted, as is one
    // trailing slash, and 512 bytes is the longest name that passes.
    for (const std::string& name : std::vector<std::string>{"a/./b", "a//b", "dir/", "x", std::string(512, 'n')}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = one_entry_zip(dir, name, "");
        std::vector<ZipEntry> entries;
        std::string error;
        EXPECT_TRUE(parse_zip(bytes, entries, &error)) << error;
    }
    // This is where "../evil.txt" would land if it were resolved against the temporary folder.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));
}

TEST(ModArchive, LinksAndZip64AreRefused)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    psx_test::write_text(src / "a.txt", "hello\n");
    // The link's target does not matter to the test: the entry is refused for being a link, under
    // a name that is harmless in itself.
    fs::create_symlink("/etc/passwd", src / "link");
    const std::string cd = "cd '" + src.string() + "' && ";
    // Without -y zip would follow the link and store the target's contents as an ordinary file,
    // and nothing would be left to refuse.
    ASSERT_EQ(std::system((cd + "zip -q -y ../link.zip a.txt link").c_str()), 0);
    Loaded l = load(dir / "link.zip");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, "unsafe ZIP path: link");

    // -fz forces the ZIP64 format even for an archive this small, so no file of several gigabytes
    // is needed.
    ASSERT_EQ(std::system((cd + "zip -q -fz ../z64.zip a.txt").c_str()), 0);
    // zip -fz leaves 0xFFFFFFFF for the directory's offset in the end record.
    l = load(dir / "z64.zip");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, "ZIP central directory is invalid");
}

// The intact archive is unpacked first, as the baseline. After that each case changes one thing in
// a fresh copy of the bytes or of the entry, so the expected message can come from that change
// alone.
TEST(ModArchive, ChecksumSizesAndPayloadFaults)
{
    psx_test::TempDir dir;
    // One flipped byte of the central directory's CRC-32.
    std::vector<uint8_t> bytes = one_entry_zip(dir, "data.bin", "payload bytes here", 8);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(bytes, entries, &error)) << error;
    std::vector<uint8_t> out;
    ASSERT_TRUE(zip_input_bytes(bytes, entries[0], out, &error)) << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), "payload bytes here");
    {
        // The archive itself, one byte of the directory's CRC-32 flipped.
        std::vector<uint8_t> flipped = bytes;
        const uint8_t sig[] = {0x50, 0x4B, 0x01, 0x02};
        const auto at = std::search(flipped.begin(), flipped.end(), sig, sig + 4);
        ASSERT_NE(at, flipped.end());
        // The CRC-32 takes up bytes 16 to 19 of the central header. XOR with a nonzero value is
        // certain to change the byte, whatever it held.
        at[17] ^= 0x5A;
        std::vector<ZipEntry> listed;
        // Parsing does not compare the checksum with the payload, so the mismatch comes to light
        // only when the entry is extracted.
        ASSERT_TRUE(parse_zip(flipped, listed, &error)) << error;
        EXPECT_FALSE(extract_zip(flipped, listed, dir.path() / "flipped", &error));
        EXPECT_EQ(error, "ZIP entry checksum failed: data.bin");
        EXPECT_FALSE(fs::exists(dir.path() / "flipped" / "data.bin"));
    }
    ZipEntry bad = entries[0];
    // The payload inflates to 18 bytes. A claim of 19 runs out of data, and the claim of 17 below
    // leaves one byte too many; both must fail, so the size has to match exactly.
    bad.size += 1;
    EXPECT_FALSE(zip_input_bytes(bytes, bad, out, &error));
    EXPECT_EQ(error, "cannot inflate ZIP entry: data.bin");
    bad.size -= 2;
    EXPECT_FALSE(zip_input_bytes(bytes, bad, out, &error));
    EXPECT_EQ(error, "cannot inflate ZIP entry: data.bin");

    std::vector<uint8_t> stored = one_entry_zip(dir, "s.bin", "abc");
    entries.clear();
    ASSERT_TRUE(parse_zip(stored, entries, &error));
    bad = entries[0];
    // A stored entry is a plain copy, so its two sizes must agree; here they are 2 and 3.
    bad.compressed_size = 2;
    EXPECT_FALSE(zip_input_bytes(stored, bad, out, &error));
    EXPECT_EQ(error, "stored ZIP entry has inconsistent size");
    bad = entries[0];
    // One byte into the archive there is no local header signature.
    bad.local_offset = 1;
    EXPECT_FALSE(zip_input_bytes(stored, bad, out, &error));
    EXPECT_EQ(error, "ZIP local entry is invalid");
    bad = entries[0];
    // Both sizes change together to get past the check that they agree. The payload would then run
    // from byte 35 to 1035 in an archive of 111 bytes.
    bad.compressed_size = bad.size = 1000;
    EXPECT_FALSE(zip_input_bytes(stored, bad, out, &error));
    EXPECT_EQ(error, "ZIP entry payload is invalid");
}

// An end record alone, with count entries claimed and a comment of the
// given length after it.
std::vector<uint8_t> end_record(uint16_t count, size_t comment)
{
    // 22 bytes is the fixed part of an end record. All fields but the signature and the total
    // entry count stay zero, the comment's length among them.
    std::vector<uint8_t> b(22, 0);
    b[0] = 0x50, b[1] = 0x4B, b[2] = 0x05, b[3] = 0x06;
    b[10] = uint8_t(count), b[11] = uint8_t(count >> 8);
    b.resize(22 + comment, 'c');
    return b;
}

// The reader has to look for the end record backwards from the end of the file, since a comment
// may follow it. These cases fix how far it looks and how many entries it takes.
TEST(ModArchive, EndRecordWindowAndCounts)
{
    std::vector<ZipEntry> entries;
    std::string error;
    // One byte less than the smallest possible end record.
    EXPECT_FALSE(parse_zip(std::vector<uint8_t>(21, 0), entries, &error));
    EXPECT_EQ(error, "not a ZIP archive");
    EXPECT_TRUE(parse_zip(end_record(0, 0), entries, &error));
    EXPECT_TRUE(entries.empty());
    // 65535 is the longest comment a 16-bit length can describe, so the record may start at most
    // 22 + 65535 bytes before the end. One byte more, below, puts it out of reach.
    EXPECT_TRUE(parse_zip(end_record(0, 65535), entries, &error)) << error;
    EXPECT_FALSE(parse_zip(end_record(0, 65536), entries, &error));
    EXPECT_EQ(error, "ZIP end record is missing");
    // 4096 entries is the limit. 4097 fails on the count alone, while 4096 gets past that check
    // and fails on the first entry, which is not there.
    EXPECT_FALSE(parse_zip(end_record(4097, 0), entries, &error));
    EXPECT_EQ(error, "ZIP central directory is invalid");
    EXPECT_FALSE(parse_zip(end_record(4096, 0), entries, &error));
    EXPECT_EQ(error, "ZIP entry record is invalid");
    // 0xFFFF is also the value that sends a ZIP64 reader to the larger records; here it is refused
    // like any other count over the limit.
    EXPECT_FALSE(parse_zip(end_record(0xFFFF, 0), entries, &error));
    EXPECT_EQ(error, "ZIP central directory is invalid");
}

TEST(ModArchive, ReadFileRefusesWhatIsNoRegularFile)
{
    psx_test::TempDir dir;
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(read_file(dir / "missing.zip", out, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing.zip"));
    EXPECT_FALSE(read_file(dir.path(), out, &error));
    EXPECT_EQ(error, dir.path().string() + " is a directory");
    // /dev/zero never reaches an end, so the refusal has to come from the kind of file and not
    // from reading it.
    EXPECT_FALSE(read_file("/dev/zero", out, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    {
        std::ofstream big(dir / "big.zip", std::ios::binary);
        // Seeking to the limit and writing one byte gives a file of the limit plus one without
        // writing the bytes before it. The inner scope closes the stream, so the full size is on
        // disk before read_file looks.
        big.seekp(std::streamoff(kModArchiveMaxBytes));
        big.put('x');
    }
    EXPECT_FALSE(read_file(dir / "big.zip", out, &error));
    EXPECT_EQ(error, "archive is too large: " + (dir / "big.zip") + " is " + std::to_string(kModArchiveMaxBytes + 1) +
                         " bytes, over the limit of " + std::to_string(kModArchiveMaxBytes));
}

TEST(ModArchive, DuplicatesAndNamedMembers)
{
    psx_test::TempDir dir;
    const std::string zip = dir / "m.zip";
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import sys, zipfile, warnings\n"
         "warnings.simplefilter('ignore')\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('a/same.txt', 'first')\n"
         "    z.writestr('b/same.txt', 'second')\n"
         "    z.writestr('x/y/disc.bin', 'D' * 4000)\n",
         zip});
    ASSERT_EQ(r.status, 0) << r.output;
    Loaded l = load(zip);
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_TRUE(extract_zip(l.bytes, l.entries, dir.path() / "x", &l.error)) << l.error;
    // The same last name in two folders is no clash for extraction, which goes by the whole path.
    const std::vector<uint8_t> same = psx_test::read_file(dir.path() / "x" / "b" / "same.txt");
    EXPECT_EQ(std::string(same.begin(), same.end()), "second");

    // The old key shows that a successful call replaces the map's contents instead of adding to
    // them: only disc.bin is left afterwards.
    std::map<std::string, std::vector<uint8_t>> got = {{"keep", {1}}};
    std::string error;
    // Members are asked for by their last name part, with an exact size, so "disc.bin" finds
    // x/y/disc.bin.
    ASSERT_TRUE(read_zip_inputs(zip, {{"disc.bin", 4000}}, got, &error)) << error;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got["disc.bin"], std::vector<uint8_t>(4000, 'D'));
    EXPECT_FALSE(read_zip_inputs(zip, {{"disc.bin", 3999}}, got, &error));
    EXPECT_EQ(error, "missing or wrong-sized archive member: disc.bin");
    EXPECT_FALSE(read_zip_inputs(zip, {{"disc.bin", 0}}, got, &error));
    EXPECT_EQ(error, "invalid required archive member");
    // Only b/same.txt has 6 bytes, a/same.txt has 5, yet the size does not settle the choice: two
    // members of one name are refused.
    EXPECT_FALSE(read_zip_inputs(zip, {{"same.txt", 6}}, got, &error));
    EXPECT_EQ(error, "duplicate archive member: same.txt");
    EXPECT_FALSE(read_zip_inputs(zip, {}, got, &error));
    EXPECT_EQ(error, "invalid required archive member count");
    // The four failed calls before this left the result of the last good one in place.
    EXPECT_EQ(got.count("disc.bin"), 1u);
}

// An archive of the given entries in order (a name ending in "/" is a
// folder), each holding its own name; with bad_last the central CRC-32 of
// the last entry is flipped.
fs::path entries_zip(const psx_test::TempDir& dir, const std::vector<std::string>& names, bool bad_last = false)
{
    // Each call overwrites the same file, so a caller that needs an earlier archive must have
    // loaded it before the next call.
    const fs::path zip = dir.path() / "entries.zip";
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys, zipfile, warnings\n"
                                     "warnings.simplefilter('ignore')\n"
                                     "out, bad, names = sys.argv[1], sys.argv[2] == '1', sys.argv[3:]\n"
                                     "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for n in names: z.writestr(n, '' if n.endswith('/') else n * 50)\n"
                                     "data = bytearray(open(out, 'rb').read())\n"
                                     "if bad: data[data.rfind(b'PK\\x01\\x02') + 16] ^= 0x5A\n"
                                     "open(out, 'wb').write(data)\n",
                                     zip.string(), bad_last ? "1" : "0"};
    // The names go to Python as separate arguments with no shell between, so slashes, dots and
    // case arrive exactly as given.
    argv.insert(argv.end(), names.begin(), names.end());
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    return zip;
}

// Everything below root, as paths relative to it.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> out;
    // The iterator throws if root does not exist, so an empty result means that root is there with
    // nothing in it.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).generic_string());
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Two entries that land on one file, or a file where the other needs a
// folder, are refused by the reader, and by the extractor given the list
// without the reader, which then leaves nothing behind; names that only
// look alike pass.
TEST(ModArchive, EntriesThatWriteOneFileAreRefused)
{
    psx_test::TempDir dir;
    const std::string both = "ZIP path is both a file and a folder: ";
    // Each row holds the first name, the second name and the expected message, which names the
    // second entry as its archive spells it. Names are compared without case and without empty or
    // "." parts, so "dir/" and "Dir/./" are one folder.
    const std::vector<std::vector<std::string>> refused = {
        {"same.txt", "same.txt", "duplicate ZIP path: same.txt"},
        {"a/b.txt", "a//b.txt", "duplicate ZIP path: a//b.txt"},
        {"a//b/c.txt", "a/b//c.txt", "duplicate ZIP path: a/b//c.txt"},
        {"a/b.txt", "a/./b.txt", "duplicate ZIP path: a/./b.txt"},
        {"Data/Read.txt", "data/read.TXT", "duplicate ZIP path: data/read.TXT"},
        {"dir/", "Dir/./", "duplicate ZIP path: Dir/./"},
        {"a", "a/", "duplicate ZIP path: a/"},
        {"a", "a/b.txt", both + "a/b.txt"},
        {"a/b.txt", "a", both + "a"},
        {"x/y/z.txt", "X//y", both + "X//y"},
        {"x/y", "x/y/z/w.txt", both + "x/y/z/w.txt"},
    };
    const Loaded taken = load(entries_zip(dir, {"first.txt", "one", "two"}));
    ASSERT_TRUE(taken.ok) << taken.error;
    for (const std::vector<std::string>& c : refused) {
        SCOPED_TRACE(c[0] + " then " + c[1]);
        Loaded l = load(entries_zip(dir, {"first.txt", c[0], c[1]}));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, c[2]);

        // The same list, forged from an archive the reader takes.
        Loaded clean = taken;
        // Entry 0 stays first.txt, an entry with nothing wrong ahead of the clash; entries 1 and 2
        // take c[0] and c[1].
        for (size_t i : {1, 2}) {
            clean.entries[i].name = c[i - 1];
            // parse_zip is bypassed here, so the folder flag has to be set by hand to agree with
            // the new name.
            clean.entries[i].directory = c[i - 1].back() == '/';
        }
        fs::remove_all(dir.path() / "box");
        std::string error;
        EXPECT_FALSE(extract_zip(clean.bytes, clean.entries, dir.path() / "box" / "out", &error));
        EXPECT_EQ(error, c[2]);
        // The target is box/out, so looking at the whole of box also catches a working folder left
        // beside the target.
        EXPECT_EQ(tree(dir.path() / "box"), std::vector<std::string>{});
    }
    // "a/b" is a prefix of "a/bc" as text but not as a path, so whole parts must be compared. A
    // folder's own entry may come before or after a file inside it.
    const std::vector<std::vector<std::string>> accepted = {
        {"a/b", "a/bc"}, {"a/", "a/b.txt"}, {"a/b.txt", "a/"}, {"a.txt", "a.txt.bak"}, {"a/b/", "a/c/"}};
    for (const std::vector<std::string>& c : accepted) {
        SCOPED_TRACE(c[0] + " then " + c[1]);
        Loaded l = load(entries_zip(dir, c));
        ASSERT_TRUE(l.ok) << l.error;
        fs::remove_all(dir.path() / "box");
        EXPECT_TRUE(extract_zip(l.bytes, l.entries, dir.path() / "box" / "out", &l.error)) << l.error;
    }
}

// An entry that fails after good ones were written leaves neither the
// target nor anything beside it.
TEST(ModArchive, FailedExtractionLeavesNothing)
{
    psx_test::TempDir dir;
    // "data/" has an entry of its own while "deep/er" exists only through its file, so both ways
    // of making a folder are used. The faulty entry is the last, after all the others.
    const std::vector<std::string> names = {"manifest.toml", "data/", "data/one.bin", "deep/er/two.bin", "last.bin"};
    const fs::path box = dir.path() / "box", target = box / "out";
    Loaded l = load(entries_zip(dir, names, true));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_FALSE(extract_zip(l.bytes, l.entries, target, &l.error));
    EXPECT_EQ(l.error, "ZIP entry checksum failed: last.bin");
    EXPECT_EQ(tree(box), std::vector<std::string>{});

    // A later entry the extractor refuses, in a list not from parse_zip.
    Loaded good = load(entries_zip(dir, names));
    ASSERT_TRUE(good.ok) << good.error;
    std::vector<ZipEntry> forged = good.entries;
    // The name is changed only in the list, which shows that the extractor checks names itself and
    // does not rely on parse_zip having done so.
    forged.back().name = "../last.bin";
    EXPECT_FALSE(extract_zip(good.bytes, forged, target, &l.error));
    EXPECT_EQ(l.error, "unsafe ZIP path: ../last.bin");
    EXPECT_EQ(tree(box), std::vector<std::string>{});

    // A folder already at the target is never written into.
    fs::create_directories(target);
    psx_test::write_text(target / "mine.txt", "kept");
    // Archive and list are both good here, so the existing folder is the only ground for refusal.
    EXPECT_FALSE(extract_zip(good.bytes, good.entries, target, &l.error));
    EXPECT_EQ(l.error, "extraction target already exists: " + target.string());
    EXPECT_EQ(tree(box), (std::vector<std::string>{"out", "out/mine.txt"}));
    fs::remove_all(target);

    // What a killed extraction left beside the target goes; a live one's stays.
    const pid_t child = fork();
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which
    // would otherwise run or be printed twice.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child still holds its process number and could pass for a
    // running one.
    waitpid(child, nullptr, 0);
    // The name must follow the pattern extract_zip gives its working folders: a dot, the target's
    // name, ".unpacking-", the process number and a counter. If that pattern changes, these two
    // paths must change with it.
    const fs::path dead = box / (".out.unpacking-" + std::to_string(child) + "-0");
    // The parent is a process other than this one that is still running, so its folder counts as
    // in use.
    const fs::path live = box / (".out.unpacking-" + std::to_string(getppid()) + "-0");
    // The leftover has a folder inside, so it can only go by a recursive removal.
    fs::create_directories(dead / "data");
    fs::create_directories(live);
    ASSERT_TRUE(extract_zip(good.bytes, good.entries, target, &l.error)) << l.error;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    fs::remove_all(live);
    EXPECT_EQ(tree(box), (std::vector<std::string>{"out", "out/data", "out/data/one.bin", "out/deep", "out/deep/er",
                                                   "out/deep/er/two.bin", "out/last.bin", "out/manifest.toml"}));
    // Each file holds its own name 50 times, and "last.bin" has 8 characters: 400 bytes.
    EXPECT_EQ(psx_test::read_file(target / "last.bin").size(), 8u * 50);
}

// Damaged archives: parsing and extracting either refuse or write inside
// the target folder only.
TEST(ModArchive, DamagedArchivesStayInside)
{
    psx_test::TempDir dir;
    const fs::path src = dir.path() / "src";
    make_tree(src);
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r -6 ../fuzz.zip .").c_str()), 0);
    const std::vector<uint8_t> good = psx_test::read_file(dir / "fuzz.zip");
    // The fixed seed makes the same 400 damaged archives every time, so a failing round can be
    // reproduced.
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = good;
        // Each round overwrites one to six bytes at random places; damage to the payload can get
        // past the parser and reach the extractor.
        for (int k = 0; k < 1 + round % 6; ++k) bad[rng() % bad.size()] = uint8_t(rng());
        std::vector<ZipEntry> entries;
        std::string error;
        if (!parse_zip(bad, entries, &error)) continue;
        const fs::path target = dir.path() / "box" / "out";
        fs::remove_all(dir.path() / "box");
        // The result is ignored because success and refusal are both acceptable; only where files
        // end up matters.
        extract_zip(bad, entries, target, &error);
        // rfind with position 0 is a prefix test, so each path must begin with the target's. A
        // working folder left beside the target would fail it as well.
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "box"))
            EXPECT_EQ(e.path().string().rfind(target.string(), 0), 0u) << e.path();
    }
}

}  // namespace
