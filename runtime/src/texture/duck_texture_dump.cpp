// Texture dumps of the named-replacement pack. Each textured draw records
// which part of a tracked source it sampled, at which depth, through which
// palette and whether semi-transparently; those records become RGBA images
// named by the replacement-name scheme (so a dump moved into replacements/
// replaces the very texture it came from), which the pack's worker writes
// as PNGs into dumps/.
//
// A file is created exclusively under a temporary name and published
// without replacing anything, so two writers never overwrite or half-write
// a dump. A name counts as dumped only once its file is there; a failed
// write is tried again later. The draw path does no file work and a
// checkpoint never waits for queue room; a source that leaves while its
// dumps cannot be queued drops them (counted, noted once) rather than
// holding up tracking.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "png_writer.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

using duck_pack::Dump;
using duck_pack::DumpHistory;
using duck_pack::Image;
using duck_pack::Observation;
using duck_pack::Rect;
using duck_pack::Source;
using duck_pack::Worker;

// Limit on observations across all sources of a pack, counted in palette_records.
constexpr size_t kMaxRecords = 8192;
constexpr size_t kQueueDumps = 8;
// Both queue limits apply: with 31 MiB counted, a 2 MiB image has to wait even if only one dump is
// queued.
constexpr size_t kQueueBytes = 32u << 20;

// Suffix for temporary names, shared by the workers of all packs and therefore atomic. Starting
// from the clock makes it unlikely to meet a temporary file left by an earlier run, which
// exclusive creation would refuse.
std::atomic<uint64_t> dump_sequence{(uint64_t)std::chrono::steady_clock::now().time_since_epoch().count()};
// Shared by all packs' workers, so only one PNG is encoded at a time.
std::mutex png_writer_mutex;

// Text too long for the buffer is cut and still terminated. A null buffer or zero capacity means
// the caller wants no text.
void error_text(char* error, size_t capacity, const std::string& text)
{
    if (error && capacity > 0)
        std::snprintf(error, capacity, "%s", text.c_str());
}

// Pending names count as well as published ones, so a dump that is queued or being written is not
// queued a second time.
bool known(DumpHistory& h, const std::string& name)
{
    std::lock_guard<std::mutex> g(h.mutex);
    return h.names.count(name) != 0 || h.pending.count(name) != 0;
}

// Ends a name's pending state. Only a published name is remembered; a failed one becomes new again
// and can be queued later.
void settle_name(DumpHistory& h, const std::string& name, bool published)
{
    std::lock_guard<std::mutex> g(h.mutex);
    h.pending.erase(name);
    if (!published || h.names.count(name))
        return;
    // names and order hold the same entries, and the oldest is forgotten at the limit. If a
    // forgotten name is dumped again, write_dump finds its file and publishes the name without
    // writing.
    if (h.order.size() >= duck_pack::kDumpHistoryMax) {
        h.names.erase(h.order.front());
        h.order.pop_front();
    }
    h.names.insert(name);
    h.order.push_back(name);
}

// Yes also covers a name that was already known. Full can be tried again later; Refused means an
// earlier write left an error.
enum class Queued { Yes, Full, Refused };

