#pragma once
// Video telemetry: what the present paths last composed, how many presents
// succeeded or failed, and the present cadence (host time between
// successful presents, the last 4096 intervals). A present path may run on
// another thread than the reader: all shared state is atomic and the two
// multi-field records are read through sequence counters.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxVideoTelemetry {
    uint64_t presents;
    uint64_t present_errors;
    int valid;  // the composition fields were read consistently
    int renderer;
    int internal_scale;
    int present_status_available;
    int source_width, source_height;
    int drawable_width, drawable_height;
    int viewport_width, viewport_height;
};

struct PsxPresentCadence {
    int valid;
    uint32_t count;  // intervals used
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us, hitches;
    double span_ms;
    double fps;
};

enum { PSX_VIDEO_CADENCE_RING = 4096 };

void psx_video_telemetry_compose(int renderer, int scale, int sw, int sh, int dw, int dh, int vw, int vh);
// result 1 presented, 0 failed, negative: presented, status unknown.
void psx_video_telemetry_present(int result);
void psx_video_telemetry_present_at(int result, uint64_t now_us);
// Over the newest intervals whose sum fits window_ms (all when <= 0);
// reset asks for the ring to be emptied at the next successful present.
void psx_video_telemetry_cadence(double window_ms, int reset, PsxPresentCadence* out);
// The cadence as JSON members without braces; the formatted length.
int psx_video_telemetry_cadence_json(double window_ms, int reset, char* out, size_t capacity);
void psx_video_telemetry_snapshot(PsxVideoTelemetry* out);
// Everything back to zero (tests).
void psx_video_telemetry_reset_all(void);

// Screenshot requests (main thread): a request records the path (UTF-8,
// shorter than PSX_VIDEO_CAPTURE_PATH_MAX bytes) the next presented frame
// is saved to. 1 accepted; 0 refused: no presenter serves requests, no or
// too long a path, or an earlier request not yet taken.
enum { PSX_VIDEO_CAPTURE_PATH_MAX = 512 };
int psx_video_telemetry_capture(const char* path);
// The presenter that saves the requested frames says whether it does.
void psx_video_telemetry_capture_serve(int serving);
// Takes the waiting request: its path into out (PSX_VIDEO_CAPTURE_PATH_MAX
// bytes); 0 when none waits.
int psx_video_telemetry_capture_take(char* out);
}
