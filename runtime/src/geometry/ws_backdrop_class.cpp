// The backdrop class of the command being executed. Explicit background
// tags win; otherwise the debug gate, when set, picks the commands by its
// rule; otherwise the frame's phase does: what a frame draws before its
// first shaded polygon is the backdrop when the phase switch is on, or when
// the game tagged it.
#include "ws_backdrop_class.h"

#include <algorithm>

#include "diagnostics/diag_stamps.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu.h"
#include "ws_backdrop_extent.h"
#include "ws_bg2d_refill.h"
#include "ws_dbg_gate.h"
#include "ws_hud.h"
#include "ws_scene.h"
#include "ws_screen_tags.h"
#include "ws_tags.h"

using namespace gpu_core;

namespace {

// Stands for two absences here: a frame number not yet seen, so the first command counts as a new
// frame, and a command whose source address is not known.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

int s_nw_phase_backdrop, s_nw_flat_backdrop, s_nw_textured_edges;
uint32_t s_bg_phase_frame = kUnknown;
int s_bg_phase_over;
uint32_t s_bdg_src_frame = kUnknown;

inline uint32_t frame_now() { return (uint32_t)s_frame_count; }

// Resets the phase lazily, on the first call that sees a new frame counter. Both the note and the
// query go through here, so a query that comes before a frame's first noted command cannot return
// the last frame's answer.
void phase_new_frame()
{
    const uint32_t f = frame_now();
    if (f != s_bg_phase_frame) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
}

// Polygon opcodes are 0x20 to 0x3F and bit 0x04 marks texture, so 0x2C passes while 0x28 does not.
inline bool textured_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F && (op & 0x04); }

}  // namespace

