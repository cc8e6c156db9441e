// The drive's side of its diagnostics: fills the register trace, the command
// and sector histories and the bisect lines from the live state and answers
// the debug views. It also holds the hooks the session registers, through
// which the drive tells the layers above it what they want to hear. The
// rings and the line formats live in cdrom_diag.cpp, which never sees the
// drive's state.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"

namespace cdrom_internal {

CdromHooks s_hooks;

}  // namespace cdrom_internal

namespace {
int unwired_dma_query()
{
    std::fprintf(stderr, "CD-ROM asked the DMA controller with the bus unwired (bus_register_hooks not called)\n");
    std::abort();
}
}  // namespace

namespace cdrom_internal {

int (*s_dma_transfer_active)(void) = unwired_dma_query;

void trace_cdrom(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width)
{
    CDROMTraceEntry* e = cdrom_diag_next_trace();
    e->addr = addr;
    e->val = val;
    e->func = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->frame = uint32_t(s_frame_count);
    e->i_stat = i_stat;
    e->kind = kind;
    e->width = width;
    e->index_reg = index_reg;
    e->stat_reg = stat_reg;
    e->irq_enable = irq_enable;
    e->irq_flag = irq_flag;
    e->param_count = uint8_t(param_count);
    e->response_read = uint8_t(response_read);
    e->response_count = uint8_t(response_count);
    e->sector_available = fifo_has_data() ? 1 : 0;
    e->request_reg = request_reg;
    e->mode_reg = mode_reg;
    e->pending_cmd = pending.cmd;
    e->pending_pending = uint8_t(pending.pending);
    e->reading = uint8_t(reading);
    e->read_cmd = read_cmd;
    e->sector_read_pos = s_data_fifo.pos;
    e->sector_size = s_data_fifo.size;
    e->pending_delay = int(cycles_until_due(pending.due_cyc));
    e->read_delay = read_delay;
}

void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count)
{
    CDROMCommandHistoryEntry* e = cdrom_diag_next_command();
    e->cycle = now();
    e->frame = uint32_t(s_frame_count);
    e->func = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->i_stat = i_stat;
    e->kind = kind;
    e->cmd = cmd;
    e->param_count = uint8_t(std::clamp(count, 0, 16));
    std::memcpy(e->params, params, e->param_count);
    e->stat = stat_reg;
    e->request = request_reg;
    e->irq_enable = irq_enable;
    e->irq_flag = irq_flag;
    e->mode = mode_reg;
    e->seek_min = seek_min;
    e->seek_sec = seek_sec;
    e->seek_sect = seek_sect;
    e->read_min = uint8_t(read_min);
    e->read_sec = uint8_t(read_sec);
    e->read_sect = uint8_t(read_sect);
    e->read_cmd = read_cmd;
    e->reading = reading ? 1 : 0;
    e->pending_cmd = pending.cmd;
    e->pending_pending = pending.pending ? 1 : 0;
    e->queued_cmd = queued_cmd.cmd;
    e->queued_pending = queued_cmd.pending ? 1 : 0;
    e->response_count = uint8_t(std::clamp(response_count, 0, 16));
    std::memcpy(e->response, response_fifo, e->response_count);
}

void record_sector_history(int lba, int size, const uint8_t* bytes, const CDROMSectorDelivery& d, int have_raw)
{
    CDROMSectorHistoryEntry* e = cdrom_diag_next_sector();
    e->lba = lba;
    e->size = size;
    e->frame = uint32_t(s_frame_count);
    e->mode = mode_reg;
    e->have_raw = have_raw ? 1 : 0;
    e->delivery = d;
    e->delivery.skip_reason = d.data_delivered ? 0 : 1;
    e->bytes_len = uint16_t(std::clamp(size, 0, 128));
    std::memcpy(e->bytes, bytes, e->bytes_len);
}

