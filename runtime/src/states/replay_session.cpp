// The replay session's state machine: starting, arming, recording and
// saving a recording; starting, loading, playing and ending a playback.
//
// Recording: the word buffer holds every frame; a checkpoint at frame 1 and
// at every multiple of 60 marks how far the file will reach (frames after
// the last checkpoint are dropped), and commits the code log to that
// point. Only the last checkpoint reaches the file, so taking one keeps a
// copy of RAM and the clock, and its hashes are computed once, when the
// file is saved. A save goes through the crash-safe writer in create mode, so an
// existing file of that name is never replaced or removed, and the file is
// read back before it counts as saved.
//
// Playback: the steps (runs of equal frames) are fed one frame per
// boundary; a state digest stored for frame f is compared when f frames
// have been played; at the frame total the RAM and clock checkpoint decide
// in sync (equal RAM, equal clock, no digest difference outside the av
// part) or out of sync.
#include "states/replay_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_user_file.h"
#include "ostrel_atomic_file.h"
#include "states/replay_checkpoint.h"
#include "states/replay_code_log.h"
#include "states/replay_file.h"
#include "states/replay_host.h"
#include "states/replay_identity.h"
#include "states/replay_verdict.h"

namespace {

constexpr size_t kPathCap = 1024;
// The bit of the av part in a divergence mask. Bit k stands for word k of a state digest: core 1,
// av 2, aux 4, ext 8.
constexpr unsigned kPartAv = 2;

// Everything one recording owns, from start_recording to free_recording. The raw buffers have no
// destructor of their own and are released there.
struct Recording {
    ReplayIdentity id;
    ReplayWord* words = nullptr;
    // steps counts runs of equal input while recording, so the file's step limit is noticed before
    // the save. Inputs A, A, B make 3 frames and 2 steps.
    uint32_t frames = 0, steps = 0;
    ReplayWord last{};
    ReplayCheckpoint cp{};  // frame and cycle now; the hashes at the save
    uint8_t* cp_ram = nullptr;
    bool have_cp = false;
    // Each row is a frame number followed by the four digest words, with frame numbers rising.
    uint32_t (*digests)[5] = nullptr;
    uint32_t digest_count = 0;
    uint8_t* cards = nullptr;  // two images
    uint32_t cards_mask = 0;
    uint8_t* anchor = nullptr;
    size_t anchor_size = 0;
    bool power_on = false;
    char settings[4097] = {}, product[1025] = {}, code_set[4097] = {};
    char path[kPathCap] = {};
    // The controller profile at the start; record_frame stops the recording once the port reports
    // another one.
    uint64_t profile = 0;
    // prepared is true once the work of the coming frame's boundary is done. It keeps a second
    // call at the same boundary from storing the digest twice, and is cleared when a frame is
    // stored.
    bool stop_requested = false, prepared = false;
};

struct Playback {
    char path[kPathCap] = {};
    ReplayStep* steps = nullptr;
    // step is the run being played and left the frames still to feed from it.
    uint32_t step_count = 0, step = 0, left = 0;
    uint32_t played = 0, total = 0;
    ReplayCheckpoint end{};
    uint32_t (*digests)[5] = nullptr;
    uint32_t digest_count = 0, next_digest = 0;
    unsigned checked = 0;
    bool diverged = false;
    uint32_t div_frame = 0;
    // div_parts holds the parts of the first difference only, while parts_seen gathers those of
    // every compared digest and is what the final result looks at.
    unsigned div_parts = 0, parts_seen = 0;
    // armed turns true once the player's pad has been seen released. The switched and installed
    // flags tell end_playback what it has to put back.
    bool armed = false, settings_switched = false, cards_installed = false, power_on = false, has_log = false;
    char rec_build[128] = {}, player_build[128] = {};
    char rec_exe[65] = {}, player_exe[65] = {};
    char rec_platform[64] = {}, player_platform[64] = {};
    char rec_codegen[32] = {}, player_codegen[32] = {};
    bool cross_platform = false;
    bool end_reached = false;
    uint64_t end_cycle = 0, rec_end_cycle = 0;
    unsigned differing = 0;
};

ReplayState s_state = REPLAY_IDLE;
ReplayResult s_last = REPLAY_RESULT_NONE;
Recording* s_rec;
// Its plain fields keep their values after a playback ends, so the result queries still answer;
// the next start clears them.
Playback s_play;
char s_verdict_path[kPathCap];
bool s_verdict_lost;  // the last verdict asked for was not written

void osd(const char* text, int ms) { replay_host_osd(text, ms); }

void osd_f(int ms, const char* fmt, const char* arg)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, arg);
    osd(buf, ms);
}

// Also drops the code log, which belongs to the recording. A call without a recording does
// nothing, so the refusal paths can use it at any point.
void free_recording()
{
    if (!s_rec)
        return;
    std::free(s_rec->words);
    std::free(s_rec->digests);
    std::free(s_rec->cards);
    std::free(s_rec->anchor);
    std::free(s_rec->cp_ram);
    delete s_rec;
    s_rec = nullptr;
    code_log_free();
}

uint32_t frames_recorded() { return s_rec ? s_rec->frames : 0; }

