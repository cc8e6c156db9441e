#pragma once
// Aspect cone: a game's view-cone test (object position against the
// camera's forward vector and a cosine threshold) widened horizontally by
// the cull margin, with a guard band, hysteresis and spawn-queue room.
#include <cstdint>

struct CPUState;

struct GpuWsAspectConeSiteDebug {
    uint32_t address;
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};

struct GpuWsAspectConeTotals {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
    uint32_t queue_highwater[3];
};

extern "C" {
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int nsites, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, uint32_t hysteresis_pixels,
                            uint32_t queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks);
int gpu_ws_aspect_cone_count(void);
// At an SLT/SLTI: 1 and the widened decision (1 = outside, rejected) in out
// when pc and instr name a site; 0 otherwise.
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out);
uint32_t psx_ws_aspect_cone_result(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                   int32_t y);
int psx_ws_aspect_cone_contains(double x, double z, double y, double fx, double fz, double fy, uint32_t threshold,
                                double extent_pixels);
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out);
void gpu_ws_get_aspect_cone_totals(GpuWsAspectConeTotals* out);
}
