// Save-state requests and the emulator-thread poll that carries them out.
#include "states/savestate_requests.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controllers/memcard.h"
#include "cpu_state.h"
#include "dynamic/func_override.h"
#include "host/host_json_cut.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_state.h"
#include "machine/psx_run_flags.h"
#include "machine/psx_threads.h"
#include "media/cdrom.h"
#include "mods/mod_snapshot.h"
#include "netplay/mod_netplay_profile.h"
#include "psx_scheduler.h"
#include "states/boot_state.h"
#include "states/psx_netplay.h"
#include "states/savestate_menu.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"

namespace {

constexpr size_t kPathCap = 600;
constexpr double kSaveGiveUpMs = 2000.0;
constexpr size_t kCardBytes = 2 * MEMCARD_SIZE;

// Slot numbers, with -1 for no request. A queued blob also sets s_load_pending, to 0, because the
// poll looks at that number; s_load_blob tells the two kinds of load apart.
int s_save_pending = -1, s_load_pending = -1;
// The slot whose save is waiting for a safe PC, or -1. The time beside it is when that wait began.
int s_save_defer_slot = -1;
double s_save_defer_t0;
int s_title_blocked;

// Owned here and released by drop_blob. While it is set, poll_load takes it in place of a slot
// file.
uint8_t* s_load_blob;
size_t s_load_blob_len;
int s_load_blob_quiet;

int s_save_failed, s_load_failed, s_load_completed;
uint32_t s_last_save_pc;

uint32_t s_status_generation;
int s_status_last_ok, s_status_last_load, s_status_last_slot;
uint32_t s_status_polls;
// What the pending request is waiting for, as reported in the status JSON.
const char* s_status_wait = "";

// An anchor is a state kept in memory. It passes from pending (to be saved) to wait_load (saved,
// being loaded back). The result is 1 when ready, -1 when it failed and 0 when there is nothing to
// take.
int s_anchor_pending, s_anchor_wait_load, s_anchor_result;
uint8_t* s_anchor_blob;
size_t s_anchor_len;
uint8_t s_anchor_cards[kCardBytes];
uint32_t s_anchor_cards_mask;

savestate_checkpoint_fn s_checkpoint_fn;
int s_checkpoint_deferred_logged;

SavestateFrontendHooks s_front;
SavestateObserverHooks s_observer;

double steady_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void scheduler_resume(uint32_t pc) { psx_scheduler_resume_at(pc); }

SavestateRunHooks s_run = {steady_ms, scheduler_resume, boot_state_load_buffer_checked};

void notify(int is_load, int slot, int ok)
{
    if (s_front.notify)
        s_front.notify(is_load, slot, ok);
}

void refused(int is_load, int slot, const char* reason)
{
    if (s_front.refused)
        s_front.refused(is_load, slot, reason);
}

bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOT_COUNT; }

void drop_blob()
{
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
    s_load_blob_quiet = 0;
}

// Ends an anchor in whichever stage it is: the buffer is released and both stage flags cleared, so
// new requests are accepted again. The result is what savestate_take_anchor will report, with 0
// for nothing to report.
void drop_anchor(int result)
{
    std::free(s_anchor_blob);
    s_anchor_blob = nullptr;
    s_anchor_len = 0;
    s_anchor_pending = s_anchor_wait_load = 0;
    s_anchor_result = result;
}

bool anchor_busy() { return s_anchor_pending || s_anchor_wait_load; }

void set_pending_from_requests()
{
    // The shared flag covers checkpoints as well, unlike savestate_pending, which looks at the
    // save and load slots alone.
    g_psx_savestate_pending = (s_save_pending >= 0 || s_load_pending >= 0 || s_checkpoint_fn) ? 1 : 0;
}

// Callers clear their own request first, because the shared flag is worked out again from what is
// still pending. The generation moves on for failures too, so a watcher can tell that an operation
// ended.
void finish_status(int ok)
{
    s_status_last_ok = ok;
    ++s_status_generation;
    set_pending_from_requests();
}

