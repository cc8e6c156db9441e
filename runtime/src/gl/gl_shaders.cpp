// Sources of the raster programs, written for "#version 330"; on OpenGL
// ES gl_es_source swaps the first line for the ES 3.2 header.
//
// Positions arrive in native VRAM pixels; the shift (0.5 / S - 1/64) puts
// GL's pixel-centre sampling just right of the console's integer grid, so
// a coordinate interpolated at a fragment is the console's stepped value
// and edges through pixel corners fall as the console's top-left rule.
// Colours leave every program already reduced to 5-bit channels in the
// chosen basis (k * 8 / 255 with accurate blending, else k / 31), so the
// pack pass gives back exactly the console's words. A blended fragment
// comes already halved (mode 0) or quartered (mode 3, the 5-bit F >> 2),
// so that blending leaves the target only values the console's integer
// blend reads back (see gl_blend.cpp).
#include "gl/gl_internal.h"

#define GL_POSITION_UNIFORMS                                                                                   \
    "uniform float u_shift;\nuniform float u_xoff;\nuniform float u_xhalf;\nuniform float u_xscale;\n"        \
    "uniform float u_xcenter;\nuniform float u_zbias;\n"

#define GL_POSITION_FN                                                                                         \
    "vec4 psx_position(vec2 p) {\n"                                                                            \
    "  float xb = p.x;\n"                                                                                      \
    "  if (u_xscale < 0.0) {\n"                                                                                \
    "    float s = -u_xscale; float h = u_xhalf / s; float l = u_xcenter - h; float r = u_xcenter + h;\n"      \
    "    if (xb < l) xb = l - (l - xb) * s; else if (xb > r) xb = r + (xb - r) * s;\n"                         \
    "  } else xb = (xb - u_xcenter) * u_xscale + u_xcenter;\n"                                                 \
    "  return vec4((xb + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"       \
    "}\n"

// Window depth of a PGXP view depth (sz > 0.5): nearer by the z-bias for
// the colour pass of a depth-tested draw; the far plane is 1.
#define GL_DEPTH_FN                                                                                            \
    "float psx_zn(float sz) {\n"                                                                              \
    "  float b = u_zbias;\n"                                                                                  \
    "  return 1.0 - 512.0 / (max(sz * (1.0 - b) - (b > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n"                  \
    "}\n"

// Floor division of integers whose quotient is below 2^21: the float
// quotient is off by one at most, and the remainder puts it right. The
// driver's software rasteriser divides integers lane by lane, slowly.
#define GL_FLOOR_DIV                                                                                           \
    "ivec3 fdiv(ivec3 a, int b) {\n"                                                                           \
    "  ivec3 q = ivec3(floor(vec3(a) / float(b))), r = a - q * b;\n"                                          \
    "  return q + ivec3(greaterThanEqual(r, ivec3(b))) - ivec3(lessThan(r, ivec3(0)));\n"                      \
    "}\n"                                                                                                      \
    "ivec4 fdiv4(ivec4 a, int b) {\n"                                                                          \
    "  ivec4 q = ivec4(floor(vec4(a) / float(b))), r = a - q * b;\n"                                          \
    "  return q + ivec4(greaterThanEqual(r, ivec4(b))) - ivec4(lessThan(r, ivec4(0)));\n"                      \
    "}\n"

