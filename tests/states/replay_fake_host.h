// A replay host for the session, code-log and front-end tests: a guest of
// 2 MiB RAM whose every frame is a function of the input it was given (so
// the same input reproduces the same RAM and clock), with every answer of
// the host settable and every notice kept.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "states/replay_code_log.h"
#include "states/replay_frontend.h"
#include "states/replay_host.h"
#include "states/replay_session.h"

namespace fake_host {

// Holds the answers and notices behind the callbacks that install() registers. A test sets the
// answer fields before driving the session, then reads the counters and lists. The callbacks reach
// it by pointer on each call, so a change takes effect at the next call, and assigning a fresh
// Host to the same object resets everything without a new install().
struct Host {
    std::vector<uint8_t> ram = std::vector<uint8_t>(2 * 1024 * 1024);
    uint64_t cycle = 0;
    uint32_t av = 0x11111111;  // the av digest part, set by tests
    bool power_on = true;
    bool can_record = true;
    std::string can_record_why = "netplay is active";
    uint64_t profile = 5;
    int contract_ok = 1;
    // Anchors: -1 failed, 0 pending, 1 ready with anchor_bytes.
    int anchor_state = 0;
    std::vector<uint8_t> anchor_bytes = std::vector<uint8_t>(64, 0x5A);
    int load_result = 1;
    int loads_requested = 0;
    std::vector<uint8_t> loaded_anchor;
    int settings_ok = 1;
    std::string settings_differs;
    int settings_applied = 0, settings_restored = 0;
    int cards_installed = 0, cards_restored = 0;
    int fast = 0;
    std::vector<std::string> osd;
    std::vector<std::pair<int, std::string>> exits;
    // Code units.
    std::vector<std::string> units;  // the code set; empty list when listed
    // False makes code_set return null, which differs from an empty set: with no units it returns
    // an empty string and a count of 0.
    bool list_units = true;
    std::function<int(const char*, int, int)> code_unit = [](const char*, int, int) { return 0; };
    std::vector<std::string> admitted;
    int admit_mode = 0, rescans = 0, captures = 0, schedule = -1;
    void (*watch)(char, const char*) = nullptr;
    std::string boot_path;

