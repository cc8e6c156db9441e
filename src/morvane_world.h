#pragma once
// World records of the 60 fps presentation: every world primitive of a
// game frame, recorded once per frame by identity key and screen
// vertices, and matched against the previous frame's records to find how
// far each moved. Sprites of several primitives in adjacent nodes move as
// one unit. Two buffers alternate by frame. Guest thread only.
#include <cstdint>

struct QzRec {
    uint32_t key;
    uint32_t addr;   // the node holding the primitive
    uint16_t clut;
    uint16_t tpage;
    uint16_t bytes;  // that node's size in bytes
    uint8_t n;       // vertices recorded, 1..4
    uint8_t tex;
    uint8_t matched;
    uint8_t has_v;
    int16_t x[4], y[4];
    int16_t mx, my;  // motion since the previous frame
    int16_t vx, vy;  // motion minus the camera's
};

constexpr int QZ_MAX_RECS = 8192;
constexpr int QZ_HASH_BUCKETS = 16384;

extern QzRec s_rec[2][QZ_MAX_RECS];
extern uint32_t s_nrec[2];
extern int s_cur;
extern int s_collect;
extern int s_rec_over;
extern uint32_t s_apply_i;
extern uint32_t s_tag_addr, s_tag_bytes;
extern float s_emit_mx, s_emit_my;
// Set by a build walk that asks for more records than were collected.
extern int s_fail;

// FNV-1a's 32-bit step over a whole word; keys start at 0x811C9DC5.
inline uint32_t qz_hash_step(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }
constexpr uint32_t QZ_HASH_START = 0x811C9DC5u;

// The other buffer becomes current and empty; records are collected.
void qz_collect_begin(void);
void qz_collect_end(void);
// Records are handed out again in walk order; qz_build_consistent says
// whether the build took exactly what the collect walk recorded.
void qz_build_begin(void);
int qz_build_consistent(void);
// Both buffers empty, nothing collecting.
void qz_world_reset(void);

// Collect walk: appends a record (dx, dy untouched). Build walk: the next
// record's offset, half its motion back (-mx / 2, -my / 2), and its motion
// in s_emit_mx, s_emit_my.
void qz_world_rec(uint32_t key, int tex, uint32_t clut, uint32_t tpage, int n, const int* ix, const int* iy,
                  double* dx, double* dy);

// Matches the current buffer against the previous one (np_usable 0: none)
// with the camera's change (cam_x, cam_y); the number of current records
// whose motion differs from the camera's.
int qz_match(int cam_x, int cam_y, int prev_usable);
