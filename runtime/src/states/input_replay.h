#pragma once
// The developer input recording (PSX_X_INPUT_RECORD / PSX_X_INPUT_REPLAY):
// player 1's pad as the game reads it, one record per pad read, in
// segments that each start when a save state is loaded, with 16 RAM region
// hashes every 60 reads. Played back, a segment starts when the same state
// file is loaded again, the recorded pad replaces the real one, and the
// first read where RAM went another way is reported.
//
// File ("QORINRP"): a 224-byte header, then 16-byte records until the end:
// P pad read (type, buttons, read number, sticks), H region hash (before
// the read it names), S segment start (slot, index, state id), E end.
// Region hash r over 128 KiB of the first 2 MiB: h = 0xCBF29CE484222325 ^ r,
// per little-endian 64-bit word w: h = (h ^ w) * 0x100000001B3, h ^= h >> 29.
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

struct IrHeader {
    uint32_t version;        // 1
    uint32_t hash_interval;  // 60
    uint32_t regions;        // 16
    uint8_t exe_sha256[32];
    char stage[64];
    char exec_id[65];
};

struct IrPad {
    uint16_t buttons;
    uint8_t sticks[4];
    uint8_t type;
};

struct IrHashSet {
    uint32_t frame;
    uint32_t have;
    uint64_t region[16];
};

struct IrSegment {
    uint32_t frame;
    uint32_t slot;
    uint64_t state_id;
};

struct IrRecording {
    IrHeader hdr;
    IrPad* pads;
    uint32_t frames;
    IrHashSet* hashes;
    uint32_t hash_count;
    IrSegment* segs;
    uint32_t seg_count;
    int ended;
};

struct IrPlayer {
    const IrRecording* rec;
    int segment;
    uint32_t start_frame, end_frame, frame;
    uint32_t hash_idx;
    uint32_t checks;
    int diverged;
    uint32_t diverge_frame;
    uint32_t diverge_mask;
    int done;
};

enum { IR_OFF = 0, IR_RECORD = 1, IR_REPLAY = 2 };

extern int g_input_replay_on;

void input_replay_init(void);
void input_replay_on_state_saved(int slot, const char* path);
void input_replay_on_state_loaded(int slot, const char* path);
void input_replay_shutdown(void);
void input_replay_set_quit_handler(void (*fn)(void));
int input_replay_recording(void);
int input_replay_playing(uint8_t* type);
void input_replay_on_pad_read(uint16_t* buttons, uint8_t* sticks, uint8_t type);

int ir_write_header(FILE* f, const IrHeader* h);
int ir_write_pad(FILE* f, uint32_t frame, const IrPad* p);
int ir_write_hashes(FILE* f, uint32_t frame, const uint64_t* region);
int ir_write_segment(FILE* f, const IrSegment* s, uint32_t index);
int ir_write_end(FILE* f, uint32_t frames);
const char* ir_read(FILE* f, IrRecording* out);
void ir_free(IrRecording* r);
void ir_ram_hash(const uint8_t* ram, size_t len, uint64_t* out);
uint64_t ir_state_id(const uint8_t* sha256);

int ir_player_start(IrPlayer* p, const IrRecording* rec, uint64_t state_id);
int ir_player_wants_hash(IrPlayer* p);
int ir_player_check_hash(IrPlayer* p, const uint64_t* region);
int ir_player_next(IrPlayer* p, IrPad* out);

// Back to the state before init (tests).
void input_replay_reset(void);
}
