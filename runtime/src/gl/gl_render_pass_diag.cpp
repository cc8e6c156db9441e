// The renderer's render-pass and stereo report state. Main thread.
#include "gl_render_pass_diag.h"

#include <cstring>

namespace {

int s_force_refuse;
char s_dump_dir[GL_STEREO_DUMP_DIR_MAX + 1];
int s_dump_left;
GLRenderStereoCapture s_captures[GL_STEREO_DUMP_MAX];
uint32_t s_capture_count;
GLRenderStereoDiag s_published;
uint64_t s_parked_lease, s_lease_serial;

}  // namespace

extern "C" {

void gl_renderer_pass_plan_diag(GLRenderPassPlanDiag* out)
{
    if (out)
        *out = GLRenderPassPlanDiag{};
}

void gl_renderer_pass_diag(uint64_t out[GL_RENDER_PASS_COUNTERS])
{
    if (out)
        std::memset(out, 0, sizeof(uint64_t) * GL_RENDER_PASS_COUNTERS);
}

void gl_renderer_pass_dump_arm(const char*, int) {}

uint32_t gl_renderer_pass_image_textures(uint64_t* bytes)
{
    if (bytes)
        *bytes = 0;
    return 0;
}

uint64_t gl_renderer_pass_journaled(void) { return 0; }
uint64_t gl_renderer_pass_backups_reused(void) { return 0; }

int gl_renderer_pass_force_refuse(int on)
{
    s_force_refuse = on ? 1 : 0;
    return s_force_refuse;
}

int gl_renderer_pass_forced_refusal(void) { return s_force_refuse; }

void gl_renderer_stereo_diag(GLRenderStereoDiag* out)
{
    if (out)
        *out = s_published;
}

int gl_renderer_stereo_publish(uint64_t id, uint64_t cycle, const int32_t view[2][3], uint32_t w, uint32_t h)
{
    if (!view || !w || !h)
        return 0;
    s_published.valid = 1;
    s_published.pair_id = id;
    s_published.guest_cycle = cycle;
    s_published.width = w;
    s_published.height = h;
    if (s_dump_left > 0) {
        GLRenderStereoCapture c{};
        c.pair_id = id;
        c.guest_cycle = cycle;
        c.width = w;
        c.height = h;
        std::memcpy(c.view_offset, view, sizeof c.view_offset);
        gl_renderer_stereo_note_capture(&c);
    }
    return 1;
}

void gl_renderer_stereo_dump_arm(const char* dir, int pairs)
{
    const size_t n = dir ? std::strlen(dir) : 0;
    if (n == 0 || n > GL_STEREO_DUMP_DIR_MAX || pairs <= 0) {
        s_dump_dir[0] = 0;
        s_dump_left = 0;
        return;
    }
    std::memcpy(s_dump_dir, dir, n + 1);
    s_dump_left = pairs < GL_STEREO_DUMP_MAX ? pairs : GL_STEREO_DUMP_MAX;
    s_capture_count = 0;
}

uint64_t gl_renderer_stereo_stage_park(void)
{
    if (s_parked_lease)
        return 0;
    if (++s_lease_serial == 0)
        ++s_lease_serial;
    s_parked_lease = s_lease_serial;
    return s_parked_lease;
}

int gl_renderer_stereo_parked_publish(uint64_t lease, uint64_t id, uint64_t cycle, const int32_t view[2][3],
                                      uint32_t w, uint32_t h)
{
    if (!lease || lease != s_parked_lease)
        return 0;
    s_parked_lease = 0;
    return gl_renderer_stereo_publish(id, cycle, view, w, h);
}

void gl_renderer_stereo_parked_cancel(uint64_t lease)
{
    if (lease && lease == s_parked_lease)
        s_parked_lease = 0;
}

uint32_t gl_renderer_stereo_capture_records(GLRenderStereoCapture* out, uint32_t capacity)
{
    if (!out)
        return 0;
    const uint32_t n = capacity < s_capture_count ? capacity : s_capture_count;
    std::memcpy(out, s_captures, sizeof(GLRenderStereoCapture) * n);
    return n;
}

int gl_renderer_stereo_dump_pending(char* dir, uint32_t dir_size)
{
    if (dir && dir_size) {
        std::strncpy(dir, s_dump_left > 0 ? s_dump_dir : "", dir_size - 1);
        dir[dir_size - 1] = 0;
    }
    return s_dump_left;
}

void gl_renderer_stereo_note_capture(const GLRenderStereoCapture* rec)
{
    if (!rec || s_dump_left <= 0)
        return;
    if (s_capture_count < GL_STEREO_DUMP_MAX)
        s_captures[s_capture_count++] = *rec;
    if (--s_dump_left == 0)
        s_dump_dir[0] = 0;
}

void gl_renderer_stereo_reset(void)
{
    s_published = GLRenderStereoDiag{};
    s_parked_lease = 0;
    s_dump_dir[0] = 0;
    s_dump_left = 0;
    s_capture_count = 0;
}
}
