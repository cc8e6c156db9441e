// The headset copy of the shown pair. The colour program shares the
// present vertex program; every piece of GL state it touches is put back,
// since the bridge calls it from inside its frame end. Main thread.
#include "gl/gl_xr.h"

#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"

namespace {

// Fills textures handed in by the caller with either one eye of the stereo pair or the window's
// picture. Both copies run through into_texture, which wraps the texture in a temporary
// framebuffer. Inside it the stored swapchain format picks the route: a plain blit where
// sRGB-encoded bytes can go across as they are, otherwise a draw with the colour program. An eye
// first gets up to two surfaces blended into its own framebuffer, so they are part of what is
// copied. Programs and textures are made on first use and kept until xr_resources_release.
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

// The y sign is turned over because an eye's picture is stored upside down compared with the
// target: gl_openxr_copy_eye mirrors the rows when it copies, which puts the surfaces upright
// again. w is passed on, so perspective in the supplied positions survives.
const char* const XR_SURFACE_VS =
    "#version 330\n"
    "layout(location = 0) in vec4 a_pos;\nlayout(location = 1) in vec2 a_uv;\nout vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w); }\n";

const char* const XR_SURFACE_FS =
    "#version 330\n"
    "uniform sampler2D u_tex;\nin vec2 v_uv;\nout vec4 o_color;\n"
    "void main() { o_color = texture(u_tex, v_uv); }\n";

GLuint s_xr_surface_prog;
// Set at the first attempt, whether or not the build worked, so a failing shader is not compiled
// again each frame. Only xr_resources_release clears it.
int s_xr_surface_tried;
GLint s_loc_surface_tex;
// Created together on the first surface draw, so a nonzero s_xr_vao stands for all of them. There
// is one texture per surface id.
GLuint s_xr_vao, s_xr_vbo, s_xr_tex[2];
GlXrSurfaceSource s_surface_source;

// Holds an unscaled copy of the window's picture for the converting path of openxr_copy_native.
// The size below is that of its current storage, 0 x 0 when there is none.
GLuint s_xr_native_tex;
int s_xr_native_w, s_xr_native_h;
void (*s_native_present)(void);

GLuint s_xr_color_prog;
int s_xr_color_tried;
GLint s_loc_tex, s_loc_gamma, s_loc_linear, s_loc_uv;
// Compared only with GL_SRGB8_ALPHA8. Any other value, including the initial 0, sends the copies
// through the conversion to linear.
int64_t s_swapchain_format;

// Returns 0 without a context and does not count that as the one attempt, so a call made too early
// does no harm. The uniform locations mean something only when the result is nonzero.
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

GLuint surface_program()
{
    if (!s_xr_surface_tried && s_ctx) {
        s_xr_surface_tried = 1;
        s_xr_surface_prog = build_program(XR_SURFACE_VS, XR_SURFACE_FS);
        if (s_xr_surface_prog)
            s_loc_surface_tex = p_glGetUniformLocation(s_xr_surface_prog, "u_tex");
    }
    return s_xr_surface_prog;
}

// Runs copy with texture as the draw framebuffer, scissor and sRGB writes
// off and read from read_fbo, then flushes and puts the bindings and
// switches back. The copy's answer, or 0 when the texture cannot be drawn to.
template <class Copy>
int into_texture(uint32_t texture, GLuint read_fbo, Copy copy)
{
    // Read and draw bindings are saved apart because they may name different framebuffers, and
    // binding GL_FRAMEBUFFER would overwrite both.
    GLint rd = 0, dr = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rd);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dr);
    const GLint scissor = p_glIsEnabled(GL_SCISSOR_TEST), srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLuint tmp = 0;
    p_glGenFramebuffers(1, &tmp);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    int done = 0;
    if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glcap_disable(GL_SCISSOR_TEST);
        // With sRGB writes on, GL would encode the values again on their way into an sRGB texture.
        // The copies supply values already in the form the texture needs.
        p_glDisable(GL_FRAMEBUFFER_SRGB);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        // The copy gets the temporary framebuffer's name so that it can bind another draw target
        // for a while and then come back to this one.
        done = copy(tmp);
        p_glFlush();
    }
    // The old bindings return before the temporary framebuffer is deleted, and this also runs when
    // the framebuffer was incomplete and nothing was copied.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)rd);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)dr);
    if (scissor)
        glcap_enable(GL_SCISSOR_TEST);
    set_cap(GL_FRAMEBUFFER_SRGB, srgb);
    p_glDeleteFramebuffers(1, &tmp);
    return done;
}

}  // namespace

