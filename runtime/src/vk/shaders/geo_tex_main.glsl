// The textured program's body; with TEX_STENCIL_OUT it also writes each
// fragment's mask bit as its stencil value, so an opaque batch without the
// mask check sets the stencil in the same pass.
#include "tex_common.glsl"
layout(location = 0) out vec4 o_col;

void put(vec4 c)
{
    o_col = c;
#ifdef TEX_STENCIL_OUT
    gl_FragStencilRefARB = c.a >= 0.5 ? 1 : 0;
#endif
}

void main()
{
    int sp = semipass();
    int mode = cur_mode();
    float mask_a = maskset_on() ? 1.0 : 0.0;
    if (has_untextured() && (!has_textured() || mode >= 3)) {
        if (mode == 3 ? sp >= 2 : sp != 3)
            discard;
        put(vec4(quant5(v_col.rgb), mask_a));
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
        put(vec4(rgb, stp ? 1.0 : mask_a));
    }
}
