// BIOS call, TTY and HLE views: the trace of calls through the BIOS
// vectors with per-function counts, what the guest printed, the active
// BIOS image with a check of the loaded ROM, and the HLE state and ring.
//
// The call trace is the debug server's own: while the server listens it
// observes every call through the 0xA0, 0xB0 and 0xC0 vectors (the
// dispatcher then sees those calls, as it does for a shortcut). A call
// through A0 names its target from the kernel's A0 table in RAM; the B0
// and C0 tables are the kernel's private data, so their targets read 0.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_bios_hle.h"
#include "machine/psx_guest_console.h"
#include "machine/psx_irq.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// One traced call through a BIOS vector. seq is the call's own number, which also picks its ring
// slot; func_ptr is 0 when the target was not looked up; frame keeps the low 32 bits of the frame
// counter.
struct BiosCallEntry {
    uint64_t seq;
    uint32_t table_base, index, func_ptr, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exception;
};

// A slot of the open-addressed count table, keyed by the pair of table_base and index. A count of
// 0 marks the slot as free, so an occupied slot must hold at least 1.
struct BiosCallUnique {
    uint32_t table_base, index;
    uint64_t count;
};

constexpr uint32_t kRing = 65536, kUnique = 2048, kHleRing = PSX_HLE_RING_SIZE;

BiosCallEntry s_bioscall_ring[kRing];
// The number the next call will get, and so also the total recorded so far. It is not reduced when
// the ring wraps; readers derive the oldest held record from it.
uint64_t s_bioscall_seq;
BiosCallUnique s_bioscall_unique[kUnique];
int s_bioscall_unique_count;

// Reads a 32-bit word of guest RAM by physical address. The address is first reduced to an offset
// within RAM, and a word that would run past the end reads as 0. The copy through memcpy avoids an
// unaligned or wrongly typed access to the byte array.
uint32_t ram_word(uint32_t phys)
{
    const uint32_t off = psx_ram_canonical_offset(phys);
    if (off + 4 > g_psx_ram_size)
        return 0;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}

// The callback that debug_bioscall_observe installs. It takes the arguments straight from the
// guest registers before handing them to psx_bioscall_record, and leaves the CPU state unchanged.
void observe(CPUState* cpu, uint32_t vector)
{
    // Register 9 is t1, where the BIOS calling convention puts the function number.
    const uint32_t fn = cpu->gpr[9];
    // The bound keeps the lookup inside the A0 table: function 0x3F reads the word at 0x200 + 4 *
    // 0x3F = 0x2FC, and the last accepted one, 0xBF, reads 0x4FC. A larger number gets target 0
    // instead of a word from beyond the table.
    const uint32_t target = vector == 0xA0u && fn < 0xC0u ? ram_word(0x200u + 4u * fn) : 0;
    psx_bioscall_record(vector, fn, target, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]);
}

// The filter shared by both listings of cmd_bioscall_dump. A table is compared if one was named,
// and a negative want_index accepts any index.
bool wanted(uint32_t table, uint32_t index, bool by_table, uint32_t want_table, long long want_index)
{
    return (!by_table || table == want_table) && (want_index < 0 || index == (uint32_t)want_index);
}

}  // namespace

