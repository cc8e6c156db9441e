// Translation tables: every regular ".toml" file directly in
// <project root>/translations, taken in sorted name order so that the same
// duplicate source wins on every file system (the one read last). Each file
// goes through the translation file reader. Records keyed by the FNV-1a hash of
// the game's source bytes; glyph labels, VRAM patches and separators only
// load while a language other than "off"/"jp" is chosen, and nothing is
// applied then (the entries still mark captured records as translated).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text_xlate_file.h"
#include "text_xlate_internal.h"

namespace text_xlate {

EntryTable g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::unordered_map<uint64_t, CapRec> g_inv;
std::string g_lang = "en";
std::string g_dir;
std::mutex g_mtx;
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};
std::atomic<int> g_glyph_pending{0};
std::atomic<int> g_msg_inplace_pending{0};
std::atomic<int> g_msg_sep_pending{0};
std::atomic<int> g_vram_patch_n{0};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
uint8_t g_src_starts[65536];

void src_starts_add(const uint8_t* src, size_t n)
{
    if (n == 0) return;
    if (n >= 2) {
        g_src_starts[src[0] | (uint32_t)src[1] << 8] = 1;
        return;
    }
    for (uint32_t b1 = 0; b1 < 256; ++b1) g_src_starts[src[0] | b1 << 8] = 1;
}

void EntryTable::clear()
{
    slots.clear();
    pool.clear();
    n = 0;
}

void EntryTable::reserve(size_t count)
{
    size_t want = 16;
    while (want < 2 * count) want *= 2;
    if (want <= slots.size()) return;
    std::vector<Slot> old = std::move(slots);
    slots.assign(want, Slot{0, 0, 0, Term::Nul});
    const size_t mask = want - 1;
    for (const Slot& s : old) {
        if (s.len == 0) continue;
        size_t i = home(s.key, mask);
        while (slots[i].len != 0) i = (i + 1) & mask;
        slots[i] = s;
    }
}

void EntryTable::put(uint64_t key, const char* text, size_t len, Term term)
{
    if (len == 0) return;
    if (2 * (n + 1) > slots.size()) reserve(n + 1 > 2 * n ? n + 1 : 2 * n);
    const size_t mask = slots.size() - 1;
    size_t i = home(key, mask);
    while (slots[i].len != 0 && slots[i].key != key) i = (i + 1) & mask;
    Slot& s = slots[i];
    if (s.len == 0) ++n;
    s.key = key;
    s.off = pool.size();
    s.len = (uint32_t)len;
    s.term = term;
    pool.append(text, len);
}

uint64_t fnv1a(const uint8_t* p, uint32_t n)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

