#include "cdrom_diag.h"

#include <cstring>

namespace {

CDROMTraceEntry s_trace[kCdTraceEntries];
uint64_t s_trace_seq;
CDROMCommandHistoryEntry s_commands[kCdCommandHistoryEntries];
uint64_t s_command_seq;
CDROMSectorHistoryEntry s_sectors[kCdSectorHistoryEntries];
uint64_t s_sector_seq;

template <class E, uint32_t N>
E* next_slot(E (&ring)[N], uint64_t& seq)
{
    E* e = &ring[seq % N];
    std::memset(e, 0, sizeof *e);
    e->seq = seq++;
    return e;
}

}  // namespace

CDROMTraceEntry* cdrom_diag_next_trace(void) { return next_slot(s_trace, s_trace_seq); }
CDROMCommandHistoryEntry* cdrom_diag_next_command(void) { return next_slot(s_commands, s_command_seq); }
CDROMSectorHistoryEntry* cdrom_diag_next_sector(void) { return next_slot(s_sectors, s_sector_seq); }

extern "C" {

uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out)
{
    if (out)
        *out = s_trace;
    return s_trace_seq;
}

uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out)
{
    if (out)
        *out = s_commands;
    return s_command_seq;
}

uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out)
{
    if (out)
        *out = s_sectors;
    return s_sector_seq;
}

void cdrom_debug_clear_trace(void)
{
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_seq = 0;
}

void cdrom_debug_clear_command_history(void)
{
    std::memset(s_commands, 0, sizeof s_commands);
    s_command_seq = 0;
}

void cdrom_debug_clear_sector_history(void)
{
    std::memset(s_sectors, 0, sizeof s_sectors);
    s_sector_seq = 0;
}
}
