// A headset surface's placement in an eye: random poses against an
// independent numpy model (rotation matrices), and the skip cases: a
// facing surface on the head, a corner 1 cm in front of the eye, an empty
// field of view. And the bridge's mod calls on the inert bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "presentation/vr_bridge.h"
#include "presentation/vr_mod.h"
#include "presentation/vr_surface.h"

namespace {

void unit(float q[4])
{
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

TarnModOpenXRSurface surface(uint32_t flags, float x, float y, float z)
{
    TarnModOpenXRSurface s{};
    s.struct_size = sizeof s;
    s.flags = flags;
    s.position_m[0] = x;
    s.position_m[1] = y;
    s.position_m[2] = z;
    s.orientation_xyzw[3] = 1;
    s.size_m[0] = 0.4f;
    s.size_m[1] = 0.3f;
    return s;
}

const float kEye[7] = {0, 0, 0, 0, 0, 0, 1};
const float kFov[4] = {-0.8f, 0.7f, 0.6f, -0.65f};
const float kHead[3] = {0, 0, 0};

TEST(VrSurface, RandomPosesAgreeWithAnIndependentModel)
{
    std::mt19937 rng(74);
    std::uniform_real_distribution<float> pos(-2.0f, 2.0f), ang(0.3f, 0.9f), q(-1.0f, 1.0f);
    std::string lines;
    int placed = 0;
    for (int k = 0; k < 400; ++k) {
        TarnModOpenXRSurface s = surface(k & 1, pos(rng), pos(rng), -std::fabs(pos(rng)) - 0.3f);
        for (float& c : s.orientation_xyzw)
            c = q(rng);
        unit(s.orientation_xyzw);
        s.size_m[0] = 0.2f + std::fabs(pos(rng)) * 0.3f;
        s.size_m[1] = 0.2f + std::fabs(pos(rng)) * 0.3f;
        float eye[7] = {pos(rng) * 0.05f, pos(rng) * 0.05f, pos(rng) * 0.05f, q(rng) * 0.2f, q(rng) * 0.2f,
                        q(rng) * 0.2f, 1.0f};
        unit(eye + 3);
        const float fov[4] = {-ang(rng), ang(rng), ang(rng), -ang(rng)};
        const float head[3] = {eye[0] + 0.03f, eye[1], eye[2]};
        float out[36] = {};
        const int ok = xr_surface_vertices_head(&s, eye, fov, head, out);
        placed += ok;
        char buf[2048];
        int n = std::snprintf(buf, sizeof buf, "%u", s.flags);
        auto put = [&](const float* v, int c) {
            for (int i = 0; i < c; ++i)
                n += std::snprintf(buf + n, sizeof buf - (size_t)n, " %.9g", v[i]);
        };
        put(s.position_m, 3);
        put(s.orientation_xyzw, 4);
        put(s.size_m, 2);
        put(eye, 7);
        put(fov, 4);
        put(head, 3);
        n += std::snprintf(buf + n, sizeof buf - (size_t)n, " %d", ok);
        put(out, 36);
        lines += buf;
        lines += "\n";
    }
    EXPECT_GT(placed, 100);
    const std::string path = ::testing::TempDir() + "vr_surface_cases.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(lines.c_str(), f);
    std::fclose(f);
    const std::string cmd = std::string(PSX_PYTHON3) + " " + PSX_SURFACE_MODEL + " < " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char res[512] = {};
    const size_t got = std::fread(res, 1, sizeof res - 1, p);
    res[got] = 0;
    EXPECT_EQ(pclose(p), 0) << res;
    EXPECT_NE(std::string(res).find("\nok\n"), std::string::npos) << res;
    std::remove(path.c_str());
}

TEST(VrSurface, SkipCases)
{
    float out[36];
    // Facing the head, placed on it (1 m in front of the eye); 3 cm off
    // the head it is placed.
    const TarnModOpenXRSurface on_head = surface(1, 0, 0, -1.0f);
    const float head_there[3] = {0.01f, 0, -1.01f}, head_off[3] = {0, 0, -0.97f};
    EXPECT_EQ(xr_surface_vertices_head(&on_head, kEye, kFov, head_there, out), 0);
    EXPECT_EQ(xr_surface_vertices_head(&on_head, kEye, kFov, head_off, out), 1);
    // The nearest corner 1 cm in front of the eye; 3 cm is placed.
    const TarnModOpenXRSurface near1 = surface(0, 0, 0, -0.01f), near3 = surface(0, 0, 0, -0.03f);
    EXPECT_EQ(xr_surface_vertices_head(&near1, kEye, kFov, kHead, out), 0);
    EXPECT_EQ(xr_surface_vertices_head(&near3, kEye, kFov, kHead, out), 1);
    // Equal left and right angles.
    const float flat[4] = {0.5f, 0.5f, 0.6f, -0.6f};
    EXPECT_EQ(xr_surface_vertices_head(&near3, kEye, flat, kHead, out), 0);
    // A surface straight ahead: w is its distance, the corners mirror.
    EXPECT_FLOAT_EQ(out[3], 0.03f);
    const float sym[4] = {-0.7f, 0.7f, 0.7f, -0.7f};
    const TarnModOpenXRSurface ahead = surface(0, 0, 0, -2.0f);
    ASSERT_EQ(xr_surface_vertices_head(&ahead, kEye, sym, kHead, out), 1);
    EXPECT_NEAR(out[0], -out[6], 1e-6);
    EXPECT_FLOAT_EQ(out[3], 2.0f);
}

TEST(VrSurface, RotationIsTheUnitQuaternionRotation)
{
    // A quarter turn about y takes +x to -z.
    const float q[4] = {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}, p[3] = {1, 0, 0};
    float o[3];
    xr_surface_rotate(q, p, o);
    EXPECT_NEAR(o[0], 0, 1e-6);
    EXPECT_NEAR(o[1], 0, 1e-6);
    EXPECT_NEAR(o[2], -1, 1e-6);
}

TEST(VrModCalls, TheInertBridgeRefusesAndSubmitsNothingFresh)
{
    EXPECT_EQ(psx_mod_openxr_native_surface(1.0, 1.0, 100.0), 0) << "OpenXR is not compiled";
    EXPECT_EQ(psx_mod_openxr_native_surface(0.0, 1.0, 100.0), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface_enabled(), 0);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100.0), 0) << "no renderer hosts stereo";
    EXPECT_EQ(psx_mod_openxr_begin(0, 240, 100.0), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    EXPECT_EQ(s.compiled, 0u);
    EXPECT_EQ(s.submitted, 0u);
}

}  // namespace
