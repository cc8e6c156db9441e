// With precision tracking on, the interpreter's decoded runs must leave
// exactly what the word-by-word step leaves: registers, memory, every
// register, GTE and word shadow, and the hook counts. A toolchain-built mesh
// routine runs both ways from the same state; its integer results are also
// checked against qemu-mipsel.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "diff/diff_layout.h"
#include "dynamic/interp_internal.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;

constexpr uint32_t kSentinel = 0x001F0000u;
constexpr uint32_t kGuestSp = 0x001FFF00u;
constexpr uint32_t kBuf = DIFF_BUF_BASE;
constexpr uint32_t kWords = DIFF_BUF_SIZE / 4;
constexpr uint32_t kHazard = 0x80170000u;  // past the routine blob and its buffer

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t le32(const uint8_t* b)
{
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// Eight vertices in front of the camera, on screen.
const int16_t kVerts[8][3] = {{100, 50, 1000}, {-37, 211, 1400}, {513, -97, 650}, {0, 0, 800},
                              {-250, -120, 900}, {77, 13, 1200}, {300, 300, 1500}, {-5, 400, 700}};

// A shadow as the run left it: dead ones compare as dead whatever they
// hold; a live one's generation relative to the run's first.
struct Shadow {
    int live = 0;
    PGXPValue v{};
    bool operator==(const Shadow& o) const { return live == o.live && !std::memcmp(&v, &o.v, sizeof v); }
};

Shadow take(const PGXPValue* pv, uint32_t gen0)
{
    Shadow s;
    if (pv && pgxp_shadow_live(pv)) {
        s.live = 1;
        s.v = *pv;
        s.v.gen -= gen0;
    }
    return s;
}

struct Outcome {
    uint32_t gpr[32], hi, lo;
    std::vector<uint8_t> buf;
    Shadow gpr_sh[34], gte_sh[32];
    std::vector<Shadow> word_sh;
    PGXPHookStats hooks;
    PGXPStats stats;
    uint64_t insns;
    int live_words = 0;
};

std::string describe(const Shadow& s)
{
    char b[128];
    std::snprintf(b, sizeof b, "live=%d value=%08X x16=%d y16=%d z=%u flags=%04X", s.live, s.v.value, s.v.x16,
                  s.v.y16, s.v.z, s.v.flags);
    return b;
}

class PgxpRuns : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        blob_ = read_file(PSX_PGXP_MESH_BLOB);
        ASSERT_GE(blob_.size(), 24u) << "routine blob missing: " << PSX_PGXP_MESH_BLOB;
        ASSERT_EQ(le32(&blob_[0]), (uint32_t)DIFF_MAGIC);
        ASSERT_EQ(le32(&blob_[4]), 2u);
        gte_entry_ = le32(&blob_[8]);
        cpu_entry_ = le32(&blob_[16]);
        for (size_t i = 0; i < blob_.size(); ++i)
            psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob_[i]);
        load_hazard();
        cpu.cop0[PSX_COP0_SR] = 0x40000000u;  // CU2
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
        pgxp_set_preserve_projection(1);
        pgxp_set_tolerance(1.0f);
    }
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_session_end();
        InterpMachine::TearDown();
    }

    void call(uint32_t entry)
    {
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        ASSERT_GT(run(entry, kSentinel), 0);
        EXPECT_EQ(dirty_ram_ld_delay_pending(), 0);
    }

    static void load_hazard()
    {
        using namespace mips;
        Asm a(kHazard);
        a.w(lui(a0, kBuf >> 16))
            .w(lw(t1, 0x200, a0))
            .w(addu(t2, t1, zero))
            .w(lw(t1, 0x204, a0))
            .w(sw(t1, 0x600, a0))
            .w(sw(t1, 0x604, a0))
            .w(addiu(t1, t2, 5))
            .w(lw(t2, 0x208, a0))
            .w(sw(t2, 0x608, a0))
            .w(sw(t2, 0x60C, a0))
            .j_abs(kStop)
            .nop();
        load(a);
    }

    void seed_buffer()
    {
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; i += 4)
            psx_write_word_raw(kBuf + i, 0);
        for (uint32_t i = 0; i < 8; ++i) {
            psx_write_word_raw(kBuf + 0x100 + 8 * i, (uint16_t)kVerts[i][0] | (uint32_t)(uint16_t)kVerts[i][1] << 16);
            psx_write_word_raw(kBuf + 0x104 + 8 * i, (uint16_t)kVerts[i][2]);
        }
    }

    // What body leaves, run word by word or through the runs, from a
    // state where no shadow is live.
    template <class Body>
    Outcome observe(bool step, Body body)
    {
        Outcome o{};
        pgxp_invalidate_all();
        const uint32_t gen0 = pgxp_generation();
        PGXPHookStats h0, h1;
        PGXPStats s0, s1;
        pgxp_get_hook_stats(&h0);
        pgxp_get_stats(&s0);
        const uint64_t n0 = interpreted_count();
        dirty_ram_interp_set_plain_step(step ? 1 : 0);
        body();
        dirty_ram_interp_set_plain_step(0);
        o.insns = interpreted_count() - n0;
        pgxp_get_hook_stats(&h1);
        pgxp_get_stats(&s1);
        // Every field of both is a count: their deltas, field by field.
        uint64_t* const hd = (uint64_t*)&o.hooks;
        for (size_t i = 0; i < sizeof o.hooks / 8; ++i)
            hd[i] = ((const uint64_t*)&h1)[i] - ((const uint64_t*)&h0)[i];
        uint64_t* const sd = (uint64_t*)&o.stats;
        for (size_t i = 0; i < sizeof o.stats / 8; ++i)
            sd[i] = ((const uint64_t*)&s1)[i] - ((const uint64_t*)&s0)[i];
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
            o.buf.push_back(psx_read_byte_raw(kBuf + i));
        for (uint32_t r = 0; r < 34; ++r)
            o.gpr_sh[r] = take(pgxp_gpr_shadow(r), gen0);
        for (uint32_t r = 0; r < 32; ++r)
            o.gte_sh[r] = take(pgxp_gte_shadow(r), gen0);
        // The buffer, then the stack below the guest's sp.
        for (uint32_t i = 0; i < kWords; ++i) {
            o.word_sh.push_back(take(pgxp_word_shadow(kBuf + 4 * i), gen0));
            o.live_words += o.word_sh.back().live;
        }
        for (uint32_t a = kGuestSp - 0x400; a < kGuestSp + 0x40; a += 4)
            o.word_sh.push_back(take(pgxp_word_shadow(a), gen0));
        return o;
    }

    // Both routines and the hand sequence from one state.
    Outcome run_mesh(bool step)
    {
        return observe(step, [&] {
            seed_buffer();
            for (int r = 1; r < 32; ++r)
                cpu.gpr[r] = 0x1000u * (uint32_t)r + 3;
            cpu.hi = 0x11111111u;
            cpu.lo = 0x22222222u;
            call(gte_entry_);
            call(cpu_entry_);
            // A hand sequence the toolchain's checker refuses: a load's slot
            // stores the register's old value (and its shadow), then the loaded one.
            EXPECT_GT(run(kHazard, kStop), 0);
        });
    }

    // Whether the runs left exactly what the step left.
    static void expect_same(const Outcome& f, const Outcome& step)
    {
        EXPECT_EQ(f.insns, step.insns);
        for (int r = 0; r < 32; ++r)
            EXPECT_EQ(f.gpr[r], step.gpr[r]) << "register " << r;
        EXPECT_EQ(f.hi, step.hi);
        EXPECT_EQ(f.lo, step.lo);
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; i += 4)
            EXPECT_EQ(le32(&f.buf[i]), le32(&step.buf[i])) << "buffer+0x" << std::hex << i;
        for (int r = 0; r < 34; ++r)
            EXPECT_TRUE(f.gpr_sh[r] == step.gpr_sh[r])
                << "register shadow " << r << ": runs " << describe(f.gpr_sh[r]) << ", step "
                << describe(step.gpr_sh[r]);
        for (int r = 0; r < 32; ++r)
            EXPECT_TRUE(f.gte_sh[r] == step.gte_sh[r]) << "GTE shadow " << r;
        for (size_t i = 0; i < f.word_sh.size(); ++i)
            EXPECT_TRUE(f.word_sh[i] == step.word_sh[i])
                << "word shadow " << i << ": runs " << describe(f.word_sh[i]) << ", step "
                << describe(step.word_sh[i]);
        const uint64_t* a = (const uint64_t*)&f.hooks;
        const uint64_t* b = (const uint64_t*)&step.hooks;
        for (size_t i = 0; i < sizeof(PGXPHookStats) / 8; ++i)
            EXPECT_EQ(a[i], b[i]) << "hook count " << i;
        a = (const uint64_t*)&f.stats;
        b = (const uint64_t*)&step.stats;
        for (size_t i = 0; i < sizeof(PGXPStats) / 8; ++i)
            EXPECT_EQ(a[i], b[i]) << "precision count " << i;
    }

    std::vector<uint8_t> blob_;
    uint32_t gte_entry_ = 0, cpu_entry_ = 0;
};

