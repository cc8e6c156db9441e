// The launcher window and the whole launcher run on a private Xvfb with
// Mesa's llvmpipe: the window's size (as xwininfo reports it) and context,
// a cleared frame read back against the theme, the script's PNG checked by
// pngcheck and decoded with Python's zlib, the window-size file and every
// return code of a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL.h>

#include "file_size_cap.h"
#include "host/host_sdl_lib.h"
#include "imgui.h"
#include "backends/imgui_impl_opengl3.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_gl.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_script.h"
#include "launcher_theme.h"
#include "ostrel_emoji.h"
#include "peak_rss.h"
#include "shell_dashboard.h"
#include "shell_emoji_atlas.h"
#include "shell_loading.h"
#include "launcher_test_display.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

using launcher_test::Display;

// Made by the first test that needs it and shared by the rest, so the X server starts once per
// program. It is not deleted; the child's parent-death signal ends the server.
Display* g_display;

class LauncherWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new Display();
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test tries to open a
        // window without a display.
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        // The environment outlives a test, so switches that another test may have left set are
        // removed before each one.
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
        unsetenv("OSTREL_NETPLAY_LAUNCH");
        unsetenv("OSTREL_UI_PICKER_SELFTEST");
        launcher_debug_install();
    }
};

// Width and height of a window as the X server has it.
bool x_size(const char* title, int* w, int* h)
{
    const auto r = psx_test::run({"xwininfo", "-display", g_display->name(), "-name", title});
    // The numbers follow the labels at once, hence the offsets 7 and 8, the lengths of "Width: "
    // and "Height: " with their space.
    const size_t a = r.output.find("Width: "), b = r.output.find("Height: ");
    if (r.status != 0 || a == std::string::npos || b == std::string::npos) return false;
    *w = atoi(r.output.c_str() + a + 7);
    *h = atoi(r.output.c_str() + b + 8);
    return true;
}

// Rounds to the nearest byte value: the PSX background's red, 0.039, is 9.945 on this scale and
// becomes 10, where cutting off would give 9.
int to_byte(float c) { return (int)std::lround(c * 255.0f); }

TEST_F(LauncherWindow, OpensFittedWithACoreContextAndClearsToTheTheme)
{
    LauncherPlatform p;
    // 1100 x 880 is more than the 1000 x 700 work area set by use_display, so the window opens
    // smaller. The fit gives 820 x 636, and with a scale of 1 the logical and pixel sizes agree.
    ASSERT_TRUE(launcher_platform_open(&p, "fit-check", 1100, 880));
    EXPECT_EQ(p.logical_w, 820);
    EXPECT_EQ(p.logical_h, 636);
    EXPECT_EQ(p.pixel_w, 820);
    EXPECT_EQ(p.pixel_h, 636);
    EXPECT_EQ(p.display_scale, 1.0f);
    EXPECT_EQ(p.input_scale, 1.0f);
    int xw = 0, xh = 0;
    ASSERT_TRUE(x_size("fit-check", &xw, &xh));
    EXPECT_EQ(xw, 820);
    EXPECT_EQ(xh, 636);

    const LauncherGl* gl = launcher_gl();
    ASSERT_NE(gl, nullptr);
    GLint major = 0, minor = 0, profile = 0;
    gl->GetIntegerv(GL_MAJOR_VERSION, &major);
    gl->GetIntegerv(GL_MINOR_VERSION, &minor);
    gl->GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Version 3.3 or later is needed; major times ten plus minor turns 3.3 into 33, so the pair
    // compares as one number.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << profile;
    const char* renderer = reinterpret_cast<const char*>(gl->GetString(GL_RENDERER));
    EXPECT_NE(std::string(renderer ? renderer : "").find("llvmpipe"), std::string::npos) << renderer;

    LauncherTheme t;
    launcher_theme_for_game(&t, "psx");
    gl->Viewport(0, 0, p.pixel_w, p.pixel_h);
    gl->ClearColor(t.background.r, t.background.g, t.background.b, 1);
    gl->Clear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4 * 3] = {0};
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    // The samples are the two far corners and the middle. GL counts rows from the bottom, so (0,
    // 0) is the bottom left and (819, 635) the top right; a drawable smaller than 820 x 636 would
    // not hold that last pixel.
    gl->ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl->ReadPixels(819, 635, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px + 4);
    gl->ReadPixels(410, 318, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px + 8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(px[4 * i + 0], to_byte(t.background.r)) << i;
        EXPECT_EQ(px[4 * i + 1], to_byte(t.background.g)) << i;
        EXPECT_EQ(px[4 * i + 2], to_byte(t.background.b)) << i;
    }
    EXPECT_FALSE(SDL_GetWindowFlags(p.window) & SDL_WINDOW_HIDDEN);
    launcher_platform_close(&p);
    // Closing also drops the function table, so code that asks for it afterwards gets null and not
    // entry points of a dead context.
    EXPECT_EQ(launcher_gl(), nullptr);
    EXPECT_FALSE(x_size("fit-check", &xw, &xh)) << "the window is gone";
}

TEST_F(LauncherWindow, ForcedScaleAndHiddenSwitches)
{
    struct Case {
        const char* scale;
        float want;
    };
    // "5" is not taken as a scale: the window falls back to the system's own, which is 1 on this
    // display, and "2" is the one value here that changes anything.
    const Case cases[] = {{"1", 1.0f}, {"5", 1.0f}, {"2", 2.0f}};
    for (const Case& c : cases) {
        setenv("LNG_FORCE_SCALE", c.scale, 1);
        setenv("LNG_TEST_HIDDEN", "1", 1);  // without LNG_SCRIPT it hides nothing
        LauncherPlatform p;
        ASSERT_TRUE(launcher_platform_open(&p, "scale-check", 800, 600));
        EXPECT_FALSE(SDL_GetWindowFlags(p.window) & SDL_WINDOW_HIDDEN);
        EXPECT_EQ(p.display_scale, c.want) << c.scale;
        if (c.want == 2.0f) {
            // X11 reports pixels as window units: the logical size halves.
            EXPECT_EQ(p.logical_w, p.pixel_w / 2);
            // Mouse positions arrive in window units, which are pixels here, so the input scale
            // has to follow the display scale for them to land on the halved logical layout.
            EXPECT_EQ(p.input_scale, 2.0f);
        } else {
            EXPECT_EQ(p.logical_w, p.pixel_w);
            EXPECT_EQ(p.input_scale, 1.0f);
        }
        launcher_platform_close(&p);
    }
    // LNG_TEST_HIDDEN is still set from the loop above; adding a script is the one change, and now
    // the window does open hidden.
    setenv("LNG_SCRIPT", "quit", 1);
    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "hidden-check", 800, 600));
    EXPECT_TRUE(SDL_GetWindowFlags(p.window) & SDL_WINDOW_HIDDEN);
    launcher_platform_close(&p);
}

// An RGBA PNG written by Python's zlib: pixel (x, y) is (x, y, x ^ y, 255)
// in the low bytes, the top-left pixel (9, 9, 9, 255).
void write_png(const std::string& path, int w, int h)
{
    // Each row starts with filter byte 0, meaning raw bytes. Pictures above 100000 pixels get rows
    // of zeros instead, since building 4097 x 4097 pixels one by one in Python would take very
    // long.
    const auto r = psx_test::run(
        {PSX_PYTHON, "-c",
         "import sys,zlib,struct\n"
         "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
         "rows=bytearray()\n"
         "for y in range(h):\n"
         "  rows.append(0)\n"
         "  if w*h>100000: rows+=bytes(4*w); continue\n"
         "  for x in range(w): rows+=bytes((9,9,9,255)) if x==0 and y==0 else bytes((x&255,y&255,(x^y)&255,255))\n"
         "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
         "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))\n"
         "png+=chunk(b'IDAT',zlib.compress(bytes(rows),1))+chunk(b'IEND',b'')\n"
         "open(sys.argv[1],'wb').write(png)\n",
         path, std::to_string(w), std::to_string(h)});
    // A fatal failure in a helper only ends the helper, so a caller still goes on and then fails
    // on the file that was not written.
    ASSERT_EQ(r.status, 0) << r.output;
}

// A 16 x 16 grey PNG of 64 KiB whose data inflates to 64 MiB (the texture
// fuzz seed, made by Python's zlib), as a fetched cover or a theme image:
// refused without the memory it would fill.
TEST(LauncherImage, ImageDataPastTheHeaderIsRefusedWithoutFillingMemory)
{
    const std::string path = PSX_SOURCE_DIR "/fuzz/corpus/texture_image/inflates_past_header.png";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    int w = 0, h = 0;
    uint8_t* px = nullptr;
    const long held = psx_test::peak_rss_growth_kib([&] { px = launcher_image_load_rgba(path.c_str(), &w, &h); });
    EXPECT_EQ(px, nullptr);
    launcher_image_free(px);
    // A negative figure is no usable measurement, and it has to be ruled out first because it
    // would pass the upper bound below.
    ASSERT_GE(held, 0);
    // The growth is in KiB, so 32 << 10 is 32 MiB, half of the 64 MiB that the data would inflate
    // to.
    EXPECT_LT(held, 32L << 10) << "the decode held " << held / 1024 << " MiB";
}

