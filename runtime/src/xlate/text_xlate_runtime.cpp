// The running translation. At each dispatched function entry the argument
// registers a0..a3 are read as Shift-JIS records; one whose bytes have a
// table entry is pointed at a translated copy written below the guest stack
// pointer, each register in its own 520-byte slot of a scratch area that
// starts 2304 bytes below sp (so two text arguments of one call are both
// translated). The game's own text is left alone. Every 512th dispatch the
// in-place passes write glyph labels, messages and separators once their
// source bytes appear. VRAM patches follow each CPU-to-VRAM upload. Capture
// keeps up to 60,000 distinct records for building tables.
//
// Nothing is registered with the dispatcher or the GPU while translation
// and capture are off, so the dispatch path costs one untaken branch.
// While on, the calls the interpreter follows itself take the hook's turn
// in place wherever it would change nothing, so only calls it acts at go
// to the trampoline: first by the quick answer worked out inline (s_quick,
// which is the dispatcher's g_psx_entry_quick: registers whose first two
// bytes start no source, or whose text a memo holds as found quiet), then
// by text_xlate_entry_quiet. The trampoline's hook takes the same quick
// answer before its scan.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_entry_quick.h"
#include "dispatch/psx_fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_appendf.h"
#include "machine/dirty_ram.h"
#include "machine/ram_pages_written.h"
#include "psx_memory.h"
#include "text_xlate_internal.h"

