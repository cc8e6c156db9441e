// One netplay peer's mod runtime as a program, for two processes over a
// real socket on 127.0.0.1: the host commits its selection directly and
// sends its offer (the lobby's match record, as raw bytes) for each phase;
// the guest commits its own selection, changes it, then commits every
// offer it receives and gives its selection back at the end.
//
// usage: netplay_mod_peer host|guest MODS DISC PORT [selection changes]
//   [--then [selection changes]]
// selection changes: --enable P/F, --disable P/F, --option P/F/O=V,
// --version P=V. Lines on stdout: "fp X" (host, per phase), "own X",
// "diverged X", "offer ok SESSION RUNNING", "offer refused WHY",
// "session X", "end X", "state_saved 0|1", "error WHY".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_commit.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/psx_lobby.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

constexpr int kTimeoutMs = 20000;

int die(const std::string& why)
{
    std::printf("error %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

bool change(const std::string& op, const std::string& arg, std::string* why)
{
    ModPackageManager& m = mod_runtime_state().manager;
    const size_t slash = arg.find('/');
    if (op == "--version") {
        const size_t eq = arg.find('=');
        return eq != std::string::npos && m.select_version(arg.substr(0, eq), arg.substr(eq + 1), why);
    }
    if (slash == std::string::npos)
        return false;
    const std::string package = arg.substr(0, slash), rest = arg.substr(slash + 1);
    if (op == "--enable" || op == "--disable")
        return m.set_feature_enabled(package, rest, op == "--enable", why);
    if (op == "--option") {
        const size_t slash2 = rest.find('/'), eq = rest.find('=');
        if (slash2 == std::string::npos || eq == std::string::npos || eq < slash2)
            return false;
        return m.set_feature_option(package, rest.substr(0, slash2), rest.substr(slash2 + 1, eq - slash2 - 1),
                                    rest.substr(eq + 1), why);
    }
    return false;
}

// The host's offer as the lobby would publish it: every selected package
// with a shared feature on, its features with every option's value.
PsxLobbyMatchCaps host_offer()
{
    PsxLobbyMatchCaps caps;
    std::memset(&caps, 0, sizeof caps);
    caps.valid = 1;
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", mod_runtime_session_plan_fp().c_str());
    const ModPackageManager& m = mod_runtime_state().manager;
    for (const auto& [id, versions] : m.packages()) {
        (void)versions;
        const ModPackage* p = m.selected_package(id);
        if (!p || caps.mod_count == 12)
            continue;
        std::string feats;
        for (const ModFeature& f : p->features) {
            if (f.host_only || !m.feature_enabled(id, f.id))
                continue;
            std::string token = f.id, opts;
            for (const ModOption& o : p->options)
                if (o.feature_id == f.id)
                    opts += (opts.empty() ? "" : "+") + o.id + "~" + m.feature_option_value(id, f.id, o.id);
            feats += (feats.empty() ? "" : ",") + token + (opts.empty() ? "" : "=" + opts);
        }
        if (feats.empty())
            continue;
        PsxLobbyModPkg& pkg = caps.mods[caps.mod_count++];
        std::snprintf(pkg.id, sizeof pkg.id, "%s", id.c_str());
        std::snprintf(pkg.ver, sizeof pkg.ver, "%s", p->version.c_str());
        std::snprintf(pkg.feats, sizeof pkg.feats, "%s", feats.c_str());
    }
    return caps;
}

int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// 1: a whole record; 0: the peer closed between records; -1: a short
// record, an error or the time limit.
int recv_record(int fd, PsxLobbyMatchCaps* caps)
{
    char* p = reinterpret_cast<char*>(caps);
    size_t got = 0;
    while (got < sizeof *caps) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kTimeoutMs) != 1)
            return -1;
        const ssize_t n = recv(fd, p + got, sizeof *caps - got, 0);
        if (n == 0)
            return got == 0 ? 0 : -1;
        if (n < 0)
            return -1;
        got += size_t(n);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return die("usage: netplay_mod_peer host|guest MODS DISC PORT [changes] [--then [changes]]");
    const std::string role = argv[1];
    const fs::path mods = argv[2], disc = argv[3];
    const int port = std::atoi(argv[4]);
    std::vector<std::pair<std::string, std::string>> phase[2];
    int at = 0;
    for (int i = 5; i < argc; ++i) {
        const std::string op = argv[i];
        if (op == "--then") {
            at = 1;
            continue;
        }
        if (i + 1 >= argc)
            return die("missing value for " + op);
        phase[at].push_back({op, argv[++i]});
    }
    std::string why;
    if (!mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &why))
        return die(why);
    auto apply = [&](int n) {
        for (const auto& [op, arg] : phase[n]) {
            why.clear();
            if (!change(op, arg, &why)) {
                die(op + " " + arg + ": " + why);
                return false;
            }
        }
        return true;
    };
    if (!apply(0))
        return 1;
    if (!mod_runtime_commit_for_direct_netplay(disc, &why))
        return die(why);
    if (role == "host") {
        const int fd = connect_to(port);
        if (fd < 0)
            return die("cannot connect");
        for (int n = 0; n < 2; ++n) {
            if (n == 1) {
                if (!apply(1))
                    return 1;
                if (!mod_runtime_commit_for_direct_netplay(disc, &why))
                    return die(why);
            }
            std::printf("fp %s\n", mod_runtime_session_plan_fp().c_str());
            const PsxLobbyMatchCaps caps = host_offer();
            if (!send_all(fd, &caps, sizeof caps))
                return die("send failed");
        }
        close(fd);
        std::fflush(stdout);
        return 0;
    }
    std::printf("own %s\n", mod_runtime_session_plan_fp().c_str());
    if (!apply(1))
        return 1;
    std::printf("diverged %s\n", mod_runtime_plan_fingerprint_portable(disc, nullptr).c_str());
    std::fflush(stdout);
    const int fd = connect_to(port);
    if (fd < 0)
        return die("cannot connect");
    PsxLobbyMatchCaps caps;
    int got;
    while ((got = recv_record(fd, &caps)) == 1) {
        why.clear();
        if (mod_runtime_commit_for_netplay_offer(disc, &caps, &why))
            std::printf("offer ok %s %s\n", mod_runtime_session_plan_fp().c_str(),
                        mod_runtime_state().plan.fingerprint.c_str());
        else
            std::printf("offer refused %s\n", why.c_str());
        std::printf("session %s\n", mod_runtime_session_plan_fp().c_str());
        std::fflush(stdout);
    }
    close(fd);
    if (got < 0)
        return die("short or late record");
    mod_runtime_end_netplay();
    std::printf("end %s\n", mod_runtime_plan_fingerprint_portable(disc, nullptr).c_str());
    std::printf("state_saved %d\n", fs::exists(mods / "state.toml") ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
