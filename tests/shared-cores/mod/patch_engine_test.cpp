// omod_apply over an engine that keeps named byte spaces in memory and can
// be told to fail the n-th write: refusals write nothing, a failed write
// puts every touched byte back, a failed restoration is -1.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ostrel_mod/omod_runtime.h"
#include "ostrel_mod/omod_sha256.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kImage(64, 'b');
// Decodes to the 32 bytes 00, 11 up to ff, twice over, so a byte read back from the context shows
// its own position.
const std::string kPlan = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// State behind the engine callbacks, which receive it as the void pointer u. The log keeps the
// order of begin, write, hook and finish calls; reads are not logged.
struct Buffer {
    std::map<std::string, Bytes> spaces;
    std::vector<std::string> log;
    // Counted from 0 over all write calls, restoring ones included. The value -1 matches no call.
    int fail_write = -1;    // index of the write call that fails
    int writes = 0;
    bool fail_hook = false;
    bool open = true;
};

int begin(void* u)
{
    auto* b = static_cast<Buffer*>(u);
    b->log.push_back("begin");
    return b->open;
}

int engine_read(void* u, const char* space, uint64_t address, uint8_t* out, size_t n)
{
    auto* b = static_cast<Buffer*>(u);
    Bytes& s = b->spaces[space];
    // A space not seen before is created empty by the lookup above, so reading bytes from it fails
    // here too.
    if (address + n > s.size())
        return 0;
    std::copy(s.begin() + address, s.begin() + address + n, out);
    return 1;
}

int engine_write(void* u, const char* space, uint64_t address, const uint8_t* in, size_t n)
{
    auto* b = static_cast<Buffer*>(u);
    // Logged before the failure check, so a write that fails still shows in the log.
    b->log.push_back("write " + std::to_string(address));
    // The counter moves on even when the call fails, and a failing call leaves the bytes as they
    // were.
    if (b->writes++ == b->fail_write)
        return 0;
    Bytes& s = b->spaces[space];
    std::copy(in, in + n, s.begin() + address);
    return 1;
}

int hook(void* u, const char* id)
{
    auto* b = static_cast<Buffer*>(u);
    b->log.push_back(std::string("hook ") + id);
    return !b->fail_hook;
}

void finish(void* u, int committed)
{
    static_cast<Buffer*>(u)->log.push_back("finish " + std::to_string(committed));
}

// The engine holds pointers to b and to the text of kImage, so b must stay in place while the
// engine is used. Game id and image equal those bound by Context; omod_apply refuses an engine
// whose game id differs.
omod_engine engine_for(Buffer& b)
{
    return {&b, "slus-00001", kImage.c_str(), begin, engine_read, engine_write, hook, finish};
}

// The member initializer creates the context before the constructor body binds the plan, so a test
// starts with a bound context, destroyed at scope end.
struct Context {
    omod_context* c = omod_create();
    Context() { EXPECT_EQ(omod_bind_plan(c, "slus-00001", kImage.c_str(), kPlan.c_str()), 1); }
    ~Context() { omod_destroy(c); }
};

std::string digest_hex(const Bytes& bytes)
{
    uint8_t d[32];
    omod_sha256_compute(bytes.data(), bytes.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t x : d) {
        out += hex[x >> 4];
        out += hex[x & 15];
    }
    return out;
}

}  // namespace

