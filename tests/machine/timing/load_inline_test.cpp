// The inline timed loads against the general entry points: the same loads
// (RAM through each segment and mirror, scratchpad, ROM, I/O, expansion,
// KSEG2, unaligned) from the same machine state give the same value, clock,
// credits and counters, in every clock and watcher state the inline form
// must either handle exactly or leave to the general path untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "controllers/sio.h"
#include "debug/debug_server_hooks.h"
#include "dynamic/ls_shadow.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_load_inline.h"
#include "machine/psx_mem_timing.h"
#include "bus/psx_mmio.h"
#include "machine/psx_shadow_view.h"
#include "machine_fixture.h"
#include "media/cdrom.h"
#include "media/timers.h"

namespace {

constexpr uint32_t kRt = 8, kRs = 4;

// RAM words written by the test: not made by the load paths under test.
uint32_t ram_pattern(uint32_t phys_word) { return 0x9E3779B9u * (phys_word / 4 + 1) ^ 0x00C0FFEEu; }

struct Addr {
    const char* name;
    uint32_t addr;
    enum Kind { RAM, ROM, SCRATCH, OTHER } kind;
    uint32_t phys;  // RAM offset, ROM offset, scratchpad offset
};

const Addr kAddrs[] = {
    {"RAM KSEG0", 0x80012340u, Addr::RAM, 0x12340u},
    {"RAM KUSEG", 0x00012344u, Addr::RAM, 0x12344u},
    {"RAM KSEG1", 0xA0012348u, Addr::RAM, 0x12348u},
    {"RAM mirror 2", 0x8021234Cu, Addr::RAM, 0x1234Cu},
    {"RAM mirror 4", 0x80612340u, Addr::RAM, 0x12340u},
    {"RAM last word", 0x801FFFFCu, Addr::RAM, 0x1FFFFCu},
    {"scratchpad", 0x1F800010u, Addr::SCRATCH, 0x10u},
    {"scratchpad last", 0x9F8003FCu, Addr::SCRATCH, 0x3FCu},
    {"ROM KSEG1", 0xBFC00100u, Addr::ROM, 0x100u},
    {"ROM last word", 0x9FC7FFFCu, Addr::ROM, 0x7FFFCu},
    {"ROM KUSEG", 0x1FC00204u, Addr::ROM, 0x204u},
    {"I_MASK", 0x1F801074u, Addr::OTHER, 0},
    {"expansion 1", 0x1F000000u, Addr::OTHER, 0},
    {"RAM odd byte", 0x80012341u, Addr::RAM, 0x12341u},
    {"RAM odd half", 0x80012342u, Addr::RAM, 0x12342u},
    {"KSEG2", 0xC0000000u, Addr::OTHER, 0},
    {"cache control", 0xFFFE0130u, Addr::OTHER, 0},
};

// What a load can change, as text (a mismatch shows field by field).
std::string observe(const CPUState& cpu, uint32_t value)
{
    std::string s;
    char b[160];
    std::snprintf(b, sizeof b, "value %08X cycles %llu batch %u limit %u next %llu services %llu seen %llu\n", value,
                  (unsigned long long)psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit,
                  (unsigned long long)psx_next_service_cycle, (unsigned long long)psx_device_service_calls,
                  (unsigned long long)psx_get_cycle_count());
    s += b;
    s += "credits";
    for (uint8_t c : cpu.read_absorb)
        s += " " + std::to_string(c);
    std::snprintf(b, sizeof b, "\nwhich %u fudge %u pending %u absorb %u\n", cpu.read_absorb_which, cpu.read_fudge,
                  cpu.ld_which_t, cpu.ld_absorb);
    s += b;
    std::snprintf(b, sizeof b, "fast loads %llu %llu %llu kseg2 %llu\n", (unsigned long long)psx_hr_runtime_fast_loads[0],
                  (unsigned long long)psx_hr_runtime_fast_loads[1], (unsigned long long)psx_hr_runtime_fast_loads[2],
                  (unsigned long long)g_kseg2_ignored_reads);
    s += b;
    s += "width";
    const uint64_t* w = &g_psx_memory_width_stats.inline_access[0][0][0];
    for (size_t i = 0; i < sizeof g_psx_memory_width_stats / sizeof *w; ++i)
        s += " " + std::to_string(w[i]);
    s += "\nrequests";
    for (uint64_t r : psx_hr_service_requests)
        s += " " + std::to_string(r);
    s += "\ndeadlines";
    for (uint64_t d : psx_hr_service_deadlines)
        s += " " + std::to_string(d);
    return s;
}

struct State {
    const char* name;
    std::function<void(CPUState&)> set;
    const char* load_delay = nullptr;  // PSX_LOAD_DELAY, unset when null
    const char* poll_proof = nullptr;  // PSX_POLL_PROOF
    bool read_switches = true;         // resolve the switches before the load
};

class LoadInline : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        for (uint32_t p = 0x12000u; p < 0x13000u; p += 4)
            psx_write_word_raw(0x80000000u + p, ram_pattern(p));
        psx_write_word_raw(0x801FFFFCu, ram_pattern(0x1FFFFCu));
        for (uint32_t p = 0; p < PSX_SCRATCH_SIZE; p += 4)
            psx_write_word_raw(0x1F800000u + p, ~ram_pattern(p));
        psx_write_word_raw(0x1F801074u, 0x5A5u);
    }
    void TearDown() override
    {
        unset_flags();
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        psx_mem_timing_reset_switches();
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        Machine::TearDown();
    }
    static void unset_flags()
    {
        g_event_step_conservative = 0;
        psx_in_device_service = 0;
        g_ls_replay_active = 0;
        g_ram_read_watch_active = 0;
        g_dma_exec_depth = 0;
        g_psx_cyc_bb_defer = 0;
    }

    // The same machine each time: devices, clock, CPU timing and the state.
    void prepare(const State& st)
    {
        unset_flags();
        if (st.load_delay)
            setenv("PSX_LOAD_DELAY", st.load_delay, 1);
        else
            unsetenv("PSX_LOAD_DELAY");
        if (st.poll_proof)
            setenv("PSX_POLL_PROOF", st.poll_proof, 1);
        else
            unsetenv("PSX_POLL_PROOF");
        psx_mem_timing_reset_switches();
        if (st.read_switches) {
            // A general RAM byte load reads both switches; the rest is reset below.
            (void)psx_cyc_load_byte(&cpu, 0x80001000u, kRt, 0);
        }
        psx_guest_cycle_scale_set(1);
        interrupts_init();
        timers_init();
        dma_init();
        sio_init();
        psx_cycles_reset_for_boot();
        psx_advance_cycles(1000);
        psx_cyc_batch_flush();
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        psx_device_service_calls = 0;
        std::memset(psx_hr_service_requests, 0, sizeof psx_hr_service_requests);
        std::memset(psx_hr_service_deadlines, 0, sizeof psx_hr_service_deadlines);
        std::memset(psx_hr_runtime_fast_loads, 0, sizeof psx_hr_runtime_fast_loads);
        std::memset(&g_psx_memory_width_stats, 0, sizeof g_psx_memory_width_stats);
        g_kseg2_ignored_reads = 0;
        st.set(cpu);
    }

    uint32_t run(uint32_t width, uint32_t addr, bool inline_form)
    {
        if (width == 4)
            return inline_form ? psx_cyc_load_word_inline(&cpu, addr, kRt, 1u << kRs)
                               : psx_cyc_load_word(&cpu, addr, kRt, 1u << kRs);
        if (width == 2)
            return inline_form ? psx_cyc_load_half_inline(&cpu, addr, kRt, 1u << kRs)
                               : psx_cyc_load_half_slow(&cpu, addr, kRt, 1u << kRs);
        return inline_form ? psx_cyc_load_byte_inline(&cpu, addr, kRt, 1u << kRs)
                           : psx_cyc_load_byte(&cpu, addr, kRt, 1u << kRs);
    }

    // As an interpreter run loads: while plain_modes() holds, an aligned load
    // charges a local copy of the clock; else, or when that declines, the
    // inline entry points. *took: the local form ran it.
    uint32_t run_in_run(uint32_t width, uint32_t addr, bool* took)
    {
        *took = false;
        if (psx_load_inline::plain_modes() && (addr & (width - 1)) == 0) {
            uint64_t count = psx_cycle_count;
            uint32_t v = 0;
            *took = width == 4   ? psx_load_inline::load_plain<4>(&cpu, addr, kRt, 1u << kRs, count, &v)
                    : width == 2 ? psx_load_inline::load_plain<2>(&cpu, addr, kRt, 1u << kRs, count, &v)
                                 : psx_load_inline::load_plain<1>(&cpu, addr, kRt, 1u << kRs, count, &v);
            psx_cycle_count = count;
            if (*took)
                return v;
        }
        return run(width, addr, true);
    }

    static bool try_inline(CPUState* c, uint32_t width, uint32_t addr, uint32_t* v)
    {
        if (width == 4)
            return psx_load_inline::load<4>(c, addr, kRt, 1u << kRs, v);
        if (width == 2)
            return psx_load_inline::load<2>(c, addr, kRt, 1u << kRs, v);
        return psx_load_inline::load<1>(c, addr, kRt, 1u << kRs, v);
    }
};

