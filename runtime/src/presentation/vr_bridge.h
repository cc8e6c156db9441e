#pragma once
// The headset bridge (vr_bridge.cpp). This system includes no OpenXR
// runtime: the bridge says so (stage "not_compiled"), never opens a
// session or a frame, and keeps its records and the paths that inject data
// without a headset: the input and hand-pose overrides and a head-bob
// offset. Records that cross to mods are checked by their struct_size.
#include <cstdint>

#include "geometry/gte_projection_ext.h"

struct TarnModOpenXRInput {  // 96 bytes; index 0 left hand, 1 right
    uint32_t struct_size;
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
};

struct TarnModTrackedPose {  // 36 bytes
    uint32_t active;
    uint32_t flags;  // orientation valid, position valid, orientation tracked, position tracked
    float position_m[3];
    float orientation_xyzw[4];
};

struct TarnModOpenXRHands {  // 240 bytes
    uint32_t struct_size;
    uint32_t focused;
    uint32_t synthetic;
    uint32_t origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    uint32_t age_ms;  // 0xFFFFFFFF: no live sample
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    TarnModTrackedPose pose[2][2];
};

struct TarnModOpenXRSurface {  // 64 bytes
    uint32_t struct_size;
    uint32_t id;  // 0 or 1
    uint32_t width_px, height_px;
    uint32_t flags;
    float position_m[3];
    float orientation_xyzw[4];
    float size_m[2];
    const uint8_t* rgba;
};

struct PSXOpenXRStats {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result, last_failure_result;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures, predicted_time, session_generation, submitted_session_generation;
    float ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    char runtime[128];
    float pose[2][7];
    float fov[2][4];
    TarnModRenderView view[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame, losses;
    uint32_t submitted_surfaces;
    uint64_t surface_uploads, surface_failures;
};

typedef int (*PSXOpenXRCopy)(uint32_t eye, uint32_t texture, int width, int height);

extern "C" {
// Session and frame: inert here.
int psx_openxr_enable(int enabled);
void psx_openxr_shutdown(void);
int psx_openxr_session_active(void);
int psx_openxr_interp_gate(uint32_t compiled, uint32_t enabled, uint32_t initialized, uint32_t running);
void psx_openxr_stats(PSXOpenXRStats* out);
int psx_openxr_begin(int width, int height, double units);
int psx_openxr_view(uint32_t eye, TarnModRenderView* out);
int psx_openxr_quad(double distance, double width, double height);
int psx_openxr_end(int keep, PSXOpenXRCopy copy);
void psx_openxr_pair_metadata(uint64_t id, uint64_t cycle);
void psx_openxr_native_metadata(uint64_t frame);
void psx_openxr_recenter(void);

// Input and hands.
int psx_openxr_input(TarnModOpenXRInput* out);
void psx_openxr_input_snapshot(TarnModOpenXRInput* out);
int psx_openxr_input_override(const TarnModOpenXRInput* input);
int psx_openxr_hands(TarnModOpenXRHands* out);
int psx_openxr_hands_override(const TarnModOpenXRHands* hands);

// Surfaces.
int psx_openxr_surface_valid(const TarnModOpenXRSurface* v);
int psx_openxr_surface(const TarnModOpenXRSurface* v);
int psx_openxr_surface_get(uint32_t id, TarnModOpenXRSurface* out);

// Head-bob offset.
int psx_openxr_pose_override(double x_m, double y_m, double z_m);
int psx_openxr_pose_pitch_override(double pitch_deg);
void psx_openxr_pose_clear(void);
void psx_openxr_pose_bob(double q[2][4], double p[2][3]);
}