bool file_exists(const char* path)
{
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is gone.
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// ---- recording ----

void take_checkpoint()
{
    Recording* r = s_rec;
    // Skipped when this frame already has a checkpoint: a stop at frame 120 would otherwise copy
    // RAM twice. A full code log also blocks it, so the file ends where the log is still complete.
    if (s_state != REPLAY_RECORDING || !r || r->frames == 0 || code_log_full() ||
        (r->have_cp && r->cp.frame == r->frames))
        return;
    const uint8_t* ram = replay_host_ram();
    if (!ram)
        return;
    // RAM, frame, clock and the committed part of the code log must describe the same boundary.
    // The copy overwrites the previous one, so RAM is checked for null before anything changes.
    std::memcpy(r->cp_ram, ram, REPLAY_CHECKPOINT_RAM_BYTES);
    r->cp.frame = r->frames;
    r->cp.cycle = replay_host_cycle();
    r->have_cp = true;
    code_log_commit();
}

// Null, or why the file was not saved; a failure leaves no file of ours.
const char* save_file(Recording& r)
{
    // Hashes the RAM copy of the last checkpoint, not the RAM of now, which may be many frames
    // further on.
    replay_file_checkpoint(r.cp.frame, r.cp_ram, r.cp.cycle, &r.cp);
    // The product text is the same for the whole process; taken here, its
    // executable digest is ready long before (the host takes it while the
    // guest boots).
    replay_host_product(r.product, 1025);
    r.product[1024] = 0;
    OstrelAtomicFile* af = ostrel_atomic_file_begin_create(r.path, REPLAY_MAX_FILE_BYTES);
    if (!af)
        return "the file already exists or cannot be created";
    size_t log_len = 0;
    // Only the committed part is taken. Entries logged after the last checkpoint belong to frames
    // that the file does not contain.
    const char* log = code_log_committed(&log_len);
    std::string log_text = log ? std::string(log, log_len) : std::string();
    // The file holds only the images named in the mask, one after the other, while the buffer has
    // a fixed place for each. With mask 2 the data therefore starts at the second place.
    const uint8_t* cards = r.cards_mask == 2 ? r.cards + REPLAY_CARD_BYTES : r.cards;
    ReplayFileOut o{};
    o.id = &r.id;
    o.words = r.words;
    // The length is the checkpoint's frame, not r.frames: a recording cut off at 150 frames with
    // its last checkpoint at 120 is saved with 120.
    o.frames = r.cp.frame;
    o.end = &r.cp;
    o.anchor = r.anchor;
    o.anchor_length = uint32_t(r.anchor_size);
    o.power_on = r.power_on ? 1 : 0;
    o.cards = cards;
    o.cards_mask = r.cards_mask;
    o.settings = r.settings;
    o.digests = r.digests;
    o.digest_count = r.digest_count;
    o.product = r.product;
    o.code_set = r.code_set;
    o.code_log = log_text.empty() ? nullptr : log_text.c_str();
    // Digests past the file's end are not the file's.
    while (o.digest_count && r.digests[o.digest_count - 1][0] > o.frames)
        --o.digest_count;
    // Before the commit a failure is undone by aborting the atomic file. After it the finished
    // file stands under its name, and remove_ours has to unlink it.
    if (const char* e = replay_file_write(af->stream, &o)) {
        ostrel_atomic_file_abort(af);
        return e;
    }
    if (!ostrel_atomic_file_commit(af))
        return file_exists(r.path) ? "the file already exists or cannot be created" : "close error";

    auto remove_ours = [&](const char* why) {
        ::unlink(r.path);
        return why;
    };
    uint64_t size = 0;
    HostUserFile result;
    std::string why;
    const int fd = host_user_file_open(r.path, REPLAY_MAX_FILE_BYTES, &size, &result, why);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; only when it
    // fails is the descriptor closed by hand.
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !f)
        ::close(fd);
    ReplayFileInfo* info = static_cast<ReplayFileInfo*>(std::calloc(1, sizeof(ReplayFileInfo)));
    ReplayStep* steps = static_cast<ReplayStep*>(std::calloc(REPLAY_MAX_STEPS, sizeof(ReplayStep)));
    if (!f || !info || !steps) {
        if (f)
            std::fclose(f);
        std::free(info);
        std::free(steps);
        return remove_ours("cannot reopen the replay");
    }
    // Static, so the reason returned to finish_recording remains readable after this function has
    // ended.
    static char message[128];
    const char* e = replay_file_read(f, info, steps, REPLAY_MAX_STEPS);
    std::fclose(f);
    // Compares the counts, lengths, flags and code-set text of the file as read with what was
    // handed to the writer. same is false whenever the reader reported an error.
    bool same = !e && info->frames == o.frames && info->anchor_length == o.anchor_length &&
                info->digest_count == o.digest_count && info->power_on == o.power_on &&
                info->cards_mask == o.cards_mask && std::strcmp(info->code_set, r.code_set) == 0 &&
                info->code_log_length == log_text.size();
    if (e)
        std::snprintf(message, sizeof message, "%s", e);
    std::free(info);
    std::free(steps);
    if (e)
        return remove_ours(message);
    if (!same)
        return remove_ours("the replay does not read back identically");
    return nullptr;
}

void finish_recording()
{
    Recording* r = s_rec;
    // The session is idle before the save begins, whatever the save's outcome.
    s_state = REPLAY_IDLE;
    if (!r)
        return;
    // Without a checkpoint there is no end state to verify a playback against, so nothing is
    // written.
    if (r->have_cp && r->cp.frame >= 1) {
        if (const char* e = save_file(*r)) {
            osd_f(2200, "Replay not saved: %s", e);
            std::fprintf(stderr, "replay: %s (%s)\n", e, r->path);
        } else {
            osd("Replay saved", 2200);
            std::printf("replay_recorded: path=%s frames=%u\n", r->path, r->cp.frame);
            std::fflush(stdout);
        }
    } else {
        osd("Replay not saved: nothing was recorded", 2000);
    }
    // Freed last, because the messages above still read the path and frame count from it.
    free_recording();
}

