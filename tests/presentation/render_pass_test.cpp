// Render passes: a cross-built guest draw routine run inside a transaction
// is rolled back exactly (compared byte for byte with copies taken here),
// the watchdog cuts an endless interpreted loop and the eighth fault turns
// passes off, a refused device read aborts the pass, and the store, read and
// VRAM rules on tables of cases. Hashes are checked against Python models.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "diagnostics/frame_trace.h"
#include "frame/present_cadence.h"
#include "gpu/gpu.h"
#include "gpu/gpu_pass_checkpoint.h"
#include "gpu/gpu_render_backend.h"
#include "machine/dma.h"
#include "machine/psx_mod_arena.h"
#include "machine/psx_shadow_flags.h"
#include "media/timers.h"
#include "presentation/render_pass.h"
#include "recording_table.h"
#include "presentation/render_pass_checkpoint.h"
#include "presentation/render_pass_mods.h"
#include "presentation/render_pass_policy.h"
#include "test_support.h"
#include "vblank_machine.h"

namespace {

// Verification on and a 1000-cycle watchdog for the whole program, unless
// a probe child is asked for with its own environment.
const int g_env_set = [] {
    // This runs while globals are initialised, before any test starts. A probe child must keep the
    // budget it was given on its command line, so nothing is set there.
    if (!std::getenv("RP_PROBE")) {
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        // A small budget makes the endless routine stop quickly; the last argument makes setenv
        // replace a value inherited from the shell.
        setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    }
    return 1;
}();

constexpr uint32_t kDraw = 0x80010000u;  // the jump table of the guest program
// The entries are 8 bytes apart, which is one jump and its delay slot.
constexpr uint32_t kEndless = kDraw + 8;
constexpr uint32_t kReadSpu = kDraw + 16;

// Register 31 holds the return address, so the routine's own return lands on kStop and ends the
// loop. The result is 0 when a dispatch is refused, when the pc becomes 0, or after 2000000
// rounds.
int run_routine(CPUState* cpu, uint32_t at)
{
    cpu->pc = at;
    cpu->gpr[31] = vblank_machine::kStop;
    for (int n = 0; n < 2000000; ++n) {
        if (cpu->pc == vblank_machine::kStop)
            return 1;
        if (dirty_ram_dispatch(cpu, cpu->pc, vblank_machine::kStop) == 0 || cpu->pc == 0)
            return 0;
    }
    return 0;
}

// What the draw routine left, seen from inside the pass.
struct Seen {
    // Set by the caller before the pass; the fields below are filled in by draw_fn.
    uint32_t entry;
    int ran;
    uint32_t ram_word, spad_word;
    uint16_t outside_px, inside_px;
    uint64_t gpu_hash;
    uint32_t timer1_mode;
};

// A pass that is cut off never comes back from run_routine, so none of the assignments here happen
// and Seen keeps what the caller put there. The tests use that to tell a cut-off from a routine
// that ended.
int draw_fn(CPUState* cpu, void* user, uint32_t)
{
    Seen* s = (Seen*)user;
    s->ran = run_routine(cpu, s->entry);
    s->ram_word = psx_read_word_raw(0x80150000u);
    s->spad_word = psx_read_word_raw(0x1F800010u);
    // The pass rectangle is 320 by 240 at the origin, so (600, 300) lies outside it and (20, 20)
    // inside.
    s->outside_px = gpu_vram_peek(600, 300);
    s->inside_px = gpu_vram_peek(20, 20);
    s->gpu_hash = gpu_pass_state_hash();
    uint32_t counter, target, mode;
    uint64_t fired;
    timers_get_debug(1, &counter, &target, &mode, &fired);
    s->timer1_mode = mode;
    // A zero tells the transaction that the drawing failed, and the pass is then not counted as
    // good.
    return s->ran;
}

// Everything the pass may touch, copied here.
struct Image {
    CPUState cpu;
    // These are copies and not pointers into the machine, so an Image stays as it was while the
    // guest memory changes.
    std::vector<uint8_t> ram, spad, vram;
    uint16_t t_counter[3], t_target[3];
    uint32_t t_mode[3], t_frac[3];
    int32_t t_irq[3];
    uint32_t i_stat, i_mask;
    uint64_t gpu_hash, cycles;
};

Image capture(const CPUState& cpu)
{
    Image m{};
    m.cpu = cpu;
    // The length follows the current RAM size, which can be changed at run time.
    m.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    m.spad.assign(g_psx_scratchpad, g_psx_scratchpad + 1024);
    const uint8_t* v = (const uint8_t*)gpu_get_vram_ptr();
    m.vram.assign(v, v + RENDER_PASS_VRAM_BYTES);
    timers_get_snapshot(m.t_counter, m.t_mode, m.t_target, m.t_irq, m.t_frac);
    m.i_stat = i_stat;
    m.i_mask = i_mask;
    m.gpu_hash = gpu_pass_state_hash();
    m.cycles = psx_get_cycle_count();
    return m;
}

void expect_same(const Image& a, const Image& b)
{
    EXPECT_EQ(0, std::memcmp(a.cpu.gpr, b.cpu.gpr, sizeof a.cpu.gpr));
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(0, std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0));
    // The vectors are compared inside EXPECT_TRUE so that a failure prints one short line and not
    // the contents of the memory.
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
    EXPECT_TRUE(a.spad == b.spad) << "scratchpad differs";
    EXPECT_TRUE(a.vram == b.vram) << "VRAM differs";
    EXPECT_EQ(0, std::memcmp(a.t_counter, b.t_counter, sizeof a.t_counter));
    EXPECT_EQ(0, std::memcmp(a.t_mode, b.t_mode, sizeof a.t_mode));
    EXPECT_EQ(0, std::memcmp(a.t_target, b.t_target, sizeof a.t_target));
    EXPECT_EQ(a.i_stat, b.i_stat);
    EXPECT_EQ(a.i_mask, b.i_mask);
    EXPECT_EQ(a.gpu_hash, b.gpu_hash);
    EXPECT_EQ(a.cycles, b.cycles);
}

std::string python() { return PSX_PYTHON3; }