TEST(ModCorePatchEngine, SecondOfThreeWritesFailingRollsBack)
{
    Context ctx;
    Buffer b;
    b.spaces["ram"] = Bytes(64);
    // The 64 values are all different (index 37 gives 259, stored as 3), so bytes restored to the
    // wrong address would change the digest.
    for (size_t i = 0; i < 64; ++i)
        b.spaces["ram"][i] = uint8_t(i * 7);
    const std::string before = digest_hex(b.spaces["ram"]);
    const Bytes& ram = b.spaces["ram"];
    const Bytes r1{1, 1, 1, 1}, r2{2, 2, 2, 2}, r3{3, 3, 3, 3};
    // Copies of the guards: the engine changes the buffer ram points into.
    const Bytes g0(ram.begin(), ram.begin() + 4), g1(ram.begin() + 8, ram.begin() + 12),
        g2(ram.begin() + 16, ram.begin() + 20);
    const omod_patch patches[] = {{"ram", 0, g0.data(), r1.data(), 4},
                                  {"ram", 8, g1.data(), r2.data(), 4},
                                  {"ram", 16, g2.data(), r3.data(), 4}};
    // Index 1 is the second write call, the patch at address 8.
    b.fail_write = 1;
    const omod_engine e = engine_for(b);
    EXPECT_EQ(omod_apply(ctx.c, patches, 3, nullptr, 0, &e, nullptr), 0);
    EXPECT_STREQ(omod_error(ctx.c), "Activation rolled back");
    EXPECT_EQ(digest_hex(b.spaces["ram"]), before);
    // The patch at 8 is restored although its write reported failure, since a failed write may
    // have changed part of its range. Restoring runs backwards, 8 then 0, the patch at 16 is never
    // tried, and finish gets 0.
    EXPECT_EQ(b.log, (std::vector<std::string>{"begin", "write 0", "write 8", "write 8", "write 0", "finish 0"}));

    // A failed hook rolls the writes back too.
    b.log.clear();
    b.writes = 0;
    // With every write succeeding, the hook is the only cause of the rollback.
    b.fail_write = -1;
    b.fail_hook = true;
    const omod_hook h[] = {{"x.entry"}};
    EXPECT_EQ(omod_apply(ctx.c, patches, 3, h, 1, &e, nullptr), 0);
    EXPECT_STREQ(omod_error(ctx.c), "Activation rolled back");
    EXPECT_EQ(digest_hex(b.spaces["ram"]), before);
}

TEST(ModCorePatchEngine, FailedRestorationStillRestoresTheRest)
{
    Context ctx;
    Buffer b;
    b.spaces["ram"] = Bytes(16, 5);
    const Bytes guard(4, 5), bytes(4, 6);
    const omod_patch patches[] = {{"ram", 0, guard.data(), bytes.data(), 4}, {"ram", 8, guard.data(), bytes.data(), 4}};
    // Write calls: 0 patch 0 (ok), 1 patch 1 (fails), 2 restore 1 (fails), 3 restore 0.
    struct FailTwo {  // picks which calls of the buffer engine fail
        // The buffer can name only one failing index, so this wrapper sets it anew before each
        // call: to the current index for calls 1 and 2, otherwise to -1.
        static int fail_write(void* u, const char* space, uint64_t address, const uint8_t* in, size_t n)
        {
            auto* bb = static_cast<Buffer*>(u);
            bb->fail_write = (bb->writes == 1 || bb->writes == 2) ? bb->writes : -1;
            return engine_write(u, space, address, in, n);
        }
    };
    omod_engine e = engine_for(b);
    e.write = FailTwo::fail_write;
    // The result is -1 and not 0 because a restoring write failed, so the engine's bytes can no
    // longer be relied on.
    EXPECT_EQ(omod_apply(ctx.c, patches, 2, nullptr, 0, &e, nullptr), -1);
    EXPECT_STREQ(omod_error(ctx.c), "Byte restoration failed; stop guest execution");
    // After the failed restore at 8 the loop goes on to 0, and finish is still called.
    EXPECT_EQ(b.log, (std::vector<std::string>{"begin", "write 0", "write 8", "write 8", "write 0", "finish 0"}));
    // The failing calls stored nothing, so the buffer ends whole here even though the result is
    // -1.
    EXPECT_EQ(b.spaces["ram"], Bytes(16, 5));
}