static_assert(sizeof(PGXPHookStats) % 8 == 0 && sizeof(PGXPStats) % 8 == 0, "counts only");

}  // namespace

TEST_F(PgxpRuns, DecodedRunsLeaveWhatTheStepLeaves)
{
    // Twice each way: the second pass finds its pages decoded.
    const Outcome fast0 = run_mesh(false);
    const Outcome step = run_mesh(true);
    const Outcome fast = run_mesh(false);
    ASSERT_GT(step.insns, 400u);
    // The routine carried precision into its records (else the comparison shows little).
    EXPECT_GT(step.live_words, 8 + 8 * 4);
    EXPECT_GT(step.hooks.alu, 200u);
    EXPECT_GT(step.hooks.store, 60u);
    EXPECT_GT(step.hooks.muldiv, 0u);
    SCOPED_TRACE("first pass");
    expect_same(fast0, step);
    SCOPED_TRACE("second pass");
    expect_same(fast, step);
}

// The differential routines (every form the toolchain emits: branches and
// jumps with every kind of slot, calls, loads and stores of each width,
// HI/LO, MULT/DIV) from random states, with precision tracking on.
TEST_F(PgxpRuns, DifferentialRoutinesLeaveWhatTheStepLeaves)
{
    const std::vector<uint8_t> blob = read_file(PSX_DIFF_BLOB);
    ASSERT_GE(blob.size(), 16u) << "routine blob missing: " << PSX_DIFF_BLOB;
    ASSERT_EQ(le32(&blob[0]), (uint32_t)DIFF_MAGIC);
    for (size_t i = 0; i < blob.size(); ++i)
        psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob[i]);
    const uint32_t n = le32(&blob[4]);
    ASSERT_GT(n, 4u);
    std::mt19937 rng(7001u);
    uint64_t live = 0;
    // The last routine runs code generated into its buffer.
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const uint32_t entry = le32(&blob[8 + 8 * k]);
        for (int state = 0; state < 3; ++state) {
            SCOPED_TRACE(testing::Message() << "routine " << k << " state " << state);
            uint32_t regs[32], hi = rng(), lo = rng();
            for (uint32_t& v : regs)
                v = rng() % 3 ? (uint32_t)(int32_t)(int16_t)rng() : rng();
            std::vector<uint8_t> bytes(DIFF_BUF_SIZE);
            for (uint8_t& b : bytes)
                b = (uint8_t)rng();
            const auto body = [&] {
                for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
                    psx_write_byte_raw(kBuf + i, bytes[i]);
                std::memcpy(cpu.gpr, regs, sizeof regs);
                cpu.gpr[0] = 0;
                cpu.gpr[26] = entry;
                cpu.hi = hi;
                cpu.lo = lo;
                call(entry);
            };
            const Outcome step = observe(true, body);
            const Outcome fast = observe(false, body);
            expect_same(fast, step);
            for (const Shadow& sh : step.gpr_sh)
                live += sh.live;
            live += step.live_words;
        }
    }
    EXPECT_GT(live, 0u) << "no shadow came alive: the comparison shows little";
}