extern "C" {

// Appends the call to the ring, overwriting the oldest entry once 65536 are held, then adds it to
// the count of its (table, index) pair. The two stores are independent: counts go on growing for
// calls whose ring entries are long gone.
void psx_bioscall_record(uint32_t table_base, uint32_t index, uint32_t func_ptr, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra)
{
    const uint64_t seq = s_bioscall_seq++;
    BiosCallEntry& e = s_bioscall_ring[seq % kRing];
    e = BiosCallEntry{seq, table_base, index, func_ptr, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                      (uint32_t)s_frame_count, (uint8_t)(psx_get_in_exception() ? 1 : 0)};
    // 2048 is a power of two, so the modulo keeps the low 11 bits of the hash. Table 0xA0 with
    // index 0 starts at slot 0x28 = 40; index 1 gives 0x9E3779B1 ^ 0x28 = 0x9E377999 and starts at
    // slot 0x199 = 409.
    uint32_t slot = ((table_base >> 2) ^ (index * 0x9E3779B1u)) % kUnique;
    // Linear probing with wrap-around. Slots are not freed here, so the first free slot proves the
    // pair is new. The probe bound ends the search when the table is full; a new pair is then left
    // out of the counts, though its call is already in the ring.
    for (uint32_t probe = 0; probe < kUnique; ++probe, slot = (slot + 1) % kUnique) {
        BiosCallUnique& u = s_bioscall_unique[slot];
        // The count is tested first because a free slot is all zero and would otherwise match the
        // pair (0, 0), counting it without raising the number of unique pairs.
        if (u.count && u.table_base == table_base && u.index == index) {
            ++u.count;
            return;
        }
        if (!u.count) {
            u = BiosCallUnique{table_base, index, 1};
            ++s_bioscall_unique_count;
            return;
        }
    }
}

// Installs or removes the observer. Switching it off leaves the ring and the counts as they are,
// so they can still be dumped and continue from there when it is switched on again.
void debug_bioscall_observe(int on) { psx_bios_hle_set_call_observer(on ? observe : nullptr); }

// Answers in one of two forms. Without a positive "tail" it lists the per-function counts in
// hash-slot order; with one it lists the latest calls, oldest first. Both honour the optional
// "table" and "index" filters.
void cmd_bioscall_dump(int id, const char* json)
{
    const long long tail = json_get_ll(json, "tail", 0);
    const long long want_index = json_get_ll(json, "index", -1);
    char table_text[32];
    const bool by_table = json_get_str(json, "table", table_text, sizeof table_text) != nullptr;
    // Base 0 accepts "0xA0" as well as "160". Text that is not a number gives 0, and the filter
    // stays in force with that value.
    const uint32_t want_table = by_table ? (uint32_t)std::strtoul(table_text, nullptr, 0) : 0;
    const size_t cap = 2u << 20;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    int n = 0;
    if (tail < 1) {
        debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                        (unsigned long long)s_bioscall_seq, s_bioscall_unique_count);
        // The limit stops the walk with less than 256 bytes of the 2 MiB buffer (0x200000) in use
        // beyond it, so the entry begun at the limit and the closing text still fit.
        for (uint32_t i = 0; i < kUnique && b.len <= 0x1FFF00; ++i) {
            const BiosCallUnique& u = s_bioscall_unique[i];
            if (!u.count || !wanted(u.table_base, u.index, by_table, want_table, want_index))
                continue;
            debug_reply_put(b, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", n++ ? "," : "", u.table_base,
                            u.index, (unsigned long long)u.count);
        }
    } else {
        const uint64_t held = s_bioscall_seq < kRing ? s_bioscall_seq : kRing;
        // The tail is cut from the ring before filtering: a tail of 10 with an index filter shows
        // the matching calls among the last 10, not the last 10 matches.
        const uint64_t count = (uint64_t)tail < held ? (uint64_t)tail : held;
        debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                        (unsigned long long)s_bioscall_seq, (int)count);
        // With 70000 calls recorded and a tail of 100, s runs from 69900 to 69999 and reads slots
        // 4364 to 4463. Here 512 bytes are kept back, as these entries are longer.
        for (uint64_t s = s_bioscall_seq - count; s < s_bioscall_seq && b.len <= 0x1FFE00; ++s) {
            const BiosCallEntry& e = s_bioscall_ring[s % kRing];
            if (!wanted(e.table_base, e.index, by_table, want_table, want_index))
                continue;
            debug_reply_put(b,
                            "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                            "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                            n++ ? "," : "", (unsigned long long)e.seq, e.table_base, e.index, e.func_ptr, e.a0, e.a1,
                            e.a2, e.a3, e.ra, e.current_func, e.in_exception, e.frame);
        }
    }
    debug_reply_put(b, "]}\n");
    debug_server_send_line(out);
    std::free(out);
}

