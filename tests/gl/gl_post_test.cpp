// Post-processing stages on llvmpipe: every built-in shader compiles, the
// anti-aliasing leaves a flat picture alone and softens a staircase, the
// bloom glows only where the lit mask is set, the present path runs the
// stages inside the letterbox (over a native-wide picture, the centre by
// the upscaled target's lit tag), a pass that does not compile turns its
// stage off with one message, and a refused shader file is never compiled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_post_chain.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "test_support.h"

using namespace gl_test;

namespace {

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in: in a
// helper it would leave the helper and the test would go on without a display. The do/while makes
// it one statement that takes a semicolon.
#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

// The tests index window pictures with these, so they must match the size of the fixture's window;
// the two present tests check that by the size of the picture their hook reads.
constexpr int kW = 64, kH = 64;
using Image = std::vector<uint8_t>;  // RGBA rows, bottom row first

// Every stage off again, whatever a test left on.
struct StagesOff {
    // Clearing on entry covers what an earlier test left on; clearing in the destructor covers a
    // test that returns early from an ASSERT. Tests declare this after their GlWindow, so it is
    // destroyed first and the stages go off while the window still exists.
    StagesOff() { off(); }
    ~StagesOff() { off(); }
    static void off()
    {
        gl_renderer_set_post_shader("");
        (void)gl_renderer_set_post_aa(0);
        gl_renderer_set_bloom(0.0f);
    }
};

// Uploads the picture to a temporary texture and blits it to the default framebuffer. Row 0 of img
// lands on the bottom row of the window, the same order read_window returns, so input and output
// compare index by index. A scissor left enabled would cut the blit.
void fill_window(const Image& img)
{
    GLuint tex = 0, fbo = 0;
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.data());
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    // Binding GL_FRAMEBUFFER above set both the read and the draw target, so the two are split
    // here: read from the texture, draw to the window.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Source and destination are the same size and the filter is nearest, so each texel arrives
    // unchanged and a later difference can be put down to the stages.
    p_glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
}

