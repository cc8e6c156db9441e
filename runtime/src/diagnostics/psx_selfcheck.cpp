// The determinism self-check.
//
// A window: from SC_IDLE at the interval, SC_SAVE_WAIT until a poll (a
// basic-block boundary) finds a safe resume PC and snapshots the machine;
// SC_RECORD for span frames, keeping at each frame's end the pads noted
// that frame, the digests and the pc; then for each re-simulation
// SC_LOAD_WAIT until the end of a host frame, where the snapshot is loaded
// and the guest resumed through the scheduler's escape (the load never
// returns), and SC_REPLAY for span frames fed the recorded pads. Priming
// passes are not compared; pass 1 is compared with the recording (drift,
// reported only), pass 2 with pass 1 (cold) and pass 3 with pass 2 (warm:
// a mismatch fails the window). The combined core value, the mod part and
// the SIO meta part are never compared. The fault switch flips one bit of
// pass 1's RAM digest at frame span / 2, which shows as one cold mismatch.
//
// Idle skipping stays off while the check is on (the idle-skip decision
// asks psx_selfcheck_enabled); a window also turns the player's switch off
// and freezes overlay loading, and both go back to what they were when
// the window ends (report, cancel or netplay), not to a fixed value. The frame counter s_frame_count
// is set back to the snapshot's at every load so that re-simulated frames
// carry the live run's numbers; g_host_frames_run never moves back.
//
// The masher (PSX_RB_SELFCHECK_MASH) presses pseudo-random buttons for
// player 1 outside re-simulations, advancing at most once per frame
// boundary, so recordings hold input and re-simulations replay it.
#include "psx_selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"

namespace {

constexpr uint32_t kFirstWindow = 900;
constexpr uint32_t kArmFrames = 10;
constexpr size_t kPartsText = 128;
constexpr int kGprListMax = 12;

const uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

PsxSelfcheckServices s_svc;
bool s_have_svc;

int s_phase = SC_OFF;

// Settings.
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_rng = 12648430;
int s_fault, s_mash;

CPUState* s_cpu;
uint32_t s_bios_checksum, s_entry_pc;

uint32_t s_boundary, s_next_window, s_window_no, s_arm_deadline;
uint8_t* s_blob;
size_t s_blob_len;
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_host_frame;

ScRow s_staged[SC_PAD_SLOTS];
ScBoundary s_rec[SC_SPAN_MAX];
uint32_t s_rec_pc[SC_SPAN_MAX];
ScBoundary s_r1[SC_SPAN_MAX];
uint32_t s_r1_gpr[SC_SPAN_MAX][32];
uint64_t s_r1_cyc[SC_SPAN_MAX];
uint32_t s_r1_csv[SC_SPAN_MAX];
uint32_t s_r1_pc[SC_SPAN_MAX];

uint32_t s_pass, s_prime_left, s_replay_idx;
int s_warming;
uint32_t s_drift, s_drift_first_idx;
char s_drift_parts[kPartsText];
uint32_t s_cold_mismatches, s_cold_first_idx, s_mismatches, s_first_bad_idx;
uint32_t s_windows_pass, s_windows_fail;
int s_load_after_present;

int s_post_load_r1_valid;
ScBoundary s_post_load_r1;
uint32_t s_post_load_r1_gpr[32];
uint32_t s_post_load_r1_pc;
uint64_t s_post_load_r1_cyc, s_post_load_r1_host_frame;

uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_hold_left, s_mash_latched_boundary = 0xFFFFFFFFu, s_mash_edges;

// What a window changed, to put back when it ends.
bool s_window_holds;
int s_saved_idle_skip, s_saved_overlays_frozen;

bool netplay_active() { return s_svc.netplay_active && s_svc.netplay_active(); }

uint32_t setting(const char* name, uint32_t def, uint32_t lo, uint32_t hi)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return def;
    const unsigned long long n = std::strtoull(v, nullptr, 10);
    return n < lo ? lo : n > hi ? hi : (uint32_t)n;
}

void flush() { std::fflush(stderr); }

