// Precision checkpoints. A render pass runs guest code again for another
// view and then puts the machine back; the shadows must follow. Inside a
// checkpoint every window or scratchpad shadow is journaled before its first
// change (one bit per slot says it already is), and the outermost rollback
// undoes the journal newest first and restores the register shadows, the
// scalars, the load-delay window, the generation and the suppression state.
// When the rollback cannot be exact (the journal could not grow, the window
// was remapped, the generation wrapped) it invalidates everything instead.
#include <cstdlib>
#include <cstring>

#include "pgxp_internal.h"

namespace pgxp {

uint32_t s_ck_depth;

namespace {

struct PGXPJournalEntry {
    PGXPValue* slot;
    size_t index;
    PGXPValue old;
    uint64_t source;
};

constexpr size_t kBits = (kWindowSlots + 256 + 7) / 8;

uint8_t* s_ck_bits;
PGXPJournalEntry* s_ck_log;
size_t s_ck_n, s_ck_cap;
int s_ck_lossy;
PGXPValue* s_ck_ram;
PGXPValue s_ck_gpr[34], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[34], s_ck_gte_s[32], s_ck_gtc_s[32];
uint64_t s_ck_gpr_source[34], s_ck_gte_source[32], s_ck_gtc_source[32];
uint64_t s_ck_source_revision;

void save_tokens(const PGXPValue* regs, uint64_t* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = source_get(&regs[i]);
}
void restore_tokens(const PGXPValue* regs, const uint64_t* in, int n)
{
    for (int i = 0; i < n; ++i)
        source_set(&regs[i], in[i]);
}
unsigned char s_ck_load_window[512];
size_t s_ck_load_window_size;
uint32_t s_ck_gen, s_ck_suppress;
int s_ck_deferred;

bool slot_index(const PGXPValue* pv, size_t* index)
{
    const PGXPValue* w = window_base();
    if (w && pv >= w && pv < w + kWindowSlots) {
        *index = (size_t)(pv - w);
        return true;
    }
    const PGXPValue* sp = scratch_base();
    if (pv >= sp && pv < sp + 256) {
        *index = kWindowSlots + (size_t)(pv - sp);
        return true;
    }
    return false;
}

}  // namespace

void ck_mark_lossy()
{
    if (s_ck_depth)
        s_ck_lossy = 1;
}

bool ck_exact_open() { return s_ck_depth && !s_ck_lossy; }
uint32_t ck_begin_generation() { return s_ck_gen; }

void ck_note(PGXPValue* pv)
{
    if (!s_ck_depth || !pv)
        return;
    size_t index;
    if (s_ck_lossy || !s_ck_bits || window_base() != s_ck_ram || !slot_index(pv, &index)) {
        s_ck_lossy = 1;
        return;
    }
    uint8_t& byte = s_ck_bits[index >> 3];
    const uint8_t bit = (uint8_t)(1u << (index & 7));
    if (byte & bit)
        return;
    if (s_ck_n == s_ck_cap) {
        const size_t cap = s_ck_cap ? s_ck_cap * 2 : 0x10000;
        void* p = std::realloc(s_ck_log, cap * sizeof(PGXPJournalEntry));
        if (!p) {
            s_ck_lossy = 1;
            return;
        }
        s_ck_log = static_cast<PGXPJournalEntry*>(p);
        s_ck_cap = cap;
    }
    byte |= bit;
    s_ck_log[s_ck_n++] = {pv, index, *pv, source_get(pv)};
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

void pgxp_checkpoint_begin(void)
{
    if (s_ck_depth++ > 0)
        return;
    s_ck_lossy = 0;
    s_ck_source_revision = s_source_revision;
    if (!s_ck_bits)
        s_ck_bits = static_cast<uint8_t*>(std::calloc(kBits, 1));
    if (!s_ck_bits)
        s_ck_lossy = 1;
    s_ck_ram = window_base();
    s_ck_n = 0;
    std::memcpy(s_ck_gpr, s_gpr, sizeof s_gpr);
    std::memcpy(s_ck_gte, s_gte, sizeof s_gte);
    std::memcpy(s_ck_gtc, s_gtc, sizeof s_gtc);
    std::memcpy(s_ck_gpr_s, s_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_ck_gte_s, s_gte_s, sizeof s_gte_s);
    std::memcpy(s_ck_gtc_s, s_gtc_s, sizeof s_gtc_s);
    if (s_sources) {
        save_tokens(s_gpr, s_ck_gpr_source, 34);
        save_tokens(s_gte, s_ck_gte_source, 32);
        save_tokens(s_gtc, s_ck_gtc_source, 32);
    }
    const void* lw = load_window_bytes(&s_ck_load_window_size);
    static_assert(sizeof s_ck_load_window >= 256, "room for the load-delay window");
    if (s_ck_load_window_size > sizeof s_ck_load_window)
        s_ck_lossy = 1;
    else
        std::memcpy(s_ck_load_window, lw, s_ck_load_window_size);
    s_ck_gen = s_gen;
    s_ck_suppress = suppress_depth();
    s_ck_deferred = deferred_invalidate();
}

void pgxp_checkpoint_rollback(void)
{
    if (s_ck_depth == 0 || --s_ck_depth > 0)
        return;
    const bool same_window = window_base() == s_ck_ram;
    if (same_window) {
        for (size_t i = s_ck_n; i-- > 0;) {
            const PGXPJournalEntry& e = s_ck_log[i];
            *e.slot = e.old;
            source_set(e.slot, e.source);
            s_ck_bits[e.index >> 3] &= (uint8_t)~(1u << (e.index & 7));
        }
    } else if (s_ck_bits) {
        std::memset(s_ck_bits, 0, kBits);
    }
    s_ck_n = 0;
    gpr_kind_forget();
    std::memcpy(s_gpr, s_ck_gpr, sizeof s_gpr);
    std::memcpy(s_gte, s_ck_gte, sizeof s_gte);
    std::memcpy(s_gtc, s_ck_gtc, sizeof s_gtc);
    std::memcpy(s_gpr_s, s_ck_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_gte_s, s_ck_gte_s, sizeof s_gte_s);
    std::memcpy(s_gtc_s, s_ck_gtc_s, sizeof s_gtc_s);
    // Tokens kept from begin to end only; a change of the switch in between
    // makes the rollback invalidate instead.
    const bool same_sources = s_source_revision == s_ck_source_revision;
    if (s_sources && same_sources) {
        restore_tokens(s_gpr, s_ck_gpr_source, 34);
        restore_tokens(s_gte, s_ck_gte_source, 32);
        restore_tokens(s_gtc, s_ck_gtc_source, 32);
    }
    size_t size;
    void* lw = load_window_bytes(&size);
    if (size == s_ck_load_window_size)
        std::memcpy(lw, s_ck_load_window, size);
    s_gen = s_ck_gen;
    set_suppress_state(s_ck_suppress, s_ck_deferred);
    if (!s_ck_lossy && same_window && same_sources)
        return;
    s_ck_lossy = 0;
    pgxp_invalidate_all();
}

int pgxp_checkpoint_depth(void) { return (int)s_ck_depth; }

}  // extern "C"
