// No overlay library is loaded in this build yet: nothing owes cycles, no
// shadow run can be crossed by an escape and no miss is remembered; the
// freeze is kept for the loader to honour.
#include "overlay_loader.h"

namespace {
int s_frozen;
}

extern "C" {
int g_psx_cps_mode;
void overlay_loader_freeze(int on) { s_frozen = on ? 1 : 0; }
int overlay_loader_frozen(void) { return s_frozen; }
int overlay_loader_function_count(void) { return 0; }
void overlay_loader_forget_lazy_misses(void) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
uint32_t overlay_loader_native_inprogress(void) { return 0; }
}

extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {}