// The word-wise FNV of the checkpoint and the byte-wise FNV-1a of the GPU
// record, modelled in Python.
const char* kFnvModel = R"PY(
import struct, sys
M = (1 << 64) - 1
P = 0x100000001B3
def fnv(h, b):
    i = 0
    while len(b) - i >= 8:
        h = ((h ^ struct.unpack_from('<Q', b, i)[0]) * P) & M
        i += 8
    for c in b[i:]:
        h = ((h ^ c) * P) & M
    return h
def fnv1a(h, b):
    for c in b:
        h = ((h ^ c) * P) & M
    return h
data = open(sys.argv[2], 'rb').read()
seed = 0x14650FB0739D0383
if sys.argv[1] == 'words':
    print('%016x' % fnv(seed, data))
else:
    poll = int(sys.argv[3])
    print('%016x' % (((fnv1a(seed, data) ^ poll) * P) & M))
)PY";

// Writes the model and the bytes to a temporary directory, runs Python on them and returns the hex
// digits it printed. Mode "words" takes eight bytes at a time; any other mode goes byte by byte
// and mixes in poll as a last step.
std::string python_hash(const std::vector<uint8_t>& bytes, const char* mode, uint32_t poll = 0)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir / "model.py", kFnvModel);
    psx_test::write_file(dir / "data.bin", bytes);
    const psx_test::RunResult r =
        psx_test::run({python(), dir / "model.py", mode, dir / "data.bin", std::to_string(poll)});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    // Python ends its output with a newline, which would make the comparison with hex16 fail.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Padded with zeros to 16 lower-case digits, the same form as the model's %016x, because the two
// are compared as text.
std::string hex16(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// Each test gets a freshly booted machine and a fresh session, so the statistics can be checked
// against exact counts. The hooks and the renderer side are process-wide and are set here again
// every time.
class RenderPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        timers_init();
        dma_init();
        std::string why;
        ASSERT_TRUE(vblank_machine::boot(cpu, PSX_PASS_GUEST_EXE, 1, 564480u, &why)) << why;
        // This hook is how a pass gets to refuse a device read. Without it the read in kReadSpu
        // would simply go through.
        const MmioHooks hooks = {nullptr, nullptr, render_pass_mmio_read_allowed, nullptr};
        mmio_set_hooks(&hooks);
        render_pass_set_renderer(nullptr);
        render_pass_reset_session();
        // A guest state worth restoring: a drawing environment, a counter
        // running, VRAM with a pattern.
        gpu_write_gp0(0xE3000000u);
        // The lower right corner of the drawing area, x in the low ten bits and y in the next ten:
        // 1023 and 511, so all of VRAM.
        gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
        // A drawing offset of (7, 9). The test of the GPU restore expects these numbers again.
        gpu_write_gp0(0xE5000000u | 7u | 9u << 11);
        timers_write(0x1F801114u, 0x0008u);
        timers_write(0x1F801118u, 0x4000u);
        uint16_t* v = gpu_get_vram_ptr();
        // The product wraps at 32 bits and its upper half becomes the pixel, so neighbouring
        // pixels differ and a misplaced restore shows up.
        for (uint32_t i = 0; i < 1024 * 512; ++i)
            v[i] = (uint16_t)(i * 2654435761u >> 16);
        // Odd-looking values on purpose: a register that was not put back is easy to see. This pc
        // is never run, because run_routine sets its own first.
        cpu.gpr[4] = 0x11111111u;
        cpu.pc = 0x80012345u;
    }
    void TearDown() override
    {
        mmio_set_hooks(nullptr);
        vblank_machine::teardown();
    }
    // The first member of the pass is its size, and a value of 15 is refused further down. The
    // last four are x, y, width and height.
    int pass(uint32_t entry, Seen* seen, int eye = 0)
    {
        seen->entry = entry;
        const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
        return render_transaction(&cpu, &p, draw_fn, seen, eye);
    }
    CPUState cpu;
};

TEST_F(RenderPass, DrawRoutineIsRolledBackExactly)
{
    // A check of the setting made at start-up: without verification the count of one verify check
    // below could not be reached.
    ASSERT_TRUE(render_pass_verification_enabled());
    // The hash takes in the DMA snapshot once a checkpoint has held one.
    ASSERT_TRUE(checkpoint_save(&cpu, 0));
    checkpoint_restore(&cpu);
    // Taken after the warm-up save and restore, so both hashes already include the DMA snapshot
    // and can be compared with those made after the pass.
    const Image before = capture(cpu);
    const uint64_t h_before = state_hash(&cpu);
    const uint64_t v_before = render_pass_vram_hash();
    Seen seen{};
    EXPECT_EQ(pass(kDraw, &seen), 1);
    // The routine ran and changed what it reaches...
    EXPECT_EQ(seen.ran, 1);
    EXPECT_EQ(seen.ram_word, 0x12345678u);
    EXPECT_EQ(seen.spad_word, 0x12345678u);
    // The write outside the rectangle did reach VRAM during the pass. It is undone afterwards and
    // not suppressed, which is why the comparison covers all of VRAM.
    EXPECT_EQ(seen.outside_px, 0x7C1Fu);
    EXPECT_NE(seen.gpu_hash, before.gpu_hash);
    // ...except the counter: its stores were dropped.
    EXPECT_EQ(seen.timer1_mode & 0x3FFu, before.t_mode[1] & 0x3FFu);
    // ...and everything is as it was.
    expect_same(capture(cpu), before);
    EXPECT_EQ(state_hash(&cpu), h_before);
    EXPECT_EQ(render_pass_vram_hash(), v_before);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.passes, 1u);
    // The pass compared its own hashes once and found no difference; the byte comparison above is
    // independent of them.
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    EXPECT_EQ(st.aborted, 0u);
    // Exact counts, tied to the stores in the guest routine: three to timer registers and one to
    // the GPU were dropped. A change to that program needs a change here.
    EXPECT_EQ(st.dropped[RENDER_PASS_DROP_TIMER], 3u);
    EXPECT_EQ(st.dropped[RENDER_PASS_DROP_GPU], 1u);
    EXPECT_GT(st.guest_cycles_last, 0u);
    EXPECT_EQ(transaction_status(1), PSX_MOD_RENDER_PASS_READY);
}