// Usable at any stage of the start: whatever has been allocated so far is released and the session
// is idle again.
void refuse_record(const char* why)
{
    free_recording();
    s_state = REPLAY_IDLE;
    osd_f(2200, "Replay not recorded: %s", why);
    std::fprintf(stderr, "replay: Replay not recorded: %s\n", why);
}

int start_recording(const char* path, bool power_on)
{
    char why[512] = "";
    if (!path || !*path || std::strlen(path) >= kPathCap)
        return refuse_record("no file name"), 0;
    if (s_state != REPLAY_IDLE) {
        // The running session goes on: nothing of it is freed.
        osd("Replay not recorded: a replay is playing or recording", 2200);
        std::fprintf(stderr, "replay: Replay not recorded: a replay is playing or recording\n");
        return 0;
    }
    if (file_exists(path))
        return refuse_record("the file already exists"), 0;
    // A power-on replay carries no anchor state, so the machine itself has to be at its starting
    // point.
    if (power_on && !replay_host_at_power_on())
        return refuse_record("a replay from power-on must start at boot"), 0;
    uint64_t profile = 0;
    if (!replay_host_can_record(why, sizeof why) ||
        !replay_host_recording_input_contract(&profile, why, sizeof why))
        return refuse_record(why), 0;
    ReplayIdentity id{};
    if (!replay_host_identity(&id, why, sizeof why))
        return refuse_record(why), 0;
    Recording* r = new (std::nothrow) Recording;
    if (!r)
        return refuse_record("out of memory"), 0;
    // Published before the buffers are allocated, so refuse_record can release a partly built
    // recording.
    s_rec = r;
    r->id = id;
    r->profile = profile;
    r->words = static_cast<ReplayWord*>(std::malloc(sizeof(ReplayWord) * REPLAY_MAX_FRAMES));
    r->digests = static_cast<uint32_t(*)[5]>(std::malloc(sizeof(uint32_t[5]) * REPLAY_MAX_DIGESTS));
    r->cards = static_cast<uint8_t*>(std::calloc(2, REPLAY_CARD_BYTES));
    r->cp_ram = static_cast<uint8_t*>(std::malloc(REPLAY_CHECKPOINT_RAM_BYTES));
    if (!r->words || !r->digests || !r->cards || !r->cp_ram)
        return refuse_record("out of memory"), 0;
    r->power_on = power_on;
    // From power-on the cards are captured now and recording begins at once. Otherwise an anchor
    // state is only requested here, and arming_step receives it with the cards of that moment.
    if (power_on) {
        if (!replay_host_cards_capture(r->cards, &r->cards_mask))
            return refuse_record("the memory cards cannot be read"), 0;
    } else if (!replay_host_request_anchor()) {
        return refuse_record("the anchor state cannot be saved now"), 0;
    }
    replay_host_settings_capture(r->settings, 4097);
    r->settings[4096] = 0;
    std::snprintf(r->path, sizeof r->path, "%s", path);
    s_last = REPLAY_RESULT_NONE;
    if (power_on) {
        s_state = REPLAY_RECORDING;
        // The log is given frames_recorded as its frame counter, so the counter has to work from
        // this point on; s_rec is already set.
        code_log_start(r->code_set, sizeof r->code_set, frames_recorded);
        osd("Recording replay from power-on", 1600);
        std::printf("replay_recording: path=%s power_on=1 cards=%u\n", r->path, r->cards_mask);
        std::fflush(stdout);
    } else {
        s_state = REPLAY_ARMING;
    }
    return 1;
}

// Polls for the requested anchor: 0 leaves the session arming for the next boundary, a negative
// value ends it.
void arming_step()
{
    Recording* r = s_rec;
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t mask = 0;
    const int got = replay_host_take_anchor(&data, &size, r->cards, &mask);
    if (got == 0)
        return;
    // The returned data is ours to release. It is freed on both refusals below and otherwise
    // passes to r->anchor, which free_recording releases.
    if (got < 0 || !data || size == 0 || size > REPLAY_MAX_ANCHOR) {
        std::free(data);
        free_recording();
        s_state = REPLAY_IDLE;
        osd("Replay not recorded: the anchor state could not be saved", 2400);
        return;
    }
    // A stop asked for while arming is honoured only when the anchor has arrived. No frame exists
    // yet, so the recording is dropped without a file.
    if (r->stop_requested) {
        std::free(data);
        free_recording();
        s_state = REPLAY_IDLE;
        osd("Replay cancelled", 1200);
        return;
    }
    r->anchor = data;
    r->anchor_size = size;
    r->cards_mask = mask;
    s_state = REPLAY_RECORDING;
    code_log_start(r->code_set, sizeof r->code_set, frames_recorded);
    osd("Recording replay", 1200);
    std::printf("replay_recording: path=%s power_on=0\n", r->path);
    std::fflush(stdout);
}

