/*
 * Declares a C-linkage recorder whose reporting calls take no handle: the record being filled is
 * state kept behind the interface, and callers name a stage, an eye or a flag bit instead of
 * passing a record. Whole records leave through psx_frame_trace_read, which takes an array of
 * them; the three export calls fill a text buffer supplied by the caller. The stage numbers also
 * size an array inside the record, so the enum and the struct have to change together.
 */
#pragma once
// Frame trace: one record per stereo pair attempt of the render passes
// (stage times, primitive counts, GPU samples, shedding, outcome), in a
// ring of up to 4096 records, exported as JSON, CSV and Chrome trace-event
// JSON. Off unless PSX_FRAME_TRACE asks for it. Main thread only.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    // These two size the char arrays inside the record, so a terminated text has room for 23
    // characters.
    PSX_FRAME_TRACE_NOTE = 24,
    PSX_FRAME_TRACE_REASON = 24,
    PSX_FRAME_TRACE_MAX_CAP = 4096,
};

// Values run from 0 without gaps and serve as indexes. Both eyes list their four stages in the
// same order, so a right-eye stage is its left-eye stage plus 4 (PSX_TRACE_EYE_BEGIN_L is 2,
// PSX_TRACE_EYE_BEGIN_R is 6); a stage inserted between them breaks that distance.
enum PsxFrameTraceStage {
    PSX_TRACE_GUEST_SIM,
    PSX_TRACE_PAIR_TOTAL,
    PSX_TRACE_EYE_BEGIN_L,
    PSX_TRACE_EYE_GUEST_L,
    PSX_TRACE_EYE_END_L,
    PSX_TRACE_EYE_RESTORE_L,
    PSX_TRACE_EYE_BEGIN_R,
    PSX_TRACE_EYE_GUEST_R,
    PSX_TRACE_EYE_END_R,
    PSX_TRACE_EYE_RESTORE_R,
    PSX_TRACE_XR_WAIT_FRAME,
    PSX_TRACE_XR_BEGIN_FRAME,
    PSX_TRACE_XR_ACQUIRE,
    PSX_TRACE_XR_WAIT_IMAGE,
    PSX_TRACE_XR_COPY,
    PSX_TRACE_XR_RELEASE,
    PSX_TRACE_XR_END_FRAME,
    PSX_TRACE_POSE_AGE,
    PSX_TRACE_HUD_CAPTURE,
    PSX_TRACE_HUD_DRAW,
    PSX_TRACE_HUD_READBACK,
    PSX_TRACE_GAME_ENV,
    PSX_TRACE_GAME_WORLD,
    PSX_TRACE_GAME_TEXT,
    PSX_TRACE_GAME_TRAVERSE,
    PSX_TRACE_GAME_ICON,
    PSX_TRACE_GAME_SUBMIT,
    PSX_TRACE_GAME_LASER,
    PSX_TRACE_GAME_SELECT,
    PSX_TRACE_SNAPSHOT_EXTRACT,
    PSX_TRACE_SNAPSHOT_PUBLISH,
    PSX_TRACE_XR_LOCATE,
    PSX_TRACE_HOST_PREP,
    // Not a stage but the array length, 33, so valid stages are 0 to 32. It must stay last.
    PSX_TRACE_STAGE_COUNT
};

// Each value is a single bit, so several fit in one flags word: published plus shed is 0x1 | 0x4 =
// 0x5.
enum PsxFrameTraceFlag {
    PSX_FRAME_TRACE_STEREO_PUBLISHED = 0x1,
    PSX_FRAME_TRACE_STALE_PAIR = 0x2,
    PSX_FRAME_TRACE_SHED = 0x4,
    PSX_FRAME_TRACE_FAILED = 0x8,
    PSX_FRAME_TRACE_XR_EMPTY = 0x10,
    PSX_FRAME_TRACE_SCENE_TRANSITION = 0x20,
    PSX_FRAME_TRACE_IO_EVENT = 0x40,
    PSX_FRAME_TRACE_NO_TELEMETRY = 0x80,
    PSX_FRAME_TRACE_BASELINE_REUSED = 0x100,
    PSX_FRAME_TRACE_XR_REPEAT = 0x200,
};

// Holds no pointers, so a plain copy is complete. With 8-byte alignment of uint64_t it takes 320
// bytes, and 4096 records take 1.25 MiB; every added stage costs 4 bytes more before padding.
struct PSXFrameTraceRecord {
    uint64_t seq;  // from 1
    uint64_t open_ms;
    uint64_t guest_frame, guest_cycle;
    uint64_t stereo_attempt;
    uint64_t pair_id;
    uint64_t pair_age_ms;
    uint32_t stages_us[PSX_TRACE_STAGE_COUNT];
    uint32_t shed_skipped;
    uint32_t shed_streak_ms;
    uint32_t prims, textured_prims;
    uint32_t prims_l, prims_r, tex_prims_l, tex_prims_r;
    uint32_t eye_cycles_l, eye_cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_upload_bytes;
    uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    // Zero means the left eye here, so clearing a record to zeros is not enough to say that no eye
    // failed; -1 has to be stored.
    int32_t eye_failed;  // 0 left, 1 right, -1 none
    uint8_t source;
    uint8_t xr_submit_fresh;
    uint8_t reserved[2];
    char note[PSX_FRAME_TRACE_NOTE];
    char failure[PSX_FRAME_TRACE_REASON];
};

typedef uint64_t (*PSXFrameTraceClock)(void);

const char* psx_frame_trace_stage_name(int stage);
const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int cap);

void psx_frame_trace_configure_from_env(void);
void psx_frame_trace_set_clock(PSXFrameTraceClock clock);
int psx_frame_trace_enabled(void);
void psx_frame_trace_set_enabled(int on);
void psx_frame_trace_reset(void);
// The target is a period in microseconds, not a rate: 90 Hz is about 11111.
void psx_frame_trace_session(const char* runtime, uint32_t target_period_us);

int psx_frame_trace_open(void);
void psx_frame_trace_add(int stage, uint32_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt_id, uint32_t shed_skipped, uint32_t shed_streak_ms);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t textured);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t tex_upload_bytes, uint32_t vram_leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int submit_fresh);
void psx_frame_trace_flag(uint32_t flag);
void psx_frame_trace_note(const char* tag);
void psx_frame_trace_io(const char* tag);
void psx_frame_trace_source(uint8_t source);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure);
void psx_frame_trace_commit(void);

uint32_t psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_dropped(void);
uint64_t psx_frame_trace_missing(void);
uint32_t psx_frame_trace_read(PSXFrameTraceRecord* out, uint32_t capacity);
// Each returns the length the whole text needs (a null buffer of capacity
// 0 counts); 0 at once for a negative capacity or a buffer of capacity 0.
int psx_frame_trace_to_json(char* buf, int cap, uint32_t max_records);
int psx_frame_trace_to_csv(char* buf, int cap, uint32_t max_records);
int psx_frame_trace_to_chrome_json(char* buf, int cap, uint32_t max_records);
}
