// Post-processing chain files: parser, loaders, built-in presets, live
// uniforms and the user chain choice.
//
// A chain text starts with "pfx 1" and then names passes, each with a
// fragment shader text, up to 4 inputs ("source", "source_down", "mask",
// "depth", "history", "previous" or an earlier pass), up to 8 uniforms and
// its output scale, format, filter, blend and generated-frame policy. The
// parser touches no GL state; every failure says which line and why, and
// leaves nothing allocated.
//
// A chain file names its shader files relative to its own folder, and
// nothing may lead out of it: an absolute shader path, a ".." component or
// a symbolic link that resolves outside the folder is refused before the
// file is opened, so neither a chain given by the debug server nor a
// chain from a download can make the renderer read (and echo in a compile
// log) a file elsewhere. The chain path itself may not hold "..". Files are
// read through the capped user-file reader (regular files, 1 MiB).
//
// Live uniforms (psx_host_set_post_uniform) override the value of a chain
// uniform of the same name in every chain; the table holds 16 names and
// never shrinks; a spin lock guards it because game code sets it from any
// thread.
#include "gl/gl_post_chain.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "host/host_user_file.h"

namespace {

// The neighbourhood is read with texel fetches (equal to filtered reads
// at texel centres, and much cheaper on a software rasteriser). The first
// step of the walk lies halfway between two neighbourhood texels and the
// final read between the centre and the texel across the edge, so both
// are mixed from texels already read; only the later walk steps sample
// between texels, one per loop turn for whichever end is still open. A
// software rasteriser runs every instruction for every pixel of a block
// whatever the branches and leaves a loop only once all of them are done,
// so what counts there is the number of filtered reads a block's slowest
// pixel makes: one turn per step of either end, instead of a turn with
// two reads per step of the longer end.
const char* const kFxaaShader =
    "float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"
    "vec3 fx_tap(vec2 uv) { return textureLod(u_tex, uv, 0.0).rgb; }\n"
    "float fx_step(int i) { return i < 2 ? 1.0 : i < 5 ? 1.5 : i < 8 ? 2.0 : 4.0; }\n"
    "void main() {\n"
    "  vec2 r = u_rcp; vec2 uv = v_uv; bool hq = u_quality > 0.5;\n"
    "  ivec2 ts = textureSize(u_tex, 0) - 1;\n"
    "  ivec2 ip = clamp(ivec2(uv * vec2(ts + 1)), ivec2(0), ts);\n"
    "  ivec2 lo = max(ip - 1, ivec2(0)), hi = min(ip + 1, ts);\n"
    "#define FX_AT(dx, dy) texelFetch(u_tex, ivec2(dx < 0 ? lo.x : dx > 0 ? hi.x : ip.x, "
    "dy < 0 ? lo.y : dy > 0 ? hi.y : ip.y), 0).rgb\n"
    "  vec3 cm = FX_AT(0, 0); float lm = fx_luma(cm);\n"
    "  vec3 cn = FX_AT(0, 1), cs = FX_AT(0, -1), ce = FX_AT(1, 0), cw = FX_AT(-1, 0);\n"
    "  float ln = fx_luma(cn), ls = fx_luma(cs), le = fx_luma(ce), lw = fx_luma(cw);\n"
    "  float lmax = max(lm, max(max(ln, ls), max(le, lw)));\n"
    "  float lmin = min(lm, min(min(ln, ls), min(le, lw)));\n"
    "  float range = lmax - lmin;\n"
    "  bool edge_off = range < max(hq ? 0.0417 : 0.0625, 0.125 * lmax);\n"
    "  float lne = fx_luma(FX_AT(1, 1)), lsw = fx_luma(FX_AT(-1, -1));\n"
    "  float lnw = fx_luma(FX_AT(-1, 1)), lse = fx_luma(FX_AT(1, -1));\n"
    "  float eh = abs(lnw - 2.0 * lw + lsw) + 2.0 * abs(ln - 2.0 * lm + ls) + abs(lne - 2.0 * le + lse);\n"
    "  float ev = abs(lnw - 2.0 * ln + lne) + 2.0 * abs(lw - 2.0 * lm + le) + abs(lsw - 2.0 * ls + lse);\n"
    "  bool horiz = eh >= ev;\n"
    "  float l1 = horiz ? ls : lw, l2 = horiz ? ln : le;\n"
    "  float g1 = l1 - lm, g2 = l2 - lm;\n"
    "  bool steep1 = abs(g1) >= abs(g2);\n"
    "  float gscaled = 0.25 * max(abs(g1), abs(g2));\n"
    "  float stp = horiz ? r.y : r.x;\n"
    "  float lavg;\n"
    "  if (steep1) { stp = -stp; lavg = 0.5 * (l1 + lm); } else { lavg = 0.5 * (l2 + lm); }\n"
    "  vec2 cur = uv;\n"
    "  if (horiz) cur.y += stp * 0.5; else cur.x += stp * 0.5;\n"
    "  vec2 off = horiz ? vec2(r.x, 0.0) : vec2(0.0, r.y);\n"
    "  vec2 uv1 = cur, uv2 = cur;\n"
    "  float e1 = 0.0, e2 = 0.0;\n"
    "  bool done1 = edge_off, done2 = edge_off;\n"
    "  int steps = hq ? 12 : 8;\n"
    "  if (!edge_off) {\n"
    "    uv1 -= off; uv2 += off;\n"
    "    float a1 = horiz ? lw + (steep1 ? lsw : lnw) : ls + (steep1 ? lsw : lse);\n"
    "    float a2 = horiz ? le + (steep1 ? lse : lne) : ln + (steep1 ? lnw : lne);\n"
    "    e1 = 0.5 * a1 - lavg; e2 = 0.5 * a2 - lavg;\n"
    "    done1 = abs(e1) >= gscaled; done2 = abs(e2) >= gscaled;\n"
    "  }\n"
    "  int i1 = 1, i2 = 1;\n"
    "  for (int n = 2; n < 2 * steps; ++n) {\n"
    "    if (done1 && done2) break;\n"
    "    bool side1 = !done1;\n"
    "    vec2 p = side1 ? uv1 - off * fx_step(i1) : uv2 + off * fx_step(i2);\n"
    "    float e = fx_luma(fx_tap(p)) - lavg;\n"
    "    bool stop = abs(e) >= gscaled;\n"
    "    if (side1) { uv1 = p; e1 = e; i1 += 1; done1 = stop || i1 >= steps; }\n"
    "    else { uv2 = p; e2 = e; i2 += 1; done2 = stop || i2 >= steps; }\n"
    "  }\n"
    "  float d1 = horiz ? uv.x - uv1.x : uv.y - uv1.y;\n"
    "  float d2 = horiz ? uv2.x - uv.x : uv2.y - uv.y;\n"
    "  bool near1 = d1 < d2;\n"
    "  float dnear = min(d1, d2), len = max(d1 + d2, 1e-8);\n"
    "  bool centre_low = lm < lavg;\n"
    "  bool crosses = ((near1 ? e1 : e2) < 0.0) != centre_low;\n"
    "  float eoff = crosses ? 0.5 - dnear / len : 0.0;\n"
    "  float lav = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;\n"
    "  float s1 = clamp(abs(lav - lm) / max(range, 1e-6), 0.0, 1.0);\n"
    "  float s2 = (-2.0 * s1 + 3.0) * s1 * s1;\n"
    "  float fin = max(eoff, s2 * s2 * 0.75);\n"
    "  vec3 cside = horiz ? (steep1 ? cs : cn) : (steep1 ? cw : ce);\n"
    "  o = vec4(edge_off ? cm : mix(cm, cside, fin), 1.0);\n"
    "}\n";

const char* const kBloomBrightShader =
    "void main() {\n"
    "  vec2 d = 0.25 / u_size;\n"
    "  float m = 0.25 * (textureLod(u_mask, v_uv + vec2(d.x, d.y), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + vec2(-d.x, d.y), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + vec2(d.x, -d.y), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + vec2(-d.x, -d.y), 0.0).r);\n"
    "  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;\n"
    "  float l = max(c.r, max(c.g, c.b));\n"
    "  const float k = 0.15;\n"
    "  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);\n"
    "  s = s * s / (4.0 * k + 0.00001);\n"
    "  float w = max(s, l - u_thr) / max(l, 0.0001);\n"
    "  o = vec4(c * w, 1.0);\n"
    "}\n";

// One direction of a separable blur. The weights add up to one (0.2270270 + 2 * 0.3162162 + 2 *
// 0.0702703), so repeated passes neither brighten nor darken. The offsets 1.3846 and 3.2308 fall
// between texels on purpose: a linear read there mixes two neighbours, so five reads cover nine
// texels. With the nearest filter that mixing is lost.
const char* const kBlurShader =
    "void main() {\n"
    "  vec2 d = u_dir * u_rcp;\n"
    "  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * 0.2270270;\n"
    "  c += (textureLod(u_tex, v_uv + d * 1.3846154, 0.0).rgb + textureLod(u_tex, v_uv - d * 1.3846154, 0.0).rgb) *\n"
    "       0.3162162;\n"
    "  c += (textureLod(u_tex, v_uv + d * 3.2307692, 0.0).rgb + textureLod(u_tex, v_uv - d * 3.2307692, 0.0).rgb) *\n"
    "       0.0702703;\n"
    "  o = vec4(c, 1.0);\n"
    "}\n";

// Adds glow only where the mask is at least 0.5, since discarded pixels leave the target as it
// was. The mask is fetched by whole texel, so u_org has to be taken off the window position first.
const char* const kBloomCompositeShader =
    "void main() {\n"
    "  if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;\n"
    "  o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);\n"
    "}\n";

// Both pointers refer to static string literals, so neither is ever freed; a chain gets its own
// copy through pfx_builtin_only.
struct BuiltinShader {
    const char* name;
    const char* text;
};
// The names are what follows "builtin:" in a shader line, so renaming one breaks the presets below
// that use it. Keep the array bound equal to the number of entries: a spare slot would hold a null
// name, which the lookup passes to strcmp.
const BuiltinShader kBuiltinShaders[4] = {
    {"fxaa", kFxaaShader},
    {"bloom_bright", kBloomBrightShader},
    {"blur", kBlurShader},
    {"bloom_composite", kBloomCompositeShader},
};

// Quality 0 selects an 8-step edge walk and a contrast floor of 0.0625. No filter line is given,
// so the pass stays linear, which the shader's half-texel walk steps rely on.
const char* const kPresetFxaa =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";

// Differs from the preset above only in u_quality: values over 0.5 select 12 steps and the lower
// contrast floor 0.0417, so fainter edges are smoothed and followed further.
const char* const kPresetFxaaHq =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";

// The order of the passes is the wiring: "previous" means the pass just before, so a pass inserted
// or moved changes what its neighbour reads. u_dir grows from 1 to 3, so the outermost reads of
// the last blur lie 3 * 3.23, about 9.7, steps of u_rcp from the centre. The composite pass must
// stay last because the parser lets no other pass blend. All eight passes have to fit in
// kPfxMaxPasses.
const char* const kPresetBloom =
    "pfx 1\n"
    "# Glow of what the lit mask marks: a bright pass over the scaled-down\n"
    "# source, three separable blurs at quarter size, and a screen blend\n"
    "# onto the window where the mask is set.\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\nuniform u_thr 0.55\n"
    "scale 0.25\nformat rgba16f\ngenerated reuse\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 1 0\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 0 1\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 2 0\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 0 2\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 3 0\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 0 3\nscale 0.25\nformat rgba16f\n"
    "generated reuse\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "uniform u_strength 1.0\nblend screen\n";

// Entries 0 to n - 1 are in use, in the order their names were first set, and no name occurs
// twice.
struct PfxLive {
    PfxDebugLive e[kPfxMaxLive];
    int n;
};
PfxLive s_pfx_live;
// Hold this for the whole search and copy, not just for reading n: otherwise a reader could get
// some of the four floats from an old value and some from a new one.
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

// Spins until the flag was clear. The acquire order pairs with the release in live_unlock, so the
// new holder sees the previous holder's writes. It is not recursive: a thread that takes it twice
// waits forever, so keep the guarded sections short and call nothing from them that locks again.
void live_lock()
{
    while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
    }
}
void live_unlock() { s_pfx_live_lock.clear(std::memory_order_release); }

