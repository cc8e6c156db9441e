#pragma once
// The precision settings of one session: the user's video settings against
// the environment, the player's explicit choices, a mod's request and
// netplay, resolved once at session start.
#include <cstdint>

struct PSXPgxpSessionConfig {
    int video_geometry;
    int video_texture;
    int video_cpu_mode;
    float tolerance;
    int position_fallback;
    int tolerance_set;
    int position_fallback_set;
    int preserve_projection;
    int mod_only;
    int netplay;
    int player_geometry_set;
    int player_texture_set;
    int player_cpu_mode_set;
    int player_culling;
};

struct PSXPgxpSessionInputs {
    int video_geometry, video_texture, video_cpu_mode;
    int env_geometry, env_texture, env_cpu_mode, env_culling;
    int mod_enabled, mod_cpu_mode, mod_culling;
    int mod_only, netplay;
    int mod_corrections_set, mod_geometry, mod_texture;
    int player_geometry_set, player_texture_set, player_cpu_mode_set, player_culling;
};

struct PSXPgxpSessionArm {
    int geometry;
    int texture;
    int cpu_mode;
    int culling;
};

extern "C" {
PSXPgxpSessionArm psx_pgxp_session_arm(const PSXPgxpSessionConfig* config, PSXPgxpSessionInputs* used);
void psx_pgxp_session_request_corrections(int geometry, int texture);
void psx_pgxp_session_reset(void);
int psx_pgxp_session_env_flag(const char* value);
int psx_pgxp_session_pick(int env, int baseline, int mod);
PSXPgxpSessionArm psx_pgxp_session_resolve(const PSXPgxpSessionInputs* in);
// The GPU's texture correction switch, registered by the session.
void psx_pgxp_session_set_texture_hook(void (*set)(int enabled));
}