// A cancelled save or load is reported as failed, so code that waits on the take functions is not
// left hanging. An anchor in progress ends with result -1.
void cancel_pending_states()
{
    if (s_save_pending >= 0 || s_save_defer_slot >= 0)
        s_save_failed = 1;
    if (s_load_pending >= 0)
        s_load_failed = 1;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_last_save_pc = 0;
    g_psx_savestate_pending = 0;
    drop_blob();
    if (anchor_busy())
        drop_anchor(-1);
}

// Guards the user's entry points. Even the host is refused here during netplay; the protocol entry
// points go straight to the inner requests and skip this test.
bool netplay_user_blocked()
{
    if (!psx_netplay_active())
        return false;
    // The host saves through the engine's synced path; a guest never does.
    if (psx_netplay_is_host())
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// The game mode and content plan allow states; else the reason is told.
bool mode_gate_refuses(int is_load, int slot)
{
    // The reasons are tried in order and the first that applies is the one told to the frontend.
    const char* reason = nullptr;
    if (!savestate_content_scope_valid())
        reason = "Save states require a verified content plan";
    else if (s_title_blocked)
        reason = "Save states are unavailable in this game mode";
    else if (!psx_mod_netplay_savestates_supported())
        reason = "Save states are unavailable in this netplay mode";
    if (!reason)
        return false;
    std::fprintf(stderr, "savestate: %s\n", reason);
    refused(is_load, slot, reason);
    return true;
}

bool not_configured(int is_load, int slot)
{
    if (savestate_configured())
        return false;
    std::fprintf(stderr, "savestate: not configured\n");
    refused(is_load, slot, "Save states are not available yet");
    return true;
}

// A restore needs the HLE scheduler, while a save does not; that is why this test appears on the
// load side and in the anchor request, which loads its own state back.
bool scheduler_refuses_restore(int is_load, int slot)
{
    if (psx_hle_scheduler_enabled())
        return false;
    std::fprintf(stderr, "savestate: this scheduler has live host-fiber contexts; load is unavailable\n");
    refused(is_load, slot, "Cannot load: this run uses the legacy thread scheduler");
    return true;
}

void begin_wait(int is_load, int slot)
{
    // Restarts the poll count and wait text for the new request. "boundary" stays until the first
    // poll reaches it, which shows in the status that no interrupt check has come round yet.
    s_status_polls = 0;
    s_status_wait = "boundary";
    g_psx_savestate_pending = 1;
    s_status_last_load = is_load;
    s_status_last_slot = slot;
}

int request_save_inner(int slot)
{
    // All refusals come before any state is changed, so a refused request leaves an earlier one as
    // it was. slot_ok is tested after the gates, so a bad slot number still lets a gate report its
    // reason.
    if (anchor_busy() || mode_gate_refuses(0, slot) || not_configured(0, slot) || !slot_ok(slot))
        return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Forgets an earlier wait, so the new request gets the full time to find a safe PC even when
    // it names the same slot.
    s_save_defer_slot = -1;
    s_save_pending = slot;
    begin_wait(0, slot);
    return 1;
}

int request_load_inner(int slot)
{
    if (anchor_busy() || mode_gate_refuses(1, slot) || not_configured(1, slot) || !slot_ok(slot) ||
        scheduler_refuses_restore(1, slot))
        return 0;
    s_load_failed = s_load_completed = 0;
    s_load_pending = slot;
    begin_wait(1, slot);
    return 1;
}

// Queues a copy of the caller's bytes, which may be freed as soon as this returns. A quiet load
// skips the user notice; the load_finished observer is told which kind it was.
int queue_blob(const uint8_t* data, size_t size, int quiet)
{
    if (anchor_busy() || mode_gate_refuses(1, -1))
        return 0;
    if (!savestate_configured()) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || size < 1 || size > kBootStateMaxBytes)
        return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires a safe scheduler restore stack\n");
        return 0;
    }
    // Copied before drop_blob, so a failed allocation leaves an already queued blob in place.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, data, size);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = size;
    s_load_blob_quiet = quiet;
    s_load_failed = s_load_completed = 0;
    // Stands in for a slot so the poll sees a pending load; the number does not select a file
    // here.
    s_load_pending = 0;
    begin_wait(1, 0);
    return 1;
}