TEST_F(RenderPass, WatchdogCutsAnEndlessLoopAndTheEighthFaultTurnsPassesOff)
{
    ASSERT_EQ(render_pass_watchdog_cycles(), 1000u);
    const Image before = capture(cpu);
    testing::internal::CaptureStderr();
    // Eight attempts each cost a fault and the ninth finds passes already off, so both sides of
    // the limit are covered.
    for (int i = 1; i <= 9; ++i) {
        Seen seen{};
        // run_routine gives only 0 or 1, so a -1 that survives shows that the routine was cut off
        // in the middle.
        seen.ran = -1;
        EXPECT_EQ(pass(kEndless, &seen), 0) << "attempt " << i;
        EXPECT_EQ(seen.ran, -1) << "the loop ended by itself, attempt " << i;
        expect_same(capture(cpu), before);
        RenderPassStats st{};
        render_pass_get_stats(&st);
        // The ninth attempt never starts, so the count stops at 8.
        EXPECT_EQ(st.watchdog, (uint64_t)(i < 8 ? i : 8)) << "attempt " << i;
        EXPECT_EQ(st.disabled, i >= 8 ? 1 : 0) << "attempt " << i;
        EXPECT_EQ(transaction_status(1), i >= 8 ? PSX_MOD_RENDER_PASS_DISABLED : PSX_MOD_RENDER_PASS_READY);
        // The refusal after the limit is counted as one of status and not as another fault.
        if (i == 9) {
            EXPECT_EQ(st.status_refused, 1u);
            EXPECT_STREQ(st.last_failure.reason, "status");
            EXPECT_EQ(st.last_failure.status, PSX_MOD_RENDER_PASS_DISABLED);
        }
        EXPECT_EQ(st.verify_mismatch, 0u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "tarnwheel: render passes disabled for this session after 8 faults\n";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    // The search starts one character after the first hit, so it finds only a second copy of the
    // message.
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "printed twice";
    EXPECT_NE(err.find("tarnwheel: render pass rolled back (guest-cycle watchdog"), std::string::npos);
    // A new session turns them back on.
    render_pass_reset_session();
    EXPECT_EQ(transaction_status(1), PSX_MOD_RENDER_PASS_READY);
    Seen seen{};
    EXPECT_EQ(pass(kDraw, &seen), 1);
}

TEST_F(RenderPass, AReadOfAnUncheckpointedDeviceAbortsThePass)
{
    const Image before = capture(cpu);
    Seen seen{};
    EXPECT_EQ(pass(kReadSpu, &seen), 0);
    // Seen started at zero and run_routine never returned, so nothing was stored after the refused
    // read.
    EXPECT_EQ(seen.ran, 0) << "the draw function ran past the refused read";
    expect_same(capture(cpu), before);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.device_reads, 1u);
    // The address and width of the refused access are kept, so the routine that made it can be
    // found: a halfword read in the SPU registers.
    EXPECT_EQ(st.last_device_read, 0x1F801DAEu);
    EXPECT_EQ(st.last_device_read_width, 2u);
    EXPECT_STREQ(st.last_failure.reason, "device_read");
    EXPECT_EQ(st.aborted, 1u);
    // Outside a pass the same read is allowed.
    EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801DAEu, 2), 1);
}

// A renderer side that reports what it saw.
struct FakeRenderer {
    int begins, ends, last_keep;
    // A running total that is never lowered. It grows by one with each query made during a pass
    // while leak_in_pass is set.
    uint64_t leaks;
    // What the guest word looked like at the moment the renderer side was closed. That shows
    // whether the guest had been put back before or not.
    uint32_t ram_at_end;
    int leak_in_pass;
} g_fake;

// Zero does not hold a pass back: the first pass with this table succeeds.
uint32_t fake_available(int) { return 0; }
int fake_begin(int, int, int, int, int, int, GLRenderPassBeginDiag*)
{
    ++g_fake.begins;
    return 1;
}
// Reads guest memory while the renderer side is closing, because once the transaction has returned
// the word is restored in either case.
int fake_end(int, uint32_t, int keep)
{
    ++g_fake.ends;
    g_fake.last_keep = keep;
    g_fake.ram_at_end = psx_read_word_raw(0x80150000u);
    return 1;
}
uint64_t fake_leaks(void)
{
    // Counts only while a pass is active, so queries before and after it see a steady number.
    if (g_fake.leak_in_pass && g_psx_render_pass_active)
        ++g_fake.leaks;
    return g_fake.leaks;
}
int fake_verify(void) { return 1; }
const RenderPassRenderer kFake = {fake_available, fake_begin, fake_end, fake_leaks, fake_verify};

TEST_F(RenderPass, AFaultRestoresTheGuestBeforeTheRendererSideCloses)
{
    // The counters live in a global, so they have to start from zero for the exact counts below.
    g_fake = {};
    render_pass_set_renderer(&kFake);
    Seen seen{};
    // The normal path closes the renderer side with the drawing still there.
    EXPECT_EQ(pass(kDraw, &seen), 1);
    EXPECT_EQ(g_fake.ends, 1);
    EXPECT_EQ(g_fake.last_keep, 1);
    // The drawn word is still in RAM here, so on the good path the guest is rolled back only after
    // the renderer side has closed.
    EXPECT_EQ(g_fake.ram_at_end, 0x12345678u);
    // A cut-off pass is put back first.
    seen.entry = 0;
    EXPECT_EQ(pass(kReadSpu, &seen), 0);
    EXPECT_EQ(g_fake.ends, 2);
    EXPECT_EQ(g_fake.last_keep, 0);
    // The word is back at its value from before the pass, so on a fault the order is the other way
    // round: guest first, renderer side second.
    EXPECT_EQ(g_fake.ram_at_end, 0u);
    // A refused VRAM write fails the pass and counts as a fault.
    g_fake.leak_in_pass = 1;
    EXPECT_EQ(pass(kDraw, &seen), 0);
    g_fake.leak_in_pass = 0;
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.vram_leaks, 1u);
    // The refused device read and the refused VRAM write make two; only the very first pass counts
    // as passed.
    EXPECT_EQ(st.aborted, 2u);
    EXPECT_EQ(st.passes, 1u);
    EXPECT_EQ(psx_read_word_raw(0x80150000u), 0u);
    // The setting is global, so the table is taken out before the test ends.
    render_pass_set_renderer(nullptr);
}

