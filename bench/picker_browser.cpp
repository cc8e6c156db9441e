// The built-in file browser over a folder of 10,000 files on the
// launcher's GL context (SDL's offscreen driver, Mesa): the first frame
// reads the folder, later frames use the kept listing. Prints the first
// frame's time and the mean of the later ones (ImGui frame, draw, GL
// finish) against the 8 ms frame budget at 1100x880.
//   bench_picker_browser [files, default 10000] [frames, default 300]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_args.h"
#include "backends/imgui_impl_opengl3.h"
#include "builtin_picker_view.h"
#include "imgui.h"
#include "launcher_gl.h"
#include "launcher_pick.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_picker_browser [files] [frames]";
    const int files = (int)bench_arg_count(argc, argv, 1, "files", 10000, 1, 1000000, usage);
    const int frames = (int)bench_arg_count(argc, argv, 2, "frames", 300, 1, INT_MAX, usage);
    char dir[] = "/tmp/bench-picker-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    for (int i = 0; i < files; ++i) {
        char name[64];
        snprintf(name, sizeof name, "%s/Game %05d.%s", dir, i, i % 2 ? "cue" : "bin");
        FILE* f = fopen(name, "w");
        if (!f) return 1;
        fclose(f);
    }
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LNG_FORCE_USABLE_BOUNDS", "1600x1200", 1);
    LauncherPlatform p{};
    if (!launcher_platform_open(&p, "bench", 1100, 880)) {
        fprintf(stderr, "no GL window\n");
        return 1;
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2((float)p.pixel_w, (float)p.pixel_h);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    PickRequest r;
    r.patterns = {"*.cue"};
    r.start_path = dir;
    open_builtin_picker(nullptr, std::move(r));
    const LauncherGl* gl = launcher_gl();
    auto one = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        draw_standalone_builtin_rom_picker(nullptr, th);
        ImGui::Render();
        gl->Viewport(0, 0, p.pixel_w, p.pixel_h);
        gl->Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        gl->Finish();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const double first = one();
    double total = 0;
    for (int i = 0; i < frames; ++i) total += one();
    const double mean = total / frames;
    printf("picker over %d files (%zu shown): first frame %.2f ms, then %.3f ms per frame; %.2fx the 8 ms budget\n",
           files, builtin_picker_listing().size(), first, mean, mean / 8.0);
    printf("listing reads: %llu\n", (unsigned long long)builtin_picker_listing_reads());
    builtin_picker_cancel();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    launcher_platform_close(&p);
    fs::remove_all(dir);
    return mean < 8.0 ? 0 : 2;
}
