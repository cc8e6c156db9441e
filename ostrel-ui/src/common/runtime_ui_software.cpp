// Software drawing of the runtime menu. Every rectangle is clipped to the
// target; text is ASCII only (UTF-8 bytes take no room) and a glyph that
// would cross its limit ends the text, so no glyph is drawn in part.
#include "runtime_ui_software.h"

#include <string.h>

#include "launcher_theme.h"

namespace {

// Destination surface. w and h count pixels while pitch counts bytes from one row to the next, so
// rows may carry padding.
struct Target {
    uint8_t* base;
    int w, h, pitch;
};

// Colours as 0xRRGGBB without alpha; fill() supplies the top byte, so the same value serves for
// opaque and blended drawing.
struct Colors {
    uint32_t white, muted, accent, panel, selected, disabled, border;
};

// 5 x 7 glyphs, row r in bits 5r..5r+4, bit 4 of a row the leftmost column.
constexpr uint64_t kFallbackGlyph = 0x100420A2EULL;

uint64_t glyph(unsigned char c)
{
    // Lowercase borrows the capital's shape. A character without a case below, such as '&' or ';',
    // shows the fallback glyph rather than a gap.
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    switch (c) {
    case ' ': return 0x000000000ULL;
    case '!': return 0x100421084ULL;
    case '#': return 0x015F52BEAULL;
    case '%': return 0x460821051ULL;
    case '\'': return 0x000000884ULL;
    case '(': return 0x088842082ULL;
    case ')': return 0x208210888ULL;
    case '+': return 0x0084F9080ULL;
    case ',': return 0x10C600000ULL;
    case '-': return 0x0000F8000ULL;
    case '.': return 0x18C000000ULL;
    case '/': return 0x410820841ULL;
    case '[': return 0x39084210EULL;
    case ']': return 0x38421084EULL;
    case '0': return 0x3A39ACE2EULL;
    case '1': return 0x388421184ULL;
    case '2': return 0x7D041062EULL;
    case '3': return 0x78217043EULL;
    case '4': return 0x085F928C2ULL;
    case '5': return 0x7821F421FULL;
    case '6': return 0x3A31F420EULL;
    case '7': return 0x21082083FULL;
    case '8': return 0x3A317462EULL;
    case '9': return 0x38217C62EULL;
    case ':': return 0x008401080ULL;
    case '<': return 0x088882082ULL;
    case '=': return 0x001F07C00ULL;
    case '>': return 0x208208888ULL;
    case '?': return 0x10041062EULL;
    case 'A': return 0x4631FC62EULL;
    case 'B': return 0x7A31F463EULL;
    case 'C': return 0x3A308422EULL;
    case 'D': return 0x7A318C63EULL;
    case 'E': return 0x7E10F421FULL;
    case 'F': return 0x4210F421FULL;
    case 'G': return 0x3E31BC22EULL;
    case 'H': return 0x4631FC631ULL;
    case 'I': return 0x38842108EULL;
    case 'J': return 0x325210847ULL;
    case 'K': return 0x4654C5251ULL;
    case 'L': return 0x7E1084210ULL;
    case 'M': return 0x4631AD771ULL;
    case 'N': return 0x46319D731ULL;
    case 'O': return 0x3A318C62EULL;
    case 'P': return 0x4210F463EULL;
    case 'Q': return 0x36558C62EULL;
    case 'R': return 0x4654F463EULL;
    case 'S': return 0x78217420FULL;
    case 'T': return 0x10842109FULL;
    case 'U': return 0x3A318C631ULL;
    case 'V': return 0x11518C631ULL;
    case 'W': return 0x2AB5AC631ULL;
    case 'X': return 0x462A22A31ULL;
    case 'Y': return 0x108422A31ULL;
    case 'Z': return 0x7E082083FULL;
    case '_': return 0x7C0000000ULL;
    default: return kFallbackGlyph;
    }
}

// Channels are expected in 0 to 1 and are truncated, not rounded: 0.5 gives 127. The mask keeps a
// channel out of its neighbours' bits but does not clamp, so 2.0 would become 254.
uint32_t rgb(const LngColor& c)
{
    const auto ch = [](float v) { return (uint32_t)(int)(v * 255.0f) & 0xFF; };
    return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// The pixel writes of text, outlines and panels all end here, so this clipping is what keeps them
// inside the buffer. An alpha of 255 or more takes the opaque path.
void fill(const Target& t, int x, int y, int w, int h, uint32_t color, int alpha)
{
    // The left and top cuts come first because the right and bottom cuts use the corrected x and
    // y. With x = -3 and w = 10, the span becomes x = 0 and w = 7. A rectangle wholly outside ends
    // with w or h at zero or below and is dropped.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (w > t.w - x) w = t.w - x;
    if (h > t.h - y) h = t.h - y;
    if (w <= 0 || h <= 0) return;
    const uint32_t opaque = 0xFF000000u | (color & 0xFFFFFF);
    const uint32_t sr = (color >> 16) & 0xFF, sg = (color >> 8) & 0xFF, sb = color & 0xFF;
    // Blending with a constant source: each channel's result depends only
    // on the destination byte, so three 256-entry tables make it exact.
    uint8_t tr[256], tg[256], tb[256];
    // The tables are filled only for alpha below 255, which is also the only case that reads them.
    // For example, alpha 130 with source 0 over destination 200 gives 125 * 200 / 255 = 98.
    if (alpha < 255) {
        const uint32_t a = (uint32_t)alpha, na = 255u - a;
        for (uint32_t d = 0; d < 256; ++d) {
            tr[d] = (uint8_t)((a * sr + na * d) / 255);
            tg[d] = (uint8_t)((a * sg + na * d) / 255);
            tb[d] = (uint8_t)((a * sb + na * d) / 255);
        }
    }
    for (int row = 0; row < h; ++row) {
        // The row offset is added to a byte pointer because pitch is in bytes; x is added after
        // the cast because it counts pixels.
        uint32_t* p = reinterpret_cast<uint32_t*>(t.base + (size_t)(y + row) * (size_t)t.pitch) + x;
        if (alpha >= 255) {
            for (int i = 0; i < w; ++i) p[i] = opaque;
            continue;
        }
        for (int i = 0; i < w; ++i) {
            const uint32_t d = p[i];
            // The destination's own alpha is ignored and the result is written as fully opaque.
            p[i] = 0xFF000000u | (uint32_t)tr[(d >> 16) & 0xFF] << 16 | (uint32_t)tg[(d >> 8) & 0xFF] << 8 |
                   tb[d & 0xFF];
        }
    }
}

// The edges lie inside the rectangle, so an outline never grows past the area given. Corners are
// painted twice, which does not show because the colour is opaque.
void outline(const Target& t, int x, int y, int w, int h, int th, uint32_t color)
{
    fill(t, x, y, w, th, color, 255);
    fill(t, x, y + h - th, w, th, color, 255);
    fill(t, x, y, th, h, color, 255);
    fill(t, x + w - th, y, th, h, color, 255);
}

// Must skip the same bytes as text(), or right-aligned and centred strings would shift. Each
// character counts 6 columns, so the blank one after the last is included: "Up" at scale 2
// measures 24 although its shapes span 22.
int text_width(const char* s, int scale)
{
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        if (*p < 128) ++n;
    return n * 6 * scale;
}

// limit is an exclusive right edge, tested against the 5 glyph columns without the gap. At scale 1
// with x = 100 and limit = 111, two characters fit: the second covers 106 to 110, and the third,
// at 112, ends the text.
void text(const Target& t, int x, int y, const char* s, int scale, uint32_t color, int limit)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p >= 128) continue;
        if (x + 5 * scale > limit) return;
        const uint64_t bits = glyph(*p);
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (bits >> (5 * r + (4 - c)) & 1) fill(t, x + c * scale, y + r * scale, scale, scale, color, 255);
        x += 6 * scale;
    }
}