// Its own result is that of the inner transaction. The refusal inside therefore becomes a failed
// draw function for the outer pass.
int nested_fn(CPUState* cpu, void* user, uint32_t)
{
    const TarnModRenderPass p = {16, 0, 0, 0, 8, 8};
    *(uint32_t*)user = transaction_status(1);
    // The null user pointer is never followed, because the inner transaction is refused before
    // draw_fn could be called.
    return render_transaction(cpu, &p, draw_fn, nullptr, 1);
}

TEST_F(RenderPass, RefusalsLeaveTheGuestUntouched)
{
    const Image before = capture(cpu);
    Seen seen{};
    // In order: no width, no height, a size one too small, and no draw function. Each has one
    // thing wrong.
    struct Case {
        TarnModRenderPass p;
        TarnModRenderPassFn fn;
    } cases[] = {
        {{16, 0, 0, 0, 0, 240}, draw_fn},
        {{16, 0, 0, 0, 320, 0}, draw_fn},
        {{15, 0, 0, 0, 320, 240}, draw_fn},
        {{16, 0, 0, 0, 320, 240}, nullptr},
    };
    uint64_t n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(render_transaction(&cpu, &c.p, c.fn, &seen, 0), 0);
        RenderPassStats st{};
        render_pass_get_stats(&st);
        // The count goes up by exactly one for each case, and the session is not turned off by
        // refused arguments.
        EXPECT_EQ(st.argument_refused, ++n);
        EXPECT_STREQ(st.last_failure.reason, "arguments");
    }
    EXPECT_EQ(seen.ran, 0);
    expect_same(capture(cpu), before);
    // A transaction from inside a draw function finds one open.
    uint32_t inner = 99;
    const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
    EXPECT_EQ(render_transaction(&cpu, &p, nested_fn, &inner, 0), 0);
    EXPECT_EQ(inner, PSX_MOD_RENDER_PASS_BUSY);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    // The inner attempt was refused for its status, while the outer one ran and was discarded. The
    // two are counted separately.
    EXPECT_EQ(st.status_refused, 1u);
    EXPECT_EQ(st.discarded, 1u);
    expect_same(capture(cpu), before);
}

TEST_F(RenderPass, StatusFollowsTheSession)
{
    // Each row points straight at the global that the status looks at, so a single flag is raised
    // at a time.
    struct Case {
        int* flag;
        uint32_t want;
    } cases[] = {
        {&g_ls_mode, PSX_MOD_RENDER_PASS_SESSION},
        {&g_ls_replay_active, PSX_MOD_RENDER_PASS_SESSION},
        {&s_presentation_fast_forward, PSX_MOD_RENDER_PASS_FAST_FORWARD},
        {&g_psx_guest_time_frozen, PSX_MOD_RENDER_PASS_BUSY},
    };
    for (const Case& c : cases) {
        // This also proves that clearing the flag of the row before was enough to make passes
        // ready again.
        EXPECT_EQ(transaction_status(1), PSX_MOD_RENDER_PASS_READY);
        *c.flag = 1;
        EXPECT_EQ(transaction_status(1), c.want);
        // A netplay view needs netplay; without it the session refuses first.
        EXPECT_EQ(transaction_status(2), PSX_MOD_RENDER_PASS_SESSION);
        Seen seen{};
        EXPECT_EQ(pass(kDraw, &seen), 0);
        EXPECT_EQ(seen.ran, 0);
        *c.flag = 0;
    }
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.status_refused, 4u);
    // The status kept is that of the latest refusal, which belongs to the last row.
    EXPECT_EQ(st.last_failure.status, PSX_MOD_RENDER_PASS_BUSY);
}

// Inside a pass: the view services and a span of guest code.
struct ModServices {
    int offset, pose_ok, pose_q12_bad, pose_precise_bad, span;
    int32_t view[3];
};

int mod_fn(CPUState* cpu, void* user, uint32_t)
{
    ModServices* m = (ModServices*)user;
    m->offset = psx_mod_render_view_offset(10, -20, 30);
    // Read back at once, since the view is put back when the pass ends.
    gte_render_view_get(m->view);
    TarnModRenderView v{};
    v.struct_size = sizeof v;
    // 4096 stands for 1.0 with 12 fraction bits, so the diagonal of three makes an identity
    // rotation.
    v.rotation_q12[0] = v.rotation_q12[4] = v.rotation_q12[8] = 4096;
    v.precise = 1;
    v.rotation[0] = 1.001;
    v.rotation[4] = v.rotation[8] = 1.0;
    m->pose_ok = psx_mod_render_view(&v);
    // The precise matrix may be a little off from a rotation: 1.001 on the diagonal passes and
    // 1.002 does not.
    v.rotation[0] = 1.002;
    m->pose_precise_bad = psx_mod_render_view(&v);
    // The precise matrix is made exact again, so only the fixed-point one can be refused next.
    // There a single step, 4097 against 4096, is already too much.
    v.rotation[0] = 1.0;
    v.rotation_q12[0] = 4097;
    m->pose_q12_bad = psx_mod_render_view(&v);
    // The guest routine returns through this register, and the span runs until the pc reaches the
    // same address.
    cpu->gpr[31] = vblank_machine::kStop;
    m->span = psx_mod_run_guest_span(cpu, kDraw, vblank_machine::kStop);
    return 1;
}

