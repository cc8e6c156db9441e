// Frame trace.
//
// Recording fills one static pending record and copies it into the ring
// on commit (record seq in slot (seq - 1) mod capacity); nothing is
// allocated. The exports append with bounded formatting into the caller's
// buffer and keep counting once it is full, so a first call with no buffer
// sizes the second. The CSV doubles a quote inside a note or failure
// text, as CSV readers expect; the rest of each field is written as is.
#include "diagnostics/frame_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/resident_pages.h"

namespace {

constexpr uint32_t kDefaultCap = 2048;

// Indexed by stage, so the order has to follow the stage enum. The array is sized by the count, so
// a stage added without a name here compiles and leaves a null pointer. The same names become JSON
// keys, CSV columns and Chrome event names.
const char* const kStageNames[PSX_TRACE_STAGE_COUNT] = {
    "guest_sim",     "pair_total",    "eye_begin_l",      "eye_guest_l",      "eye_end_l",    "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",        "eye_restore_r",    "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",          "xr_release",       "xr_end_frame", "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback",     "game_env",         "game_world",   "game_text",
    "game_traverse", "game_icon",     "game_submit",      "game_laser",       "game_select",  "snapshot_extract",
    "snapshot_publish", "xr_locate",  "host_prep"};

// Entry i names flag bit i. psx_frame_trace_flag_names walks exactly these ten.
const char* const kFlagNames[10] = {"published", "stale", "shed", "failed", "xr_empty",
                                    "scene", "io", "no_telemetry", "baseline_reused", "xr_repeat"};

bool s_enabled, s_configured;
// How many slots of s_ring are in use; the array itself is always the maximum size.
uint32_t s_cap = kDefaultCap;
PSXFrameTraceRecord s_ring[PSX_FRAME_TRACE_MAX_CAP];
PSXFrameTraceRecord s_pending;
// True between open and commit. The calls that fill in a record do nothing while it is false, so
// they may be made on a frame that is not traced.
bool s_have_open;
// Only one record can be open, so s_opened equals s_committed or is one ahead. The exports rely on
// this: the newest committed record has seq equal to s_committed.
uint64_t s_opened, s_committed, s_missing;
// The latest open time handed out, which keeps open_ms from running backwards if the clock does.
uint64_t s_mono_high;
bool s_have_publish;
uint64_t s_last_publish_ms;
char s_runtime[128];
uint32_t s_target_period_us;
PSXFrameTraceClock s_clock;

struct Resident {
    // Runs during static initialisation and passes the whole ring on, whatever capacity is chosen
    // later.
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;

void copy_tag(char* dst, const char* src)
{
    std::snprintf(dst, PSX_FRAME_TRACE_NOTE, "%s", src);
}

uint32_t sat_add(uint32_t a, uint64_t b)
{
    // The sum is made in 64 bits so that the overflow can be seen: 0xFFFFFFF0 plus 0x20 gives
    // 0x100000010, which is held at 0xFFFFFFFF instead of wrapping to 0x10.
    const uint64_t s = (uint64_t)a + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)s;
}

// A counting appender over a caller's buffer.
struct Acc {
    // Null for a sizing pass, which only counts.
    char* buf;
    int cap;
    // Characters the whole text needs, not those stored, so it may exceed cap.
    long long len;
};

void put(Acc& a, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // With cap 10 and len 8, room is 2: a five-character piece stores one character and the
    // terminator, and len becomes 13. Later pieces then find no room, and vsnprintf with size 0
    // writes nothing but still returns the length.
    const long long room = a.buf && a.len < a.cap ? a.cap - a.len : 0;
    const int n = std::vsnprintf(room ? a.buf + a.len : nullptr, (size_t)room, fmt, ap);
    va_end(ap);
    // A formatting error returns a negative count, which must not shorten the total.
    if (n > 0)
        a.len += n;
}

// The total is 64-bit but the exports return int, so a larger one is held at the int maximum.
int finish(const Acc& a) { return a.len > 0x7FFFFFFF ? 0x7FFFFFFF : (int)a.len; }

// JSON string body of src, cut before a character whose escaped form no
// longer fits into cap - 1 bytes.
void escape(const char* src, char* out, size_t cap)
{
    size_t n = 0;
    for (const char* p = src ? src : ""; *p; ++p) {
        char t[8];
        // Unsigned, so bytes of 0x80 and up are not taken for control characters and pass through
        // unchanged, as UTF-8 text needs.
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\')
            std::snprintf(t, sizeof t, "\\%c", c);
        else if (c == '\n')
            std::snprintf(t, sizeof t, "\\n");
        else if (c < 0x20)
            std::snprintf(t, sizeof t, "\\u%04x", c);
        else
            std::snprintf(t, sizeof t, "%c", c);
        const size_t l = std::strlen(t);
        // An escape is copied whole or not at all; half of one would make the JSON unreadable.
        if (n + l > cap - 1)
            break;
        std::memcpy(out + n, t, l);
        n += l;
    }
    out[n] = 0;
}

// A quoted CSV field's body: a quote doubled, so a note holding one still
// reads back as itself.
void csv_field(const char* src, char* out, size_t cap)
{
    size_t n = 0;
    // Leaves space for a doubled quote and the terminator, so a pair of quotes is never split.
    for (const char* p = src; *p && n + 2 < cap; ++p) {
        if (*p == '"')
            out[n++] = '"';
        out[n++] = *p;
    }
    out[n] = 0;
}

// The window of records an export visits: seq from *first to last.
bool window(uint32_t max_records, uint64_t* first, uint64_t* last)
{
    // The ring holds at most s_cap records, however many were committed.
    const uint64_t retained = s_committed < s_cap ? s_committed : s_cap;
    if (!retained)
        return false;
    // A limit of 0 means everything held. With 100 committed and a capacity of 64, a limit of 10
    // gives seq 91 to 100, and 0 gives 37 to 100.
    const uint64_t take = (max_records == 0 || max_records >= retained) ? retained : max_records;
    *first = s_committed - take + 1;
    *last = s_committed;
    return true;
}

const PSXFrameTraceRecord* record(uint64_t seq)
{
    const PSXFrameTraceRecord& r = s_ring[(seq - 1) % s_cap];
    // A slot is shared by all seq values that are s_cap apart, so the stored seq must confirm the
    // match. Callers skip a null result.
    return r.seq == seq ? &r : nullptr;
}

// A null buffer with cap 0 is accepted, since that is the sizing call; a real buffer with no room
// even for a terminator is not.
bool refuse(const char* buf, int cap) { return cap < 0 || (buf && cap == 0); }

}  // namespace

