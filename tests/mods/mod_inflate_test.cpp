// The package reader's DEFLATE decoder against Python's zlib (raw streams,
// every level that changes the block kinds chosen) and against hand-made
// streams for the corners zlib never writes.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"
#include "test_support.h"

using TarnwheelV4::inflate_deflate;

namespace {

// LSB-first bit packing as the format stores it; Huffman codes go in most
// significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    unsigned used = 0;
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() |= uint8_t(1u << (used % 8));
            ++used;
        }
    }
    void code(uint32_t code, unsigned len)
    {
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1u, 1);
    }
    // Fixed-code literal/length symbol.
    void fixed(unsigned sym)
    {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
};

std::vector<uint8_t> sample(const std::string& kind, size_t n)
{
    std::vector<uint8_t> d(n);
    std::mt19937 rng(12345);
    for (size_t i = 0; i < n; ++i) {
        if (kind == "random") d[i] = uint8_t(rng());
        else if (kind == "repetitive") d[i] = uint8_t("tarnwheel mod package "[i % 22]);
        else d[i] = uint8_t((rng() % 8 == 0) ? rng() : 'a' + (i / 97) % 5);  // mixed
    }
    return d;
}

TEST(ModInflate, PythonZlibRawStreamsInflateIdentically)
{
    psx_test::TempDir dir;
    for (const char* kind : {"random", "repetitive", "mixed"}) {
        const std::vector<uint8_t> data = sample(kind, 300000);
        const std::string in = dir / "in.bin";
        psx_test::write_file(in, data);
        for (int level : {0, 1, 6, 9}) {
            const std::string out = dir / "out.raw";
            const psx_test::RunResult r = psx_test::run(
                {"python3", "-c",
                 "import sys, zlib\n"
                 "c = zlib.compressobj(int(sys.argv[3]), zlib.DEFLATED, -15)\n"
                 "d = open(sys.argv[1], 'rb').read()\n"
                 "open(sys.argv[2], 'wb').write(c.compress(d) + c.flush())\n",
                 in, out, std::to_string(level)});
            ASSERT_EQ(r.status, 0) << r.output;
            const std::vector<uint8_t> raw = psx_test::read_file(out);
            std::vector<uint8_t> got;
            SCOPED_TRACE(std::string(kind) + " level " + std::to_string(level));
            ASSERT_TRUE(inflate_deflate(raw.data(), raw.size(), data.size(), got));
            EXPECT_TRUE(got == data);
            // The declared size is exact both ways.
            EXPECT_FALSE(inflate_deflate(raw.data(), raw.size(), data.size() - 1, got));
            EXPECT_LE(got.size(), data.size() - 1);
            EXPECT_FALSE(inflate_deflate(raw.data(), raw.size(), data.size() + 1, got));
            // Cut short: the stream ends before its final block does.
            EXPECT_FALSE(inflate_deflate(raw.data(), raw.size() / 2, data.size(), got));
        }
    }
}

