#pragma once
// Netplay session start-up, before the guest runs: the disc must be a
// verified image, the listen address present, the input seat and slot
// count settled, the content fingerprint and the floating-point
// environment made the same on every peer, the game's own boot settings
// taken, and a qualified host profile installed before the engine starts.
#include <cstdint>
#include <filesystem>
#include <string>

#include "netplay/netplay_config.h"
#include "startup/start_values.h"

struct PsxBiosBackend;

// Disc, address, input seat, slot count, content fingerprint, guest cycle
// scale and floating point. -1 to go on; otherwise the exit code (a
// netplay_disc or netplay_address refusal, or 1).
int netplay_session_checks(PsxNetplayConfig& cfg, const std::filesystem::path& resolved_disc, const StartValues& v);

// A title's netplay profile may need the retained texture banks only the
// OpenGL renderer keeps. -1 to go on; 1 (the exit code) after a line on
// stderr when the renderer chosen (0 software, 1 OpenGL, 2 Vulkan) or the
// back end that came up cannot give them. Offline sessions always go on.
int netplay_renderer_check(bool netplay, int renderer);
int netplay_texture_banks_check(bool netplay);
// Extended memory cards (a card extension codec registered) have no
// netplay form: a match stops. True to go on; false after the line on
// stderr, with the reason in *why when given.
bool netplay_card_extension_check(bool netplay, std::string* why);

// The mod plan of a match: a title profile's (with its aspect from the
// lobby's agreed aspect, else the display's), the own-view plan when
// peers do not negotiate content, else the host's offer or, with none
// published, the local selection as it is. False with why.
bool netplay_commit_mods(const std::filesystem::path& disc, std::string* why);

// The game description's local viewport aspect code (0 none, 1 16:9,
// 2 21:9, 3 adaptive, 4 fixed), taken by the checks.
extern int g_netplay_local_viewport_aspect;

// The game's own boot settings over the player's; says so when that
// changed anything.
void netplay_settle_boot_mode(const StartValues& v, int* bios_hle, int* keep_intro, int* fast_boot);

// Qualifies and installs the host simulation profile; true when installed
// or not needed, else false with the player's sentence in error.
bool psx_install_required_host_profile(PsxNetplayConfig& cfg, uint32_t initialized_backends,
                                       const PsxBiosBackend* builtin_bios, int renderer, int retained_banks,
                                       std::string& error);
// The agreement settled before any guest execution; logs it.
bool psx_log_required_host_profile_settled(uint64_t cycles, uint32_t sim_tick, std::string& error);
// The player's text for a failed engine start; logged on stderr.
std::string netplay_start_failure(int code, const PsxNetplayConfig& cfg);
// The tag of a guest cycle scale above 1 (0 otherwise).
uint32_t psx_gcs_session_profile(uint32_t scale, int batch);
