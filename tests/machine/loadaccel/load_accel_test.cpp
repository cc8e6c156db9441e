// Load acceleration: the emulated vsync query keeps the routine's contract
// (result, registers, stack words, the guest routine's cycle charges as the
// interpreter makes them, no device access), declines what it
// cannot do, offers itself at the dispatch, and skips to the next
// interrupt at the configured sites while the disc loads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../dynamic/interp/mips_asm.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dynamic/ls_shadow.h"
#include "machine/data_shards.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_shadow_view.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "machine/psx_vsync_query_hle.h"
#include "media/cdrom.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

extern "C" {
extern int g_precise_mode;
int __real_cdrom_load_in_progress(void);
uint32_t __real_cycles_to_next_event(void);
uint32_t __real_cdrom_cycles_to_irq(uint32_t mask);
}

namespace {
int g_fake = 0;
int g_loading = 0;
uint32_t g_next_event = 0xFFFFFFFFu;
uint32_t g_cd_irq = 0xFFFFFFFFu;
}  // namespace

extern "C" {
int __wrap_cdrom_load_in_progress(void) { return g_fake ? g_loading : __real_cdrom_load_in_progress(); }
uint32_t __wrap_cycles_to_next_event(void) { return g_fake ? g_next_event : __real_cycles_to_next_event(); }
uint32_t __wrap_cdrom_cycles_to_irq(uint32_t mask) { return g_fake ? g_cd_irq : __real_cdrom_cycles_to_irq(mask); }
}

namespace {

constexpr uint32_t kFunc = 0x80060000u;
constexpr uint32_t kGpuPtr = 0x80090010u;
constexpr uint32_t kTimerPtr = 0x80090014u;
constexpr uint32_t kCache = 0x80090018u;
constexpr uint32_t kCounter = 0x8009001Cu;
constexpr uint32_t kCaller = 0x80020040u;
constexpr uint32_t kSp = 0x801FFF00u;

// The vsync query as the game's code has it, for its path in mode -1:
// the two pointer loads, the frame, the two device reads, the cached
// counter-1 value, the mode test, the VBlank counter and the epilogue.
std::vector<uint32_t> guest_vsync_query()
{
    using namespace mips;
    Asm f(kFunc);
    f.w(lui(v0, 0x8009)).w(lw(v0, 0x10, v0)).w(lui(v1, 0x8009)).w(lw(v1, 0x14, v1));
    f.w(addiu(sp, sp, -32)).w(sw(ra, 24, sp)).w(sw(s1, 20, sp)).w(sw(s0, 16, sp));
    f.w(lw(s0, 0, v0)).w(lw(v0, 0, v1)).w(lui(v1, 0x8009)).w(lw(v1, 0x18, v1));
    f.nop().w(subu(v0, v0, v1)).bgez(a0, "other").w(andi(s1, v0, 0xFFFF));
    f.w(lui(v0, 0x8009)).w(lw(v0, 0x1C, v0)).j("tail").nop();
    f.label("other").w(jr(ra)).nop();
    while (f.here() < kFunc + 304)
        f.nop();
    f.label("tail").w(lw(ra, 24, sp)).w(lw(s1, 20, sp)).w(lw(s0, 16, sp)).w(addiu(sp, sp, 32));
    f.w(jr(ra)).nop();
    return f.words();
}

class LoadAccel : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "LOAD-ACCEL");
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(psx_bios_activate(b), 1);
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
        psx_icache_reset();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        dirty_ram_ld_delay_discard();
        dirty_ram_ld_delay_discard();
        cpu.cop0[PSX_COP0_SR] = 0;
        psx_vsync_query_hle_reset();
        const VsyncQueryCdHooks cd = {cdrom_load_in_progress, cdrom_cycles_to_irq};
        psx_vsync_query_hle_set_cd_hooks(&cd);
        g_precise_mode = 0;
        g_fake = 1;
        g_loading = 0;
        g_next_event = g_cd_irq = 0xFFFFFFFFu;

        psx_write_word_raw(kGpuPtr, 0x1F801814u);
        psx_write_word_raw(kTimerPtr, 0x1F801110u);
        psx_write_word_raw(kCache, 0x00001234u);
        psx_write_word_raw(kCounter, 77);
        // The translated routine's stand-in for the fallback path: v0 = 5.
        mips::Asm f(kFunc);
        f.w(mips::jr(mips::ra)).w(mips::addiu(mips::v0, mips::zero, 5));
        for (size_t i = 0; i < f.words().size(); ++i)
            psx_write_word_raw(kFunc + 4 * (uint32_t)i, f.words()[i]);
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kTimerPtr, kCache);

        cpu.gpr[mips::a0] = 0xFFFFFFFFu;
        cpu.gpr[mips::ra] = kCaller;
        cpu.gpr[mips::sp] = kSp;
        cpu.gpr[mips::s0] = 0xAAAA0000u;
        cpu.gpr[mips::s1] = 0xBBBB0000u;
        cpu.gpr[mips::v1] = 0x0C0C0C0Cu;
        psx_devices_service_to_now();
    }
    void TearDown() override
    {
        g_fake = 0;
        g_precise_mode = 0;
        psx_vsync_query_hle_reset();
        psx_vsync_query_hle_set_cd_hooks(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }
    // The cycles the interpreter charges for the guest routine from the
    // state SetUp leaves (the instruction cache empty, or holding the
    // routine from a first call); the emulation must charge the same.
    uint64_t interpreted_cycles(bool warm = false)
    {
        SetUp();
        const std::vector<uint32_t> code = guest_vsync_query();
        for (size_t i = 0; i < code.size(); ++i)
            psx_write_word_raw(kFunc + 4 * (uint32_t)i, code[i]);
        psx_vsync_query_hle_set_enabled(0);
        const CPUState start = cpu;
        if (warm)
            psx_dispatch_call(&cpu, kFunc, kCaller);
        cpu = start;
        const uint64_t c0 = psx_get_cycle_count();
        psx_dispatch_call(&cpu, kFunc, kCaller);
        const uint64_t spent = psx_get_cycle_count() - c0;
        EXPECT_EQ(cpu.gpr[mips::v0], 77u) << "the guest routine took its mode -1 path";
        SetUp();
        return spent;
    }
    std::string stats()
    {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        return buf;
    }
    CPUState cpu;
};