uint32_t expected_value(const Addr& a, uint32_t width)
{
    uint32_t word;
    const uint32_t lane = a.addr & 3u;
    if (a.kind == Addr::RAM)
        word = ram_pattern(a.phys & ~3u);
    else if (a.kind == Addr::SCRATCH)
        word = ~ram_pattern(a.phys & ~3u);
    else
        word = 0xBFC00000u + (a.phys & ~3u);  // the patterned ROM: each word its own address
    const uint32_t v = word >> (8 * lane);
    return width == 4 ? v : width == 2 ? (v & 0xFFFFu) : (v & 0xFFu);
}

const State kStates[] = {
    {"at rest", [](CPUState&) {}},
    {"credit pays the cycle", [](CPUState& c) { c.read_absorb_which = kRs; c.read_absorb[kRs] = 3; }},
    {"credit on another register", [](CPUState& c) { c.read_absorb_which = 9; c.read_absorb[9] = 2; c.read_absorb[kRs] = 4; }},
    {"load pending elsewhere", [](CPUState& c) { c.ld_which_t = 7; c.ld_absorb = 5; c.read_fudge = 3; }},
    {"credit and a load landing elsewhere", [](CPUState& c) { c.read_absorb_which = 1; c.read_absorb[1] = 3; c.ld_which_t = 2; c.ld_absorb = 5; }},
    {"load pending into rt", [](CPUState& c) { c.ld_which_t = kRt; c.ld_absorb = 5; c.read_fudge = 3; }},
    {"batch part full", [](CPUState&) { psx_cyc_charge(20); }},
    {"batch near its limit", [](CPUState&) { psx_cyc_charge(58); }},
    {"service next cycle", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 1; }},
    {"service in 7", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 7; }},
    {"service in 8", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 8; }},
    {"service in 9 with a batch", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 9; g_psx_cyc_batch = 2; g_psx_cyc_batch_limit = 9; }},
    {"service at the base cycle after a batch", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 3; g_psx_cyc_batch = 2; g_psx_cyc_batch_limit = 3; }},
    {"batch at its limit, service after the base cycle", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 4; g_psx_cyc_batch = 2; g_psx_cyc_batch_limit = 3; }},
    {"limit left from a flushed charge", [](CPUState&) { g_psx_cyc_batch_limit = 17; }},
    {"no service planned", [](CPUState&) { psx_next_service_cycle = 0; }},
    {"no service planned, credit live", [](CPUState& c) { psx_next_service_cycle = 0; c.read_absorb_which = kRs; c.read_absorb[kRs] = 2; }},
    {"credit, service due at the read's last cycle", [](CPUState& c) { c.read_absorb_which = kRs; c.read_absorb[kRs] = 1; psx_next_service_cycle = psx_cycle_count + 3; }},
    {"service due at the read's last cycle", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 4; }},
    {"service due one past the read", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 5; }},
    {"batch, service due at the read's last cycle", [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 7; g_psx_cyc_batch = 3; g_psx_cyc_batch_limit = 7; }},
    {"load pending into the base register", [](CPUState& c) { c.ld_which_t = kRs; c.ld_absorb = 4; c.read_fudge = 5; }},
    {"credit on the pending load's register", [](CPUState& c) { c.read_absorb_which = 6; c.read_absorb[6] = 2; c.ld_which_t = 6; c.ld_absorb = 5; }},
    {"batch deferred", [](CPUState&) { g_psx_cyc_bb_defer = 1; psx_cyc_charge(3); }},
    {"cycle scale 2", [](CPUState&) { psx_guest_cycle_scale_set(2); }},
    {"exact device steps", [](CPUState&) { g_event_step_conservative = 1; }},
    {"inside a device service", [](CPUState&) { psx_in_device_service = 1; }},
    {"replay", [](CPUState&) { g_ls_replay_active = 1; }},
    {"RAM read watch", [](CPUState&) { g_ram_read_watch_active = 1; }},
    {"DMA moving", [](CPUState&) { g_dma_exec_depth = 1; }},
    {"load delay off", [](CPUState&) {}, "0"},
    {"load delay off, credit live", [](CPUState& c) { c.read_absorb_which = kRs; c.read_absorb[kRs] = 3; }, "0"},
    {"poll proof", [](CPUState&) {}, nullptr, "3"},
    {"switches not yet read", [](CPUState&) {}, nullptr, nullptr, false},
};

}  // namespace

