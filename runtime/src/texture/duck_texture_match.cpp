// Draw matching of the named-replacement pack: every replacement covering
// some of a draw's texels, from the tracked uploads under the draw (by the
// upload's hash) and from texture-page regions (by the hash of the region's
// words as they are now), each clipped to what it applies to, the "ST"
// variant preferred for semi-transparent draws.
//
// Every textured draw comes here, so identical draws are answered from a
// cache, page regions are hashed once per rectangle, and the search is
// bounded: past its budget a draw is given up rather than slowed down.
#include <algorithm>
#include <new>

#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"

namespace {

using duck_pack::Rect;

// Limits on one search. Passing any of them ends in status -1, which is cached like any other
// answer. kMaxParts is applied later, to what is left once variants of the same cover are merged,
// and also sizes the array in duck_texture_pack_match_draw.
constexpr size_t kMaxExamined = 4096;
constexpr size_t kMaxGroups = 4096;
constexpr size_t kMaxHashedBytes = 4u << 20;
constexpr size_t kMaxCandidates = 256;
constexpr size_t kMaxParts = 64;

// The state of one draw's search, shared by the upload pass and the page pass, so examined and
// found run on from the first into the second. Once over is set it stays set, and whatever was
// found is thrown away.
struct Search {
    DuckTexturePack* p = nullptr;
    const HdTextureDrawQuery* q = nullptr;
    unsigned expand = 1;
    unsigned shift = 0;  // log2 of expand
    size_t examined = 0;
    bool over = false;
    std::vector<DuckTextureMatch> found;
};

// Counts before testing: the 4096th entry still passes and the 4097th sets over. Callers must stop
// on false.
bool examine(Search& s)
{
    if (++s.examined > kMaxExamined)
        s.over = true;
    return !s.over;
}

// Adds entry index as a candidate if its palette matches the draw's. u and v are where its top
// left texel falls relative to the page, negative if it starts left of or above it; w is the
// rectangle of VRAM words it may apply to.
void consider(Search& s, size_t index, int32_t u, int32_t v, const Rect& w)
{
    // Tested ahead of the palette, so with 256 candidates found the next call ends the search
    // whether or not its entry would have matched.
    if (s.found.size() >= kMaxCandidates) {
        s.over = true;
        return;
    }
    const duck_pack::Entry& e = s.p->entries[index];
    const DuckTextureKey& k = e.key;
    const HdTextureDrawQuery& q = *s.q;
    uint64_t palette = 0;
    if (!duck_texture_palette_hash(q.vram, q.vram_word_count, q.depth, q.clut_x, q.clut_y, k.palette_min,
                                   k.palette_max, &palette) ||
        palette != k.palette_hash)
        return;
    // The clip is the overlap of entry, w and draw in page texels, signed because w may begin
    // before the page. Only x is scaled, since a word holds several texels across but one row.
    // With expand 4, page_x 320, w at word 310 and 32 wide, w spans texels -40 to 88; an entry at
    // u -40, 128 wide, drawn over u 0 to 63, is clipped to 0 to 64.
    const int32_t p = (int32_t)s.expand;
    const int32_t left = std::max({u, ((int32_t)w.x - q.page_x) * p, (int32_t)q.u_first});
    const int32_t top = std::max({v, (int32_t)w.y - q.page_y, (int32_t)q.v_first});
    const int32_t right = std::min({u + (int32_t)k.width, ((int32_t)(w.x + w.width) - q.page_x) * p, q.u_last + 1});
    const int32_t bottom = std::min({v + (int32_t)k.height, (int32_t)(w.y + w.height) - q.page_y, q.v_last + 1});
    // Also keeps the subtractions below positive, as they are narrowed to 16 bits.
    if (left >= right || top >= bottom)
        return;
    // entry_id is the index plus one; whoever looks the entry up again must subtract it.
    s.found.push_back(DuckTextureMatch{k, index + 1, e.path.c_str(), u, v, k.width, k.height, left, top,
                                       (uint16_t)(right - left), (uint16_t)(bottom - top)});
}

// The hash of r in q's VRAM when the pack's rectangle cache lacks it: from
// the memo of unchanged rectangles or made again, then cached.
uint64_t fresh_hash(DuckTexturePack* p, const HdTextureDrawQuery& q, const Rect& r, const duck_pack::CacheKey& key,
                    size_t key_hash)
{
    const uint64_t h = p->hash_memo.get(q.vram, r.x, r.y, r.width, r.height, [&] {
        return duck_texture_hash_rect(q.vram, q.vram_word_count, (uint16_t)r.x, (uint16_t)r.y, (uint16_t)r.width,
                                      (uint16_t)r.height);
    });
    // put_absent needs a key known to be missing, and search_group has just failed to find this
    // one. A limit of 0 keeps nothing, so the hash is returned by value and not through the cache.
    p->rect_cache.put_absent(key, key_hash, duck_pack::RectHash{r, h, q.vram}, p->rect_cache_limit);
    return h;
}

// Lists each upload in every 64 x 256-word cell its active rectangle touches: x 60 with width 10
// ends at word 69 and so goes into columns 0 and 1. Uploads are visited in order, which leaves
// each cell ascending and free of duplicates; uploads_near relies on that.
void index_uploads(DuckTexturePack* p)
{
    duck_pack::UploadGrid& grid = p->upload_grid;
    for (std::vector<uint32_t>& cell : grid.cells)
        cell.clear();
    for (size_t i = 0; i < p->uploads.size(); ++i) {
        const Rect& a = p->uploads[i].active;
        // An empty rectangle would make the unsigned width - 1 below wrap.
        if (a.width == 0 || a.height == 0)
            continue;
        const unsigned x1 = std::min((a.x + a.width - 1) / 64, grid.kColumns - 1);
        const unsigned y1 = std::min((a.y + a.height - 1) / 256, grid.kRows - 1);
        for (unsigned cy = std::min(a.y / 256, grid.kRows - 1); cy <= y1; ++cy)
            for (unsigned cx = std::min(a.x / 64, grid.kColumns - 1); cx <= x1; ++cx)
                grid.cells[cy * grid.kColumns + cx].push_back((uint32_t)i);
    }
    // Set last, so that if an allocation throws halfway the index still counts as stale and is
    // rebuilt by the next search.
    grid.version = p->uploads_version;
}

// The indices of the uploads that may meet qr, ascending: the order of the
// uploads list, which the search budget counts in.
const std::vector<uint32_t>& uploads_near(DuckTexturePack* p, const Rect& qr)
{
    duck_pack::UploadGrid& grid = p->upload_grid;
    grid.near.clear();
    if (grid.scan_all) {
        for (size_t i = 0; i < p->uploads.size(); ++i)
            grid.near.push_back((uint32_t)i);
        return grid.near;
    }
    // Rebuilt only when a search needs it, so a run of uploads between two draws costs one
    // rebuild.
    if (grid.version != p->uploads_version)
        index_uploads(p);
    const unsigned x0 = std::min(qr.x / 64, grid.kColumns - 1);
    const unsigned x1 = std::min((qr.x + qr.width - 1) / 64, grid.kColumns - 1);
    const unsigned y0 = std::min(qr.y / 256, grid.kRows - 1);
    const unsigned y1 = std::min((qr.y + qr.height - 1) / 256, grid.kRows - 1);
    // The common small draw gets the cell itself without a copy. The reference holds until the
    // next rebuild.
    if (x0 == x1 && y0 == y1)
        return grid.cells[y0 * grid.kColumns + x0];
    for (unsigned cy = y0; cy <= y1; ++cy)
        for (unsigned cx = x0; cx <= x1; ++cx) {
            const std::vector<uint32_t>& cell = grid.cells[cy * grid.kColumns + cx];
            grid.near.insert(grid.near.end(), cell.begin(), cell.end());
        }
    // An upload spanning several cells was gathered from each: cells 1, 3 and 3, 5 become 1, 3, 5.
    std::sort(grid.near.begin(), grid.near.end());
    grid.near.erase(std::unique(grid.near.begin(), grid.near.end()), grid.near.end());
    return grid.near;
}

// Finds entries by the hash of the whole source upload and places them relative to its rectangle,
// but clips them to the active rectangle, which is also what must meet the draw.
void search_uploads(Search& s, const Rect& qr)
{
    const HdTextureDrawQuery& q = *s.q;
    const auto& by_hash = s.p->uploads_by_hash[q.depth];
    for (uint32_t at : uploads_near(s.p, qr)) {
        duck_pack::Upload& u = s.p->uploads[at];
        if (!duck_pack::intersects(u.active, qr))
            continue;
        // Marked before the hash is looked up, so an upload that is drawn from counts as used even
        // when the pack has nothing for it. Draws answered from the match cache do not get here.
        u.source->used = true;
        const Rect src = u.source->rect;
        auto it = by_hash.find(u.source->hash);
        if (it == by_hash.end())
            continue;
        for (size_t index : it->second) {
            if (!examine(s))
                return;
            const DuckTextureKey& k = s.p->entries[index].key;
            // The hash is not taken as proof of shape: the source's width and height must agree
            // too.
            if (k.source_width_words != src.width || k.source_height != src.height)
                continue;
            // Offsets and sizes across are in texels and become words here: with shift 2, offset
            // 32 and width 64 are 8 words in and 16 words wide.
            const Rect region{src.x + (k.offset_x >> s.shift), src.y + k.offset_y, (unsigned)k.width >> s.shift,
                              k.height};
            if (!duck_pack::intersects(region, qr))
                continue;
            consider(s, index, ((int32_t)src.x - q.page_x) * (int32_t)s.expand + k.offset_x,
                     (int32_t)src.y + k.offset_y - q.page_y, u.active);
            if (s.over)
                return;
        }
    }
}

// The entries of group gi named by hash h, or null.
const std::vector<size_t>* group_entries(const duck_pack::PageGrid& grid, uint32_t gi, uint64_t h)
{
    // The hashes of group gi lie from first[gi] up to first[gi + 1], sorted by index_page_groups,
    // and entries runs parallel to hash, so a position in one serves for the other.
    const uint64_t* begin = grid.hash.data() + grid.first[gi];
    const uint64_t* end = grid.hash.data() + grid.first[gi + 1];
    const uint64_t* at = std::lower_bound(begin, end, h);
    return at != end && *at == h ? grid.entries[(size_t)(at - grid.hash.data())] : nullptr;
}

void search_group(Search& s, const Rect& qr, const duck_pack::PageGrid& grid, uint32_t gi, size_t& groups,
                  size_t& hashed)
{
    const Rect& t = grid.texels[gi];
    const HdTextureDrawQuery& q = *s.q;
    const Rect r{q.page_x + (t.x >> s.shift), q.page_y + t.y, t.width >> s.shift, t.height};
    if (!duck_pack::intersects(r, qr))
        return;
    // One look in the rectangle cache says both whether the words count
    // against the budget and, on a hit, the hash.
    const duck_pack::CacheKey key = duck_pack::rect_key(q.vram, r);
    const size_t key_hash = duck_pack::CacheKeyHash{}(key);
    const duck_pack::RectHash* cached = s.p->rect_cache.find(key, key_hash);
    // Two bytes a word, charged on a rectangle cache miss even if the memo then answers. A region
    // of 64 x 256 words costs 32768 bytes, so 128 of them just fit the budget. The test below
    // comes before any hashing, so the region that breaks the limit is never read.
    if (!cached)
        hashed += (size_t)r.width * r.height * 2;
    if (++groups > kMaxGroups || hashed > kMaxHashedBytes) {
        s.over = true;
        return;
    }
    const uint64_t hash = cached ? cached->hash : fresh_hash(s.p, q, r, key, key_hash);
    const std::vector<size_t>* named = group_entries(grid, gi, hash);
    if (!named)
        return;
    for (size_t index : *named) {
        if (!examine(s))
            return;
        consider(s, index, (int32_t)t.x, (int32_t)t.y, r);
        if (s.over)
            return;
    }
}

void search_pages(Search& s, const Rect& qr)
{
    const HdTextureDrawQuery& q = *s.q;
    duck_pack::PageGrid& grid = s.p->page_grid[q.depth];
    if (grid.groups.empty())
        return;
    // A new visit number unmarks every group without touching the stamps. When the counter wraps,
    // old stamps could equal a reused number, so they are cleared and 0 is left to mean not
    // visited.
    if (++grid.visit == 0) {
        std::fill(grid.stamp.begin(), grid.stamp.end(), 0u);
        grid.visit = 1;
    }
    // The texels of the words the draw covers.
    const unsigned t0 = (qr.x - q.page_x) * s.expand, t1 = (qr.x + qr.width - q.page_x) * s.expand - 1;
    const unsigned v0 = qr.y - q.page_y, v1 = v0 + qr.height - 1;
    size_t groups = 0, hashed = 0;
    // The page is 16 x 16 cells of 16 texels each: texels 20 to 39 fall in columns 1 and 2.
    // Capping at 255 keeps the lookup inside the grid.
    for (unsigned cy = v0 / 16; cy <= std::min(v1, 255u) / 16 && !s.over; ++cy)
        for (unsigned cx = t0 / 16; cx <= std::min(t1, 255u) / 16 && !s.over; ++cx)
            for (uint32_t at = grid.cell_first[cy * 16 + cx]; at < grid.cell_first[cy * 16 + cx + 1]; ++at) {
                const uint32_t gi = grid.cell_groups[at];
                // A group is listed in every cell it touches; the stamp has it searched, and
                // charged to the budget, once per draw.
                if (grid.stamp[gi] == grid.visit)
                    continue;
                grid.stamp[gi] = grid.visit;
                search_group(s, qr, grid, gi, groups, hashed);
                if (s.over)
                    return;
            }
}

// True for entries that replace the same texels from the same source and palette. The
// semitransparent flag and the entry id are left out on purpose of this test, so a plain entry and
// its ST variant compare equal.
bool same_cover(const DuckTextureMatch& a, const DuckTextureMatch& b)
{
    return a.key.kind == b.key.kind && a.key.depth == b.key.depth && a.key.source_hash == b.key.source_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
           a.source_width == b.source_width && a.source_height == b.source_height && a.clip_u == b.clip_u &&
           a.clip_v == b.clip_v && a.clip_width == b.clip_width && a.clip_height == b.clip_height;
}

// Page parts come first, then larger sources, so a 16 x 16 page part precedes a 64 x 64 upload
// part. The entry id and clip position settle ties, so the order does not depend on how the search
// ran.
bool before(const DuckTextureMatch& a, const DuckTextureMatch& b)
{
    const bool pa = a.key.kind == DUCK_TEXTURE_KIND_PAGE, pb = b.key.kind == DUCK_TEXTURE_KIND_PAGE;
    if (pa != pb)
        return pa;
    const uint32_t sa = (uint32_t)a.source_width * a.source_height, sb = (uint32_t)b.source_width * b.source_height;
    if (sa != sb)
        return sa > sb;
    if (a.entry_id != b.entry_id)
        return a.entry_id < b.entry_id;
    if (a.clip_v != b.clip_v)
        return a.clip_v < b.clip_v;
    return a.clip_u < b.clip_u;
}

// With too little room nothing is written and the count stays at the caller's 0. Results are empty
// for any status but 1, so those answers fit even a capacity of 0.
int copy_out(const duck_pack::MatchCache& m, DuckTextureMatch* output, size_t capacity, size_t* out_count)
{
    if (capacity < m.results.size())
        return -1;
    std::copy(m.results.begin(), m.results.end(), output);
    *out_count = m.results.size();
    return m.status;
}

}  // namespace

