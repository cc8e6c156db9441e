// The renderer's render-pass reports of the retired single-pass design, the
// entry points of the retired main-pass planning and frame interpolation,
// and the stereo dump arming with its capture records. Main thread.
#include "gl_render_pass_diag.h"

#include <cstring>

namespace {

// Answers the retired pass and interpolation queries with zeros and ignores their setters, while
// the stereo dump keeps real state in the four statics below. Arming sets the folder and a
// countdown and empties the records; each noted capture then stores one record and lowers the
// countdown, and at zero the dump disarms itself. Records outlive the countdown, so they can be
// read after the last pair. Nothing here locks, so calls must not overlap.
char s_dump_dir[GL_STEREO_DUMP_DIR_MAX + 1];
int s_dump_left;
GLRenderStereoCapture s_captures[GL_STEREO_DUMP_MAX];
uint32_t s_capture_count;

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

// The alpha array is left unwritten, so a caller must go by the returned 0 and not read it.
int gl_renderer_pass_plan(int, int, uint32_t*, int, int* wanted)
{
    if (wanted)
        *wanted = 0;
    return 0;
}

void gl_renderer_pass_note_cost(uint64_t) {}
void gl_renderer_pass_service_presents(void) {}
void gl_renderer_pass_set_flip_shown(int) {}
void gl_renderer_pass_end(uint32_t, int) {}

void gl_renderer_set_interpolation(int, double, double, double, int) {}
void gl_renderer_set_interpolation_blend(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_set_interpolation_source(int) {}

void gl_renderer_interpolation_source_diag(int* source, uint64_t* period, uint64_t* captures, uint64_t* duplicates)
{
    if (source)
        *source = 0;
    if (period)
        *period = 0;
    if (captures)
        *captures = 0;
    if (duplicates)
        *duplicates = 0;
}

int gl_renderer_interpolation_owns_cadence(void) { return 0; }

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps)
{
    if (enabled)
        *enabled = 0;
    if (suspended)
        *suspended = 0;
    if (history)
        *history = 0;
    if (host_hz)
        *host_hz = 0.0;
    if (target_hz)
        *target_hz = 0.0;
    if (swaps)
        *swaps = 0;
}

void gl_renderer_stereo_dump_arm(const char* dir, int pairs)
{
    const size_t n = dir ? std::strlen(dir) : 0;
    // An overlong folder disarms instead of being cut short; 399 characters still fit with their
    // terminator.
    if (n == 0 || n > GL_STEREO_DUMP_DIR_MAX || pairs <= 0) {
        // Disarming leaves the records of an earlier dump readable.
        s_dump_dir[0] = 0;
        s_dump_left = 0;
        return;
    }
    std::memcpy(s_dump_dir, dir, n + 1);
    // Capped at the size of s_captures: 250 pairs arm 100.
    s_dump_left = pairs < GL_STEREO_DUMP_MAX ? pairs : GL_STEREO_DUMP_MAX;
    s_capture_count = 0;
}

uint32_t gl_renderer_stereo_capture_records(GLRenderStereoCapture* out, uint32_t capacity)
{
    if (!out)
        return 0;
    // Copies oldest first and consumes nothing, so a repeated call returns the same records.
    const uint32_t n = capacity < s_capture_count ? capacity : s_capture_count;
    std::memcpy(out, s_captures, sizeof(GLRenderStereoCapture) * n);
    return n;
}

int gl_renderer_stereo_dump_pending(char* dir, uint32_t dir_size)
{
    if (dir && dir_size) {
        // strncpy adds no terminator when the folder fills the buffer, so the next line writes
        // one; a longer path arrives truncated.
        std::strncpy(dir, s_dump_left > 0 ? s_dump_dir : "", dir_size - 1);
        dir[dir_size - 1] = 0;
    }
    return s_dump_left;
}

void gl_renderer_stereo_clear_records(void) { s_capture_count = 0; }

void gl_renderer_stereo_note_capture(const GLRenderStereoCapture* rec)
{
    if (!rec || s_dump_left <= 0)
        return;
    if (s_capture_count < GL_STEREO_DUMP_MAX)
        s_captures[s_capture_count++] = *rec;
    // Armed with 2, the first note leaves 1 and the second reaches 0 and empties the folder.
    if (--s_dump_left == 0)
        s_dump_dir[0] = 0;
}

}