    // One guest frame: RAM and clock move on by what was pressed.
    void run_frame(uint16_t buttons, const uint8_t* sticks)
    {
        // Buttons are active low. 0xFFFF gives 0 for nothing pressed, and 0xFFEF gives 0x10.
        const uint32_t pressed = ~buttons & 0xFFFFu;
        // The byte to change depends on clock, buttons and first stick axis, not on RAM contents.
        // From cycle 0 with sticks at 128, an idle frame changes byte 128 and 0xFFEF changes byte
        // 16 * 131 + 128 = 2224. Null sticks count as 0.
        const size_t at = (cycle / 977 + pressed * 131 + (sticks ? sticks[0] : 0)) % ram.size();
        ram[at] = uint8_t(ram[at] + 1 + pressed);
        // The clock takes in the input too: an idle frame adds 564480, one with 0xFFEF adds
        // 564496. A frame run with other input therefore also shifts the places later frames write
        // to.
        cycle += 564480 + pressed;
    }
    std::string last_osd() const { return osd.empty() ? std::string() : osd.back(); }
    bool saw(const std::string& text) const
    {
        for (const std::string& s : osd)
            if (s == text)
                return true;
        return false;
    }
};

// Not owned. The callbacks below capture nothing, so this pointer is their only way to the Host,
// which must outlive any call to them. The latest install() wins.
inline Host* g;

inline void install(Host* h)
{
    g = h;
    ReplayHost t{};
    t.osd = [](const char* text, int) { g->osd.push_back(text ? text : ""); };
    t.identity = [](ReplayIdentity* id, char*, size_t) {
        *id = ReplayIdentity{};
        std::strcpy(id->build, "89abcdef0123456789abcdef0123456789abcdef");
        std::strcpy(id->disc_serial, "SLUS-99001");
        std::strcpy(id->bios_stem, "openbios");
        std::strcpy(id->boot_mode, "lle");
        id->disc_digest_kind = 2;
        std::memset(id->disc_digest, 0x42, 32);
        return 1;
    };
    t.product = [](char* out, size_t cap) { std::snprintf(out, cap, "codegen=00000000\nplatform=linux-x64\n"); };
    t.at_power_on = [] { return g->power_on ? 1 : 0; };
    // Accepts whatever it is given and keeps a copy for the test to compare. How the load went is
    // answered separately by take_load_result.
    t.load_anchor = [](const uint8_t* d, size_t n) {
        ++g->loads_requested;
        g->loaded_anchor.assign(d, d + n);
        return 1;
    };
    // The result is not used up by being taken: it stays load_result until a test changes it.
    t.take_load_result = [] { return g->load_result; };
    // The differing text is written whatever settings_ok says, so a test that wants it empty
    // leaves settings_differs empty.
    t.settings_apply = [](const char*, char* differs, size_t cap) {
        ++g->settings_applied;
        std::snprintf(differs, cap, "%s", g->settings_differs.c_str());
        return g->settings_ok;
    };
    t.settings_restore = [] { ++g->settings_restored; };
    t.settings_capture = [](char* out, size_t cap) { std::snprintf(out, cap, "cd_speed=1\nmods=none\n"); };
    t.cards_install = [](const uint8_t*, uint32_t) {
        ++g->cards_installed;
        return 1;
    };
    t.cards_restore = [] { ++g->cards_restored; };
    // An empty mask reports no cards, and the card buffer is left untouched.
    t.cards_capture = [](uint8_t*, uint32_t* mask) {
        *mask = 0;
        return 1;
    };
    t.code_watch = [](void (*fn)(char, const char*)) { g->watch = fn; };
    t.code_admit = [](int on) { g->admit_mode = on; };
    t.code_admit_unit = [](const char* u) {
        g->admitted.push_back(u);
        return 1;
    };
    t.code_capture_schedule = [](int paced) { g->schedule = paced; };
    t.code_capture = [] {
        ++g->captures;
        return 1;
    };
    t.code_unit = [](const char* u, int load, int wait) { return g->code_unit(u, load, wait); };
    t.code_rescan = [] { ++g->rescans; };
    // Each unit ends with a line feed, so units a and b give "a\nb\n" and a count of 2. The text
    // comes from strdup, so its receiver owns it and releases it with free.
    t.code_set = [](uint32_t* count) -> char* {
        if (!g->list_units)
            return nullptr;
        std::string s;
        for (const std::string& u : g->units)
            s += u + "\n";
        *count = uint32_t(g->units.size());
        return strdup(s.c_str());
    };
    t.ram = [] { return g->ram.data(); };
    t.cycle = [] { return g->cycle; };
    t.state_digest = [](uint32_t out[4]) {
        uint32_t h = 2166136261u;
        // Only every 61st byte is hashed, to keep a digest per frame cheap. A change between
        // samples, such as at byte 1000 (between 976 and 1037), does not show in out[0].
        for (size_t i = 0; i < g->ram.size(); i += 61)
            h = (h ^ g->ram[i]) * 16777619u;
        out[0] = h;
        // This part differs only when a test changes av. The two after it are constant, so they
        // cannot cause a mismatch.
        out[1] = g->av;
        out[2] = 0x22222222;
        out[3] = 0x33333333;
        return 1;
    };
    t.can_record = [](char* why, size_t cap) {
        std::snprintf(why, cap, "%s", g->can_record_why.c_str());
        return g->can_record ? 1 : 0;
    };
    t.recording_input_contract = [](uint64_t* profile, char* why, size_t cap) {
        *profile = g->profile;
        std::snprintf(why, cap, "%s", "special peripherals are not supported");
        return g->contract_ok;
    };
    // A request puts the anchor back to pending, so a test sets anchor_state to 1 or -1 after the
    // request, not before it.
    t.request_anchor = [] {
        g->anchor_state = 0;
        return 1;
    };
    t.take_anchor = [](uint8_t** data, size_t* size, uint8_t*, uint32_t* mask) {
        // Pending and failed are returned as they are, with the outputs left unset.
        if (g->anchor_state <= 0)
            return g->anchor_state;
        *data = static_cast<uint8_t*>(std::malloc(g->anchor_bytes.size()));
        // The receiver gets its own malloc copy, so anchor_bytes stays usable for the next
        // request.
        std::memcpy(*data, g->anchor_bytes.data(), g->anchor_bytes.size());
        *size = g->anchor_bytes.size();
        *mask = 0;
        // One anchor is handed out once; a second take finds it pending again.
        g->anchor_state = 0;
        return 1;
    };
    t.boot_path = [](char* out, size_t cap) { std::snprintf(out, cap, "%s", g->boot_path.c_str()); };
    t.fast_forward = [] { return g->fast; };
    t.set_fast_forward = [](int on) { g->fast = on; };
    // The exit is only noted and the process runs on, so tests can check the status and that there
    // was just one.
    t.exit = [](int status, const char* origin) { g->exits.emplace_back(status, origin ? origin : ""); };
    replay_host_register(&t);
}

// One recorded frame through the session, then the guest runs it.
inline void record_frame(Host& h, uint16_t buttons)
{
    const uint8_t st[4] = {128, 128, 128, 128};
    // Preparation comes before the boundary, and the boundary before run_frame, so the session
    // sees RAM and clock as they stand ahead of the frame it records.
    replay_session_prepare_record_boundary();
    replay_session_boundary(buttons, st, nullptr, nullptr);
    h.run_frame(buttons, st);
}

// One played frame: the replay's input (or the released pad) runs. Returns
// whether the replay supplied it.
inline bool play_frame(Host& h, uint16_t live = 0xFFFF)
{
    const uint8_t live_st[4] = {128, 128, 128, 128};
    uint16_t b = 0xFFFF;
    uint8_t st[4] = {128, 128, 128, 128};
    const bool supplied = replay_session_boundary(live, live_st, &b, st) != 0;
    // Without a supplied frame the guest gets released buttons, not the live ones, so live input
    // reaches it only if the session passes it on.
    h.run_frame(supplied ? b : uint16_t(0xFFFF), st);
    return supplied;
}

// The button word of frame i of the tests' input pattern.
inline uint16_t pattern(uint32_t i)
{
    static const uint16_t words[] = {0xFFFF, 0xFFEF, 0xFFBF, 0xBFFF, 0xFF7F, 0xFFFF, 0xFFDF};
    // Each word is held for 7 frames and the pattern repeats after 49: frames 0 to 6 are idle, 7
    // to 13 give 0xFFEF, and frame 49 is idle again.
    return words[(i / 7) % 7];
}

}  // namespace fake_host
