// Frame blend and flash guard. The stored frame only grows, and a frame of
// a new size restarts the state, so its first frame passes through.
#include "frame_filters.h"

#include <stdlib.h>
#include <string.h>

namespace {

// pitch counts bytes, not pixels, so the offset is added on a byte pointer before casting back.
uint32_t* row_of(uint32_t* frame, int pitch, int y)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(frame) + (size_t)y * (size_t)pitch);
}

// Every filter checks its arguments here first, so later code can divide by w and rely on each row
// holding w pixels. The product is taken in long long because 4 * w could overflow an int.
bool frame_ok(const void* state, const uint32_t* frame, int w, int h, int pitch)
{
    return state && frame && w > 0 && h > 0 && (long long)pitch >= 4LL * w;
}

// Makes room for a w x h stored frame; false when memory runs out.
template <typename S>
bool storage(S* s, int w, int h, bool* restarted)
{
    *restarted = false;
    // Same size as last time: the stored picture and valid are kept.
    if (s->prev && s->width == w && s->height == h) return true;
    const size_t need = (size_t)w * (size_t)h;
    // Dividing back detects a product that wrapped around size_t.
    if (need / (size_t)w != (size_t)h) return false;
    if (s->capacity < need) {
        uint32_t* p = static_cast<uint32_t*>(realloc(s->prev, need * sizeof(uint32_t)));
        // A failed realloc leaves the old block in place, and size and capacity are not yet
        // changed, so the state still describes it.
        if (!p) return false;
        s->prev = p;
        s->capacity = need;
    }
    s->width = w;
    s->height = h;
    // The buffer now has another row length, so its old pixels must not be mixed into the next
    // frame.
    s->valid = 0;
    *restarted = true;
    return true;
}

// Averages all four bytes at once, rounding down: the shared bits plus half the differing ones.
// The mask removes the bit each byte would shift into its lower neighbour. Bytes FF and 00 give
// 7F.
uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Samples every fourth pixel of every second row, so a 320x240 frame costs 9600 reads. out holds
// the three low bytes' means in order; the top byte is ignored.
void mean_of(const uint32_t* frame, int w, int h, int pitch, int out[3])
{
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    for (int y = 0; y < h; y += 2) {
        const uint32_t* r = row_of(const_cast<uint32_t*>(frame), pitch, y);
        for (int x = 0; x < w; x += 4) {
            const uint32_t p = r[x];
            sum[0] += p & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += (p >> 16) & 0xFF;
            ++n;
        }
    }
    if (n == 0) n = 1;
    for (int c = 0; c < 3; ++c) out[c] = (int)(sum[c] / n);
}

// Returns the largest change in one channel, while sign follows the sum of all three. Changes of
// +20, -20 and 0 give step 20 with sign 0.
int step_between(const int a[3], const int b[3], int* sign)
{
    int step = 0, total = 0;
    for (int c = 0; c < 3; ++c) {
        const int d = b[c] - a[c];
        total += d;
        if ((d < 0 ? -d : d) > step) step = d < 0 ? -d : d;
    }
    *sign = total > 0 ? 1 : total < 0 ? -1 : 0;
    return step;
}

// The stored copy is packed at w pixels a row, whatever the pitch of the frame.
void store(uint32_t* prev, const uint32_t* frame, int w, int h, int pitch)
{
    for (int y = 0; y < h; ++y) memcpy(prev + (size_t)y * (size_t)w, row_of(const_cast<uint32_t*>(frame), pitch, y), (size_t)w * 4);
}

}  // namespace

OstrelFrameBlend* ostrel_frame_blend_create(void) { return static_cast<OstrelFrameBlend*>(calloc(1, sizeof(OstrelFrameBlend))); }

void ostrel_frame_blend_destroy(OstrelFrameBlend* b)
{
    if (!b) return;
    free(b->prev);
    free(b);
}

// Keeps the buffer for reuse; the next frame passes through unblended.
void ostrel_frame_blend_reset(OstrelFrameBlend* b)
{
    if (b) b->valid = 0;
}

int ostrel_frame_blend_apply(OstrelFrameBlend* b, uint32_t* frame, int w, int h, int pitch)
{
    bool restarted;
    if (!frame_ok(b, frame, w, h, pitch) || !storage(b, w, h, &restarted)) return 0;
    const int blended = b->valid;
    for (int y = 0; y < h; ++y) {
        uint32_t* r = row_of(frame, pitch, y);
        uint32_t* p = b->prev + (size_t)y * (size_t)w;
        for (int x = 0; x < w; ++x) {
            const uint32_t in = r[x];
            if (blended) r[x] = average(in, p[x]);
            // Stores the incoming pixel, not the blended one, so each result mixes two frames only
            // and older ones leave no trail.
            p[x] = in;
        }
    }
    b->valid = 1;
    return blended;
}

