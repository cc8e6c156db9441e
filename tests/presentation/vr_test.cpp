// Headset pose math against an independent numpy model (rotations by
// quaternion products, numpy's inverse, a slab test), the documented
// cases of each function, and the inert bridge: refusals, masking, the
// two sequences and the head-bob offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "presentation/vr_bridge.h"
#include "presentation/vr_math.h"
#include "test_support.h"

namespace {

const double kId[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};

TEST(VrMath, DocumentedCases)
{
    const double fov[4] = {-M_PI / 4, M_PI / 4, M_PI / 4, -M_PI / 4};
    TarnModRenderView v{};
    ASSERT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, fov, 1000, 320, 240, &v), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v.rotation_q12[i], i % 4 == 0 ? 4096 : 0) << i;
    EXPECT_EQ(v.translation[0] | v.translation[1] | v.translation[2], 0);
    EXPECT_EQ(v.fx_q16, 160 * 65536);
    EXPECT_EQ(v.fy_q16, 120 * 65536);
    EXPECT_EQ(v.cx_delta_q16, 0);
    EXPECT_EQ(v.cy_delta_q16, 0);
    EXPECT_EQ(v.struct_size, 176u);
    EXPECT_EQ(v.projection, 1u);
    EXPECT_EQ(v.precise, 1u);
    // An eye 1 m behind the origin: the origin lies 1000 units ahead.
    const double behind[3] = {0, 0, 1};
    ASSERT_EQ(vr_pose_to_view(kId, behind, kId, kZero, fov, 1000, 320, 240, &v), 1);
    EXPECT_EQ(v.translation[0], 0);
    EXPECT_EQ(v.translation[1], 0);
    EXPECT_EQ(v.translation[2], 1000);
    // Squared norms 0.4 and 1.4.
    const double small[4] = {0, 0, 0, std::sqrt(0.4)}, big[4] = {0, 0, 0, std::sqrt(1.4)};
    double m[9];
    EXPECT_EQ(vr_quat_matrix(small, m), 0);
    ASSERT_EQ(vr_quat_matrix(big, m), 1);
    EXPECT_NEAR(m[0], 1.0, 1e-12);
    // Refusals leave the record alone.
    TarnModRenderView untouched{};
    untouched.struct_size = 7;
    const double narrow[4] = {-0.01, 0.01, 0.3, -0.3}, steep[4] = {-1.57, 0.5, 0.5, -0.5};
    EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, narrow, 1000, 320, 240, &untouched), 0);
    EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, steep, 1000, 320, 240, &untouched), 0);
    EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, fov, 0.5, 320, 240, &untouched), 0);
    EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, fov, 1000, 320, 513, &untouched), 0);
    const double far[3] = {0, 0, 70};
    EXPECT_EQ(vr_pose_to_view(kId, far, kId, kZero, fov, 1000, 320, 240, &untouched), 0);
    EXPECT_EQ(untouched.struct_size, 7u);

    const double sing[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double inv[9] = {};
    const PSXVRMatrixInversePolicy pol{1e-9, 1e9, 1e9};
    EXPECT_EQ(psx_vr_inverse3x3(sing, &pol, inv), 0);
    ASSERT_EQ(psx_vr_inverse3x3(ident, &pol, inv), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(inv[i], ident[i]);
    const PSXVRMatrixInversePolicy bad{-1, 1e9, 1e9};
    EXPECT_EQ(psx_vr_inverse3x3(ident, &bad, inv), 0);

    // Boxes for an eye at the origin looking down +z (console space).
    const double eye_r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto visible = [&](std::initializer_list<int16_t> b) {
        int16_t bb[6];
        std::copy(b.begin(), b.end(), bb);
        return psx_vr_box_visible(bb, eye_r, kZero, eye_r, kZero, 160, 120, 160, 120, 320, 240);
    };
    EXPECT_EQ(visible({-10, -10, -500, 10, 10, -100}), 0) << "behind the eye";
    EXPECT_EQ(visible({-10, -10, 100, 10, 10, 200}), 1) << "around the view axis";
    const int16_t near_box[6] = {0, 0, 100, 1, 1, 101};
    const double shifted[3] = {40000, 0, 0};
    EXPECT_EQ(psx_vr_box_visible(near_box, eye_r, shifted, eye_r, kZero, 160, 120, 160, 120, 320, 240), -1)
        << "an eye coordinate beyond the console's range";
    EXPECT_EQ(visible({5, 0, 0, 4, 1, 1}), -1) << "minimum above maximum";

    const int16_t box[6] = {-1, -1, -1, 1, 1, 1};
    double t = -7;
    const double o_out[3] = {5, 2, 0}, along_x[3] = {-1, 0, 0};
    EXPECT_EQ(psx_vr_ray_box(o_out, along_x, box, 0, 100, &t), 0) << "parallel to the y slab, outside it";
    const double o_in[3] = {0, 0, 0};
    ASSERT_EQ(psx_vr_ray_box(o_in, along_x, box, 0.25, 100, &t), 1);
    EXPECT_EQ(t, 0.25) << "inside: entry at tmin";
}

// Random poses written out, numpy's own model read back: rotations by
// quaternion products (q v q*), translations, projection and inverse.
TEST(VrMath, AgreesWithANumpyModel)
{
    psx_test::TempDir dir;
    const std::string path = (dir.path() / "cases.txt").string();
    std::ofstream out(path);
    out.precision(17);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-1, 1);
    int written = 0;
    for (int k = 0; k < 300; ++k) {
        double q[4], oq[4], p[3], op[3];
        for (double& x : q)
            x = u(rng);
        for (double& x : oq)
            x = u(rng);
        for (int i = 0; i < 3; ++i)
            p[i] = u(rng) * 2, op[i] = u(rng) * 2;
        const double f[4] = {-0.4 - 0.5 * std::fabs(u(rng)), 0.3 + 0.5 * std::fabs(u(rng)),
                             0.35 + 0.4 * std::fabs(u(rng)), -0.3 - 0.4 * std::fabs(u(rng))};
        const double units = 100 + 2000 * std::fabs(u(rng));
        TarnModRenderView v{};
        double rot[9], tr[9];
        const int a = vr_pose_to_view(q, p, oq, op, f, units, 320, 240, &v);
        const int b = vr_pose_to_transform(q, p, oq, op, units, rot, tr);
        double n = 0, on = 0;
        for (int i = 0; i < 4; ++i)
            n += q[i] * q[i], on += oq[i] * oq[i];
        const bool ok = n >= 0.5 && n <= 1.5 && on >= 0.5 && on <= 1.5;
        ASSERT_EQ(a, ok ? 1 : 0) << k;
        ASSERT_EQ(b, a) << k;
        if (!a)
            continue;
        ++written;
        for (double x : q)
            out << x << ' ';
        for (double x : oq)
            out << x << ' ';
        for (double x : p)
            out << x << ' ';
        for (double x : op)
            out << x << ' ';
        for (double x : f)
            out << x << ' ';
        out << units << ' ';
        for (double x : v.rotation)
            out << x << ' ';
        for (double x : v.translation_precise)
            out << x << ' ';
        out << v.fx_q16 / 65536.0 << ' ' << v.fy_q16 / 65536.0 << ' ' << v.cx_delta_q16 / 65536.0 << ' '
            << v.cy_delta_q16 / 65536.0 << ' ';
        for (double x : rot)
            out << x << ' ';
        for (int i = 0; i < 3; ++i)
            out << tr[i] << ' ';
        for (int i = 0; i < 9; ++i)
            out << v.rotation_q12[i] << ' ';
        out << '\n';
    }
    out.close();
    ASSERT_GT(written, 30);
    const std::string script = R"(
import sys, numpy as np
def qmul(a, b):
    ax, ay, az, aw = a; bx, by, bz, bw = b
    return np.array([aw*bx + ax*bw + ay*bz - az*by, aw*by - ax*bz + ay*bw + az*bx,
                     aw*bz + ax*by - ay*bx + az*bw, aw*bw - ax*bx - ay*by - az*bz])
def rot(q, v):
    q = q / np.linalg.norm(q)
    c = np.array([-q[0], -q[1], -q[2], q[3]])
    return qmul(qmul(q, np.array([v[0], v[1], v[2], 0.0])), c)[:3]
def mat(q):
    return np.column_stack([rot(q, e) for e in np.eye(3)])
S = np.diag([1.0, -1.0, -1.0])
worst = 0.0; q12 = 0; n = 0
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    q, oq, p, op, f = np.array(v[0:4]), np.array(v[4:8]), np.array(v[8:11]), np.array(v[11:14]), v[14:18]
    units = v[18]
    R, T, proj = np.array(v[19:28]).reshape(3, 3), np.array(v[28:31]), v[31:35]
    Ri, Ti, Q = np.array(v[35:44]).reshape(3, 3), np.array(v[44:47]), np.array(v[47:56]).reshape(3, 3)
    E, O = mat(q), mat(oq)
    wantR = S @ E.T @ O @ S
    wantT = S @ (units * (E.T @ (op - p)))
    l, r, u, d = np.tan(f)
    fx, fy = 320 / (r - l), 240 / (u - d)
    want_proj = [fx, fy, -l * fx - 160, u * fy - 120]
    wantRi = S @ O.T @ E @ S
    wantTi = S @ (units * (O.T @ (p - op)))
    worst = max(worst, np.abs(R - wantR).max(), np.abs(Ri - wantRi).max(), np.abs(Ri @ R - np.eye(3)).max(),
                np.abs(T - wantT).max() / units, np.abs(Ti - wantTi).max() / units,
                np.abs(np.array(proj) - want_proj).max() / 1000)
    q12 = max(q12, np.abs(Q - np.round(4096 * wantR)).max())
    n += 1
print(n, 'ok' if worst < 1e-6 else 'worst %g' % worst, int(q12))
)";
    const std::string py = (dir.path() / "model.py").string();
    psx_test::write_text(py, script);
    const psx_test::RunResult r = psx_test::run({PSX_PYTHON3, py, path});
    EXPECT_EQ(r.output, std::to_string(written) + " ok 0\n");

    // Inverses of random well-conditioned matrices against numpy.
    std::ostringstream m;
    m.precision(17);
    const PSXVRMatrixInversePolicy pol{1e-6, 1e12, 1e12};
    int inverses = 0;
    for (int k = 0; k < 50; ++k) {
        double a[9], inv[9];
        for (double& x : a)
            x = u(rng) * 10;
        if (!psx_vr_inverse3x3(a, &pol, inv))
            continue;
        ++inverses;
        for (double x : a)
            m << x << ' ';
        for (double x : inv)
            m << x << ' ';
        m << '\n';
    }
    const std::string inv_path = (dir.path() / "inv.txt").string();
    psx_test::write_text(inv_path, m.str());
    const psx_test::RunResult ri = psx_test::run(
        {PSX_PYTHON3, "-c",
         "import sys,numpy as np\n"
         "w=0\n"
         "for l in open(sys.argv[1]):\n"
         "  v=[float(x) for x in l.split()]\n"
         "  a=np.array(v[:9]).reshape(3,3); i=np.array(v[9:]).reshape(3,3)\n"
         "  w=max(w,np.abs(i-np.linalg.inv(a)).max()/max(1,np.abs(i).max()))\n"
         "print('ok' if w<1e-9 else w)\n",
         inv_path});
    EXPECT_GT(inverses, 40);
    EXPECT_EQ(ri.output, "ok\n");
}