bool excluded_vector(uint32_t pc) { return pc == 0x80000080u || pc == 0xBFC00180u || pc == 0x80000000u; }

// Ignores the top three address bits, which select the segment: 0x80010000 and 0x00010000 differ
// by 0x80000000, which the mask removes, so they count as the same place.
bool same_guest_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// The resolved PC a state may be taken or restored at; 0 when none is.
uint32_t snapshot_pc(const CPUState* cpu, uint32_t hint)
{
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // A hint given by the caller vouches for the stop. Without one, the resolved PC must be the
    // place the CPU itself is at; a PC found through the fallbacks alone would pair these
    // registers with a different point in the code.
    const bool qualifies = hint != 0 || same_guest_pc(cpu->pc, pc);
    // Both tests must pass: the interrupt context is safe to snapshot at this PC, and the PC is
    // one the machine can be resumed at.
    return qualifies && psx_irq_resume_context_snapshot_safe_at(pc) && savestate_resume_pc_ok(pc) ? pc : 0;
}

void poll_checkpoint(CPUState* cpu, uint32_t hint)
{
    const uint32_t pc = snapshot_pc(cpu, hint);
    if (!pc) {
        // Logged once per request, because this is tried again at each check until a safe PC turns
        // up. There is no time limit, unlike for a save.
        if (!s_checkpoint_deferred_logged) {
            s_checkpoint_deferred_logged = 1;
            std::fprintf(stderr, "savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)\n", hint,
                         cpu->pc);
        }
        return;
    }
    const savestate_checkpoint_fn fn = s_checkpoint_fn;
    // Cleared before the callback runs, so the callback may ask for the next checkpoint itself.
    s_checkpoint_fn = nullptr;
    s_checkpoint_deferred_logged = 0;
    set_pending_from_requests();
    // The callback gets a copy with the resolved PC in it. The live CPU stays untouched, and the
    // copy ends with this call.
    CPUState copy = *cpu;
    copy.pc = pc;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    fn(&copy, bios, entry);
}

void log_no_safe_pc(const char* head, int slot, const CPUState* cpu, uint32_t hint)
{
    const uint32_t fallback = savestate_resolve_resume_pc(cpu, hint);
    std::fprintf(stderr,
                 "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 head, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), 0u, cpu->gpr[31],
                 psx_irq_resume_context_snapshot_safe_at(fallback), psx_irq_resume_context_snapshot_site());
}

// Takes the state and the cards in one go at the same safe point, then queues the state to be
// loaded back. savestate_poll looks at loads after saves, so that load can run in the same poll.
void save_anchor(CPUState* cpu, uint32_t pc)
{
    CPUState copy = *cpu;
    copy.pc = pc;
    s_save_pending = -1;
    // Must be cleared before the load is queued below, since queue_blob refuses while an anchor is
    // busy.
    s_anchor_pending = 0;
    // An absent card stays all zero and its mask bit stays clear. With a card in the second place
    // alone, the mask is 2 and its data begins at MEMCARD_SIZE.
    std::memset(s_anchor_cards, 0, sizeof s_anchor_cards);
    s_anchor_cards_mask = 0;
    for (int c = 0; c < 2; ++c)
        if (memcard_is_present(c) && memcard_export_raw(c, s_anchor_cards + size_t(c) * MEMCARD_SIZE))
            s_anchor_cards_mask |= 1u << c;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    uint8_t* blob = nullptr;
    size_t len = 0;
    int ok = 0;
    // The machine is reloaded from its own anchor at once, so a replay
    // starts from exactly what the anchor holds.
    if (memcard_replay_supported() && boot_state_save_buffer(&copy, bios, entry, &blob, &len) &&
        savestate_request_load_blob_quiet(blob, len)) {
        // The anchor keeps this buffer for savestate_take_anchor; queue_blob made its own copy for
        // the load.
        s_anchor_blob = blob;
        s_anchor_len = len;
        s_anchor_wait_load = 1;
        ok = 1;
    } else {
        std::free(blob);
        drop_anchor(-1);
        s_save_failed = 1;
    }
    s_status_last_ok = ok;
    ++s_status_generation;
    // On success this leaves the flag at 1, because the load back is now pending.
    set_pending_from_requests();
}