// Reads a rectangle of the window as tightly packed RGBA, bottom row first; with no arguments it
// reads the whole window.
Image read_window(int x = 0, int y = 0, int w = kW, int h = kH)
{
    Image out((size_t)w * h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    // Puts back GL's default pack alignment, so that other readbacks do not inherit the value set
    // above.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
}

Image flat(uint8_t r, uint8_t g, uint8_t b)
{
    Image img((size_t)kW * kH * 4);
    for (size_t i = 0; i < img.size(); i += 4)
        img[i] = r, img[i + 1] = g, img[i + 2] = b, img[i + 3] = 255;
    return img;
}

// White above a staircase of one-pixel steps every two columns, black below.
Image staircase()
{
    // Starting from flat black also gives the white pixels their alpha of 255. Columns 0 and 1 are
    // white from row 11 up, columns 2 and 3 from row 12, and column 63 from row 42, so each column
    // holds both colours.
    Image img = flat(0, 0, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (y > x / 2 + 10)
                for (int c = 0; c < 3; ++c)
                    img[((size_t)y * kW + x) * 4 + c] = 255;
    return img;
}

// Sums the absolute differences of red, green and blue, and counts the differing pixels in changed
// unless it is null. One pixel gone from black to white adds 765 to the sum and 1 to the count.
// Alpha is ignored. The loop runs over a's size, so b must be at least as long, and an empty a
// gives 0; tests that read through a hook therefore check sizes as well.
int rgb_diff(const Image& a, const Image& b, int* changed)
{
    int sum = 0, n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d += std::abs((int)a[i + c] - (int)b[i + c]);
        sum += d;
        n += d != 0;
    }
    if (changed)
        *changed = n;
    return sum;
}

// Puts in into the window, runs the active stages over the whole of it, and reads the result into
// out. Returns what the present printed, so an empty string means that no stage complained.
// Shaders are compiled during the present, which is why compile errors show up here and not where
// a chain is set. A with_aa of 0 stands for a generated in-between frame.
std::string run_stages(const Image& in, Image* out, int fresh = 1, int with_aa = 1)
{
    fill_window(in);
    // Capturing starts after the fill and ends before the readback, so the text comes from the
    // present alone. Captures cannot be nested, so callers must not have one open.
    testing::internal::CaptureStdout();
    postfx_present(fresh, with_aa, 0, 0, kW, kH);
    const std::string said = testing::internal::GetCapturedStdout();
    *out = read_window();
    return said;
}

TEST(GlPost, TheAntiAliasingLeavesAFlatPictureAndSoftensAStaircase)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(gl_renderer_set_post_aa(mode), 1);
        // The counter runs on across modes and tests, so it is compared with its value at this
        // point.
        const uint64_t before = gl_renderer_post_aa_passes();
        const Image f = flat(90, 140, 200);
        Image got;
        EXPECT_EQ(run_stages(f, &got), "");
        EXPECT_EQ(rgb_diff(f, got, nullptr), 0) << "a flat picture has no edge to smooth";
        const Image s = staircase();
        run_stages(s, &got);
        int changed = 0;
        const int sum = rgb_diff(s, got, &changed);
        EXPECT_GT(changed, 40) << "pixels along the steps take in-between values";
        // Asks for a total change of more than 2400, an average of 60 over the three channels for
        // 40 pixels, so a rounding error of one step per pixel would not pass.
        EXPECT_GT(sum, 40 * 60);
        // Far from the edge nothing moves, and nothing turns grey there.
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int edge = x / 2 + 10;
                // Rows up to three away from the step may change: at x = 20 the edge is row 20, so
                // rows 17 to 23 are free and the others must match. Comparing red is enough, as
                // the input is grey.
                if (std::abs(y - edge) > 3) {
                    ASSERT_EQ(got[((size_t)y * kW + x) * 4], s[((size_t)y * kW + x) * 4]) << x << "," << y;
                }
            }
        }
        // Two presents ran in this mode, the flat picture and the staircase; the flat one counts
        // although it changed nothing.
        EXPECT_EQ(gl_renderer_post_aa_passes(), before + 2);
        // A generated in-between frame skips the anti-aliasing.
        run_stages(s, &got, 1, 0);
        EXPECT_EQ(rgb_diff(s, got, nullptr), 0);
        EXPECT_EQ(gl_renderer_post_aa_passes(), before + 2);
    }
    // An unknown mode is accepted with a return of 1 but stored as 0, so the stage ends up off.
    EXPECT_EQ(gl_renderer_set_post_aa(7), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
}