namespace text_xlate {

namespace {

constexpr uint32_t kRecMax = 512;
constexpr uint32_t kScratchBelowSp = 2304;
constexpr uint32_t kScratchSlot = 520;
constexpr size_t kInvMax = 60000;

uint32_t g_scratch_ring[32];
std::atomic<uint32_t> g_scratch_pos{0};
// Raised whenever the tables may have changed (every load and reset ends
// in update_hooks), which drops the quiet answers' memos.
std::atomic<uint64_t> s_memo_epoch{0};

int s_allow_nul = -1;
int s_le = -1;

bool env_one(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}
bool allow_nul()
{
    if (s_allow_nul < 0) s_allow_nul = env_one("PSX_XLATE_ALLOW_NUL");
    return s_allow_nul;
}
bool le()
{
    if (s_le < 0) s_le = env_one("PSX_XLATE_LE");
    return s_le;
}

inline bool ram_fold(uint32_t va, uint32_t* pa)
{
    const uint32_t p = va & 0x1FFFFFFFu;
    if (p >= 0x800000u) return false;
    *pa = psx_ram_canonical_offset(p);
    return true;
}
inline bool va_in_ram(uint32_t va)
{
    uint32_t pa;
    return ram_fold(va, &pa);
}
inline uint8_t grb(const uint8_t* ram, uint32_t va)
{
    uint32_t pa;
    return ram_fold(va, &pa) ? ram[pa] : 0;
}
inline void gwb(uint8_t* ram, uint32_t va, uint8_t v)
{
    uint32_t pa;
    if (!ram_fold(va, &pa)) return;
    ram[pa] = v;
    psx_ram_page_written(pa);
    psx_kernel_bless_note_range(pa, 1);
}
// n bytes at va, reported as one range when they lie in one stretch of RAM.
void gwrite(uint8_t* ram, uint32_t va, const uint8_t* b, uint32_t n)
{
    uint32_t pa, pe;
    if (n && ram_fold(va, &pa) && ram_fold(va + n - 1, &pe) && pe == pa + n - 1) {
        std::memcpy(ram + pa, b, n);
        psx_ram_note_written(pa, n);
        psx_kernel_bless_note_range(pa, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) gwb(ram, va + i, b[i]);
}
void bless_patch(uint8_t* ram, uint32_t va, uint32_t len)
{
    uint32_t pa;
    if (len && ram_fold(va, &pa)) dirty_ram_text_bless(va & 0x1FFFFFFFu, ram + pa, len);
}
bool range_in_ram(uint32_t va, uint32_t len)
{
    return len == 0 || (va_in_ram(va) && va_in_ram(va + len - 1));
}

inline bool sj_ascii(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
inline bool sj_kana(uint8_t c) { return c >= 0xA1 && c <= 0xDF; }
inline bool sj_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool sj_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool sj_first_byte_textish(uint8_t c) { return sj_ascii(c) || sj_kana(c) || sj_lead(c); }

bool sj_at_record_start(const uint8_t* ram, uint32_t va)
{
    if (!va_in_ram(va - 1)) return true;
    if (grb(ram, va - 1) == 0) return true;
    return va_in_ram(va - 2) && grb(ram, va - 2) == 0xFF && grb(ram, va - 1) == 0xFF;
}

bool sj_clean_text(const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (sj_lead(b[i]) && i + 1 < n && sj_trail(b[i + 1])) {
            ++i;
            continue;
        }
        if (b[i] < 0x20 && b[i] != 0x0A && b[i] != 0x10) return false;
    }
    return true;
}

// Decodes one code point the lenient way of the game's converters.
uint32_t next_cp(const std::string& s, size_t& i)
{
    const uint8_t c = (uint8_t)s[i];
    const size_t left = s.size() - i - 1;
    if (c < 0x80) {
        ++i;
        return c;
    }
    if (c >= 0xC0 && c <= 0xDF && left >= 1) {
        const uint32_t cp = (c & 0x1Fu) << 6 | ((uint8_t)s[i + 1] & 0x3Fu);
        i += 2;
        return cp;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 2) {
        const uint32_t cp = (c & 0x0Fu) << 12 | ((uint8_t)s[i + 1] & 0x3Fu) << 6 | ((uint8_t)s[i + 2] & 0x3Fu);
        i += 3;
        return cp;
    }
    ++i;
    return 0x20;
}

uint16_t map_cp(uint32_t cp)
{
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    else if (cp == 0x3000) cp = 0x20;
    else if (cp > 0x7E) cp = 0x20;
    return fw_sjis_for_ascii(cp);
}

void put16(std::vector<uint8_t>& out, uint16_t code, bool low_first)
{
    if (low_first) {
        out.push_back((uint8_t)code);
        out.push_back((uint8_t)(code >> 8));
    } else {
        out.push_back((uint8_t)(code >> 8));
        out.push_back((uint8_t)code);
    }
}

struct EncodingProfile {
    const char* name;
    bool (*first_byte_textish)(uint8_t c);
    bool (*read_record)(uint8_t* ram, uint32_t va, uint8_t* out, uint32_t* len, Term* term);
    void (*transcode)(const std::string& utf8, std::vector<uint8_t>& out);
    bool (*capture_worthy)(const uint8_t* b, uint32_t n);
};

const EncodingProfile kShiftJisProfile = {"shift_jis", sj_first_byte_textish, sj_read_record, sj_transcode,
                                          sj_capture_worthy};
const EncodingProfile* const g_prof = &kShiftJisProfile;

// first_byte_textish of every byte, for the quiet test's one load a register.
const std::array<uint8_t, 256> s_textish = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = g_prof->first_byte_textish((uint8_t)c) ? 1 : 0;
    return t;
}();

void inv_upsert_locked(uint64_t key, const uint8_t* b, uint32_t len, uint32_t addr, uint32_t pc, uint32_t ra, Term term)
{
    auto it = g_inv.find(key);
    if (it != g_inv.end()) {
        ++it->second.count;
        it->second.addr = addr, it->second.pc = pc, it->second.ra = ra;
        return;
    }
    if (g_inv.size() >= kInvMax) return;
    CapRec r{};
    r.sample_len = (uint8_t)(len < 96 ? len : 96);
    std::memcpy(r.bytes, b, r.sample_len);
    r.full_len = (uint16_t)len;
    r.addr = addr, r.pc = pc, r.ra = ra;
    r.first_frame = (uint32_t)s_frame_count;
    r.count = 1;
    r.term = term;
    r.translated = g_table.count(key) != 0;
    g_inv.emplace(key, r);
}

// Writes the translation for register reg into its own scratch slot.
bool apply_to_reg(uint8_t* ram, CPUState* cpu, uint32_t sp, int reg, const TableEntry& te, Term src_term)
{
    std::vector<uint8_t> raw;
    g_prof->transcode(te.target, raw);
    if (raw.empty()) return false;
    const Term t = te.term == Term::Nul ? src_term : te.term;
    std::vector<uint8_t> b;
    b.reserve(raw.size() + 8);
    for (uint8_t c : raw) {
        if (c == 0x0A) {
            if (t == Term::FFFF) b.push_back(0xFE), b.push_back(0xFF);
        } else if (c == 0x0C) {
            b.push_back(0x30), b.push_back(0xFC);
        } else if (c == 0x0D) {
            b.push_back(0x10), b.push_back(0xFC);
        } else {
            b.push_back(c);
        }
    }
    if (b.empty() || b.size() > kRecMax) return false;
    if (sp <= 0x80000FFFu) return false;
    const uint32_t scratch = ((sp - kScratchBelowSp) & ~7u) - (uint32_t)(reg - 4) * kScratchSlot;
    if (!va_in_ram(scratch) || !va_in_ram(scratch + (uint32_t)b.size() + 2)) return false;
    if (t == Term::FFFF) b.push_back(0xFF), b.push_back(0xFF);
    else b.push_back(0x00);
    gwrite(ram, scratch, b.data(), (uint32_t)b.size());
    g_scratch_ring[g_scratch_pos.fetch_add(1) % 32] = scratch;
    cpu->gpr[reg] = scratch;
    return true;
}

bool in_scratch_ring(uint32_t va)
{
    // Only the slots written so far can hold an address (reset clears them all).
    const uint32_t pos = g_scratch_pos.load(std::memory_order_relaxed);
    const uint32_t n = pos < 32 ? pos : 32;
    for (uint32_t i = 0; i < n; ++i)
        if (const uint32_t s = g_scratch_ring[i]; s && va - s < kRecMax + 4) return true;
    return false;
}

void glyph_labels_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.target.empty() || g.width == 0) continue;
        bool match = range_in_ram(g.addr, g.width);
        for (size_t i = 0; match && i < g.src.size(); ++i) match = grb(ram, g.addr + (uint32_t)i) == g.src[i];
        if (!match) {
            ++pending;
            continue;
        }
        const std::vector<uint8_t> out = label_transcode_le(g.target, g.width);
        if (out.empty() || out.size() > g.width) {
            ++pending;
            continue;
        }
        for (size_t i = 0; i < out.size(); ++i) gwb(ram, g.addr + (uint32_t)i, out[i]);
        bless_patch(ram, g.addr, (uint32_t)out.size());
        g.patched = true;
    }
    g_glyph_pending = pending;
}