void button(const Target& t, const RuntimeRect& r, const char* label, int scale, uint32_t border, uint32_t color)
{
    outline(t, r.x, r.y, r.w, r.h, scale, border);
    text(t, r.x + (r.w - text_width(label, scale)) / 2, r.y + (r.h - 7 * scale) / 2, label, scale, color, r.x + r.w);
}

// The left and top edges belong to the rectangle and the right and bottom ones do not, so two
// touching list lines never both claim a point.
bool inside(const RuntimeRect& r, int x, int y)
{
    return r.w > 0 && r.h > 0 && x >= r.x && y >= r.y && x - r.x < r.w && y - r.y < r.h;
}

const char* title_of(const OstrelRuntimeUi* ui)
{
    return ui->config.title && ui->config.title[0] ? ui->config.title : "Settings";
}

// The folder title replaces the configured subtitle only below a section's top page. Layout and
// drawing both take the text from here, so the decision to use a second header line matches what
// is drawn. cap must be at least 1; strncpy leaves a full buffer unterminated, hence the explicit
// zero.
void subtitle_of(const OstrelRuntimeUi* ui, char* out, int cap)
{
    if (ui->in_section && ui->page_depth > 0) {
        ostrel_runtime_ui_page_title(ui, out, cap);
        return;
    }
    const char* s = ui->config.subtitle ? ui->config.subtitle : "";
    strncpy(out, s, (size_t)cap - 1);
    out[cap - 1] = 0;
}

