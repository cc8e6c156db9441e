#pragma once
// Overlay capture: snapshots of RAM pages that held executed code, written
// as JSON for the offline builder of overlay libraries. CD-ROM DMA tells it
// before it overwrites RAM (outgoing evidence) and after a completed load.
#include <cstddef>
#include <cstdint>

// One snapshot: RAM-sized buffers for RAM and the four evidence bitmaps,
// of which only the chosen pages (each with the guard word after it) are
// filled, and the chosen pages. The holder of the pointer owns it;
// autocap_write_job_free frees it all.
struct AutocapWriteJob {
    uint8_t* ram;
    uint32_t* dispatch_pc_bitmap;   // 65536 words
    uint32_t* dispatch_seg_bitmap;  // 3 x 65536 words: kuseg, kseg0, kseg1
    uint32_t* exec_pc_bitmap;       // 65536 words
    uint32_t* bitmap;               // chosen pages
    uint32_t bitmap_words;
    uint64_t manifest_sig;
    uint64_t sequence;
    uint64_t retry_frame, retry_ms;
    uint32_t attempts;
};

struct OverlayCaptureStats {
    uint32_t queued, held, held_max, write_failures, abandoned, sync_commits, lost, skipped;
};

// What the layers around capture supply: whether the game has started, and
// the capture history that is told of every snapshot that reached the
// history folder. Null slots are skipped (a null start query counts as
// started).
struct OverlayCaptureHooks {
    int (*game_started)(void);
    void (*history)(const char* history_path, const char* reason, uint64_t signature);
};

// The most a capture file we write can hold: 8 MiB of RAM as base64 (11
// MiB) and six lists of the 2M words' addresses, 14 bytes each (168 MiB).
// A capture or history file read back past it is not one of ours.
constexpr uint64_t kOverlayCaptureMaxBytes = uint64_t(256) << 20;

extern "C" {
int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int enabled);
void overlay_capture_init(const char* dir);
void overlay_capture_before_dma(uint32_t addr, uint32_t size);
void overlay_capture_on_dma(uint32_t addr, uint32_t size, const void* bytes);
uint64_t overlay_capture_write_json(void);
uint64_t overlay_capture_write_current(const char* reason, uint32_t scope_lo, uint32_t scope_hi, int halo);
int overlay_capture_count(void);
void overlay_capture_wait_pending(void);
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size);
}

void overlay_capture_set_hooks(const OverlayCaptureHooks* hooks);
const char* overlay_capture_path(void);
int overlay_capture_active(void);
void overlay_capture_get_stats(OverlayCaptureStats* out);
void overlay_capture_set_latest_autocap_only(int on);

AutocapWriteJob* capture_snapshot_create(uint32_t scope_lo, uint32_t scope_hi, int scoped);
uint64_t write_and_commit_snapshot(const uint32_t* bitmap, uint32_t bitmap_words, const uint32_t* exec_pc,
                                   const uint32_t* dispatch_pc, const uint32_t* dispatch_seg, const uint8_t* ram,
                                   const char* reason, uint64_t sequence);
int preserve_snapshot_enqueue_owned(AutocapWriteJob* job);
void autocap_write_job_free(AutocapWriteJob* job);

// The signature of a capture file (64-bit FNV-1a with this unit's own
// basis); 0 when it cannot be read.
uint64_t overlay_capture_file_signature(const char* path);
// Forgets every table entry, counter and the active state (tests, restart).
void overlay_capture_reset_for_test(void);