void msg_inplace_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.target.empty() || m.src.empty()) continue;
        const uint32_t len = (uint32_t)m.src.size();
        bool match = range_in_ram(m.addr, len);
        for (uint32_t i = 0; match && i < len; ++i) match = grb(ram, m.addr + i) == m.src[i];
        if (!match) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> out = msg_inplace_build(m.target);
        while (out.size() > len) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        if (!out.empty()) {
            if (m.term != Term::None)
                while (out.size() + 2 <= len) out.push_back(0x40), out.push_back(0x81);
            for (size_t i = 0; i < out.size(); ++i) gwb(ram, m.addr + (uint32_t)i, out[i]);
            const uint32_t end = m.addr + (uint32_t)out.size();
            if (m.term == Term::FFFF && va_in_ram(end + 1)) {
                gwb(ram, end, 0xFF);
                gwb(ram, end + 1, 0xFF);
            } else if (m.term == Term::Nul && va_in_ram(end)) {
                gwb(ram, end, 0x00);
            }
            bless_patch(ram, m.addr, (uint32_t)out.size() + 2);
        }
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (NulSep& s : g_msg_seps) {
        if (s.patched) continue;
        if (va_in_ram(s.addr) && va_in_ram(s.addr + 1) && grb(ram, s.addr) == 0x40 && grb(ram, s.addr + 1) == 0x81) {
            gwb(ram, s.addr, 0xFF);
            gwb(ram, s.addr + 1, 0xFF);
            bless_patch(ram, s.addr, 2);
            s.patched = true;
        } else {
            ++pending;
        }
    }
    g_msg_sep_pending = pending;
}

