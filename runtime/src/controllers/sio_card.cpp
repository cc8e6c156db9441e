// The memory-card side of serial port 0: the card command state machine
// (read, write, identify) for the card in the selected port, with the
// exchange of each port saved while a pad exchange interrupts it.
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "machine/psx_clock.h"
#include "memcard.h"
#include "sio_card_diag.h"
#include "sio_fields.h"
#include "sio_internal.h"

// Plays the memory card, one byte in and one byte out. mc_process_byte switches on mc_state: a
// case takes the guest's byte, sets the next state and answers through reply, which fills
// sio_rx_data and sets the ACK bit that the port then paces. The exchange under way lives in the
// mc_ variables, and each port has a stored copy that is saved and restored around pad traffic.
// Beside this, a transaction record is opened, fed after each byte and closed, and finished reads
// are summarised for diagnostics.
int mc_state = MC_IDLE;

namespace {

// The order carries meaning: sio_card_txn_byte compares against MC_READ_ACK1 to tell that the
// address is complete, and 10 to 12 are left for the states named in sio_internal.h. Snapshots
// store these numbers, so renumbering changes how a saved one loads.
enum : int {
    MC_CMD = 1, MC_ID1, MC_ID2, MC_ADDR_MSB, MC_ADDR_LSB, MC_READ_ACK1, MC_READ_ACK2, MC_READ_MSB_ECHO,
    MC_READ_LSB_ECHO, /* MC_READ_DATA .. MC_READ_END: sio_internal.h */ MC_WRITE_LSB_ECHO = 13, MC_WRITE_DATA,
    MC_WRITE_CHK, MC_WRITE_ACK1, MC_WRITE_ACK2, MC_WRITE_END, MC_GETID_1, MC_GETID_2, MC_GETID_3, MC_GETID_4,
};
// The mark shares the command byte. A read, 0x52, becomes 0xD2 when marked and still masks back to
// 0x52, so the exchange keeps its course.
constexpr uint8_t MC_CARD_REPLACED = 0x80, MC_CMD_MASK = 0x7F;

struct McSlotState {
    int state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int data_idx;
    uint8_t checksum;
    uint8_t flag;
};

int mc_slot;
uint8_t mc_cmd, mc_sector_msb, mc_sector_lsb;
uint16_t mc_sector;
uint8_t mc_data[128];
int mc_data_idx;
// Holds the sum sent with a read, or the sum received with a write and after that the write's
// status byte.
uint8_t mc_checksum;
uint8_t mc_flag = 0x08;
McSlotState s_saved[2];

SioTxnEntry s_txn_ring[SIO_TXN_RING_CAP];
int s_txn_idx;
uint32_t s_txn_seq;
SioTxnEntry s_txn;
int s_txn_open;

CardReadSummary s_summary[32];
uint32_t s_summary_count;
uint64_t s_summary_seq;

uint8_t transfer_checksum()
{
    // XOR of both address bytes and the data. For sector 0x0102 filled with 0xFF, the 128 equal
    // bytes cancel out and the sum is 0x01 ^ 0x02 = 0x03.
    uint8_t x = mc_sector_msb ^ mc_sector_lsb;
    for (uint8_t b : mc_data)
        x ^= b;
    return x;
}

void reply(uint8_t b, bool ack)
{
    sio_rx_data = b;
    // With ack false the bit is left as it is, not cleared; the port has to have withdrawn the ACK
    // of the byte before.
    if (ack)
        sio_stat |= SIO_STAT_ACK;
}

void form_sector()
{
    mc_sector = (uint16_t)(mc_sector_msb << 8 | mc_sector_lsb);
}

bool bad_target() { return mc_sector >= MEMCARD_SECTORS || (mc_cmd & MC_CARD_REPLACED); }

void perform_write()
{
    form_sector();
    // Compared before mc_checksum is reused for the status. A wrong sum or a replaced card gives
    // 0x4E, a sector out of range 0xFF, and in these cases nothing is written.
    const bool sum_ok = mc_checksum == transfer_checksum();
    if (!sum_ok || bad_target()) {
        mc_checksum = mc_sector < MEMCARD_SECTORS ? 0x4E : 0xFF;
        return;
    }
    uint8_t status = 0x4E;
    if (memcard_write_sector(mc_slot, mc_sector, mc_data) == 0) {
        memcard_flush(mc_slot);
        status = memcard_last_flush_result(mc_slot) == 0 ? 0x47 : 0x4E;
    }
    mc_checksum = status;
}

}  // namespace

