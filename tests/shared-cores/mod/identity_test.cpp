// The content identity of active mods against Python walking the same
// folder: sorted '/' paths with hashlib digests in length-framed texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fifo_wait.h"
#include "ostrel_mod/mod_identity.h"
#include "ostrel_mod/omod_sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;
using OstrelMod::identity_content;

namespace {

// Hashes the stream and spells the 32 bytes as 64 lower-case hex digits, high half first (0x1f
// gives "1f"), the form that Python's hexdigest prints, so the two can be compared as text.
std::string stream_sha(const std::vector<uint8_t>& stream)
{
    uint8_t d[32];
    omod_sha256_compute(stream.data(), stream.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t x : d) {
        out += hex[x >> 4];
        out += hex[x & 15];
    }
    return out;
}

// The expectation is not fatal: after a refusal the test is marked failed, but a digest of
// whatever the stream holds is still returned.
std::string identity_of(const fs::path& root)
{
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(identity_content(root, stream, &error)) << error;
    return stream_sha(stream);
}

// Each text is framed as an eight-byte little-endian length and its bytes. The stream is
// "directory", the file count in decimal, then path and hex digest per file. Paths are encoded
// before sorting, so the order is by byte value, and directories without files add nothing.
std::string python_identity(const fs::path& root)
{
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import hashlib, os, struct, sys\n"
         "f = lambda b: struct.pack('<Q', len(b)) + b\n"
         "root = sys.argv[1]\n"
         "files = []\n"
         "for base, dirs, names in os.walk(root):\n"
         "    for n in names:\n"
         "        p = os.path.join(base, n)\n"
         "        files.append((os.path.relpath(p, root).replace(os.sep, '/').encode(), p))\n"
         "s = f(b'directory') + f(str(len(files)).encode())\n"
         "for rel, p in sorted(files):\n"
         "    s += f(rel) + f(hashlib.sha256(open(p, 'rb').read()).hexdigest().encode())\n"
         "print(hashlib.sha256(s).hexdigest())\n",
         root.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // print ends with a newline; the cut keeps just the 64 digits.
    return r.output.substr(0, 64);
}

// Writes the same five files in either order. "Z/deep/c.txt" sorts before "data/..." by byte value
// but after it when case is ignored, so a wrong comparison changes the identity.
void make_tree(const fs::path& root, bool reverse)
{
    std::vector<std::pair<std::string, std::string>> files = {
        {"manifest.toml", "id = \"x\"\n"}, {"data/b.bin", std::string(70000, 'b')}, {"data/a.bin", "a"},
        {"Z/deep/c.txt", "c"}, {"data/empty", ""}};
    if (reverse)
        std::reverse(files.begin(), files.end());
    for (const auto& [name, text] : files) {
        fs::create_directories((root / name).parent_path());
        psx_test::write_text(root / name, text);
    }
}

}  // namespace

TEST(ModCoreIdentity, FolderMatchesPythonAndIgnoresListingOrder)
{
    psx_test::TempDir dir;
    make_tree(dir.path() / "one", false);
    make_tree(dir.path() / "two", true);
    const std::string id = identity_of(dir.path() / "one");
    EXPECT_EQ(id, python_identity(dir.path() / "one"));
    EXPECT_EQ(identity_of(dir.path() / "two"), id);

    std::vector<uint8_t> b = psx_test::read_file(dir.path() / "two" / "data" / "b.bin");
    // Index 69999 is the last byte of the 70000, so the change is noticed only if the file is
    // hashed to its end. The second flip restores the byte, and the old identity must return.
    b[69999] ^= 1;
    psx_test::write_file(dir.path() / "two" / "data" / "b.bin", b);
    EXPECT_NE(identity_of(dir.path() / "two"), id) << "one byte changed";
    b[69999] ^= 1;
    psx_test::write_file(dir.path() / "two" / "data" / "b.bin", b);
    EXPECT_EQ(identity_of(dir.path() / "two"), id);
    // "data/a2.bin" still sorts before "data/b.bin", so count, digests and their order stay the
    // same and the path text alone makes the difference.
    fs::rename(dir.path() / "two" / "data" / "a.bin", dir.path() / "two" / "data" / "a2.bin");
    EXPECT_NE(identity_of(dir.path() / "two"), id) << "a rename with the same bytes";

    fs::create_directories(dir.path() / "empty");
    std::vector<uint8_t> stream;
    ASSERT_TRUE(identity_content(dir.path() / "empty", stream, nullptr));
    // Two frames: length 9 with "directory", then length 1 with the digit '0'. The count is text,
    // not a binary number.
    const std::vector<uint8_t> want = {9, 0, 0, 0, 0, 0, 0, 0, 'd', 'i', 'r', 'e', 'c', 't', 'o', 'r', 'y',
                                       1, 0, 0, 0, 0, 0, 0, 0, '0'};
    EXPECT_EQ(stream, want);
    stream.clear();
    ASSERT_TRUE(identity_content(dir.path() / "one" / "data" / "a.bin", stream, nullptr));
    // A lone file opens with the frame "file" in place of "directory": eight length bytes plus
    // four letters make the 12 compared.
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 12),
              (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 'f', 'i', 'l', 'e'}));
}

TEST(ModCoreIdentity, LinksLimitsAndRootsAreRefused)
{
    const std::string refusal = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
    psx_test::TempDir dir;
    const fs::path base = dir.path();
    make_tree(base / "linked", false);
    // The link points to a regular file inside the same tree and is still refused.
    fs::create_symlink(base / "linked" / "data" / "a.bin", base / "linked" / "Z" / "link");
    make_tree(base / "target", false);
    // Here the root itself is the link, while its target is an ordinary tree.
    fs::create_directory_symlink(base / "target", base / "dirlink");
    fs::path deep = base / "deep";
    for (int i = 0; i < 18; ++i)
        deep /= "d";
    fs::create_directories(deep);
    fs::create_directories(base / "many");
    // The files are empty, so their number and not their total size causes the refusal.
    for (int i = 0; i < 4097; ++i)
        psx_test::write_text(base / "many" / std::to_string(i), "");
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    for (const fs::path& p : {base / "linked", base / "dirlink", base / "deep", base / "many", base / "fifo",
                              fs::path("/"), fs::path()}) {
        std::vector<uint8_t> stream;
        std::string error;
        EXPECT_FALSE(identity_content(p, stream, &error)) << p;
        EXPECT_EQ(error, refusal) << p;
    }
}

TEST(ModCoreIdentity, FileDigestRefusesWhatIsNotASmallRegularFile)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo", big = dir.path() / "big.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    psx_test::write_text(big, "");
    // Sets the length without writing data: 256 * 1048576 + 1 = 268435457, one byte over the
    // limit.
    fs::resize_file(big, (uint64_t(256) << 20) + 1);
    for (const auto& [path, why] : std::vector<std::pair<fs::path, std::string>>{
             {fifo, " is not a regular file (a FIFO)"},
             {big, " is 268435457 bytes, over the limit of 268435456"}}) {
        std::string hex, error;
        // Opening a FIFO for reading can block until a writer appears, so the call gets a
        // five-second bound.
        EXPECT_FALSE(psx_test::within_seconds(5, path, [&] { return OstrelMod::sha256_file(path, hex, &error); }));
        EXPECT_EQ(error, path.string() + why);
    }
    // A lone file counts against the same package limit as a folder's files.
    std::vector<uint8_t> stream;
    EXPECT_FALSE(identity_content(big, stream, nullptr));
}
