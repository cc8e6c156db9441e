#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_ARB_shader_stencil_export : require
#include "tex_common.glsl"
// One pass for opaque and all four semi-transparency modes: the second
// output carries the blend factors of the dual-source blend.
layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_fac;
void main()
{
    int mode = v_mode & 15, code = v_mode >> 4;
    float a;
    bool semi;
    vec3 rgb;
    if (mode >= 3) {
        a = pc.maskset == 1 ? 1.0 : 0.0;
        rgb = quant5(v_col.rgb);
        semi = true;
    } else {
        bool stp;
        if (!sample_tex(mode, rgb, stp))
            discard;
        if (v_raw == 0)
            rgb = modulate(rgb, v_col.rgb);
        a = (stp || pc.maskset == 1) ? 1.0 : 0.0;
        semi = stp;
    }
    if (code == 4 && semi && mode < 3)
        rgb = quarter5(rgb);
    gl_FragStencilRefARB = pc.check != 0 ? 0 : int(a);
    o_col = vec4(rgb, a);
    if (pc.semipass == 1) {
        if (!semi)
            discard;
        o_fac = vec4(1.0);
    } else if (pc.semipass == 2) {
        if (semi)
            discard;
        o_fac = vec4(0.0, 0.0, 0.0, 1.0);
    } else if (code == 0 || !semi) {
        o_fac = vec4(0.0, 0.0, 0.0, 1.0);
    } else if (code == 1) {
        o_fac = vec4(0.5);
    } else if (code == 2) {
        o_fac = vec4(1.0);
    } else {
        o_fac = vec4(1.0);  // mode 3: the source was quartered above
    }
}
