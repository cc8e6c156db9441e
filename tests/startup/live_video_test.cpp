// Live video settings on a private Xvfb: window mode 0 -> 1 -> 0 puts the
// window back where and as large as it was (read by xwininfo), vsync values
// the presenter cannot take are refused and never saved, and settings.toml
// read by Python's tomllib holds the choices that were taken. Then the
// debug window size's bounds, the forced level while dynamic resolution is
// off, and the status members parsed as JSON by Python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../frame/frame_fixture.h"
#include "frame/dynres_host.h"
#include "frame/host_events.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "gpu/render_thread.h"
#include "host/host_window_mode.h"
#include "host_sdl.h"
#include "machine/psx_run_flags.h"
#include "startup/live_video.h"
#include "startup/mod_services.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), (int)buf.size(), p))
            out += buf.data();
        pclose(p);
    }
    return out;
}

// x y w h of the named window as xwininfo reports it.
std::string geometry(const std::string& display, const std::string& title)
{
    const std::string out = run("DISPLAY=" + display + " xwininfo -name '" + title + "' 2>&1");
    auto field = [&](const char* key) {
        const size_t at = out.find(key);
        return at == std::string::npos ? std::string("?") : std::to_string(std::atoi(out.c_str() + at + std::strlen(key)));
    };
    return field("Absolute upper-left X:") + " " + field("Absolute upper-left Y:") + " " + field("Width:") + " " +
           field("Height:");
}

// One expression over the file as tomllib reads it (d), printed.
std::string toml_read(const fs::path& file, const std::string& expr)
{
    const std::string py = std::string(PSX_PYTHON) +
                           " -c 'import tomllib,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); print(eval(sys.argv[2]))' " +
                           file.string() + " '" + expr + "'";
    std::string out = run(py + " 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct Fixture {
    frame_test::Xvfb x{"1280x1024x24"};
    fs::path dir, file;
    std::string title;
    bool ok = false;
    Fixture()
    {
        if (x.display().empty())
            return;
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!host_sdl_init(HOST_SDL_VIDEO))
            return;
        title = "tarnwheel-live-video-" + std::to_string(getpid());
        sdl_window = psx_sdl_create_window(title.c_str(), 100, 80, 640, 480, HOST_SDL_WINDOW_RESIZABLE);
        if (!sdl_window)
            return;
        host_sdl_pump_events();
        dir = fs::temp_directory_path() / ("live_video_" + std::to_string(getpid()));
        fs::create_directories(dir);
        file = dir / "settings.toml";
        std::ofstream(file) << "settings_format = 2\n";
        player_settings_configure(file, player_settings_baseline(false, false, false, 180, dir));
        g_window_fullscreen = psx_window_fullscreen_initial();
        live_video_reset();
        ok = true;
    }
    ~Fixture()
    {
        if (sdl_window)
            host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
        // SDL's video keeps its connection to this test's X server, which
        // ends with the fixture: the next test opens its own.
        host_sdl_quit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The window's geometry, polled (SDL's events pumped) until want holds or
// 10 s have passed: a loaded X server may take its time over a change.
template <class Want>
std::string geometry_when(const Fixture& f, Want want)
{
    std::string g;
    for (int i = 0; i < 400; ++i) {
        host_sdl_pump_events();
        g = geometry(f.x.display(), f.title);
        if (want(g))
            break;
        usleep(25000);
    }
    return g;
}

TEST(LiveVideo, NullChangesNothing) { EXPECT_EQ(psx_video_apply_live(nullptr), 0u); }

TEST(LiveVideo, WindowModeRoundTripVsyncAndSettingsFile)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    const std::string before =
        geometry_when(f, [](const std::string& g) { return g.find('?') == std::string::npos; });
    ASSERT_EQ(before.find('?'), std::string::npos) << before;

    PsxHostVideoSettings v{};
    psx_video_current(&v);
    EXPECT_EQ(v.fullscreen, 0);
    const int vsync0 = g_video_vsync;

    // Borderless over the display, then back.
    v.fullscreen = 1;
    psx_video_apply_live(&v);
    EXPECT_EQ(g_window_fullscreen.mode, 1);
    const std::string covering =
        geometry_when(f, [](const std::string& g) { return g.find("1280 1025") != std::string::npos; });
    EXPECT_NE(covering, before);
    EXPECT_NE(covering.find("1280 1025"), std::string::npos) << covering;
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"fullscreen\"]"), "1");
    v.fullscreen = 0;
    psx_video_apply_live(&v);
    EXPECT_EQ(g_window_fullscreen.mode, 0);
    EXPECT_EQ(geometry_when(f, [&](const std::string& g) { return g == before; }), before);

    // Values the presenter cannot take: neither applied nor saved.
    const std::string saved_vsync = toml_read(f.file, "d[\"video\"][\"vsync\"]");
    EXPECT_EQ(saved_vsync, vsync0 == 0 ? "immediate" : vsync0 < 0 ? "adaptive" : vsync0 == 2 ? "vrr" : "on");
    for (int bad : {3, -2}) {
        PsxHostVideoSettings w = v;
        w.vsync = bad;
        psx_video_apply_live(&w);
        EXPECT_EQ(g_video_vsync, vsync0);
        EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"vsync\"]"), saved_vsync) << bad;
    }
    // A value it takes is applied and saved.
    const int want = vsync0 == 0 ? 1 : 0;
    v.vsync = want;
    psx_video_apply_live(&v);
    EXPECT_EQ(g_video_vsync, want);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"vsync\"]"), want == 0 ? "immediate" : "on");
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"fullscreen\"]"), "0");
    g_video_vsync = vsync0;
}

