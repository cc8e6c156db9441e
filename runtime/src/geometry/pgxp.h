#pragma once
// Precision geometry: a sub-pixel shadow beside every guest word and
// register that can carry a screen vertex, kept by the GTE and the
// interpreter's hooks and asked for by the GPU for each vertex it draws.
#include <cstdint>

struct CPUState;

enum : uint16_t {
    PGXP_F_VX = 1,
    PGXP_F_VY = 2,
    PGXP_F_VZ = 4,
    PGXP_F_PROJECTION = 8,
    PGXP_F_DX = 16,
    PGXP_F_DY = 32,
    PGXP_F_UNCLAMPED = 64,
    PGXP_F_VXY = 3,
};

enum { PGXP_SRC_NATIVE = 0, PGXP_SRC_FALLBACK = 1, PGXP_SRC_DATAFLOW = 2 };
enum { PGXP_MISS_UNTRACKED = 1, PGXP_MISS_MISMATCH = 2, PGXP_MISS_PARTIAL = 3, PGXP_MISS_NO_Z = 4 };

struct PGXPProjection {
    float x;
    float y;
    float z;
    float near_z;
};

// The shadow of one 32-bit word or register: live only while gen is the
// current generation, and believed only while value is what the word holds.
struct PGXPValue {
    int32_t x16;
    int32_t y16;
    uint16_t z;
    uint16_t flags;
    uint32_t value;
    uint32_t gen;
    PGXPProjection projection;
};

// The precise value of a whole register.
struct PGXPScalar {
    double v;
    uint32_t value;
    uint32_t gen;
};

// One MVMVA as the GTE executed it: the operands it used and its results.
struct PGXPMvmva {
    uint32_t mx;
    uint32_t vv;
    uint32_t tv;
    int shift;
    int16_t m[3][3];
    int16_t v[3];
    int64_t t[3];
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
};

struct PGXPProjectiveScope {
    int saved_enabled;
    int saved_cpu_mode;
    int active;
};

// What the precision layer counts and records (read through pgxp_stats.h).
// Vertex-query and production counters.
struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject;
    uint64_t depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback;
    uint64_t tri_precise, tri_mixed, tri_native, rect_bypass, rect_partial;
    uint64_t nclip_precise, nclip_disagree, nclip_corrected;
    uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};

// Hook calls while active and the native operations.
struct PGXPHookStats {
    uint64_t alu, load, store, cop2, muldiv;
    uint64_t plain_batches, plain_registers;
    uint64_t native_words_captured, native_words_published, native_sxy_imports, native_clobbers, native_gpr_imports;
    uint64_t operations, operation_refusals, operation_alu, operation_loads, operation_stores;
};

struct PGXPTriRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t src_addr;
    uint8_t op;
    uint8_t pass;
    uint8_t src[3];
    uint8_t vidx[3];
    int16_t raw_x[3];
    int16_t raw_y[3];
    uint32_t word[3];
    int32_t x16[3];
    int32_t y16[3];
    uint16_t z[3];
};

struct PGXPStoreRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t pc;
    uint32_t addr;
    uint32_t value;
    uint8_t op;
    uint8_t reg;
    uint8_t src_live;
    uint8_t pad;
    uint16_t src_flags;
    uint16_t dst_flags;
    int32_t dst_x16;
    int32_t dst_y16;
};

struct PGXPWordMiss {
    uint64_t seq;
    uint32_t addr;
    uint32_t packet;
    uint32_t shadow_value;
    uint8_t shadow_flags;
    uint8_t live;
    uint8_t reason;
};

struct PSXPGXPOperationAccess {
    uint32_t address;
    uint32_t width;
};

// The hook table overlay libraries call.
struct PGXPHooks {
    void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
};

extern "C" {
extern int g_pgxp_active;
extern int psx_pgxp_plain_enabled;
extern uint32_t psx_pgxp_plain_mask;
extern uint32_t psx_pgxp_plain_values[32];
extern const PGXPHooks pgxp_hooks_table;

// Switches.
void pgxp_set_enabled(int enabled);
int pgxp_enabled(void);
int pgxp_active(void);
// Source tokens follow values through the hooks while on (0: out of memory).
int pgxp_set_source_tracking(int enabled);
int pgxp_source_tracking(void);
uint64_t pgxp_source_token(const PGXPValue* pv);
void pgxp_set_source_token(const PGXPValue* pv, uint64_t token);
void pgxp_set_cpu_mode(int enabled);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int enabled);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int enabled);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int enabled);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int enabled);
int pgxp_culling(void);
void pgxp_mod_request(int enabled, int cpu_mode, int culling);
int pgxp_mod_requested(int* cpu_mode, int* culling);
int pgxp_mod_request_take(int* cpu_mode, int* culling);
// Clients that need the shadows; PGXP is armed while any is on.
enum { PGXP_CLIENT_GEOMETRY = 1, PGXP_CLIENT_TEXTURE = 2, PGXP_CLIENT_NATIVE_WIDE = 4, PGXP_CLIENT_PRECISE_NCLIP = 8 };
void pgxp_set_client(int client, int on);
int pgxp_clients(void);
// Checkpoints around a speculative run: every shadow changed inside is
// journaled once, and the outermost rollback puts all back exactly (or, when
// that cannot be exact, invalidates everything).
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_checkpoint_depth(void);
// Session end: switches off and returns the window shadows to the system.
void pgxp_session_end(void);
// Whether the window shadows are mapped (they are only while armed).
int pgxp_window_mapped(void);

