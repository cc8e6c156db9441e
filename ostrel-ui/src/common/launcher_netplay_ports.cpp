// UDP port probes: a port is free when a socket binds to it on all IPv4
// interfaces; the socket is closed again at once.
#include "launcher_netplay_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Also the answer when an endpoint text names no usable port.
static const int kDefaultPort = 7777;
static const int kGuestFirstPort = 7778;
static const int kSearchSpan = 32;

int launcher_udp_port_available(int port)
{
    if (port < 1 || port > 65535) return 0;
    // Any failure to open a socket counts as "not free", so callers see one kind of refusal.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    const int ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Closing gives the port back: the result describes the moment of the probe and reserves
    // nothing.
    close(fd);
    return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int preferred, int span)
{
    if (preferred < 1 || preferred > 65535) preferred = kDefaultPort;
    if (span <= 0) span = kSearchSpan;
    // The second condition stops at the top of the port range: from 65530 with span 32, only the
    // six ports 65530 to 65535 are tried.
    for (int i = 0; i < span && preferred + i < 65536; ++i)
        if (launcher_udp_port_available(preferred + i)) return preferred + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* out, int cap)
{
    if (!out || cap < 16) return -1;
    const int port = launcher_udp_find_free_port(kGuestFirstPort, kSearchSpan);
    if (port < 0) return -1;
    const int n = snprintf(out, (size_t)cap, "0.0.0.0:%d", port);
    return n > 0 && n < cap ? 0 : -1;
}

int launcher_endpoint_port(const char* endpoint)
{
    if (!endpoint || !endpoint[0]) return kDefaultPort;
    const char* colon = strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kDefaultPort;
    long v = 0;
    for (const char* c = colon + 1; *c; ++c) {
        if (*c < '0' || *c > '9') return kDefaultPort;
        v = v * 10 + (*c - '0');
        // Leaving at once keeps v from overflowing on long digit strings. "host:7800" gives 7800,
        // while "host:0", "host:78x" and "host:70000" all give the default.
        if (v > 65535) return kDefaultPort;
    }
    return v >= 1 ? (int)v : kDefaultPort;
}

int launcher_endpoint_set_port(char* endpoint, int cap, int port)
{
    if (!endpoint || cap <= 3 || port < 1 || port > 65535) return -1;
    const size_t len = strnlen(endpoint, (size_t)cap);
    const char* colon = nullptr;
    for (size_t i = 0; i < len; ++i)
        if (endpoint[i] == ':') colon = endpoint + i;
    size_t host_len = colon ? (size_t)(colon - endpoint) : len;
    if (host_len > 63) host_len = 63;
    char host[64];
    memcpy(host, endpoint, host_len);
    host[host_len] = 0;
    char out[96];
    const int n = snprintf(out, sizeof out, "%s:%d", host[0] ? host : "0.0.0.0", port);
    // The new text is built apart from endpoint, so a result that does not fit in cap leaves the
    // caller's text unchanged.
    if (n < 0 || n >= cap) return -1;
    memcpy(endpoint, out, (size_t)n + 1);
    return 0;
}
