#pragma once
// Diagnostic records of serial port 0: the byte trace, the interrupt ring,
// the card hand-off log and data-write watch, counters and pacing state.
// Writing them never changes what the guest sees.
#include <cstdint>

extern "C" {

struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx, rx;
    uint8_t mc_state_pre, mc_state_post;
    uint8_t dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func_addr;
    uint8_t was_abort;
    uint8_t irq_countdown;
    uint8_t in_exception;
    uint8_t counter_7514;
    uint32_t cop0_sr;
    uint8_t slot0_state, slot1_state;
};

struct SioIrqEntry {
    uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func_addr, counter_7514;
    uint8_t source, slot, delay_applied, pad;
};

struct SioCardHandoffEntry {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t pc, func, ctrl, stat, card_state;
    uint64_t cyc;
};

struct CardDataWriteEntry {
    uint64_t seq, psx_cycle_count;
    uint32_t addr, store_pc, func_addr, value;
    uint16_t mc_state_at_read;
    uint8_t mc_data_idx_at_read, width, slot, pad0, pad1, pad2;
};

constexpr int SIO_TRACE_CAP = 1 << 20;
constexpr int SIO_IRQ_RING_CAP = 1 << 20;
constexpr int SIO_HANDOFF_CAP = 256;
constexpr int CARD_DATA_WRITE_CAP = 4096;

uint32_t sio_get_trace(const SioTraceEntry** buf_out, int* write_idx_out);
uint32_t sio_get_irq_ring(const SioIrqEntry** buf_out, int* write_idx_out);
const SioCardHandoffEntry* sio_get_card_handoff(int* idx_out, int* count_out);
int sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_get_card_arm_audit(uint32_t out[3][7]);
int sio_get_card_arm_countdown_after(void);
int sio_get_mc_probe_count(void);
int sio_get_mc_ack_count(void);
int sio_get_mc_cmd_count(void);
int sio_get_mc_read_count(void);
int sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
int sio_get_mc_abort_count(void);
int sio_get_mc_abort_state(void);
uint16_t sio_get_mc_abort_ctrl(void);
int sio_get_mc_max_state(void);
int sio_get_tx_writes(void);
int sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int sio_peek_ack_visible_reads(void);
void sio_get_freeze_diag(int* out_irq_pending, int* out_irq_countdown, uint16_t* out_sio_stat,
                         uint16_t* out_sio_ctrl, int* out_card_active);
void sio_get_burst_stats(uint64_t out[10]);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_pace_state(uint64_t out[16]);

// The watch for the guest's store of the byte a card read returned: armed
// at the read, asked at every store while armed. The flag is the memory
// bus's (machine/psx_memory_watchers.h), which reads it at every store.
extern volatile int g_card_data_write_armed;
int card_data_writes_check(uint32_t phys, uint32_t value, uint8_t width);
void card_data_writes_arm(uint8_t value, uint16_t mc_state, uint8_t mc_data_idx, uint8_t slot);
uint32_t card_data_writes_get(const CardDataWriteEntry** buf_out, uint64_t* total_seq_out, uint32_t* head_out);
void card_data_writes_reset(void);
}
