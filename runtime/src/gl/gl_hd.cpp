// HD replacement textures and mod texture banks.
//
// The cache holds up to 4096 GL textures made from replacement images,
// keyed by (cache key, generation); a 13-bit hint table makes a repeated
// lookup one comparison, a miss scans the entries. A new image evicts the
// least recently used textures until it fits the byte budget
// (PSX_HD_GL_CACHE_MIB, 64..16384, default 2048) and a free entry exists.
// Images come from downloaded packs: every size is checked in 64-bit
// arithmetic (width x height x 4, the stride, the GL limit, the budget)
// before anything is allocated, and a refused image draws as VRAM.
//
// Every upload and eviction of the cache, and every draw made with a
// replacement, is counted in texture replacement's diagnostics; the notes
// the render thread replays go to its tracking (hd_note_exec).
//
// Banks are 16-bit pixel images of mods, uploaded as R16UI on first use and
// sampled in place of VRAM by the following textured draws.
#include "gl/gl_hd.h"

#include <cstdlib>
#include <cstring>

#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"

namespace {

// An entry is free exactly when `texture` is 0; its other fields mean something only while it is
// not. Assigning an empty struct frees the slot but does not delete the GL texture, which has to
// be done first.
struct HdGlTexture {
    uint64_t generation, key, last_use;
    GLuint texture;
    size_t bytes;
    uint32_t width, height;
};

constexpr int kEntries = 4096;
HdGlTexture s_hd_gl_cache[kEntries];
// Holds slot number plus one, so 0 means no hint and zeroing the table clears it. The largest
// value, 4096, fits in 16 bits.
int16_t s_hd_gl_hint[8192];
size_t s_hd_gl_cache_bytes;
// Advanced at every hit and every insertion, so a smaller `last_use` means a texture unused for
// longer.
uint64_t s_hd_gl_cache_clock;
// 0 means not read yet; the parsed value is never below 64 MiB, so the two cannot be confused.
size_t s_budget;

// Indexed by bank id and filled on first selection. Entry 0 stays empty because id 0 selects VRAM.
GLuint s_bank_tex[65536];
GLuint s_selected_bank_tex;
int s_selected_bank_live_clut;
int (*s_bank_netplay_query)(void);  // a mod netplay session needs banks
int s_hd_authority_pending;          // switching HD mode on waits for an upload's commit
HdBankPixelsFn s_bank_source;
HdDrawSourceFn s_draw_source;
// Belongs to the triangle being prepared; `hd_prepare_draw` sets or clears it at each call.
GLuint s_pending_hd_tex;

// Callers make the context current first, then flush before deleting a texture that queued draws
// may still refer to.
void flush_pending()
{
    if (s_ctx && s_raster_ok)
        flush_batches(60);
}

}  // namespace

// Text without a leading number parses as 0 and is raised to 64 MiB. "100" gives 104857600 bytes.
size_t hd_gl_budget_from_env(const char* e)
{
    unsigned long long mib = 2048;
    if (e) {
        mib = std::strtoull(e, nullptr, 10);
        mib = mib < 64 ? 64 : mib > 16384 ? 16384 : mib;
    }
    return (size_t)(mib * 1048576ull);
}

// The environment is read once; changing the variable later has no effect on this process.
size_t hd_gl_cache_budget()
{
    if (s_budget == 0)
        s_budget = hd_gl_budget_from_env(std::getenv("PSX_HD_GL_CACHE_MIB"));
    return s_budget;
}

size_t hd_gl_cache_bytes() { return s_hd_gl_cache_bytes; }

int hd_gl_cache_count()
{
    int n = 0;
    for (const HdGlTexture& e : s_hd_gl_cache)
        n += e.texture != 0;
    return n;
}