// The work due before a frame runs: finish the arming, take a checkpoint, store a state digest. If
// the anchor arrives in this call the function carries on, so the digest of frame 0 is stored at
// the same boundary.
void prepare_boundary()
{
    if (s_state == REPLAY_ARMING)
        arming_step();
    Recording* r = s_rec;
    if (s_state != REPLAY_RECORDING || !r || r->prepared)
        return;
    if (code_log_full()) {
        // Saves up to the last checkpoint. The notice comes after the save's own, so the reason
        // for the stop is the last thing shown.
        finish_recording();
        osd("Replay recording stopped: native code log is full", 3000);
        return;
    }
    const uint32_t n = r->frames;
    // A checkpoint at frame 1 makes even a very short recording savable; after that they come at
    // 60, 120 and so on. Frame 0 has none.
    if (n == 1 || (n && n % 60 == 0))
        take_checkpoint();
    uint32_t d[4];
    // Frame 0 does get a digest, since 0 % 60 is 0, so a playback can notice a wrong starting
    // state before any input. A digest the host cannot supply is left out, and recording goes on.
    if (n % 60 == 0 && r->digest_count < REPLAY_MAX_DIGESTS && replay_host_state_digest(d)) {
        uint32_t* e = r->digests[r->digest_count++];
        e[0] = n;
        std::memcpy(e + 1, d, sizeof d);
    }
    r->prepared = true;
}

// Called with the input of the coming frame. It either stores that input or ends the recording; in
// the latter case the frame is not part of the file.
void record_frame(uint16_t buttons, const uint8_t* sticks)
{
    if (!s_rec->prepared)
        prepare_boundary();
    // Read again after prepare_boundary, which may have finished the recording and freed the
    // object.
    Recording* r = s_rec;
    if (s_state != REPLAY_RECORDING || !r)
        return;
    char why[512] = "";
    uint64_t profile = 0;
    const int ok = replay_host_recording_input_contract(&profile, why, sizeof why);
    if (!ok || profile != r->profile) {
        if (ok)
            std::snprintf(why, sizeof why, "%s", "the controller configuration changed");
        // The frames so far are valid, so a checkpoint here keeps them all instead of falling back
        // to the last multiple of 60.
        take_checkpoint();
        std::fprintf(stderr, "replay_recording_stopped: %s; valid_frames=%u\n", why, r->have_cp ? r->cp.frame : 0);
        std::string notice = std::string("Replay recording stopped: ") + why;
        finish_recording();
        osd(notice.c_str(), 3000);
        return;
    }
    // A requested stop also ends on its exact frame: at 150 frames the file gets 150, not 120.
    if (r->stop_requested) {
        take_checkpoint();
        finish_recording();
        return;
    }
    ReplayWord w{};
    w.buttons = buttons;
    const uint8_t st[4] = {sticks ? sticks[0] : uint8_t(128), sticks ? sticks[1] : uint8_t(128),
                           sticks ? sticks[2] : uint8_t(128), sticks ? sticks[3] : uint8_t(128)};
    // The pad gives left X, left Y, right X, right Y, while the file stores Y before X for each
    // stick. playing_step reverses this swap, so the two must be changed together.
    w.axes_ly_lx_ry_rx[0] = st[1];
    w.axes_ly_lx_ry_rx[1] = st[0];
    w.axes_ly_lx_ry_rx[2] = st[3];
    w.axes_ly_lx_ry_rx[3] = st[2];
    // The first frame opens a step, and so does any change of buttons or sticks. At the step limit
    // unchanged input can still be recorded until the frame limit.
    const bool new_step = r->frames == 0 || w.buttons != r->last.buttons ||
                          std::memcmp(w.axes_ly_lx_ry_rx, r->last.axes_ly_lx_ry_rx, 4) != 0;
    if (r->frames >= REPLAY_MAX_FRAMES || (new_step && r->steps >= REPLAY_MAX_STEPS)) {
        osd("Replay stopped: length limit reached", 2200);
        take_checkpoint();
        finish_recording();
        return;
    }
    r->words[r->frames++] = w;
    if (new_step)
        ++r->steps;
    r->last = w;
    r->prepared = false;
}

// ---- playback ----

void fill_verdict(ReplayVerdict& v, ReplayResult result, const char* reason)
{
    Playback& p = s_play;
    v = ReplayVerdict{};
    v.result = result;
    v.frames_played = p.played;
    v.frames_total = p.total;
    v.has_divergence = p.diverged;
    v.first_divergence_frame = p.div_frame;
    v.divergence_parts = p.div_parts;
    v.divergence_parts_seen = p.parts_seen;
    v.digests_checked = p.checked;
    v.end_reached = p.end_reached;
    v.end_cycle = p.end_cycle;
    v.recorded_end_cycle = p.rec_end_cycle;
    v.differing_ram_pages = p.differing;
    v.recorded_build = p.rec_build;
    v.player_build = p.player_build;
    v.recorded_exe_sha256 = p.rec_exe;
    v.player_exe_sha256 = p.player_exe;
    v.recorded_platform = p.rec_platform;
    v.player_platform = p.player_platform;
    v.recorded_codegen = p.rec_codegen;
    v.player_codegen = p.player_codegen;
    v.cross_platform = p.cross_platform;
    v.power_on = p.power_on;
    v.code = code_match_state();
    v.replay = p.path;
    v.reason = reason ? reason : "";
}

void write_verdict(ReplayResult result, const char* reason)
{
    // Without a verdict path nothing is written and s_verdict_lost keeps its value. With one, each
    // write replaces that flag by its own outcome.
    if (!s_verdict_path[0])
        return;
    ReplayVerdict v;
    fill_verdict(v, result, reason);
    s_verdict_lost = !replay_verdict_write(s_verdict_path, &v);
    if (s_verdict_lost) {
        const int err = ostrel_atomic_file_last_error();
        std::fprintf(stderr, "replay: cannot write the verdict '%s': %s\n", s_verdict_path,
                     err ? std::strerror(err) : "write failed");
    }
}