namespace {

// A card exchange's fields (live, saved or in a snapshot), in one list for
// both directions (see sio_fields.h).
template <class A, class B, class V>
void card_fields(A&& a, B& b, V v)
{
    v(a.state, b.state);
    v(a.cmd, b.cmd);
    v(a.sector, b.sector);
    v(a.sector_msb, b.sector_msb);
    v(a.sector_lsb, b.sector_lsb);
    v(a.data, b.data);
    v(a.data_idx, b.data_idx);
    v(a.checksum, b.checksum);
    v(a.flag, b.flag);
}

// The exchange under way, seen through references so that card_fields
// walks it as it walks a slot's saved form.
struct LiveCard {
    int& state;
    uint8_t& cmd;
    uint16_t& sector;
    uint8_t &sector_msb, &sector_lsb;
    uint8_t (&data)[128];
    int& data_idx;
    uint8_t &checksum, &flag;
};

LiveCard live_card()
{
    // The order must match the members of LiveCard; two swapped uint8_t references would still
    // compile.
    return {mc_state, mc_cmd, mc_sector, mc_sector_msb, mc_sector_lsb, mc_data, mc_data_idx, mc_checksum, mc_flag};
}

}  // namespace

void card_capture(SioSnapshot& s)
{
    card_fields(live_card(), s.card, SioToSaved{});
    s.mc_slot = mc_slot;
    card_fields(s_saved[0], s.saved[0], SioToSaved{});
    card_fields(s_saved[1], s.saved[1], SioToSaved{});
}

void card_apply(const SioSnapshot& s)
{
    card_fields(live_card(), s.card, SioFromSaved{});
    mc_slot = s.mc_slot;
    card_fields(s_saved[0], s.saved[0], SioFromSaved{});
    card_fields(s_saved[1], s.saved[1], SioFromSaved{});
}

void sio_card_txn_open(int port)
{
    // An exchange resumed after pad traffic goes on in the record it already has.
    if (s_txn_open)
        return;
    s_txn = SioTxnEntry{};
    s_txn.txn_seq = s_txn_seq;
    s_txn.start_byte_seq = sio_diag_seq();
    s_txn.start_func = g_debug_current_func_addr;
    s_txn.slot = (uint8_t)port;
    s_txn.sector = 0xFFFF;
    s_txn_open = 1;
}

int sio_card_txn_is_open(void) { return s_txn_open; }

void sio_card_txn_close(uint8_t reason, int state_before)
{
    if (!s_txn_open)
        return;
    s_txn.end_reason = reason;
    s_txn.terminal_state = (uint8_t)state_before;
    s_txn.end_func = g_debug_current_func_addr;
    s_txn_ring[s_txn_idx] = s_txn;
    s_txn_idx = (s_txn_idx + 1) % SIO_TXN_RING_CAP;
    ++s_txn_seq;
    s_txn_open = 0;
    // A read cut off right after its command: the hand-over to pad polling.
    if (reason == SIO_TXN_END_ABORT_OTHER && s_txn.byte_count == 3 && s_txn.tx[0] == 0x81 && s_txn.tx[1] == 0x52) {
        sio_diag_handoff_arm();
        sio_diag_handoff_push(1, 0x52);
    }
}

void sio_card_txn_byte(uint8_t tx, uint8_t rx, int state_before)
{
    if (!s_txn_open)
        return;
    // Bytes past 256 are counted but not kept. Complete exchanges fit: a read takes 10 + 128 + 2 =
    // 140 bytes and a write 6 + 128 + 4 = 138.
    if (s_txn.byte_count < 256) {
        s_txn.tx[s_txn.byte_count] = tx;
        s_txn.rx[s_txn.byte_count] = rx;
    }
    ++s_txn.byte_count;
    s_txn.end_byte_seq = sio_diag_seq();
    if (!s_txn.cmd && (mc_cmd & MC_CMD_MASK))
        s_txn.cmd = mc_cmd & MC_CMD_MASK;
    if (mc_state >= MC_READ_ACK1)
        s_txn.sector = mc_sector;
    if (state_before == MC_IDLE && mc_state == MC_CMD)
        ++s_txn.ack_count;
    // Only a step from a running state to idle ends the record here. The state that was left gives
    // the reason, and after a read or write the answer 0x47 means success.
    if (state_before == MC_IDLE || mc_state != MC_IDLE)
        return;
    uint8_t reason = SIO_TXN_END_ABORT_OTHER;
    if (state_before == MC_CMD)
        reason = SIO_TXN_END_ABORT_BAD_CMD;
    else if (state_before == MC_READ_END || state_before == MC_WRITE_END)
        reason = rx == 0x47 ? SIO_TXN_END_SUCCESS : SIO_TXN_END_CARD_REJECTED;
    else if (state_before == MC_GETID_4)
        reason = SIO_TXN_END_SUCCESS;
    sio_card_txn_close(reason, state_before);
}