// Sets stencil bit 0x02 of the upscaled target over VRAM (x, y, w, h).
void mark_lit(int x, int y, int w, int h, int on)
{
    // The write mask is shared GL state that also limits clears, so it is saved here and put back
    // after the clear; 0xFF stands in should the query write nothing.
    GLint mask = 0xFF;
    p_glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glEnable(GL_SCISSOR_TEST);
    // The scissor confines the clear to the rectangle. Arguments are in VRAM pixels and are
    // multiplied by the target's scale: at scale 2, a 64 x 64 area becomes 128 x 128 texels.
    p_glScissor(x * s_hr_scale, y * s_hr_scale, w * s_hr_scale, h * s_hr_scale);
    // With only this bit writable, the clear sets or removes the lit tag and keeps the other
    // stencil bits.
    p_glStencilMask(2);
    p_glClearStencil(on ? 2 : 0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glStencilMask((GLuint)mask);
    // Left enabled, the scissor would also cut later blits into the window, such as the one in
    // fill_window.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The same picture is presented with no source, an empty mask, a full mask and a half mask. The
// pass counter tells a skipped stage from one that ran without effect, which the pixels alone
// cannot show.
TEST(GlPost, BloomGlowsOnlyWhereTheLitMaskIsSet)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    gl_renderer_set_bloom(1.5f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.5f);
    EXPECT_EQ(s_bcls_on, 1) << "the bloom asks the draw path for the lit tag";
    EXPECT_EQ(postfx_active(), 1);
    // A bright square on grey.
    Image in = flat(40, 40, 40);
    for (int y = 24; y < 40; ++y)
        for (int x = 24; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                in[((size_t)y * kW + x) * 4 + c] = 250;
    // Clears the tag over all 1024 x 512 VRAM pixels, so the test starts from a known mask.
    mark_lit(0, 0, 1024, 512, 0);
    GlBloomInfo info{};
    ASSERT_EQ(gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &info), 1);
    const uint64_t runs = info.passes;

    // Without a source note no mask can be built: the stage is skipped.
    Image got;
    run_stages(in, &got);
    EXPECT_EQ(rgb_diff(in, got, nullptr), 0);
    ASSERT_EQ(gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &info), 1);
    EXPECT_EQ(info.passes, runs);

    // An empty lit mask: every pass runs and nothing changes.
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, kW, kH);
    EXPECT_EQ(run_stages(in, &got), "");
    EXPECT_EQ(rgb_diff(in, got, nullptr), 0);
    ASSERT_EQ(gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &info), 1);
    EXPECT_EQ(info.passes, runs + 1);

    // The whole picture lit: the square glows into its surroundings and
    // nothing gets darker (screen blend).
    mark_lit(0, 0, kW, kH, 1);
    // Maps the window to VRAM (0, 0, 64, 64) of the upscaled target, the area that was just
    // marked; 1024 and 512 are the size of VRAM.
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, kW, kH);
    run_stages(in, &got);
    int changed = 0;
    rgb_diff(in, got, &changed);
    EXPECT_GT(changed, 100);
    for (size_t i = 0; i < in.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_GE(got[i + c], in[i + c]);
    // Column 32 runs through the middle of the square, whose top row is 39. The input here is 40,
    // so the glow must bring it above 45.
    const size_t near = ((size_t)44 * kW + 32) * 4;  // 4 rows above the square
    EXPECT_GT(got[near], in[near] + 5);

    // Only the left half lit: the right half stays as it was.
    mark_lit(0, 0, 1024, 512, 0);
    // The whole tag is cleared first because the previous step lit the right half too; now columns
    // 0 to 31 are lit. This shows that the mask limits where the glow lands and not just which
    // pixels feed it, since the square reaches across column 32.
    mark_lit(0, 0, kW / 2, 512, 1);
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, kW, kH);
    run_stages(in, &got);
    for (int y = 0; y < kH; ++y)
        for (int x = kW / 2; x < kW; ++x)
            ASSERT_EQ(got[((size_t)y * kW + x) * 4], in[((size_t)y * kW + x) * 4]) << x << "," << y;
    mark_lit(0, 0, 1024, 512, 0);

    char json[1536];
    ASSERT_EQ(gl_renderer_post_shader_debug(json, sizeof json), 1);
    EXPECT_NE(std::strstr(json, "\"mask\":{\"classify\":1,"), nullptr) << json;
    gl_renderer_set_bloom(0.0f);
    // Turning the bloom off must also withdraw its request for the lit tag.
    EXPECT_EQ(s_bcls_on, 0);
    EXPECT_EQ(postfx_active(), 0);
}

// Needs no window, as it checks just the stored strength. PSX_BLOOM replaces the argument, and the
// result is limited to 0 to 2: 3 becomes 2, and 1.5 holds even against an argument of 0.
TEST(GlPost, EnvironmentBloomWinsAndIsClamped)
{
    StagesOff off;
    setenv("PSX_BLOOM", "3", 1);
    gl_renderer_set_bloom(0.2f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 2.0f);
    setenv("PSX_BLOOM", "1.5", 1);
    gl_renderer_set_bloom(0.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.5f);
    // Removed before the last check so that the lower limit is tested on the argument itself. If
    // it stayed set, it would also override the zero that StagesOff passes, and the bloom would
    // stay on in later tests. The checks above are EXPECT, so a failure still reaches this line.
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(-4.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.0f);
}

