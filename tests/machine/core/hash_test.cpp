#include "psx_hash.h"
#include "ostrel_mod/omod_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string hex(const uint8_t* d, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/psx-hash-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = (uint8_t)rng();
    return v;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& v)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)v.size());
}

std::string sha_hex(const std::vector<uint8_t>& v)
{
    uint8_t d[32];
    psx_sha256_compute(v.data(), v.size(), d);
    return hex(d, 32);
}

} // namespace

TEST(Crc32, KnownValues)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_compute(digits, 9), 0xCBF43926u);
    EXPECT_EQ(omod_crc32_compute(digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
}

TEST(Crc32, AnySplitEqualsOneCall)
{
    const auto data = pattern(1000, 7);
    const uint32_t whole = crc32_compute(data.data(), data.size());
    EXPECT_EQ(whole, omod_crc32_compute(data.data(), data.size()));
    for (size_t step : {1u, 3u, 7u, 8u, 9u, 64u, 999u}) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t off = 0; off < data.size(); off += step)
            c = crc32_update(c, data.data() + off, std::min(step, data.size() - off));
        EXPECT_EQ(~c, whole) << "step " << step;
    }
}

// zlib's table CRC is the reference for every length around the folding's
// 16- and 64-byte steps, at every alignment, from any register value.
TEST(Crc32, EveryLengthAndAlignmentAgreesWithZlib)
{
    std::mt19937 rng(20);
    std::vector<uint8_t> data(0x80000 + 64);
    for (uint8_t& b : data) b = uint8_t(rng());
    for (size_t len = 0; len <= 1100; ++len)
        for (size_t off : {0u, 1u, 7u, 13u}) {
            const uint32_t start = rng();
            const uint32_t want = ~uint32_t(::crc32_z(~start, data.data() + off, len));
            ASSERT_EQ(crc32_update(start, data.data() + off, len), want) << "length " << len << " at " << off;
        }
    for (size_t len : {size_t(0x80000), size_t(0x80000 - 1), size_t(0x40010), size_t(4097)})
        EXPECT_EQ(crc32_compute(data.data() + 3, len), uint32_t(::crc32_z(0, data.data() + 3, len))) << len;
}

TEST(Sha256, FipsVectorsInPieces)
{
    struct Case {
        std::string msg;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.msg.data());
        uint8_t d[32];
        psx_sha256_compute(p, c.msg.size(), d);
        EXPECT_EQ(hex(d, 32), c.digest) << "one shot, length " << c.msg.size();
        for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
            psx_sha256_ctx ctx;
            psx_sha256_init(&ctx);
            for (size_t off = 0; off < c.msg.size(); off += piece)
                psx_sha256_update(&ctx, p + off, std::min(piece, c.msg.size() - off));
            psx_sha256_final(&ctx, d);
            EXPECT_EQ(hex(d, 32), c.digest) << "pieces of " << piece << ", length " << c.msg.size();
        }
    }
}

TEST(Sha256, PaddingBoundaries)
{
    // 55 bytes finish in one block, 56 need a second: compare with sha256sum.
    TempDir dir;
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        const auto data = pattern(n, (uint32_t)n);
        const fs::path f = dir.path / ("b" + std::to_string(n));
        write_file(f, data);
        const std::string ref = run("sha256sum '" + f.string() + "' | cut -d' ' -f1");
        EXPECT_EQ(sha_hex(data), ref) << n;
    }
}

TEST(FileHashes, MatchReferenceTools)
{
    TempDir dir;
    const size_t mib = 1u << 20;
    const size_t sizes[] = {0, 9, mib - 1, mib, mib + 1, 5 * mib};
    for (size_t n : sizes) {
        auto data = pattern(n, (uint32_t)(n * 31 + 1));
        if (n == 9)
            data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        const fs::path f = dir.path / ("f" + std::to_string(n));
        write_file(f, data);

        const std::string ref_sha = run("sha256sum '" + f.string() + "' | cut -d' ' -f1");
        const std::string ref_crc = run(std::string(PSX_PYTHON3) +
                                        " -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' '" +
                                        f.string() + "'");
        ASSERT_EQ(ref_sha.size(), 64u) << "sha256sum did not run";
        ASSERT_FALSE(ref_crc.empty()) << "python3 did not run";

        uint8_t d[32] = {};
        ASSERT_EQ(psx_sha256_file(f, d), PsxFileHashResult::Ok) << n;
        EXPECT_EQ(hex(d, 32), ref_sha) << n;
        EXPECT_EQ(sha_hex(data), ref_sha) << n;
        EXPECT_EQ(std::to_string(crc32_compute(data.data(), data.size())), ref_crc) << n;

        // The same file hashed in uneven chunks.
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        uint32_t crc = 0xFFFFFFFFu;
        size_t off = 0, step = 1;
        while (off < data.size()) {
            const size_t take = std::min(step, data.size() - off);
            psx_sha256_update(&ctx, data.data() + off, take);
            crc = crc32_update(crc, data.data() + off, take);
            off += take;
            step = step * 3 + 1;
        }
        psx_sha256_final(&ctx, d);
        EXPECT_EQ(hex(d, 32), ref_sha) << "chunked " << n;
        EXPECT_EQ(std::to_string(~crc), ref_crc) << "chunked " << n;
    }
}

TEST(FileHashes, FailuresLeaveOutputUntouched)
{
    TempDir dir;
    uint8_t d[32];
    std::fill(std::begin(d), std::end(d), 0xAB);
    EXPECT_EQ(psx_sha256_file(dir.path, d), PsxFileHashResult::OpenError);
    EXPECT_EQ(psx_sha256_file(dir.path / "missing", d), PsxFileHashResult::OpenError);
    EXPECT_EQ(psx_sha256_file("/dev/null", d), PsxFileHashResult::OpenError) << "not a regular file";
    for (uint8_t b : d)
        ASSERT_EQ(b, 0xAB);
}

TEST(FileHashes, ReadErrorIsReported)
{
    // A regular file whose first read fails: offset 0 of our own address
    // space is unmapped, so the kernel answers EIO.
    uint8_t d[32];
    std::fill(std::begin(d), std::end(d), 0xCD);
    EXPECT_EQ(psx_sha256_file("/proc/self/mem", d), PsxFileHashResult::ReadError);
    for (uint8_t b : d)
        ASSERT_EQ(b, 0xCD);
}

// A disc image or an executable takes a while to hash, and another thread
// may start a child meanwhile (the background compiler): the file being
// read is never among what that child inherits.
TEST(FileHashes, TheFileBeingHashedIsNotInherited)
{
    TempDir dir;
    const fs::path f = dir.path / "big.bin";
    write_file(f, std::vector<uint8_t>(16u << 20, 0x5A));
    std::atomic<bool> done{false};
    std::atomic<int> hashed{0};
    std::thread hasher([&] {
        uint8_t d[32];
        for (int i = 0; i < 20; ++i)
            if (psx_sha256_file(f, d) == PsxFileHashResult::Ok)
                ++hashed;
        done = true;
    });
    std::vector<std::string> seen;
    int looks = 0;
    // Only the hashed file counts: under the sanitizer a descriptor of
    // something else shows for an instant, closed before it can be named.
    while (!done && seen.empty()) {
        for (const std::string& fd : psx_test::inheritable_fds())
            if (fd.find("big.bin") != std::string::npos)
                seen.push_back(fd);
        ++looks;
    }
    hasher.join();
    EXPECT_TRUE(seen.empty()) << seen.front() << " after " << looks << " looks";
    EXPECT_EQ(hashed.load(), 20);
}
