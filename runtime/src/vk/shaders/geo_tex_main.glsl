// The textured program's body; with TEX_STENCIL_OUT it also writes each
// fragment's mask bit as its stencil value, so an opaque batch without the
// mask check sets the stencil in the same pass. With TEX_DUAL as well, pass
// 4 draws a semi-transparent batch's passes 1 and 2 at once: the second
// output carries each fragment's blend factors (source in alpha,
// destination in rgb), the mode's for semi-transparent texels, 1 and 0 for
// the others.
#include "tex_common.glsl"
#ifdef TEX_DUAL
layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_fac;
// The batch's semi-transparency mode (0, 1 or 3; mode 2 subtracts).
layout(constant_id = 7) const int k_blend = 1;
#else
layout(location = 0) out vec4 o_col;
#endif

void put(vec4 c, bool blended)
{
    o_col = c;
#ifdef TEX_STENCIL_OUT
    gl_FragStencilRefARB = c.a >= 0.5 ? 1 : 0;
#endif
#ifdef TEX_DUAL
    const float f = k_blend == 0 ? 0.5 : 1.0;
    o_fac = blended ? vec4(f) : vec4(0.0, 0.0, 0.0, 1.0);
#endif
}

void main()
{
    int sp = semipass();
    int mode = cur_mode();
    float mask_a = maskset_on() ? 1.0 : 0.0;
    if (has_untextured() && (!has_textured() || mode >= 3)) {
        if (mode == 3 ? (sp == 2 || sp == 3) : sp != 3)
            discard;
        put(vec4(quant5(v_col.rgb), mask_a), false);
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
        if ((sp == 2 || (sp == 4 && stp)) && quarter_on())
            rgb = quarter5(rgb);
        put(vec4(rgb, stp ? 1.0 : mask_a), stp);
    }
}
