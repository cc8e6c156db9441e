// The texture replacement session.
//
// One session at most, owning the pack opened on one root. A root laid out
// as a hash-list pack (Hashes.ini in it or its parent, or a name ending
// "-texture-replacements", or hash-named PNGs directly inside) opens that
// pack; any other folder gains its "replacements" and "dumps" folders. A
// named-replacement pack is opened on every root: it tracks uploads in
// both layouts (dumping lives there) and serves replacements when no
// hash-list pack is open. Opening and preloading (4 threads,
// within 512 MiB) happen before the old session is touched; a failure
// leaves the old session in force. Reopening the same root carries the
// upload tracking over through its saved blob, so textures already in VRAM
// stay recognised (both packs' tracking is carried over).
//
// The GPU reports every VRAM change while the session is active (uploads
// are read back from the VRAM it was handed, wrapping at 1024 x 512), and
// the OpenGL renderer asks for a replacement per textured draw: the draw
// is described as a query, matched against the tracked uploads, and a
// decoded image (never waited for: decoding happens on the pack's worker)
// is handed out under a lease that spans the whole tracked upload.
// Everything here runs on the thread doing GPU work; entry points the main
// thread calls while a render thread may hold the session go through the
// renderer's sync first.
#include "texture/gpu_hd_textures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "gl/gl_hd.h"
#include "gl/gl_renderer.h"
#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/gpu_hd_compose.h"
#include "texture/gpu_hd_glyph.h"
#include "texture/hd_texture_pack.h"
#include "texture/hd_texture_query.h"

namespace fs = std::filesystem;

namespace {

// Keeps the pixels of one handed-out image alive: a decoded image from either pack, or a shared
// composition. GpuHdTextureImage::lease points to it, and image->rgba points into what it holds,
// so the pixels may be used only until the image is released.
struct Lease {
    HdTexturePixels hash_list{};
    DuckTexturePixels duck{};
    std::shared_ptr<const HdComposition> composition;
    ~Lease()
    {
        hd_texture_pixels_release(&hash_list);
        duck_texture_pixels_release(&duck);
    }
};

// Leases of released images, reused by the next draws (all on the thread
// doing GPU work), so a draw served from the decode cache allocates nothing.
struct LeaseFreeList {
    Lease* free[16];
    int count = 0;
    ~LeaseFreeList()
    {
        while (count)
            delete free[--count];
    }
} s_free_leases;

// Pooled leases were emptied by lease_free, so both paths give a blank one. Null means out of
// memory, and the draw then falls back to VRAM.
Lease* lease_new()
{
    if (s_free_leases.count)
        return s_free_leases.free[--s_free_leases.count];
    return new (std::nothrow) Lease();
}

// Lets go of the pixels before pooling, so an idle lease does not pin a decoded image or a
// composition. Null is accepted, as an image without a lease has none to return.
void lease_free(Lease* l)
{
    if (!l)
        return;
    hd_texture_pixels_release(&l->hash_list);
    duck_texture_pixels_release(&l->duck);
    l->composition.reset();
    if (s_free_leases.count < 16)
        s_free_leases.free[s_free_leases.count++] = l;
    else
        delete l;
}

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};

struct DuckDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};

// Place and size, in VRAM words, of an upload whose texture the hash-list pack knows. Restaging
// hashes these places again to find textures still in VRAM.
struct LearnedRect {
    uint16_t x, y, width, height;
};

struct Session {
    std::string root;
    // Null when the root did not open as a hash-list pack; this decides which pack serves the
    // draws.
    std::unique_ptr<HdTexturePack, PackDeleter> hash_list;
    // Set in every session that configure_impl installs, since failing to open it fails the
    // configuration.
    std::unique_ptr<DuckTexturePack, DuckDeleter> duck;
    bool replacements = false;
    bool dump = false;
    // Set by the first dump error and cleared when dumping is switched. While set, draws are no
    // longer offered to the dumper, although dump stays true.
    bool dump_failed = false;
    // True between a begin_copy the named pack accepted and its end_copy; any tracking reset
    // cancels it.
    bool copy_pending = false;
    std::string dump_error;
    // Every distinct text reported in a row is kept, because get_diag hands out pointers into it.
    // Appending to a deque leaves existing elements in place.
    std::deque<std::string> diagnostics;
    // Oldest first and without duplicates; learn() bounds it. A tracking reset leaves it alone,
    // which restaging relies on.
    std::vector<LearnedRect> learned;
    GpuHdTextureDiag diag{};
};

std::unique_ptr<Session> session;
// Borrowed pointer to 1024 x 512 words, null until the GPU hands one over. It lives outside the
// session and so survives a reconfiguration.
const uint16_t* native_vram;
// Raised whenever a session is installed or shut down, and stamped on each image, so a texture
// cached for an earlier session is not taken for one of the current session with the same key.
uint64_t generation;
bool dumps_suppressed;

// The image the GL renderer is drawing with, released at its next draw.
GpuHdTextureImage s_gl_image;

