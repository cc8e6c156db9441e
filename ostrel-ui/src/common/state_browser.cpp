// The save-state slot browser: input steps, the lazily redrawn panel and
// its fit into the host's frame.
#include "state_browser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Keeps a list of save slots whose input calls mostly just change fields and mark the panel dirty,
// while drawing waits until an image is asked for. Discrete presses and polled held buttons lead
// to the same two outcomes: a step of the selection, or a load or save request to the host, which
// closes the browser if accepted. Asking for the image redraws a stale panel, first re-reading
// slot details and thumbnails through the host's callbacks when those are marked stale too. The
// render call then scales that fixed-size panel into the host's frame.
constexpr int W = OSTREL_STATE_BROWSER_W, H = OSTREL_STATE_BROWSER_H;
// Shortest time between two steps while a direction stays held.
constexpr uint32_t kRepeatMs = 160;
constexpr uint32_t kBg = 0xFF0F1118, kBar = 0xFF171B25, kGold = 0xFFFFD24D, kSoft = 0xFFB8BDC8,
                   kRange = 0xFF7F8796, kSelFill = 0xFF2B2830, kFill = 0xFF191D27, kEdge = 0xFF303746,
                   kLabel = 0xFFE2E5EB, kPicFill = 0xFF242A35, kPicEdge = 0xFF3A4352, kDim = 0xFF707887,
                   kWhite = 0xFFFFFFFF, kStatus = 0xFFB2B8C2, kGlyph = 0xFFD7DCE6;
// Left edge of each footer hint. Creation rejects more than OSTREL_STATE_BROWSER_MAX_HINTS hints,
// so redraw indexes this without a check.
const int kHintX[OSTREL_STATE_BROWSER_MAX_HINTS] = {32, 132, 230, 328, 426, 524};

// The public-domain font8x8 basic glyphs of characters 32 to 90: a row
// per byte from the top, bit 0 the leftmost pixel.
const uint8_t FONT8[59][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00},  // !
    {0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00},  // #
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00},  // $
    {0x00, 0x63, 0x33, 0x18, 0x0C, 0x66, 0x63, 0x00},  // %
    {0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00},  // &
    {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00},  // (
    {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},  // )
    {0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00},  // *
    {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ,
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // .
    {0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},  // /
    {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00},  // 0
    {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // 1
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00},  // 2
    {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},  // 3
    {0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00},  // 4
    {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},  // 5
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00},  // 6
    {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},  // 7
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00},  // 8
    {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ;
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00},  // <
    {0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F, 0x00, 0x00},  // =
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00},  // >
    {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},  // ?
    {0x3E, 0x63, 0x7B, 0x7B, 0x7B, 0x03, 0x1E, 0x00},  // @
    {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},  // A
    {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00},  // B
    {0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00},  // C
    {0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00},  // D
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00},  // E
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00},  // F
    {0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00},  // G
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00},  // H
    {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // I
    {0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00},  // J
    {0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00},  // K
    {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00},  // L
    {0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00},  // M
    {0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00},  // N
    {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00},  // O
    {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00},  // P
    {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00},  // Q
    {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00},  // R
    {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00},  // S
    {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // T
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00},  // U
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // V
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // W
    {0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00},  // X
    {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00},  // Y
    {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00},  // Z
};

// Copies at most size - 1 bytes and terminates the result: SAVE into a 4-byte buffer becomes SAV.
// Null text gives an empty string, and a zero size writes nothing.
void copy_text(char* out, size_t size, const char* text)
{
    if (!size)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n])
            ++n;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

// Copies and marks dirty only when the text changes.
void set_text(OstrelStateBrowser* b, char* field, size_t size, const char* text)
{
    // The text is cut to the field's size before the comparison, so a long string that shortens to
    // what is already stored causes no redraw. The separate buffer also lets text point into the
    // field itself.
    char next[96];
    copy_text(next, size < sizeof next ? size : sizeof next, text);
    if (std::strcmp(next, field) == 0)
        return;
    std::memcpy(field, next, std::strlen(next) + 1);
    b->dirty = 1;
}

