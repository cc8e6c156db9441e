// Serial port 0: the registers, the byte pacing in guest cycles, the choice
// of the device that answers (pad or card, port 1 or 2), the acknowledge
// line and the SIO interrupt. SIO1 registers are stored only.
#include "sio.h"

#include <cstdlib>

#include "diagnostics/diag_stamps.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/starvation_ring.h"
#include "sio_diag.h"
#include "sio_fields.h"
#include "sio_internal.h"

// Turns register writes into timed byte exchanges with a pad or a memory card. A byte written to
// the data register waits out its shift time and is handed to sio_process_byte, and the answer is
// left in sio_rx_data. If the device set the ACK bit in sio_stat, that bit is withdrawn and shown
// again later, together with the interrupt. sio_advance and sio_tick move this clock, while
// control writes begin, cancel or reset an exchange. The status word, received byte and active
// slot are shared with the card unit, which answers by writing them directly.
uint8_t sio_rx_data = 0xFF;
uint16_t sio_stat = 0x0005;
uint16_t sio_ctrl;
int selected_slot;
int sio_pads_swapped;
int active_device;
int sio_irq_pending;
// Counts calls of sio_tick, not cycles, so each register access through sio_read and sio_write
// takes one step off it.
int sio_irq_countdown;
SioCounters g_sio_counters;

