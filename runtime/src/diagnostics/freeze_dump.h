#pragma once
// Freeze dump files: psx_freeze_dump_<backend>_<seconds>_<sequence>.json
// in the working directory. One JSON object: the heartbeat's counters,
// its ring, the newest entries of the debug trace rings, the main thread's
// native stack (one capture for a hard freeze, eight 2 ms apart for the
// other wedges) and the guest CPU, scratchpad and RAM peeks. One dump at a
// time: a second writer fails at once instead of waiting.
//
// Budget: a dump holds at most FREEZE_DUMP_BYTES_CAP bytes and a process
// writes at most FREEZE_DUMP_PROCESS_BYTES_CAP in all; the ring sections
// get fewer entries (the header's "caps" says how many) to stay inside.
#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint64_t {
    FREEZE_DUMP_BYTES_CAP = 16ull << 20,
    FREEZE_DUMP_PROCESS_BYTES_CAP = 6 * (16ull << 20),
};

enum {
    FREEZE_SECTION_WTRACE_ALL,
    FREEZE_SECTION_WTRACE,
    FREEZE_SECTION_FRAME_HISTORY,
    FREEZE_SECTION_SIO_PC,
    FREEZE_SECTION_THREAD,
    FREEZE_SECTION_RESTORE,
    FREEZE_SECTION_FN_ENTRY,
    FREEZE_SECTION_DIRTY_BLOCK,
    FREEZE_SECTION_COUNT
};

// The trace rings' writers (a JSON array of at most max entries, oldest
// first, with no line breaks), registered by the layer that owns the
// rings. A section without one is "[]".
typedef void (*FreezeDumpSectionWriter)(FILE* f, uint32_t max_count);
struct FreezeDumpSections {
    FreezeDumpSectionWriter write[FREEZE_SECTION_COUNT];
};
void freeze_dump_set_sections(const FreezeDumpSections* sections);

// The entries a section may hold in a dump of this budget (the table's
// maximum scaled down to fit); exposed for the budget tests.
void freeze_dump_section_caps(uint64_t section_bytes, uint32_t caps[FREEZE_SECTION_COUNT]);

// 1 when the file was written completely, else 0 (and no file is left).
int freeze_dump_write(long long wall, uint64_t frame, uint64_t cyc, uint64_t exc_reentry, uint32_t cur_fn,
                      uint32_t last_store, uint32_t i_stat_v, uint32_t i_mask_v, int in_exc, uint64_t total_checks,
                      uint32_t dispatch_count, uint64_t exc_entries, uint16_t sio_stat_v, uint16_t sio_ctrl_v,
                      int sio_card_active, int mc_max, int tx_writes);
void freeze_dump_unlock(void);
// Takes the dump lock as a writer would (tests hold it to see a second
// writer refused); 1 when taken.
int freeze_dump_try_lock(void);

void freeze_dump_main_stack_json(FILE* f);
void freeze_dump_main_stack_samples_json(FILE* f, int n);

// Bytes all dumps of the process wrote; the longest time the main thread
// ran a capture handler (ns), and the number of captures that went
// unanswered.
uint64_t freeze_dump_process_bytes(void);
uint64_t freeze_dump_max_main_held_ns(void);
uint32_t freeze_dump_unanswered_captures(void);
// The name of the last dump written completely (empty before).
const char* freeze_dump_last_path(void);
}
