#version 450
#extension GL_GOOGLE_include_directive : require
#include "tex_common.glsl"
layout(location = 0) out vec4 o_col;
void main()
{
    int sp = semipass();
    int mode = cur_mode();
    float mask_a = maskset_on() ? 1.0 : 0.0;
    if (has_untextured() && (!has_textured() || mode >= 3)) {
        if (mode == 3 ? sp >= 2 : sp != 3)
            discard;
        o_col = vec4(quant5(v_col.rgb), mask_a);
        return;
    }
    if (sp == 3) {
        discard;
    } else {
        vec3 rgb;
        bool stp;
        if (!sample_tex(mode, rgb, stp))
            discard;
        if ((sp == 1 && stp) || (sp == 2 && !stp))
            discard;
        if (!raw_tex())
            rgb = modulate(rgb, v_col.rgb);
        if (sp == 2 && quarter_on())
            rgb = quarter5(rgb);
        o_col = vec4(rgb, stp ? 1.0 : mask_a);
    }
}