struct ChainFiles {
    psx_test::TempDir tmp;
    // Returns the full path, which the tests pass to the renderer and look for in its messages.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string p = tmp / name;
        // Lets a name contain a folder, as in "dir/c.pfx".
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        psx_test::write_text(p, text);
        return p;
    }
};

// One chain links the built-in shaders through "previous", so each pass feeds the next. Loading
// only parses the file; the present afterwards compiles the shaders, and its empty output shows
// that they did.
TEST(GlPost, EveryBuiltInShaderCompilesBehindThePrelude)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    ChainFiles f;
    const std::string chain = f.write("all.pfx",
                                      "pfx 1\n"
                                      "pass bright\nshader builtin:bloom_bright\ninput u_tex source\n"
                                      "input u_mask source\nuniform u_thr 0.5\nscale 0.5\n"
                                      "pass blur\nshader builtin:blur\ninput u_tex previous\nuniform u_dir 1 0\n"
                                      "pass aa\nshader builtin:fxaa\ninput u_tex previous\nuniform u_quality 1\n"
                                      "pass comp\nshader builtin:bloom_composite\ninput u_bloom previous\n"
                                      "input u_mask source\nuniform u_strength 0.5\nblend screen\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(chain.c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "tarnwheel: post shader '" + chain + "' (4 passes)\n");
    Image got;
    EXPECT_EQ(run_stages(staircase(), &got), "");
    // Still loaded after the present: a pass that fails to compile would have brought this to 0.
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    char json[1536];
    ASSERT_EQ(gl_renderer_post_shader_debug(json, sizeof json), 1);
    EXPECT_NE(std::strstr(json, "\"status\":\"parsed: 4 passes\""), nullptr) << json;
    // The three presets, as the stages hold them, run too.
    (void)gl_renderer_set_post_aa(1);
    EXPECT_EQ(run_stages(staircase(), &got), "");
    (void)gl_renderer_set_post_aa(2);
    EXPECT_EQ(run_stages(staircase(), &got), "");
    gl_renderer_set_bloom(1.0f);
    // The bloom skips its passes without a source note, and then its shaders would not be tried
    // here.
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, kW, kH);
    EXPECT_EQ(run_stages(staircase(), &got), "");
}

TEST(GlPost, APassThatDoesNotCompileTurnsItsStageOffOnce)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    ChainFiles f;
    f.write("bad.glsl", "void main() { o = not_a_function(); }\n");
    const std::string chain = f.write("bad.pfx", "pfx 1\npass a\nshader bad.glsl\ninput u_tex source\n");
    gl_renderer_set_post_shader(chain.c_str());
    // The chain parses, so it counts as loaded until the first present tries to compile it.
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    (void)gl_renderer_set_post_aa(1);
    Image got;
    const std::string said = run_stages(staircase(), &got);
    EXPECT_NE(said.find("GL shader compile failed"), std::string::npos) << said;
    EXPECT_NE(said.find("tarnwheel: post effect '" + chain + "' pass 'a' did not compile; effect off\n"),
              std::string::npos)
        << said;
    // The anti-aliasing was switched on beside the broken chain so that this can show that the
    // failure turns off one stage and not the rest.
    EXPECT_GT(rgb_diff(staircase(), got, nullptr), 0) << "the anti-aliasing stage still ran";
    // Once off, the chain is not tried again on the next present, so a broken shader does not
    // print a message per frame.
    EXPECT_EQ(run_stages(staircase(), &got), "") << "no second message";
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    char json[1536];
    ASSERT_EQ(gl_renderer_post_shader_debug(json, sizeof json), 1);
    EXPECT_NE(std::strstr(json, "\"status\":\"pass 'a' did not compile\""), nullptr) << json;
}