// An 18-byte TGA header that claims 16384 x 16384 pixels and has none:
// refused without the gigabytes stb_image would fill for it.
TEST(LauncherImage, ATgaClaimingMorePixelsThanItHoldsIsRefusedWithoutFillingMemory)
{
    TempDir t;
    const std::string path = t / "claims.tga";
    // Width and height are the little-endian pairs 00 40, that is 0x4000 or 16384, with 24 bits
    // per pixel. The file ends right after the header.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x40, 24, 0};
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(header, 1, sizeof header, f), sizeof header);
    fclose(f);
    int w = 0, h = 0;
    uint8_t* px = nullptr;
    testing::internal::CaptureStderr();
    const long held = psx_test::peak_rss_growth_kib([&] { px = launcher_image_load_rgba(path.c_str(), &w, &h); });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(px, nullptr);
    launcher_image_free(px);
    ASSERT_GE(held, 0);
    EXPECT_LT(held, 64L << 10) << "the decode held " << held / 1024 << " MiB";
    // 16384 x 16384 is 268435456 pixels, four times the limit of 67108864. The message gives the
    // claimed size, so the refusal rests on the header and not on the absent pixels.
    EXPECT_EQ(said, "[launcher] image skipped: " + path + " is 16384x16384 pixels, over the limit of 67108864\n");
}

// The texture fuzz seed with a Huffman table of 300 codes, which stb_image
// 2.27 would write past its arrays.
TEST(LauncherImage, AJpegHuffmanTableOfOver256CodesIsRefused)
{
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(PSX_SOURCE_DIR "/fuzz/corpus/texture_image/huffman_300_codes.jpg", &w, &h);
    EXPECT_EQ(px, nullptr);
    launcher_image_free(px);
}

// Bytes of a 4 x 4 red picture in formats the launcher has no use for,
// laid out as ImageMagick writes them.
std::string red_4x4(const std::string& format)
{
    // The two helpers append the low n bytes of a number, lowest byte first for BMP and highest
    // first for PSD.
    auto le = [](std::string& s, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) s += char(v >> (8 * i) & 0xFF);
    };
    auto be = [](std::string& s, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) s += char(v >> (8 * i) & 0xFF);
    };
    std::string s;
    if (format == "gif") {
        const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x04, 0x00, 0xF0, 0x00,
                                     0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                                     0x00, 0x02, 0x04, 0x84, 0x8F, 0x09, 0x05, 0x00, 0x3B};
        s.assign(reinterpret_cast<const char*>(gif), sizeof gif);
    } else if (format == "bmp") {
        s = "BM";
        // The file size is 54 header bytes plus 48 of pixels: four rows of four 3-byte pixels. A
        // row of 12 bytes is already a multiple of 4, so BMP needs no padding here.
        le(s, 54 + 48, 4), le(s, 0, 4), le(s, 54, 4);
        le(s, 40, 4), le(s, 4, 4), le(s, 4, 4), le(s, 1, 2), le(s, 24, 2);
        le(s, 0, 4), le(s, 48, 4), le(s, 2835, 4), le(s, 2835, 4), le(s, 0, 4), le(s, 0, 4);
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end. BMP stores blue first, so red is the last of the three.
        for (int i = 0; i < 16; ++i) s += std::string("\0\0\xFF", 3);
    } else if (format == "psd") {
        s = "8BPS";
        be(s, 1, 2), be(s, 0, 6), be(s, 3, 2), be(s, 4, 4), be(s, 4, 4), be(s, 8, 2), be(s, 3, 2);
        be(s, 0, 4), be(s, 0, 4), be(s, 0, 4), be(s, 0, 2);
        // The samples lie plane by plane and not pixel by pixel: 16 bytes of full red, then 32
        // zero bytes for green and blue.
        s += std::string(16, '\xFF') + std::string(32, '\0');
    } else if (format == "ppm") {
        s = "P6\n4 4\n255\n";
        for (int i = 0; i < 16; ++i) s += std::string("\xFF\0\0", 3);
    } else if (format == "pgm") {
        s = "P5\n4 4\n255\n" + std::string(16, '\x4C');
    } else if (format == "hdr") {
        s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n";
        for (int i = 0; i < 16; ++i) s += std::string("\x80\0\0\x81", 4);
    }
    // An unknown format name leaves the string empty, which the caller checks before it writes the
    // file.
    return s;
}

// The launcher's pictures are PNG, JPEG and TGA. A picture in any other
// format (stb_image 2.27's GIF, BMP, PSD, HDR and PNM decoders have known
// memory faults) is refused with a line naming it, and no texture.
TEST_F(LauncherWindow, PicturesOnlyInPngJpegOrTgaDecode)
{
    TempDir t;
    const std::string png = t / "small.png";
    write_png(png, 5, 3);
    // One picture for each accepted kind, so the refusals below cannot come from a loader that
    // turns everything down. Each goes through both the plain decoder and the texture path.
    const struct {
        std::string path;
        int w, h;
    } kept[] = {{png, 5, 3},
                {PSX_SOURCE_DIR "/fuzz/corpus/texture_image/20x13_baseline.jpg", 20, 13},
                {PSX_MEMCARD_PICTURE, 148, 164}};
    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "format-check", 320, 240));
    for (const auto& k : kept) {
        int w = 0, h = 0;
        uint8_t* px = launcher_image_load_rgba(k.path.c_str(), &w, &h);
        EXPECT_NE(px, nullptr) << k.path;
        EXPECT_EQ(w, k.w) << k.path;
        EXPECT_EQ(h, k.h) << k.path;
        launcher_image_free(px);
        LauncherTexture tex = launcher_texture_load(k.path.c_str());
        EXPECT_NE(tex.id, 0u) << k.path;
        launcher_texture_free(&tex);
    }
    for (const char* format : {"gif", "bmp", "psd", "ppm", "pgm", "hdr"}) {
        const std::string path = t / (std::string("red.") + format);
        const std::string bytes = red_4x4(format);
        ASSERT_FALSE(bytes.empty()) << format;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        int w = 0, h = 0;
        testing::internal::CaptureStderr();
        uint8_t* px = launcher_image_load_rgba(path.c_str(), &w, &h);
        LauncherTexture tex = launcher_texture_load(path.c_str());
        // The third way in, after the decoder and the plain texture loader. Each must refuse by
        // itself and print its own line, which makes the count of 3 checked below.
        LauncherTexture keyed = launcher_texture_load_colorkey(path.c_str(), 24);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(px, nullptr) << format << " decoded";
        EXPECT_EQ(tex.id, 0u) << format << " made a texture";
        EXPECT_EQ(keyed.id, 0u) << format << " made a keyed texture";
        launcher_image_free(px);
        launcher_texture_free(&tex);
        launcher_texture_free(&keyed);
        const std::string line = "[launcher] image skipped: " + path + " cannot be decoded as a PNG, JPEG or TGA image";
        size_t lines = 0;
        // Restarting one character after a hit finds the following ones; a line that is absent
        // leaves the count at 0.
        for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++lines;
        EXPECT_EQ(lines, 3u) << format << ": " << said;
    }
    launcher_platform_close(&p);
}

TEST_F(LauncherWindow, ImagesAndTextures)
{
    TempDir t;
    const std::string small = t / "small.png", huge = t / "huge.png";
    write_png(small, 5, 3);
    // 4097 x 4097 is 16785409 pixels, well under the decoder's limit of 67108864, so the picture
    // tells the decoder's limit from the smaller one for textures.
    write_png(huge, 4097, 4097);
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(small.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(px[0], 9);
    // The row is 5 pixels wide, so (4, 2) is pixel 14, at byte 56. The writer gave it 4, 2 and 4 ^
    // 2 = 6; with the rows upside down the second value would be 0.
    const uint8_t* p43 = px + 4 * (2 * 5 + 4);  // (4, 2), rows from the top
    EXPECT_EQ(p43[0], 4);
    EXPECT_EQ(p43[1], 2);
    EXPECT_EQ(p43[2], 6);
    EXPECT_EQ(p43[3], 255);
    launcher_image_free(px);
    EXPECT_EQ(launcher_image_load_rgba(t.path().c_str(), &w, &h), nullptr) << "a folder";
    EXPECT_EQ(launcher_image_load_rgba((t / "none.png").c_str(), &w, &h), nullptr);

    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "texture-check", 640, 480));
    launcher_platform_set_icon(&p, small.c_str());
    // A missing icon file must leave the window usable; the texture calls after it run on the same
    // platform object.
    launcher_platform_set_icon(&p, (t / "none.png").c_str());
    LauncherTexture tex = launcher_texture_load(small.c_str());
    EXPECT_NE(tex.id, 0u);
    EXPECT_EQ(tex.w, 5);
    EXPECT_EQ(tex.h, 3);
    launcher_texture_free(&tex);
    // Freeing clears the id, so the object reads as "no texture" and does not keep a name that GL
    // may hand out again.
    EXPECT_EQ(tex.id, 0u);
    LauncherTexture keyed = launcher_texture_load_colorkey(small.c_str(), 0);
    EXPECT_NE(keyed.id, 0u);
    launcher_texture_free(&keyed);
    px = launcher_image_load_rgba(huge.c_str(), &w, &h);
    ASSERT_NE(px, nullptr) << "it decodes";
    launcher_image_free(px);
    const LauncherTexture big = launcher_texture_load(huge.c_str());
    EXPECT_EQ(big.id, 0u) << "but is too many pixels for a texture";
    const uint8_t one[4] = {1, 2, 3, 4};
    LauncherTexture from = launcher_texture_from_rgba(one, 1, 1);
    EXPECT_NE(from.id, 0u);
    launcher_texture_free(&from);
    // Null pixels or a width of 0 give id 0, the same mark for "no texture" that the failed loads
    // return.
    EXPECT_EQ(launcher_texture_from_rgba(nullptr, 1, 1).id, 0u);
    EXPECT_EQ(launcher_texture_from_rgba(one, 0, 1).id, 0u);
    launcher_platform_close(&p);
}

