// Render passes on the OpenGL renderer (Mesa's llvmpipe): a cross-built
// guest draw routine that writes VRAM outside its rectangle is rolled back
// so that GL read-backs of the hi-res and raw surfaces and the CPU VRAM
// equal those before the pass; a pair's two eyes, read back with
// glReadPixels, match the software rasteriser's picture of the same
// commands for each eye and differ only where the eye offset moves the
// drawing; the pair capture refuses bad requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_renderer.h"
#include "gl/gl_stereo.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "machine/psx_clock.h"
#include "media/timers.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_checkpoint.h"
#include "presentation/render_pass_gl.h"
#include "presentation/render_stereo.h"
#include "vblank_machine.h"

using namespace gl_test;

namespace {

// Runs during static initialisation, before main, so the variable is set before any test body
// starts. The third setenv argument replaces a value inherited from the shell.
const int g_env_set = [] {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    return 1;
}();

constexpr uint32_t kDraw = 0x80010000u;  // the guest program's draw routine

// A macro and not a function because GTEST_SKIP returns from the function it is expanded in, which
// has to be the test body. SetUp returns quietly when there is no display, so this check comes
// before a test's ASSERT on ready; otherwise a machine without a display would fail instead of
// skipping.
#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

// Calls a guest routine from host code: the return address register (gpr 31) is set to kStop, so
// the routine's own return brings pc there and ends the loop with 1. A dispatch that returns 0, a
// pc of 0, or two million dispatches without reaching kStop gives 0, so a runaway routine cannot
// hang the test.
int run_routine(CPUState* cpu, uint32_t at)
{
    cpu->pc = at;
    cpu->gpr[31] = vblank_machine::kStop;
    for (int n = 0; n < 2000000; ++n) {
        if (cpu->pc == vblank_machine::kStop)
            return 1;
        if (dirty_ram_dispatch(cpu, cpu->pc, vblank_machine::kStop) == 0 || cpu->pc == 0)
            return 0;
    }
    return 0;
}

// Carries results from guest_draw back to the test through the void user pointer. Both values are
// taken while the pass is still open, before the rollback removes what the routine drew.
struct Seen {
    int ran;
    uint16_t outside_px;
};

// Draw callback handed to render_transaction. It runs the guest routine, then peeks at (600, 300),
// well outside the 64 x 64 rectangle the tests pass. The uploaded value 0x7C1F (red 31, green 0,
// blue 31) cannot be confused with SetUp's fill at that point: 0x3050A0 becomes red 20, green 10,
// blue 6, which is 0x1954.
int guest_draw(CPUState* cpu, void* user, uint32_t)
{
    Seen* s = (Seen*)user;
    s->ran = run_routine(cpu, kDraw);
    // A VRAM read inside the pass, where the upload landed.
    s->outside_px = gpu_vram_peek(600, 300);
    return s->ran;
}

// Both whole GL surfaces as the driver holds them.
struct Surfaces {
    std::vector<uint8_t> hr;
    std::vector<uint16_t> raw;
};

// Reads what has already reached the two framebuffers and flushes nothing itself. Callers first
// drain queued draws, CPU uploads and packing, or a snapshot would miss work that is still
// pending.
Surfaces read_surfaces()
{
    Surfaces s;
    const int S = s_hr_scale;
    // RGBA at four bytes a pixel, with both axes multiplied by the scale: 2 MiB at scale 1, 8 MiB
    // at scale 2. The cast comes first so the product is computed in size_t.
    s.hr.resize((size_t)1024 * S * 512 * S * 4);
    s.raw.resize((size_t)1024 * 512);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, s.hr.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // The raw surface holds one 16-bit integer word per VRAM pixel, and GL rejects a read of an
    // integer framebuffer in a non-integer format, hence GL_RED_INTEGER.
    p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // 4 is GL's default pack alignment.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return s;
}

// Gives each 5-bit channel its own function of x and y, so a shifted or misplaced block changes
// the picture; bit 15 stays clear. At (16, 8): red (112 + 24) & 31 = 8, green (16 + 40) & 31 = 24,
// blue 16 ^ 8 = 24, which makes 0x6308.
uint16_t pattern(int x, int y) { return (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 | ((x ^ y) & 31) << 10); }

// Fixture giving each test a GL window, a booted guest program and VRAM filled with the pattern.
// The ready flag is set last, so a SetUp that stops early leaves it 0 and TearDown then undoes
// nothing. The window is a member and so outlives TearDown, whose calls still run with it in
// place.
class GlRenderPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display_ready(nullptr))
            return;
        win = std::make_unique<GlWindow>(1);
        if (!win->ok)
            return;
        gr_set_backend(GR_BACKEND_OPENGL);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        timers_init();
        dma_init();
        std::string why;
        ASSERT_TRUE(vblank_machine::boot(cpu, PSX_PASS_GUEST_EXE, 1, 564480u, &why)) << why;
        const MmioHooks hooks = {nullptr, nullptr, render_pass_mmio_read_allowed, nullptr};
        mmio_set_hooks(&hooks);
        // Installs the pass policy's journal hooks in the GL renderer; TearDown detaches them
        // again. The session reset that follows lets the tests expect exact statistics, such as
        // one verify check after one pass.
        render_pass_gl_attach(1);
        render_pass_reset_session();
        // Clears the backend's refusal switch, which would otherwise make the pass kinds report
        // busy.
        gl_renderer_pass_force_refuse(0);
        uint16_t* v = gpu_get_vram_ptr();
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x)
                v[y * 1024 + x] = pattern(x, y);
        // The loop above wrote through the raw VRAM pointer, behind the renderer's back. Restaging
        // loads that content into the GL surfaces; without it they would not hold the pattern.
        gl_renderer_restage_vram_after_savestate();
        // Opens the drawing area to the whole of VRAM, (0, 0) to (1023, 511) with both corners
        // included and y packed from bit 10, and sets the drawing offset to zero.
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
        gpu_write_gp0(0xE5000000u);
        // Something drawn on the GL side only, inside and outside the pass.
        gpu_write_gp0(0x02000000u | 0x3050A0u);
        // The position word comes before the size word: the fill starts at (32, 40) and is 600
        // wide and 300 high. It therefore overlaps the lower right of a 64 x 64 pass at the origin
        // and also covers (600, 300), the pixel guest_draw peeks at.
        gpu_write_gp0(40u << 16 | 32u);
        gpu_write_gp0(300u << 16 | 600u);
        cpu.pc = 0x80012345u;
        ready = 1;
    }
    void TearDown() override
    {
        if (!ready)
            return;
        render_pass_gl_attach(0);
        mmio_set_hooks(nullptr);
        vblank_machine::teardown();
        gr_set_backend(GR_BACKEND_SOFTWARE);
    }
    std::unique_ptr<GlWindow> win;
    CPUState cpu{};
    int ready = 0;
};