// A null item means a section or folder row, which has no value to step.
bool has_value_buttons(const OstrelRuntimeUiItem* item)
{
    return item && (item->type == OSTREL_RUNTIME_UI_BOOL || item->type == OSTREL_RUNTIME_UI_INT ||
                    item->type == OSTREL_RUNTIME_UI_CHOICE);
}

// Works leftwards from the panel's right padding, so the minus button moves with the width of the
// value. Drawing and hit testing must therefore pass the same value string. At scale 1 with plus
// at x = 252 and the value "On" (12 wide), minus starts at 252 - 8 - 12 - 22 = 210. Both buttons
// lie within their line's rectangle, which pointer_target() tests first.
void value_buttons(const RuntimeLayout& l, int n, const char* value, RuntimeRect* minus, RuntimeRect* plus)
{
    const int s = l.scale, a = 22 * s;
    *plus = {l.panel.x + l.panel.w - l.pad - a, l.list_y + n * l.row_h - s, a, a};
    *minus = {plus->x - 8 * s - text_width(value, s) - a, plus->y, a, a};
}

// Splits the body at newlines into slices that point into the menu's own buffers, then measures
// and draws them. The title counts towards the limit of 8 lines; further lines are dropped.
void draw_toast(const OstrelRuntimeUi* ui, const Target& t, int scale, const LauncherTheme& th)
{
    const char* lines[8];
    int lens[8];
    int count = 0;
    if (ui->toast_title[0]) {
        lines[count] = ui->toast_title;
        lens[count++] = (int)strlen(ui->toast_title);
    }
    const char* p = ui->toast_body;
    // A blank line between two newlines is kept with length 0, but a newline at the very end adds
    // no line.
    while (*p && count < 8) {
        const char* e = strchr(p, '\n');
        const int n = e ? (int)(e - p) : (int)strlen(p);
        lines[count] = p;
        lens[count++] = n;
        if (!e) break;
        p = e + 1;
    }
    if (count == 0) return;
    // Holds one terminated line at a time. It is as large as toast_body, so even a body without
    // newlines fits with its terminator.
    char buf[320];
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        memcpy(buf, lines[i], (size_t)lens[i]);
        buf[lens[i]] = 0;
        const int w = text_width(buf, scale);
        if (w > widest) widest = w;
    }
    const int pad = 4 * scale;
    int w = widest + 8 * scale;
    if (w > t.w - 2 * scale) w = t.w - 2 * scale;
    // A line takes 7 units of glyph and 2 of spacing, and the last line's spacing is taken off.
    // Two lines at scale 1 give 18 + 8 - 2 = 24.
    const int h = count * 9 * scale + 2 * pad - 2 * scale;
    const int x = (t.w - w) / 2, y = 4 * scale;
    fill(t, x, y, w, h, rgb(th.panel), (int)(ui->opacity * 230.0f));
    outline(t, x, y, w, h, scale < 2 ? 1 : scale / 2, rgb(th.accent2));
    for (int i = 0; i < count; ++i) {
        memcpy(buf, lines[i], (size_t)lens[i]);
        buf[lens[i]] = 0;
        const bool is_title = i == 0 && ui->toast_title[0];
        text(t, x + pad, y + pad + 9 * scale * i, buf, scale, rgb(is_title ? th.accent2 : th.text), x + w - pad);
    }
}

// Folders and sections can always be picked. A disabled item is refused only when the host asked
// for disabled rows to be skipped.
bool item_selectable(const OstrelRuntimeUi* ui, const OstrelRuntimeUiRowView& v)
{
    if (!v.item || !(ui->config.navigation_flags & OSTREL_RUNTIME_UI_NAVIGATION_SKIP_DISABLED)) return true;
    return v.enabled != 0;
}