int sio_card_saved_state(int port) { return (port == 0 || port == 1) ? s_saved[port].state : MC_IDLE; }

void sio_card_save_state(int port)
{
    if (port != 0 && port != 1)
        return;
    card_fields(live_card(), s_saved[port], SioToSaved{});
}

void sio_card_restore_state(int port)
{
    if (port != 0 && port != 1)
        return;
    // Overwrites the live exchange, so one that is still running has to be saved first.
    card_fields(live_card(), s_saved[port], SioFromSaved{});
    mc_slot = port;
}

void sio_card_idle_all(void)
{
    mc_state = MC_IDLE;
    for (McSlotState& s : s_saved) {
        // The address, command and index are dropped, but the flag stays; without it the next
        // select would forget that a write had been completed.
        McSlotState keep{};
        std::memcpy(keep.data, s.data, 128);
        keep.flag = s.flag;
        s = keep;
    }
}

void sio_card_end_select(int port)
{
    if (port == 0 || port == 1)
        s_saved[port].flag = mc_flag;
}

void sio_card_power_on(void)
{
    mc_state = MC_IDLE;
    for (McSlotState& s : s_saved) {
        s = McSlotState{};
        s.flag = 0x08;
    }
}

uint8_t sio_card_data_index(void) { return (uint8_t)mc_data_idx; }
int sio_card_port(void) { return mc_slot; }

void mc_process_byte(int port, uint8_t tx)
{
    if (mc_state > g_sio_counters.mc_max_state)
        g_sio_counters.mc_max_state = mc_state;
    switch (mc_state) {
    case MC_IDLE:
        mc_slot = port;
        // An absent card leaves the state idle and answers 0xFF without ACK. For a present one the
        // replaced mark is dropped, since the exchange starts with the card now in place.
        if (memcard_is_present(mc_slot)) {
            mc_cmd &= (uint8_t)~MC_CARD_REPLACED;
            ++g_sio_counters.mc_ack;
            mc_state = MC_CMD;
            reply(0xFF, true);
        } else {
            reply(0xFF, false);
        }
        break;
    case MC_CMD:
        // The mark is kept, as the card may have been replaced since the first byte. The test
        // below uses the raw byte, so 0xD2 is refused although it masks to 0x52.
        mc_cmd = (uint8_t)((tx & MC_CMD_MASK) | (mc_cmd & MC_CARD_REPLACED));
        ++g_sio_counters.mc_cmd;
        if (tx == 0x52)
            ++g_sio_counters.mc_read;
        if (tx == 0x52 || tx == 0x53 || tx == 0x57) {
            mc_state = MC_ID1;
            reply(mc_flag, true);
        } else {
            mc_state = MC_IDLE;
            reply(0xFF, false);
        }
        break;
    case MC_ID1: mc_state = MC_ID2; reply(0x5A, true); break;
    case MC_ID2:
        mc_state = (mc_cmd & MC_CMD_MASK) == 0x53 ? MC_GETID_1 : MC_ADDR_MSB;
        reply(0x5D, true);
        break;
    case MC_ADDR_MSB:
        mc_sector_msb = tx;
        mc_state = MC_ADDR_LSB;
        reply(0x00, true);
        break;
    case MC_ADDR_LSB:
        // A card that went away since its select answers as an absent card,
        // never with the previous sector under a valid checksum.
        if (!memcard_is_present(mc_slot)) {
            mc_state = MC_IDLE;
            reply(0xFF, false);
            break;
        }
        mc_sector_lsb = tx;
        form_sector();
        mc_data_idx = 0;
        if ((mc_cmd & MC_CMD_MASK) == 0x52) {
            // A refused or failed read still runs its full length, with 0xFF as data and a
            // checksum that matches.
            if (bad_target() || memcard_read_sector(mc_slot, mc_sector, mc_data) != 0)
                std::memset(mc_data, 0xFF, 128);
            mc_checksum = transfer_checksum();
            mc_state = MC_READ_ACK1;
            reply(0x00, true);
        } else {
            mc_state = MC_WRITE_LSB_ECHO;
            // A write's echoes run one byte late: the high address byte answers the low one, and
            // the low one goes out while the first data byte comes in.
            reply(mc_sector_msb, true);
        }
        break;
    case MC_READ_ACK1: mc_state = MC_READ_ACK2; reply(0x5C, true); break;
    case MC_READ_ACK2: mc_state = MC_READ_MSB_ECHO; reply(0x5D, true); break;
    case MC_READ_MSB_ECHO: mc_state = MC_READ_LSB_ECHO; reply(mc_sector_msb, true); break;
    case MC_READ_LSB_ECHO:
        mc_data_idx = 0;
        mc_state = MC_READ_DATA;
        reply(mc_sector_lsb, true);
        break;
    case MC_READ_DATA:
        // The mask keeps the access inside the buffer even if a loaded snapshot brings a larger
        // index.
        reply(mc_data[mc_data_idx & 127], true);
        if (++mc_data_idx >= 128)
            mc_state = MC_READ_CHK;
        break;
    case MC_READ_CHK: mc_state = MC_READ_END; reply(mc_checksum, true); break;
    case MC_READ_END:
        ++g_sio_counters.mc_read_done;
        card_read_summary_record((uint8_t)mc_slot, mc_cmd & MC_CMD_MASK, mc_sector, mc_checksum, (uint8_t)mc_data_idx,
                                 mc_data);
        mc_state = MC_IDLE;
        reply(bad_target() ? 0xFF : 0x47, false);
        break;
    case MC_WRITE_LSB_ECHO:
        mc_data[0] = tx;
        mc_data_idx = 1;
        mc_state = MC_WRITE_DATA;
        reply(mc_sector_lsb, true);
        break;
    case MC_WRITE_DATA:
        mc_data[mc_data_idx & 127] = tx;
        if (++mc_data_idx >= 128)
            mc_state = MC_WRITE_CHK;
        reply(0x00, true);
        break;
    case MC_WRITE_CHK:
        mc_checksum = tx;
        // The sector is written now, three bytes before the guest gets the status, so an exchange
        // cut off after this point may already have changed the card.
        perform_write();
        mc_state = MC_WRITE_ACK1;
        reply(0x00, true);
        break;
    case MC_WRITE_ACK1: mc_state = MC_WRITE_ACK2; reply(0x5C, true); break;
    case MC_WRITE_ACK2: mc_state = MC_WRITE_END; reply(0x5D, true); break;
    case MC_WRITE_END:
        mc_flag = 0;
        mc_state = MC_IDLE;
        reply(mc_checksum, false);
        break;
    case MC_GETID_1: mc_state = MC_GETID_2; reply(0x04, true); break;
    case MC_GETID_2: mc_state = MC_GETID_3; reply(0x00, true); break;
    case MC_GETID_3: mc_state = MC_GETID_4; reply(0x00, true); break;
    case MC_GETID_4: mc_state = MC_IDLE; reply(0x80, false); break;
    default:
        mc_state = MC_IDLE;
        reply(0xFF, false);
        break;
    }
    // Received data is flagged for every answer, so the guest can also fetch the 0xFF of an absent
    // card.
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_EMPTY;
}