void free_playback()
{
    std::free(s_play.steps);
    std::free(s_play.digests);
    s_play.steps = nullptr;
    s_play.digests = nullptr;
}

// The way out for a playback that has changed settings or cards; the flags tell which of them to
// put back. The verdict is written first, and a null notice shows no text.
void end_playback(ReplayResult result, const char* notice)
{
    write_verdict(result, notice);
    code_play_end();
    if (s_play.settings_switched)
        replay_host_settings_restore();
    if (s_play.cards_installed)
        replay_host_cards_restore();
    // Cleared so that a later end does not restore the same settings or cards again.
    s_play.settings_switched = s_play.cards_installed = false;
    free_playback();
    s_state = REPLAY_IDLE;
    s_last = result;
    if (notice && *notice)
        osd(notice, 2400);
}

// For refusals before settings or cards are changed: it restores neither. The state is still idle
// at that point, and the return value of 0 is passed on by start_playback.
int refuse_play(const char* why)
{
    char notice[600];
    std::snprintf(notice, sizeof notice, "Replay not played: %s", why);
    osd(notice, 2600);
    std::fprintf(stderr, "replay: %s\n", notice);
    s_last = REPLAY_RESULT_FAILED;
    write_verdict(REPLAY_RESULT_FAILED, notice);
    code_play_end();
    free_playback();
    return 0;
}

