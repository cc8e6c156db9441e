#pragma once
// Debug commands over rendering and presentation settings: video_info,
// video_set, dynres, dynres_force, dynres_check, hd_textures. Main thread.
#include <cstdint>

struct PsxHostVideoSettings;
// The session's video settings the video commands reach (the session
// registers them); without them the values read as 0 and video_set is
// refused.
struct DebugVideoControls {
    void (*resolution_info)(int* preset, int* ref_lines, int* requested, int* hidpi, int* win_w, int* win_h,
                            int* px_w, int* px_h);
    void (*dynres_summary)(int* enabled, int* level, int* floor_s, int* ceiling);
    void (*current)(PsxHostVideoSettings* v);
    unsigned (*apply_live)(const PsxHostVideoSettings* next);
    void (*applied)(int* ir, int* ss_milli, int* live_capable, int* restart_pending);
    int (*dynres_status_json)(char* out, int cap);
    int (*display_aspect)(int num, int den, int adaptive);  // 1 when taken
};
void debug_server_set_video_controls(const DebugVideoControls* controls);
// The session's display aspect (fixed, or adaptive): 1 when it took it.
int debug_video_display_aspect(int num, int den, int adaptive);

extern "C" {
void handle_video_info(int id, const char* json);
void handle_video_set(int id, const char* json);
void handle_dynres(int id, const char* json);
void handle_dynres_force(int id, const char* json);
void handle_dynres_check(int id, const char* json);
void handle_hd_textures(int id, const char* json);
void handle_display_timing(int id, const char* json);
// FNV-1a-64 over the VRAM pixels (row order, low byte first) from the
// fingerprints' basis 0x14650FB0739D0383, after the CPU copy is made current.
uint64_t dynres_vram_hash(void);
}
