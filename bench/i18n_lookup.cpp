// One frame's texts looked up in each language: 200 lookups (a settings
// page with its labels, values and help, half of them without a row),
// timed over many frames; prints the mean per frame against 50 us.
//   bench_i18n_lookup [frames, default 20000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_args.h"
#include "launcher_i18n.h"

int main(int argc, char** argv)
{
    const int frames = (int)bench_arg_count(argc, argv, 1, "frames", 20000, 1, INT_MAX, "usage: bench_i18n_lookup [frames]");
    std::vector<std::string> texts = {"Game menu", "Settings", "Resume", "< Back", "On", "Off", "Select", "Back",
                                      "Display", "Audio", "System", "Saved", "Volume", "Save state", "Load state",
                                      "Quit game", "Language", "Cancel", "HUD nas bordas", "Texturas em HD"};
    for (int i = 0; texts.size() < 200; ++i) texts.push_back("An untranslated label number " + std::to_string(i));
    double worst = 0;
    for (const char* lang : {"pt-BR", "es", "it", "en"}) {
        launcher_i18n_set_language(lang);
        size_t sink = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f)
            for (const std::string& t : texts) sink += (size_t)launcher_i18n_text(t.c_str())[0];
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / frames;
        printf("%-5s %zu lookups per frame: %.2f us (budget 50 us, ratio %.3f) [%zu]\n", lang, texts.size(), us,
               us / 50.0, sink % 7);
        if (us > worst) worst = us;
    }
    return worst < 50.0 ? 0 : 1;
}
