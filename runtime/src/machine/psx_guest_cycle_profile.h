#pragma once
// Guest cycle profile: a ring of samples taken by the clock's cycle-sample
// hook every few thousand guest cycles (what code ran, in which phase),
// read by the debug server and written out as CSV.
#include <cstdint>

extern "C" {

struct GcpSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;
    uint32_t fn;
    uint32_t ra;
    uint32_t native;
    uint32_t disp;
    uint32_t weight;  // sample periods this sample stands for
    uint8_t phase;
    uint8_t flags;  // bit 0: taken inside an interrupt handler
};

constexpr uint32_t GCP_CAPACITY = 524288;
constexpr uint32_t GCP_DEFAULT_PERIOD = 4096;

// Guest address of the last translated block started.
extern uint32_t g_psx_last_block;

// The cycle-sample hook: one sample standing for `periods` periods.
void gcp_record(uint64_t cycle, uint32_t periods);
// Installs gcp_record with the period from PSX_GCP_PERIOD (0 = off).
void guest_cycle_profile_install(void);
// The guest address of the overlay loading natively (0 when none), for the
// native column: the overlay loader above registers it through the
// session; without it the column is 0.
void guest_cycle_profile_set_native_query(uint32_t (*native_inprogress)(void));
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
// 1 and a copy when sample seq is still held (out may be null), else 0.
int guest_cycle_profile_get(uint64_t seq, GcpSample* out);
// Writes the held samples with frame_lo <= frame <= frame_hi; 0 when path
// cannot be opened or not every byte reached it, else 1 with the row count
// and weight total.
int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows_out,
                                  uint64_t* weight_out);
}
