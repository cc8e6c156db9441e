// The drive's register file: the index register, the parameter, response
// and data FIFOs and the sector ring behind the data FIFO, the interrupt
// flag and its presentation on line 2, the four byte ports and DMA channel
// 3's data side, and the reset that puts all of the drive back to power-on.
// Everything the guest touches directly passes through here; the mechanisms
// behind the registers live in their own units.
#include <algorithm>
#include <cstring>

#include "cdrom_internal.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_irq.h"

extern "C" {
uint32_t g_cd_overwrite_count, g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
}

namespace cdrom_internal {

uint8_t index_reg;
uint8_t stat_reg = 0x10;
uint8_t request_reg;
uint8_t irq_enable = 0x1F;
uint8_t irq_flag;
uint8_t mode_reg;

uint8_t param_fifo[16];
int param_count;
uint8_t response_fifo[16];
int response_read, response_count;

CdSectorBuf s_data_fifo;
CdSectorBuf s_sector_ring[kRingSlots];
int s_ring_read, s_ring_write;

uint64_t cdrom_irq_present_due;
int cdrom_intc_request_latched;
uint32_t cdrom_irq_generation, cdrom_intc_latched_generation;

uint64_t s_ring_starved;

namespace {

bool data_fifo_readable()
{
    if (!(request_reg & 0x80))
        return false;
    const bool data = fifo_has_data();
    if (!data && s_ring_read != s_ring_write)
        ++s_ring_starved;
    return data;
}

// Read past the end of its sector the data FIFO repeats one of its bytes:
// the one at 7F8h of a 2048-byte sector, at 920h of a 2340-byte one.
bool data_fifo_past_end()
{
    return (request_reg & 0x80) && s_data_fifo.size > 0 && s_data_fifo.pos >= s_data_fifo.size;
}

uint8_t data_fifo_pad_byte()
{
    const int at = s_data_fifo.size == 2048 ? 2048 - 8 : s_data_fifo.size - 4;
    return at >= 0 ? s_data_fifo.data[at] : 0;
}

uint8_t data_fifo_pop()
{
    if (s_data_fifo.pos < s_data_fifo.size)
        return s_data_fifo.data[s_data_fifo.pos++];
    return data_fifo_pad_byte();
}

}  // namespace

void response_clear()
{
    response_read = 0;
    response_count = 0;
}

namespace {

void response_push(uint8_t b)
{
    if (response_count < 16)
        response_fifo[response_count++] = b;
}

void set_irq(uint8_t type)
{
    trace_cdrom('I', 0, type, 0);
    // A new code over one the guest has not acknowledged loses the old one.
    if ((irq_flag & 7) != 0 && (irq_flag & 7) != type) {
        const uint32_t frame = uint32_t(s_frame_count);
        if (g_cd_overwrite_count++ == 0) {
            g_cd_overwrite_first_prev = uint8_t(irq_flag & 7);
            g_cd_overwrite_first_new = type;
            g_cd_overwrite_first_frame = frame;
        }
        g_cd_overwrite_last_prev = uint8_t(irq_flag & 7);
        g_cd_overwrite_last_new = type;
        g_cd_overwrite_last_frame = frame;
    }
    cd_event(EV_DEQ, kEvSrcCdIrq, type);
    irq_flag = type;
    ++cdrom_irq_generation;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now() + kCdIrqPresentDelay;
}

}  // namespace

void present_cdrom_irq()
{
    if (cdrom_irq_present_due != 0 && now() < cdrom_irq_present_due)
        return;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched) {
        psx_irq_raise(2, irq_flag);
        cd_event(EV_ISTAT_RAISE, 2, 0);
        trace_cdrom('F', 0, irq_flag, 0);
        if (irq_flag == CD_INT1_DATA_READY)
            cd_timing_note_intc();
        cdrom_intc_request_latched = 1;
        cdrom_intc_latched_generation = cdrom_irq_generation;
    }
}

void fire_cdrom_irq()
{
    if (irq_flag && !cdrom_irq_enabled(irq_enable, irq_flag))
        trace_cdrom('f', 0, irq_flag, 0);
    present_cdrom_irq();
}