namespace duck_pack {

// Flattens the page groups into the arrays the search walks. It appends, so the grids must start
// empty, and it keeps pointers into page_groups, which must not change while the grids are in use.
void index_page_groups(DuckTexturePack* p)
{
    for (unsigned d = 0; d < 3; ++d) {
        PageGrid& grid = p->page_grid[d];
        std::vector<uint32_t> cells[256];
        for (const auto& [key, g] : p->page_groups[d]) {
            (void)key;
            // A group past the page's 256 texels meets no draw.
            if (g.texels.x >= 256 || g.texels.y >= 256 || g.texels.width == 0 || g.texels.height == 0)
                continue;
            const uint32_t gi = (uint32_t)grid.groups.size();
            grid.groups.push_back(&g);
            grid.texels.push_back(g.texels);
            // The leading 0 gives every group a start and an end: groups with 2 and 3 hashes make
            // first 0, 2, 5.
            if (grid.first.empty())
                grid.first.push_back(0);
            std::vector<std::pair<uint64_t, const std::vector<size_t>*>> named;
            named.reserve(g.hashes.size());
            for (const auto& [h, list] : g.hashes)
                named.emplace_back(h, &list);
            std::sort(named.begin(), named.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [h, list] : named) {
                grid.hash.push_back(h);
                grid.entries.push_back(list);
            }
            grid.first.push_back((uint32_t)grid.hash.size());
            const unsigned x1 = std::min(g.texels.x + g.texels.width - 1, 255u);
            const unsigned y1 = std::min(g.texels.y + g.texels.height - 1, 255u);
            for (unsigned cy = g.texels.y / 16; cy <= y1 / 16; ++cy)
                for (unsigned cx = g.texels.x / 16; cx <= x1 / 16; ++cx)
                    cells[cy * 16 + cx].push_back(gi);
        }
        // Same layout for the cells: 257 offsets for 256 cells, so the last cell has an end as
        // well.
        grid.cell_first.assign(1, 0u);
        for (const std::vector<uint32_t>& cell : cells) {
            grid.cell_groups.insert(grid.cell_groups.end(), cell.begin(), cell.end());
            grid.cell_first.push_back((uint32_t)grid.cell_groups.size());
        }
        grid.stamp.assign(grid.groups.size(), 0u);
    }
}

bool query_rect(const HdTextureDrawQuery* q, Rect* out)
{
    // The depth must be checked here, as the searches use it as an array index without testing it
    // again.
    if (!q || !q->vram || q->vram_word_count < DUCK_TEXTURE_VRAM_WORDS || q->depth > 2 || q->u_last < q->u_first ||
        q->v_last < q->v_first || q->page_x >= 1024 || q->page_x % 64 != 0 || (q->page_y != 0 && q->page_y != 256))
        return false;
    const unsigned p = expansion(q->depth);
    // A page is 256 texels wide, so at one texel a word page_x 768 just fits and 832 would run
    // past the edge of VRAM.
    if (q->page_x + 256 / p > 1024)
        return false;
    // First and last texel are turned into words separately, so that partly covered words count:
    // at 4 texels a word, u 3 to 4 touches words 0 and 1, though it is only two texels.
    const Rect r{q->page_x + q->u_first / p, (unsigned)(q->page_y + q->v_first), q->u_last / p - q->u_first / p + 1u,
                 (unsigned)(q->v_last - q->v_first + 1)};
    if (!valid_rect(r))
        return false;
    *out = r;
    return true;
}

// Whether a change to t could alter the cached answer m. The whole page is tested and not just the
// drawn part, because a page region that meets the draw is hashed in full, including words outside
// the draw.
bool match_touched(const MatchCache& m, const Rect& t)
{
    const HdTextureDrawQuery& q = m.query;
    const unsigned p = expansion(q.depth);
    if (intersects(Rect{q.page_x, q.page_y, 256 / p, 256}, t))
        return true;
    if (q.depth < 2) {
        // The palette row is cut at the right edge of VRAM: at depth 1 a clut_x of 1008 leaves 16
        // words, not 256.
        const unsigned n = std::min(q.depth == 0 ? 16u : 256u, 1024u - q.clut_x);
        if (intersects(Rect{q.clut_x, q.clut_y, n, 1}, t))
            return true;
    }
    return false;
}

}  // namespace duck_pack