namespace {

constexpr int kShiftCycles = 1088;     // one byte at the pad/card clock
constexpr int kAckDelay = 170;         // device ACK after the byte completes
// The sum of the two delays above, 1088 + 170, so the interrupt comes equally long after a write
// to an idle port in both modes.
constexpr int kSyncAckDelay = 1258;    // synchronous mode: byte and ACK at once
constexpr uint64_t kPresentHoldCycles = 5644800;
constexpr uint8_t EV_ENQ = 9, EV_DEQ = 10, SRC_SIO = 28;

enum : uint8_t {
    SR_EVT_TX_DATA_WRITE = 1, SR_EVT_RX_DATA_READ, SR_EVT_STAT_READ, SR_EVT_CTRL_WRITE, SR_EVT_MODE_WRITE,
    SR_EVT_BAUD_WRITE, SR_EVT_SHIFT_START, SR_EVT_BUFFER_LOAD, SR_EVT_TX_DROPPED, SR_EVT_SHIFT_DONE,
    SR_EVT_ACK_FIRE, SR_EVT_SELECT_ASSERT, SR_EVT_SELECT_DEASS, SR_EVT_RESET,
};

uint8_t sio_tx_data;
uint16_t sio_mode, sio_baud, sio1_mode, sio1_ctrl, sio1_baud;

// At most two bytes are held, the one being shifted and one waiting. Each keeps the ACK-interrupt
// setting that the control register had when it was written, so clearing bit 12 later does not
// take its interrupt away.
int sio_shift_active, sio_shift_remaining, sio_shift_ack_irq_en;
uint8_t sio_shift_byte;
int sio_tx_buffered, sio_tx_buffer_ack_irq_en;
uint8_t sio_tx_buffer;
int sio_pending_ack, sio_ack_remaining, sio_pending_ack_irq_en;
// Status reads that may still show ACK. It starts at 2 when ACK appears: the first read shows the
// bit, the second shows it and then clears it, and the third finds it gone.
int sio_ack_visible_reads;
int sio_bus_owner;
uint32_t sio_bus_byte_index;
int sio_multitap_analog_hack;

uint8_t sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay, sio_irq_pending_mc_state;
uint32_t sio_irq_pending_byte_seq;

SioHooks s_hooks;
uint32_t s_access_count;
uint16_t s_last_stat_reported = 0xFFFF;
int s_sync_mode = -1;  // read at the first enabled data write

int s_hold_armed;
uint32_t s_hold_seq;
uint64_t s_hold_cycle;

void sr(uint8_t kind, uint8_t tx, uint8_t rx)
{
    starvation_ring_record(kind, tx, rx, sio_ctrl, sio_stat);
}

void debug_poll_maybe()
{
    if (++s_access_count % 1024u == 0 && s_hooks.debug_poll)
        s_hooks.debug_poll();
}

void clear_pacing()
{
    sio_shift_active = sio_shift_remaining = sio_shift_ack_irq_en = 0;
    sio_shift_byte = 0;
    sio_tx_buffered = sio_tx_buffer_ack_irq_en = 0;
    sio_tx_buffer = 0;
    sio_pending_ack = sio_ack_remaining = sio_pending_ack_irq_en = 0;
}

void update_timing()
{
    // The counted interrupt is left out because sio_tick steps it whatever this flag says.
    g_sio_timing_active = (sio_shift_active || sio_tx_buffered || sio_pending_ack) ? 1 : 0;
}

void note_pending_irq(int card, int delay)
{
    sio_irq_pending_source = card ? SIO_IRQ_SRC_CARD_ACK : SIO_IRQ_SRC_PAD_ACK;
    sio_irq_pending_slot = (uint8_t)selected_slot;
    sio_irq_pending_delay = (uint8_t)(delay > 255 ? 255 : delay);
    sio_irq_pending_mc_state = (uint8_t)mc_state;
    sio_irq_pending_byte_seq = sio_diag_seq();
}

// aux tells the device trace and the card hand-off which way came here: 0
// the acknowledge pacing, 1 the counted interrupt.
void raise_irq(uint32_t aux)
{
    const uint32_t before = i_stat;
    // This bit stays up until a control write with bit 4 or a reset clears it. Both callers test
    // it first, so another acknowledge before that raises nothing.
    sio_stat |= SIO_STAT_IRQ;
    psx_irq_raise(7, (int)aux);
    // Both ways fire an interrupt that was queued: the queue's dequeue, 1
    // (0 would be one raised at once, which the port never does).
    if (s_hooks.event)
        s_hooks.event(EV_DEQ, SRC_SIO, 1);
    if (aux == 0 && sio_irq_pending_source == SIO_IRQ_SRC_CARD_ACK && sio_diag_handoff_armed())
        sio_diag_handoff_push(5, 0);
    sio_diag_irq(sio_irq_pending_byte_seq, before, i_stat, sio_irq_pending_mc_state, sio_irq_pending_source,
                 sio_irq_pending_slot, sio_irq_pending_delay);
}

void card_byte(uint8_t tx)
{
    // sio_card_txn_byte compares the state before and after the byte and logs the answer from
    // sio_rx_data, so it has to run after mc_process_byte.
    const int before = mc_state;
    mc_process_byte(selected_slot, tx);
    sio_card_txn_byte(tx, sio_rx_data, before);
}

// One completed byte to the device that owns the exchange.
void sio_process_byte(uint8_t tx)
{
    const uint8_t mc_pre = (uint8_t)mc_state, dev_pre = (uint8_t)active_device;
    const int aborts_before = g_sio_counters.mc_abort;
    if (active_device == DEV_NONE) {
        // Control bit 13 picks the port, and it is sampled only while no device owns the exchange.
        // Changing it in the middle of one does not redirect the bytes that follow.
        selected_slot = (sio_ctrl >> 13) & 1;
        if (tx == 0x01) {
            if (mc_state != MC_IDLE) {
                // A pad byte may cut into a card exchange. The progress is stored under the card's
                // own port, where a later card byte for that port finds it.
                sio_card_save_state(sio_card_port());
                mc_state = MC_IDLE;
            }
            active_device = DEV_PAD;
            pad_process_byte(tx);
        } else {
            // Loaded before the byte is examined, because the tests below ask whether this port,
            // and not the one used last, has an exchange to continue.
            sio_card_restore_state(selected_slot);
            if (tx == 0x81) {
                if (mc_state != MC_IDLE) {
                    ++g_sio_counters.mc_abort;
                    g_sio_counters.mc_abort_state = mc_state;
                    g_sio_counters.mc_abort_ctrl = sio_ctrl;
                    sio_card_txn_close(SIO_TXN_END_ABORT_RESELECT, mc_state);
                    mc_state = MC_IDLE;
                }
                active_device = DEV_MEMCARD;
                ++g_sio_counters.mc_probe;
                g_sio_counters.mc_last_caller = g_debug_current_func_addr;
                sio_card_txn_open(selected_slot);
                card_byte(tx);
            } else if (mc_state == MC_IDLE || sio_card_port() != selected_slot) {
                if (mc_state != MC_IDLE)
                    sio_card_txn_close(SIO_TXN_END_ABORT_SLOT, mc_state);
                mc_state = MC_IDLE;
                sio_rx_data = 0xFF;
            } else {
                active_device = DEV_MEMCARD;
                sio_card_txn_open(selected_slot);
                card_byte(tx);
            }
        }
    } else if (active_device == DEV_PAD) {
        pad_process_byte(tx);
    } else {
        // A finished card exchange leaves the card active with mc_state idle. Then 0x81 begins
        // another one under the same select, 0x01 passes the port to the pad, and any other byte
        // frees the port and reads as 0xFF.
        if (mc_state != MC_IDLE) {
            card_byte(tx);
        } else if (tx == 0x81) {
            sio_card_txn_open(selected_slot);
            card_byte(tx);
        } else {
            active_device = DEV_NONE;
            selected_slot = (sio_ctrl >> 13) & 1;
            if (tx == 0x01) {
                active_device = DEV_PAD;
                pad_process_byte(tx);
            } else {
                sio_rx_data = 0xFF;
            }
        }
    }
    sio_diag_trace_byte(tx, sio_rx_data, mc_pre, (uint8_t)mc_state, dev_pre, (uint8_t)active_device,
                        g_sio_counters.mc_abort != aborts_before);
}

void start_shift(uint8_t byte, int ack_irq_en)
{
    sio_shift_active = 1;
    sio_shift_byte = byte;
    sio_shift_remaining = kShiftCycles;
    sio_shift_ack_irq_en = ack_irq_en;
}

void handle_shift_complete()
{
    // The device sets ACK in sio_stat during this call. The bit is removed below and given back by
    // fire_ack_irq 170 cycles later, so the received byte is ready before the acknowledge shows.
    sio_process_byte(sio_shift_byte);
    const int acked = (sio_stat & SIO_STAT_ACK) != 0;
    sio_stat &= (uint16_t)~SIO_STAT_ACK;
    sio_shift_active = 0;
    sio_stat |= SIO_STAT_RX_READY;
    note_pending_irq(active_device == DEV_MEMCARD, kAckDelay);
    sr(SR_EVT_SHIFT_DONE, sio_shift_byte, sio_rx_data);
    if (acked) {
        sio_pending_ack = 1;
        sio_ack_remaining = kAckDelay;
        sio_pending_ack_irq_en = sio_shift_ack_irq_en;
        if (s_hooks.event)
            s_hooks.event(EV_ENQ, SRC_SIO, kAckDelay);
    }
    // A waiting byte starts at once, while the ACK of the last one is still counting down. Its
    // 1088 cycles outlast those 170, so one set of ACK fields is enough.
    if (sio_tx_buffered) {
        start_shift(sio_tx_buffer, sio_tx_buffer_ack_irq_en);
        sio_tx_buffered = 0;
        sio_tx_buffer_ack_irq_en = 0;
        sio_stat |= SIO_STAT_TX_EMPTY;
        ++sio_bus_byte_index;
        ++g_sio_counters.promoted;
        if (sio_bus_owner == SIO_OWNER_CARD)
            ++g_sio_counters.promoted_card;
        sr(SR_EVT_BUFFER_LOAD, sio_shift_byte, 0);
    } else {
        sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY;
    }
    update_timing();
}

void fire_ack_irq()
{
    sio_stat |= SIO_STAT_ACK;
    sio_ack_visible_reads = 2;
    // The interrupt is wanted if bit 12 was set when the byte was written or is set now, so a
    // guest may also enable it after sending.
    const int wanted = sio_pending_ack_irq_en || (sio_ctrl & 0x1000);
    sio_pending_ack_irq_en = 0;
    sr(SR_EVT_ACK_FIRE, 0, sio_rx_data);
    if (wanted && !(sio_stat & SIO_STAT_IRQ))
        raise_irq(0);
    update_timing();
}

// Moves the port on by r cycles, one event at a time, so a large step keeps the order that small
// ones would give. For one fresh, acknowledged byte and r = 1300, the shift ends after 1088, the
// ACK fires 170 later, and the last 42 cycles pass with nothing to do.
void walk(int64_t r)
{
    for (;;) {
        constexpr int64_t kNone = INT64_MAX;
        const int64_t t_shift = sio_shift_active ? sio_shift_remaining : kNone;
        const int64_t t_ack = sio_pending_ack ? sio_ack_remaining : kNone;
        int which = 0;  // 1 shift end, 2 ACK
        int64_t at = r;
        if (t_shift <= r && t_shift <= t_ack) {
            which = 1;
            at = t_shift;
        } else if (t_ack <= r) {
            which = 2;
            at = t_ack;
        }
        const int64_t elapsed = at > 0 ? at : 0;
        if (sio_shift_active)
            sio_shift_remaining -= (int)elapsed;
        if (sio_pending_ack)
            sio_ack_remaining -= (int)elapsed;
        r -= elapsed;
        if (!which)
            break;
        if (which == 1) {
            handle_shift_complete();
        } else {
            // Cleared before the next round; left set, the loop would find the same ACK due again
            // without end.
            sio_pending_ack = 0;
            fire_ack_irq();
        }
    }
}

void counted_irq_step()
{
    // A second way to the interrupt beside the ACK pacing. A countdown of 3 fires on the third
    // call, and one that is already zero or less does not fire.
    if (!sio_irq_pending || sio_irq_countdown <= 0)
        return;
    if (--sio_irq_countdown > 0)
        return;
    sio_irq_pending = 0;
    sio_stat |= SIO_STAT_ACK | SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY;
    sio_ack_visible_reads = 2;
    if (!(sio_stat & SIO_STAT_IRQ))
        raise_irq(1);
}

int sync_mode_on()
{
    if (s_sync_mode < 0) {
        const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        s_sync_mode = (v && v[0] == '1') ? 1 : 0;
    }
    return s_sync_mode;
}

void write_data(uint8_t byte)
{
    sio_tx_data = byte;
    ++g_sio_counters.tx_writes;
    g_sio_counters.last_ctrl_on_tx = sio_ctrl;
    sr(SR_EVT_TX_DATA_WRITE, byte, 0);
    if (byte == 0x81 && (sio_ctrl & 0x0002))
        sio_diag_handoff_arm();
    if (sio_diag_handoff_armed() && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57))
        sio_diag_handoff_push(4, byte);
    // With transmit disabled the byte is counted and dropped; enabling transmit later does not
    // send it.
    if (!(sio_ctrl & 0x0001)) {
        ++g_sio_counters.tx_gated;
        return;
    }
    // In synchronous mode a pad byte is exchanged during the write itself, and its answer is in
    // sio_rx_data when the write returns. A card exchange in progress keeps the paced path.
    if (sync_mode_on() && active_device != DEV_MEMCARD &&
        (active_device == DEV_PAD || sio_bus_owner == SIO_OWNER_PAD || byte == 0x01)) {
        const uint16_t stat_pre = sio_stat;
        clear_pacing();
        sio_bus_owner = SIO_OWNER_PAD;
        ++sio_bus_byte_index;
        g_sio_timing_active = 0;
        sio_process_byte(byte);
        const int armed = (sio_stat & SIO_STAT_ACK) && (sio_ctrl & 0x1000);
        if (armed) {
            // Clears bits 0, 2 and 7. The answer is already there, but ACK and its interrupt go
            // through the normal countdown, 1258 cycles long.
            sio_stat &= 0xFF7A;
            sio_pending_ack = 1;
            sio_ack_remaining = kSyncAckDelay;
            sio_pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            if (s_hooks.event)
                s_hooks.event(EV_ENQ, SRC_SIO, kSyncAckDelay);
            note_pending_irq(0, kAckDelay);
        } else {
            sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY;
        }
        sio_diag_arm_audit(active_device, armed, sio_ctrl, stat_pre, sio_stat);
        return;
    }
    // Index 0 marks the first byte after a select, the one that addresses a device. On this path,
    // later bytes of 0x81 or 0x01 are plain data and leave the owner alone.
    if (sio_bus_byte_index == 0)
        sio_bus_owner = byte == 0x81 ? SIO_OWNER_CARD : byte == 0x01 ? SIO_OWNER_PAD : SIO_OWNER_UNKNOWN;
    ++sio_bus_byte_index;
    if (!sio_shift_active) {
        start_shift(byte, (sio_ctrl & 0x1000) ? 1 : 0);
        sio_stat &= (uint16_t)~(SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY);
        g_sio_timing_active = 1;
        sr(SR_EVT_SHIFT_START, byte, 0);
    } else if (!sio_tx_buffered) {
        // One byte may wait behind the shifter until handle_shift_complete promotes it. A third
        // write within the same 1088 cycles is dropped, and the waiting byte stays.
        sio_tx_buffered = 1;
        sio_tx_buffer = byte;
        sio_tx_buffer_ack_irq_en = (sio_ctrl & 0x1000) ? 1 : 0;
        sio_stat &= (uint16_t)~SIO_STAT_TX_EMPTY;
        ++g_sio_counters.buffered;
    } else {
        ++g_sio_counters.busy_drop;
        sr(SR_EVT_TX_DROPPED, byte, 0);
    }
}