namespace {

constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool lang_off(const std::string& l) { return l.empty() || l == "jp" || l == "off"; }

inline const XItem* member(const XTable& t, const char* key) { return t.find(key); }

bool get_string(const XTable& t, const char* key, std::string& out)
{
    const XItem* v = member(t, key);
    if (!v || v->kind != XKind::String) return false;
    out = v->str;
    return true;
}

bool get_int(const XTable& t, const char* key, int64_t& out)
{
    const XItem* v = member(t, key);
    if (!v || v->kind != XKind::Integer) return false;
    out = v->num;
    return true;
}

// The record's text in the current language, else in "en"; a present but
// empty or non-string language key gives no text (no fall-back then).
std::string record_text(const XTable& t)
{
    if (const XItem* v = t.find(g_lang)) return v->kind == XKind::String ? v->str : std::string();
    std::string s;
    get_string(t, "en", s);
    return s;
}

Term term_of(const XTable& t)
{
    std::string s;
    if (!get_string(t, "term", s)) return Term::Nul;
    if (s == "ffff" || s == "FFFF") return Term::FFFF;
    if (s == "none") return Term::None;
    return Term::Nul;
}

// Each byte's hex digit value, 0xFF for a byte that is not one.
struct HexDigits {
    uint8_t v[256] = {};
    constexpr HexDigits()
    {
        for (int c = 0; c < 256; ++c) v[c] = (uint8_t)(hex_digit((char)c) < 0 ? 0xFF : hex_digit((char)c));
    }
};
constexpr HexDigits kHex;

// hex_to_bytes into out (room for cap bytes): the length, 0 for a bad
// digit or a source longer than cap (the caller then asks hex_to_bytes).
size_t hex_to_buf(const std::string& hex, uint8_t* out, size_t cap)
{
    const size_t n = hex.size() / 2;
    if (n > cap) return 0;
    const unsigned char* h = (const unsigned char*)hex.data();
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t hi = kHex.v[h[2 * i]], lo = kHex.v[h[2 * i + 1]];
        bad |= hi | lo;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return bad & 0xF0 ? 0 : n;
}

// One entry as the table takes it: its key, text (in its sink's pool) and
// terminator, the first bytes of its source and, with an in-place address,
// the source itself.
struct Staged {
    uint64_t key;
    size_t text_off, text_len;
    Term term;
    uint32_t ram_addr;
    uint8_t start[2];
    uint8_t start_n;
    std::vector<uint8_t> src;
};

// e as staged, its text appended to texts (nothing appended when refused).
bool stage_entry(const XTable& e, Staged& out, std::string& texts)
{
    const XItem* hex = member(e, "src_hex");
    if (!hex || hex->kind != XKind::String) return false;
    // Most sources fit the buffer; a longer one takes the vector.
    uint8_t buf[256];
    std::vector<uint8_t> longer;
    const uint8_t* src = buf;
    size_t n = hex_to_buf(hex->str, buf, sizeof buf);
    if (n == 0 && hex->str.size() / 2 > sizeof buf) {
        longer = hex_to_bytes(hex->str);
        src = longer.data(), n = longer.size();
    }
    if (n == 0) return false;
    // The text in the current language, else in "en"; a present but empty
    // or non-string language key gives none (no fall-back then).
    const XItem* text = e.find(g_lang);
    if (!text) text = member(e, "en");
    if (!text || text->kind != XKind::String || text->str.empty()) return false;
    out.term = term_of(e);
    int64_t ram_addr = 0;
    out.ram_addr = get_int(e, "ram_addr", ram_addr) ? (uint32_t)ram_addr : 0;
    out.src.clear();
    if (out.ram_addr) out.src.assign(src, src + n);
    out.key = fnv1a(src, (uint32_t)n);
    out.start_n = n >= 2 ? 2 : 1;
    out.start[0] = src[0];
    out.start[1] = n >= 2 ? src[1] : 0;
    out.text_off = texts.size();
    out.text_len = text->str.size();
    texts += text->str;
    return true;
}

void commit_entry(Staged& st, const std::string& texts, size_t& n_entries)
{
    if (st.ram_addr)
        g_msg_inplace.push_back(
            MsgInplace{st.ram_addr, std::move(st.src), texts.substr(st.text_off, st.text_len), st.term, false});
    src_starts_add(st.start, st.start_n);
    g_table.put(st.key, texts.data() + st.text_off, st.text_len, st.term);
    ++n_entries;
}

// The entries one file's reader hands on, taken once the file is read
// (in blocks: a growing array would touch each entry's memory again at
// every doubling), their texts in one pool.
struct EntrySink {
    static constexpr size_t kBlock = 4096;
    std::vector<std::vector<Staged>> blocks;
    std::string texts;
    size_t count = 0;
};

void entry_sink(const XTable* e, void* ctx)
{
    auto* k = static_cast<EntrySink*>(ctx);
    if (!e) {
        k->blocks.clear();
        k->texts.clear();
        k->count = 0;
        return;
    }
    if (k->blocks.empty() || k->blocks.back().size() == EntrySink::kBlock) {
        k->blocks.emplace_back();
        k->blocks.back().reserve(EntrySink::kBlock);
    }
    std::vector<Staged>& b = k->blocks.back();
    b.emplace_back();
    if (stage_entry(*e, b.back(), k->texts))
        ++k->count;
    else
        b.pop_back();
}

void read_entries(const XFile& doc, EntrySink& sunk, size_t& n_entries)
{
    g_table.reserve(g_table.size() + sunk.count + doc.entry.size());
    for (std::vector<Staged>& b : sunk.blocks)
        for (Staged& st : b) commit_entry(st, sunk.texts, n_entries);
    Staged st;
    std::string texts;
    for (const XTable& e : doc.entry) {
        texts.clear();
        if (stage_entry(e, st, texts)) commit_entry(st, texts, n_entries);
    }
}

void read_patches(const XFile& doc, size_t& n_glyphs, size_t& n_vram)
{
    for (const XTable& e : doc.glyph_label) {
        int64_t addr = 0;
        std::string hex;
        if (!get_int(e, "addr", addr) || !get_string(e, "src_hex", hex)) continue;
        std::vector<uint8_t> src = hex_to_bytes(hex);
        std::string text = record_text(e);
        int64_t width = (int64_t)src.size();
        get_int(e, "width", width);
        if (src.empty() || text.empty() || (uint32_t)addr == 0 || (uint32_t)width == 0 || (uint32_t)width < src.size())
            continue;
        g_glyph_labels.push_back(GlyphLabel{(uint32_t)addr, (uint32_t)width, src, text, false});
        ++n_glyphs;
    }
    for (const XTable& e : doc.vram_patch) {
        std::string hex;
        if (!get_string(e, "src_hex", hex)) continue;
        int64_t x = -1, y = -1, w = 0, h = 0;
        get_int(e, "x", x);
        get_int(e, "y", y);
        get_int(e, "w", w);
        get_int(e, "h", h);
        if (x < 0 || y < 0 || w < 1 || h < 1 || w > 1024 || h > 512 || x > 1024 - w || y > 512 - h) continue;
        VramPatch p;
        p.x = (int)x, p.y = (int)y, p.w = (int)w, p.h = (int)h;
        p.src = hex_to_halfwords(hex);
        std::string rep;
        if (get_string(e, (g_lang + "_hex").c_str(), rep) || get_string(e, "en_hex", rep))
            p.rep = hex_to_halfwords(rep);
        const size_t n = (size_t)(w * h);
        if (p.src.size() != n || p.rep.size() != n) continue;
        g_vram_patches.push_back(std::move(p));
        ++n_vram;
    }
    for (const XTable& e : doc.msg_sep) {
        int64_t addr = 0;
        if (get_int(e, "addr", addr) && (uint32_t)addr != 0) g_msg_seps.push_back(NulSep{(uint32_t)addr, false});
    }
}

}  // namespace

