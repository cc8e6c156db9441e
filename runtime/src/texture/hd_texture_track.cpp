// Hash-list VRAM upload tracking.
//
// Each CPU-to-VRAM upload is kept as the fragments of VRAM that still hold
// its words: coordinates wrap at 1024 x 512, so one upload starts as 1, 2
// or 4 rectangles, and every later write cuts its rectangle out of the
// older uploads (a cut leaves up to four bands). A 32 x 32-word grid of
// 512 cells lists the uploads whose bounds touch each cell, and one bounds
// rectangle over all of them rejects writes far from any texture at once.
// The grid is kept per upload (added, refreshed or removed as that upload
// changes), never rebuilt on the way of a draw. Tracking stays within the
// limits of its saved blob: past 8,192 uploads or 262,144 fragments the
// oldest uploads are forgotten first.
#include <algorithm>
#include <cstdio>

#include "texture/hd_texture_pack_internal.h"

namespace hd_pack {

// Keeps a record of which parts of past uploads still stand in VRAM. Tracking an upload first
// invalidates its target area and then lists the new record, so it starts without overlap with
// older ones. Invalidation finds candidates through the grid, cuts their fragments and indexes
// each changed upload again. The uploads vector owns the records, while the grid, serial map,
// bounds and counters are derived from it and have to change with it. A replaced list gets all of
// these rebuilt in one pass.
void physical_fragments(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::vector<Fragment>& out)
{
    if (width == 0 || height == 0 || width > 1024 || height > 512)
        return;
    // Start positions wrap by masking, and the size guard ensures that one extra piece per axis is
    // enough. With x = 1020 and width 8, the columns are {1020, 4} and {0, 4}, and the second
    // starts at source column 4.
    const uint32_t px = x & 0x3FF, py = y & 0x1FF;
    const uint32_t fw = std::min(width, 1024 - px), fh = std::min(height, 512 - py);
    const uint32_t cols[2][2] = {{px, fw}, {0, width - fw}};
    const uint32_t rows[2][2] = {{py, fh}, {0, height - fh}};
    uint32_t sy = 0;
    for (const auto& r : rows) {
        uint32_t sx = 0;
        for (const auto& c : cols) {
            if (c[1] && r[1])
                out.push_back(Fragment{Rect{c[0], r[0], c[1], r[1]}, sx, sy});
            sx += c[1];
        }
        sy += r[1];
    }
}

// The bands above and below take the full width, and the side pieces only the rows of the cut, so
// no two pieces overlap. Cutting 2 x 2 at (4, 4) from 10 x 10 at (0, 0) leaves 40 + 40 + 8 + 8 =
// 96 words.
void subtract_fragment(const Fragment& f, const Rect& c, std::vector<Fragment>& out)
{
    const Rect& r = f.rect;
    if (!intersects(r, c)) {
        out.push_back(f);
        return;
    }
    // The overlap found above ensures left < right and top < bottom, so none of the piece sizes
    // below can wrap.
    const uint32_t left = std::max(r.x, c.x), right = std::min(r.x + r.width, c.x + c.width);
    const uint32_t top = std::max(r.y, c.y), bottom = std::min(r.y + r.height, c.y + c.height);
    const Rect pieces[4] = {
        {r.x, r.y, r.width, top - r.y},
        {r.x, bottom, r.width, r.y + r.height - bottom},
        {r.x, top, left - r.x, bottom - top},
        {right, top, r.x + r.width - right, bottom - top},
    };
    // The source position moves by the same distance as the piece, so each remaining word still
    // maps to its own place in the uploaded image.
    for (const Rect& p : pieces)
        if (!empty(p))
            out.push_back(Fragment{p, f.source_x + (p.x - r.x), f.source_y + (p.y - r.y)});
}

Rect fragment_bounds(const std::vector<Fragment>& fragments)
{
    // Without this return the sentinels would reach the subtraction and wrap; the zero rectangle
    // is what empty() recognises.
    if (fragments.empty())
        return Rect{};
    uint32_t x0 = 0xFFFFFFFFu, y0 = 0xFFFFFFFFu, x1 = 0, y1 = 0;
    for (const Fragment& f : fragments) {
        x0 = std::min(x0, f.rect.x);
        y0 = std::min(y0, f.rect.y);
        x1 = std::max(x1, f.rect.x + f.rect.width);
        y1 = std::max(y1, f.rect.y + f.rect.height);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

namespace {

Rect rect_union(const Rect& a, const Rect& b)
{
    // An empty side is skipped because its zero rectangle would otherwise stretch the union to the
    // origin.
    if (empty(a))
        return b;
    if (empty(b))
        return a;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Cells a rectangle touches: columns c0..c1, rows r0..r1.
void cell_range(const Rect& r, uint32_t& c0, uint32_t& c1, uint32_t& r0, uint32_t& r1)
{
    // Needs a non-empty rectangle, since width - 1 would wrap at 0. The last word decides the end
    // cell: x = 16 with width 16 ends at word 31 and stays in column 0.
    c0 = r.x / 32;
    c1 = std::min(31u, (r.x + r.width - 1) / 32);
    r0 = r.y / 32;
    r1 = std::min(15u, (r.y + r.height - 1) / 32);
}

// A union can only grow, so after a removal the bounds are computed afresh from the remaining
// uploads.
void refresh_bounds(HdTexturePack* pack)
{
    Rect b{};
    for (const auto& u : pack->uploads)
        b = rect_union(b, u->bounds);
    pack->upload_bounds = b;
}

// Erases the uploads left without fragments, keeping the order.
void sweep_empty(HdTexturePack* pack)
{
    // Erasing frees the records, so they must have left the index already; upload_by_serial holds
    // raw pointers to them.
    auto& ups = pack->uploads;
    const size_t before = ups.size();
    ups.erase(std::remove_if(ups.begin(), ups.end(), [](const std::unique_ptr<Upload>& u) { return u->fragments.empty(); }),
              ups.end());
    if (ups.size() != before)
        refresh_bounds(pack);
}

void drop_oldest_past_limits(HdTexturePack* pack)
{
    auto& ups = pack->uploads;
    size_t drop = 0;
    // Counts the whole prefix first so that the vector is shifted once. With 8,193 uploads and few
    // fragments, drop ends at 1.
    while (drop < ups.size() && (ups.size() - drop > kMaxUploads || pack->fragment_total > kMaxFragments)) {
        upload_index_remove(pack, ups[drop].get());
        pack->fragment_total -= ups[drop]->fragments.size();
        ++drop;
    }
    if (drop) {
        ups.erase(ups.begin(), ups.begin() + (ptrdiff_t)drop);
        refresh_bounds(pack);
    }
}

}  // namespace

// Cells come from the bounds, not the fragments, so a cell may list an upload with no words left
// in it and users of the grid must test again. Fragment totals and the overall bounds are left to
// the caller.
void upload_index_add(HdTexturePack* pack, Upload* u)
{
    if (u->fragments.empty() || empty(u->bounds))
        return;
    uint32_t c0, c1, r0, r1;
    cell_range(u->bounds, c0, c1, r0, r1);
    pack->upload_by_serial[u->serial] = u;
    pack->indexed_in_pack += pack->texture_hashes.count(u->hash);
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) {
            const uint16_t cell = (uint16_t)(c + 32 * r);
            pack->upload_index[cell].push_back(u->serial);
            u->index_tiles.push_back(cell);
        }
}

// Works from the recorded cells because the bounds may have shrunk since the upload was added, as
// they have during invalidation.
void upload_index_remove(HdTexturePack* pack, Upload* u)
{
    for (uint16_t cell : u->index_tiles) {
        auto& list = pack->upload_index[cell];
        auto it = std::find(list.begin(), list.end(), u->serial);
        if (it != list.end())
            list.erase(it);
    }
    u->index_tiles.clear();
    // The counter drops only if the serial was still mapped, so a second removal has no effect.
    // texture_hashes must be the same as when the upload was added, or the counter drifts.
    if (pack->upload_by_serial.erase(u->serial))
        pack->indexed_in_pack -= pack->texture_hashes.count(u->hash);
}

void upload_index_rebuild(HdTexturePack* pack)
{
    for (auto& cell : pack->upload_index)
        cell.clear();
    pack->upload_by_serial.clear();
    pack->upload_bounds = Rect{};
    pack->fragment_total = 0;
    pack->indexed_in_pack = 0;
    for (auto& u : pack->uploads) {
        // The cell lists were just emptied, so old cell numbers are stale and would pile up beside
        // the new ones.
        u->index_tiles.clear();
        upload_index_add(pack, u.get());
        pack->upload_bounds = rect_union(pack->upload_bounds, u->bounds);
        pack->fragment_total += u->fragments.size();
    }
}

void tracking_replace(HdTexturePack* pack, std::vector<std::unique_ptr<Upload>>&& uploads, uint64_t next_serial)
{
    // This frees the old records while upload_by_serial still points at them, so no lookup may
    // happen before the rebuild.
    pack->uploads = std::move(uploads);
    pack->next_upload_serial = next_serial;
    upload_index_rebuild(pack);
}

void upload_index_collect(const HdTexturePack* pack, const Rect* rects, size_t count, std::vector<uint64_t>& out)
{
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        if (empty(rects[i]))
            continue;
        uint32_t c0, c1, r0, r1;
        cell_range(rects[i], c0, c1, r0, r1);
        for (uint32_t r = r0; r <= r1; ++r)
            for (uint32_t c = c0; c <= c1; ++c)
                for (uint64_t s : pack->upload_index[c + 32 * r])
                    out.push_back(s);
    }
    // An upload spanning several cells was gathered once for each, so equal serials are made
    // adjacent and then reduced to one.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace hd_pack

using namespace hd_pack;

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width_words, uint16_t height)
{
    if (!pack || width_words == 0 || height == 0 || width_words > 1024 || height > 512 || empty(pack->upload_bounds))
        return;
    // A wrapping write skips the quick test, because its unwrapped rectangle misses the part at
    // the opposite edge: x = 1020 with width 8 also writes columns 0..3.
    const bool wraps = (uint32_t)x + width_words > 1024 || (uint32_t)y + height > 512;
    if (!wraps && !intersects(Rect{x, y, width_words, height}, pack->upload_bounds))
        return;
    std::vector<Fragment> pieces;
    physical_fragments(x, y, width_words, height, pieces);
    Rect rects[4];
    const size_t n = pieces.size();
    for (size_t i = 0; i < n; ++i)
        rects[i] = pieces[i].rect;
    // Kept between calls: a draw's invalidation allocates nothing once warm.
    thread_local std::vector<uint64_t> candidates;
    thread_local std::vector<Fragment> next;
    upload_index_collect(pack, rects, n, candidates);
    bool emptied = false;
    // Loops over a copy of the serials, since removing and adding uploads below edits the cell
    // lists themselves.
    for (uint64_t serial : candidates) {
        auto found = pack->upload_by_serial.find(serial);
        if (found == pack->upload_by_serial.end())
            continue;
        Upload* u = found->second;
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            // Tested again for each piece, because an earlier one may have shrunk or emptied this
            // upload.
            if (u->fragments.empty() || !intersects(rects[i], u->bounds))
                continue;
            next.clear();
            next.reserve(u->fragments.size() + 4);
            for (const Fragment& f : u->fragments)
                subtract_fragment(f, rects[i], next);
            pack->fragment_total += next.size();
            pack->fragment_total -= u->fragments.size();
            // Swapping leaves the old fragment storage in next, ready for reuse by the following
            // cut.
            u->fragments.swap(next);
            u->bounds = fragment_bounds(u->fragments);
            changed = true;
        }
        if (!changed)
            continue;
        // The old cells are dropped before the new bounds are indexed. An emptied upload stays in
        // the list, unindexed, until the sweep after the loop.
        upload_index_remove(pack, u);
        if (u->fragments.empty())
            emptied = true;
        else
            upload_index_add(pack, u);
    }
    if (emptied)
        sweep_empty(pack);
    // A write can also raise the fragment total, as one cut may turn a fragment into four, so the
    // limits are enforced here too.
    drop_oldest_past_limits(pack);
}

int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width_words, uint16_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* out_texture_hash)
{
    if (out_texture_hash)
        *out_texture_hash = 0;
    if (!pack || !words || width_words == 0 || height == 0 || width_words > 1024 || height > 512 ||
        word_count < (size_t)width_words * height)
        return 0;
    const uint32_t hash = hd_texture_crc32_words_le(words, (size_t)width_words * height);
    // Must come before the new record is listed, or the upload would cut itself away. It also
    // precedes the serial test, so older uploads lose the overwritten words even if this one
    // cannot be tracked.
    hd_texture_pack_invalidate(pack, x, y, width_words, height);
    // A loaded blob may have spent the serials; wrapping would reuse them
    // and leave a next serial of 0 that no blob may carry.
    if (pack->next_upload_serial == UINT64_MAX)
        return 0;
    std::unique_ptr<Upload> u(new Upload());
    u->serial = pack->next_upload_serial++;
    u->hash = hash;
    u->width = width_words;
    u->height = height;
    physical_fragments(x, y, width_words, height, u->fragments);
    u->bounds = fragment_bounds(u->fragments);
    pack->upload_bounds = rect_union(pack->upload_bounds, u->bounds);
    pack->fragment_total += u->fragments.size();
    // The index may keep this pointer, because moving the unique_ptr into the list does not move
    // the record.
    upload_index_add(pack, u.get());
    pack->uploads.push_back(std::move(u));
    drop_oldest_past_limits(pack);
    if (out_texture_hash)
        *out_texture_hash = hash;
    return 1;
}