// Debian's Dear ImGui draws on the launcher's context with its OpenGL 3
// backend: a window's title bar shows over the cleared background.
TEST_F(LauncherWindow, ImGuiDrawsOnTheLaunchersContext)
{
    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "imgui-check", 640, 480));
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With a file name set, Dear ImGui would save window positions to the working directory and
    // read them back in a later run.
    io.IniFilename = nullptr;
    // No ImGui platform backend is in use here, so the frame size, which ImGui needs for each
    // frame, is filled in by hand.
    io.DisplaySize = ImVec2((float)p.pixel_w, (float)p.pixel_h);
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    const LauncherGl* gl = launcher_gl();
    LauncherTheme t;
    launcher_theme_for_game(&t, "psx");
    unsigned char title[4] = {0}, outside[4] = {0};
    for (int frame = 0; frame < 2; ++frame) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 120));
        // Focus gives the title bar its active colour, the one that the sample is compared with
        // below.
        ImGui::SetNextWindowFocus();
        ImGui::Begin("probe");
        ImGui::Text("Launcher");
        ImGui::End();
        ImGui::Render();
        gl->Viewport(0, 0, p.pixel_w, p.pixel_h);
        gl->ClearColor(t.background.r, t.background.g, t.background.b, 1);
        gl->Clear(GL_COLOR_BUFFER_BIT);
        // The draw has to come after the clear, which would wipe the window otherwise.
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    // ImGui counts rows from the top and GL from the bottom, so pixel_h - 1 - 6 is the seventh row
    // from the top, inside the title bar. The point (500, 100) is right of the 300-wide window and
    // shows the bare background.
    gl->ReadPixels(150, p.pixel_h - 1 - 6, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, title);
    gl->ReadPixels(500, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    const ImVec4 bar = ImGui::GetStyle().Colors[ImGuiCol_TitleBgActive];
    // The bar is partly transparent, so the expected blue is its colour times its alpha plus the
    // background times the rest; 2 steps are allowed for rounding.
    EXPECT_NEAR(title[2], bar.z * bar.w * 255 + to_byte(t.background.b) * (1 - bar.w), 2.0);
    EXPECT_GT(title[2], to_byte(t.background.b) + 50);
    EXPECT_EQ(outside[0], to_byte(t.background.r));
    EXPECT_EQ(outside[2], to_byte(t.background.b));
    // The backend goes first, because it frees GL objects and needs both the ImGui context and the
    // launcher's GL context for that.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    launcher_platform_close(&p);
}

TEST(LauncherWindowFit, InitialFit)
{
    struct Case {
        int aw, ah, w, h, want_w, want_h;
    };
    // The expected heights are the area less 64, with the width following the asked ratio. For 800
    // x 600 that is 536 and 536 * 1100 / 880 = 670. For 1000 x 700 it is 636 and 795, which is
    // then raised to 820.
    const Case cases[] = {
        {1000, 700, 1100, 880, 820, 636},   // the width is raised to the minimum
        {1920, 1080, 1100, 880, 1100, 880},  // fits already
        {800, 600, 1100, 880, 670, 536},     // limits below the minimums
        {60, 60, 1100, 880, 1100, 880},      // no room at all: kept
        {0, 0, 1100, 880, 1100, 880},
        {2000, 700, 1100, 880, 820, 636},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        launcher_platform_initial_fit(c.aw, c.ah, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.aw << "x" << c.ah;
        EXPECT_EQ(h, c.want_h) << c.aw << "x" << c.ah;
    }
}

TEST(LauncherWindowFit, ColourKey)
{
    // Four pixels in a row: the first sets the key, the second equals it, the third is 1 away in
    // red and the fourth 3 away in each colour. Their alphas are at bytes 3, 7, 11 and 15.
    uint8_t px[4 * 4] = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255, 13, 23, 33, 255};
    uint8_t copy[sizeof px];
    memcpy(copy, px, sizeof px);
    launcher_image_colorkey(copy, 4, 1, 0);
    EXPECT_EQ(copy[3], 0);
    EXPECT_EQ(copy[7], 0);
    EXPECT_EQ(copy[11], 255) << "tolerance 0 keeps a pixel one step away";
    memcpy(copy, px, sizeof px);
    launcher_image_colorkey(copy, 4, 1, -5);
    EXPECT_EQ(copy[11], 255) << "a negative tolerance counts as 0";
    memcpy(copy, px, sizeof px);
    // A tolerance of 3 takes in the fourth pixel, which is exactly 3 away, so the limit itself
    // still counts as a match.
    launcher_image_colorkey(copy, 4, 1, 3);
    EXPECT_EQ(copy[11], 0);
    EXPECT_EQ(copy[15], 0);
}

// The memory-card picture made beside the program: the launcher's loader
// and ImageMagick read the same pixels, top row first, at the 37:41 the
// save panel lays the card out at; its surround is transparent and the
// connector edge is at the top.
TEST(LauncherAssets, MemcardPictureReadsTheSameInImageMagick)
{
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(PSX_MEMCARD_PICTURE, &w, &h);
    ASSERT_NE(px, nullptr) << PSX_MEMCARD_PICTURE;
    // The pixels are copied before the buffer is given back, as the checks below read them long
    // after that.
    std::vector<uint8_t> ours(px, px + (size_t)w * h * 4);
    launcher_image_free(px);
    // Cross-multiplying checks the ratio without rounding: for 148 x 164, 148 * 41 and 164 * 37
    // are both 6068.
    EXPECT_EQ(w * 41, h * 37) << w << "x" << h;
    std::vector<uint8_t> theirs;
    if (FILE* p = popen("convert '" PSX_MEMCARD_PICTURE "' -depth 8 rgba:- 2>/dev/null", "r")) {
        uint8_t buf[65536];
        // The pipe is read to its end before pclose, which waits for the command; a command
        // blocked on a full pipe would not finish.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            theirs.insert(theirs.end(), buf, buf + n);
        EXPECT_EQ(pclose(p), 0);
    }
    // The sizes are compared first and fatally, so a converter that failed or printed nothing is
    // reported as such and not as a difference in pixels.
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_TRUE(theirs == ours);
    auto alpha = [&](int x, int y) { return ours[((size_t)y * w + x) * 4 + 3]; };
    auto luma = [&](int x, int y) {
        const uint8_t* q = &ours[((size_t)y * w + x) * 4];
        return (q[0] + q[1] + q[2]) / 3;
    };
    // Bit 0 of c picks the right edge and bit 1 the bottom, so 0 to 3 visit the four corners.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(alpha(c & 1 ? w - 1 : 0, c & 2 ? h - 1 : 0), 0) << "corner " << c;
    EXPECT_EQ(alpha(w / 2, h / 2), 255);
    EXPECT_LT(luma(w / 2, h / 10), luma(w / 2, h * 9 / 10)) << "the dark connector is at the top";
}

// ---- whole launcher runs ----------------------------------------------------

int g_play_action = LNG_ACTION_LAUNCH;
// These globals are how a test steers the play handler, which gets nothing but the model. They
// last across tests, so a test that changes one puts it back.
const char* g_relaunch_exe = "";
bool g_profile_handoff = false;

// Holds the volume that the model had when Play was handled; -1 says that the handler has not run
// yet.
int g_volume_seen = -1;

// Stands in for the launcher's own Play. It notes the starting volume and then sets 13, a value no
// run starts with, so the caller's settings show afterwards whether the run committed (13) or not.
// The action left in the model is what ends the run.
int play(LauncherModel* m)
{
    g_volume_seen = m->s.volume;
    m->s.volume = 13;
    if (g_profile_handoff) m->profile_handoff = 1;
    snprintf(m->relaunch_exe, sizeof m->relaunch_exe, "%s", g_relaunch_exe);
    m->action = (LngAction)g_play_action;
    return 1;
}

struct RunResult {
    int code;
    std::string out_rom;
    OstrelLauncherCSettings io;
};

