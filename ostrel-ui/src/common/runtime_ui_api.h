#pragma once
// The runtime menu model and its software renderer as the table of entry
// points the runtime's in-game menu bridge is handed.
#include "ostrel_runtime_ui.h"

extern "C" {

const OstrelRuntimeUiApi* ostrel_runtime_ui_api(void);

}  // extern "C"
