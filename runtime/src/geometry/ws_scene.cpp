// Widescreen configuration and scene state. Mode 0 widens nothing, mode 1
// squeezes x by ws_xnum/ws_xden inside the 320-wide frame, mode 2 draws
// into a wider surface with extra columns per side. Each frame is widened
// or shown at native 4:3 from evidence gathered while it is drawn: GTE
// vertex counts, untagged polygons overhanging the edges, tagged sprites,
// an optional gameplay word in guest memory and mod predicates. The cull
// margin (psx_ws_x_margin) is 0 whenever the frame is shown at 4:3, so every
// widening site then runs the game's own arithmetic.
//
// The wide target: after every draw-area, display or configuration change
// the renderer is told which framebuffer is widened (the local viewport,
// the displayed framebuffer, or a known framebuffer base: a display start
// the game used, up to 4); repeated identical settings are not sent again.
//
// Frame stamps are the low 32 bits of s_frame_count; an unset stamp holds
// the frame of the last reset minus 1000. Everything runs on the main
// thread; guest memory is read with ws_peek_*, never through the bus.
#include "ws_scene.h"

#include <cstdlib>

#include "diagnostics/diag_stamps.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "media/mdec.h"
#include "pgxp.h"
#include "psx_memory.h"
#include "widescreen_hooks.h"
#include "ws_backdrop_extent.h"

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;

int s_mode;
int s_cfg_num = 4, s_cfg_den = 3;
int32_t s_xnum = 1, s_xden = 1;
uint32_t s_anchor_addr;
int s_hud_sprt;
int s_full_2d;
int s_auto_ui_squash, s_auto_ui_in_place, s_auto_ui_proportional;
int s_clear_reveal;
int s_gte_game_mode_cfg;
int s_precise_nclip_cfg;
uint32_t s_gameplay_addr;
uint32_t s_gameplay_values[16];
int s_gameplay_n;
// A negative value means no override; 0 or more replaces the computed margin entirely, cull guard
// included.
int s_margin_override = -1;
int s_cull_guard, s_activation_guard;
int s_local_view_only, s_local_view_scope;
uint32_t s_view_camera, s_view_min, s_view_max, s_view_active;
int s_view_manual, s_view_bounds_override, s_view_bounds_min, s_view_bounds_max;
TarnModWorldScenePredicate s_world_pred;
TarnModRetainedScenePredicate s_retained_pred;
int (*s_native_pred)(void);

// Memory of scene_is_2d. confirmed is set by sustained overhang and outlives it while the world is
// still being projected; last_activity is the frame from which the grace period runs.
struct WsSceneLatch {
    uint32_t last_frame, last_activity;
    int initialized, confirmed;
};
// The 4:3 answer kept for a mod that retains a scene. held_origin is the display start seen at the
// last hold request, and awaiting_flip stays set until the display leaves it.
struct WsSceneHold {
    int valid, native_43, awaiting_flip;
    uint32_t held_origin;
};
// last_frame is the latest frame that projected at least 512 vertices; sustained_frame is the
// latest one whose preceding frame did so too.
struct WsWorldScaleWitness {
    uint32_t last_frame, sustained_frame;
};

uint32_t s_gte_frame = kUnset, s_gte_count, s_gte_prev_verts;
// This is -1000 in 32 bits. At frame 0 the unsigned age is therefore 1000, beyond the longest
// window tested on these stamps (45 frames), so no evidence seems present at start.
uint32_t s_last_gte_stamp = 0xFFFFFC18u;
uint32_t s_last_world3d = 0xFFFFFC18u, s_sust_world3d = 0xFFFFFC18u;
WsWorldScaleWitness s_world_scale{0xFFFFFC18u, 0xFFFFFC18u};
uint32_t s_ovh_frame = kUnset, s_ovh_count, s_ovh_prev;
uint32_t s_last_ovh = 0xFFFFFC18u, s_sust_ovh = 0xFFFFFC18u;
uint32_t s_last_tag = 0xFFFFFC18u, s_last_3d = 0xFFFFFC18u;
WsSceneLatch s_latch;
WsSceneHold s_hold{0, 1, 0, 0};
uint32_t s_fmv_frame = kUnset;
int s_fmv_cached;
WsViewAnchor s_view;
uint32_t s_view_frame = kUnset;

// Local viewport and native-wide split configuration.
int s_lv_native;
int s_split_native;
uint32_t s_split_addr, s_split_value;
uint32_t s_lv_state_addr;
uint32_t s_lv_state_values[16];
int s_lv_state_n;

// Distinct display starts, the one noted earliest first.
uint32_t s_fb_base[4];
int s_fb_n;

// What the renderer was last told: -2 unknown, -1 disabled, else base x.
int s_sent_target = -2;
int s_sent_w = -1, s_sent_off = -1;

// The remembered width and offset are kept, so a later send_target with the same size sets the
// target again without another gr_wide_configure.
void send_disable()
{
    if (s_sent_target == -1)
        return;
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    s_sent_target = -1;
}

void send_target(int base)
{
    const int w = ws_nw_present_width(), off = ws_nw_offset();
    if (w != s_sent_w || off != s_sent_off) {
        gr_wide_configure(w, off);
        s_sent_w = w;
        s_sent_off = off;
        // A new size makes the earlier target setting stale, so the base is sent again below even
        // if it has not moved.
        s_sent_target = -2;
    }
    if (base != s_sent_target) {
        gr_wide_set_target(base);
        s_sent_target = base;
    }
}

GpuDrawArea area()
{
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    return a;
}

// Ages are taken as unsigned differences of these values, which stay right when the low 32 bits
// wrap.
inline uint32_t frame_now() { return (uint32_t)s_frame_count; }

