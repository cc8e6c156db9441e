// Projective rendering of a render pass: on only while a mod asks for it,
// its PGXP scope is open and a pass runs; the scope arms PGXP and gives it
// back as it was; texture correction alone keeps PGXP running.
#include <gtest/gtest.h>

#include "geometry/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_render_projective.h"
#include "machine/psx_clock.h"

namespace {

class RenderProjective : public ::testing::Test {
protected:
    void SetUp() override { pgxp_session_end(); }
    void TearDown() override
    {
        gpu_render_projective_end();
        psx_mod_set_render_projective(0);
        g_psx_render_pass_active = 0;
        gpu_texture_correction_set(0);
        pgxp_session_end();
    }
};

}  // namespace

TEST_F(RenderProjective, EnabledOnlyWithRequestScopeAndPass)
{
    for (int requested = 0; requested < 2; ++requested) {
        for (int scope = 0; scope < 2; ++scope) {
            for (int pass = 0; pass < 2; ++pass) {
                psx_mod_set_render_projective(requested);
                EXPECT_EQ(pgxp_projection_tracking(), requested) << "tracking follows the request";
                if (scope) {
                    EXPECT_EQ(gpu_render_projective_begin(), 1);
                }
                g_psx_render_pass_active = pass;
                EXPECT_EQ(gpu_render_projective_enabled(), requested && scope && pass)
                    << requested << scope << pass;
                gpu_render_projective_end();
                g_psx_render_pass_active = 0;
                EXPECT_EQ(gpu_render_projective_enabled(), 0);
            }
        }
    }
}

TEST_F(RenderProjective, ScopeArmsPgxpAndRestoresIt)
{
    ASSERT_EQ(pgxp_enabled(), 0);
    psx_mod_set_render_projective(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1) << "the pass follows registers through the CPU";
    EXPECT_EQ(gpu_render_projective_begin(), 1) << "an open scope is not opened twice";
    gpu_render_projective_end();
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
}

TEST_F(RenderProjective, TextureCorrectionKeepsPgxpRunning)
{
    gpu_texture_correction_set(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_NE(pgxp_clients() & PGXP_CLIENT_TEXTURE, 0);
    gpu_texture_correction_set(0);
    EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(RenderProjective, TextureBanksNeedTheOpenGlRenderer)
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
}