// Maps a point to a target code and, on a list line, its row. The row is set even when the answer
// is NONE because the item cannot be picked; elsewhere it stays -1.
int pointer_target(OstrelRuntimeUi* ui, const RuntimeLayout& l, int x, int y, int* row)
{
    *row = -1;
    if (!inside(l.panel, x, y)) return OSTREL_RUNTIME_UI_POINTER_NONE;
    // Footer buttons win over list lines. Adding i relies on the target codes running Back, Up,
    // Down, Close without gaps, the order in which the renderer labels the buttons.
    if (l.touch)
        for (int i = 0; i < 4; ++i)
            if (inside(l.footer[i], x, y)) return OSTREL_RUNTIME_UI_POINTER_BACK + i;
    for (int n = 0; n < l.visible && l.first + n < l.count; ++n) {
        const RuntimeRect r = ostrel_runtime_ui_line_rect(&l, n);
        if (!inside(r, x, y)) continue;
        *row = l.first + n;
        if (!ui->in_section) return OSTREL_RUNTIME_UI_POINTER_ROW;
        OstrelRuntimeUiRowView v;
        if (!ostrel_runtime_ui_view_row(ui, *row, &v) || !item_selectable(ui, v)) return OSTREL_RUNTIME_UI_POINTER_NONE;
        if (l.touch && has_value_buttons(v.item)) {
            RuntimeRect minus, plus;
            value_buttons(l, n, v.value, &minus, &plus);
            if (inside(minus, x, y)) return OSTREL_RUNTIME_UI_POINTER_MINUS;
            if (inside(plus, x, y)) return OSTREL_RUNTIME_UI_POINTER_PLUS;
        }
        return OSTREL_RUNTIME_UI_POINTER_ROW;
    }
    return OSTREL_RUNTIME_UI_POINTER_NONE;
}

}  // namespace

// Computes the geometry afresh from the menu state and target size and stores nothing in the menu.
// Renderer and pointer code both call it, so what is hit is what was drawn as long as they pass
// the same size. A 640 x 480 target gives scale 2, a 488-wide panel at x = 76 and, without touch
// or an extra header line, (412 - 76) / 30 = 11 visible rows.
RuntimeLayout ostrel_runtime_ui_layout(const OstrelRuntimeUi* ui, int W, int H)
{
    RuntimeLayout l{};
    const int s = H / 224 > 1 ? H / 224 : 1;
    const int m = 6 * s;
    l.scale = s;
    l.pad = 8 * s;
    l.touch = (ui->config.presentation_flags & OSTREL_RUNTIME_UI_PRESENTATION_TOUCH_FRIENDLY) ? 1 : 0;
    int pw = 244 * s;
    if (W - 2 * m < pw) pw = W - 2 * m;
    if (pw < 1) pw = 1;
    l.panel = {(W - pw) / 2, m, pw, H - 2 * m};
    char sub[192];
    subtitle_of(ui, sub, sizeof sub);
    // When title and subtitle do not fit side by side, the subtitle gets a line of its own and the
    // list starts lower.
    if (sub[0] && pw - 2 * l.pad < text_width(title_of(ui), s) + text_width(sub, s) + 4 * s) l.header_extra = 10 * s;
    l.list_y = l.panel.y + 32 * s + l.header_extra;
    l.footer_y = l.panel.y + l.panel.h - (l.touch ? 32 : 28) * s;
    l.row_h = (l.touch ? 26 : 15) * s;
    l.visible = (l.footer_y - l.list_y) / l.row_h;
    if (l.visible < 1) l.visible = 1;
    l.count = ostrel_runtime_ui_view_row_count(ui);
    const int sel = ostrel_runtime_ui_view_selected_row(ui);
    // There is no stored scroll position: the window follows the selection, which sits on the last
    // line once it passes the first screenful. With 11 visible lines and row 14 selected, rows 4
    // to 14 are shown.
    l.first = sel >= l.visible ? sel - l.visible + 1 : 0;
    const int gap = 4 * s;
    const int bw = (pw - 2 * l.pad - 3 * gap) / 4;
    for (int i = 0; i < 4; ++i) l.footer[i] = {l.panel.x + l.pad + i * (bw + gap), l.footer_y + s, bw, 22 * s};
    return l;
}

// n is a line on screen, not a row of the page; add first to get the row. The rectangle starts 3
// units above the text so that the highlight surrounds it.
RuntimeRect ostrel_runtime_ui_line_rect(const RuntimeLayout* l, int n)
{
    return {l->panel.x + l->pad / 2, l->list_y + n * l->row_h - 3 * l->scale, l->panel.w - l->pad, l->row_h};
}

