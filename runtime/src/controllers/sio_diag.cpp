// The port's diagnostic records: fixed rings overwritten oldest first,
// counters that never reset. Read in place by the debug server.
#include "sio_diag.h"

#include "diagnostics/diag_stamps.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "psx_memory.h"
#include "sio_internal.h"

namespace {

SioTraceEntry s_trace[SIO_TRACE_CAP];
int s_trace_idx;
uint32_t s_trace_seq;

SioIrqEntry s_irq[SIO_IRQ_RING_CAP];
int s_irq_idx;
uint32_t s_irq_seq;

SioCardHandoffEntry s_handoff[SIO_HANDOFF_CAP];
int s_handoff_idx, s_handoff_count, s_handoff_armed;

struct CardArmAudit {
    uint32_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t ctrl_last, stat_pre_last, stat_post_last;
    int32_t countdown_after_last;
};
CardArmAudit s_audit[3];  // card, pad, none

CardDataWriteEntry s_cdw[CARD_DATA_WRITE_CAP];
uint64_t s_cdw_total;
uint32_t s_cdw_head;
uint8_t s_cdw_value, s_cdw_idx, s_cdw_slot;
uint16_t s_cdw_state;

uint8_t guest_byte_7514() { return psx_read_byte(0x00007514u); }

}  // namespace

void sio_diag_trace_byte(uint8_t tx, uint8_t rx, uint8_t mc_pre, uint8_t mc_post, uint8_t dev_pre, uint8_t dev_post,
                         uint8_t was_abort)
{
    SioTraceEntry& e = s_trace[s_trace_idx];
    e.seq = s_trace_seq;
    e.tx = tx;
    e.rx = rx;
    e.mc_state_pre = mc_pre;
    e.mc_state_post = mc_post;
    e.dev_pre = dev_pre;
    e.dev_post = dev_post;
    e.ctrl = sio_ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.was_abort = was_abort;
    e.irq_countdown = (uint8_t)(sio_irq_countdown >= 256 ? 255 : (sio_irq_countdown < 0 ? 0 : sio_irq_countdown));
    e.in_exception = (uint8_t)psx_get_in_exception();
    e.counter_7514 = guest_byte_7514();
    e.cop0_sr = memory_get_sr();
    e.slot0_state = (uint8_t)sio_card_saved_state(0);
    e.slot1_state = (uint8_t)sio_card_saved_state(1);
    s_trace_idx = (s_trace_idx + 1) % SIO_TRACE_CAP;
    ++s_trace_seq;
}

void sio_diag_irq(uint32_t byte_seq, uint32_t istat_before, uint32_t istat_after, uint8_t mc, uint8_t source,
                  uint8_t slot, uint8_t delay)
{
    SioIrqEntry& e = s_irq[s_irq_idx];
    e.seq = s_irq_seq++;
    e.byte_seq = byte_seq;
    e.i_stat_before = istat_before;
    e.i_stat_after = istat_after;
    e.mc_state = mc;
    e.active_device = (uint32_t)active_device;
    e.ctrl = sio_ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.counter_7514 = guest_byte_7514();
    e.source = source;
    e.slot = slot;
    e.delay_applied = delay;
    e.pad = 0;
    s_irq_idx = (s_irq_idx + 1) % SIO_IRQ_RING_CAP;
}

void sio_diag_arm_audit(int device, int armed, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post)
{
    CardArmAudit& a = s_audit[device == DEV_MEMCARD ? 0 : device == DEV_PAD ? 1 : 2];
    ++a.tx_total;
    if (armed)
        ++a.armed;
    else if (!(stat_post & SIO_STAT_ACK))
        ++a.no_ack;
    else if (!(ctrl & 0x1000))
        ++a.no_ackirqen;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_pre;
    a.stat_post_last = stat_post;
    a.countdown_after_last = sio_irq_countdown;
}

void sio_diag_handoff_arm(void) { s_handoff_armed = 1; }
int sio_diag_handoff_armed(void) { return s_handoff_armed; }

void sio_diag_handoff_push(uint8_t kind, uint8_t byte)
{
    SioCardHandoffEntry& e = s_handoff[s_handoff_idx];
    e.kind = kind;
    e.byte = byte;
    e.imask = (uint16_t)(i_mask & 0x7FFu);
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ctrl = sio_ctrl;
    e.stat = sio_stat;
    e.card_state = (uint32_t)mc_state;
    e.cyc = psx_get_cycle_count();
    s_handoff_idx = (s_handoff_idx + 1) % SIO_HANDOFF_CAP;
    ++s_handoff_count;
}