#define GL_COLOUR_FNS                                                                                          \
    "#ifdef FIXED\n#define U_DITHER FIXED_DITHER\n#define U_ACCURATE FIXED_ACCURATE\n"                         \
    "#else\n#define U_DITHER u_dither\n#define U_ACCURATE u_accurate\n#endif\n"                               \
    "const int DM[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n"                    \
    "uniform int u_dither;\nuniform int u_accurate;\nuniform float u_hrscale;\nuniform ivec2 u_frag_origin;\n"  \
    "uniform float u_fxscale;\nuniform float u_fxcenter;\n"                                                    \
    "ivec2 frag_pixel() {\n"                                                                                   \
    "#ifdef FIXED\n  return ivec2(floor(gl_FragCoord.xy));\n#endif\n"                                          \
    "  if (u_fxscale <= 0.0 || u_fxscale == 1.0) return ivec2(floor(gl_FragCoord.xy)) + u_frag_origin;\n"      \
    "  vec2 f = gl_FragCoord.xy + vec2(u_frag_origin);\n"                                                     \
    "  f.x = ((f.x / u_hrscale - u_fxcenter) / u_fxscale + u_fxcenter) * u_hrscale;\n"                         \
    "  return ivec2(floor(f));\n"                                                                              \
    "}\n"                                                                                                      \
    "vec3 basis(ivec3 k) { return U_ACCURATE != 0 ? vec3(k) * 8.0 / 255.0 : vec3(k) / 31.0; }\n"               \
    "ivec3 dither8(ivec3 c) {\n"                                                                               \
    "  ivec2 p = U_DITHER == 2 ? frag_pixel() : ivec2(floor((gl_FragCoord.xy + vec2(u_frag_origin)) / u_hrscale));\n"       \
    "  p = p & 3;\n"                                                                                           \
    "  return clamp(c + DM[p.y * 4 + p.x], 0, 255);\n"                                                         \
    "}\n"                                                                                                      \
    "vec3 quarter5(ivec3 k) { return U_ACCURATE != 0 ? basis(k >> 2) : basis(k) * 0.25; }\n"                   \
    "float half_dst() { return U_ACCURATE != 0 ? 127.0 / 255.0 : 0.5; }\n"

// A triangle's colours come as a plane over the target's pixels, in the
// fixed point the software rasteriser steps them in: a channel at pixel p
// is floor((K + 2 Gx dx + 2 Gy dy) / D), D = 8192 S, dx and dy from the
// plane's base vertex. The CPU hands over K and the gradients G split as
// q D + r (every part exact in a float); the fragment program splits r
// again so that every product stays inside 32 bits, and only the integer
// part, small inside the triangle, may wrap. Lines interpolate.
//
// A triangle's coverage is the software walk's: it comes as its bounding
// box, and each fragment keeps its pixel only between the walk's two edge
// columns of its row. An edge is x + step * k in 32.32 with the walk's
// bias, the step's fraction in 16-bit halves so the sums stay in 32 bits.
const char* const GEO_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "layout(location = 2) in vec3 a_kq;\n"
    "layout(location = 3) in vec3 a_kr;\n"
    "layout(location = 4) in vec3 a_qx;\n"
    "layout(location = 5) in vec3 a_rx;\n"
    "layout(location = 6) in vec3 a_qy;\n"
    "layout(location = 7) in vec3 a_ry;\n"
    "layout(location = 8) in vec2 a_base;\n"
    "layout(location = 9) in vec4 a_long;\n"
    "layout(location = 10) in vec4 a_top;\n"
    "layout(location = 11) in vec4 a_bot;\n"
    "layout(location = 12) in vec4 a_lows;\n" GL_POSITION_UNIFORMS
    "out vec4 v_col;\n"
    "out float v_b3d;\n"
    "flat out int v_flags;\n"
    "flat out ivec3 v_kq, v_kr, v_qx, v_rx, v_qy, v_ry;\n"
    "flat out ivec2 v_base;\n"
    "flat out ivec4 v_long, v_top, v_bot, v_lows;\n" GL_POSITION_FN GL_DEPTH_FN
    "void main() {\n"
    // The code: mask (bit 0), twice the depth with perspective colour at
    // 65536 (bits 1-17), dither (18) and the flags above; -1 a depth-clear
    // vertex; below -1.5 a far depth, mask, perspective and dither in the
    // low bits of its negation's pattern.
    "  float a = a_col.a, sz = 0.0, zn = 0.0;\n"
    "  int code = 0;\n"
    "  bool cp = false;\n"
    "  if (a < -1.5) {\n"
    "    uint fb = floatBitsToUint(-a);\n"
    "    code = int(fb & 1u) | (int((fb >> 2) & 1u) << 18);\n"
    "    cp = (fb & 2u) != 0u;\n"
    "    sz = uintBitsToFloat(fb & ~7u) - 2.0;\n"
    "  } else if (a >= 0.0) {\n"
    "    code = int(a);\n"
    "    int d = (code >> 1) & 0x1FFFF;\n"
    "    cp = d >= 65536;\n"
    "    sz = float(d & 0xFFFF);\n"
    "  }\n"
    "  if (a < 0.0 && a >= -1.5) zn = 1.0; else if (sz > 0.5) zn = psx_zn(sz);\n"
    "  float w = cp && sz > 0.5 ? sz / 1024.0 : 1.0;\n"
    "  vec4 p = psx_position(a_pos);\n"
    "  gl_Position = vec4(p.xy * w, zn * w, w);\n"
    "  v_b3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "  v_col = vec4(a_col.rgb, 1.0);\n"
    "  v_flags = (code & 1) | (((code >> 18) & 1) << 1) | (((code >> 19) & 1) << 2) | (((code >> 20) & 1) << 3)\n"
    "    | (((code >> 21) & 7) << 4);\n"
    "  v_long = ivec4(a_long); v_top = ivec4(a_top); v_bot = ivec4(a_bot); v_lows = ivec4(a_lows);\n"
    "  v_kq = ivec3(a_kq); v_kr = ivec3(a_kr); v_qx = ivec3(a_qx); v_rx = ivec3(a_rx);\n"
    "  v_qy = ivec3(a_qy); v_ry = ivec3(a_ry); v_base = ivec2(a_base);\n"
    "}\n";