// The native 4:3 decision is asked for nearly every primitive; it is kept
// while its inputs stand: the frame, the evidence and configuration (any
// change bumps s_scene_version) and the gameplay word. With a mod
// predicate installed it is evaluated every time.
uint32_t s_scene_version = 1;
// The stored answer counts only while frame, version and gate_word all match; valid keeps the
// zeroed initial state from passing as an answer.
struct N43Cache {
    uint32_t frame, version, gate_word;
    int value, valid;
};
N43Cache s_n43;
// ws_active and ws_native_wide_active are asked several times per command:
// once their configuration checks pass, the 4:3 answer they negate is kept
// beside the cache above for the frame it was made in, until the version
// moves, when neither a mod predicate nor a gameplay word can change it.
constexpr uint64_t kNoFrame = ~0ull;
uint64_t s_wide_frame = kNoFrame;
int s_wide;
// Call this from any code that changes an input of the 4:3 decision. Both caches have to go:
// ws_active and ws_native_wide_active compare only the frame and would otherwise return an answer
// made earlier in the same frame.
inline void scene_changed()
{
    ++s_scene_version;
    s_wide_frame = kNoFrame;
}

// The environment is read on the first call and the answer kept, so a later change of the variable
// has no effect.
int env_force_2d()
{
    static int env = -1;
    if (env < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        env = v && v[0] == '1' ? 1 : 0;
    }
    return env;
}

int full_2d_mode() { return s_full_2d || env_force_2d(); }

GpuDisplayInfo display()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d;
}

int gcd(int a, int b)
{
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool word_in(uint32_t addr, const uint32_t* values, int n)
{
    const uint32_t w = ws_peek_word(addr);
    for (int i = 0; i < n; ++i)
        if (values[i] == w)
            return true;
    return false;
}

int mod_world_scene() { return s_mode == 2 && s_world_pred && s_world_pred() ? 1 : 0; }

void world_scale_reset(WsWorldScaleWitness* s, uint32_t f) { s->last_frame = s->sustained_frame = f - 1000u; }

// count is the frame's running total, so this runs again after each projection; the first call to
// reach 512 stamps the frame and later ones return at once. Reaching it in frames 100 and 101 sets
// sustained_frame to 101, while a single hit at 103 leaves it there.
void world_scale_note(WsWorldScaleWitness* s, uint32_t f, uint32_t count)
{
    if (count < 512 || f == s->last_frame)
        return;
    if (f == s->last_frame + 1)
        s->sustained_frame = f;
    s->last_frame = f;
}

void scene_hold_reset() { s_hold = WsSceneHold{0, 1, 0, 0}; }

// True when a 4:3 answer that was being held is let go in this evaluation. It has to be asked
// before scene_hold_classify, which clears awaiting_flip on release.
bool scene_hold_releasing_43(int hold, uint32_t origin)
{
    return s_hold.valid && s_hold.native_43 && s_hold.awaiting_flip && hold != 1 &&
           (hold != 2 || origin != s_hold.held_origin);
}

// A hold keeps the previous answer whatever the evidence says. Held at origin 0, an until-flip
// request still returns it while the origin is 0; once the display moves to row 240 (origin
// 245760) the fresh native_43 is taken over. Video overrides all this, answers 4:3 and ends the
// wait.
int scene_hold_classify(int hold, int native_43, int fmv, uint32_t origin)
{
    if (fmv) {
        s_hold.valid = 1;
        s_hold.native_43 = 1;
        s_hold.awaiting_flip = 0;
        return 1;
    }
    bool on = false;
    if (hold == PSX_MOD_SCENE_HOLD) {
        s_hold.held_origin = origin;
        s_hold.awaiting_flip = 1;
        on = true;
    } else if (hold == PSX_MOD_SCENE_UNTIL_FLIP) {
        on = s_hold.awaiting_flip && origin == s_hold.held_origin;
        if (!on)
            s_hold.awaiting_flip = 0;
    } else {
        s_hold.awaiting_flip = 0;
    }
    // With no earlier answer to keep, even a hold takes the current one.
    if (!on || !s_hold.valid) {
        s_hold.valid = 1;
        s_hold.native_43 = native_43 != 0;
    }
    return s_hold.native_43;
}

// Returns 1 until overhang confirms the scene as wide. Projection can't confirm by itself, it only
// keeps a confirmed scene alive. With grace 6 and last activity at frame 100, frame 106 is still
// wide and 107 falls back to 4:3.
int scene_is_2d(uint32_t f, bool confirmed_overhang, bool projecting_world, uint32_t grace)
{
    // The signed difference is negative when the frame counter has stepped back, and what was
    // confirmed on the later frames no longer applies.
    if (s_latch.initialized && (int32_t)(f - s_latch.last_frame) < 0)
        s_latch.confirmed = 0;
    s_latch.initialized = 1;
    s_latch.last_frame = f;
    if (confirmed_overhang)
        s_latch.confirmed = 1;
    if (confirmed_overhang || (s_latch.confirmed && projecting_world))
        s_latch.last_activity = f;
    if (s_latch.confirmed && f - s_latch.last_activity > grace)
        s_latch.confirmed = 0;
    return s_latch.confirmed ? 0 : 1;
}

// Both ages start at 255, so the split counts as absent unless both halves are reported within the
// last 8 frames.
int split_ages_recent()
{
    int left = 255, right = 255;
    gpu_vertical_split_debug(nullptr, &left, &right);
    return left <= 8 && right <= 8;
}

// Returns whether a local viewport is switched on; slot becomes 1 for port 1, which
// ws_local_viewport_layout maps to the right half of the display.
int local_viewport_cfg(int* slot)
{
    int port = 0;
    const int on = gpu_ws_netplay_local_viewport(&port);
    if (slot)
        *slot = port == 1;
    return on;
}

}  // namespace