// Carries out a save once a safe PC exists. Until then the request stays pending and is tried
// again at each check, up to kSaveGiveUpMs.
void poll_save(CPUState* cpu, uint32_t hint)
{
    const int slot = s_save_pending;
    const uint32_t pc = snapshot_pc(cpu, hint);
    if (!pc) {
        // Starts the clock at the first check without a safe PC, not at the request. If that is at
        // 1000 ms, a check at 2999 still waits and one at 3000 gives up.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = s_run.now_ms();
            log_no_safe_pc("deferring", slot, cpu, hint);
        }
        if (s_run.now_ms() - s_save_defer_t0 < kSaveGiveUpMs)
            return;
        s_save_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_save_failed = 1;
        log_no_safe_pc("SAVE FAILED", slot, cpu, hint);
        finish_status(0);
        // The user did not ask for an anchor's save, so its failure goes to savestate_take_anchor
        // and not to the notice.
        if (s_anchor_pending)
            drop_anchor(-1);
        else
            notify(0, slot, 0);
        return;
    }
    s_save_defer_slot = -1;
    // An anchor borrows a slot number to get this far; leaving here keeps that slot's file
    // unwritten.
    if (s_anchor_pending) {
        save_anchor(cpu, pc);
        return;
    }
    s_save_pending = -1;
    if (hint == 0)
        std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    char path[kPathCap];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish_status(0);
        notify(0, slot, 0);
        return;
    }
    // The state must hold the resolved PC, while the running CPU keeps its own; hence the copy.
    CPUState copy = *cpu;
    copy.pc = pc;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    const int ok = boot_state_save(&copy, bios, entry, path);
    if (ok) {
        // The side files are written after the state itself has succeeded. Their results are
        // ignored: a missing thumbnail does not make the save a failure.
        s_last_save_pc = pc;
        s_save_failed = 0;
        (void)savestate_capture_thumb(slot);
        (void)savestate_write_hd_residency(slot);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
    }
    finish_status(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
    notify(0, slot, ok);
    // Observers hear of successful slot saves alone, after the status and the user notice are
    // settled.
    if (ok && s_observer.saved)
        s_observer.saved(slot, path);
}

struct LoadTry {
    bool loaded = false;
    std::string reason;  // for the user, when there is one
};

// Reads a state from a path and applies it. The buffer is released either way, and a reason from
// the reader is logged here, so the caller needs nothing but the result.
bool load_file_bytes(const char* path, CPUState* cpu, uint32_t bios, uint32_t entry)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    bool loaded = false;
    char why[256];
    if (savestate_read_state_file(path, &data, &size, why, sizeof why))
        loaded = s_run.load_checked(data, size, bios, entry, cpu, savestate_resume_pc_ok) != 0;
    else if (why[0])
        std::fprintf(stderr, "savestate: slot state refused: %s\n", why);
    std::free(data);
    return loaded;
}