int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force)
{
    int written = 0;
    for (VramPatch& p : g_vram_patches) {
        if (!force && !(p.x >= ux && p.y >= uy && p.x + p.w <= ux + uw && p.y + p.h <= uy + uh)) continue;
        bool match = true;
        for (int r = 0; match && r < p.h; ++r)
            for (int c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[(size_t)(r * p.w + c)]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.rep[(size_t)(r * p.w + c)]);
        ++p.applied;
        ++written;
    }
    return written;
}

// JSON string body: quotes, backslashes and control characters escaped,
// bytes that are not UTF-8 given as U+FFFD, so any label or language code
// still makes a valid reply.
void json_escape(std::string& out, const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = (uint8_t)s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += (char)c;
            ++i;
        } else {
            size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            bool ok = n && i + n <= s.size();
            for (size_t k = 1; ok && k < n; ++k) ok = ((uint8_t)s[i + k] & 0xC0) == 0x80;
            if (ok && n == 3) {
                const uint8_t c1 = (uint8_t)s[i + 1];
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            }
            if (ok && n == 4) {
                const uint8_t c1 = (uint8_t)s[i + 1];
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(s, i, n);
                i += n;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
}

const char* tf(bool b) { return b ? "true" : "false"; }

}  // namespace

uint16_t fw_sjis_for_ascii(uint32_t cp)
{
    if (cp >= 0x41 && cp <= 0x5A) return (uint16_t)(0x8260 + (cp - 0x41));
    if (cp >= 0x61 && cp <= 0x7A) return (uint16_t)(0x8281 + (cp - 0x61));
    if (cp >= 0x30 && cp <= 0x39) return (uint16_t)(0x824F + (cp - 0x30));
    switch (cp) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    default: return 0x8140;
    }
}

void sj_transcode(const std::string& utf8, std::vector<uint8_t>& out)
{
    out.clear();
    const bool low_first = le();
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = next_cp(utf8, i);
        if (cp == 0x0A || cp == 0x0C || cp == 0x0D) out.push_back((uint8_t)cp);
        else put16(out, map_cp(cp), low_first);
    }
}

std::vector<uint8_t> msg_inplace_build(const std::string& utf8)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = next_cp(utf8, i);
        if (cp == 0x0A) out.push_back(0xFE), out.push_back(0xFF);
        else if (cp == 0x0C) out.push_back(0x30), out.push_back(0xFC);
        else if (cp == 0x0D) out.push_back(0x10), out.push_back(0xFC);
        else put16(out, map_cp(cp), true);
    }
    return out;
}

std::vector<uint8_t> label_transcode_le(const std::string& utf8, uint32_t width)
{
    std::vector<uint8_t> out;
    const uint32_t even = width & ~1u;
    for (size_t i = 0; i < utf8.size() && out.size() + 2 <= even;) put16(out, map_cp(next_cp(utf8, i)), true);
    while (out.size() + 2 <= even) out.push_back(0x40), out.push_back(0x81);
    return out;
}

bool sj_read_record(uint8_t* ram, uint32_t va, uint8_t* out, uint32_t* len, Term* term)
{
    if (!va_in_ram(va) || !sj_first_byte_textish(grb(ram, va))) return false;
    uint32_t n = 0, dbl = 0, vis = 0, i = 0;
    bool found = false;
    Term t = Term::None;
    while (i < kRecMax) {
        const uint8_t c = grb(ram, va + i);
        if (c == 0x00) {
            t = Term::Nul, found = true;
            break;
        }
        if (c == 0xFF && grb(ram, va + i + 1) == 0xFF) {
            t = Term::FFFF, found = true;
            break;
        }
        if (sj_lead(c) && sj_trail(grb(ram, va + i + 1))) {
            if (n + 2 > kRecMax) break;
            out[n++] = c;
            out[n++] = grb(ram, va + i + 1);
            i += 2, ++dbl, ++vis;
        } else {
            if (n + 1 > kRecMax) break;
            out[n++] = c;
            ++i;
            if ((sj_kana(c) || sj_ascii(c))) ++vis;
        }
    }
    if (!found) return false;
    if (dbl < 2 && vis < 3) return false;
    *len = n;
    *term = t;
    return true;
}