const char* const GEO_FS =
    "#version 330\n"
    "in vec4 v_col;\n"
    "in float v_b3d;\n"
    "flat in int v_flags;\n"
    "flat in ivec3 v_kq, v_kr, v_qx, v_rx, v_qy, v_ry;\n"
    "flat in ivec2 v_base;\n"
    "flat in ivec4 v_long, v_top, v_bot, v_lows;\n"
    "uniform int u_bcls;\nuniform int u_badd;\nuniform int u_semimode;\n" GL_COLOUR_FNS
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    GL_FLOOR_DIV
    "ivec3 plane_colour() {\n"
    "  int s = int(u_hrscale + 0.5), d = 8192 * s;\n"
    "  ivec2 o = frag_pixel() - v_base;\n"
    "  ivec3 h = (v_rx >> 9) * o.x + (v_ry >> 9) * o.y;\n"
    "  ivec3 hq = fdiv(h, 8 * s);\n"
    "  ivec3 t = v_kr + 1024 * (h - hq * (8 * s)) + 2 * ((v_rx & 511) * o.x + (v_ry & 511) * o.y);\n"
    "  return v_kq + 2 * (v_qx * o.x + v_qy * o.y) + hq + fdiv(t, d);\n"
    "}\n"
    "int edge_x(ivec4 e, int lo, int y) {\n"
    "  uint k = uint(y - e.y);\n"
    "  uint m = uint(e.w) * k + 0xFFFFu + ((uint(lo) * k + 0xF800u) >> 16);\n"
    "  return e.x + e.z * int(k) + int(m >> 16);\n"
    "}\n"
    "bool walk_covers() {\n"
    "  ivec2 p = frag_pixel();\n"
    "  if (p.y < v_long.y || p.y >= v_lows.w) return false;\n"
    "  int xl = edge_x(v_long, v_lows.x, p.y);\n"
    "  int xs = p.y < v_bot.y ? edge_x(v_top, v_lows.y, p.y) : edge_x(v_bot, v_lows.z, p.y);\n"
    "  return p.x >= min(xl, xs) && p.x < max(xl, xs);\n"
    "}\n"
    "void main() {\n"
    "#ifndef FIXED_WALK\n#define FIXED_WALK 3\n#define FIXED_PLANE 3\n#define FIXED_DITHERED 1\n#endif\n"
    "#if FIXED_WALK == 1\n  if (!walk_covers()) discard;\n"
    "#elif FIXED_WALK == 3\n  if ((v_flags & 8) != 0 && !walk_covers()) discard;\n#endif\n"
    // Bloom-source passes (colour writes off, only stencil bit 1): 2
    // clears under opaque primitives, 1 marks 3D and additive ones, 3
    // marks all.
    "  if (u_bcls != 0) {\n"
    "    int bm = u_semimode == 4 ? ((v_flags >> 4) & 7) - 1 : u_semimode;\n"
    "    bool additive = u_badd != 0 || bm == 1 || bm == 3;\n"
    "    if (u_bcls == 2 && bm >= 0) discard;\n"
    "    if (u_bcls == 1 && !(v_b3d > 0.999 || additive)) discard;\n"
    "    frag = vec4(0.0);\n"
    "    blend_factor = vec4(0.0);\n"
    "    return;\n"
    "  }\n"
    "#if FIXED_PLANE == 1\n  ivec3 c = clamp(plane_colour(), 0, 255);\n"
    "#elif FIXED_PLANE == 2\n  ivec3 c = ivec3(floor(v_col.rgb * 255.0 + 0.002));\n"
    "#else\n"
    "  ivec3 c = (v_flags & 4) != 0 ? clamp(plane_colour(), 0, 255) : ivec3(floor(v_col.rgb * 255.0 + 0.002));\n"
    "#endif\n"
    "#if FIXED_DITHERED\n  if (U_DITHER != 0 && (v_flags & 2) != 0) c = dither8(c);\n#endif\n"
    "  ivec3 k = min(c, ivec3(255)) >> 3;\n"
    "  int mode = u_semimode == 4 ? ((v_flags >> 4) & 7) - 1 : u_semimode;\n"
    "  vec3 col = mode == 0 ? basis(k) * 0.5 : mode == 3 ? quarter5(k) : basis(k);\n"
    "  frag = vec4(col, float(v_flags & 1));\n"
    "  blend_factor = vec4(mode == 0 ? half_dst() : mode == 1 || mode == 3 ? 1.0 : 0.0);\n"
    "}\n";

