// The present image ring. Slot i owns the 720 x 120 pixels at i x 720 x 120
// of one block, rows packed at the slot's own width. A full frame is
// reduced by box means: output row y covers source rows sh*y/120 up to
// sh*(y+1)/120 (at least one), columns likewise. The block is allocated at
// the first push; when that fails the ring says so once and stays off.
#include "presentation/present_image_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// px is set once when the block is allocated and stays with the slot; the other fields are
// rewritten on each reuse. w is also the row stride in pixels, so a reader must use this slot's w,
// not the maximum width.
struct PresentImage {
    uint32_t frame;
    uint32_t sequence;
    uint16_t w;
    uint8_t valid;
    uint16_t* px;
};

// 720 x 120 is 86,400 pixels, or 172,800 bytes per slot, reserved even for a narrow image.
constexpr size_t kSlotPixels = (size_t)PRESENT_IMAGE_RING_W * PRESENT_IMAGE_RING_H;

PresentImage s_ring[PRESENT_IMAGE_RING_SLOTS];
uint16_t* s_pixels;
// The slot written next; once the ring has filled, it is also the oldest image.
int s_head;
uint32_t s_sequence;
int s_frozen;
// -1 means the environment has not been read yet. After that it is 0 or 1, and a failed allocation
// sets it to 0 for the rest of the run.
int s_enabled = -1;

bool ring_ready()
{
    if (s_enabled < 0) {
        const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_enabled = (v && v[0] == '0') ? 0 : 1;
    }
    if (!s_enabled)
        return false;
    if (!s_pixels) {
        s_pixels = static_cast<uint16_t*>(std::calloc(kSlotPixels * PRESENT_IMAGE_RING_SLOTS, sizeof(uint16_t)));
        if (!s_pixels) {
            s_enabled = 0;
            std::printf("tarnwheel: present image ring off (its %zu bytes could not be allocated)\n",
                        kSlotPixels * PRESENT_IMAGE_RING_SLOTS * sizeof(uint16_t));
            std::fflush(stdout);
            return false;
        }
        for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i)
            s_ring[i].px = s_pixels + (size_t)i * kSlotPixels;
    }
    return true;
}

// Claims the slot and marks it valid before its pixels are written, so the caller must fill all
// 120 rows before anything reads the ring. The counter is incremented first, so the first image
// has sequence 1 and 0 can stand for no image.
PresentImage& next_slot(uint32_t frame, int w)
{
    PresentImage& s = s_ring[s_head];
    s_head = (s_head + 1) % PRESENT_IMAGE_RING_SLOTS;
    s.frame = frame;
    s.sequence = ++s_sequence;
    s.w = (uint16_t)w;
    s.valid = 1;
    return s;
}

// Keeps the top 5, 6 and 5 bits: (255, 128, 7) becomes 31, 32, 0, which is 0xFC00. Each input must
// be at most 255, or it would spill into its neighbour.
uint16_t pack565(unsigned r, unsigned g, unsigned b) { return (uint16_t)((r / 8) << 11 | (g / 4) << 5 | (b >> 3)); }

