// The netplay pages' local network knowledge: the lobby server URL and the
// advertised address and port kept in "saves/netplay/network settings",
// the machine's addresses offered when hosting, the guest's UDP bind and
// the automatch queue request.
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

struct LauncherModel;

// The settings file, relative to the current folder.
extern const char* const kNetplaySettingsPath;

void np_load_network_settings(LauncherModel* m);
// Creates "saves/netplay" and rewrites the file; a failure is said on
// stderr and in the netplay status line, and the result is false.
bool np_save_network_settings(LauncherModel* m);
bool np_ensure_netplay_dir(void);
void np_pin_host_ice_relay(LauncherModel* m);
void np_refresh_host_ip(LauncherModel* m);
bool np_prepare_guest_bind(char* out, size_t cap, char* status, size_t status_cap);
void np_format_local_address(const OstrelLauncherCNetplayLocalAddress* addr, char* out, size_t cap);
bool np_valid_port(const char* text);
bool np_connected(const LauncherModel* m);
void np_automatch_queue(LauncherModel* m, const char* ruleset_id);