// apply_live with its lines kept apart from the test's own output.
unsigned apply_quiet(const PsxHostVideoSettings& v, std::string* lines = nullptr)
{
    testing::internal::CaptureStdout();
    const unsigned bits = psx_video_apply_live(&v);
    const std::string out = testing::internal::GetCapturedStdout();
    if (lines)
        *lines = out;
    return bits;
}

// While netplay runs only the window mode and vsync are taken. A request
// that changes only the renderer comes back as 0x1 | 0x8 and neither
// switches nor saves anything; so do frame generation, the internal
// resolution and the thread layout. Fullscreen and vsync together apply.
TEST(LiveVideo, NetplayTakesOnlyTheWindowModeAndVsync)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);
    const int vsync0 = g_video_vsync, renderer0 = g_video_renderer, ir0 = g_video_internal_res;
    const int scale0 = g_video_scale, fg0 = g_frame_generation;
    // The file as a request that changes nothing leaves it.
    EXPECT_EQ(apply_quiet(cur), 0u);
    const std::string saved = toml_read(f.file, "sorted(d[\"video\"].items())");
    ASSERT_EQ(saved.find("Error"), std::string::npos) << saved;

    g_psx_netplay_running = 1;
    struct Held {
        const char* what;
        void (*change)(PsxHostVideoSettings*);
        unsigned bits;
    } held[] = {
        {"renderer", [](PsxHostVideoSettings* v) { v->renderer = v->renderer == 1 ? 2 : 1; }, 0x1 | 0x8},
        {"frame generation", [](PsxHostVideoSettings* v) { v->frame_generation = !v->frame_generation; }, 0x8},
        {"internal resolution", [](PsxHostVideoSettings* v) { v->internal_resolution = -104; }, 0x2 | 0x8},
        {"render thread", [](PsxHostVideoSettings* v) { v->render_thread = !v->render_thread; }, 0x4 | 0x8},
    };
    for (const Held& h : held) {
        PsxHostVideoSettings v = cur;
        h.change(&v);
        std::string out;
        EXPECT_EQ(apply_quiet(v, &out), h.bits) << h.what;
        EXPECT_EQ(out.find("internal scale"), std::string::npos) << h.what << ": " << out;
        EXPECT_EQ(out.find("relaunch"), std::string::npos) << h.what << ": " << out;
        EXPECT_EQ(g_video_renderer, renderer0) << h.what;
        EXPECT_EQ(g_video_internal_res, ir0) << h.what;
        EXPECT_EQ(g_video_scale, scale0) << h.what;
        EXPECT_EQ(g_frame_generation, fg0) << h.what;
        EXPECT_EQ(g_window_fullscreen.mode, 0) << h.what;
        EXPECT_EQ(toml_read(f.file, "sorted(d[\"video\"].items())"), saved) << h.what;
    }

    // Window mode and vsync in one request: both taken, no hold.
    PsxHostVideoSettings v = cur;
    v.fullscreen = 1;
    v.vsync = vsync0 == 0 ? 1 : 0;
    EXPECT_EQ(apply_quiet(v), 0u);
    EXPECT_EQ(g_window_fullscreen.mode, 1);
    EXPECT_EQ(g_video_vsync, v.vsync);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"fullscreen\"]"), "1");
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"vsync\"]"), v.vsync == 0 ? "immediate" : "on");
    v.fullscreen = 0;
    v.vsync = vsync0;
    EXPECT_EQ(apply_quiet(v), 0u);
    EXPECT_EQ(g_window_fullscreen.mode, 0);
    g_psx_netplay_running = 0;

    // Without netplay the same renderer request is saved for the next start.
    v = cur;
    v.renderer = v.renderer == 1 ? 2 : 1;
    EXPECT_EQ(apply_quiet(v), 0x1u);
    EXPECT_NE(toml_read(f.file, "sorted(d[\"video\"].items())"), saved);
    g_video_vsync = vsync0;
}