// A decoded run entered directly reports each of its words to the hooks,
// however many words it takes at once.
TEST_F(PgxpRuns, DecodedRunReportsEveryWord)
{
    using namespace mips;
    Asm a(kCode);
    const auto reg = [](int i) { return (Reg)(t0 + i % 6); };
    for (int i = 0; i < 40; ++i)
        a.w(addiu(reg(i), reg(i + 1), i + 1));
    a.w(sw(t1, 0, s0)).w(sw(t2, 4, s0));
    for (int i = 0; i < 8; ++i)
        a.w(addu(reg(i), t1, t2));
    load(a);  // NOPs after it
    const auto seed = [&] {
        for (int r = 1; r < 32; ++r)
            cpu.gpr[r] = 0x01000100u * (uint32_t)r;
        cpu.gpr[s0] = kData;
        pgxp_invalidate_all();
    };
    seed();
    PGXPHookStats h0, h1, h2;
    pgxp_get_hook_stats(&h0);
    uint32_t next = 0, extra = 0;
    ASSERT_EQ(interp::exec_block(&cpu, kCode, peek(kCode), &next, 60, kStop, &extra), 0);
    pgxp_get_hook_stats(&h1);
    const uint32_t ran = extra + 1;
    EXPECT_EQ(next, kCode + 4 * ran);
    ASSERT_GE(ran, 50u) << "the run stopped early";
    uint32_t regs[32];
    std::memcpy(regs, cpu.gpr, sizeof regs);
    // The same words through the exact step, one by one.
    seed();
    for (uint32_t pc = kCode; pc != next; pc += 4) {
        uint32_t n = 0;
        ASSERT_EQ(exec_one_fetched(&cpu, pc, peek(pc), &n), 0);
    }
    dirty_ram_ld_delay_flush(&cpu);
    pgxp_get_hook_stats(&h2);
    EXPECT_EQ(std::memcmp(regs, cpu.gpr, sizeof regs), 0);
    EXPECT_EQ(h1.alu - h0.alu, h2.alu - h1.alu);
    EXPECT_EQ(h1.store - h0.store, 2u);
    EXPECT_EQ(h2.store - h1.store, 2u);
}