// Copies at most cap - 1 characters and ends the result with a NUL, so "bloom" into 4 bytes
// becomes "blo". A null source gives an empty string. cap is the full size of the buffer, which
// must not be zero if the result is to be terminated.
void copy_cut(char* dst, size_t cap, const char* src)
{
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Does nothing without a buffer, so callers can report an error without first testing whether
// anyone wants the text. Messages that are too long are cut and still terminated.
void say(char* err, int errlen, const char* fmt, ...)
{
    if (!err || errlen <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, (size_t)errlen, fmt, ap);
    va_end(ap);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Newline ends a word but is not a blank, so reading words never runs on into the next line.
// Carriage return is here so that files with CRLF line ends parse alike. '#' ends a word even
// without a space before it: "fxaa#note" reads as "fxaa", and therefore no shader file name can
// contain '#'.
bool ends_word(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

// A whole-word float: every character consumed.
bool full_float(const char* w, float* out)
{
    if (!*w)
        return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(w, &end);
    // The first test catches text with no number at all, the second anything left behind it:
    // "0.5x" stops at 'x' and is refused, "1e3" is taken. On refusal the caller's value stays
    // untouched.
    if (end == w || *end)
        return false;
    *out = v;
    return true;
}

// The limit "before" is what keeps the chain free of cycles: inputs are looked up among earlier
// passes only, so a pass can read neither itself nor a later one. The check for duplicate names
// passes the full count instead.
int pass_index(const PfxChain* c, int before, const char* name)
{
    for (int i = 0; i < before; ++i)
        if (std::strcmp(c->pass[i].name, name) == 0)
            return i;
    return -1;
}

// A path component "..": separators are '/' and '\'.
bool has_dotdot(const char* p)
{
    const char* s = p;
    while (*s) {
        const char* e = s;
        while (*e && *e != '/' && *e != '\\')
            ++e;
        // Only a component of exactly two dots counts: "a/../b" is caught, while "a..b" and "..."
        // are ordinary names.
        if (e - s == 2 && s[0] == '.' && s[1] == '.')
            return true;
        // Steps over the separator, or stays on the final NUL so that the outer loop ends.
        s = *e ? e + 1 : e;
    }
    return false;
}

bool is_absolute(const char* p)
{
    if (p[0] == '/' || p[0] == '\\')
        return true;
    // A drive letter counts with or without a separator after the colon, so "C:/x" and "c:x" are
    // both absolute. For an empty string the letter test fails first and the second character is
    // not read.
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// Whether real path `inner` lies inside real folder `outer`.
bool within(const std::string& outer, const std::string& inner)
{
    // The root folder already ends in its separator, so the general test below, which looks for a
    // '/' right after the folder name, would reject "/a".
    if (outer == "/")
        return inner.size() > 1 && inner[0] == '/';
    // The character after the common prefix has to be a separator. Without that, "/a/bc/x" would
    // count as lying inside "/a/b". Both arguments must come from real_path, as plain text
    // comparison knows nothing of links or "..".
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Resolves links and relative parts; an empty result means failure, such as a component that does
// not exist. Callers must test for empty before comparing.
std::string real_path(const char* p)
{
    char buf[PATH_MAX];
    return realpath(p, buf) ? std::string(buf) : std::string();
}

}  // namespace

extern "C" {

// Reads the next word of the line and moves the cursor past it. Returns 0 with an empty word at
// the end of the line or at a comment, which is how the parser notices a missing argument.
int pfx_word(const char** p, char* out, int n)
{
    const char* s = *p;
    while (is_blank(*s))
        ++s;
    int k = 0;
    while (!ends_word(*s)) {
        // A word too long for the buffer is cut but still consumed whole, so its tail is not taken
        // for the next argument. With n = 4, "bloom" gives "blo" and the cursor stands after the
        // 'm'.
        if (k < n - 1)
            out[k++] = *s;
        ++s;
    }
    if (n > 0)
        out[k] = '\0';
    *p = s;
    return k > 0;
}

// Returns 0 in every case, so a parser can report and leave in one statement. The message is
// formatted by itself first, then passed on as a "%s" argument, so percent signs in file text are
// not read as formats.
int pfx_fail(char* err, int errlen, int line, const char* fmt, ...)
{
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    say(err, errlen, "line %d: %s", line, msg);
    return 0;
}

void pfx_chain_free(PfxChain* c)
{
    if (!c)
        return;
    // Visits every slot rather than the first npasses, so the chain must have been zeroed or
    // parsed before: a slot with a stray pointer would be handed to free. Clearing each pointer
    // makes a second call harmless.
    for (int i = 0; i < kPfxMaxPasses; ++i) {
        std::free(c->pass[i].shader);
        c->pass[i].shader = nullptr;
    }
    c->npasses = 0;
}

// Exact, case-sensitive match. The result points to static text and must not be freed.
const char* pfx_builtin_shader(const char* name)
{
    if (!name)
        return nullptr;
    for (const BuiltinShader& b : kBuiltinShaders)
        if (std::strcmp(b.name, name) == 0)
            return b.text;
    return nullptr;
}

// The loader used when a caller gives none. It has the loader signature but ignores the user
// pointer, and like the other loader it returns heap memory that the chain then owns.
char* pfx_builtin_only(const char* arg, void*, char* err, int errlen)
{
    static const char kPrefix[] = "builtin:";
    if (!arg || std::strncmp(arg, kPrefix, sizeof kPrefix - 1) != 0) {
        say(err, errlen, "built-in presets take built-in shaders only: '%s'", arg ? arg : "");
        return nullptr;
    }
    // sizeof counts the terminating NUL, hence the - 1: eight characters are skipped, so
    // "builtin:blur" looks up "blur".
    const char* text = pfx_builtin_shader(arg + sizeof kPrefix - 1);
    if (!text) {
        say(err, errlen, "unknown built-in shader '%s'", arg + sizeof kPrefix - 1);
        return nullptr;
    }
    // The static text is duplicated because pfx_chain_free passes every shader pointer to free,
    // wherever it came from.
    char* copy = strdup(text);
    if (!copy)
        say(err, errlen, "out of memory");
    return copy;
}

// Returns a terminated heap copy that the caller frees, or null with the reason in err.
char* pfx_read_file(const char* path, char* err, int errlen)
{
    std::string text, why;
    const HostUserFile r = host_user_file_read_text(path, kPfxMaxText, text, why);
    if (r == HostUserFile::Missing) {
        say(err, errlen, "cannot open '%s'", path);
        return nullptr;
    }
    if (r == HostUserFile::Refused) {
        struct stat st {};
        // The reader has already refused the file; this second look only chooses the wording, so
        // that an oversized regular file is named as such and other refusals show the reader's own
        // reason.
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kPfxMaxText)
            say(err, errlen, "'%s' too large", path);
        else
            say(err, errlen, "%s", why.c_str());
        return nullptr;
    }
    // The copy is C text: a NUL would end the chain or the shader early, and
    // a shader name cut at it names another file.
    if (text.find('\0') != std::string::npos) {
        say(err, errlen, "'%s' holds a NUL byte", path);
        return nullptr;
    }
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) {
        say(err, errlen, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The user pointer is the chain's folder as C text; null or empty stands for the current folder.
// The cheap checks on the spelling come first, then the check on the resolved path, which catches
// links that the spelling cannot reveal.
char* pfx_file_loader(const char* arg, void* user, char* err, int errlen)
{
    // Built-in names are settled before any path check, so file chains can mix them with their own
    // shaders.
    if (std::strncmp(arg, "builtin:", 8) == 0)
        return pfx_builtin_only(arg, nullptr, err, errlen);
    if (is_absolute(arg)) {
        say(err, errlen, "shader '%s' refused: absolute paths are not taken", arg);
        return nullptr;
    }
    if (has_dotdot(arg)) {
        say(err, errlen, "shader '%s' refused: '..' leads out of the chain's folder", arg);
        return nullptr;
    }
    const char* dir = static_cast<const char*>(user);
    char path[1024];
    if (!dir || !*dir)
        std::snprintf(path, sizeof path, "%s", arg);
    else
        std::snprintf(path, sizeof path, "%s/%s", dir, arg);
    // Symbolic links on the way may still point elsewhere: the resolved
    // file must lie inside the resolved folder.
    const std::string root = real_path(dir && *dir ? dir : ".");
    const std::string real = real_path(path);
    // Resolving fails when the file does not exist, so a misspelled shader name ends here and not
    // in the folder check.
    if (real.empty()) {
        say(err, errlen, "cannot open '%s'", path);
        return nullptr;
    }
    if (root.empty() || !within(root, real)) {
        say(err, errlen, "shader '%s' refused: it resolves outside the chain's folder", arg);
        return nullptr;
    }
    // Opens the resolved path, the one that was compared with the folder, rather than the spelling
    // in the chain.
    return pfx_read_file(real.c_str(), err, errlen);
}

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader load, void* user, PfxChain* out, char* err,
                    int errlen)
{
    if (!out)
        return 0;
    // Zeroing gives the defaults (rgba8, linear, replace, run on generated frames) and null shader
    // pointers, which lets the failure path free a half-built chain. It also drops any shaders the
    // chain still owned, so free a used chain before parsing into it.
    std::memset(out, 0, sizeof *out);
    copy_cut(out->name, sizeof out->name, name);
    if (err && errlen > 0)
        err[0] = '\0';
    if (!load)
        load = pfx_builtin_only;
    if (!text)
        text = "";
    int line = 0, header = 0;
    PfxPass* cur = nullptr;
    const char* p = text;
    // Every failure tied to a line goes through here: it reports the current line, frees the
    // shaders loaded so far and yields the 0 to return.
    auto fail = [&](const char* fmt, auto... a) {
        pfx_fail(err, errlen, line, fmt, a...);
        pfx_chain_free(out);
        return 0;
    };
    while (*p || line == 0) {
        ++line;
        const char* eol = std::strchr(p, '\n');
        const char* next = eol ? eol + 1 : p + std::strlen(p);
        const char* q = p;
        char kw[32];
        // Blank and comment lines are skipped but still counted, and may also stand before the
        // header.
        if (!pfx_word(&q, kw, sizeof kw)) {
            p = next;
            if (!eol)
                break;
            continue;
        }
        if (!header) {
            char ver[16];
            if (std::strcmp(kw, "pfx") != 0 || !pfx_word(&q, ver, sizeof ver) || std::strcmp(ver, "1") != 0)
                return fail("expected 'pfx 1' first");
            header = 1;
        } else if (std::strcmp(kw, "pass") == 0) {
            if (out->npasses >= kPfxMaxPasses)
                return fail("more than %d passes", kPfxMaxPasses);
            char pn[32];
            if (!pfx_word(&q, pn, sizeof pn))
                return fail("pass needs a name");
            if (pass_index(out, out->npasses, pn) >= 0)
                return fail("duplicate pass '%s'", pn);
            cur = &out->pass[out->npasses++];
            copy_cut(cur->name, sizeof cur->name, pn);
            // The zeroed value would lie outside the range the scale directive accepts, so the
            // default has to be set here.
            cur->scale = 1.0f;
        } else if (!cur) {
            return fail("'%s' outside a pass", kw);
        } else if (std::strcmp(kw, "shader") == 0) {
            char arg[512];
            if (!pfx_word(&q, arg, sizeof arg))
                return fail("shader needs an argument");
            // A repeated shader line replaces the earlier text. The pointer is cleared before
            // loading because a failed load frees the whole chain, which would otherwise free the
            // old text twice.
            std::free(cur->shader);
            cur->shader = nullptr;
            // The loader writes to its own buffer, as fail then formats that text into err behind
            // the line number.
            char msg[160] = {0};
            cur->shader = load(arg, user, msg, sizeof msg);
            if (!cur->shader)
                return fail("%s", msg);
        } else if (std::strcmp(kw, "input") == 0) {
            char smp[32], src[32];
            if (!pfx_word(&q, smp, sizeof smp) || !pfx_word(&q, src, sizeof src))
                return fail("input <sampler> <source>");
            if (cur->ninputs >= kPfxMaxInputs)
                return fail("more than %d inputs", kPfxMaxInputs);
            const int me = (int)(cur - out->pass);
            int from;
            // The fixed names are tested before pass names, so a pass called "mask" cannot be
            // reached by that name, only through "previous".
            if (std::strcmp(src, "source") == 0) {
                from = PFX_FROM_SOURCE;
            } else if (std::strcmp(src, "source_down") == 0) {
                from = PFX_FROM_SOURCE_DOWN;
            } else if (std::strcmp(src, "mask") == 0) {
                from = PFX_FROM_MASK;
                out->uses_mask = 1;
            } else if (std::strcmp(src, "depth") == 0) {
                from = PFX_FROM_DEPTH;
                out->uses_depth = 1;
            } else if (std::strcmp(src, "history") == 0) {
                from = PFX_FROM_HISTORY;
            } else if (std::strcmp(src, "previous") == 0) {
                // me - 1 would be -1 here, which is no pass.
                if (me == 0)
                    return fail("the first pass has no previous");
                from = me - 1;
            } else {
                from = pass_index(out, me, src);
                if (from < 0)
                    return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                                src);
            }
            PfxInput& in = cur->in[cur->ninputs++];
            copy_cut(in.sampler, sizeof in.sampler, smp);
            in.from = from;
        } else if (std::strcmp(kw, "uniform") == 0) {
            if (cur->nuniforms >= kPfxMaxUniforms)
                return fail("more than %d uniforms", kPfxMaxUniforms);
            char un[32];
            if (!pfx_word(&q, un, sizeof un))
                return fail("uniform needs a name");
            float v[4] = {0, 0, 0, 0};
            int n = 0;
            char num[32];
            // Takes up to four numbers and remembers how many were given: "uniform u_dir 1 0"
            // stores count 2 and the values 1, 0, 0, 0.
            while (n < 4 && pfx_word(&q, num, sizeof num)) {
                if (!full_float(num, &v[n]))
                    return fail("bad number '%s'", num);
                ++n;
            }
            if (n == 0)
                return fail("uniform '%s' needs 1..4 values", un);
            PfxUniform& u = cur->u[cur->nuniforms++];
            copy_cut(u.name, sizeof u.name, un);
            u.count = n;
            std::memcpy(u.v, v, sizeof v);
        } else if (std::strcmp(kw, "scale") == 0) {
            char num[32] = {0};
            (void)pfx_word(&q, num, sizeof num);
            const float s = std::strtof(num, nullptr);
            // A missing or non-numeric word converts to 0 and is refused by the same test. Written
            // as a negation, it also refuses NaN, for which both comparisons are false.
            if (!(s > 0.0f && s <= 4.0f))
                return fail("scale must be in (0, 4]");
            cur->scale = s;
        } else {
            char v[16] = {0};
            const int have = pfx_word(&q, v, sizeof v);
            // Stores 0 for the first word and 1 for the second, and leaves the field alone on
            // anything else, including a missing word.
            auto pick = [&](const char* a, const char* b, int* dst) {
                if (have && std::strcmp(v, a) == 0)
                    *dst = 0;
                else if (have && std::strcmp(v, b) == 0)
                    *dst = 1;
                else
                    return false;
                return true;
            };
            if (std::strcmp(kw, "format") == 0) {
                if (!pick("rgba8", "rgba16f", &cur->format))
                    return fail("format must be rgba8 or rgba16f");
            } else if (std::strcmp(kw, "filter") == 0) {
                if (!pick("linear", "nearest", &cur->nearest))
                    return fail("filter must be linear or nearest");
            } else if (std::strcmp(kw, "blend") == 0) {
                if (!pick("replace", "screen", &cur->blend))
                    return fail("blend must be replace or screen");
            } else if (std::strcmp(kw, "generated") == 0) {
                int run = 0;
                if (!pick("reuse", "run", &run))
                    return fail("generated must be reuse or run");
                // The field has the opposite sense of the choice: "reuse" picks 0 and is stored as
                // 1.
                cur->reuse_generated = run ? 0 : 1;
            } else {
                return fail("unknown directive '%s'", kw);
            }
        }
        p = next;
        if (!eol)
            break;
    }
    // The last line counted is the one the text ends on.
    if (!header)
        return fail("empty preset");
    if (out->npasses == 0)
        return fail("no passes");
    // Directives within a pass may come in any order, so a missing shader shows only once the
    // whole text is read. No single line is to blame, hence a message without a line number.
    for (int i = 0; i < out->npasses; ++i) {
        if (!out->pass[i].shader) {
            say(err, errlen, "pass '%s' has no shader", out->pass[i].name);
            pfx_chain_free(out);
            return 0;
        }
    }
    // The last pass is forced to full scale and to run on generated frames, whatever the text
    // says: "scale 0.25" there has no effect.
    PfxPass& last = out->pass[out->npasses - 1];
    last.scale = 1.0f;
    last.reuse_generated = 0;
    for (int i = 0; i + 1 < out->npasses; ++i) {
        if (out->pass[i].blend) {
            say(err, errlen, "pass '%s': only the last pass may blend", out->pass[i].name);
            pfx_chain_free(out);
            return 0;
        }
    }
    return 1;
}

int pfx_chain_builtin(const char* name, PfxChain* out, char* err, int errlen)
{
    const char* text = !name                             ? nullptr
                       : std::strcmp(name, "bloom") == 0   ? kPresetBloom
                       : std::strcmp(name, "fxaa") == 0    ? kPresetFxaa
                       : std::strcmp(name, "fxaa_hq") == 0 ? kPresetFxaaHq
                                                           : nullptr;
    if (!text) {
        // Leaves a zeroed chain on failure too, so the caller may pass it to pfx_chain_free.
        if (out) {
            std::memset(out, 0, sizeof *out);
        }
        say(err, errlen, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, out, err, errlen);
}

int pfx_chain_load_file(const char* path, PfxChain* out, char* err, int errlen)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    if (!path || !*path) {
        say(err, errlen, "cannot open ''");
        return 0;
    }
    if (has_dotdot(path)) {
        say(err, errlen, "'%s' refused: '..' in a chain path", path);
        return 0;
    }
    char* text = pfx_read_file(path, err, errlen);
    if (!text)
        return 0;
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    // The later separator of either kind ends the folder part: "post/glow.pfx" gives "post".
    // Without one the folder is empty and the loader uses the current folder.
    const char* cut = a > b ? a : b;
    const std::string dir = cut ? std::string(path, (size_t)(cut - path)) : std::string();
    // "/x.pfx" lives in the root folder, whose name is "/".
    const std::string folder = cut == path ? std::string("/") : dir;
    // folder must outlive this call, as the loader reads it through the raw pointer. The chain
    // keeps copies of its names and text, so the file text can be freed right after.
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, (void*)folder.c_str(), out, err, errlen);
    std::free(text);
    return ok;
}

// Overwrites the value in every pass that declares the name and returns how many it changed, 0 if
// none; it never adds a uniform. Setting u_dir on the bloom preset changes its six blur passes and
// returns 6. The count is replaced as well, and components beyond it keep their old values.
int pfx_chain_set_uniform(PfxChain* c, const char* name, int count, const float* v)
{
    if (!c || !name || !v || count <= 0)
        return 0;
    if (count > 4)
        count = 4;
    int n = 0;
    for (int i = 0; i < c->npasses; ++i) {
        PfxPass& p = c->pass[i];
        for (int k = 0; k < p.nuniforms; ++k) {
            if (std::strcmp(p.u[k].name, name) != 0)
                continue;
            p.u[k].count = count;
            for (int j = 0; j < count; ++j)
                p.u[k].v[j] = v[j];
            ++n;
        }
    }
    return n;
}

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w)
{
    // Long names are refused, not cut, since a cut name could match a different uniform. The
    // parser also reads uniform names into 32 bytes.
    if (!name || !*name || std::strlen(name) >= 32)
        return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w))
        return;
    live_lock();
    int i = 0;
    while (i < s_pfx_live.n && std::strcmp(s_pfx_live.e[i].name, name) != 0)
        ++i;
    // A new name is appended only while there is room. In a full table i still equals n
    // afterwards, so the test below fails and the value is dropped; after an append i is n - 1 and
    // the value is stored.
    if (i == s_pfx_live.n && s_pfx_live.n < kPfxMaxLive) {
        copy_cut(s_pfx_live.e[i].name, sizeof s_pfx_live.e[i].name, name);
        ++s_pfx_live.n;
    }
    if (i < s_pfx_live.n) {
        PfxDebugLive& e = s_pfx_live.e[i];
        e.v[0] = x, e.v[1] = y, e.v[2] = z, e.v[3] = w;
    }
    live_unlock();
}

// Returns 1 and copies all four components, or returns 0 and leaves out untouched, so a caller can
// fill it with the chain's value beforehand.
int pfx_live_get(const char* name, float out[4])
{
    if (!name || !out)
        return 0;
    int found = 0;
    live_lock();
    for (int i = 0; i < s_pfx_live.n; ++i) {
        if (std::strcmp(s_pfx_live.e[i].name, name) == 0) {
            std::memcpy(out, s_pfx_live.e[i].v, sizeof s_pfx_live.e[i].v);
            found = 1;
            // Leaves the loop rather than the function, because the lock still has to be released.
            break;
        }
    }
    live_unlock();
    return found;
}

// Takes a snapshot under one lock, so the entries belong together. cap counts entries, not bytes;
// the return value says how many were written.
int pfx_live_copy(PfxDebugLive* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    live_lock();
    const int n = s_pfx_live.n < cap ? s_pfx_live.n : cap;
    std::memcpy(out, s_pfx_live.e, sizeof(PfxDebugLive) * (size_t)n);
    live_unlock();
    return n;
}

}  // extern "C"