void free_blob()
{
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

void hold_window()
{
    if (s_window_holds)
        return;
    s_window_holds = true;
    s_saved_idle_skip = s_svc.idle_skip_get();
    s_svc.idle_skip_set(0);
    s_saved_overlays_frozen = s_svc.overlays_frozen();
    s_svc.overlays_freeze(1);
}

void release_window()
{
    if (!s_window_holds)
        return;
    s_window_holds = false;
    s_svc.idle_skip_set(s_saved_idle_skip);
    s_svc.overlays_freeze(s_saved_overlays_frozen);
}

void schedule_next() { s_next_window = s_boundary + s_interval; }

void cancel(const char* reason)
{
    std::fprintf(stderr, "tarnwheel: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    flush();
    free_blob();
    release_window();
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = SC_IDLE;
    schedule_next();
}

void arm_load()
{
    s_phase = SC_LOAD_WAIT;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + kArmFrames;
}

void capture(ScBoundary* out)
{
    std::memset(out, 0, sizeof *out);
    if (!s_cpu)
        return;
    CPUState copy = *s_cpu;
    copy.pc = 0;
    s_svc.digests(&copy, out);
    std::memset(out->rows, 0, sizeof out->rows);
}

void gpr_diff(const char* tag, const uint32_t* ref, const uint32_t* now)
{
    char list[512];
    size_t len = 0;
    list[0] = '\0';
    int n = 0;
    for (int r = 0; r < 32; ++r) {
        if (ref[r] == now[r])
            continue;
        if (n < kGprListMax && len < sizeof list) {
            const int w = std::snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r],
                                        now[r]);
            if (w > 0)
                len += (size_t)w;
        }
        ++n;
    }
    std::fprintf(stderr, "tarnwheel: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? list : "(none)",
                 n > kGprListMax ? " ..." : "");
}

void irq_contexts(const char* tag)
{
    if (s_svc.irq_contexts)
        s_svc.irq_contexts(tag);
}

// The first of five candidates that a load can resume at.
bool safe_resume_pc(uint32_t pc)
{
    if (!s_svc.dispatchable(pc) || (pc & 3) || pc == 0x80000080u || pc == 0xBFC00180u || pc == 0x80000000u)
        return false;
    if ((pc >> 20) == 0xBFCu)
        return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000 && phys < s_svc.ram_bytes();
}