// Reads n bytes at offset from the file's start.
bool read_at(FILE* f, int32_t offset, void* out, size_t n)
{
    return offset >= 0 && std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Closes the file on every return of start_playback, including its many refusals.
struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

// The sizes are those of the Playback arrays; 65 holds the 64 digits of a SHA-256 and the
// terminator.
void product_values(const char* product, char* exe, char* platform, char* codegen)
{
    replay_identity_line_value(product, "exe_sha256", exe, 65);
    replay_identity_line_value(product, "platform", platform, 64);
    replay_identity_line_value(product, "codegen", codegen, 32);
}

// Reads and checks the whole file first, then switches settings, cards and machine state. Until
// the settings are applied a problem goes through refuse_play; afterwards it needs end_playback to
// undo what was changed.
int start_playback(const char* path)
{
    if (s_state != REPLAY_IDLE) {
        // The running session goes on: nothing of it is touched.
        osd("Replay not played: a replay is already playing or recording", 2600);
        std::fprintf(stderr, "replay: Replay not played: a replay is already playing or recording\n");
        return 0;
    }
    free_playback();
    // Clears the results of the previous playback. Its buffers are freed on the line before,
    // because the assignment overwrites their pointers.
    s_play = Playback{};
    code_play_end();
    code_match_reset();
    std::snprintf(s_play.path, sizeof s_play.path, "%s", path ? path : "");

    uint64_t size = 0;
    HostUserFile opened;
    std::string open_why;
    const int fd = host_user_file_open(path, REPLAY_MAX_FILE_BYTES, &size, &opened, open_why);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !f)
        ::close(fd);
    if (!f) {
        // Only a refused file gets its detailed reason on stderr; other open failures are reported
        // by the general text alone.
        if (fd < 0 && opened == HostUserFile::Refused)
            std::fprintf(stderr, "replay: %s\n", open_why.c_str());
        return refuse_play("cannot open the file");
    }
    FileCloser closer{f};
    ReplayFileInfo* info = static_cast<ReplayFileInfo*>(std::calloc(1, sizeof(ReplayFileInfo)));
    s_play.steps = static_cast<ReplayStep*>(std::calloc(REPLAY_MAX_STEPS, sizeof(ReplayStep)));
    struct InfoFree {
        ReplayFileInfo* p;
        ~InfoFree() { std::free(p); }
    } info_guard{info};
    if (!info || !s_play.steps)
        return refuse_play("out of memory");
    if (const char* e = replay_file_read(f, info, s_play.steps, REPLAY_MAX_STEPS))
        return refuse_play(e);
    s_play.step_count = info->steps;
    s_play.total = info->frames;
    s_play.power_on = info->power_on != 0;
    if (info->power_on && !replay_host_at_power_on())
        return refuse_play("it starts at power-on: play it from startup");
    if (!info->cards_offset)
        return refuse_play("its memory card images are missing");
    uint8_t* cards = static_cast<uint8_t*>(std::calloc(2, REPLAY_CARD_BYTES));
    struct CardsFree {
        uint8_t* p;
        ~CardsFree() { std::free(p); }
    } cards_guard{cards};
    if (!cards)
        return refuse_play("out of memory");
    // Images are packed in the file but go to fixed places in memory. With mask 2 the first image
    // read lands in the second place, and at moves on only for images that are present.
    int32_t at = info->cards_offset;
    for (int c = 0; c < 2; ++c)
        if (info->cards_mask >> c & 1) {
            if (!read_at(f, at, cards + size_t(c) * REPLAY_CARD_BYTES, REPLAY_CARD_BYTES))
                return refuse_play("cannot read the memory cards");
            at += int32_t(REPLAY_CARD_BYTES);
        }
    uint8_t* anchor = nullptr;
    struct AnchorFree {
        // A reference, so the guard frees the buffer allocated further down although the pointer
        // is still null here.
        uint8_t*& p;
        ~AnchorFree() { std::free(p); }
    } anchor_guard{anchor};
    if (info->has_anchor) {
        anchor = static_cast<uint8_t*>(std::malloc(info->anchor_length));
        if (!anchor)
            return refuse_play("out of memory");
        if (!read_at(f, info->anchor_offset, anchor, info->anchor_length))
            return refuse_play("cannot read the anchor");
    }
    if (info->digest_count) {
        s_play.digests = static_cast<uint32_t(*)[5]>(std::malloc(sizeof(uint32_t[5]) * info->digest_count));
        if (!s_play.digests)
            return refuse_play("out of memory");
        if (std::fseek(f, info->digest_offset, SEEK_SET) != 0)
            return refuse_play("cannot read the state digests");
        for (uint32_t i = 0; i < info->digest_count; ++i) {
            // One record is five little-endian 32-bit words: the frame and its four digest words.
            uint8_t b[20];
            if (std::fread(b, 1, 20, f) != 20)
                return refuse_play("cannot read the state digests");
            for (int k = 0; k < 5; ++k)
                s_play.digests[i][k] = replay_file_le32(b + 4 * k);
            // Frame numbers must rise strictly and stay within the replay, because check_digest
            // walks the list once, forwards.
            if (s_play.digests[i][0] > info->frames || (i && s_play.digests[i][0] <= s_play.digests[i - 1][0]))
                return refuse_play("state digest order");
        }
        s_play.digest_count = info->digest_count;
    }
    if (info->code_log_length) {
        char* text = static_cast<char*>(std::malloc(size_t(info->code_log_length) + 1));
        if (!text)
            return refuse_play("out of memory");
        if (!read_at(f, info->code_log_offset, text, info->code_log_length)) {
            std::free(text);
            return refuse_play("cannot read the code log");
        }
        // The log is parsed as C text, so it gets a terminator. A zero byte inside it would hide
        // the rest, and the check below refuses that as damage.
        text[info->code_log_length] = 0;
        code_play_keep_text(text);
        if (std::memchr(text, 0, info->code_log_length) || code_log_parse(text, info->frames))
            return refuse_play("its code log is damaged");
        // From here on playing_step applies the log at each boundary. Without a log the replay may
        // still play, with a warning.
        s_play.has_log = true;
    }
    ReplayIdentity me{};
    char why[512] = "";
    if (!replay_host_identity(&me, why, sizeof why))
        return refuse_play(why);
    char product[1025] = "";
    replay_host_product(product, sizeof product);
    const ReplayIdentityMatch m = replay_identity_check(&info->id, info->product, &me, product, why, sizeof why);
    if (m == REPLAY_IDENTITY_REFUSE)
        return refuse_play(why);
    if (s_play.has_log)
        if (const char* e = check_code_dependencies(s_play.power_on ? 1 : 0))
            return refuse_play(e);
    compare_code_sets(info->code_set);
    if (s_play.has_log)
        code_play_admit();
    else
        std::fprintf(stderr, "replay: the file has no code log: native code may start at other frames\n");

    std::snprintf(s_play.rec_build, sizeof s_play.rec_build, "%s", info->id.build);
    std::snprintf(s_play.player_build, sizeof s_play.player_build, "%s", me.build);
    product_values(info->product, s_play.rec_exe, s_play.rec_platform, s_play.rec_codegen);
    product_values(product, s_play.player_exe, s_play.player_platform, s_play.player_codegen);
    // The same revision on two known and different platforms. If either product text names no
    // platform, the replay is not counted as cross-platform.
    s_play.cross_platform = std::strcmp(s_play.rec_build, s_play.player_build) == 0 && s_play.rec_platform[0] &&
                            s_play.player_platform[0] && std::strcmp(s_play.rec_platform, s_play.player_platform) != 0;

    char differs[1024] = "";
    // The first change to the running settings. A return of 0 means that none was applied, so a
    // plain refusal is enough.
    if (!replay_host_settings_apply(info->settings, differs, sizeof differs)) {
        char reason[1200];
        std::snprintf(reason, sizeof reason, "its settings cannot be used: %s", differs);
        return refuse_play(reason);
    }
    s_play.settings_switched = true;
    if (!replay_host_cards_install(cards, info->cards_mask)) {
        s_state = REPLAY_PLAYING;
        // The settings are already switched, so this goes through end_playback, which restores
        // them. The card flag is still false and the cards are left alone.
        end_playback(REPLAY_RESULT_FAILED, "Replay not played: its memory cards cannot be inserted");
        return 0;
    }
    s_play.cards_installed = true;
    if (info->has_anchor && !replay_host_load_anchor(anchor, info->anchor_length)) {
        s_state = REPLAY_PLAYING;
        end_playback(REPLAY_RESULT_FAILED, "Replay not played: the anchor state cannot be loaded");
        return 0;
    }
    s_play.end = info->end;
    s_play.step = 0;
    s_play.left = s_play.step_count ? s_play.steps[0].frames : 0;
    s_play.armed = false;
    s_last = REPLAY_RESULT_NONE;
    // From power-on the first boundary already plays. Otherwise the anchor is still being loaded,
    // and replay_session_boundary waits for its result before feeding input.
    s_state = s_play.power_on ? REPLAY_PLAYING : REPLAY_LOADING;

    // One notice is shown, the weightiest first: another platform, another build, other compiled
    // code, different settings, and plain playing if none applies.
    if (s_play.cross_platform) {
        osd_f(2600, "Replay from the same build on another platform (%s)", s_play.rec_platform);
    } else if (m == REPLAY_IDENTITY_OTHER_BUILD) {
        osd("Replay from a different build: it may go out of sync", 2600);
        std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", s_play.rec_build,
                     s_play.rec_exe[0] ? s_play.rec_exe : "?", s_play.player_build,
                     s_play.player_exe[0] ? s_play.player_exe : "?");
    } else if (code_match_state()->match != 0) {
        if (differs[0])
            osd_f(2600, "Replay may go out of sync: different %s", differs);
        else
            osd("Replay playing", 1200);
    } else {
        osd("Replay recorded with other compiled code: it may go out of sync", 2600);
    }
    if (differs[0])
        std::fprintf(stderr, "replay: settings this build cannot switch: %s\n", differs);
    std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", s_play.path,
                s_play.total, m == REPLAY_IDENTITY_OTHER_BUILD ? 1 : 0, s_play.power_on ? 1 : 0,
                s_play.cross_platform ? 1 : 0);
    std::fflush(stdout);
    return 1;
}