extern "C" {

void sio_cards_replaced(void)
{
    // Only exchanges under way are marked. A read whose sector is already loaded still sends that
    // data but ends with 0xFF, and a write that has not reached its checksum is refused.
    if (mc_state != MC_IDLE)
        mc_cmd |= MC_CARD_REPLACED;
    for (McSlotState& s : s_saved)
        if (s.state != MC_IDLE)
            s.cmd |= MC_CARD_REPLACED;
}

uint32_t sio_get_card_txns(const SioTxnEntry** buf_out, int* write_idx_out, int* open_out)
{
    if (buf_out) *buf_out = s_txn_ring;
    if (write_idx_out) *write_idx_out = s_txn_idx;
    if (open_out) *open_out = s_txn_open;
    return s_txn_seq;
}

const SioTxnEntry* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn : nullptr; }

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data128)
{
    // Keeps the first 32 reads after a reset and ignores later ones, where the transaction ring
    // would wrap.
    if (s_summary_count >= 32)
        return;
    CardReadSummary& e = s_summary[s_summary_count++];
    e = CardReadSummary{};
    e.seq = s_summary_seq++;
    e.psx_cycle_count = psx_get_cycle_count();
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.sector = sector;
    e.slot = slot;
    e.cmd = cmd;
    e.checksum_card = checksum;
    e.data_idx_at_end = data_idx;
    if (data128)
        std::memcpy(e.data_peek, data128, 16);
}

void card_read_summary_set_dest(uint32_t dest)
{
    if (s_summary_count)
        s_summary[s_summary_count - 1].dest_ram_addr = dest;
}

uint32_t card_read_summary_get(const CardReadSummary** buf_out)
{
    if (buf_out)
        *buf_out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void)
{
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

}  // extern "C"