// The exclusive mode entered from the borderless one and left again. It
// starts from the window saved when 0 was left (the bare X server, with no
// window manager to act on the fullscreen request, leaves it there, so
// xwininfo shows that saved window while SDL holds it exclusive); 2 -> 1
// covers the display again (one pixel taller), and 0 at the end puts back
// the saved window, not anything the other modes set.
TEST(LiveVideo, ExclusiveModeFromBorderlessAndBack)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    const std::string before =
        geometry_when(f, [](const std::string& g) { return g.find('?') == std::string::npos; });
    ASSERT_EQ(before.find('?'), std::string::npos) << before;
    PsxHostVideoSettings v{};
    psx_video_current(&v);
    const struct {
        int mode;
        const char* geometry;  // null: the window saved when 0 was left
    } steps[] = {{1, "0 0 1280 1025"}, {2, nullptr}, {1, "0 0 1280 1025"}, {2, nullptr}, {0, nullptr}};
    for (const auto& st : steps) {
        v.fullscreen = st.mode;
        EXPECT_EQ(apply_quiet(v) & 0x8u, 0u);
        EXPECT_EQ(g_window_fullscreen.mode, st.mode);
        const std::string want = st.geometry ? st.geometry : before;
        EXPECT_EQ(geometry_when(f, [&](const std::string& g) { return g == want; }), want) << "mode " << st.mode;
        EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"fullscreen\"]"), std::to_string(st.mode));
        // Only mode 2 is SDL's own fullscreen; 1 is a window over the display.
        EXPECT_EQ(host_sdl_window_fullscreen(sdl_window), st.mode == 2 ? 2 : 0) << "mode " << st.mode;
    }
}

TEST(LiveVideo, UnwritableSettingsAreReported)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    PsxHostVideoSettings v{};
    psx_video_current(&v);
    // A folder where the file should be: nothing can replace it.
    fs::remove(f.file);
    fs::create_directories(f.file);
    v.fullscreen = 1;
    testing::internal::CaptureStdout();
    psx_video_apply_live(&v);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnwheel: video settings not saved: "), std::string::npos) << out;
    EXPECT_TRUE(fs::is_directory(f.file));
    v.fullscreen = 0;
    psx_video_apply_live(&v);
}