TEST_F(LoadInline, AgreesWithTheGeneralPath)
{
    for (const State& st : kStates) {
        for (const Addr& a : kAddrs) {
            for (uint32_t width : {4u, 2u, 1u}) {
                prepare(st);
                const uint32_t vi = run(width, a.addr, true);
                const std::string inl = observe(cpu, vi);
                prepare(st);
                const uint32_t vg = run(width, a.addr, false);
                const std::string gen = observe(cpu, vg);
                EXPECT_EQ(inl, gen) << st.name << ", " << a.name << ", width " << width;
                prepare(st);
                bool took = false;
                const uint32_t vr = run_in_run(width, a.addr, &took);
                EXPECT_EQ(observe(cpu, vr), gen) << "as a run loads: " << st.name << ", " << a.name << ", width " << width;
                const bool aligned = (a.addr & (width - 1)) == 0;
                if (&st == &kStates[0]) {
                    EXPECT_EQ(took, a.kind != Addr::OTHER && aligned)
                        << "as a run loads, at rest: " << a.name << ", width " << width;
                }
                if (a.kind != Addr::OTHER && aligned) {
                    EXPECT_EQ(vi, expected_value(a, width)) << st.name << ", " << a.name << ", width " << width;
                }
            }
        }
    }
}

// A run asking for the plain modes before any general load has read the
// switches gets the answer it would get after: a program of word loads
// alone (which never pass the general read) still runs its loads inline.
TEST_F(LoadInline, PlainModesReadSwitchesNotYetRead)
{
    struct Row {
        const char* load_delay;
        const char* poll_proof;
        bool plain;
    };
    const Row rows[] = {{nullptr, nullptr, true}, {"0", nullptr, false}, {nullptr, "3", false}, {"1", "0", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.load_delay ? row.load_delay : "-") + "/" + (row.poll_proof ? row.poll_proof : "-"));
        prepare({"read", [](CPUState&) {}, row.load_delay, row.poll_proof, true});
        EXPECT_EQ(psx_load_inline::plain_modes(), row.plain) << "after a general load read them";
        prepare({"unread", [](CPUState&) {}, row.load_delay, row.poll_proof, false});
        ASSERT_LT(g_psx_poll_proof, 0);
        EXPECT_EQ(psx_load_inline::plain_modes(), row.plain) << "asked first";
        bool took = false;
        const uint32_t v = run_in_run(4, 0x80012040u, &took);
        EXPECT_EQ(took, row.plain) << "a run's RAM word load";
        EXPECT_EQ(v, ram_pattern(0x12040u));
    }
}

