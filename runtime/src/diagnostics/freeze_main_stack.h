#pragma once
// The main thread's native stack, as the freeze dump shows it. A capture
// signals the main thread; its handler unwinds its own stack into a static
// buffer and answers, within a time bound. Symbol names are found later, on
// the capturing thread, from the executable's ELF symbol tables (and dladdr
// for shared libraries): nothing is looked up inside the handler.
#include <cstdint>
#include <cstdio>

extern "C" {

enum { FREEZE_STACK_MAX = 128 };

// On the thread to capture (the main thread), once; later calls do
// nothing. 1 when captures can work.
int freeze_main_stack_init(void);
// The capture's signal. Other handlers on the main thread block it, so a
// capture never lands inside one and unwinds its frames instead.
int freeze_main_stack_signal(void);
int freeze_main_stack_ready(void);
// 1 on the thread init ran on.
int freeze_main_stack_on_main(void);
// From another thread: fills at most max return addresses, innermost
// first, from the interrupted instruction on. -1 when the main thread did
// not answer within timeout_us, on the main thread itself or before init.
// held_ns (may be null) gets how long the main thread ran the handler.
int freeze_main_stack_capture(uint64_t* addrs, int max, uint64_t timeout_us, uint64_t* held_ns);
// Before exec: a capture signal still pending must not reach the new image.
void freeze_main_stack_disarm(void);

struct FreezeSymbol {
    char name[512];             // demangled; empty when not found
    uint64_t displacement;      // addr minus the symbol's start
    char module[256];           // file name of the object; empty when unknown
    uint64_t rva;               // addr minus the object's load address
};
// addr looked up as it is; 1 when anything was found (name or module).
int freeze_main_stack_symbolize(uint64_t addr, FreezeSymbol* out);
// A capture as a JSON array: depth, addr, and symbol, displacement, module
// and rva where known. Names have '"', '\\' and control bytes as '_'.
void freeze_main_stack_write_json(FILE* f, const uint64_t* addrs, int n);
}
