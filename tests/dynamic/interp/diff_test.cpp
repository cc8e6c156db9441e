// Differential test: the same toolchain-built routines run under
// qemu-mipsel (Linux user mode) and in the interpreter from the same
// registers and data buffer must leave the same registers, HI/LO and
// buffer. Each routine runs from many register states.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>

#include "diff/diff_layout.h"
#include "dynamic/interp_chain.h"
#include "interp_fixture.h"
#include "mips_asm.h"
#include "machine/psx_icache.h"
#include "psx_bios_registry.h"

namespace {

using namespace interp_test;

constexpr uint32_t kSentinel = 0x001F0000u;  // return address of every routine
constexpr uint32_t kGuestSp = 0x001FFF00u;
constexpr int kStatesPerRoutine = 24;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Registers whose values legitimately differ between the two runs.
bool compared(int r) { return r != 26 && r != 29 && r != 31; }

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v = 0;
    if (off + 4 <= b.size())
        std::memcpy(&v, &b[off], 4);
    return v;
}

struct Routine {
    uint32_t entry;
    std::string name;
};

std::vector<Routine> blob_routines(const std::vector<uint8_t>& blob)
{
    std::vector<Routine> out;
    if (le32(blob, 0) != DIFF_MAGIC)
        return out;
    const uint32_t n = le32(blob, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = le32(blob, 8 + 8 * i), name = le32(blob, 12 + 8 * i) - DIFF_BLOB_BASE;
        std::string s;
        for (size_t p = name; p < blob.size() && blob[p]; ++p)
            s += (char)blob[p];
        out.push_back({entry, s});
    }
    return out;
}

// Register values that find edge cases more often than uniform ones.
uint32_t pick_value(std::mt19937& rng)
{
    static const uint32_t special[] = {0,          1,          2,          3,          0xFFFFFFFFu, 0xFFFFFFFEu,
                                       0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0x00008000u, 0x00007FFFu, 0xFFFF8000u,
                                       0x0000FFFFu, 0xFFFF0000u, 31,          32,          33,          0x55555555u};
    switch (rng() % 4) {
    case 0: return special[rng() % std::size(special)];
    case 1: return rng() & 0xFFFu;
    case 2: return (uint32_t)(int32_t)(int16_t)rng();
    default: return rng();
    }
}

std::vector<diff_case_in> make_cases(size_t n_routines)
{
    std::mt19937 rng(20240611u);
    std::vector<diff_case_in> cases;
    // The last routine runs generated code (RandomProgramsMatchQemu).
    for (uint32_t r = 0; r + 1 < n_routines; ++r) {
        for (int k = 0; k < kStatesPerRoutine; ++k) {
            diff_case_in c{};
            c.routine = r;
            for (int i = 1; i < 32; ++i)
                c.regs.gpr[i] = pick_value(rng);
            c.regs.gpr[0] = 0;
            c.regs.hi = rng();
            c.regs.lo = rng();
            for (uint8_t& b : c.buf)
                b = (uint8_t)rng();
            cases.push_back(c);
        }
    }
    return cases;
}