// The shift by 51 keeps the top 13 bits of the 64-bit product, giving 0..8191, which is exactly
// the range of the hint table.
int hd_gl_hint_of(uint64_t key, uint64_t generation)
{
    return (int)(((key ^ (generation * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51);
}

// A hint is only a guess: different keys can share one, and eviction leaves old ones behind. The
// entry it names is therefore compared in full before use, and a successful scan rewrites the
// hint. Slot 5 is stored as 6.
int hd_gl_find(uint64_t key, uint64_t generation)
{
    const int h = hd_gl_hint_of(key, generation);
    const int hint = s_hd_gl_hint[h] - 1;
    if (hint >= 0) {
        const HdGlTexture& e = s_hd_gl_cache[hint];
        if (e.texture && e.key == key && e.generation == generation)
            return hint;
    }
    for (int i = 0; i < kEntries; ++i) {
        const HdGlTexture& e = s_hd_gl_cache[i];
        if (e.texture && e.key == key && e.generation == generation) {
            s_hd_gl_hint[h] = (int16_t)(i + 1);
            return i;
        }
    }
    return -1;
}

// Returns the cached texture or uploads the image, making room first. The result is 0 when there
// is no context or the image is refused. A hit returns before the image's pixels and dimensions
// are looked at.
GLuint hd_gl_texture(const GpuHdTextureImage* im)
{
    if (!im || !s_ctx || !gl_make_ours_current())
        return 0;
    const int hit = hd_gl_find(im->cache_key, im->generation);
    if (hit >= 0) {
        s_hd_gl_cache[hit].last_use = ++s_hd_gl_cache_clock;
        return s_hd_gl_cache[hit].texture;
    }
    // Stays -1 when all slots are taken, which forces at least one eviction below even if the
    // bytes would fit.
    int free_slot = -1;
    for (int i = 0; i < kEntries && free_slot < 0; ++i)
        if (!s_hd_gl_cache[i].texture)
            free_slot = i;
    if (!im->rgba || !im->width || !im->height || !im->source_width || !im->source_height)
        return 0;
    const uint64_t stride = 4ull * im->width;
    const uint64_t bytes = stride * (uint64_t)im->height;
    const size_t budget = hd_gl_cache_budget();
    // Rows must be tightly packed because the upload uses a row length of 0. A 1024 x 1024 image
    // needs a stride of 4096 and counts as 4194304 bytes; mip levels are not part of the count.
    if ((uint64_t)im->stride != stride || bytes > (uint64_t)budget)
        return 0;
    if (s_gl_max_dim > 0 && (im->width > (uint32_t)s_gl_max_dim || im->height > (uint32_t)s_gl_max_dim))
        return 0;
    // Each round removes one texture. The loop must end, because an image no larger than the
    // budget fits once the cache is empty.
    for (;;) {
        if (free_slot >= 0 && s_hd_gl_cache_bytes + bytes <= budget)
            break;
        int victim = -1;
        for (int i = 0; i < kEntries; ++i)
            if (s_hd_gl_cache[i].texture && (victim < 0 || s_hd_gl_cache[i].last_use < s_hd_gl_cache[victim].last_use))
                victim = i;
        if (victim < 0)
            return 0;
        // Pending draws may sample the texture about to go.
        flush_pending();
        p_glDeleteTextures(1, &s_hd_gl_cache[victim].texture);
        gpu_hd_textures_note_gl_cache(1);
        s_hd_gl_cache_bytes -= s_hd_gl_cache[victim].bytes;
        s_hd_gl_cache[victim] = HdGlTexture{};
        // The slot just emptied takes the new image, so a full cache needs no second search for a
        // free one.
        free_slot = victim;
    }
    // Drains errors left by earlier calls, so that the check after the upload sees only its own.
    // The bound of 64 keeps a context that goes on reporting errors from hanging the thread.
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
    GLuint t = 0;
    p_glGenTextures(1, &t);
    // Uploads through unit 2, leaving the binding of unit 0 alone; unit 0 is made active again
    // afterwards.
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)im->width, (GLsizei)im->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   im->rgba);
    // The minifying filter chosen above reads mip levels, so they are built from the level just
    // uploaded.
    if (p_glGenerateMipmap)
        p_glGenerateMipmap(GL_TEXTURE_2D);
    p_glActiveTexture(GL_TEXTURE0);
    // On failure nothing is entered in the cache, so the next request for this image tries again.
    // Evictions already made are not undone.
    if (p_glGetError() != GL_NO_ERROR) {
        p_glDeleteTextures(1, &t);
        return 0;
    }
    HdGlTexture& e = s_hd_gl_cache[free_slot];
    e.key = im->cache_key;
    e.generation = im->generation;
    e.last_use = ++s_hd_gl_cache_clock;
    e.texture = t;
    e.bytes = (size_t)bytes;
    e.width = im->width;
    e.height = im->height;
    // Written at once, so the next lookup of this image succeeds on its first comparison.
    s_hd_gl_hint[hd_gl_hint_of(e.key, e.generation)] = (int16_t)(free_slot + 1);
    s_hd_gl_cache_bytes += (size_t)bytes;
    gpu_hd_textures_note_gl_cache(0);
    return t;
}

// Empties both the replacement cache and the banks. With `with_gl` 0 only the bookkeeping is reset
// and no GL call is made. The registered callbacks and the budget are kept.
void hd_gl_release(int with_gl)
{
    for (HdGlTexture& e : s_hd_gl_cache) {
        if (with_gl && e.texture)
            p_glDeleteTextures(1, &e.texture);
        e = HdGlTexture{};
    }
    std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
    s_hd_gl_cache_bytes = 0;
    for (GLuint& t : s_bank_tex) {
        if (with_gl && t)
            p_glDeleteTextures(1, &t);
        t = 0;
    }
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}

// Reports the live CLUT flag as 0 whenever no bank is selected, whatever the stored flag says.
GLuint hd_selected_bank(int* live_clut)
{
    if (live_clut)
        *live_clut = s_selected_bank_tex ? s_selected_bank_live_clut : 0;
    return s_selected_bank_tex;
}

void hd_set_bank_source(HdBankPixelsFn fn) { s_bank_source = fn; }
void hd_set_draw_source(HdDrawSourceFn fn) { s_draw_source = fn; }
GLuint hd_pending_draw_tex() { return s_pending_hd_tex; }

// `sx` and `sy` matter only to a copy, and ending a copy uses no rectangle at all.
void hd_note_exec(int op, int x, int y, int w, int h, int sx, int sy)
{
    switch (op) {
    case 1: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
    case 2: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case 3: gpu_hd_textures_begin_copy(sx, sy, x, y, w, h); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(x, y, w, h); break;
    }
}

// `v` must have room for three vertices of `kTexFloats` floats each. When no replacement applies
// the vertices are left as they were, so `hd_pending_draw_tex` is what tells the two cases apart.
void hd_prepare_draw(float* v, int tpx, int tpy, int depth, int clut_x, int clut_y, const int32_t lim[4],
                     uint32_t twin, int blends)
{
    // Cleared before any early return, otherwise a triangle without a replacement would inherit
    // the previous triangle's texture.
    s_pending_hd_tex = 0;
    if (!s_draw_source || !hd_native_authority() || s_selected_bank_tex)
        return;
    float area[4] = {0, 0, 0, 0};
    const GpuHdTextureImage* im = s_draw_source(tpx, tpy, depth, clut_x, clut_y, lim, twin, blends, area);
    // Written as a negated comparison so that a NaN extent is rejected along with zero and
    // negative ones.
    if (!im || !(area[2] > 0.0f) || !(area[3] > 0.0f))
        return;
    const GLuint t = hd_gl_texture(im);
    if (!t)
        return;  // refused or failed: the draw samples VRAM
    s_pending_hd_tex = t;
    gpu_hd_textures_note_applied();
    for (int i = 0; i < 3; ++i) {
        float* p = v + i * kTexFloats;
        // All three vertices receive the same area and alpha mode, so the values stay constant
        // across the triangle.
        p[21] = area[0], p[22] = area[1], p[23] = area[2], p[24] = area[3];
        // How the shader reads the replacement's alpha; an image that names
        // no mode is read as mode 1.
        p[25] = im->alpha_mode >= 2 && im->alpha_mode <= 5 ? (float)im->alpha_mode : 1.0f;
    }
}

// The mode call clears the waiting flag itself, and sets it again if an upload is still open.
void hd_apply_pending_mode()
{
    if (s_hd_authority_pending)
        gl_renderer_set_hd_texture_mode(1);
}

extern "C" {

// Does not touch `last_use`, so asking about an image does not protect it from eviction.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height)
{
    const int i = hd_gl_find(key, generation);
    if (i < 0)
        return 0;
    if (width)
        *width = s_hd_gl_cache[i].width;
    if (height)
        *height = s_hd_gl_cache[i].height;
    return 1;
}

// Waits for the render thread before touching the shared entries, then flushes queued draws before
// deleting what they may sample. Unlike `hd_gl_release`, it leaves the texture banks in place.
void gl_renderer_clear_hd_texture_cache(void)
{
    gl_renderer_render_thread_sync("clear_hd_texture_cache");
    const int live = s_ctx && gl_make_ours_current();
    if (live)
        flush_pending();
    for (HdGlTexture& e : s_hd_gl_cache) {
        if (live && e.texture)
            p_glDeleteTextures(1, &e.texture);
        e = HdGlTexture{};
    }
    std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
    s_hd_gl_cache_bytes = 0;
}

// Switches which side holds the authoritative VRAM picture. Queued draws and CPU uploads are
// flushed first so that the transfer includes them: switching on brings the CPU copy up to date,
// switching off stages VRAM for the GPU again. Only then does the authority flag change.
void gl_renderer_set_hd_texture_mode(int on)
{
    gl_renderer_render_thread_sync("hd_texture_mode");
    on = on != 0;
    // The latest request wins: switching off while a switch on is waiting cancels the wait.
    s_hd_authority_pending = 0;
    // The open upload's words are already in the shared copy; the read-back
    // of the switch would write the GPU picture over them. At its commit.
    if (on && !hd_native_authority() && rth_upload_open() && s_raster_ok) {
        s_hd_authority_pending = 1;
        return;
    }
    if (on == hd_native_authority())
        return;
    if (s_ctx && s_raster_ok && gl_make_ours_current()) {
        flush_batches(61);
        flush_cpu_upload();
        if (on)
            ensure_cpu();
        else
            gl_renderer_restage_vram_after_savestate();
    }
    hd_native_authority_set(on);
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
    // Banks and HD mode exclude each other. A bank left selected would make `hd_prepare_draw`
    // return early and suppress every replacement.
    if (on)
        s_selected_bank_tex = 0, s_selected_bank_live_clut = 0;
}

// Banks need a working rasteriser and HD mode off. In dual-raster mode they are also refused
// unless the registered netplay query returns nonzero.
int gl_renderer_texture_banks_supported(void)
{
    return s_raster_ok && !hd_native_authority() &&
           (!gl_renderer_cpu_auth_dual() || (s_bank_netplay_query && s_bank_netplay_query()));
}

void gl_renderer_set_texture_bank_netplay_query(int (*needs_banks)(void)) { s_bank_netplay_query = needs_banks; }

// Id 0 always succeeds, even without a context. Any other id is uploaded on first use and reused
// until it is forgotten, so changed pixels appear only after
// `gl_renderer_forget_texture_bank_range`. A refused id returns 0 and leaves the earlier bank
// texture selected, with its live CLUT flag cleared.
int gl_renderer_select_texture_bank(uint16_t id)
{
    s_selected_bank_live_clut = 0;
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported() || !gl_make_ours_current())
        return 0;
    if (!s_bank_tex[id]) {
        int w = 0, h = 0;
        const uint16_t* px = s_bank_source ? s_bank_source(id, &w, &h) : nullptr;
        if (!px || w <= 0 || h <= 0 || (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)))
            return 0;
        // The unpack settings are saved here and restored after the upload, before the error
        // check, so success and failure both leave them as found.
        GLint align = 4, row = 0;
        p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
        for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
        }
        GLuint t = 0;
        p_glGenTextures(1, &t);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, t);
        // Integer textures cannot be filtered linearly; with a linear filter GL would treat this
        // one as incomplete.
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Rows of 16-bit pixels need not be a multiple of 4 bytes: a width of 3 takes 6 bytes,
        // where an alignment of 4 would step 8.
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
        if (p_glGetError() != GL_NO_ERROR) {
            p_glDeleteTextures(1, &t);
            return 0;
        }
        s_bank_tex[id] = t;
    }
    s_selected_bank_tex = s_bank_tex[id];
    return 1;
}

int gl_renderer_select_texture_bank_live_clut(uint16_t id)
{
    if (!gl_renderer_select_texture_bank(id))
        return 0;
    // Set after the selection, which clears the flag. Id 0 means VRAM, so it leaves the flag at 0.
    s_selected_bank_live_clut = id != 0;
    return 1;
}

// Drops the uploaded copies so that the next selection fetches the pixels again from the bank
// source. Id 0 is refused because it stands for VRAM.
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count)
{
    gl_renderer_render_thread_sync("forget_texture_bank_range");
    if (first == 0 || count == 0 || count > 65536u - first)
        return;
    const int live = s_ctx && gl_make_ours_current();
    if (live)
        flush_pending();
    for (uint32_t id = first; id < first + count; ++id) {
        GLuint& t = s_bank_tex[id];
        if (!t)
            continue;
        // Compared before `t` is zeroed; a selected bank is deselected here so that later draws do
        // not sample a deleted texture.
        if (s_selected_bank_tex == t)
            s_selected_bank_tex = 0, s_selected_bank_live_clut = 0;
        if (live)
            p_glDeleteTextures(1, &t);
        t = 0;
    }
}

}  // extern "C"
