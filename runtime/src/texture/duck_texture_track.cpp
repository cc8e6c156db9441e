// Upload tracking of the named-replacement pack: a snapshot ("source") of
// every recent CPU-to-VRAM upload, kept in step with VRAM as later writes
// overwrite, split or drop it and as copies land on it, inside a byte
// budget with the oldest snapshot evicted first.
//
// Invalidation first only tests whether it touches anything, so the common
// write over untracked VRAM changes nothing and allocates nothing.
#include <algorithm>
#include <new>
#include <unordered_map>

#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"

namespace {

using duck_pack::Rect;
using duck_pack::Source;
using duck_pack::Upload;

bool usable(const uint16_t* vram, size_t count)
{
    return vram && count >= DUCK_TEXTURE_VRAM_WORDS;
}

// A palette is one row high and one word per entry, so its width is the palette size. The row is
// not wrapped at the right edge.
Rect palette_row(const duck_pack::Observation& o)
{
    return Rect{o.clut_x, o.clut_y, o.palette_size, 1};
}

// A page goes stale through its texel words or through a palette that some draw used with it. Only
// depths 0 and 1 read a palette, so the palette fields of a depth 2 observation are ignored.
bool page_touched(const duck_pack::PageSource& page, const Rect& t)
{
    if (duck_pack::intersects(page.source->rect, t))
        return true;
    for (const duck_pack::Observation& o : page.source->records)
        if (o.depth < 2 && duck_pack::intersects(palette_row(o), t))
            return true;
    return false;
}

// The bytes come off before the erase, while the index still names this source. Two bytes per word
// is the same charge capture_source makes. Uploads and pages that refer to the source must be gone
// already, or they would hold words the budget no longer counts.
void drop_source(DuckTexturePack* p, size_t at)
{
    p->snapshot_bytes -= p->sources[at]->words.size() * 2;
    p->sources.erase(p->sources.begin() + (std::ptrdiff_t)at);
}

// Sources that nothing refers to any more leave once their dumps are queued.
void retire_unused(DuckTexturePack* p)
{
    // The index moves on only when a source stays, because an erase shifts the next one into the
    // same place.
    for (size_t i = 0; i < p->sources.size();) {
        // The list's own reference is the only one left.
        if (p->sources[i].use_count() != 1) {
            ++i;
            continue;
        }
        if (duck_pack::finalize_source(p, *p->sources[i], false)) {
            drop_source(p, i);
            continue;
        }
        // Only the first failure is kept as text. The source stays in the list, still charged to
        // the budget, and is tried again on the next pass.
        if (p->lifecycle_error.empty())
            p->lifecycle_error = "texture dump could not be finalized";
        ++i;
    }
}

// Takes one non-empty, unwrapped rectangle out of everything tracked. It sets released when an
// upload or page lost its hold on a source and never clears it, so the caller can gather the
// answer over several rectangles and retire sources once.
void cut(DuckTexturePack* p, const Rect& t, bool& released)
{
    const uint32_t max_splits = p->config.max_vram_write_splits;
    // Looking first avoids building a new list when only pages or cached results are touched.
    bool hit = false;
    for (const Upload& u : p->uploads)
        hit = hit || duck_pack::intersects(u.active, t);
    if (hit) {
        std::vector<Upload> kept;
        kept.reserve(p->uploads.size());
        for (Upload& u : p->uploads) {
            const Rect i = duck_pack::intersection(u.active, t);
            if (i.width == 0 || i.height == 0) {
                // Earlier splits can make the new list longer than the old one, so even an
                // untouched upload is dropped once the list is full.
                if (kept.size() >= duck_pack::kMaxUploads)
                    released = true;
                else
                    kept.push_back(std::move(u));
                continue;
            }
            released = true;
            const Rect& a = u.active;
            // The upload goes whole when it has used up its splits, when nothing of it would
            // remain, or when four more pieces might not fit under the limit.
            if (u.splits >= max_splits || duck_pack::contains(t, a) || kept.size() > duck_pack::kMaxUploads - 4)
                continue;
            // Full-width strips above and below the hole, then the left and right parts at the
            // height of the hole, so no two pieces overlap. Cutting {16,16,16,16} out of
            // {0,0,64,64} gives {0,0,64,16}, {0,32,64,32}, {0,16,16,16} and {32,16,32,16}. A side
            // the hole reaches gives an empty piece, which is skipped below.
            const Rect pieces[4] = {
                {a.x, a.y, a.width, i.y - a.y},
                {a.x, i.y + i.height, a.width, a.y + a.height - i.y - i.height},
                {a.x, i.y, i.x - a.x, i.height},
                {i.x + i.width, i.y, a.x + a.width - i.x - i.width, i.height},
            };
            // The pieces share the old source and only narrow the active part, so a split copies
            // no words.
            for (const Rect& piece : pieces)
                if (piece.width != 0 && piece.height != 0)
                    kept.push_back(Upload{u.source, piece, u.splits + 1});
        }
        // The old list dies at the end of this block and gives up its references, which
        // retire_unused relies on when it looks for a use count of one.
        p->uploads.swap(kept);
        ++p->uploads_version;
    }
    const size_t before = p->pages.size();
    // Pages are not split: a touched one is dropped whole.
    p->pages.erase(std::remove_if(p->pages.begin(), p->pages.end(),
                                  [&](const duck_pack::PageSource& page) { return page_touched(page, t); }),
                   p->pages.end());
    released = released || p->pages.size() != before;
    p->rect_cache.erase_if([&](const duck_pack::RectHash& c) { return duck_pack::intersects(c.rect, t); });
    p->match_cache.erase_if([&](const duck_pack::MatchCache& m) { return duck_pack::match_touched(m, t); });
}

// Takes coordinates that may run over the VRAM edges and wraps them. The revision moves only when
// something tracked or cached was touched.
void invalidate(DuckTexturePack* p, unsigned x, unsigned y, unsigned w, unsigned h)
{
    if (w == 0 || h == 0)
        return;
    // A size beyond the whole VRAM cannot be split into the four rectangles below, so all tracking
    // is dropped instead.
    if (w > 1024 || h > 512) {
        duck_texture_pack_reset_tracking(p);
        return;
    }
    x %= 1024;
    y %= 512;
    // The write is split where it crosses the right or bottom edge. With x = 1000 and w = 100, 24
    // words lie before the edge and 76 continue at x = 0. Parts that do not exist have zero width
    // or height.
    const unsigned w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    const Rect touched[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    // The hash memo hears of each write before the early return below, since words can change
    // under its hashes even where no upload or page lies.
    for (const Rect& t : touched)
        p->hash_memo.note_write(t.x, t.y, t.width, t.height);
    bool any = false;
    for (const Rect& t : touched) {
        if (t.width == 0 || t.height == 0)
            continue;
        for (const Upload& u : p->uploads)
            any = any || duck_pack::intersects(u.active, t);
        for (const duck_pack::PageSource& page : p->pages)
            any = any || page_touched(page, t);
        any = any || p->rect_cache.any([&](const duck_pack::RectHash& c) { return duck_pack::intersects(c.rect, t); });
        any = any || p->match_cache.any([&](const duck_pack::MatchCache& m) { return duck_pack::match_touched(m, t); });
    }
    if (!any)
        return;
    ++p->revision;
    bool released = false;
    try {
        for (const Rect& t : touched)
            if (t.width != 0 && t.height != 0)
                cut(p, t, released);
        if (released)
            retire_unused(p);
    } catch (const std::bad_alloc&) {
        // The cut may already have moved uploads out of the list when memory ran out, so what is
        // left cannot be kept. Forgetting everything loses matches but leaves no entry that
        // disagrees with VRAM.
        p->uploads.clear();
        ++p->uploads_version;
        p->pages.clear();
        p->rect_cache.clear();
        p->match_cache.clear();
    }
}

}  // namespace

namespace duck_pack {

// The rectangle must lie inside VRAM, as rows are read without wrapping. New sources go to the
// back, so the front is the oldest. The caller adds the upload or page itself; until then nothing
// in those lists refers to the source.
std::shared_ptr<Source> capture_source(DuckTexturePack* p, const Rect& rect, const uint16_t* vram, uint8_t kind)
{
    const size_t bytes = (size_t)rect.width * rect.height * 2;
    // Even an empty list could not make room for this, so nothing is evicted for it.
    if (bytes > p->snapshot_budget) {
        p->lifecycle_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    for (;;) {
        // The upload limit is tested here too, so that the caller still has room to add one.
        if (p->snapshot_bytes + bytes <= p->snapshot_budget && p->uploads.size() < kMaxUploads &&
            p->sources.size() < kMaxSources) {
            auto s = std::make_shared<Source>();
            s->rect = rect;
            s->kind = kind;
            s->dump_owner = p;
            s->words.resize((size_t)rect.width * rect.height);
            for (unsigned row = 0; row < rect.height; ++row)
                std::copy_n(vram + (size_t)(rect.y + row) * 1024 + rect.x, rect.width,
                            s->words.begin() + (std::ptrdiff_t)row * rect.width);
            s->hash = duck_texture_hash_words_le(s->words.data(), s->words.size());
            p->sources.push_back(s);
            p->snapshot_bytes += bytes;
            return s;
        }
        if (p->sources.empty())
            return nullptr;
        // The list's own reference keeps this pointer valid until drop_source. Uploads and pages
        // cut from the source must leave first, since they would otherwise keep its words alive
        // outside the budget.
        Source* oldest = p->sources.front().get();
        if (!finalize_source(p, *oldest, false))
            return nullptr;
        p->uploads.erase(std::remove_if(p->uploads.begin(), p->uploads.end(),
                                        [&](const Upload& u) { return u.source.get() == oldest; }),
                         p->uploads.end());
        ++p->uploads_version;
        p->pages.erase(std::remove_if(p->pages.begin(), p->pages.end(),
                                      [&](const PageSource& g) { return g.source.get() == oldest; }),
                       p->pages.end());
        drop_source(p, 0);
        // A cached result may rest on an upload or page that has just been removed.
        p->match_cache.clear();
    }
}

}  // namespace duck_pack

extern "C" {

// VRAM must already hold the uploaded words, because the snapshot is copied from it during this
// call. Returns 1 only when a snapshot was taken.
int duck_texture_pack_track_upload(DuckTexturePack* p, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                   const uint16_t* vram, size_t count)
{
    if (!p)
        return 0;
    try {
        // This runs before the rectangle is checked, so an upload that cannot be tracked still
        // removes what it overwrote.
        invalidate(p, x, y, w, h);
        const Rect r{x, y, w, h};
        if (!usable(vram, count) || !duck_pack::valid_rect(r))
            return 0;
        Rect want = r;
        // Joins an upload that continues the previous one, as when an image is sent in strips.
        // After a 64 x 10 upload at y = 0, a 64 x 1 upload at the same x and y = 10 becomes one 64
        // x 11 source. The size limits apply to the new strip, not to the joined result.
        if (!p->uploads.empty()) {
            const Upload& prev = p->uploads.back();
            const Rect s = prev.source->rect;
            const bool down = h <= p->config.max_vram_write_coalesce_height && s.x == x && s.width == w &&
                              s.y + s.height == y;
            const bool right = w <= p->config.max_vram_write_coalesce_width && s.y == y && s.height == h &&
                               s.x + s.width == x;
            // An upload that was cut no longer matches its whole rectangle in VRAM, and a source
            // marked used is left as it is.
            if (prev.splits == 0 && !prev.source->used && (down || right)) {
                want = duck_pack::united(s, r);
                // The old upload leaves before the larger one is captured, so its bytes can be
                // freed first. Its rectangle was copied into s because prev is not valid after the
                // pop.
                p->uploads.pop_back();
                ++p->uploads_version;
                retire_unused(p);
            }
        }
        std::shared_ptr<Source> src = duck_pack::capture_source(p, want, vram, 0);
        if (!src)
            return 0;
        p->uploads.push_back(Upload{std::move(src), want, 0});
        ++p->uploads_version;
        // Draws cached before this upload were matched without it.
        p->match_cache.clear();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void duck_texture_pack_invalidate(DuckTexturePack* p, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    if (p)
        invalidate(p, x, y, w, h);
}

// First half of a VRAM copy, called before the words move; duck_texture_pack_end_copy follows once
// they have. Returns 1 when an end is expected.
int duck_texture_pack_begin_copy(DuckTexturePack* p, uint16_t sx, uint16_t sy, uint16_t dx, uint16_t dy, uint16_t w,
                                 uint16_t h, const uint16_t* vram, size_t count)
{
    if (!p)
        return 0;
    if (!usable(vram, count)) {
        // The words may still have changed under the kept hashes.
        p->hash_memo.forget();
        return 0;
    }
    // Clears what is left of an earlier copy that was never ended.
    p->copy_updates.clear();
    p->copy_pending = false;
    const Rect s{sx, sy, w, h}, d{dx, dy, w, h};
    if (!duck_pack::valid_rect(s) || !duck_pack::valid_rect(d)) {
        invalidate(p, dx, dy, w, h);
        return 0;
    }
    try {
        if (p->config.convert_copies_to_writes) {
            // Observed dumps are handed over while the snapshots they were made on are still in
            // place.
            for (Upload& u : p->uploads)
                if (duck_pack::intersects(u.active, d) && !duck_pack::finalize_source(p, *u.source, false))
                    return 0;
            // An upload that wholly contains the destination is taken again after the copy instead
            // of being cut. Its rectangle, intact part and split count are noted because the
            // upload itself is removed next.
            for (const Upload& u : p->uploads)
                if (duck_pack::contains(u.active, d))
                    p->copy_updates.push_back(duck_pack::CopyUpdate{u.source->rect, u.active, u.splits});
            const size_t before = p->uploads.size();
            // Must come before the invalidation, which would otherwise split these uploads around
            // the destination.
            p->uploads.erase(std::remove_if(p->uploads.begin(), p->uploads.end(),
                                            [&](const Upload& u) { return duck_pack::contains(u.active, d); }),
                             p->uploads.end());
            ++p->uploads_version;
            if (p->uploads.size() != before)
                retire_unused(p);
        }
        invalidate(p, dx, dy, w, h);
        p->copy_destination = d;
        p->copy_pending = true;
        return 1;
    } catch (const std::bad_alloc&) {
        p->copy_updates.clear();
        return 0;
    }
}

// Second half of a copy: VRAM must now hold the copied words. Without a pending begin it does
// nothing.
int duck_texture_pack_end_copy(DuckTexturePack* p, const uint16_t* vram, size_t count)
{
    if (!p || !p->copy_pending || !usable(vram, count))
        return 0;
    // Cleared first, so a failed end cannot be repeated.
    p->copy_pending = false;
    try {
        for (const duck_pack::CopyUpdate& c : p->copy_updates) {
            // The whole original rectangle is read again, since the intact part is kept as a
            // region of that source. The old split count carries over, so copies do not renew an
            // upload's allowance.
            std::shared_ptr<Source> src = duck_pack::capture_source(p, c.original, vram, 0);
            if (!src) {
                p->copy_updates.clear();
                return 0;
            }
            p->uploads.push_back(Upload{std::move(src), c.active, c.splits});
            ++p->uploads_version;
        }
    } catch (const std::bad_alloc&) {
        p->copy_updates.clear();
        return 0;
    }
    p->copy_updates.clear();
    p->match_cache.clear();
    ++p->revision;
    return 1;
}

void duck_texture_pack_reset_tracking(DuckTexturePack* p)
{
    if (!p)
        return;
    p->uploads.clear();
    ++p->uploads_version;
    p->pages.clear();
    p->copy_updates.clear();
    p->copy_pending = false;
    // If the dumps cannot be flushed, the sources stay, and so do their byte and record counts,
    // which must match the list.
    const bool flushed = duck_texture_pack_flush_dumps(p, nullptr, 0) == 1;
    if (flushed) {
        p->sources.clear();
        p->snapshot_bytes = 0;
        p->palette_records = 0;
    }
    p->rect_cache.clear();
    p->hash_memo.forget();
    p->match_cache.clear();
    ++p->revision;
}

// Gives dst its own deep copy of the tracking in src. The new lists are built aside and swapped in
// at the end, so a failure leaves the uploads and pages of dst as they were.
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, const DuckTexturePack* src)
{
    if (!dst || !src)
        return 0;
    if (dst == src)
        return 1;
    try {
        // Maps each source to its clone, so uploads cut from one source still share one afterwards
        // and its bytes count once. Four pieces of a 64 x 64 source cost 8192 bytes, not 32768.
        std::unordered_map<const Source*, std::shared_ptr<Source>> clones;
        std::deque<std::shared_ptr<Source>> sources;
        size_t bytes = 0, records = 0;
        const bool same_root = dst->root == src->root;
        auto clone = [&](const std::shared_ptr<Source>& s) {
            auto found = clones.find(s.get());
            if (found != clones.end())
                return found->second;
            auto c = std::make_shared<Source>(*s);
            c->dump_owner = dst;
            // Under another root the copied observations are marked as still to be dumped.
            if (!same_root && !c->records.empty())
                c->dump_dirty = true;
            bytes += c->words.size() * 2;
            records += c->records.size();
            clones.emplace(s.get(), c);
            // Clones are listed in the order uploads, then pages, first refer to them, which
            // becomes their eviction order in dst. A source that neither refers to is not copied.
            sources.push_back(c);
            return c;
        };
        std::vector<Upload> uploads;
        uploads.reserve(src->uploads.size());
        for (const Upload& u : src->uploads)
            uploads.push_back(Upload{clone(u.source), u.active, u.splits});
        std::vector<duck_pack::PageSource> pages;
        pages.reserve(src->pages.size());
        for (const duck_pack::PageSource& g : src->pages)
            pages.push_back(duck_pack::PageSource{clone(g.source), g.depth, g.clut_x, g.clut_y});
        if (bytes > dst->snapshot_budget)
            return 0;
        // The dumps of dst's own sources must be out before those sources are replaced.
        if (duck_texture_pack_flush_dumps(dst, nullptr, 0) != 1)
            return 0;
        dst->uploads.swap(uploads);
        ++dst->uploads_version;
        dst->pages.swap(pages);
        dst->sources.swap(sources);
        dst->snapshot_bytes = bytes;
        dst->palette_records = records;
        dst->copy_updates.clear();
        dst->copy_pending = false;
        dst->rect_cache.clear();
        dst->hash_memo.forget();
        dst->match_cache.clear();
        // With one root, both packs then share the record of names already dumped.
        if (same_root)
            dst->dump_history = src->dump_history;
        ++dst->revision;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
