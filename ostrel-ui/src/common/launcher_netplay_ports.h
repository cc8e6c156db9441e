#pragma once
// Free local UDP ports for hosting or joining a LAN match, and the port of
// an endpoint text "host:port".

extern "C" {

int launcher_udp_port_available(int port);
// First free port of preferred .. preferred + span - 1 (below 65536), or -1.
int launcher_udp_find_free_port(int preferred, int span);
int launcher_udp_prepare_guest_bind(char* out, int cap);
int launcher_endpoint_port(const char* endpoint);
int launcher_endpoint_set_port(char* endpoint, int cap, int port);

}
