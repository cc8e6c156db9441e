/*
 * Runs a lobby service inside the test process: a server thread owns the lobby state and answers
 * short text datagrams on a loopback UDP socket. start() copies the lobby, opens both sockets,
 * launches the thread and returns a table of callbacks. Apart from can_download, which is a
 * constant, those callbacks send a request through ask() and turn the reply into a number or a
 * struct. The server also records what it was asked to do, and the functions at the end hand out
 * copies of those records under the shared mutex. Calls run in the order start(), callbacks,
 * stop().
 */
#include "netplay_loopback_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace np_fake {

namespace {

Lobby s_lobby;
std::vector<std::pair<int, int>> s_moves;
int s_starts = 0;
std::vector<std::pair<std::string, std::string>> s_joins;
ModCalls s_mod_calls;
// Guards the lobby and the records above it while the server thread runs, because the test thread
// reads them directly. Callbacks need no lock, as they reach the state only through the socket.
std::mutex s_mu;
std::thread s_server;
int s_server_fd = -1, s_client_fd = -1;
OstrelLauncherCNetplayCallbacks s_table;

void serve()
{
    char buf[2048];
    for (;;) {
        sockaddr_in from;
        socklen_t len = sizeof from;
        // One byte is held back so the terminator written below still fits a full-length datagram;
        // the string parsing relies on it.
        const ssize_t n = recvfrom(s_server_fd, buf, sizeof buf - 1, 0, (sockaddr*)&from, &len);
        if (n <= 0) continue;
        buf[n] = 0;
        std::string reply;
        int a = 0, b = 0;
        {
            // Held while a request is applied and its reply built, so a reader never sees a
            // half-applied move. The ordinary reply is sent after the lock is released.
            std::lock_guard<std::mutex> lock(s_mu);
            // The only way out of the loop. It answers first, so that the ask() in stop() does not
            // sit waiting for its timeout.
            if (strcmp(buf, "quit") == 0) {
                sendto(s_server_fd, "bye", 3, 0, (sockaddr*)&from, len);
                return;
            } else if (strcmp(buf, "count") == 0) {
                reply = std::to_string(s_lobby.members.size());
            } else if (sscanf(buf, "get %d", &a) == 1) {
                // An index out of range leaves the reply empty. Otherwise the struct travels as
                // raw bytes, which works because both ends share one process and so one layout.
                if (a >= 0 && (size_t)a < s_lobby.members.size())
                    reply.assign((const char*)&s_lobby.members[(size_t)a], sizeof(OstrelLauncherCNetplayMember));
            } else if (sscanf(buf, "move %d %d", &a, &b) == 2) {
                // A nonzero move_result refuses the move: nothing is recorded or changed, and the
                // caller just gets the code.
                if (s_lobby.move_result == 0) {
                    s_moves.emplace_back(a, b);
                    for (auto& mem : s_lobby.members)
                        if (mem.slot == a) {
                            mem.slot = b;
                            // Being a spectator follows from the slot number alone. With
                            // spectator_base 8, "move 1 9" makes the member a spectator and "move
                            // 9 2" makes them a player again.
                            mem.is_spectator = b >= s_lobby.spectator_base;
                        }
                }
                reply = std::to_string(s_lobby.move_result);
            } else if (strcmp(buf, "lcount") == 0) {
                reply = std::to_string(s_lobby.lobbies.size());
            } else if (sscanf(buf, "lget %d", &a) == 1) {
                if (a >= 0 && (size_t)a < s_lobby.lobbies.size())
                    reply.assign((const char*)&s_lobby.lobbies[(size_t)a], sizeof(OstrelLauncherCNetplayLobby));
            } else if (strncmp(buf, "join ", 5) == 0) {
                // "join <id> <bind>": ids and binds hold no spaces.
                char id[64] = "", bind[64] = "";
                // Width 63 leaves room for the terminator in each 64-byte buffer. If either word
                // is absent the reply stays empty, nobody is seated, and join() returns -1.
                if (sscanf(buf + 5, "%63s %63s", id, bind) == 2) {
                    s_joins.emplace_back(id, bind);
                    s_lobby.in_lobby = 1;
                    reply = "0";
                }
            } else if (strcmp(buf, "seated") == 0) {
                reply = std::to_string(s_lobby.in_lobby);
            } else if (strcmp(buf, "start") == 0) {
                if (s_lobby.start_result == 0) ++s_starts;
                reply = std::to_string(s_lobby.start_result);
            } else if (strcmp(buf, "mcount") == 0) {
                reply = std::to_string(s_lobby.mods.size());
            } else if (sscanf(buf, "mget %d", &a) == 1) {
                if (a >= 0 && (size_t)a < s_lobby.mods.size())
                    reply.assign((const char*)&s_lobby.mods[(size_t)a], sizeof(OstrelLauncherCNetplayLobbyMod));
            } else if (strcmp(buf, "mmissing") == 0) {
                reply = std::to_string(s_lobby.mods_missing);
            } else if (strcmp(buf, "xfer") == 0) {
                reply = std::to_string(s_lobby.xfer_progress);
            } else if (sscanf(buf, "xfer %d", &a) == 1) {
                reply = a >= 0 && (size_t)a < s_lobby.progress_one.size() ? std::to_string(s_lobby.progress_one[(size_t)a])
                                                                          : "-1";
            } else if (strcmp(buf, "download") == 0) {
                ++s_mod_calls.downloads;
                reply = std::to_string(s_lobby.download_result);
            } else if (sscanf(buf, "download %d", &a) == 1) {
                s_mod_calls.download_one.push_back(a);
                reply = std::to_string(s_lobby.download_result);
            } else if (strcmp(buf, "caps") == 0) {
                ++s_mod_calls.push_caps;
                reply = "0";
            } else if (strcmp(buf, "tap") == 0) {
                reply = std::to_string(s_lobby.multitap_analog);
            } else if (sscanf(buf, "tap %d", &a) == 1) {
                ++s_mod_calls.multitap_sets;
                // Stored in the lobby itself, so a later "tap" query and multitap_analog() both
                // see the new value.
                s_lobby.multitap_analog = a;
                reply = "0";
            } else if (strcmp(buf, "info") == 0) {
                char t[64];
                snprintf(t, sizeof t, "%d %d %d %d", s_lobby.max_slots, s_lobby.spectators, s_lobby.spectator_base,
                         s_lobby.is_host);
                reply = t;
            }
        }
        // Gives the client something to receive when a request was unknown or its index out of
        // range. The struct getters reject "-" by its size, and atoi reads it as 0.
        if (reply.empty()) reply = "-";
        sendto(s_server_fd, reply.data(), reply.size(), 0, (sockaddr*)&from, len);
    }
}

// Sends one request and blocks for its reply, up to the receive timeout set in start(). Failure
// gives an empty string, which the numeric callbacks read as 0. Replies carry no request id, so
// only one question may be outstanding at a time.
std::string ask(const std::string& q)
{
    if (send(s_client_fd, q.data(), q.size(), 0) < 0) return {};
    char buf[2048];
    const ssize_t n = recv(s_client_fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Picks one field of the "info" reply by position: 0 max_slots, 1 spectators, 2 spectator_base, 3
// is_host. Fields that could not be parsed stay 0, and i must be within 0 to 3.
int info(int i)
{
    int v[4] = {};
    sscanf(ask("info").c_str(), "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
    return v[i];
}

int member_count(void*) { return atoi(ask("count").c_str()); }
int member_get(void*, int index, OstrelLauncherCNetplayMember* out)
{
    const std::string r = ask("get " + std::to_string(index));
    // Only a reply of exactly the struct's size is copied; on anything else out is left untouched
    // and 0 is returned.
    if (r.size() != sizeof *out) return 0;
    memcpy(out, r.data(), sizeof *out);
    return 1;
}
int is_host(void*) { return info(3); }
int max_slots(void*) { return info(0); }
int allow_spectators(void*) { return info(1) > 0; }
int max_spectators(void*) { return info(1); }
// With a spectator_base of 8, index 1 gives slot 9.
int spectator_slot(void*, int index) { return info(2) + index; }
int move_member(void*, int from, int to) { return atoi(ask("move " + std::to_string(from) + " " + std::to_string(to)).c_str()); }
int can_download(void*) { return 1; }
int in_lobby(void*) { return atoi(ask("seated").c_str()); }
int list_count(void*) { return atoi(ask("lcount").c_str()); }
int list_get(void*, int index, OstrelLauncherCNetplayLobby* out)
{
    const std::string r = ask("lget " + std::to_string(index));
    if (r.size() != sizeof *out) return 0;
    memcpy(out, r.data(), sizeof *out);
    return 1;
}
int join(void*, const char* id, const char*, const char* bind)
{
    const std::string r = ask(std::string("join ") + id + " " + bind);
    return r == "0" ? 0 : -1;
}
int request_start(void*, const OstrelLauncherCSettings*) { return atoi(ask("start").c_str()); }
int mods_count(void*) { return atoi(ask("mcount").c_str()); }
int mods_get(void*, int index, OstrelLauncherCNetplayLobbyMod* out)
{
    const std::string r = ask("mget " + std::to_string(index));
    if (r.size() != sizeof *out) return 0;
    memcpy(out, r.data(), sizeof *out);
    return 1;
}
int mods_missing(void*) { return atoi(ask("mmissing").c_str()); }
int xfer_progress(void*) { return atoi(ask("xfer").c_str()); }
int progress_one(void*, int index) { return atoi(ask("xfer " + std::to_string(index)).c_str()); }
int mods_download(void*) { return atoi(ask("download").c_str()); }
int mods_download_one(void*, int index) { return atoi(ask("download " + std::to_string(index)).c_str()); }
// Waits for the reply although it is ignored, so the call is already counted when this returns.
void push_caps(void*) { ask("caps"); }
int tap_get(void*) { return atoi(ask("tap").c_str()); }
void tap_set(void*, int on) { ask("tap " + std::to_string(on)); }

}  // namespace

// Resets the state without the lock, which relies on no server thread running: a previous run must
// have been ended with stop(), since assigning over a joinable std::thread terminates the program.
// Returns null if bind or connect fails.
const OstrelLauncherCNetplayCallbacks* start(const Lobby& lobby, bool with_can_download_slot)
{
    s_lobby = lobby;
    s_moves.clear();
    s_starts = 0;
    s_joins.clear();
    s_mod_calls = ModCalls();
    s_server_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname reads the choice back so the client
    // can connect to it.
    a.sin_port = 0;
    if (bind(s_server_fd, (sockaddr*)&a, sizeof a) != 0) return nullptr;
    socklen_t len = sizeof a;
    getsockname(s_server_fd, (sockaddr*)&a, &len);
    s_client_fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{10, 0};
    setsockopt(s_client_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Connecting a UDP socket fixes its peer, which is why ask() can use plain send and recv
    // without an address.
    if (connect(s_client_fd, (sockaddr*)&a, sizeof a) != 0) return nullptr;
    s_server = std::thread(serve);
    // Clears entries left from an earlier start, so slots not filled below are null and a test can
    // present a service that lacks them.
    s_table = OstrelLauncherCNetplayCallbacks{};
    s_table.is_host = is_host;
    s_table.member_count = member_count;
    s_table.member_get = member_get;
    s_table.lobby_max_slots = max_slots;
    s_table.lobby_allow_spectators = allow_spectators;
    s_table.lobby_max_spectators = max_spectators;
    s_table.spectator_slot = spectator_slot;
    s_table.move_member = move_member;
    s_table.in_lobby = in_lobby;
    s_table.request_start = request_start;
    s_table.list_count = list_count;
    s_table.list_get = list_get;
    s_table.join = join;
    if (with_can_download_slot) s_table.lobby_mods_can_download = can_download;
    if (lobby.mod_slots) {
        s_table.lobby_mods_count = mods_count;
        s_table.lobby_mods_get = mods_get;
        s_table.lobby_mods_missing = mods_missing;
        s_table.mod_xfer_progress = xfer_progress;
        s_table.lobby_mods_download = mods_download;
        s_table.lobby_mods_download_one = mods_download_one;
        s_table.push_match_caps = push_caps;
        if (!lobby.progress_one.empty()) s_table.lobby_mods_progress_one = progress_one;
    }
    if (lobby.multitap_slots) {
        s_table.multitap_analog_get = tap_get;
        s_table.multitap_analog_set = tap_set;
    }
    return &s_table;
}

// Ends the thread before closing the sockets, because serve() blocks in recvfrom on one of them.
// Without a running thread it only closes. The records survive until the next start().
void stop()
{
    if (s_server.joinable()) {
        ask("quit");
        s_server.join();
    }
    close(s_client_fd);
    close(s_server_fd);
    s_client_fd = s_server_fd = -1;
}

std::vector<std::pair<int, int>> moves()
{
    std::lock_guard<std::mutex> lock(s_mu);
    return s_moves;
}

// Counts only requests accepted with a start_result of 0.
int starts()
{
    std::lock_guard<std::mutex> lock(s_mu);
    return s_starts;
}

std::vector<std::pair<std::string, std::string>> joins()
{
    std::lock_guard<std::mutex> lock(s_mu);
    return s_joins;
}

ModCalls mod_calls()
{
    std::lock_guard<std::mutex> lock(s_mu);
    return s_mod_calls;
}

int multitap_analog()
{
    std::lock_guard<std::mutex> lock(s_mu);
    return s_lobby.multitap_analog;
}

}  // namespace np_fake
