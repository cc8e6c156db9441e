#pragma once
// Early mapping of overlay library files on a background thread, so the
// later load on the emulation thread finds the file's pages in memory.
// Nothing of a library runs here: the file is only mapped read-only.
#include <cstdint>

extern "C" {
extern long g_overlay_image_warm_loaded;
extern long g_overlay_image_warm_pending;

// PSX_OVERLAY_IMAGE_WARM starting with 0/n/N turns it off; loading starts
// 5 s after this call at the earliest.
void overlay_image_warm_init(void);
// Queues the boot-text libraries (region 0x10000, 1 to 8 functions).
void overlay_image_warm_seed_boot_text(void);
// Queues the given cache entries; one thread takes the batch.
void overlay_image_warm_queue(const int* entries, int n);
void overlay_image_warm_cancel(int ci);
void overlay_image_warm_release(int ci);
// Cancel and release one entry, or every entry.
void overlay_image_warm_drop(int ci);
void overlay_image_warm_drop_all(void);
// Drops every entry the first time the candidate table is found full.
void overlay_image_warm_drop_all_once(void);
// 0 idle, 1 queued, 2 loaded, 3 cancelled, -1 failed.
int overlay_image_warm_state(int ci);
// Waits for running warm-up threads (tests and shutdown).
void overlay_image_warm_join(void);
// Tests: the delay before loading starts, in milliseconds.
void overlay_image_warm_set_delay_ms(uint32_t ms);
// Tests: fn runs on the warm-up thread once a job's file was mapped (or
// not) and its handle offered, before the job's state is settled.
void overlay_image_warm_set_settle_hook(void (*fn)(int ci));
}