// A state of another roster disc: that disc goes in the drive quietly for
// the load, since the state's drive section describes it, and stays there
// only when the load succeeds.
LoadTry load_other_disc(int slot, int disc, CPUState* cpu, const char* path, uint32_t bios, uint32_t entry)
{
    LoadTry t;
    // Tested before the disc is changed, so a file of the wrong kind does not disturb the drive.
    if (!state_file_header_ok(path)) {
        std::fprintf(stderr, "savestate: slot %d (disc %d) is not a state of this build\n", slot, disc);
        return t;
    }
    // The restore functions take a position in the roster, not the disc number, hence the
    // conversion.
    if (!cdrom_disc_restore_begin(savestate_disc_roster_position(disc))) {
        char reason[96];
        // The one failure with a text for the user. poll_load passes it on as a refusal, while a
        // blank reason becomes the plain failure notice.
        std::snprintf(reason, sizeof reason, "This state needs disc %d, which could not be mounted", disc);
        t.reason = reason;
        return t;
    }
    t.loaded = load_file_bytes(path, cpu, bios, entry);
    // Every successful begin must reach this call: 1 keeps the new disc, 0 gives it up.
    cdrom_disc_restore_end(t.loaded ? 1 : 0);
    if (!t.loaded)
        return t;
    // The scope follows the drive once the load has succeeded, so later slot requests use the
    // files of the new disc. The menu is marked as well, because its disc labels depend on the
    // scope.
    savestate_set_disc_scope(disc);
    if (s_observer.disc_mounted)
        s_observer.disc_mounted(disc);
    psx_savestate_menu_note_slots_changed();
    std::fprintf(stderr, "savestate: slot %d mounted disc %d for its state\n", slot, disc);
    return t;
}

LoadTry load_slot_file(int slot, CPUState* cpu, char* path, size_t cap, uint32_t bios, uint32_t entry)
{
    LoadTry t;
    const int inserted = savestate_disc_scope();
    const int shown = savestate_slot_disc(slot);
    // A slot without a known disc is looked for under the inserted one. With disc 1 inserted, a
    // slot that reports 2 goes through load_other_disc, and one that reports 0 is read as disc 1.
    const int disc = shown > 0 ? shown : inserted;
    if (!savestate_format_disc_slot_path(slot, disc, "pst", path, cap)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        path[0] = 0;
        return t;
    }
    if (disc != inserted) {
        t = load_other_disc(slot, disc, cpu, path, bios, entry);
    } else {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (savestate_read_slot(slot, &data, &size))
            t.loaded = s_run.load_checked(data, size, bios, entry, cpu, savestate_resume_pc_ok) != 0;
        std::free(data);
    }
    if (!t.loaded)
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    return t;
}

