// The GTE's debug histories, kept by nothing in this build (see the header).
#include "gte_history.h"

namespace {

int empty(char* out, int cap)
{
    if (out && cap > 0)
        out[0] = 0;
    return 0;
}

}  // namespace

extern "C" {
uint64_t gte_rtp_ring_total(void) { return 0; }
uint64_t gte_latch_total(void) { return 0; }
uint64_t gte_intpl_ring_total(void) { return 0; }
int gte_rtp_ring_dump_json(char* out, int cap, unsigned, int, int, unsigned, int) { return empty(out, cap); }
int gte_intpl_ring_dump_json(char* out, int cap, unsigned, int, int, unsigned) { return empty(out, cap); }
int gte_latch_dump_json(char* out, int cap, unsigned) { return empty(out, cap); }
int gte_fstat_dump_json(char* out, int cap, int) { return empty(out, cap); }
}