void pgxp_invalidate_word(uint32_t addr);
void pgxp_invalidate_all(void);
// Nestable: while suppressed, no hook changes a shadow.
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);

// Notes from the GPU and the GTE, counted and kept in the rings (pgxp_stats.h).
void pgxp_note_triangle(int precise);
void pgxp_note_triangle_detail(const PGXPTriRecord* rec);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_nclip(int disagree, int corrected);

// Shadow and rule access for the GPU, the debugger and tests.
const PGXPValue* pgxp_word_shadow(uint32_t addr);
const PGXPValue* pgxp_gpr_shadow(uint32_t reg);
const PGXPValue* pgxp_gte_shadow(uint32_t reg);
int pgxp_shadow_live(const PGXPValue* pv);
uint32_t pgxp_generation(void);
int pgxp_agrees(int32_t p16, int32_t native, uint16_t half, int derived);
int pgxp_accept(int32_t px, int32_t py, int32_t int_x, int32_t int_y, uint32_t word, uint16_t flags);
float pgxp_moved(int32_t p16, int32_t native, int derived);

// Notifications from the GTE.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t x_num, int64_t x_den, int32_t* x16,
                         int32_t* y16);
int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t packed);
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint16_t sz3, uint32_t packed);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const PGXPProjection* projection);
void pgxp_gte_reg_written(int reg, uint32_t value);
void pgxp_gte_op_end(uint32_t func);
void pgxp_gte_mvmva(const PGXPMvmva* op);
int pgxp_gte_nclip_precise(const uint32_t* sxy, int64_t* cross);
int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16);
int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t expect, int check, int32_t* x16, int32_t* y16);
int pgxp_get_gte_projection(uint32_t index, uint32_t packed, PGXPProjection* out);
// After an SWC2 of SXY0-SXYP to addr.
void pgxp_store_gte_reg(uint32_t addr, uint8_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t addr, uint8_t reg, uint32_t source_word, uint32_t stored_word);
// Source tokens set and read from outside (active with source tracking on):
// a token on SXY0-SXY2 holding `expected`, the token of a word holding
// `expected`, and a token on a word (made exact first unless it holds it).
int pgxp_tag_gte_source(uint32_t index, uint32_t expected, uint64_t token);
uint64_t pgxp_load_source(uint32_t address, uint32_t expected);
int pgxp_tag_word_source(uint32_t address, uint32_t expected, uint64_t token);

// What the GPU asks of the precision layer before a triangle is drawn.
int pgxp_get_precise_vertex(uint32_t addr, uint32_t packet_word, int32_t int_x, int32_t int_y, int32_t* x16,
                            int32_t* y16, uint16_t* sz);
// Where a vertex without a shadow of its own may find a precise position
// (the GTE's geometry-correction cache registers itself).
void pgxp_set_fallback_lookup(int (*lookup)(uint32_t packed, int32_t* x16, int32_t* y16, int probe));
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t packet_word, int32_t int_x, int32_t int_y);
int pgxp_load_precise_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word);
int pgxp_load_projection(uint32_t addr, uint32_t packed, PGXPProjection* out);
int psx_mod_record_cpu_projected_vertex(const CPUState* cpu, uint32_t address, uint32_t expected, int32_t x, int32_t y,
                                        uint16_t depth, uint16_t near_depth);
int pgxp_projective_scope_begin(PGXPProjectiveScope* scope);
void pgxp_projective_scope_end(PGXPProjectiveScope* scope);

// The interpreter's hooks, after the instruction wrote its result.
void psx_pgxp_load(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2);
// The same as psx_pgxp_alu, quicker where the operands carry nothing precise.
void psx_pgxp_alu_fast(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t s1, uint32_t s2);
void psx_pgxp_cop2(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t addr);

// The interpreter's load-delay model keeps precise register values in step.
int psx_pgxp_load_delay_prepare(uint32_t rt);
void psx_pgxp_load_delay_arm(uint32_t rt);
void psx_pgxp_load_delay_begin(uint32_t rt);
void psx_pgxp_load_delay_end(uint32_t rt, int keep);
void psx_pgxp_load_delay_discard(void);
// A load/store stretch's word in one call, prev the register a load just
// before it holds hidden (0: none): the shadows, scalars, tokens and window
// load_delay_begin(prev), the word's hook and load_delay_end leave (for a
// load, with load_delay_prepare before its hook and load_delay_arm after).
void psx_pgxp_stretch_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2, uint32_t prev);
void psx_pgxp_stretch_store(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value, uint32_t prev);
void psx_pgxp_stretch_load(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value, uint32_t prev);

// Retired: per-operation tracking from overlay code. Both refuse (-1) and
// report once; they never unwind through the caller's C frames.
int psx_pgxp_operation_begin(CPUState* cpu, uint32_t reads, uint32_t outputs, const PSXPGXPOperationAccess* access,
                             uint32_t count, uint32_t alu, uint32_t loads, uint32_t stores);
int psx_pgxp_operation_end(CPUState* cpu, uint32_t plain, uint32_t exact, uint32_t high, uint32_t low,
                           uint32_t zero_halves);
void pgxp_write_owned(uint32_t address, uint32_t value, uint32_t width);
}
