// Texel lookup shared by both textured fragment programs.
layout(push_constant) uniform TexPush {
    float shift; float xoff; float xhalf;
    int semipass; int maskset; int filt; int check; int quarter; ivec4 twin;
} pc;
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
layout(location = 0) noperspective in vec2 v_uv_affine;
layout(location = 1) smooth in vec2 v_uv_persp;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec2 v_page;
layout(location = 4) flat in ivec2 v_clut;
layout(location = 5) flat in int v_mode;
layout(location = 6) flat in int v_raw;
layout(location = 7) flat in ivec4 v_lim;
layout(location = 8) flat in int v_persp;

uint word_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r & 0xFFFFu; }

bool window_on() { return pc.twin.x != 0 || pc.twin.y != 0; }

uint texel(ivec2 c, int mode)
{
    int u = c.x & 255, v = c.y & 255;
    if (window_on()) {
        u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
        v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
    } else {
        u = clamp(u, v_lim.x, v_lim.z);
        v = clamp(v, v_lim.y, v_lim.w);
    }
    if (mode == 0) {
        uint w = word_at(v_page.x + (u >> 2), v_page.y + v);
        uint idx = (w >> uint((u & 3) * 4)) & 15u;
        return word_at(v_clut.x + int(idx), v_clut.y);
    }
    if (mode == 1) {
        uint w = word_at(v_page.x + (u >> 1), v_page.y + v);
        uint idx = (w >> uint((u & 1) * 8)) & 255u;
        return word_at(v_clut.x + int(idx), v_clut.y);
    }
    return word_at(v_page.x + u, v_page.y + v);
}

// A 5-bit channel c is stored as the byte 8 c, as uploads store it: sums,
// differences, halves and quarters of such bytes are exact, so blending
// packs back to what the console computes in 5 bits.
vec3 texel_rgb(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) * (8.0 / 255.0); }

// A colour reduced to 5 bits a channel (truncated), in the byte form above.
vec3 quant5(vec3 c) { return floor(c * (255.0 / 8.0) + 1.0 / 64.0) * (8.0 / 255.0); }

// Samples at the fragment; false when the fragment is transparent.
bool sample_tex(int mode, out vec3 rgb, out bool stp)
{
    vec2 coord = v_persp != 0 ? v_uv_persp : v_uv_affine;
    if (pc.filt == 0) {
        uint t = texel(ivec2(floor(coord)), mode);
        if (t == 0u)
            return false;
        rgb = texel_rgb(t);
        stp = (t & 0x8000u) != 0u;
        return true;
    }
    vec2 p = coord + pc.shift;
    ivec2 base = ivec2(floor(p));
    vec2 f = p - vec2(base) - 0.5;
    ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 w = abs(f);
    uint t0 = texel(base, mode);
    if (t0 == 0u)
        return false;
    ivec2 c1 = base + ivec2(d.x, 0), c2 = base + ivec2(0, d.y), c3 = base + d;
    if (!window_on()) {
        ivec2 lo = (base & ~255) + v_lim.xy, hi = (base & ~255) + v_lim.zw;
        c1 = clamp(c1, lo, hi);
        c2 = clamp(c2, lo, hi);
        c3 = clamp(c3, lo, hi);
    }
    uint t1 = texel(c1, mode), t2 = texel(c2, mode), t3 = texel(c3, mode);
    float w0 = (1.0 - w.x) * (1.0 - w.y);
    float w1 = t1 == 0u ? 0.0 : w.x * (1.0 - w.y);
    float w2 = t2 == 0u ? 0.0 : (1.0 - w.x) * w.y;
    float w3 = t3 == 0u ? 0.0 : w.x * w.y;
    float sum = w0 + w1 + w2 + w3;
    rgb = (texel_rgb(t0) * w0 + texel_rgb(t1) * w1 + texel_rgb(t2) * w2 + texel_rgb(t3) * w3) / sum;
    float bits = (float(t0 >> 15) * w0 + float(t1 >> 15) * w1 + float(t2 >> 15) * w2 + float(t3 >> 15) * w3) / sum;
    stp = bits >= 0.5;
    return true;
}

// Modulation as the console does it: 5-bit texel times 8-bit factor over
// 128, truncated and saturated, so a factor of 128 leaves the texel as is.
vec3 modulate(vec3 rgb, vec3 col)
{
    vec3 t = floor(rgb * (255.0 / 8.0) + 0.5), m = floor(col * 255.0 + 0.5);
    return min(floor(t * m / 128.0), vec3(31.0)) * (8.0 / 255.0);
}

// A quarter of a colour in 5 bits (truncated), for mode 3's B + F / 4.
vec3 quarter5(vec3 c) { return floor(floor(c * (255.0 / 8.0) + 1.0 / 64.0) / 4.0) * (8.0 / 255.0); }
