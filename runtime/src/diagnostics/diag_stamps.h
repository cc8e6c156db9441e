#pragma once
// Where the guest is, as every diagnostic record stamps it: the function
// it runs, the pc of its last store and the host frame. The interpreter,
// the dispatcher and the host frame write them; records at any level read
// them, so they sit at the bottom.
#include <cstdint>

extern "C" {
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
extern uint64_t s_frame_count;
}