TEST_F(LoadAccel, EmulatedQueryKeepsTheRoutinesContract)
{
    const uint64_t body = interpreted_cycles();
    const uint64_t mmio = g_mmio_access_count;
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.pc, kCaller);
    EXPECT_EQ(cpu.gpr[mips::v0], 77u) << "the VBlank counter";
    EXPECT_EQ(cpu.gpr[mips::v1], 0x1234u) << "the cached counter-1 value";
    EXPECT_EQ(cpu.gpr[mips::a0], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gpr[mips::ra], kCaller);
    EXPECT_EQ(cpu.gpr[mips::sp], kSp);
    EXPECT_EQ(cpu.gpr[mips::s0], 0xAAAA0000u);
    EXPECT_EQ(cpu.gpr[mips::s1], 0xBBBB0000u);
    // The frame the routine built below the caller's stack pointer.
    EXPECT_EQ(psx_read_word_raw(kSp - 32 + 24), kCaller);
    EXPECT_EQ(psx_read_word_raw(kSp - 32 + 20), 0xBBBB0000u);
    EXPECT_EQ(psx_read_word_raw(kSp - 32 + 16), 0xAAAA0000u);
    EXPECT_EQ(g_mmio_access_count, mmio) << "the device registers were read";
    EXPECT_EQ(psx_get_cycle_count() - c0, body) << "the charges of the guest routine";
    EXPECT_GT(body, 26u) << "more than a cycle an instruction: the line fills";
    EXPECT_NE(stats().find("\"calls\":1,\"handled\":1,"), std::string::npos) << stats();

    // Called again with the routine's lines in the instruction cache.
    const uint64_t warm = interpreted_cycles(true);
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    cpu.gpr[mips::ra] = kCaller;
    cpu.gpr[mips::sp] = kSp;
    const uint64_t c1 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(psx_get_cycle_count() - c1, warm) << "the charges of the guest routine, cached";
    EXPECT_LT(warm, body);
}

TEST_F(LoadAccel, DeclinesWhatItCannotEmulate)
{
    struct Case {
        const char* what;
        void (*arrange)(CPUState&);
        const char* counter;
    };
    const Case cases[] = {
        {"mode 0", [](CPUState& c) { c.gpr[mips::a0] = 0; }, "\"fallback_mode\":1"},
        {"disabled", [](CPUState&) { psx_vsync_query_hle_set_enabled(0); }, "\"fallback_mode\":1"},
        {"precise mode", [](CPUState&) { g_precise_mode = 1; }, "\"fallback_diagnostic\":1"},
        {"GPUSTAT pointer moved", [](CPUState&) { psx_write_word_raw(kGpuPtr, 0x1F801810u); },
         "\"fallback_layout\":1"},
        {"timer pointer moved", [](CPUState&) { psx_write_word_raw(kTimerPtr, 0x1F801120u); },
         "\"fallback_layout\":1"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange(cpu);
        const CPUState before = cpu;
        const uint64_t c0 = psx_get_cycle_count();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0) << c.what;
        EXPECT_EQ(std::memcmp(before.gpr, cpu.gpr, sizeof cpu.gpr), 0) << c.what;
        EXPECT_EQ(psx_get_cycle_count(), c0) << c.what;
        EXPECT_NE(stats().find(c.counter), std::string::npos) << c.what << ": " << stats();
        EXPECT_NE(stats().find("\"handled\":0"), std::string::npos) << c.what;
    }
}

