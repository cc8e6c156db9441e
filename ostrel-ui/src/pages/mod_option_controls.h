// The control of one mod option (checkbox, choice, text, integer, binding)
// turning the user's edit back into the option's value text, and the
// pickers for the files a feature needs with the missing-file chain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "launcher_model.h"
#include "ostrel_launcher_c.h"

void mod_option_control(const char* label);
void mod_option_tooltip(const OstrelLauncherCModOption& option);
// A slider (scaled by the display divisor when there is one) or a field
// with step buttons; true when the value changed.
bool oui_mod_integer_control(int64_t* value, int64_t min, int64_t max, int64_t step, bool slider, int64_t divisor);
bool draw_mod_integer_option(const OstrelLauncherCModOption& option, char* next, size_t next_size);
// A text field; with a file pattern registered for the option, Browse
// (which stores the pick itself) and Clear. feature_id null: a package option.
bool draw_mod_text_option(LauncherModel* m, const char* package_id, const char* feature_id,
                          const OstrelLauncherCModOption& option, char* next, size_t next_size);
// The text of one binding ("key:N", "mouse:N", "wheel:up"...).
std::string mod_binding_label(const std::string& token);
// While a binding control captures: takes the key, mouse button or wheel
// event that completes it (Escape cancels); false for anything else.
typedef union SDL_Event SDL_Event;
bool capture_mod_binding(const SDL_Event* e);
void mod_binding_capture_reset(void);
bool draw_mod_binding_option(const OstrelLauncherCModOption& option, char* next, size_t next_size);
// One feature option, written through the provider's feature_set_option.
void draw_mod_feature_option(LauncherModel* m, const OstrelLauncherCModFeature& feature,
                             const OstrelLauncherCModOption& option);
bool mod_resource_is_directory(const OstrelLauncherCModResource& r);
bool ostrel_mod_resource_is_managed(const OstrelLauncherCModResource* r);
void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const OstrelLauncherCModResource& resource,
                               std::function<void(const char* path, bool stored)> on_done);
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int first_index);