std::string reg_dump(const diff_regs& r)
{
    std::string s;
    char buf[32];
    for (int i = 1; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%s=%08X ", kRegNames[i], r.gpr[i]);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "hi=%08X lo=%08X", r.hi, r.lo);
    return s + buf;
}


// ---- random straight-line and forward-branching programs ----
//
// Generated into the code half of the buffer and run by run_buffer_code
// (gp = buffer base). They keep to what qemu and the R3000A agree on: no
// read of a loaded register by the next instruction (LWL/LWR merging into
// it aside), no load right before a branch or in a delay slot, no HI/LO
// write within two instructions of MFHI/MFLO, no division by zero, no
// trapping ADD/SUB.

constexpr uint32_t kCodeOffset = 0x800;  // code half of the buffer
constexpr int kProgramBody = 56;

using namespace mips;

const Reg kWritable[] = {at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
                         s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k1, fp};

struct ProgramGen {
    explicit ProgramGen(std::mt19937& r) : rng(r) {}

    std::mt19937& rng;
    std::vector<uint32_t> w;
    int loaded = -1;          // register loaded by the previous instruction
    int since_hilo_read = 9;  // instructions since the last MFHI/MFLO
    std::vector<int> targets; // forward branch targets not yet emitted
    // Off for qemu. On: loaded registers are read at once, and loads sit
    // before branches and in delay slots (the interpreter against itself).
    bool hazards = false;

    bool is_target(int index) const { return std::find(targets.begin(), targets.end(), index) != targets.end(); }

    uint32_t pick(uint32_t n) { return rng() % n; }
    Reg dest() { return pick(16) == 0 ? zero : kWritable[pick(std::size(kWritable))]; }
    Reg src()
    {
        for (;;) {
            const uint32_t k = pick(std::size(kWritable) + 2);
            const Reg r = k < std::size(kWritable) ? kWritable[k] : (k == std::size(kWritable) ? zero : gp);
            if ((int)r != loaded || hazards)
                return r;
        }
    }
    Reg writable_not_loaded()
    {
        for (;;) {
            const Reg r = kWritable[pick(std::size(kWritable))];
            if ((int)r != loaded)
                return r;
        }
    }
    uint32_t data_offset(uint32_t align) { return (pick(kCodeOffset - 8)) & ~(align - 1); }

    uint32_t alu()
    {
        static const uint32_t functs[] = {33, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7};
        static const uint32_t imm_ops[] = {9, 10, 11, 12, 13, 14, 15};
        switch (pick(4)) {
        case 0: return r_type(functs[pick(std::size(functs))], src(), src(), dest());
        case 1: return r_type(pick(3) == 0 ? 0 : 2 + pick(2), 0, src(), dest(), pick(32));
        default: {
            const uint32_t op = imm_ops[pick(std::size(imm_ops))];
            const uint32_t imm = pick(3) == 0 ? (uint32_t)((int32_t)pick(64) - 32) : (uint32_t)rng();
            return i_type(op, op == 15 ? 0u : (uint32_t)src(), dest(), imm);
        }
        }
    }

    void emit(uint32_t word, int loads_into = -1)
    {
        w.push_back(word);
        loaded = loads_into;
        ++since_hilo_read;
    }

    void emit_load()
    {
        static const uint32_t ops[] = {32, 33, 35, 36, 37, 34, 38};
        const uint32_t op = ops[pick(std::size(ops))];
        const uint32_t align = op == 35 ? 4 : (op == 33 || op == 37) ? 2 : 1;
        Reg rt = dest();
        // LWL/LWR right after a load into the same register merge with
        // its value on both sides; anything else must not read it.
        if ((op == 34 || op == 38) && loaded > 0 && pick(2) == 0)
            rt = (Reg)loaded;
        else if ((op == 34 || op == 38) && (int)rt == loaded)
            rt = writable_not_loaded();
        emit(i_type(op, gp, rt, data_offset(align)), rt == zero ? -1 : (int)rt);
    }

    void step(int remaining)
    {
        const uint32_t k = pick(20);
        if (k < 7) {
            emit(alu());
        } else if (k < 10) {  // loads
            emit_load();
        } else if (k < 13) {  // stores
            static const uint32_t ops[] = {40, 41, 43, 42, 46};
            const uint32_t op = ops[pick(std::size(ops))];
            const uint32_t align = op == 43 ? 4 : op == 41 ? 2 : 1;
            emit(i_type(op, gp, src(), data_offset(align)));
        } else if (k < 15) {  // multiply and divide
            if (since_hilo_read < 3) {
                emit(alu());
                return;
            }
            const uint32_t f = 24 + pick(4);
            if (f >= 26) {
                // A branch landing between the two would skip the guard.
                if (is_target((int)w.size() + 1)) {
                    emit(alu());
                    return;
                }
                const Reg d = writable_not_loaded();
                emit(i_type(13, d, d, 1));  // ori d, d, 1: never divide by zero
                emit(r_type(f, src(), d, 0));
            } else {
                emit(r_type(f, src(), src(), 0));
            }
        } else if (k < 17) {  // HI/LO moves
            if (pick(3) == 0 && since_hilo_read >= 3) {
                emit(r_type(17 + 2 * pick(2), src(), 0, 0));  // MTHI/MTLO
            } else {
                emit(r_type(16 + 2 * pick(2), 0, 0, dest()));
                since_hilo_read = 0;
            }
        } else if (remaining >= 3 && (loaded < 0 || hazards)) {  // forward branch and its delay slot
            const int slot = (int)w.size() + 1;
            const int target = slot + 1 + (int)pick((uint32_t)std::min(remaining - 2, 8));
            const uint32_t off = (uint32_t)(target - slot) & 0xFFFFu;
            const uint32_t kind = pick(6);
            const Reg a = src(), b = pick(4) == 0 ? a : src();
            uint32_t word;
            switch (kind) {
            case 0: word = i_type(4, a, b, off); break;  // BEQ
            case 1: word = i_type(5, a, b, off); break;  // BNE
            case 2: word = i_type(6, a, 0, off); break;  // BLEZ
            case 3: word = i_type(7, a, 0, off); break;  // BGTZ
            case 4: word = i_type(1, a, 0, off); break;  // BLTZ
            default: word = i_type(1, a, 1, off); break; // BGEZ
            }
            targets.push_back(target);
            emit(word);
            if (hazards && pick(3) == 0)
                emit_load();
            else
                emit(alu());
        } else {
            emit(alu());
        }
    }
};

std::vector<uint32_t> random_program(std::mt19937& rng, bool hazards = false)
{
    ProgramGen g(rng);
    g.hazards = hazards;
    while ((int)g.w.size() < kProgramBody)
        g.step(kProgramBody - (int)g.w.size());
    g.w.push_back(mips::jr(ra));
    g.w.push_back(mips::NOP);
    return g.w;
}

class Differential : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        blob_ = read_file(PSX_DIFF_BLOB);
        ASSERT_FALSE(blob_.empty()) << "routine blob missing: " << PSX_DIFF_BLOB;
        ASSERT_LE(blob_.size(), (size_t)DIFF_BLOB_MAX);
        routines_ = blob_routines(blob_);
        ASSERT_FALSE(routines_.empty()) << "routine blob has no header";
    }

    // Runs every case under qemu; fails the test when qemu cannot run.
    bool run_qemu(const std::vector<diff_case_in>& cases, std::vector<diff_case_out>& out)
    {
        const std::string qemu = PSX_QEMU_MIPSEL;
        if (qemu.empty() || access(qemu.c_str(), X_OK) != 0) {
            ADD_FAILURE() << "qemu-mipsel not found (\"" << qemu
                          << "\"): the differential test needs it; install qemu-user (apt-get install qemu-user)";
            return false;
        }
        const std::string dir = ::testing::TempDir();
        // ctest runs the tests of this program in parallel: one file pair each.
        const std::string stem = dir + "interp_diff_" + std::to_string(getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string in_path = stem + "_in.bin", out_path = stem + "_out.bin";
        {
            std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
            const uint32_t count = (uint32_t)cases.size();
            f.write((const char*)&count, 4);
            f.write((const char*)cases.data(), (std::streamsize)(cases.size() * sizeof(diff_case_in)));
            if (!f) {
                ADD_FAILURE() << "cannot write " << in_path;
                return false;
            }
        }
        std::remove(out_path.c_str());
        const std::string cmd =
            "'" + qemu + "' '" + PSX_DIFF_HARNESS + "' '" + PSX_DIFF_BLOB + "' '" + in_path + "' '" + out_path + "'";
        const int status = std::system(cmd.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "qemu harness failed (status " << status << "): " << cmd;
            return false;
        }
        const auto bytes = read_file(out_path);
        std::remove(in_path.c_str());
        std::remove(out_path.c_str());
        if (bytes.size() != cases.size() * sizeof(diff_case_out)) {
            ADD_FAILURE() << "qemu harness wrote " << bytes.size() << " bytes, expected "
                          << cases.size() * sizeof(diff_case_out);
            return false;
        }
        out.resize(cases.size());
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return true;
    }

    void load_blob()
    {
        for (size_t i = 0; i < blob_.size(); ++i)
            psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob_[i]);
    }

    // Runs one case in the guest, directly or through the trampoline.
    diff_case_out run_guest(const diff_case_in& c, bool trampoline)
    {
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
            psx_write_byte_raw(DIFF_BUF_BASE + i, c.buf[i]);
        const uint32_t entry = routines_[c.routine].entry;
        std::memcpy(cpu.gpr, c.regs.gpr, sizeof cpu.gpr);
        cpu.gpr[0] = 0;
        cpu.gpr[26] = entry;
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        cpu.hi = c.regs.hi;
        cpu.lo = c.regs.lo;
        if (trampoline) {
            cpu.pc = 0;
            psx_dispatch_call(&cpu, entry, kSentinel);
            EXPECT_EQ(cpu.pc, 0u) << routines_[c.routine].name << ": the trampoline did not come back";
        } else {
            EXPECT_GT(run(entry, kSentinel), 0) << routines_[c.routine].name << ": did not return";
        }
        EXPECT_EQ(cpu.gpr[29], kGuestSp) << routines_[c.routine].name << ": sp not restored";
        EXPECT_EQ(dirty_ram_ld_delay_pending(), 0) << "a load is still pending after the dispatch";
        diff_case_out o{};
        std::memcpy(o.regs.gpr, cpu.gpr, sizeof cpu.gpr);
        o.regs.hi = cpu.hi;
        o.regs.lo = cpu.lo;
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
            o.buf[i] = psx_read_byte_raw(DIFF_BUF_BASE + i);
        return o;
    }

    void compare_all(bool trampoline) { compare(make_cases(routines_.size()), trampoline); }

    void compare(const std::vector<diff_case_in>& cases, bool trampoline)
    {
        std::vector<diff_case_out> want;
        if (!run_qemu(cases, want))
            return;
        load_blob();
        int failures = 0;
        for (size_t i = 0; i < cases.size() && failures < 12; ++i) {
            const diff_case_in& c = cases[i];
            const diff_case_out got = run_guest(c, trampoline);
            std::string diffs;
            char line[128];
            for (int r = 0; r < 32; ++r) {
                if (compared(r) && got.regs.gpr[r] != want[i].regs.gpr[r]) {
                    std::snprintf(line, sizeof line, " %s: qemu %08X interp %08X;", kRegNames[r], want[i].regs.gpr[r],
                                  got.regs.gpr[r]);
                    diffs += line;
                }
            }
            if (got.regs.hi != want[i].regs.hi || got.regs.lo != want[i].regs.lo) {
                std::snprintf(line, sizeof line, " hi/lo: qemu %08X/%08X interp %08X/%08X;", want[i].regs.hi,
                              want[i].regs.lo, got.regs.hi, got.regs.lo);
                diffs += line;
            }
            for (uint32_t b = 0; b < DIFF_BUF_SIZE; ++b) {
                if (got.buf[b] != want[i].buf[b]) {
                    std::snprintf(line, sizeof line, " buffer+0x%03X: qemu %02X interp %02X;", b, want[i].buf[b],
                                  got.buf[b]);
                    diffs += line;
                    break;
                }
            }
            if (!diffs.empty()) {
                ++failures;
                std::string program;
                if (routines_[c.routine].name == "run_buffer_code") {
                    program = "\n  program words:";
                    for (uint32_t off = kCodeOffset; off < DIFF_BUF_SIZE; off += 4) {
                        uint32_t word;
                        std::memcpy(&word, &c.buf[off], 4);
                        std::snprintf(line, sizeof line, " %08X", word);
                        program += line;
                        if (word == mips::jr(mips::ra))
                            break;
                    }
                }
                ADD_FAILURE() << routines_[c.routine].name << " (case " << i << "):" << diffs
                              << "\n  inputs: " << reg_dump(c.regs) << program;
            }
        }
    }

    uint32_t routine_index(const std::string& name) const
    {
        for (size_t i = 0; i < routines_.size(); ++i)
            if (routines_[i].name == name)
                return (uint32_t)i;
        return UINT32_MAX;
    }

    std::vector<uint8_t> blob_;
    std::vector<Routine> routines_;
};

