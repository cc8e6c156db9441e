// The session's three switches over every combination of the environment
// variables, the settings, a mod's request and netplay, through the real
// environment and the applied switches.
#include <gtest/gtest.h>

#include <cstdlib>

#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"

namespace {

// A variable's states: unset, empty, "0", "1", and "off", which counts as
// on (only an empty value or a leading 0 means off).
struct EnvState {
    const char* value;
    // What the variable decides: -1 leaves it to the settings and the mod, 0 and 1 override them.
    int flag;
};
constexpr EnvState kEnv[] = {{nullptr, -1}, {"", 0}, {"0", 0}, {"1", 1}, {"off", 1}};

// A null value removes the variable, which is not the same as setting it empty: empty means off.
// The last argument of setenv replaces a value left by the previous combination.
void put(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

}  // namespace

TEST(PgxpSessionEnv, GeometryCpuModeAndCullingTruthTable)
{
    // Texture has a variable too, which is not varied here; with it unset, the expected texture
    // switch is just settings or mod.
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    int checked = 0;
    for (const EnvState& g : kEnv)
        for (const EnvState& cpu : kEnv)
            for (const EnvState& cull : kEnv)
                for (int settings = 0; settings < 2; ++settings)
                    for (int mod = 0; mod < 2; ++mod)
                        for (int netplay = 0; netplay < 2; ++netplay) {
                            put("PSX_GEOMETRY_CORRECTION", g.value);
                            put("PSX_PGXP_CPU_MODE", cpu.value);
                            put("PSX_PGXP_CULLING", cull.value);
                            // Requested anew for each combination, because arming the session
                            // consumes the request.
                            pgxp_mod_request(mod, 1, 1);
                            PSXPgxpSessionConfig c{};
                            c.video_geometry = c.video_texture = c.video_cpu_mode = settings;
                            c.player_culling = settings;
                            c.netplay = netplay;
                            const PSXPgxpSessionArm a = psx_pgxp_session_arm(&c, nullptr);

                            // The variable when set; else the settings or the mod turn it on.
                            const int want_geometry = g.flag >= 0 ? g.flag : (settings || mod);
                            // CPU mode does not depend on geometry: PSX_PGXP_CPU_MODE=1 turns it
                            // on even when PSX_GEOMETRY_CORRECTION=0.
                            const int want_cpu = cpu.flag >= 0 ? cpu.flag : (settings || mod);
                            // Netplay or missing geometry wins over the variable:
                            // PSX_PGXP_CULLING=1 with netplay on still gives 0. Only after that do
                            // the variable, the settings and the mod count.
                            const int want_cull =
                                netplay || !want_geometry ? 0 : cull.flag >= 0 ? cull.flag : (settings || mod);
                            SCOPED_TRACE(testing::Message()
                                         << "geometry=" << (g.value ? g.value : "unset")
                                         << " cpu=" << (cpu.value ? cpu.value : "unset")
                                         << " culling=" << (cull.value ? cull.value : "unset")
                                         << " settings=" << settings << " mod=" << mod << " netplay=" << netplay);
                            ASSERT_EQ(a.geometry, want_geometry);
                            ASSERT_EQ(a.cpu_mode, want_cpu);
                            ASSERT_EQ(a.culling, want_cull);
                            ASSERT_EQ(a.texture, settings || mod);
                            // The returned struct is only the decision; these read the switches
                            // themselves to show that it was applied.
                            ASSERT_EQ(gte_geometry_correction_enabled(), want_geometry);
                            ASSERT_EQ(pgxp_cpu_mode(), want_cpu);
                            ASSERT_EQ(pgxp_culling(), want_cull);
                            ASSERT_FALSE(pgxp_mod_requested(nullptr, nullptr)) << "the arm took the request";
                            ++checked;
                        }
    // 5 * 5 * 5 variable states times 2 * 2 * 2 for settings, mod and netplay.
    EXPECT_EQ(checked, 1000);
    // The environment and the switches belong to the whole process, so they are cleared for tests
    // that run later in it.
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PGXP_CPU_MODE");
    unsetenv("PSX_PGXP_CULLING");
    gte_geometry_correction_set(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_culling(0);
    pgxp_session_end();
}