// Tries a path that climbs out of the chain's folder and an absolute one. Both lead to a file that
// exists, so the refusal comes from the form of the path and not from a missing file.
TEST(GlPost, ARefusedShaderFileIsNeverCompiledOrEchoed)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    ChainFiles f;
    const std::string secret = f.write("secret.glsl", "token_from_a_private_file\n");
    for (const std::string& arg : {std::string("../secret.glsl"), secret}) {
        const std::string chain = f.write("dir/c.pfx", "pfx 1\npass a\nshader " + arg + "\ninput u_tex source\n");
        // The capture spans the load and the present, so a compile put off until the present would
        // be seen too. run_stages is not used because it opens a capture of its own.
        testing::internal::CaptureStdout();
        gl_renderer_set_post_shader(chain.c_str());
        Image got;
        fill_window(staircase());
        postfx_present(1, 1, 0, 0, kW, kH);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("tarnwheel: post effect '" + chain + "' not loaded: line 3: shader '" + arg +
                            "' refused"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("compile"), std::string::npos) << said;
        // A GLSL compile error can quote the source, so finding the file's text here would mean
        // that it had been read and handed to the compiler.
        EXPECT_EQ(said.find("token_from_a_private_file"), std::string::npos) << said;
        EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
        // With the chain refused and the other stages off, the present must leave the window as it
        // was filled.
        EXPECT_EQ(rgb_diff(staircase(), read_window(), nullptr), 0);
    }
}

// A 64 x 48 VRAM picture of the staircase, presented through the window.
Image s_hud;
TEST(GlPost, ThePresentRunsTheStagesInsideTheLetterbox)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    // Outlives the window: its teardown reads the GPU picture back into it.
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    // VRAM row 0 is the top of the picture, so the white lies above the steps on screen, as in
    // staircase().
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            vram[(size_t)y * 1024 + x] = y < x / 2 + 6 ? 0x7FFF : 0;
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    GlPresentHooks hooks{};
    // The window is read from inside the present, because the contents of a back buffer are
    // undefined after a swap. The lambda captures nothing and hands the picture over through
    // s_hud.
    hooks.hud_draw = [](int ww, int wh) {
        s_hud.assign((size_t)ww * wh * 4, 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE, s_hud.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    };
    hooks.vsync_owns_cadence = [] { return 1; };
    gl_present_set_hooks(&hooks);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    // A copy is needed, since the next present overwrites s_hud.
    const Image plain = s_hud;
    const uint64_t before = gl_renderer_post_aa_passes();
    (void)gl_renderer_set_post_aa(1);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    const Image smooth = s_hud;
    // The hooks are removed before the first ASSERT, so an early return cannot leave them
    // installed for the next test.
    gl_present_set_hooks(nullptr);
    EXPECT_EQ(gl_renderer_post_aa_passes(), before + 1);
    ASSERT_EQ(plain.size(), (size_t)kW * kH * 4);
    ASSERT_EQ(smooth.size(), plain.size());
    // The letterbox rows (8 above and below the 64 x 48 picture) stay black.
    int inside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const size_t i = ((size_t)y * kW + x) * 4;
            // A 48-row picture in 64 rows leaves (64 - 48) / 2 = 8 rows on each side, so rows 8 to
            // 55 hold it. The smoothing must not spill into the bars.
            if (y < 8 || y >= 56)
                ASSERT_EQ(smooth[i] | smooth[i + 1] | smooth[i + 2], 0) << x << "," << y;
            else
                inside += smooth[i] != plain[i];
        }
    }
    EXPECT_GT(inside, 20);
}