bool sj_capture_worthy(const uint8_t* b, uint32_t n)
{
    if (n < 4) return false;
    uint32_t units = 0, good = 0, good_bytes = 0, kana = 0;
    for (uint32_t i = 0; i + 1 < n;) {
        if (sj_lead(b[i]) && sj_trail(b[i + 1])) {
            ++units;
            const uint8_t c = b[i];
            if ((c >= 0x81 && c <= 0x83) || (c >= 0x88 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA)) ++good, good_bytes += 2;
            if (c == 0x83 || (c == 0x82 && b[i + 1] >= 0x4F)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    return kana >= 2 && units >= 1 && good * 5 >= units * 4 && good_bytes * 2 >= n;
}

namespace {

// What the last look found at each argument register for the quiet
// answers: a record there that no entry redirects, under the tables as they
// stood then. The same bytes at the same address give the same answer until
// a load or reset drops every memo (the scratch ring cannot change it: a
// register pointing into the ring is left alone as well), so a text routine
// called over and over with one text pays a compare, not the lookup.
// Records of up to 8 bytes with what ends them are kept where the
// interpreter's quick answer reads them (s_quick), longer ones up to 32
// here, asked out of line.
PsxEntryQuick& s_quick = g_psx_entry_quick;
bool s_quick_allowed = true;
struct LongMemo {
    uint32_t va = ~0u;  // ~0u: none (never a RAM address)
    uint32_t pa = 0, n = 0;  // n: bytes kept
    uint64_t words[4];  // the bytes, 8 to a word, the last word's unused ones 0
    uint64_t last_mask;  // the last word's bytes kept
};
LongMemo s_long[4];

inline uint64_t load8(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t low_bytes_mask(uint32_t n) { return n % 8 ? ~0ull >> (64 - 8 * (n % 8)) : ~0ull; }

// Register a(k) holding va left alone by the long memo (va folds to pa).
__attribute__((noinline)) bool long_memo_holds(int k, const uint8_t* ram, uint32_t va)
{
    const LongMemo& m = s_long[k];
    if (m.va != va || m.pa != (va & 0x7FFFFFu & g_psx_ram_mask)) return false;
    const uint32_t last = (m.n - 1) / 8;
    const uint8_t* p = ram + m.pa;
    for (uint32_t w = 0; w < last; ++w)
        if (load8(p + 8 * w) != m.words[w]) return false;
    return (load8(p + 8 * last) & m.last_mask) == m.words[last];
}

void quiet_memos_drop()
{
    for (int k = 0; k < 4; ++k) s_quick.memo[k] = PsxEntryMemo{}, s_long[k].va = ~0u;
}

// Keeps the n bytes at va (a record found quiet and what ends it) as
// register a(k)'s memo; none when they do not lie in one stretch of RAM's
// storage with room for whole words, or when the tables changed since the
// look began (epoch).
void quiet_memo_keep(int k, const uint8_t* ram, uint32_t va, uint32_t n, uint64_t epoch)
{
    uint32_t pa, pe;
    s_quick.memo[k] = PsxEntryMemo{};
    s_long[k].va = ~0u;
    if (n == 0 || !ram_fold(va, &pa) || !ram_fold(va + n - 1, &pe) || pe != pa + n - 1) return;
    if (n <= 8 && pa + 8 <= PSX_RAM_STORAGE) {
        PsxEntryMemo& m = s_quick.memo[k];
        m.mask = low_bytes_mask(n);
        m.word = load8(ram + pa) & m.mask;
        m.pa = pa;
        m.rmask = 0x7FFFFFu & g_psx_ram_mask;
        m.va = va;
    } else if (n > 8 && n <= sizeof s_long[k].words && pa + sizeof s_long[k].words <= PSX_RAM_STORAGE) {
        LongMemo& m = s_long[k];
        std::memset(m.words, 0, sizeof m.words);
        std::memcpy(m.words, ram + pa, n);
        m.last_mask = low_bytes_mask(n);
        m.pa = pa;
        m.n = n;
        m.va = va;
    }
    if (s_memo_epoch.load() != epoch) s_quick.memo[k] = PsxEntryMemo{}, s_long[k].va = ~0u;
}

// Whether register a(k) holding va is left alone by the quick answer or
// the long memo while only applying.
inline bool quiet_reg_settled(int k, const uint8_t* ram, uint32_t va)
{
    return psx_entry_quick_reg(s_quick, ram, 0x7FFFFFu & g_psx_ram_mask, va, s_quick.memo[k]) ||
           long_memo_holds(k, ram, va);
}

// The turns the quick answer may take from the hook's count `calls` on:
// none while it does not apply alone or captures; while a patch pass is
// pending, those short of the next 512th dispatch, which runs it.
void quick_left_refresh(uint64_t calls)
{
    s_quick.firsts = g_src_starts;
    if (!s_quick_allowed || !g_apply_armed.load(std::memory_order_relaxed) ||
        g_capture_on.load(std::memory_order_relaxed)) {
        s_quick.left = 0;
        return;
    }
    const bool pending = g_glyph_pending > 0 || g_msg_inplace_pending > 0 || g_msg_sep_pending > 0;
    s_quick.left = pending ? (512 - calls % 512) % 512 : ~0ull;
}

}  // namespace

void update_hooks()
{
    s_memo_epoch.fetch_add(1);
    quiet_memos_drop();
    s_quick.firsts = g_src_starts;
    quick_left_refresh(g_calls.load(std::memory_order_relaxed));
    const bool on = g_apply_armed || g_capture_on;
    g_psx_dispatch_entry_hook = on ? text_xlate_on_dispatch : nullptr;
    static const PsxEntryPass pass = {text_xlate_entry_quiet, text_xlate_entry_take};
    g_psx_dispatch_entry_pass = on ? &pass : nullptr;
    gpu_set_text_xlate_vram_hook(g_apply_armed && g_vram_patch_n > 0 ? text_xlate_vram_upload : nullptr);
}

void reset_for_test()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_table.clear();
    std::memset(g_src_starts, 0, sizeof g_src_starts);
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_inv.clear();
    g_lang = "en";
    g_dir.clear();
    g_apply_armed = false;
    g_capture_on = false;
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    g_calls = 0;
    g_hits = 0;
    std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
    g_scratch_pos = 0;
    s_allow_nul = s_le = -1;
    s_quick_allowed = true;
    update_hooks();
}

void set_quick_for_test(bool on)
{
    s_quick_allowed = on;
    quiet_memos_drop();
    quick_left_refresh(g_calls.load(std::memory_order_relaxed));
}

}  // namespace text_xlate

using namespace text_xlate;

namespace {

// The hook past its quick answer; n: the dispatches counted before this one.
__attribute__((noinline)) void on_dispatch_scan(CPUState* cpu, uint32_t target, uint8_t* ram, uint64_t n,
                                                bool capture, bool armed)
{
    if (armed && n % 512 == 0) {
        if (g_glyph_pending > 0) {
            std::lock_guard<std::mutex> lk(g_mtx);
            glyph_labels_patch_locked(ram);
        }
        if (g_msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lk(g_mtx);
            msg_inplace_patch_locked(ram);
        }
        if (g_msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lk(g_mtx);
            msg_seps_patch_locked(ram);
        }
        quick_left_refresh(n + 1);
    } else if (s_quick.left != ~0ull) {
        quick_left_refresh(n + 1);
    }
    // While only applying, a register the quick answer or its memo settles
    // has no entry (but by a hash collision), as the interpreter's turns
    // take it; what is found quiet here is kept for them too.
    const bool only_apply = !capture && s_quick_allowed;
    const uint64_t epoch = s_memo_epoch.load(std::memory_order_relaxed);
    const uint32_t sp = cpu->gpr[29];
    uint8_t rec[kRecMax];
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t va = cpu->gpr[reg];
        if (only_apply && quiet_reg_settled(reg - 4, ram, va)) continue;
        if (!va_in_ram(va) || !g_prof->first_byte_textish(grb(ram, va)) || in_scratch_ring(va)) continue;
        uint32_t len = 0;
        Term term = Term::None;
        if (!g_prof->read_record(ram, va, rec, &len, &term)) continue;
        const uint64_t key = fnv1a(rec, len);
        if (capture && sj_at_record_start(ram, va) && !(g_prof->capture_worthy && !g_prof->capture_worthy(rec, len))) {
            std::lock_guard<std::mutex> lk(g_mtx);
            inv_upsert_locked(key, rec, len, va, target, cpu->gpr[31], term);
        }
        if (!armed) continue;
        TableEntry te;
        bool found;
        {
            std::lock_guard<std::mutex> lk(g_mtx);
            const EntryTable::Slot* it = g_table.find(key);
            found = it != nullptr;
            if (found) te = g_table.entry(*it);
        }
        if (found && (term == Term::FFFF || allow_nul() || sj_clean_text(rec, len))) {
            if (apply_to_reg(ram, cpu, sp, reg, te, term)) ++g_hits;
        } else if (only_apply) {
            quiet_memo_keep(reg - 4, ram, va, len + (term == Term::FFFF ? 2 : 1), epoch);
        }
    }
}

// The hook's scan of the registers in cand (bit k: a(k)) without its
// writes: any record it would capture, or redirect for a table entry,
// leaves the call to it. A register repeating an earlier one's address
// shares its answer. Where nothing is captured, each register's memo was
// asked before.
__attribute__((noinline)) int quiet_scan(const uint32_t* gpr, unsigned cand, bool capture)
{
    uint8_t* ram = memory_get_ram_ptr();
    uint8_t rec[kRecMax];
    unsigned seen = 0;
    for (; cand; cand &= cand - 1) {
        const int k = __builtin_ctz(cand), reg = 4 + k;
        const uint32_t va = gpr[reg];
        bool again = false;
        for (int j = 0; j < k; ++j) again |= (seen >> j & 1) && gpr[4 + j] == va;
        if (again) continue;
        seen |= 1u << k;
        // Read before the scan: a change after it only makes the memo stale.
        const uint64_t epoch = s_memo_epoch.load(std::memory_order_relaxed);
        if (in_scratch_ring(va)) continue;
        uint32_t len = 0;
        Term term = Term::None;
        if (!g_prof->read_record(ram, va, rec, &len, &term)) continue;
        if (capture) return 0;
        const uint64_t key = fnv1a(rec, len);
        bool found;
        {
            std::lock_guard<std::mutex> lk(g_mtx);
            found = g_table.count(key);
        }
        if (found && (term == Term::FFFF || allow_nul() || sj_clean_text(rec, len))) return 0;
        // The record and its terminator: every byte read_record read.
        quiet_memo_keep(k, ram, va, len + (term == Term::FFFF ? 2 : 1), epoch);
    }
    return 1;
}

// Capture takes any record: the registers whose byte may start one.
__attribute__((noinline)) int quiet_capture(const uint32_t* gpr)
{
    const uint8_t* const ram = g_psx_ram;
    const uint32_t rmask = 0x7FFFFFu & g_psx_ram_mask;
    unsigned cand = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t p = gpr[4 + k] & 0x1FFFFFFFu;
        if (p < 0x800000u && s_textish[ram[p & rmask]]) cand |= 1u << k;
    }
    return cand ? quiet_scan(gpr, cand, true) : 1;
}

}  // namespace