int ingest(void*, const char*, char*, size_t) { return 0; }
int fill(void*, OstrelLauncherCNetplayLaunch*) { return 0; }
// The two stubs return 0 and touch nothing. The filled struct is kept at file scope because the
// game record carries a pointer to it through the whole run.
OstrelLauncherCNetplayCallbacks netplay_callbacks()
{
    OstrelLauncherCNetplayCallbacks c{};
    c.ingest_launch = ingest;
    c.fill_launch = fill;
    return c;
}
const OstrelLauncherCNetplayCallbacks kNetplay = netplay_callbacks();

// One launcher run; `fresh` starts the script over even after a launch.
RunResult run_launcher(const std::string& script, const char* config_path, bool fresh = true,
                       const char* platform = "PLAYSTATION", int in_session = 0, const char* assets_dir = nullptr)
{
    const char* initial_rom = "/discs/game.cue";
    // Without this reset the script position of an earlier run is kept, and the text set below is
    // ignored as long as the older script has steps left.
    if (fresh) launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = platform;
    g.in_session = in_session;
    g.theme = "psx";
    g.config_path = config_path;
    g.netplay = &kNetplay;
    RunResult r{};
    r.io.volume = 80;
    // Set on the way in, so that a test can tell a run that dropped the match (0) from one that
    // left the caller's settings alone (1).
    r.io.netplay_launch.enabled = 1;
    // A marker text: it is still there after a run that wrote no disc path.
    char out[512] = "unset";
    r.code = ostrel_launcher_run_window("run-check", &r.io, &g, assets_dir, initial_rom, out, sizeof out);
    r.out_rom = out;
    return r;
}

std::string python(const std::string& code, const std::string& arg)
{
    // On failure the text of the error is returned in place of the result, so the caller's
    // comparison fails with the reason in its message.
    const auto r = psx_test::run({PSX_PYTHON, "-c", code, arg});
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

// The PNG decoder the shot checks use: Python's zlib with the PNG filters
// written out; prints "w h" and then "x,y=rrggbb" for each asked point and
// the number of distinct colours.
const char* kPngProbe =
    "import sys,zlib,struct\n"
    "d=open(sys.argv[1],'rb').read(); p=8; idat=b''\n"
    "while p<len(d):\n"
    "  n,t=struct.unpack('>I4s',d[p:p+8]); c=d[p+8:p+8+n]; p+=12+n\n"
    "  if t==b'IHDR': w,h=struct.unpack('>II',c[:8])\n"
    "  if t==b'IDAT': idat+=c\n"
    "raw=zlib.decompress(idat); row=w*3; prev=bytearray(row); rows=[]\n"
    "for y in range(h):\n"
    "  f=raw[y*(row+1)]; line=bytearray(raw[y*(row+1)+1:(y+1)*(row+1)])\n"
    "  for i in range(row):\n"
    "    a=line[i-3] if i>=3 else 0; b=prev[i]; c=prev[i-3] if i>=3 else 0\n"
    "    if f==1: line[i]=(line[i]+a)&255\n"
    "    elif f==2: line[i]=(line[i]+b)&255\n"
    "    elif f==3: line[i]=(line[i]+(a+b)//2)&255\n"
    "    elif f==4:\n"
    "      pa=abs(b-c); pb=abs(a-c); pc=abs(a+b-2*c)\n"
    "      line[i]=(line[i]+(a if pa<=pb and pa<=pc else b if pb<=pc else c))&255\n"
    "  rows.append(bytes(line)); prev=line\n"
    "seen=set(r[i:i+3] for r in rows for i in range(0,row,3))\n"
    "pts=[tuple(map(int,q.split(','))) for q in sys.argv[2:]]\n"
    "print(w,h,len(seen),' '.join('%d,%d=%s'%(x,y,rows[y][3*x:3*x+3].hex()) for x,y in pts))\n";

std::string png_probe(const std::string& png, const std::vector<std::string>& points)
{
    std::vector<std::string> argv = {PSX_PYTHON, "-c", kPngProbe, png};
    // Each point goes in as an argument of its own, written "x,y", with rows counted from the top
    // as in the PNG.
    argv.insert(argv.end(), points.begin(), points.end());
    const auto r = psx_test::run(argv);
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

// The settings page drawn and shot: pngcheck takes the file at the window's
// pixel size, and the picture is the launcher's, not a cleared frame: the
// bottom-left corner is the theme's background (the backdrop's gradient
// ends there) and the frame holds text and panels in many colours.
TEST_F(LauncherWindow, ScriptShotIsTheDrawnFrame)
{
    TempDir t;
    const std::string png = t / "a.png";
    // Two frames pass before the shot, so the picture is taken from a page that has been laid out
    // and drawn.
    const RunResult r = run_launcher("view:settings;wait:2;shot:" + png + ";quit", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 1);
    const auto check = psx_test::run({"pngcheck", png});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("(820x636, 24-bit RGB"), std::string::npos) << check.output;
    const std::string probe = png_probe(png, {"0,635"});
    int w = 0, h = 0, colours = 0;
    char corner[16] = "";
    // All four values must be read; the literal "0,635=" in the pattern also makes sure that the
    // colour belongs to the point asked for.
    ASSERT_EQ(sscanf(probe.c_str(), "%d %d %d 0,635=%15s", &w, &h, &colours, corner), 4) << probe;
    EXPECT_EQ(w, 820);
    EXPECT_EQ(h, 636);
    EXPECT_GT(colours, 50) << "a drawn page, not a cleared frame";
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    unsigned cr = 0, cg = 0, cb = 0;
    ASSERT_EQ(sscanf(corner, "%2x%2x%2x", &cr, &cg, &cb), 3);
    // The corner is the end of a gradient, not a flat fill, so a difference of 2 is allowed.
    EXPECT_NEAR((int)cr, to_byte(th.background.r), 2);
    EXPECT_NEAR((int)cg, to_byte(th.background.g), 2);
    EXPECT_NEAR((int)cb, to_byte(th.background.b), 2);
    // The window size went to launcher-window.ini beside the config file.
    const auto ini = psx_test::read_file(t / "launcher-window.ini");
    EXPECT_EQ(std::string(ini.begin(), ini.end()),
              "# Launcher dimensions in logical UI units.\nlogical_width=820\nlogical_height=636\n");
    // Quit commits the settings but drops any netplay match.
    EXPECT_EQ(r.io.netplay_launch.enabled, 0);
    EXPECT_EQ(r.out_rom, "unset");
}

TEST_F(LauncherWindow, ReturnCodesOfARun)
{
    TempDir t;
    launcher_debug_set_play_handler(play);
    char exe[512];

    g_play_action = LNG_ACTION_LAUNCH;
    RunResult r = run_launcher("play", (t / "config.ini").c_str());
    // The codes checked in this test are 0 for a launch, 1 for quit, 3 for a relaunch and 4 for a
    // profile hand-off.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out_rom, "/discs/game.cue");
    EXPECT_EQ(r.io.volume, 13) << "a launch commits the settings";

    g_play_action = LNG_ACTION_RELAUNCH;
    r = run_launcher("play", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 3);
    // The code alone does not promise a path: the model's relaunch_exe was empty, so the getter
    // returns 0 and the caller has to check it.
    EXPECT_EQ(ostrel_launcher_relaunch_exe(exe, sizeof exe), 0) << "no executable named";
    g_relaunch_exe = "/opt/game/rebuilt";
    r = run_launcher("play", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 3);
    ASSERT_EQ(ostrel_launcher_relaunch_exe(exe, sizeof exe), 1);
    EXPECT_STREQ(exe, "/opt/game/rebuilt");
    EXPECT_EQ(ostrel_launcher_relaunch_exe(nullptr, 10), 0);
    g_relaunch_exe = "";

    g_play_action = LNG_ACTION_QUIT;
    // The handler still sets QUIT, which by itself would give 1; the hand-off flag takes
    // precedence and turns the result into 4.
    g_profile_handoff = true;
    r = run_launcher("play", (t / "config.ini").c_str());
    g_profile_handoff = false;
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.io.volume, 80) << "a profile hand-off commits nothing";
    EXPECT_EQ(r.io.netplay_launch.enabled, 1);
    EXPECT_EQ(ostrel_launcher_relaunch_exe(exe, sizeof exe), 0) << "cleared by the next run";

    // A script that launched goes on where it stopped at the next start.
    g_play_action = LNG_ACTION_LAUNCH;
    // The launch ends the run after the first step and leaves "quit" waiting. The next call passes
    // fresh as false, so "play" is not looked at and the leftover "quit" ends that run with 1.
    r = run_launcher("play;quit", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 0);
    r = run_launcher("play", (t / "config.ini").c_str(), false);
    EXPECT_EQ(r.code, 1) << "the rest of the first script, not the new one";

    r = run_launcher("view:settings;wait:1", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 1) << "a script that ends quits";
    // The handler is kept for the process, so it is taken out here; the last run then shows that a
    // refused Play leaves the script to run out and quit.
    launcher_debug_set_play_handler(nullptr);
    r = run_launcher("play", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 1) << "Play without a handler is refused";
}