void take_snapshot(CPUState* cpu, uint32_t resume_pc)
{
    const uint32_t candidates[5] = {resume_pc, s_svc.last_irq_check_pc(), s_svc.compiled_irq_resume_pc(),
                                    cpu->gpr[31], cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (safe_resume_pc(c)) {
            pc = c;
            break;
        }
    if (!pc)
        return;
    CPUState copy = *cpu;
    copy.pc = pc;
    free_blob();
    if (!s_svc.save(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len) || !s_blob) {
        free_blob();
        cancel("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = s_svc.cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = SC_RECORD;
    std::fprintf(stderr, "tarnwheel: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
                 (unsigned long long)s_snap_host_frame, pc != resume_pc ? " (picked)" : "");
    flush();
}

void print_load_line(const char* via)
{
    ScAmbient a{};
    if (s_svc.ambient)
        s_svc.ambient(&a);
    const int pass = s_warming ? 0 : (int)s_pass + 1;
    const int idle = s_svc.idle_skip_get();
    std::fprintf(stderr,
                 "tarnwheel: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, pass, via, a.dirty_resume, a.irq_resume, a.irq_chk_pc,
                 (unsigned long long)a.irq_chk_cyc, (unsigned long long)a.tot_chk, a.fast_m, a.code_gen,
                 (unsigned long long)a.stores, (unsigned long long)a.irqctx, a.ls_sup, a.ls_mode, idle > 0 ? 1 : 0,
                 s_svc.overlay_count(), a.txt_div, (unsigned long long)a.kb_clean, (unsigned long long)a.kb_mism);
}

void clear_window_counters()
{
    s_mismatches = s_first_bad_idx = 0;
    s_cold_mismatches = s_cold_first_idx = 0;
    s_drift = s_drift_first_idx = 0;
    s_drift_parts[0] = '\0';
    s_post_load_r1_valid = 0;
}

void post_load_compare(const ScBoundary& now)
{
    const int ovl = s_svc.overlay_count(), frozen = s_svc.overlays_frozen();
    if (s_pass == 1) {
        s_post_load_r1 = now;
        std::memcpy(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr);
        s_post_load_r1_pc = s_cpu->pc;
        s_post_load_r1_cyc = s_svc.cycle_count();
        s_post_load_r1_host_frame = s_frame_count;
        s_post_load_r1_valid = 1;
        std::fprintf(stderr,
                     "tarnwheel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, s_cpu->pc, s_span, now.core.core, now.core.ram, now.core.cpu, now.core.clock_irq,
                     (unsigned long long)s_post_load_r1_cyc, (unsigned long long)s_frame_count, ovl, frozen);
        return;
    }
    if (!s_post_load_r1_valid)
        return;
    char parts[kPartsText];
    const int n = psx_selfcheck_compare(&s_post_load_r1, &now, parts, sizeof parts);
    const ScBoundary& r = s_post_load_r1;
    std::fprintf(stderr,
                 "tarnwheel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                 "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                 "freeze=%d\n",
                 s_window_no, (int)s_pass, s_cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                 r.core.core, now.core.core, r.core.ram, now.core.ram, r.core.cpu, now.core.cpu, r.core.clock_irq,
                 now.core.clock_irq, (unsigned long long)s_post_load_r1_cyc,
                 (unsigned long long)s_svc.cycle_count(), (unsigned long long)s_post_load_r1_host_frame,
                 (unsigned long long)s_frame_count, ovl, frozen);
    char tag[48];
    if (n) {
        std::snprintf(tag, sizeof tag, "win#%u post_load", s_window_no);
        gpr_diff(tag, s_post_load_r1_gpr, s_cpu->gpr);
    } else if (std::memcmp(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr) != 0) {
        std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", s_window_no);
        gpr_diff(tag, s_post_load_r1_gpr, s_cpu->gpr);
    }
    if (s_cpu->pc != s_post_load_r1_pc)
        std::fprintf(stderr, "tarnwheel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                     s_post_load_r1_pc, s_cpu->pc);
}

void do_load(const char* via)
{
    if (!s_cpu) {
        cancel("load with null cpu");
        return;
    }
    if (!s_blob || !s_blob_len) {
        cancel("no snap blob");
        return;
    }
    s_load_after_present = 0;
    print_load_line(via);
    if (!s_svc.load(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, s_cpu)) {
        cancel("snap load failed");
        return;
    }
    s_svc.resync_timing(s_cpu, s_snap_csv);
    s_frame_count = s_snap_host_frame;
    s_svc.resync_devices();
    s_replay_idx = 0;
    if (s_warming) {
        s_phase = SC_REPLAY;
        std::fprintf(stderr, "tarnwheel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n",
                     s_window_no, s_cpu->pc, s_span, via);
        flush();
        s_svc.resume_at(s_cpu->pc);
        return;
    }
    if (s_pass == 0)
        clear_window_counters();
    s_pass = s_pass ? s_pass + 1 : 1;
    s_phase = SC_REPLAY;
    ScBoundary now;
    capture(&now);
    post_load_compare(now);
    flush();
    s_svc.resume_at(s_cpu->pc);
}

void keep_pass(uint32_t idx, const ScBoundary& b)
{
    s_r1[idx] = b;
    std::memcpy(s_r1_gpr[idx], s_cpu->gpr, sizeof s_r1_gpr[idx]);
    s_r1_cyc[idx] = s_svc.cycle_count();
    s_r1_csv[idx] = s_svc.cycles_since_vblank();
    s_r1_pc[idx] = s_cpu->pc;
}

void report()
{
    char drift[160];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%.100s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    if (!s_mismatches) {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "tarnwheel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail);
    } else {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "tarnwheel: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span,
                     s_cold_first_idx, drift, s_windows_pass, s_windows_fail);
    }
    if (s_mash)
        std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fputc('\n', stderr);
    flush();
}

void end_window()
{
    free_blob();
    s_load_after_present = 0;
    release_window();
    s_phase = SC_IDLE;
    schedule_next();
}

void replay_step()
{
    if (s_svc.savestate_pending()) {
        cancel("user savestate during replay");
        return;
    }
    if (s_replay_idx >= s_span) {
        end_window();
        return;
    }
    const uint32_t idx = s_replay_idx;
    for (uint32_t s = 0; s < SC_PAD_SLOTS; ++s) {
        const ScRow& r = s_rec[idx].rows[s];
        if (!r.present)
            continue;
        ScRow apply = r;
        apply.analog = r.analog <= 3 ? r.analog : 0;
        s_svc.apply_pad((int)s, &apply);
    }
    ScBoundary fresh;
    capture(&fresh);
    if (s_warming) {
        if (++s_replay_idx < s_span)
            return;
        if (s_prime_left > 0)
            --s_prime_left;
        if (s_prime_left > 0) {
            std::fprintf(stderr, "tarnwheel: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            std::fprintf(stderr, "tarnwheel: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        flush();
        arm_load();
        return;
    }
    char parts[kPartsText];
    if (s_pass == 1) {
        std::memcpy(fresh.rows, s_rec[idx].rows, sizeof fresh.rows);
        keep_pass(idx, fresh);
        if (psx_selfcheck_compare(&s_rec[idx], &fresh, parts, sizeof parts)) {
            if (!s_drift++) {
                s_drift_first_idx = idx;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
        }
    } else if (s_pass == 2) {
        if (psx_selfcheck_compare(&s_r1[idx], &fresh, parts, sizeof parts) && !s_cold_mismatches++) {
            s_cold_first_idx = idx;
            std::fprintf(stderr, "tarnwheel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no,
                         idx, parts, s_r1_pc[idx], s_cpu->pc);
            char tag[48];
            std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", s_window_no, idx);
            gpr_diff(tag, s_r1_gpr[idx], s_cpu->gpr);
            irq_contexts(tag);
            flush();
        }
        keep_pass(idx, fresh);
    } else {
        if (psx_selfcheck_compare(&s_r1[idx], &fresh, parts, sizeof parts)) {
            const bool first = s_mismatches++ == 0;
            if (first)
                s_first_bad_idx = idx;
            const ScBoundary& r = s_r1[idx];
            const uint64_t cyc = s_svc.cycle_count();
            std::fprintf(stderr,
                         "tarnwheel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                         "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                         "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                         s_window_no, idx, parts, r.core.core, fresh.core.core, r.core.ram, fresh.core.ram,
                         r.core.cpu, fresh.core.cpu, r.core.clock_irq, fresh.core.clock_irq, r.av, fresh.av, r.cd,
                         fresh.cd, r.sio.pace, fresh.sio.pace, (unsigned long long)s_r1_cyc[idx],
                         (unsigned long long)cyc, (long long)(cyc - s_r1_cyc[idx]), s_r1_csv[idx],
                         s_svc.cycles_since_vblank(), (unsigned long long)s_frame_count, s_r1_pc[idx], s_cpu->pc);
            if (first) {
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u idx=%u", s_window_no, idx);
                gpr_diff(tag, s_r1_gpr[idx], s_cpu->gpr);
                irq_contexts(tag);
            }
            flush();
        }
    }
    if (++s_replay_idx < s_span)
        return;
    if (s_pass == 1) {
        if (s_fault) {
            s_r1[s_span / 2].core.ram ^= 1u;
            std::fprintf(stderr, "tarnwheel: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_span / 2);
            flush();
        }
        arm_load();
    } else if (s_pass == 2) {
        arm_load();
    } else {
        report();
        end_window();
    }
}

bool may_start(int defer_window)
{
    return s_boundary >= s_next_window && !defer_window && s_svc.game_started() && !s_svc.display_24bit() &&
           !s_svc.savestate_pending();
}

void record_step()
{
    const uint32_t idx = s_boundary - s_snap_boundary - 1;
    if (s_svc.savestate_pending()) {
        cancel("user savestate during record");
        return;
    }
    if (idx < s_span) {
        capture(&s_rec[idx]);
        std::memcpy(s_rec[idx].rows, s_staged, sizeof s_staged);
        s_rec_pc[idx] = s_cpu ? s_cpu->pc : 0;
    }
    std::memset(s_staged, 0, sizeof s_staged);
    if (idx + 1 >= s_span) {
        s_pass = 0;
        s_prime_left = s_prime;
        s_warming = s_prime_left > 0 ? 1 : 0;
        arm_load();
    }
}

uint32_t mash_draw()
{
    uint32_t x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (!x)
        x = 0xA5A5A5A5u;
    s_mash_rng = x;
    return x;
}

void mash_advance()
{
    const uint16_t old = s_mash_word;
    if (s_mash_hold_left > 0) {
        --s_mash_hold_left;
    } else if (mash_draw() % 100 < s_mash_rate) {
        uint16_t pressed = 0;
        const uint32_t k = mash_draw() % 3 + 1;
        for (uint32_t i = 0; i < k; ++i)
            pressed |= sc_mash_bits[mash_draw() % 12];
        if (mash_draw() % 100 < 8)
            pressed |= 0x0008;
        s_mash_word = (uint16_t)~pressed;
        s_mash_hold_left = mash_draw() % 3 + 1;
    } else {
        s_mash_word = 0xFFFF;
        s_mash_hold_left = mash_draw() % 3;
    }
    if (s_mash_word != old)
        ++s_mash_edges;
}

bool services_complete(const PsxSelfcheckServices& s)
{
    return s.hle_scheduler && s.idle_skip_get && s.idle_skip_set && s.netplay_active && s.game_started &&
           s.display_24bit && s.savestate_pending && s.overlays_frozen && s.overlays_freeze && s.overlay_count &&
           s.save && s.load && s.resync_timing && s.resync_devices && s.resume_at && s.clear_top_level_resume &&
           s.cycles_since_vblank && s.cycle_count && s.last_irq_check_pc && s.compiled_irq_resume_pc &&
           s.dispatchable && s.ram_bytes && s.digests && s.apply_pad;
}

}  // namespace

extern "C" {

void psx_selfcheck_set_services(const PsxSelfcheckServices* services)
{
    s_svc = services ? *services : PsxSelfcheckServices{};
    s_have_svc = services && services_complete(s_svc);
}

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc)
{
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    if (!on || !*on || on[0] == '0')
        return;
    if (!s_have_svc || !s_svc.hle_scheduler()) {
        std::fprintf(stderr, "tarnwheel: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        flush();
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    s_span = setting("PSX_RB_SELFCHECK_SPAN", 32, 4, SC_SPAN_MAX);
    s_fault = (int)setting("PSX_RB_SELFCHECK_FAULT", 0, 0, 1);
    s_prime = setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    s_mash = (int)setting("PSX_RB_SELFCHECK_MASH", 0, 0, 1);
    s_mash_rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    s_mash_rng = setting("PSX_RB_SELFCHECK_MASH_SEED", 12648430, 1, 4294967295u);
    s_mash_word = 0xFFFF;
    s_mash_hold_left = s_mash_edges = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    s_phase = SC_IDLE;
    s_next_window = kFirstWindow;
    // Idle skipping is off in every window; it is said once here.
    if (s_svc.idle_skip_get() != 0)
        std::fprintf(stderr, "tarnwheel: selfcheck — idle_skip forced off\n");
    std::fprintf(stderr, "tarnwheel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_rng);
    flush();
}

void psx_selfcheck_finish_frame(int defer_window)
{
    if (s_phase == SC_OFF)
        return;
    if (netplay_active()) {
        std::fprintf(stderr, "tarnwheel: selfcheck off (netplay active)\n");
        flush();
        free_blob();
        release_window();
        s_load_after_present = 0;
        s_phase = SC_OFF;
        return;
    }
    if (s_phase == SC_REPLAY)
        s_svc.clear_top_level_resume();
    ++s_boundary;
    switch (s_phase) {
    case SC_IDLE:
        if (!may_start(defer_window))
            break;
        ++s_window_no;
        std::memset(s_staged, 0, sizeof s_staged);
        hold_window();
        s_phase = SC_SAVE_WAIT;
        s_arm_deadline = s_boundary + kArmFrames;
        break;
    case SC_SAVE_WAIT:
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline)
            cancel("no BB-edge save opportunity");
        break;
    case SC_RECORD:
        record_step();
        break;
    case SC_LOAD_WAIT:
        if (s_boundary > s_arm_deadline)
            cancel("no BB-edge load opportunity");
        break;
    case SC_REPLAY:
        replay_step();
        break;
    default:
        break;
    }
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc)
{
    if ((s_phase != SC_SAVE_WAIT && s_phase != SC_LOAD_WAIT) || !cpu || netplay_active())
        return;
    if (s_phase == SC_SAVE_WAIT)
        take_snapshot(cpu, resume_pc);
    else if (!s_load_after_present)
        do_load("poll");
}

void psx_selfcheck_flush_load(void)
{
    if (s_phase == SC_LOAD_WAIT && s_load_after_present && !netplay_active())
        do_load("present");
}

void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t analog)
{
    if ((s_phase != SC_SAVE_WAIT && s_phase != SC_RECORD) || slot < 0 || slot >= (int)SC_PAD_SLOTS)
        return;
    s_staged[slot] = ScRow{buttons, lx, ly, rx, ry, analog, 1};
}

int psx_selfcheck_mash_override(uint16_t* out_buttons)
{
    if (!s_mash || !out_buttons || s_phase == SC_OFF || s_phase == SC_LOAD_WAIT || s_phase == SC_REPLAY)
        return 0;
    if (s_mash_latched_boundary != s_boundary) {
        s_mash_latched_boundary = s_boundary;
        mash_advance();
    }
    *out_buttons = s_mash_word;
    return 1;
}

int psx_selfcheck_enabled(void) { return s_phase != SC_OFF; }
int psx_selfcheck_input_locked(void) { return s_phase >= SC_RECORD; }
int psx_selfcheck_replay_input(void) { return s_phase == SC_LOAD_WAIT || s_phase == SC_REPLAY; }
int psx_selfcheck_resim_active(void) { return s_phase >= SC_RECORD; }
int psx_selfcheck_defer_present(void) { return s_phase >= SC_SAVE_WAIT; }

int psx_selfcheck_phase(void) { return s_phase; }
uint32_t psx_selfcheck_windows_passed(void) { return s_windows_pass; }
uint32_t psx_selfcheck_windows_failed(void) { return s_windows_fail; }

void psx_selfcheck_settings(uint32_t* interval, uint32_t* span, int* fault, uint32_t* prime, int* mash,
                            uint32_t* mash_rate, uint32_t* mash_seed)
{
    if (interval)
        *interval = s_interval;
    if (span)
        *span = s_span;
    if (fault)
        *fault = s_fault;
    if (prime)
        *prime = s_prime;
    if (mash)
        *mash = s_mash;
    if (mash_rate)
        *mash_rate = s_mash_rate;
    if (mash_seed)
        *mash_seed = s_mash_rng;
}

void psx_selfcheck_reset(void)
{
    if (s_have_svc)
        release_window();
    free_blob();
    s_window_holds = false;
    s_phase = SC_OFF;
    s_interval = 600;
    s_span = 32;
    s_prime = 1;
    s_mash_rate = 75;
    s_mash_rng = 12648430;
    s_fault = s_mash = 0;
    s_cpu = nullptr;
    s_bios_checksum = s_entry_pc = 0;
    s_boundary = s_next_window = s_window_no = s_arm_deadline = 0;
    s_snap_boundary = s_snap_csv = 0;
    s_snap_host_frame = 0;
    s_pass = s_prime_left = s_replay_idx = 0;
    s_warming = 0;
    clear_window_counters();
    s_windows_pass = s_windows_fail = 0;
    s_load_after_present = 0;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = s_mash_edges = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    std::memset(s_staged, 0, sizeof s_staged);
}

int psx_selfcheck_compare(const ScBoundary* a, const ScBoundary* b, char* names, size_t cap)
{
    if (names && cap)
        names[0] = '\0';
    if (!a || !b)
        return 0;
    struct Part {
        uint32_t x, y;
        const char* name;
    };
    const Part parts[] = {
        {a->core.cpu, b->core.cpu, "cpu"},       {a->core.clock_irq, b->core.clock_irq, "clk"},
        {a->core.timers, b->core.timers, "tim"}, {a->core.ram, b->core.ram, "ram"},
        {a->core.dirty, b->core.dirty, "dirty"}, {a->av, b->av, "av"},
        {a->aux, b->aux, "aux"},                 {a->cd, b->cd, "cd"},
        {a->spad, b->spad, "spad"},              {a->dma, b->dma, "dma"},
        {a->sio.regs, b->sio.regs, "sioR"},      {a->sio.pads, b->sio.pads, "sioP"},
        {a->sio.mc, b->sio.mc, "sioM"},          {a->sio.pace, b->sio.pace, "sioT"},
    };
    int n = 0;
    size_t len = 0;
    for (const Part& p : parts) {
        if (p.x == p.y)
            continue;
        if (names && cap && len + 1 < cap) {
            const int w = std::snprintf(names + len, cap - len, "%s%s", n ? "," : "", p.name);
            if (w > 0)
                len = len + (size_t)w < cap ? len + (size_t)w : cap - 1;
        }
        ++n;
    }
    return n;
}
}