constexpr size_t kPreloadCap = 0x20000000;  // 512 MiB
constexpr uint32_t kPreloadThreads = 4;

void set_error(char* error, size_t cap, const char* text)
{
    if (!error || cap == 0)
        return;
    std::snprintf(error, cap, "%s", text);
}

bool is_hash_list_root(const std::string& root)
{
    std::error_code ec;
    const fs::path p(root);
    if (fs::exists(p / "Hashes.ini", ec))
        return true;
    // The parent's Hashes.ini counts too, so a subfolder of a pack can be the root. The path is
    // made absolute first, as a relative one may have no parent to look in.
    const fs::path norm = fs::absolute(p, ec).lexically_normal();
    if (!ec && fs::exists(norm.parent_path() / "Hashes.ini", ec))
        return true;
    // A trailing slash leaves the file name empty: for "packs/abc/" the name comes from the parent
    // path and is "abc".
    fs::path last = norm.filename();
    if (last.empty())
        last = norm.parent_path().filename();
    const std::string name = last.string();
    static const char suffix[] = "-texture-replacements";
    // The length test comes first, because compare() throws when its start lies beyond the end of
    // the name.
    return name.size() >= sizeof suffix - 1 && name.compare(name.size() - (sizeof suffix - 1), sizeof suffix - 1, suffix) == 0;
}

void release_gl_image() { gpu_hd_textures_release_image(&s_gl_image); }

// The GL renderer's per-draw source: the session's image for the draw and
// the area it replaces, or null to draw VRAM.
const GpuHdTextureImage* gl_draw_source(int tpx, int tpy, int depth, int clut_x, int clut_y, const int32_t lim[4],
                                        uint32_t twin, int blends, float area[4])
{
    // The previous image is released even when no session is left or the draw finds nothing.
    release_gl_image();
    if (!session || depth < 0 || depth > 2)
        return nullptr;
    // Rebuilds the texture page word: the column in units of 64 words, bit 4 for the lower half of
    // VRAM, the depth from bit 7. Page (320, 256) at depth 1 gives 5 + 16 + 128 = 149.
    const uint16_t tp = (uint16_t)(((tpx / 64) & 15) | (tpy >= 256 ? 16 : 0) | (depth << 7));
    const int limits[4] = {lim[0], lim[1], lim[2], lim[3]};
    if (!gpu_hd_textures_acquire_gl_draw(tp, (uint16_t)clut_x, (uint16_t)clut_y, limits, twin, blends, &s_gl_image))
        return nullptr;
    // Without pixels the renderer must hold the texture already.
    if (s_gl_image.alpha_mode < 1 || s_gl_image.alpha_mode > 5)
        return nullptr;
    // The area is in texels of the draw's page. Its origin may be negative when the replaced
    // texture begins before the page.
    area[0] = (float)s_gl_image.origin_u;
    area[1] = (float)s_gl_image.origin_v;
    area[2] = (float)s_gl_image.source_width;
    area[3] = (float)s_gl_image.source_height;
    return &s_gl_image;
}

// Forgets which uploads are in VRAM, along with the GL textures and compositions made from them.
// The packs, their settings and the learned rectangles stay.
void reset_tracking_of(Session& s)
{
    gl_renderer_clear_hd_texture_cache();
    s.copy_pending = false;
    hd_compose_clear();
    hd_texture_pack_reset_tracking(s.hash_list.get());
    duck_texture_pack_reset_tracking(s.duck.get());
}

// "replacements" in any letter case: packs made on case-blind file systems.
bool is_replacements_name(const std::string& name)
{
    static const char word[] = "replacements";
    if (name.size() != sizeof word - 1)
        return false;
    // Only A to Z are folded, by hand, so the result does not depend on the locale.
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]) != word[i])
            return false;
    return true;
}

// Remembers a rectangle for restaging. One already known keeps its place in the order.
void learn(Session& s, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    for (const LearnedRect& r : s.learned)
        if (r.x == x && r.y == y && r.width == w && r.height == h)
            return;
    s.learned.push_back(LearnedRect{x, y, w, h});
    // Drops the oldest until at most 256 rectangles, covering no more words than VRAM has, are
    // left. Two of 1024 x 256 fill it exactly (524288 words), so a third pushes the first out. The
    // newest always stays.
    for (;;) {
        if (s.learned.size() <= 1)
            break;
        uint64_t area = 0;
        for (const LearnedRect& r : s.learned)
            area += (uint64_t)r.width * r.height;
        if (s.learned.size() <= 256 && area <= 0x80000)
            break;
        s.learned.erase(s.learned.begin());
    }
}