TEST_F(LauncherWindow, ConsoleSettingsFileAroundARun)
{
    TempDir t;
    const std::string ini = t / "config.ini";
    launcher_debug_set_play_handler(play);
    // Quitting is enough for this test, since a quit commits the volume of 13 that the handler
    // sets.
    g_play_action = LNG_ACTION_QUIT;
    struct Case {
        const char* platform;
        int in_session;
        int seen;          // the volume the model started with
        const char* file;  // config.ini afterwards
    };
    // The run starts with volume 80 and the file says 40, so the volume seen tells which source
    // was used. A session keeps the caller's 80 but still writes 13 on the way out.
    const Case cases[] = {
        {"SUPER NINTENDO", 0, 40, "# mine\n[Sound]\nVolume = 13\n"},
        {"SUPER NINTENDO", 1, 80, "# mine\n[Sound]\nVolume = 13\n"},  // not read, still saved
        {"PLAYSTATION", 0, 80, "# mine\n[Sound]\nVolume = 40\n"},     // no such file for this console
    };
    for (const Case& c : cases) {
        // Written afresh for each case, because the run before may have saved 13 into it. The
        // leading comment line has to survive the save.
        psx_test::write_text(ini, "# mine\n[Sound]\nVolume = 40\n");
        const RunResult r = run_launcher("play", ini.c_str(), true, c.platform, c.in_session);
        EXPECT_EQ(r.code, 1) << c.platform;
        EXPECT_EQ(g_volume_seen, c.seen) << c.platform << " " << c.in_session;
        EXPECT_EQ(r.io.volume, 13) << "quitting still commits";
        const auto bytes = psx_test::read_file(ini);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.file) << c.platform << " " << c.in_session;
    }
    launcher_debug_set_play_handler(nullptr);
}

TEST_F(LauncherWindow, RunOnTheHostsWindow)
{
    TempDir t;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* plain = SDL_CreateWindow("host-plain", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(plain, nullptr);
    LauncherPlatform p;
    EXPECT_FALSE(launcher_platform_open_on_window(&p, plain)) << "a window without OpenGL";
    SDL_DestroyWindow(plain);

    // SDL reads these attributes when it creates the window and its context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* host = SDL_CreateWindow("host-game", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    SDL_GLContext host_gl = SDL_GL_CreateContext(host);
    ASSERT_NE(host_gl, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(host, host_gl);

    // Tells the launcher that SDL belongs to the host, so its close must not shut SDL down under
    // the host's window.
    ostrel_launcher_set_preserve_sdl(1);
    setenv("LNG_SCRIPT", "wait:1;quit", 1);
    launcher_debug_init_script("");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.config_path = nullptr;
    // The game record keeps only the pointer, so the string needs a name that outlives the run; a
    // temporary's text would be gone at the end of the statement.
    const std::string config = t / "config.ini";
    g.config_path = config.c_str();
    OstrelLauncherCSettings io{};
    char out[64] = "";
    // The launcher borrows the window. It must hand back the host's context as current and stop
    // just what it started itself, which the checks below look at one by one.
    EXPECT_EQ(ostrel_launcher_run_on_window(host, nullptr, &io, &g, nullptr, nullptr, out, sizeof out), 1);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), host_gl) << "the host's context is current again";
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_VIDEO)) << "the host's SDL stays up";
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_GAMECONTROLLER)) << "what the launcher started is stopped";
    EXPECT_FALSE(std::filesystem::exists(t / "launcher-window.ini")) << "no size file on a borrowed window";
    // The context goes before its window, and SDL is stopped last, once nothing made by it is
    // left.
    SDL_GL_DeleteContext(host_gl);
    SDL_DestroyWindow(host);
    ostrel_launcher_set_preserve_sdl(0);
    SDL_Quit();
}

