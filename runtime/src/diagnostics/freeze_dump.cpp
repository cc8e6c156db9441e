// Freeze dump writer.
//
// The file goes out in one pass through a 64 KiB stream buffer; nothing is
// built in memory beyond the CPU block. The lock is a compare-exchange on
// one word, released with an exchange: a dump never waits for another.
//
// Budget: the fixed part (header, heartbeat ring, stack captures, CPU
// block) stays under kFixedReserve; what is left of the dump's cap, and of
// the process's, is shared among the ring sections in proportion to their
// full size, using each entry format's longest text, so a section writer
// given its scaled maximum cannot run past the cap. A section that still
// finds the file over the cap (a writer longer than its format) is
// written as "[]".
//
// The main thread's stack comes from freeze_main_stack: it is held only
// while its own handler unwinds; symbol lookups run here, after it goes on.
#include "diagnostics/freeze_dump.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_dump_policy.h"
#include "diagnostics/freeze_hb_ring.h"
#include "diagnostics/freeze_main_stack.h"

namespace {

// One row of the budget table. max_entries times entry_bytes is the section's full size, which
// sets both its share of the bytes and its entry limit, so a trace entry format that grows needs a
// larger entry_bytes here.
struct SectionInfo {
    const char* key;
    // The name used in the header's "caps" object; it can differ from the section's own key, as
    // "frames" does from "frame_history".
    const char* caps_key;
    uint32_t max_entries;
    uint32_t entry_bytes;  // the longest text of one entry, separator included
};

// Rows must follow the order of the FREEZE_SECTION_ enum, because one index selects the row, the
// cap and the registered writer. Swapping two rows would put a writer's output under the wrong
// key.
constexpr SectionInfo kSections[FREEZE_SECTION_COUNT] = {
    {"wtrace_all", "wtrace_all", 262144, 160},
    {"wtrace", "wtrace", 65536, 720},
    {"frame_history", "frames", 3600, 520},
    {"sio_pc_trace", "sio_pc", 65536, 170},
    {"thread_trace", "thread", 65536, 560},
    {"restore_trace", "restore", 65536, 440},
    {"fn_entry", "fn_entry", 65536, 230},
    {"dirty_block", "dirty_block", 262144, 260},
};

constexpr uint64_t kFixedReserve = 1ull << 20;
constexpr uint64_t kCaptureTimeoutUs = 100000;
constexpr int kSamples = 8;

// 0 is free, 1 is taken. The holder alone uses the sequence number, both static buffers and the
// last path during a write.
std::atomic<long> s_dump_in_progress{0};
uint32_t s_dump_sequence;
char io_buf[65536];
char cs_buf[6144];
FreezeDumpSections s_sections;
std::atomic<uint64_t> s_process_bytes{0};
// Atomic, like the counters beside it, because the getters and the stack functions run without the
// dump lock.
std::atomic<uint64_t> s_max_held_ns{0};
std::atomic<uint32_t> s_unanswered{0};
char s_last_path[128];

// Writes exactly one JSON array whatever happens, since the callers have already written the key
// or the comma before it.
void capture_json(FILE* f)
{
    uint64_t addrs[FREEZE_STACK_MAX];
    uint64_t held = 0;
    const int n = freeze_main_stack_capture(addrs, FREEZE_STACK_MAX, kCaptureTimeoutUs, &held);
    if (n < 0) {
        // A failed capture counts as unanswered only when the capture mechanism was ready.
        if (freeze_main_stack_ready())
            s_unanswered.fetch_add(1);
        std::fputs("[]", f);
        return;
    }
    uint64_t prev = s_max_held_ns.load();
    // Raises the maximum without a lock. A failed exchange reloads prev, so the loop ends either
    // when held is stored or when another thread has stored a value at least as large.
    while (held > prev && !s_max_held_ns.compare_exchange_weak(prev, held)) {
    }
    freeze_main_stack_write_json(f, addrs, n);
}

// Opens the JSON object and leaves it open after a trailing comma, so the caller must write at
// least one more member and the closing brace.
void write_header(FILE* f, uint32_t kind, long long wall, uint64_t frame, uint64_t cyc, uint64_t exc_reentry,
                  uint32_t cur_fn, uint32_t last_store, uint32_t i_stat_v, uint32_t i_mask_v, int in_exc,
                  uint64_t total_checks, uint32_t dispatch_count, uint64_t exc_entries, uint16_t sio_stat_v,
                  uint16_t sio_ctrl_v, int sio_card_active, int mc_max, int tx_writes, const uint32_t* caps)
{
    FreezeHbSample s;
    // Sampled here, while the first block prints values the caller passed in; the two groups can
    // come from slightly different moments.
    freeze_hb_take_sample(&s);
    std::fprintf(f,
                 "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
                 "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
                 "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n"
                 "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
                 "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n"
                 "  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
                 s_backend, wall, (unsigned long long)frame, (unsigned long long)cyc, cur_fn, last_store,
                 (unsigned long long)total_checks, dispatch_count, in_exc, (unsigned long long)exc_entries,
                 (unsigned long long)exc_reentry, sio_stat_v, sio_ctrl_v, sio_card_active, i_stat_v, i_mask_v, mc_max,
                 tx_writes);
    std::fprintf(f,
                 "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
                 "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
                 "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
                 "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
                 "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n",
                 (unsigned long long)s.dirty_ram_blocks, (unsigned long long)s.dirty_ram_insns,
                 (unsigned long long)s.dirty_pump_max_gap_insns, (unsigned long long)s.dirty_pump_count,
                 (unsigned long long)s.tcp_stall_ms, s.tcp_drops, (unsigned long long)s.bail_first,
                 (unsigned long long)s.bail_resolved, (unsigned long long)s.bail_flattened,
                 (unsigned long long)s.bail_anomaly, s.present_slow_count, s.present_vsync_disabled, kind,
                 freeze_wedge_kind_name(kind));
    std::fputs("  \"caps\":{", f);
    for (int i = 0; i < FREEZE_SECTION_COUNT; ++i)
        std::fprintf(f, "%s\"%s\":%u", i ? "," : "", kSections[i].caps_key, caps[i]);
    std::fputs("},\n", f);
}

}  // namespace