// Searches the slots in index order, so if several images carry the same frame number the first
// slot that matches is returned. The pixel buffer comes from malloc and the caller frees it. With
// no match, or when malloc fails, no output is written.
int get_rgb(uint32_t key, int by_sequence, uint8_t** rgb, int* w, int* h, uint32_t* frame)
{
    for (const PresentImage& s : s_ring) {
        if (!s.valid || (by_sequence ? s.sequence : s.frame) != key)
            continue;
        if (rgb) {
            uint8_t* out = static_cast<uint8_t*>(std::malloc((size_t)s.w * PRESENT_IMAGE_RING_H * 3));
            if (!out)
                return 0;
            for (size_t i = 0, n = (size_t)s.w * PRESENT_IMAGE_RING_H; i < n; ++i) {
                const uint16_t p = s.px[i];
                // The low bits come back as zero, so stored white reads as (248, 252, 248).
                out[3 * i + 0] = (uint8_t)((p >> 11) << 3);
                out[3 * i + 1] = (uint8_t)(((p >> 5) & 63) << 2);
                out[3 * i + 2] = (uint8_t)((p & 31) << 3);
            }
            *rgb = out;
        }
        if (w)
            *w = s.w;
        if (h)
            *h = PRESENT_IMAGE_RING_H;
        if (frame)
            *frame = s.frame;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int present_image_ring_thumb_w(int ww, int wh)
{
    if (ww <= 0 || wh <= 0)
        return 0;
    // Rounds to the nearest width: 1920 x 1080 gives 213. Windows wider than 6:1 are held at 720,
    // so their thumbnails are squeezed.
    const int64_t w = ((int64_t)ww * PRESENT_IMAGE_RING_H + wh / 2) / wh;
    return w < 1 ? 1 : w > PRESENT_IMAGE_RING_W ? PRESENT_IMAGE_RING_W : (int)w;
}

// This can read the environment and allocate the block, so it is more than a query. The frozen
// flag is tested first, and a frozen ring allocates nothing.
int present_image_ring_accepting(void) { return !s_frozen && ring_ready() ? 1 : 0; }

void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int w, int pitch, int bottom_up)
{
    if (!rgba || w < 1 || w > PRESENT_IMAGE_RING_W || !present_image_ring_accepting())
        return;
    PresentImage& s = next_slot(frame, w);
    for (int y = 0; y < PRESENT_IMAGE_RING_H; ++y) {
        // The source must already be 120 rows high, with pitch in bytes. Bottom-up input is
        // flipped here, output row 0 reading source row 119, so stored images are top-down.
        const uint8_t* row = rgba + (size_t)(bottom_up ? PRESENT_IMAGE_RING_H - 1 - y : y) * (size_t)pitch;
        uint16_t* out = s.px + (size_t)y * w;
        for (int x = 0; x < w; ++x)
            out[x] = pack565(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
    }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int sw, int sh, int src_pitch_px)
{
    if (!argb || sw <= 0 || sh <= 0 || !present_image_ring_accepting())
        return;
    const int w = present_image_ring_thumb_w(sw, sh);
    PresentImage& s = next_slot(frame, w);
    for (int y = 0; y < PRESENT_IMAGE_RING_H; ++y) {
        // With 480 source rows, output row 1 averages rows 4 to 7. With 60 rows, row 2 starts and
        // ends at 1, and the minimum of one row makes it read row 1 instead of nothing.
        const int y0 = (int)((int64_t)sh * y / PRESENT_IMAGE_RING_H);
        int y1 = (int)((int64_t)sh * (y + 1) / PRESENT_IMAGE_RING_H);
        y1 = y1 > y0 + 1 ? y1 : y0 + 1;
        y1 = y1 < sh ? y1 : sh;
        uint16_t* out = s.px + (size_t)y * w;
        for (int x = 0; x < w; ++x) {
            const int x0 = (int)((int64_t)sw * x / w);
            int x1 = (int)((int64_t)sw * (x + 1) / w);
            x1 = x1 > x0 + 1 ? x1 : x0 + 1;
            x1 = x1 < sw ? x1 : sw;
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int yy = y0; yy < y1; ++yy) {
                const uint32_t* row = argb + (size_t)yy * (size_t)src_pitch_px;
                for (int xx = x0; xx < x1; ++xx) {
                    const uint32_t p = row[xx];
                    r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF;
                    ++n;
                }
            }
            out[x] = n ? pack565((unsigned)(r / n), (unsigned)(g / n), (unsigned)(b / n)) : 0;
        }
    }
}

// Freezing stops pushes only; the span and get functions still work on what is stored.
void present_image_ring_set_frozen(int frozen) { s_frozen = frozen != 0; }

int present_image_ring_frozen(void) { return s_frozen; }

void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count)
{
    uint32_t lo = 0, hi = 0;
    int n = 0;
    for (const PresentImage& s : s_ring) {
        if (!s.valid)
            continue;
        // The count marks the first hit, because 0 is a possible frame number. These are the
        // lowest and highest numbers held, which need not be the first and last pushed.
        lo = n == 0 || s.frame < lo ? s.frame : lo;
        hi = n == 0 || s.frame > hi ? s.frame : hi;
        ++n;
    }
    if (oldest)
        *oldest = n ? lo : 0;
    if (newest)
        *newest = hi;
    if (count)
        *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest)
{
    uint32_t lo = 0, hi = 0;
    for (const PresentImage& s : s_ring) {
        if (!s.valid)
            continue;
        // Sequences start at 1, so here 0 can mean that nothing has been found yet.
        lo = lo == 0 || s.sequence < lo ? s.sequence : lo;
        hi = s.sequence > hi ? s.sequence : hi;
    }
    if (oldest)
        *oldest = hi ? lo : 0;
    if (newest)
        *newest = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h)
{
    return get_rgb(frame, 0, rgb, w, h, nullptr);
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* w, int* h, uint32_t* frame)
{
    return get_rgb(sequence, 1, rgb, w, h, frame);
}

}  // extern "C"
