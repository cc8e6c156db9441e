#include "psx_cycle_scale.h"

#include "psx_mod_state.h"

extern "C" {
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac;
int g_psx_gcs_batch;
}

namespace {

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int s_psx_gcs_gated;
int s_psx_gcs_open;
PsxGcsRamPred s_psx_gcs_ram[PSX_GCS_RAM_GATE_MAX];
uint32_t s_psx_gcs_ram_n;
int s_psx_gcs_ram_open;
uint32_t (*s_psx_gcs_ram_read)(uint32_t phys, uint32_t size);

void psx_guest_cycle_scale_apply()
{
    const bool active = (!s_psx_gcs_gated || s_psx_gcs_open) && (s_psx_gcs_ram_n == 0 || s_psx_gcs_ram_open);
    const uint32_t live = active ? s_psx_gcs_cfg : 1;
    if (live == s_psx_gcs_live)
        return;
    s_psx_gcs_live = live;
    g_psx_gcs_recip_q16 = psx_gcs_recip_for(live);
    g_psx_gcs_frac = 0;
}

}  // namespace

extern "C" {

uint32_t psx_gcs_recip_for(uint32_t scale)
{
    if (scale < 2)
        return 0x10000u;
    if (scale <= 64)
        return (scale / 2 + 0x10000u) / scale;
    return 1024;
}

uint64_t psx_gcs_charge_total(uint32_t cycles, uint32_t recip, uint32_t frac)
{
    return (uint64_t)cycles * recip + frac;
}

uint32_t psx_gcs_scale(uint32_t cpu_cycles)
{
    const uint64_t total = psx_gcs_charge_total(cpu_cycles, g_psx_gcs_recip_q16, g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = (uint32_t)(total & 0xFFFFu);
    return (uint32_t)(total >> 16);
}

uint32_t psx_cpu_cycles(uint32_t cpu_cycles)
{
    return g_psx_gcs_recip_q16 == 0x10000u ? cpu_cycles : psx_gcs_scale(cpu_cycles);
}

void psx_guest_cycle_scale_set(uint32_t scale)
{
    s_psx_gcs_cfg = scale == 0 ? 1 : (scale > 64 ? 64 : scale);
    psx_guest_cycle_scale_apply();
}

void psx_guest_cycle_scale_set_gated(int gated)
{
    s_psx_gcs_gated = gated ? 1 : 0;
    psx_guest_cycle_scale_apply();
}

void psx_guest_cycle_scale_gate_open(int open)
{
    s_psx_gcs_open = open ? 1 : 0;
    psx_guest_cycle_scale_apply();
}

void psx_mod_set_guest_cycle_scale_gate(int open)
{
    if (psx_mod_host_output_scope())
        return;
    psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_batch(int batch) { g_psx_gcs_batch = batch ? 1 : 0; }

void psx_guest_cycle_scale_set_ram_reader(uint32_t (*read)(uint32_t phys, uint32_t size))
{
    s_psx_gcs_ram_read = read;
}

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (s_psx_gcs_ram_n >= PSX_GCS_RAM_GATE_MAX || (size != 1 && size != 2 && size != 4) || phys % size != 0 ||
        phys >= 0x800000u)
        return 0;
    if (size == 1)
        mask &= 0xFFu;
    else if (size == 2)
        mask &= 0xFFFFu;
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = {phys, size, mask, value & mask};
    s_psx_gcs_ram_open = 0;
    psx_guest_cycle_scale_apply();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void)
{
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    psx_guest_cycle_scale_apply();
}

void psx_guest_cycle_scale_vblank(void)
{
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read)
        return;
    int open = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n && open; ++i) {
        const PsxGcsRamPred& p = s_psx_gcs_ram[i];
        open = (s_psx_gcs_ram_read(p.phys, p.size) & p.mask) == p.value;
    }
    if (open != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = open;
        psx_guest_cycle_scale_apply();
    }
}

void psx_guest_cycle_scale_snapshot(uint32_t out[3])
{
    out[0] = g_psx_gcs_frac;
    out[1] = (uint32_t)s_psx_gcs_open;
    out[2] = (uint32_t)s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(const uint32_t in[3])
{
    s_psx_gcs_open = in[1] != 0;
    s_psx_gcs_ram_open = in[2] != 0;
    psx_guest_cycle_scale_apply();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : (in[0] & 0xFFFFu);
}

uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }
uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }

}  // extern "C"