// Builds the new session in next and installs it only at the end; a return or exception before
// that destroys next and leaves session in place. File system errors arrive as exceptions, which
// gpu_hd_textures_configure turns into the error text.
int configure_impl(const char* root, int replacements, int dump, char* error, size_t capacity)
{
    std::unique_ptr<Session> next(new Session());
    next->root = root;
    next->replacements = replacements != 0;
    next->dump = dump != 0;
    HdTexturePack* pack = nullptr;
    // A root that looks like a hash-list pack must open as one, or the configuration fails. For
    // other roots the attempt is only a probe: its error text is thrown away and the folder is
    // treated as a named pack.
    if (is_hash_list_root(next->root)) {
        if (!hd_texture_pack_create(root, &pack, error, capacity))
            return 0;
    } else {
        char discard[256];
        if (!hd_texture_pack_create(root, &pack, discard, sizeof discard))
            pack = nullptr;
    }
    next->hash_list.reset(pack);
    if (!pack) {
        fs::path base(next->root);
        if (base.filename().empty())
            base = base.parent_path();
        // When the root is itself the replacements folder, "dumps" is made beside it and not
        // inside.
        if (is_replacements_name(base.filename().string())) {
            base = base.parent_path();
        } else {
            // An existing "Replacements" is the pack's; no second folder beside it.
            bool found = false;
            std::error_code ec;
            // An error while listing ends the loop as if nothing had been found;
            // create_directories then either succeeds or throws.
            for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
                if (is_replacements_name(it->path().filename().string()) && it->is_directory(ec)) {
                    found = true;
                    break;
                }
            if (!found)
                fs::create_directories(base / "replacements");
        }
        fs::create_directories(base / "dumps");
    }
    DuckTexturePack* duck = nullptr;
    if (!duck_texture_pack_create(root, &duck, error, capacity))
        return 0;
    next->duck.reset(duck);
    if (next->replacements) {
        const auto t0 = std::chrono::steady_clock::now();
        // One cap for both packs: the named pack first, the hash-list pack
        // with what is left.
        HdTexturePreloadResult d{}, h{};
        const int ds = duck_texture_pack_preload(duck, kPreloadCap, kPreloadThreads, &d);
        int hs = 1;
        // If the named pack took 200 MiB, the hash-list pack gets the remaining 312 MiB.
        if (pack)
            hs = hd_texture_pack_preload(pack, d.bytes < kPreloadCap ? kPreloadCap - d.bytes : 0, kPreloadThreads, &h);
        HdTexturePreloadResult r{};
        r.requested = d.requested + h.requested;
        r.loaded = d.loaded + h.loaded;
        r.over_budget = d.over_budget + h.over_budget;
        r.failed = d.failed + h.failed;
        r.worker_errors = d.worker_errors + h.worker_errors;
        r.bytes = d.bytes + h.bytes;
        // Either failure gives -1, and 1 needs both to be complete. hs starts at 1, so an absent
        // hash-list pack does not count as partial.
        const int status = ds < 0 || hs < 0 ? -1 : ds == 1 && hs == 1 ? 1 : 0;
        const long long ms =
            (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        if (r.requested > 0 || status < 0)
            std::printf("tarnwheel: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB "
                        "preload cap, %d failed (%d worker errors); the rest decode on demand\n",
                        r.loaded, r.requested, (double)r.bytes / 1048576.0, ms,
                        status < 0 ? " (preload error)" : status == 1 ? " (complete)" : " (partial)", r.over_budget,
                        512u, r.failed, r.worker_errors);
    }
    if (session) {
        gl_renderer_clear_hd_texture_cache();
        Session& old = *session;
        // A dump error is said once here; it does not keep the new
        // configuration out.
        char flush_error[256] = "";
        // The old session's pending dumps are written while its pack still exists. The comparison
        // keeps a message already recorded from being printed again.
        if (duck_texture_pack_flush_dumps(old.duck.get(), flush_error, sizeof flush_error) < 0 &&
            old.dump_error != flush_error) {
            old.dump_error = flush_error;
            std::fprintf(stderr, "tarnwheel: texture pack: %s\n", flush_error);
        }
        // The roots are compared as text, so another spelling of the same folder starts with empty
        // tracking. A session with both switches off has no tracking worth carrying.
        if ((old.replacements || old.dump) && old.root == next->root) {
            if (!duck_texture_pack_copy_tracking(next->duck.get(), old.duck.get())) {
                set_error(error, capacity, "Could not preserve texture-upload tracking during reload.");
                return 0;
            }
            if (old.hash_list && next->hash_list) {
                uint8_t* blob = nullptr;
                size_t size = 0;
                // The blob belongs to this function once saved, and is freed before the load
                // result is looked at, so a failure does not leak it.
                if (!hd_texture_pack_tracking_state_save(old.hash_list.get(), &blob, &size)) {
                    set_error(error, capacity, "Could not save hash-list texture-upload tracking during reload.");
                    return 0;
                }
                const int ok = hd_texture_pack_tracking_state_load(next->hash_list.get(), blob, size);
                std::free(blob);
                if (!ok) {
                    set_error(error, capacity, "Could not restore hash-list texture-upload tracking during reload.");
                    return 0;
                }
                next->learned = old.learned;
            }
        }
    }
    // From here on nothing returns failure. The image the renderer holds is released first,
    // because its lease refers to pixels of the old session's packs, which the move below
    // destroys.
    release_gl_image();
    gl_renderer_set_hd_texture_mode(next->replacements || next->dump ? 1 : 0);
    gl_renderer_clear_hd_texture_cache();
    hd_compose_clear();
    hd_compose_reset_stats();
    session = std::move(next);
    ++generation;
    hd_set_draw_source(gl_draw_source);
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(session->hash_list.get(), &info);
    DuckTexturePackInfo duck_info{};
    duck_texture_pack_get_info(session->duck.get(), &duck_info);
    // The counts come from the pack that serves draws; the ignored count comes from the named pack
    // in both cases.
    const bool hl = session->hash_list != nullptr;
    std::printf("tarnwheel: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", session->root.c_str(),
                hl ? info.unique_key_count : duck_info.replacement_count,
                hl ? info.ambiguous_key_count : duck_info.ambiguous_count, duck_info.ignored_count);
    std::fflush(stdout);
    if (duck_info.diagnostic && *duck_info.diagnostic)
        std::fprintf(stderr, "tarnwheel: texture pack: %s\n", duck_info.diagnostic);
    return 1;
}

void count_query(Session& s) { ++s.diag.draw_queries; }

// Reports a draw to the dumper; an error suspends dumping for the session.
void dump_query(Session& s, const HdTextureDrawQuery& q, int semi)
{
    // Suppression is separate from the session's own switches and does not alter them.
    if (!s.dump || s.dump_failed || dumps_suppressed)
        return;
    char error[256] = "";
    if (duck_texture_pack_dump_draw(s.duck.get(), &q, semi, error, sizeof error) < 0) {
        s.dump_failed = true;
        s.dump_error = error;
    }
}

// One named-layout replacement covering the whole draw is handed out as
// it is; several, or one covering only part of the draw, are composed over
// the native texels.
// A draw served by a composition over the native texels: the composed
// picture covers the query's texel rectangle and is blended as such.
int composed_image(Session& s, const HdTextureDrawQuery& q, const HdComposition& c, Lease* lease,
                   GpuHdTextureImage* image)
{
    // The pixels belong to c, which the lease must already hold; the image takes the lease over.
    // The query's last texel is inclusive, so u 0..63 gives a source width of 64. Rows are tightly
    // packed.
    image->rgba = c.rgba.data();
    image->width = c.width;
    image->height = c.height;
    image->stride = c.width * 4;
    image->source_width = (uint32_t)q.u_last - q.u_first + 1;
    image->source_height = (uint32_t)q.v_last - q.v_first + 1;
    image->origin_u = q.u_first;
    image->origin_v = q.v_first;
    image->cache_key = c.cache_key;
    image->alpha_mode = 4;
    image->generation = generation;
    image->lease = lease;
    ++s.diag.ready_draws;
    return 1;
}

// Serves a draw from the named pack. Returns 0, with no lease left in the image, when nothing
// matches or the pixels are not decoded yet; the draw then shows native texels and a later one can
// succeed.
int acquire_named(Session& s, const HdTextureDrawQuery& q, int semi, bool shortcut, GpuHdTextureImage* image)
{
    DuckTextureMatch parts[64];
    size_t count = 0;
    if (duck_texture_pack_match_parts(s.duck.get(), &q, semi, parts, 64, &count) != 1 || count < 1)
        return 0;
    Lease* lease = lease_new();
    if (!lease)
        return 0;
    // Counted before the pixels are known to be there, while ready_draws counts only draws served,
    // so the gap between the two shows draws still waiting for a decode.
    ++s.diag.matched_draws;
    const DuckTextureMatch& m = parts[0];
    // The clip rectangle has an exclusive end and the query an inclusive one: a clip of u 0, width
    // 64 covers u_last 63 because 64 > 63.
    const bool whole = count == 1 && m.clip_u <= q.u_first && m.clip_v <= q.v_first &&
                       m.clip_u + m.clip_width > q.u_last && m.clip_v + m.clip_height > q.v_last;
    if (!whole) {
        lease->composition = hd_compose_draw(s.duck.get(), q, parts, count);
        const HdComposition* c = lease->composition.get();
        if (!c) {
            lease_free(lease);
            return 0;
        }
        return composed_image(s, q, *c, lease, image);
    }
    // When the renderer already holds this texture, only its size is filled in and rgba stays
    // null. That spares a decode for an image whose pixels were evicted, but suits only a caller
    // that draws from that same cache.
    if (shortcut && gl_renderer_hd_texture_cached(m.entry_id, generation, &image->width, &image->height)) {
        image->stride = image->width * 4;
    } else {
        (void)duck_texture_pack_request_decode(s.duck.get(), m.entry_id);
        // The request above only queues the work. Until the worker is done this fails, and the
        // request is repeated by the next draw that matches.
        if (duck_texture_pack_acquire_decoded(s.duck.get(), m.entry_id, &lease->duck) != 1) {
            lease_free(lease);
            return 0;
        }
        image->rgba = lease->duck.rgba;
        image->width = lease->duck.width;
        image->height = lease->duck.height;
        image->stride = lease->duck.stride;
    }
    image->source_width = m.source_width;
    image->source_height = m.source_height;
    image->origin_u = m.origin_u;
    image->origin_v = m.origin_v;
    image->cache_key = m.entry_id;
    image->alpha_mode = m.key.semitransparent ? 3 : 2;
    image->generation = generation;
    image->lease = lease;
    ++s.diag.ready_draws;
    return 1;
}

// Common path of both acquire calls. Glyph overlays come first, then the hash-list pack if one is
// open, otherwise the named pack. The image is overwritten without being released, so a caller
// reusing one must release it beforehand or its lease is lost.
int acquire_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window, int semi,
                 GpuHdTextureImage* image, bool shortcut)
{
    if (!image)
        return 0;
    *image = GpuHdTextureImage{};
    if (!session)
        return 0;
    Session& s = *session;
    count_query(s);
    HdTextureDrawQuery q{};
    if (!hd_texture_make_query(native_vram, tp, cx, cy, limits, window, &q))
        return 0;
    // Comes before the replacements test, so a session that only dumps still sees its draws.
    dump_query(s, q, semi);
    if (!s.replacements)
        return 0;
    // Glyphs exist only in 4-bit textures, and the lock-free count spares other draws the glyph
    // mutex. If building the overlay throws, the draw goes on to the ordinary replacements.
    if (q.depth == 0 && gpu_hd_glyph_live()) {
        try {
            std::shared_ptr<const HdComposition> overlay = gpu_hd_glyph_compose(q);
            if (overlay) {
                Lease* lease = lease_new();
                if (!lease)
                    return 0;
                ++s.diag.matched_draws;
                lease->composition = std::move(overlay);
                const HdComposition* c = lease->composition.get();
                return composed_image(s, q, *c, lease, image);
            }
        } catch (...) {
        }
    }
    if (!s.hash_list) {
        try {
            return acquire_named(s, q, semi, shortcut, image);
        } catch (...) {
            *image = GpuHdTextureImage{};
            return 0;
        }
    }
    HdTexturePack* pack = s.hash_list.get();
    HdTextureMatch m{};
    // With a hash-list pack open, a miss ends here; the named pack is not asked.
    if (hd_texture_pack_match(pack, &q, &m) != HD_TEXTURE_LOOKUP_FOUND)
        return 0;
    Lease* lease = lease_new();
    if (!lease)
        return 0;
    ++s.diag.matched_draws;
    const uint32_t th = m.entry.texture_hash, ph = m.entry.palette_hash;
    (void)hd_texture_pack_request_decode(pack, th, ph);
    if (hd_texture_pack_acquire_decoded(pack, th, ph, &lease->hash_list) != 1) {
        lease_free(lease);
        return 0;
    }
    // Texels per VRAM word: 4, 2 or 1 for depth 0, 1 or 2.
    const int p = 4 >> q.depth;
    image->rgba = lease->hash_list.rgba;
    image->width = lease->hash_list.width;
    image->height = lease->hash_list.height;
    image->stride = lease->hash_list.stride;
    image->source_width = (uint32_t)m.upload_width_words * (uint32_t)p;
    image->source_height = m.upload_height;
    // Goes back from the draw to the left edge of the whole upload: round u_first down to its
    // word, then subtract the words before it. At 4 bits, u_first 37 and source_word_x 3 give 37 -
    // 1 - 12 = 24. The arithmetic is signed because the upload may start left of the page.
    image->origin_u = (int32_t)q.u_first - (int32_t)(q.u_first % p) - (int32_t)m.source_word_x * p;
    image->origin_v = (int32_t)q.v_first - (int32_t)m.source_y;
    // Both hashes go into the key, so one texture drawn with two palettes gets two cached images.
    image->cache_key = ((uint64_t)th << 32) | ph;
    image->alpha_mode = ph == 0xFFFFFFFFu ? 5 : 1;
    image->generation = generation;
    image->lease = lease;
    ++s.diag.ready_draws;
    return 1;
}

