// The Start-button traces. The mode printed is "online" while a netplay
// session runs (the core's running flag), else "offline".
#include "input/start_button_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_platform.h"
#include "machine/psx_run_flags.h"

namespace {

// Writes the Start-button trace lines to stderr, each kind behind its own environment switch.
// Every switch function holds a static cache that read_switch fills on first use. The bisect log
// prints whatever samples it is handed, while the consumer note compares with the slot's last
// printed state in s_notes and skips repeats. Both number their lines, so two runs can be laid
// side by side.
int (*s_resimulating)(void);

// The switch's cached state; the first use reads the variable and prints
// the line (when there is one) as it turns on.
int read_switch(int& cache, const char* name, const char* on_line, bool flush)
{
    // The cache must start at -1, and each switch needs its own: 0 and 1 are final answers and are
    // never read again.
    if (cache < 0) {
        const char* v = std::getenv(name);
        cache = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (cache && on_line) {
            std::fprintf(stderr, "%s\n", on_line);
            if (flush)
                std::fflush(stderr);
        }
    }
    return cache;
}

// Three states: negative is a sample the caller does not have, 0 is released, and any positive
// value is held.
const char* sample(int v) { return v < 0 ? "na" : v ? "1" : "0"; }
const char* mode() { return g_psx_netplay_running ? "online" : "offline"; }
int resim_now() { return s_resimulating && s_resimulating() ? 1 : 0; }

// The last line printed for a slot, not the last call made for it. Zeroed storage leaves seen
// false, so the first note of a slot prints.
struct SlotNote {
    bool seen;
    uint32_t sim;
    bool start;
};
SlotNote s_notes[3];
uint32_t s_bisect_n, s_consumer_n, s_offline_frame;

}  // namespace

extern "C" {

int psx_start_bisect_enabled(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_BISECT",
                       "tarnwheel: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold "
                       "Start 1s offline + online; compare streams)",
                       true);
}

int psx_start_bisect_no_gc_update_in_admit(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                       "tarnwheel: start-bisect NO GameControllerUpdate in admit spin", false);
}

int psx_start_bisect_no_tiphold_capture(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "tarnwheel: start-bisect NO TipHold capture refresh",
                       false);
}

int psx_start_bisect_no_catchup(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_BISECT_NO_CATCHUP", "tarnwheel: start-bisect NO catch-up budget", false);
}

int psx_start_bisect_no_replay_produce(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_BISECT_NO_REPLAY_PRODUCE", "tarnwheel: start-bisect NO Replay tip produce",
                       false);
}

int psx_start_bisect_spin_log(void)
{
    static int c = -1;
    // With no line to print, this switch turns on silently.
    return read_switch(c, "PSX_START_BISECT_SPIN", nullptr, false);
}

int psx_start_consumer_enabled(void)
{
    static int c = -1;
    return read_switch(c, "PSX_START_CONSUMER",
                       "tarnwheel: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold "
                       "Start offline + online; compare game-visible timelines)",
                       true);
}

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl_start, int cap_start, int deb_start, int sio_start,
                          int latched, int tip_hold, int resim)
{
    if (!psx_start_bisect_enabled())
        return;
    std::fprintf(stderr,
                 "tarnwheel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_bisect_n, mode(), path ? path : "?", psx_start_bisect_wall_ms(), sim, sample(sdl_start),
                 sample(cap_start), sample(deb_start), sample(sio_start), latched ? 1 : 0, tip_hold ? 1 : 0,
                 resim ? 1 : 0);
    std::fflush(stderr);
}

uint32_t psx_start_consumer_offline_frame(void)
{
    if (!psx_start_consumer_enabled())
        return 0;
    // The increment comes first, so the first frame is 1 and stays distinct from the 0 that means
    // the trace is off.
    return ++s_offline_frame;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons)
{
    if (slot < 0 || slot > 2 || !psx_start_consumer_enabled())
        return;
    SlotNote& n = s_notes[slot];
    // Buttons are active low: 0xFFF7 has bit 3 clear and means held, 0xFFFF means released.
    const bool start = (buttons & 0x0008) == 0;
    // Silent only when both the tick and the bit repeat. A bit that flips within one tick still
    // prints, as does an unchanged bit on a new tick.
    if (n.seen && n.sim == sim && n.start == start)
        return;
    // A slot's first note has nothing to compare with and shows "-" even when Start is held. Held
    // at tick 10 and 11 and released at 12 gives "-", "-", "↑".
    const char* edge = !n.seen || n.start == start ? "-" : start ? "↓" : "↑";
    std::fprintf(stderr,
                 "tarnwheel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++s_consumer_n, mode(), sim, slot, start ? 1 : 0, edge, buttons, psx_start_bisect_wall_ms(),
                 resim_now());
    // Must follow the edge test and the print, since n refers to the stored note and would lose
    // the previous state.
    n = SlotNote{true, sim, start};
}

// The 32-bit value wraps after about 49.7 days, so only differences between nearby lines carry
// meaning.
uint32_t psx_start_bisect_wall_ms(void) { return uint32_t(host_clock_ns() / 1000000u); }

void psx_start_trace_set_resimulating(int (*resimulating)(void)) { s_resimulating = resimulating; }
}