// While the shadow records the accesses, the routine runs as the guest's
// code: the record holds its own loads and stores (its two device reads
// among them), not the stand-in's layout checks in their place.
TEST_F(LoadAccel, RecordedAccessesAreTheGuestRoutines)
{
    static const PsxShadowView shadow = {nullptr, nullptr, nullptr, nullptr,
                                         ls_read_hook, ls_write_hook, ls_shadow_record_unreplayable};
    psx_shadow_view_set(&shadow);
    auto record = [&](bool emulate) {
        SetUp();
        const std::vector<uint32_t> code = guest_vsync_query();
        for (size_t i = 0; i < code.size(); ++i)
            psx_write_word_raw(kFunc + 4 * (uint32_t)i, code[i]);
        psx_vsync_query_hle_set_enabled(emulate ? 1 : 0);
        EXPECT_EQ(ls_shadow_record_begin(), 1);
        psx_dispatch_call(&cpu, kFunc, kCaller);
        uint32_t ops = 0;
        ls_shadow_record_end(&ops, nullptr);
        std::vector<LsTraceOp> t(ops + 1);
        t.resize((size_t)ls_shadow_trace_copy(t.data(), (int)t.size(), 0));
        std::string s;
        for (const LsTraceOp& o : t)
            // (A device register's value is the clock's at the read.)
            s += (o.is_write ? "w " : "r ") + std::to_string(o.size) + " " + std::to_string(o.addr) + " " +
                 ((o.addr & 0x1FFFFFFFu) >= 0x1F801000u ? std::string("-") : std::to_string(o.val)) + "\n";
        EXPECT_EQ(cpu.gpr[mips::v0], 77u);
        return s;
    };
    const std::string guest = record(false);
    EXPECT_NE(guest.find("r 4 " + std::to_string(0x1F801814u) + " -"), std::string::npos) << guest;
    const std::string emulated = record(true);
    psx_shadow_view_set(nullptr);
    EXPECT_EQ(emulated, guest);
    EXPECT_NE(stats().find("\"handled\":0"), std::string::npos) << stats();
}

// A data-shard recording sees the routine's device reads, which keep a
// function that makes them from becoming a shard.
TEST_F(LoadAccel, DataShardRecordingSeesTheDeviceReads)
{
    const std::vector<uint32_t> code = guest_vsync_query();
    for (size_t i = 0; i < code.size(); ++i)
        psx_write_word_raw(kFunc + 4 * (uint32_t)i, code[i]);
    ds_forget_all();
    ds_set_enabled(1);
    ASSERT_EQ(psx_datashard_enter(&cpu, kFunc), 0);
    ASSERT_EQ(g_ds_recording, 1);
    psx_dispatch_call(&cpu, kFunc, kCaller);
    DsStats st{};
    ds_get_stats(&st);
    g_ds_recording = 0;
    ds_set_enabled(0);
    ds_forget_all();
    EXPECT_EQ(cpu.gpr[mips::v0], 77u);
    EXPECT_EQ(st.poison_mmio, 1u);
    EXPECT_NE(stats().find("\"handled\":0"), std::string::npos) << stats();
}

TEST_F(LoadAccel, OnlyTheConfiguredAddressIsTaken)
{
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);
    psx_vsync_query_hle_reset();
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0) << "nothing configured";
    EXPECT_NE(stats().find("\"calls\":0"), std::string::npos);
}

TEST_F(LoadAccel, TheTrampolineOffersEveryDispatch)
{
    psx_dispatch_call(&cpu, kFunc, kCaller);
    EXPECT_EQ(cpu.gpr[mips::v0], 77u) << "the emulated routine answered";
    cpu.gpr[mips::a0] = 0;
    psx_dispatch_call(&cpu, kFunc, kCaller);
    EXPECT_EQ(cpu.gpr[mips::v0], 5u) << "the guest routine ran for another mode";
}