// Captures a rollback state, applies the blob or slot file, then either undoes everything or
// resyncs the machine and resumes at the restored PC.
void poll_load(CPUState* cpu, uint32_t hint)
{
    // Just a gate: the PC it finds is not used, because a loaded state brings its own.
    if (!snapshot_pc(cpu, hint))
        return;  // stays pending, retried at every check
    const double t0 = s_run.now_ms();
    const int slot = s_load_pending;
    const bool blob = s_load_blob != nullptr;
    const bool quiet = blob && s_load_blob_quiet;
    // Taken off the queue before the work starts, so a failure is not retried at the next check
    // and a successful load is not repeated after the resume.
    s_load_pending = -1;
    set_pending_from_requests();
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);

    uint8_t* rollback = nullptr;
    size_t rollback_len = 0;
    // Without a way back the load is not attempted, since a state that fails halfway would leave
    // the machine mixed.
    if (!boot_state_save_buffer_raw(cpu, bios, entry, &rollback, &rollback_len)) {
        std::free(rollback);
        drop_blob();
        s_load_failed = 1;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        if (s_anchor_wait_load)
            drop_anchor(-1);
        finish_status(0);
        if (!quiet)
            notify(1, slot, 0);
        if (s_observer.load_finished)
            s_observer.load_finished(0, quiet);
        return;
    }

    bool loaded = false;
    char path[kPathCap] = "";
    if (blob) {
        loaded = s_run.load_checked(s_load_blob, s_load_blob_len, bios, entry, cpu, savestate_resume_pc_ok) != 0;
        if (!loaded)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s_load_blob_len, entry);
        // Released after the attempt whether or not it worked; the quiet mark was copied above
        // because this resets it.
        drop_blob();
        if (!loaded)
            s_load_failed = 1;
        if (!loaded && !quiet)
            notify(1, slot, 0);
    } else {
        const LoadTry t = load_slot_file(slot, cpu, path, sizeof path, bios, entry);
        loaded = t.loaded;
        if (!loaded) {
            s_load_failed = 1;
            if (!t.reason.empty()) {
                std::fprintf(stderr, "savestate: %s\n", t.reason.c_str());
                refused(1, slot, t.reason.c_str());
            } else {
                notify(1, slot, 0);
            }
        }
    }
    const double t_boot = s_run.now_ms();
    if (!loaded) {
        // Whatever the failed load applied is undone.
        (void)boot_state_load_buffer_quiet(rollback, rollback_len, bios, entry, cpu);
        std::free(rollback);
        if (s_anchor_wait_load)
            drop_anchor(-1);
        finish_status(0);
        if (s_observer.load_finished)
            s_observer.load_finished(0, quiet);
        return;
    }
    std::free(rollback);
    // The restored machine has a new clock, so cycle and interrupt timing are brought in line
    // before the frontend hook and the observers run.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = 1;
    // The anchor is ready once its own load back has succeeded. The buffer stays held until it is
    // taken.
    if (s_anchor_wait_load) {
        s_anchor_wait_load = 0;
        s_anchor_result = 1;
    }
    finish_status(1);
    const double t_front0 = s_run.now_ms();
    if (s_front.loaded)
        s_front.loaded();
    const double t_front = s_run.now_ms();
    // The residency list lies beside a slot's file, so a blob has none to read.
    if (!blob)
        (void)savestate_read_hd_residency(slot);
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, t_boot - t0, t_front - t_front0, s_run.now_ms() - t0, blob ? " [blob]" : "");
    if (!quiet)
        notify(1, slot, 1);
    if (!blob && s_observer.loaded)
        s_observer.loaded(slot, path);
    if (s_observer.load_finished)
        s_observer.load_finished(1, quiet);
    // Kept last: by default this hands control to the scheduler at the restored PC. Buffers are
    // freed and status, notices and observers are done, so nothing depends on its return.
    s_run.resume_at(cpu->pc);
}

}  // namespace

