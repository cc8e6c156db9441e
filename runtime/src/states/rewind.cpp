// Rewind: the settings and their decision, the capture cadence, the list
// of snapshots that mirrors the ring, loads with a rollback copy, and the
// panel with its animation and image.
#include "states/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/resident_pages.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_vram_dirty.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_threads.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "mods/mod_snapshot.h"
#include "psx_scheduler.h"
#include "states/boot_state.h"
#include "states/host_osd.h"
#include "states/overlay_draw.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"
#include "states/snap_ring.h"

namespace {

constexpr uint32_t kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
// Stands for "no capture yet"; psx_rewind_note_frame then makes a capture due on the next frame it
// counts, without waiting for the interval.
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kRepeatFirstMs = 280, kRepeatMs = 70;
constexpr float kSlideMs = 180.0f;

// One list record, tied by tick to the snapshot of the same tick in the ring. It owns
// hd_residency, which is released with std::free when the record is dropped or overwritten, and
// hd_size is part of s_hd_bytes for as long as the record is listed.
struct RwThumb {
    uint32_t tick;
    uint32_t px[kThumbPixels];
    uint8_t* hd_residency;
    size_t hd_size;
};

// Settings.
int s_enabled = -1, s_enabled_pref = -1;
uint32_t s_interval = 15;
int s_interval_pref = -1;
uint32_t s_fmv_interval = 4;
uint32_t s_depth = 50;
int s_depth_pref = -1;
int s_title_blocked;

// Session storage, sized at configure.
uint32_t s_bios, s_entry;
RbeSnapRing* s_ring;
int s_configured;
int s_vram_tracking_was = -1;  // VRAM row tracking before configure turned it on
RwThumb* s_thumbs;
// The tick of each record again, in an array of its own at the same index, so a search by tick
// need not walk the large thumbnail records. Both copies must be written together.
uint32_t* s_ticks;
uint32_t s_capacity;   // list records allocated, used as a circle from s_head
uint32_t s_head;
uint32_t s_cap_depth;  // entries kept: the depth, lowered by the byte cap
uint32_t s_count;
size_t s_hd_bytes;
// Counts the frames rewind could record and serves as the tick of a capture. A load sets it back
// to the loaded tick, which keeps the ticks in the list rising.
uint32_t s_frame;
uint32_t s_last_capture_frame = kNoFrame;
// Raised by psx_rewind_note_frame and lowered by a capture that succeeds, so a request outlasts
// polls at which no capture is possible.
int s_capture_due;
int s_load_pending;
uint32_t s_load_tick;

// Panel.
int s_open, s_sel;
// How far the panel is out: 0 is hidden, 1 is fully shown.
float s_slide;
uint32_t s_anim_t0;
int s_anim_dir;
uint32_t s_panel[REWIND_PANEL_W * REWIND_PANEL_H];
int s_panel_dirty = 1;
// Resident from the start, as the slot menu's panel is: the panel's first
// draw would otherwise fault its pages in.
struct Resident {
    Resident() { diag_resident_pages(s_panel, sizeof s_panel); }
} s_resident;
int s_left_was, s_right_was, s_acc_was, s_can_was;
uint32_t s_rep_next;
int s_rep_dir;

void (*s_loaded_hook)(void);

// The i-th listed entry, oldest first.
RwThumb& entry(uint32_t i) { return s_thumbs[(s_head + i) % s_capacity]; }
// Valid only while storage exists, since s_capacity is the divisor. With s_head 48 and a capacity
// of 50, index 3 is slot 1.
uint32_t& tick_of(uint32_t i) { return s_ticks[(s_head + i) % s_capacity]; }

uint32_t default_resume_pc(const CPUState* cpu, uint32_t hint)
{
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // 0 means the machine cannot be resumed from here; captures and loads then wait for a later
    // poll.
    return pc && psx_irq_resume_context_snapshot_safe_at(pc) && savestate_resume_pc_ok(pc) ? pc : 0;
}

int default_movie_active(void) { return gpu_display_is_depth24() || mdec_recently_active(8) ? 1 : 0; }

void default_resume_at(uint32_t pc) { psx_scheduler_resume_at(pc); }

const RewindRunHooks kDefaultRun = {psx_capture_ring_save,          default_resume_pc,
                                    default_movie_active,           boot_state_load_buffer_checked,
                                    boot_state_load_buffer_quiet,   default_resume_at};
// The capture, load and resume steps go through this table, so psx_rewind_set_run_hooks can
// replace them one by one.
RewindRunHooks s_run = kDefaultRun;

// The nearest option. The strict comparison keeps the earlier one on a tie: a depth of 75 gives
// 50, an interval of 10 gives 8. Subtracting the smaller from the larger keeps the unsigned
// distance from wrapping.
uint32_t snap_to(uint32_t v, const uint32_t* options, int n)
{
    uint32_t best = options[0];
    uint32_t best_d = v > best ? v - best : best - v;
    for (int i = 1; i < n; ++i) {
        const uint32_t d = v > options[i] ? v - options[i] : options[i] - v;
        if (d < best_d) {
            best = options[i];
            best_d = d;
        }
    }
    return best;
}

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An environment number by the atoi rule; fallback when unset or empty.
uint32_t env_number(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    // Text without a leading number gives 0, which the callers' clamps raise to their lower bound.
    return v && *v ? uint32_t(std::atoi(v)) : fallback;
}

// Decides once and keeps the answer in s_enabled; later calls return it without reading the
// environment again, until psx_rewind_reset puts -1 back. A variable that is set and not empty
// wins over the stored preference.
bool rewind_wanted()
{
    if (s_enabled >= 0)
        return s_enabled == 1;
    const char* env = std::getenv("PSX_REWIND");
    // Only the first character counts: a leading 0 means off, anything else on. With neither
    // variable nor preference, rewind is off.
    const bool on = env && *env ? env[0] != '0' : s_enabled_pref > 0;
    // Clamped first, then moved to the nearest option: 30 passes the clamp and becomes 15. The
    // movie interval below is only clamped, so 5 stays 5.
    s_interval = psx_rewind_snap_interval(
        clamp_u32(env_number("PSX_REWIND_INTERVAL", s_interval_pref > 0 ? uint32_t(s_interval_pref) : 15u), 1, 60));
    s_fmv_interval = clamp_u32(env_number("PSX_REWIND_FMV_INTERVAL", 4), 1, 16);
    s_depth = psx_rewind_snap_depth(
        clamp_u32(env_number("PSX_REWIND_DEPTH", s_depth_pref > 0 ? uint32_t(s_depth_pref) : 50u), 4, 200));
    s_enabled = on ? 1 : 0;
    return on;
}

void free_storage()
{
    // The HD blocks go first, because entry() needs the array, the head and the capacity that are
    // cleared below.
    if (s_thumbs)
        for (uint32_t i = 0; i < s_count; ++i)
            std::free(entry(i).hd_residency);
    std::free(s_thumbs);
    std::free(s_ticks);
    rbe_snap_ring_destroy(s_ring);
    s_thumbs = nullptr;
    s_ticks = nullptr;
    s_ring = nullptr;
    s_configured = 0;
    s_capacity = s_cap_depth = s_count = s_head = 0;
    s_hd_bytes = 0;
    s_sel = 0;
}

void mark_dirty() { s_panel_dirty = 1; }

void drop_oldest()
{
    if (!s_count)
        return;
    // The ring snapshot, the HD block and its share of the byte total go together; dropping only
    // some of them would leave the list out of step with the ring.
    RwThumb& t = entry(0);
    (void)rbe_snap_ring_drop_tick(s_ring, t.tick);
    std::free(t.hd_residency);
    t.hd_residency = nullptr;
    s_hd_bytes -= t.hd_size;
    t.hd_size = 0;
    s_head = (s_head + 1) % s_capacity;
    --s_count;
    // The remaining entries have all moved down by one index, so the selection follows to stay on
    // the same snapshot. At 0 it rests on the new oldest entry.
    if (s_sel > 0)
        --s_sel;
    mark_dirty();
}

// Takes ownership of hd (may be null).
void list_push(uint32_t tick, const uint32_t* px, uint8_t* hd, size_t hd_size)
{
    // A tick already listed is overwritten in place. Its old HD block is freed and taken off the
    // total here, because the assignments below replace the pointer and the size.
    RwThumb* t = nullptr;
    for (uint32_t i = 0; i < s_count; ++i)
        if (tick_of(i) == tick) {
            t = &entry(i);
            std::free(t->hd_residency);
            s_hd_bytes -= t->hd_size;
            break;
        }
    if (!t) {
        // Making room first keeps s_count within s_cap_depth, which is never above s_capacity, so
        // the new slot cannot land on a live record.
        if (s_count >= s_cap_depth)
            drop_oldest();
        t = &entry(s_count);
        tick_of(s_count) = tick;
        // A new entry takes the selection with it, so the newest snapshot is the selected one.
        s_sel = int(s_count);
        ++s_count;
    }
    t->tick = tick;
    std::memcpy(t->px, px, sizeof t->px);
    t->hd_residency = hd;
    t->hd_size = hd ? hd_size : 0;
    s_hd_bytes += t->hd_size;
    // This can drop several entries, even the one just added when its block alone exceeds the
    // limit.
    while (s_hd_bytes > REWIND_MAX_HD_BYTES && s_count)
        drop_oldest();
    mark_dirty();
}

// Lowers the depth when its snapshots, with the ring's spare buffer and
// the one a capture writes before the oldest goes, would pass the cap.
void apply_byte_cap(size_t snap_bytes)
{
    if (!snap_bytes)
        return;
    const size_t fit = REWIND_MAX_RING_BYTES / snap_bytes;
    // Two buffers are held back: room for 10 snapshots allows a depth of 8, and room for 2 or
    // fewer still allows 1.
    const uint32_t allowed = fit > 2 ? uint32_t(fit > 0xFFFFFFFFu ? 0xFFFFFFFFu : fit - 2) : 1u;
    // The depth only goes down here; the next configure sets it afresh from s_depth.
    if (allowed >= s_cap_depth)
        return;
    std::fprintf(stderr, "tarnwheel: rewind depth %u lowered to %u: %zu-byte snapshots within the %zu MiB cap\n",
                 s_cap_depth, allowed, snap_bytes, REWIND_MAX_RING_BYTES >> 20);
    s_cap_depth = allowed;
    rbe_snap_ring_set_keep(s_ring, s_cap_depth);
    while (s_count > s_cap_depth)
        drop_oldest();
}

void do_capture(const CPUState* cpu, uint32_t hint)
{
    const uint32_t pc = s_run.resume_pc(cpu, hint);
    if (!pc)
        return;  // stays due
    const uint32_t tick = s_frame;
    // The resume pc goes into a copy, so the running CPU state is left as it is.
    CPUState c = *cpu;
    c.pc = pc;
    // A failed capture also leaves s_capture_due set, and the next poll tries again.
    if (!s_run.capture(s_ring, tick, &c, s_bios, s_entry))
        return;
    size_t snap_bytes = 0;
    (void)rbe_snap_ring_peek(s_ring, tick, &snap_bytes);
    // Static, which keeps the pixels off the stack but makes this function unfit for nested or
    // concurrent calls.
    static uint32_t px[kThumbPixels];
    savestate_thumb_pixels(px, 0);
    uint8_t* hd = nullptr;
    size_t hd_size = 0;
    (void)savestate_hd_residency_capture(&hd, &hd_size);
    // hd belongs to the list from here on and must not be freed in this function.
    list_push(tick, px, hd, hd_size);
    // Checked after each capture, since the size of a snapshot is known only once one has been
    // taken.
    apply_byte_cap(snap_bytes);
    s_last_capture_frame = s_frame;
    s_capture_due = 0;
}

void start_anim(int dir)
{
    s_anim_dir = dir;
    // 0 means the clock has not started; psx_rewind_present_tick sets it on its next call, so time
    // before that does not shorten the slide.
    s_anim_t0 = 0;
}

void close_panel()
{
    if (!s_open)
        return;
    // s_slide is left alone, so the panel goes on being drawn while it slides out.
    s_open = 0;
    start_anim(-1);
}

int list_index_of(uint32_t tick)
{
    for (uint32_t i = 0; i < s_count; ++i)
        if (tick_of(i) == tick)
            return int(i);
    return -1;
}

void do_load(CPUState* cpu, uint32_t tick)
{
    // The legacy scheduler's host-fiber contexts are not in a state.
    if (!cpu || !s_ring || !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "tarnwheel: rewind load needs HLE scheduler\n");
        return;
    }
    size_t size = 0;
    const uint8_t* snap = rbe_snap_ring_peek(s_ring, tick, &size);
    // A tick the ring no longer holds ends the load with nothing changed.
    if (!snap)
        return;
    uint8_t* rollback = nullptr;
    size_t rollback_len = 0;
    // The running machine is saved before the load is tried, so that a load that fails can be
    // undone. Without this copy the load is not attempted.
    if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_len)) {
        std::free(rollback);
        std::fprintf(stderr, "tarnwheel: rewind load of F%u skipped: no rollback copy\n", tick);
        return;
    }
    uint8_t* rollback_hd = nullptr;
    size_t rollback_hd_size = 0;
    (void)savestate_hd_residency_capture(&rollback_hd, &rollback_hd_size);

    // On failure the machine and its HD residency are put back, and the history stays whole,
    // because newer entries are dropped only after a load has succeeded.
    if (!s_run.load_checked(snap, size, s_bios, s_entry, cpu, savestate_resume_pc_ok)) {
        (void)s_run.load_quiet(rollback, rollback_len, s_bios, s_entry, cpu);
        if (rollback_hd)
            (void)savestate_hd_residency_apply(rollback_hd, rollback_hd_size);
        std::free(rollback);
        std::free(rollback_hd);
        return;
    }
    std::free(rollback);
    std::free(rollback_hd);

    (void)rbe_snap_ring_drop_after(s_ring, tick);
    // Ticks rise through the list: the newer entries are its end.
    while (s_count && tick_of(s_count - 1) > tick) {
        // Entries leave from the end here, so s_head stays put and the indices of the older ones
        // do not change.
        RwThumb& t = entry(s_count - 1);
        std::free(t.hd_residency);
        t.hd_residency = nullptr;
        s_hd_bytes -= t.hd_size;
        t.hd_size = 0;
        --s_count;
    }
    if (s_sel >= int(s_count))
        s_sel = s_count ? int(s_count) - 1 : 0;
    mark_dirty();
    // Counting resumes from the loaded tick: after loading tick 300 with an interval of 15, the
    // next capture falls due at 315, above every tick still listed.
    s_frame = s_last_capture_frame = tick;
    s_capture_due = 0;

    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    if (s_loaded_hook)
        s_loaded_hook();
    // The HD residency is kept in the list, apart from the ring's snapshot, so it needs its own
    // step. An entry without any leaves the current residency alone.
    const int at = list_index_of(tick);
    if (at >= 0 && entry(uint32_t(at)).hd_residency)
        (void)savestate_hd_residency_apply(entry(uint32_t(at)).hd_residency, entry(uint32_t(at)).hd_size);
    host_osd_push("Rewind loaded", 1200);
    // Resuming comes last, once the clock, the interrupts, the disc drive, the loaded hook and the
    // HD residency have been brought in line with the restored state.
    s_run.resume_at(cpu->pc);
}

