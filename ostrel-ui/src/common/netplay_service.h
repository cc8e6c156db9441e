// The netplay pages' calls into the netplay service outside the lobby:
// the account, the player name, the lobby list and joining, the service's
// error codes turned into status texts, and the blocked-account push.
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

struct LauncherModel;

bool np_account_signed_in(const LauncherModel* m);
bool np_account_offered(const LauncherModel* m);
// The name other players see: the signed-in handle, else the settings name.
const char* np_effective_name(const LauncherModel* m);
void np_open_name_modal(LauncherModel* m);
bool np_name_refused(const LauncherModel* m, const char* name);
// Copies text into out, cut at the last whole UTF-8 character that fits.
void np_copy_utf8(char* out, size_t cap, const char* text);

void np_refresh_lobby_list(LauncherModel* m);
void np_connect_and_list(LauncherModel* m);
void np_join_selected(LauncherModel* m);
void np_ingest_last_error(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
// Sends the blocked accounts once per connection and whenever they change.
void np_push_blocks(LauncherModel* m);
bool np_server_chat_available(const OstrelLauncherCNetplayCallbacks* np);
// "Mods: vanilla match", "Mods: %s" or "Mods: %s +%d more" from the
// provider's enabled listed features; false without a provider.
bool np_lobby_mods_summary(const LauncherModel* m, char* out, size_t cap);
// The text for a relay start error code, or null for any other code.
const char* launcher_model_relay_error_text(const char* err, bool ice_mode);
