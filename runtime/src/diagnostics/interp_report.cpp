// Interpreter report.
//
// A small formatter of its own (%s %d %u %llu %08X) instead of stdio: the
// crash report calls this from a fatal-signal handler. Each piece of the
// report must fit whole; the first that does not empties the buffer and
// gives -1, so a reader never gets a truncated object.
#include "diagnostics/interp_report.h"

#include <cstdarg>
#include <cstring>

namespace {

// Turns a snapshot of interpreter counters into one JSON object and keeps the boot-time share
// apart from the in-game share. Until the game starts, psx_interp_preload_counters refreshes the
// running totals in the preload record; psx_interp_preload_close then sums the per-address table
// by place, clears it and freezes the record. The report walks the table once for sums and hottest
// addresses, then writes its pieces in order through one Out. The running totals are not cleared
// at game entry, so their in-game share is a difference, while the cleared table needs no
// subtraction.
const char* const kWhereNames[WHERE_COUNT] = {"kernel", "text", "overlay"};
// Indexed by the PSX_MISS_ values, so the order must follow that enum. A reason added there
// without a name here would leave a null pointer, which piece prints as an empty key.
const char* const kMissNames[PSX_INTERP_MISS_REASONS] = {
    "miss_cached", "no_unit", "stale_bytes", "outside_window", "device_touch",
    "native_off",  "diff_gate", "rank",      "bad_entry",      "mod_entry_hook"};
const char* const kRowNames[2] = {"above_kernel", "kernel"};

// pos counts the characters written without the closing zero. Once failed is set it stays set, and
// later pieces add nothing.
struct Out {
    char* buf;
    int cap;
    int pos;
    bool failed;
};

// Formats one piece into a scratch line, then appends it whole or fails.
void piece(Out& o, const char* fmt, ...)
{
    if (o.failed)
        return;
    // A second limit besides the caller's buffer: one piece, with its values filled in, may hold
    // at most 1023 characters.
    char line[1024];
    size_t n = 0;
    bool over = false;
    auto emit = [&](const char* s, size_t len) {
        if (n + len >= sizeof line) {
            over = true;
            return;
        }
        std::memcpy(line + n, s, len);
        n += len;
    };
    va_list ap;
    va_start(ap, fmt);
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            emit(f, 1);
            continue;
        }
        char t[24];
        size_t tl = 0;
        ++f;
        if (*f == 's') {
            const char* s = va_arg(ap, const char*);
            s = s ? s : "";
            emit(s, std::strlen(s));
            continue;
        }
        // A conversion other than %s, %08X, %d and %u falls through to the last branch below,
        // which reads a 64-bit argument and skips two characters. A new conversion therefore needs
        // its own branch, or the arguments after it are misread.
        if (*f == '0' && f[1] == '8' && f[2] == 'X') {
            const uint32_t v = va_arg(ap, uint32_t);
            for (int i = 7; i >= 0; --i)
                t[tl++] = "0123456789ABCDEF"[(v >> (i * 4)) & 15];
            f += 2;
        } else {
            uint64_t v;
            bool neg = false;
            if (*f == 'd') {
                const int d = va_arg(ap, int);
                neg = d < 0;
                // Widened before the sign change, because the lowest int has no positive
                // counterpart in 32 bits.
                v = neg ? (uint64_t)(-(int64_t)d) : (uint64_t)d;
            } else if (*f == 'u') {
                v = va_arg(ap, unsigned);
            } else {  // "llu"
                v = va_arg(ap, unsigned long long);
                f += 2;
            }
            char r[24];
            size_t rl = 0;
            // Digits come out lowest first, so 305 is stored as 5, 0, 3 and copied back in
            // reverse. The loop body runs at least once, so zero still prints as "0".
            do {
                r[rl++] = (char)('0' + v % 10);
                v /= 10;
            } while (v);
            if (neg)
                t[tl++] = '-';
            while (rl)
                t[tl++] = r[--rl];
        }
        emit(t, tl);
    }
    va_end(ap);
    // The equal case fails too, since the closing zero needs a byte: at pos 10, a piece of 5
    // characters needs a cap of at least 16.
    if (over || o.pos + (int)n >= o.cap) {
        o.failed = true;
        return;
    }
    std::memcpy(o.buf + o.pos, line, n);
    o.pos += (int)n;
    o.buf[o.pos] = 0;
}