// Takes a snapshot of both surfaces and a hash of the CPU VRAM, runs one transaction, then
// compares all three. The peek inside the pass proves that the stray upload really landed, so
// equality afterwards means it was undone and not merely blocked.
TEST_F(GlRenderPass, AGuestRoutineWritingOutsideItsRectangleIsRolledBackOnBothSurfaces)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready) << (win ? win->out : "");
    ASSERT_EQ(transaction_status(1), 0u);
    // The CPU copy made current first: the GL-only fill is in it too.
    gl_renderer_sync_cpu();
    // Settles the GL side before the snapshot: queued draws, then CPU uploads, then packing of
    // hi-res drawing into the raw surface. The same three steps come before the second snapshot,
    // so the two are taken in the same state.
    flush_batches(0);
    flush_cpu_upload();
    pack_flush();
    const Surfaces before = read_surfaces();
    const uint64_t cpu_before = render_pass_vram_hash();
    // A baseline, because the journal counter is judged by its growth over this one pass and not
    // by its absolute value.
    const uint64_t journaled0 = gl_renderer_pass_journaled();

    Seen seen{};
    // The first field is the record's size in bytes and the last four are x, y, width and height,
    // so this pass covers (0, 0) to (63, 63).
    const TarnModRenderPass pass = {16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &pass, guest_draw, &seen, 0), 1);
    EXPECT_EQ(seen.ran, 1);
    EXPECT_EQ(seen.outside_px, 0x7C1Fu) << "the journaled upload went through inside the pass";
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    EXPECT_EQ(st.vram_leaks, 0u);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    // The upload outside the rectangle was journaled, not refused.
    EXPECT_GT(gl_renderer_pass_journaled(), journaled0);
    EXPECT_EQ(gl_renderer_pass_leaks(), 0u);
    EXPECT_EQ(gl_renderer_pass_open(), 0);

    flush_batches(0);
    flush_cpu_upload();
    pack_flush();
    const Surfaces after = read_surfaces();
    EXPECT_TRUE(before.hr == after.hr) << "hi-res surface differs after the pass";
    EXPECT_TRUE(before.raw == after.raw) << "raw surface differs after the pass";
    EXPECT_EQ(render_pass_vram_hash(), cpu_before);
}

int refuse_all(int, int, int, int, int, int*, int*, int*, int*) { return 2; }
int add_none(const uint16_t*, int, int, int, int) { return -1; }
void rollback_none(uint16_t*) {}
void clear_none() {}

// A write the pass's policy refuses is counted and named on stderr, with
// its rectangle and the pass's.
TEST_F(GlRenderPass, ARefusedWriteIsCountedAndNamed)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready) << (win ? win->out : "");
    // Static storage keeps the table valid for as long as the renderer may refer to it.
    static const GlPassJournalHooks refuse = {refuse_all, add_none, rollback_none, clear_none};
    gl_renderer_pass_set_journal_hooks(&refuse);
    const uint32_t leaks0 = gl_renderer_pass_leaks();
    Seen seen{};
    const TarnModRenderPass pass = {16, 0, 0, 0, 64, 64};
    // Capture is open for the transaction alone, so the text searched below comes from this pass.
    testing::internal::CaptureStderr();
    render_transaction(&cpu, &pass, guest_draw, &seen, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    render_pass_gl_attach(1);  // the policy's own hooks again
    EXPECT_GT(gl_renderer_pass_leaks(), leaks0);
    EXPECT_NE(err.find("tarnwheel: render pass refused upload "), std::string::npos) << err;
    EXPECT_NE(err.find(" outside 0,0 64x64\n"), std::string::npos) << err;
}

