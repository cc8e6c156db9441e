#version 450
// Masked blit: a rectangle of the 1024 x 512 VRAM layout as two triangles.
layout(push_constant) uniform BlitPush {
    float shift; int stp_pass; int maskset; int src_div; ivec2 src_off; ivec2 pad_; ivec4 rect;
} pc;
const vec2 corner[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main()
{
    vec2 c = corner[gl_VertexIndex];
    float x = float(pc.rect.x) + float(pc.rect.z - pc.rect.x) * c.x;
    float y = float(pc.rect.y) + float(pc.rect.w - pc.rect.y) * c.y;
    gl_Position = vec4((x + pc.shift) / 512.0 - 1.0, (y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
}