// One answer: the response FIFO holds exactly these bytes, then the interrupt.
void answer(uint8_t type, std::initializer_list<uint8_t> bytes)
{
    response_clear();
    for (uint8_t b : bytes)
        response_push(b);
    set_irq(type);
}

void answer_data_end(int& pending_flag)
{
    pending_flag = 0;
    answer(CD_INT4_DATA_END, {stat_reg});
    fire_cdrom_irq();
}

void load_data_fifo(int requested)
{
    if (!(request_reg & 0x80) || fifo_has_data())
        return;
    CdSectorBuf& slot = s_sector_ring[s_ring_read];
    if (slot.size <= 0 || (!requested && slot.pos >= slot.size))
        return;
    s_data_fifo = slot;
    s_data_fifo.pos = 0;
    slot.pos = slot.size;
}

void acknowledge(uint8_t value)
{
    const uint8_t old = irq_flag;
    irq_flag = uint8_t(old & ~(value & 0x1F));
    if (cdrom_irq_ack_clears_all(old, value)) {
        cdrom_intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (value & 0x40)
        param_count = 0;
    if (pending_dataready && pending_present_due == 0)
        pending_present_due = now() + kCdDeferredDataReadyDelay;
    process_pending();
    present_read_error_if_ready();
    if ((old & 0x1F) && queued_cmd.pending && (irq_flag & 0x1F) == 0 && queued_release_due == 0)
        queued_release_due = now() + std::max<uint64_t>(command_transfer_cycles(queued_cmd.cmd), 1);
}

namespace {

// The byte a port read returns (reads have effects: they pop FIFOs).
uint32_t port_value(uint32_t addr)
{
    switch (addr & 3) {
    case 0: {
        uint32_t v = index_reg & 3u;
        if (param_count == 0)
            v |= 0x08;
        if (param_count < 16)
            v |= 0x10;
        if (response_read < response_count)
            v |= 0x20;
        if (data_fifo_readable())
            v |= 0x40;
        if (queued_cmd.pending)
            v |= 0x80;
        return v;
    }
    case 1:
        return response_read < response_count ? response_fifo[response_read++] : 0;
    case 2:
        if (data_fifo_readable())
            return s_data_fifo.data[s_data_fifo.pos++];
        return data_fifo_past_end() ? data_fifo_pad_byte() : 0;
    default:
        return (index_reg & 1) ? (irq_flag | 0xE0u) : irq_enable;
    }
}

}  // namespace

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

void cdrom_init(const char* path)
{
    psx_devices_quiet_forget();
    std::memset(param_fifo, 0, sizeof param_fifo);
    std::memset(response_fifo, 0, sizeof response_fifo);
    param_count = response_read = response_count = 0;
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    s_ring_read = s_ring_write = 0;
    g_disc_speed_divisor = 1;
    index_reg = request_reg = irq_flag = 0;
    irq_enable = 0x1F;
    cdrom_lid_reset(&s_lid);
    s_lid_irq_pending = 0;
    cdrom_irq_present_due = 0;
    cdrom_intc_request_latched = 0;
    cdrom_irq_generation = cdrom_intc_latched_generation = 0;
    pending_dataready = pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    pending = PendingCmd{};
    queued_cmd = QueuedCmd{};
    queued_release_due = 0;
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    // At power-on the head rests in the first track's pregap, at 00:01:68
    // (index 00), as a console's drive reports it.
    read_min = 0;
    read_sec = 1;
    read_sect = 68;
    seek_min = seek_sec = seek_sect = 0;
    setloc_pending = setloc_seek_far = 0;
    s_resident_read_held = 0;
    xa_data_end_pending = 0;
    mode_reg = filter_file = filter_channel = cd_muted = 0;
    s_cdda_playing = s_cdda_track = s_cdda_delay = s_cdda_data_end_pending = 0;
    s_cdda_lba = 0;
    s_cdda_sectors_played = 0;
    xa_reset_decode();
    cd_audio_input_reset();
    s_setloc_lba = -1;
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_mode = last_sector_header_stale = 0;
    last_sector_have_raw = 0xFF;
    last_sector_raw_mode = last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode =
        last_sector_xa_coding = 0;
    cd_speed_reset();
    s_ring_starved = s_ring_dropped = s_int1_pended = s_int1_lost = s_dataready_fires = 0;
    if (s_restore_open) {
        iso_close(s_restore_previous);
        s_restore_previous = nullptr;
        s_restore_open = 0;
    }
    // Without a path the drive is empty, so a session or test starts clean.
    iso_close(s_iso);
    s_open_error[0] = 0;
    s_read_error_pending = s_read_error_logged = 0;
    s_iso = path ? iso_open(path, s_open_error, sizeof s_open_error) : nullptr;
    stat_reg = s_iso ? 0x02 : 0x10;
    cd_diag_init();
    trace_cdrom('N', 0, s_iso ? 1 : 0, 0);
}

uint32_t cdrom_read(uint32_t addr)
{
    psx_devices_quiet_forget();
    const uint32_t v = port_value(addr);
    trace_cdrom('R', addr, v, 1);
    return v;
}

void cdrom_write(uint32_t addr, uint32_t value)
{
    psx_devices_quiet_forget();
    const uint8_t v = uint8_t(value);
    trace_cdrom('W', addr, v, 1);
    const int port = int(addr & 3);
    if (port == 0) {
        index_reg = v & 3;
        return;
    }
    switch (port << 2 | index_reg) {
    case 1 << 2 | 0:
        queue_or_exec_command(v);
        break;
    case 1 << 2 | 3:
        cd_pending_vol[1][1] = v;
        break;
    case 2 << 2 | 0:
        if (param_count < 16)
            param_fifo[param_count++] = v;
        break;
    case 2 << 2 | 1:
        irq_enable = v & 0x1F;
        break;
    case 2 << 2 | 2:
        cd_pending_vol[0][0] = v;
        break;
    case 2 << 2 | 3:
        cd_pending_vol[1][0] = v;
        break;
    case 3 << 2 | 0:
        request_reg = v;
        if (v & 0x80) {
            load_data_fifo(1);
        } else {
            s_data_fifo.pos = 0;
            s_data_fifo.size = 0;
        }
        break;
    case 3 << 2 | 1:
        acknowledge(v);
        break;
    case 3 << 2 | 2:
        cd_pending_vol[0][1] = v;
        break;
    case 3 << 2 | 3:
        if (v & 0x20)
            std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
        break;
    default:
        break;
    }
    reschedule_after_write();
}

int cdrom_dma_ready(void)
{
    if (s_dma_transfer_active())
        load_data_fifo(0);
    // Past the sector's end the words are padding, there at once: a longer
    // transfer does not wait for the next sector.
    return (request_reg & 0x80) && s_data_fifo.size > 0;
}

uint32_t cdrom_dma_read(void)
{
    psx_devices_quiet_forget();
    if (!(request_reg & 0x80) || s_data_fifo.size <= 0)
        return 0;
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k)
        word |= uint32_t(data_fifo_pop()) << (8 * k);
    if (cd_dma_trace_enabled())
        trace_cdrom('D', 0, word, 4);
    return word;
}

uint32_t cdrom_dma_sector_word_count(void)
{
    if (s_data_fifo.size > 0)
        return uint32_t(s_data_fifo.size + 3) / 4;
    return (mode_reg & 0x20) ? 585 : 512;
}

uint64_t cdrom_poll_holds_until(uint32_t addr, int index_store, uint32_t* stream_left)
{
    // A read of the response or data FIFO with bytes in it takes one.
    const uint32_t port = addr & 3;
    const bool stream = reading && !s_resident_read_held;
    *stream_left = 0;
    if ((index_store >= 0 && uint32_t(index_store & 3) != index_reg) ||
        (port == 1 && response_read < response_count) || (port == 2 && (data_fifo_readable() || data_fifo_past_end())) ||
        (stream && (!cdrom_advance_only_counts_down() || read_delay <= 0)))
        return 0;
    if (stream)
        *stream_left = uint32_t(read_delay);
    return cdrom_quiet_until();
}

int cdrom_trace_polls(uint32_t per_pass, uint64_t n, uint32_t period)
{
    return cdrom_diag_trace_passes(per_pass, n, period, reading && !s_resident_read_held) ? 1 : 0;
}

}  // extern "C"