// With the software backend active a pass has the CPU VRAM alone to protect. The guest's write
// must still be seen inside the pass and undone after it, while the GL journal counter stays where
// it was.
TEST_F(GlRenderPass, AfterASwitchToSoftwareThePassKeepsToTheCpuVram)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    // Brings GL-only drawing, such as SetUp's fill, into the CPU copy before the switch, since the
    // software rasteriser works on that copy.
    gl_renderer_sync_cpu();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(gpu_get_vram_ptr());
    const uint64_t cpu_before = render_pass_vram_hash();
    const uint64_t journaled0 = gl_renderer_pass_journaled();
    Seen seen{};
    const TarnModRenderPass pass = {16, 0, 0, 0, 64, 64};
    EXPECT_EQ(transaction_status(1), 0u);
    EXPECT_EQ(render_transaction(&cpu, &pass, guest_draw, &seen, 0), 1);
    EXPECT_EQ(seen.outside_px, 0x7C1Fu);
    EXPECT_EQ(render_pass_vram_hash(), cpu_before);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled0) << "the GL surfaces were not involved";
    EXPECT_EQ(gl_renderer_pass_open(), 0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.verify_mismatch, 0u);
    // A pair publishes its record without images.
    const int32_t view[2][3] = {};
    // Succeeds with no eye staged, whereas under the GL backend a publish lacking an eye returns
    // 0. The record still carries the id and the size.
    EXPECT_EQ(gl_renderer_stereo_publish(3, 30, view, 64, 64), 1);
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.width, 64u);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(gpu_get_vram_ptr());
}

// Invalidating the present drops the published pair; a gamma change, which
// also redraws the coming presents, keeps it.
TEST_F(GlRenderPass, InvalidatingThePresentDropsThePairAGammaChangeKeepsIt)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    const int32_t view[2][3] = {};
    GLRenderStereoDiag d{};
    // Publishing under the software backend needs no staged eyes, which makes it a short way to
    // get a valid pair. The assertion after the switch back shows that the record survives the
    // change of backend.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(gpu_get_vram_ptr());
    ASSERT_EQ(gl_renderer_stereo_publish(4, 40, view, 64, 64), 1);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(gpu_get_vram_ptr());
    gl_renderer_stereo_diag(&d);
    ASSERT_EQ(d.valid, 1u);
    gl_renderer_set_post_gamma(1.5f);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u) << "a gamma change keeps the pair";
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_invalidate_present();
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u);
}

// Checks both limits of the rectangle and the refusal to nest passes, reading the reason text
// after each failed begin.
TEST_F(GlRenderPass, BeginRefusalsNameTheirReason)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    struct Case {
        int x, y, w, h;
        const char* reason;
    } cases[] = {{1000, 0, 25, 8, "rect_range"}, {999, 0, 25, 8, nullptr}, {0, 505, 8, 8, "rect_range"},
                 {-1, 0, 8, 8, "rect_range"},    {0, 0, 0, 8, "rect_range"}};
    // The right and bottom edges are exclusive limits of 1024 and 512: 999 + 25 = 1024 is
    // accepted, 1000 + 25 = 1025 and 505 + 8 = 513 are refused. A negative origin and a zero width
    // get the same reason.
    for (const Case& c : cases) {
        const int ok = gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0);
        GLRenderPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        if (c.reason) {
            EXPECT_EQ(ok, 0) << c.x << "," << c.w;
            EXPECT_STREQ(d.reason ? d.reason : "", c.reason);
        } else {
            EXPECT_EQ(ok, 1);
            // The rectangle is valid here, so the refusal can come only from the pass opened just
            // before. The end call below closes that first pass, so the next case starts with none
            // open.
            EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
            gl_renderer_pass_begin_diag(&d);
            EXPECT_STREQ(d.reason ? d.reason : "", "gl_active");
            EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
        }
    }
}

// The pair's drawing: a flat rectangle and a flat triangle moved by the
// eye offset, a flat rectangle that stays put; no dithering.
constexpr int kEyeShift = 3, kPx = 16, kPy = 8, kPw = 96, kPh = 64;

struct EyeUser {
    int dx;
};

