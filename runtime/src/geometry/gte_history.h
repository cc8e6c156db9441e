#pragma once
// The GTE's debug histories (RTPS records, latched projection inputs,
// interpolations, per-frame counters). This build keeps none of them: the
// totals are 0 and each dump writes an empty text, so the debug server's
// replies keep their form.
#include <cstdint>

extern "C" {
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* out, int cap, unsigned count, int newest_first, int frame, unsigned offset,
                           int render);
int gte_intpl_ring_dump_json(char* out, int cap, unsigned count, int newest_first, int frame, unsigned offset);
int gte_latch_dump_json(char* out, int cap, unsigned count);
int gte_fstat_dump_json(char* out, int cap, int frames);
}
