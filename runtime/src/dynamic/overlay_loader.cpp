// No overlay library is loaded in this build yet: nothing owes cycles and
// no shadow run can be crossed by an escape.
#include "overlay_loader.h"

extern "C" {
int g_psx_cps_mode;
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
uint32_t overlay_loader_native_inprogress(void) { return 0; }
}

extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {}