TEST_F(LauncherWindow, RunsThatOpenNoWindow)
{
    TempDir t;
    // A netplay hand-off of an empty record: quit, status beside it, variable gone.
    const std::string record = t / "match.json";
    psx_test::write_text(record, "");
    setenv("OSTREL_NETPLAY_LAUNCH", record.c_str(), 1);
    // The script would quit with 1 as well, so the code proves little here; the status file and
    // the absent size file show that the record ended the run before any window.
    RunResult r = run_launcher("quit", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(python("import json,sys; d=json.load(open(sys.argv[1])); print(d['ok'], d['why'])", record + ".status"),
              "False the launch record " + record + " is empty or too large\n");
    // A variable left in place would make the next run, or a program started from this one, take
    // up the same record again.
    const char* left = getenv("OSTREL_NETPLAY_LAUNCH");
    EXPECT_TRUE(!left || !*left);
    EXPECT_EQ(r.io.volume, 80) << "a failed hand-off leaves the settings";
    EXPECT_FALSE(std::filesystem::exists(t / "launcher-window.ini")) << "no window was opened";

    // The picker self-test runs instead of the launcher.
    setenv("OSTREL_UI_PICKER_SELFTEST", "1", 1);
    // Copied into a string because setenv may replace the storage that getenv pointed at. With
    // PATH set to a folder holding no programs, no outside picker can be found and the built-in
    // one must be reported.
    const std::string old_path = getenv("PATH");
    setenv("PATH", t.path().c_str(), 1);
    testing::internal::CaptureStdout();
    r = run_launcher("quit", (t / "config.ini").c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("OSTREL_UI_PICKER_SELFTEST");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(printed.find("[picker-selftest] builtin_fallback=yes"), std::string::npos) << printed;

    // No video: the window cannot open.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    // A window that cannot open gives 2 and leaves the caller's settings at 80. The driver name
    // needs no reset here, as SetUp sets it again for the next test.
    r = run_launcher("quit", (t / "config.ini").c_str());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.io.volume, 80);
    EXPECT_FALSE(std::filesystem::exists(t / "launcher-window.ini"));
    EXPECT_EQ(ostrel_launcher_run_on_window(nullptr, "t", &r.io, nullptr, nullptr, nullptr, nullptr, 0), 2);
}

TEST(LauncherWindowSizeFile, ReadAndWrite)
{
    TempDir t;
    char path[64];
    EXPECT_EQ(launcher_window_size_path("", path, sizeof path), 0);
    EXPECT_EQ(launcher_window_size_path("/a/b/config.ini", path, 24), 0) << "directory plus 20 does not fit";
    // "/a/b/" is 5 characters and the file name 19, so with the terminating zero 25 bytes are
    // needed and 24 are one too few.
    ASSERT_EQ(launcher_window_size_path("/a/b/config.ini", path, 25), 1);
    EXPECT_STREQ(path, "/a/b/launcher-window.ini");
    ASSERT_EQ(launcher_window_size_path("C:\\g\\config.ini", path, sizeof path), 1);
    EXPECT_STREQ(path, "C:\\g\\launcher-window.ini");
    ASSERT_EQ(launcher_window_size_path("config.ini", path, sizeof path), 1);
    EXPECT_STREQ(path, "launcher-window.ini");

    struct Case {
        const char* text;
        int w, h;
    };
    // Width and height count as a pair: one that is absent, out of range or badly written leaves
    // both at 1100 x 880. Blanks or a carriage return after the number are fine, a blank before
    // the key is not, and the last line for a key wins.
    const Case cases[] = {
        {"logical_width=150\nlogical_height=700\n", 1100, 880},
        {"logical_width=1200 \nlogical_height=700\r\n", 1200, 700},
        {"logical_width=1200abc\nlogical_height=700\n", 1100, 880},
        {"logical_width=1200\n", 1100, 880},
        {"logical_width=900\nlogical_height=700\nlogical_width=1000\n", 1000, 700},
        {" logical_width=900\nlogical_height=700\n", 1100, 880},
        {"logical_width=16385\nlogical_height=700\n", 1100, 880},
        {"logical_width=99999999999999999999\nlogical_height=700\n", 1100, 880},
    };
    const std::string file = t / "launcher-window.ini";
    for (const Case& c : cases) {
        psx_test::write_text(file, c.text);
        // Load changes the values only on success, so each round has to start again from the
        // defaults.
        int w = 1100, h = 880;
        launcher_window_size_load(file.c_str(), &w, &h);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    // A line past 255 characters is not read, and the next line still is.
    psx_test::write_text(file, "logical_width=900" + std::string(300, ' ') + "\nlogical_width=950\nlogical_height=640\n");
    int w = 1100, h = 880;
    launcher_window_size_load(file.c_str(), &w, &h);
    EXPECT_EQ(w, 950);
    EXPECT_EQ(h, 640);
    // A folder in its place is refused.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    w = 1100;
    // h still holds 640 from the read before; the width alone, set back to 1100, shows whether the
    // folder was refused.
    launcher_window_size_load(file.c_str(), &w, &h);
    EXPECT_EQ(w, 1100);
    std::filesystem::remove(file);

    // 199 is too small a width to save, and the refusal leaves no file at all.
    launcher_window_size_save(file.c_str(), 199, 700);
    EXPECT_FALSE(std::filesystem::exists(file));
    launcher_window_size_save(file.c_str(), 1300, 900);
    // Starting from 0 proves that the numbers come from the file and not from what was saved.
    w = h = 0;
    launcher_window_size_load(file.c_str(), &w, &h);
    EXPECT_EQ(w, 1300);
    EXPECT_EQ(h, 900);
}

// With no room for the file (as on a full disk) the save says which file
// and why in one line, and the size saved before stays.
TEST(LauncherWindowSizeFile, FailedSaveIsTold)
{
    TempDir t, logs;
    const std::string file = t / "launcher-window.ini";
    launcher_window_size_save(file.c_str(), 1300, 900);
    const std::vector<uint8_t> before = psx_test::read_file(file);
    std::string told;
    const int r = psx_test::run_with_file_cap_told(0, logs / "log.txt", &told, [&] {
        launcher_window_size_save(file.c_str(), 1400, 1000);
        return 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(told, "[launcher] Could not save " + file + ": " + strerror(EFBIG) + "\n");
    // The old bytes can stay whole only if the new size is not written straight over them.
    EXPECT_EQ(psx_test::read_file(file), before);
}

}  // namespace

// ---- the front end's frame loop -------------------------------------------

namespace shell {

// What the host frame hook keeps of each drawn frame: the state of the model at that moment, so a
// test can go through a finished run frame by frame.
struct Frame {
    int launch_pending;
    int action;
    std::string play;
    bool enabled;
};
std::vector<Frame> g_frames;
// A count of -1 means that the atlas was not read, which is different from 0, an atlas read
// without a coloured pixel.
int g_atlas_coloured = -1, g_atlas_area = 0;
bool g_read_atlas = false;

void record(void*, void* model, void*, unsigned phase)
{
    // The hook is called in more than one phase; keeping a single phase gives one record per
    // frame, which the frame counts in the tests rely on.
    if (!model || phase != 1) return;
    LauncherModel* m = static_cast<LauncherModel*>(model);
    g_frames.push_back({m->launch_pending, m->action, play_label(m), play_enabled(m)});
    // The atlas is read once, from the fourth frame on, which leaves the first frames time to
    // notice the emoji and build the sprite. The result no longer being -1 stops further reads.
    if (!g_read_atlas || g_frames.size() < 4 || g_atlas_coloured >= 0) return;
    // The font atlas as the GPU has it, read back with glGetTexImage.
    using GetTexImage = void(APIENTRY*)(GLenum, GLint, GLenum, GLenum, void*);
    const auto get = reinterpret_cast<GetTexImage>(SDL_GL_GetProcAddress("glGetTexImage"));
    const ImGuiIO& io = ImGui::GetIO();
    int x = 0, y = 0, w = 0, h = 0;
    // When the sprite has no rectangle yet, the count stays -1 and the next frame tries again.
    if (!get || !emoji_sprite_atlas_rect(0, &x, &y, &w, &h)) return;
    const int tw = io.Fonts->TexWidth, th = io.Fonts->TexHeight;
    std::vector<unsigned char> px((size_t)tw * (size_t)th * 4);
    const LauncherGl* gl = launcher_gl();
    gl->BindTexture(GL_TEXTURE_2D, (GLuint)(intptr_t)io.Fonts->TexID);
    // With an alignment of 1 the rows come back without padding, which the index below counts on.
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int coloured = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) {
            const unsigned char* p = &px[((size_t)yy * (size_t)tw + (size_t)xx) * 4];
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            // A pixel counts when it is more than half opaque and its strongest and weakest
            // channels are over 60 apart; white or grey glyphs have equal channels and do not
            // count.
            if (p[3] > 128 && hi - lo > 60) ++coloured;
        }
    g_atlas_coloured = coloured;
    g_atlas_area = w * h;
}

// Accepts any disc, whatever its contents, so that a one-line cue sheet is enough to enable Play.
int verified(const char*, OstrelLauncherCDiscVerify* out)
{
    out->verdict = 1;
    out->netplay_ok = 1;
    strcpy(out->serial, "SLUS-00001");
    strcpy(out->disc_fp, "ab");
    return 1;
}

int bios_refused(void*, const char*, const char*, OstrelLauncherCBiosVerify* out)
{
    memset(out, 0, sizeof *out);
    // The return value of 1 says that the check was carried out, and ok = 0 is its answer. The two
    // must not be mixed up: this is a refusal, not a failed call.
    out->ok = 0;
    snprintf(out->detail, sizeof out->detail, "This BIOS does not start this disc.");
    return 1;
}

struct Run {
    int code;
    std::string err;
};

Run run(const std::string& script, const char* name, const std::string& disc, int in_session = 0,
        bool refuse_bios = false)
{
    // Each run starts its own script over, even when the one before ended by a launch with steps
    // left.
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    // The tests compare labels such as "PLAY" and "RESUME", so the language cannot be left to the
    // system's locale.
    launcher_i18n_set_language("en");
    OstrelLauncherCGameInfo g{};
    g.name = name;
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.in_session = in_session;
    g.disc_verify = verified;
    if (refuse_bios) {
        g.has_bios = 1;
        g.bios_verify_for_rom = bios_refused;
    }
    OstrelLauncherCSettings io{};
    char out[512] = "";
    g_frames.clear();
    // The hook is set just for this run and taken out below, so windows opened by other tests do
    // not add to the frames.
    ostrel_launcher_set_host_frame_hook(record, nullptr);
    testing::internal::CaptureStderr();
    Run r;
    r.code = ostrel_launcher_run_window("shell-check", &io, &g, nullptr, disc.empty() ? nullptr : disc.c_str(), out,
                                        sizeof out);
    r.err = testing::internal::GetCapturedStderr();
    ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
    return r;
}

}  // namespace shell

// Play pressed on the dashboard through the keyboard (the Play button holds
// the window's default focus; LNG_NAV_ALWAYS shows the navigation cursor
// from the start): the next frame shows "Launching...", the one after ends
// the loop with LAUNCH: exactly two frames after the press.
TEST_F(LauncherWindow, PlayOnTheDashboardLaunchesTwoFramesLater)
{
    TempDir t;
    const std::string disc = t / "game.cue";
    // The disc file has to exist, but its contents do not matter, as the verifier stub accepts it.
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    setenv("LNG_NAV_ALWAYS", "1", 1);
    const shell::Run r = shell::run("wait:2;key:space;wait:30;quit", "Play Check", disc);
    unsetenv("LNG_NAV_ALWAYS");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto& f = shell::g_frames;
    // The size of the list stands for "not found", so a press that did not happen fails at the
    // check below and not with a wrong index.
    size_t pressed = f.size();
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i].launch_pending == LNG_LAUNCH_ANNOUNCE) {
            pressed = i;
            break;
        }
    ASSERT_FALSE(f.empty());
    ASSERT_TRUE(f[0].enabled) << "Play is disabled";
    ASSERT_LT(pressed, f.size()) << "Play was never pressed";
    EXPECT_EQ(f.size() - 1 - pressed, 2u) << "frames drawn after the press";
    // Fatal on purpose: the lines after it index pressed + 1 and pressed + 2. If the press shows
    // in frame 4, frame 5 announces, frame 6 carries the launch and the list ends with 7 entries.
    ASSERT_EQ(f.size(), pressed + 3);
    EXPECT_EQ(f[pressed + 1].play, "Launching...");
    EXPECT_EQ(f[pressed + 1].action, LNG_ACTION_NONE);
    EXPECT_EQ(f[pressed + 2].action, LNG_ACTION_LAUNCH);
    for (size_t i = 0; i < pressed; ++i) EXPECT_EQ(f[i].play, "PLAY") << i;
}

// Without a disc Play is disabled: the same key press launches nothing.
TEST_F(LauncherWindow, PlayWithoutADiscDoesNothing)
{
    // An empty disc name is passed on as null, so no disc is chosen; the script then reaches its
    // own "quit", hence the code of 1.
    const shell::Run r = shell::run("wait:2;key:space;wait:3;quit", "No Disc", "");
    EXPECT_EQ(r.code, 1);
    for (const auto& f : shell::g_frames) {
        EXPECT_FALSE(f.enabled);
        EXPECT_EQ(f.launch_pending, LNG_LAUNCH_IDLE);
    }
}