TEST_F(RenderPass, ModServicesWorkOnlyInsideAPass)
{
    int32_t view0[3];
    gte_render_view_get(view0);
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    int32_t view1[3];
    // The refused call must not have touched the view, so it is compared with the one read before.
    gte_render_view_get(view1);
    EXPECT_EQ(0, std::memcmp(view0, view1, sizeof view0));
    EXPECT_EQ(psx_mod_run_guest_span(&cpu, kDraw, vblank_machine::kStop), 0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    // Calls from outside a pass are turned away before anything is counted, not even as failures.
    EXPECT_EQ(st.spans + st.span_failures, 0u);
    // The view starts with its own size, so its layout is part of the interface to mods and may
    // not change by accident.
    EXPECT_EQ(sizeof(TarnModRenderView), 176u);

    const Image before = capture(cpu);
    ModServices m{};
    const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
    EXPECT_EQ(render_transaction(&cpu, &p, mod_fn, &m, 0), 1);
    EXPECT_EQ(m.offset, 1);
    EXPECT_EQ(m.view[0], 10);
    EXPECT_EQ(m.view[1], -20);
    EXPECT_EQ(m.view[2], 30);
    EXPECT_EQ(m.pose_ok, 1);
    EXPECT_EQ(m.pose_precise_bad, 0);
    EXPECT_EQ(m.pose_q12_bad, 0);
    EXPECT_EQ(m.span, 1);
    render_pass_get_stats(&st);
    // The span inside the pass wrote to RAM and VRAM as well; the comparison after it shows that
    // those writes are rolled back with the rest.
    EXPECT_EQ(st.spans, 1u);
    EXPECT_EQ(st.span_failures, 0u);
    expect_same(capture(cpu), before);
    gte_render_view_get(view1);
    EXPECT_EQ(0, std::memcmp(view0, view1, sizeof view0)) << "the view offset outlived the pass";
}

// Mixes misuse with one proper stage: an end without a begin, and an index equal to the stage
// count, one past the last valid one. Both have to be ignored without spoiling the real stage.
int staged_fn(CPUState* cpu, void* user, uint32_t)
{
    psx_mod_frame_trace_stage_end(PSX_TRACE_GAME_TEXT);  // never begun
    psx_mod_frame_trace_stage_begin(PSX_TRACE_STAGE_COUNT);
    psx_mod_frame_trace_stage_begin(PSX_TRACE_GAME_ENV);
    const auto t0 = std::chrono::steady_clock::now();
    // Waits on the clock instead of sleeping; the stage then lasts at least 3 ms, which the test
    // checks as 3000 microseconds.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(3)) {
    }
    psx_mod_frame_trace_stage_end(PSX_TRACE_GAME_ENV);
    psx_mod_frame_trace_stage_end(PSX_TRACE_STAGE_COUNT);
    return draw_fn(cpu, user, 0);
}

TEST_F(RenderPass, ATracedEyeRecordsItsStagesAndCycles)
{
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    ASSERT_TRUE(psx_frame_trace_open());
    // Outside a traced eye a stage adds nothing.
    psx_mod_frame_trace_stage_begin(PSX_TRACE_GAME_WORLD);
    psx_mod_frame_trace_stage_end(PSX_TRACE_GAME_WORLD);
    Seen seen{};
    seen.entry = kDraw;
    const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
    // Eye 1 is the right one, so the cycles and guest time must appear under R and stay 0 under L.
    EXPECT_EQ(render_transaction(&cpu, &p, staged_fn, &seen, 1), 1);
    psx_frame_trace_commit();
    PSXFrameTraceRecord rec[4];
    ASSERT_EQ(psx_frame_trace_read(rec, 4), 1u);
    psx_frame_trace_set_enabled(0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(rec[0].eye_cycles_r, (uint32_t)st.guest_cycles_last);
    EXPECT_GT(rec[0].eye_cycles_r, 0u);
    EXPECT_EQ(rec[0].eye_cycles_l, 0u);
    EXPECT_GE(rec[0].stages_us[PSX_TRACE_GAME_ENV], 3000u);
    // The game's stage runs inside the eye's guest stage, so the outer time cannot be the smaller
    // one.
    EXPECT_GE(rec[0].stages_us[PSX_TRACE_EYE_GUEST_R], rec[0].stages_us[PSX_TRACE_GAME_ENV]);
    EXPECT_EQ(rec[0].stages_us[PSX_TRACE_GAME_TEXT], 0u);
    EXPECT_EQ(rec[0].stages_us[PSX_TRACE_GAME_WORLD], 0u);
    EXPECT_EQ(rec[0].stages_us[PSX_TRACE_EYE_GUEST_L], 0u);
}

TEST_F(RenderPass, EyesOutsideAPairNeverReuseOldCopies)
{
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    Seen seen{};
    seen.entry = kDraw;
    const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
    // Eyes come in and out of order and are repeated, with and without a change of memory before
    // them. None of the transactions is part of a pair, so each must take its own copy.
    struct Step {
        int eye;
        bool host_write_before;
    } steps[] = {{0, false}, {1, false}, {0, false}, {0, true}, {1, true}, {1, false}};
    uint8_t mark = 1;
    for (const Step& st : steps) {
        if (st.host_write_before)
            g_psx_ram[0x1F0000] = ++mark;  // memory changed with no guest code run
        // The byte as it is right before the pass. If the rollback used a copy from an earlier
        // step, the older mark would come back.
        const uint8_t want = g_psx_ram[0x1F0000];
        ASSERT_TRUE(psx_frame_trace_open());
        EXPECT_EQ(render_transaction(&cpu, &p, draw_fn, &seen, st.eye), 1);
        psx_frame_trace_commit();
        PSXFrameTraceRecord rec[2];
        ASSERT_EQ(psx_frame_trace_read(rec, 2), 1u);
        // Empties the trace, so that the read in each step finds exactly one record.
        psx_frame_trace_reset();
        EXPECT_EQ(rec[0].flags & PSX_FRAME_TRACE_BASELINE_REUSED, 0u) << "eye " << st.eye;
        EXPECT_EQ(g_psx_ram[0x1F0000], want) << "a stale copy was put back";
    }
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.verify_mismatch, 0u);
    psx_frame_trace_set_enabled(0);
}