TEST(VrBridge, InertSessionAndItsRecords)
{
    EXPECT_EQ(psx_openxr_enable(1), 0);
    PSXOpenXRStats st{};
    psx_openxr_stats(&st);
    ASSERT_NE(st.stage, nullptr);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);
    TarnModRenderView v{};
    EXPECT_EQ(psx_openxr_begin(320, 240, 1000), 0);
    EXPECT_EQ(psx_openxr_view(0, &v), 0);

    // The input override: refusals, then masking when not focused.
    TarnModOpenXRInput in{};
    in.struct_size = 95;
    EXPECT_EQ(psx_openxr_input_override(&in), 0);
    in.struct_size = 96;
    in.trigger[0] = 1.5f;
    EXPECT_EQ(psx_openxr_input_override(&in), 0);
    in.trigger[0] = 0.5f;
    in.stick[1][0] = -1.0f;
    in.active[1] = 1;
    in.trigger_active[0] = 1;
    in.buttons[0] = 15;
    in.buttons_active[0] = 5;
    in.focused = 0;
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    TarnModOpenXRHands hands{};
    hands.struct_size = 240;
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    const uint64_t hands_before = hands.sequence;
    TarnModOpenXRInput got{};
    got.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&got), 1);
    const uint64_t first = got.sequence;
    EXPECT_EQ(got.synthetic, 1u);
    EXPECT_EQ(got.stick[1][0], 0.0f);
    EXPECT_EQ(got.trigger[0], 0.0f);
    EXPECT_EQ(got.buttons[0], 0u);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.sequence, hands_before + 1) << "an unfocused poll clears the live hands";
    EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
    in.focused = 1;
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    ASSERT_EQ(psx_openxr_input(&got), 1);
    EXPECT_EQ(got.sequence, first + 1);
    EXPECT_EQ(got.stick[1][0], -1.0f);
    EXPECT_EQ(got.trigger[0], 0.5f);
    EXPECT_EQ(got.buttons[0], 5u);
    TarnModOpenXRInput snap{};
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(std::memcmp(&snap, &got, sizeof snap), 0);

    // Hands: a record size of 0 is refused; an override is masked.
    TarnModOpenXRHands zero{};
    EXPECT_EQ(psx_openxr_hands(&zero), 0);
    TarnModOpenXRHands h{};
    h.struct_size = 240;
    h.focused = 1;
    h.origin_valid = 1;
    h.origin_orientation_xyzw[3] = 1;
    h.pose[0][0].active = 1;
    h.pose[0][0].flags = 3;
    h.pose[0][0].orientation_xyzw[3] = 1;
    h.pose[0][0].position_m[1] = 1.5f;
    h.pose[1][1].flags = 1;  // not active: zeroed
    h.pose[1][1].orientation_xyzw[3] = 1;
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    TarnModOpenXRHands back{};
    back.struct_size = 240;
    ASSERT_EQ(psx_openxr_hands(&back), 1);
    EXPECT_EQ(back.synthetic, 1u);
    EXPECT_EQ(back.pose[0][0].position_m[1], 1.5f);
    EXPECT_EQ(back.pose[1][1].flags, 0u);
    h.pose[0][0].orientation_xyzw[3] = 0.5f;  // squared norm 0.25 with a valid flag
    EXPECT_EQ(psx_openxr_hands_override(&h), 0);
    h.pose[0][0].orientation_xyzw[3] = 1;
    h.pose[0][0].position_m[0] = 101;
    EXPECT_EQ(psx_openxr_hands_override(&h), 0);
    EXPECT_EQ(psx_openxr_hands_override(nullptr), 1);

    // Surfaces are valid or not, but never taken: no frame opens.
    const uint8_t px[4 * 4] = {};
    TarnModOpenXRSurface s{};
    s.struct_size = 64;
    s.width_px = s.height_px = 2;
    s.orientation_xyzw[3] = 1;
    s.size_m[0] = s.size_m[1] = 0.5f;
    s.rgba = px;
    EXPECT_EQ(psx_openxr_surface_valid(&s), 1);
    EXPECT_EQ(psx_openxr_surface(&s), 0);
    s.size_m[1] = 2.5f;
    EXPECT_EQ(psx_openxr_surface_valid(&s), 0);

    // The head-bob offset.
    EXPECT_EQ(psx_openxr_pose_pitch_override(90.5), 0);
    ASSERT_EQ(psx_openxr_pose_pitch_override(90), 1);
    ASSERT_EQ(psx_openxr_pose_override(0.1, -0.2, 0), 1);
    double q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}}, p[2][3] = {{0, 0, 0}, {1, 1, 1}};
    psx_openxr_pose_bob(q, p);
    EXPECT_NEAR(q[0][0], std::sin(M_PI / 4), 1e-12);
    EXPECT_NEAR(q[0][3], std::cos(M_PI / 4), 1e-12);
    EXPECT_NEAR(p[1][1], 0.8, 1e-12);
    psx_openxr_pose_clear();
    psx_openxr_pose_bob(q, p);
    EXPECT_NEAR(p[1][1], 0.8, 1e-12) << "cleared: nothing more is added";
    psx_openxr_shutdown();
}

}  // namespace
