#pragma once
// The model's side of custom content: starting an import, the review form
// the importer may ask for (loaded once per review, each field checked),
// answering or cancelling it, the content folders and the record getters.
// Failures land in content_error; the host's own text wins where it has one.
#include "launcher_model.h"

bool launcher_model_custom_content_review_available(const LauncherModel* m);
bool launcher_model_custom_content_import(LauncherModel* m, const char* type_id, const char* source_path,
                                          const char* display_name);
bool launcher_model_custom_content_review_submit(LauncherModel* m);
bool launcher_model_custom_content_review_cancel(LauncherModel* m);
bool launcher_model_custom_content_open_folder(LauncherModel* m, const char* entry_id);
bool launcher_model_custom_content_type_get(const LauncherModel* m, int index, OstrelLauncherCCustomContentType* out);
bool launcher_model_custom_content_entry_get(const LauncherModel* m, int index,
                                             OstrelLauncherCCustomContentEntry* out);
bool launcher_model_custom_content_option_get(const LauncherModel* m, const char* field_id, int index,
                                              OstrelLauncherCCustomContentOption* out);
bool launcher_model_music_choice_get(const LauncherModel* m, int index, OstrelLauncherCMusicChoice* out);
// Drops the review records (the poll does so on every change of state).
void content_review_reset(LauncherModel* m);
// Reads the importer's review fields once its state asks for a review.
void content_review_load(LauncherModel* m);