TEST(LiveVideo, DebugWindowSizeAndDynresWhileOff)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    int w0 = 0, h0 = 0;
    host_sdl_window_size(sdl_window, &w0, &h0);
    EXPECT_EQ(psx_debug_window_size(63, 480), 0);
    EXPECT_EQ(psx_debug_window_size(640, 16385), 0);
    int w = 0, h = 0;
    host_sdl_window_size(sdl_window, &w, &h);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
    EXPECT_EQ(psx_debug_window_size(800, 600), 1);
    // Until the X server has sized it (10 s at most).
    for (int i = 0; i < 400 && !(w == 800 && h == 600); ++i) {
        usleep(25000);
        host_sdl_pump_events();
        host_sdl_window_size(sdl_window, &w, &h);
    }
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    int preset = 9, ref = 0, req = 0, hidpi = 9, ww = 0, wh = 0, pw = 0, ph = 0;
    psx_video_resolution_info(&preset, &ref, &req, &hidpi, &ww, &wh, &pw, &ph);
    EXPECT_EQ(ww, 800);
    EXPECT_EQ(wh, 600);
    EXPECT_EQ(pw, 800);
    EXPECT_EQ(hidpi, 0);
    char why[64];
    EXPECT_EQ(psx_debug_toggle_key('m', why, sizeof why), 0);
    EXPECT_STREQ(why, "unavailable (debug tools not built)");
    PsxVideoConfigTelemetry t{};
    psx_video_config_telemetry(&t);
    EXPECT_EQ(t.renderer, 1);  // a window, the software presenter's table

    dynres_setup();
    EXPECT_FALSE(g_dynres.active);
    EXPECT_EQ(psx_dynres_force(2), -1);
    int enabled = 9, level = 9, floor_s = 9, ceiling = 9;
    psx_dynres_summary(&enabled, &level, &floor_s, &ceiling);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(floor_s, 0);
    EXPECT_EQ(ceiling, 0);
    char json[4096];
    const int n = psx_dynres_status_json(json, sizeof json);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof json);
    const fs::path jf = f.dir / "status.json";
    std::ofstream(jf) << "{" << json << "}";
    const std::string check = run(std::string(PSX_PYTHON) + " -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                  "print(d[\"enabled\"], d[\"up_blocked\"], d[\"hold\"])' " + jf.string() + " 2>&1");
    EXPECT_EQ(check, "0 {} \n") << json;
    // Too small a buffer: the length it needed, and a terminated cut.
    char small[16];
    EXPECT_EQ(psx_dynres_status_json(small, sizeof small), n);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// Without a renderer that changes scale live (no OpenGL here): a new
// resolution is saved for the next start and comes back as the relaunch
// bit with its line; asking for the one in effect gives nothing; a 0
// resolution keeps the selection; renderer and thread changes are
// relaunch bits of their own.
TEST(LiveVideo, ResolutionRequestsWithoutALiveRendererWaitForARelaunch)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    const int ir0 = g_video_internal_res, dyn0 = g_video_dynres, ss0 = g_video_ss_milli;
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);
    EXPECT_EQ(psx_video_apply_live(&cur), 0u);

    struct Case {
        const char* what;
        void (*change)(PsxHostVideoSettings*);
        unsigned bits;
        bool relaunch_line;
    };
    const Case cases[] = {
        {"the resolution in effect", [](PsxHostVideoSettings*) {}, 0u, false},
        {"another renderer", [](PsxHostVideoSettings* v) { v->renderer = v->renderer == 2 ? 0 : 2; },
         VIDEO_RELAUNCH_RENDERER, false},
        {"the render thread", [](PsxHostVideoSettings* v) { v->render_thread = !v->render_thread; },
         VIDEO_RELAUNCH_THREADS, false},
        {"the present thread", [](PsxHostVideoSettings* v) { v->present_thread = !v->present_thread; },
         VIDEO_RELAUNCH_THREADS, false},
        {"1080 lines", [](PsxHostVideoSettings* v) { v->internal_resolution = 1080; }, VIDEO_RELAUNCH_RESOLUTION,
         true},
        {"a supersample with resolution 0",
         [](PsxHostVideoSettings* v) {
             v->internal_resolution = 0;
             v->supersample_milli = v->supersample_milli == 2000 ? 1500 : 2000;
         },
         VIDEO_RELAUNCH_RESOLUTION, true},
    };
    for (const Case& c : cases) {
        live_video_reset();
        g_video_internal_res = ir0, g_video_dynres = dyn0, g_video_ss_milli = ss0;
        PsxHostVideoSettings start{};
        psx_video_current(&start);
        PsxHostVideoSettings next = start;
        c.change(&next);
        testing::internal::CaptureStdout();
        const unsigned bits = psx_video_apply_live(&next);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bits, c.bits) << c.what;
        EXPECT_EQ(out.find("tarnwheel: internal resolution change needs a relaunch (live change unavailable)\n") !=
                      std::string::npos,
                  c.relaunch_line)
            << c.what << ": " << out;
        int ir = 9, ss = 9, capable = 9, pending = 9;
        psx_video_resolution_applied(&ir, &ss, &capable, &pending);
        EXPECT_EQ(ir, start.internal_resolution) << c.what;
        EXPECT_EQ(ss, start.supersample_milli) << c.what;
        EXPECT_EQ(capable, 0) << c.what;
        EXPECT_EQ(pending, c.relaunch_line ? 1 : 0) << c.what;
        EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"renderer\"]"),
                  next.renderer == 2 ? "vulkan" : next.renderer == 1 ? "opengl" : "software")
            << c.what;
    }
    // The 1080-line request was saved for the next start, by its id.
    live_video_reset();
    g_video_internal_res = ir0, g_video_dynres = dyn0, g_video_ss_milli = ss0;
    PsxHostVideoSettings next{};
    psx_video_current(&next);
    next.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    psx_video_apply_live(&next);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_internal_res, 1080);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"internal_resolution\"]"), "1080p");
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"dynamic_resolution\"]"), "False");
    // A 0 resolution keeps that selection.
    next.internal_resolution = 0;
    next.supersample_milli = next.supersample_milli == 2000 ? 1500 : 2000;
    testing::internal::CaptureStdout();
    psx_video_apply_live(&next);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_internal_res, 1080);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"internal_resolution\"]"), "1080p");
    live_video_reset();
    g_video_internal_res = ir0, g_video_dynres = dyn0, g_video_ss_milli = ss0;
}