bool hotter(const DirtyRamPcEntry* a, const DirtyRamPcEntry* b)
{
    // Equal hit counts are ordered by the lower address, so the list does not depend on where
    // entries sit in the table.
    return a->hits != b->hits ? a->hits > b->hits : a->pc < b->pc;
}

void put_places(Out& o, const uint32_t addresses[WHERE_COUNT], const uint64_t hits[WHERE_COUNT],
                const uint64_t entries[WHERE_COUNT])
{
    for (int w = 0; w < WHERE_COUNT; ++w)
        piece(o, "%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", w ? ", " : "", kWhereNames[w],
              addresses[w], (unsigned long long)hits[w], (unsigned long long)entries[w]);
}

// The five values must come in the order of PsxInterpPreload::interpreter; the report builds its
// live array in that same order.
void put_interp(Out& o, const uint64_t v[5])
{
    piece(o, "{\"blocks_run\": %llu, \"insns_run\": %llu, \"aborts\": %llu, \"guard_yields\": %llu, "
             "\"native_handoffs\": %llu}",
          (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2], (unsigned long long)v[3],
          (unsigned long long)v[4]);
}

void put_miss(Out& o, const uint64_t m[2][PSX_INTERP_MISS_REASONS])
{
    for (int row = 0; row < 2; ++row) {
        piece(o, "%s\"%s\": {", row ? ", " : "", kRowNames[row]);
        for (int r = 0; r < PSX_INTERP_MISS_REASONS; ++r)
            piece(o, "%s\"%s\": %llu", r ? ", " : "", kMissNames[r], (unsigned long long)m[row][r]);
        piece(o, "}");
    }
}

}  // namespace

extern "C" {

int psx_interp_where(uint32_t phys, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi)
{
    // Drops the top three bits, so mirrored addresses count as one place: 0x80010000 becomes
    // 0x00010000. The bounds are not masked and must already be physical. The kernel test comes
    // first and wins where the ranges overlap; kernel_end and text_hi are exclusive.
    phys &= 0x1FFFFFFFu;
    if (phys < kernel_end)
        return WHERE_KERNEL;
    if (phys < text_lo || phys >= text_hi)
        return WHERE_OVERLAY;
    return WHERE_TEXT;
}

void psx_interp_preload_counters(PsxInterpPreload* pre, const uint64_t interpreter[5],
                                 const uint64_t miss[2][PSX_INTERP_MISS_REASONS])
{
    // Once the record is closed, calls change nothing, so the boot-time totals stay frozen.
    if (!pre || pre->game_started)
        return;
    if (interpreter)
        std::memcpy(pre->interpreter, interpreter, sizeof pre->interpreter);
    if (miss)
        std::memcpy(pre->miss, miss, sizeof pre->miss);
}

void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t table_size, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreload* pre)
{
    if (!pre)
        return;
    for (uint32_t i = 0; table && i < table_size; ++i) {
        DirtyRamPcEntry& e = table[i];
        if (!e.pc || !e.hits)
            continue;
        const int w = psx_interp_where(e.pc, kernel_end, text_lo, text_hi);
        // These sums add to what pre already holds, so pre must start zeroed and be closed once.
        ++pre->addresses[w];
        pre->hits[w] += e.hits;
        pre->entries[w] += e.entry_hits;
        // The address itself stays in the entry. With hits at zero the report passes over it until
        // it is counted again.
        e.hits = e.insns = e.entry_hits = 0;
        e.occ_crc = 0;
        e.occ_ok = 0;
        e.last_ext_ra = 0;
    }
    // Set even when the table is null. The running totals are not copied here, so the last
    // psx_interp_preload_counters call has to come before this.
    pre->game_started = 1;
    pre->frame = frame;
}

uint64_t psx_interp_after_entry(uint64_t total, uint64_t preload, int game_started)
{
    // Gives 600 for a total of 1000 with 400 at game entry. Before game entry, or when the total
    // is below the preload, the result is 0 instead of a wrapped huge number.
    return game_started && total >= preload ? total - preload : 0;
}

const char* psx_interp_miss_reason_name(int reason)
{
    return reason >= 0 && reason < PSX_INTERP_MISS_REASONS ? kMissNames[reason] : "unknown";
}

