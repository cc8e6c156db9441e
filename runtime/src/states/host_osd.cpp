/*
 * Keeps the text and volume overlays as static state and turns them into pixel images only when
 * asked. The setters store a text, a percent or a deadline and raise a dirty flag; the image
 * getters first drop what has run out, then redraw if a flag is up. Message, status and
 * diagnostics are composed into one shared image, while the volume bar has its own. When a shown
 * item goes away a clear is owed, which keeps host_osd_needs_present asking until
 * host_osd_present_done settles it.
 */
#include "states/host_osd.h"

#include <cstdio>
#include <cstring>

#include "host/host_font8x8.h"
#include "psx_host_time.h"

namespace {

char s_msg[HOST_OSD_TEXT];
uint32_t s_expire_ms;
int s_active;
char s_status_msg[HOST_OSD_TEXT];
int s_status_active;
char s_diagnostic_msg[2 * HOST_OSD_DIAG_LINE];  // two lines back to back
int s_diagnostic_active;
// The first is the stored setting, the second what the bar shows; host_osd_show_volume changes
// only the second.
int s_volume = 100, s_vol_pct = 100;
uint32_t s_vol_expire_ms;
int s_vol_active;
// The first three all stand for s_img: any one of them up makes host_osd_image compose it again.
int s_img_dirty = 1, s_status_dirty = 1, s_diagnostic_dirty = 1, s_vol_dirty = 1;
int s_needs_clear;
uint32_t s_img[HOST_OSD_IMG_MAX_W * HOST_OSD_IMG_MAX_H];
int s_img_w, s_img_h;
uint32_t s_vol_img[HOST_OSD_VOL_W * HOST_OSD_VOL_H];
uint32_t (*s_clock)(void);
HostOsdPanels s_panels;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Deadlines are compared as a signed difference, so a tick that wraps
// past 0xFFFFFFFF still expires on time.
bool passed(uint32_t deadline) { return (int32_t)(host_osd_now() - deadline) >= 0; }

// Expiry happens here, when someone asks; no timer runs. The image is marked dirty because a
// status or diagnostics line may still be showing and must be composed without the message.
bool message_visible()
{
    if (s_active && passed(s_expire_ms)) {
        s_msg[0] = 0;
        s_active = 0;
        s_needs_clear = 1;
        s_img_dirty = 1;
    }
    return s_active != 0;
}

bool volume_visible()
{
    if (s_vol_active && passed(s_vol_expire_ms)) {
        s_vol_active = 0;
        s_needs_clear = 1;
        s_vol_dirty = 1;
    }
    return s_vol_active != 0;
}

// One doubled glyph: each set bit a 2 x 2 block at (x + 2c, y + 2r);
// pixels outside the image are skipped.
void draw_glyph(unsigned char ch, int x, int y)
{
    const uint8_t* g = host_font8x8_glyph(ch);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Bit 0 of a row byte is its leftmost pixel.
            if (!(g[r] >> c & 1))
                continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int px = x + 2 * c + dx, py = y + 2 * r + dy;
                    if (px >= 0 && px < s_img_w && py >= 0 && py < s_img_h)
                        s_img[py * s_img_w + px] = HOST_OSD_INK;
                }
        }
}

void fill_image(int w, int h)
{
    // The upper limits keep the drawing inside s_img. A diagnostics line of 64 characters needs 64
    // * 16 + 8 = 1032 pixels and three message lines need 64 rows, so both layouts just fit.
    s_img_w = clamp(w, 1, HOST_OSD_IMG_MAX_W);
    s_img_h = clamp(h, 1, HOST_OSD_IMG_MAX_H);
    for (int i = 0; i < s_img_w * s_img_h; ++i)
        s_img[i] = HOST_OSD_BACKGROUND;
}

void rasterize_text(const char* text)
{
    char lines[3][39];
    const int n = host_osd_wrap(text, lines[0], lines[1], lines[2], nullptr);
    int longest = 0;
    for (int i = 0; i < n; ++i)
        if ((int)std::strlen(lines[i]) > longest)
            longest = (int)std::strlen(lines[i]);
    const int rows = n > 1 ? n : 1;
    // A character is 16 pixels wide, the border 4 on each side, and rows step by 20. Three lines
    // give (24 + 4 + 4) * 2 = 64 pixels: the last row starts at 44 and ends 4 above the bottom
    // edge.
    fill_image(longest * 16 + 8, (rows * 8 + 4 + (n > 1 ? n - 1 : 0) * 2) * 2);
    for (int li = 0; li < n; ++li)
        for (int ci = 0; lines[li][ci]; ++ci)
            draw_glyph((unsigned char)lines[li][ci], 2 * (ci * 8 + 2), 2 * (li * 10 + 2));
    s_img_dirty = 0;
}

