// The launcher's console settings file (config.ini): the first byte picks
// the platform and which settings the game offers, the rest is the file.
// Every value read lies in its row's range and every text fits its field;
// what was read saves to a new file that reads back the same; a changed
// value saved into the user's own file reads back as saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <vector>

#include "fuzz_files.h"
#include "launcher_settings_ini.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() { return fuzz_folder("launcher_ini_fuzz"); }

[[noreturn]] void fault(const char* what, long a, long b)
{
    std::fprintf(stderr, "%s (%ld, %ld)\n", what, a, b);
    std::abort();
}

constexpr int kUnset = 0x5A5A5A5A;

// The text fields the table reads, as (offset, size) pairs.
struct Text {
    size_t off, size;
};
std::vector<Text> texts()
{
    using S = OstrelLauncherCSettings;
    std::vector<Text> t = {{offsetof(S, shader_path), sizeof S{}.shader_path},
                           {offsetof(S, renderer_id), sizeof S{}.renderer_id},
                           {offsetof(S, msu1_dir), sizeof S{}.msu1_dir}};
    for (size_t n = 0; n < 8; ++n) {
        t.push_back({offsetof(S, player_gamepad_guid) + 40 * n, 40});
        t.push_back({offsetof(S, player_gamepad_identity) + 65 * n, 65});
        t.push_back({offsetof(S, player_gamepad_name) + 64 * n, 64});
    }
    return t;
}

// Every int unset and every text "\x01", a value no line gives.
void unset(OstrelLauncherCSettings& s)
{
    std::memset(&s, 0x5A, sizeof s);
    for (const Text& t : texts())
        std::memcpy(reinterpret_cast<char*>(&s) + t.off, "\x01", 2);
}

void in_range(int v, long lo, long hi, const char* what)
{
    if (v != kUnset && (v < lo || v > hi))
        fault(what, v, hi);
}

void check(const OstrelLauncherCSettings& s, const int* resolutions, int n_res, int n_aspects, bool snes_aspect)
{
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < 24; ++i) {
            in_range(s.player_key_bind[n][i], 0, 517, "key binding");
            in_range(s.player_pad_bind[n][i], 0, 0x7FFFFFFF, "pad binding");
        }
    for (int i = 0; i < 2; ++i) {
        in_range(s.assist_key_bind[i], 0, 517, "shortcut key");
        in_range(s.assist_pad_bind[i], 0, 0x7FFFFFFF, "shortcut pad");
    }
    for (int i = 2; i < 16; ++i)
        if (s.assist_key_bind[i] != kUnset || s.assist_pad_bind[i] != kUnset)
            fault("a shortcut no row reads", i, 0);
    in_range(s.window_scale, 1, 8, "window scale");
    in_range(s.fullscreen, 0, 2, "fullscreen");
    in_range(s.ignore_aspect, 0, 1, "ignore aspect");
    in_range(s.linear_filter, 0, 1, "linear filter");
    in_range(s.output_method, 0, 2, "output method");
    in_range(s.aspect_index, 0, snes_aspect ? 2 : n_aspects - 1, "aspect");
    in_range(s.frame_blend, 0, 1, "frame blend");
    in_range(s.vsync, 1, 3, "vsync");
    in_range(s.enable_audio, 0, 1, "audio");
    in_range(s.audio_freq, 8000, 96000, "audio rate");
    in_range(s.volume, 0, 100, "volume");
    in_range(s.msu1_enabled, 0, 1, "msu1");
    in_range(s.skip_launcher, 0, 1, "skip launcher");
    in_range(s.run_ahead, 0, 4, "run ahead");
    in_range(s.rewind_enabled, 0, 1, "rewind");
    in_range(s.rewind_depth, 1, 600, "rewind depth");
    in_range(s.rewind_interval, 1, 60, "rewind interval");
    for (int n = 0; n < 8; ++n) {
        in_range(s.player_src[n], 0, 2, "source");
        in_range(s.deadzone[n], 0, 100, "dead zone");
    }
    if (s.internal_resolution != kUnset) {
        bool listed = false;
        for (int i = 0; i < n_res; ++i)
            listed |= resolutions[i] == s.internal_resolution;
        if (!listed)
            fault("a resolution not offered", s.internal_resolution, 0);
    }
    for (const Text& t : texts())
        if (!std::memchr(reinterpret_cast<const char*>(&s) + t.off, 0, t.size))
            fault("a text past its field", (long)t.off, (long)t.size);
}

// s with its texts compared as the writer sees them (to the first NUL),
// so that bytes past it do not count.
bool same(const OstrelLauncherCSettings& a, OstrelLauncherCSettings b)
{
    for (const Text& t : texts()) {
        const char* x = reinterpret_cast<const char*>(&a) + t.off;
        char* y = reinterpret_cast<char*>(&b) + t.off;
        if (std::strcmp(x, y) != 0)
            return false;
        std::memcpy(y, x, t.size);
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    static const int resolutions[] = {-1, 1, 2, 4};
    static const char* const res_labels[] = {"Native", "1x", "2x", "4x"};
    static const char* const aspects[] = {"4:3", "16:9", "Stretch"};
    OstrelLauncherCGameInfo g{};
    g.platform = pick & 1 ? "NINTENDO WII" : "SUPER NINTENDO";
    const fs::path config = root() / "config.ini", fresh = root() / "fresh.ini";
    const std::string config_s = config.string(), fresh_s = fresh.string();
    g.config_path = config_s.c_str();
    g.settings_bindings = pick >> 1 & 1;
    g.assist_binding_count = pick >> 2 & 1 ? 2 : 0;
    g.has_snes_display_aspect = pick >> 3 & 1;
    const int on = pick >> 4 & 1;
    g.has_shader = g.has_frame_blend = g.has_vsync = g.has_renderer = on;
    g.msu1_supported = g.has_run_ahead = g.has_rewind_depth = pick >> 5 & 1;
    g.has_supersampling = pick >> 6 & 1;
    g.internal_resolution_values = resolutions;
    g.internal_resolution_labels = res_labels;
    g.num_internal_resolutions = 4;
    g.aspect_labels = aspects;
    g.num_aspect_labels = 3;

    fuzz_put(config, data + 1, size - 1);
    OstrelLauncherCSettings init, s1, s2;
    unset(init);
    s1 = init;
    launcher_settings_load(&s1, &g);
    check(s1, resolutions, 4, 3, g.has_snes_display_aspect);

    // Everything read, saved to a new file, reads back the same.
    std::error_code ec;
    fs::remove(fresh, ec);
    g.config_path = fresh_s.c_str();
    launcher_settings_save(&s1, &init, &g);
    s2 = init;
    launcher_settings_load(&s2, &g);
    if (!same(s1, s2))
        fault("a value did not read back from a new file", 0, 0);

    // Two values changed and saved into the user's file read back as saved;
    // every other value as it was.
    g.config_path = config_s.c_str();
    OstrelLauncherCSettings s3 = s1, s4 = init;
    s3.volume = s1.volume == 37 ? 38 : 37;
    s3.audio_freq = s1.audio_freq == 44100 ? 48000 : 44100;
    launcher_settings_save(&s3, &s1, &g);
    launcher_settings_load(&s4, &g);
    if (!same(s3, s4))
        fault("a value saved into the file did not read back", s3.volume, s4.volume);
    return 0;
}
