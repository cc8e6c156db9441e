// The player's host-enhancement requests and the effective copy the
// session reads. Main thread only, no locks: written before the session.
#include "host_enhancements.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal_resolution.h"

namespace {

PsxHostEnhRequests s_player;
PsxHostEnhRequests s_req;
int s_player_ready = 0;

bool eq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A base-10 integer that is the whole non-empty text.
bool whole_int(const char* s, long* out)
{
    if (!s || !*s) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (errno == ERANGE || end == s || *end != '\0') return false;
    *out = v;
    return true;
}

void player_ready()
{
    if (!s_player_ready) psx_host_enh_player_clear();
}

void player_crt()
{
    if (s_player.crt) return;
    s_player.crt = 1;
    s_player.crt_screen_kind = -1;
    s_player.crt_scanlines = -1;
}

void player_image()
{
    if (s_player.image) return;
    s_player.image = 1;
    s_player.image_smoothing = -1;
    s_player.image_texture_filter = -1;
    s_player.image_fmv_filter = -1;
    s_player.image_dithering = -1;
}

void player_post()
{
    if (s_player.post) return;
    s_player.post = 1;
    s_player.post_antialiasing = -1;
    s_player.post_bloom = -1;
    s_player.post_bloom_pct = 25;
    s_player.post_shader_mode = -1;
}

}  // namespace