// The inline form must really run the common loads, and must leave every
// other load to the general path without having changed anything.
TEST_F(LoadInline, RunsTheCommonLoadsAndRefusesTheRestUntouched)
{
    struct Case {
        const char* state;
        bool handled_in_memory;  // RAM, scratchpad and ROM, aligned
    };
    const Case cases[] = {
        {"at rest", true},
        {"credit pays the cycle", true},
        {"load pending elsewhere", true},
        {"load pending into rt", true},
        {"batch part full", true},
        {"batch deferred", true},
        {"credit and a load landing elsewhere", true},
        {"load delay off", true},
        {"service next cycle", false},
        {"cycle scale 2", false},
        {"exact device steps", false},
        {"inside a device service", false},
        {"replay", false},
        {"switches not yet read", false},
    };
    for (const Case& c : cases) {
        const State* st = nullptr;
        for (const State& s : kStates)
            if (std::strcmp(s.name, c.state) == 0)
                st = &s;
        ASSERT_NE(st, nullptr) << c.state;
        for (const Addr& a : kAddrs) {
            for (uint32_t width : {4u, 2u, 1u}) {
                prepare(*st);
                const std::string before = observe(cpu, 0);
                uint32_t v = 0;
                const bool took = try_inline(&cpu, width, a.addr, &v);
                const bool aligned = (a.addr & (width - 1)) == 0;
                EXPECT_EQ(took, a.kind != Addr::OTHER && aligned && c.handled_in_memory)
                    << c.state << ", " << a.name << ", width " << width;
                if (!took)
                    EXPECT_EQ(observe(cpu, 0), before) << "refused but changed: " << c.state << ", " << a.name
                                                       << ", width " << width;
                else
                    EXPECT_EQ(v, expected_value(a, width)) << c.state << ", " << a.name << ", width " << width;
            }
        }
    }
}

