// Binding chip texts from SDL's own names.
#include "launcher_bind_labels.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "host/host_sdl_lib.h"

// Turns stored binding codes into the short texts on the binding chips. Key codes go through SDL's
// scancode names, and pad codes through one button-name function that swaps in the console's
// words, so single buttons, chords and the select test agree on them. Text the pad label builds
// goes to the caller's buffer, cut to fit.
const char* settings_key_label(int code)
{
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code <= 0) return "(unbound)";
    // Must come before the scancode limit, because these codes lie above SDL_NUM_SCANCODES.
    if (code >= 513 && code <= 517) return kMouse[code - 513];
    if (code >= SDL_NUM_SCANCODES) return "(unbound)";
    const char* n = SDL_GetScancodeName((SDL_Scancode)code);
    return n && *n ? n : "(unbound)";
}

const char* settings_pad_button_label(int button)
{
    const char* n = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
    if (!n || !*n) return "button";
    static const struct {
        const char* sdl;
        const char* ours;
    } kWords[] = {{"back", "select"},
                  {"leftstick", "l3"},
                  {"rightstick", "r3"},
                  {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
    for (const auto& w : kWords)
        if (!strcmp(n, w.sdl)) return w.ours;
    return n;
}

bool settings_pad_button_is_select(int button) { return !strcmp(settings_pad_button_label(button), "select"); }

void settings_pad_label(int code, char* out, size_t cap)
{
    if (!out || !cap) return;
    char buf[96] = "(unbound)";
    if (code >= 1 && code <= 99) {
        snprintf(buf, sizeof buf, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        const char* a = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)((code - 100) / 2));
        // Code 103 is 3 past the base: axis 1, and odd, so '+'.
        snprintf(buf, sizeof buf, "%s%c", a && *a ? a : "axis", ((code - 100) & 1) ? '+' : '-');
    } else if (code >= 1000) {
        const unsigned mask = (unsigned)(code - 1000);
        size_t len = 0;
        buf[0] = 0;
        // Code 1003 leaves mask 3, bits 0 and 1, which reads "a + b".
        for (int b = 0; b < 32; ++b) {
            if (!(mask & (1u << b))) continue;
            const int n = snprintf(buf + len, sizeof buf - len, "%s%s", len ? " + " : "", settings_pad_button_label(b));
            // A name that does not fit ends the chord, leaving the text cut.
            if (n < 0 || (size_t)n >= sizeof buf - len) break;
            len += (size_t)n;
        }
        if (!len) snprintf(buf, sizeof buf, "(unbound)");
    }
    snprintf(out, cap, "%s", buf);
}
