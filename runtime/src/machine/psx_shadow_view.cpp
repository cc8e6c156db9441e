#include "psx_shadow_view.h"

namespace {
int s_mode, s_replay_active, s_suppress_record, s_call_unit_depth;
}  // namespace

extern "C" {

PsxShadowView g_psx_shadow = {&s_mode, &s_replay_active, &s_suppress_record, &s_call_unit_depth,
                              nullptr, nullptr, nullptr, nullptr};

void psx_shadow_view_set(const PsxShadowView* view)
{
    PsxShadowView v = view ? *view : PsxShadowView{};
    if (!v.ls_mode)
        v.ls_mode = &s_mode;
    if (!v.ls_replay_active)
        v.ls_replay_active = &s_replay_active;
    if (!v.ls_suppress_record)
        v.ls_suppress_record = &s_suppress_record;
    if (!v.call_unit_depth)
        v.call_unit_depth = &s_call_unit_depth;
    g_psx_shadow = v;
}
}