// With 8 MiB the mirrors above 2 MiB are RAM of their own: the live mask,
// not a fixed one, folds an address.
TEST_F(LoadInline, AgreesInTheEightMegabyteMap)
{
    boot(true);
    for (uint32_t base : {0x012000u, 0x212000u, 0x612000u})
        for (uint32_t p = base; p < base + 0x1000u; p += 4)
            psx_write_word_raw(0x80000000u + p, ram_pattern(p));
    psx_write_word_raw(0x801FFFFCu, ram_pattern(0x1FFFFCu));
    for (const char* name : {"at rest", "load pending elsewhere", "load delay off"}) {
        const State* st = nullptr;
        for (const State& s : kStates)
            if (std::strcmp(s.name, name) == 0)
                st = &s;
        ASSERT_NE(st, nullptr) << name;
        for (const Addr& a : kAddrs) {
            if (a.kind != Addr::RAM)
                continue;
            for (uint32_t width : {4u, 2u, 1u}) {
                if (a.addr & (width - 1))
                    continue;
                prepare(*st);
                uint32_t v = 0;
                ASSERT_TRUE(try_inline(&cpu, width, a.addr, &v)) << name << ", " << a.name << ", width " << width;
                const std::string inl = observe(cpu, v);
                prepare(*st);
                const std::string gen = observe(cpu, run(width, a.addr, false));
                EXPECT_EQ(inl, gen) << name << ", " << a.name << ", width " << width;
                const uint32_t p = a.addr & 0x7FFFFFu;
                const uint32_t word = ram_pattern(p & ~3u) >> (8 * (p & 3u));
                EXPECT_EQ(v, width == 4 ? word : width == 2 ? (word & 0xFFFFu) : (word & 0xFFu))
                    << name << ", " << a.name << ", width " << width;
            }
        }
    }
}

