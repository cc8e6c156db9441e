// Dirty-RAM commands: the RAM interpreter's counters, per-PC table, page
// bitmaps and block log, as listings and as files. They only read.
//
// The interpreter keeps its latest dispatch only (a block log of one
// entry, without a2/a3/t0-t2/sp, which read as 0) and no flow or
// instruction log, so those listings are empty. Files a client names are
// confined to the diagnostics folder (the server's rule, see
// debug_server_protocol.cpp) and are written to a temporary name first,
// then renamed over the target.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dirty_ram_interp.h"
#include "host/host_appendf.h"
#include "host/host_new_file.h"
#include "machine/dirty_ram.h"

namespace {

// Answers a debug client's questions about the dirty-RAM interpreter by turning its globals into
// JSON. Each command reads its optional arguments with defaults, formats the reply and sends it,
// keeping nothing between calls. Listings grow in one string that goes out whole at the end, while
// short replies are formatted and sent directly. The two file dumps share a path: dump_path
// settles the name or answers the refusal itself, write_replacing stores the text, and the reply
// echoes the escaped name.
constexpr uint32_t kBlockCap = 1;

// The leading %s takes the comma between entries. Here sp comes before t0-t2, while the file dump
// writes it after them, so the arguments of one cannot be reused for the other.
const char* block_fmt_list =
    "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
    "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}";

// v has no value until json_get_addr succeeds, so it is read only on that branch.
uint32_t addr_arg(const char* json, const char* key, uint32_t def)
{
    uint32_t v;
    return json_get_addr(json, key, &v) ? v : def;
}

// Clamps to 1..cap. The test for values below 1 comes first, so a negative count never reaches the
// unsigned cast: with cap 1, both -5 and the default 256 give 1.
int count_arg(const char* json, uint32_t cap)
{
    const int c = json_get_int(json, "count", 256);
    return c < 1 ? 1 : (uint32_t)c > cap ? (int)cap : c;
}

// The limit is on the length of the whole reply, not of this array. It is tested before each word,
// so the string can pass it by one 13-byte word, and the closing bracket is added even when the
// list was cut short.
void bitmap_words(std::string& s, uint32_t count, uint32_t (*word)(uint32_t), size_t limit)
{
    s += '[';
    for (uint32_t i = 0; i < count && s.size() <= limit; ++i)
        host_appendf(s, "%s\"0x%08X\"", i ? "," : "", word(i));
    s += ']';
}

uint32_t text_modified(uint32_t i) { return dirty_ram_text_modified_bitmap_word(i); }
uint32_t text_diverged(uint32_t i) { return dirty_ram_text_diverged_bitmap_word(i); }
uint32_t dirty_word(uint32_t i) { return dirty_ram_get_bitmap_word(i); }

// A name echoed back whole: 511 bytes, each at most \u00XX escaped.
constexpr size_t kEscRoom = 6 * 511 + 1;

// The name a dump goes to, the client's or the default, in buf; its full
// confined path in full. False (replied) when refused.
bool dump_path(int id, const char* json, char* buf, size_t cap, const char* def, std::string* full)
{
    // Zero selects the default name. A negative result leaves the full path empty and so ends in
    // the same refusal as a name that debug_server_client_path turns down. The caller must return
    // at once on false, since the reply has already gone out.
    const int got = json_read_str(json, "path", buf, (int)cap);
    if (got == 0)
        std::snprintf(buf, cap, "%s", def);
    *full = got < 0 ? std::string() : debug_server_client_path(buf);
    if (full->empty()) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"bad path\"}\n", id);
        return false;
    }
    return true;
}

bool write_replacing(const char* path, const std::string& text)
{
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 0);
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail only when flushed. The rename is reached only when
    // both succeeded; on any failure the temporary file is removed and the target is not replaced.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Both replies echo the parsed range, so a client sees its filter was understood; insn picks the
// key names and adds changed_only.
void empty_log(int id, const char* json, const char* lo_key, const char* hi_key, bool insn)
{
    const uint32_t lo = addr_arg(json, lo_key, 0), hi = addr_arg(json, hi_key, 0xFFFFFFFFu);
    if (insn)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                              "\"changed_only\":%d,\"entries\":[],\"emitted\":0}\n",
                              id, lo, hi, json_get_int(json, "changed_only", 0) ? 1 : 0);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x%08X\","
                              "\"target_hi\":\"0x%08X\",\"entries\":[],\"emitted\":0}\n",
                              id, lo, hi);
}

}  // namespace

