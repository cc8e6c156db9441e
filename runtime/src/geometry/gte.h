#pragma once
// The geometry coprocessor (COP2). Its registers live in CPUState between
// commands; a command runs on a GTEState copy and writes it back.
#include <cstdint>

struct CPUState;

extern "C" {
// Register moves of the guest (MFC2/SWC2, MTC2/LWC2, CFC2, CTC2).
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t val);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t val);
// After a save-state load: registers into canonical form, precise history dropped.
void gte_canonicalize_cpu_state(CPUState* cpu);

// One command word; gte_execute also charges the command's latency.
void gte_execute(CPUState* cpu, uint32_t cmd);
void psx_hle_gte_execute(CPUState* cpu, uint32_t cmd);
void gte_execute_impl(CPUState* cpu, uint32_t cmd, bool charge_latency);
uint64_t gte_get_exec_count(void);

// Replays that must not leave traces outside the registers.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

// After an SWC2 of register reg to guest address addr.
void gte_precision_store_word(uint32_t addr, uint8_t reg);
// Drops every precise value (a save-state load); inside a speculative run
// only once the outermost run ends.
void gte_precision_timeline_invalidate(void);
// A speculative run: PGXP records nothing, the geometry cache neither, and
// invalidations are deferred to the end of the outermost run.
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
uint32_t gte_precision_speculative_depth(void);
// Stores over a screen word need nothing: the shadow checks the value.
void gte_precision_invalidate_word(uint32_t addr);
void gte_precision_tracking_set(int enabled);
// Precise vertex positions for drawing and precise culling; switching it
// starts a new precision generation and arms or disarms PGXP.
void gte_geometry_correction_set(int enabled);
int gte_geometry_correction_enabled(void);
// The precise position and depth PGXP keeps for the screen word at addr.
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
uint32_t gte_precision_generation(void);
// The precise position recorded for a screen word in this generation (the
// probe form counts nothing).
int gte_geometry_correction_lookup(uint32_t packed, int32_t* x16, int32_t* y16);
int gte_geometry_correction_lookup_probe(uint32_t packed, int32_t* x16, int32_t* y16);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
int gte_precision_load_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z);

// Field-of-view scale on H: num:den, 1:1 when either is 0 or less.
void gte_set_fov_scale(int num, int den);
void gte_get_fov_scale(int* num, int* den);
// Whether netplay runs (the scale is then ignored); the netplay layer
// registers it at start, and without it netplay is off.
void gte_set_netplay_query(int (*active)(void));
}

namespace Tarnwheel::GTE {

// Field order is part of the interface.
struct GTEState {
    int16_t V0[3];
    int16_t V1[3];
    int16_t V2[3];
    int32_t SXY[4];
    uint16_t SZ[4];
    uint32_t RGBC;
    uint32_t RGB[3];
    uint32_t RES1;
    int16_t RT[3][3];
    int32_t TR[3];
    int16_t L[3][3];
    int32_t BK[3];
    int16_t LC[3][3];
    int32_t FC[3];
    int32_t OFX;
    int32_t OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3;
    int16_t ZSF4;
    int16_t IR0;
    int16_t IR1;
    int16_t IR2;
    int16_t IR3;
    int32_t MAC0;
    int32_t MAC1;
    int32_t MAC2;
    int32_t MAC3;
    uint16_t OTZ;
    int32_t LZCS;
    int32_t LZCR;
    uint32_t FLAG;