// Queues the dump named name, of bytes bytes, that build() makes; wait:
// block until the queue has room (false: give up when it is full). The
// image is made only once the name is new and the queue has room for it,
// and outside the worker's lock.
template <class Build>
Queued enqueue_dump(DuckTexturePack* p, const std::string& name, size_t bytes, bool wait, Build build)
{
    DumpHistory& h = *p->dump_history;
    if (known(h, name))
        return Queued::Yes;
    Worker& w = p->worker;
    // dump_bytes includes the dump being written, so this bounds the images in memory and not just
    // those still queued.
    auto room = [&] { return w.dump_queue.size() < kQueueDumps && w.dump_bytes + bytes <= kQueueBytes; };
    // Expects w.mutex held through lock. The error is part of the wait condition, so a failed
    // write wakes a waiting caller, which then gets Refused.
    auto admit = [&](std::unique_lock<std::mutex>& lock) {
        if (wait)
            w.wake.wait(lock, [&] { return !w.dump_error.empty() || room(); });
        if (!w.dump_error.empty()) {
            p->lifecycle_error = w.dump_error;
            return Queued::Refused;
        }
        return room() ? Queued::Yes : Queued::Full;
    };
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        // The worker must exist before admit() may wait, since nothing else drains the queue.
        if (!w.thread.joinable())
            w.thread = std::thread(duck_pack::worker_thread, &w);
        if (const Queued q = admit(lock); q != Queued::Yes)
            return q;
    }
    std::shared_ptr<const Image> image = build();
    // The lock was released while the image was built, and a write may have failed meanwhile, so
    // admission is checked again.
    std::unique_lock<std::mutex> lock(w.mutex);
    // Only the worker takes from the queue, so the room is still there.
    if (const Queued q = admit(lock); q != Queued::Yes)
        return q;
    {
        // The name becomes pending before the dump is queued, with the worker's mutex still held,
        // so the worker cannot settle it first. This fixes the lock order: w.mutex, then h.mutex.
        std::lock_guard<std::mutex> g(h.mutex);
        h.pending.insert(name);
    }
    w.dump_bytes += bytes;
    // The dump holds its own reference to the history, so it settles in the one it was queued
    // under even if a reset has replaced the pack's.
    w.dump_queue.push_back(Dump{name, p->dumps / (name + ".png"), std::move(image), p->dump_history});
    ++p->queued_dumps;
    w.wake.notify_all();
    return Queued::Yes;
}

// Scales 0..31 to 0..255 with rounding: 0 gives 0, 1 gives 8, 16 gives 132 and 31 gives 255.
uint8_t channel(unsigned c)
{
    return (uint8_t)((c * 255 + 15) / 31);
}

// The lowest bits are the leftmost texel. Word 0x4321 at depth 0 gives 1, 2, 3, 4 for n = 0..3; at
// depth 1 it gives 0x21, then 0x43. Not meant for depth 2, where the word itself is the colour.
unsigned texel_index(uint16_t word, unsigned depth, unsigned n)
{
    return depth == 0 ? (word >> (n * 4)) & 15u : (word >> (n * 8)) & 255u;
}

// The key of one observation's dump and the source words it shows; false
// when it is not dumped.
bool dump_key(const DuckTexturePack* p, const Source& s, const Observation& o, DuckTextureKey& key, Rect& shown)
{
    const DuckTextureConfig& c = p->config;
    // Texels held by one word. Rects count words horizontally, while the key and the thresholds
    // count texels, hence the multiplications by px below.
    const unsigned px = duck_pack::expansion(o.depth);
    Rect g = o.used;
    if (s.kind == 1 && c.dump_full_texture_pages)
        g = Rect{0, 0, s.rect.width, s.rect.height};
    if (o.depth == 2 && !c.dump_c16_textures)
        return false;
    if (g.width * px < c.texture_dump_width_threshold || g.height < c.texture_dump_height_threshold)
        return false;
    // Keeps the hash, the range scan and dump_image inside s.words.
    if (g.x + g.width > s.rect.width || g.y + g.height > s.rect.height)
        return false;
    key = DuckTextureKey{};
    key.kind = s.kind;
    key.depth = o.depth;
    // With alpha forced to 255 the semi-transparent image would equal the opaque one, so the flag
    // stays out of the key.
    key.semitransparent = o.semi && !c.dump_texture_force_alpha_channel;
    // Kind 0 reuses the hash stored with the source; otherwise only the shown rectangle is hashed,
    // so the hash depends on which part is dumped.
    key.source_hash = s.kind == 0 ? s.hash
                                  : duck_texture_snapshot_hash(s.words.data(), s.words.size(), s.rect.width, g.x, g.y,
                                                               g.width, g.height);
    key.source_width_words = (uint16_t)s.rect.width;
    key.source_height = (uint16_t)s.rect.height;
    key.offset_x = (uint16_t)(g.x * px);
    key.offset_y = (uint16_t)g.y;
    key.width = (uint16_t)(g.width * px);
    key.height = (uint16_t)g.height;
    key.palette_hash = o.palette_hash;
    if (o.depth < 2) {
        unsigned lo = 0, hi = o.depth == 0 ? 15u : 255u;
        if (c.reduce_palette_range) {
            // Starts inverted, so the first texel scanned sets both ends of the range.
            lo = 255;
            hi = 0;
            for (unsigned y = 0; y < g.height; ++y)
                for (unsigned x = 0; x < g.width * px; ++x) {
                    const unsigned i =
                        texel_index(s.words[(size_t)(g.y + y) * s.rect.width + g.x + x / px], o.depth, x % px);
                    lo = i < lo ? i : lo;
                    hi = i > hi ? i : hi;
                }
            // A palette cut off at the right edge of VRAM has fewer entries than the depth can
            // index. With 128 entries, an index of 200 is clamped to 127.
            const unsigned top = o.palette_size ? o.palette_size - 1u : 0u;
            lo = lo < top ? lo : top;
            hi = hi < top ? hi : top;
            // Counted from entry 0, the rule names are written by.
            key.palette_hash = duck_texture_hash_words_le(o.palette, hi - lo + 1);
        }
        key.palette_min = (uint8_t)lo;
        key.palette_max = (uint8_t)hi;
    }
    shown = g;
    return true;
}