extern "C" {

void cmd_dirty_ram_stats(int id, const char* json)
{
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    // Only bounds the client gave are cut to 29 bits, to match the masked pc below. A hi of
    // 0x80100000 becomes 0x00100000 and admits pc 0x80080000, seen as 0x00080000. The untouched
    // default hi lies above every masked pc, so nothing is left out without a filter.
    if (json_get_addr(json, "lo", &lo))
        lo &= 0x1FFFFFFFu;
    if (json_get_addr(json, "hi", &hi))
        hi &= 0x1FFFFFFFu;
    const int skip = json_get_int(json, "skip", 0);
    std::string s;
    s.reserve(65536);
    host_appendf(s,
           "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
           "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
           id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
           (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
           (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    int matching = 0, emitted = 0;
    for (const DirtyRamPcEntry& e : g_dirty_ram_pc_table) {
        if (!e.pc || !e.hits)
            continue;
        const uint32_t p = e.pc & 0x1FFFFFFFu;
        if (p < lo || p >= hi)
            continue;
        // matching counts every entry in range, including those skipped or past the size limit, so
        // a client can page by raising skip by per_pc_emitted. With skip 2 the first two matches
        // see 0 and 1 and are passed over, and the third is written.
        if (matching++ < skip || s.size() >= 63488)
            continue;
        host_appendf(s,
               "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
               "\"ext_ra\":\"0x%08X\"}",
               emitted ? "," : "", e.pc, (unsigned long long)e.hits, (unsigned long long)e.insns,
               (unsigned long long)e.entry_hits, e.occ_crc, (unsigned)e.occ_ok, e.last_ext_ra);
        ++emitted;
    }
    // The skipped figure is what was really passed over: skip 10 with 4 matches reports 4, and a
    // negative skip reports 0.
    host_appendf(s, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":", matching,
           matching < skip ? matching : (skip < 0 ? 0 : skip), emitted);
    // The table stops near 63488 bytes, which leaves some room below this limit. Each later bitmap
    // gets a limit 8192 higher, so one that was cut short does not starve the next.
    bitmap_words(s, dirty_ram_get_bitmap_word_count(), dirty_word, 65471);
    uint64_t mismatches = 0;
    uint32_t last[5] = {0, 0, 0, 0, 0};
    // The five slots are, in order, the range, length, mismatch address, live value and reference
    // value printed below.
    dirty_ram_text_exact_mismatch_stats(&mismatches, last);
    host_appendf(s,
           ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
           "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
           "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":",
           (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
           (unsigned long long)mismatches, last[0], last[1], last[2], last[3], last[4]);
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    bitmap_words(s, words, text_modified, 65471 + 8192);
    s += ",\"text_diverged_bitmap_words\":";
    bitmap_words(s, words, text_diverged, 65471 + 16384);
    s += "}\n";
    debug_server_send_line(s.c_str());
}

void cmd_dirty_ram_unsupported(int id, const char*)
{
    char reason[256];
    json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                          "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                          "\"reason\":\"%s\"}\n",
                          id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void cmd_dirty_block_log(int id, const char* json)
{
    const uint32_t lo = addr_arg(json, "target_lo", 0), hi = addr_arg(json, "target_hi", 0xFFFFFFFFu);
    const int count = count_arg(json, kBlockCap);
    const uint64_t total = g_dirty_ram_block_log_seq;
    // The sequence counts every block logged, but only one is held, so available is 0 or 1. At 0
    // the loop never reads the entry.
    const uint64_t available = total < kBlockCap ? total : kBlockCap;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"entries\":[",
           id, (unsigned long long)total, (unsigned long long)available, lo, hi);
    int emitted = 0;
    for (uint64_t k = 0; k < available && emitted < count; ++k) {
        const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
        if (e.target < lo || e.target >= hi)
            continue;
        host_appendf(s, block_fmt_list, emitted ? "," : "", (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, 0u, 0u, 0u,
               0u, 0u, 0u, e.frame);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_dirty_flow_log(int id, const char* json) { empty_log(id, json, "target_lo", "target_hi", false); }
void cmd_dirty_insn_log(int id, const char* json) { empty_log(id, json, "pc_lo", "pc_hi", true); }

void cmd_dirty_insn_dump_file(int id, const char* json)
{
    char path[1024];  // past the 511 bytes a name may have, so a longer one is refused, not cut
    std::string full;
    if (!dump_path(id, json, path, sizeof path, "dirty_insn_log.json", &full))
        return;
    char esc[kEscRoom];
    // The echoed name is the one the client gave or the default, not the confined full path.
    json_escape_string(esc, sizeof esc, path);
    // No instruction log exists, so the file receives an empty JSON array and the reply reports 0
    // entries.
    if (!write_replacing(full.c_str(), "[\n]\n")) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":0}\n", id, esc);
}

void cmd_dirty_block_dump_file(int id, const char* json)
{
    char path[1024];  // past the 511 bytes a name may have, so a longer one is refused, not cut
    std::string full;
    if (!dump_path(id, json, path, sizeof path, "dirty_block_log.json", &full))
        return;
    std::string text = "[";
    int n = 0;
    // A zero sequence means that no block has been logged yet; the file then holds just an empty
    // array.
    if (g_dirty_ram_block_log_seq) {
        const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
        host_appendf(text,
               "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
               "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
               (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, 0u, 0u, 0u, 0u, 0u, 0u, e.frame);
        n = 1;
    }
    text += "]\n";
    char esc[kEscRoom];
    json_escape_string(esc, sizeof esc, path);
    if (!write_replacing(full.c_str(), text)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, n);
}
}
