// The debug server over real sockets on 127.0.0.1: a peer may connect and
// hang up without end, and the server may be started and stopped again;
// neither piles up descriptors or threads. The request line as the I/O
// thread frames it, over a socket pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "test_support.h"

namespace {

// The server on a free port of 127.0.0.1; 0 when none was free.
int start_server()
{
    for (int i = 0; i < 40; ++i) {
        debug_server_init(20000 + (int)((getpid() * 7 + i * 131) % 30000));
        int listening = 0, port = 0;
        debug_server_get_status(&listening, &port, nullptr);
        if (listening)
            return port;
    }
    return 0;
}

int connect_to(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return s;
    if (s >= 0)
        ::close(s);
    return -1;
}

// Everything the peer gets until the server closes.
std::string ask(int port, const std::string& line)
{
    const int s = connect_to(port);
    if (s < 0)
        return "";
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // No line: the peer hangs up before it says anything.
    if (!line.empty())
        (void)::send(s, line.data(), line.size(), MSG_NOSIGNAL);
    else
        ::shutdown(s, SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(s);
    return out;
}

// Waits up to 5 s for the count to fall to the bound (a closing peer is
// closed by the I/O thread a moment after the peer sees the end).
template <class Count>
int settled(Count count, int bound)
{
    int n = count();
    for (int i = 0; i < 500 && n > bound; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = count();
    }
    return n;
}

TEST(DebugServerSockets, AThousandConnectionsHoldNothing)
{
    const int port = start_server();
    ASSERT_NE(port, 0) << "no free port";
    std::atomic<bool> done{false};
    // The owner's side: the commands that are not the I/O thread's ping.
    std::thread owner([&] {
        while (!done) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_NE(ask(port, "{\"cmd\":\"ping\"}\n").find("pong"), std::string::npos);
    const int fds = psx_test::open_fd_count(), threads = psx_test::thread_count();
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        // A ping, a command for the owner, and a peer that hangs up at once.
        const std::string line = i % 3 == 0 ? "{\"cmd\":\"ping\"}\n" : i % 3 == 1 ? "{\"cmd\":\"nosuch\",\"id\":5}\n" : "";
        if (!ask(port, line).empty())
            ++answered;
    }
    EXPECT_GE(answered, 666);
    EXPECT_LE(settled(psx_test::open_fd_count, fds), fds);
    EXPECT_LE(psx_test::thread_count(), threads);
    done = true;
    owner.join();
    debug_server_shutdown();
}

int always_running(void*) { return 1; }

TEST(DebugServerSockets, RequestLineIsWholeOrRefused)
{
    constexpr int kCap = 64;
    const std::string fits(kCap - 2, 'x');
    struct Case {
        std::string sent;  // then the peer stops sending
        int want;
        std::string line;
    } cases[] = {
        {"{\"cmd\":\"ping\"}\n", 14, "{\"cmd\":\"ping\"}"},
        {"a\r\nb\n", 2, "a\r"},
        {"\n", 0, ""},
        {fits + "\n", kCap - 2, fits},
        // One byte more, or no newline within the buffer: never a cut line.
        {fits + "y\n", -2, ""},
        {std::string(3 * kCap, 'z'), -2, ""},
        // The owner reads C text: a NUL would end the request early.
        {std::string("{\"cmd\":\"ping\"}\0x\n", 17), -2, ""},
        {std::string("\0\n", 2), -2, ""},
        {"no newline", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(::send(sv[1], c.sent.data(), c.sent.size(), MSG_NOSIGNAL), (ssize_t)c.sent.size());
        ::shutdown(sv[1], SHUT_WR);
        char buf[kCap];
        std::memset(buf, 'q', sizeof buf);
        const int n = psx_debug_socket_recv_line(sv[0], buf, kCap, always_running, nullptr, 2000);
        EXPECT_EQ(n, c.want) << c.sent;
        if (n != -1) {
            EXPECT_EQ(std::string(buf), c.line) << c.sent;
        }
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

// A refused line gets the I/O thread's answer; the cut text is not run.
TEST(DebugServerSockets, RefusedLineIsAnsweredNotRun)
{
    const int port = start_server();
    ASSERT_NE(port, 0) << "no free port";
    const std::string got = ask(port, std::string("{\"cmd\":\"ping\"}\0{\"cmd\":\"quit\"}\n", 30));
    EXPECT_EQ(got, "{\"ok\":false,\"err\":\"request line over 8191 bytes or holding a NUL\"}\n");
    // A line far past the buffer is answered, its rest read off and dropped.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(port, "{\"cmd\":\"ping\",\"pad\":\"" + std::string(200000, 'x') + "\"}\n"),
                  "{\"ok\":false,\"err\":\"request line over 8191 bytes or holding a NUL\"}\n")
            << i;
    EXPECT_NE(ask(port, "{\"cmd\":\"ping\"}\n").find("pong"), std::string::npos);
    debug_server_shutdown();
}

// A refused line's unread rest is read off before the close, so the peer
// sees the answer and then a plain end, never a reset that could overtake
// the answer.
TEST(DebugServerSockets, RefusedLineEndsWithoutReset)
{
    const int port = start_server();
    ASSERT_NE(port, 0) << "no free port";
    const std::string over = "{\"cmd\":\"ping\",\"pad\":\"" + std::string(20000, 'x') + "\"}\n";
    const std::string nul = std::string("{\"cmd\":\"ping\"}\0x\n", 17) + std::string(20000, 'y') + "\n";
    for (const std::string& line : {over, nul}) {
        const int s = connect_to(port);
        ASSERT_GE(s, 0);
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ASSERT_EQ(::send(s, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
            out.append(buf, size_t(n));
        EXPECT_EQ(n, 0) << line.size() << ": " << std::strerror(errno);
        // A reset after the end shows as a pending error; give it time to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int err = 0;
        socklen_t len = sizeof err;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len), 0);
        ::close(s);
        EXPECT_EQ(out, "{\"ok\":false,\"err\":\"request line over 8191 bytes or holding a NUL\"}\n") << line.size();
        EXPECT_EQ(err, 0) << line.size() << ": " << std::strerror(err);
    }
    EXPECT_NE(ask(port, "{\"cmd\":\"ping\"}\n").find("pong"), std::string::npos);
    debug_server_shutdown();
}

TEST(DebugServerSockets, StartAndStopAgainHoldNothing)
{
    ASSERT_NE(start_server(), 0);
    debug_server_shutdown();
    const int fds = psx_test::open_fd_count(), threads = psx_test::thread_count();
    for (int i = 0; i < 50; ++i) {
        const int port = start_server();
        ASSERT_NE(port, 0) << i;
        EXPECT_NE(ask(port, "{\"cmd\":\"ping\"}\n").find("pong"), std::string::npos) << i;
        debug_server_shutdown();
    }
    EXPECT_LE(psx_test::open_fd_count(), fds);
    EXPECT_LE(settled(psx_test::thread_count, threads), threads);
    EXPECT_TRUE(psx_test::inheritable_fds().empty()) << psx_test::inheritable_fds().front();
}

}  // namespace