// The RGBA image of a dump whose key dump_key made.
std::shared_ptr<const Image> dump_image(const DuckTexturePack* p, const Source& s, const Observation& o,
                                        const DuckTextureKey& key, const Rect& g)
{
    const DuckTextureConfig& c = p->config;
    const unsigned px = duck_pack::expansion(o.depth);
    auto img = std::make_shared<Image>();
    img->w = key.width;
    img->h = key.height;
    // Four bytes a pixel, the same size finalize_source announces to enqueue_dump; the worker
    // later subtracts this vector's size, so the two must agree.
    img->rgba.resize((size_t)img->w * img->h * 4);
    for (unsigned y = 0; y < key.height; ++y)
        for (unsigned x = 0; x < key.width; ++x) {
            // Addresses texels as the range scan in dump_key does: at four texels a word, x = 6 is
            // texel 2 of the second word.
            const uint16_t word = s.words[(size_t)(g.y + y) * s.rect.width + g.x + x / px];
            const uint16_t colour = o.depth == 2 ? word : o.palette[texel_index(word, o.depth, x % px)];
            uint8_t* out = &img->rgba[((size_t)y * img->w + x) * 4];
            out[0] = channel(colour & 31);
            out[1] = channel((colour >> 5) & 31);
            out[2] = channel((colour >> 10) & 31);
            // Order matters: forced alpha wins, then colour 0 is transparent, and only then does
            // the top bit count. Colour 0x8000 is not 0, so it gives 143 in a semi-transparent
            // dump and 255 in an opaque one.
            out[3] = c.dump_texture_force_alpha_channel ? 255
                     : colour == 0                      ? 0
                     : key.semitransparent && (colour & 0x8000) ? 143
                                                                 : 255;
        }
    return img;
}