void rasterize_diagnostic_text(const char* text)
{
    // Measures with the same limits the drawing loop below keeps, three lines of 64 characters, so
    // that the image fits what is drawn.
    int lines = 1, longest = 0, len = 0;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || !*p) {
            longest = len > longest ? len : longest;
            len = 0;
            if (!*p)
                break;
            if (lines < 3)
                ++lines;
            else
                break;
        } else if (len < 64) {
            ++len;
        }
    }
    fill_image(longest * 16 + 8, lines * 16 + 8);
    const char* p = text;
    for (int li = 0; li < 3 && *p; ++li) {
        for (int ci = 0; *p && *p != '\n'; ++p, ++ci)
            if (ci < 64)
                draw_glyph((unsigned char)*p, ci * 16 + 4, li * 16 + 4);
        if (*p == '\n')
            ++p;
    }
    s_img_dirty = 0;
}

void rasterize_volume()
{
    for (int y = 0; y < HOST_OSD_VOL_H; ++y)
        for (int x = 0; x < HOST_OSD_VOL_W; ++x) {
            const bool frame = x < 4 || x >= HOST_OSD_VOL_W - 4 || y < 4 || y >= HOST_OSD_VOL_H - 4;
            s_vol_img[y * HOST_OSD_VOL_W + x] = frame ? HOST_OSD_FRAME : HOST_OSD_BACKGROUND;
        }
    // Rounded to the nearest of the 232 inner rows: 50 percent gives (232 * 50 + 50) / 100 = 116,
    // drawn from row 120 down to 235, so the bar grows from the bottom.
    const int fill = clamp(((HOST_OSD_VOL_H - 8) * s_vol_pct + 50) / 100, 0, HOST_OSD_VOL_H - 8);
    for (int y = HOST_OSD_VOL_H - 4 - fill; y < HOST_OSD_VOL_H - 4; ++y)
        for (int x = 4; x < HOST_OSD_VOL_W - 4; ++x)
            s_vol_img[y * HOST_OSD_VOL_W + x] = HOST_OSD_INK;
    s_vol_dirty = 0;
}

int no_image(const uint32_t** px, int* w, int* h)
{
    if (px)
        *px = nullptr;
    if (w)
        *w = 0;
    if (h)
        *h = 0;
    return 0;
}

int give(const uint32_t* img, int iw, int ih, const uint32_t** px, int* w, int* h)
{
    if (px)
        *px = img;
    if (w)
        *w = iw;
    if (h)
        *h = ih;
    return 1;
}

// Words (runs of non-spaces) into up to `count` lines of 38 characters,
// joined by one space; a word longer than a line is cut hard. False when
// text is left over.
bool wrap_fill(const char* p, char (*lines)[39], int count, int* used)
{
    *used = 0;
    while (*p == ' ')
        ++p;
    for (int li = 0; li < count && *p; ++li) {
        char* out = lines[li];
        int len = 0;
        while (*p) {
            const char* end = p;
            while (*end && *end != ' ')
                ++end;
            const int word = (int)(end - p);
            // Only an empty line takes a cut word. On a line with text the long word fails the
            // width test below, moves to the next line and is cut there; what is left of it goes
            // on as a word of its own.
            if (len == 0 && word > HOST_OSD_WRAP_COLUMNS) {
                std::memcpy(out, p, HOST_OSD_WRAP_COLUMNS);
                len = HOST_OSD_WRAP_COLUMNS;
                p += HOST_OSD_WRAP_COLUMNS;
                break;
            }
            const int need = len ? len + 1 + word : word;
            if (need > HOST_OSD_WRAP_COLUMNS)
                break;
            if (len)
                out[len++] = ' ';
            std::memcpy(out + len, p, (size_t)word);
            len += word;
            p = end;
            while (*p == ' ')
                ++p;
        }
        out[len] = 0;
        *used = li + 1;
        while (*p == ' ')
            ++p;
    }
    return *p == 0;
}

}  // namespace