// Compares the machine after the last frame with the checkpoint in the file and ends the playback
// with the result.
void end_at_total()
{
    Playback& p = s_play;
    const uint8_t* ram = replay_host_ram();
    ReplayCheckpoint* now = static_cast<ReplayCheckpoint*>(std::malloc(sizeof(ReplayCheckpoint)));
    if (!now || !ram) {
        std::free(now);
        end_playback(REPLAY_RESULT_FAILED, "Replay stopped: out of memory");
        return;
    }
    replay_file_checkpoint(p.played, ram, replay_host_cycle(), now);
    const bool ram_ok = std::memcmp(now->ram_sha256, p.end.ram_sha256, 32) == 0;
    const bool cycle_ok = now->cycle == p.end.cycle;
    // The page count only shows how far apart the two memories are. The decision rests on the hash
    // of the whole RAM.
    unsigned pages = 0;
    for (int i = 0; i < 512; ++i)
        pages += now->pages[i] != p.end.pages[i] ? 1 : 0;
    // A difference in the av part alone does not count: seen parts 2 leave 0 and pass, while 3,
    // core and av, leave 1 and mean out of sync.
    const bool digests_ok = (p.parts_seen & ~kPartAv) == 0;
    p.end_reached = true;
    p.end_cycle = now->cycle;
    p.rec_end_cycle = p.end.cycle;
    p.differing = pages;
    std::free(now);
    const bool in_sync = ram_ok && cycle_ok && digests_ok;
    char parts[32];
    digest_parts_text(p.div_parts, parts, sizeof parts);
    std::printf("replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u "
                "digests_checked=%u first_divergence=%d divergence_parts=%s\n",
                p.played, in_sync ? "in_sync" : "out_of_sync", (unsigned long long)p.end_cycle,
                (unsigned long long)p.rec_end_cycle, pages, p.checked, p.diverged ? int(p.div_frame) : -1, parts);
    std::fflush(stdout);
    if (in_sync) {
        end_playback(REPLAY_RESULT_IN_SYNC, "Replay finished (in sync)");
        return;
    }
    // The clock difference is signed, player minus recording: 990 against 1000 shows as -10.
    char notice[160];
    std::snprintf(notice, sizeof notice, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                  (long long)(p.end_cycle - p.rec_end_cycle));
    end_playback(REPLAY_RESULT_OUT_OF_SYNC, notice);
}

// Compares the digest stored for f, if there is one. next_digest only moves forward, so f must not
// go back during a playback.
void check_digest(uint32_t f)
{
    Playback& p = s_play;
    while (p.next_digest < p.digest_count && p.digests[p.next_digest][0] < f)
        ++p.next_digest;
    if (p.next_digest >= p.digest_count || p.digests[p.next_digest][0] != f)
        return;
    const uint32_t* rec = p.digests[p.next_digest++];
    uint32_t now[4];
    // A digest the host cannot supply now is passed over and not counted as checked.
    if (!replay_host_state_digest(now))
        return;
    ++p.checked;
    unsigned parts = 0;
    for (int k = 0; k < 4; ++k)
        if (now[k] != rec[k + 1])
            parts |= 1u << k;
    // Every difference is gathered for the final result, but only the first one is reported and
    // kept with its frame.
    p.parts_seen |= parts;
    if (parts && !p.diverged) {
        p.diverged = true;
        p.div_frame = f;
        p.div_parts = parts;
        char text[32];
        digest_parts_text(parts, text, sizeof text);
        std::printf("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n", f,
                    text, now[0], rec[1], now[1], rec[2], now[2], rec[3], now[3], rec[4]);
        std::fflush(stdout);
    }
}

// Tells whether the player is touching the pad. Button bits are 1 when released, so 0xFFFF is an
// idle pad. Sticks from 80 to 176 count as resting: 79 is input, 80 is not. Null sticks count as
// resting.
bool live_input(uint16_t buttons, const uint8_t* st)
{
    if (buttons != 0xFFFF)
        return true;
    for (int i = 0; st && i < 4; ++i)
        if (st[i] < 80 || st[i] > 176)
            return true;
    return false;
}