// Sends one eye's GP0 words to a caller-supplied sink, so the GL pass and the software reference
// get the same stream. It sets the drawing area and offset itself and so does not depend on what
// earlier commands left behind. The area's lower right corner, (111, 71), is inclusive.
void eye_commands(int dx, const std::function<void(uint32_t)>& gp0)
{
    gp0(0xE3000000u | kPx | kPy << 10);
    gp0(0xE4000000u | (kPx + kPw - 1) | (kPy + kPh - 1) << 10);
    gp0(0xE5000000u);
    // Opcode 0x60 takes a colour, a position and a size. The low byte is red, and the colours here
    // have their low three bits clear, so cutting them to five bits loses nothing: 0xF8 becomes
    // 31.
    gp0(0x60000000u | 0x0000F8u);
    gp0((uint32_t)(kPy + 10) << 16 | (uint32_t)(kPx + 20 + dx));
    gp0(20u << 16 | 24u);
    // A flat triangle with corners, relative to the rectangle, at (10, 40), (50, 60) and (70, 35),
    // each moved by dx.
    gp0(0x20000000u | 0x40C000u);
    gp0((uint32_t)(kPy + 40) << 16 | (uint32_t)(kPx + 10 + dx));
    gp0((uint32_t)(kPy + 60) << 16 | (uint32_t)(kPx + 50 + dx));
    gp0((uint32_t)(kPy + 35) << 16 | (uint32_t)(kPx + 70 + dx));
    gp0(0x60000000u | 0x8080F8u);
    // No dx here. The block covers relative x 80 to 89 and y 2 to 7, clear of the shapes that
    // move, so it must look the same in both eyes.
    gp0((uint32_t)(kPy + 2) << 16 | (uint32_t)(kPx + 80));
    gp0(6u << 16 | 10u);
}

// Takes the eye offset from the user record and ignores the eye index; the pair capture is given a
// separate record for each eye.
int eye_draw(CPUState*, void* user, uint32_t)
{
    eye_commands(((EyeUser*)user)->dx, [](uint32_t w) { gpu_write_gp0(w); });
    return 1;
}

// The software rasteriser's picture of one eye's commands, on the same
// starting VRAM, through the GPU's own command decoding.
std::vector<uint16_t> software_eye(int dx)
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    std::vector<uint16_t> v(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = pattern(x, y);
    gr_init(v.data());
    eye_commands(dx, [](uint32_t w) { gpu_write_gp0(w); });
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(gpu_get_vram_ptr());
    return v;
}

TEST_F(GlRenderPass, APairsEyesMatchTheSoftwarePictureAndDifferOnlyByTheEyeOffset)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    const std::vector<uint16_t> sw[2] = {software_eye(-kEyeShift), software_eye(kEyeShift)};
    // Reloads the GL surfaces so that the capture starts from the plain pattern software_eye draws
    // on. SetUp's fill overlaps the compared rectangle from x 32 and y 40, and would otherwise
    // appear in the GL picture alone.
    gl_renderer_restage_vram_after_savestate();

    EyeUser left = {-kEyeShift}, right = {kEyeShift};
    const TarnModRenderPass rect = {16, 0, kPx, kPy, kPw, kPh};
    // Two images of four bytes a pixel, eight bytes per rectangle pixel in all: 96 * 64 * 8 =
    // 49152.
    std::vector<uint8_t> rgba((size_t)kPw * kPh * 8);
    ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &rect, eye_draw, &left, &right, rgba.data(), rgba.size()), 1);

    int differ = 0, outside_moved = 0;
    for (int e = 0; e < 2; ++e) {
        int bad = 0;
        std::string first;
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x) {
                // The eyes are stacked, the first image followed by the second, so eye 1 starts at
                // row 64, byte 24576. The software picture is a whole VRAM 1024 pixels wide and
                // needs the rectangle's origin added instead.
                const uint8_t* p = &rgba[((size_t)(e * kPh + y) * kPw + x) * 4];
                const uint16_t s = sw[e][(size_t)(kPy + y) * 1024 + kPx + x];
                const int r = s & 31, g = (s >> 5) & 31, b = (s >> 10) & 31;
                // Compares the top five bits of each channel, because VRAM holds no more than
                // that; 0xF8 and 0xFF both count as 31. Alpha is not compared.
                if ((p[0] >> 3) != r || (p[1] >> 3) != g || (p[2] >> 3) != b) {
                    if (!bad++)
                        first = std::to_string(x) + "," + std::to_string(y);
                }
            }
        EXPECT_EQ(bad, 0) << "eye " << e << " first difference at " << first;
    }
    // The eyes differ, and only where the shifted shapes can reach.
    for (int y = 0; y < kPh; ++y)
        for (int x = 0; x < kPw; ++x) {
            const uint8_t* l = &rgba[((size_t)y * kPw + x) * 4];
            const uint8_t* r = &rgba[((size_t)(kPh + y) * kPw + x) * 4];
            if (std::memcmp(l, r, 3) == 0)
                continue;
            ++differ;
            // The rectangle spans x 20 to 43 unshifted. Moved by -3 it starts at 17 and by +3 it
            // ends at 46, so a difference is allowed from 17 up to but not including 47.
            const int in_rect = y >= 10 && y < 30 && x >= 20 - kEyeShift && x < 44 + kEyeShift;
            // The bounding box of the triangle in both positions, x 7 to 73 and y 35 to 60, with
            // its edges included.
            const int in_tri = y >= 35 && y <= 60 && x >= 10 - kEyeShift && x <= 70 + kEyeShift;
            if (!in_rect && !in_tri)
                ++outside_moved;
        }
    // Guards the next check: two identical images would also give zero differences outside the
    // shapes.
    EXPECT_GT(differ, 0);
    EXPECT_EQ(outside_moved, 0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.verify_mismatch, 0u);
}