extern "C" {

// Returns 1 with the parts in output, 0 for no match or a query that query_rect rejects, 2 if a
// part's entry is ambiguous, and -1 for bad arguments, a spent budget, too little capacity or no
// memory. Parts are given only with 1.
int duck_texture_pack_match_parts(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, DuckTextureMatch* output,
                                  size_t capacity, size_t* out_count)
{
    if (out_count)
        *out_count = 0;
    if (!p || !q || !out_count || (!output && capacity != 0))
        return -1;
    Rect qr;
    if (!duck_pack::query_rect(q, &qr))
        return 0;
    const int st01 = st ? 1 : 0;
    const duck_pack::CacheKey key = duck_pack::match_key(*q, st01);
    const size_t key_hash = duck_pack::CacheKeyHash{}(key);
    // Misses and given-up searches are cached too, so a costly draw is not searched again each
    // time it repeats.
    if (const duck_pack::MatchCache* m = p->match_cache.find(key, key_hash))
        return copy_out(*m, output, capacity, out_count);
    try {
        Search s;
        s.p = p;
        s.q = q;
        s.expand = duck_pack::expansion(q->depth);
        s.shift = s.expand == 4 ? 2 : s.expand == 2 ? 1 : 0;
        search_uploads(s, qr);
        if (!s.over)
            search_pages(s, qr);
        if (s.over && !p->geometry_limit_reported) {
            duck_pack::note(p, "page candidate geometry/hash budget exceeded");
            p->geometry_limit_reported = true;
        }
        std::vector<DuckTextureMatch> parts;
        for (const DuckTextureMatch& c : s.found) {
            // One part is kept per cover. A variant matching the draw's transparency replaces one
            // that does not, whichever was found first; if only one variant exists it stays,
            // whatever its flag.
            auto kept = std::find_if(parts.begin(), parts.end(),
                                     [&](const DuckTextureMatch& k) { return same_cover(k, c); });
            if (kept == parts.end())
                parts.push_back(c);
            else if ((c.key.semitransparent ? 1 : 0) == st01 && (kept->key.semitransparent ? 1 : 0) != st01)
                *kept = c;
        }
        int status = 1;
        if (s.over || parts.size() > kMaxParts) {
            status = -1;
        } else if (parts.empty()) {
            status = 0;
        } else {
            // One ambiguous entry settles the status for the whole draw, even if the other parts
            // are clear.
            for (const DuckTextureMatch& m : parts)
                if (p->entries[m.entry_id - 1].ambiguous)
                    status = 2;
        }
        if (status != 1)
            parts.clear();
        std::sort(parts.begin(), parts.end(), before);
        // The key is still absent, since the search adds nothing to match_cache. put_absent
        // returns null for a limit of 0, so kMatchCacheMax must stay above 0 for the dereference
        // below.
        const duck_pack::MatchCache* kept = p->match_cache.put_absent(
            key, key_hash, duck_pack::MatchCache{*q, st01, status, std::move(parts)}, duck_pack::kMatchCacheMax);
        return copy_out(*kept, output, capacity, out_count);
    } catch (const std::bad_alloc&) {
        // Caught here so that no exception leaves the C interface; the count is still 0.
        return -1;
    }
}

// Narrows the parts to the single one that covers the whole draw. Parts covering only some of it
// give 0, and two that each cover all of it give 2.
int duck_texture_pack_match_draw(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, DuckTextureMatch* out)
{
    if (out)
        *out = DuckTextureMatch{};
    if (!p || !q || !out)
        return -1;
    DuckTextureMatch parts[kMaxParts];
    size_t n = 0;
    const int status = duck_texture_pack_match_parts(p, q, st, parts, kMaxParts, &n);
    if (status != 1)
        return status;
    const DuckTextureMatch* whole = nullptr;
    for (size_t i = 0; i < n; ++i) {
        const DuckTextureMatch& m = parts[i];
        // u_last and v_last are inclusive while the clip's far edge is exclusive, hence the strict
        // comparison.
        if (m.clip_u <= q->u_first && m.clip_v <= q->v_first && q->u_last < m.clip_u + m.clip_width &&
            q->v_last < m.clip_v + m.clip_height) {
            if (whole)
                return 2;
            whole = &m;
        }
    }
    if (!whole)
        return 0;
    *out = *whole;
    return 1;
}

int duck_texture_pack_match(DuckTexturePack* p, const HdTextureDrawQuery* q, DuckTextureMatch* out)
{
    // Prefers the plain variant, but an entry that exists only as semi-transparent can still be
    // returned.
    return duck_texture_pack_match_draw(p, q, 0, out);
}

}  // extern "C"
