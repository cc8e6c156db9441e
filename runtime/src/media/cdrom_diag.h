#pragma once
// CD-ROM diagnostics: the register-level trace, the command and sector
// histories and the silent-read counters. Fixed rings; entry i lives at
// i modulo the ring size. Nothing here changes what the guest sees.
#include <cstdint>

struct CDROMTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind, width, index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count,
        sector_available, request_reg, mode_reg, pending_cmd, pending_pending, reading, read_cmd;
    int sector_read_pos, sector_size, pending_delay, read_delay;
};

struct CDROMCommandHistoryEntry {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind, cmd, param_count, params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect,
        read_cmd, reading, pending_cmd, pending_pending, queued_cmd, queued_pending, response_count;
    uint8_t response[16];
};

struct CDROMSectorDelivery {
    uint8_t raw_mode, xa_file, xa_channel, xa_submode, xa_coding, data_delivered, xa_audio_delivered, skip_reason;
};

struct CDROMSectorHistoryEntry {
    uint64_t seq;
    int lba, size;
    uint32_t frame;
    uint8_t mode, have_raw;
    CDROMSectorDelivery delivery;
    uint16_t bytes_len;
    uint8_t bytes[128];
};

struct CDROMSectorDebugState {
    int current_available, current_read_pos, current_size, last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

constexpr uint32_t kCdTraceEntries = 65536;
constexpr uint32_t kCdCommandHistoryEntries = 8192;
constexpr uint32_t kCdSectorHistoryEntries = 8192;

extern "C" {
// Each hands out the ring's base (when out is given) and returns its
// counter of entries ever written.
uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out);
uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
// Bytes of the last sector from offset; 0 when there are none there.
int cdrom_debug_copy_last_sector(int offset, int len, uint8_t* out, CDROMSectorDebugState* state);
// Read streams started, those that delivered nothing, the longest run of them.
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest);
}

// Within the media unit: the controller fills the entries.
CDROMTraceEntry* cdrom_diag_next_trace(void);
CDROMCommandHistoryEntry* cdrom_diag_next_command(void);
CDROMSectorHistoryEntry* cdrom_diag_next_sector(void);