// Clears the control register too, so write_ctrl has to go on with its own copy of the written
// value. The last received byte and the selected slot are not touched.
void reset_transfer()
{
    sio_stat = 0x0005;
    sio_mode = sio_ctrl = sio_baud = 0;
    pad_exchange_clear();
    sio_card_idle_all();
    active_device = DEV_NONE;
    sio_irq_pending = sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_pacing();
    sio_bus_owner = SIO_OWNER_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
}

void write_ctrl(uint16_t v)
{
    const uint16_t old = sio_ctrl;
    sio_ctrl = v;
    sr(SR_EVT_CTRL_WRITE, 0, 0);
    // Acknowledges only what has already shown. A byte still shifting or an ACK still counting
    // down goes on and can raise the interrupt again.
    if (v & 0x0010) {
        sio_stat &= (uint16_t)~(SIO_STAT_IRQ | SIO_STAT_ACK);
        sio_ack_visible_reads = 0;
    }
    if (v & 0x0040) {
        // Closed before reset_transfer, which makes mc_state idle and would lose the state to be
        // reported.
        if (mc_state != MC_IDLE) {
            ++g_sio_counters.mc_abort;
            g_sio_counters.mc_abort_state = mc_state;
            g_sio_counters.mc_abort_ctrl = v;
            sio_card_txn_close(SIO_TXN_END_ABORT_RESET, mc_state);
        }
        reset_transfer();
        sr(SR_EVT_RESET, 0, 0);
    }
    // Taken after a possible reset, which empties the pacing, so a write that resets the port does
    // not enter the transmit-disable branch below.
    const int pending = sio_shift_active || sio_tx_buffered || sio_pending_ack;
    if (!(old & 0x0002) && (v & 0x0002)) {
        sio_bus_owner = SIO_OWNER_NONE;
        sio_bus_byte_index = 0;
        sr(SR_EVT_SELECT_ASSERT, 0, 0);
    }
    // Switching transmit off drops the bytes under way and a pending ACK. While select is still
    // held, the device keeps its place in the exchange.
    if ((old & 0x0001) && !(v & 0x0001) && pending) {
        clear_pacing();
        if (!(v & 0x0002)) {
            sio_bus_owner = SIO_OWNER_NONE;
            sio_bus_byte_index = 0;
        }
        g_sio_timing_active = 0;
        sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY;
    }
    if ((old & 0x0002) && !(v & 0x0002)) {
        if (active_device == DEV_MEMCARD && mc_state != MC_IDLE)
            sio_card_txn_close(SIO_TXN_END_ABORT_OTHER, mc_state);
        // Has to come before sio_card_idle_all, which preserves the flag stored for each port and
        // not the live one. In the other order a flag changed by this exchange would still be
        // stored, but the live state would already be gone.
        if (active_device == DEV_MEMCARD)
            sio_card_end_select(sio_card_port());
        mc_state = MC_IDLE;
        sio_card_idle_all();
        pad_exchange_clear();
        active_device = DEV_NONE;
        clear_pacing();
        sio_bus_owner = SIO_OWNER_NONE;
        sio_bus_byte_index = 0;
        g_sio_timing_active = 0;
        sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_EMPTY;
        sr(SR_EVT_SELECT_DEASS, 0, 0);
    }
}

}  // namespace