struct HorizonCase {
    const char* name;
    int loading;
    int site_kind;  // 0 none, 1 regular, 2 extra
    int extra_enabled;
    int any;
    uint32_t next_event, cd_irq;
    uint64_t want_skip;
    int want_kind;  // which counters grow
};

class HorizonSkip : public LoadAccel, public ::testing::WithParamInterface<HorizonCase> {};

TEST_P(HorizonSkip, AdvancesToTheNextInterruptOnlyWhereAllowed)
{
    const HorizonCase& c = GetParam();
    const uint64_t body = interpreted_cycles();
    psx_devices_service_to_now();

    if (c.site_kind == 1)
        psx_vsync_query_hle_add_event_horizon_site(kCaller);
    if (c.site_kind == 2)
        psx_vsync_query_hle_add_extra_event_horizon_site(kCaller);
    psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_enabled);
    psx_vsync_query_hle_set_horizon_any(c.any);
    g_loading = c.loading;
    g_next_event = c.next_event;
    g_cd_irq = c.cd_irq;

    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1) << "the body is emulated either way";
    // The skip, then the routine's own charges.
    EXPECT_EQ(psx_get_cycle_count() - c0, c.want_skip + body);
    uint64_t hits = 0, cycles = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, c.want_skip ? 1u : 0u);
    EXPECT_EQ(cycles, c.want_skip);
    const std::string s = stats();
    const std::string regular = "\"horizon_hits\":" + std::to_string(c.want_kind == 1 ? 1 : 0) +
                                ",\"horizon_cycles\":" + std::to_string(c.want_kind == 1 ? c.want_skip : 0);
    const std::string extra = "\"extra_horizon_hits\":" + std::to_string(c.want_kind == 2 ? 1 : 0) +
                              ",\"extra_horizon_cycles\":" + std::to_string(c.want_kind == 2 ? c.want_skip : 0);
    EXPECT_NE(s.find(regular), std::string::npos) << s;
    EXPECT_NE(s.find(extra), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HorizonSkip,
    ::testing::Values(HorizonCase{"regular_site", 1, 1, 1, 0, 500000, 0xFFFFFFFFu, 500000, 1},
                      HorizonCase{"near_event_uses_the_cd_interrupt", 1, 1, 1, 0, 40, 20000, 20000, 1},
                      HorizonCase{"near_event_and_near_cd", 1, 1, 1, 0, 40, 60, 0, 0},
                      HorizonCase{"event_too_far", 1, 1, 1, 0, 2000000, 0xFFFFFFFFu, 0, 0},
                      HorizonCase{"no_event", 1, 1, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
                      HorizonCase{"not_loading", 0, 1, 1, 0, 500000, 0xFFFFFFFFu, 0, 0},
                      HorizonCase{"not_a_site", 1, 0, 1, 0, 500000, 0xFFFFFFFFu, 0, 0},
                      HorizonCase{"any_site", 1, 0, 1, 1, 500000, 0xFFFFFFFFu, 500000, 1},
                      HorizonCase{"extra_site", 1, 2, 1, 0, 300000, 0xFFFFFFFFu, 300000, 2},
                      HorizonCase{"extra_site_switched_off", 1, 2, 0, 0, 300000, 0xFFFFFFFFu, 0, 0}),
    [](const ::testing::TestParamInfo<HorizonCase>& i) { return std::string(i.param.name); });

// The drive's state comes through the hooks the session registers: with
// none, a load in progress is not seen and the clock is not moved.
TEST_F(LoadAccel, WithoutTheDriveHooksNoLoadIsSeen)
{
    const uint64_t body = interpreted_cycles();
    psx_devices_service_to_now();
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    psx_vsync_query_hle_set_cd_hooks(nullptr);
    g_loading = 1;
    g_next_event = 500000;
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(psx_get_cycle_count() - c0, body);
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
}

TEST_F(LoadAccel, SiteListsIgnoreZeroDuplicatesAndThe49th)
{
    psx_vsync_query_hle_add_event_horizon_site(0);
    for (uint32_t i = 0; i < 48; ++i)
        psx_vsync_query_hle_add_event_horizon_site(0x80020000u + 8 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80020000u);
    psx_vsync_query_hle_add_event_horizon_site(0x80021000u);
    EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos) << stats();
    EXPECT_EQ(is_event_horizon_site(0x80020000u + 8 * 47), 1);
    EXPECT_EQ(is_event_horizon_site(0x80021000u), 0);
    EXPECT_EQ(is_event_horizon_site(0), 0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80021000u);
    EXPECT_EQ(is_event_horizon_site(0x80021000u), 2);
}

}  // namespace
