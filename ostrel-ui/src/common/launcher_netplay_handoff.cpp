// The hand-off reads its record only when it is a regular file of bounded
// size, checks the addresses the game's service settled on before they
// reach the settings, and writes ".status" only beside a regular record,
// replacing it in one step.
#include "launcher_netplay_handoff.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "launcher_model_saves.h"

namespace {

// Equal to 4 MiB (4 * 1024 * 1024). The hand-off compares it with the size from stat and passes it
// again as the read limit, so a record that grows between the two steps is still bounded.
constexpr size_t kMaxRecord = 4194304;

// Writes one JSON line beside the record. It returns without writing or reporting anything when
// the record is not a regular file, so a bad path in the environment leaves no stray status file.
void write_status(const std::string& record, bool ok, const std::string& why)
{
    struct stat st;
    if (stat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string path = record + ".status";
    if (path.size() > 1099) return;
    std::string line = "{\"ok\":true}\n";
    if (!ok) {
        line = "{\"ok\":false,\"why\":\"";
        // Quotes and backslashes get a backslash and control characters become spaces, which keeps
        // the reason inside one JSON string on one line: a "b" is written as a \"b\".
        for (unsigned char c : why) {
            if (c == '"' || c == '\\') line += '\\';
            line += c < 0x20 ? ' ' : (char)c;
        }
        line += "\"}\n";
    }
    lm_save_file(path.c_str(), line.data(), line.size());
}

// Cuts the text to cap - 1 bytes, stores an empty string for null text and does nothing without a
// buffer.
void copy_out(char* out, size_t cap, const char* text)
{
    if (!out || cap == 0) return;
    snprintf(out, cap, "%s", text ? text : "");
}

}  // namespace

bool launcher_hostport_valid(const char* text)
{
    // The terminator must lie within the first 64 bytes, so host, colon and port together take at
    // most 63 characters.
    if (!text || !memchr(text, 0, 64)) return false;
    const char* colon = strrchr(text, ':');
    if (!colon || colon == text || !colon[1]) return false;
    long port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + (*p - '0');
        // Testing inside the loop keeps a long digit string from overflowing port: "h:70000"
        // reaches 7000, then 70000, and is refused.
        if (port > 65535) return false;
    }
    if (port < 1) return false;
    for (const char* p = text; p < colon; ++p)
        if ((unsigned char)*p <= ' ' || *p == '/' || *p == '\\') return false;
    return true;
}

// Runs as a chain in which each step is skipped once why holds a reason. All failures therefore
// meet at one exit that reports them, and io and out_rom_path are written only on success.
int launcher_netplay_handoff(const OstrelLauncherCGameInfo* game, OstrelLauncherCSettings* io,
                             const char* initial_rom, char* out_rom_path, size_t out_cap)
{
    const char* env = getenv("OSTREL_NETPLAY_LAUNCH");
    if (!env || !*env) return -1;
    // The path is copied before setenv, which may invalidate the pointer from getenv. Emptying the
    // variable makes a second call return -1, so one request is handled once.
    std::string record(env, strnlen(env, 1023));
    setenv("OSTREL_NETPLAY_LAUNCH", "", 1);
    std::string why;
    const OstrelLauncherCNetplayCallbacks* np = game ? game->netplay : nullptr;
    OstrelLauncherCNetplayLaunch launch;
    memset(&launch, 0, sizeof launch);
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!np || !np->ingest_launch || !np->fill_launch) {
        why = "this build of the game cannot start a match it did not negotiate itself; update the game";
    } else {
        struct stat st;
        if (stat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "cannot read the launch record " + record;
        } else if (st.st_size < 1 || (unsigned long long)st.st_size > kMaxRecord) {
            why = "the launch record " + record + " is empty or too large";
        } else if (!lm_read_regular_file(record.c_str(), kMaxRecord, &data, &len) || len == 0) {
            why = "cannot read the launch record " + record;
        }
    }
    if (why.empty()) {
        std::string text(reinterpret_cast<const char*>(data), len);
        char reason[512] = "";
        if (np->ingest_launch(np->ctx, text.c_str(), reason, sizeof reason) != 0) {
            // Ends the text even if the callback filled the whole buffer.
            reason[sizeof reason - 1] = 0;
            why = reason[0] ? reason : "the game refused the launch record";
        }
    }
    free(data);
    if (why.empty()) {
        if (!np->fill_launch(np->ctx, &launch) || !launch.enabled) {
            const char* e = np->last_error ? np->last_error(np->ctx) : nullptr;
            // An empty bind address is accepted, but the peer address is required.
            why = std::string("the game could not settle the match") + (e && *e ? ": " : "") + (e && *e ? e : "");
        } else if ((launch.bind_hostport[0] && !launcher_hostport_valid(launch.bind_hostport)) ||
                   !launcher_hostport_valid(launch.peer_hostport)) {
            // Addresses go on to sockets: only host:port with a numeric port.
            why = "the settled match names no valid host:port";
        }
    }
    const OstrelLauncherCModProvider* mods = game ? game->mods : nullptr;
    // Comes after the other checks, so a refused match never reaches commit_netplay.
    if (why.empty() && mods && mods->commit_netplay && !mods->commit_netplay(mods->ctx, initial_rom ? initial_rom : ""))
        why = "the game's mods could not be cleared for the match";
    if (!why.empty()) {
        fprintf(stderr, "netplay handoff: %s\n", why.c_str());
        write_status(record, false, why);
        return 1;
    }
    if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
    if (io) io->netplay_launch = launch;
    copy_out(out_rom_path, out_cap, initial_rom);
    fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record.c_str(), launch.session_id,
            launch.local_slot);
    write_status(record, true, "");
    return 0;
}