// Drops pixels outside the panel, so callers such as disc need no clipping of their own.
void put(uint32_t* p, int x, int y, uint32_t c)
{
    if (x >= 0 && x < W && y >= 0 && y < H)
        p[y * W + x] = c;
}

// Clips to the panel before writing: x = -2 with w = 5 paints columns 0 to 2. A width or height of
// zero or less paints nothing.
void fill(uint32_t* p, int x, int y, int w, int h, uint32_t c)
{
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w > W ? W : x + w, y1 = y + h > H ? H : y + h;
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx)
            p[yy * W + xx] = c;
}

// The border lies inside the given rectangle, hence the - 1 on the far edges.
void outline(uint32_t* p, int x, int y, int w, int h, uint32_t c)
{
    fill(p, x, y, w, 1, c);
    fill(p, x, y + h - 1, w, 1, c);
    fill(p, x, y, 1, h, c);
    fill(p, x + w - 1, y, 1, h, c);
}

// Draws one cell of 8 x 8 times scale per byte and leaves the background as it is. Lower case is
// folded to upper case, and other bytes outside 32 to 90 show as a question mark, so a multi-byte
// UTF-8 character gives several. Nothing wraps; fill cuts off what runs past the edge.
void text(uint32_t* p, int x, int y, const char* s, uint32_t c, int scale = 1)
{
    for (; s && *s; ++s, x += 8 * scale) {
        int ch = (unsigned char)*s;
        if (ch >= 'a' && ch <= 'z')
            ch -= 'a' - 'A';
        if (ch < 32 || ch > 90)
            ch = '?';
        const uint8_t* g = FONT8[ch - 32];
        for (int row = 0; row < 8; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (g[row] & (1u << bit))
                    fill(p, x + bit * scale, y + row * scale, scale, scale, c);
    }
}

// Bresenham's line in integers for any direction, stamping a thick x thick square at each point,
// both ends included. From (4,4) to (14,14), dx is 10 and dy is -10, so both tests pass on each
// step and 11 squares are stamped.
void line(uint32_t* p, int x0, int y0, int x1, int y1, int thick, uint32_t c)
{
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        fill(p, x0 - thick / 2, y0 - thick / 2, thick, thick, c);
        if (x0 == x1 && y0 == y1)
            break;
        // Saved once for both tests, because the first one changes err.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Fills the points with x * x + y * y <= r * r. For r = 5, the point (3,4) is in at 25 and (4,4)
// is out at 32.
void disc(uint32_t* p, int cx, int cy, int r, uint32_t c)
{
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x)
            if (x * x + y * y <= r * r)
                put(p, cx + x, cy + y, c);
}

// Draws a hint's button symbol in a box about 18 pixels wide with its top left at x, y. Unknown
// glyph values fall through to the plus-shaped pad.
void glyph(uint32_t* p, const OstrelStateBrowserHintCopy& h, int x, int y)
{
    switch (h.glyph) {
    case OSTREL_STATE_BROWSER_GLYPH_CROSS:
        line(p, x + 4, y + 4, x + 14, y + 14, 2, 0xFF5FA8FF);
        line(p, x + 14, y + 4, x + 4, y + 14, 2, 0xFF5FA8FF);
        break;
    case OSTREL_STATE_BROWSER_GLYPH_SQUARE:
        outline(p, x + 3, y + 3, 13, 13, 0xFFFF7EB6);
        outline(p, x + 4, y + 4, 11, 11, 0xFFFF7EB6);
        break;
    case OSTREL_STATE_BROWSER_GLYPH_CIRCLE:
        disc(p, x + 9, y + 9, 8, 0xFFFF6B6B);
        // The ring is made by painting the middle over in the bar's colour, so it only looks
        // hollow on a kBar background.
        disc(p, x + 9, y + 9, 5, kBar);
        break;
    case OSTREL_STATE_BROWSER_GLYPH_KEY:
        outline(p, x + 1, y + 1, 18, 18, kGlyph);
        // Centres the key name: each character is 8 wide, so half the text is 4 per character. Two
        // characters start at x + 2 and end at x + 18.
        text(p, x + 10 - 4 * int(std::strlen(h.key)), y + 6, h.key, kGlyph);
        break;
    default:
        fill(p, x + 7, y + 2, 5, 15, kGlyph);
        fill(p, x + 2, y + 7, 15, 5, kGlyph);
        break;
    }
}

// Re-reads each slot from the host. It runs from redraw rather than from open, so the callbacks
// are first called when an image is wanted.
void refresh(OstrelStateBrowser* b)
{
    for (int s = 0; s < b->slot_count; ++s) {
        OstrelStateBrowserSlotInfo& info = b->info[s];
        // Cleared first so that no text from an earlier read is left when the host fills in only
        // some fields.
        std::memset(&info, 0, sizeof info);
        b->have_info[s] = b->callbacks.slot_info(b->callbacks.context, s, &info) ? 1 : 0;
        // The host writes these buffers, so termination is forced before text and copy_text read
        // them.
        info.label[sizeof info.label - 1] = 0;
        info.detail[sizeof info.detail - 1] = 0;
        if (b->thumb_w > 0) {
            // All thumbnails share one block, slot after slot: with 4 x 3 pictures, slot 2 starts
            // at pixel 24.
            uint32_t* t = b->thumbs + size_t(s) * size_t(b->thumb_w) * size_t(b->thumb_h);
            b->have_thumb[s] = b->callbacks.read_thumbnail(b->callbacks.context, s, t, b->thumb_w, b->thumb_h) ? 1 : 0;
        }
    }
    b->need_refresh = 0;
}

// Draws a slot at screen position n, which runs from 0 to 2. Rows start at y = 58, 172 and 286 and
// are 108 high, so the last ends at 394, above the footer bar at 410.
void draw_slot(OstrelStateBrowser* b, int slot, int n)
{
    uint32_t* p = b->panel;
    const int y = 58 + 114 * n;
    const bool sel = slot == b->selected;
    const OstrelStateBrowserSlotInfo& info = b->info[slot];
    const bool has = b->have_info[slot] != 0;
    fill(p, 28, y, 584, 108, sel ? kSelFill : kFill);
    outline(p, 28, y, 584, 108, sel ? kGold : kEdge);
    char label[40];
    if (has && info.label[0])
        copy_text(label, sizeof label, info.label);
    else
        std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
    text(p, 46, y + 18, label, sel ? kGold : kLabel);

    const int px = 146, py = y + 3, pw = 136, ph = 102;
    if (b->thumb_w > 0 && b->have_thumb[slot]) {
        const uint32_t* t = b->thumbs + size_t(slot) * size_t(b->thumb_w) * size_t(b->thumb_h);
        for (int yy = 0; yy < ph; ++yy)
            for (int xx = 0; xx < pw; ++xx) {
                // Nearest-neighbour scaling to 136 x 102. With a thumbnail 68 wide, the last
                // column 135 maps to 135 * 68 / 136 = 67, so the index stays inside the picture.
                // The alpha byte is then forced on, whatever the host stored there.
                const int sx = xx * b->thumb_w / pw, sy = yy * b->thumb_h / ph;
                put(p, px + xx, py + yy, t[size_t(sy) * size_t(b->thumb_w) + size_t(sx)] | 0xFF000000u);
            }
    } else {
        fill(p, px, py, pw, ph, kPicFill);
        outline(p, px, py, pw, ph, kPicEdge);
        // An occupied slot without a picture is told apart from an empty one; a slot whose info
        // call failed counts as empty.
        if (has && info.occupied)
            text(p, 182, y + 46, "NO IMAGE", kDim);
        else
            text(p, 197, y + 46, "NEW", kDim);
    }

    char status[40] = "SAVED";
    if (!has || !info.occupied) {
        copy_text(status, sizeof status, "NEW SLOT");
    } else if (info.saved_unix > 0) {
        const time_t t = time_t(info.saved_unix);
        struct tm tm;
        // strftime leaves the buffer's contents unspecified when it returns 0, so SAVED is written
        // again. Times are shown in the local time zone.
        if (!localtime_r(&t, &tm) || !std::strftime(status, sizeof status, "%Y-%m-%d %H:%M", &tm))
            copy_text(status, sizeof status, "SAVED");
    }
    const uint32_t c = sel ? kWhite : kStatus;
    text(p, 306, y + 42, status, c);
    if (has && info.detail[0])
        text(p, 306, y + 62, info.detail, c);
    if (sel)
        text(p, 524, y + 82, "SELECT", kGold);
}

// Repaints the whole panel. The refresh has to come first because draw_slot reads the cached
// details and thumbnails.
void redraw(OstrelStateBrowser* b)
{
    if (b->need_refresh)
        refresh(b);
    uint32_t* p = b->panel;
    fill(p, 0, 0, W, H, kBg);
    fill(p, 0, 0, W, 46, kBar);
    text(p, 24, 14, b->title, kGold, 2);
    char key[48];
    std::snprintf(key, sizeof key, "%s MENU", b->key_label[0] ? b->key_label : "F7");
    text(p, 432, 18, key, kSoft);

    const int shown = b->slot_count < 3 ? b->slot_count : 3;
    // Shows up to three slots with the selection in the middle where possible. With 10 slots and
    // index 9 selected, first goes from 8 to 7 and the range reads 08-10 / 10; with index 0 it
    // goes from -1 to 0.
    int first = b->selected - 1;
    if (first > b->slot_count - shown)
        first = b->slot_count - shown;
    if (first < 0)
        first = 0;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + shown, b->slot_count);
    text(p, 24, 42, range, kRange);
    for (int n = 0; n < shown; ++n)
        draw_slot(b, first + n, n);

    fill(p, 0, 410, W, 70, kBar);
    const bool unavailable = b->unavailable[0] != 0;
    for (int i = 0; i < b->hint_count; ++i) {
        const OstrelStateBrowserHintCopy& h = b->hints[i];
        glyph(p, h, kHintX[i], 424);
        // Greying affects only how the hint looks; the host's request callback still decides
        // whether a load or save goes ahead.
        const bool grey = unavailable && (h.action == OSTREL_STATE_BROWSER_LOAD || h.action == OSTREL_STATE_BROWSER_SAVE);
        text(p, kHintX[i] + 24, 428, h.label, grey ? kDim : kLabel);
    }
    // One message line is shared, so a reason for being unavailable hides the status, which in
    // turn hides the footer text.
    if (unavailable)
        text(p, 32, 454, b->unavailable, kGold);
    else if (b->status[0])
        text(p, 32, 454, b->status, kLabel);
    else if (b->footer_text[0])
        text(p, 32, 454, b->footer_text, kSoft);
    b->dirty = 0;
}