namespace {

// The port's saved fields, live first (see sio_fields.h).
template <class S, class V>
void port_fields(S& s, V v)
{
    // One list serves saving and loading, with V choosing the direction, so a field added here is
    // covered both ways. Hooks, counters, the pad swap and the presentation hold are not in it.
    v(sio_tx_data, s.tx_data);
    v(sio_rx_data, s.rx_data);
    v(sio_stat, s.stat);
    v(sio_mode, s.mode);
    v(sio_ctrl, s.ctrl);
    v(sio_baud, s.baud);
    v(sio1_mode, s.sio1_mode);
    v(sio1_ctrl, s.sio1_ctrl);
    v(sio1_baud, s.sio1_baud);
    v(selected_slot, s.selected_slot);
    v(active_device, s.active_device);
    v(g_sio_timing_active, s.timing_active);
    v(sio_shift_active, s.shift_active);
    v(sio_shift_byte, s.shift_byte);
    v(sio_shift_remaining, s.shift_remaining);
    v(sio_tx_buffered, s.tx_buffered);
    v(sio_tx_buffer, s.tx_buffer);
    v(sio_shift_ack_irq_en, s.shift_ack_irq_en);
    v(sio_tx_buffer_ack_irq_en, s.tx_buffer_ack_irq_en);
    v(sio_pending_ack, s.pending_ack);
    v(sio_ack_remaining, s.ack_remaining);
    v(sio_pending_ack_irq_en, s.pending_ack_irq_en);
    v(sio_bus_owner, s.bus_owner);
    v(sio_bus_byte_index, s.bus_byte_index);
    v(sio_irq_pending, s.irq_pending);
    v(sio_irq_countdown, s.irq_countdown);
    v(sio_ack_visible_reads, s.ack_visible_reads);
    v(sio_irq_pending_source, s.irq_src);
    v(sio_irq_pending_slot, s.irq_slot);
    v(sio_irq_pending_delay, s.irq_delay);
    v(sio_irq_pending_mc_state, s.irq_mc_state);
    v(sio_irq_pending_byte_seq, s.irq_byte_seq);
}

}  // namespace