extern "C" {

void gl_xr_set_surface_source(GlXrSurfaceSource source) { s_surface_source = source; }

// Blends the surfaces of one eye into that eye's shown framebuffer. Having no surface counts as
// success and touches no GL state. 0 means that the eye is not available or the program did not
// build, and gl_openxr_copy_eye then gives up on the eye.
int openxr_surface_draw(uint32_t eye)
{
    GlXrSurfaceDraw d[2];
    // A negative answer means no surface, and only an answer of exactly 1 is drawn. d[id] starts
    // uninitialised, so got[id] must be tested before any of its fields is read.
    int got[2] = {-1, -1};
    for (uint32_t id = 0; id < 2; ++id)
        got[id] = s_surface_source ? s_surface_source(eye, id, &d[id]) : -1;
    if (got[0] < 0 && got[1] < 0)
        return 1;
    GLuint efbo = 0, etex = 0;
    int ew = 0, eh = 0;
    if (!stereo_shown_eye((int)eye, &efbo, &etex, &ew, &eh))
        return 0;
    GLint prog = 0, vao = 0, abuf = 0, active = 0, tex = 0, dfb = 0, vp[4] = {}, mask[4] = {}, bsrc = 0, bdst = 0,
          bsrc_a = 0, bdst_a = 0, beq = 0, beq_a = 0, align = 4, pbo = 0, row = 0, skip_px = 0, skip_rows = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The 2D texture binding belongs to the active unit, so unit 0 is selected before the query.
    // At the end the texture is bound back while unit 0 is still active, and only then does the
    // caller's unit return.
    p_glActiveTexture(GL_TEXTURE0);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfb);
    p_glGetIntegerv(GL_VIEWPORT, vp);
    p_glGetIntegerv(GL_COLOR_WRITEMASK, mask);
    p_glGetIntegerv(GL_BLEND_SRC_RGB, &bsrc);
    p_glGetIntegerv(GL_BLEND_DST_RGB, &bdst);
    p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &bsrc_a);
    p_glGetIntegerv(GL_BLEND_DST_ALPHA, &bdst_a);
    p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &beq);
    p_glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &beq_a);
    p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &pbo);
    p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    p_glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_px);
    p_glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
    const GLint blend = p_glIsEnabled(GL_BLEND), depth = p_glIsEnabled(GL_DEPTH_TEST),
                stencil = p_glIsEnabled(GL_STENCIL_TEST), cull = p_glIsEnabled(GL_CULL_FACE),
                scissor = p_glIsEnabled(GL_SCISSOR_TEST), srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
    p_glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_STENCIL_TEST);
    p_glDisable(GL_CULL_FACE);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    const GLuint sp = surface_program();
    if (sp) {
        if (!s_xr_vao) {
            p_glGenVertexArrays(1, &s_xr_vao);
            p_glGenBuffers(1, &s_xr_vbo);
            p_glGenTextures(2, s_xr_tex);
        }
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, efbo);
        p_glViewport(0, 0, ew, eh);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glcap_enable(GL_BLEND);
        // Colour uses ordinary alpha blending, while alpha adds up as coverage: 0.5 drawn over 0.5
        // gives 0.5 + 0.5 * 0.5 = 0.75, and an opaque destination stays at 1.
        p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glUseProgram(sp);
        p_glUniform1i(s_loc_surface_tex, 0);
        p_glBindVertexArray(s_xr_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_vbo);
        p_glEnableVertexAttribArray(0);
        p_glEnableVertexAttribArray(1);
        // Each vertex is four position floats and two texture floats, 16 + 8 = 24 bytes, so the
        // six vertices of a surface take 144. The vertices array in GlXrSurfaceDraw has to keep
        // this layout.
        p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, (const void*)0);
        p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, (const void*)16);
        // With an unpack buffer bound, glTexImage2D would take the rgba pointer as an offset into
        // that buffer. The zeros below make it read tightly packed rows from the first pixel.
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        p_glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        // Depth testing is off, so order decides: surface 1 lands on top of surface 0 where they
        // overlap.
        for (int id = 0; id < 2; ++id) {
            if (got[id] != 1 || !d[id].rgba || d[id].width_px <= 0 || d[id].height_px <= 0)
                continue;
            p_glBindTexture(GL_TEXTURE_2D, s_xr_tex[id]);
            p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, d[id].width_px, d[id].height_px, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           d[id].rgba);
            // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without
            // this the texture would be incomplete and would not sample properly.
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            p_glBufferData(GL_ARRAY_BUFFER, sizeof d[id].vertices, d[id].vertices, GL_STREAM_DRAW);
            p_glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)pbo);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_px);
    p_glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    p_glBlendFuncSeparate((GLenum)bsrc, (GLenum)bdst, (GLenum)bsrc_a, (GLenum)bdst_a);
    p_glBlendEquationSeparate((GLenum)beq, (GLenum)beq_a);
    // Blending is set both ways because the draw may have turned it on. The stencil test was only
    // ever turned off here, so it needs just the enabling half.
    if (blend)
        glcap_enable(GL_BLEND);
    else
        glcap_disable(GL_BLEND);
    if (stencil)
        glcap_enable(GL_STENCIL_TEST);
    set_cap(GL_DEPTH_TEST, depth);
    set_cap(GL_CULL_FACE, cull);
    set_cap(GL_SCISSOR_TEST, scissor);
    set_cap(GL_FRAMEBUFFER_SRGB, srgb);
    p_glColorMask(mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0);
    p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)dfb);
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)tex);
    p_glActiveTexture((GLenum)active);
    // The array buffer binding is not part of the vertex array object, so it is put back on its
    // own.
    p_glBindBuffer(GL_ARRAY_BUFFER, (GLuint)abuf);
    p_glBindVertexArray((GLuint)vao);
    p_glUseProgram((GLuint)prog);
    return sp ? 1 : 0;
}