TEST_F(PgxpRuns, MeshIntegerResultsMatchQemu)
{
    const std::string qemu = PSX_QEMU_MIPSEL;
    ASSERT_FALSE(qemu.empty() || access(qemu.c_str(), X_OK) != 0)
        << "qemu-mipsel not found: install qemu-user (apt-get install qemu-user)";
    seed_buffer();
    call(gte_entry_);
    diff_case_in c{};
    c.routine = 1;
    for (int r = 1; r < 32; ++r)
        c.regs.gpr[r] = 0x1000u * (uint32_t)r + 3;
    for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
        c.buf[i] = psx_read_byte_raw(kBuf + i);
    const std::string stem = ::testing::TempDir() + "pgxp_mesh_qemu_" + std::to_string(getpid());
    const std::string in_path = stem + "_in.bin", out_path = stem + "_out.bin";
    {
        std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
        const uint32_t count = 1;
        f.write((const char*)&count, 4);
        f.write((const char*)&c, sizeof c);
    }
    const std::string cmd =
        "'" + qemu + "' '" + PSX_DIFF_HARNESS + "' '" + PSX_PGXP_MESH_BLOB + "' '" + in_path + "' '" + out_path + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    const auto bytes = read_file(out_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    ASSERT_EQ(bytes.size(), sizeof(diff_case_out));
    diff_case_out want;
    std::memcpy(&want, bytes.data(), sizeof want);
    std::memcpy(cpu.gpr, c.regs.gpr, sizeof cpu.gpr);
    cpu.gpr[0] = 0;
    cpu.gpr[26] = cpu_entry_;
    call(cpu_entry_);
    for (int r = 1; r < 32; ++r) {
        if (r != 23 && r != 26 && r != 29 && r != 31) {  // s7 keeps the return address
            EXPECT_EQ(cpu.gpr[r], want.regs.gpr[r]) << "register " << r;
        }
    }
    EXPECT_EQ(cpu.hi, want.regs.hi);
    EXPECT_EQ(cpu.lo, want.regs.lo);
    for (uint32_t i = 0x300; i < 0x440; i += 4)
        EXPECT_EQ(psx_read_word_raw(kBuf + i), le32(&want.buf[i])) << "record word buffer+0x" << std::hex << i;
}