void sio_port_capture(SioSnapshot& s) { port_fields(s, SioToSaved{}); }

void sio_port_apply(const SioSnapshot& s)
{
    port_fields(s, SioFromSaved{});
    sio_diag_set_seq(s.irq_byte_seq);
}

extern "C" {

// With 0 here, sio_advance and sio_tick leave the pacing counters alone. Code that starts a shift
// or a pending ACK has to raise it too, or the byte does not complete.
volatile int g_sio_timing_active;

void sio_init(void)
{
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = 0x0005;
    sio_mode = sio_ctrl = sio_baud = 0;
    sio1_mode = sio1_ctrl = sio1_baud = 0;
    pad_exchange_clear();
    pad_power_on();
    sio_card_power_on();
    active_device = DEV_NONE;
    selected_slot = 0;
    sio_irq_pending = sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_pacing();
    sio_bus_owner = SIO_OWNER_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    s_hold_armed = 0;
}

uint32_t sio_read(uint32_t addr)
{
    debug_poll_maybe();
    // Zero cycles leave the pacing alone but step the counted interrupt. This comes before the
    // register is sampled, so a status read can already show the result.
    sio_tick(0);
    switch (addr) {
    case 0x1F801040u: {
        const uint8_t v = sio_rx_data;
        sio_stat &= (uint16_t)~SIO_STAT_RX_READY;
        // mc_state already names the next step when the guest fetches an answer, so MC_READ_CHK
        // goes with the 128th data byte and MC_READ_END with the checksum.
        if (active_device == DEV_MEMCARD && (mc_state == MC_READ_DATA || mc_state == MC_READ_CHK ||
                                             mc_state == MC_READ_END))
            card_data_writes_arm(v, (uint16_t)mc_state, sio_card_data_index(), (uint8_t)sio_card_port());
        sr(SR_EVT_RX_DATA_READ, 0, v);
        return v;
    }
    case 0x1F801044u: {
        const uint16_t v = sio_stat;
        if (v != s_last_stat_reported) {
            s_last_stat_reported = v;
            sr(SR_EVT_STAT_READ, 0, 0);
        }
        if (sio_ack_visible_reads > 0) {
            if (sio_ack_visible_reads == 1)
                sio_stat &= (uint16_t)~SIO_STAT_ACK;
            --sio_ack_visible_reads;
        }
        return v;
    }
    case 0x1F801048u: return sio_mode;
    case 0x1F80104Au: return sio_ctrl;
    case 0x1F80104Eu: return sio_baud;
    case 0x1F801058u: return sio1_mode;
    case 0x1F80105Au: return sio1_ctrl;
    case 0x1F80105Eu: return sio1_baud;
    default: return 0;
    }
}

void sio_write(uint32_t addr, uint32_t value)
{
    debug_poll_maybe();
    const uint16_t v = (uint16_t)value;
    switch (addr) {
    case 0x1F801040u: write_data((uint8_t)value); break;
    case 0x1F80104Au: write_ctrl(v); break;
    case 0x1F801048u: sio_mode = v; sr(SR_EVT_MODE_WRITE, 0, 0); break;
    case 0x1F80104Eu: sio_baud = v; sr(SR_EVT_BAUD_WRITE, 0, 0); break;
    case 0x1F801058u: sio1_mode = v; break;
    // Bits 4 and 6 are not stored, so a write of 0x0053 reads back as 0x0003.
    case 0x1F80105Au: sio1_ctrl = (uint16_t)(v & 0xFFAFu); break;
    case 0x1F80105Eu: sio1_baud = v; break;
    default: break;
    }
    sio_tick(0);
}

void sio_advance(uint32_t cycles)
{
    if (cycles == 0)
        return;
    // This path moves the pacing only; unlike sio_tick, it does not step the counted interrupt.
    ++g_sio_counters.advance_called;
    if (!g_sio_timing_active)
        return;
    ++g_sio_counters.advance_with_work;
    walk(cycles);
}

void sio_tick(int cycles)
{
    if (cycles > 0 && g_sio_timing_active)
        walk(cycles);
    counted_irq_step();
}

void sio_tick_quantum(void) { sio_tick(sio_tick_quantum_cycles); }

uint32_t sio_cycles_to_irq(uint32_t mask)
{
    if (!(mask & 0x80u))
        return 0xFFFFFFFFu;
    // The result is the nearest step towards an interrupt, not always the interrupt itself. A
    // fresh byte gives 1088 for the end of its shift, and only after that 170 for the ACK, so a
    // caller has to ask again after each event.
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](int v) {
        if (v > 0 && (uint32_t)v < best)
            best = (uint32_t)v;
    };
    if (sio_irq_pending)
        take(sio_irq_countdown);
    if (g_sio_timing_active) {
        if (sio_pending_ack)
            take(sio_ack_remaining);
        if (sio_shift_active)
            take(sio_shift_remaining);
    }
    return best;
}