extern "C" {

// The mask removes the segment bits and the two low bits, so cached and uncached addresses read
// the same word: 0x80012347 becomes 0x00012344. The low 8 MB fold onto RAM, 1 KB at 0x1F800000 is
// the scratchpad, and all else reads as 0.
uint32_t ws_peek_word(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFCu;
    if (p < 0x00800000u) {
        const uint8_t* ram = memory_get_ram_ptr();
        const uint32_t size = memory_get_ram_bytes();
        if (!ram || !size)
            return 0;
        // Folding by mask needs a RAM size that is a power of two: with 2 MB, 0x00212344 reads
        // 0x00012344. Since the address is word aligned, the three bytes after o are inside RAM
        // too.
        const uint32_t o = p & (size - 1);
        return (uint32_t)ram[o] | (uint32_t)ram[o + 1] << 8 | (uint32_t)ram[o + 2] << 16 | (uint32_t)ram[o + 3] << 24;
    }
    if (p >= 0x1F800000u && p < 0x1F800400u) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp)
            return 0;
        const uint32_t o = p - 0x1F800000u;
        return (uint32_t)sp[o] | (uint32_t)sp[o + 1] << 8 | (uint32_t)sp[o + 2] << 16 | (uint32_t)sp[o + 3] << 24;
    }
    return 0;
}

// The aligned word is shifted by address bit 1: an address ending in 6 takes the upper half of the
// word at 4. An odd address reads the half that contains it.
uint16_t ws_peek_half(uint32_t addr) { return (uint16_t)(ws_peek_word(addr) >> ((addr & 2) * 8)); }

uint8_t ws_peek_byte(uint32_t addr) { return (uint8_t)(ws_peek_word(addr) >> ((addr & 3) * 8)); }