extern "C" {

const char* psx_frame_trace_stage_name(int stage)
{
    return stage >= 0 && stage < PSX_TRACE_STAGE_COUNT ? kStageNames[stage] : "?";
}

// Joins the names of the set bits with "|", lowest bit first. Bits 0 and 2 give "published|shed",
// 14 characters, which needs a buffer of 15; with 14 only "published" is written.
const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int cap)
{
    if (!buf || cap <= 0)
        return "";
    buf[0] = 0;
    int n = 0;
    bool first = true;
    for (int i = 0; i < 10; ++i) {
        if (!(flags & (1u << i)))
            continue;
        // Whole names only: a cut name would read as another flag.
        const int w = (int)std::strlen(kFlagNames[i]) + (first ? 0 : 1);
        if (n + w >= cap)
            break;
        std::snprintf(buf + n, (size_t)(cap - n), "%s%s", first ? "" : "|", kFlagNames[i]);
        first = false;
        n += w;
    }
    return buf;
}

void psx_frame_trace_configure_from_env(void)
{
    s_configured = true;
    const char* on = std::getenv("PSX_FRAME_TRACE");
    // Only the first character is tested, so unset, empty or anything starting with 0 leaves
    // tracing off.
    s_enabled = on && on[0] && on[0] != '0';
    const char* cap = std::getenv("PSX_FRAME_TRACE_CAP");
    if (cap && *cap) {
        const long long v = std::strtoll(cap, nullptr, 0);
        // Smaller values, and text that is not a number, keep the current capacity. Others are
        // rounded up to a power of two and stop at the maximum: 100 becomes 128. Base 0 lets the
        // variable be written in hex as well.
        if (v >= 64) {
            uint32_t p = 64;
            while (p < (uint64_t)v && p < PSX_FRAME_TRACE_MAX_CAP)
                p <<= 1;
            s_cap = p;
        }
    }
}

void psx_frame_trace_set_clock(PSXFrameTraceClock clock) { s_clock = clock; }

// Reads the environment on first use, so no explicit configure call is needed beforehand.
int psx_frame_trace_enabled(void)
{
    if (!s_configured)
        psx_frame_trace_configure_from_env();
    return s_enabled ? 1 : 0;
}