// Drawing also changes state: each call that draws the open menu uses up one status frame, so call
// it once per displayed frame. A closed menu draws at most its toast.
void ostrel_runtime_ui_render_argb8888(OstrelRuntimeUi* ui, uint32_t* pixels, int W, int H, int pitch)
{
    if (!ui || !pixels || W < 1 || H < 1 || pitch < 4 * W) return;
    const Target t{reinterpret_cast<uint8_t*>(pixels), W, H, pitch};
    LauncherTheme th;
    launcher_theme_for_game(&th, ui->config.theme);
    if (!ui->open) {
        if (ostrel_runtime_ui_toast_visible(ui)) draw_toast(ui, t, H / 224 > 1 ? H / 224 : 1, th);
        return;
    }
    const Colors c{rgb(th.text), rgb(th.text_muted), rgb(th.accent2), rgb(th.panel), rgb(th.control_hovered),
                   rgb(th.text_muted), rgb(th.border)};
    const RuntimeLayout l = ostrel_runtime_ui_layout(ui, W, H);
    const int s = l.scale;
    const RuntimeRect& P = l.panel;
    const int right = P.x + P.w - l.pad;
    // dim 0.5 gives alpha 110. The cap covers larger settings, and zero skips a pass over the
    // whole target.
    int dim = (int)(130.0f * ui->dim / 0.5882353f);
    if (dim > 255) dim = 255;
    if (dim > 0) fill(t, 0, 0, W, H, 0, dim);
    fill(t, P.x, P.y, P.w, P.h, c.panel, (int)(ui->opacity * 238.0f));
    outline(t, P.x, P.y, P.w, P.h, s, c.accent);

    text(t, P.x + l.pad, P.y + l.pad, title_of(ui), s, c.accent, right);
    char sub[192];
    subtitle_of(ui, sub, sizeof sub);
    if (sub[0]) {
        // Right-aligned, but never starting left of the padding, so an overlong subtitle loses its
        // end rather than its beginning.
        int sx = right - text_width(sub, s);
        if (sx < P.x + l.pad) sx = P.x + l.pad;
        text(t, sx, P.y + l.pad + (l.header_extra ? 10 * s : 0), sub, s, c.muted, right);
    }
    fill(t, P.x + l.pad, P.y + 24 * s + l.header_extra, P.w - 2 * l.pad, s, c.border, 255);

    // Default hint, replaced in the loop by the selected folder's hint or the selected item's
    // description. Only the layout without touch buttons shows it.
    const char* help = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    const int sel = ostrel_runtime_ui_view_selected_row(ui);
    OstrelRuntimeUiRowView v;
    for (int n = 0; n < l.visible && l.first + n < l.count; ++n) {
        const int row = l.first + n;
        if (!ostrel_runtime_ui_view_row(ui, row, &v)) break;
        const int y = l.list_y + n * l.row_h;
        const bool selected = row == sel;
        if (selected) {
            const RuntimeRect r = ostrel_runtime_ui_line_rect(&l, n);
            fill(t, r.x, r.y, r.w, r.h, c.selected, 255);
        }
        if (!ui->in_section || !v.item) {
            // The label stops 12 units short to leave room for the arrow, whose 5 columns end
            // exactly at the right limit.
            text(t, P.x + l.pad, y, v.label, s, selected ? c.white : c.muted, right - 12 * s);
            text(t, right - 5 * s, y, ">", s, selected ? c.accent : c.muted, right);
            if (selected && ui->in_section) help = "ENTER OPEN  ESC BACK";
            continue;
        }
        if (selected && v.item->description && v.item->description[0]) help = v.item->description;
        // disabled holds the same theme colour as muted, so a disabled row stands apart only when
        // selected, by not turning bright.
        const uint32_t col = v.enabled ? (selected ? c.white : c.muted) : c.disabled;
        if (l.touch && has_value_buttons(v.item)) {
            RuntimeRect minus, plus;
            value_buttons(l, n, v.value, &minus, &plus);
            text(t, P.x + l.pad, y, v.label, s, col, minus.x - 4 * s);
            text(t, minus.x + minus.w + 4 * s, y, v.value, s, col, plus.x - 4 * s);
            button(t, minus, "-", s, c.border, col);
            button(t, plus, "+", s, c.border, col);
        } else {
            // The value is placed first and the label gets what remains, so a long value shortens
            // the label and not the reverse.
            const int vw = text_width(v.value, s);
            text(t, P.x + l.pad, y, v.label, s, col, right - vw - 8 * s);
            text(t, right - vw, y, v.value, s, selected && v.enabled ? c.accent : col, right);
        }
    }
    fill(t, P.x + l.pad, l.footer_y - 4 * s, P.w - 2 * l.pad, s, c.border, 255);
    if (l.touch) {
        static const char* const labels[4] = {"Back", "Up", "Down", "Close"};
        for (int i = 0; i < 4; ++i) button(t, l.footer[i], labels[i], s, c.border, c.white);
    } else {
        text(t, P.x + l.pad, l.footer_y + 3 * s, help, s, c.muted, right);
    }
    // The check also keeps the unsigned counter from wrapping below zero. In the touch layout the
    // text goes under the buttons, which end 23 units below footer_y.
    if (ui->status_frames) {
        const int y = l.touch ? l.footer_y + 24 * s : P.y + P.h - 12 * s;
        text(t, right - text_width(ui->status, s), y, ui->status, s, c.accent, right);
        --ui->status_frames;
    }
    if (ostrel_runtime_ui_toast_visible(ui)) draw_toast(ui, t, s, th);
}