// A textured triangle is walked as an untextured one: its bounding box,
// each fragment kept only between the walk's edge columns of its row. Its
// u, v and modulation channels come as planes in the same fixed point, in
// 32-bit words that wrap: the sum K + 2 (Gx dx + Gy dy) is exact modulo
// 2^32 and, small inside the triangle, exact; the floor of it over
// 8192 S is the value the software rasteriser steps to. The base of the
// planes is moved to the top vertex, the walk's origin, on the CPU. The
// walk record (TEX_VS attributes 8 to 14):
//   w0 top vertex x, y, middle vertex x, y
//   w1 long edge step integer part and fraction, upper edge the same
//   w2 lower edge the same, end row, K of blue
//   w3 K of u, v, red, green; w4 their Gx; w5 their Gy
//   w6 Gx and Gy of blue
// Sprites and primitives without a record interpolate u and v. Every
// depth reads one VRAM word and one palette entry (unused at 15 bits):
// branches cost the driver's software rasteriser both of their sides.
const char* const TEX_VS =
    "#version 330\n"
    "layout(location = 0) in vec4 a_pos_uv;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "layout(location = 2) in vec4 a_page;\n"
    "layout(location = 3) in vec2 a_depth_raw;\n"
    "layout(location = 4) in vec4 a_limits;\n"
    "layout(location = 5) in vec3 a_semi_q_twin;\n"
    "layout(location = 6) in vec4 a_hd_source;\n"
    "layout(location = 7) in vec2 a_hd_filter;\n"
    "layout(location = 8) in uvec4 a_w0;\n"
    "layout(location = 9) in uvec4 a_w1;\n"
    "layout(location = 10) in uvec4 a_w2;\n"
    "layout(location = 11) in uvec4 a_w3;\n"
    "layout(location = 12) in uvec4 a_w4;\n"
    "layout(location = 13) in uvec4 a_w5;\n"
    "layout(location = 14) in uvec4 a_w6;\n" GL_POSITION_UNIFORMS
    "out vec2 v_uv;\n"
    "out vec4 v_col;\n"
    "flat out ivec4 v_page;\n"
    "flat out ivec4 v_mode;\n"
    "flat out ivec4 v_limits;\n"
    "flat out uvec4 v_w0, v_w1, v_w2, v_w3, v_w4, v_w5, v_w6;\n"
    "flat out vec4 v_hd;\nflat out int v_hdmode;\n"
    "out float v_b3d;\n" GL_POSITION_FN GL_DEPTH_FN
    "void main() {\n"
    "  vec4 p = psx_position(a_pos_uv.xy);\n"
    // Colour alpha: 1 without depth; -(sz + 65536 cp) a depth; above 1.5
    // a far depth, perspective colour in bit 1 of its pattern.
    "  float a = a_col.a, sz = 0.0;\n"
    "  bool cp = false;\n"
    "  if (a > 1.5) {\n"
    "    uint fb = floatBitsToUint(a);\n"
    "    cp = (fb & 2u) != 0u;\n"
    "    sz = uintBitsToFloat(fb & ~7u) - 2.0;\n"
    "  } else if (a <= 0.0) {\n"
    "    cp = -a >= 65536.0;\n"
    "    sz = cp ? -a - 65536.0 : -a;\n"
    "  }\n"
    "  float zn = sz > 0.5 ? psx_zn(sz) : 0.0;\n"
    "  float q = a_semi_q_twin.y;\n"
    "  float w = q > 0.0 ? 1.0 / q : cp && sz > 0.5 ? sz / 1024.0 : 1.0;\n"
    "  gl_Position = vec4(p.xy * w, zn * w, w);\n"
    "  v_b3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "  v_uv = a_pos_uv.zw;\n"
    "  v_col = vec4(a_col.rgb, 1.0);\n"
    "  v_page = ivec4(a_page);\n"
    "  v_mode = ivec4(int(a_depth_raw.x), int(a_depth_raw.y), int(a_semi_q_twin.x), int(a_semi_q_twin.z));\n"
    "  v_limits = ivec4(a_limits);\n"
    "  v_w0 = a_w0; v_w1 = a_w1; v_w2 = a_w2; v_w3 = a_w3; v_w4 = a_w4; v_w5 = a_w5; v_w6 = a_w6;\n"
    "  v_hd = a_hd_source; v_hdmode = int(a_hd_filter.x);\n"
    "}\n";