extern "C" {

void savestate_set_frontend_hooks(const SavestateFrontendHooks* hooks)
{
    s_front = hooks ? *hooks : SavestateFrontendHooks{};
}

void savestate_set_observer_hooks(const SavestateObserverHooks* hooks)
{
    s_observer = hooks ? *hooks : SavestateObserverHooks{};
}

void savestate_set_run_hooks(const SavestateRunHooks* hooks)
{
    // Starts from the defaults, so a null entry also drops an earlier replacement. The frontend
    // and observer hooks are stored as given instead, and each null is tested at its call.
    s_run = {steady_ms, scheduler_resume, boot_state_load_buffer_checked};
    if (hooks && hooks->load_checked)
        s_run.load_checked = hooks->load_checked;
    if (hooks && hooks->now_ms)
        s_run.now_ms = hooks->now_ms;
    if (hooks && hooks->resume_at)
        s_run.resume_at = hooks->resume_at;
}

int savestate_set_content_scope(const char* fingerprint)
{
    int changed = 0;
    const int valid = savestate_slots_apply_content_scope(fingerprint, &changed);
    // Slot numbers mean different files once the scope has changed, so requests made under the old
    // scope are cancelled and not carried over.
    if (changed)
        cancel_pending_states();
    return valid;
}

int savestate_request_save(int slot) { return netplay_user_blocked() ? 0 : request_save_inner(slot); }
int savestate_request_load(int slot) { return netplay_user_blocked() ? 0 : request_load_inner(slot); }
int savestate_request_save_protocol(int slot) { return request_save_inner(slot); }

int savestate_request_load_protocol(int slot)
{
    drop_blob();
    return request_load_inner(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* data, size_t size) { return queue_blob(data, size, 0); }
int savestate_request_load_blob_quiet(const uint8_t* data, size_t size) { return queue_blob(data, size, 1); }

int savestate_request_load_file_quiet(const char* path)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    char why[768];
    if (!savestate_read_state_file(path, &data, &size, why, sizeof why)) {
        std::fprintf(stderr, "savestate: cannot load '%s': %s\n", path ? path : "(null)", why);
        return 0;
    }
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    char reason[512] = "";
    // Checked now so that the caller learns of an incompatible state at once; a queued load would
    // fail later, at the poll.
    if (!boot_state_check_buffer(data, size, bios, entry, reason, sizeof reason)) {
        std::fprintf(stderr, "savestate: cannot load '%s': %s\n", path, reason[0] ? reason : "incompatible state");
        std::free(data);
        return 0;
    }
    const int ok = savestate_request_load_blob_quiet(data, size);
    // The queue holds its own copy, so this one can go whether or not the request was accepted.
    std::free(data);
    return ok;
}

int savestate_request_anchor(void)
{
    if (psx_netplay_active()) {
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
        return 0;
    }
    // An anchor uses both the save and the load path, so it waits for neither: any request already
    // pending refuses it.
    if (!psx_hle_scheduler_enabled() || anchor_busy() || s_save_pending >= 0 || s_load_pending >= 0)
        return 0;
    // Slot 0 is borrowed to get through the save path. The anchor flag is set afterwards, as
    // request_save_inner refuses while an anchor is busy.
    if (!request_save_inner(0))
        return 0;
    s_anchor_pending = 1;
    s_anchor_result = 0;
    return 1;
}

// Returns 0 while there is no result, -1 once after a failure and 1 once when the anchor is handed
// over. On 1 the caller owns the buffer and must free it; with a null data pointer it is freed
// here. cards needs room for two whole memory cards.
int savestate_take_anchor(uint8_t** data, size_t* size, uint8_t* cards, uint32_t* mask)
{
    const int r = s_anchor_result;
    if (!r)
        return 0;
    s_anchor_result = 0;
    if (r < 0)
        return -1;
    if (data)
        *data = s_anchor_blob;
    else
        std::free(s_anchor_blob);
    if (size)
        *size = s_anchor_len;
    if (cards)
        std::memcpy(cards, s_anchor_cards, sizeof s_anchor_cards);
    if (mask)
        *mask = s_anchor_cards_mask;
    s_anchor_blob = nullptr;
    s_anchor_len = 0;
    return 1;
}

int savestate_request_checkpoint(savestate_checkpoint_fn fn)
{
    // One checkpoint at a time: a second request is refused until the first callback has been
    // called.
    if (!fn || s_checkpoint_fn)
        return 0;
    s_checkpoint_fn = fn;
    s_checkpoint_deferred_logged = 0;
    g_psx_savestate_pending = 1;
    return 1;
}

void savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked ? 1 : 0;
    // Blocking also ends what is already queued; otherwise a request made just before would still
    // be carried out.
    if (s_title_blocked)
        cancel_pending_states();
}

int savestate_title_blocked(void) { return s_title_blocked; }

int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0 ? 1 : 0; }

int savestate_take_load_completed(void)
{
    // Reading clears the mark, so each completed load is seen by one reader. The two failure marks
    // below work the same way.
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}

int savestate_take_load_failed(void)
{
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}

int savestate_take_save_failed(void)
{
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}

// The PC stored by the last slot save that succeeded. A new save request, a failure or a cancel
// sets it back to 0.
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

void savestate_get_status(PSXSavestateStatus* out)
{
    if (!out)
        return;
    out->generation = s_status_generation;
    out->pending = g_psx_savestate_pending;
    out->last_ok = s_status_last_ok;
    out->last_load = s_status_last_load;
    out->last_slot = s_status_last_slot;
}

