// The debug server's listener, I/O thread and lifecycle.
//
// The server listens on 127.0.0.1 only (the address is fixed here; no
// setting widens it). The I/O thread accepts one client at a time, reads
// one line of at most 8191 bytes and its newline within 10 s (a client
// that never ends its line is dropped and counted; a longer line, or one
// holding a NUL, is refused whole, what the client still sends read off,
// bounded, before the close so no reset overtakes the refusal), answers
// {"cmd":"ping"} itself and hands every other line to the main thread
// through the owner mailbox (one slot, 30 s wait). The main thread runs
// the request at its next service point
// (debug_server_poll) and never touches a socket; replies are capped by
// the mailbox (64 MiB), except a streamed listing, whose text this thread
// writes chunk by chunk as it sends, and sent in bounded time (2 s per
// call, 15 s per reply). Sends use MSG_NOSIGNAL so a client that hangs up cannot end the
// process with SIGPIPE.
#include "debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "debug_reply_stream.h"
#include "debug_server_fpfollow.h"
#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_phase.h"
#include "debug_server_protocol.h"
#include "debug_server_shots.h"
#include "machine/psx_crash.h"
#include "ostrel_diagnostics/od_mailbox.h"

namespace {

// 8191 bytes of text, the newline and the terminator.
constexpr int kLineCap = 8193;
constexpr uint32_t kMailboxWaitMs = 30000;
constexpr uint32_t kReadDeadlineMs = 10000;
constexpr int kWaitStepMs = 200;
const char kPing[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kRefused[] = "{\"ok\":false,\"err\":\"request line over 8191 bytes or holding a NUL\"}\n";
constexpr int kLineRefused = -2;

int s_listen = -1;
int s_port = 4370;
int s_listen_err;
od_owner_mailbox* s_owner_mailbox;
std::thread s_io_thread;
std::atomic<int> s_io_running{0};
void (*s_host_shutdown)(void);
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint32_t> s_tcp_clients_dropped{0};
int s_requested;
// Quit: set by the command, the I/O thread says when the reply went out.
std::atomic<int> s_quit_pending{0};
// 1 while the I/O thread holds an accepted client.
std::atomic<int> s_client_open{0};
std::atomic<int> s_quit_reply_sent{0};

uint64_t now_ms()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int io_is_running(void*) { return s_io_running.load(); }

// 1 readable, 0 not yet, -1 failure.
int socket_readable(int s)
{
    pollfd p{s, POLLIN, 0};
    const int r = ::poll(&p, 1, kWaitStepMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r;
}

bool set_nonblocking(int s, bool on)
{
    const int fl = fcntl(s, F_GETFL, 0);
    if (fl < 0)
        return false;
    return fcntl(s, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == 0;
}

constexpr size_t kSendChunk = 1048576;
constexpr uint64_t kReplyLimitMs = 15000;

// Bytes of one reply, in chunks of at most 1 MiB, within the reply's time
// limit counted from start. 0 when all went out.
int send_part(int sock, const char* data, size_t len, uint64_t start)
{
    size_t off = 0;
    while (off < len) {
        if (now_ms() - start > kReplyLimitMs)
            return -1;
        size_t chunk = len - off;
        if (chunk > kSendChunk)
            chunk = kSendChunk;
        const ssize_t n = ::send(sock, data + off, chunk, MSG_NOSIGNAL);
        if (n <= 0)
            return -1;
        off += (size_t)n;
    }
    return 0;
}

void begin_send(int sock)
{
    set_nonblocking(sock, false);
    timeval tv{2, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A reply's text, then the text of its stream, pulled a chunk at a time so
// the whole reply never has to be held; one time limit for both.
int send_reply(int sock, const od_mailbox_result* r)
{
    static char chunk[kSendChunk];
    const uint64_t start = now_ms();
    begin_send(sock);
    int rc = send_part(sock, od_mailbox_result_data(r), od_mailbox_result_size(r), start);
    if (DebugReplyStream* stream = debug_reply_stream_of(r)) {
        while (rc == 0) {
            const size_t n = debug_reply_stream_read(stream, chunk, sizeof chunk);
            if (!n)
                break;
            rc = send_part(sock, chunk, n, start);
        }
    }
    s_tcp_send_stall_ms.fetch_add(now_ms() - start);
    return rc;
}

constexpr size_t kDrainBytes = 1048576;
constexpr uint64_t kDrainMs = 1000;

// After a refused line the rest of it is still unread, and a close over
// unread bytes answers with a reset, which some stacks let overtake the
// reply. So: our end first, then read until the client closes (at most
// kDrainBytes within kDrainMs), then close.
void drain_then_close(int sock)
{
    ::shutdown(sock, SHUT_WR);
    static char sink[16384];
    size_t total = 0;
    const uint64_t start = now_ms();
    while (total < kDrainBytes && s_io_running.load()) {
        const uint64_t spent = now_ms() - start;
        if (spent >= kDrainMs)
            break;
        pollfd p{sock, POLLIN, 0};
        const int r = ::poll(&p, 1, (int)std::min<uint64_t>(kDrainMs - spent, kWaitStepMs));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            break;
        }
        total += (size_t)n;
    }
    ::close(sock);
}

// The I/O thread's ping: only a request whose "cmd" is exactly "ping".
bool is_io_ping(const char* line)
{
    const char* v = json_find_value(line, "cmd");
    return v && std::strncmp(v, "\"ping\"", 6) == 0;
}

void io_thread_main()
{
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    static char line[kLineCap];
    while (s_io_running.load()) {
        const int client = psx_debug_socket_accept(s_listen, io_is_running, nullptr);
        if (client < 0) {
            if (!s_io_running.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        s_client_open.store(1);
        const int n = psx_debug_socket_recv_line(client, line, kLineCap, io_is_running, nullptr, kReadDeadlineMs);
        if (n < 0 && n != kLineRefused) {
            s_tcp_clients_dropped.fetch_add(1);
            ::close(client);
            s_client_open.store(0);
            continue;
        }
        int len = n;
        if (len > 0 && line[len - 1] == '\r')
            line[--len] = 0;
        if (n == kLineRefused) {
            send_all_blocking(client, kRefused, sizeof kRefused - 1);
        } else if (is_io_ping(line)) {
            send_all_blocking(client, kPing, sizeof kPing - 1);
        } else {
            od_mailbox_result* r = od_owner_mailbox_call(s_owner_mailbox, line, kMailboxWaitMs);
            if (od_mailbox_result_status(r) != 0) {
                send_all_blocking(client, kBusy, sizeof kBusy - 1);
            } else if (od_mailbox_result_size(r) > 0 || debug_reply_stream_of(r)) {
                if (send_reply(client, r) != 0)
                    s_tcp_clients_dropped.fetch_add(1);
            }
            od_mailbox_result_destroy(r);
        }
        if (n == kLineRefused) {
            drain_then_close(client);
        } else {
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
        s_client_open.store(0);
        if (s_quit_pending.load())
            s_quit_reply_sent.store(1);
    }
}

}  // namespace

extern "C" {

void debug_server_request(int enabled) { s_requested = enabled ? 1 : 0; }

int debug_server_requested(void)
{
    if (const char* v = std::getenv("PSX_DEBUG_SERVER")) {
        if (std::strcmp(v, "0") == 0)
            return 0;
        if (std::strcmp(v, "1") == 0)
            return 1;
    }
    return s_requested;
}

void debug_server_apply_request(int port)
{
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    const int want = debug_server_requested();
    if (want && !listening)
        debug_server_init(port);
    else if (!want && listening)
        debug_server_shutdown();
}

void debug_server_set_shutdown_callback(void (*shutdown)(void)) { s_host_shutdown = shutdown; }

void debug_server_get_status(int* listening, int* port, int* error)
{
    if (listening)
        *listening = s_listen >= 0 ? 1 : 0;
    if (port)
        *port = s_port;
    if (error)
        *error = s_listen_err;
}

uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(); }
uint32_t debug_server_get_tcp_drops(void) { return s_tcp_clients_dropped.load(); }
int debug_server_is_connected(void) { return s_client_open.load(); }

void debug_server_init(int port)
{
    debug_server_rings_init();
    if (s_listen >= 0)
        return;
    if (port > 0 && port <= 65535)
        s_port = port;
    debug_server_arm_from_env();

    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        s_listen_err = errno;
        std::printf("tarnwheel: debug server socket() FAILED\n");
        std::fflush(stdout);
        debug_server_shutdown();
        return;
    }
    // On Linux this lets a new server take the port over connections of an
    // earlier one still in TIME_WAIT; it never lets two listeners share it.
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Loopback only, whatever the caller asks: the protocol writes guest
    // memory and files and has no authentication.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)s_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        s_listen_err = errno;
        std::printf("tarnwheel: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        ::close(s);
        debug_server_shutdown();
        return;
    }
    (void)::listen(s, 16);
    if (!set_nonblocking(s, true)) {
        s_listen_err = errno;
        ::close(s);
        return;
    }
    s_listen = s;
    s_listen_err = 0;
    std::printf("tarnwheel: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    phase_sampler_start();

    s_owner_mailbox = od_owner_mailbox_create_psx();
    if (s_owner_mailbox) {
        s_io_running.store(1);
        try {
            s_io_thread = std::thread(io_thread_main);
        } catch (...) {
            s_io_running.store(0);
        }
    }
    if (!s_owner_mailbox || !s_io_running.load()) {
        debug_server_shutdown();
        return;
    }
    debug_server_session_rings_reset();
    debug_server_display_ring_prepare();
    fp_follow_start();
    debug_server_hooks_set_listening(1);
}

void debug_server_shutdown(void)
{
    debug_server_hooks_set_listening(0);
    s_io_running.store(0);
    // The listener's wait ends now instead of at its step's end: the
    // session's end does not sit out up to 200 ms for the I/O thread.
    if (s_listen >= 0)
        ::shutdown(s_listen, SHUT_RD);
    od_owner_mailbox_stop(s_owner_mailbox);
    if (s_io_thread.joinable())
        s_io_thread.join();
    if (s_listen >= 0) {
        ::close(s_listen);
        s_listen = -1;
    }
    od_owner_mailbox_destroy(s_owner_mailbox);
    s_owner_mailbox = nullptr;
    debug_server_end_reply();
}

int psx_debug_socket_accept(int listener, PsxDebugSocketRunning running, void* ctx)
{
    while (running(ctx)) {
        const int r = socket_readable(listener);
        if (r < 0)
            break;
        if (r == 0 || !running(ctx))
            continue;
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            if (!set_nonblocking(c, false)) {
                ::close(c);
                break;
            }
            return c;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            continue;
        break;
    }
    return -1;
}

int psx_debug_socket_recv_line(int client, char* buf, int cap, PsxDebugSocketRunning running, void* ctx,
                               uint32_t deadline_ms)
{
    if (!buf || cap < 2)
        return -1;
    const uint64_t start = now_ms();
    int held = 0;
    buf[0] = 0;
    while (held < cap - 1 && running(ctx)) {
        if (deadline_ms && now_ms() - start >= deadline_ms)
            return -1;
        const int r = socket_readable(client);
        if (r < 0)
            return -1;
        if (r == 0 || !running(ctx))
            continue;
        const ssize_t got = ::recv(client, buf + held, (size_t)(cap - 1 - held), 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            return -1;
        held += (int)got;
        buf[held] = 0;
        if (char* nl = (char*)std::memchr(buf, '\n', (size_t)held)) {
            *nl = 0;
            // The line goes on as C text: a NUL would end it early, and a
            // request cut short may run with other arguments.
            if (std::memchr(buf, 0, (size_t)(nl - buf))) {
                buf[0] = 0;
                return -2;
            }
            return (int)(nl - buf);
        }
    }
    if (held >= cap - 1) {
        buf[0] = 0;
        return -2;
    }
    return -1;
}

int send_all_blocking(int sock, const char* data, size_t len)
{
    const uint64_t start = now_ms();
    begin_send(sock);
    const int rc = send_part(sock, data, len, start);
    s_tcp_send_stall_ms.fetch_add(now_ms() - start);
    return rc;
}

void debug_server_poll(void)
{
    if (!s_owner_mailbox || debug_server_in_command())
        return;
    od_owner_mailbox_poll(s_owner_mailbox, execute_owner_request, nullptr);
    if (!s_quit_pending.load())
        return;
    // The reply is on its way: give the I/O thread a bounded time to send
    // it, then end the session.
    const uint64_t start = now_ms();
    while (!s_quit_reply_sent.load() && now_ms() - start < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    psx_crash_trace_set_exit_origin("tcp_quit");
    if (s_host_shutdown)
        s_host_shutdown();
    else
        debug_server_shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void debug_server_quit_after_reply(void) { s_quit_pending.store(1); }
}