TEST_F(GlRenderPass, ThePairCaptureRefusesBadRequests)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    EyeUser u = {0};
    // Room for exactly two 64 x 32 RGBA images, 16384 bytes, so the case with one byte less tests
    // the size limit itself.
    std::vector<uint8_t> buf((size_t)64 * 32 * 8);
    struct Case {
        const char* what;
        int null_cpu, null_rect, null_fn, null_rgba;
        uint32_t struct_size;
        uint16_t x, y, w, h;
        size_t bytes;
        int want;
    } cases[] = {
        {"good", 0, 0, 0, 0, 16, 0, 0, 64, 32, buf.size(), 1},
        {"larger record", 0, 0, 0, 0, 24, 0, 0, 64, 32, buf.size(), 1},
        {"short record", 0, 0, 0, 0, 15, 0, 0, 64, 32, buf.size(), 0},
        {"zero record", 0, 0, 0, 0, 0, 0, 0, 64, 32, buf.size(), 0},
        {"null cpu", 1, 0, 0, 0, 16, 0, 0, 64, 32, buf.size(), 0},
        {"null rect", 0, 1, 0, 0, 16, 0, 0, 64, 32, buf.size(), 0},
        {"null fn", 0, 0, 1, 0, 16, 0, 0, 64, 32, buf.size(), 0},
        {"null rgba", 0, 0, 0, 1, 16, 0, 0, 64, 32, buf.size(), 0},
        {"zero width", 0, 0, 0, 0, 16, 0, 0, 0, 32, buf.size(), 0},
        {"zero height", 0, 0, 0, 0, 16, 0, 0, 64, 0, buf.size(), 0},
        {"past the right edge", 0, 0, 0, 0, 16, 961, 0, 64, 32, buf.size(), 0},
        {"at the right edge", 0, 0, 0, 0, 16, 960, 0, 64, 32, buf.size(), 1},
        {"past the bottom", 0, 0, 0, 0, 16, 0, 481, 64, 32, buf.size(), 0},
        {"buffer one byte short", 0, 0, 0, 0, 16, 0, 0, 64, 32, buf.size() - 1, 0},
    };
    // Each row varies one thing from the good request. A record size of 16 or more is accepted and
    // 15 is refused; 960 + 64 = 1024 just fits, while 961 + 64 = 1025 and 481 + 32 = 513 do not.
    for (const Case& c : cases) {
        TarnModRenderPass r = {c.struct_size, 0, c.x, c.y, c.w, c.h};
        // A marker value written afresh for each case, so that a refused call which still wrote
        // the first byte shows up below.
        std::memset(buf.data(), 0xEE, buf.size());
        const int got = psx_mod_render_capture_rgba_pair(c.null_cpu ? nullptr : &cpu, c.null_rect ? nullptr : &r,
                                                         c.null_fn ? nullptr : eye_draw, &u, &u,
                                                         c.null_rgba ? nullptr : buf.data(), c.bytes);
        EXPECT_EQ(got, c.want) << c.what;
        if (!c.want && !c.null_rgba)
            EXPECT_EQ(buf[0], 0xEE) << c.what << ": a refusal wrote into the buffer";
    }
    // Capture pairs never show up as stereo pairs.
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    EXPECT_EQ(s.pairs, 0u);
}

// Follows the stage through a pair's life: one eye is not enough, the second completes it, and
// publishing empties it again.
TEST_F(GlRenderPass, APublishedPairHoldsBothEyesAndAHalfPairIsRefused)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    const int32_t view[2][3] = {{-1, 0, 0}, {1, 0, 0}};
    // Only the left eye staged: refused, nothing shown.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
    // The second argument stages the eye's image; with 0, as in other tests here, the pass is
    // closed without staging.
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(7, 70, view, 32, 16), 0);
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u);
    // The mask has one bit per eye. The refused publish leaves the left eye staged, so adding the
    // right eye alone makes the next publish succeed.
    EXPECT_EQ(d.staged_mask, 1u);
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(8, 80, view, 32, 16), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 8u);
    EXPECT_EQ(d.width, 32u);
    EXPECT_EQ(d.height, 16u);
    EXPECT_EQ(d.staged_mask, 0u);
    // The second begin could use the backup left by the first pass of the same size.
    EXPECT_GE(gl_renderer_pass_backups_reused(), 1u);
    // Parking needs a complete staged pair; a second park is refused.
    EXPECT_EQ(gl_renderer_stereo_stage_park(), 0u);
    // The presentation switches.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation_mode(), 1);
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(GL_LOCAL_PAIR_WIDE), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u) << "a layout change invalidates the shown pair";
    EXPECT_EQ(gl_renderer_local_pair_presentation_active(), 1);
    gl_renderer_stereo_reset();
    EXPECT_EQ(gl_renderer_local_pair_presentation_active(), 0);
}