// A native-wide present: its centre comes from the upscaled target, so the
// lit mask there is what the bloom sees over the centre's columns, while
// the margins take the wide surface's own (unlit) tag.
TEST(GlPost, TheWideCentreGlowsByTheUpscaledTargetsLitTag)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    // 428 columns are the 320 of the normal picture plus a margin of 54 on each side.
    constexpr int kWide = 428, kMargin = 54;
    GL_BACKEND.wide_configure(kWide, kMargin);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    // Reaches from column -60 to 379, past both margins (-54 and 373), so the grey fills the full
    // wide picture.
    GL_BACKEND.draw_flat_rect(-60, 0, 440, 240, 0x2108);
    // Bright squares in the centre and in the right margin.
    GL_BACKEND.draw_flat_rect(140, 100, 40, 40, 0x7FFF);
    // Columns 330 to 359 lie in the right margin, which starts at 320. Without a bright shape
    // there, an unchanged margin would prove nothing.
    GL_BACKEND.draw_flat_rect(330, 100, 30, 40, 0x7FFF);
    GL_BACKEND.wide_disable_target();
    gl_renderer_sync_cpu();
    GlPresentHooks hooks{};
    hooks.hud_draw = [](int ww, int wh) {
        s_hud.assign((size_t)ww * wh * 4, 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE, s_hud.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    };
    gl_present_set_hooks(&hooks);
    // Returns a copy of the picture the hook read. The check inside is an EXPECT because ASSERT
    // needs a function that returns void.
    auto present = [] {
        gl_renderer_invalidate_present();
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
        return s_hud;
    };
    const Image plain = present();
    gl_renderer_set_bloom(1.5f);
    mark_lit(0, 0, 1024, 512, 0);
    const Image unlit = present();
    // The whole upscaled target is lit, margins' columns included, so margins that stay dark show
    // that they are judged by another surface's tag.
    mark_lit(0, 0, 1024, 512, 1);
    const Image lit = present();
    gl_present_set_hooks(nullptr);
    mark_lit(0, 0, 1024, 512, 0);
    // Hooks, tag and wide mode are undone before the ASSERT below, which may return early.
    GL_BACKEND.wide_configure(0, 0);
    ASSERT_EQ(plain.size(), (size_t)kW * kH * 4);
    EXPECT_EQ(rgb_diff(plain, unlit, nullptr), 0) << "nothing lit: nothing glows";
    // The 4:3 letterbox: 64 x 48 from row 8; the centre spans columns
    // round(54 / 428 * 64) = 8 to round(374 / 428 * 64) = 56.
    int centre = 0, margin = 0;
    for (int y = 8; y < 56; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = ((size_t)y * kW + x) * 4;
            const int d = std::abs((int)lit[i] - (int)plain[i]) + std::abs((int)lit[i + 1] - (int)plain[i + 1]) +
                          std::abs((int)lit[i + 2] - (int)plain[i + 2]);
            (x >= 8 && x < 56 ? centre : margin) += d != 0;
        }
    EXPECT_GT(centre, 20) << "the centre glows around its square";
    EXPECT_EQ(margin, 0) << "the margins' own tag is unlit";
}

// Writes depth d over VRAM rows [y0, y1) of the upscaled target (all
// columns up to 64), through a depth texture blitted in.
void set_hr_depth(int y0, int y1, double d)
{
    // Needs y1 above y0 and d within 0 to 1. Sizes are in target texels, VRAM pixels times the
    // scale.
    const int S = s_hr_scale, w = 64 * S, h = (y1 - y0) * S;
    // Packs the depth into the upper 24 bits and leaves the stencil byte 0: 0.75 gives 0xBFFFFF00
    // and 1.0 gives 0xFFFFFF00.
    std::vector<uint32_t> px((size_t)w * h, (uint32_t)(d * 16777215.0 + 0.5) << 8);
    GLuint tex = 0, fbo = 0;
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // GL blits depth only between matching depth formats, so this one has to agree with that of
    // the upscaled target.
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, px.data());
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
    // Copies depth alone, so the lit tag in the stencil stays. Depth blits must use the nearest
    // filter.
    p_glBlitFramebuffer(0, 0, w, h, 0, y0 * S, w, y1 * S, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
}