uint32_t sio_diag_seq(void) { return s_trace_seq; }
void sio_diag_set_seq(uint32_t seq) { s_trace_seq = seq; }

extern "C" {

uint32_t sio_get_trace(const SioTraceEntry** buf_out, int* write_idx_out)
{
    if (buf_out) *buf_out = s_trace;
    if (write_idx_out) *write_idx_out = s_trace_idx;
    return s_trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** buf_out, int* write_idx_out)
{
    if (buf_out) *buf_out = s_irq;
    if (write_idx_out) *write_idx_out = s_irq_idx;
    return s_irq_seq;
}

const SioCardHandoffEntry* sio_get_card_handoff(int* idx_out, int* count_out)
{
    if (idx_out) *idx_out = s_handoff_idx;
    if (count_out) *count_out = s_handoff_count;
    return s_handoff;
}

int sio_card_handoff_cap(void) { return SIO_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_handoff_armed; }

void sio_get_card_arm_audit(uint32_t out[3][7])
{
    if (!out)
        return;
    for (int i = 0; i < 3; ++i) {
        const CardArmAudit& a = s_audit[i];
        const uint32_t v[7] = {a.tx_total, a.armed, a.no_ack, a.no_ackirqen, a.ctrl_last, a.stat_pre_last,
                               a.stat_post_last};
        for (int j = 0; j < 7; ++j)
            out[i][j] = v[j];
    }
}

int sio_get_card_arm_countdown_after(void) { return s_audit[0].countdown_after_last; }
int sio_get_mc_probe_count(void) { return g_sio_counters.mc_probe; }
int sio_get_mc_ack_count(void) { return g_sio_counters.mc_ack; }
int sio_get_mc_cmd_count(void) { return g_sio_counters.mc_cmd; }
int sio_get_mc_read_count(void) { return g_sio_counters.mc_read; }
int sio_get_mc_read_done(void) { return g_sio_counters.mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return g_sio_counters.mc_last_caller; }
int sio_get_mc_abort_count(void) { return g_sio_counters.mc_abort; }
int sio_get_mc_abort_state(void) { return g_sio_counters.mc_abort_state; }
uint16_t sio_get_mc_abort_ctrl(void) { return g_sio_counters.mc_abort_ctrl; }
int sio_get_mc_max_state(void) { return g_sio_counters.mc_max_state; }
int sio_get_tx_writes(void) { return g_sio_counters.tx_writes; }
int sio_get_tx_gated(void) { return g_sio_counters.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx(void) { return g_sio_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called(void) { return g_sio_counters.advance_called; }
uint64_t sio_get_advance_with_work(void) { return g_sio_counters.advance_with_work; }

// Nothing measures bursts in this port; the record reads as zeros.
void sio_get_burst_stats(uint64_t out[10])
{
    if (out)
        for (int i = 0; i < 10; ++i)
            out[i] = 0;
}

void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t idx, uint8_t slot)
{
    s_cdw_value = value;
    s_cdw_state = state;
    s_cdw_idx = idx;
    s_cdw_slot = slot;
    g_card_data_write_armed = 1;
}

int card_data_writes_check(uint32_t phys, uint32_t value, uint8_t width)
{
    if (!g_card_data_write_armed || (uint8_t)value != s_cdw_value)
        return 0;
    CardDataWriteEntry& e = s_cdw[s_cdw_head];
    e = CardDataWriteEntry{};
    e.seq = s_cdw_total;
    e.psx_cycle_count = psx_get_cycle_count();
    e.addr = phys;
    e.store_pc = g_debug_last_store_pc;
    e.func_addr = g_debug_current_func_addr;
    e.value = value;
    e.mc_state_at_read = s_cdw_state;
    e.mc_data_idx_at_read = s_cdw_idx;
    e.width = width;
    e.slot = s_cdw_slot;
    s_cdw_head = (s_cdw_head + 1) % CARD_DATA_WRITE_CAP;
    ++s_cdw_total;
    g_card_data_write_armed = 0;
    return 1;
}

uint32_t card_data_writes_get(const CardDataWriteEntry** buf_out, uint64_t* total_seq_out, uint32_t* head_out)
{
    if (buf_out) *buf_out = s_cdw;
    if (total_seq_out) *total_seq_out = s_cdw_total;
    if (head_out) *head_out = s_cdw_head;
    return (uint32_t)(s_cdw_total < CARD_DATA_WRITE_CAP ? s_cdw_total : CARD_DATA_WRITE_CAP);
}

void card_data_writes_reset(void)
{
    s_cdw_total = 0;
    s_cdw_head = 0;
    g_card_data_write_armed = 0;
}

}  // extern "C"