std::vector<uint8_t> hex_to_bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back((uint8_t)(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& hex)
{
    const std::vector<uint8_t> b = hex_to_bytes(hex);
    if (b.size() & 1) return {};
    std::vector<uint16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

void load_tables_locked()
{
    g_table.clear();
    std::memset(g_src_starts, 0, sizeof g_src_starts);
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_vram_patch_n = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    for (auto& kv : g_inv) kv.second.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !std::filesystem::is_directory(g_dir, ec)) {
        g_apply_armed = false;
        update_hooks();
        return;
    }
    const bool off = lang_off(g_lang);
    size_t n_entries = 0, n_glyphs = 0, n_vram = 0, n_files = 0;

    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Whatever is named .toml is read: what is no file is refused below
        // with its line rather than passed over unseen.
        if (it->path().extension().string() == ".toml") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        XFile doc;
        EntrySink sunk;
        std::string why;
        if (!xfile_read(path, doc, entry_sink, &sunk, &why)) {
            std::fprintf(stderr, "[xlate] skipped %s\n", why.c_str());
            continue;
        }
        ++n_files;
        read_entries(doc, sunk, n_entries);
        if (!off) read_patches(doc, n_glyphs, n_vram);
    }
    g_glyph_pending = (int)g_glyph_labels.size();
    g_vram_patch_n = (int)g_vram_patches.size();
    g_msg_inplace_pending = (int)g_msg_inplace.size();
    g_msg_sep_pending = (int)g_msg_seps.size();
    g_apply_armed = !off && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                             !g_msg_inplace.empty() || !g_msg_seps.empty());
    for (auto& kv : g_inv) kv.second.translated = g_table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 n_entries, n_glyphs, n_vram, g_msg_inplace.size(), n_files, g_dir.c_str(), g_lang.c_str(),
                 g_apply_armed ? "on" : "off");
    update_hooks();
}

size_t table_size()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_table.size();
}
bool apply_armed() { return g_apply_armed; }
uint64_t hits() { return g_hits; }
uint64_t calls() { return g_calls; }

}  // namespace text_xlate

using namespace text_xlate;

void text_xlate_init(const char* project_root, const char* language)
{
    const char* env = std::getenv("PSX_LANG");
    if (env && *env) g_lang = env;
    else if (language && *language) g_lang = language;
    if (project_root && *project_root) g_dir = (std::filesystem::path(project_root) / "translations").string();
    if (const char* cap = std::getenv("PSX_XLATE_CAPTURE")) {
        if (cap[0] == '0') g_capture_on = false;
        else if (cap[0] == '1') g_capture_on = true;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    load_tables_locked();
}

void text_xlate_set_language(const char* language)
{
    const char* env = std::getenv("PSX_LANG");
    std::string want = (env && *env) ? env : (language ? language : "");
    std::lock_guard<std::mutex> lk(g_mtx);
    if (want == g_lang) return;
    g_lang = want;
    load_tables_locked();
}
