// The console's blending, mask bit and dithering on the GL target.
//
// Blend modes map onto GL blending with the fragment's alpha always written
// (the mask bit is the fragment's): 0 F/2 + B x 127/255 (accurate) or B x
// 0.5, 1 B + F, 2 B - F by reverse subtraction (clamps at 0), 3 B + F/4.
// The programs hand over F/2 and F/4 already made (F/4 as the 5-bit
// F >> 2), so F's part is exact. The target keeps 8 bits of which the pack
// reads the top 5: mode 0 may leave up to 7 below them, and B x 127/255
// rounds to within [B/2 - 1/2, B/2] of the exact half, so the halved sum
// never reaches the next 5-bit step while the console's (B + F) >> 1 does
// not, and repeated blends never carry those low bits up. Only texels with STP set
// blend, so semi-transparent textured draws take two passes (STP clear
// opaque, STP set blended) unless they go in the mixed class 4, where the
// second fragment output carries each texel's own destination factor.
// Stencil bit 0 mirrors the mask bit: checking passes only where it is
// clear, writing sets it (invert from 0) or keeps it.
#include "gl/gl_internal.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"

int s_accurate_blend = 1;
int s_dither_mode = 1;

namespace {

int s_tex_lod, s_tex_aniso = 1;

void push_uniform(GLuint prog, GLint loc, int value)
{
    if (!prog || loc < 0)
        return;
    p_glUseProgram(prog);
    p_glUniform1i(loc, value);
}

void settings_flush()
{
    if (s_ctx && s_raster_ok)
        flush_batches(40);
}

}  // namespace

void c5_to_float(uint16_t c, float* r, float* g, float* b)
{
    const int k[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
    float* out[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        *out[i] = s_accurate_blend ? (float)(k[i] * 8) / 255.0f : (float)k[i] / 31.0f;
}

void apply_psx_blend(int mode)
{
    glcap_enable(GL_BLEND);
    switch (mode & 3) {
    case 0: {
        const float h = s_accurate_blend ? 127.0f / 255.0f : 0.5f;
        p_glBlendColor(h, h, h, h);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
        break;
    }
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void mask_stencil_ex(int write_val, int check)
{
    glcap_enable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (check) {
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, write_val ? GL_INVERT : GL_KEEP);
    } else {
        p_glStencilFunc(GL_ALWAYS, write_val ? 1 : 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void mask_stencil(int write_val) { mask_stencil_ex(write_val, s_mask_check); }
void plain_stencil(int write_val) { mask_stencil_ex(write_val, 0); }

// Shaded triangles and every line are dithered; flat triangles never.
float geo_dither_code(int line)
{
    return (s_dither_mode && s_dither_bit && (s_prim_shaded || line)) ? 262144.0f : 0.0f;
}

int bcls_active() { return s_bcls_on; }

// Pass 2 clears the mark, 1 and 3 set it; the programs discard what a
// pass must not touch (gl_shaders.cpp).
void bcls_draw_passes(int tex, GLenum prim, int nverts, int b3d)
{
    if (!s_bcls_on || nverts <= 0)
        return;
    int passes[2], np = 0;
    if (b3d == 2) {
        passes[np++] = 3;
    } else if (b3d == 1) {
        passes[np++] = 1;
    } else {
        passes[np++] = 2;
        passes[np++] = 1;
    }
    if (b3d > 0)
        ++s_bcls_set_draws;
    if (b3d == 2)
        ++s_bcls_tag_draws;
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glcap_disable(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    p_glStencilMask(2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (tex)
        p_glUniform1i(s_u.tex_semipass, 0);
    const GLint loc = tex ? s_u.tex_bcls : s_u.geo_bcls;
    for (int i = 0; i < np; ++i) {
        p_glStencilFunc(GL_ALWAYS, passes[i] == 2 ? 0 : 2, 0xFF);
        p_glUniform1i(loc, passes[i]);
        p_glDrawArrays(prim, 0, nverts);
    }
    p_glUniform1i(loc, 0);
    p_glStencilMask(1);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void tex_draw_passes_ex(int nverts, int semi, int tb_mask, int check, int track_stencil)
{
    p_glUniform1i(s_u.tex_semimode, semi < 0 ? 0 : semi);
    if (semi < 0) {
        glcap_disable(GL_BLEND);
        mask_stencil_ex(tb_mask, check);
        p_glUniform1i(s_u.tex_semipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, nverts);
        if (check) {
            // Texels with STP carry the mask bit: stencil follows them.
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            mask_stencil_ex(1, check);
            p_glUniform1i(s_u.tex_semipass, 2);
            p_glDrawArrays(GL_TRIANGLES, 0, nverts);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!tb_mask && track_stencil) {
            s_stencil_valid = 0;
        }
        return;
    }
    if (semi == 4 && !check) {
        glcap_enable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (!tb_mask) {
            glcap_disable(GL_STENCIL_TEST);
            if (track_stencil)
                s_stencil_valid = 0;
        } else {
            mask_stencil_ex(1, 0);
        }
        p_glUniform1i(s_u.tex_semipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, nverts);
        return;
    }
    glcap_disable(GL_BLEND);
    mask_stencil_ex(tb_mask, check);
    p_glUniform1i(s_u.tex_semipass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, nverts);
    apply_psx_blend(semi == 4 ? 0 : semi);
    mask_stencil_ex(1, check);
    p_glUniform1i(s_u.tex_semipass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, nverts);
}

extern "C" {

void gl_renderer_set_accurate_blending(int on)
{
    gl_renderer_render_thread_sync("accurate_blending");
    settings_flush();
    s_accurate_blend = on != 0;
    if (s_ctx && s_geo_prog && s_tex_prog) {
        push_uniform(s_geo_prog, s_u.geo_accurate, s_accurate_blend);
        push_uniform(s_tex_prog, s_u.tex_accurate, s_accurate_blend);
        p_glUseProgram(0);
    }
}

int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode)
{
    gl_renderer_render_thread_sync("dithering");
    if (mode != 1 && mode != 2)
        mode = 0;
    if (mode == s_dither_mode)
        return;
    settings_flush();
    s_dither_mode = mode;
    if (s_ctx && s_geo_prog && s_tex_prog) {
        push_uniform(s_geo_prog, s_u.geo_dither, mode);
        push_uniform(s_tex_prog, s_u.tex_dither, mode);
        p_glUseProgram(0);
    }
}

int gl_renderer_dithering(void) { return s_dither_mode; }

void gl_renderer_set_texture_lod(int mode, int aniso)
{
    gl_renderer_render_thread_sync("texture_lod");
    settings_flush();
    s_tex_lod = mode != 0;
    s_tex_aniso = aniso < 1 ? 1 : aniso > 16 ? 16 : aniso;
}

int gl_renderer_texture_lod(void) { return s_tex_lod; }
int gl_renderer_anisotropy(void) { return s_tex_aniso; }

}  // extern "C"