int card_x(int i)
{
    // The selected card is always at x 260 and, being 120 wide, is centred on 320. The others are
    // 106 apart; those to its right move 24 further, the extra width of the selected card. With
    // card 5 selected, card 4 spans 154 to 250 and card 6 starts at 390, a gap of 10 on both
    // sides.
    int x = 320 - s_sel * 106 - 60 + i * 106;
    if (i > s_sel)
        x += 24;
    return x;
}

void redraw_panel()
{
    OverlayImage img = {s_panel, REWIND_PANEL_W, REWIND_PANEL_H};
    overlay_fill(&img, 0xE0101218u);
    overlay_text(&img, 12, 8, "REWIND", 0xFFFFD24Du);
    char line[64];
    if (s_count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, s_count, tick_of(uint32_t(s_sel)));
        overlay_text(&img, 120, 8, line, 0xFFE8E8E8u);
    } else {
        overlay_text(&img, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    }
    const uint32_t bg = 0xE0101218u;
    overlay_glyph(&img, OVERLAY_GLYPH_DPAD, 12, 154, bg);
    overlay_text(&img, 36, 159, "SEEK", 0xFFE2E5EBu);
    overlay_glyph(&img, OVERLAY_GLYPH_CROSS, 116, 154, bg);
    overlay_text(&img, 140, 159, "LOAD", 0xFFE2E5EBu);
    overlay_glyph(&img, OVERLAY_GLYPH_CIRCLE, 216, 154, bg);
    overlay_text(&img, 240, 159, "CLOSE", 0xFFE2E5EBu);
    std::snprintf(line, sizeof line, "%s MENU", overlay_hotkey_label(OVERLAY_HOTKEY_REWIND, "F8"));
    overlay_text(&img, 512, 159, line, 0xFFAAAAAAu);
    for (int i = 0; i < int(s_count); ++i) {
        const bool sel = i == s_sel;
        const int w = sel ? 120 : 96, h = sel ? 90 : 72;
        const int x = card_x(i), y = sel ? 20 : 28;
        // Only cards wholly outside the panel are skipped; one that is partly in view is still
        // drawn.
        if (x + w <= 0 || x >= REWIND_PANEL_W)
            continue;
        const int f = sel ? 3 : 1;
        // The frame is a filled rectangle, so it must be drawn before the thumbnail that covers
        // all but its border.
        overlay_rect(&img, x - f, y - f, w + 2 * f, h + 2 * f, sel ? 0xFFFFD24Du : 0xFF3A3A3Au);
        overlay_thumb(&img, entry(uint32_t(i)).px, x, y, w, h, false);
    }
    s_panel_dirty = 0;
}

}  // namespace

