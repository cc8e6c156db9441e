// The bezel artwork at session start on llvmpipe: a PNG made by Python's
// zlib and struct, chosen by path (absolute, or relative to the program's
// folder), shows in the window's pillars around the letterboxed picture;
// a file that cannot be used (not an image, a folder) says which and why
// in one line, and leaves them black.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame/bezel_artwork.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_window_mode.h"
#include "startup/session_gl.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gl_test;

namespace {

constexpr int kWinW = 640, kWinH = 240;
std::vector<uint8_t>* g_shot;

// A solid RGB PNG written by Python, not by our encoder.
void python_png(const fs::path& file, int w, int h, int r, int g, int b)
{
    const std::string code =
        "import struct,zlib,sys\n"
        "w,h,r,g,b=map(int,sys.argv[2:7])\n"
        "def ch(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
        "raw=b''.join(b'\\0'+bytes((r,g,b))*w for _ in range(h))\n"
        "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
        "+ch(b'IDAT',zlib.compress(raw))+ch(b'IEND',b''))\n";
    const auto res = psx_test::run({PSX_PYTHON, "-c", code, file.string(), std::to_string(w), std::to_string(h),
                                    std::to_string(r), std::to_string(g), std::to_string(b)});
    ASSERT_EQ(res.status, 0) << res.output;
}

bool size_window(HostSdlWindow* win, int w, int h)
{
    psx_window_set_size(win, w, h);
    for (int k = 0; k < 100; ++k) {
        host_sdl_pump_events();
        int dw = 0, dh = 0;
        psx_sdl_gl_get_drawable_size(win, &dw, &dh);
        if (dw == w && dh == h) {
            gl_renderer_present_blank();
            return true;
        }
        usleep(10000);
    }
    return false;
}

// The window before the swap, rows bottom up, RGBA.
std::vector<uint8_t> present_and_grab()
{
    std::vector<uint8_t> shot;
    g_shot = &shot;
    GlPresentHooks h{};
    h.hud_draw = [](int w, int hh) {
        std::vector<uint8_t> px((size_t)w * hh * 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, w, hh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (g_shot)
            *g_shot = std::move(px);
    };
    gl_present_set_hooks(&h);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_present_set_hooks(nullptr);
    g_shot = nullptr;
    return shot;
}

std::string pixel(const std::vector<uint8_t>& shot, int x, int y)
{
    if (shot.size() != (size_t)kWinW * kWinH * 4)
        return "no shot";
    const uint8_t* p = &shot[((size_t)y * kWinW + x) * 4];
    char t[16];
    std::snprintf(t, sizeof t, "%d,%d,%d", p[0], p[1], p[2]);
    return t;
}

enum Kind { PNG, TEXT, FOLDER };

struct Case {
    const char* name;
    bool relative;  // beside the test program, named relatively
    Kind kind;      // a PNG, text named .png, or a folder named so
};

TEST(GlBezel, ChosenArtworkFillsThePillarsAroundThePicture)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    psx_test::TempDir dir;
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    const Case cases[] = {{"absolute", false, PNG},
                          {"relative", true, PNG},
                          {"not an image", false, TEXT},
                          {"a folder", false, FOLDER}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "bezel_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".png";
        const fs::path file = (c.relative ? exe_dir : dir.path()) / name;
        struct Gone {
            fs::path f;
            ~Gone() { fs::remove_all(f); }
        } gone{file};
        if (c.kind == PNG)
            python_png(file, 64, 48, 200, 40, 120);
        else if (c.kind == TEXT)
            psx_test::write_text(file, "not a picture\n");
        else
            fs::create_directories(file);
        bezel_artwork_set_path(c.relative ? name.c_str() : file.string().c_str());

        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, (uint16_t)(31 | 16 << 5));  // red 31, green 16
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        ASSERT_TRUE(size_window(w.win, kWinW, kWinH));
        GL_BACKEND.init(vram.data());
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_display_aspect(4, 3);

        // From another folder, so a relative name is not found by chance.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir.path());
        testing::internal::CaptureStdout();
        session_gl_load_bezel("");
        const std::string said = testing::internal::GetCapturedStdout();
        fs::current_path(cwd);
        const std::vector<uint8_t> shot = present_and_grab();
        if (c.kind == PNG) {
            EXPECT_EQ(said, "tarnwheel: bezel artwork 64x48 from " + file.string() + "\n");
            EXPECT_EQ(gl_renderer_has_bezel(), 1);
            for (int x : {0, 80, 159, 480, 639})
                EXPECT_EQ(pixel(shot, x, 120), "200,40,120") << "x " << x;
        } else if (c.kind == TEXT) {
            EXPECT_EQ(said, "tarnwheel: bezel artwork not loaded: " + file.string() + " is not a PNG or JPEG image\n");
        } else {
            // One line naming the folder and why it was not read.
            const std::string head = "tarnwheel: bezel artwork not loaded: " + file.string() + " ";
            EXPECT_EQ(said.compare(0, head.size(), head), 0) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        }
        if (c.kind != PNG) {
            EXPECT_EQ(gl_renderer_has_bezel(), 0);
            for (int x : {0, 159, 480, 639})
                EXPECT_EQ(pixel(shot, x, 120), "0,0,0") << "x " << x;
        }
        // The picture itself is drawn over the bezel: 5-bit 31 and 16 widened.
        EXPECT_EQ(pixel(shot, 320, 120), "255,132,0");
        gl_renderer_set_bezel(nullptr, 0, 0);
        bezel_artwork_set_path("");
    }
}

TEST(GlBezel, NoChoiceSaysNothing)
{
    bezel_artwork_set_path("");
    testing::internal::CaptureStdout();
    session_gl_load_bezel("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