TEST(GlPost, TheDepthInputHoldsTheGuestScreenDepthRightWayUp)
{
    NEED_DISPLAY();
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    ChainFiles f;
    // Subtracting u_org turns the window position into a texel of the input. Dividing by 1024
    // makes the depth visible as grey: 768 / 1024 = 0.75, which is stored as 191.
    f.write("d.glsl", "void main() { o = vec4(vec3(texelFetch(u_d, ivec2(gl_FragCoord.xy) - u_org, 0).r / 1024.0), 1.0); }\n");
    const std::string chain = f.write("d.pfx", "pfx 1\npass a\nshader d.glsl\ninput u_d depth\n");
    gl_renderer_set_post_shader(chain.c_str());
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    // VRAM rows 0..31 (the top of the picture) at SZ 768, the rest empty.
    set_hr_depth(0, 32, 0.75);
    set_hr_depth(32, 64, 1.0);
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, kW, kH);
    Image got;
    EXPECT_EQ(run_stages(flat(9, 9, 9), &got), "");
    // Window rows count from the bottom, so VRAM rows 0 to 31 appear at y 32 to 63. Empty depth
    // must read as 0, not as the far value 1024. The samples fall on both sides of the border, at
    // y = 28 and y = 35.
    for (int y = 0; y < kH; y += 7)
        for (int x = 0; x < kW; x += 9)
            ASSERT_NEAR(got[((size_t)y * kW + x) * 4], y >= 32 ? 191 : 0, 1) << x << "," << y;
}

// A live uniform overrides the chain's value of that name; a generated
// in-between frame reuses the output of a pass marked "generated reuse".
TEST(GlPost, LiveUniformsOverrideAndGeneratedFramesReuseMarkedPasses)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    StagesOff off;
    ChainFiles f;
    f.write("copy.glsl", "void main() { o = textureLod(u_in, v_uv, 0.0); }\n");
    f.write("gain.glsl", "void main() { o = vec4(textureLod(u_a, v_uv, 0.0).rgb * u_gain_live, 1.0); }\n");
    // Pass b reads pass a by its name. Only a carries the reuse mark, so b still runs on a
    // generated frame.
    const std::string chain = f.write("g.pfx",
                                      "pfx 1\npass a\nshader copy.glsl\ninput u_in source\ngenerated reuse\n"
                                      "pass b\nshader gain.glsl\ninput u_a a\nuniform u_gain_live 0.5\n");
    gl_renderer_set_post_shader(chain.c_str());
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    Image got;
    run_stages(flat(200, 200, 200), &got);
    // 200 times the chain's own gain of 0.5 is 100; with the live value of 1 below it becomes 200.
    EXPECT_NEAR(got[0], 100, 1);
    psx_host_set_post_uniform("u_gain_live", 1.0f, 0.0f, 0.0f, 0.0f);
    run_stages(flat(200, 200, 200), &got);
    EXPECT_NEAR(got[0], 200, 1);
    GlBloomInfo info{};
    ASSERT_EQ(gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &info), 1);
    const uint64_t reused = info.reused;
    // The window now holds 50, but this is a generated frame: pass a keeps its earlier 200, and b
    // multiplies that by 1. A rerun of a would give 50, as the next real frame does.
    run_stages(flat(50, 50, 50), &got, 1, 0);
    EXPECT_NEAR(got[0], 200, 1) << "the first pass kept its output of the last real frame";
    ASSERT_EQ(gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &info), 1);
    EXPECT_EQ(info.reused, reused + 1);
    run_stages(flat(50, 50, 50), &got);
    EXPECT_NEAR(got[0], 50, 1);
    // Gives the uniform the chain's own value again, so that the live 1.0 does not stay behind for
    // later tests.
    psx_host_set_post_uniform("u_gain_live", 0.5f, 0.0f, 0.0f, 0.0f);
}

}  // namespace