void psx_rewind_set_run_hooks(const RewindRunHooks* hooks)
{
    // Starting from the defaults keeps hooks of an earlier call from lingering. A null table, or a
    // null entry in it, means the default.
    s_run = kDefaultRun;
    if (!hooks)
        return;
    if (hooks->capture)
        s_run.capture = hooks->capture;
    if (hooks->resume_pc)
        s_run.resume_pc = hooks->resume_pc;
    if (hooks->movie_active)
        s_run.movie_active = hooks->movie_active;
    if (hooks->load_checked)
        s_run.load_checked = hooks->load_checked;
    if (hooks->load_quiet)
        s_run.load_quiet = hooks->load_quiet;
    if (hooks->resume_at)
        s_run.resume_at = hooks->resume_at;
}

void psx_rewind_set_loaded_hook(void (*loaded)(void)) { s_loaded_hook = loaded; }

extern "C" {

uint32_t psx_rewind_snap_depth(uint32_t depth)
{
    static const uint32_t kOptions[] = {50, 100, 150, 200};
    return snap_to(depth, kOptions, 4);
}

uint32_t psx_rewind_snap_interval(uint32_t interval)
{
    static const uint32_t kOptions[] = {1, 4, 8, 12, 15};
    return snap_to(interval, kOptions, 5);
}

void psx_rewind_set_enabled(int enabled)
{
    // The preference is always stored, but the live flag changes only if the decision has been
    // made and PSX_REWIND does not override it. No storage is made here, so switching on after a
    // configure that declined takes effect at the next configure.
    s_enabled_pref = enabled ? 1 : 0;
    const char* env = std::getenv("PSX_REWIND");
    if (env && *env)
        return;
    if (s_enabled >= 0)
        s_enabled = s_enabled_pref;
}

void psx_rewind_set_depth(int depth)
{
    // Negative values count as 0 and so become the smallest option, 50.
    const uint32_t d = psx_rewind_snap_depth(depth < 0 ? 0u : uint32_t(depth));
    s_depth_pref = int(d);
    // After the settings have been read this changes s_depth for the next configure; the ring and
    // list in use keep their size.
    if (s_enabled >= 0)
        s_depth = d;
}

void psx_rewind_set_interval(int interval)
{
    const uint32_t v = psx_rewind_snap_interval(interval < 0 ? 0u : uint32_t(interval));
    s_interval_pref = int(v);
    // Unlike the depth, a new interval applies from the next counted frame, as nothing is sized by
    // it.
    if (s_enabled >= 0)
        s_interval = v;
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc)
{
    // Releases the storage of an earlier session and resets the counters, so configure can be
    // called again at any time.
    psx_rewind_shutdown();
    if (!rewind_wanted())
        return;
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_ring = rbe_snap_ring_create(s_depth);
    rbe_snap_ring_set_warming(s_ring, 1);
    s_thumbs = static_cast<RwThumb*>(std::calloc(s_depth, sizeof(RwThumb)));
    s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
    if (!s_ring || !s_thumbs || !s_ticks) {
        free_storage();
        std::fprintf(stderr, "tarnwheel: rewind alloc failed — disabled\n");
        // Later configures decline too, until psx_rewind_set_enabled or psx_rewind_reset changes
        // the flag.
        s_enabled = 0;
        return;
    }
    s_capacity = s_cap_depth = s_depth;
    s_configured = 1;
    // The snapshot buffers and the thumbnails' pages are made ready off
    // this thread before the captures would fault them in.
    psx_capture_ring_warm(s_ring, REWIND_MAX_RING_BYTES);
    diag_resident_pages(s_thumbs, size_t(s_depth) * sizeof(RwThumb));
    // The GPU's written rows let each capture copy only the VRAM rows that
    // changed since the buffer it reuses.
    s_vram_tracking_was = gpu_vram_dirty_tracking();
    if (!s_vram_tracking_was)
        gpu_vram_dirty_set_tracking(1);
    std::fprintf(stderr, "tarnwheel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
                 s_fmv_interval, s_depth, double(s_interval) * s_depth / 60.0);
}

void psx_rewind_shutdown(void)
{
    // Must come before free_storage, which clears s_configured.
    if (s_configured && s_vram_tracking_was == 0)
        gpu_vram_dirty_set_tracking(0);
    s_vram_tracking_was = -1;
    free_storage();
    s_open = s_sel = 0;
    s_slide = 0;
    s_anim_t0 = 0;
    s_anim_dir = 0;
    s_left_was = s_right_was = s_acc_was = s_can_was = 0;
    s_rep_next = 0;
    s_rep_dir = 0;
    s_frame = 0;
    s_last_capture_frame = kNoFrame;
    s_capture_due = s_load_pending = 0;
    s_load_tick = 0;
    s_panel_dirty = 1;
}

// Empties the history but keeps the storage and the frame count. A pending load is cancelled
// because its snapshot is gone, and the next counted frame makes a capture due. Returns how many
// entries were listed.
uint32_t psx_rewind_discard_history(void)
{
    const uint32_t n = s_count;
    while (s_count)
        drop_oldest();
    if (s_ring)
        rbe_snap_ring_clear(s_ring);
    s_sel = 0;
    s_load_pending = 0;
    s_last_capture_frame = kNoFrame;
    mark_dirty();
    return n;
}

void psx_rewind_set_title_blocked(int blocked)
{
    s_title_blocked = blocked ? 1 : 0;
    // Blocking cancels a due capture and closes the panel; the snapshots already listed stay.
    if (s_title_blocked) {
        s_capture_due = 0;
        close_panel();
    }
}

int psx_rewind_title_blocked(void) { return s_title_blocked; }

void psx_rewind_note_frame(void)
{
    // The count stands still in these cases, so time spent in the open panel does not bring the
    // next capture nearer.
    if (!psx_rewind_enabled() || s_open || psx_netplay_active() || s_title_blocked)
        return;
    ++s_frame;
    // The movie interval is used only when it is not longer than the normal one: with a normal
    // interval of 1 and a movie interval of 4, captures stay at 1.
    const uint32_t interval =
        s_fmv_interval <= s_interval && s_run.movie_active() ? s_fmv_interval : s_interval;
    if (s_last_capture_frame == kNoFrame || s_frame - s_last_capture_frame >= interval)
        s_capture_due = 1;
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc)
{
    if (!psx_rewind_enabled() || !psx_mod_snapshot_ready())
        return;
    if (s_load_pending) {
        // A load waits for a poll with a usable resume pc, just as a capture does.
        if (!cpu || !s_run.resume_pc(cpu, resume_pc))
            return;
        // Cleared before the load, so one that fails is not tried again at every poll.
        s_load_pending = 0;
        close_panel();
        do_load(cpu, s_load_tick);
        return;
    }
    if (s_capture_due && cpu && !s_open && !psx_netplay_active() && !s_title_blocked)
        do_capture(cpu, resume_pc);
}

int psx_rewind_toggle(void)
{
    if (!psx_rewind_enabled()) {
        host_osd_push("Rewind is off — enable it in Settings", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_open) {
        close_panel();
        return 1;
    }
    if (s_title_blocked) {
        host_osd_push("Rewind is off in this mode", 1500);
        return 0;
    }
    s_open = 1;
    start_anim(1);
    // All buttons start out as held, so one still down from opening the panel does nothing until
    // it is released and pressed again.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    s_sel = s_count ? int(s_count) - 1 : 0;
    mark_dirty();
    host_osd_push(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

void psx_rewind_cancel(void) { close_panel(); }

void psx_rewind_accept(void)
{
    if (!s_open || !s_count)
        return;
    // Only the request is recorded here; psx_rewind_poll does the load. The tick is kept, not the
    // index, because an index shifts when the oldest entry is dropped.
    s_load_tick = tick_of(uint32_t(s_sel));
    s_load_pending = 1;
    close_panel();
}

void psx_rewind_move(int delta)
{
    if (!s_open || !s_count)
        return;
    // The selection stops at either end and does not wrap: from 2, a delta of -5 gives 0.
    int sel = s_sel + delta;
    if (sel < 0)
        sel = 0;
    if (sel >= int(s_count))
        sel = int(s_count) - 1;
    if (sel != s_sel) {
        s_sel = sel;
        mark_dirty();
    }
}

// Turns held buttons into presses and repeats. It returns the time of the next repeat, or now_ms
// when none is scheduled.
uint32_t psx_rewind_nav_held(int left_down, int right_down, int accept_down, int cancel_down, uint32_t now_ms)
{
    if (!s_open)
        return now_ms;
    const bool left = left_down != 0, right = right_down != 0;
    const bool left_press = left && !s_left_was, right_press = right && !s_right_was;
    const bool acc_press = accept_down && !s_acc_was, can_press = cancel_down && !s_can_was;
    // Updated before any of the returns below, so a button that stays down counts as one press.
    // Cancel is handled before accept when both arrive together.
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept_down != 0;
    s_can_was = cancel_down != 0;
    if (can_press) {
        psx_rewind_cancel();
        return now_ms;
    }
    if (acc_press) {
        psx_rewind_accept();
        return now_ms;
    }
    if (left_press || right_press) {
        // A press moves at once and arms the repeat: pressed at 1000 ms and held, it moves again
        // at 1280, 1350 and 1420.
        s_rep_dir = left_press ? -1 : 1;
        psx_rewind_move(s_rep_dir);
        s_rep_next = now_ms + kRepeatFirstMs;
        return s_rep_next;
    }
    if (!left && !right) {
        s_rep_dir = 0;
        return now_ms;
    }
    // Only a direction a press armed repeats (keys held when the panel
    // opened never do); left wins while both are held.
    const int held = left ? -1 : 1;
    if (held != s_rep_dir)
        return now_ms;
    // The signed difference keeps the comparison right when the 32-bit millisecond count wraps.
    if (int32_t(now_ms - s_rep_next) >= 0) {
        psx_rewind_move(s_rep_dir);
        // A late call makes one step and does not catch up: due at 1280 but called at 1400, the
        // next time would be 1350, already past, so it becomes 1470.
        s_rep_next += kRepeatMs;
        if (int32_t(now_ms - s_rep_next) >= 0)
            s_rep_next = now_ms + kRepeatMs;
    }
    return s_rep_next;
}

void psx_rewind_present_tick(uint32_t now_ms)
{
    if (!s_anim_dir)
        return;
    // A start at time 0 is stored as 1, because 0 means not started.
    if (!s_anim_t0)
        s_anim_t0 = now_ms ? now_ms : 1;
    // A clock that reads earlier than the start holds the slide at its beginning.
    float t = float(now_ms - s_anim_t0) / kSlideMs;
    if (now_ms < s_anim_t0 || t < 0)
        t = 0;
    if (t > 1)
        t = 1;
    // Both directions move fast first and slow down at the end: after 90 of the 180 ms, opening
    // has reached 0.75 and closing 0.25. Close to the end the value is set exactly and the
    // animation stops.
    const float a = 1.0f - t;
    if (s_anim_dir > 0) {
        s_slide = 1.0f - a * a;
        if (s_slide >= 0.999f) {
            s_slide = 1.0f;
            s_anim_dir = 0;
        }
    } else {
        s_slide = a * a;
        if (s_slide <= 0.001f) {
            s_slide = 0.0f;
            s_anim_dir = 0;
        }
    }
}

float psx_rewind_slide(void) { return s_slide; }

// Stays 1 after closing until the slide has finished, so the caller keeps presenting and the
// animation can run out.
int psx_rewind_needs_present(void) { return s_open || s_slide > 0.01f || s_anim_dir != 0 ? 1 : 0; }

int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h)
{
    // At the very start of the slide there is no image yet although a present is still needed. The
    // outputs are cleared, and each pointer may be null.
    if (!psx_rewind_needs_present() || s_slide <= 0.01f) {
        if (pixels)
            *pixels = nullptr;
        if (w)
            *w = 0;
        if (h)
            *h = 0;
        return 0;
    }
    // Redrawn only when something changed. The caller gets the static panel buffer itself, whose
    // contents change at a later redraw.
    if (s_panel_dirty)
        redraw_panel();
    if (pixels)
        *pixels = s_panel;
    if (w)
        *w = REWIND_PANEL_W;
    if (h)
        *h = REWIND_PANEL_H;
    return 1;
}

// Being switched on is not enough: without storage from a successful configure this stays 0.
int psx_rewind_enabled(void) { return s_enabled == 1 && s_configured && s_ring ? 1 : 0; }
int psx_rewind_is_open(void) { return s_open; }
uint32_t psx_rewind_snap_count(void) { return s_count; }
size_t psx_rewind_hd_residency_bytes(void) { return s_hd_bytes; }
uint32_t psx_rewind_interval(void) { return s_interval; }
uint32_t psx_rewind_fmv_interval(void) { return s_fmv_interval; }
// While configured this is the depth in effect, which the byte cap may have lowered below the
// setting.
uint32_t psx_rewind_depth(void) { return s_configured ? s_cap_depth : s_depth; }
int psx_rewind_selection(void) { return s_sel; }
uint32_t psx_rewind_tick_at(uint32_t index) { return index < s_count ? tick_of(index) : 0; }
const uint32_t* psx_rewind_thumb_at(uint32_t index) { return index < s_count ? entry(index).px : nullptr; }
int psx_rewind_load_pending(void) { return s_load_pending; }

void psx_rewind_reset(void)
{
    // Shutdown comes first, as it restores the VRAM tracking and frees the storage. With s_enabled
    // back at -1, the next configure reads the environment and preferences again.
    psx_rewind_shutdown();
    s_enabled = s_enabled_pref = -1;
    s_interval = 15;
    s_interval_pref = -1;
    s_fmv_interval = 4;
    s_depth = 50;
    s_depth_pref = -1;
    s_title_blocked = 0;
    s_run = kDefaultRun;
    s_loaded_hook = nullptr;
}
}
