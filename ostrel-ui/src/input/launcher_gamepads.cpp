// Launcher gamepads over SDL2. The poll walks SDL's device list, opens new
// pads into eight slots and closes the slots of pads that left; an
// identity is hashed once, when a pad is opened.
#include "launcher_gamepads.h"

#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "host/host_sdl_lib.h"
#include "ostrelui_checksums.h"

namespace {

// A slot is free exactly when handle is null, and the other fields count only while it is set. id
// is SDL's instance id, which changes when a pad reconnects; identity is what stays the same, and
// is an empty string when none could be made.
struct OpenPad {
    uint32_t id;
    SDL_GameController* handle;
    int has_gyro;
    char identity[65];
    // SDL finds a pad's name and mapping by searching its whole mapping
    // list; an open pad keeps what that search found.
    char name[64];
    char guid[40];
};

OpenPad s_slots[LAUNCHER_MAX_PADS];

// Resetting the slot nulls the handle, so a second close does nothing and shutdown can run over
// used and free slots alike.
void close_slot(OpenPad& s)
{
    if (!s.handle) return;
    if (s.has_gyro) SDL_GameControllerSetSensorEnabled(s.handle, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.handle);
    s = OpenPad{};
}

OpenPad* slot_of(uint32_t id)
{
    // A free slot holds id 0, which SDL2 can also give to a real pad, so the handle has to be
    // tested as well.
    for (OpenPad& s : s_slots)
        if (s.handle && s.id == id) return &s;
    return nullptr;
}

// Accepts only path forms tied to the device or its place in the system. A path like
// /dev/input/event3 fails, since its number depends on the order of plugging in, and the identity
// then falls back to the serial.
bool physical_path(const char* p)
{
    return !strncmp(p, "\\\\?\\", 4) || !strncmp(p, "\\\\.\\", 4) || !strncmp(p, "/dev/input/by-id/", 17) ||
           !strncmp(p, "/sys/devices/", 13);
}

// SDL_GameControllerPath came with SDL 2.24; looked up on its own so that
// an older library costs the identity of path-only pads, not the start.
const char* pad_path(SDL_GameController* gc)
{
    using PathFn = const char* (*)(SDL_GameController*);
    static PathFn fn = [] {
        // RTLD_NOLOAD finds the library only if the process already has it, so no second SDL is
        // loaded; dlclose gives back just the reference taken here. The lookup runs once, on the
        // first call.
        void* lib = dlopen(kHostSdlLibraryName, RTLD_NOW | RTLD_NOLOAD);
        PathFn f = lib ? reinterpret_cast<PathFn>(dlsym(lib, "SDL_GameControllerPath")) : nullptr;
        if (lib) dlclose(lib);
        return f;
    }();
    return fn ? fn(gc) : nullptr;
}

// A failure leaves has_gyro at 0, so the poll tries again on its next call while the gyro is
// wanted.
bool try_gyro(OpenPad& s)
{
    if (SDL_GameControllerHasSensor(s.handle, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(s.handle, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
        s.has_gyro = 1;
    return s.has_gyro != 0;
}

}  // namespace

const char* launcher_input_pad_path(uint32_t id)
{
    const OpenPad* s = slot_of(id);
    return s ? pad_path(s->handle) : nullptr;
}

// out needs 65 bytes: 64 hex digits and the NUL. It stays an empty string when the guid is
// missing, when there is neither a physical path nor a serial, or when either text is too long.
void launcher_input_identity(char* out, const char* guid, const char* path, const char* serial)
{
    if (!out) return;
    out[0] = 0;
    const bool phys = path && physical_path(path);
    const char* src = phys ? path : serial;
    if (!guid || !*guid || !src || !*src) return;
    const size_t glen = strlen(guid), slen = strlen(src);
    // These limits match the parts of buf, so the copies below cannot run past it.
    if (glen > 40 || slen > 32768) return;
    uint8_t buf[40 + 2 + 32768];
    memcpy(buf, guid, glen);
    // The NUL ends the guid and the letter tells the source, so a path and a serial with the same
    // text hash differently.
    buf[glen] = 0;
    buf[glen + 1] = phys ? 'p' : 's';
    memcpy(buf + glen + 2, src, slen);
    uint8_t d[32];
    ostrelui_sha256_compute(buf, glen + 2 + slen, d);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    out[64] = 0;
}

int launcher_input_poll(LauncherPad* out, int max, int enable_gyro)
{
    if (!out || max <= 0) return 0;
    if (max > LAUNCHER_MAX_PADS) max = LAUNCHER_MAX_PADS;
    memset(out, 0, sizeof(LauncherPad) * (size_t)max);
    bool seen[LAUNCHER_MAX_PADS] = {false};
    int n = 0;
    const int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks && n < max; ++i) {
        const SDL_JoystickID jid = SDL_JoystickGetDeviceInstanceID(i);
        if (jid < 0) continue;
        OpenPad* open = slot_of((uint32_t)jid);
        if (!open && !SDL_IsGameController(i)) continue;
        // The record is counted before a slot is sought, so a pad that cannot be opened is still
        // listed by name and guid, with no identity and no gyro.
        LauncherPad& r = out[n++];
        r.id = (uint32_t)jid;
        if (open) {
            // Name and guid are copied whole by sizeof in both directions, so these arrays must
            // keep the same sizes in OpenPad and LauncherPad.
            memcpy(r.name, open->name, sizeof r.name);
            memcpy(r.guid, open->guid, sizeof r.guid);
        } else {
            const char* name = SDL_GameControllerNameForIndex(i);
            snprintf(r.name, sizeof r.name, "%s", name && *name ? name : "Gamepad");
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), r.guid, sizeof r.guid);
        }
        OpenPad* s = slot_of(r.id);
        if (!s) {
            for (OpenPad& f : s_slots)
                if (!f.handle) {
                    s = &f;
                    break;
                }
            if (s) {
                SDL_GameController* gc = SDL_GameControllerOpen(i);
                if (gc) {
                    s->id = r.id;
                    s->handle = gc;
                    memcpy(s->name, r.name, sizeof s->name);
                    memcpy(s->guid, r.guid, sizeof s->guid);
                    launcher_input_identity(s->identity, r.guid, pad_path(gc),
                                            SDL_GameControllerGetSerial(gc));
                    if (enable_gyro) try_gyro(*s);
                    char* mapping = SDL_GameControllerMapping(gc);
                    fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", r.id,
                            r.name, r.guid[0] ? r.guid : "unknown", mapping ? mapping : "");
                    if (mapping) SDL_free(mapping);
                } else {
                    // The slot's handle is still null here, so the slot stays free and the next
                    // poll tries the pad again.
                    s = nullptr;
                }
            }
        } else if (!enable_gyro && s->has_gyro) {
            SDL_GameControllerSetSensorEnabled(s->handle, SDL_SENSOR_GYRO, SDL_FALSE);
            s->has_gyro = 0;
        } else if (enable_gyro && !s->has_gyro) {
            try_gyro(*s);
        }
        if (!s) continue;
        seen[s - s_slots] = true;
        float g[3];
        if (enable_gyro && s->has_gyro && SDL_GameControllerGetSensorData(s->handle, SDL_SENSOR_GYRO, g, 3) == 0) {
            r.has_gyro = 1;
            r.gyro_z = g[2];
        }
        memcpy(r.identity, s->identity, sizeof r.identity);
    }
    // A pad listed past max stays open only while SDL still has it.
    for (int i = 0; i < joysticks; ++i)
        if (OpenPad* s = slot_of((uint32_t)SDL_JoystickGetDeviceInstanceID(i))) seen[s - s_slots] = true;
    // Closing waits until both passes have marked seen, which is indexed by slot and not by the
    // pad's place in SDL's list.
    for (int k = 0; k < LAUNCHER_MAX_PADS; ++k)
        if (s_slots[k].handle && !seen[k]) close_slot(s_slots[k]);
    return n;
}

