// The Start-button traces as a program: each stdin line is one call, the
// trace goes to stderr as the program writes it, and the switch answers
// to stdout.
//   bisect PATH SIM SDL CAP DEB SIO LATCH TIP RESIM
//   note SLOT SIM BUTTONS_HEX      frame      online 0|1
//   switches                       (-> "switches B NG NT NC NR SP C")
//   sample BUTTONS_HEX   one frame of the host's windowed pad sampling with
//                        the virtual host pad holding the word
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "controllers/sio_pad.h"
#include "input/input_injection.h"
#include "input/input_overrides.h"
#include "input/start_button_trace.h"
#include "machine/psx_run_flags.h"

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "bisect") {
            std::string path;
            unsigned sim = 0;
            int a[7] = {};
            in >> path >> sim;
            for (int& v : a)
                in >> v;
            psx_start_bisect_log(path == "-" ? nullptr : path.c_str(), sim, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        } else if (cmd == "note") {
            int slot = 0;
            unsigned sim = 0, buttons = 0;
            in >> slot >> sim >> std::hex >> buttons;
            psx_start_consumer_note(slot, sim, uint16_t(buttons));
        } else if (cmd == "frame") {
            std::printf("frame %u\n", psx_start_consumer_offline_frame());
        } else if (cmd == "online") {
            in >> g_psx_netplay_running;
        } else if (cmd == "switches") {
            // One at a time, so the switches are first asked in this order.
            int (*const ask[])(void) = {psx_start_bisect_enabled,         psx_start_bisect_no_gc_update_in_admit,
                                        psx_start_bisect_no_tiphold_capture, psx_start_bisect_no_catchup,
                                        psx_start_bisect_no_replay_produce, psx_start_bisect_spin_log,
                                        psx_start_consumer_enabled};
            std::string said = "switches";
            for (auto f : ask)
                said += f() ? " 1" : " 0";
            std::printf("%s\n", said.c_str());
        } else if (cmd == "sample") {
            unsigned word = 0;
            in >> std::hex >> word;
            // The virtual host pad stands for seat 0's device; it is
            // offered to headless input only.
            psx_input_set_headless(1);
            psx_input_set_external_enabled(1);
            PsxInputInjection inj;
            inj.host_pad_valid = 1;
            inj.host_buttons = uint16_t(word);
            psx_input_set_injection(&inj);
            sample_pad_into_sio(-1);
            std::printf("port %04x\n", unsigned(sio_get_pad_buttons_slot(0)));
        } else if (cmd == "wall") {
            std::printf("wall %u\n", psx_start_bisect_wall_ms());
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }
    return 0;
}
