#pragma once
// State shared by the two halves of text translation (tables, runtime).
// Every container is guarded by g_mtx; the hot paths read the atomics.
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "text_xlate.h"

namespace text_xlate {

struct TableEntry {
    std::string target;
    Term term = Term::Nul;
};

struct GlyphLabel {
    uint32_t addr = 0;
    uint32_t width = 0;
    std::vector<uint8_t> src;
    std::string target;
    bool patched = false;
};

struct VramPatch {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, rep;
    uint64_t applied = 0;
};

struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string target;
    Term term = Term::Nul;
    bool patched = false;
};

struct NulSep {
    uint32_t addr = 0;
    bool patched = false;
};

struct CapRec {
    uint8_t bytes[96];
    uint8_t sample_len;
    uint16_t full_len;
    uint32_t addr, pc, ra, first_frame;
    uint64_t count;
    Term term;
    bool translated;
};

// The translation table: fnv1a keys to entries in one open-addressed array
// (at most half full), their texts in one pool, so that a load makes no
// allocation per entry and a lookup reads one slot or a few.
struct EntryTable {
    struct Slot {
        uint64_t key;
        size_t off;
        uint32_t len;  // 0: an empty slot (a stored text is never empty)
        Term term;
    };
    std::vector<Slot> slots;  // a power of two of them, or none
    std::string pool;
    size_t n = 0;

    void clear();
    // Room for count keys without growing.
    void reserve(size_t count);
    // text and term under key, replacing what was stored there.
    void put(uint64_t key, const char* text, size_t len, Term term);
    const Slot* find(uint64_t key) const
    {
        if (slots.empty()) return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = home(key, mask);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.len == 0) return nullptr;
            if (s.key == key) return &s;
        }
    }
    bool count(uint64_t key) const { return find(key) != nullptr; }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    TableEntry entry(const Slot& s) const { return TableEntry{pool.substr(s.off, s.len), s.term}; }
    static size_t home(uint64_t key, size_t mask) { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
};

extern EntryTable g_table;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
extern std::unordered_map<uint64_t, CapRec> g_inv;
extern std::string g_lang;
extern std::string g_dir;
extern std::mutex g_mtx;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<bool> g_capture_on;
extern std::atomic<int> g_glyph_pending;
extern std::atomic<int> g_msg_inplace_pending;
extern std::atomic<int> g_msg_sep_pending;
extern std::atomic<int> g_vram_patch_n;
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_hits;
// The first two bytes of every loaded source, 1 at b0 | b1 << 8 (a source
// of one byte marks all 256 of its own): a record whose first two bytes are
// not marked has no entry (but by a 64-bit hash collision with a source),
// so the quiet test need not read it.
extern uint8_t g_src_starts[65536];

// Marks src as a loaded source in g_src_starts.
void src_starts_add(const uint8_t* src, size_t n);

void load_tables_locked();
// Registers or drops the dispatcher's entry hook and the GPU's upload hook
// after the armed and capture flags changed.
void update_hooks();

}  // namespace text_xlate
