#version 450
// Colours reduced to 5 bits a channel, stored as the byte 8 c (see tex_common.glsl).
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(floor(v_col.rgb * (255.0 / 8.0) + 1.0 / 64.0) * (8.0 / 255.0), v_col.a); }
