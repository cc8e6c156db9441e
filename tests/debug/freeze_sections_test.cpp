// The freeze dump's ring sections, written while another thread keeps
// appending to the rings: every section Python's json reads, its entries
// oldest first with numbers that only grow; and, once the appender is
// done, the newest entries exactly, with null streams and a limit of 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cpu_state.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_freeze_sections.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_wtrace.h"
#include "diagnostics/diag_stamps.h"
#include "debug_request.h"
#include "dispatch/psx_fntrace.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_mmio.h"
#include "machine/psx_store_inline.h"
#include "psx_memory.h"
#include "test_support.h"

namespace {

typedef void (*Writer)(FILE*, uint32_t);
struct Section {
    const char* name;
    Writer write;
};
const Section kSections[] = {
    {"wtrace_all", debug_server_freeze_dump_wtrace_all_json},
    {"wtrace", debug_server_freeze_dump_wtrace_json},
    {"frame_history", debug_server_freeze_dump_frame_history_json},
    {"sio_pc", debug_server_freeze_dump_sio_pc_json},
    {"thread", debug_server_freeze_dump_thread_trace_json},
    {"restore", debug_server_freeze_dump_restore_trace_json},
    {"fn_entry", debug_server_freeze_dump_fn_entry_json},
    {"dirty_block", debug_server_freeze_dump_dirty_block_json},
};

CPUState s_cpu;

// One of everything the rings take: a store inside a range of the range
// write trace (its built-in 0x00079EB0..0x00079EC0), every fourth time a
// storing loop's run after it, a thread switch, a context restore, a
// dispatched function, a frame.
void append_one(uint32_t i)
{
    s_cpu.gpr[31] = 0x80010000u + i;
    g_debug_last_store_pc = 0x80076000u;
    wtrace_store(0x00079EB0u + 4 * (i & 3), i, i + 1, 4);
    if ((i & 3) == 3) {
        PsxStoreNote notes[12];
        for (uint32_t j = 0; j < 12; ++j) {
            const uint32_t a = 0x120000u + 4 * ((i * 12 + j) & 0xFFFFu);
            notes[j] = {psx_store_note_at(a, 4), a ^ 0x5A5A0000u, 0x80077000u, 0x80010000u + i};
        }
        wtrace_all_run(notes, 12, (uint32_t)s_frame_count);
    }
    debug_server_log_thread_event(i % 40, &s_cpu, 0x100u, 0x200u, 0x80020000u + i);
    debug_server_log_restore_event((int)(i % 6), 0x80030000u + i, (int)(i & 1));
    if (g_fntrace_entry_observer)
        g_fntrace_entry_observer(&s_cpu, 0x80040000u + (i & 0xFF));
    if ((i & 63) == 0)
        debug_server_record_frame();
}

std::string write_to(const std::string& path, Writer w, uint32_t max)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    w(f, max);
    std::fclose(f);
    FILE* r = std::fopen(path.c_str(), "rb");
    std::string s;
    for (int c; (c = std::fgetc(r)) != EOF;)
        s.push_back((char)c);
    std::fclose(r);
    return s;
}

int run_python(const std::string& code, const std::string& dir)
{
    const std::string script = dir + "/check.py";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(code.c_str(), f);
    std::fclose(f);
    return std::system(("python3 '" + script + "' '" + dir + "'").c_str());
}

}  // namespace

