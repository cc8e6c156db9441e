// The headset copy of the shown pair. The colour program shares the
// present vertex program; every piece of GL state it touches is put back,
// since the bridge calls it from inside its frame end. Main thread.
#include "gl/gl_xr.h"

#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"

namespace {

const char* const XR_COLOR_FS =
    "#version 330\n"
    "uniform sampler2D u_tex;\nuniform float u_gamma;\nuniform int u_linear;\n"
    "in vec2 v_uv;\nout vec4 o_color;\n"
    "vec3 to_linear(vec3 c) {\n"
    "  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThanEqual(c, vec3(0.04045))));\n"
    "}\n"
    "void main() {\n"
    "  vec4 c = texture(u_tex, v_uv);\n"
    "  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "  if (u_linear != 0) c.rgb = to_linear(c.rgb);\n"
    "  o_color = c;\n"
    "}\n";

GLuint s_xr_color_prog;
int s_xr_color_tried;
GLint s_loc_tex, s_loc_gamma, s_loc_linear, s_loc_uv;
int64_t s_swapchain_format;

GLuint color_program()
{
    if (!s_xr_color_tried && s_ctx) {
        s_xr_color_tried = 1;
        s_xr_color_prog = build_program(present_vertex_source(), XR_COLOR_FS);
        if (s_xr_color_prog) {
            s_loc_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
            s_loc_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
            s_loc_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
            s_loc_uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
        }
    }
    return s_xr_color_prog;
}

void set_cap(GLenum cap, GLint on)
{
    if (on)
        p_glEnable(cap);
    else
        p_glDisable(cap);
}

}  // namespace

extern "C" {

void gl_xr_set_swapchain_format(int64_t format) { s_swapchain_format = format; }

int openxr_color_draw(uint32_t source, int w, int h, int flip, float gamma, int linear)
{
    const GLuint prog = color_program();
    const GLuint vao = present_program().vao;
    if (!prog || !vao)
        return 0;
    GLint old_prog = 0, old_vao = 0, vp[4] = {}, active = 0, mask[4] = {}, tex = 0, min_f = 0, mag_f = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &old_prog);
    p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
    p_glGetIntegerv(GL_VIEWPORT, vp);
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    p_glGetIntegerv(GL_COLOR_WRITEMASK, mask);
    p_glActiveTexture(GL_TEXTURE0);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    p_glBindTexture(GL_TEXTURE_2D, source);
    if (p_glGetTexParameteriv) {
        p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
        p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
    }
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint blend = p_glIsEnabled(GL_BLEND), depth = p_glIsEnabled(GL_DEPTH_TEST),
                stencil = p_glIsEnabled(GL_STENCIL_TEST), cull = p_glIsEnabled(GL_CULL_FACE);
    glcap_disable(GL_BLEND);
    p_glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_STENCIL_TEST);
    p_glDisable(GL_CULL_FACE);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glViewport(0, 0, w, h);
    p_glUseProgram(prog);
    p_glBindVertexArray(vao);
    p_glUniform1i(s_loc_tex, 0);
    p_glUniform1i(s_loc_linear, linear ? 1 : 0);
    p_glUniform1f(s_loc_gamma, gamma);
    if (flip)
        p_glUniform4f(s_loc_uv, 0.0f, 0.0f, 1.0f, 1.0f);
    else
        p_glUniform4f(s_loc_uv, 0.0f, 1.0f, 1.0f, 0.0f);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    if (p_glGetTexParameteriv) {
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
    }
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)tex);
    p_glActiveTexture((GLenum)active);
    if (blend)
        glcap_enable(GL_BLEND);
    if (stencil)
        glcap_enable(GL_STENCIL_TEST);
    set_cap(GL_DEPTH_TEST, depth);
    set_cap(GL_CULL_FACE, cull);
    p_glColorMask(mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0);
    p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    p_glBindVertexArray((GLuint)old_vao);
    p_glUseProgram((GLuint)old_prog);
    return 1;
}

int gl_openxr_copy_eye(uint32_t eye, uint32_t texture, int w, int h)
{
    GLuint efbo = 0, etex = 0;
    int ew = 0, eh = 0;
    if (!stereo_shown_eye((int)eye, &efbo, &etex, &ew, &eh))
        return 0;
    GLint rd = 0, dr = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rd);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dr);
    const GLint scissor = p_glIsEnabled(GL_SCISSOR_TEST), srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLuint tmp = 0;
    p_glGenFramebuffers(1, &tmp);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const int complete = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    int drawn = 0;
    if (complete) {
        glcap_disable(GL_SCISSOR_TEST);
        p_glDisable(GL_FRAMEBUFFER_SRGB);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, efbo);
        const float gamma = gl_renderer_get_post_gamma();
        if (s_swapchain_format != GL_SRGB8_ALPHA8 || gamma != 1.0f) {
            drawn = openxr_color_draw(etex, w, h, 1, gamma, s_swapchain_format != GL_SRGB8_ALPHA8);
        } else {
            p_glBlitFramebuffer(0, eh, ew, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            drawn = 1;
        }
        p_glFlush();
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)rd);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)dr);
    if (scissor)
        glcap_enable(GL_SCISSOR_TEST);
    set_cap(GL_FRAMEBUFFER_SRGB, srgb);
    p_glDeleteFramebuffers(1, &tmp);
    return complete && drawn;
}

}  // extern "C"

void xr_resources_release()
{
    if (s_xr_color_prog && s_ctx && p_glDeleteProgram)
        p_glDeleteProgram(s_xr_color_prog);
    s_xr_color_prog = 0;
    s_xr_color_tried = 0;
}
