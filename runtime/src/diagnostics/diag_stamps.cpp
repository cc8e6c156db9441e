#include "diag_stamps.h"

extern "C" {
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
uint64_t s_frame_count;
}