TEST(FreezeSections, WrittenWhileTheRingsFillAndExactlyOnceTheyStop)
{
    psx_test::TempDir dir;
    const std::string d = dir.path().string();
    debug_server_set_cpu(&s_cpu);
    debug_server_rings_init();
    debug_threads_set_recording(1);
    debug_fn_entry_set_recording(1);
    for (const Section& s : kSections) {
        s.write(nullptr, 100);  // nothing, and no crash
        EXPECT_EQ(write_to(d + "/zero_" + s.name, s.write, 0), "[]") << s.name;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> appended{0};
    std::thread t([&] {
        for (uint32_t i = 0; i < 300000 && !stop.load(std::memory_order_relaxed); ++i) {
            append_one(i);
            appended.store(i + 1, std::memory_order_relaxed);
        }
    });
    int dumps = 0;
    while (appended.load() < 300000 && dumps < 40) {
        for (const Section& s : kSections)
            write_to(d + "/live_" + std::to_string(dumps) + "_" + s.name + ".json", s.write, 5000);
        ++dumps;
    }
    stop.store(true);
    t.join();
    EXPECT_GT(dumps, 0);
    // Five more of each, then the newest three of them.
    const uint32_t n = appended.load();
    for (uint32_t i = n; i < n + 5; ++i)
        append_one(i);
    for (const Section& s : kSections)
        write_to(d + std::string("/last_") + s.name + ".json", s.write, 3);
    const std::string check = R"(import glob, json, os, sys
d = sys.argv[1]
bad = []
for p in sorted(glob.glob(os.path.join(d, "*.json")) + glob.glob(os.path.join(d, "zero_*"))):
    try:
        a = json.load(open(p))
    except ValueError as e:
        bad.append("%s: %s" % (os.path.basename(p), e))
        continue
    key = "frame" if "frame_history" in p else "seq"
    nums = [e[key] for e in a]
    if nums != sorted(set(nums)):
        bad.append("%s: numbers out of order" % os.path.basename(p))
    # Write-all records put back as they were stored: the range store's
    # value one above its ra's count, the run's its address with a mark.
    for e in a if "wtrace_all" in p else []:
        addr, new, ra = int(e["addr"], 16), int(e["new"], 16), int(e["ra"], 16)
        if addr >= 0x120000:
            ok = new == addr ^ 0x5A5A0000 and e["pc"] == "0x80077000" and e["w"] == 4
        else:
            ok = new == ra - 0x80010000 + 1 and e["pc"] == "0x80076000" and e["w"] == 4
        if not ok:
            bad.append("%s: record %r" % (os.path.basename(p), e))
            break
    if os.path.basename(p).startswith("live_") and len(a) > 5000:
        bad.append("%s: %d entries" % (os.path.basename(p), len(a)))
last = {s: json.load(open(os.path.join(d, "last_%s.json" % s))) for s in
        ("wtrace_all", "wtrace", "thread", "restore", "fn_entry")}
total = int(open(os.path.join(d, "total")).read())
for s, a in last.items():
    got = [e["seq"] for e in a]
    if len(got) != 3 or got != list(range(got[-1] - 2, got[-1] + 1)):
        bad.append("%s: last three %r" % (s, got))
names = {1: "save", 2: "restore", 3: "change_enter", 4: "invalid", 5: "same", 6: "inactive_current",
         7: "target_missing", 8: "switch_to", 9: "switch_back", 10: "fiber_entry", 11: "fiber_done",
         12: "fiber_return_restore", 13: "fiber_dispatch_exit", 20: "syscall3_enter", 24: "syscall3_enter_in_exc",
         26: "fiber_dispatch_exit_in_exc", 30: "inexc_switch_escape", 31: "inexc_switch_defer",
         32: "deferred_switch_escape", 33: "deferred_switch_stale", 34: "syscall3_in_exc_switch"}
for e in last["thread"]:
    if e["name"] != names.get(e["kind"], "unknown"):
        bad.append("thread kind %r" % e)
if last["fn_entry"][-1]["ra"] != "0x%08X" % (0x80010000 + total - 1):
    bad.append("fn_entry ra %r" % last["fn_entry"][-1])
for s in ("sio_pc", "dirty_block"):
    if json.load(open(os.path.join(d, "last_%s.json" % s))) != []:
        bad.append(s + " not empty")
print("\n".join(bad))
sys.exit(1 if bad else 0)
)";
    FILE* tf = std::fopen((d + "/total").c_str(), "w");
    std::fprintf(tf, "%u", n + 5);
    std::fclose(tf);
    EXPECT_EQ(run_python(check, d), 0);
    debug_threads_set_recording(0);
    debug_fn_entry_set_recording(0);
}

namespace {

// A guest with a TCB table of four at 0x1000 and its process block at 0x200
// naming the first TCB current; the first is in use, the second free.
void guest_threads()
{
    const uint32_t words[][2] = {{0x108, 0x200},        {0x200, 0x1000},          {0x110, 0x1000},
                                 {0x114, 4 * 192},      {0x1000, 0x4000},         {0x1000 + 192, 0x1000}};
    for (const auto& w : words)
        psx_write_word_raw(w[0], w[1]);
}

}  // namespace