// One bisect line per queued, executed and completed command while the
// netplay shell runs its CD bisect diagnostics.
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int n)
{
    if (!s_hooks.cd_bisect_active || !s_hooks.cd_bisect_active())
        return;
    CdBisectCmd c{};
    c.kind = kind;
    c.sim = s_hooks.sim_tick ? s_hooks.sim_tick() : 0;
    c.cyc = now();
    c.csv = interrupts_get_cycles_since_vblank();
    c.cmd = cmd;
    c.n = std::clamp(n, 0, 16);
    if (params)
        std::memcpy(c.params, params, size_t(c.n));
    c.stat = stat_reg;
    c.rn = std::clamp(response_count, 0, 16);
    std::memcpy(c.resp, response_fifo, size_t(c.rn));
    c.irq_f = irq_flag;
    c.mode = mode_reg;
    c.reading = reading;
    c.pend = pending.pending;
    c.pend_due = int(cycles_until_due(pending.due_cyc));
    c.pend_cmd = pending.pending ? pending.cmd : 0;
    c.seek_m = seek_min;
    c.seek_s = seek_sec;
    c.seek_f = seek_sect;
    c.seek_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
    c.rm = read_min;
    c.rs = read_sec;
    c.rf = read_sect;
    c.tracks = cmd == 0x13 ? cdda_track_count() : 0;
    c.td_lba = cmd == 0x14 ? int(std::min<uint32_t>(gettd_position(c.n > 0 ? c.params[0] : 0), 0x7FFFFF00u)) : -1;
    c.resim = s_hooks.resimulating ? s_hooks.resimulating() : 0;
    char line[512];
    cd_bisect_format_cmd(line, sizeof line, c);
    cd_bisect_emit(line);
}

void cd_bisect_read_arm()
{
    if (!cd_bisect_read_arm_enabled())
        return;
    CdBisectReadArm a{now(), interrupts_get_cycles_since_vblank(), read_delay, mode_reg, g_disc_speed_divisor,
                      read_cmd, read_lba(), read_min, read_sec, read_sect, irq_flag,
                      int(cycles_until_due(cdrom_irq_present_due))};
    char line[256];
    cd_bisect_format_read_arm(line, sizeof line, a);
    cd_bisect_emit(line);
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

void cdrom_set_hooks(const CdromHooks* hooks) { s_hooks = hooks ? *hooks : CdromHooks{}; }

void cdrom_set_dma_query(int (*transfer_active)(void))
{
    s_dma_transfer_active = transfer_active ? transfer_active : unwired_dma_query;
}

int cdrom_debug_copy_last_sector(int offset, int len, uint8_t* out, CDROMSectorDebugState* state)
{
    if (state) {
        state->current_available = fifo_has_data() ? 1 : 0;
        state->current_read_pos = s_data_fifo.pos;
        state->current_size = s_data_fifo.size;
        state->last_lba = last_sector_lba;
        state->last_size = last_sector_size;
        state->last_frame = last_sector_frame;
        state->last_mode = last_sector_mode;
        state->last_have_raw = last_sector_have_raw;
    }
    const int size = std::min(last_sector_size, int(sizeof last_sector_buffer));
    if (!out || size <= 0 || offset < 0 || offset >= size || len <= 0)
        return 0;
    const int n = std::min(len, size - offset);
    std::memcpy(out, last_sector_buffer + offset, size_t(n));
    return n;
}

void cdrom_debug_snapshot(CDROMDebugState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->seq = cdrom_debug_get_trace(nullptr);
    out->index_reg = index_reg;
    out->stat_reg = stat_reg;
    out->request_reg = request_reg;
    out->irq_enable = irq_enable;
    out->irq_flag = irq_flag;
    out->mode_reg = mode_reg;
    out->seek_min = seek_min;
    out->seek_sec = seek_sec;
    out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd;
    out->queued_cmd = queued_cmd.cmd;
    out->queued_pending = uint8_t(queued_cmd.pending);
    out->queued_param_count = uint8_t(queued_cmd.param_count);
    out->has_disc = has_disc();
    out->param_count = param_count;
    out->response_read = response_read;
    out->response_count = response_count;
    out->sector_read_pos = s_data_fifo.pos;
    out->sector_available = fifo_has_data() ? 1 : 0;
    out->sector_size = s_data_fifo.size;
    out->reading = reading;
    out->read_min = read_min;
    out->read_sec = read_sec;
    out->read_sect = read_sect;
    out->read_cmd = read_cmd;
    out->filter_file = filter_file;
    out->filter_channel = filter_channel;
    out->muted = cd_muted;
    out->read_delay = read_delay;
    out->irq_present_delay = int(cycles_until_due(cdrom_irq_present_due));
    out->pending_pending = pending.pending;
    out->pending_delay = int(cycles_until_due(pending.due_cyc));
    out->pending_phase = pending.phase;
    out->speed_divisor = g_disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = last_sector_lba;
    out->last_sector_size = last_sector_size;
    out->last_sector_frame = last_sector_frame;
    out->last_sector_mode = last_sector_mode;
    out->last_sector_have_raw = last_sector_have_raw;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
    out->int1_pending_now = pending_dataready;
    out->accel_consumer_waits = s_accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
}

}  // extern "C"
