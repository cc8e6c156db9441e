// Input injection of the debug server.
//
// Pad words are the console's active-low 16-bit button words (0xFFFF:
// nothing pressed). The host frame asks each port's getter once per guest
// VBlank; a word pressed for n frames is returned by exactly n calls. A
// route is a script of (frames, word) steps played from a frame number or
// after the next save-state load.
#include "debug_server_input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "controllers/sio_pad.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"

namespace {

// Size of the static step array. cmd_input_route_append refuses a step once the count reaches it,
// which keeps every index below the count inside the array.
constexpr uint32_t kRouteCap = 4096;

// A negative word means no override. A frame count of 0 does not mean expired: take_word counts
// down only positive values, so the word then holds until it is replaced or cleared.
int s_input_override = -1, s_input_frames;
int s_axis_override;
uint8_t s_axis_st[4] = {128, 128, 128, 128};
int s_trigger_override;
uint32_t s_trigger_lt, s_trigger_rt;
int s_pad_type_override = -1;
// Indexed by slot, so port 1 is entry 0 and port 2 is entry 1. A value of -1 leaves the connected
// state automatic.
int s_pad_connected_override[2] = {-1, -1};
int s_input_override_p2 = -1, s_input_frames_p2;
int s_host_layer;
uint16_t s_host_buttons = 0xFFFF;
uint8_t s_host_axes[4] = {128, 128, 128, 128};
uint8_t s_host_lt, s_host_rt;

struct InputRouteStep {
    uint32_t frames;
    uint16_t buttons;
};
InputRouteStep s_input_route[kRouteCap];
uint32_t s_input_route_count;
int s_input_route_active;
unsigned s_input_route_port = 1;
// The remaining count is the number of getter calls the current step still has to answer, not the
// length of the whole route.
uint32_t s_input_route_index, s_input_route_remaining;
uint64_t s_input_route_start_frame;
int s_input_route_wait_load;

// A missing or negative value gives the rest position and a large one is clamped. With rest 128,
// -5 becomes 128 and 300 becomes 255.
uint8_t axis_arg(const char* json, const char* key, uint8_t rest)
{
    const int v = json_get_int(json, key, -1);
    return v < 0 ? rest : v > 255 ? 255 : (uint8_t)v;
}

// Keeps the steps, their count, the index and the port, so a stopped route can be started again
// from its first step without appending it anew.
void route_stop()
{
    s_input_route_active = 0;
    s_input_route_wait_load = 0;
    s_input_route_remaining = 0;
}

// Copies the word before the countdown, so the call that expires it still returns it. With frames
// at 2, the first call leaves 1, the second reaches 0, clears the word and returns it, and the
// third returns -1.
int take_word(int* word, int* frames)
{
    const int w = *word;
    if (w >= 0 && *frames > 0 && --*frames == 0)
        *word = -1;
    return w;
}

// The non-host path shared by set_input and press.
bool set_port_word(int id, const char* json, int port, int64_t word, int frames, bool touch_triggers)
{
    const int pad_type = json_get_int(json, "pad_type", -1);
    const int connected = json_get_int(json, "connected", -1);
    // Checked before anything is stored, so a refused request leaves the previous override whole.
    // The check applies to port 2 as well, although its branch stores no pad type.
    if (pad_type < -1 || pad_type > 2) {
        send_err(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return false;
    }
    if (port == 2) {
        s_pad_connected_override[1] = connected;
        // The mask keeps the port 2 word within 0 to 0xFFFF, so it can never turn negative and
        // read as no override.
        s_input_override_p2 = (int)(word & 0xFFFF);
        s_input_frames_p2 = frames;
        return true;
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    // Unlike port 2, the word is not masked here. 0xFFFFFFFF becomes -1, which take_word reports
    // as no button override, while the type, connected and axis values below still take effect.
    s_input_override = (int32_t)(uint32_t)word;
    s_input_frames = frames;
    const char* axes[4] = {"lx", "ly", "rx", "ry"};
    // Every request replaces the whole axis state. One given axis is enough to switch the override
    // on, and the others go to centre: lx=0 alone stores 0, 128, 128, 128. With no axis given the
    // override goes off.
    s_axis_override = 0;
    for (int i = 0; i < 4; ++i) {
        if (json_get_int(json, axes[i], -1) >= 0)
            s_axis_override = 1;
        s_axis_st[i] = axis_arg(json, axes[i], 128);
    }
    // cmd_press passes false here, so a timed press keeps the trigger values that an earlier
    // set_input stored.
    if (touch_triggers) {
        s_trigger_override = json_get_int(json, "lt", -1) >= 0 || json_get_int(json, "rt", -1) >= 0;
        s_trigger_lt = axis_arg(json, "lt", 0);
        s_trigger_rt = axis_arg(json, "rt", 0);
    }
    return true;
}

// Both callers run this before touching any state. It sends the error reply itself, so a caller
// that gets false must return without sending another.
bool connected_ok(int id, const char* json)
{
    const int c = json_get_int(json, "connected", -1);
    if (c < -1 || c > 1) {
        send_err(id, "connected must be -1 (automatic), 0, or 1");
        return false;
    }
    return true;
}

const char* tf(int v) { return v ? "true" : "false"; }

}  // namespace

extern "C" {

// Returns -1 without consuming anything while the route is idle, belongs to the other port, waits
// for a load or has not reached its start frame. Otherwise one call uses up one frame of the
// current step, so a second call in the same frame would shorten the route.
int input_route_next(unsigned port)
{
    if (!s_input_route_active || s_input_route_port != port || s_input_route_wait_load ||
        s_input_route_index >= s_input_route_count || s_frame_count < s_input_route_start_frame)
        return -1;
    const int w = s_input_route[s_input_route_index].buttons;
    if (s_input_route_remaining == 0)
        return w;
    // The word was read before this step ends, so the last frame of a step still returns its own
    // word. A step of 3 frames answers with 3, 2 and 1 remaining; the third call loads the next
    // step's count, or ends the route after the last step.
    if (--s_input_route_remaining == 0) {
        if (++s_input_route_index < s_input_route_count)
            s_input_route_remaining = s_input_route[s_input_route_index].frames;
        else
            s_input_route_active = 0;
    }
    return w;
}

// Acts only on a route that was started with after_load and is still waiting. A later load finds
// the wait flag clear and does not rewind a route that is already playing.
void input_route_loaded(void)
{
    if (!s_input_route_active || !s_input_route_wait_load || !s_input_route_count)
        return;
    s_input_route_wait_load = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    // Zero makes the start-frame test pass at once, whatever value the frame counter has after the
    // load.
    s_input_route_start_frame = 0;
}

// The route comes first. While it supplies words, take_word is not called, so a limited override
// stored in the meantime keeps its full frame count and begins once the route yields nothing.
int debug_server_get_input_override(void)
{
    const int w = input_route_next(1);
    return w >= 0 ? w : take_word(&s_input_override, &s_input_frames);
}

int debug_server_get_input_override_port2(void)
{
    const int w = input_route_next(2);
    return w >= 0 ? w : take_word(&s_input_override_p2, &s_input_frames_p2);
}

// A null st is allowed and turns the call into a plain query. When the override is off, the
// caller's buffer is left unwritten.
int debug_server_get_axis_override(uint8_t* st)
{
    if (!s_axis_override)
        return 0;
    for (int i = 0; i < 4 && st; ++i)
        st[i] = s_axis_st[i];
    return 1;
}

int debug_server_get_pad_type_override(void) { return s_pad_type_override; }

int debug_server_get_pad_connected_override(int slot)
{
    return slot == 0 || slot == 1 ? s_pad_connected_override[slot] : -1;
}

int debug_server_get_trigger_override(uint32_t* lt, uint32_t* rt)
{
    if (!s_trigger_override)
        return 0;
    if (lt)
        *lt = s_trigger_lt;
    if (rt)
        *rt = s_trigger_rt;
    return 1;
}

// Each output pointer may be null. Reading consumes nothing: the host pad has no frame count and
// stays until cmd_clear_input drops the layer.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* st, uint8_t* lt, uint8_t* rt)
{
    if (!s_host_layer)
        return 0;
    if (buttons)
        *buttons = s_host_buttons;
    for (int i = 0; i < 4 && st; ++i)
        st[i] = s_host_axes[i];
    if (lt)
        *lt = s_host_lt;
    if (rt)
        *rt = s_host_rt;
    return 1;
}

// Looks at port 1 and the host pad only; a port 2 word or route does not count. A port 1 route
// counts from the moment it is started, even while it waits for a load or for its start frame.
int debug_server_input_override_active(void)
{
    return s_input_override >= 0 || s_axis_override || s_host_layer ||
           (s_input_route_active && s_input_route_port == 1);
}

void debug_input_arm_from_env(void)
{
    const char* v = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v || !*v)
        return;
    char* end = nullptr;
    // strtol reports a range error only by setting errno, so an older value has to be cleared
    // first. Base 0 also accepts hex, so 0x1 gives type 1, and the *end test rejects trailing text
    // such as 1x.
    errno = 0;
    const long t = std::strtol(v, &end, 0);
    if (errno || *end || t < 0 || t > 2) {
        std::fprintf(stderr, "tarnwheel: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    // Holds a word with nothing pressed and no frame limit, together with centred sticks, so the
    // chosen pad type comes with neutral input until a command changes it.
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    for (auto& a : s_axis_st)
        a = 128;
    s_pad_type_override = (int)t;
    std::printf("tarnwheel: debug cold-boot pad type=%ld\n", t);
    std::fflush(stdout);
}

void cmd_set_input(int id, const char* json)
{
    if (!connected_ok(id, json))
        return;
    char layer[16];
    if (json_get_str(json, "layer", layer, sizeof layer) && std::string_view(layer) == "host") {
        // The host layer takes a request without buttons as nothing pressed, whereas the port path
        // below refuses it. Port, pad_type and frames are not read on this path.
        uint32_t b = 0xFFFF;
        json_get_addr(json, "buttons", &b);
        s_host_buttons = (uint16_t)b;
        const char* axes[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i)
            s_host_axes[i] = axis_arg(json, axes[i], 128);
        s_host_lt = axis_arg(json, "lt", 0);
        s_host_rt = axis_arg(json, "rt", 0);
        s_host_layer = 1;
        send_ok(id);
        return;
    }
    uint32_t b;
    if (!json_get_addr(json, "buttons", &b)) {
        send_err(id, "missing buttons");
        return;
    }
    const int port = json_get_int(json, "port", 1);
    // A frame count of 0 makes the word hold until another command replaces or clears it.
    if (set_port_word(id, json, port, b, 0, true))
        send_ok(id);
}

void cmd_press(int id, const char* json)
{
    if (!connected_ok(id, json))
        return;
    const int b = json_get_int(json, "buttons", -1);
    if (b < 0) {
        send_err(id, "missing buttons");
        return;
    }
    const int frames = json_get_int(json, "frames", 2);
    const int port = json_get_int(json, "port", 1);
    // A negative count becomes 0, which means no limit: frames=-1 holds the word, while leaving
    // frames out presses it for 2 calls.
    if (set_port_word(id, json, port, b, frames < 0 ? 0 : frames, false))
        send_ok(id);
}

// Reads the override variables directly instead of through the getters, so asking for status does
// not use up a frame of a timed press or a route.
void cmd_pad_status(int id, const char*)
{
    char slot[2][320];
    for (int s = 0; s < 2; ++s) {
        uint8_t st[4] = {0, 0, 0, 0}, ng[3] = {0, 0, 0};
        sio_get_pad_sticks(s, st);
        sio_get_pad_negcon(s, ng);
        const int type = sio_get_pad_analog(s);
        std::snprintf(slot[s], sizeof slot[s],
                      "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                      (unsigned)(sio_get_pad_buttons_slot(s) & 0xFFFF), tf(sio_get_pad_connected(s)), tf(type != 0),
                      type, st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2], tf(sio_get_pad_mode_locked(s)));
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, (unsigned)(sio_get_pad_buttons_slot(0) & 0xFFFF), slot[0], slot[1], s_input_override, s_input_frames,
        s_pad_type_override, s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2],
        s_axis_st[3], tf(s_axis_override), tf(s_host_layer), s_host_buttons, s_host_axes[0], s_host_axes[1],
        s_host_axes[2], s_host_axes[3], s_host_lt, s_host_rt);
}

void cmd_clear_input(int id, const char* json)
{
    const int port = json_get_int(json, "port", 0);
    // Port defaults to 0, which clears both ports. A request for one port stops the route only if
    // the route plays on that port, and the steps stay stored for another start.
    if (port == 0 || (unsigned)port == s_input_route_port) {
        route_stop();
        s_input_route_index = 0;
    }
    if (port == 0 || port == 2) {
        s_pad_connected_override[1] = -1;
        s_input_override_p2 = -1;
        s_input_frames_p2 = 0;
    }
    if (port != 2) {
        s_input_override = -1;
        s_input_frames = 0;
        s_axis_override = 0;
        s_pad_type_override = -1;
        s_pad_connected_override[0] = -1;
        for (auto& a : s_axis_st)
            a = 128;
        // The host pad is cleared along with port 1, so a request for port 2 alone leaves it in
        // place.
        s_host_layer = 0;
        s_host_buttons = 0xFFFF;
        for (auto& a : s_host_axes)
            a = 128;
        s_host_lt = s_host_rt = 0;
    }
    send_ok(id);
}

void cmd_input_route_clear(int id, const char*)
{
    route_stop();
    s_input_route_count = 0;
    s_input_route_index = 0;
    send_ok(id);
}

void cmd_input_route_append(int id, const char* json)
{
    // A running route has to be stopped or cleared first. A finished one is inactive but keeps its
    // steps, so appending then extends the old list; clear it first to record a new one.
    if (s_input_route_active) {
        send_err(id, "input route is active");
        return;
    }
    const int frames = json_get_int(json, "frames", 0);
    // A step of 0 frames would never end, because input_route_next returns the word without
    // advancing when the remaining count is 0.
    if (frames < 1) {
        send_err(id, "frames must be positive");
        return;
    }
    const int buttons = json_get_int(json, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) {
        send_err(id, "buttons must be a 16-bit pad word");
        return;
    }
    if (s_input_route_count >= kRouteCap) {
        send_err(id, "input route is full");
        return;
    }
    s_input_route[s_input_route_count++] = {(uint32_t)frames, (uint16_t)buttons};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void cmd_input_route_start(int id, const char* json)
{
    if (!s_input_route_count) {
        send_err(id, "input route is empty");
        return;
    }
    const int port = json_get_int(json, "port", 1);
    if (port != 1 && port != 2) {
        send_err(id, "port must be 1 or 2");
        return;
    }
    const int at = json_get_int(json, "at_frame", 0), after = json_get_int(json, "after_load", 0);
    if (after < 0 || after > 1 || (after == 1 && at > 0)) {
        send_err(id, "after_load must be 0 or 1 and cannot combine with at_frame");
        return;
    }
    // Drops the port's held word so that it does not come back when the route runs out.
    if (port == 2) {
        s_input_override_p2 = -1;
        s_input_frames_p2 = 0;
    } else {
        s_input_override = -1;
        s_input_frames = 0;
        s_axis_override = 0;
        s_pad_type_override = -1;
    }
    s_pad_connected_override[port - 1] = -1;
    s_input_route_port = (unsigned)port;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    // A frame already reached is stored as 0, meaning start at the next getter call. At frame 500,
    // at_frame=600 stores 600 and at_frame=400 stores 0.
    s_input_route_start_frame = at > 0 && s_frame_count < (uint64_t)at ? (uint64_t)at : 0;
    s_input_route_wait_load = after;
    s_input_route_active = 1;
    // The reply shows the current frame for an immediate start, and 0 for a route waiting on a
    // load, whose start is not yet known.
    const unsigned long long shown = after ? 0 : s_input_route_start_frame ? s_input_route_start_frame : s_frame_count;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
        s_input_route_count, s_input_route_port, tf(after), shown);
}

void cmd_input_route_stop(int id, const char*)
{
    route_stop();
    send_ok(id);
}

// After a route plays to its end, index equals steps and remaining is 0. A route halted by
// cmd_input_route_stop keeps the index it had reached.
void cmd_input_route_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,"
                          "\"index\":%u,\"remaining\":%u}\n",
                          id, tf(s_input_route_active), s_input_route_count, s_input_route_port,
                          tf(s_input_route_wait_load), s_input_route_index, s_input_route_remaining);
}
}