extern "C" {

uint32_t host_osd_now(void) { return s_clock ? s_clock() : (uint32_t)psx_host_mono_ms(); }

void host_osd_set_clock(uint32_t (*now_ms)(void)) { s_clock = now_ms; }

void host_osd_push(const char* text, int ms)
{
    if (!text || !*text)
        return;
    std::snprintf(s_msg, sizeof s_msg, "%s", text);
    // The sum may wrap. At tick 0xFFFFFF00 a 2000 ms message gets the deadline 0x6D0, and passed()
    // sees a difference of -2000, so it is not over yet.
    s_expire_ms = host_osd_now() + (uint32_t)(ms > 0 ? ms : HOST_OSD_DEFAULT_MS);
    s_active = 1;
    // An active item asks for presents by itself, and the present that shows it also removes
    // whatever went before.
    s_needs_clear = 0;
    s_img_dirty = 1;
    std::fprintf(stderr, "tarnwheel: osd: %s\n", s_msg);
}

void host_osd_set_status(const char* text)
{
    if (text && *text) {
        std::snprintf(s_status_msg, sizeof s_status_msg, "%s", text);
        s_status_active = 1;
        s_needs_clear = 0;
    } else {
        if (s_status_active)
            s_needs_clear = 1;
        s_status_msg[0] = 0;
        s_status_active = 0;
    }
    s_status_dirty = 1;
}

void host_osd_set_diagnostics(const char* first, const char* second)
{
    // Zeroed in full because the whole buffer is compared: bytes behind each terminator would
    // otherwise hold leftovers and make equal texts look different.
    char pair[sizeof s_diagnostic_msg] = {};
    std::snprintf(pair, HOST_OSD_DIAG_LINE, "%s", first ? first : "");
    std::snprintf(pair + HOST_OSD_DIAG_LINE, HOST_OSD_DIAG_LINE, "%s", second ? second : "");
    if (std::memcmp(pair, s_diagnostic_msg, sizeof pair) == 0)
        return;
    std::memcpy(s_diagnostic_msg, pair, sizeof pair);
    const int was = s_diagnostic_active;
    s_diagnostic_active = pair[0] || pair[HOST_OSD_DIAG_LINE] ? 1 : 0;
    if (was && !s_diagnostic_active)
        s_needs_clear = 1;
    s_diagnostic_dirty = 1;
}

void host_osd_show_volume(int percent, int ms)
{
    s_vol_pct = clamp(percent, 0, 100);
    s_vol_expire_ms = host_osd_now() + (uint32_t)(ms > 0 ? ms : HOST_OSD_DEFAULT_MS);
    s_vol_active = 1;
    s_needs_clear = 0;
    s_vol_dirty = 1;
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int percent) { s_volume = clamp(percent, 0, 100); }

int host_volume_adjust(int delta)
{
    // In 64 bits, so a huge delta cannot wrap round to the other end.
    const int64_t v = (int64_t)s_volume + delta;
    s_volume = v < 0 ? 0 : v > 100 ? 100 : (int)v;
    host_osd_show_volume(s_volume, HOST_OSD_DEFAULT_MS);
    return s_volume;
}

int host_osd_needs_present(void)
{
    if (s_panels.rewind_needs_present && s_panels.rewind_needs_present())
        return 1;
    if (s_panels.slot_menu_needs_present && s_panels.slot_menu_needs_present())
        return 1;
    // Both are asked before s_needs_clear is read, since either call may find its item expired and
    // raise that flag.
    const bool msg = message_visible(), vol = volume_visible();
    if (msg || vol || s_status_active || s_diagnostic_active)
        return 1;
    return s_needs_clear;
}

int host_osd_image(const uint32_t** px, int* w, int* h)
{
    const bool msg = message_visible();
    if (!msg && !s_status_active && !s_diagnostic_active)
        return no_image(px, w, h);
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) {
        // A message hides the status line while it lasts; the status comes back once
        // message_visible has expired it.
        const char* main = msg ? s_msg : s_status_active ? s_status_msg : "";
        if (s_diagnostic_active) {
            const char* d1 = s_diagnostic_msg;
            const char* d2 = s_diagnostic_msg + HOST_OSD_DIAG_LINE;
            char text[195];
            // A newline goes only between two lines that have text. The longest result is 3 * 63
            // characters, two newlines and the zero, 192 bytes. The main line is not wrapped here
            // but cut to 63 characters.
            std::snprintf(text, sizeof text, "%.63s%s%.63s%s%.63s", main, main[0] && d1[0] ? "\n" : "", d1,
                          (main[0] || d1[0]) && d2[0] ? "\n" : "", d2);
            rasterize_diagnostic_text(text);
        } else {
            rasterize_text(main);
        }
        // The rasterizers lower only s_img_dirty; the other two flags have to follow, or each call
        // would draw again.
        s_status_dirty = s_diagnostic_dirty = 0;
    }
    return give(s_img, s_img_w, s_img_h, px, w, h);
}

