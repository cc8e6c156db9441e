/*
 * Holds the table of calls into the dynamic-code layer and replaces it on request. A new view is
 * completed in a local copy first, so its load/store members can be called without a null test.
 */
#include "psx_shadow_view.h"

namespace {
uint32_t pass_read(uint32_t, int, uint32_t real_val) { return real_val; }
void pass_write(uint32_t, int, uint32_t) {}
void pass_unreplayable(void) {}
}  // namespace

extern "C" {

PsxShadowView g_psx_shadow = {nullptr, nullptr, nullptr, nullptr, pass_read, pass_write, pass_unreplayable};

void psx_shadow_view_set(const PsxShadowView* view)
{
    PsxShadowView v = view ? *view : PsxShadowView{};
    if (!v.ls_read)
        v.ls_read = pass_read;
    if (!v.ls_write)
        v.ls_write = pass_write;
    if (!v.ls_unreplayable)
        v.ls_unreplayable = pass_unreplayable;
    g_psx_shadow = v;
}
}
