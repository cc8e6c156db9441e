#version 450
// Upscaled RGBA back to native 16-bit words: the top-left texel of each block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(push_constant) uniform PackPush { int scale; int off_x; int off_y; } pc;
layout(set = 0, binding = 0) uniform sampler2D vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.off_x, pc.off_y);
    if (p.x >= 1024 || p.y >= 512)
        return;
    vec4 c = texelFetch(vram, p * pc.scale, 0);
    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3;
    uint w = q.r | (q.g << 5) | (q.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
    imageStore(raw_vram, p, uvec4(w));
}