// A thread switch records the guest's own view of both threads (its RAM,
// read past the bus): the status words of their TCBs, the current-TCB pointer and the exception flag; an
// address outside the table has no state.
TEST(FreezeSections, ThreadSwitchCarriesGuestThreadStates)
{
    psx_test::TempDir dir;
    const std::string d = dir.path().string();
    CPUState cpu{};
    guest_threads();
    debug_server_rings_init();
    debug_test::run(R"({"cmd":"thread_trace_clear"})");
    debug_threads_set_recording(1);
    debug_server_log_thread_event(32, &cpu, 0x1000, 0x1000 + 192, 0x80020000u);
    debug_server_log_thread_event(33, &cpu, 0x1000 + 4, 0x9000, 0x80020004u);
    debug_threads_set_recording(0);
    const std::string text = write_to(d + "/thread.json", debug_server_freeze_dump_thread_trace_json, 10);
    const std::string check = R"(import json, os, sys
a = json.load(open(os.path.join(sys.argv[1], "thread.json")))
want = [("0x00004000", "0x00001000"), ("0x00000000", "0x00000000")]
assert [(e["current_state"], e["target_state"]) for e in a] == want, a
assert [e["in_exc"] for e in a] == [0, 0]
assert [e["name"] for e in a] == ["deferred_switch_escape", "deferred_switch_stale"]
)";
    EXPECT_EQ(run_python(check, d), 0) << text;
    // The command's records carry the same states and the current pointer.
    debug_test::expect_py(debug_test::run(R"({"cmd":"thread_trace","count":2})"),
                          "e = r['entries']\n"
                          "assert [x['current_state'] for x in e] == ['0x00004000', '0x00000000'], e\n"
                          "assert [x['target_state'] for x in e] == ['0x00001000', '0x00000000']\n"
                          "assert [x['current_ptr'] for x in e] == ['0x00001000', '0x00001000']");
}

// A context restore records whether the guest was inside an exception, as
// a thread switch does: in the command's records and the freeze section.
TEST(FreezeSections, RestoreRecordsCarryTheExceptionFlag)
{
    psx_test::TempDir dir;
    const std::string d = dir.path().string();
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    debug_server_rings_init();
    debug_test::run(R"({"cmd":"restore_trace_clear"})");
    debug_test::run(R"({"cmd":"thread_trace_clear"})");
    debug_threads_set_recording(1);
    const int saved = g_psx_irq_quiet.in_exception;
    for (int exc : {1, 0, 1}) {
        g_psx_irq_quiet.in_exception = exc;
        debug_server_log_restore_event(1, 0x80030000u, 0);
        debug_server_log_thread_event(32, &cpu, 0x100u, 0x200u, 0x80020000u);
    }
    g_psx_irq_quiet.in_exception = saved;
    debug_threads_set_recording(0);
    const std::string text = write_to(d + "/restore.json", debug_server_freeze_dump_restore_trace_json, 10);
    const std::string check = R"(import json, os, sys
a = json.load(open(os.path.join(sys.argv[1], "restore.json")))
assert [e["in_exc"] for e in a] == [1, 0, 1], a
)";
    EXPECT_EQ(run_python(check, d), 0) << text;
    debug_test::expect_py(debug_test::run(R"({"cmd":"restore_trace","count":3})"),
                          "assert [x['in_exc'] for x in r['entries']] == [1, 0, 1], r");
    debug_test::expect_py(debug_test::run(R"({"cmd":"thread_trace","count":3})"),
                          "assert [x['in_exc'] for x in r['entries']] == [1, 0, 1], r");
}