// next_upload_serial is left alone, so serials given out before the reset are not used again. The
// catalogue stays as well.
void hd_texture_pack_reset_tracking(HdTexturePack* pack)
{
    if (!pack)
        return;
    pack->uploads.clear();
    for (auto& cell : pack->upload_index)
        cell.clear();
    pack->upload_by_serial.clear();
    pack->upload_bounds = Rect{};
    pack->fragment_total = 0;
    pack->indexed_in_pack = 0;
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Lists uploads from newest to oldest, each with its first fragment holding the point. The objects
// are separated by commas without enclosing brackets, and the result is their count.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    out[0] = 0;
    if (!pack)
        return 0;
    size_t len = 0;
    int written = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        const Upload& u = **it;
        const Fragment* hit = nullptr;
        for (const Fragment& f : u.fragments)
            if (contains_point(f.rect, x, y)) {
                hit = &f;
                break;
            }
        if (!hit)
            continue;
        const int n = std::snprintf(out + len, cap - len,
                                    "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                    "\"src\":[%u,%u],\"in_pack\":%d}",
                                    written ? "," : "", (unsigned long long)u.serial, u.hash, (unsigned)u.width,
                                    (unsigned)u.height, hit->rect.x, hit->rect.y, hit->rect.width, hit->rect.height,
                                    hit->source_x, hit->source_y, hd_texture_pack_has_texture(pack, u.hash));
        // snprintf returns the length it wanted, so n at or above the room left means a truncated
        // object. Ending the string at len removes it and keeps the earlier ones whole.
        if (n < 0 || (size_t)n >= cap - len) {
            out[len] = 0;
            break;
        }
        len += (size_t)n;
        ++written;
    }
    return written;
}