// Bit b stands for SDL button b, so holding buttons 0 and 3 gives 1 + 8 = 9. A pad that is not
// open gives 0, the same as one with nothing held.
uint32_t launcher_input_gamepad_button_mask(uint32_t id)
{
    const OpenPad* s = slot_of(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < LAUNCHER_PAD_BUTTONS; ++b)
        if (SDL_GameControllerGetButton(s->handle, (SDL_GameControllerButton)b)) mask |= 1u << b;
    return mask;
}

// A pad that is not open counts as resting, so waiting for a release also ends once an unplugged
// pad's slot is closed. On an axis 7999 still rests and 8000 does not.
int launcher_input_gamepad_at_rest(uint32_t id)
{
    const OpenPad* s = slot_of(id);
    if (!s) return 1;
    for (int b = 0; b < LAUNCHER_PAD_BUTTONS; ++b)
        if (SDL_GameControllerGetButton(s->handle, (SDL_GameControllerButton)b)) return 0;
    for (int a = 0; a < LAUNCHER_PAD_AXES; ++a) {
        const int v = SDL_GameControllerGetAxis(s->handle, (SDL_GameControllerAxis)a);
        if (v <= -LAUNCHER_PAD_REST_LIMIT || v >= LAUNCHER_PAD_REST_LIMIT) return 0;
    }
    return 1;
}

// Must run while SDL is still up, because it closes SDL handles.
void launcher_input_shutdown(void)
{
    for (OpenPad& s : s_slots) close_slot(s);
}
