#version 450
// Textured primitives; q > 0 asks for perspective-correct texture coordinates.
layout(push_constant) uniform TexPush {
    float shift; float xoff; float xhalf;
    int semipass; int maskset; int filt; int check; int quarter; ivec4 twin;
} pc;
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_mode;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_lim;
layout(location = 8) in float in_q;
layout(location = 0) noperspective out vec2 v_uv_affine;
layout(location = 1) smooth out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec2 v_page;
layout(location = 4) flat out ivec2 v_clut;
layout(location = 5) flat out int v_mode;
layout(location = 6) flat out int v_raw;
layout(location = 7) flat out ivec4 v_lim;
layout(location = 8) flat out int v_persp;
void main()
{
    vec4 p = vec4((in_pos.x + pc.shift + pc.xoff) / pc.xhalf - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
    if (in_q > 0.0)
        p *= 1.0 / in_q;
    gl_Position = p;
    v_uv_affine = in_uv;
    v_uv_persp = in_uv;
    v_col = in_col;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_mode = int(in_mode + 0.5);
    v_raw = int(in_raw + 0.5);
    v_lim = ivec4(floor(in_lim + 0.5));
    v_persp = in_q > 0.0 ? 1 : 0;
}