// A frame record, the register dump and a thread switch's record hold the
// interrupt registers as they stand, and a frame's snapshot slots read RAM
// as it is but never a device register: a slot on the CD-ROM's ports must
// not reach the bus every frame.
TEST(FreezeSections, RecordsReadTheInterruptRegistersAndNoDevice)
{
    debug_server_set_cpu(&s_cpu);
    debug_server_rings_init();
    debug_server_session_rings_reset();  // the frame history, as a session's start makes it
    psx_write_word_raw(0x80000100u, 0x44332211u);
    debug_test::run(R"({"cmd":"set_snapshot","slot":0,"addr":"0x80000101"})");
    debug_test::run(R"({"cmd":"set_snapshot","slot":1,"addr":"0x1F801800"})");
    const uint32_t stat = i_stat, mask = i_mask;
    i_stat = 0x00000205u;
    i_mask = 0x0000000Du;
    s_frame_count = 500;
    const uint64_t accesses = g_mmio_access_count;
    debug_server_record_frame();
    EXPECT_EQ(g_mmio_access_count, accesses) << "a device register was read";
    // The register dump and a thread switch's record show them too.
    debug_test::expect_py(debug_test::run(R"({"cmd":"get_registers"})"),
                          "assert r['i_stat'] == '0x00000205' and r['i_mask'] == '0x0000000D', r");
    debug_test::run(R"({"cmd":"thread_trace_clear"})");
    debug_threads_set_recording(1);
    debug_server_log_thread_event(32, &s_cpu, 0x100u, 0x200u, 0x80020000u);
    debug_threads_set_recording(0);
    debug_test::expect_py(debug_test::run(R"({"cmd":"thread_trace","count":1})"),
                          "e = r['entries'][0]\n"
                          "assert e['istat'] == '0x00000205' and e['imask'] == '0x0000000D', e");
    i_stat = stat;
    i_mask = mask;
    debug_test::expect_py(debug_test::run(R"({"cmd":"get_frame","frame":500})"),
                          "assert r['i_stat'] == '0x00000205' and r['i_mask'] == '0x0000000D', r");
    debug_test::expect_py(debug_test::run(R"({"cmd":"read_frame_ram","frame":500,"addr":"0x80000101","len":3})"),
                          "assert r['hex'] == '223344', r");
    debug_test::expect_py(debug_test::run(R"({"cmd":"read_frame_ram","frame":500,"addr":"0x1F801800","len":4})"),
                          "assert r['hex'] == '00000000', r");
    debug_test::run(R"({"cmd":"set_snapshot","slot":0,"addr":"0"})");
    debug_test::run(R"({"cmd":"set_snapshot","slot":1,"addr":"0"})");
}

// Stores the bus holds back for a batch are listed after the ring's own
// records, numbered on from its count, until the batch goes in; then the
// same records come from the ring.
TEST(FreezeSections, HeldStoresFollowTheWriteAllRecords)
{
    psx_test::TempDir dir;
    const std::string d = dir.path().string();
    debug_server_set_cpu(&s_cpu);
    debug_server_rings_init();
    // The ring's numbering starts at 0: records an earlier test left go first.
    wtrace_all_clear();
    const PsxMemoryDebugWatch watch = {debug_server_trace_write_check, debug_server_trace_ram_read_watch,
                                       debug_server_store_run, debug_server_store_page_plain,
                                       debug_server_store_batch};
    psx_memory_set_debug_watch(&watch);
    debug_server_hooks_set_listening(1);
    s_frame_count = 77;
    g_debug_last_store_pc = 0x80070000u;
    s_cpu.gpr[31] = 0x80010000u;
    wtrace_store(0x00079EB0u, 0, 5, 4);  // one the ring holds
    const uint32_t widths[] = {4, 2, 1};
    std::string held;
    char b[200];
    for (uint32_t i = 0; i < 3; ++i) {
        g_debug_last_store_pc = 0x80070010u + 4 * i;
        s_cpu.gpr[31] = 0x80010020u + i;
        psx_debug_store_note(0x00123400u + 4 * i, 0xA1B2C3D4u + i, widths[i]);
        const uint32_t v = widths[i] == 4 ? 0xA1B2C3D4u + i : widths[i] == 2 ? (0xC3D4u + i) : (0xD4u + i);
        std::snprintf(b, sizeof b,
                      ",{\"seq\":%u,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":77,"
                      "\"w\":%u}",
                      1 + i, 0x00123400u + 4 * i, v, 0x80070010u + 4 * i, 0x80010020u + i, widths[i]);
        held += b;
    }
    EXPECT_EQ(g_psx_debug_stores_held, 3u);
    const std::string before = write_to(d + "/held", debug_server_freeze_dump_wtrace_all_json, 4);
    ASSERT_GT(before.size(), held.size() + 2);
    EXPECT_EQ(before.substr(before.size() - 1 - held.size()), held + "]");
    EXPECT_EQ(before.find("{\"seq\":0,"), 1u) << before;
    psx_debug_store_settle();
    EXPECT_EQ(g_psx_debug_stores_held, 0u);
    EXPECT_EQ(write_to(d + "/told", debug_server_freeze_dump_wtrace_all_json, 4), before);
    // The last two only: the newest held ones.
    const std::string two = write_to(d + "/two", debug_server_freeze_dump_wtrace_all_json, 2);
    EXPECT_EQ(two, "[" + held.substr(held.find(",{\"seq\":2,") + 1) + "]");
    debug_server_hooks_set_listening(0);
    psx_memory_set_debug_watch(nullptr);
}
