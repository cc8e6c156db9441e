#pragma once
// Host PC sampler: a statistical profile of the executable's own machine
// code. A thread wakes every millisecond and signals the main thread,
// whose handler stores the interrupted instruction pointer (as an offset
// from the executable's load address, as addr2line reads it) with a little
// guest context in a ring of 1,048,576 samples. Always on once started;
// stops only at process exit.
#include <cstdint>

extern "C" {

struct HostSample {
    uint64_t rva;       // pc minus the load address; 0 when below it
    uint32_t frame;     // low 32 bits of s_frame_count
    uint32_t in_pass;   // 1 while a render pass runs guest code
    uint32_t guest_pc;  // g_psx_last_fn_entry
    uint32_t flags;     // 1 inside a guest exception or interrupt handler
};

enum { HOST_SAMPLER_RING = 1u << 20 };

// The guest context a sample carries beyond the stamps below every layer:
// set by the session; called inside the signal handler, so it may only
// read plain values. Null leaves both 0.
typedef void (*HostSamplerProbe)(uint32_t* in_pass, uint32_t* flags);
void host_sampler_set_probe(HostSamplerProbe probe);

// On the thread to be sampled. A second call after a successful start does
// nothing; after a failed one it tries again.
void host_sampler_start(void);
// For good: no sample is taken after it returns. Registered at exit by a
// successful start.
void host_sampler_stop(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
// 1 and a copy of sample seq while it is held, else 0. Safe on any thread:
// a copy that a new sample may have overwritten is refused, never torn.
int host_sampler_get(uint64_t seq, HostSample* out);
// Stores one sample of pc with the current context (what the handler does).
void host_sampler_record(uint64_t pc);
}
