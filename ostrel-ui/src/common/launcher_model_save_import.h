#pragma once
// The native-save import handshake: preview a save file of another format
// for one ROM source, choose one of the saves it holds, confirm. The host
// converter does the reading and writing (on the front end's worker); the
// model checks what it answers and keeps the dialog's state.
#include "ostrel_launcher_c.h"

struct LauncherModel;

// True when the host filled a consistent preview for the source.
bool launcher_model_save_import_get(const LauncherModel* m, int source, OstrelLauncherCSaveImportPreview* out);
// Asks for a preview of path (empty clears the choice).
void launcher_model_save_import_preview(LauncherModel* m, int source, const char* path);
bool launcher_model_save_import_select_file(LauncherModel* m, int source, int number);
bool launcher_model_save_import_request_confirm(LauncherModel* m, int source);
bool launcher_model_save_import_confirm(LauncherModel* m, int source);
void launcher_model_save_import_finished(LauncherModel* m, int source, bool success);
void launcher_model_save_import_cancel(LauncherModel* m);