std::vector<uint8_t> g_window;  // the finished window, rows from the top
int g_window_w, g_window_h;
// A nonzero answer asks the renderer to read the finished window back and hand it to store_window.
int wants_window() { return 1; }
// Copies the frame, three bytes a pixel with no row padding, so the test can look at it after the
// present call has returned.
void store_window(const uint8_t* rgb, int w, int h)
{
    g_window.assign(rgb, rgb + (size_t)w * h * 3);
    g_window_w = w, g_window_h = h;
}

// Eye e's pass fills its rectangle with one colour (GP0 BGR).
void fill_eye(int e, uint32_t bgr)
{
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, e), 1);
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(0);
    gpu_write_gp0(16u << 16 | 32u);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
}

// With the side-by-side switch on, the display area's present shows the
// fresh pair instead: eye 0 in the left half of an 8:3 letterbox, eye 1 in
// the right; with the switch off, or a pair too old, the display area. The
// local-pair canvas without a pair doubles the display area's picture.
TEST_F(GlRenderPass, SideBySideShowsTheFreshPairInsteadOfTheDisplayArea)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    // Two copies of the current hooks: one is changed for the test, the other puts the originals
    // back at the end.
    GlPresentHooks hooks = gl_present_hooks();
    GlPresentHooks with = hooks;
    with.capture_wants_readback = wants_window;
    with.capture_store_frame = store_window;
    gl_present_set_hooks(&with);
    const uint64_t cycle0 = psx_cycle_count;
    // Puts the clock 100 frames in, so that subtracting an age of up to 25 frames from the
    // unsigned counter cannot wrap below zero.
    psx_cycle_count = 100ull * g_psx_vblank_cycles;
    const int32_t view[2][3] = {{-1, 0, 0}, {1, 0, 0}};
    struct Case {
        int mode;
        uint64_t age_frames;
        bool pair;
    } cases[] = {{1, 0, true}, {1, 23, true}, {0, 0, false}, {1, 25, false}};
    // At 23 frames a pair is still shown and at 25 it is too old. The reset at the top removes the
    // previous case's pair and mode, so the mode is set again after it.
    for (const Case& c : cases) {
        gl_renderer_stereo_reset();
        ASSERT_EQ(gl_renderer_stereo_set_presentation(c.mode), 1);
        fill_eye(0, 0x0000FFu);  // red
        fill_eye(1, 0xFF0000u);  // blue
        const uint64_t age = c.age_frames * g_psx_vblank_cycles;
        ASSERT_EQ(gl_renderer_stereo_publish(9, psx_cycle_count - age, view, 32, 16), 1);
        GLRenderStereoDiag before{};
        gl_renderer_stereo_diag(&before);
        g_window.clear();
        gl_renderer_present_vram(0, 0, 32, 16, 0, 0);
        ASSERT_FALSE(g_window.empty()) << c.mode << " " << c.age_frames;
        GLRenderStereoDiag after{};
        gl_renderer_stereo_diag(&after);
        // The difference between the two counter readings shows which path the present took,
        // independently of the pixels.
        EXPECT_EQ(after.presents - before.presents, c.pair ? 1u : 0u) << c.mode << " " << c.age_frames;
        const int W = g_window_w, H = g_window_h;
        auto px = [&](int x, int y) { return &g_window[((size_t)y * W + x) * 3]; };
        if (c.pair) {
            // 8:3 in the window: both halves, letterboxed top and bottom.
            const int lh = W * 3 / 8, top = (H - lh) / 2;
            // One sample from the centre of each half, away from the seam and the bars; loose
            // thresholds leave room for small colour rounding.
            const uint8_t *l = px(W / 4, H / 2), *r = px(W * 3 / 4, H / 2);
            EXPECT_TRUE(l[0] > 200 && l[2] < 50) << "left half red: " << (int)l[0] << "," << (int)l[2];
            EXPECT_TRUE(r[2] > 200 && r[0] < 50) << "right half blue: " << (int)r[0] << "," << (int)r[2];
            // A window of 640 x 480 would give a picture 240 high with bars of 120, sampled at row
            // 60. A window already close to 8:3 has no usable bar, and the check is passed over.
            if (top > 2) {
                const uint8_t* bar = px(W / 2, top / 2);
                EXPECT_EQ(bar[0] + bar[1] + bar[2], 0) << "the letterbox bar is black";
            }
        } else {
            // The display area as it stands: the pattern, not either eye.
            const uint8_t* m = px(W / 4, H / 2);
            EXPECT_FALSE(m[0] > 200 && m[2] < 50) << c.mode << " " << c.age_frames;
        }
    }
    // The local-pair canvas without a pair: the display area's own picture
    // drawn twice, side by side in an 8:3 letterbox.
    gl_renderer_stereo_reset();
    ASSERT_EQ(gl_renderer_local_pair_set_presentation(GL_LOCAL_PAIR_NATIVE), 1);
    ASSERT_EQ(gl_renderer_stereo_presentation_mode(), 2);
    g_window.clear();
    gl_renderer_present_vram(0, 0, 32, 16, 0, 0);
    ASSERT_FALSE(g_window.empty());
    {
        const int W = g_window_w, H = g_window_h, lh = W * 3 / 8, mid = H / 2;
        auto px = [&](int x, int y) { return &g_window[((size_t)y * W + x) * 3]; };
        int same = 0, differs_along = 0;
        // Walks the middle row. Every pixel of the left half must equal the one W / 2 further
        // right, and neighbours are compared as well because two black or flat halves would match
        // too. The x > 0 test keeps the lookup from going before the row.
        for (int x = 0; x < W / 2; ++x) {
            same += std::memcmp(px(x, mid), px(x + W / 2, mid), 3) == 0;
            differs_along += x > 0 && std::memcmp(px(x, mid), px(x - 1, mid), 3) != 0;
        }
        EXPECT_EQ(same, W / 2) << "the two halves are one picture";
        EXPECT_GT(differs_along, 4) << "and it is the pattern, not a flat fill";
        const int top = (H - lh) / 2;
        if (top > 2) {
            const uint8_t* bar = px(W / 2, top / 2);
            EXPECT_EQ(bar[0] + bar[1] + bar[2], 0);
        }
    }
    gl_present_set_hooks(&hooks);
    gl_renderer_stereo_reset();
    // The cycle counter is a global, so its old value is put back for the tests that follow.
    psx_cycle_count = cycle0;
}