TEST_F(RenderPass, LocalViewAndRetiredEntriesRefuse)
{
    Seen seen{};
    // x 1 plus width 1024 reaches 1025, one past the right edge of VRAM.
    const TarnModRenderPass wide = {16, 0, 1, 0, 1024, 240};
    EXPECT_EQ(psx_mod_render_local_view(&cpu, &wide, draw_fn, &seen), 0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    // An attempt is counted even when its arguments are refused.
    EXPECT_EQ(st.local_attempts, 1u);
    EXPECT_EQ(st.argument_refused, 1u);
    EXPECT_STREQ(st.last_failure.reason, "arguments");
    // Without netplay a local view is refused by the session.
    const TarnModRenderPass ok = {16, 0, 0, 0, 1024, 512};
    EXPECT_EQ(psx_mod_render_local_view_status(), PSX_MOD_RENDER_PASS_SESSION);
    EXPECT_EQ(psx_mod_render_local_view(&cpu, &ok, draw_fn, &seen), 0);
    render_pass_get_stats(&st);
    // This rectangle covers VRAM exactly and is valid, so the second attempt gets as far as the
    // status check.
    EXPECT_EQ(st.local_attempts, 2u);
    EXPECT_EQ(st.status_refused, 1u);
    EXPECT_EQ(seen.ran, 0);
    // Only the set call's range is tested here: 2 is refused, 1 is taken.
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(psx_mod_render_pass(&cpu, &ok, draw_fn, &seen), 0);
    // A value to recognise: the plan reports 0 entries and must leave the caller's array alone.
    uint32_t alpha = 77;
    EXPECT_EQ(psx_mod_render_pass_plan(1, 1, &alpha, 1), 0u);
    EXPECT_EQ(alpha, 77u);
    EXPECT_EQ(psx_mod_activate_render_pass_rate("p", "f", "o", 1), 0);
    EXPECT_EQ(seen.ran, 0);
    // Any non-zero value is not kept as it is: 5 reads back as 1. A new session turns the setting
    // off again.
    EXPECT_EQ(psx_mod_set_render_pass_netplay(5), 1);
    EXPECT_EQ(render_pass_netplay_enabled(), 1);
    render_pass_reset_session();
    EXPECT_EQ(render_pass_netplay_enabled(), 0);
}

TEST_F(RenderPass, GpuStateHashOverASavedCheckpointMatchesPython)
{
    ASSERT_TRUE(gpu_pass_checkpoint_save());
    // The record leaves out the poll value, which comes back on its own and is mixed into the hash
    // as the final step.
    std::vector<uint8_t> rec(GPU_PASS_REGS_BYTES);
    uint32_t poll = 0;
    ASSERT_TRUE(gpu_pass_checkpoint_record(rec.data(), &poll));
    // Nothing has changed since the save, so the hash of the live state and that of the saved
    // record must be the same.
    const uint64_t h = gpu_pass_state_hash();
    EXPECT_EQ(hex16(h), python_hash(rec, "gpu", poll));
    // Changed drawing state changes it; the restore brings it back.
    gpu_write_gp0(0xE4000000u | 200u | 100u << 10);
    gpu_write_gp0(0xE5000000u | 1u);
    EXPECT_NE(gpu_pass_state_hash(), h);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_pass_state_hash(), h);
    // A restore uses the checkpoint up. The second restore below therefore has nothing to put
    // back, and the new offset stays.
    EXPECT_FALSE(gpu_pass_checkpoint_held());
    gpu_write_gp0(0xE5000000u | 2u);
    gpu_pass_checkpoint_restore();  // consumed: nothing happens
    EXPECT_NE(gpu_pass_state_hash(), h);
}

TEST_F(RenderPass, AReusedSaveAfterTheRamGrewTakesAFullCopy)
{
    // Leaves behind a copy made at the old RAM size, which the later save is allowed to reuse.
    ASSERT_TRUE(checkpoint_save(&cpu, 0));
    checkpoint_restore(&cpu);
    // The call only asks for the size; it takes effect with the apply call after it.
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    ASSERT_EQ(g_psx_ram_size, 8u << 20);
    // This offset is at 6 MiB, beyond the 2 MiB that the first copy held. Reusing that copy would
    // lose the byte.
    g_psx_ram[0x600000] = 0x5A;
    g_psx_ram[0x100] = 0xA5;
    // The 1 permits reuse of the copy, but the size has changed, so a full copy is still needed.
    ASSERT_TRUE(checkpoint_save(&cpu, 1));
    g_psx_ram[0x600000] = 0;
    g_psx_ram[0x100] = 0;
    checkpoint_restore(&cpu);
    EXPECT_EQ(g_psx_ram[0x600000], 0x5A);
    EXPECT_EQ(g_psx_ram[0x100], 0xA5);
    // With nothing changed a reused save keeps the copy it has.
    ASSERT_TRUE(checkpoint_save(&cpu, 1));
    g_psx_ram[0x100] = 1;
    checkpoint_restore(&cpu);
    EXPECT_EQ(g_psx_ram[0x100], 0xA5);
    // The RAM size is global and has to be put back for the tests that follow.
    psx_mod_set_main_ram_8mb(0);
    psx_ram_apply_size_request();
}

TEST_F(RenderPass, TheGpuRestoreGivesTheRendererTheSavedDrawingState)
{
    gpu_write_gp0(0xE2000000u | 0x1234u);  // texture window
    gpu_write_gp0(0xE6000001u);            // set mask bit
    gpu_write_gp0(0xE1000200u);            // dither on
    ASSERT_TRUE(gpu_pass_checkpoint_save());
    // Put in place after the save, so the renderer calls from here on are recorded as text and not
    // drawn.
    gr_backend_table_replace(rec::table());
    gpu_write_gp0(0xE3000000u | 10u | 20u << 10);
    gpu_write_gp0(0xE4000000u | 300u | 200u << 10);
    gpu_write_gp0(0xE5000000u | 33u | 44u << 11);
    gpu_write_gp0(0xE2000000u);
    gpu_write_gp0(0xE6000002u);
    gpu_write_gp0(0xE1000000u);
    // Drops the calls caused by the changes above. What is recorded from here on comes from the
    // restore alone.
    rec::clear();
    gpu_pass_checkpoint_restore();
    // The area and the offset were set in SetUp, the other three at the top of this test. Each
    // must be sent exactly once with its saved value, not the changed one.
    const std::vector<std::string> want[] = {
        {rec::call("set_draw_area", 0, 0, 1023, 511)},
        {rec::call("set_draw_offset", 7, 9)},
        {rec::call("set_texture_window", 0x1234u)},
        {rec::call("set_mask_bits", 1, 0)},
        {rec::call("set_dither", 1)},
    };
    const char* names[] = {"set_draw_area", "set_draw_offset", "set_texture_window", "set_mask_bits", "set_dither"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rec::only(names[i]), want[i]) << names[i];
    // The table is shared by the whole program, so the software renderer is put back.
    gr_backend_table_replace(&SW_BACKEND);
}

TEST_F(RenderPass, StateHashCoversRamScratchpadAndTimersButNotThePc)
{
    const uint64_t h = state_hash(&cpu);
    // Hashing twice without a change must give the same number, or the inequalities below would
    // prove nothing.
    EXPECT_EQ(state_hash(&cpu), h);
    cpu.pc += 4;
    EXPECT_EQ(state_hash(&cpu), h);
    g_psx_ram[0x1234] ^= 1;
    EXPECT_NE(state_hash(&cpu), h);
    // The second exclusive or takes the first one back, so each later change is tested on its own.
    g_psx_ram[0x1234] ^= 1;
    g_psx_scratchpad[7] ^= 0x80;
    EXPECT_NE(state_hash(&cpu), h);
    g_psx_scratchpad[7] ^= 0x80;
    EXPECT_EQ(state_hash(&cpu), h);
    timers_write(0x1F801124u, 0x0010u);
    EXPECT_NE(state_hash(&cpu), h);
}