// Writes bare members without braces, for the caller to place in an object of its own.
int savestate_status_json(char* buf, size_t cap)
{
    if (!buf || !cap)
        return 0;
    const int n = std::snprintf(buf, cap,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                                "\"polls\":%u,\"wait\":\"%s\"",
                                s_status_generation, g_psx_savestate_pending, s_status_last_ok,
                                s_status_last_load ? "load" : "save", s_status_last_slot, s_status_polls,
                                g_psx_savestate_pending ? s_status_wait : "");
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted to write. With a cap of 64 and 120 characters wanted
    // the text was cut, so the length comes from the helper that closes the cut members.
    return size_t(n) < cap ? n : (int)host_json_close_cut_members(buf, cap, cap - 1, 0);
}

// Tries the candidates in order of preference and returns the first that passes
// savestate_resume_pc_ok. An absent candidate is 0, which fails that test and is passed over. If
// the hint is 0x80000080, an excluded vector, the search moves on to the CPU's own PC.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint)
{
    if (!cpu)
        return 0;
    const uint32_t candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        hint,
        cpu->pc,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        0u,  // netplay's sticky block PC: no netplay engine in this build
        cpu->gpr[31],
    };
    for (const uint32_t pc : candidates)
        if (savestate_resume_pc_ok(pc))
            return pc;
    return 0;
}

int savestate_resume_pc_ok(uint32_t pc)
{
    // A resume PC must be non-zero, word aligned, outside the listed vectors and known to the
    // dispatcher. 0x80010002 fails on alignment, since its low two bits are 2.
    return pc != 0 && (pc & 3u) == 0 && !excluded_vector(pc) && psx_is_dispatchable(pc) ? 1 : 0;
}

// Called at the interrupt checks. Each test that turns the poll away records what it waits for and
// leaves the requests pending, so they are tried again next time.
void savestate_poll(CPUState* cpu, uint32_t resume_pc)
{
    if (s_save_pending < 0 && s_load_pending < 0 && !s_checkpoint_fn)
        return;
    // Counts the polls that were turned away too, so a growing number beside an unchanged wait
    // text shows what holds the request up.
    ++s_status_polls;
    if (psx_mod_function_entry_active()) {
        s_status_wait = "mod_callback";
        return;
    }
    if (!psx_mod_snapshot_ready()) {
        s_status_wait = "mod_snapshot";
        return;
    }
    // A snapshot holds the guest machine and not the host's call stack, so it has to wait until no
    // host call, override or time freeze is in progress.
    if (psx_snapshot_host_call_depth() || func_override_active() || g_psx_guest_time_frozen) {
        s_status_wait = "host_continuation";
        return;
    }
    s_status_wait = "resume_pc";
    if (!cpu)
        return;
    if (s_checkpoint_fn)
        poll_checkpoint(cpu, resume_pc);
    // The save comes before the load, so that with both pending the save captures the machine as
    // it was. The load has to be last because a successful one resumes elsewhere.
    if (s_save_pending >= 0)
        poll_save(cpu, resume_pc);
    if (s_load_pending >= 0)
        poll_load(cpu, resume_pc);
}

void savestate_requests_reset(void)
{
    drop_blob();
    // Result 0, so a later savestate_take_anchor reports nothing instead of a failure.
    drop_anchor(0);
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_save_defer_t0 = 0;
    s_title_blocked = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_last_save_pc = 0;
    s_status_generation = 0;
    s_status_last_ok = s_status_last_load = s_status_last_slot = 0;
    s_status_polls = 0;
    s_status_wait = "";
    std::memset(s_anchor_cards, 0, sizeof s_anchor_cards);
    s_anchor_cards_mask = 0;
    s_checkpoint_fn = nullptr;
    s_checkpoint_deferred_logged = 0;
    // The frontend, observer and run hooks are left as they are; each has its own setter, which
    // takes null to clear or restore them.
    g_psx_savestate_pending = 0;
}
}