// A local view ended with 1 keeps its hi-res colour but rolls back the raw surface and the CPU
// VRAM. The test compares each of the three on its own.
TEST_F(GlRenderPass, AKeptLocalViewLeavesItsColourAndRestoresTheRest)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    // Set before the view is asked for and cleared at the end, because the setting belongs to the
    // renderer and not to the fixture.
    gl_renderer_set_cpu_auth_dual(1);
    gl_renderer_sync_cpu();
    flush_batches(0);
    flush_cpu_upload();
    pack_flush();
    const Surfaces before = read_surfaces();
    const uint16_t* v = gpu_get_vram_ptr();
    // A copy of the contents, since v points at live VRAM that the pass itself may change.
    const std::vector<uint16_t> cpu_before(v, v + 1024 * 512);

    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0u);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
    gpu_write_gp0(0x02000000u | 0xF80000u);  // blue, 16 x 16 at (16, 16)
    gpu_write_gp0(16u << 16 | 16u);
    gpu_write_gp0(16u << 16 | 16u);
    // Packed into the raw surface as a VRAM read inside the pass would.
    flush_batches(0);
    pack_flush();
    // The fill's blue, 0xF8, becomes 31 in the top channel, 31 << 10 = 0x7C00; (20, 20) lies
    // inside the 16 x 16 block.
    EXPECT_EQ(gpu_vram_peek(20, 20), 0x7C00u);
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "no local view is open any more";

    flush_batches(0);
    flush_cpu_upload();
    const Surfaces after = read_surfaces();
    int kept = 0, changed_elsewhere = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            // This index treats the hi-res surface as 1024 pixels wide with four bytes each, which
            // holds at a scale of 1.
            const size_t i = ((size_t)y * 1024 + x) * 4;
            const int in_fill = x >= 16 && x < 32 && y >= 16 && y < 32;
            if (in_fill)
                kept += after.hr[i] < 8 && after.hr[i + 1] < 8 && after.hr[i + 2] >= 0xF0;
            else
                changed_elsewhere += std::memcmp(&after.hr[i], &before.hr[i], 4) != 0;
        }
    EXPECT_EQ(kept, 256) << "the drawn colour stays in the hi-res surface";
    EXPECT_EQ(changed_elsewhere, 0);
    EXPECT_TRUE(after.raw == before.raw) << "the raw surface is restored";
    EXPECT_TRUE(std::vector<uint16_t>(v, v + 1024 * 512) == cpu_before) << "the CPU copy is restored";

    // Keeping the colour spends the backup: the next begin takes a new one.
    const uint64_t reused = gl_renderer_pass_backups_reused();
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 1), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused);
    // Ending without keeping the colour leaves the backup available, so the next begin of the same
    // size raises the reuse counter by one.
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 1), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    gl_renderer_set_cpu_auth_dual(0);
}

// Adapter for the stereo call, which tells the eyes apart by index and passes no user record here:
// eye 0 is drawn 3 pixels to the left, eye 1 to the right.
int stereo_eye(CPUState* cpu, void*, uint32_t eye)
{
    EyeUser u = {eye ? kEyeShift : -kEyeShift};
    return eye_draw(cpu, &u, 0);
}

