// Render options as debug commands: each sets one option of the renderer
// when its argument is given (0 or more) and answers with the value now in
// force, which the renderer's setter has normalised. The OpenGL setters
// take the context from the render thread themselves, so a change holds
// from the next primitive drawn.
#include "debug_server_render_opts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "debug_server_protocol.h"
#include "gl/gl_fmv_hd.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_new_file.h"

namespace {

// A chain named by a client is read from inside the working folder only: a
// relative name of plain parts that, links resolved, still lies there (a
// missing file is the loader's to report).
bool client_chain_path_ok(const char* path)
{
    std::string why;
    if (!host_new_file_name_ok(path, why))
        return false;
    char here[4096], there[4096];
    if (!getcwd(here, sizeof here))
        return false;
    if (!realpath(path, there))
        return errno == ENOENT;
    const size_t n = std::strlen(here);
    return std::strncmp(there, here, n) == 0 && (there[n] == '/' || (n == 1 && here[0] == '/'));
}

// The number after the first occurrence of "key" and its colon; 0 when the
// text there does not start a number (a quoted one included), -1 without
// the key.
float float_key(const char* json, const char* key)
{
    char quoted[40];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(json, quoted);
    if (!p)
        return -1.0f;
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p)
        return -1.0f;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    return end == p ? 0.0f : v;
}

}  // namespace

extern "C" {

void handle_post_aa(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1);
    if (mode >= 0)
        gl_renderer_set_post_aa(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), (unsigned long long)gl_renderer_post_aa_passes(), 0.0);
}

void handle_fmv_chroma(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1);
    if (on >= 0)
        gl_renderer_set_fmv_chroma_smoothing(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          (unsigned long long)gl_renderer_fmv_chroma_frames());
}

void handle_accurate_blending(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1);
    if (on >= 0)
        gl_renderer_set_accurate_blending(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void handle_texture_filter(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1);
    if (mode >= 0)
        gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void handle_dithering(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1);
    if (mode >= 0)
        gl_renderer_set_dithering(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

void handle_gl_ws_ablate(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1);
    if (mode >= 0)
        gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1);
    if (on >= 0)
        gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1);
    if (on >= 0)
        gl_renderer_set_texture_window_batching(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void handle_texture_lod(int id, const char* json)
{
    const int mode = json_get_int(json, "mode", -1), aniso = json_get_int(json, "aniso", -1);
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_post_shader(int id, const char* json)
{
    char path[1024];  // longer than the 511 bytes a path may have, so a long one is refused, not cut
    const int got = json_read_str(json, "path", path, sizeof path);
    if (got < 0) {
        send_err(id, "bad path");
        return;
    }
    if (got > 0) {
        if (std::strlen(path) > 511) {
            send_err(id, "path too long");
            return;
        }
        if (*path && !client_chain_path_ok(path)) {
            send_err(id, "bad path");
            return;
        }
        gl_renderer_set_post_shader(path);
    }
    char frag[1536];
    if (!gl_renderer_post_shader_debug(frag, (int)sizeof frag)) {
        send_err(id, "post shader diagnostics exceed response capacity");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded(), frag);
}

void handle_bloom(int id, const char* json)
{
    GlBloomInfo b{};
    gl_renderer_bloom_debug(float_key(json, "strength"), float_key(json, "threshold"), json_get_int(json, "time", -1),
                            &b);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"strength\":%s,\"threshold\":%s,\"passes\":%llu,\"timed\":%llu,"
        "\"us_mean\":%s,\"gen_timed\":%llu,\"gen_us_mean\":%s,\"reused\":%llu}",
        id, debug_json_num((double)b.strength, "%.3f").text, debug_json_num((double)b.threshold, "%.3f").text,
        (unsigned long long)b.passes, (unsigned long long)b.us_n, debug_json_num(b.us_mean, "%.1f").text,
        (unsigned long long)b.gen_us_n, debug_json_num(b.gen_us_mean, "%.1f").text, (unsigned long long)b.reused);
}

// Writes no reply: the connection closes without one.
void handle_synth_recurse(int, const char*) {}
}