TEST(ModCorePatchEngine, RefusalsWriteNothing)
{
    const Bytes z(8, 0), one(8, 1), other{9, 9, 9, 9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        std::vector<omod_patch> patches;
        std::vector<std::string> hooks;
        const char* error;  // nullptr: accepted
    };
    // Ranges exclude their end: 0x10 + 4 = 0x14, so a patch at 0x14 only touches the first, while
    // one at 0x13 shares its last byte. Claims in different spaces never collide. UINT64_MAX - 2
    // plus 4 wraps round to 1. In "over the total", 1 + 0x10000000 is one byte more than 256 MiB;
    // its arrays hold only 8 bytes, so the extent must be refused before any of them is read.
    const Case cases[] = {
        {"touching", {{"ram", 0x10, z.data(), one.data(), 4}, {"ram", 0x14, z.data(), one.data(), 4}}, {}, nullptr},
        {"overlapping", {{"ram", 0x10, z.data(), one.data(), 4}, {"ram", 0x13, z.data(), one.data(), 2}}, {},
         "Overlapping patch claims"},
        {"other space", {{"ram", 0x10, z.data(), one.data(), 4}, {"vram", 0x13, z.data(), one.data(), 2}}, {}, nullptr},
        {"size zero", {{"ram", 0, z.data(), one.data(), 0}}, {}, "Invalid patch extent"},
        {"address wraps", {{"ram", UINT64_MAX - 2, z.data(), one.data(), 4}}, {}, "Invalid patch extent"},
        {"bad space", {{"Ram", 0, z.data(), one.data(), 1}}, {}, "Invalid patch extent"},
        {"reserved space", {{"con.x", 0, z.data(), one.data(), 1}}, {}, "Invalid patch extent"},
        {"over the total", {{"ram", 0, z.data(), one.data(), 1}, {"ram", 8, z.data(), one.data(), 0x10000000}}, {},
         "Invalid patch extent"},
        {"duplicate hook", {}, {"a.hook", "a.hook"}, "Invalid or duplicate hook claim"},
        {"upper-case hook", {}, {"A.hook"}, "Invalid or duplicate hook claim"},
        {"guard differs", {{"ram", 0, other.data(), one.data(), 8}}, {}, "Expected-byte guard failed"},
    };
    for (const Case& c : cases) {
        Context ctx;
        Buffer b;
        b.spaces["ram"] = Bytes(64);
        b.spaces["vram"] = Bytes(64);
        std::vector<omod_hook> hooks;
        // The hooks keep pointers into the strings of c.hooks, so the loop must go by reference;
        // pointers into a copy would dangle.
        for (const std::string& h : c.hooks)
            hooks.push_back({h.c_str()});
        const omod_engine e = engine_for(b);
        const int r = omod_apply(ctx.c, c.patches.data(), c.patches.size(), hooks.data(), hooks.size(), &e, nullptr);
        if (!c.error) {
            EXPECT_EQ(r, 1) << c.name << ": " << omod_error(ctx.c);
            EXPECT_STREQ(omod_error(ctx.c), "") << c.name;
            continue;
        }
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_STREQ(omod_error(ctx.c), c.error) << c.name;
        EXPECT_EQ(b.spaces["ram"], Bytes(64)) << c.name;
        EXPECT_EQ(b.writes, 0) << c.name;
        // Comparing guards means reading from the engine, so begin has run and finish must follow.
        // The other refusals are decided from the claims alone, and the engine is never called.
        const bool guard = std::string(c.error) == "Expected-byte guard failed";
        const std::vector<std::string> calls =
            guard ? std::vector<std::string>{"begin", "finish 0"} : std::vector<std::string>{};
        EXPECT_EQ(b.log, calls) << c.name;
    }
}