void psx_frame_trace_set_enabled(int on)
{
    // The environment has to be read before the switch is set; otherwise the first later query
    // would read it and overwrite this choice.
    if (!s_configured)
        psx_frame_trace_configure_from_env();
    s_enabled = on != 0;
}

// Drops the records, the open one included, and restarts seq at 1. The switch, capacity and clock
// are configuration and stay.
void psx_frame_trace_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(&s_pending, 0, sizeof s_pending);
    s_have_open = false;
    s_opened = s_committed = s_missing = 0;
    s_mono_high = 0;
    s_have_publish = false;
    s_last_publish_ms = 0;
    s_runtime[0] = 0;
    s_target_period_us = 0;
}

void psx_frame_trace_session(const char* runtime, uint32_t target_period_us)
{
    if (!psx_frame_trace_enabled())
        return;
    s_target_period_us = target_period_us;
    std::snprintf(s_runtime, sizeof s_runtime, "%s", runtime ? runtime : "");
}

int psx_frame_trace_open(void)
{
    // A second open is refused and leaves the pending record as it is; the return value tells the
    // caller whether it opened one.
    if (!psx_frame_trace_enabled() || s_have_open)
        return 0;
    std::memset(&s_pending, 0, sizeof s_pending);
    // Numbering starts at 1, so a zeroed slot, whose seq is 0, cannot pass for a record.
    s_pending.seq = s_opened + 1;
    // 0 is a valid eye, so "none failed" needs its own value.
    s_pending.eye_failed = -1;
    uint64_t t = s_clock ? s_clock() : 0;
    if (t < s_mono_high)
        t = s_mono_high;
    s_mono_high = t;
    s_pending.open_ms = t;
    ++s_opened;
    s_have_open = true;
    return 1;
}