int host_osd_volume_image(const uint32_t** px, int* w, int* h)
{
    if (!volume_visible())
        return no_image(px, w, h);
    if (s_vol_dirty)
        rasterize_volume();
    return give(s_vol_img, HOST_OSD_VOL_W, HOST_OSD_VOL_H, px, w, h);
}

void host_osd_present_done(void)
{
    // Tests the flags and not the clock: an item past its deadline that nobody has asked about
    // still counts, and its expiry raises the clear later.
    if (!s_active && !s_status_active && !s_diagnostic_active && !s_vol_active)
        s_needs_clear = 0;
}

int host_osd_wrap(const char* text, char l1[39], char l2[39], char l3[39], int* truncated)
{
    char lines[3][39] = {};
    int n = 0, cut = 0;
    const size_t len = text ? std::strlen(text) : 0;
    if (len == 0) {
        n = 0;
    } else if (len <= HOST_OSD_WRAP_COLUMNS) {
        std::memcpy(lines[0], text, len);
        n = 1;
    } else {
        const char* colon = std::strstr(text, ": ");
        bool done = false;
        // A longer text of the form "title: details" gets its title, colon included, on a line of
        // its own when that part fits 38 characters and the details fit the other two lines.
        // Otherwise the whole text is wrapped over all three.
        if (colon && colon - text < HOST_OSD_WRAP_COLUMNS && colon[2]) {
            char rest[2][39] = {};
            int used = 0;
            if (wrap_fill(colon + 2, rest, 2, &used)) {
                std::memcpy(lines[0], text, (size_t)(colon - text + 1));
                std::memcpy(lines[1], rest[0], sizeof rest[0]);
                std::memcpy(lines[2], rest[1], sizeof rest[1]);
                n = 1 + used;
                done = true;
            }
        }
        if (!done && !wrap_fill(text, lines, 3, &n)) {
            // The dots start at column 35 at the latest: 35 + 3 characters and the zero fill the
            // 39 bytes. A third line of 38 characters loses its last three; one of 20 just gets
            // them appended.
            const size_t at = std::strlen(lines[2]) < 35 ? std::strlen(lines[2]) : 35;
            std::memcpy(lines[2] + at, "...", 4);
            cut = 1;
        }
    }
    // Whole 39-byte buffers are copied, so unused lines come back as empty strings.
    if (l1)
        std::memcpy(l1, lines[0], 39);
    if (l2)
        std::memcpy(l2, lines[1], 39);
    if (l3)
        std::memcpy(l3, lines[2], 39);
    if (truncated)
        *truncated = cut;
    return n;
}

const char* host_osd_message(void) { return s_active ? s_msg : ""; }

uint32_t host_osd_message_deadline(void) { return s_expire_ms; }

void host_osd_set_panels(const HostOsdPanels* panels) { s_panels = panels ? *panels : HostOsdPanels{}; }

const HostOsdPanels* host_osd_panels(void) { return &s_panels; }

void host_osd_reset(void)
{
    s_msg[0] = s_status_msg[0] = 0;
    std::memset(s_diagnostic_msg, 0, sizeof s_diagnostic_msg);
    s_active = s_status_active = s_diagnostic_active = s_vol_active = 0;
    s_expire_ms = s_vol_expire_ms = 0;
    s_volume = s_vol_pct = 100;
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = s_vol_dirty = 1;
    s_needs_clear = 0;
    s_img_w = s_img_h = 0;
}

}  // extern "C"