// The residency payload: a header, the hash-list pack's tracking blob,
// then the glyph placement block.
constexpr uint32_t kResidencyMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kResidencyVersion = 3;
constexpr size_t kVramWords = 1024 * 512;

// Written byte by byte, lowest first, so the saved data does not depend on the machine's byte
// order.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The top byte is widened to unsigned first; shifted as an int it could run into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Covers all 524288 words, so callers check native_vram first and do cheaper tests before this
// one.
uint32_t vram_crc() { return hd_texture_crc32_words_le(native_vram, kVramWords); }

}  // namespace

extern "C" {

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t capacity)
{
    if (error && capacity)
        error[0] = 0;
    const bool empty_root = !root || !*root;
    // No root with both switches off means switching the feature off, which succeeds. With a
    // switch on, a root is required.
    if (empty_root && !replacements && !dump) {
        gpu_hd_textures_shutdown();
        return 1;
    }
    if (empty_root) {
        set_error(error, capacity, "Select an external texture-pack directory.");
        return 0;
    }
    // Standard exceptions are turned into error text here, so they do not leave through the C
    // interface.
    try {
        return configure_impl(root, replacements, dump, error, capacity);
    } catch (const std::exception& e) {
        set_error(error, capacity, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char* error, size_t capacity)
{
    if (error && capacity)
        error[0] = 0;
    if (!session) {
        set_error(error, capacity, "No texture-pack session is active.");
        return 0;
    }
    // A copy, because configuring replaces the session that owns the original string.
    const std::string root = session->root;
    return gpu_hd_textures_configure(root.c_str(), session->replacements, session->dump, error, capacity);
}

// The held image is released before the packs are destroyed. Raising the generation keeps images
// of this session from matching a later one. Glyph definitions and placements are left alone.
void gpu_hd_textures_shutdown(void)
{
    release_gl_image();
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    if (session)
        hd_set_draw_source(nullptr);
    session.reset();
    hd_compose_clear();
    ++generation;
}

void gpu_hd_textures_set_dump_enabled(int enabled)
{
    // Asking for the current state does nothing, so after a dump error dumping must be switched
    // off and on again to resume.
    if (!session || session->dump == (enabled != 0))
        return;
    // The render thread may be using the session, so it is brought to rest before anything
    // changes.
    gl_renderer_render_thread_sync("hd_set_dump");
    Session& s = *session;
    // With both switches off, VRAM changes were not being reported, so the old tracking may
    // describe textures that are gone.
    if (enabled && !s.replacements)
        gpu_hd_textures_reset_tracking();
    if (!enabled) {
        // Switching off always succeeds; a dump that could not be written
        // is still reported.
        char error[256] = "";
        if (duck_texture_pack_flush_dumps(s.duck.get(), error, sizeof error) < 0)
            s.dump_error = error;
    }
    // Uses the requested value, as s.dump is updated only on the next line.
    gl_renderer_set_hd_texture_mode(s.replacements || enabled ? 1 : 0);
    s.dump = enabled != 0;
    s.dump_failed = false;
}

void gpu_hd_textures_reset_tracking(void)
{
    if (session)
        reset_tracking_of(*session);
}

int gpu_hd_textures_replacements_enabled(void) { return session && session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled(void) { return session && session->dump ? 1 : 0; }
int gpu_hd_textures_active(void) { return session && (session->replacements || session->dump) ? 1 : 0; }

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out)
{
    if (!out)
        return;
    // Without a session all counters are 0 and both strings are empty rather than null.
    std::memset(out, 0, sizeof *out);
    out->root = "";
    out->diagnostic = "";
    if (!session)
        return;
    gl_renderer_render_thread_sync("hd_diag");
    Session& s = *session;
    *out = s.diag;
    HdCompositionStats cs{};
    hd_compose_get_stats(&cs);
    out->composition_hits = cs.hits;
    out->composition_builds = cs.builds;
    out->composition_pixels = cs.pixels;
    // Points into the session, so it is valid only until the session is replaced or shut down.
    out->root = s.root.c_str();
    out->active = s.replacements || s.dump;
    out->replacements = s.replacements;
    out->dump = s.dump && !s.dump_failed;
    out->format = s.hash_list ? 1 : 2;
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(s.hash_list.get(), &info);
    DuckTexturePackInfo duck_info{};
    duck_texture_pack_get_info(s.duck.get(), &duck_info);
    out->replacement_count = s.hash_list ? info.unique_key_count : duck_info.replacement_count;
    // The decode and dump figures come from the named pack, even when the hash-list pack serves
    // the draws.
    out->decoded_images = duck_info.decoded_images;
    out->decode_evictions = duck_info.decode_evictions;
    out->decoded_bytes = duck_info.decoded_bytes;
    out->dumped_textures = duck_info.queued_dump_count;
    out->pending_dump_sources = duck_info.pending_dump_sources;
    std::string text = duck_info.diagnostic ? duck_info.diagnostic : "";
    if (!s.dump_error.empty())
        text += (text.empty() ? "" : "; ") + s.dump_error;
    // A text is added only when it differs from the last one. The first call adds even an empty
    // text, so back() below has an element to return.
    if (s.diagnostics.empty() || s.diagnostics.back() != text)
        s.diagnostics.push_back(text);
    out->diagnostic = s.diagnostics.back().c_str();
}

int gpu_hd_textures_debug_uploads_at(uint32_t x, uint32_t y, char* out, size_t cap)
{
    if (out && cap)
        out[0] = 0;
    if (!session)
        return 0;
    return hd_texture_pack_debug_uploads_at(session->hash_list.get(), x, y, out, cap);
}

void gpu_hd_textures_note_applied(void)
{
    if (session)
        ++session->diag.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int eviction)
{
    if (!session)
        return;
    if (eviction)
        ++session->diag.gl_evictions;
    else
        ++session->diag.gl_uploads;
}

// Changes the buffer and forgets all uploads, for VRAM whose contents are not those tracked so
// far.
void gpu_hd_textures_set_vram(const uint16_t* vram)
{
    native_vram = vram;
    gpu_hd_glyph_bind_vram(vram);
    gpu_hd_textures_reset_tracking();
}

// Changes the buffer but keeps the tracking, so the new buffer has to hold the same contents as
// the old one.
void gpu_hd_textures_bind_vram(const uint16_t* vram)
{
    native_vram = vram;
    gpu_hd_glyph_bind_vram(vram);
}
void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

void gpu_hd_textures_invalidate(int x, int y, int width, int height)
{
    if (!session || width <= 0 || height <= 0)
        return;
    // A rectangle larger than VRAM would wrap onto itself, so everything is forgotten instead.
    if (width > 1024 || height > 512) {
        gpu_hd_textures_reset_tracking();
        return;
    }
    // Positions wrap, negative ones too: x = -1 becomes 1023. Sizes are passed on as they are.
    hd_texture_pack_invalidate(session->hash_list.get(), (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)width,
                               (uint16_t)height);
    duck_texture_pack_invalidate(session->duck.get(), (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)width,
                                 (uint16_t)height);
}

void gpu_hd_textures_begin_upload(int x, int y, int width, int height) { gpu_hd_textures_invalidate(x, y, width, height); }

// Called once the words are in VRAM, since it reads them from there. Both packs record the
// rectangle; one the hash-list pack has a texture for is also learned for restaging.
void gpu_hd_textures_track_upload(int x, int y, int width, int height, const uint16_t* words)
{
    (void)words;  // read back from VRAM: what landed there is what is tracked
    if (!session || !native_vram || width < 1 || width > 1024 || height < 1 || height > 512)
        return;
    // An upload filling all of VRAM replaces everything tracked and is not treated as a texture
    // itself.
    if (width == 1024 && height == 512) {
        gpu_hd_textures_reset_tracking();
        return;
    }
    Session& s = *session;
    std::vector<uint16_t> buf;
    try {
        buf.resize((size_t)width * height);
    } catch (const std::bad_alloc&) {
        // If the upload cannot be recorded, older tracking of that area would be wrong, so all of
        // it is dropped.
        gpu_hd_textures_reset_tracking();
        return;
    }
    for (int r = 0; r < height; ++r) {
        // Gathers the rectangle into one tight block, wrapping at the edges: x = 1000 with c = 30
        // reads column 6.
        const uint16_t* row = native_vram + (size_t)((y + r) & 511) * 1024;
        for (int c = 0; c < width; ++c)
            buf[(size_t)r * width + c] = row[(x + c) & 1023];
    }
    const uint16_t px = (uint16_t)(x & 1023), py = (uint16_t)(y & 511);
    uint32_t hash = 0;
    hd_texture_pack_track_upload(s.hash_list.get(), px, py, (uint16_t)width, (uint16_t)height, buf.data(), buf.size(),
                                 &hash);
    duck_texture_pack_track_upload(s.duck.get(), px, py, (uint16_t)width, (uint16_t)height, native_vram,
                                   DUCK_TEXTURE_VRAM_WORDS);
    if (s.hash_list && hd_texture_pack_has_texture(s.hash_list.get(), hash))
        learn(s, px, py, (uint16_t)width, (uint16_t)height);
}

// First half of a VRAM-to-VRAM copy. The hash-list pack just forgets the destination. The named
// pack may carry its tracking from source to destination, which needs end_copy afterwards; if it
// declines, the destination is forgotten there too.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int width, int height)
{
    if (!session || !native_vram)
        return;
    Session& s = *session;
    s.copy_pending = false;
    if (width <= 0 || height <= 0 || width > 1024 || height > 512) {
        gpu_hd_textures_reset_tracking();
        return;
    }
    const uint16_t x = (uint16_t)(dx & 1023), y = (uint16_t)(dy & 511), w = (uint16_t)width, h = (uint16_t)height;
    hd_texture_pack_invalidate(s.hash_list.get(), x, y, w, h);
    s.copy_pending = duck_texture_pack_begin_copy(s.duck.get(), (uint16_t)(sx & 1023), (uint16_t)(sy & 511), x, y, w,
                                                  h, native_vram, DUCK_TEXTURE_VRAM_WORDS) > 0;
    if (!s.copy_pending)
        duck_texture_pack_invalidate(s.duck.get(), x, y, w, h);
}

void gpu_hd_textures_end_copy(void)
{
    if (!session || !session->copy_pending)
        return;
    session->copy_pending = false;
    // A failure here leaves the state of the destination unknown, so all tracking is dropped.
    if (duck_texture_pack_end_copy(session->duck.get(), native_vram, DUCK_TEXTURE_VRAM_WORDS) < 0)
        gpu_hd_textures_reset_tracking();
}

void gpu_hd_textures_observe_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window, int semi)
{
    // The same conditions as in dump_query, tested early so that no query is built or counted for
    // nothing.
    if (!session || !session->dump || session->dump_failed || dumps_suppressed)
        return;
    HdTextureDrawQuery q{};
    if (hd_texture_make_query(native_vram, tp, cx, cy, limits, window, &q)) {
        count_query(*session);
        dump_query(*session, q, semi);
    }
}

int gpu_hd_textures_acquire_gl_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window,
                                    int semi, GpuHdTextureImage* image)
{
    // May succeed with rgba null when the GL renderer already caches the texture.
    return acquire_draw(tp, cx, cy, limits, window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(uint16_t tp, uint16_t cx, uint16_t cy, const int* limits, uint32_t window, int semi,
                                 GpuHdTextureImage* image)
{
    // Without the shortcut, a success always comes with pixels.
    return acquire_draw(tp, cx, cy, limits, window, semi, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image)
{
    if (!image)
        return;
    // The image is blanked afterwards, so releasing it a second time finds no lease.
    lease_free(static_cast<Lease*>(image->lease));
    *image = GpuHdTextureImage{};
}

// Packs the upload tracking and the glyph placements into one malloc'd block that the caller
// frees. The 20-byte header holds magic, version, a CRC of VRAM, the pack identity and the
// tracking size, so loading can refuse data for another pack or other VRAM contents.
int gpu_hd_textures_residency_save(uint8_t** data, size_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!data || !size || !session || !native_vram)
        return 0;
    Session& s = *session;
    uint8_t* blob = nullptr;
    size_t n = 0;
    if (s.hash_list && !hd_texture_pack_tracking_state_save(s.hash_list.get(), &blob, &n))
        return 0;
    std::vector<uint8_t> glyphs;
    try {
        gpu_hd_glyph_records_save(glyphs);
    } catch (const std::bad_alloc&) {
        // The tracking is still worth saving without the glyphs.
        glyphs.clear();
    }
    // Eight bytes are the glyph block's bare header, so with no hash-list pack there is nothing to
    // save.
    if (!s.hash_list && glyphs.size() <= 8) {
        std::free(blob);
        return 0;
    }
    // With 100 bytes of tracking and two placements this is 20 + 100 + 26 = 146.
    const size_t total = 20 + n + glyphs.size();
    uint8_t* out = static_cast<uint8_t*>(std::malloc(total));
    if (!out) {
        std::free(blob);
        return 0;
    }
    put32(out, kResidencyMagic);
    put32(out + 4, kResidencyVersion);
    put32(out + 8, vram_crc());
    put32(out + 12, hd_texture_pack_identity(s.hash_list.get()));
    put32(out + 16, (uint32_t)n);
    if (n)
        std::memcpy(out + 20, blob, n);
    if (!glyphs.empty())
        std::memcpy(out + 20 + n, glyphs.data(), glyphs.size());
    std::free(blob);
    *data = out;
    *size = total;
    return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* data, size_t size)
{
    if (!data || size < 16 || !session || !native_vram)
        return 0;
    Session& s = *session;
    if (get32(data) != kResidencyMagic || get32(data + 4) != kResidencyVersion)
        return 0;
    // Cheap comparisons come first; the CRC below reads all of VRAM.
    if (get32(data + 12) != hd_texture_pack_identity(s.hash_list.get()))
        return 0;
    if (get32(data + 8) != vram_crc())
        return 0;
    if (size < 20)
        return 0;
    const size_t n = get32(data + 16);
    // Subtracting on this side cannot wrap, as size is at least 20 here; adding 20 to n could on a
    // 32-bit size_t.
    if (n > size - 20)
        return 0;
    const uint8_t* blob = data + 20;
    if (s.hash_list) {
        // The blob is checked in full before the load is allowed to touch the current tracking.
        if (!hd_texture_pack_tracking_state_check(blob, n) ||
            !hd_texture_pack_tracking_state_load(s.hash_list.get(), blob, n))
            return 0;
    } else if (n != 0) {
        return 0;
    }
    try {
        // Optional: a missing or malformed glyph block leaves no placements, yet the load still
        // counts as done.
        gpu_hd_glyph_records_load(blob + n, size - 20 - n);
    } catch (...) {
    }
    return 1;
}

// Rebuilds the hash-list tracking from VRAM alone, for when its contents changed without uploads
// being reported. Each learned place is hashed again and tracked only if the pack knows what is
// there now.
void gpu_hd_textures_restage(void)
{
    gpu_hd_textures_reset_tracking();
    gpu_hd_glyph_clear();
    if (!session || !session->hash_list || !native_vram)
        return;
    Session& s = *session;
    std::vector<uint16_t> words;
    // Oldest first; a rectangle whose texels changed stays learned.
    for (const LearnedRect& r : s.learned) {
        const size_t count = (size_t)r.width * r.height;
        try {
            words.resize(count);
        } catch (const std::bad_alloc&) {
            // Places handled before memory ran out stay tracked.
            return;
        }
        for (uint32_t row = 0; row < r.height; ++row) {
            const uint16_t* src = native_vram + (size_t)((r.y + row) & 511) * 1024;
            for (uint32_t col = 0; col < r.width; ++col)
                words[(size_t)row * r.width + col] = src[(r.x + col) & 1023];
        }
        if (hd_texture_pack_has_texture(s.hash_list.get(), hd_texture_crc32_words_le(words.data(), count)))
            hd_texture_pack_track_upload(s.hash_list.get(), r.x, r.y, r.width, r.height, words.data(), count, nullptr);
    }
}

}  // extern "C"
