// Tailored raster programs: the general sources compiled again with a
// block of #defines after their first line that fixes what the batch's
// vertices leave constant. A variant draws only the main target outside
// the window tiles, where the stretch and fragment-origin uniforms keep
// their identity values; those are set once, the shift and scale when the
// scale moves, the pass uniforms per draw through redirected locations.
#include "gl/gl_variant.h"

#include <cstdio>
#include <cstring>

#include "gl/gl_internal.h"

namespace {

// Picks, builds and binds a raster program specialised to one batch. A key function folds what the
// batch's vertices have in common and the current dither and blend settings into 11 bits, which
// index a table of lazily compiled programs, one table per textured or untextured kind. A begin
// call returning 1 leaves the variant bound until the matching end call rebinds the general
// program; on 0 the caller draws with the general one. Textured begins also swap locations in the
// shared s_u, so they must not nest.
constexpr unsigned kKeys = 1u << 11;
constexpr unsigned kHd = 1u << 7;

// A table slot: prog and failed both zero means not tried yet, which is the state static storage
// and glv_release give. shift_val and scale_val mirror what the program's own uniforms last
// received.
struct Variant {
    GLuint prog;
    int failed;
    GLint shift, hrscale, semipass, semimode, maskset;
    float shift_val;
    int scale_val;
};

Variant s_tex[kKeys], s_geo[kKeys];
int s_count;
int s_enabled = 1;
GlUniforms s_saved;

// Bits 8 to 10 of both kinds of key. Dither modes other than 1 and 2 count as 0, so they share
// variants; mode 2 with accurate blending gives 512 + 1024 = 1536.
unsigned settings_bits()
{
    const unsigned d = s_dither_mode == 1 || s_dither_mode == 2 ? (unsigned)s_dither_mode : 0u;
    return d << 8 | (s_accurate_blend ? 1u : 0u) << 10;
}

// Two bits from "some have it" and "some lack it": 1 all, 2 none, 3 both.
unsigned both_bits(int some, int lacking) { return (some ? 1u : 0u) | (lacking ? 2u : 0u); }

// The general source with the variant's defines after its first line.
int build_source(const char* base, const char* defs, char* out, size_t cap)
{
    // The defines go after the first line because GLSL requires a #version directive to come
    // before them. A source with no newline is refused.
    const char* rest = std::strchr(base, '\n');
    if (!rest)
        return 0;
    const int head = (int)(rest + 1 - base);
    const int n = std::snprintf(out, cap, "%.*s%s%s", head, base, defs, rest + 1);
    // snprintf returns the length it wanted, so n at or above cap means the source was cut short
    // and must not be compiled.
    return n > 0 && (size_t)n < cap;
}

void set_f(GLuint p, const char* name, float v)
{
    const GLint loc = p_glGetUniformLocation(p, name);
    if (loc >= 0)
        p_glUniform1f(loc, v);
}

void set_i(GLuint p, const char* name, int v)
{
    const GLint loc = p_glGetUniformLocation(p, name);
    if (loc >= 0)
        p_glUniform1i(loc, v);
}

// Returns the slot for key, compiling it on first use, or null when the build fails. A failure is
// remembered, so a bad key costs one compile and not one per batch. A fresh build leaves its
// program bound.
Variant* variant(Variant* table, unsigned key, int textured)
{
    Variant* e = &table[key & (kKeys - 1)];
    if (e->prog || e->failed)
        return e->prog ? e : nullptr;
    char defs[256];
    const unsigned walk = key & 3, dither = (key >> 8) & 3, accurate = (key >> 10) & 1;
    if (textured) {
        const unsigned depth = (key >> 2) & 7, raw = (key >> 5) & 3;
        // A single depth picks its fetch; any mix keeps the general one.
        const int fixed_depth = depth == 1 || depth == 2 || depth == 4 ? (int)depth : 7;
        std::snprintf(defs, sizeof defs,
                      "#define FIXED 1\n#define FIXED_DITHER %u\n#define FIXED_ACCURATE %u\n#define FIXED_WALK %u\n"
                      "#define FIXED_DEPTH %d\n#define FIXED_RAW %u\n#define FIXED_HD 0\n",
                      dither, accurate, walk, fixed_depth, raw);
    } else {
        const unsigned plane = (key >> 2) & 3, dithered = (key >> 4) & 1;
        std::snprintf(defs, sizeof defs,
                      "#define FIXED 1\n#define FIXED_DITHER %u\n#define FIXED_ACCURATE %u\n#define FIXED_WALK %u\n"
                      "#define FIXED_PLANE %u\n#define FIXED_DITHERED %u\n",
                      dither, accurate, walk, plane, dithered);
    }
    // One buffer shared by all builds, overwritten each time, so this function is not reentrant.
    static char src[16384];
    if (!build_source(textured ? TEX_FS : GEO_FS, defs, src, sizeof src)) {
        e->failed = 1;
        return nullptr;
    }
    const GLuint p = build_program_ex(textured ? TEX_VS : GEO_VS, src, 1);
    if (!p) {
        e->failed = 1;
        return nullptr;
    }
    // glUniform calls write to the bound program, which keeps the values; that is why these are
    // needed only once per variant.
    p_glUseProgram(p);
    set_f(p, "u_xscale", 1.0f);
    set_f(p, "u_xcenter", 0.0f);
    set_f(p, "u_xoff", 0.0f);
    set_f(p, "u_xhalf", 512.0f);
    set_f(p, "u_zbias", 0.0f);
    set_f(p, "u_fxscale", 0.0f);
    set_f(p, "u_fxcenter", 0.0f);
    const GLint origin = p_glGetUniformLocation(p, "u_frag_origin");
    if (origin >= 0)
        p_glUniform2i(origin, 0, 0);
    set_i(p, "u_dither", (int)dither);
    set_i(p, "u_accurate", (int)accurate);
    if (textured) {
        set_i(p, "u_vram", 0);
        set_i(p, "u_palette", 1);
        set_i(p, "u_hd_texture", 2);
    }
    e->prog = p;
    // A location is -1 when the fixed branches leave the uniform unused; GL ignores writes to -1,
    // so callers need no check.
    e->shift = p_glGetUniformLocation(p, "u_shift");
    e->hrscale = p_glGetUniformLocation(p, "u_hrscale");
    e->semipass = p_glGetUniformLocation(p, "u_semipass");
    e->semimode = p_glGetUniformLocation(p, "u_semimode");
    e->maskset = p_glGetUniformLocation(p, "u_maskset");
    // Zero differs from any scale of 1 or more, so the first bind uploads both values.
    e->scale_val = 0;
    ++s_count;
    return e;
}

// Binds e with the current shift and scale.
void bind(Variant* e)
{
    p_glUseProgram(e->prog);
    if (e->scale_val != s_hr_scale || e->shift_val != s_shift_hr) {
        p_glUniform1f(e->shift, s_shift_hr);
        p_glUniform1f(e->hrscale, (float)s_hr_scale);
        e->scale_val = s_hr_scale;
        e->shift_val = s_shift_hr;
    }
}

}  // namespace

