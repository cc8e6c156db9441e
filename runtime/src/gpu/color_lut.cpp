// Display colour table. The screen model is its phosphor primaries, display
// gamma, peak luminance and black level. Each colour: 5-bit channels to
// 0..1, to linear light (v^gamma x luminance, capped at 1), through
// M = T^-1 . A . S (S, T the RGB-to-XYZ matrices of the phosphors and the
// target, A the Bradford adaptation between their whites, identity when the
// whites are equal), clamped, lifted by the black floor, sRGB-encoded for
// either target and quantised. Raw is the plain 5-to-8-bit expansion and
// says it is a pass-through, so the caller can skip the table.
#include "color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct Xy {
    double x, y;
};
struct Primaries {
    Xy red, green, blue, white;
};
struct PanelModel {
    Primaries primaries;
    double gamma, luminance, black_floor;
};
struct Mat3 {
    double m[3][3];
};

const Primaries kPhosphorSmpteC = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.329}};
const Primaries kPhosphorTrinitron = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, {0.3127, 0.329}};
const Primaries kDisplayP3 = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};
const Primaries kSrgb = {{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, {0.3127, 0.329}};

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double default_darken(ScreenKind s) { return s == SCREEN_COMPOSITE ? 0.25 : 0.0; }

double effective_gamma(double darken) { return 2.4 + 0.4 * clampd(darken, 0.0, 1.0); }

bool panel_model(ScreenKind s, double darken, PanelModel* out)
{
    switch (s) {
    case SCREEN_CRT:
        *out = {kPhosphorSmpteC, effective_gamma(darken), 0.92, 0.004};
        return true;
    case SCREEN_COMPOSITE:
        *out = {kPhosphorSmpteC, effective_gamma(darken), 0.9, 0.012};
        return true;
    case SCREEN_TRINITRON:
        *out = {kPhosphorTrinitron, 2.35, 0.95, 0.002};
        return true;
    default:
        return false;
    }
}

const Primaries& target_primaries(DisplayTarget t) { return t == DISPLAY_P3 ? kDisplayP3 : kSrgb; }

void xy_to_xyz(Xy c, double out[3])
{
    out[0] = c.x / c.y;
    out[1] = 1.0;
    out[2] = (1.0 - c.x - c.y) / c.y;
}

bool xy_eq(Xy a, Xy b) { return a.x == b.x && a.y == b.y; }

void mat_apply(const Mat3& a, const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = a.m[r][0] * v[0] + a.m[r][1] * v[1] + a.m[r][2] * v[2];
}

Mat3 mat_mul(const Mat3& a, const Mat3& b)
{
    Mat3 o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            o.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
    return o;
}

// Taken cyclically, the cofactor needs no sign.
double mat_cof(const Mat3& a, int r, int c)
{
    const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    return a.m[r1][c1] * a.m[r2][c2] - a.m[r1][c2] * a.m[r2][c1];
}

// Constant, well-conditioned inputs: no singularity test.
Mat3 mat_inverse(const Mat3& a)
{
    const double det = a.m[0][0] * mat_cof(a, 0, 0) + a.m[0][1] * mat_cof(a, 0, 1) + a.m[0][2] * mat_cof(a, 0, 2);
    Mat3 o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            o.m[r][c] = mat_cof(a, c, r) / det;
    return o;
}

Mat3 rgb_to_xyz(const Primaries* p)
{
    double cols[3][3], white[3];
    xy_to_xyz(p->red, cols[0]);
    xy_to_xyz(p->green, cols[1]);
    xy_to_xyz(p->blue, cols[2]);
    xy_to_xyz(p->white, white);
    Mat3 pm{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pm.m[r][c] = cols[c][r];
    double s[3];
    mat_apply(mat_inverse(pm), white, s);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pm.m[r][c] *= s[c];
    return pm;
}

Mat3 bradford_adaptation(Xy from, Xy to)
{
    const Mat3 b = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    double wf[3], wt[3], cf[3], ct[3];
    xy_to_xyz(from, wf);
    xy_to_xyz(to, wt);
    mat_apply(b, wf, cf);
    mat_apply(b, wt, ct);
    Mat3 d{};
    for (int i = 0; i < 3; ++i)
        d.m[i][i] = ct[i] / cf[i];
    return mat_mul(mat_inverse(b), mat_mul(d, b));
}

Mat3 rgb_to_rgb(const Primaries& src, const Primaries& dst)
{
    Mat3 m = rgb_to_xyz(&src);
    if (!xy_eq(src.white, dst.white))
        m = mat_mul(bradford_adaptation(src.white, dst.white), m);
    return mat_mul(mat_inverse(rgb_to_xyz(&dst)), m);
}

double srgb_oetf(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t quantize(double v) { return (uint8_t)(int)(clampd(v, 0.0, 1.0) * 255.0 + 0.5); }

}  // namespace

extern "C" {

bool screen_kind_from_name(const char* name, ScreenKind* out)
{
    static const char* const names[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !out)
        return false;
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(name, names[k]) == 0) {
            *out = (ScreenKind)k;
            return true;
        }
    return false;
}

ColorLut* color_lut_create(const ColorSettings* settings)
{
    const ColorSettings raw = {SCREEN_RAW, -1.0, DISPLAY_SRGB};
    const ColorSettings& cs = settings ? *settings : raw;
    auto* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!lut)
        return nullptr;
    PanelModel pm;
    const double darken = cs.darken < 0.0 ? default_darken(cs.screen) : cs.darken;
    if (!panel_model(cs.screen, darken, &pm)) {
        lut->passthrough = true;
        for (uint32_t c = 0; c < 32768; ++c) {
            const uint32_t ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
            for (int i = 0; i < 3; ++i)
                lut->table[c][i] = (uint8_t)(ch[i] << 3 | ch[i] >> 2);
        }
        return lut;
    }
    const Mat3 m = rgb_to_rgb(pm.primaries, target_primaries(cs.target));
    // Each channel takes one of 32 levels: the 32 linear values once, not
    // a pow per colour and channel.
    double linear[32];
    for (int v = 0; v < 32; ++v) {
        const double l = std::pow(v / 31.0, pm.gamma) * pm.luminance;
        linear[v] = l < 1.0 ? l : 1.0;
    }
    for (uint32_t c = 0; c < 32768; ++c) {
        const double in[3] = {linear[c & 31], linear[(c >> 5) & 31], linear[(c >> 10) & 31]};
        double out[3];
        mat_apply(m, in, out);
        for (int i = 0; i < 3; ++i) {
            const double v = pm.black_floor + (1.0 - pm.black_floor) * clampd(out[i], 0.0, 1.0);
            lut->table[c][i] = quantize(srgb_oetf(v));
        }
    }
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

bool color_lut_is_passthrough(const ColorLut* lut) { return lut && lut->passthrough; }

void color_lut_map555(const ColorLut* lut, uint16_t bgr555, uint8_t* r, uint8_t* g, uint8_t* b)
{
    const uint8_t* e = lut->table[bgr555 & 0x7FFF];
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

}  // extern "C"