extern "C" {

void freeze_dump_set_sections(const FreezeDumpSections* sections)
{
    // The table is copied, so the caller's struct need not outlive the call. Null clears all
    // writers, which turns each section into "[]".
    s_sections = sections ? *sections : FreezeDumpSections{};
}

// Splits section_bytes in proportion to full size. The full table needs 250,908,800 bytes; a fresh
// 16 MiB dump leaves 15,728,640 after the reserve, about 6.27 percent, so "frames" gets 117,349
// bytes and (117,349 - 2) / 520 = 225 entries instead of 3600. Rounding goes down at both
// divisions, so the shares never add up to more than section_bytes.
void freeze_dump_section_caps(uint64_t section_bytes, uint32_t caps[FREEZE_SECTION_COUNT])
{
    uint64_t full = 0;
    for (const SectionInfo& s : kSections)
        full += (uint64_t)s.max_entries * s.entry_bytes;
    for (int i = 0; i < FREEZE_SECTION_COUNT; ++i) {
        const SectionInfo& s = kSections[i];
        if (section_bytes >= full) {
            caps[i] = s.max_entries;
            continue;
        }
        // This section's share of the bytes, in whole entries ("- 2" for
        // the brackets).
        const uint64_t share = section_bytes * ((uint64_t)s.max_entries * s.entry_bytes) / full;
        // A share of 2 bytes or less gives 0, which also keeps the unsigned subtraction from
        // wrapping.
        caps[i] = share > 2 ? (uint32_t)std::min<uint64_t>((share - 2) / s.entry_bytes, s.max_entries) : 0;
    }
}

int freeze_dump_try_lock(void)
{
    // The exchange overwrites expected when it fails, so it has to be a fresh local. The strong
    // form matters because there is no retry: a weak one could refuse a free lock.
    long expected = 0;
    return s_dump_in_progress.compare_exchange_strong(expected, 1) ? 1 : 0;
}

// Does not check who holds the lock, so call it only after a successful freeze_dump_try_lock;
// otherwise it admits a second writer to the shared buffers.
void freeze_dump_unlock(void) { s_dump_in_progress.exchange(0); }

int freeze_dump_write(long long wall, uint64_t frame, uint64_t cyc, uint64_t exc_reentry, uint32_t cur_fn,
                      uint32_t last_store, uint32_t i_stat_v, uint32_t i_mask_v, int in_exc, uint64_t total_checks,
                      uint32_t dispatch_count, uint64_t exc_entries, uint16_t sio_stat_v, uint16_t sio_ctrl_v,
                      int sio_card_active, int mc_max, int tx_writes)
{
    // Read once, so the header and the choice of stack capture below agree even if the global
    // changes during the dump.
    const uint32_t kind = s_last_wedge_kind;
    if (!freeze_dump_try_lock())
        return 0;
    // Taken before the checks that can still refuse the dump, so failed attempts leave gaps in the
    // file numbers.
    const uint32_t sequence = s_dump_sequence++;
    const uint64_t used = s_process_bytes.load();
    const uint64_t left = used < FREEZE_DUMP_PROCESS_BYTES_CAP ? FREEZE_DUMP_PROCESS_BYTES_CAP - used : 0;
    const uint64_t budget = std::min<uint64_t>(FREEZE_DUMP_BYTES_CAP, left);
    char path[128];
    // Below the 1 MiB reserve, budget - kFixedReserve would wrap to a huge value. At exactly 1 MiB
    // the dump goes ahead with each section cap at 0.
    if (budget < kFixedReserve || !freeze_dump_format_path(path, sizeof path, s_backend, wall, sequence)) {
        freeze_dump_unlock();
        return 0;
    }
    // The "e" closes the descriptor on exec, so a child program does not inherit the file.
    FILE* f = std::fopen(path, "wbe");
    if (!f) {
        freeze_dump_unlock();
        return 0;
    }
    // Must precede any other operation on the stream. The buffer is shared by all dumps, so the
    // lock has to be held until fclose is done with it.
    std::setvbuf(f, io_buf, _IOFBF, sizeof io_buf);
    uint32_t caps[FREEZE_SECTION_COUNT];
    freeze_dump_section_caps(budget - kFixedReserve, caps);
    write_header(f, kind, wall, frame, cyc, exc_reentry, cur_fn, last_store, i_stat_v, i_mask_v, in_exc,
                 total_checks, dispatch_count, exc_entries, sio_stat_v, sio_ctrl_v, sio_card_active, mc_max,
                 tx_writes, caps);
    std::fputs("  \"heartbeat_ring\":[\n", f);
    hb_write_ring(f);
    std::fputs("  ],\n", f);
    for (int i = 0; i < FREEZE_SECTION_COUNT; ++i) {
        std::fprintf(f, "  \"%s\":", kSections[i].key);
        const long at = std::ftell(f);
        // Stops half the reserve before the budget: with 16 MiB a section starts only below byte
        // 16,252,928, leaving 512 KiB for the stacks and the CPU block. A failed ftell counts as
        // no room.
        const bool room = at >= 0 && (uint64_t)at + kFixedReserve / 2 < budget;
        if (s_sections.write[i] && room && caps[i])
            s_sections.write[i](f, caps[i]);
        else
            std::fputs("[]", f);
        // The comma is right even after the last section, because "main_stack" always follows.
        std::fputs(",\n", f);
    }
    std::fputs("  \"main_stack\":", f);
    // Hard freezes fill this member, and the three kinds tested below fill the samples. Any other
    // kind writes both as "[]", so the keys are present in every dump.
    if (kind == FREEZE_WEDGE_HARD)
        freeze_dump_main_stack_json(f);
    else
        std::fputs("[]", f);
    std::fputs(",\n  \"main_stack_samples\":", f);
    if (kind == FREEZE_WEDGE_REENTRY_STORM || kind == FREEZE_WEDGE_SLOW_FRAMES || kind == FREEZE_WEDGE_SPIN)
        freeze_dump_main_stack_samples_json(f, kSamples);
    else
        std::fputs("[]", f);
    std::fputc('\n', f);
    // The text lands between a comma and the closing brace, so it has to be whole object members
    // without a comma at the end.
    hb_format_cpu_scratchpad(cs_buf, sizeof cs_buf);
    std::fputs(",\n", f);
    std::fputs(cs_buf, f);
    std::fputs("\n}\n", f);
    // Asked before fclose, while the stream still exists; ftell also counts bytes waiting in the
    // buffer.
    const long size = std::ftell(f);
    bool ok = !std::ferror(f);
    // The last buffered bytes are written here, so a full disk may show up only in this result.
    if (std::fclose(f) != 0)
        ok = false;
    // Only a complete file is charged to the process budget and becomes the last path; a partial
    // one is removed and costs nothing.
    if (ok && size > 0) {
        s_process_bytes.fetch_add((uint64_t)size);
        std::snprintf(s_last_path, sizeof s_last_path, "%s", path);
    } else {
        ok = false;
        unlink(path);
    }
    freeze_dump_unlock();
    return ok ? 1 : 0;
}

void freeze_dump_main_stack_json(FILE* f)
{
    if (f)
        capture_json(f);
}

// Writes an array of n stack arrays. A capture that fails still leaves its "[]", so positions keep
// their meaning, and n of 0 gives an empty array.
void freeze_dump_main_stack_samples_json(FILE* f, int n)
{
    if (!f)
        return;
    // On the main thread the samples would show only this loop, so none are taken.
    if (freeze_main_stack_on_main()) {
        std::fputs("[]", f);
        return;
    }
    std::fputc('[', f);
    // With eight samples and none answered, the 100 ms timeouts add up to about 0.8 s, plus 16 ms
    // of sleep. freeze_dump_write holds the dump lock all that time, so other writers are refused.
    for (int i = 0; i < n; ++i) {
        if (i)
            std::fputc(',', f);
        capture_json(f);
        const timespec ms2{0, 2000000};
        // A signal may cut the sleep short; that only brings two samples closer together.
        nanosleep(&ms2, nullptr);
    }
    std::fputc(']', f);
}

uint64_t freeze_dump_process_bytes(void) { return s_process_bytes.load(); }

uint64_t freeze_dump_max_main_held_ns(void) { return s_max_held_ns.load(); }

uint32_t freeze_dump_unanswered_captures(void) { return s_unanswered.load(); }

// Returns the static buffer itself, so the text changes when a later dump completes.
const char* freeze_dump_last_path(void) { return s_last_path; }

}  // extern "C"