// Aspect terms that are zero or negative fall back to 4 and 3 separately. The target sync comes
// last because it depends on the new mode and aspect.
void gpu_ws_configure(int aspect_num, int aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode)
{
    scene_changed();
    s_cfg_num = aspect_num > 0 ? aspect_num : 4;
    s_cfg_den = aspect_den > 0 ? aspect_den : 3;
    s_mode = mode;
    if (mode == 1) {
        // The squeeze is 4:3 divided by the wanted aspect, in lowest terms. For 16:9 that is
        // 36/48, reduced by 12 to 3/4, so 320 columns of content take up 240.
        const int n = 4 * s_cfg_den, d = 3 * s_cfg_num, g = gcd(n, d);
        s_xnum = n / g;
        s_xden = d / g;
    } else {
        s_xnum = s_xden = 1;
    }
    s_anchor_addr = sprite_anchor_addr;
    s_hud_sprt = hud_sprt_squash;
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { scene_changed(); s_full_2d = on != 0; }
void gpu_ws_set_auto_ui_in_place(int on) { s_auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { s_auto_ui_proportional = on != 0; }
uint32_t g_ws_auto_ui_serial;

void gpu_ws_set_auto_ui_squash(int on)
{
    s_auto_ui_squash = on != 0;
    ++g_ws_auto_ui_serial;
}

uint32_t ws_auto_ui_switch_serial(void) { return g_ws_auto_ui_serial; }
void gpu_ws_set_clear_reveal(int on) { s_clear_reveal = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { scene_changed(); s_gte_game_mode_cfg = on != 0; }

void gpu_ws_set_precise_nclip(int on)
{
    s_precise_nclip_cfg = on != 0;
    pgxp_set_client(PGXP_CLIENT_PRECISE_NCLIP, s_precise_nclip_cfg);
}

// At most 16 values are kept and the rest ignored. A null list or a count of zero or less leaves
// no values, which switches the gate off in ws_game_mode rather than making it fail.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int nvalues)
{
    scene_changed();
    const int n = !values || nvalues < 0 ? 0 : nvalues > 16 ? 16 : nvalues;
    s_gameplay_addr = addr;
    s_gameplay_n = n;
    for (int i = 0; i < n; ++i)
        s_gameplay_values[i] = values[i];
}

void gpu_ws_set_margin_override(int v) { scene_changed(); s_margin_override = v; }
int ws_cull_guard_pixels_value(void) { return s_cull_guard; }
void gpu_ws_set_cull_guard_pixels(int p) { s_cull_guard = p < 0 ? 0 : p > 256 ? 256 : p; }
void gpu_ws_set_activation_guard_pixels(int p) { s_activation_guard = p < 0 ? 0 : p > 256 ? 256 : p; }
void gpu_ws_set_local_view_only(int on) { scene_changed(); s_local_view_only = on != 0; }
int gpu_ws_local_view_only(void) { return s_local_view_only; }
void gpu_ws_set_local_view_scope(int on) { scene_changed(); s_local_view_scope = on != 0; }
void psx_mod_set_world_scene_predicate(TarnModWorldScenePredicate p)
{
    s_world_pred = p;
    scene_changed();
}

// The hold and the world-scale witness are cleared so that an answer kept for the previous
// predicate can't carry over to the new one.
void psx_mod_set_retained_scene_predicate(TarnModRetainedScenePredicate p)
{
    s_retained_pred = p;
    scene_changed();
    scene_hold_reset();
    world_scale_reset(&s_world_scale, frame_now());
}

void gpu_ws_set_native_scene_predicate(int (*p)(void))
{
    s_native_pred = p;
    scene_changed();
}

// This also ends manual mode and drops any bounds override, so an override has to be set after it.
// Until ws_view_sample next runs, ws_view_current reports a centred view.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active)
{
    s_view_manual = 0;
    s_view_bounds_override = 0;
    s_view_camera = camera;
    s_view_min = min;
    s_view_max = max;
    s_view_active = active;
    s_view_frame = kUnset;
    s_view = WsViewAnchor{};
    gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int enabled, int minimum, int maximum)
{
    s_view_bounds_override = enabled && maximum >= minimum;
    s_view_bounds_min = minimum;
    s_view_bounds_max = maximum;
}

// The shift is limited to the configured offset and moves columns from one side to the other: with
// 53 per side, a shift of 20 gives 73 left and 33 right. ws_view_current accepts the result for
// this frame and the next, and ws_view_sample skips manual mode, so a lasting shift must be set
// again as frames pass.
void gpu_ws_set_manual_view_anchor(int enabled, int shift)
{
    const int was_manual = s_view_manual;
    s_view_manual = enabled != 0;
    if (enabled) {
        const int extra = ws_nw_configured_offset();
        shift = shift < -extra ? -extra : shift > extra ? extra : shift;
        s_view = WsViewAnchor{extra + shift, extra - shift, shift, 0, 0};
        s_view_frame = frame_now();
        gr_wide_set_view(ws_view_enabled(), shift, 0, 0);
    } else if (was_manual && !s_view_camera) {
        s_view_frame = kUnset;
        gr_wide_set_view(0, 0, 0, 0);
    }
}

int ws_engaged(void) { return s_mode != 0; }
int ws_mode(void) { return s_mode; }
int ws_gte_game_mode_cfg(void) { return s_gte_game_mode_cfg; }
int ws_local_viewport_cfg(void) { return local_viewport_cfg(nullptr); }
// False in mode 2, where the ratio stays 1/1, and in mode 1 at 4:3, where 12/12 reduces to 1/1.
int ws_configured(void) { return s_xnum != s_xden; }

// Decides whether the frame counts as gameplay; 0 leads to 4:3. The order matters: once a gameplay
// word is configured it settles the question, and full-2D mode, the GTE stamp (45 frames) and the
// tagged-sprite stamp (2 frames) are not consulted.
int ws_game_mode(void)
{
    if (mod_world_scene() || ws_local_native_split())
        return 1;
    if (s_gameplay_addr && s_gameplay_n)
        return word_in(s_gameplay_addr, s_gameplay_values, s_gameplay_n) ? 1 : 0;
    const uint32_t f = frame_now();
    if (full_2d_mode())
        return 1;
    if (s_gte_game_mode_cfg && f - s_last_gte_stamp <= 45)
        return 1;
    return f - s_last_tag <= 2 ? 1 : 0;
}

// Returns 1 when a gameplay frame should still be shown at 4:3 for lack of wide content. The modes
// in the first test skip the evidence and always allow widening here.
int ws_2d_only_scene(void)
{
    if (mod_world_scene() || ws_local_native_split() || full_2d_mode() || s_gte_game_mode_cfg)
        return 0;
    const uint32_t f = frame_now();
    // A sustained short backdrop keeps 4:3 unless the scene itself has
    // reached into the margins lately.
    const bool natural_overhang = f - s_sust_ovh < 7;
    // A short backdrop is overruled only by overhang and large-scale projection together, both
    // recent. Otherwise confirmation is dropped as well, so the scene needs new overhang to widen
    // again.
    if (ws_bdx_veto(ws_bdx_instance(), f, 6) && (!natural_overhang || f - s_world_scale.sustained_frame > 2)) {
        s_latch.confirmed = 0;
        return 1;
    }
    return scene_is_2d(f, natural_overhang, f - s_last_world3d < 3, 6);
}

static int present_native_43_now(void);

// With a mod predicate installed nothing is cached, since its answer can change without the
// version moving. The gameplay word is part of the key because the game can rewrite it in
// mid-frame.
int gpu_ws_present_native_43(void)
{
    if (s_mode == 0)
        return 0;
    if (s_native_pred || s_world_pred || s_retained_pred)
        return present_native_43_now();
    const uint32_t f = frame_now();
    const uint32_t gate = s_gameplay_addr && s_gameplay_n ? ws_peek_word(s_gameplay_addr) : 0;
    if (!(s_n43.valid && s_n43.frame == f && s_n43.version == s_scene_version && s_n43.gate_word == gate)) {
        const int v = present_native_43_now();
        s_n43 = N43Cache{f, s_scene_version, gate, v, 1};
    }
    const int v = s_n43.value;
    // The shortcut read by ws_active and ws_native_wide_active checks nothing but the frame, so it
    // is not filled while a gameplay word could change the answer.
    if (!(s_gameplay_addr && s_gameplay_n)) {
        s_wide_frame = s_frame_count;
        s_wide = !v;
    }
    return v;
}

static int present_native_43_now(void)
{
    if (s_native_pred && s_native_pred())
        return 1;
    const bool hold_enabled = s_mode == 2 && s_retained_pred;
    const int hold = hold_enabled ? s_retained_pred() : 0;
    const uint32_t origin = hold_enabled ? ws_display_origin() : 0;
    const uint32_t f = frame_now();
    // When a held 4:3 answer is released, evidence gathered during the hold is discarded, so the
    // new scene has to earn its width from its own frames.
    if (hold_enabled && scene_hold_releasing_43(hold, origin)) {
        s_latch.confirmed = 0;
        world_scale_reset(&s_world_scale, f);
        s_last_ovh = s_sust_ovh = f - 1000u;
        s_last_world3d = s_sust_world3d = f - 1000u;
        s_ovh_count = 0;
    }
    // Leaving gameplay drops the confirmation, so coming back needs sustained overhang again
    // rather than resuming wide on old evidence.
    const int game_mode = ws_game_mode();
    if (!game_mode)
        s_latch.confirmed = 0;
    const int native_43 = !game_mode || ws_2d_only_scene();
    // With a retained-scene predicate there is no early return: scene_hold_classify must see each
    // evaluation to follow the hold and the flip.
    if (!hold_enabled && native_43)
        return 1;
    // The video test runs once per frame. A 24-bit display counts as video, as does recent MDEC
    // activity.
    if (f != s_fmv_frame) {
        s_fmv_frame = f;
        s_fmv_cached = display().depth24 || mdec_recently_active(30);
    }
    if (hold_enabled)
        return scene_hold_classify(hold, native_43, s_fmv_cached, origin);
    return s_fmv_cached;
}

int ws_active(void)
{
    if (!ws_configured())
        return 0;
    if (s_wide_frame == s_frame_count)
        return s_wide;
    return !gpu_ws_present_native_43();
}

int ws_native_wide_active(void)
{
    if (s_mode != 2)
        return 0;
    if (s_wide_frame == s_frame_count)
        return s_wide;
    return !gpu_ws_present_native_43();
}

// Packs the display start into one number, x in the low ten bits and y above, so a flip in either
// direction changes it.
uint32_t ws_display_origin(void)
{
    const GpuDisplayInfo d = display();
    return d.display_x | (d.display_y << 10);
}

// Local-view-only without its scope comes before the override, which comes before both modes. A
// view anchor may put all the extra columns on one side, hence the doubling. In mode 1 at 3/4 a
// half width of 160 gives (160 * 1 + 1) / 3 = 53 columns, plus the guard.
int psx_ws_x_margin(void)
{
    if (s_local_view_only && !s_local_view_scope)
        return 0;
    if (s_margin_override >= 0)
        return s_margin_override;
    if (ws_native_wide_configured())
        return ws_nw_configured_offset() * (s_view_camera || s_view_manual ? 2 : 1) + s_cull_guard;
    if (!ws_active())
        return 0;
    const int64_t half = ws_cull_half_width();
    return (int)((half * (s_xden - s_xnum) + s_xnum / 2) / s_xnum) + s_cull_guard;
}

// The guard is added only to a positive margin, so a frame without widening keeps the game's own
// activation range.
int psx_ws_activation_margin(void)
{
    const int m = psx_ws_x_margin();
    return m <= 0 ? 0 : m + s_activation_guard;
}

// Half the width being culled against: the player's own half in a local viewport, else the
// display. Display widths under 64 are taken as 320.
int ws_cull_half_width(void)
{
    int src_w = 0;
    if (ws_local_viewport_layout(nullptr, &src_w, nullptr, nullptr))
        return src_w / 2;
    const uint32_t w = gpu_h_display_width();
    return (int)(w < 64 ? 320 : w) / 2;
}

// Converts the margin to the scale of a 320-wide screen, rounding to nearest before the guard of
// integer division: at width 512 a margin of 85 becomes (13600 + 128) / 256 = 53.
int psx_ws_x_margin_320(void)
{
    const int m = psx_ws_x_margin();
    const int64_t half = ws_cull_half_width();
    if (half == 160 || half <= 0)
        return m;
    return (int)(((int64_t)m * 160 + half / 2) / half);
}

int gpu_ws_precise_nclip_enabled(void) { return s_precise_nclip_cfg && psx_ws_x_margin() > 0; }

int ws_view_enabled(void)
{
    return (s_view_manual || (s_view_camera && s_view_min && s_view_max && s_view_active)) &&
           ws_native_wide_active() && ws_disp_w() <= 384;
}

// Shares 2 * extra columns between the sides according to how far the camera is from its limits.
// With extra 53, camera 20 and limits 0 and 1000, left gets 20, right 86, and the shift is -33. A
// camera outside its limits, or limits in the wrong order, gives the centred view.
WsViewAnchor ws_view_anchor(int extra, int camera, int camera_min, int camera_max)
{
    WsViewAnchor v{extra, extra, 0, 0, 0};
    if (extra <= 0 || camera_max < camera_min || camera < camera_min || camera > camera_max)
        return v;
    const int avail_left = camera - camera_min, avail_right = camera_max - camera, total = 2 * extra;
    int left = avail_left < extra ? avail_left : extra;
    const int right = avail_right < total - left ? avail_right : total - left;
    // The second pass lets the left side take what the right could not use: with 980 columns free
    // on the left and 20 on the right, left grows from 53 to 86. If both run short, the remainder
    // becomes padding split between the sides.
    left = avail_left < total - right ? avail_left : total - right;
    const int blank = total - left - right;
    v.left = left;
    v.right = right;
    v.pad_left = blank / 2;
    v.pad_right = blank - v.pad_left;
    v.shift = left + v.pad_left - extra;
    return v;
}

// The sample from the previous frame is accepted too, so callers that run before this frame's
// ws_view_sample keep the shift. Anything older gives the centred view.
WsViewAnchor ws_view_current(void)
{
    const uint32_t f = frame_now();
    if (ws_view_enabled() && (f == s_view_frame || f - s_view_frame == 1))
        return s_view;
    const int o = ws_nw_offset();
    return WsViewAnchor{o, o, 0, 0, 0};
}

// Camera and limits are read as signed 16-bit values, so positions left of zero work. A zero
// active byte centres the view, while still stamping it as current.
void ws_view_sample(void)
{
    if (s_view_manual || !ws_view_enabled())
        return;
    const int extra = ws_nw_offset();
    const int camera = (int16_t)ws_peek_half(s_view_camera);
    const int mn = s_view_bounds_override ? s_view_bounds_min : (int16_t)ws_peek_half(s_view_min);
    const int mx = s_view_bounds_override ? s_view_bounds_max : (int16_t)ws_peek_half(s_view_max);
    s_view = ws_view_anchor(extra, camera, mn, mx);
    if (ws_peek_byte(s_view_active) == 0)
        s_view = WsViewAnchor{extra, extra, 0, 0, 0};
    s_view_frame = frame_now();
}

int ws_cfg_num(void) { return s_cfg_num; }
int ws_cfg_den(void) { return s_cfg_den; }
int32_t ws_xnum(void) { return s_xnum; }
int32_t ws_xden(void) { return s_xden; }
int ws_auto_ui_squash(void) { return s_auto_ui_squash; }
int ws_auto_ui_in_place(void) { return s_auto_ui_in_place; }
int ws_auto_ui_proportional(void) { return s_auto_ui_proportional; }
uint32_t ws_anchor_addr(void) { return s_anchor_addr; }
int ws_hud_sprt(void) { return s_hud_sprt; }
int ws_clear_reveal_cfg(void) { return s_clear_reveal; }

// The count is per frame, and the previous total is kept only if that frame directly precedes this
// one. Each call invalidates the cached decision, because these vertices may be the ones that
// change it. 48 vertices mark a frame as showing a 3D world.
void psx_ws_note_gte_project(int nverts)
{
    const uint32_t f = frame_now();
    if (f != s_gte_frame) {
        s_gte_prev_verts = f == s_gte_frame + 1 ? s_gte_count : 0;
        s_gte_frame = f;
        s_gte_count = 0;
    }
    s_gte_count += (uint32_t)nverts;
    scene_changed();
    world_scale_note(&s_world_scale, f, s_gte_count);
    if (s_gte_game_mode_cfg && s_gte_count >= 3)
        s_last_gte_stamp = f;
    if (s_gte_count >= 48 && f != s_last_world3d) {
        if (f == s_last_world3d + 1)
            s_sust_world3d = f;
        s_last_world3d = f;
    }
}

void ws_note_tagged_sprite(void)
{
    s_last_tag = frame_now();
    scene_changed();
}
void ws_note_shaded_polygon(void) { s_last_3d = frame_now(); }

void prim_sx_extent(uint32_t op, const uint32_t* words, int32_t* xmin, int32_t* xmax)
{
    // Sign-extends the 11-bit x field: 0x7FF becomes 0x3FF - 0x400 = -1, and 0x400 becomes -1024.
    auto vx = [](uint32_t w) { return (int32_t)((w & 0x7FFu) ^ 0x400u) - 0x400; };
    if (op < 0x20 || op > 0x3F) {
        *xmin = *xmax = vx(words[1]);
        return;
    }
    // Words from one vertex to the next: the vertex itself, plus a colour if shaded and a texture
    // word if textured. Opcode 0x2C has its four vertices at words 1, 3, 5, 7 and 0x3C at 1, 4, 7,
    // 10.
    const uint32_t stride = ((op & 0x10) ? 2u : 1u) + ((op & 0x04) ? 1u : 0u);
    const uint32_t n = (op & 0x08) ? 4u : 3u;
    int32_t lo = 0x7FFF, hi = -0x8000;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t x = vx(words[stride * i + 1]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    *xmin = lo;
    *xmax = hi;
}

// Only polygons are considered. One overhangs when it passes a screen edge by more than 24 pixels,
// so at width 320 an x range within -24..344 is no evidence. Coordinates are taken before the
// drawing offset.
void ws_note_primitive(uint32_t op, const uint32_t* words)
{
    if (op < 0x20 || op > 0x3F)
        return;
    const uint32_t f = frame_now();
    if (op >= 0x30)
        s_last_3d = f;
    int32_t xmin = 0, xmax = 0;
    prim_sx_extent(op, words, &xmin, &xmax);
    if (xmin >= -24 && xmax <= ws_disp_w() + 24)
        return;
    if (f != s_ovh_frame) {
        s_ovh_prev = f == s_ovh_frame + 1 ? s_ovh_count : 0;
        s_ovh_frame = f;
        s_ovh_count = 0;
    }
    scene_changed();
    // The fourth overhanging polygon stamps the frame, and the sustained stamp also needs the
    // preceding frame to have had four. A single odd frame therefore can't widen the scene.
    if (++s_ovh_count >= 4 && s_last_ovh != f) {
        if (f == s_last_ovh + 1)
            s_sust_ovh = f;
        s_last_ovh = f;
    }
}

// Moves the evidence stamps 1000 frames back, outside every window. The retained-scene hold is not
// part of this history and stays as it is.
void ws_reset_scene_history(void)
{
    scene_changed();
    const uint32_t f = frame_now();
    world_scale_reset(&s_world_scale, f);
    s_latch = WsSceneLatch{};
    ws_bdx_reset(ws_bdx_instance());
    s_last_gte_stamp = s_last_3d = s_last_tag = f - 1000u;
    s_last_world3d = s_sust_world3d = s_last_ovh = s_sust_ovh = f - 1000u;
    s_ovh_frame = s_gte_frame = kUnset;
    s_ovh_prev = s_ovh_count = s_gte_prev_verts = s_gte_count = 0;
}

// Not a passive read: the queries evaluate the 4:3 decision and may call mod predicates. The
// vertex and overhang counts come from the previous frame, and the world and overhang stamps are
// the sustained ones.
void ws_scene_debug_fill(GpuWsDebug* out)
{
    out->configured = ws_configured();
    out->active = ws_active();
    out->game_mode = ws_game_mode();
    out->present_native_43 = gpu_ws_present_native_43();
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = s_xnum;
    out->xden = s_xden;
    out->mode = s_mode;
    out->nw_extra = ws_nw_extra();
    out->view_anchor = ws_view_enabled();
    const WsViewAnchor v = ws_view_current();
    out->view_left = v.left;
    out->view_right = v.right;
    out->view_shift = v.shift;
    out->view_pad_left = v.pad_left;
    out->view_pad_right = v.pad_right;
    out->cur_frame = s_frame_count;
    out->last_tag_frame = s_last_tag;
    out->last_3d_frame = s_last_3d;
    out->gte_verts = s_gte_prev_verts;
    out->last_world3d_frame = s_sust_world3d;
    out->ovh_prims = s_ovh_prev;
    out->last_ovh_frame = s_sust_ovh;
    out->auto_ui_squash = s_auto_ui_squash;
    out->auto_ui_in_place = s_auto_ui_in_place;
    const WsBackdropExtent* b = ws_bdx_instance();
    out->bd_veto = ws_bdx_veto(b, frame_now(), 6);
    out->bd_eval_frame = b->eval_frame;
    out->bd_rects = b->eval_rects;
    out->bd_full = b->eval_full;
    out->bd_short = b->eval_short;
    out->bd_min_x = b->eval_min_x;
    out->bd_max_x = b->eval_max_x;
    out->bd_reveal = b->eval_reveal;
    out->bd_canon_pct = b->canon_pct;
    out->bd_left_pct = b->left_pct;
    out->bd_right_pct = b->right_pct;
    out->bd_last_short = b->last_short;
    out->bd_evaluations = b->evaluations;
    out->bd_short_frames = b->short_frames;
}

// ---- native-wide geometry ----

int ws_native_wide_configured(void) { return s_mode == 2 && 4 * s_cfg_den < 3 * s_cfg_num; }

int ws_disp_w(void)
{
    int src_w = 0;
    if (ws_local_viewport_layout(nullptr, &src_w, nullptr, nullptr))
        return src_w;
    const uint32_t w = gpu_h_display_width();
    return w ? (int)w : 320;
}

int ws_disp_h(void)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.height ? (int)d.height : 240;
}

int ws_disp_x(void)
{
    int base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

// Extra columns per side, whether or not the current frame is shown at 4:3. For 320 at 16:9 it is
// (320 * 12 + 36) / 72 = 53, the 36 rounding to nearest. A local split clears the lowest bit,
// giving 52.
int ws_nw_configured_offset(void)
{
    if (!ws_native_wide_configured())
        return 0;
    int off = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &off))
        return off;
    const int64_t w = ws_disp_w(), num = s_cfg_num, den = s_cfg_den;
    int o = (int)((w * (3 * num - 4 * den) + 4 * den) / (8 * den));
    if (gpu_ws_local_split_source_width())
        o &= ~1;
    return o;
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }
// Follows the per-frame decision: 0 while the frame is shown at 4:3, unlike the configured offset.
int ws_nw_offset(void) { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int ws_nw_extra(void) { return 2 * ws_nw_offset(); }

int ws_nw_present_width(void)
{
    int wide = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr))
        return wide;
    return ws_disp_w() + ws_nw_extra();
}

// Sizes one half of a split screen to fill the whole wide picture. For width 320 at 16:9 the
// source is 160, the target 427 and the offset 133. The wide width is then 160 + 266 = 426, the
// odd column being dropped so both sides match.
int ws_local_viewport_dims(int w, int num, int den, int* source_w, int* wide_w, int* offset)
{
    const int64_t w64 = w;
    const int src_w = w / 2;
    int target_w = (int)((w64 * 3 * num + (4 * den) / 2) / (4 * den));
    if (target_w < w / 2)
        target_w = w / 2;
    const int off = (target_w - src_w) / 2;
    *source_w = src_w;
    *wide_w = src_w + 2 * off;
    *offset = off;
    return *wide_w > src_w && off > 0;
}

// After an early return the outputs are untouched, but they are written even when the final answer
// is 0, so callers must test the result first. Each output pointer may be null.
int ws_local_viewport_layout(int* base_x, int* source_w, int* wide_w, int* offset)
{
    int slot = 0;
    if (!local_viewport_cfg(&slot) || !ws_native_wide_configured() || !ws_vertical_split_active())
        return 0;
    const GpuDisplayInfo d = display();
    const int64_t w = d.width;
    if (d.disabled || d.depth24 || !d.height || w < 2 || (w & 1))
        return 0;
    int src_w = 0, final_w = 0, off = 0;
    const int ok = ws_local_viewport_dims((int)w, s_cfg_num, s_cfg_den, &src_w, &final_w, &off);
    if (base_x)
        *base_x = (int)d.display_x + (slot ? src_w : 0);
    if (source_w)
        *source_w = src_w;
    if (wide_w)
        *wide_w = final_w;
    if (offset)
        *offset = off;
    return ok;
}

int gpu_ws_netplay_local_viewport_base_x(void)
{
    int base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

int gpu_ws_netplay_local_viewport_width(void)
{
    int wide = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr) ? wide : 0;
}

int ws_local_viewport_state_ok(void)
{
    if (!s_lv_state_addr || !s_lv_state_n)
        return 1;
    return word_in(s_lv_state_addr, s_lv_state_values, s_lv_state_n) ? 1 : 0;
}

int ws_vertical_split_active(void) { return split_ages_recent() && ws_local_viewport_state_ok(); }

// A configured layout word replaces the detected split entirely; without an address the recent
// split ages decide.
int ws_local_split_layout_active(void)
{
    if (s_split_addr)
        return ws_peek_word(s_split_addr) == s_split_value;
    return ws_vertical_split_active();
}

int ws_local_native_split(void) { return local_viewport_cfg(nullptr) && s_lv_native && ws_vertical_split_active(); }

// Width of one player's half when both are drawn on this machine, or 0. A local viewport takes
// precedence, and the width must be even to halve exactly.
int gpu_ws_local_split_source_width(void)
{
    if (!s_split_native || local_viewport_cfg(nullptr) || !ws_native_wide_configured() ||
        !ws_local_split_layout_active())
        return 0;
    const GpuDisplayInfo d = display();
    if (d.disabled || d.depth24 || d.width < 4 || d.width > 1024 || (d.width & 1))
        return 0;
    return (int)d.width / 2;
}

void gpu_ws_set_local_viewport_native_wide(int enabled) { s_lv_native = enabled != 0; }
int gpu_ws_local_viewport_native_wide(void) { return s_lv_native; }

void gpu_ws_set_local_split_native_wide(int enabled, uint32_t layout_addr, uint32_t layout_value)
{
    s_split_native = enabled != 0;
    s_split_addr = enabled ? layout_addr : 0;
    s_split_value = layout_value;
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int nvalues)
{
    const int n = !values || nvalues < 0 ? 0 : nvalues > 16 ? 16 : nvalues;
    s_lv_state_addr = addr;
    s_lv_state_n = n;
    for (int i = 0; i < n; ++i)
        s_lv_state_values[i] = values[i];
}

// Widens the game's own viewport width in mode 1, and only if it is exactly half the display. It
// rounds up so no column is lost: 160 at 3/4 becomes (640 + 2) / 3 = 214.
uint32_t psx_ws_local_viewport_width(uint32_t vanilla)
{
    if (!local_viewport_cfg(nullptr) || s_mode != 1 || !ws_vertical_split_active())
        return vanilla;
    const int64_t v = (int32_t)vanilla;
    if (v <= 0 || v != (int64_t)display().width / 2)
        return vanilla;
    return (uint32_t)((v * s_xden + s_xnum - 1) / s_xnum);
}

// ---- wide target ----

void ws_note_display_base(uint32_t x)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] == x)
            return;
    if (s_fb_n < 4) {
        s_fb_base[s_fb_n++] = x;
        return;
    }
    // With four starts known, the one noted earliest makes room. Seeing a known start again does
    // not move it back in line.
    for (int i = 0; i < 3; ++i)
        s_fb_base[i] = s_fb_base[i + 1];
    s_fb_base[3] = x;
}

