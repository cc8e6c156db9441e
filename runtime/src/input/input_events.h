#pragma once
// The host events the input layer takes from the event drain: a mouse
// port's click latched at once, then the local mouse policy's turn. The
// session registers it with host_input_set_event_listener.
struct HostInputEvent;

// Non-zero when the event is consumed.
int input_host_event(const HostInputEvent* ev);