// A mod that forced vsync off for its session does not decide what is
// saved: the record and settings.toml carry the player's own choice from
// the baseline, and a choice made live lands in both.
TEST(LiveVideo, AModsForcedVsyncIsNotThePlayersChoice)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    const int vsync0 = g_video_vsync;
    const TarnModSessionBaseline base0 = g_mod_owned_baseline;
    g_mod_owned_baseline = TarnModSessionBaseline{};
    g_video_vsync = 1;
    const TarnModSessionScalars now{g_video_vsync, 0, 0, 0, 16.0, 16.0};
    psx_mod_session_baseline_apply(&g_mod_owned_baseline, &now);
    g_video_vsync = 0;  // the mod's native rate above the panel's turned it off

    PsxHostVideoSettings v{};
    psx_video_current(&v);
    EXPECT_EQ(v.vsync, 1);
    v.render_thread = !v.render_thread;  // saved, applied at the next start only
    testing::internal::CaptureStdout();
    psx_video_apply_live(&v);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"vsync\"]"), "on");

    v.vsync = 2;
    testing::internal::CaptureStdout();
    psx_video_apply_live(&v);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_vsync, 2);
    EXPECT_EQ(g_mod_owned_baseline.values.video_vsync, 2);
    EXPECT_EQ(launcher_vsync_preference(), 2);
    EXPECT_EQ(toml_read(f.file, "d[\"video\"][\"vsync\"]"), "vrr");

    // Without a captured baseline the session value is the choice.
    g_mod_owned_baseline = TarnModSessionBaseline{};
    g_video_vsync = -1;
    EXPECT_EQ(launcher_vsync_preference(), -1);
    g_mod_owned_baseline = base0;
    g_video_vsync = vsync0;
}

// The exclusive mode's refresh request: a decimal rate of 30 to 1000 Hz
// (anything else asks for nothing), and a mode replaces the desktop's only
// at the desktop's size within 0.2 % of the rate.
TEST(LiveVideo, ExclusiveRefreshRequest)
{
    const struct {
        const char* env;
        double hz;
    } reads[] = {{nullptr, 0},   {"", 0},        {"abc", 0},  {"29.99", 0},   {"30", 30},   {"59.94", 59.94},
                 {"1000", 1000}, {"1000.5", 0},  {"1e3", 1000}, {"-60", 0},   {"nan", 0},   {"inf", 0}};
    for (const auto& r : reads) {
        if (r.env)
            setenv("PSX_EXCLUSIVE_REFRESH_HZ", r.env, 1);
        else
            unsetenv("PSX_EXCLUSIVE_REFRESH_HZ");
        EXPECT_DOUBLE_EQ(psx_window_exclusive_refresh_request(), r.hz) << (r.env ? r.env : "(unset)");
    }
    unsetenv("PSX_EXCLUSIVE_REFRESH_HZ");
    const struct {
        int w, h, refresh;
        double hz;
        int fits;
    } modes[] = {{1920, 1080, 60, 59.94, 1}, {1920, 1080, 60, 59.0, 0}, {1920, 1200, 60, 60.0, 0},
                 {1280, 1080, 60, 60.0, 0},  {1920, 1080, 144, 144.2, 1}, {1920, 1080, 120, 120.3, 0},
                 {1920, 1080, 240, 240.0, 1}};
    for (const auto& m : modes)
        EXPECT_EQ(psx_window_exclusive_refresh_fits(1920, 1080, m.w, m.h, m.refresh, m.hz), m.fits)
            << m.w << "x" << m.h << "@" << m.refresh << " for " << m.hz;
}