TEST(ModCorePatchEngine, PlanAndEngineMustMatchTheBinding)
{
    // Created by hand because Context would bind a plan, and the first call needs a context
    // without one.
    omod_context* c = omod_create();
    Buffer b;
    const omod_engine e = engine_for(b);
    EXPECT_EQ(omod_apply(c, nullptr, 0, nullptr, 0, &e, nullptr), 0) << "nothing bound";
    EXPECT_STREQ(omod_error(c), "Invalid or uncommitted activation plan");
    ASSERT_EQ(omod_bind_plan(c, "slus-00001", kImage.c_str(), kPlan.c_str()), 1);
    std::string upper = kPlan;
    // Still 64 hex digits, but an upper-case one is refused; the next call fails on length, with
    // 63.
    upper[0] = 'A';
    EXPECT_EQ(omod_bind_plan(c, "other", kImage.c_str(), upper.c_str()), 0);
    EXPECT_EQ(omod_bind_plan(c, "other", kImage.c_str(), kPlan.substr(1).c_str()), 0);
    EXPECT_STREQ(omod_error(c), "Invalid resolved-plan identity");
    uint8_t id[32];
    omod_identity(c, id);
    EXPECT_EQ(id[0], 0x00);
    EXPECT_EQ(id[1], 0x11);
    EXPECT_EQ(id[31], 0xff);
    // An activation without patches or hooks is accepted. It also shows that the game id "other"
    // from the refused calls was not kept.
    EXPECT_EQ(omod_apply(c, nullptr, 0, nullptr, 0, &e, nullptr), 1) << "the earlier binding stays";
    omod_engine wrong = e;
    wrong.game_id = "slus-00002";
    EXPECT_EQ(omod_apply(c, nullptr, 0, nullptr, 0, &wrong, nullptr), 0);
    // All 4097 entries carry the same id, yet the error is the plan one and not the duplicate one,
    // so the count is checked first.
    std::vector<omod_hook> many(4097, omod_hook{"h"});
    EXPECT_EQ(omod_apply(c, nullptr, 0, many.data(), many.size(), &e, nullptr), 0);
    EXPECT_STREQ(omod_error(c), "Invalid or uncommitted activation plan");
    omod_destroy(c);
    // There is no context to hold a message, so a null one yields a fixed text, and applying to it
    // returns 0.
    EXPECT_STREQ(omod_error(nullptr), "Null mod context");
    EXPECT_EQ(omod_apply(nullptr, nullptr, 0, nullptr, 0, &e, nullptr), 0);
}

TEST(ModCorePatchEngine, FingerprintMatchesPythonOverTheFramedStream)
{
    Context ctx;
    Buffer b;
    b.spaces["ram"] = Bytes(16);
    const Bytes guard(4, 0), bytes{0xde, 0xad, 0xbe, 0xef};
    const omod_patch p[] = {{"ram", 4, guard.data(), bytes.data(), 4}};
    const omod_hook h[] = {{"x.entry"}};
    const omod_engine e = engine_for(b);
    uint8_t out[32] = {};
    ASSERT_EQ(omod_apply(ctx.c, p, 1, h, 1, &e, out), 1) << omod_error(ctx.c);
    EXPECT_EQ(b.spaces["ram"][4], 0xde);
    EXPECT_EQ(b.log.back(), "finish 1");
    std::string got;
    for (uint8_t x : out) {
        static const char* hex = "0123456789abcdef";
        got += hex[x >> 4];
        got += hex[x & 15];
    }
    // The plan goes in as 32 raw bytes without a length. Framed texts follow: game id, image, then
    // the patch's space, address in decimal ('4'), guard bytes and new bytes, and last the hook
    // id. bytes(4) is four zero bytes, the guard.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import hashlib, struct, sys\n"
         "f = lambda b: struct.pack('<Q', len(b)) + b\n"
         "s = bytes.fromhex(sys.argv[1]) + f(b'slus-00001') + f(sys.argv[2].encode())\n"
         "s += f(b'ram') + f(b'4') + f(bytes(4)) + f(bytes.fromhex('deadbeef')) + f(b'x.entry')\n"
         "print(hashlib.sha256(s).hexdigest())\n",
         kPlan, kImage});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(got, r.output.substr(0, 64));
}
