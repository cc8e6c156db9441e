// Player seats: device choice, gamepad selection that stays stable across
// reconnects and between seats, wheel and Valve-pad recognition, keyboard
// seat adoption, the SIO presentation of each seat, and rumble.
#include "input/player_devices.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controllers/sio_pad.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/jogcon_ffb.h"
#include "input/mod_pad_transform.h"
#include "ostrel_input.h"

// Binds the two seats to host gamepads, tells each SIO port what its seat carries, and drives
// rumble. refresh_player_devices does the upkeep: it closes a handle that is gone or no longer
// matches the seat, returns an adopted seat to the keyboard, opens a pad, and then presents the
// seat to its port. live_pad_mode decides between the automatic pad and a fixed type, so both
// presentation paths ask it. Rumble runs separately in update_controller_rumble, which passes the
// motor values through the shared mixer. The mixer knows a gamepad as instance id + 1, so
// close_player releases that number while the handle is still open.
PlayerInput g_players[2];
bool g_controller_mode_locked;
int g_mod_controller_mode_override[2] = {-1, -1};
ModControllerPresentationPolicy g_mod_controller_policy[2];
uint32_t g_rumble_vblank;

namespace {

// What a port was last shown. The defaults match no seat kind and are not automatic, so the first
// refresh outside netplay presents the seat whatever it carries.
struct Presentation {
    int source = -1;
    int device = 0;
    int32_t instance = -1;
    bool automatic = false;
};
Presentation s_presented[2];
int (*s_netplay_active)(void);
oi_haptics* (*s_make_mixer)(uint32_t, const oi_haptic_profile*) = oi_haptics_create;
oi_haptics* s_mixer;
// Latches a failed creation so that the maker is not called again every frame; only setting a new
// maker clears it.
bool s_mixer_failed;
constexpr uint32_t kRumbleEffectMs = 100;

bool netplay_active() { return s_netplay_active && s_netplay_active(); }

// Or-ing 0x20 lowers a letter before the subtraction, so 'F' and 'f' both give 15. Nothing checks
// for other characters or for the length, which is the caller's job.
int hex_byte(const char* g, int i)
{
    auto nib = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return nib(g[2 * i]) << 4 | nib(g[2 * i + 1]);
}

// Vendor from GUID bytes 4-5, product from bytes 8-9, little-endian.
void guid_ids(const char* guid, uint16_t* vendor, uint16_t* product)
{
    *vendor = *product = 0;
    // Byte 9 ends at character 19, so 20 characters are the least that can be read. A shorter GUID
    // leaves both ids at 0, which open_player then treats as an ordinary pad.
    if (std::strlen(guid) < 20)
        return;
    *vendor = (uint16_t)(hex_byte(guid, 4) | hex_byte(guid, 5) << 8);
    *product = (uint16_t)(hex_byte(guid, 8) | hex_byte(guid, 9) << 8);
}

bool rumble_trace()
{
    // -1 means the variable has not been read yet. A value starting with '0' counts as off, and
    // later changes to the environment have no effect.
    static int on = -1;
    if (on < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        on = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return on == 1;
}

}  // namespace

bool player_devices_rumble_trace() { return rumble_trace(); }

void player_devices_set_netplay_query(int (*active)(void)) { s_netplay_active = active; }

// Changes only the seat's choice; an open handle stays until the next refresh judges it. Choosing
// "auto" empties the GUID, which lets a pad that is already open stay, while a choice other than a
// gamepad gets it closed.
void set_player_device(PlayerInput& p, const char* dev, int mode)
{
    p.mode = mode;
    p.guid[0] = 0;
    p.adopted_pad = false;
    std::string t = dev ? dev : "";
    // Trims blanks at both ends, so " Keyboard " selects the keyboard. A string of blanks alone
    // becomes empty and means no device.
    const size_t a = t.find_first_not_of(" \t\r\n\f\v");
    const size_t b = t.find_last_not_of(" \t\r\n\f\v");
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    std::string l = t;
    for (char& c : l)
        c = (char)std::tolower((unsigned char)c);
    if (l.empty() || l == "none")
        p.kind = PLAYER_NONE;
    else if (l == "keyboard")
        p.kind = PLAYER_KEYBOARD;
    else if (l == "mouse")
        p.kind = PLAYER_MOUSE;
    else if (l == "guncon")
        p.kind = PLAYER_GUNCON;
    else if (l == "auto" || l == "gamepad" || l == "controller")
        p.kind = PLAYER_GAMEPAD;
    else {
        // Any other word is taken as a gamepad GUID. It is stored from the trimmed text, not the
        // lowered copy, because open_player compares it case-sensitively; text beyond 39
        // characters is cut.
        p.kind = PLAYER_GAMEPAD;
        std::snprintf(p.guid, sizeof p.guid, "%s", t.c_str());
    }
}

bool device_claimed_by_other(int self_slot, int32_t inst)
{
    const PlayerInput& o = g_players[self_slot ? 0 : 1];
    return o.handle && o.instance == inst;
}

// Picks a pad in falling order: the instance this seat had last, the first pad with the wanted
// GUID, the first ordinary pad, then the first physical Valve pad. A wanted GUID that is not
// plugged in therefore still ends with another free pad. Does nothing for a seat that is not a
// gamepad seat or already has a handle.
void open_player(PlayerInput& p, int self_slot)
{
    if (p.kind != PLAYER_GAMEPAD || p.handle)
        return;
    const PlayerInput& other = g_players[self_slot ? 0 : 1];
    int chosen = -1, fallback = -1, valve_fallback = -1;
    const int n = host_input_num_joysticks();
    for (int i = 0; i < n; ++i) {
        if (!host_input_is_gamepad(i))
            continue;
        char guid[40];
        host_input_joystick_guid(i, guid, sizeof guid);
        const int32_t id = host_input_joystick_id(i);
        if (device_claimed_by_other(self_slot, id))
            continue;
        // The other seat's last pad is kept for it even while it has no handle, so two seats that
        // reopen their pads do not swap them.
        if (other.kind == PLAYER_GAMEPAD && other.preferred_instance == id && p.preferred_instance != id)
            continue;
        // Overrides an earlier GUID match, which matters with two pads of the same model. With
        // equal GUIDs, ids 3 and 5 and a preferred id of 5, the loop first marks pad 3 and then
        // settles on pad 5.
        if (p.preferred_instance == id && (!p.guid[0] || std::strcmp(p.guid, guid) == 0)) {
            chosen = i;
            break;
        }
        if (chosen < 0 && p.guid[0] && std::strcmp(p.guid, guid) == 0)
            chosen = i;
        uint16_t vendor, product;
        guid_ids(guid, &vendor, &product);
        if (psx_controller_is_physical_valve_pad(vendor, product)) {
            if (valve_fallback < 0)
                valve_fallback = i;
        } else if (fallback < 0) {
            fallback = i;
        }
    }
    if (fallback < 0)
        fallback = valve_fallback;
    if (chosen < 0)
        chosen = fallback;
    if (chosen < 0)
        return;
    HostGamepad* h = host_input_gamepad_open(chosen);
    // A failed open leaves the seat's fields as they were, so the next refresh can simply try
    // again.
    if (!h)
        return;
    p.handle = h;
    p.instance = host_input_gamepad_instance(h);
    // This id and the GUID below outlive close_player. SDL gives a replugged pad a new instance
    // id, so after a reconnect it is the GUID that finds the same model again.
    p.preferred_instance = p.instance;
    host_input_gamepad_guid(h, p.guid, sizeof p.guid);
    const char* name = host_input_gamepad_name(h);
    p.steering_wheel = psx_controller_name_is_wheel(name);
    std::printf("tarnwheel runtime: opened controller for slot %d (instance %d): %s\n", self_slot + 1, p.instance,
                name && *name ? name : "(unnamed)");
    if (p.steering_wheel)
        std::printf("tarnwheel runtime: steering wheel detected for slot %d; using JogCon SIO input\n", self_slot + 1);
    std::fflush(stdout);
    // Makes the next rumble update count as a change and allows one warning for this gamepad.
    p.rumble_known = p.rumble_warned = false;
}

// The mixer sends to a device by number: the gamepad is looked up by its
// instance id at each call, so a closed one is never reached.
static void rumble_emit(void*, uint32_t device, uint16_t low, uint16_t high, uint32_t ms)
{
    // Undoes the + 1 of the routing, where device 0 stands for no gamepad: device 1 is instance 0.
    const int32_t instance = (int32_t)device - 1;
    if (host_input_gamepad_rumble_instance(instance, low, high, ms) == 0)
        return;
    for (int s = 0; s < 2; ++s) {
        PlayerInput& p = g_players[s];
        if (p.handle && p.instance == instance && !p.rumble_warned) {
            std::fprintf(stderr, "tarnwheel runtime: controller for slot %d rejected rumble: %s\n", s + 1,
                         host_sdl_last_error());
            p.rumble_warned = true;
        }
    }
}

// Also runs for seats without a handle, since a refresh calls it for each seat that is not a
// gamepad seat. The force feedback is set to neutral and the mixer's device released before the
// handle closes, because both need the gamepad still open to reach it. The GUID and preferred
// instance are left alone for the next open.
void close_player(PlayerInput& p)
{
    const PsxJogconFfbBackend ffb = player_ffb_backend(p);
    psx_jogcon_ffb_neutral(&p.ffb, &ffb);
    psx_jogcon_haptic_close(&p.ffb_haptic);
    p.ffb_probed = false;
    if (p.handle && p.instance >= 0 && s_mixer)
        oi_haptics_release_device(s_mixer, (uint32_t)p.instance + 1, rumble_emit, nullptr);
    if (p.handle) {
        host_input_gamepad_close(p.handle);
        p.handle = nullptr;
        p.instance = -1;
    }
    p.rumble_small = p.rumble_large = 0;
    p.rumble_known = p.rumble_warned = p.steering_wheel = false;
}

void close_controller()
{
    close_player(g_players[0]);
    close_player(g_players[1]);
}

int effective_player_mode(const PlayerInput& p) { return p.mode == PAD_MODE_ANALOG_HOLD ? PAD_MODE_ANALOG : p.mode; }

// Multitaps are not part of this console model, so no slot sits on one.
int effective_player_mode_for_sio(const PlayerInput& p, int) { return effective_player_mode(p); }

bool pad_mode_boot_analog(int mode) { return mode == PAD_MODE_ANALOG || mode == PAD_MODE_ANALOG_HOLD; }

// A wheel wins over the configured mode: a wheel seat set to NeGcon still shows a JogCon.
int pad_type_boot(const PlayerInput& p, int mode)
{
    if (p.steering_wheel)
        return SIO_PAD_JOGCON;
    if (mode == PAD_MODE_NEGCON)
        return SIO_PAD_NEGCON;
    return pad_mode_boot_analog(mode) ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL;
}

// A mod's pad transform presents its own initial type.
int pad_type_boot_for_slot(int s, const PlayerInput& p, int mode)
{
    // A negative slot means the seat has no port to ask about, and a negative answer means no
    // transform sets a type; both fall back to the seat's own type.
    const int t = s >= 0 ? mod_pad_transform_initial_type((unsigned)s) : -1;
    return t >= 0 ? t : pad_type_boot(p, mode);
}

// Whether the port gets the automatic pad, which starts digital, instead of a fixed type. Anything
// that pins the presentation rules it out: the mode lock, NeGcon or analog-hold mode, a wheel, a
// mod's override, policy or transform, and netplay. The plain analog and digital modes both remain
// automatic.
bool live_pad_mode(int s)
{
    if (s < 0 || s > 1 || g_controller_mode_locked)
        return false;
    const PlayerInput& p = g_players[s];
    if (p.mode == PAD_MODE_NEGCON || p.mode == PAD_MODE_ANALOG_HOLD || p.steering_wheel)
        return false;
    if (g_mod_controller_policy[s].callback || g_mod_controller_mode_override[s] != -1 ||
        mod_pad_transform_initial_type((unsigned)s) >= 0)
        return false;
    return !netplay_active();
}

// Sets the port's device, connection and config capability, and returns the mode to start in; the
// caller still has to set the pad type. An automatic seat configured as analog returns digital but
// is config capable, while a mod policy supplies both answers itself.
int assert_sio_pad_profile(int s, bool dev_here)
{
    const PlayerInput& p = g_players[s];
    const int mode = effective_player_mode_for_sio(p, s);
    const bool live = live_pad_mode(s);
    const ModControllerPresentationPolicy& pol = g_mod_controller_policy[s];
    const int boot = live ? PAD_MODE_DIGITAL : pol.callback ? pol.initial_mode : mode;
    sio_set_port_device(s, p.kind == PLAYER_MOUSE ? SIO_DEVICE_MOUSE : p.kind == PLAYER_GUNCON ? SIO_DEVICE_GUNCON : 0);
    sio_set_pad_connected(s, p.kind != PLAYER_NONE || dev_here);
    bool capable;
    if (pol.callback)
        capable = pol.config_capable != 0;
    else if (live)
        capable = true;
    else
        capable = mode != PAD_MODE_DIGITAL || p.steering_wheel;
    sio_set_pad_config_capable(s, capable);
    return boot;
}

void present_players_to_sio(bool dev_input)
{
    if (netplay_active())
        return;
    for (int s = 0; s < 2; ++s) {
        // Developer input counts for the first seat alone, so port 0 can show as connected while
        // its seat carries nothing.
        const int boot = assert_sio_pad_profile(s, dev_input && s == 0);
        if (live_pad_mode(s))
            sio_reset_dualshock(s);
        else
            sio_set_pad_type(s, pad_type_boot_for_slot(s, g_players[s], boot), 128, 128, 128, 128);
    }
}

void refresh_player_devices()
{
    // During netplay the handles are still closed and reopened below, but adoption and the SIO
    // calls are skipped because the ports belong to the netplay layer.
    const bool netplay = netplay_active();
    for (int s = 0; s < 2; ++s) {
        PlayerInput& p = g_players[s];
        const bool attached = p.handle && host_input_gamepad_attached(p.handle);
        char active[40] = "";
        if (p.handle)
            host_input_gamepad_guid(p.handle, active, sizeof active);
        if (psx_controller_handle_needs_close(p.kind == PLAYER_GAMEPAD, p.handle != nullptr, attached, p.guid, active))
            close_player(p);
        // Has to come before the open below: a seat that lost its adopted pad goes back to the
        // keyboard first, instead of opening another pad as if the player had chosen a gamepad.
        // The adoption step may then pick a new one in the same pass.
        if (p.adopted_pad && !p.handle) {
            p.kind = PLAYER_KEYBOARD;
            p.adopted_pad = false;
            p.guid[0] = 0;
        }
        if (p.kind == PLAYER_GAMEPAD)
            open_player(p, s);
        if (netplay)
            continue;
        if (psx_keyboard_seat_should_adopt_pad(s, p.kind, g_players[s ? 0 : 1].kind == PLAYER_GAMEPAD, netplay)) {
            // open_player ignores seats of any other kind, so the seat becomes a gamepad seat for
            // the attempt. The empty GUID and the -1 mean any free pad will do; with none, the
            // kind is put back to keyboard.
            p.kind = PLAYER_GAMEPAD;
            p.guid[0] = 0;
            p.preferred_instance = -1;
            open_player(p, s);
            if (p.handle) {
                p.adopted_pad = true;
                std::printf("tarnwheel runtime: keyboard seat %d adopted controller (instance %d); keyboard binds "
                            "stay live\n",
                            s + 1, p.instance);
                std::fflush(stdout);
            } else {
                p.kind = PLAYER_KEYBOARD;
            }
        }
        const bool live = live_pad_mode(s);
        const int device = p.steering_wheel ? 2 : 1;
        Presentation& pr = s_presented[s];
        // An automatic seat is presented only on a change, since a reset on each refresh would
        // throw away the pad state the game has reached. A replug counts, as the instance goes
        // from 3 to -1 to a new id. Fixed seats are presented on every refresh.
        if (!live || !pr.automatic || pr.source != p.kind || pr.device != device || pr.instance != p.instance) {
            pr = Presentation{p.kind, device, p.instance, live};
            const int boot = assert_sio_pad_profile(s, false);
            if (live) {
                sio_reset_dualshock(s);
            } else {
                const int type = pad_type_boot_for_slot(s, p, boot);
                // Replaces the capability set from the mode. A mod transform can present a
                // DualShock on a seat whose mode is digital, which would otherwise be left not
                // capable.
                if (type == SIO_PAD_DUALSHOCK || type == SIO_PAD_JOGCON)
                    sio_set_pad_config_capable(s, 1);
                // For a NeGcon the first byte is the twist, centred at 128, and the other three
                // are analogue buttons, where 0 means released.
                const uint8_t v = type == SIO_PAD_NEGCON ? 0 : 128;
                sio_set_pad_type(s, type, 128, v, v, v);
            }
        }
    }
}

oi_haptics* player_devices_rumble_mixer(bool make)
{
    if (s_mixer || !make || s_mixer_failed)
        return s_mixer;
    const oi_haptic_profile profile{kRumbleEffectMs, 0};
    s_mixer = s_make_mixer ? s_make_mixer(2, &profile) : nullptr;
    s_mixer_failed = s_mixer == nullptr;
    return s_mixer;
}

void player_devices_set_rumble_mixer_maker(oi_haptics* (*make)(uint32_t, const oi_haptic_profile*))
{
    oi_haptics_destroy(s_mixer);
    s_mixer = nullptr;
    s_mixer_failed = false;
    s_make_mixer = make;
}

// Reads each port's motors, mixes them, and records the result for the next change test. With a
// mixer, output goes through rumble_emit at the tick; without one, each changed value goes
// straight to the pad.
void update_controller_rumble()
{
    const bool trace = rumble_trace();
    ++g_rumble_vblank;
    oi_haptics* mixer = player_devices_rumble_mixer();
    for (int s = 0; s < 2; ++s) {
        PlayerInput& p = g_players[s];
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(s, &small, &large);
        // Multiplying by 257 spreads a byte over the full 16 bits: 0x80 gives 0x8080 and 0xFF
        // gives 0xFFFF. The small motor is only on or off.
        uint16_t low = (uint16_t)(large * 257), high = small ? 0xFFFF : 0;
        if (mixer) {
            oi_haptics_set(mixer, (uint32_t)s, 0, low, high, OI_HAPTIC_HELD, 0, 0);
            oi_haptics_route(mixer, (uint32_t)s, p.handle && p.instance >= 0 ? (uint32_t)p.instance + 1 : 0);
            // The mixer can replace low and high here, so the change test below compares them as
            // well as the game's own two bytes.
            oi_haptics_values(mixer, (uint32_t)s, g_rumble_vblank, 0, &low, &high);
        }
        const bool changed = !p.rumble_known || small != p.rumble_small || large != p.rumble_large ||
                             low != p.rumble_low || high != p.rumble_high;
        if (changed && trace) {
            std::printf(p.handle ? "tarnwheel rumble: slot=%d small=%u large=%u\n"
                                 : "tarnwheel rumble: slot=%d small=%u large=%u host=none\n",
                        s + 1, small, large);
            std::fflush(stdout);
        }
        // The warned flag is tested last, so a pad that rejected rumble still gets later changes
        // but is reported only once. As the values are stored either way, a rejected one is not
        // sent again until something changes.
        if (changed && !mixer && p.handle && host_input_gamepad_rumble(p.handle, low, high, 0) != 0 &&
            !p.rumble_warned) {
            std::fprintf(stderr, "tarnwheel runtime: controller for slot %d rejected rumble: %s\n", s + 1,
                         host_sdl_last_error());
            p.rumble_warned = true;
        }
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_low = low;
        p.rumble_high = high;
        p.rumble_known = true;
        update_jogcon_ffb(s, p, trace);
    }
    // Runs after the loop so that one tick sees both seats' values and routes for this frame.
    if (mixer)
        oi_haptics_tick(mixer, g_rumble_vblank, 0, rumble_emit, nullptr);
}

// Answers true for an unselected seat even without a handle, so that close_player clears its
// leftover state. If either GUID is empty there is nothing to compare, and an attached pad stays
// open.
bool psx_controller_handle_needs_close(bool selected, bool open, bool attached, const char* selected_guid,
                                       const char* active_guid)
{
    if (!selected)
        return true;
    if (!open)
        return false;
    if (!attached)
        return true;
    if (!selected_guid || !*selected_guid || !active_guid || !*active_guid)
        return false;
    return std::strcmp(selected_guid, active_guid) != 0;
}

bool psx_keyboard_seat_should_adopt_pad(int seat, int seat_kind, bool other_seat_has_pad, bool netplay)
{
    return seat == 0 && seat_kind == PLAYER_KEYBOARD && !other_seat_has_pad && !netplay;
}

bool psx_controller_is_physical_valve_pad(uint16_t vendor, uint16_t product)
{
    return vendor == 0x28DE && product != 0x11FF;
}

bool psx_controller_name_is_wheel(const char* name)
{
    if (!name || !*name)
        return false;
    std::string l = name;
    for (char& c : l)
        c = (char)std::tolower((unsigned char)c);
    // The words must be lower case because the name is lowered first. They match anywhere in it,
    // so "Racing Wheel G29" counts.
    static const char* const kWords[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                         "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    for (const char* w : kWords)
        if (l.find(w) != std::string::npos)
            return true;
    return false;
}

bool psx_controller_recovery_needed(bool selected, bool open, bool attached, uint64_t now_ms, uint64_t last_retry_ms)
{
    if (!selected)
        return false;
    if (open)
        return !attached;
    // An open pad needs recovery as soon as it detaches, while a missing one is retried at most
    // every 500 ms: after a try at 1000, 1499 is too early and 1500 is due.
    return now_ms - last_retry_ms >= 500;
}

// The player is 0-based here, unlike the 1-based player in TarnModControllerInput, and modes 1 and
// 2 are analog and digital. An accepted override also ends the seat's automatic presentation.
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode)
{
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "tarnwheel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = (int)mode;
    return 1;
}

// Keeps the bare function pointer, so the callback must stay valid as long as the policy is set. A
// null callback is rejected, so this call can replace a policy but not remove one.
int psx_mod_set_controller_presentation_policy(unsigned player, uint32_t (*callback)(const TarnModControllerInput*),
                                               unsigned initial_mode, unsigned config_capable)
{
    if (player > 1 || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "tarnwheel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    g_mod_controller_policy[player] = {callback, (int)initial_mode, config_capable ? 1 : 0};
    return 1;
}
