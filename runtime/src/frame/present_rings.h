#pragma once
// Two diagnostic rings the debug server reads: one entry per presented
// (or blank) frame, and one per change of the frame's disc-load state.
// Main thread; entries are copied out whole.
#include <cstdint>

extern "C" {

enum {
    PRES_PATH_BLANK = 0,
    PRES_PATH_NATIVE43 = 1,
    PRES_PATH_WIDE = 2,
    PRES_PATH_CANONICAL = 3,
};

struct PresRingEntry {
    uint32_t frame;  // widescreen layer's frame number, low 32 bits
    uint16_t disp_w;
    uint16_t disp_h;      // presented height
    uint16_t present_w;   // wider than disp_w for a wide present
    uint16_t nw_extra;    // native-wide extra columns, negative as 0
    uint8_t path;         // PRES_PATH_*
    uint8_t wide_fellback;
    uint8_t game_mode;
    uint8_t native_43;
    int32_t tag_delta;    // frames since the last tagged primitive, saturated
    uint16_t gte_verts;   // saturated at 65535
    uint16_t ovh_prims;   // saturated at 65535
    uint8_t bd_veto;
};

// What the widescreen layer reports for the ring. Without a source the
// frame is the host frame count, every frame is native 4:3 and nothing
// was ever tagged.
struct PresRingWsInfo {
    uint64_t frame;
    int64_t tag_delta;
    int nw_extra;
    int game_mode;
    int native_43;
    uint32_t gte_verts;
    uint32_t ovh_prims;
    int bd_veto;
};
void present_ring_set_ws_source(void (*fill)(PresRingWsInfo* out));

// The next entry, filled; the present step may still mark a wide present
// that fell back on it (valid until 4096 more commits).
PresRingEntry* present_ring_commit(uint8_t path, uint16_t disp_w, uint16_t disp_h, uint16_t present_w);
uint64_t present_ring_total(void);
// 1 when copied; 0 when seq is not yet written or older than the last 4096.
int present_ring_get(uint64_t seq, PresRingEntry* out);

struct LoadTransitionEntry {
    uint32_t frame;    // host frame count, low 32 bits
    uint32_t host_ms;
    uint16_t load_run;  // the gate's window reads, 65535 for 65536 or more
    uint8_t read_active;
    uint8_t load_active;
    uint8_t turbo_active;
};

// Records an entry when any of the three flags differs from the last call.
void load_transition_note(int read_active, int load_active, int turbo_active, int load_run);
uint64_t load_transition_total(void);
// 1 when copied; 0 outside the last 512.
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// Both rings empty, the load flags unknown again (tests).
void present_rings_forget(void);
}