// A label holding an emoji: its sprite reaches the font atlas in colour.
TEST_F(LauncherWindow, EmojiLabelPutsAColouredSpriteInTheAtlas)
{
    ASSERT_STREQ(ostrel_emoji_backend_name(), "freetype") << "fonts-noto-color-emoji is needed";
    shell::g_read_atlas = true;
    shell::g_atlas_coloured = -1;
    // Six frames are waited for because the hook reads the atlas from the fourth on. The bytes F0
    // 9F 98 80 are one emoji in UTF-8.
    const shell::Run r = shell::run("wait:6;quit", "Emoji \xF0\x9F\x98\x80 Game", "");
    shell::g_read_atlas = false;
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(emoji_sprite_count(), 1u);
    EXPECT_EQ(emoji_sprite_at(0)->seq, "\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji_sprite_at(0)->cp, 0xE000);
    ASSERT_GE(shell::g_atlas_coloured, 0) << "the sprite had no rectangle in the atlas";
    // Asks for more than a quarter of the sprite's rectangle to be coloured, which leaves room for
    // its transparent corners.
    EXPECT_GT(shell::g_atlas_coloured * 4, shell::g_atlas_area) << shell::g_atlas_coloured << " of "
                                                                 << shell::g_atlas_area;
}

// Closing the launcher opened from the running game returns to it (LAUNCH)
// when the launch commit holds; when it fails the window stays open once on
// the Mods page with the reason, and the next close quits.
TEST_F(LauncherWindow, CloseInSessionCommitsOrSaysWhyNot)
{
    setenv("LNG_SMOKE_FRAMES", "1", 1);
    // The smoke limit asks for the close after one frame, long before the script's 50 waits are
    // over, so the script's "quit" has no part in the result.
    shell::Run r = shell::run("wait:50;quit", "Session", "", 1);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(shell::g_frames.size(), 1u);
    // The same close with a BIOS check that says no: the commit fails, and the frame added to show
    // the reason brings the count to 2.
    r = shell::run("wait:50;quit", "Session", "", 1, true);
    unsetenv("LNG_SMOKE_FRAMES");
    EXPECT_EQ(r.code, 1) << "a failed commit is not reported as a return to the game";
    EXPECT_NE(r.err.find("[launcher] close refused: the launch commit failed: "), std::string::npos) << r.err;
    EXPECT_EQ(shell::g_frames.size(), 2u) << "one more frame shows the reason";
}

// Run as a child by the test below, with the variables it sets.
TEST(LauncherWindowChild, SmokeRun)
{
    if (!getenv("LNG_SHELL_CHILD")) GTEST_SKIP() << "runs as a child of SmokeFramesEndWithQuit";
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    OstrelLauncherCSettings io{};
    char out[64] = "";
    const int code = ostrel_launcher_run_window("smoke-check", &io, &g, nullptr, nullptr, out, sizeof out);
    // The parent cannot see the return code directly, so it looks for this line in the child's
    // output.
    printf("child code %d\n", code);
}

// LNG_SMOKE_FRAMES=1: one frame, then QUIT (code 1), with the boot-timing
// marks in the order a run passes them (a child process, as the timing
// switch is read once per process).
TEST_F(LauncherWindow, SmokeFramesEndWithQuitAndTimingMarksInOrder)
{
    char exe[4096];
    // readlink does not add a terminating zero, so one byte is held back and the zero is put in by
    // hand.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    setenv("LNG_SHELL_CHILD", "1", 1);
    setenv("LNG_SMOKE_FRAMES", "1", 1);
    setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
    // A script inherited by the child could end the run before the smoke limit does.
    unsetenv("LNG_SCRIPT");
    const auto r = psx_test::run({exe, "--gtest_filter=LauncherWindowChild.SmokeRun"});
    unsetenv("LNG_SHELL_CHILD");
    unsetenv("LNG_SMOKE_FRAMES");
    unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    EXPECT_NE(r.output.find("child code 1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[oui] color emoji backend: freetype; flags: provider\n"), std::string::npos) << r.output;
    const char* marks[] = {"oui:run_window:enter", "oui:model+binds_ready", "oui:backend_run:begin",
                           "oui:imgui_gl_ready",   "oui:textures_loaded",   "oui:fonts_built",
                           "oui:first_swap",       "oui:action_requested",  "oui:input_closed",
                           "oui:backend_closed",   "oui:platform_closed"};
    size_t at = 0;
    for (const char* mark : marks) {
        // Each search starts behind the mark found before, so a mark printed too early is not
        // found and the order is checked together with the presence.
        const size_t found = r.output.find(std::string("ms  ") + mark + "\n", at);
        ASSERT_NE(found, std::string::npos) << mark << " missing or out of order in\n" << r.output;
        at = found + 1;
    }
    size_t first_swaps = 0;
    for (size_t p = r.output.find("oui:first_swap"); p != std::string::npos; p = r.output.find("oui:first_swap", p + 1))
        ++first_swaps;
    // The mark belongs to the first swap alone; the ordered search above would not notice a second
    // one.
    EXPECT_EQ(first_swaps, 1u);
}

namespace loading {

// The script of one loading run: after answer_at calls the poll returns answer, before that 0,
// which means carry on. The two counters tell the test afterwards what the window did.
struct Poll {
    int calls = 0;
    int cancels_seen = 0;
    int answer_at = 5;
    int answer = 3;
    bool quit_at_2 = false;
};

int poll(void* ctx, int cancel, char* status, size_t cap)
{
    Poll* p = static_cast<Poll*>(ctx);
    ++p->calls;
    for (size_t i = 0; i < cap; ++i)
        if (status[i]) return -100;  // the buffer must arrive zeroed
    if (cancel) {
        ++p->cancels_seen;
        return 7;
    }
    if (p->quit_at_2 && p->calls == 2) {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        // The quit event comes from inside the second poll, so the window can first handle it
        // after that call and must bring it back as cancel on a later one.
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
    if (p->calls == 2) snprintf(status, cap, "Reading the disc");
    return p->calls >= p->answer_at ? p->answer : 0;
}

int g_null_model_frames;
void count(void*, void* model, void*, unsigned phase)
{
    if (!model && phase == 1) ++g_null_model_frames;
}

}  // namespace loading

// The loading window: the host's answer ends it and is its result; a close
// request reaches the host as cancel_requested; no poll gives -1.
TEST_F(LauncherWindow, LoadingWindowEndsWithThePollsAnswer)
{
    EXPECT_EQ(ostrel_launcher_run_loading("Loading", nullptr, nullptr, nullptr, nullptr), -1);
    OstrelLauncherCGameInfo g{};
    g.theme = "psx";
    loading::Poll p;
    loading::g_null_model_frames = 0;
    ostrel_launcher_set_host_frame_hook(loading::count, nullptr);
    EXPECT_EQ(ostrel_launcher_run_loading("Loading", &g, nullptr, loading::poll, &p), 3);
    EXPECT_EQ(p.calls, 5);
    EXPECT_EQ(p.cancels_seen, 0);
    // Five polls but four frames: the fifth poll brings the answer 3, and the window ends without
    // drawing again.
    EXPECT_EQ(loading::g_null_model_frames, 4) << "the hook sees each drawn frame, without a model";
    loading::Poll q;
    q.quit_at_2 = true;
    q.answer_at = 1000;
    EXPECT_EQ(ostrel_launcher_run_loading("Loading", &g, nullptr, loading::poll, &q), 7);
    EXPECT_EQ(q.cancels_seen, 1);
    // Call 2 pushes the quit event and call 3 gets it as a cancel, which answers 7. With answer_at
    // at 1000 nothing else could have ended the window so soon.
    EXPECT_EQ(q.calls, 3);
    ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
}

// Box art and a pad picture named by a directory or a FIFO are passed over,
// each with a line naming it and why, in the loading window and in the
// launcher's. Each runs in a child under an alarm: opening a FIFO without a
// writer waits for ever.
TEST_F(LauncherWindow, PicturesThatAreNoRegularFilesArePassedOver)
{
    TempDir t;
    const std::string root = t.path().string(), err = t / "stderr.txt", config = t / "config.ini";
    std::filesystem::create_directories(t.path() / "assets" / "img");
    const std::string box = root + "/assets/img/boxart.tga", pad = root + "/assets/img/pad.tga";
    const struct {
        const char* kind;
        const char* why;
    } cases[] = {{"directory", " is a directory"}, {"fifo", " is not a regular file (a FIFO)"}};
    for (const auto& c : cases) {
        for (const std::string& path : {box, pad}) {
            // The path may hold a folder or a FIFO from the round before, and neither mkfifo nor
            // create_directory would replace it.
            std::filesystem::remove_all(path);
            if (c.kind[0] == 'd')
                std::filesystem::create_directory(path);
            else
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        for (const bool loading_window : {true, false}) {
            const std::string which = std::string(c.kind) + (loading_window ? ", loading window" : ", launcher");
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // A launcher that blocks on the FIFO is killed by the alarm after 20 seconds,
                // which the parent sees as death by signal and not as a hung test program.
                alarm(20);
                // Mode "w" empties the file for each child, so a line left by an earlier one
                // cannot satisfy the checks.
                if (!freopen(err.c_str(), "w", stderr)) _exit(3);
                bool ok = true;
                if (loading_window) {
                    OstrelLauncherCGameInfo g{};
                    g.theme = "psx";
                    loading::Poll p;
                    ok = ostrel_launcher_run_loading("Loading", &g, root.c_str(), loading::poll, &p) == 3;
                } else {
                    run_launcher("quit", config.c_str(), true, "PLAYSTATION", 0, root.c_str());
                }
                // _exit does not flush stdio, so the redirected messages are pushed out first.
                fflush(stderr);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << which << (WIFSIGNALED(status) ? ": the child was killed" : ": the window failed");
            std::ifstream in(err);
            const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(said.find("[launcher] image skipped: " + box + c.why + "\n"), std::string::npos)
                << which << ": " << said;
            // Just the box art is expected from the loading window; the pad picture's line is
            // asked of the launcher alone.
            if (!loading_window) {
                EXPECT_NE(said.find("[launcher] image skipped: " + pad + c.why + "\n"), std::string::npos)
                    << which << ": " << said;
            }
        }
    }
}

// At a display scale of 2 (X11 here reports pixels as window units, so the
// logical size halves) the page is laid out in logical units and drawn
// over the whole pixel frame: the Play button lands near its bottom right.
TEST_F(LauncherWindow, ScaledWindowDrawsOverItsWholePixelFrame)
{
    TempDir t;
    const std::string png = t / "scaled.png";
    setenv("LNG_FORCE_SCALE", "2", 1);
    const shell::Run r = shell::run("wait:3;shot:" + png + ";quit", "Scaled", "");
    unsetenv("LNG_FORCE_SCALE");
    EXPECT_EQ(r.code, 1);
    const auto check = psx_test::run({"pngcheck", png});
    ASSERT_EQ(check.status, 0) << check.output;
    // The disabled Play button (panel colours, 210 x 46 logical, so 420 x 92
    // pixels) ends 16 logical units inside the right edge: sample inside it.
    const std::string probe = png_probe(png, {"720,530"});
    int w = 0, h = 0, colours = 0;
    ASSERT_EQ(sscanf(probe.c_str(), "%d %d %d", &w, &h, &colours), 3) << probe;
    EXPECT_EQ(w, 820);
    EXPECT_EQ(h, 636);
    // Skips the 8 characters of "720,530=" and takes the six hex digits. The button ends 32 pixels
    // inside the edge, at 788, and is 420 wide, so 720 is well within it. Drawn without the scale,
    // the page would fill just a quarter of the frame and leave this point bare.
    const std::string at = probe.substr(probe.find("720,530=") + 8, 6);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    unsigned cr = 0, cg = 0, cb = 0;
    ASSERT_EQ(sscanf(at.c_str(), "%2x%2x%2x", &cr, &cg, &cb), 3);
    const int bg = to_byte(th.background.b);
    EXPECT_GT((int)cb, bg + 4) << "the button, not the backdrop, at " << at;
}

namespace prep {

// Atomic because the job and the frame hook run at the same time: the job loops until the hook,
// called by the window's frames, lets it go.
std::atomic<bool> g_release{false};
int g_frames_preparing, g_frames_closing;

// A job that ends only when told to, so the test decides how long the preparation lasts. It sleeps
// 2 ms per round, and its result is a path that need not exist.
int slow_job(const char*, char* out, size_t out_cap, char*, size_t, OstrelLauncherCPrepareProgressFn progress, void* ctx)
{
    while (!g_release.load()) {
        if (progress) progress(ctx, -1.0f, "working");
        usleep(2000);
    }
    snprintf(out, out_cap, "/prepared/system.img");
    return 1;
}

void watch(void*, void* model, void* platform, unsigned phase)
{
    if (!model || phase != 1) return;
    const LauncherModel* m = static_cast<const LauncherModel*>(model);
    const LauncherPlatform* p = static_cast<const LauncherPlatform*>(platform);
    if (!m->setup_preparing) return;
    ++g_frames_preparing;
    // Releases the job after five frames drawn with the close already asked for. A loop that ended
    // at the request would not get there, and g_release would still be false when the test checks
    // it.
    if (p->should_quit && ++g_frames_closing >= 5) g_release = true;
}

}  // namespace prep

// While a preparation job runs its progress replaces the pages and the loop
// does not end on its own: a script step that falls due asks to close, and
// the window closes (QUIT) once the job has ended.
TEST_F(LauncherWindow, PreparationHoldsTheLoopUntilItEnds)
{
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", "media:/discs/system.img;wait:4;quit", 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.system_media_title = "System media";
    g.prepare_with_progress = prep::slow_job;
    OstrelLauncherCSettings io{};
    // The counters and the flag are file-wide, so they are reset before the run; a flag left true
    // would end the job at once.
    char out[256] = "";
    prep::g_release = false;
    prep::g_frames_preparing = prep::g_frames_closing = 0;
    ostrel_launcher_set_host_frame_hook(prep::watch, nullptr);
    const int code = ostrel_launcher_run_window("prep-check", &io, &g, nullptr, nullptr, out, sizeof out);
    ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(prep::g_release.load()) << "the loop ended before the job";
    EXPECT_GE(prep::g_frames_closing, 5);
    // More preparing frames than closing ones means that some were drawn before the script's step
    // asked to close.
    EXPECT_GT(prep::g_frames_preparing, prep::g_frames_closing) << "frames were drawn before the close";
}

// The dashboard stacks its panels below 820 logical units and puts them
// side by side from 820 on: under the game panel's left column sits the
// controllers panel when narrow and the bare backdrop when wide.
TEST_F(LauncherWindow, DashboardStacksBelow820Units)
{
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    struct Case {
        int width;
        bool stacked;
    };
    // The two widths lie on either side of the limit, so an error of one unit in the comparison
    // fails one of the cases.
    for (const Case c : {Case{819, true}, Case{820, false}}) {
        TempDir t;
        const std::string png = t / "dash.png";
        const shell::Run r =
            shell::run("size:" + std::to_string(c.width) + "x640;wait:3;shot:" + png + ";quit", "Layout", "");
        EXPECT_EQ(r.code, 1);
        const std::string probe = png_probe(png, {"200,226"});
        int w = 0, h = 0, colours = 0;
        ASSERT_EQ(sscanf(probe.c_str(), "%d %d %d", &w, &h, &colours), 3) << probe;
        ASSERT_EQ(w, c.width);
        unsigned cr = 0, cg = 0, cb = 0;
        ASSERT_EQ(sscanf(probe.substr(probe.find("200,226=") + 8).c_str(), "%2x%2x%2x", &cr, &cg, &cb), 3);
        // The point counts as panel when each channel is within 3 steps of the theme's panel
        // colour, which absorbs rounding and blending.
        const bool panel = std::abs((int)cr - to_byte(th.panel.r)) <= 3 && std::abs((int)cg - to_byte(th.panel.g)) <= 3 &&
                           std::abs((int)cb - to_byte(th.panel.b)) <= 3;
        EXPECT_EQ(panel, c.stacked) << c.width << " units: " << probe;
    }
}

// During a session Play reads RESUME and hands off in the frame it is
// pressed, without the announcement frame.
TEST_F(LauncherWindow, ResumeDuringASessionHandsOffAtOnce)
{
    TempDir t;
    const std::string disc = t / "game.cue";
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    setenv("LNG_NAV_ALWAYS", "1", 1);
    // The last argument marks the run as part of a session; everything else is as in the launch
    // test above, so the difference in frames comes from that alone.
    const shell::Run r = shell::run("wait:2;key:space;wait:30;quit", "Resume Check", disc, 1);
    unsetenv("LNG_NAV_ALWAYS");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto& f = shell::g_frames;
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.front().play, "RESUME");
    EXPECT_EQ(f.back().action, LNG_ACTION_LAUNCH);
    for (const auto& frame : f) EXPECT_NE(frame.launch_pending, LNG_LAUNCH_ANNOUNCE) << "no announcement frame";
    // Needed for the index below, which reads the frame before the last.
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[f.size() - 2].action, LNG_ACTION_NONE) << "the press frame is the last one";
}

// LNG_LOADING_SCRIPT drives the loading window: its shot is the window's
// frame at 760 x 540, and the step that falls due after it ("quit") asks
// the host to stop (the poll answers a cancel with 7).
TEST_F(LauncherWindow, LoadingScriptShootsAndCancels)
{
    TempDir t;
    const std::string png = t / "loading.png";
    setenv("LNG_LOADING_SCRIPT", ("wait:2;shot:" + png + ";quit").c_str(), 1);
    loading::Poll p;
    // Far beyond the frames of the script, so that the cancel, and not the poll's own answer, has
    // to end the window.
    p.answer_at = 1000;
    OstrelLauncherCGameInfo g{};
    g.theme = "psx";
    const int r = ostrel_launcher_run_loading("Loading", &g, nullptr, loading::poll, &p);
    unsetenv("LNG_LOADING_SCRIPT");
    EXPECT_EQ(r, 7);
    EXPECT_EQ(p.cancels_seen, 1);
    const auto check = psx_test::run({"pngcheck", png});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("(760x540, 24-bit RGB"), std::string::npos) << check.output;
    const std::string probe = png_probe(png, {"0,0"});
    int w = 0, h = 0, colours = 0;
    ASSERT_EQ(sscanf(probe.c_str(), "%d %d %d", &w, &h, &colours), 3) << probe;
    // A cleared window would have a single colour, so more than 20 means that something was drawn.
    EXPECT_GT(colours, 20) << "the window's panel and text are drawn";
}