// Reports one close per opening. The state is cleared before the callback, so the host already
// sees a closed browser, and a nested close does nothing. The callback must not destroy the
// browser, since poll still writes to it afterwards.
void close_with(OstrelStateBrowser* b, OstrelStateBrowserCloseReason reason)
{
    if (!b->open)
        return;
    b->open = 0;
    b->latched_dir = 0;
    b->dirty = 1;
    if (b->callbacks.closed)
        b->callbacks.closed(b->callbacks.context, reason);
}

// A zero answer from the host keeps the browser open. If the host closes it from inside the
// request, the close here has no further effect.
void submit(OstrelStateBrowser* b, OstrelStateBrowserOp op)
{
    if (!b->open)
        return;
    if (b->callbacks.request(b->callbacks.context, b->selected, op))
        close_with(b, OSTREL_STATE_BROWSER_CLOSED_REQUESTED);
}

}  // namespace

extern "C" {

// Returns null for an unsupported config or a failed allocation. Slots are limited to 1 to 99, and
// thumbnail sizes must be both zero or both positive and need a reader callback. Titles and hints
// are copied, so the config's strings need not outlive the call.
OstrelStateBrowser* ostrel_state_browser_create(const OstrelStateBrowserConfig* c)
{
    if (!c || c->api_version != 1 || c->slot_count < 1 || c->slot_count > 99 || !c->callbacks.slot_info ||
        !c->callbacks.request || c->thumb_width < 0 || c->thumb_height < 0 || c->thumb_width > 1024 ||
        c->thumb_height > 1024 || ((c->thumb_width > 0) != (c->thumb_height > 0)) ||
        (c->thumb_width > 0 && !c->callbacks.read_thumbnail) || c->hint_count > OSTREL_STATE_BROWSER_MAX_HINTS ||
        (c->hint_count > 0 && !c->hints))
        return nullptr;
    // Zeroed memory matters: it leaves the browser closed with slot 0 selected, and lets destroy
    // run on a half-built object.
    auto* b = static_cast<OstrelStateBrowser*>(std::calloc(1, sizeof(OstrelStateBrowser)));
    if (!b)
        return nullptr;
    b->callbacks = c->callbacks;
    b->slot_count = c->slot_count;
    if (c->callbacks.read_thumbnail && c->thumb_width > 0) {
        b->thumb_w = c->thumb_width;
        b->thumb_h = c->thumb_height;
    } else {
        // Without a thumbnail size the reader is dropped, and thumb_w stays 0, which the other
        // code tests before touching thumbs.
        b->callbacks.read_thumbnail = nullptr;
    }
    copy_text(b->title, sizeof b->title, c->title ? c->title : "SAVE STATES");
    copy_text(b->footer_text, sizeof b->footer_text, c->footer_text);
    b->hint_count = int(c->hint_count);
    for (int i = 0; i < b->hint_count; ++i) {
        b->hints[i].glyph = c->hints[i].glyph;
        copy_text(b->hints[i].key, sizeof b->hints[i].key, c->hints[i].key);
        copy_text(b->hints[i].label, sizeof b->hints[i].label, c->hints[i].label);
        b->hints[i].action = c->hints[i].action;
    }
    const size_t n = size_t(b->slot_count);
    b->info = static_cast<OstrelStateBrowserSlotInfo*>(std::calloc(n, sizeof *b->info));
    b->have_info = static_cast<int*>(std::calloc(n, sizeof(int)));
    b->have_thumb = static_cast<int*>(std::calloc(n, sizeof(int)));
    b->panel = static_cast<uint32_t*>(std::calloc(size_t(W) * H, sizeof(uint32_t)));
    if (b->thumb_w > 0)
        b->thumbs = static_cast<uint32_t*>(std::calloc(n * size_t(b->thumb_w) * size_t(b->thumb_h), sizeof(uint32_t)));
    if (!b->info || !b->have_info || !b->have_thumb || !b->panel || (b->thumb_w > 0 && !b->thumbs)) {
        ostrel_state_browser_destroy(b);
        return nullptr;
    }
    b->dirty = 1;
    b->need_refresh = 1;
    return b;
}

// Accepts null and partly built browsers. It does not call the closed callback, even when the
// browser is open.
void ostrel_state_browser_destroy(OstrelStateBrowser* b)
{
    if (!b)
        return;
    std::free(b->info);
    std::free(b->have_info);
    std::free(b->thumbs);
    std::free(b->have_thumb);
    std::free(b->panel);
    std::free(b);
}

// Keeps the previous selection and does nothing when already open. Slot data is marked stale
// because saves may have changed while the browser was closed.
void ostrel_state_browser_open(OstrelStateBrowser* b)
{
    if (!b || b->open)
        return;
    b->open = 1;
    b->ignore_toggle_release = 1;
    b->need_refresh = 1;
    b->dirty = 1;
}

void ostrel_state_browser_close(OstrelStateBrowser* b)
{
    if (b)
        close_with(b, OSTREL_STATE_BROWSER_CLOSED_HOST);
}

int ostrel_state_browser_is_open(const OstrelStateBrowser* b) { return b && b->open ? 1 : 0; }

int ostrel_state_browser_selected_slot(const OstrelStateBrowser* b) { return b ? b->selected : 0; }

// Returns 1 when the action was consumed, 0 when closed or unknown. Load, save and back act at
// once, but a direction is only latched and moves the selection on the next poll; a later
// direction press before that replaces it.
int ostrel_state_browser_press(OstrelStateBrowser* b, OstrelStateBrowserAction action)
{
    if (!b || !b->open)
        return 0;
    switch (action) {
    case OSTREL_STATE_BROWSER_PREV:
        b->latched_dir = -1;
        return 1;
    case OSTREL_STATE_BROWSER_NEXT:
        b->latched_dir = 1;
        return 1;
    case OSTREL_STATE_BROWSER_LOAD:
        submit(b, OSTREL_STATE_BROWSER_OP_LOAD);
        return 1;
    case OSTREL_STATE_BROWSER_SAVE:
        submit(b, OSTREL_STATE_BROWSER_OP_SAVE);
        return 1;
    case OSTREL_STATE_BROWSER_BACK:
        close_with(b, OSTREL_STATE_BROWSER_CLOSED_BACK);
        return 1;
    default:
        return 0;
    }
}

// Takes a zero-based slot and returns 1 even if it was already selected. An invalid slot changes
// nothing.
int ostrel_state_browser_select_slot(OstrelStateBrowser* b, int slot)
{
    if (!b || !b->open || slot < 0 || slot >= b->slot_count)
        return 0;
    if (slot != b->selected) {
        b->selected = slot;
        b->dirty = 1;
    }
    return 1;
}

// Turns the held-button bits into single events by comparing them with the previous poll, then
// handles stepping with repeat. The host is expected to call it regularly with a millisecond
// clock.
void ostrel_state_browser_poll(OstrelStateBrowser* b, unsigned held, uint32_t now_ms)
{
    if (!b || !b->open)
        return;
    const int latched = b->latched_dir;
    b->latched_dir = 0;
    const int toggle = (held & OSTREL_STATE_BROWSER_HELD_TOGGLE) != 0;
    int cancel = (held & OSTREL_STATE_BROWSER_HELD_BACK) != 0;
    // The key that opened the browser may still be down, so it must be seen released once before
    // it can close it. Polls with the toggle down, up, then down again cancel only on the third.
    if (b->ignore_toggle_release) {
        if (!toggle)
            b->ignore_toggle_release = 0;
    } else if (toggle && !b->prev_toggle) {
        cancel = 1;
    }
    b->prev_toggle = toggle;
    const int load = (held & OSTREL_STATE_BROWSER_HELD_LOAD) != 0, save = (held & OSTREL_STATE_BROWSER_HELD_SAVE) != 0;
    // Only a new press submits. If the load closes the browser, the save and cancel below find it
    // closed and do nothing.
    if (load && !b->prev_load)
        submit(b, OSTREL_STATE_BROWSER_OP_LOAD);
    if (save && !b->prev_save)
        submit(b, OSTREL_STATE_BROWSER_OP_SAVE);
    if (cancel && !b->prev_cancel)
        close_with(b, OSTREL_STATE_BROWSER_CLOSED_BACK);
    // Stored before the early return, so a button still down after closing is not taken as a new
    // press when the browser reopens.
    b->prev_load = load;
    b->prev_save = save;
    b->prev_cancel = cancel;
    if (!b->open)
        return;
    int dir = 0;
    // Next is tested first and wins when both directions arrive in the same poll.
    if (latched > 0 || (held & OSTREL_STATE_BROWSER_HELD_NEXT))
        dir = 1;
    else if (latched < 0 || (held & OSTREL_STATE_BROWSER_HELD_PREV))
        dir = -1;
    if (dir == 0) {
        // Forgetting the direction on release lets the next press step at once instead of waiting
        // out the repeat time.
        b->held_dir = 0;
        return;
    }
    // Unsigned subtraction keeps working when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. A
    // change of direction skips the wait.
    if (dir == b->held_dir && uint32_t(now_ms - b->last_step_ms) < kRepeatMs)
        return;
    // Wraps at both ends. Adding slot_count avoids a negative remainder: from 0 back by one of 10
    // slots is 9 % 10 = 9.
    b->selected = (b->selected + dir + b->slot_count) % b->slot_count;
    b->held_dir = dir;
    b->last_step_ms = now_ms;
    b->dirty = 1;
}

// Null or empty text clears the reason, which also restores the normal colour of the load and save
// hints.
void ostrel_state_browser_set_unavailable(OstrelStateBrowser* b, const char* reason)
{
    if (b)
        set_text(b, b->unavailable, sizeof b->unavailable, reason);
}

void ostrel_state_browser_set_status(OstrelStateBrowser* b, const char* text)
{
    if (b)
        set_text(b, b->status, sizeof b->status, text);
}

void ostrel_state_browser_set_open_key_label(OstrelStateBrowser* b, const char* label)
{
    if (b)
        set_text(b, b->key_label, sizeof b->key_label, label);
}

// The pointer refers to the browser's own buffer, so its text changes with the next
// set_unavailable and it ends with destroy.
const char* ostrel_state_browser_unavailable(const OstrelStateBrowser* b)
{
    return b && b->unavailable[0] ? b->unavailable : nullptr;
}

// For use when slot contents change outside the browser. The host's callbacks run later, on the
// next image request, and the call also works while closed.
void ostrel_state_browser_invalidate(OstrelStateBrowser* b)
{
    if (!b)
        return;
    b->need_refresh = 1;
    b->dirty = 1;
}

// Returns the browser's own panel, W pixels per row, which later redraws overwrite in place. When
// closed or null it returns null and sets the sizes to 0.
const uint32_t* ostrel_state_browser_image(OstrelStateBrowser* b, int* width, int* height)
{
    const bool shown = b && b->open;
    if (width)
        *width = shown ? W : 0;
    if (height)
        *height = shown ? H : 0;
    if (!shown)
        return nullptr;
    if (b->dirty || b->need_refresh)
        redraw(b);
    return b->panel;
}

// Fits the panel into the frame with its proportions kept and fills the rest with kBg. Pitch is in
// bytes and must cover width * 4; any padding beyond that is left untouched.
void ostrel_state_browser_render_argb8888(OstrelStateBrowser* b, void* pixels, int width, int height,
                                          int pitch_bytes)
{
    if (!b || !b->open || !pixels || width <= 0 || height <= 0 || (long long)pitch_bytes < (long long)width * 4)
        return;
    const uint32_t* panel = ostrel_state_browser_image(b, nullptr, nullptr);
    int fh = int((long long)width * H / W), fw = width;
    // Full width is tried first, then full height if that is too tall. A frame of 2W x H gives fh
    // = 2H, so fh becomes H, fw becomes W and the side margins are W / 2 each.
    if (fh > height) {
        fh = height;
        fw = int((long long)height * W / H);
    }
    const int ox = (width - fw) / 2, oy = (height - fh) / 2;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(pixels) + (size_t)y * (size_t)pitch_bytes);
        const bool in_y = y >= oy && y < oy + fh;
        // If fh rounds down to 0 in a very flat frame, in_y is false for each row, so the division
        // is not reached.
        const int sy = in_y ? int((long long)(y - oy) * H / fh) : 0;
        for (int x = 0; x < width; ++x) {
            if (in_y && x >= ox && x < ox + fw)
                row[x] = panel[sy * W + int((long long)(x - ox) * W / fw)];
            else
                row[x] = kBg;
        }
    }
}

// Unlike text, this does not fold case, so lower-case letters return null.
const uint8_t* ostrel_state_browser_glyph(int c) { return c >= 32 && c <= 90 ? FONT8[c - 32] : nullptr; }

}  // extern "C"