// The table is copied, so the caller's struct need not outlive the call. Null removes all hooks.
void sio_set_hooks(const SioHooks* hooks) { s_hooks = hooks ? *hooks : SioHooks{}; }

void sio_set_pads_swapped(int swapped) { sio_pads_swapped = swapped ? 1 : 0; }
int sio_get_pads_swapped(void) { return sio_pads_swapped; }
// The multitap is not part of this console model.
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_multitap_active(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return sio_multitap_analog_hack; }

int sio_card_protocol_active(void)
{
    // The stored exchanges count too, because a card transfer interrupted by a pad byte is idle in
    // mc_state but not finished.
    return mc_state != MC_IDLE || sio_card_saved_state(0) != MC_IDLE || sio_card_saved_state(1) != MC_IDLE;
}

int sio_hold_present_for_card(void)
{
    if (!sio_card_protocol_active()) {
        s_hold_armed = 0;
        return 0;
    }
    const uint32_t seq = sio_diag_seq();
    // The window starts at the first call that sees a new sequence number, not at the byte itself,
    // so the hold can outlast the constant a little.
    if (!s_hold_armed || seq != s_hold_seq) {
        s_hold_seq = seq;
        s_hold_cycle = psx_get_cycle_count();
        s_hold_armed = 1;
    }
    return psx_get_cycle_count() - s_hold_cycle < kPresentHoldCycles ? 1 : 0;
}

