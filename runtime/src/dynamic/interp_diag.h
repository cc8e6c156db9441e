#pragma once
// Records that diagnose hangs and crashes at the border between interpreted
// and compiled code: per-frame hit counters of watched sites, a ring of
// calls with the registers before and after, and the cross-probe of
// interpreter/compiled crossings (which may stop the process at an armed
// threshold). None changes guest behaviour otherwise.
#include <cstddef>
#include <cstdint>

#include "interp_watch.h"

struct CPUState;

extern "C" {

struct SiteEntry {
    uint32_t frame, count;
    uint64_t cycle;
};
struct SiteRec {
    SiteEntry ring[32];
    uint64_t seq;
    uint32_t cur, last_frame, maxf;
};
// Interpreted calls into compiled code at 0x8001A954; dispatch entries at
// 0x8001A954 and 0x80046264.
extern SiteRec g_site_interp, g_site_dd954, g_site_dd264;
void site_note(SiteRec* rec);
size_t site_json(char* out, size_t cap, const char* name, const SiteRec* rec);
size_t dirty_ram_re954_json(char* out, size_t cap);

// Call/return paths.
enum {
    CRES_PLAIN = 1,
    CRES_EC_BAIL,
    CRES_EC_PC,
    CRES_EC_CONTRACT,
    CRES_EC_RET,
    CRES_OVERRIDE,
    CRES_OV_BAIL,
    CRES_OV_PC,
    CRES_OV_CONTRACT,
    CRES_OV_RET,
    CRES_NL_BAIL,
    CRES_NL_PC,
    CRES_NL_RET,
    CRES_PCCHAIN
};
// The call/return ring and its window live with the watch settings.
int callret_armed(void);
uint32_t callret_begin(CPUState* cpu, uint32_t pc, uint32_t target);  // 0xFFFFFFFF: not recorded
void callret_end(uint32_t index, CPUState* cpu, uint32_t path);

// Cross-probe operation codes.
enum { XOP_JAL, XOP_JALR, XOP_JR, XOP_J, XOP_DD, XOP_BR, XOP_RES };
struct XDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src_pc, target, ds_insn, sp, ra, stk_kb, istat, imask;
    uint16_t depth;
    uint8_t op, site;
};
struct XSum {
    uint32_t frame, crossings, a954;
    int32_t depth_max;
    uint32_t stk_max_kb;
    uint64_t cyc_advanced;
};
extern XDetail g_xdet[16384];
extern uint64_t g_xdet_seq;
extern XSum g_xsum[512];
extern uint64_t g_xsum_seq;
extern int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* spec);
int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out);
int dirty_ram_xprobe_watch_count(void);
int dirty_ram_xprobe_watched(uint32_t target);
// A crossing: src is where control came from, value a register worth keeping.
void dirty_ram_xprobe_event(uint32_t src, uint32_t target, uint32_t value, uint32_t sp, uint32_t ra, int op,
                            int site, int detail);
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, int phase);
size_t dirty_ram_xprobe_json(char* out, size_t cap);
// A marker for the instruction log, offered to tools: unless the log is
// frozen, the log's entry becomes {next sequence number, addr, tag, frame,
// kind + 200}.
void dirty_ram_log_marker(uint32_t addr, uint32_t tag, uint8_t kind);
// Clears every record and re-reads the environment (tests start afresh).
void dirty_ram_diag_reset(void);

}