// Blends against the stored frame without replacing it, so it can be repeated between calls to
// ostrel_frame_blend_apply. Returns 0 and leaves the frame alone if nothing of this size is
// stored.
int ostrel_frame_blend_apply_holding(OstrelFrameBlend* b, uint32_t* frame, int w, int h, int pitch)
{
    if (!frame_ok(b, frame, w, h, pitch) || !b->valid || !b->prev || b->width != w || b->height != h) return 0;
    for (int y = 0; y < h; ++y) {
        uint32_t* r = row_of(frame, pitch, y);
        const uint32_t* p = b->prev + (size_t)y * (size_t)w;
        for (int x = 0; x < w; ++x) r[x] = average(r[x], p[x]);
    }
    return 1;
}

OstrelFlashGuard* ostrel_flash_guard_create(void)
{
    auto* g = static_cast<OstrelFlashGuard*>(calloc(1, sizeof(OstrelFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void ostrel_flash_guard_destroy(OstrelFlashGuard* g)
{
    if (!g) return;
    free(g->prev);
    free(g);
}

// Leaves the limit, the counters and peak_step as they were.
void ostrel_flash_guard_reset(OstrelFlashGuard* g)
{
    if (!g) return;
    g->valid = g->run = g->last_sign = g->hold = 0;
}

void ostrel_flash_guard_set_limit(OstrelFlashGuard* g, int limit)
{
    // A limit of 0 turns the guard off. At 255 nothing is softened, since no mean can move by more
    // than 255.
    if (g) g->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int ostrel_flash_guard_get_limit(const OstrelFlashGuard* g) { return g ? g->limit : 0; }

// Works in two stages: incoming means are compared to spot flashing, then the new mean is compared
// with the last output to decide on softening. Returns 1 only if the frame was changed.
int ostrel_flash_guard_apply(OstrelFlashGuard* g, uint32_t* frame, int w, int h, int pitch)
{
    if (!frame_ok(g, frame, w, h, pitch) || g->limit == 0) return 0;
    bool restarted;
    if (!storage(g, w, h, &restarted)) return 0;
    if (restarted) g->run = g->last_sign = g->hold = 0;
    ++g->frames;
    int m[3];
    mean_of(frame, w, h, pitch, m);
    int sign = 0;
    if (g->valid) {
        const int step = step_between(g->in_mean, m, &sign);
        if (step > g->peak_step) g->peak_step = step;
        if (step >= g->limit && sign != 0) {
            // A flash is a large step opposite to the last large one. Small steps in between do
            // not clear last_sign, however many there are.
            if (g->last_sign != 0 && g->last_sign != sign) {
                // Further reversals during a hold extend it but count as the same event.
                if (g->hold == 0) ++g->events;
                g->hold = 45;
            }
            g->last_sign = sign;
        }
    }
    // Runs in the same call that sets 45, so the hold covers that frame and the next 43.
    if (g->hold > 0) --g->hold;
    memcpy(g->in_mean, m, sizeof m);
    if (!g->valid) {
        store(g->prev, frame, w, h, pitch);
        memcpy(g->out_mean, m, sizeof m);
        g->valid = 1;
        g->run = 0;
        return 0;
    }
    const int step = step_between(g->out_mean, m, &sign);
    // Without a hold at most two frames in a row are softened, then the third passes whole, so a
    // plain scene cut is delayed only briefly. During a hold there is no such end.
    if (step > g->limit && (g->run < 2 || g->hold > 0)) {
        // Share of the change to let through, in 256ths: limit 12 and step 100 give 30, so a
        // channel rising by 100 rises by 11.
        int alpha = g->limit * 256 / step;
        alpha = alpha < 1 ? 1 : alpha > 255 ? 255 : alpha;
        for (int y = 0; y < h; ++y) {
            uint32_t* r = row_of(frame, pitch, y);
            uint32_t* p = g->prev + (size_t)y * (size_t)w;
            for (int x = 0; x < w; ++x) {
                const uint32_t in = r[x], old = p[x];
                uint32_t out = in & 0xFF000000u;
                for (int c = 0; c < 24; c += 8) {
                    const int o = (int)((old >> c) & 0xFF), n = (int)((in >> c) & 0xFF);
                    out |= (uint32_t)((o + (((n - o) * alpha) >> 8)) & 0xFF) << c;
                }
                // The softened pixel is stored, so the next frame moves on from what was shown.
                r[x] = p[x] = out;
            }
        }
        // Measured again from the softened pixels, as the rounding makes the result differ from a
        // computed mean.
        mean_of(frame, w, h, pitch, g->out_mean);
        ++g->run;
        ++g->limited;
        return 1;
    }
    g->run = 0;
    store(g->prev, frame, w, h, pitch);
    memcpy(g->out_mean, m, sizeof m);
    return 0;
}

// A null guard still yields a fully zeroed result.
void ostrel_flash_guard_get_stats(const OstrelFlashGuard* g, OstrelFlashGuardStats* out)
{
    if (!out) return;
    memset(out, 0, sizeof *out);
    if (!g) return;
    out->frames = g->frames;
    out->limited = g->limited;
    out->events = g->events;
    out->peak_step = g->peak_step;
    out->holding = g->hold > 0;
}