TEST_F(Differential, BlobCarriesEveryRoutine)
{
    // A routine dropped from the header would silently go untested.
    for (const Routine& r : routines_) {
        EXPECT_GE(r.entry, DIFF_BLOB_BASE);
        EXPECT_LT(r.entry, DIFF_BLOB_BASE + (uint32_t)blob_.size());
        EXPECT_EQ(r.entry & 3, 0u) << r.name;
    }
    EXPECT_EQ(routines_.size(), 23u);
    ASSERT_FALSE(routines_.empty());
    EXPECT_EQ(routines_.back().name, "run_buffer_code") << "the case maker skips the last routine";
}

TEST_F(Differential, DirectDispatchMatchesQemu) { compare_all(false); }

TEST_F(Differential, CompiledCallLoopMatchesQemuAsOneTrace)
{
    const uint32_t r = routine_index("c_calls");
    ASSERT_NE(r, UINT32_MAX);
    std::vector<diff_case_in> cases;
    for (const diff_case_in& c : make_cases(routines_.size()))
        if (c.routine == r)
            cases.push_back(c);
    ASSERT_FALSE(cases.empty());
    const uint64_t traced = interp::g_trace_passes;
    compare(cases, false);
    // Its passes ran as one trace, not only through the block path.
    EXPECT_GT(interp::g_trace_passes - traced, 100u * cases.size());
}