TEST(RenderPassFnv, WordsThenBytesMatchesPython)
{
    // The lengths cover no data, bytes only, one whole word, a word and 3 bytes, whole words only,
    // and 128 words with 3 bytes left over.
    for (size_t n : {0u, 7u, 8u, 11u, 64u, 1027u}) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = (uint8_t)(i * 37 + 11);
        EXPECT_EQ(hex16(fnv(0x14650FB0739D0383ull, b.data(), n)), python_hash(b, "words")) << n;
    }
}

TEST(RenderPassNestingText, DifferencesAreListedInOrderAndCut)
{
    RenderPassNesting n{};
    nesting_save(&n);
    ++g_call_unit_depth;
    --g_dma_exec_depth;
    char out[192];
    // The count of differences is returned and the text lists them. The current defer value is
    // passed in, so it adds no difference of its own.
    EXPECT_EQ(nesting_describe(&n, g_psx_cyc_bb_defer, out, sizeof out), 2);
    EXPECT_STREQ(out, "call unit +1, DMA depth -1");
    char small[16];
    // The first entry takes 12 characters and the second does not fit in the 16 bytes, so it is
    // left out whole. The count is still 2.
    EXPECT_EQ(nesting_describe(&n, g_psx_cyc_bb_defer, small, sizeof small), 2);
    EXPECT_STREQ(small, "call unit +1");
    EXPECT_FALSE(nesting_balanced(&n));
    // Undoes the two changes to the global depths, which would otherwise stay wrong for later
    // tests.
    nesting_restore(&n);
    EXPECT_TRUE(nesting_balanced(&n));
    EXPECT_EQ(nesting_describe(&n, g_psx_cyc_bb_defer, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

// ---- the access rules ----

uint8_t g_ram[8 << 20];
uint8_t g_spad[1024];
// The last store passed on and how many there were, so that a case can show both that it was
// forwarded and that it arrived unchanged.
uint32_t g_fwd_addr, g_fwd_val, g_fwd_width, g_fwd_count;
void fwd(uint32_t a, uint32_t v, uint32_t w)
{
    g_fwd_addr = a;
    g_fwd_val = v;
    g_fwd_width = w;
    ++g_fwd_count;
}

TEST(RenderPassPolicy, StoresRouteByAddress)
{
    // Starts with 2 MiB, although the array behind it has 8, so the same address can be tried with
    // both sizes. A result of -1 means the store was not dropped.
    RenderPassStoreTarget t = {g_ram, 2u << 20, g_spad, 1024, 0, fwd};
    std::memset(g_ram, 0, sizeof g_ram);
    // Mirrored RAM with 2 MiB, plain with 8 MiB.
    EXPECT_EQ(render_pass_store_to(&t, 0x80200000u, 0xAB, 1), -1);
    // With 2 MiB the offset 0x200000 wraps round to 0.
    EXPECT_EQ(g_ram[0], 0xAB);
    t.ram_size = 8u << 20;
    EXPECT_EQ(render_pass_store_to(&t, 0x80200000u, 0xCD, 1), -1);
    EXPECT_EQ(g_ram[0x200000], 0xCD);
    EXPECT_EQ(render_pass_store_to(&t, 0xA0000010u, 0x44332211u, 4), -1);
    // The address is in the uncached segment and reaches the same RAM; the word is stored with its
    // lowest byte first.
    EXPECT_EQ(0, std::memcmp(&g_ram[0x10], "\x11\x22\x33\x44", 4));
    // A halfword at the last scratchpad byte writes that byte only.
    g_spad[1023] = 0;
    EXPECT_EQ(render_pass_store_to(&t, 0x1F8003FFu, 0xBEEF, 2), -1);
    EXPECT_EQ(g_spad[1023], 0xEF);
    // Cache isolation swallows the store.
    t.isolate_cache = 1;
    g_ram[0x20] = 0;
    // Swallowed is not the same as dropped: the result is still -1, and only the unchanged byte
    // shows that nothing was written.
    EXPECT_EQ(render_pass_store_to(&t, 0x80000020u, 0x77, 1), -1);
    EXPECT_EQ(g_ram[0x20], 0);
    t.isolate_cache = 0;
    // For one register the outcome may depend on width or value: a word to 0x1F801810 is passed on
    // but a halfword is dropped, and of the commands to 0x1F801814 the one starting with 03 is
    // dropped.
    struct Case {
        uint32_t addr, val, width;
        int want;
    } cases[] = {
        {0x1F801074u, 0x1u, 4, -1},          {0x1F801078u, 0, 4, RENDER_PASS_DROP_OTHER},
        {0x1F801810u, 0xE1000000u, 4, -1},   {0x1F801810u, 0x1234, 2, RENDER_PASS_DROP_GPU},
        {0x1F801814u, 0x03000000u, 4, RENDER_PASS_DROP_GPU},
        {0x1F801814u, 0x10000007u, 4, -1},   {0x1F801814u, 0x04000002u, 4, -1},
        {0x1F8010A8u, 0x01000201u, 4, -1},   {0x1F8010F4u, 0, 4, -1},
        {0x1F8010F8u, 0, 4, RENDER_PASS_DROP_DMA},
        {0x1F801088u, 0, 4, RENDER_PASS_DROP_DMA},
        {0x1F801C00u, 0, 2, RENDER_PASS_DROP_SPU},
        {0x1F801801u, 0, 1, RENDER_PASS_DROP_CD},
        {0x1F801124u, 0, 2, RENDER_PASS_DROP_TIMER},
        {0x1F802041u, 0, 1, RENDER_PASS_DROP_OTHER},
        {0xC0000000u, 0, 4, RENDER_PASS_DROP_OTHER},
        {0x1F000000u, 0, 4, RENDER_PASS_DROP_OTHER},
    };
    for (const Case& c : cases) {
        const uint32_t before = g_fwd_count;
        EXPECT_EQ(render_pass_store_to(&t, c.addr, c.val, c.width), c.want) << std::hex << c.addr;
        // A dropped store must never reach the forward function, and one that is let through must
        // reach it exactly once.
        EXPECT_EQ(g_fwd_count - before, c.want == -1 ? 1u : 0u) << std::hex << c.addr;
        if (c.want == -1) {
            EXPECT_EQ(g_fwd_addr, c.addr);
            EXPECT_EQ(g_fwd_val, c.val);
            EXPECT_EQ(g_fwd_width, c.width);
        }
    }
}

TEST(RenderPassPolicy, ReadsOfUncheckpointedDevicesAreRefused)
{
    // Every refused range is tested at its first and last address and just past its end. For
    // example 0x1F801040 to 0x1F80105F is refused and 0x1F801060 is not. The timers at 0x1F801100
    // are allowed.
    struct Case {
        uint32_t phys;
        int refused;
    } cases[] = {
        {0x1F80103Fu, 0}, {0x1F801040u, 1}, {0x1F80105Fu, 1}, {0x1F801060u, 0}, {0x1F801070u, 0},
        {0x1F801800u, 1}, {0x1F801803u, 1}, {0x1F801804u, 0}, {0x1F801810u, 0}, {0x1F801814u, 0},
        {0x1F801820u, 1}, {0x1F801827u, 1}, {0x1F801828u, 0}, {0x1F801BFFu, 0}, {0x1F801C00u, 1},
        {0x1F801FFFu, 1}, {0x1F802000u, 0}, {0x1F801100u, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_read_uncheckpointed(c.phys), c.refused) << std::hex << c.phys;
}

TEST(RenderPassPolicy, VramWritesOutsideTheRectAreJournalledThenRolledBack)
{
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 40503u);
    const std::vector<uint16_t> orig = vram;
    RenderPassJournal j{};
    int x = -8, y = 10, w = 16, h = 4;
    // Clipped first; inside the pass rectangle then.
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &x, &y, &w, &h), RENDER_PASS_VRAM_ALLOW);
    // 8 of the 16 columns lay left of VRAM, so the caller's rectangle becomes x 0 and width 8. The
    // function changes these variables in place.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 8);
    x = 1020, y = 500, w = 16, h = 16;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 0, &x, &y, &w, &h), RENDER_PASS_VRAM_REFUSE);
    // 1020 + 16 passes 1024, so 4 columns remain, and 500 + 16 passes 512, so 12 rows remain.
    // Journalling is off in this call, so the write outside is refused.
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 12);
    // 63 small writes are journalled, the 64th saves all of VRAM.
    for (int i = 0; i < 64; ++i) {
        // Ten apart and four wide, so the writes do not overlap. All start at y 200 or lower down,
        // clear of the 64 by 64 rectangle of the pass.
        x = 100 + 10 * i, y = 200 + (i & 7), w = 4, h = 2;
        const int d = render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &x, &y, &w, &h);
        ASSERT_EQ(d, RENDER_PASS_VRAM_JOURNAL) << i;
        if (i == 63) {
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            EXPECT_EQ(w, 1024);
            EXPECT_EQ(h, 512);
        }
        // Has to come before the pixels are changed, since it keeps what is there now. It returns
        // the index of the entry.
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
        for (int r = 0; r < h && i < 63; ++r)
            for (int c = 0; c < w; ++c)
                vram[(size_t)(y + r) * 1024 + x + c] = 0xFFFF;
    }
    // Everything later lies inside the last entry.
    x = 900, y = 400, w = 50, h = 50;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &x, &y, &w, &h), RENDER_PASS_VRAM_ALLOW);
    // All 64 entries are in use, so one more is refused.
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);
    for (int i = 0; i < 1024 * 512; i += 3)
        vram[i] = 0;
    // The order matters: the last entry holds VRAM with the 63 earlier writes already in it. It
    // has to go back first and the older entries after it, down to the first, or their 0xFFFF
    // pixels would remain.
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.n, 0);
    EXPECT_TRUE(vram == orig);
    render_pass_journal_free(&j);
}