const char* const TEX_FS =
    "#version 330\n"
    "#ifndef FIXED_WALK\n#define FIXED_WALK 3\n#define FIXED_DEPTH 7\n#define FIXED_RAW 3\n#define FIXED_HD 1\n#endif\n"
    "in vec2 v_uv;\n"
    "in vec4 v_col;\n"
    "flat in ivec4 v_page;\n"
    "flat in ivec4 v_mode;\n"
    "flat in ivec4 v_limits;\n"
    "flat in uvec4 v_w0, v_w1, v_w2, v_w3, v_w4, v_w5, v_w6;\n"
    "flat in vec4 v_hd;\nflat in int v_hdmode;\n"
    "in float v_b3d;\n"
    "uniform usampler2D u_vram;\nuniform usampler2D u_palette;\nuniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass;\nuniform int u_semimode;\nuniform int u_maskset;\nuniform int u_bcls;\n"
    "uniform int u_aniso;\n" GL_COLOUR_FNS
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uint pal_at(int x, int y) { return texelFetch(u_palette, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uint fetch(int u, int v, bool bounded) {\n"
    "  u = u & 255; v = v & 255;\n"
    "  int tw = v_mode.w;\n"
    "  int mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;\n"
    "  if ((mx | my) != 0) {\n"
    "    u = (u & ~(mx << 3)) | ((ox & mx) << 3);\n"
    "    v = (v & ~(my << 3)) | ((oy & my) << 3);\n"
    "  } else if (bounded) {\n"
    "    u = clamp(u, v_limits.x, v_limits.z);\n"
    "    v = clamp(v, v_limits.y, v_limits.w);\n"
    "  }\n"
    "#if FIXED_DEPTH == 4\n"
    "  return vram_at(v_page.x + u, v_page.y + v);\n"
    "#else\n"
    "#if FIXED_DEPTH == 1\n  const int sh = 2, bits = 4;\n#elif FIXED_DEPTH == 2\n  const int sh = 1, bits = 8;\n"
    "#else\n  int sh = 2 - v_mode.x, bits = 4 << v_mode.x;\n#endif\n"
    "  uint w = vram_at(v_page.x + (u >> sh), v_page.y + v);\n"
    "  uint i = (w >> uint((u & ((1 << sh) - 1)) * bits)) & uint((1 << bits) - 1);\n"
    "  uint c = pal_at(v_page.z + int(i), v_page.w);\n"
    "  return sh == 0 ? w : c;\n"
    "#endif\n"
    "}\n"
    "int edge_x(int x0, int y0, int si, uint fr, int y) {\n"
    "  uint k = uint(y - y0);\n"
    "  uint m = (fr >> 16) * k + 0xFFFFu + (((fr & 0xFFFFu) * k + 0xF800u) >> 16);\n"
    "  return x0 + si * int(k) + int(m >> 16);\n"
    "}\n"
    // A replacement: the nearest of its texels over the replaced area
    // (origin and extent in texels); its alpha decides coverage, the
    // native texel the STP bit.
    "vec4 hd_texel(vec2 uvf) {\n"
    "  ivec2 sz = textureSize(u_hd_texture, 0);\n"
    "  vec2 rel = (uvf - v_hd.xy) / max(v_hd.zw, vec2(1.0));\n"
    "  return texelFetch(u_hd_texture, clamp(ivec2(floor(rel * vec2(sz))), ivec2(0), sz - 1), 0);\n"
    "}\n"
    GL_FLOOR_DIV
    "void main() {\n"
    "#if FIXED_WALK == 1\n  const bool walked = true;\n#elif FIXED_WALK == 2\n  const bool walked = false;\n"
    "#else\n  bool walked = (v_mode.z & 16) != 0;\n#endif\n"
    "  ivec2 uv;\n"
    "  ivec3 m;\n"
    "  if (walked) {\n"
    "    ivec2 p = frag_pixel();\n"
    "    ivec4 t = ivec4(v_w0);\n"
    "    if (p.y < t.y || p.y >= int(v_w2.z)) discard;\n"
    "    int xl = edge_x(t.x, t.y, int(v_w1.x), v_w1.y, p.y);\n"
    "    int xs = p.y < t.w ? edge_x(t.x, t.y, int(v_w1.z), v_w1.w, p.y) : edge_x(t.z, t.w, int(v_w2.x), v_w2.y, p.y);\n"
    "    if (p.x < min(xl, xs) || p.x >= max(xl, xs)) discard;\n"
    "    uvec2 o = uvec2(p - t.xy);\n"
    "    ivec4 n4 = ivec4(v_w3 + 2u * (v_w4 * o.x + v_w5 * o.y));\n"
    "    int nb = int(v_w2.w + 2u * (v_w6.x * o.x + v_w6.y * o.y));\n"
    "    int d = 8192 * int(u_hrscale + 0.5);\n"
    "    ivec4 c4 = fdiv4(n4, d);\n"
    "    nb = fdiv4(ivec4(nb), d).x;\n"
    "    uv = c4.xy;\n"
    "    m = clamp(ivec3(c4.zw, nb), 0, 255);\n"
    "  } else {\n"
    "    uv = ivec2(floor(v_uv));\n"
    "    m = ivec3(floor(v_col.rgb * 255.0 + 0.5));\n"
    "  }\n"
    "  uint t = fetch(uv.x, uv.y, !walked);\n"
    "#if FIXED_HD\n"
    "  vec4 hd = v_hdmode != 0 ? hd_texel(walked ? vec2(uv) + 0.5 : v_uv) : vec4(0.0);\n"
    "  int hm = v_hdmode;\n"
    "#else\n"
    "  vec4 hd = vec4(0.0);\n  const int hm = 0;\n"
    "#endif\n"
    // An index replacement: its red channel picks the colour from the
    // draw's live CLUT, which then counts as the texel.
    "  if (hm == 5) {\n"
    "    if (hd.a < 0.5) discard;\n"
    "    t = pal_at(v_page.z + (int(hd.r * 255.0 + 0.5) & ((1 << (4 << v_mode.x)) - 1)), v_page.w);\n"
    "  }\n"
    // Alpha of a replacement: 1 and 4 transparent at 0, 2 below one half;
    // 3 (a semi-transparent key) transparent when all zero or opaque
    // black, semi-transparent up to 242. 2, 3 and 4 carry their own STP.
    "  int a8 = int(hd.a * 255.0 + 0.5);\n"
    "  bool clear = hm == 1 || hm == 4 ? a8 == 0 : hm == 2 ? a8 < 128\n"
    "             : hm == 3 ? (hd == vec4(0.0) || (a8 > 242 && hd.rgb == vec3(0.0))) : t == 0u;\n"
    "  if (clear) discard;\n"
    "  int stp = hm == 2 ? 0 : hm == 3 ? int(a8 <= 242) : hm == 4 ? int(a8 < 192) : int(t >> 15);\n"
    // Bloom-source passes: 2 clears except under the STP texels of
    // semi-transparent primitives (what shows through keeps its mark), 1
    // marks 3D vertices and STP texels of additive ones, 3 marks all.
    "  if (u_bcls != 0) {\n"
    "    int bm = (v_mode.z & 7) - 1;\n"
    "    if (u_bcls == 2 && stp != 0 && bm >= 0) discard;\n"
    "    if (u_bcls == 1 && !(v_b3d > 0.999 || (stp != 0 && (bm == 1 || bm == 3)))) discard;\n"
    "    frag = vec4(0.0);\n"
    "    blend_factor = vec4(0.0);\n"
    "    return;\n"
    "  }\n"
    "  if (u_semipass == 1 && stp != 0) discard;\n"
    "  if (u_semipass == 2 && stp == 0) discard;\n"
    "  ivec3 t5 = hm >= 1 && hm <= 4 ? ivec3(floor(hd.rgb * 31.0 + 0.5))\n"
    "                           : ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));\n"
    "  int semi = v_mode.z;\n"
    "  ivec3 k;\n"
    "#if FIXED_RAW == 1\n  if (true) {\n#elif FIXED_RAW == 2\n  if (false) {\n#else\n"
    "  if (v_mode.y != 0) {\n"
    "#endif\n"
    "    k = t5;\n"
    "  } else {\n"
    "    ivec3 c = (t5 * m) >> 4;\n"
    "    if (U_DITHER != 0 && (semi & 8) != 0) c = dither8(c);\n"
    "    k = min(c, ivec3(255)) >> 3;\n"
    "  }\n"
    "  vec3 col = basis(k);\n"
    "  float fac = 0.0;\n"
    "  int mode = stp == 0 ? -1 : u_semimode == 4 ? (semi & 7) - 1 : u_semipass == 2 ? u_semimode : -1;\n"
    "  if (mode == 0) { col *= 0.5; fac = half_dst(); }\n"
    "  else if (mode == 1) { fac = 1.0; }\n"
    "  else if (mode == 3) { col = quarter5(k); fac = 1.0; }\n"
    "  frag = vec4(col, (stp != 0 || u_maskset != 0) ? 1.0 : 0.0);\n"
    "  blend_factor = vec4(fac);\n"
    "}\n";

const char* const BLIT_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() {\n"
    "  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const BLIT_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\nuniform int u_stp_pass;\nuniform int u_maskset;\nuniform float u_src_div;\n"
    "uniform vec2 u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / u_src_div + u_src_off)), 0);\n"
    "  bool stp = c.a >= 0.5;\n"
    "  if (u_stp_pass == 1 && stp) discard;\n"
    "  if (u_stp_pass == 2 && !stp) discard;\n"
    "  frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "}\n";

const char* const PACK_VS =
    "#version 330\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

const char* const PACK_FS =
    "#version 330\n"
    "uniform sampler2D u_hr;\nuniform int u_scale;\n"
    "out uvec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "  uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;\n"
    "  frag = uvec4(k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);\n"
    "}\n";

const char* const STENCIL_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\nuniform ivec2 u_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;\n"
    "  frag = vec4(0.0);\n"
    "}\n";