void text_xlate_on_dispatch(CPUState* cpu, uint32_t target)
{
    // Only the guest thread counts; a plain load and store spares the
    // locked add on every dispatch.
    const uint64_t n = g_calls.load(std::memory_order_relaxed);
    // A dispatch the interpreter's quick answer finds quiet is only counted
    // (applying alone, no patch pass due, no register with an entry).
    if (psx_entry_quick_quiet_in(s_quick, cpu->gpr, 0)) {
        g_calls.store(n + 1, std::memory_order_relaxed);
        if (s_quick.left != ~0ull) quick_left_refresh(n + 1);
        return;
    }
    const bool capture = g_capture_on.load(std::memory_order_relaxed);
    const bool armed = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture && !armed) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    g_calls.store(n + 1, std::memory_order_relaxed);
    on_dispatch_scan(cpu, target, ram, n, capture, armed);
}

int text_xlate_entry_quiet(const uint32_t* gpr, uint32_t target, uint64_t ahead)
{
    (void)target;
    const bool capture = g_capture_on.load(std::memory_order_relaxed);
    const bool armed = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture && !armed) return 1;
    if (armed) {
        const uint64_t n = g_calls.load(std::memory_order_relaxed) + ahead;
        if (n % 512 == 0 && (g_glyph_pending > 0 || g_msg_inplace_pending > 0 || g_msg_sep_pending > 0))
            return 0;
    }
    if (capture) return quiet_capture(gpr);
    unsigned open = psx_entry_quick_open(s_quick, gpr + 4);
    for (unsigned o = open; o; o &= o - 1) {
        const int k = __builtin_ctz(o);
        if (long_memo_holds(k, g_psx_ram, gpr[4 + k])) open &= ~(1u << k);
    }
    return open ? quiet_scan(gpr, open, false) : 1;
}