    // Flag and saturation helpers; none of them clears a FLAG bit.
    void check_mac_overflow(int64_t value, int mac_num);
    void check_mac0_overflow(int64_t value);
    int16_t saturate_ir(int value, int ir_num, bool lm);
    int16_t saturate_ir0(int value);
    uint16_t saturate_sz(int value);
    uint8_t saturate_color(int value, int component);
    void push_sxy(int64_t sx, int64_t sy);
    void push_sz(int value);
    void push_rgb(uint8_t r, uint8_t g, uint8_t b);
    void set_error_flag();
};

// Inline: every command step goes through these.
inline void GTEState::check_mac_overflow(int64_t value, int mac_num)
{
    if (value > 0x7FFFFFFFFFFLL)
        FLAG |= 1u << (31 - mac_num);
    else if (value < -0x80000000000LL)
        FLAG |= 1u << (28 - mac_num);
}

inline void GTEState::check_mac0_overflow(int64_t value)
{
    if (value > 0x7FFFFFFFLL)
        FLAG |= 1u << 16;
    else if (value < -0x80000000LL)
        FLAG |= 1u << 15;
}

inline int16_t GTEState::saturate_ir(int value, int ir_num, bool lm)
{
    const int lo = lm ? 0 : -0x8000;
    if (value < lo) {
        FLAG |= 1u << (25 - ir_num);
        return (int16_t)lo;
    }
    if (value > 0x7FFF) {
        FLAG |= 1u << (25 - ir_num);
        return 0x7FFF;
    }
    return (int16_t)value;
}

inline int16_t GTEState::saturate_ir0(int value)
{
    if (value < 0) {
        FLAG |= 1u << 12;
        return 0;
    }
    if (value > 0x1000) {
        FLAG |= 1u << 12;
        return 0x1000;
    }
    return (int16_t)value;
}

inline uint16_t GTEState::saturate_sz(int value)
{
    if (value < 0) {
        FLAG |= 1u << 18;
        return 0;
    }
    if (value > 0xFFFF) {
        FLAG |= 1u << 18;
        return 0xFFFF;
    }
    return (uint16_t)value;
}

inline uint8_t GTEState::saturate_color(int value, int component)
{
    if (value < 0) {
        FLAG |= 1u << (21 - component);
        return 0;
    }
    if (value > 255) {
        FLAG |= 1u << (21 - component);
        return 255;
    }
    return (uint8_t)value;
}

inline void GTEState::push_sxy(int64_t sx, int64_t sy)
{
    if (sx < -1024) {
        FLAG |= 1u << 14;
        sx = -1024;
    } else if (sx > 1023) {
        FLAG |= 1u << 14;
        sx = 1023;
    }
    if (sy < -1024) {
        FLAG |= 1u << 13;
        sy = -1024;
    } else if (sy > 1023) {
        FLAG |= 1u << 13;
        sy = 1023;
    }
    SXY[0] = SXY[1];
    SXY[1] = SXY[2];
    SXY[2] = SXY[3] = (int32_t)((uint16_t)sx | (uint32_t)(uint16_t)sy << 16);
}

inline void GTEState::push_sz(int value)
{
    SZ[0] = SZ[1];
    SZ[1] = SZ[2];
    SZ[2] = SZ[3];
    SZ[3] = saturate_sz(value);
}

inline void GTEState::push_rgb(uint8_t r, uint8_t g, uint8_t b)
{
    RGB[0] = RGB[1];
    RGB[1] = RGB[2];
    RGB[2] = r | (uint32_t)g << 8 | (uint32_t)b << 16 | (RGBC & 0xFF000000u);
}

inline void GTEState::set_error_flag()
{
    if (FLAG & 0x7F87E000u)
        FLAG |= 0x80000000u;
}

void gte_import_cpu_state(GTEState* gte, const CPUState* cpu);
void gte_export_cpu_state(CPUState* cpu, const GTEState* gte);

// The same register rules applied to a GTEState, telling nobody.
void gte_mtc2(GTEState* gte, uint8_t reg, uint32_t value);
uint32_t gte_mfc2(GTEState* gte, uint8_t reg);
void gte_ctc2(GTEState* gte, uint8_t reg, uint32_t value);
uint32_t gte_cfc2(GTEState* gte, uint8_t reg);

// Runs one command on gte; false (and nothing done) for an undefined code.
bool gte_run_command(GTEState* gte, uint32_t cmd);
bool gte_command_defined(uint32_t cmd);

void gte_rtps(GTEState* gte, uint32_t instr);
void gte_rtpt(GTEState* gte, uint32_t instr);
void gte_rtps_internal(GTEState* gte, int16_t* V, bool setMac0, uint32_t instr);
void gte_nclip(GTEState* gte, uint32_t instr);
int32_t gte_h_scaled(const GTEState* gte);

// The UNR division of the projection: H * 0x10000 / SZ3, 0..0x1FFFF.
uint32_t gte_divide(uint32_t h, uint32_t sz3, uint32_t* flag);
// The 257-entry reciprocal table behind it.
const uint8_t* gte_div_table();

// NCLIP's notes (gte_nclip.h has their queries): the precise and
// projective notes of both NCLIPs, and the zero-safe flag that any register
// write or command makes stale.
void gte_nclip_precision_invalidate();
void gte_nclip_zero_safe_clear();
void gte_geom_generation_advance();
// No replay sandbox open and no speculative run under way.
bool gte_precision_outside_sandbox();

}  // namespace Tarnwheel::GTE

// High-level emulation keeps its own GTEState across several commands.
void psx_hle_gte_packet_load(Tarnwheel::GTE::GTEState& state, const CPUState& cpu);
bool psx_hle_gte_packet_command(Tarnwheel::GTE::GTEState& state, uint32_t cmd);
void psx_hle_gte_packet_store(CPUState& cpu, const Tarnwheel::GTE::GTEState& state);