// Feeds one frame, returning 1 with the replay's input or 0 when the playback has ended. Code-log
// events for f come first, then the digest, so both belong to the state before frame f runs.
int playing_step(uint16_t live, const uint8_t* live_sticks, uint16_t* out_b, uint8_t* out_st)
{
    Playback& p = s_play;
    const uint32_t f = p.played;
    if (p.has_log) {
        const char* why = nullptr;
        if (!code_apply(f, &why)) {
            end_playback(REPLAY_RESULT_FAILED, why);
            return 0;
        }
    }
    check_digest(f);
    // Checked after the digest, so one stored for the final frame is still compared before the
    // result is decided.
    if (f >= p.total) {
        end_at_total();
        return 0;
    }
    // Taking over needs a released pad first. A button still held from starting the replay
    // therefore does not stop it; a press after a release does.
    if (!live_input(live, live_sticks)) {
        p.armed = true;
    } else if (p.armed) {
        end_playback(REPLAY_RESULT_TAKEN_OVER, "Playback stopped: you have control");
        return 0;
    }
    const ReplayStep& s = p.steps[p.step];
    *out_b = s.buttons;
    out_st[0] = s.axes_ly_lx_ry_rx[1];
    out_st[1] = s.axes_ly_lx_ry_rx[0];
    out_st[2] = s.axes_ly_lx_ry_rx[3];
    out_st[3] = s.axes_ly_lx_ry_rx[2];
    ++p.played;
    // With runs of 3 and 2 frames, left goes 3, 2, 1, 0 and then takes 2 from the next run. After
    // the last run it stays 0, and the frame total ends the playback at the next boundary.
    if (--p.left == 0 && p.step + 1 < p.step_count)
        p.left = p.steps[++p.step].frames;
    return 1;
}

}  // namespace

extern "C" {

ReplayState replay_session_state(void) { return s_state; }
ReplayResult replay_session_last_result(void) { return s_last; }
int replay_session_verdict_lost(void) { return s_verdict_lost ? 1 : 0; }
// True only while input is being fed; during REPLAY_LOADING the pad still belongs to the player.
int replay_session_owns_p1(void) { return s_state == REPLAY_PLAYING ? 1 : 0; }
unsigned replay_session_digests_checked(void) { return s_play.checked; }

// Also answers after the playback has ended, until the next one starts. Either output may be null.
int replay_session_first_divergence(uint32_t* frame, unsigned* parts)
{
    if (!s_play.diverged)
        return 0;
    if (frame)
        *frame = s_play.div_frame;
    if (parts)
        *parts = s_play.div_parts;
    return 1;
}

void replay_session_set_verdict_path(const char* path)
{
    std::snprintf(s_verdict_path, sizeof s_verdict_path, "%s", path ? path : "");
    // A new path starts without a lost verdict; the flag then speaks for writes to this path.
    s_verdict_lost = false;
}

int replay_session_play_file(const char* path) { return start_playback(path); }
int replay_session_record_to(const char* path) { return start_recording(path, false); }
int replay_session_record_power_on(const char* path) { return start_recording(path, true); }

void replay_session_stop_record(void)
{
    if ((s_state == REPLAY_ARMING || s_state == REPLAY_RECORDING) && s_rec)
        s_rec->stop_requested = true;
}

// Lets the host do the boundary work before it samples the pad. If this call was left out,
// record_frame does the same work itself.
void replay_session_prepare_record_boundary(void)
{
    if (s_state == REPLAY_ARMING || s_state == REPLAY_RECORDING)
        prepare_boundary();
}

// Called once for each host frame. It returns 1 only when the replay supplies the input; on 0 the
// outputs are not to be used and the player's own pad applies.
int replay_session_boundary(uint16_t live, const uint8_t* live_sticks, uint16_t* out_buttons, uint8_t* out_sticks)
{
    switch (s_state) {
    case REPLAY_ARMING:
        return 0;
    case REPLAY_RECORDING:
        record_frame(live, live_sticks);
        return 0;
    case REPLAY_LOADING: {
        const int r = replay_host_take_load_result();
        if (r == 0)
            return 0;
        if (r < 0) {
            end_playback(REPLAY_RESULT_FAILED, "Replay not played: its anchor state does not load in this build");
            return 0;
        }
        // The boundary that learns of the finished load also plays frame 0, so no frame of live
        // input slips in between.
        s_state = REPLAY_PLAYING;
        return playing_step(live, live_sticks, out_buttons, out_sticks);
    }
    case REPLAY_PLAYING:
        return playing_step(live, live_sticks, out_buttons, out_sticks);
    default:
        return 0;
    }
}

void replay_session_checkpoint_at_boundary(void) { take_checkpoint(); }

void replay_session_on_state_restore(void)
{
    if (s_state != REPLAY_RECORDING || !s_rec)
        return;
    // No new checkpoint is taken here: RAM already holds the restored state, which does not follow
    // from the recorded input. The file ends at the last checkpoint before it.
    std::fprintf(stderr, "replay_recording_stopped: a save state was restored; valid_frames=%u\n",
                 s_rec->have_cp ? s_rec->cp.frame : 0);
    finish_recording();
    osd("Replay recording stopped: a save state was restored", 3000);
}

void replay_session_shutdown(void)
{
    switch (s_state) {
    case REPLAY_RECORDING:
        // Saves up to the last checkpoint without taking a new one, so a shutdown at frame 150
        // leaves a file of 120 frames.
        finish_recording();
        break;
    case REPLAY_ARMING:
        // No frame has been recorded while arming, so there is nothing to save.
        free_recording();
        s_state = REPLAY_IDLE;
        break;
    case REPLAY_LOADING:
    case REPLAY_PLAYING:
        // Settings and cards are put back, and a verdict without a result is written if a path was
        // set. The null notice keeps the screen free of a message.
        end_playback(REPLAY_RESULT_NONE, nullptr);
        break;
    default:
        break;
    }
}
}
