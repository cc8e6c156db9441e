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

// A pipeline made for one batch's state fixes these, so the program keeps
// only the code that state runs (lavapipe runs both sides of a branch);
// -1, or 0 for the mode set, reads the state at run time.
layout(constant_id = 0) const int k_semipass = -1;
layout(constant_id = 1) const int k_filt = -1;
layout(constant_id = 2) const int k_window = -1;
// Bit m set when vertices of mode m (0 to 2 the texel depths, 3 and 4
// untextured opaque and semi-transparent) may come.
layout(constant_id = 3) const int k_modes = 0;
layout(constant_id = 4) const int k_maskset = -1;
layout(constant_id = 5) const int k_quarter = -1;
// 0 every textured vertex modulated, 1 every one raw.
layout(constant_id = 6) const int k_raw = -1;

int semipass() { return k_semipass >= 0 ? k_semipass : pc.semipass; }
bool filt_on() { return k_filt >= 0 ? k_filt != 0 : pc.filt != 0; }
bool maskset_on() { return k_maskset >= 0 ? k_maskset == 1 : pc.maskset == 1; }
bool quarter_on() { return k_quarter >= 0 ? k_quarter != 0 : pc.quarter != 0; }
bool raw_tex() { return k_raw >= 0 ? k_raw != 0 : v_raw != 0; }
bool has_mode(int m) { return k_modes == 0 || (k_modes & (1 << m)) != 0; }
bool has_textured() { return k_modes == 0 || (k_modes & 7) != 0; }
bool has_untextured() { return k_modes == 0 || (k_modes & 24) != 0; }
// The vertex mode, a constant when only one can come.
int cur_mode()
{
    return k_modes == 1 ? 0 : k_modes == 2 ? 1 : k_modes == 4 ? 2 : k_modes == 8 ? 3 : k_modes == 16 ? 4 : v_mode;
}

uint word_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r & 0xFFFFu; }

bool window_on() { return k_window >= 0 ? k_window != 0 : (pc.twin.x != 0 || pc.twin.y != 0); }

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
    // 4-bit and 8-bit texels are CLUT indices, 4 or 2 to a word: one word
    // fetch and one CLUT fetch whatever the mix of depths.
    if (!has_mode(0) && !has_mode(1))
        return word_at(v_page.x + u, v_page.y + v);
    int sh = 2 - min(mode, 2), bits = 16 >> sh;
    uint w = word_at(v_page.x + (u >> sh), v_page.y + v);
    if (!has_mode(2) || mode < 2) {
        uint idx = (w >> uint((u & ((1 << sh) - 1)) * bits)) & ((1u << uint(bits)) - 1u);
        w = word_at(v_clut.x + int(idx), v_clut.y);
    }
    return w;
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
    if (!filt_on()) {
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
