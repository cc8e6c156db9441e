/*
 * Draws the overlay images onto an SDL renderer, each scaled and cut to the picture, through one
 * cached texture per overlay. gather asks for the images and places them; draw_image uploads
 * pixels that changed and copies the texture. The cache also remembers what the last draw put
 * where, so host_osd_sdl_same_as_drawn can gather again and compare instead of drawing. The
 * textures belong to the renderer in s_sdl_ren, and drawing to another one starts the cache
 * afresh.
 */
#include "states/host_osd_draw.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "states/host_osd.h"

namespace {

// The pixels last uploaded ride along: a hold loop presents the same
// panel a hundred times a second, and an upload costs far more than the
// comparison.
struct CachedTexture {
    HostSdlTexture* tex;
    int w, h;
    std::vector<uint32_t> uploaded;
    HostSdlRect want;  // where it was last drawn
    bool drawn;        // drawn by the last present
};

HostSdlRenderer* s_sdl_ren;
// Text, volume bar, rewind panel, host menu.
CachedTexture s_sdl_tex, s_sdl_vol_tex, s_sdl_rw_tex, s_sdl_ssm_tex;

void forget_all(bool destroy)
{
    for (CachedTexture* c : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex}) {
        if (destroy)
            host_sdl_destroy_texture(c->tex);
        c->tex = nullptr;
        c->w = c->h = 0;
        c->want = HostSdlRect{};
        c->drawn = false;
        // Swapping with an empty vector gives the memory back; clear() would keep it.
        std::vector<uint32_t>().swap(c->uploaded);
    }
}

// For positive b. Plain division rounds towards zero, so negatives take the other path:
// ceil_div(-7, 2) is -3 and floor_div(-7, 2) is -4.
int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -ceil_div(-a, b); }

// One axis of host_osd_fit: the wanted span [pos, pos + len) of an image
// of n pixels, cut to [0, limit).
bool fit_axis(int pos, int len, int n, int limit, int* src_pos, int* src_len, int* dst_pos, int* dst_len)
{
    if (len < 1 || n < 1 || limit < 1)
        return false;
    const int64_t p = pos, l = len;
    const int64_t lo = p > 0 ? p : 0, hi = p + l < limit ? p + l : limit;
    if (hi <= lo)
        return false;
    // Whole source pixels whose picture falls inside; then their picture.
    const int64_t s0 = ceil_div((lo - p) * n, l), s1 = floor_div((hi - p) * n, l);
    if (s1 <= s0)
        return false;
    // An image of 10 pixels wanted 30 wide at -5, with a limit of 20, has 3 units a pixel: source
    // 2 to 8 lands on 1 to 19. Pixels cut by an edge are left out whole.
    const int64_t d0 = p + s0 * l / n, d1 = p + s1 * l / n;
    if (d1 <= d0)
        return false;
    *src_pos = (int)s0;
    *src_len = (int)(s1 - s0);
    *dst_pos = (int)d0;
    *dst_len = (int)(d1 - d0);
    return true;
}

void draw_image(HostSdlRenderer* ren, CachedTexture* c, const uint32_t* px, int w, int h, HostSdlRect want,
                int area_w, int area_h)
{
    if (!px || w < 1 || h < 1)
        return;
    // Set before the image is cut or uploaded, so an overlay lying fully outside the area still
    // counts as drawn. Whether its pixels agree is left to the comparison with uploaded.
    c->drawn = true;
    c->want = want;
    HostSdlRect src{}, dst{};
    if (!host_osd_fit(want, w, h, area_w, area_h, &src, &dst))
        return;
    const size_t n = (size_t)w * (size_t)h;
    if (!c->tex || c->w != w || c->h != h) {
        host_sdl_destroy_texture(c->tex);
        c->tex = host_sdl_create_streaming_texture(ren, w, h);
        c->w = w;
        c->h = h;
        c->uploaded.clear();
        if (!c->tex)
            return;
        host_sdl_texture_set_blend(c->tex, 1);
        host_sdl_texture_set_nearest(c->tex, 1);
    }
    const bool same = c->uploaded.size() == n && std::memcmp(c->uploaded.data(), px, n * 4) == 0;
    if (!same) {
        if (host_sdl_update_texture(c->tex, nullptr, px, w * 4) != 0) {
            // With no copy kept, the next draw uploads again and host_osd_sdl_same_as_drawn
            // reports a difference.
            c->uploaded.clear();
            return;
        }
        c->uploaded.assign(px, px + n);
    }
    psx_sdl_render_copy(ren, c->tex, &src, &dst);
}

// What the overlays put on a picture now, in drawing order.
struct Pending {
    CachedTexture* cache;
    const uint32_t* px;
    int w, h;
    HostSdlRect want;
    int area_w, area_h;
};