// A word load from the I/O window takes its own short path; the general
// one (timing, then the traced bus read) must see the same value, clock,
// credits, service plan and access counters, in every state, through each
// segment, and leave unaligned, recorded and replayed loads to itself.
TEST_F(LoadInline, IoWordsAgreeWithTheGeneralPath)
{
    struct Io {
        const char* name;
        uint32_t addr;
    };
    const Io ios[] = {
        {"I_STAT", 0x1F801070u},      {"I_STAT KSEG0", 0x9F801070u}, {"I_STAT KSEG1", 0xBF801070u},
        {"I_MASK", 0x1F801074u},      {"GPUSTAT", 0xBF801814u},      {"counter 0", 0x1F801100u},
        {"counter 2 mode", 0x1F801124u}, {"DMA control", 0x1F8010F0u}, {"DMA channel 2 CHCR", 0x1F8010A8u},
        {"memory control", 0x1F801010u}, {"SPU status", 0x1F801DACu}, {"expansion 2", 0x1F802000u},
        {"unmapped I/O", 0x1F801400u}, {"last I/O word", 0x1F803FFCu}, {"I_STAT half offset", 0x1F801072u},
        {"GPUREAD", 0x1F801810u},     {"GPUREAD KSEG1", 0xBF801810u},
    };
    // The access counters as counted since the last prepare().
    uint64_t mmio0 = 0, open0 = 0;
    auto prepare_io = [&](const State& st) {
        prepare(st);
        mmio0 = g_mmio_access_count;
        open0 = g_io_openbus_reads;
    };
    auto counters = [&] {
        char b[96];
        std::snprintf(b, sizeof b, "\nmmio %llu open %llu", (unsigned long long)(g_mmio_access_count - mmio0),
                      (unsigned long long)(g_io_openbus_reads - open0));
        return std::string(b);
    };
    for (const State& st : kStates) {
        for (const Io& io : ios) {
            for (int mode : {0, 1, 2}) {
                if (mode && (io.addr & 3u))
                    continue;
                // One load through `load` from the prepared state, as observed.
                const auto once = [&](uint32_t (*load)(CPUState*, uint32_t, uint32_t, uint32_t)) {
                    prepare_io(st);
                    g_ds_recording = mode == 1;
                    // The load first: the operands of + are not ordered.
                    const uint32_t v = load(&cpu, io.addr, kRt, 1u << kRs);
                    const std::string seen = observe(cpu, v) + counters();
                    g_ds_recording = 0;
                    return seen;
                };
                const std::string fast = once(psx_cyc_load_word), gen = once(psx_cyc_load_word_slow);
                EXPECT_EQ(fast, gen) << st.name << ", " << io.name << (mode == 1 ? ", recording" : "");
                if (mode == 2) {
                    // Twice in a row: the second read sees what the first left.
                    prepare_io(st);
                    (void)psx_cyc_load_word(&cpu, io.addr, kRt, 1u << kRs);
                    const uint32_t fv = psx_cyc_load_word(&cpu, io.addr, 9, 1u << kRt);
                    const std::string f2 = observe(cpu, fv) + counters();
                    prepare_io(st);
                    (void)psx_cyc_load_word_slow(&cpu, io.addr, kRt, 1u << kRs);
                    const uint32_t gv = psx_cyc_load_word_slow(&cpu, io.addr, 9, 1u << kRt);
                    const std::string g2 = observe(cpu, gv) + counters();
                    EXPECT_EQ(f2, g2) << "second load: " << st.name << ", " << io.name;
                    // A third, after a little time: a poll the second's device answers still cover.
                    const auto thrice = [&](uint32_t (*load)(CPUState*, uint32_t, uint32_t, uint32_t)) {
                        prepare_io(st);
                        (void)load(&cpu, io.addr, kRt, 1u << kRs);
                        (void)load(&cpu, io.addr, 9, 1u << kRt);
                        psx_advance_cycles(3);
                        const uint32_t v = load(&cpu, io.addr, kRt, 1u << 9);
                        return observe(cpu, v) + counters();
                    };
                    EXPECT_EQ(thrice(psx_cyc_load_word), thrice(psx_cyc_load_word_slow))
                        << "third load: " << st.name << ", " << io.name;
                }
            }
        }
    }
}