uint32_t sio_get_seq(void) { return sio_diag_seq(); }

// A counted interrupt matters because each read steps it, and a visible ACK because each status
// read uses one up.
int sio_reads_see_no_time(void) { return !g_sio_timing_active && !sio_irq_pending && sio_ack_visible_reads == 0; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask)
{
    if (!sio_diag_handoff_armed())
        return;
    if (!(old_mask & 0x80u) && (new_mask & 0x80u))
        sio_diag_handoff_push(2, 0);
    else if ((old_mask & 0x80u) && !(new_mask & 0x80u))
        sio_diag_handoff_push(3, 0);
}

// Unlike sio_read, the peeks leave the port as it is: no tick, no cleared ready bit and no ACK
// read used up.
uint16_t sio_peek_stat(void) { return sio_stat; }
uint16_t sio_peek_ctrl(void) { return sio_ctrl; }
uint8_t sio_peek_rx_data(void) { return sio_rx_data; }
int sio_peek_ack_visible_reads(void) { return sio_ack_visible_reads; }

void sio_get_freeze_diag(int* out_irq_pending, int* out_irq_countdown, uint16_t* out_sio_stat,
                         uint16_t* out_sio_ctrl, int* out_card_active)
{
    if (out_irq_pending) *out_irq_pending = sio_irq_pending;
    if (out_irq_countdown) *out_irq_countdown = sio_irq_countdown;
    if (out_sio_stat) *out_sio_stat = sio_stat;
    if (out_sio_ctrl) *out_sio_ctrl = sio_ctrl;
    if (out_card_active) *out_card_active = sio_card_protocol_active();
}

void sio_get_pace_state(uint64_t out[16])
{
    if (!out)
        return;
    const SioCounters& c = g_sio_counters;
    // An entry is known by its position alone, so the order must stay fixed, and out needs room
    // for 16 values.
    const uint64_t v[16] = {1,
                            (uint64_t)sio_tick_quantum_cycles,
                            (uint64_t)sio_shift_active,
                            (uint64_t)(int64_t)sio_shift_remaining,
                            (uint64_t)sio_tx_buffered,
                            (uint64_t)sio_pending_ack,
                            (uint64_t)(int64_t)sio_ack_remaining,
                            (uint64_t)sio_bus_owner,
                            sio_bus_byte_index,
                            c.buffered,
                            c.busy_drop,
                            0,
                            c.promoted,
                            c.promoted_card,
                            c.pad_select_in_read,
                            0};
    for (int i = 0; i < 16; ++i)
        out[i] = v[i];
}

}  // extern "C"