// ---- the watchdog's budget from the environment, in child processes ----

TEST(RenderPassWatchdogProbe, Print)
{
    if (!std::getenv("RP_PROBE"))
        GTEST_SKIP() << "run by RenderPassWatchdog with its own environment";
    // The first of two calls. The message about a lowered budget may be printed only once, however
    // often the budget is asked for.
    render_pass_watchdog_cycles();
    std::printf("budget=%llu\n", (unsigned long long)render_pass_watchdog_cycles());
}

TEST(RenderPassWatchdog, BudgetOnlyLowers)
{
    // The process id is put in by the test, because /proc/self in the child shell would name
    // readlink and not this program.
    const std::string self = psx_test::run_shell_output("readlink /proc/" + std::to_string(getpid()) + "/exe");
    const std::string exe = self.substr(0, self.find('\n'));
    // The limits are tried on both sides: 999 is too small and 9000000 is above the default of
    // 8000000, so both leave the default. Text that is not a plain number, or is empty, does the
    // same.
    struct Case {
        const char* value;
        const char* budget;
        bool line;
    } cases[] = {{"999", "8000000", false}, {"9000000", "8000000", false}, {"1000", "1000", true},
                 {"7999999", "7999999", true}, {"12x", "8000000", false}, {"", "8000000", false}};
    for (const Case& c : cases) {
        // The variables are set for the child only, and its error output is joined to the normal
        // one so that both can be searched together.
        const std::string out = psx_test::run_shell_output(
            std::string("RP_PROBE=1 PSX_RENDER_PASS_WATCHDOG='") + c.value + "' '" + exe +
            "' --gtest_filter=RenderPassWatchdogProbe.Print 2>&1");
        EXPECT_NE(out.find(std::string("budget=") + c.budget + "\n"), std::string::npos) << c.value << ": " << out;
        const std::string line = std::string("tarnwheel: render pass watchdog lowered to ") + c.budget +
                                 " guest cycles (PSX_RENDER_PASS_WATCHDOG)\n";
        const size_t at = out.find(line);
        // The message must also be missing when the value was not taken, so that the log does not
        // report a change that did not happen.
        EXPECT_EQ(at != std::string::npos, c.line) << c.value << ": " << out;
        if (at != std::string::npos)
            EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "printed twice";
    }
}

}  // namespace