extern "C" {

void psx_host_enh_player_clear(void)
{
    std::memset(&s_player, 0, sizeof s_player);
    s_player.crt_strength_pct = 50;
    s_player.rewind_depth = 50;
    s_player.rewind_interval = 15;
    s_player.resolution = 1;
    s_player.resolution_value = -104;  // 4x until the player chooses
    s_player_ready = 1;
}

void psx_host_enh_reset(void)
{
    player_ready();
    s_req = s_player;
}

void psx_host_enh_requests(PsxHostEnhRequests* out)
{
    if (out) *out = s_req;
}

int psx_host_enh_parse_internal_resolution(const char* s, int* ok)
{
    if (ok) *ok = 1;
    if (s && eq(s, "default")) return 0;
    if (s) {
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (eq(s, p.id)) return p.value;
    }
    if (ok) *ok = 0;
    return -104;
}

int psx_host_enh_parse_resolution_min(const char* s)
{
    int v = 0;
    if (!s || !psx_ir_parse(s, &v) || psx_ir_is_auto(v)) return 0;
    return v;
}

int psx_host_enh_parse_supersample(const char* s)
{
    if (!s || !*s || eq(s, "default")) return 0;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (errno == ERANGE || end == s || *end != '\0' || !(v >= 1.0 && v <= 4.0)) return 0;
    return int(std::trunc(v * 1000.0 + 0.5));
}

int psx_host_enh_parse_screen_kind(const char* s)
{
    if (!s) return -1;
    if (eq(s, "raw")) return 0;
    if (eq(s, "crt")) return 1;
    if (eq(s, "composite")) return 2;
    if (eq(s, "trinitron")) return 3;
    return -1;
}

int psx_host_enh_parse_texture_filter(const char* s)
{
    if (!s) return -1;
    if (eq(s, "nearest")) return 0;
    if (eq(s, "bilinear")) return 1;
    if (eq(s, "stable")) return 2;
    if (eq(s, "xbr")) return 3;
    return -1;
}

int psx_host_enh_parse_fmv_filter(const char* s)
{
    if (!s) return -1;
    if (eq(s, "nearest")) return 0;
    if (eq(s, "bilinear")) return 1;
    if (eq(s, "sharp")) return 2;
    if (eq(s, "bicubic")) return 3;
    return -1;
}

int psx_host_enh_parse_dithering(const char* s)
{
    if (!s) return -1;
    if (eq(s, "off")) return 0;
    if (eq(s, "native")) return 1;
    if (eq(s, "fine")) return 2;
    return -1;
}

int psx_host_enh_parse_post_aa(const char* s)
{
    if (!s) return -1;
    if (eq(s, "off")) return 0;
    if (eq(s, "fxaa")) return 1;
    if (eq(s, "fxaa_hq")) return 2;
    return -1;
}

int psx_host_enh_parse_rewind_depth(const char* s)
{
    long v = 0;
    if (whole_int(s, &v) && (v == 50 || v == 100 || v == 150 || v == 200)) return int(v);
    return 50;
}

int psx_host_enh_parse_rewind_interval(const char* s)
{
    long v = 0;
    if (whole_int(s, &v) && (v == 1 || v == 4 || v == 8 || v == 12 || v == 15)) return int(v);
    return 15;
}

int psx_host_enh_parse_tristate(const char* s)
{
    if (!s) return -1;
    if (eq(s, "on")) return 1;
    if (eq(s, "off")) return 0;
    return -1;
}

int psx_host_enh_parse_strength(const char* s)
{
    long v = 0;
    if (whole_int(s, &v) && v >= 1 && v <= 100) return int(v);
    return 50;
}

int psx_host_enh_parse_smoothing(const char* s)
{
    if (!s) return -1;
    if (eq(s, "smooth")) return 1;
    if (eq(s, "sharp")) return 0;
    return -1;
}

int psx_host_enh_player_set(const char* id, const char* value)
{
    if (!id || !value) return 0;
    player_ready();
    const bool on = eq(value, "true");
    if (eq(id, "video.internal_resolution")) {
        int ok = 0;
        const int v = psx_host_enh_parse_internal_resolution(value, &ok);
        if (!ok) {
            // A misspelt value must not silently become 4x.
            std::fprintf(stderr, "tarnwheel: player settings: internal resolution \"%s\" not recognised; ignored\n",
                         value);
            return 0;
        }
        s_player.resolution = 1;
        s_player.resolution_value = v;
    } else if (eq(id, "video.dynamic_resolution")) {
        s_player.resolution_dynamic = on ? 2 : 1;
    } else if (eq(id, "video.dynamic_resolution_min")) {
        s_player.resolution_min = psx_host_enh_parse_resolution_min(value);
    } else if (eq(id, "video.supersample")) {
        s_player.resolution_supersample = psx_host_enh_parse_supersample(value);
    } else if (eq(id, "video.crt_filter")) {
        player_crt();
        s_player.crt_screen_kind = psx_host_enh_parse_screen_kind(value);
    } else if (eq(id, "video.scanlines")) {
        player_crt();
        s_player.crt_scanlines = on ? 1 : 0;
    } else if (eq(id, "video.scanline_strength")) {
        player_crt();
        const double v = std::strtod(value, nullptr);
        s_player.crt_strength_pct = (v >= 0.0 && v <= 1.0) ? int(std::floor(100.0 * v + 0.5)) : 50;
    } else if (eq(id, "video.antialiasing")) {
        player_image();
        s_player.image_smoothing = on ? 1 : 0;
    } else if (eq(id, "video.texture_filtering")) {
        player_image();
        s_player.image_texture_filter = psx_host_enh_parse_texture_filter(value);
    } else if (eq(id, "video.fmv_filter")) {
        player_image();
        s_player.image_fmv_filter = psx_host_enh_parse_fmv_filter(value);
    } else if (eq(id, "video.dithering")) {
        player_image();
        s_player.image_dithering = psx_host_enh_parse_dithering(eq(value, "on") ? "native" : value);
    } else if (eq(id, "video.antialiasing_mode")) {
        player_post();
        s_player.post_antialiasing = psx_host_enh_parse_post_aa(value);
    } else if (eq(id, "video.bloom")) {
        player_post();
        const double v = std::strtod(value, nullptr);
        s_player.post_bloom = v > 0.0 ? 1 : 0;
        if (v > 0.0) {
            const double pct = std::floor(100.0 * v + 0.5);
            s_player.post_bloom_pct = pct < 1.0 ? 1 : (pct > 200.0 ? 200 : int(pct));
        }
    } else if (eq(id, "video.post_shader")) {
        // A cut path would name another file: refuse it whole.
        if (std::strlen(value) >= sizeof s_player.post_shader) {
            std::fprintf(stderr, "tarnwheel: player settings: post shader path longer than %zu bytes; ignored\n",
                         sizeof s_player.post_shader - 1);
            return 0;
        }
        player_post();
        s_player.post_shader_mode = *value ? 1 : 0;
        std::snprintf(s_player.post_shader, sizeof s_player.post_shader, "%s", value);
    } else if (eq(id, "audio.spu_hq")) {
        s_player.audio = on ? 1 : 2;
    } else if (eq(id, "video.rewind")) {
        s_player.rewind = on ? 1 : 0;
    } else if (eq(id, "video.rewind_depth")) {
        s_player.rewind_depth = psx_host_enh_parse_rewind_depth(value);
    } else if (eq(id, "video.rewind_interval")) {
        s_player.rewind_interval = psx_host_enh_parse_rewind_interval(value);
    } else {
        return 0;
    }
    return 1;
}

}  // extern "C"