// Adds one draw to the source's observations, merging it into a matching one where possible. True
// only when the records changed, which is also when the source becomes dirty.
bool record_usage(DuckTexturePack* p, Source& s, const Rect& r, const HdTextureDrawQuery& q, bool semi)
{
    s.used = true;
    Observation o{};
    // From VRAM coordinates to coordinates within the source, which is how dump_key indexes its
    // words.
    o.used = Rect{r.x - s.rect.x, r.y - s.rect.y, r.width, r.height};
    o.depth = q.depth;
    o.page_x = q.page_x;
    o.page_y = q.page_y;
    o.clut_x = q.clut_x;
    o.clut_y = q.clut_y;
    o.semi = semi;
    if (o.depth < 2) {
        // A palette must start on a multiple of 16 inside the 1024 by 512 VRAM; otherwise nothing
        // is recorded.
        if (q.clut_x >= 1024 || q.clut_x % 16 != 0 || q.clut_y >= 512)
            return false;
        const unsigned full = o.depth == 0 ? 16u : 256u;
        // Stops at the end of the VRAM row: a 256-entry palette at clut_x 896 yields only 128
        // entries. The rest of the array stays zero.
        const unsigned n = full < 1024u - q.clut_x ? full : 1024u - q.clut_x;
        for (unsigned i = 0; i < n; ++i)
            o.palette[i] = q.vram[(size_t)q.clut_y * 1024 + q.clut_x + i];
        o.palette_size = (uint16_t)n;
        o.palette_hash = duck_texture_hash_words_le(o.palette, n);
    }
    for (Observation& e : s.records) {
        // The hash rejects most mismatches cheaply and the full comparison rules out collisions.
        // Comparing the whole array works because unused entries are zero.
        if (e.depth != o.depth || e.palette_hash != o.palette_hash ||
            std::memcmp(e.palette, o.palette, sizeof o.palette) != 0)
            continue;
        if (o.depth < 2 && (e.clut_x != o.clut_x || e.clut_y != o.clut_y))
            continue;
        const Rect u = duck_pack::united(e.used, o.used);
        // Drawing the same area again changes nothing, so a source drawn repeatedly does not turn
        // dirty and cause work at each checkpoint.
        const bool changed = u.x != e.used.x || u.y != e.used.y || u.width != e.used.width ||
                             u.height != e.used.height || (semi && !e.semi);
        e.used = u;
        e.semi = e.semi || semi;
        s.dump_dirty = s.dump_dirty || changed;
        return changed;
    }
    // Out of records: sources are finalized without keeping their observations, one after another,
    // until the count drops. This may wait for queue room. The source s can be among them, which
    // is why it happens after the loop over its records.
    if (p->palette_records >= kMaxRecords) {
        for (const std::shared_ptr<Source>& other : p->sources) {
            if (p->palette_records < kMaxRecords)
                break;
            if (other->dump_owner == p && !other->records.empty() && !duck_pack::finalize_source(p, *other, false))
                return false;
        }
    }
    if (p->palette_records >= kMaxRecords) {
        p->lifecycle_error = "palette record budget exhausted";
        return false;
    }
    s.records.push_back(o);
    ++p->palette_records;
    s.dump_dirty = true;
    return true;
}

// Queues the dumps of dirty sources, keeping their observations and not waiting for room. Returns
// 1 even if the queue was full; such a source stays dirty for the next checkpoint.
int checkpoint(DuckTexturePack* p, char* error, size_t capacity)
{
    bool ok = true;
    for (const std::shared_ptr<Source>& s : p->sources)
        if (s->dump_dirty)
            ok = duck_pack::finalize_source(p, *s, true) && ok;
    if (!ok) {
        error_text(error, capacity, p->lifecycle_error);
        return -1;
    }
    return 1;
}

// Creates path for writing; fails when anything is there already.
FILE* create_exclusive(const fs::path& path)
{
    // O_EXCL makes the check and the creation one step, so two writers cannot both open the same
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    // fdopen did not take over the descriptor, so it has to be closed here.
    if (!f)
        ::close(fd);
    return f;
}

// Gives temporary the final name unless something has it already; true
// when the final file is there, from us or from another writer.
bool publish_exclusive(const fs::path& temporary, const fs::path& final_path)
{
    // The no-replace flag makes the rename fail with EEXIST instead of overwriting a file that
    // another writer published first.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return true;
    // A file system without the flag: a hard link never replaces either.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // Unlike a rename, a link leaves the temporary name behind; write_dump removes it afterwards.
    if (::link(temporary.c_str(), final_path.c_str()) == 0 || errno == EEXIST)
        return true;
    return false;
}

}  // namespace