void text_xlate_entry_take(uint64_t n)
{
    if (!g_capture_on.load(std::memory_order_relaxed) && !g_apply_armed.load(std::memory_order_relaxed)) return;
    if (!memory_get_ram_ptr()) return;
    const uint64_t c = g_calls.load(std::memory_order_relaxed) + n;
    g_calls.store(c, std::memory_order_relaxed);
    if (s_quick.left != ~0ull) quick_left_refresh(c);
}

void text_xlate_vram_upload(int x, int y, int w, int h)
{
    if (g_vram_patch_n <= 0 || !g_apply_armed) return;
    std::lock_guard<std::mutex> lk(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

int text_xlate_debug_json(const char* subcmd, char* out, int cap)
{
    if (!out || cap <= 0) return 0;
    const std::string sub = subcmd ? subcmd : "stats";
    const size_t ucap = (size_t)cap;
    std::lock_guard<std::mutex> lk(g_mtx);
    std::string s;
    if (sub == "reload") {
        load_tables_locked();
        host_appendf(s, "{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (sub == "stats") {
        size_t gp = 0, mp = 0;
        unsigned long long va = 0;
        for (const auto& g : g_glyph_labels) gp += g.patched;
        for (const auto& m : g_msg_inplace) mp += m.patched;
        for (const auto& v : g_vram_patches) va += v.applied;
        s = "{\"lang\":\"";
        json_escape(s, g_lang);
        host_appendf(s, "\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
                   "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
                   "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
                tf(g_apply_armed), tf(g_capture_on), g_table.size(), g_inv.size(), (unsigned long long)g_calls.load(),
                (unsigned long long)g_hits.load(), g_glyph_labels.size(), gp, g_glyph_pending.load(),
                g_vram_patches.size(), va, g_msg_inplace.size(), mp, g_msg_inplace_pending.load());
    } else if (sub == "vpatch") {
        const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        host_appendf(s, "{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const auto& p : g_vram_patches) {
            if (s.size() + 160 > ucap) break;
            host_appendf(s, "%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                    (unsigned long long)p.applied);
            first = false;
        }
        s += "]}";
    } else if (sub == "glyph") {
        s = "[";
        bool first = true;
        for (const auto& g : g_glyph_labels) {
            std::string item;
            host_appendf(item, "%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", g.addr,
                    g.width, tf(g.patched));
            json_escape(item, g.target);
            item += "\"}";
            // The whole element and the closing bracket must fit.
            if (s.size() + 256 > ucap || s.size() + item.size() + 1 > ucap) break;
            s += item;
            first = false;
        }
        s += "]";
    } else {
        const bool todo = sub == "todo";
        s = "[";
        bool first = true;
        for (const auto& kv : g_inv) {
            const CapRec& r = kv.second;
            if (todo && r.translated) continue;
            if (s.size() + 512 > ucap) break;
            host_appendf(s, "%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                       "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                    first ? "" : ",", (unsigned long long)kv.first, r.addr, r.pc, r.ra, (unsigned)r.full_len,
                    (unsigned long long)r.count, r.term == Term::FFFF ? "ffff" : "nul", tf(r.translated));
            for (uint32_t i = 0; i < r.sample_len && s.size() + 4 < ucap; ++i) host_appendf(s, "%02x", r.bytes[i]);
            s += "\"}";
            first = false;
        }
        s += "]";
    }
    if (s.size() > ucap) s.resize(ucap);
    std::memcpy(out, s.data(), s.size());
    return (int)s.size();
}