// out needs room for four entries. Their pixel pointers are borrowed, so they have to be used
// before the overlay images are drawn again.
int gather(HostSdlRenderer* renderer, Pending* out)
{
    int lw = 0, lh = 0;
    if (host_sdl_render_logical_size(renderer, &lw, &lh) != 0 || lw <= 0 || lh <= 0)
        host_sdl_render_output_size(renderer, &lw, &lh);
    lw = lw > 0 ? lw : 640;
    lh = lh > 0 ? lh : 480;
    int n = 0;
    const auto add = [&](CachedTexture* c, const uint32_t* px, int w, int h, int slot, float slide) {
        if (px && w >= 1 && h >= 1)
            out[n++] = Pending{c, px, w, h, host_osd_layout(slot, w, h, slide, lw, lh), lw, lh};
    };
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h))
        add(&s_sdl_tex, px, w, h, HOST_OSD_SLOT_TEXT, 0);
    if (host_osd_volume_image(&px, &w, &h))
        add(&s_sdl_vol_tex, px, w, h, HOST_OSD_SLOT_VOLUME, 0);
    // Has to follow the two getters: they may just have dropped an expired item and raised the
    // clear, which this picture, made without it, settles.
    host_osd_present_done();
    const HostOsdPanels* panels = host_osd_panels();
    float slide = 0;
    if (panels->rewind_image && panels->rewind_image(&px, &w, &h, &slide))
        add(&s_sdl_rw_tex, px, w, h, HOST_OSD_SLOT_REWIND, slide);
    if (panels->host_menu_image && panels->host_menu_image(&px, &w, &h))
        add(&s_sdl_ssm_tex, px, w, h, HOST_OSD_SLOT_MENU, 0);
    return n;
}

}  // namespace

extern "C" {

int host_osd_ui_factor(int area_h)
{
    // Whole steps only: 1080 gives 2, 240 is raised to 1 and 4320 is held at 8.
    const int f = area_h / 480;
    return f < 1 ? 1 : f > 8 ? 8 : f;
}

HostSdlRect host_osd_layout(int slot, int img_w, int img_h, float slide, int area_w, int area_h)
{
    const int f = host_osd_ui_factor(area_h), margin = 8 * f;
    switch (slot) {
    case HOST_OSD_SLOT_TEXT:
        return HostSdlRect{margin, margin, img_w * f, img_h * f};
    case HOST_OSD_SLOT_VOLUME: {
        const int w = img_w * f, h = img_h * f;
        // At the right edge, centred in height; an area too small for the bar falls back to the
        // margin. In 1440 x 1080 the 32 x 240 bar becomes 64 x 480 at (1360, 300).
        return HostSdlRect{w + margin < area_w ? area_w - w - margin : margin, h < area_h ? (area_h - h) / 2 : margin,
                           w, h};
    }
    case HOST_OSD_SLOT_REWIND: {
        int h = (int)((int64_t)area_h * img_h / 480);
        if (h < 8)
            h = img_h;
        const float s = slide < 0 ? 0 : slide > 1 ? 1 : slide;
        // The top edge climbs from the bottom of the area: with an area height of 960 and h = 200,
        // slide 0 puts it at 960, 0.5 at 860 and 1 at 760.
        return HostSdlRect{0, area_h - (int)(h * s + 0.5f), area_w, h};
    }
    default:
        return HostSdlRect{0, 0, area_w, area_h};
    }
}

int host_osd_fit(HostSdlRect want, int img_w, int img_h, int area_w, int area_h, HostSdlRect* src, HostSdlRect* dst)
{
    HostSdlRect s{}, d{};
    if (!fit_axis(want.x, want.w, img_w, area_w, &s.x, &s.w, &d.x, &d.w) ||
        !fit_axis(want.y, want.h, img_h, area_h, &s.y, &s.h, &d.y, &d.h))
        return 0;
    if (src)
        *src = s;
    if (dst)
        *dst = d;
    return 1;
}

int host_osd_sdl_same_as_drawn(HostSdlRenderer* renderer)
{
    if (!renderer || renderer != s_sdl_ren)
        return 0;
    Pending list[4];
    const int n = gather(renderer, list);
    int drawn = 0;
    for (CachedTexture* c : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex})
        drawn += c->drawn ? 1 : 0;
    // Catches an overlay that has gone since; the loop below looks only at those showing now.
    if (drawn != n)
        return 0;
    for (int i = 0; i < n; ++i) {
        const Pending& p = list[i];
        const CachedTexture& c = *p.cache;
        const size_t count = (size_t)p.w * (size_t)p.h;
        if (!c.drawn || c.w != p.w || c.h != p.h || c.uploaded.size() != count ||
            std::memcmp(&c.want, &p.want, sizeof p.want) != 0 ||
            std::memcmp(c.uploaded.data(), p.px, count * 4) != 0)
            return 0;
    }
    return 1;
}

void host_osd_draw_sdl(HostSdlRenderer* renderer)
{
    if (!renderer)
        return;
    if (renderer != s_sdl_ren) {
        // Textures of another renderer went with it.
        forget_all(false);
        s_sdl_ren = renderer;
    }
    Pending list[4];
    const int n = gather(renderer, list);
    // Comes after gather and before the drawing, so that just the overlays in this list end up
    // marked.
    for (CachedTexture* c : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex})
        c->drawn = false;
    for (int i = 0; i < n; ++i) {
        const Pending& p = list[i];
        draw_image(renderer, p.cache, p.px, p.w, p.h, p.want, p.area_w, p.area_h);
    }
}

void host_osd_sdl_forget(void)
{
    forget_all(true);
    s_sdl_ren = nullptr;
}

}  // extern "C"
