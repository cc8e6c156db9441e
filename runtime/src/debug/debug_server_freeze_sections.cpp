// The freeze dump's eight ring sections, handed to the dump at start-up.
// Seven writers live with their rings; the dirty-block log's is here.
#include "debug_server_freeze_sections.h"

#include "diagnostics/freeze_dump.h"
#include "dirty_ram_interp.h"

extern "C" {

// The log keeps its newest record only (nothing here appends to it); the
// record has no a2, a3, t0, t1 or sp, which are written as 0.
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    std::fputc('[', f);
    const uint64_t total = __atomic_load_n(&g_dirty_ram_block_log_seq, __ATOMIC_ACQUIRE);
    const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
    if (max_count && total && e.seq == total - 1)
        std::fprintf(f,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\","
                     "\"sp\":\"0x00000000\",\"frame\":%u}",
                     (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.frame);
    std::fputc(']', f);
}

void debug_server_freeze_sections_install(void)
{
    static const FreezeDumpSections k = {{
        debug_server_freeze_dump_wtrace_all_json,
        debug_server_freeze_dump_wtrace_json,
        debug_server_freeze_dump_frame_history_json,
        debug_server_freeze_dump_sio_pc_json,
        debug_server_freeze_dump_thread_trace_json,
        debug_server_freeze_dump_restore_trace_json,
        debug_server_freeze_dump_fn_entry_json,
        debug_server_freeze_dump_dirty_block_json,
    }};
    freeze_dump_set_sections(&k);
}
}