TEST(ModInflate, EmptyStoredFinalBlockAndTrailingBytes)
{
    std::vector<uint8_t> s = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    std::vector<uint8_t> out = {9};
    EXPECT_TRUE(inflate_deflate(s.data(), s.size(), 0, out));
    EXPECT_TRUE(out.empty());
    s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_TRUE(inflate_deflate(s.data(), s.size(), 0, out));
    // NLEN not the complement of LEN.
    const std::vector<uint8_t> bad = {0x01, 0x02, 0x00, 0xFD, 0xFE, 'a', 'b'};
    EXPECT_FALSE(inflate_deflate(bad.data(), bad.size(), 2, out));
    const std::vector<uint8_t> good = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'};
    EXPECT_TRUE(inflate_deflate(good.data(), good.size(), 2, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
}

TEST(ModInflate, FixedCodesMatchesAndDistances)
{
    // 'x' then length 258 at distance 1: 259 times 'x'.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.fixed('x');
    w.fixed(285);
    w.code(0, 5);
    w.fixed(256);
    std::vector<uint8_t> out;
    ASSERT_TRUE(inflate_deflate(w.bytes.data(), w.bytes.size(), 259, out));
    EXPECT_EQ(out, std::vector<uint8_t>(259, 'x'));
    EXPECT_FALSE(inflate_deflate(w.bytes.data(), w.bytes.size(), 258, out));

    // Distance 2 after a single byte reaches before the output.
    BitWriter far;
    far.put(1, 1);
    far.put(1, 2);
    far.fixed('x');
    far.fixed(257);
    far.code(1, 5);
    far.fixed(256);
    EXPECT_FALSE(inflate_deflate(far.bytes.data(), far.bytes.size(), 4, out));

    // Block type 3 is reserved.
    BitWriter reserved;
    reserved.put(1, 1);
    reserved.put(3, 2);
    EXPECT_FALSE(inflate_deflate(reserved.bytes.data(), reserved.bytes.size(), 0, out));
}

// Dynamic header: literal/length lengths 'A':1, 256:2, 257:2 and one
// distance length of 0, sent with code-length symbols 0, 1, 2 and 18.
BitWriter dynamic_header(bool repeat_first)
{
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(258 - 257, 5);  // HLIT
    w.put(0, 5);          // HDIST: one code
    w.put(18 - 4, 4);     // HCLEN
    // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1; 18:1, 0:2, 2:3, 1:3
    // (16 too when the header starts with a repeat).
    const unsigned lens[18] = {repeat_first ? 3u : 0u, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               repeat_first ? 0u : 3u, 0, 3};
    for (unsigned v : lens) w.put(v, 3);
    if (repeat_first) {
        // Code lengths 18:1 "0", 0:2 "10", 1:3 "110", 16:3 "111".
        w.code(7, 3);
        w.put(0, 2);
        return w;
    }
    // 18 -> "0", 0 -> "10", 1 -> "110", 2 -> "111".
    w.code(0, 1);
    w.put(65 - 11, 7);  // 65 zeros
    w.code(6, 3);       // 'A' = 1
    w.code(0, 1);
    w.put(138 - 11, 7);
    w.code(0, 1);
    w.put(52 - 11, 7);  // 190 zeros up to 256
    w.code(7, 3);       // 256 = 2
    w.code(7, 3);       // 257 = 2
    w.code(2, 2);       // distance 0 = 0
    return w;
}

TEST(ModInflate, DynamicBlockWithoutDistanceCodes)
{
    // Literal 'A' is "0", end of block "10", length 3 "11".
    BitWriter ok = dynamic_header(false);
    ok.code(0, 1);
    ok.code(0, 1);
    ok.code(2, 2);
    std::vector<uint8_t> out;
    ASSERT_TRUE(inflate_deflate(ok.bytes.data(), ok.bytes.size(), 2, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "AA");

    BitWriter match = dynamic_header(false);
    match.code(0, 1);
    match.code(3, 2);
    match.put(0, 8);
    EXPECT_FALSE(inflate_deflate(match.bytes.data(), match.bytes.size(), 4, out));

    BitWriter first_repeat = dynamic_header(true);
    first_repeat.put(0, 16);
    EXPECT_FALSE(inflate_deflate(first_repeat.bytes.data(), first_repeat.bytes.size(), 0, out));
}

}  // namespace

namespace {

// Damaged streams: every result is a clean refusal or exactly the declared
// size, never a read or write outside the buffers (the sanitizer build
// runs this too).
TEST(ModInflate, DamagedStreamsStayInBounds)
{
    psx_test::TempDir dir;
    const std::vector<uint8_t> data = sample("mixed", 20000);
    psx_test::write_file(dir / "in.bin", data);
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import sys, zlib\n"
         "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
         "d = open(sys.argv[1], 'rb').read()\n"
         "open(sys.argv[2], 'wb').write(c.compress(d) + c.flush())\n",
         dir / "in.bin", dir / "out.raw"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> raw = psx_test::read_file(dir / "out.raw");
    std::mt19937 rng(99);
    std::vector<uint8_t> out;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = raw;
        for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        bad.resize(bad.size() - rng() % 8);
        const size_t expected = data.size() + (rng() % 3) - 1;
        if (TarnwheelV4::inflate_deflate(bad.data(), bad.size(), expected, out)) EXPECT_EQ(out.size(), expected);
        else EXPECT_LE(out.size(), expected);
    }
}

}  // namespace

namespace {

// A dynamic final block: the code-length code gives the lengths 0-15 four
// bits each (the code is the length itself; with cl_gap, length 15 has
// none and the code is one short of complete), every length sent as is.
std::vector<uint8_t> dynamic_block(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist, bool cl_gap,
                                   const std::vector<std::pair<uint32_t, unsigned>>& body)
{
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(uint32_t(lit.size() - 257), 5);
    w.put(uint32_t(dist.size() - 1), 5);
    w.put(19 - 4, 4);
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned sym : order) w.put(sym >= 16 || (cl_gap && sym == 15) ? 0 : 4, 3);
    for (uint8_t len : lit) w.code(len, 4);
    for (uint8_t len : dist) w.code(len, 4);
    for (const auto& [code, len] : body) w.code(code, len);
    return w.bytes;
}

// Dynamic codes as zlib takes them (Python's zlib agrees on each case):
// at most 286 literal/length and 30 distance codes, and every code complete
// but for a lone one-bit code. An incomplete code is refused even when the
// stream never sends its unused codes.
TEST(ModInflate, DynamicCodesMustBeCompleteAndInRange)
{
    // 'A' "0", end of block "10", length 3 "11"; one distance code "0".
    std::vector<uint8_t> lit(257, 0);
    lit['A'] = 1;
    lit[256] = 2;
    std::vector<uint8_t> lit_match = lit;
    lit_match.push_back(2);
    const std::vector<std::pair<uint32_t, unsigned>> aaaa = {{0, 1}, {3, 2}, {0, 1}, {2, 2}};
    const std::vector<std::pair<uint32_t, unsigned>> aa = {{0, 1}, {0, 1}, {2, 2}};
    std::vector<uint8_t> lit_287 = lit_match;
    lit_287.resize(287, 0);
    std::vector<uint8_t> dist_31(31, 0);
    dist_31[0] = 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        size_t size;
        bool accepted;
    } cases[] = {
        {"complete codes, a lone distance code", dynamic_block(lit_match, {1}, false, aaaa), 4, true},
        {"287 literal/length codes", dynamic_block(lit_287, {1}, false, aaaa), 4, false},
        {"31 distance codes", dynamic_block(lit_match, dist_31, false, aaaa), 4, false},
        {"incomplete literal/length code", dynamic_block(lit, {0}, false, aa), 2, false},
        {"incomplete distance code", dynamic_block(lit_match, {2, 2}, false, {{0, 1}, {3, 2}, {0, 2}, {2, 2}}), 4,
         false},
        {"incomplete code-length code", dynamic_block(lit_match, {1}, true, aaaa), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        EXPECT_EQ(inflate_deflate(c.stream.data(), c.stream.size(), c.size, out), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA");
        }
    }
}

}  // namespace
