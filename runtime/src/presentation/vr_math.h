#pragma once
// Headset poses and the console's geometry (vr_math.cpp): an eye pose and
// field of view in tracking space (OpenXR: x right, y up, z backward,
// metres) as a render view the geometry engine takes (4.12 rotation, game
// units, Q16 projection), its inverse, a guarded 3 x 3 inverse, a box
// visibility test for one eye and a ray-box test. Quaternions are
// (x, y, z, w); matrices are row-major 3 x 3. Pure functions, offered to
// the headset bridge and to mods.
#include <cstdint>

#include "geometry/gte_projection_ext.h"

struct PSXVRMatrixInversePolicy {
    double min_abs_determinant, max_abs_determinant, max_abs_coefficient;
};

extern "C" {
// 1 and the record written, or 0 and nothing written.
int vr_pose_to_view(const double q[4], const double p[3], const double oq[4], const double op[3], const double f[4],
                    double units, int w, int h, TarnModRenderView* out);
int vr_pose_to_transform(const double q[4], const double p[3], const double oq[4], const double op[3], double units,
                         double rotation[9], double translation[3]);
// The rotation of a quaternion whose squared norm lies in 0.5..1.5.
int vr_quat_matrix(const double q[4], double m[9]);
int psx_vr_inverse3x3(const double matrix[9], const PSXVRMatrixInversePolicy* policy, double inverse[9]);
// 1 may be visible, 0 certainly outside, -1 undecidable or invalid.
int psx_vr_box_visible(const int16_t bounds[6], const double model_rotation[9], const double model_translation[3],
                       const double eye_rotation[9], const double eye_translation[3], double fx, double fy, double cx,
                       double cy, int width, int height);
int psx_vr_ray_box(const double origin[3], const double direction[3], const int16_t bounds[6], double tmin, double tmax,
                   double* t_enter);
}
