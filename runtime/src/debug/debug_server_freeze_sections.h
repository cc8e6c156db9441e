#pragma once
// The freeze dump's ring sections: each writes the newest entries of one
// debug ring (at most max_count, oldest first) as a JSON array on one
// line, nothing at all to a null stream. They run on the dump's thread
// while the main thread appends: entries are taken by their numbers and
// torn ones skipped, without a lock.
#include <cstdint>
#include <cstdio>

extern "C" {
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_count);
const char* thread_kind_name(uint32_t kind);
const char* restore_kind_name(uint32_t kind);
// Hands the eight writers to the freeze dump.
void debug_server_freeze_sections_install(void);
}
