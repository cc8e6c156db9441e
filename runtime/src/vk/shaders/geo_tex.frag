#version 450
#extension GL_GOOGLE_include_directive : require
#include "tex_common.glsl"
layout(location = 0) out vec4 o_col;
void main()
{
    float mask_a = pc.maskset == 1 ? 1.0 : 0.0;
    if (v_mode >= 3) {
        if (v_mode == 3 ? pc.semipass >= 2 : pc.semipass != 3)
            discard;
        o_col = vec4(quant5(v_col.rgb), mask_a);
        return;
    }
    if (pc.semipass == 3)
        discard;
    vec3 rgb;
    bool stp;
    if (!sample_tex(v_mode, rgb, stp))
        discard;
    if ((pc.semipass == 1 && stp) || (pc.semipass == 2 && !stp))
        discard;
    if (v_raw == 0)
        rgb = modulate(rgb, v_col.rgb);
    if (pc.semipass == 2 && pc.quarter != 0)
        rgb = quarter5(rgb);
    o_col = vec4(rgb, stp ? 1.0 : mask_a);
}