extern "C" {

int g_ws_tex_edge_pct;

void gpu_ws_set_nw_phase_backdrop(int on) { s_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { s_nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return s_nw_flat_backdrop; }

int gpu_ws_background_requires_full_composite(void)
{
    // The flat switch counts here but plays no part in the class decision below, which reads the
    // phase and textured-edge switches.
    return ws_native_wide_configured() && (ws_background_tags_in_use() || s_nw_phase_backdrop || s_nw_flat_backdrop);
}

void gpu_ws_set_nw_textured_edges(int on, int scale_pct)
{
    s_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = scale_pct;
}

int gpu_ws_display_width(void) { return ws_disp_w(); }

void gpu_ws_presentation_layout(int native_x, int native_width, PsxPresentationWideLayout* out)
{
    if (!out)
        return;
    *out = {};
    out->native_x = native_x;
    out->native_width = native_width;
    // From here each early return leaves active at 0, with the two native fields already filled in
    // for the caller.
    if (!ws_native_wide_active() || native_width <= 0 || gpu_ws_local_split_source_width() ||
        gpu_ws_netplay_local_viewport_width())
        return;
    const int offset = ws_nw_offset();
    if (offset <= 0)
        return;
    // The reveal is added on both sides: 320 with an offset of 53 gives 426. The sum is 64-bit so
    // that the limit test sees the true value.
    const int64_t width = (int64_t)native_width + 2 * (int64_t)offset;
    if (width <= native_width || width > 1024)
        return;
    const WsViewAnchor view = ws_view_current();
    out->active = 1;
    out->width = (int)width;
    out->offset = offset;
    out->view_shift = view.shift;
    out->pad_left = view.pad_left;
    out->pad_right = view.pad_right;
    out->phase_backdrop = s_nw_phase_backdrop;
    out->textured_edges = s_nw_textured_edges;
}

void gpu_ws_presentation_primitive(uint32_t source, const uint32_t* words, int available,
                                   PsxPresentationWidePrimitive* out)
{
    if (!out)
        return;
    *out = {};
    if (!words || available <= 0 || source == kUnknown || (source & 3) || !ws_native_wide_configured())
        return;
    const uint32_t op = words[0] >> 24;
    if (op < 0x20 || op > 0x7F)
        return;
    out->world = (uint8_t)(ws_tagged_world_primitive_at(source) ? 1 : 0);
    out->tagged = (uint8_t)(ws_presentation_tagged(source) ? 1 : 0);
    // A command whose words are not all there is treated as having none: the anchor, background
    // and bounds lookups are then skipped, while the tags found by address still apply.
    int n = gp0_command_word_count(op);
    if (n <= 0 || n > available)
        n = 0;
    int anchor = 0, anchored = 0;
    if (n >= 1 && n <= 12) {
        anchored = ws_explicit_hud_anchor_at(source, words, n, &anchor, nullptr);
        out->background = (uint8_t)(ws_background_tag_at(source, words, n) ? 1 : 0);
    }
    const bool rect = op >= 0x60;
    // A 2D scene drawn through the host arena keeps its world rectangles.
    if (rect && out->world && g_bg2d_host_size)
        return;
    // The configured offset is used, not the active one, in step with the configured test at the
    // top.
    const int offset = ws_nw_configured_offset();
    const int edge = ws_tagged_hud_edge_at(source);
    // For rectangles an edge tag wins over an explicit anchor; for polygons and lines the anchor
    // is tried first and the edge after it. Keep the two tests apart, since merging them would
    // change which tag wins.
    if (rect && edge) {
        out->hud_delta = offset * edge;
        out->cancel_view_shift = 1;
        return;
    }
    if (anchored) {
        out->hud_delta = ws_hud_anchor_native_delta(1, offset, anchor);
        return;
    }
    // Once an anchor address is set, a polygon or line without an anchor of its own stays where it
    // is, even if it has an edge tag.
    if (!rect && ws_anchor_addr())
        return;
    if (!rect && edge) {
        out->hud_delta = offset * edge;
        out->cancel_view_shift = 1;
        return;
    }
    if (!ws_nw_left_hud_packet_at(source) && !ws_nw_hud_corners_on())
        return;
    if (rect && out->tagged && ws_anchor_addr() && !ws_nw_hud_tag_rects_on())
        return;
    int32_t left = 0, width = 0;
    if (n <= 0 || !ws_presentation_bounds(words, n, &left, &width))
        return;
    // The element's centre in the left, middle or right third.
    const int64_t X = ws_disp_x(), W = ws_disp_w();
    // This is six times the distance from the picture's left edge to the element's centre, which
    // keeps halves and thirds in whole numbers. With X 0 and W 320, left 10 and width 40 give 180,
    // below 640, so it moves left; left 140 gives 960 and stays; left 280 gives 1800, above 1280,
    // and moves right.
    const int64_t c = 6 * (int64_t)left + 3 * (int64_t)width - 6 * X;
    out->hud_delta = c < 2 * W ? -offset : c > 4 * W ? offset : 0;
}

int ws_presentation_bounds(const uint32_t* words, int count, int32_t* left, int32_t* width)
{
    if (!words || count < 2)
        return 0;
    // The x is the low 11 bits, sign-extended by the shift pair: 0x7FF becomes -1 and 0x3FF stays
    // 1023.
    auto x_of = [](uint32_t w) { return (int32_t)(w << 21) >> 21; };
    const uint32_t op = words[0] >> 24;
    int32_t l = 0, wd = 0;
    if (op >= 0x60 && op <= 0x7F) {
        l = x_of(words[1]);
        // Bits 3 and 4 pick a fixed size of 1, 8 or 16 pixels; zero means that the size follows in
        // a word of its own.
        switch ((op >> 3) & 3) {
        case 1: wd = 1; break;
        case 2: wd = 8; break;
        case 3: wd = 16; break;
        default: {
            // A textured rectangle has its texture word before the size, which moves the size from
            // word 2 to word 3.
            const int k = (op & 0x04) ? 3 : 2;
            wd = k < count ? (int32_t)(words[k] & 0x3FF) : 0;
        }
        }
    } else if ((op >= 0x20 && op <= 0x3F) || (op >= 0x40 && op <= 0x5F && !(op & 0x08))) {
        const bool poly = op < 0x40, shaded = op & 0x10;
        // Words from one vertex to the next. The first colour shares the command word, so vertex 0
        // is at word 1 in each case. Opcode 0x3C, a shaded textured quad, has stride 3 and its
        // vertices at words 1, 4, 7 and 10.
        const int stride = poly ? 1 + ((op & 0x04) ? 1 : 0) + (shaded ? 1 : 0) : (shaded ? 2 : 1);
        const int n = poly ? ((op & 0x08) ? 4 : 3) : 2;
        int32_t lo = 0, hi = 0;
        for (int i = 0; i < n; ++i) {
            const int k = 1 + stride * i;
            const int32_t x = k < count ? x_of(words[k]) : 0;
            lo = i ? std::min(lo, x) : x;
            hi = i ? std::max(hi, x) : x;
        }
        l = lo;
        wd = hi - lo;
    } else {
        return 0;
    }
    if (left)
        *left = l;
    if (width)
        *width = wd;
    return 1;
}

void ws_bg_phase_note(uint32_t op)
{
    // Runs before the opcode test, so that a shaded polygon which opens a frame ends the new
    // frame's phase and is not wiped by a later reset.
    phase_new_frame();
    if (op >= 0x30 && op <= 0x3F)
        s_bg_phase_over = 1;
}

int ws_bg_phase_over(void)
{
    phase_new_frame();
    return s_bg_phase_over;
}

int ws_nw_explicit_background(void)
{
    return ws_background_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed);
}

// The order of the tests is the rule: lines are out, a background tag beats a world tag, and a
// world tag beats both the textured edge and the phase. A textured polygon is class 2 even after
// the phase has ended.
int psx_presentation_wide_backdrop(const PsxPresentationWideLayout* view, const PsxPresentationWidePrimitive* prim,
                                   int phase_over, uint32_t op)
{
    if (!view || !prim || !view->active || (op >= 0x40 && op <= 0x5F))
        return 0;
    if (prim->background)
        return 1;
    if (prim->world)
        return 0;
    if (view->textured_edges && textured_polygon(op))
        return 2;
    return !phase_over && (view->phase_backdrop || prim->tagged) ? 1 : 0;
}

int psx_ws_prim_in_backdrop(void)
{
    // A tagged background returns before the address range is updated, so the range covers the
    // other commands asked about.
    if (ws_nw_explicit_background())
        return 1;
    const uint32_t src = gp0_cmd_source_addr;
    if (src != kUnknown) {
        // The lowest and highest source address asked about in this frame. The low end starts at
        // the maximum and the high end at 0, so the first address sets both.
        const uint32_t f = frame_now();
        if (f != s_bdg_src_frame) {
            s_bdg_src_frame = f;
            g_bdg_src_lo = 0xFFFFFFFFu;
            g_bdg_src_hi = 0;
        }
        if (src < g_bdg_src_lo)
            g_bdg_src_lo = src;
        if (src > g_bdg_src_hi)
            g_bdg_src_hi = src;
    }
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    const int tagged = psx_ws_prim_is_tagged();
    // While the gate is set its answer replaces the phase and edge rules altogether; the explicit
    // tag above still comes first.
    if (g_dbg_mode != 0)
        return dbg_gate_match(op, gp0_cmd_buf, src, tagged);
    PsxPresentationWideLayout view{};
    view.active = 1;
    view.phase_backdrop = s_nw_phase_backdrop;
    view.textured_edges = s_nw_textured_edges;
    // The background field can stay 0, because a command with that tag has already returned.
    PsxPresentationWidePrimitive prim{};
    prim.world = (uint8_t)(ws_tagged_world_primitive_at(src) ? 1 : 0);
    prim.tagged = (uint8_t)(tagged ? 1 : 0);
    return psx_presentation_wide_backdrop(&view, &prim, ws_bg_phase_over(), op);
}

void ws_note_backdrop(uint32_t op, const uint32_t* words)
{
    const int R = ws_nw_configured_offset();
    if (ws_mode() != 2 || R <= 0 || !words)
        return;
    // Done before the opcode tests, so a frame that starts with a polygon is opened too and the
    // previous frame's grid gets evaluated.
    ws_bdx_frame(ws_bdx_instance(), (uint32_t)s_frame_count, ws_disp_w(), ws_disp_h(), R);
    if (op < 0x60) {
        ws_bdx_close(ws_bdx_instance());
        return;
    }
    // The class test reads the command being executed, not words, so this must be called while
    // that command is still current.
    if (op > 0x7F || !(op & 0x04) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop())
        return;
    int32_t x, y, w, h;
    gpu_core::parse_vertex(words[1], &x, &y);
    switch ((op >> 3) & 3) {
    case 1: w = h = 1; break;
    case 2: w = h = 8; break;
    case 3: w = h = 16; break;
    default:
        w = (int32_t)(words[3] & 0x3FFu);
        h = (int32_t)((words[3] >> 16) & 0x1FFu);
        break;
    }
    ws_bdx_rect(ws_bdx_instance(), x, y, x + w, y + h);
}
}