void gl_xr_set_swapchain_format(int64_t format) { s_swapchain_format = format; }

// Draws source over w x h pixels of whatever draw framebuffer is bound. It leaves the framebuffer,
// scissor and sRGB switches alone, so the caller must have set them, as into_texture does. A
// missing program or vertex array gives 0 before any state is saved or changed.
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
    // Filters are stored in the texture object, not in the context, so the source's own values are
    // read here and written back while it is still bound. Where the query function is absent, the
    // texture keeps the linear filters.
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
    // The shader applies gamma first and converts to linear afterwards. With gamma 1 and linear
    // set, an encoded 0.5 becomes ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214; at or below 0.04045
    // the value is divided by 12.92 instead.
    p_glUniform1i(s_loc_linear, linear ? 1 : 0);
    p_glUniform1f(s_loc_gamma, gamma);
    // flip has to match the blit that each caller uses on its other path: the eye copy passes 1
    // and its blit mirrors the rows, the window copy passes 0 and its blit keeps them.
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
    // The surfaces must be in the eye's framebuffer before the copy reads it. If drawing them
    // fails, the eye is not copied at all.
    if (!stereo_shown_eye((int)eye, &efbo, &etex, &ew, &eh) || !openxr_surface_draw(eye))
        return 0;
    return into_texture(texture, efbo, [&](GLuint) {
        const float gamma = gl_renderer_get_post_gamma();
        // An sRGB texture at gamma 1 needs no arithmetic and takes the blit. At another gamma it
        // is drawn with linear off, so the values stay encoded; any other format is drawn with the
        // conversion on.
        if (s_swapchain_format != GL_SRGB8_ALPHA8 || gamma != 1.0f)
            return openxr_color_draw(etex, w, h, 1, gamma, s_swapchain_format != GL_SRGB8_ALPHA8);
        // The source rectangle runs from eh down to 0, which turns the rows over: with eh and h
        // both 480, source row 479 lands in row 0.
        p_glBlitFramebuffer(0, eh, ew, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        return 1;
    });
}

void gl_xr_native_note_picture(int x, int y, int w, int h, int ww, int wh)
{
    gl_present_picture_note(x, y, w, h, ww, wh);
}

int gl_xr_native_pending(int rect[4], int drawable[2]) { return gl_present_picture_rect(rect, drawable); }