int psx_interp_report_json(char* out, int cap, const PsxInterpReportInput* in)
{
    if (!out || cap <= 0 || !in)
        return -1;
    out[0] = 0;
    Out o{out, cap, 0, false};
    const PsxInterpPreload& pre = in->preload;
    const int started = pre.game_started;

    uint32_t addresses[WHERE_COUNT] = {}, total_addresses = 0;
    uint64_t hits[WHERE_COUNT] = {}, entries[WHERE_COUNT] = {};
    const DirtyRamPcEntry* hot[PSX_INTERP_HOTTEST];
    int nhot = 0;
    for (uint32_t i = 0; in->table && i < in->table_size; ++i) {
        const DirtyRamPcEntry* e = &in->table[i];
        if (!e->pc || !e->hits)
            continue;
        const int w = psx_interp_where(e->pc, in->kernel_end, in->text_lo, in->text_hi);
        ++total_addresses;
        ++addresses[w];
        hits[w] += e->hits;
        entries[w] += e->entry_hits;
        // With the list full, an entry that does not beat the coolest one kept cannot belong in
        // it.
        if (nhot == PSX_INTERP_HOTTEST && !hotter(e, hot[nhot - 1]))
            continue;
        // Insertion into a list kept hottest first. A full list gives up its last place. With hits
        // 9, 5, 3 and a new 7, the 3 and the 5 each move down one and the 7 lands at index 1.
        int at = nhot < PSX_INTERP_HOTTEST ? nhot++ : nhot - 1;
        while (at > 0 && hotter(e, hot[at - 1])) {
            hot[at] = hot[at - 1];
            --at;
        }
        hot[at] = e;
    }

    piece(o, "{\n    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"native_blocked\": %llu, "
             "\"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": {\"range\": \"0x%08X\", "
             "\"len\": %u, \"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
          in->guard_armed ? 1 : 0, in->guard_lo, in->guard_hi, (unsigned long long)in->native_blocked,
          in->diverged_pages, (unsigned long long)in->exact_mismatches, in->exact_last[0], in->exact_last[1],
          in->exact_last[2], in->exact_last[3], in->exact_last[4]);
    piece(o, "    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n"
             "    \"interpreter\": ",
          in->kernel_end, in->text_lo, in->text_hi);
    const uint64_t now[5] = {in->blocks_run, in->insns_run, in->aborts, in->guard_yields, in->native_handoffs};
    put_interp(o, now);
    piece(o, ",\n    \"interpreter_after_game_entry\": ");
    uint64_t after[5];
    for (int i = 0; i < 5; ++i)
        after[i] = psx_interp_after_entry(now[i], pre.interpreter[i], started);
    put_interp(o, after);
    piece(o, ",\n    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": {", in->table_size,
          total_addresses);
    put_places(o, addresses, hits, entries);
    piece(o, "}, \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": {", started,
          (unsigned long long)pre.frame, pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
    put_places(o, pre.addresses, pre.hits, pre.entries);
    piece(o, "}, \"interpreter\": ");
    // Before game entry everything run so far counts as preload, so the live totals are shown here
    // while the after-entry block shows zeros. The loader_miss_preload block below follows the
    // same rule.
    put_interp(o, started ? pre.interpreter : now);
    piece(o, "}, \"hottest_max\": %d, \"hottest\": [", (int)PSX_INTERP_HOTTEST);
    for (int i = 0; i < nhot; ++i) {
        const DirtyRamPcEntry* e = hot[i];
        piece(o, "%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
                 "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
              i ? "," : "", e->pc, kWhereNames[psx_interp_where(e->pc, in->kernel_end, in->text_lo, in->text_hi)],
              (unsigned long long)e->hits, (unsigned long long)e->entry_hits, (unsigned long long)e->insns,
              e->last_ext_ra, e->occ_crc, (unsigned)e->occ_ok);
    }
    // An empty list closes as [] on the same line; otherwise the bracket goes on a line of its
    // own.
    piece(o, "%s]},\n", nhot ? "\n    " : "");
    piece(o, "    \"loader_miss\": {");
    put_miss(o, in->miss);
    piece(o, "},\n    \"loader_miss_after_game_entry\": {");
    uint64_t miss_after[2][PSX_INTERP_MISS_REASONS];
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i)
            miss_after[r][i] = psx_interp_after_entry(in->miss[r][i], pre.miss[r][i], started);
    put_miss(o, miss_after);
    piece(o, "},\n    \"loader_miss_preload\": {");
    put_miss(o, started ? pre.miss : in->miss);
    piece(o, "}\n  }");
    // One test at the end is enough, because a failure anywhere persists. The pieces written
    // before it are still in out and have to be wiped.
    if (o.failed) {
        out[0] = 0;
        return -1;
    }
    return o.pos;
}
}
