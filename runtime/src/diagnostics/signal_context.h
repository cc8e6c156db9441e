#pragma once
// The interrupted instruction's address in a signal handler's context, for
// the handlers that sample or unwind the main thread. Reads one register:
// safe inside the handler.
#include <ucontext.h>

#include <cstdint>

inline uint64_t diag_signal_context_pc(const void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (uint64_t)uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}