TEST_F(Differential, RandomProgramsMatchQemu)
{
    const uint32_t r = routine_index("run_buffer_code");
    ASSERT_NE(r, UINT32_MAX);
    std::mt19937 rng(77u);
    std::vector<diff_case_in> cases;
    for (int n = 0; n < 400; ++n) {
        diff_case_in c{};
        c.routine = r;
        for (int i = 1; i < 32; ++i)
            c.regs.gpr[i] = pick_value(rng);
        c.regs.hi = rng();
        c.regs.lo = rng();
        for (uint32_t b = 0; b < kCodeOffset; ++b)
            c.buf[b] = (uint8_t)rng();
        const auto program = random_program(rng);
        std::memcpy(&c.buf[kCodeOffset], program.data(), program.size() * 4);
        cases.push_back(c);
    }
    compare(cases, false);
}

// The fast path against the exact step on the same inputs: registers,
// buffer, pc, the clock and its load-use credits, the load-delay slot, the
// counters and the executed-code evidence must all agree.
struct PathOutcome {
    diff_case_out out;
    uint32_t pc;
    uint64_t cycles, insns, blocks;
    uint64_t muldiv_done;
    uint8_t absorb[33], absorb_which, fudge, ld_which;
    uint32_t ld_absorb;
    DirtyRamLoadDelay ld;
    uint64_t evidence;
};