// A press only records what it hit; the action happens on release, and only over the same target
// and row. Returns nonzero while the menu is open, even for points outside the panel, so the host
// can keep the event from the game.
int ostrel_runtime_ui_handle_pointer(OstrelRuntimeUi* ui, int W, int H, int x, int y, int pressed)
{
    if (!ui) return 0;
    // A negative pressed cancels: the held press is forgotten and nothing is triggered.
    if (pressed < 0 || !ui->open) {
        ui->pointer_down = 0;
        return ui->open;
    }
    if (W <= 0 || H <= 0) {
        ui->pointer_down = 0;
        return 1;
    }
    const RuntimeLayout l = ostrel_runtime_ui_layout(ui, W, H);
    int row = -1;
    const int target = pointer_target(ui, l, x, y, &row);
    if (pressed) {
        // Only the first press call records a target. Later ones while held, such as moves, leave
        // it alone, so sliding onto another button cannot trigger that one.
        if (!ui->pointer_down) {
            ui->pointer_down = 1;
            ui->pointer_target = target;
            ui->pointer_row = row;
        }
        return 1;
    }
    const bool was_down = ui->pointer_down != 0;
    // Cleared before any action runs, so a release that closes the menu or changes the page leaves
    // no press behind.
    ui->pointer_down = 0;
    // Comparing the row as well as the target stops a press on one row's plus from acting on
    // another's, also when the list scrolled in between.
    if (!was_down || target == OSTREL_RUNTIME_UI_POINTER_NONE || target != ui->pointer_target || row != ui->pointer_row)
        return 1;
    switch (target) {
    case OSTREL_RUNTIME_UI_POINTER_ROW:
    case OSTREL_RUNTIME_UI_POINTER_MINUS:
    case OSTREL_RUNTIME_UI_POINTER_PLUS: {
        if (!ui->in_section) {
            ostrel_runtime_ui_enter_section(ui, row);
            break;
        }
        OstrelRuntimeUiRowView v;
        if (!ostrel_runtime_ui_view_row(ui, row, &v)) break;
        // Selection moves first because adjust_current() takes no row and works on the current
        // one.
        ui->row_index = row;
        if (!v.item) {
            ostrel_runtime_ui_enter_folder(ui, row);
        } else if (target == OSTREL_RUNTIME_UI_POINTER_MINUS || target == OSTREL_RUNTIME_UI_POINTER_PLUS) {
            // The buttons step the value by -1 or +1 without activating. A tap on the row itself
            // activates only BOOL and ACTION items; other types are merely selected.
            ostrel_runtime_ui_adjust_current(ui, target == OSTREL_RUNTIME_UI_POINTER_MINUS ? -1 : 1, 0, 0);
        } else if (v.item->type == OSTREL_RUNTIME_UI_BOOL || v.item->type == OSTREL_RUNTIME_UI_ACTION) {
            ostrel_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        break;
    }
    case OSTREL_RUNTIME_UI_POINTER_CLOSE: ostrel_runtime_ui_close(ui); break;
    // Back, Up and Down are sent as a single non-repeating press of the matching input, so they
    // follow the same navigation rules as the other input devices.
    case OSTREL_RUNTIME_UI_POINTER_BACK: ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_BACK, 1, 0); break;
    case OSTREL_RUNTIME_UI_POINTER_UP: ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_UP, 1, 0); break;
    case OSTREL_RUNTIME_UI_POINTER_DOWN: ostrel_runtime_ui_handle_input(ui, OSTREL_RUNTIME_UI_INPUT_DOWN, 1, 0); break;
    default: break;
    }
    return 1;
}
