#pragma once
// Pad input the debug server injects: override words per port, the stick,
// trigger, type and connected overrides, the emulated host pad, and input
// routes played frame by frame.
#include <cstdint>

extern "C" {

// This frame's word for port 1 / port 2, or negative for none; each call
// consumes one frame of a limited override or of a route.
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
int debug_server_get_axis_override(uint8_t* st);
int debug_server_get_pad_type_override(void);
int debug_server_get_pad_connected_override(int slot);
int debug_server_get_trigger_override(uint32_t* lt, uint32_t* rt);
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* st, uint8_t* lt, uint8_t* rt);
int debug_server_input_override_active(void);
int input_route_next(unsigned port);
void input_route_loaded(void);
// PSX_DEBUG_INITIAL_PAD_TYPE: a port-1 override from the first frame.
void debug_input_arm_from_env(void);
}
