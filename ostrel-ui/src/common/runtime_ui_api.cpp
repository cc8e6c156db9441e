/*
 * Fills one constant table with the menu model's and software renderer's functions. The input
 * entry goes through a wrapper that drops the model's handled result.
 */
#include "runtime_ui_api.h"

#include "runtime_ui_model.h"
#include "runtime_ui_software.h"

namespace {

int api_is_open(OstrelRuntimeUi* ui) { return ostrel_runtime_ui_is_open(ui); }

void api_input(OstrelRuntimeUi* ui, int input, int pressed, int repeat)
{
    ostrel_runtime_ui_handle_input(ui, input, pressed, repeat);
}

// The entries are positional, so their order must match the members of OstrelRuntimeUiApi.
const OstrelRuntimeUiApi kApi = {ostrel_runtime_ui_create, ostrel_runtime_ui_destroy, api_is_open,
                                 ostrel_runtime_ui_open,   ostrel_runtime_ui_close,   ostrel_runtime_ui_set_status,
                                 api_input,                ostrel_runtime_ui_render_argb8888};

}  // namespace

extern "C" const OstrelRuntimeUiApi* ostrel_runtime_ui_api(void) { return &kApi; }