void ws_forget_display_bases(void) { s_fb_n = 0; }

int ws_is_fb_base(uint32_t x)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] == x)
            return 1;
    return 0;
}

int ws_fb_bases(uint32_t* out, int max)
{
    int n = 0;
    for (; n < s_fb_n && n < max; ++n)
        out[n] = s_fb_base[n];
    return n;
}

// If several ranges contain x, the start noted earliest wins; all bits set means none does.
uint32_t ws_fb_base_holding(uint32_t x, uint32_t width)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] <= x && x < s_fb_base[i] + width)
            return s_fb_base[i];
    return 0xFFFFFFFFu;
}

// The drawing area's right and bottom are inclusive, hence the - 1: an area ending at column 319
// does not touch a rectangle starting at 320. The 64-bit sums can't overflow, and an empty
// rectangle touches nothing.
int draw_area_intersects_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const GpuDrawArea a = area();
    return w > 0 && h > 0 && (int64_t)a.right >= x && (int64_t)x + w - 1 >= (int64_t)a.left &&
           (int64_t)a.bottom >= y && (int64_t)y + h - 1 >= (int64_t)a.top;
}

// The area's own top is passed as y, so for a non-empty area only the columns decide. A buffer
// above or below the displayed one still counts as the player's half.
int ws_local_viewport_draw_target(int* base_x)
{
    int base = 0, src = 0;
    if (!ws_local_viewport_layout(&base, &src, nullptr, nullptr))
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!draw_area_intersects_rect(base, (int32_t)area().top, src, (int32_t)d.height))
        return 0;
    *base_x = base;
    return 1;
}