// What a run keeps across a load the clock calls kept: everything but the
// clock (with the CPU's load timing), the next service's plan and counters.
std::string run_kept_view(const CPUState& cpu)
{
    char b[256];
    std::snprintf(b, sizeof b,
                  "stat %03X mask %03X cause %08X sr %08X quiet %d batch %u scale %u exact %d in service %d "
                  "services %llu icache %d replay %d modes %d answers %d",
                  i_stat, i_mask, cpu.cop0[PSX_COP0_CAUSE], cpu.cop0[PSX_COP0_SR], psx_irq_quiet_kind(&cpu),
                  g_psx_cyc_batch, g_psx_gcs_recip_q16, g_event_step_conservative, psx_in_device_service,
                  (unsigned long long)psx_device_service_calls, g_psx_icache_active, g_ls_replay_active,
                  (int)psx_load_inline::plain_modes(), g_psx_devices_quiet_until != 0);
    std::string s = b;
    std::vector<uint8_t> dma(dma_snapshot_bytes());
    dma_snapshot_write(dma.data());
    for (uint8_t c : dma)
        s += " " + std::to_string(c);
    return s;
}

// A load is kept only as a poll of I_STAT (or of GPUSTAT, whose answer the
// idle GPU holds) the devices' kept answers cover, and then leaves all a
// run keeps as it was; a service, a raised line or a state load between
// polls makes the next one ask again.
TEST_F(LoadInline, KeptIoLoadsLeaveWhatARunKeeps)
{
    const uint32_t addrs[] = {0x1F801070u, 0xBF801070u, 0x1F801074u, 0xBF801814u, 0x1F801100u, 0x1F8010F0u};
    enum Between { TIME, SERVICE, RAISE, IRQ_LOAD };
    for (const State& st : kStates) {
        for (uint32_t addr : addrs) {
            for (Between between : {TIME, SERVICE, RAISE, IRQ_LOAD}) {
                prepare(st);
                const bool istat = (addr & PSX_PHYS_MASK) == 0x1F801070u;
                const bool gpustat = (addr & PSX_PHYS_MASK) == 0x1F801814u;
                int kept_count = 0;
                uint32_t last = 0;
                for (int i = 0; i < 5; ++i) {
                    if (i == 3) {
                        if (between == SERVICE)
                            psx_devices_service_to_now();
                        if (between == RAISE)
                            psx_irq_raise(3, 0);
                        if (between == IRQ_LOAD) {
                            const uint8_t irq[12] = {0, 0, 0, 0, 0xA5, 0x05, 0, 0, 0, 0, 0, 0};
                            ASSERT_GT(interrupts_snapshot_read(irq, sizeof irq), 0);
                        }
                    }
                    const std::string before = run_kept_view(cpu);
                    const uint64_t mark = psx_io_load_mark();
                    const uint32_t v = psx_cyc_load_word(&cpu, addr, kRt, 1u << kRs);
                    const bool kept = psx_io_load_kept(mark);
                    const std::string where = std::string(st.name) + ", " + std::to_string(addr) + ", load " +
                                              std::to_string(i) + ", between " + std::to_string(between);
                    if (kept) {
                        ++kept_count;
                        EXPECT_TRUE(istat || gpustat) << where;
                        EXPECT_EQ(v, istat ? i_stat : last) << where;
                        EXPECT_EQ(run_kept_view(cpu), before) << where;
                    }
                    last = v;
                    // The first poll, and the first after what drops the answers, asks the devices.
                    if (i == 0 || (i == 3 && between != TIME)) {
                        EXPECT_FALSE(kept) << where;
                    }
                    psx_advance_cycles(3);
                }
                // At rest a poll loop's later polls are kept, the run's gain: all but the
                // first (it brings the devices set up to now) and the second (it asks them),
                // and the one after the drop.
                if (&st == &kStates[0] && (istat || gpustat)) {
                    EXPECT_EQ(kept_count, between == TIME ? 3 : 2) << addr << ", between " << between;
                }
            }
        }
    }
}
