// Launcher gamepads per frame: eight SDL2 virtual game controllers are
// attached, then each frame lists them (launcher_input_poll) and asks the
// two capture questions of every pad (held buttons, at rest), with one
// button and one stick moving so the pads are not idle. Prints the mean
// time per frame against the 0.2 ms budget.
//   bench_launcher_pads [frames, default 20000]
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_args.h"
#include "launcher_gamepads.h"

int main(int argc, char** argv)
{
    const int frames =
        (int)bench_arg_count(argc, argv, 1, "frames", 20000, 1, INT_MAX, "usage: bench_launcher_pads [frames]");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "bench_launcher_pads: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Joystick* joy[LAUNCHER_MAX_PADS] = {};
    for (int i = 0; i < LAUNCHER_MAX_PADS; ++i) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "Bench Pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        joy[i] = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (!joy[i]) {
            fprintf(stderr, "bench_launcher_pads: virtual pad %d: %s\n", i, SDL_GetError());
            return 1;
        }
    }
    LauncherPad pads[LAUNCHER_MAX_PADS];
    launcher_input_poll(pads, LAUNCHER_MAX_PADS, 0);  // opens them (and logs once)
    uint64_t sink = 0;
    double total = 0;
    for (int f = 0; f < frames; ++f) {
        SDL_JoystickSetVirtualButton(joy[f % LAUNCHER_MAX_PADS], SDL_CONTROLLER_BUTTON_A, (Uint8)(f & 1));
        SDL_JoystickSetVirtualAxis(joy[(f + 3) % LAUNCHER_MAX_PADS], SDL_CONTROLLER_AXIS_LEFTX, (Sint16)((f * 97) & 0x7FFF));
        // The frame loop's event drain, outside the measured part.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        const auto t0 = std::chrono::steady_clock::now();
        const int n = launcher_input_poll(pads, LAUNCHER_MAX_PADS, 0);
        for (int i = 0; i < n; ++i)
            sink += launcher_input_gamepad_button_mask(pads[i].id) + (uint64_t)launcher_input_gamepad_at_rest(pads[i].id);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double per = total / frames;
    printf("launcher pads: 8 pads, %d frames, %.4f ms per frame (budget 0.2 ms, %.1f%% of it)%s\n", frames, per,
           100.0 * per / 0.2, sink ? "" : " ");
    launcher_input_shutdown();
    for (SDL_Joystick* j : joy) SDL_JoystickClose(j);
    SDL_Quit();
    return per < 0.2 ? 0 : 2;
}
