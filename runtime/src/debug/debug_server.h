#pragma once
// The debug server's life: the enable policy, start and stop, the loopback
// listener and its I/O thread, and the main thread's service point.
// Commands: debug_server_commands.h.
#include <cstddef>
#include <cstdint>

extern "C" {

// Enable policy: PSX_DEBUG_SERVER "1" / "0" wins over the request flag.
void debug_server_request(int enabled);
int debug_server_requested(void);
// Starts or stops the server as the policy says (port 0: keep the port).
void debug_server_apply_request(int port);
void debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_set_shutdown_callback(void (*shutdown)(void));

uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);
int debug_server_is_connected(void);

// Socket operations of the I/O thread, offered for tests. A line is its
// length, without the newline, in buf; -2 (buf empty) when it does not end
// within cap - 1 bytes or holds a NUL, never cut; -1 when the peer closes,
// fails or misses the deadline (deadline_ms 0: none).
typedef int (*PsxDebugSocketRunning)(void* ctx);
int psx_debug_socket_accept(int listener, PsxDebugSocketRunning running, void* ctx);
int psx_debug_socket_recv_line(int client, char* buf, int cap, PsxDebugSocketRunning running, void* ctx,
                               uint32_t deadline_ms);
int send_all_blocking(int sock, const char* data, size_t len);

// The quit command: after the reply has gone out the server runs the
// shutdown callback (or its own stop) and ends the process with status 0.
void debug_server_quit_after_reply(void);
}
