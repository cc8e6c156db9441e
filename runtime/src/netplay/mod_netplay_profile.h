#pragma once
// The mod netplay profile: how a mod lets the game it changes be played
// online (rollback, save states, fixed aspects, the match-settings feature,
// the loading feature, retained texture banks, its host-profile catalog,
// its own state digest). One profile is kept for the process; without one
// every answer is the unmodded game's. It also gives the session number and
// the content identity peers compare.
#include <cstdint>

#include "netplay/host_profiles.h"

extern "C" {

typedef uint32_t (*TarnModNetplayStateDigest)(void);

struct TarnModNetplayContentFeature {
    const char* package_id;
    const char* feature_id;
};

// What the start-up code tells a catalog provider about this host.
struct TarnModNetplayHostStartup {
    PSXHostCPU cpu;
    uint32_t compiled_backends;
    uint32_t available_backends;
    uint32_t fp_contract;
    int interpreted_overlays_sealed;
    int builtin_linked_bios;
    int direct_loopback_scope;
    const uint8_t* actual_executable_sha256;  // 32 bytes
    const char* declared_build_manifest_sha256;
    const char* builtin_bios_image_id;
    uint32_t builtin_bios_image_wordsum;
    unsigned declared_build_manifest_schema;
    int slot_count;
    int player_count;
    uint32_t occupied_mask;
    int rollback;
    int loading_enabled;
    int renderer;  // 0 software, 1 OpenGL, 2 Vulkan
    int retained_texture_banks;
    int aspect_index;
    int observer;
};

// Non-zero when it filled the catalog for the host described.
typedef int (*TarnModNetplayHostProfiles)(const TarnModNetplayHostStartup* startup, PSXHostProfileCatalog* out);

struct TarnModNetplayProfile {
    const char* plugin_id;
    const char* compatibility_id;  // 1 to 63 characters
    int rollback_supported;
    int savestates_supported;
    int skip_bios_intro;
    unsigned fixed_aspect_mask;  // bit 0 4:3, bit 1 16:9, bit 2 21:9; 0 = not fixed
    const char* widescreen_plugin_id;
    TarnModNetplayStateDigest state_digest;
    int requires_retained_texture_banks;
    const char* settings_package_id;
    const char* settings_feature_id;
    const char* renderer_option_id;
    const char* renderer_option_value;
    const char* loading_package_id;
    const char* loading_feature_id;
    const char* loading_plugin_id;
    TarnModNetplayHostProfiles host_profiles;
    const TarnModNetplayContentFeature* content_features;
    unsigned content_feature_count;
};

int psx_mod_register_netplay_profile(const TarnModNetplayProfile* profile);
int psx_mod_register_vanilla_host_profiles(TarnModNetplayHostProfiles provider);

const TarnModNetplayProfile* psx_mod_netplay_profile(void);
TarnModNetplayHostProfiles psx_mod_netplay_host_profiles(void);
const char* psx_mod_netplay_version(const char* vanilla_version);
int psx_mod_netplay_content_feature(const char* package_id, const char* feature_id);
int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);

void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
int psx_mod_netplay_set_aspect(int index);
int psx_mod_netplay_aspect(void);
void psx_mod_netplay_set_loading(int enabled);
int psx_mod_netplay_loading(void);
int psx_mod_netplay_set_options_identity(const char* identity);
uint32_t psx_mod_netplay_session_id(uint32_t session_id);
// out: 65 bytes.
int psx_mod_netplay_content_identity(const char* execution_content, char* out);

// The 30-character label of the content identity (and its zero).
extern const char k_psx_mod_netplay_content_label[31];

// Forgets the profile, the vanilla provider and the session settings
// (tests: a process registers once).
void psx_mod_netplay_reset_for_test(void);
}