TEST_F(GlRenderPass, AnArmedDumpWritesThePublishedPairAsPngFiles)
{
    NEED_DISPLAY();
    ASSERT_TRUE(ready);
    // A writable array and not a string literal, because mkdtemp replaces the six X characters in
    // place.
    char dir[] = "/tmp/gl_stereo_dump_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    gl_renderer_stereo_dump_arm(dir, 150);
    EXPECT_EQ(gl_renderer_stereo_dump_pending(nullptr, 0), 100) << "at most 100 pairs";
    psx_mod_stereo_set_budget_ms(999);
    const TarnModStereoFrame frame = {16, 1, kPx, kPy, kPw, kPh};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &frame, stereo_eye, nullptr), 1);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, s.last_pair_id);
    GLRenderStereoCapture rec[4];
    // There is room for four records but exactly one must come back, matching the single pair
    // rendered.
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1u);
    EXPECT_EQ(rec[0].pair_id, s.last_pair_id);
    EXPECT_EQ(rec[0].width, (uint32_t)kPw);
    // One of the 100 armed pairs has been used up by the pair just published.
    EXPECT_EQ(gl_renderer_stereo_dump_pending(nullptr, 0), 99);
    // Hands the directory, the pair id and the expected size to an external script that checks the
    // files. Both its exit status and its exact output are tested, so a script that fails to start
    // does not pass.
    const std::string cmd = std::string(PSX_PYTHON3) + " " + PSX_DUMP_CHECK + " " + dir + " " +
                            std::to_string(s.last_pair_id) + " " + std::to_string(kPw) + " " + std::to_string(kPh);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char out[256] = {};
    // Reads at most 255 bytes, leaving room for the terminating zero.
    const size_t n = std::fread(out, 1, sizeof out - 1, p);
    out[n] = 0;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_STREQ(out, "ok\n");
    // Disarmed before the directory is removed, so a later pair is not written to a path that no
    // longer exists.
    gl_renderer_stereo_dump_arm(nullptr, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

// PSX_RENDER_PASS_REFUSE read from the environment (the probe run below
// sets it): every kind that would be available reports busy, once said.
TEST(GlRenderPassRefuse, TheEnvironmentSwitchMakesEveryKindBusy)
{
    NEED_DISPLAY();
    if (!std::getenv("PSX_RENDER_PASS_REFUSE"))
        GTEST_SKIP() << "run by the refusal probe";
    GlWindow w(1);
    ASSERT_TRUE(w.ok);
    // Capture starts before the first query because the notice is printed once. The exact
    // comparison below then shows that three refused queries produced one line between them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 2u);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), 2u);
    // The local view needs this setting to be available at all, so it is on while the forced
    // refusal is checked.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2u);
    gl_renderer_set_cpu_auth_dual(0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tarnwheel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    // Clearing the switch by call overrides the environment variable, after which the stereo kind
    // is available again.
    gl_renderer_pass_force_refuse(0);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0u);
}

// The retired planning and interpolation entry points answer with zeros
// and leave null outputs alone; their reports are zero-filled.
TEST(GlRetired, PlanningAndInterpolationAnswerWithZeros)
{
    gl_renderer_set_interpolation(1, 144.0, 120.0, 60.0, 2);
    gl_renderer_set_interpolation_blend(1);
    gl_renderer_set_interpolation_suspended(1);
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, nullptr);
    // Outputs start at 7 so that one left unwritten is told apart from one set to zero. The calls
    // with null pointers above have to return without storing anything.
    int en = 7, su = 7, hi = 7, src = 7;
    double host = 7.5, target = 7.5;
    uint64_t swaps = 7, period = 7, captures = 7, dups = 7;
    gl_renderer_interpolation_diag(&en, &su, &hi, &host, &target, &swaps);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(su, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(host, 0.0);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(swaps, 0u);
    gl_renderer_interpolation_source_diag(&src, &period, &captures, &dups);
    EXPECT_EQ(src, 0);
    EXPECT_EQ(period + captures + dups, 0u);
    uint32_t alpha = 9;
    int wanted = 9;
    EXPECT_EQ(gl_renderer_pass_plan(2, 1, &alpha, 4, &wanted), 0);
    EXPECT_EQ(wanted, 0);
    EXPECT_EQ(gl_renderer_pass_plan(2, 1, nullptr, 4, nullptr), 0);
    // These return nothing to check; the test needs them to come back without a crash.
    gl_renderer_pass_note_cost(1000);
    gl_renderer_pass_service_presents();
    gl_renderer_pass_set_flip_shown(1);
    gl_renderer_pass_end(0x8000, 1);
    GLRenderPassPlanDiag pd;
    // Fills the report with a nonzero byte pattern, so a field the call did not write fails the
    // zero checks. The counters array below is treated the same way.
    std::memset(&pd, 0xAB, sizeof pd);
    gl_renderer_pass_plan_diag(&pd);
    EXPECT_EQ(pd.plans + pd.frame + pd.zero_credit_refusals, 0u);
    EXPECT_EQ(pd.budget_ms, 0.0);
    EXPECT_EQ(pd.wanted + pd.planned, 0u);
    uint64_t counters[GL_RENDER_PASS_COUNTERS];
    std::memset(counters, 0xAB, sizeof counters);
    gl_renderer_pass_diag(counters);
    for (uint64_t c : counters)
        EXPECT_EQ(c, 0u);
    uint64_t bytes = 5;
    EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 0u);
    EXPECT_EQ(bytes, 0u);
}

}  // namespace