class PathDifferential : public Differential {
protected:
    PathOutcome run_path(const diff_case_in& c, bool plain)
    {
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        psx_icache_reset();
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        cpu.muldiv_ts_done = psx_get_cycle_count();
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        PathOutcome o{};
        o.out = run_guest(c, false);
        o.pc = cpu.pc;
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.blocks = g_dirty_ram_blocks_run - blocks;
        o.muldiv_done = cpu.muldiv_ts_done - cycles;
        std::memcpy(o.absorb, cpu.read_absorb, sizeof o.absorb);
        o.absorb_which = cpu.read_absorb_which;
        o.fudge = cpu.read_fudge;
        o.ld_which = cpu.ld_which_t;
        o.ld_absorb = cpu.ld_absorb;
        dirty_ram_ld_delay_save(&o.ld);
        o.ld.seq = 0;  // the step counter runs on across runs
        uint64_t h = 1469598103934665603ull;
        for (uint32_t w : g_dirty_ram_exec_pc_bitmap)
            h = (h ^ w) * 1099511628211ull;
        o.evidence = h;
        dirty_ram_interp_set_plain_step(0);
        return o;
    }

    void compare_paths(const std::vector<diff_case_in>& cases)
    {
        load_blob();
        int failures = 0;
        for (size_t i = 0; i < cases.size() && failures < 8; ++i) {
            const PathOutcome plain = run_path(cases[i], true);
            const PathOutcome fast = run_path(cases[i], false);
            std::string d;
            if (std::memcmp(&plain.out, &fast.out, sizeof plain.out) != 0)
                d += " registers or buffer;";
            if (plain.pc != fast.pc)
                d += " pc;";
            if (plain.cycles != fast.cycles)
                d += " cycles " + std::to_string(plain.cycles) + " vs " + std::to_string(fast.cycles) + ";";
            if (plain.insns != fast.insns || plain.blocks != fast.blocks)
                d += " instruction or block count;";
            if (plain.muldiv_done != fast.muldiv_done)
                d += " mult/div ready cycle;";
            if (std::memcmp(plain.absorb, fast.absorb, sizeof plain.absorb) != 0 ||
                plain.absorb_which != fast.absorb_which || plain.fudge != fast.fudge ||
                plain.ld_which != fast.ld_which || plain.ld_absorb != fast.ld_absorb)
                d += " load-use credits;";
            if (std::memcmp(&plain.ld, &fast.ld, sizeof plain.ld) != 0)
                d += " load-delay slot;";
            if (plain.evidence != fast.evidence)
                d += " executed-code evidence;";
            if (!d.empty()) {
                ++failures;
                ADD_FAILURE() << routines_[cases[i].routine].name << " (case " << i << "):" << d;
            }
        }
    }
};

TEST_F(PathDifferential, FastPathMatchesPlainStepOnEveryRoutine) { compare_paths(make_cases(routines_.size())); }

TEST_F(PathDifferential, FastPathMatchesPlainStepWithLoadHazards)
{
    const uint32_t r = routine_index("run_buffer_code");
    ASSERT_NE(r, UINT32_MAX);
    std::mt19937 rng(1717u);
    std::vector<diff_case_in> cases;
    for (int n = 0; n < 400; ++n) {
        diff_case_in c{};
        c.routine = r;
        for (int i = 1; i < 32; ++i)
            c.regs.gpr[i] = pick_value(rng);
        for (uint32_t b = 0; b < kCodeOffset; ++b)
            c.buf[b] = (uint8_t)rng();
        const auto program = random_program(rng, true);
        std::memcpy(&c.buf[kCodeOffset], program.data(), program.size() * 4);
        cases.push_back(c);
    }
    compare_paths(cases);
}

TEST_F(Differential, TrampolineMatchesQemu)
{
    activate_interpreted_backend();
    compare_all(true);
}

}  // namespace
