// The lighting feature without a GL display: the intensity option as the
// chain's live "u_amount", activation without a plan, and no shader from
// a renderer other than OpenGL. (The OpenGL upkeep: morvane_gl_test.)
#include <gtest/gtest.h>

#include <cstring>

#include "gl/gl_post_chain.h"
#include "gpu/gpu_render_backend.h"
#include "mods/mod_commands.h"
#include "morvane_light.h"
#include "morvane_remaster.h"

namespace {

float amount()
{
    // The fill of -9 is a value no case expects, so a get that leaves v untouched shows up as a
    // wrong amount too.
    float v[4] = {-9, -9, -9, -9};
    EXPECT_EQ(pfx_live_get("u_amount", v), 1);
    return v[0];
}

TEST(MorvaneLight, IntensityIsTheLiveAmount)
{
    // The number is read as a percentage and divided by 100, so "150" gives 1.5 with no cap at 1.
    // Reading stops at the first character that isn't a digit: "7x9" counts as 7 and gives 0.07,
    // and "abc" has no digits and gives 0. An empty or null value means the default of 1.0, not 0.
    struct Case {
        const char* value;
        float want;
    } const cases[] = {{"50", 0.5f}, {"", 1.0f}, {nullptr, 1.0f}, {"150", 1.5f}, {"0", 0.0f},
                       {"abc", 0.0f}, {"75%", 0.75f}, {"100", 1.0f}, {"7x9", 0.07f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        // Without this reset a call that wrote nothing could pass on the value of the case before,
        // as with "" and nullptr, which both want 1.0.
        psx_host_set_post_uniform("u_amount", -1, 0, 0, 0);
        EXPECT_EQ(qz_light_option("intensity", c.value), 1);
        EXPECT_FLOAT_EQ(amount(), c.want);
    }
    // 0.25 is neither the default nor the 0.8 that "80" would give, so a write by a refused option
    // would be seen.
    psx_host_set_post_uniform("u_amount", 0.25f, 0, 0, 0);
    EXPECT_EQ(qz_light_option("strength", "80"), 0);
    EXPECT_EQ(qz_light_option(nullptr, "80"), 0);
    EXPECT_FLOAT_EQ(amount(), 0.25f) << "other options change nothing";
}

TEST(MorvaneLight, ActivationWithoutAPlanOnlyTags)
{
    std::strcpy(s_light_path, "stale");
    s_light_tries = s_light_check = 5;
    psx_host_set_post_uniform("u_amount", 0.25f, 0, 0, 0);
    // Counters run on across tests, so only the difference is compared.
    const uint64_t before = psx_mod_counter_get("morvane.light.activated");
    morvane_light_activate();
    EXPECT_EQ(s_light, 1);
    EXPECT_STREQ(s_light_path, "") << "no shaders resource";
    EXPECT_EQ(s_light_tries, 0u);
    EXPECT_EQ(s_light_check, 0u);
    EXPECT_FLOAT_EQ(amount(), 1.0f) << "no intensity value";
    EXPECT_EQ(psx_mod_counter_get("morvane.light.activated") - before, 1u);
    morvane_light_reset();
    EXPECT_EQ(s_light, 0);
}

TEST(MorvaneLight, NoShaderFromARendererOtherThanOpenGl)
{
    for (GrBackend b : {GR_BACKEND_SOFTWARE, GR_BACKEND_VULKAN}) {
        SCOPED_TRACE((int)b);
        gr_set_backend(b);  // Vulkan without a device falls back to software
        ASSERT_NE(gr_backend(), GR_BACKEND_OPENGL);
        s_light = 1;
        std::strcpy(s_light_path, "/nonexistent/lighting.pfx");
        s_light_set_shader = 0;
        s_light_tries = s_light_check = 0;
        const uint64_t before = psx_mod_counter_get("morvane.light.shader_set");
        // Many calls, so that an attempt made only after some frames would be caught as well.
        for (int i = 0; i < 500; ++i)
            qz_light_frame();
        EXPECT_EQ(psx_mod_counter_get("morvane.light.shader_set"), before);
        EXPECT_EQ(s_light_tries, 0u);
        EXPECT_EQ(s_light_set_shader, 0);
    }
    // The backend and the feature's state are globals shared with the tests that run later in this
    // process.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    s_light = 0;
    s_light_path[0] = '\0';
}

}  // namespace
