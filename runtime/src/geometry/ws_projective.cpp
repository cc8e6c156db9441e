// Native-wide projection correction and projective drawing. The GTE
// clamps screen x to -1024..1023; PGXP keeps each projected vertex's
// homogeneous position (screen position times depth) with the word the
// game stored. A clamped vertex gets its precise x back for the ordinary
// triangle path, and a textured polygon with a clamped corner, a corner
// past the near plane or (in a projective render pass) any corner is drawn
// by the OpenGL renderer from the homogeneous positions, which it clips.
#include "ws_projective.h"

#include "gl/gl_pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_render_projective.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "ws_scene.h"

using namespace gpu_core;

namespace {

// Stands for an unknown guest address. Precision records are looked up by address, so a vertex or
// command carrying this value goes down the ordinary path.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

int s_native_wide_projection_correction;
uint64_t s_native_wide_projection_vertices;
void (*s_counter_add)(const char*, uint64_t);

void count(const char* name)
{
    if (s_counter_add)
        s_counter_add(name, 1);
}

bool gl_projected_triangles() { return gr_backend() == GR_BACKEND_OPENGL && gl_renderer_projective_supported(); }

}  // namespace

extern "C" {

// The switch is stored before the re-derivation, so anything that reads it through
// gpu_native_wide_projection_correction gets the new value. The count restarts even when the
// setting is unchanged.
void psx_mod_set_native_wide_projection_correction(int enabled)
{
    s_native_wide_projection_correction = enabled != 0;
    s_native_wide_projection_vertices = 0;
    gpu_projection_tracking_rederive();
    // The precise positions come from PGXP, which runs while any user wants it.
    pgxp_set_client(PGXP_CLIENT_NATIVE_WIDE, s_native_wide_projection_correction);
}

int gpu_native_wide_projection_correction(void) { return s_native_wide_projection_correction; }

int gpu_ws_native_wide_projection_correction(uint64_t* vertices)
{
    if (vertices)
        *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip(int) {}

int gpu_ws_projective_enabled(void)
{
    return pgxp_projection_tracking() && s_native_wide_projection_correction && ws_native_wide_active() &&
           ws_nw_extra() > 0 && gl_projected_triangles();
}

int gpu_ws_projective_clipping_supported(void) { return gpu_ws_projective_enabled(); }

// The record must agree with what the game drew: a nonzero depth, and a whole-number y equal to
// raw_y. For example, py 0x00648000 is 100.5 in 16.16 and matches raw_y 100.
int native_wide_projection_x(uint32_t addr, uint32_t word, int raw_x, int raw_y, int32_t* x16)
{
    if ((raw_x != -1024 && raw_x != 1023) || !s_native_wide_projection_correction || ws_nw_extra() <= 0 ||
        addr == kUnknown)
        return 0;
    int32_t px = 0, py = 0;
    uint16_t z = 0;
    if (!gte_precision_load_word(addr, word, &px, &py, &z) || z == 0 || raw_y != (py >> 16))
        return 0;
    // In 16.16 this limit is just under 4096 pixels either way; anything further out is refused
    // and the clamped x stays.
    if (!(px > -0x0FFFFFFF && px < 0x0FFFFFFF))
        return 0;
    // Only a position beyond the clamp is news: 1023.5 was drawn at 1023.
    if (raw_x == -1024 ? px >= -0x4000000 : px <= 0x3FFFFFF)
        return 0;
    if (x16)
        *x16 = px;
    ++s_native_wide_projection_vertices;
    return 1;
}

// words[0] holds the opcode and the first colour. Flat corners sit at words 1, 3, 5, 7 and shaded
// ones at 1, 4, 7, 10, each followed by its texture word. needs_clip is read as well as written: a
// 1 passed in stays 1, and it is left alone when a corner is missing.
int ws_projective_corners(const uint32_t* words, uint32_t source, int32_t offset_x, int32_t offset_y,
                          PSXProjectedVertex out[4], int* needs_clip, int* missing)
{
    const uint32_t op = words[0] >> 24;
    const bool shaded = op & 0x10;
    const int stride = shaded ? 3 : 2, n = (op & 0x08) ? 4 : 3;
    int clip = needs_clip ? *needs_clip : 0;
    for (int i = 0; i < n; ++i) {
        const int k = stride * i + 1;
        PGXPProjection p{};
        // The key is the guest address of the vertex word together with its value, so source must
        // be the address of words[0]. The third shaded corner has k = 7 and is looked up at source
        // + 28.
        if (!pgxp_load_projection(source + 4u * (uint32_t)k, words[k], &p)) {
            if (missing)
                *missing = i;
            return 0;
        }
        int32_t x, y;
        parse_vertex(words[k], &x, &y);
        const double z = p.z;
        // p.x and p.y are already multiplied by depth, so the -1023 limit is scaled by z instead
        // of dividing by a z that may be tiny.
        if (p.z < p.near_z || x == -1024 || x == 1023 || y == -1024 || y == 1023 ||
            (x == -1023 && p.x < -1023.0 * z) || (y == -1023 && p.y < -1023.0 * z))
            clip = 1;
        const uint32_t c = shaded ? words[k - 1] : words[0];
        // The offset is multiplied by z so that it survives the later divide: x 100 at z 2 is
        // stored as 200, offset 320 adds 640, and 840 / 2 gives 420.
        out[i] = {p.x + offset_x * z,
                  p.y + offset_y * z,
                  z,
                  (double)(words[k + 1] & 0xFF),
                  (double)((words[k + 1] >> 8) & 0xFF),
                  (c & 0xFF) / 255.0,
                  ((c >> 8) & 0xFF) / 255.0,
                  ((c >> 16) & 0xFF) / 255.0};
    }
    if (needs_clip)
        *needs_clip = clip;
    return n;
}

// Each return of 0 comes before the texture page is changed, so the ordinary path starts from
// untouched drawing state.
int native_wide_projective_draw(void)
{
    const int render_projective = gpu_render_projective_enabled() && gl_projected_triangles();
    if ((!render_projective && !gpu_ws_projective_enabled()) || gp0_cmd_source_addr == kUnknown)
        return 0;
    if (render_projective)
        count("vr.projective.packet");
    const uint32_t* w = gp0_cmd_buf;
    PSXProjectedVertex v[4];
    // Starting at 1 in a projective pass sends every polygon with complete projections to the
    // renderer; otherwise a corner has to ask for clipping.
    int needs_clip = render_projective, missing = 0;
    const int n = ws_projective_corners(w, gp0_cmd_source_addr, draw_offset_x, draw_offset_y, v, &needs_clip, &missing);
    if (!n) {
        if (render_projective)
            count(missing == 0 ? "vr.projective.miss0" : missing == 1 ? "vr.projective.miss1" : "vr.projective.miss2");
        return 0;
    }
    if (!needs_clip)
        return 0;
    if (render_projective)
        count("vr.projective.draw");
    const uint32_t op = w[0] >> 24;
    const int stride = (op & 0x10) ? 3 : 2;
    const uint32_t clut = w[2] >> 16, page = w[stride + 2] >> 16;
    // Comes before semi_transparency is read, because a textured polygon's page word carries its
    // own blend mode.
    set_tpage_from_poly(page);
    const int semi = (op & 0x02) ? (int)semi_transparency : -1;
    // The low six bits give the palette column in steps of 16 and the next nine its row: 0x7A05
    // gives x 80, y 488.
    const uint16_t tpage = (uint16_t)(page & 0x1FF), cx = (uint16_t)((clut & 0x3F) * 16),
                   cy = (uint16_t)((clut >> 6) & 0x1FF);
    const int raw = op & 0x01, perspective = render_projective ? 1 : gpu_texture_correction_enabled();
    gl_renderer_draw_projected_triangle(v, tpage, cx, cy, raw, semi, perspective);
    if (n == 4) {
        // The second half of a quad shares the edge between corners 1 and 2 with the first.
        const PSXProjectedVertex second[3] = {v[2], v[1], v[3]};
        gl_renderer_draw_projected_triangle(second, tpage, cx, cy, raw, semi, perspective);
    }
    return 1;
}

void ws_projective_set_counter_hook(void (*add)(const char*, uint64_t)) { s_counter_add = add; }

}  // extern "C"
