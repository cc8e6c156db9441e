// The masked blit's body; with BLIT_STENCIL_OUT it also writes each
// pixel's mask bit as its stencil value, so without the mask check one
// pass copies texels with and without the bit alike.
layout(push_constant) uniform BlitPush {
    float shift; int stp_pass; int maskset; int src_div; ivec2 src_off; ivec2 pad_; ivec4 rect;
} pc;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(location = 0) out vec4 o_col;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 t = texelFetch(src, p / max(pc.src_div, 1) + pc.src_off, 0);
    bool m = t.a >= 0.5;
#ifdef BLIT_STENCIL_OUT
    gl_FragStencilRefARB = (m || pc.maskset != 0) ? 1 : 0;
#else
    if ((pc.stp_pass == 1 && m) || (pc.stp_pass == 2 && !m))
        discard;
#endif
    o_col = vec4(t.rgb, (m || pc.maskset != 0) ? 1.0 : 0.0);
}
