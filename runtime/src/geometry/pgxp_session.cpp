// Session precision settings. Precedence, strongest first: the environment
// variable; for geometry and texture the player's explicit choice; then the
// settings baseline or a mod's request, either of which turns a correction
// on. A mod that chose its corrections removes the baseline for geometry and
// texture; mod-only mode removes it for all three (CPU mode keeps the
// player's explicit choice). Precise culling also needs geometry correction
// and no netplay.
#include "pgxp_session.h"

#include <cstdlib>

#include "gte.h"
#include "pgxp.h"

namespace {

int s_corrections_set, s_geometry, s_texture;
void (*s_texture_hook)(int);

inline int b(int v) { return v ? 1 : 0; }

}  // namespace

extern "C" {

void psx_pgxp_session_set_texture_hook(void (*set)(int)) { s_texture_hook = set; }

void psx_pgxp_session_request_corrections(int geometry, int texture)
{
    s_corrections_set = 1;
    s_geometry = b(geometry);
    s_texture = b(texture);
}

void psx_pgxp_session_reset(void)
{
    pgxp_mod_request(0, 0, 0);
    s_corrections_set = s_geometry = s_texture = 0;
}

int psx_pgxp_session_env_flag(const char* value)
{
    if (!value)
        return -1;
    return value[0] != '\0' && value[0] != '0';
}

int psx_pgxp_session_pick(int env, int baseline, int mod)
{
    if (env >= 0)
        return b(env);
    return b(baseline || mod);
}

PSXPgxpSessionArm psx_pgxp_session_resolve(const PSXPgxpSessionInputs* in)
{
    PSXPgxpSessionArm r{};
    if (!in)
        return r;
    const bool chosen = in->mod_enabled && in->mod_corrections_set;
    int e = in->env_geometry;
    if (e < 0 && in->player_geometry_set)
        e = in->video_geometry;
    r.geometry = psx_pgxp_session_pick(e, !chosen && !in->mod_only && in->video_geometry,
                                       in->mod_enabled && (!chosen || in->mod_geometry));
    e = in->env_texture;
    if (e < 0 && in->player_texture_set)
        e = in->video_texture;
    r.texture = psx_pgxp_session_pick(e, !chosen && !in->mod_only && in->video_texture,
                                      in->mod_enabled && (!chosen || in->mod_texture));
    const int cpu_base = in->player_cpu_mode_set ? in->video_cpu_mode : in->video_cpu_mode && !in->mod_only;
    r.cpu_mode = psx_pgxp_session_pick(in->env_cpu_mode, cpu_base, in->mod_enabled && in->mod_cpu_mode);
    r.culling = in->netplay || !r.geometry
                    ? 0
                    : psx_pgxp_session_pick(in->env_culling, in->player_culling, in->mod_enabled && in->mod_culling);
    return r;
}

PSXPgxpSessionArm psx_pgxp_session_arm(const PSXPgxpSessionConfig* config, PSXPgxpSessionInputs* used)
{
    PSXPgxpSessionInputs in{};
    in.env_geometry = psx_pgxp_session_env_flag(std::getenv("PSX_GEOMETRY_CORRECTION"));
    in.env_texture = psx_pgxp_session_env_flag(std::getenv("PSX_PERSPECTIVE_TEXTURING"));
    in.env_cpu_mode = psx_pgxp_session_env_flag(std::getenv("PSX_PGXP_CPU_MODE"));
    in.env_culling = psx_pgxp_session_env_flag(std::getenv("PSX_PGXP_CULLING"));
    const PSXPgxpSessionConfig c = config ? *config : PSXPgxpSessionConfig{};
    in.video_geometry = b(c.video_geometry);
    in.video_texture = b(c.video_texture);
    in.video_cpu_mode = b(c.video_cpu_mode);
    in.mod_only = b(c.mod_only);
    in.netplay = b(c.netplay);
    in.player_geometry_set = c.player_geometry_set;
    in.player_texture_set = c.player_texture_set;
    in.player_cpu_mode_set = b(c.player_cpu_mode_set);
    in.player_culling = b(c.player_culling);
    in.mod_enabled = pgxp_mod_request_take(&in.mod_cpu_mode, &in.mod_culling);
    in.mod_corrections_set = s_corrections_set;
    in.mod_geometry = s_geometry;
    in.mod_texture = s_texture;
    s_corrections_set = 0;

    const PSXPgxpSessionArm r = psx_pgxp_session_resolve(&in);
    pgxp_set_tolerance(c.tolerance_set ? c.tolerance : 0.5f);
    pgxp_set_position_fallback(c.position_fallback_set ? c.position_fallback : 1);
    pgxp_set_preserve_projection(c.preserve_projection);
    pgxp_set_culling(r.culling);
    gte_geometry_correction_set(r.geometry);
    if (s_texture_hook)
        s_texture_hook(r.texture);
    pgxp_set_client(PGXP_CLIENT_TEXTURE, r.texture);
    pgxp_set_cpu_mode(r.cpu_mode);
    if (used)
        *used = in;
    return r;
}

}  // extern "C"