int ws_display_viewport_draw_target(int* base_x)
{
    if (!ws_native_wide_active())
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || !d.width || !d.height ||
        !draw_area_intersects_rect((int32_t)d.display_x, (int32_t)d.display_y, (int32_t)d.width, (int32_t)d.height))
        return 0;
    *base_x = (int)d.display_x;
    return 1;
}

// Recognises an opaque black bar along the middle of the split screen. At display x 0 and width
// 320 the seam is 160, so the bar must lie within 159..161 and span the full height. The offset is
// applied to x but not to y.
int ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color, int semi_trans)
{
    if ((color & 0xFFFF) != 0 || semi_trans || !ws_native_wide_active() ||
        !ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr))
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    const int64_t seam = (int64_t)d.display_x + d.width / 2, ox = a.offset_x;
    return x0 + ox >= seam - 1 && x1 + ox <= seam + 1 && x0 < x1 && y0 <= 0 && y1 >= (int64_t)d.height;
}

// Makes the next sync send everything again; none of these values can equal a real setting.
void ws_nw_target_forget(void)
{
    s_sent_target = -2;
    s_sent_w = s_sent_off = -1;
}

// Picks the framebuffer to widen, most specific case first, and must run after whatever moves the
// drawing area, the display or the configuration. Reaching the end without a match turns the wide
// target off, so off-screen drawing is not widened.
void ws_nw_sync_target(void)
{
    if (!ws_native_wide_active()) {
        send_disable();
        return;
    }
    int base = 0;
    if (ws_local_viewport_draw_target(&base)) {
        send_target(base);
        return;
    }
    // While a local viewport is switched on, drawing outside its half is not widened, so the
    // whole-display and known-base cases are skipped.
    if (gpu_ws_netplay_local_viewport(nullptr)) {
        send_disable();
        return;
    }
    if (ws_display_viewport_draw_target(&base)) {
        send_target(base);
        return;
    }
    // Catches a buffer being drawn before it is displayed: its left edge equals a display start
    // the game used earlier.
    const uint32_t left = area().left;
    if (ws_is_fb_base(left)) {
        send_target((int)left);
        return;
    }
    send_disable();
}
}