namespace duck_pack {

// Queues a dump for each observation that qualifies. With keep_observations it does not wait and
// the source lives on; without it, it waits for queue room and then clears the records. A source
// owned by another pack is left alone.
bool finalize_source(DuckTexturePack* p, Source& s, bool keep_observations)
{
    if (s.dump_owner != p)
        return true;
    bool ok = true;
    bool full = false;
    for (const Observation& o : s.records) {
        DuckTextureKey key;
        Rect shown;
        if (!dump_key(p, s, o, key, shown))
            continue;
        char name[DUCK_TEXTURE_NAME_MAX + 1];
        if (!duck_texture_format_name(&key, name, sizeof name) || !name[0])
            continue;
        // The lambda borrows local variables, which is fine because enqueue_dump calls it before
        // returning and queues only the finished image.
        const Queued r = enqueue_dump(p, name, (size_t)key.width * key.height * 4, !keep_observations,
                                      [&] { return dump_image(p, s, o, key, shown); });
        if (r == Queued::Refused)
            ok = false;
        else if (r == Queued::Full)
            full = true;
    }
    if (!ok && !keep_observations) {
        // The source is leaving: its dumps go, tracking does not wait.
        if (p->dropped_dumps++ == 0)
            note(p, "texture dumps could not be written; the dumps of textures leaving VRAM were dropped");
        ok = true;
    }
    if (!ok)
        return false;
    // If the queue was full the source stays dirty and is tried again; names already queued are
    // recognised and skipped then.
    if (!full)
        s.dump_dirty = false;
    if (!keep_observations) {
        // Clamped at zero so that the unsigned count cannot wrap.
        p->palette_records -= p->palette_records < s.records.size() ? p->palette_records : s.records.size();
        s.records.clear();
        s.dump_dirty = false;
    }
    return true;
}

// Runs on the worker without w.mutex, so draws can go on queueing. Failures are not thrown
// further: they end up in w.dump_error, which makes enqueue_dump refuse new dumps until a reset.
void write_dump(Worker& w, const Dump& d)
{
    fs::path temporary;
    bool published = false;
    try {
        std::error_code ec;
        fs::create_directories(d.path.parent_path(), ec);
        if (ec)
            throw std::runtime_error("cannot create texture dump directory: " + ec.message());
        if (fs::exists(d.path, ec)) {
            published = true;
        } else {
            temporary = d.path;
            // The temporary file sits beside the final one, so the rename or link stays within one
            // file system.
            temporary += ".partial-" + std::to_string(++dump_sequence);
            FILE* f = create_exclusive(temporary);
            if (!f) {
                // Nothing was created under this name by us, so the cleanup below must not remove
                // it.
                temporary.clear();
                throw std::runtime_error("cannot create temporary texture dump PNG");
            }
            int wrote = 0;
            {
                std::lock_guard<std::mutex> g(png_writer_mutex);
                wrote = png_write_rgba(f, d.image->rgba.data(), d.image->w, d.image->h);
            }
            // fclose writes out buffered data and can fail on its own, so its result counts as
            // part of the write.
            const bool closed = std::fclose(f) == 0;
            if (!wrote || !closed)
                throw std::runtime_error("cannot write texture dump PNG");
            if (!publish_exclusive(temporary, d.path))
                throw std::runtime_error("cannot publish texture dump PNG");
            published = true;
            // After a rename there is nothing left to remove. After a link, or when another writer
            // was first, the temporary file is still there.
            fs::remove(temporary, ec);
            temporary.clear();
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> g(w.mutex);
        w.dump_error = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> g(w.mutex);
        w.dump_error = "texture dump allocation failed";
    }
    // Still set only when an error came after the file was created, so no partial file is left
    // beside the dumps.
    if (!temporary.empty()) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    // Reached after success and after a caught failure alike; otherwise the name would stay
    // pending and not be queued again.
    settle_name(*d.history, d.name, published);
}

}  // namespace duck_pack

extern "C" {

// Returns 1 when the draw added something new to the records, 0 when it did not, and -1 with a
// text in error on failure.
int duck_texture_pack_dump_draw(DuckTexturePack* p, const HdTextureDrawQuery* q, int st, char* error,
                                size_t capacity)
{
    if (!p || !q)
        return -1;
    Rect qr;
    if (!duck_pack::query_rect(q, &qr))
        return 0;
    try {
        {
            // An error from the worker surfaces here, on a later draw, because the write itself
            // happens after the draw has returned.
            std::lock_guard<std::mutex> g(p->worker.mutex);
            if (!p->worker.dump_error.empty()) {
                error_text(error, capacity, p->worker.dump_error);
                return -1;
            }
        }
        // Done before the depth filter, so a source counts as used even when its draws are not
        // dumped.
        for (duck_pack::Upload& u : p->uploads)
            if (duck_pack::intersects(u.active, qr))
                u.source->used = true;
        if (q->depth == 2 && !p->config.dump_c16_textures)
            return 0;
        bool changed = false;
        if (!p->config.dump_texture_pages) {
            for (duck_pack::Upload& u : p->uploads) {
                const Rect i = duck_pack::intersection(u.active, qr);
                if (i.width != 0 && i.height != 0)
                    changed = record_usage(p, *u.source, i, *q, st != 0) || changed;
            }
        } else {
            // A page is 256 texels wide but rects count words: at four texels a word that is 64.
            const Rect page{q->page_x, q->page_y, 256 / duck_pack::expansion(q->depth), 256};
            std::shared_ptr<Source> src;
            // With a palette, the same page drawn through another palette position is a separate
            // source; at depth 2 the position is ignored.
            for (const duck_pack::PageSource& g : p->pages)
                if (g.depth == q->depth && g.source->rect.x == page.x && g.source->rect.y == page.y &&
                    (q->depth == 2 || (g.clut_x == q->clut_x && g.clut_y == q->clut_y)))
                    src = g.source;
            if (!src) {
                src = duck_pack::capture_source(p, page, q->vram, 1);
                if (src)
                    p->pages.push_back(duck_pack::PageSource{src, q->depth, q->clut_x, q->clut_y});
            }
            if (src)
                changed = record_usage(p, *src, qr, *q, st != 0);
        }
        if (!p->lifecycle_error.empty()) {
            error_text(error, capacity, p->lifecycle_error);
            return -1;
        }
        // The clock is read on one draw in 256, and a checkpoint follows only when a second has
        // passed since the last one. If it fails, the time is not moved on, so the next such draw
        // tries again.
        if ((++p->dump_draw_tick & 0xFF) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= p->next_dump_checkpoint) {
                if (checkpoint(p, error, capacity) < 0)
                    return -1;
                p->next_dump_checkpoint = now + std::chrono::seconds(1);
            }
        }
        return changed ? 1 : 0;
    } catch (const std::exception& e) {
        error_text(error, capacity, e.what());
        return -1;
    } catch (...) {
        error_text(error, capacity, "texture dump allocation failed");
        return -1;
    }
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack* p, char* error, size_t capacity)
{
    if (!p)
        return -1;
    try {
        return checkpoint(p, error, capacity);
    } catch (const std::exception& e) {
        error_text(error, capacity, e.what());
        return -1;
    } catch (...) {
        error_text(error, capacity, "texture dump checkpoint allocation failed");
        return -1;
    }
}

// Finalizes all sources, which clears their observations, and then blocks until the worker has
// written everything. Returns 1 only if nothing failed or was dropped.
int duck_texture_pack_flush_dumps(DuckTexturePack* p, char* error, size_t capacity)
{
    if (!p)
        return -1;
    try {
        bool ok = true;
        const size_t dropped = p->dropped_dumps;
        for (const std::shared_ptr<Source>& s : p->sources)
            ok = duck_pack::finalize_source(p, *s, false) && ok;
        // finalize_source reports success even when it drops a leaving source's dumps, so a change
        // in the counter is what reveals the loss.
        ok = ok && p->dropped_dumps == dropped;
        Worker& w = p->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.dump_busy; });
        // The worker's error comes first because it is the cause; lifecycle_error may be just a
        // copy of it.
        if (!w.dump_error.empty()) {
            error_text(error, capacity, w.dump_error);
            return -1;
        }
        if (!ok) {
            error_text(error, capacity, p->lifecycle_error);
            return -1;
        }
        return 1;
    } catch (const std::exception& e) {
        error_text(error, capacity, e.what());
        return -1;
    } catch (...) {
        error_text(error, capacity, "texture dump finalization allocation failed");
        return -1;
    }
}

void duck_texture_pack_reset_dump(DuckTexturePack* p)
{
    if (!p)
        return;
    (void)duck_texture_pack_flush_dumps(p, nullptr, 0);
    // An empty history makes names new again, so textures seen before the reset can be queued once
    // more. Done after the flush, so dumps it queues still use the old history.
    p->dump_history = std::make_shared<DumpHistory>();
    p->lifecycle_error.clear();
    std::lock_guard<std::mutex> g(p->worker.mutex);
    // Cleared last and under the worker's lock; until then enqueue_dump refuses new names.
    p->worker.dump_error.clear();
}

}  // extern "C"