void psx_frame_trace_add(int stage, uint32_t us)
{
    // Repeated calls for a stage within one frame add up.
    if (s_have_open && stage >= 0 && stage < PSX_TRACE_STAGE_COUNT)
        s_pending.stages_us[stage] = sat_add(s_pending.stages_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle)
{
    if (!s_have_open)
        return;
    s_pending.guest_frame = guest_frame;
    s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt_id, uint32_t shed_skipped, uint32_t shed_streak_ms)
{
    if (!s_have_open)
        return;
    s_pending.stereo_attempt = attempt_id;
    s_pending.shed_skipped = shed_skipped;
    s_pending.shed_streak_ms = shed_streak_ms;
    // The flag also tells commit that a record without stage times is expected here.
    if (shed_skipped)
        s_pending.flags |= PSX_FRAME_TRACE_SHED;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t textured)
{
    if (!s_have_open || (eye != 0 && eye != 1))
        return;
    (eye ? s_pending.prims_r : s_pending.prims_l) = prims;
    (eye ? s_pending.tex_prims_r : s_pending.tex_prims_l) = textured;
    // The per-eye fields keep both eyes apart, while these two hold the latest call: 100 for eye 0
    // and then 120 for eye 1 leave prims at 120.
    s_pending.prims = prims;
    s_pending.textured_prims = textured;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles)
{
    if (!s_have_open || (eye != 0 && eye != 1))
        return;
    (eye ? s_pending.eye_cycles_r : s_pending.eye_cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t tex_upload_bytes, uint32_t vram_leaks)
{
    if (!s_have_open)
        return;
    // Both values accumulate over the frame, unlike the GPU sample below, where the last call
    // wins.
    s_pending.tex_upload_bytes += tex_upload_bytes;
    s_pending.vram_leaks = sat_add(s_pending.vram_leaks, vram_leaks);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames)
{
    if (!s_have_open)
        return;
    s_pending.gpu_scene_us = scene_us;
    s_pending.gpu_present_us = present_us;
    s_pending.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int submit_fresh)
{
    if (!s_have_open)
        return;
    s_pending.xr_display_delta_us = display_delta_us;
    s_pending.xr_submit_fresh = submit_fresh ? 1 : 0;
    // Set but not cleared again, so one repeated submit marks the record even if a later call
    // reports a fresh one.
    if (!submit_fresh)
        s_pending.flags |= PSX_FRAME_TRACE_XR_REPEAT;
}

void psx_frame_trace_flag(uint32_t flag)
{
    if (s_have_open)
        s_pending.flags |= flag;
}

void psx_frame_trace_note(const char* tag)
{
    if (s_have_open && tag)
        copy_tag(s_pending.note, tag);
}

void psx_frame_trace_io(const char* tag)
{
    if (!s_have_open || !tag)
        return;
    s_pending.flags |= PSX_FRAME_TRACE_IO_EVENT;
    // Shares the note field with psx_frame_trace_note, so whichever is called last is kept.
    copy_tag(s_pending.note, tag);
}

void psx_frame_trace_source(uint8_t source)
{
    // The first nonzero source stays; only a published result replaces it, with 1.
    if (s_have_open && s_pending.source == 0)
        s_pending.source = source;
}

// Settles the outcome of the frame. A published pair sets its flag and returns; anything else is
// marked stale, and also failed when there is a failure text.
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure)
{
    if (!s_have_open)
        return;
    s_pending.pair_id = pair_id;
    s_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (published) {
        s_pending.flags |= PSX_FRAME_TRACE_STEREO_PUBLISHED;
        s_pending.source = 1;
        return;
    }
    s_pending.flags |= PSX_FRAME_TRACE_STALE_PAIR;
    if (failure && failure[0]) {
        s_pending.flags |= PSX_FRAME_TRACE_FAILED;
        copy_tag(s_pending.failure, failure);
    }
}

void psx_frame_trace_commit(void)
{
    if (!s_have_open)
        return;
    bool any = false;
    // A record with no stage time at all is counted as missing, unless it was shed, which explains
    // the absence.
    for (uint32_t t : s_pending.stages_us)
        any |= t != 0;
    if (!any && !(s_pending.flags & PSX_FRAME_TRACE_SHED)) {
        ++s_missing;
        s_pending.flags |= PSX_FRAME_TRACE_NO_TELEMETRY;
    }
    if (s_pending.flags & PSX_FRAME_TRACE_STEREO_PUBLISHED) {
        s_have_publish = true;
        // Age is measured between open times: a pair published in a record opened at 1000 ms gives
        // a later unpublished record opened at 1033 an age of 33. Before the first publish the age
        // stays 0.
        s_last_publish_ms = s_pending.open_ms;
        s_pending.pair_age_ms = 0;
    } else if (s_have_publish) {
        s_pending.pair_age_ms = s_pending.open_ms - s_last_publish_ms;
    }
    // seq starts at 1, so seq 1 goes to slot 0. The record is stored before the count moves on to
    // include it.
    s_ring[(s_pending.seq - 1) % s_cap] = s_pending;
    ++s_committed;
    s_have_open = false;
}

uint32_t psx_frame_trace_capacity(void) { return s_cap; }
uint64_t psx_frame_trace_committed(void) { return s_committed; }
uint64_t psx_frame_trace_dropped(void) { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing(void) { return s_missing; }

uint32_t psx_frame_trace_read(PSXFrameTraceRecord* out, uint32_t capacity)
{
    if (!out || !capacity)
        return 0;
    uint64_t first = 0, last = 0;
    // The window is limited to capacity, so the loop cannot write past out.
    if (!window(capacity, &first, &last))
        return 0;
    uint32_t n = 0;
    for (uint64_t s = first; s <= last; ++s)
        if (const PSXFrameTraceRecord* r = record(s))
            out[n++] = *r;
    return n;
}

// Returns the length without the terminator, even when the text was cut, so a caller sizing with a
// null buffer has to allocate one byte more.
int psx_frame_trace_to_json(char* buf, int cap, uint32_t max_records)
{
    if (refuse(buf, cap))
        return 0;
    Acc a{buf, cap, 0};
    if (buf)
        buf[0] = 0;
    char runtime[256];
    escape(s_runtime, runtime, sizeof runtime);
    put(a, "{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
           "\"target_period_us\":%u,\"records\":[",
        s_enabled ? 1 : 0, s_cap, (unsigned long long)s_committed, (unsigned long long)psx_frame_trace_dropped(),
        (unsigned long long)s_missing, runtime, s_target_period_us);
    uint64_t first = 0, last = 0;
    // Separators follow what was really written, because a skipped record must not leave a stray
    // comma.
    bool sep = false;
    if (window(max_records, &first, &last))
        for (uint64_t s = first; s <= last; ++s) {
            const PSXFrameTraceRecord* r = record(s);
            if (!r)
                continue;
            char failure[56], note[56];
            escape(r->failure, failure, sizeof failure);
            escape(r->note, note, sizeof note);
            put(a,
                "%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
                "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
                "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
                "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
                "\"gpu_scene_us\":%u,\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,"
                "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\","
                "\"stages_us\":{",
                sep ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->open_ms,
                (unsigned long long)r->guest_frame, (unsigned long long)r->guest_cycle,
                (unsigned long long)r->stereo_attempt, (unsigned long long)r->pair_id,
                (unsigned long long)r->pair_age_ms, (unsigned)r->source, r->eye_failed, r->shed_skipped,
                r->shed_streak_ms, r->prims, r->textured_prims, r->prims_l, r->prims_r, r->tex_prims_l,
                r->tex_prims_r, r->eye_cycles_l, r->eye_cycles_r, r->vram_leaks,
                (unsigned long long)r->tex_upload_bytes, r->flags, r->gpu_scene_us, r->gpu_present_us,
                r->gpu_sample_age_frames, r->xr_display_delta_us, (unsigned)r->xr_submit_fresh, failure, note);
            sep = true;
            for (int i = 0; i < PSX_TRACE_STAGE_COUNT; ++i)
                put(a, "%s\"%s\":%u", i ? "," : "", kStageNames[i], r->stages_us[i]);
            put(a, "}}");
        }
    put(a, "]}");
    return finish(a);
}

int psx_frame_trace_to_csv(char* buf, int cap, uint32_t max_records)
{
    if (refuse(buf, cap))
        return 0;
    Acc a{buf, cap, 0};
    if (buf)
        buf[0] = 0;
    put(a, "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
           "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
           "xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
    // The stage columns come from the name table and the rows below list stages_us in the same
    // order; the fixed columns have to be kept in step by hand.
    for (const char* n : kStageNames)
        put(a, ",%s", n);
    put(a, ",failure,note\n");
    uint64_t first = 0, last = 0;
    if (window(max_records, &first, &last))
        for (uint64_t s = first; s <= last; ++s) {
            const PSXFrameTraceRecord* r = record(s);
            if (!r)
                continue;
            // All ten names with their separators take 84 characters, so none is dropped.
            char flags[96];
            psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
            put(a, "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
                (unsigned long long)r->seq, (unsigned long long)r->open_ms, (unsigned long long)r->guest_frame,
                (unsigned long long)r->guest_cycle, (unsigned long long)r->stereo_attempt,
                (unsigned long long)r->pair_id, (unsigned long long)r->pair_age_ms, (unsigned)r->source,
                r->eye_failed, flags, r->shed_skipped, r->shed_streak_ms, r->prims, r->textured_prims, r->prims_l,
                r->prims_r, r->tex_prims_l, r->tex_prims_r, r->eye_cycles_l, r->eye_cycles_r, r->vram_leaks,
                (unsigned long long)r->tex_upload_bytes, r->xr_display_delta_us, (unsigned)r->xr_submit_fresh,
                r->gpu_scene_us, r->gpu_present_us, r->gpu_sample_age_frames);
            for (uint32_t t : r->stages_us)
                put(a, ",%u", t);
            // Twice the field size, enough for a text made entirely of quotes.
            char failure[2 * PSX_FRAME_TRACE_REASON], note[2 * PSX_FRAME_TRACE_NOTE];
            csv_field(r->failure, failure, sizeof failure);
            csv_field(r->note, note, sizeof note);
            put(a, ",\"%s\",\"%s\"\n", failure, note);
        }
    return finish(a);
}

int psx_frame_trace_to_chrome_json(char* buf, int cap, uint32_t max_records)
{
    if (refuse(buf, cap))
        return 0;
    Acc a{buf, cap, 0};
    if (buf)
        buf[0] = 0;
    put(a, "{\"traceEvents\":[");
    bool sep = false;
    uint64_t first = 0, last = 0;
    if (window(max_records, &first, &last))
        for (uint64_t s = first; s <= last; ++s) {
            const PSXFrameTraceRecord* r = record(s);
            if (!r)
                continue;
            char flags[128];
            psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
            // Trace event times are in microseconds and open_ms is in milliseconds.
            uint64_t ts = r->open_ms * 1000;
            // Only durations are recorded, so the stages are laid end to end in table order, not
            // at their real start times. A record opened at 5 ms with stages of 200 and 300 us
            // draws them at 5000 and 5200.
            for (int i = 0; i < PSX_TRACE_STAGE_COUNT; ++i) {
                const uint32_t d = r->stages_us[i];
                if (!d)
                    continue;
                put(a,
                    "%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
                    "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                    sep ? "," : "", kStageNames[i], (unsigned long long)ts, (unsigned long long)d,
                    (unsigned long long)r->seq, (unsigned long long)r->stereo_attempt,
                    (unsigned long long)r->pair_id, flags);
                sep = true;
                ts += d;
            }
        }
    put(a, "]}");
    return finish(a);
}
}
