#version 450
// The picture's 5-bit levels (stored as k * 8) widened as the console's DAC
// does, k << 3 | k >> 2: floor(8k * 33 / 32) is exactly that.
layout(push_constant) uniform PresentPush { vec4 src_rect; } pc;
layout(set = 0, binding = 0) uniform sampler2D img;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_col;
void main()
{
    vec3 c8 = floor(texture(img, mix(pc.src_rect.xy, pc.src_rect.zw, v_t)).rgb * 255.0 + 0.5);
    o_col = vec4(min(floor(c8 * (33.0 / 32.0)), vec3(255.0)) / 255.0, 1.0);
}