void gl_xr_native_clear_pending(void) { gl_present_picture_clear(); }

void gl_xr_set_native_present(void (*present)(void)) { s_native_present = present; }

void gl_xr_native_present(void)
{
    if (s_native_present)
        s_native_present();
}

// Copies the noted picture rectangle of the window, scaled to w x h. The eye is ignored, so both
// eyes get the same flat picture. An empty target or picture rectangle gives 0 before the texture
// is touched.
int openxr_copy_native(uint32_t eye, uint32_t texture, int w, int h)
{
    (void)eye;
    int r[4], d[2];
    (void)gl_present_picture_rect(r, d);
    if (!s_ctx || w <= 0 || h <= 0 || r[2] <= 0 || r[3] <= 0)
        return 0;
    // The window's picture: the present thread's frame while it owns
    // presentation, else the back buffer the swap is about to show.
    const GLuint src = pt_on() ? pt_target_fbo() : 0;
    return into_texture(texture, src, [&](GLuint target) {
        // Errors left by earlier calls are drained, so that the check at the end speaks for this
        // copy alone.
        while (p_glGetError() != GL_NO_ERROR) {
        }
        int drawn = 0;
        if (s_swapchain_format == GL_SRGB8_ALPHA8) {
            p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            drawn = 1;
        } else {
            // The rectangle into a texture of its own, then drawn converted.
            GLint old_tex = 0;
            p_glActiveTexture(GL_TEXTURE0);
            p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
            if (!s_xr_native_tex)
                p_glGenTextures(1, &s_xr_native_tex);
            p_glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
            // Storage is specified again only when the picture's size changes; a picture that
            // stays at 1280 x 720 reuses the same texture every frame.
            if (s_xr_native_w != r[2] || s_xr_native_h != r[3]) {
                p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                s_xr_native_w = r[2], s_xr_native_h = r[3];
            }
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            p_glBindTexture(GL_TEXTURE_2D, (GLuint)old_tex);
            GLuint copy = 0;
            p_glGenFramebuffers(1, &copy);
            // Only the draw binding moves. The read binding stays on the window's picture that
            // into_texture set up, and the blit below reads from there.
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy);
            p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_xr_native_tex, 0);
            if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
                // Source and destination have the same size, so nearest copies pixel for pixel.
                // Any scaling to w x h is left to the draw, which samples with linear filtering.
                p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, r[2], r[3], GL_COLOR_BUFFER_BIT,
                                    GL_NEAREST);
                // openxr_color_draw writes to the bound framebuffer, so the target has to be back
                // first; otherwise the draw would sample the very texture it is writing to.
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
                drawn = openxr_color_draw(s_xr_native_tex, w, h, 0, 1.0f, 1);
            }
            // Needed as well when the framebuffer was incomplete: deleting a framebuffer that is
            // still bound would drop the binding to 0, the window.
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
            p_glDeleteFramebuffers(1, &copy);
        }
        return drawn && p_glGetError() == GL_NO_ERROR ? 1 : 0;
    });
}

}  // extern "C"

// Deletes the GL objects while a context exists; without one it only forgets the names. Clearing
// the names, tried flags and stored size lets everything be built again in a later context. The
// swapchain format and the two callbacks are kept.
void xr_resources_release()
{
    if (s_xr_color_prog && s_ctx && p_glDeleteProgram)
        p_glDeleteProgram(s_xr_color_prog);
    s_xr_color_prog = 0;
    s_xr_color_tried = 0;
    if (s_ctx) {
        if (s_xr_surface_prog && p_glDeleteProgram)
            p_glDeleteProgram(s_xr_surface_prog);
        if (s_xr_vao) {
            p_glDeleteVertexArrays(1, &s_xr_vao);
            p_glDeleteBuffers(1, &s_xr_vbo);
            p_glDeleteTextures(2, s_xr_tex);
        }
        if (s_xr_native_tex)
            p_glDeleteTextures(1, &s_xr_native_tex);
    }
    s_xr_native_tex = 0;
    s_xr_native_w = s_xr_native_h = 0;
    s_xr_surface_prog = 0;
    s_xr_surface_tried = 0;
    s_xr_vao = s_xr_vbo = s_xr_tex[0] = s_xr_tex[1] = 0;
}
