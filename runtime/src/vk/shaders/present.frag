#version 450
layout(push_constant) uniform PresentPush { vec4 src_rect; } pc;
layout(set = 0, binding = 0) uniform sampler2D img;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(texture(img, mix(pc.src_rect.xy, pc.src_rect.zw, v_t)).rgb, 1.0); }