// Sends the latest guest output as hex digits, so control characters and quotes need no JSON
// escaping. "tail" in the reply is the number of bytes obtained, which can be less than requested.
void cmd_guest_tty_dump(int id, const char* json)
{
    long long tail = json_get_ll(json, "tail", 4096);
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    // At least one byte is requested because malloc(0) may return null, which would be reported as
    // out of memory.
    uint8_t* bytes = (uint8_t*)std::malloc(tail ? (size_t)tail : 1);
    if (!bytes) {
        send_err(id, "oom");
        return;
    }
    uint64_t total = 0;
    const size_t got = psx_guest_tty_snapshot(bytes, (size_t)tail, &total);
    // Two digits for each byte plus 160 for the surrounding text: 4096 bytes need 8352. The digit
    // loop below writes without bounds checks and relies on this size.
    const size_t cap = got * 2 + 160;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        std::free(bytes);
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id,
                                       (unsigned long long)total, (unsigned long long)got);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < got; ++i) {
        out[pos++] = kHex[bytes[i] >> 4];
        out[pos++] = kHex[bytes[i] & 15];
    }
    std::snprintf(out + pos, cap - pos, "\"}\n");
    std::free(bytes);
    debug_server_send_line(out);
    std::free(out);
}

// Describes the active BIOS image and compares its recorded word sum with one computed now over
// the ROM in memory, so "match" tells whether the loaded bytes agree with that record.
void cmd_bios_info(int id, const char*)
{
    const PsxBiosImageInfo& im = psx_bios_image;
    // The active backend's own record is the one whose digest is computed
    // on demand; psx_bios_image is a copy of it.
    const char* sha =
        psx_bios_interp_image_sha256(psx_bios_active && psx_bios_active->image ? psx_bios_active->image : &im);
    const uint8_t* rom = memory_get_bios_ptr();
    // The sum covers 0x80000 bytes, the 512 KiB of the BIOS ROM. With no ROM pointer it is 0, and
    // that 0 is what gets compared.
    const uint32_t loaded = rom ? psx_word_sum_le(rom, 0x80000u) : 0;
    char id_esc[256], sha_esc[160];
    json_escape_string(id_esc, sizeof id_esc, im.image_id ? im.image_id : "");
    json_escape_string(sha_esc, sizeof sha_esc, sha ? sha : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, id_esc, sha_esc, im.image_crc32, im.image_size, im.image_bundled, im.kbless_ram_lo,
                          im.kbless_ram_hi, im.kbless_rom_off, im.shell_entry_phys, im.deliver_event_ret,
                          im.image_wordsum, loaded, loaded == im.image_wordsum ? 1 : 0);
}

// Without a positive "tail" this reports just the backend and boot state. Otherwise it walks the
// HLE ring from older to newer, applying the "fn" and "route" filters, where a negative value
// means no filter.
void cmd_hle_dump(int id, const char* json)
{
    const long long tail = json_get_ll(json, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
        return;
    }
    const long long want_fn = json_get_ll(json, "fn", -1), want_route = json_get_ll(json, "route", -1);
    const long long since = json_get_ll(json, "since", -1);
    const uint64_t held = total < kHleRing ? total : kHleRing;
    const uint64_t n = (uint64_t)tail < held ? (uint64_t)tail : held;
    uint64_t start = total - n;
    // "since" replaces the start that "tail" gave. If 100 calls were made and are still held, a
    // tail of 10 starts at 90, but since=40 starts at 40 and lists up to 60. A number older than
    // the ring is raised to the oldest held; one past the total yields an empty list.
    if (since >= 0)
        start = (uint64_t)since < total - held ? total - held : (uint64_t)since;
    const size_t cap = 8u << 20;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                    (unsigned long long)total, (unsigned long long)start);
    int shown = 0, truncated = 0;
    for (uint64_t s = start; s < total; ++s) {
        const PsxHleCallEntry* e = psx_hle_ring_entry(s);
        if (!e || (want_fn >= 0 && e->fn != (uint32_t)want_fn) || (want_route >= 0 && e->route != want_route))
            continue;
        // Checked after the filters, so "truncated" is set when a matching entry had to be left
        // out. The limit lies 512 bytes below the 8 MiB buffer size, which leaves room for the
        // closing text.
        if (b.len > 0x7FFE00) {
            truncated = 1;
            break;
        }
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                        "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                        shown++ ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->cycle,
                        (unsigned long long)e->cycle_last, e->vector, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->v0,
                        e->repeat, e->tcb, e->in_exc, e->route);
    }
    debug_reply_put(b, "],\"truncated\":%d}\n", truncated);
    debug_server_send_line(out);
    std::free(out);
}
}