// Scans all vertices, so one odd vertex is enough to widen the key. Bits 0-1 hold the walk, 2-4
// the depths, 5-6 raw or modulated, 7 the kHd flag.
unsigned glv_tex_key(const float* v, int n)
{
    int walked = 0, interpolated = 0, raw = 0, modulated = 0, hd = 0;
    unsigned depth = 0;
    for (int i = 0; i < n; ++i) {
        const float* p = v + (size_t)i * kTexFloats;
        ((int)p[18] & 16 ? walked : interpolated) = 1;
        (p[13] != 0.0f ? raw : modulated) = 1;
        const int d = (int)p[12];
        // One bit per depth seen: values 0 and 2 give 1 | 4 = 5, a mix. A value outside 0 to 2
        // sets all three bits and so selects the general fetch.
        depth |= d >= 0 && d <= 2 ? 1u << d : 7u;
        hd |= p[25] != 0.0f;
    }
    return both_bits(walked, interpolated) | depth << 2 | both_bits(raw, modulated) << 5 | (hd ? kHd : 0u) |
           settings_bits();
}

unsigned glv_geo_key(const float* v, int n)
{
    int walked = 0, box = 0, plane = 0, interpolated = 0, dithered = 0;
    for (int i = 0; i < n; ++i) {
        const float a = v[(size_t)i * kGeoFloats + 5];
        // Negative values count as code 0. A float holds integers exactly up to 2^24, so bits 18
        // to 20 survive the conversion.
        const int code = a < 0.0f ? 0 : (int)a;
        (code >> 20 & 1 ? walked : box) = 1;
        (code >> 19 & 1 ? plane : interpolated) = 1;
        dithered |= code >> 18 & 1;
    }
    const unsigned s = settings_bits();
    // Dithered vertices matter only while a dither mode is set; otherwise the bit stays 0 and such
    // batches share a variant.
    return both_bits(walked, box) | both_bits(plane, interpolated) << 2 | (dithered && (s >> 8 & 3) ? 1u : 0u) << 4 |
           s;
}

int glv_tex_begin(unsigned key, int maskset)
{
    // Variants are built with FIXED_HD 0, so a batch with that flag must keep the general program.
    // Nothing is bound here: the caller's binding stands.
    if ((key & kHd) || !s_enabled)
        return 0;
    Variant* e = variant(s_tex, key, 1);
    if (!e) {
        p_glUseProgram(s_tex_prog);
        return 0;
    }
    bind(e);
    p_glUniform1i(e->maskset, maskset);
    // Uniform locations belong to one program, so code that sets the pass uniforms through s_u
    // must see the variant's while it is bound.
    s_saved = s_u;
    s_u.tex_semipass = e->semipass;
    s_u.tex_semimode = e->semimode;
    s_u.tex_maskset = e->maskset;
    return 1;
}

void glv_tex_end()
{
    s_u.tex_semipass = s_saved.tex_semipass;
    s_u.tex_semimode = s_saved.tex_semimode;
    s_u.tex_maskset = s_saved.tex_maskset;
    p_glUseProgram(s_tex_prog);
}

int glv_geo_begin(unsigned key, int semimode)
{
    if (!s_enabled)
        return 0;
    Variant* e = variant(s_geo, key, 0);
    if (!e) {
        p_glUseProgram(s_geo_prog);
        return 0;
    }
    // Unlike the textured path, s_u is left alone, so its geo_semimode location still belongs to
    // the general program.
    bind(e);
    p_glUniform1i(e->semimode, semimode);
    return 1;
}

void glv_geo_end() { p_glUseProgram(s_geo_prog); }

void glv_set_enabled(int on) { s_enabled = on != 0; }

int glv_count() { return s_count; }

void glv_release()
{
    // Clears failed marks too, so every key gets a new attempt. No GL call is made, and s_enabled
    // keeps its setting.
    std::memset(s_tex, 0, sizeof s_tex);
    std::memset(s_geo, 0, sizeof s_geo);
    s_count = 0;
}