// While a render thread runs the resize takes the context from it under
// "window_size" and gives it back; a caller that already holds it keeps
// it, and no second loan is taken. The size is read back by xwininfo.
TEST(LiveVideo, DebugWindowSizeBorrowsTheRenderThreadsContext)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    RtConfig cfg{};
    cfg.ring_bytes = RT_MIN_RING_BYTES;
    cfg.max_frames = 2;
    cfg.exec = [](void*, const RtCmd*, const void*) {};
    cfg.ctx = [](void*, int) {};
    ASSERT_EQ(rt_start(&cfg), 1);
    RtStats st0{}, st{};
    rt_get_stats(&st0);
    EXPECT_EQ(psx_debug_window_size(720, 560), 1);
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires - st0.acquires, 1u);
    EXPECT_EQ(st.releases - st0.releases, 1u);
    EXPECT_FALSE(rt_held());
    RtAcquireEvent ev[1]{};
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "window_size");
    rt_acquire("outer");
    rt_get_stats(&st0);
    EXPECT_EQ(psx_debug_window_size(704, 544), 1);
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, st0.acquires);
    EXPECT_EQ(st.releases, st0.releases);
    EXPECT_TRUE(rt_held());
    rt_release();
    rt_stop();
    const std::string g = geometry_when(
        f, [](const std::string& s) { return s.size() > 8 && s.compare(s.size() - 7, 7, "704 544") == 0; });
    EXPECT_EQ(g.substr(g.find(' ', g.find(' ') + 1) + 1), "704 544") << g;
}

// A fixed 16:9 aspect with the software presenter at scale 2: its logical
// size becomes 16 x 480 x 2 / 9 = 1706 by 960 lines, as SDL reports it; an
// aspect with a zero side is refused and changes nothing.
TEST(LiveVideo, DebugDisplayAspectSetsThePresenterLogicalSize)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, 0u);
    if (!sdl_renderer)
        GTEST_SKIP() << "no SDL renderer";
    const int scale0 = g_video_scale, num0 = g_video_aspect_num, den0 = g_video_aspect_den;
    g_video_scale = 2;
    ASSERT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 9);
    EXPECT_EQ(g_logical_w, 1706);
    int lw = 0, lh = 0;
    ASSERT_EQ(host_sdl_render_logical_size(sdl_renderer, &lw, &lh), 0);
    EXPECT_EQ(lw, 1706);
    EXPECT_EQ(lh, 960);
    EXPECT_EQ(psx_debug_display_aspect(0, 9, 0), 0);
    EXPECT_EQ(psx_debug_display_aspect(16, 0, 0), 0);
    EXPECT_EQ(g_logical_w, 1706);
    psx_debug_display_aspect(num0 > 0 ? num0 : 4, den0 > 0 ? den0 : 3, 0);
    g_video_scale = scale0;
    host_sdl_destroy_renderer(sdl_renderer);
    sdl_renderer = nullptr;
}

// Every level of a 1x..32x range blocked for a long time: the "up_blocked"
// object stops before 232 bytes, and what it holds is JSON that Python
// reads, each entry a level of the range blocked for more than 0 s.
TEST(LiveVideo, UpBlockedStopsBefore232Bytes)
{
    Fixture f;
    if (!f.ok)
        GTEST_SKIP() << "no X display for SDL";
    dynres_setup();
    g_dynres.active = true;
    dynres_init(&g_dynres.ctl, nullptr, 1, 32, 32);
    const double now = (double)host_sdl_performance_counter() / (double)host_sdl_performance_frequency();
    for (int l = 1; l <= 32; ++l)
        g_dynres.ctl.up_block_until[l] = now + 100000.0 + l;
    char json[8192];
    const int n = psx_dynres_status_json(json, sizeof json);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof json);
    const char* at = std::strstr(json, "\"up_blocked\":{");
    ASSERT_NE(at, nullptr) << json;
    const char* open = std::strchr(at, '{');
    const char* close = std::strchr(open, '}');
    ASSERT_NE(close, nullptr);
    EXPECT_LT(close - open, 232) << json;
    const fs::path jf = f.dir / "blocked.json";
    std::ofstream(jf) << "{" << json << "}";
    const std::string check =
        run(std::string(PSX_PYTHON) + " -c 'import json,sys; u=json.load(open(sys.argv[1]))[\"up_blocked\"]; "
                                      "print(len(u), all(1 <= int(k) <= 32 and v > 0 for k, v in u.items()))' " +
            jf.string() + " 2>&1");
    const int entries = std::atoi(check.c_str());
    EXPECT_GT(entries, 5) << check;
    EXPECT_LT(entries, 32) << check;
    EXPECT_NE(check.find("True"), std::string::npos) << check;
    dynres_setup();
    EXPECT_FALSE(g_dynres.active);
}

}  // namespace
