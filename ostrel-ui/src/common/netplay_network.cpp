// The settings file is three "key=value" lines the user may edit by hand:
// it is read only when it is a small regular file, a line is taken
// verbatim after the first "=", and unknown keys and values longer than
// their field are ignored.
#include "netplay_network.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "launcher_model.h"
#include "launcher_model_saves.h"
#include "launcher_netplay_ports.h"
#include "lobby_state.h"

// Keeps the lobby URL, advertised address and port in the model's fixed character fields, and
// moves them between the settings file, the model and the service. np_load_network_settings fills
// the fields and hands the URL to the service; np_refresh_host_ip then looks for the loaded
// address among the machine's current ones, so a saved choice counts only when the load comes
// first. np_save_network_settings writes back whatever the model holds at that moment. The service
// table comes from np_cb and may be null, as may each slot used here.
const char* const kNetplaySettingsPath = "saves/netplay/network settings";

namespace {

// Checked against the stat size and also given to the reader, since the file can change between
// the two steps.
constexpr size_t kMaxSettingsBytes = 65536;

// Cuts without notice, so callers run fits first with the same capacity.
void copy(char* out, size_t cap, const std::string& text)
{
    snprintf(out, cap, "%s", text.c_str());
}

// A value cut to its field would be another lobby, address or port than
// the one written, so one that does not fit is passed over.
bool fits(const char* key, const std::string& value, size_t cap)
{
    // Strictly less, because the field also holds the ending NUL: a 64-byte field takes at most 63
    // characters.
    if (value.size() < cap) return true;
    fprintf(stderr, "netplay: %s: the %s value is longer than %zu characters; ignored\n", kNetplaySettingsPath, key,
            cap - 1);
    return false;
}

bool make_dir(const char* path)
{
    // EEXIST is also the answer when a plain file has the name, so stat decides whether it is a
    // folder; a link to a folder passes too.
    if (mkdir(path, 0755) == 0 || errno == EEXIST) {
        struct stat st;
        return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

}  // namespace

// mkdir makes one level at a time, so the parent comes first and a failure there stops the second
// call.
bool np_ensure_netplay_dir(void) { return make_dir("saves") && make_dir("saves/netplay"); }

// A missing or refused file returns early: the model keeps its values and the service is not given
// a URL.
void np_load_network_settings(LauncherModel* m)
{
    if (!m) return;
    struct stat st;
    if (stat(kNetplaySettingsPath, &st) != 0) return;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!S_ISREG(st.st_mode) || (size_t)st.st_size > kMaxSettingsBytes ||
        !lm_read_regular_file(kNetplaySettingsPath, kMaxSettingsBytes, &data, &len)) {
        fprintf(stderr, "netplay: %s is not read: %s\n", kNetplaySettingsPath,
                !S_ISREG(st.st_mode) ? "not a regular file" : "too large or unreadable");
        // data is still null when the type or size check failed, which free accepts.
        free(data);
        return;
    }
    // Built with an explicit length, so NUL bytes stay in the text and the check on each value can
    // find them.
    const std::string text(reinterpret_cast<const char*>(data), st.st_size == 0 ? 0 : len);
    free(data);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Drops the CR of a CRLF line ending, and anything that follows the first CR.
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) line.resize(cr);
        // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". Nothing is trimmed, so a
        // space before the "=" makes the key unknown.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // An empty value leaves the field as it was. When a key appears twice, the later usable
        // line wins.
        if (value.empty()) continue;
        // Kept as C text, which ends at a NUL: "wss://a\0x" is not wss://a.
        if (value.find('\0') != std::string::npos) {
            fprintf(stderr, "netplay: %s: the %s line holds a NUL byte; ignored\n", kNetplaySettingsPath,
                    key.find('\0') == std::string::npos && key.size() <= 32 ? key.c_str() : "unnamed");
            continue;
        }
        if (key == "lobby_url") {
            if (fits("lobby_url", value, sizeof m->netplay_lobby_url))
                copy(m->netplay_lobby_url, sizeof m->netplay_lobby_url, value);
        } else if (key == "preferred_ip") {
            static_assert(sizeof m->netplay_host_ip == sizeof m->netplay_host_local_ip, "one address, two fields");
            if (!fits("preferred_ip", value, sizeof m->netplay_host_ip)) continue;
            copy(m->netplay_host_ip, sizeof m->netplay_host_ip, value);
            copy(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, value);
        } else if (key == "preferred_port" && fits("preferred_port", value, sizeof m->netplay_host_port)) {
            copy(m->netplay_host_port, sizeof m->netplay_host_port, value);
        }
    }
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    // Uses the model's field, so a URL already there is sent even when the file has no lobby_url
    // line.
    if (np && np->set_lobby_url && m->netplay_lobby_url[0]) np->set_lobby_url(np->ctx, m->netplay_lobby_url);
}

bool np_save_network_settings(LauncherModel* m)
{
    if (!m) return false;
    // The same preference as in np_refresh_host_ip: the local address first, then the shown one.
    const char* ip = m->netplay_host_local_ip[0] ? m->netplay_host_local_ip : m->netplay_host_ip;
    const std::string text = std::string("lobby_url=") + m->netplay_lobby_url + "\npreferred_ip=" + ip +
                             "\npreferred_port=" + m->netplay_host_port + "\n";
    const char* why = nullptr;
    if (!np_ensure_netplay_dir()) {
        why = "the folder saves/netplay cannot be made";
    } else {
        // Cleared so that an old errno is not reported as the cause if the writer fails without
        // setting it.
        errno = 0;
        if (!lm_write_file_atomic(kNetplaySettingsPath, text.data(), text.size(), 0))
            why = errno ? strerror(errno) : "the write failed";
    }
    const bool ok = why == nullptr;
    if (!ok) {
        fprintf(stderr, "netplay: cannot write %s: %s\n", kNetplaySettingsPath, why);
        snprintf(m->netplay_status, sizeof m->netplay_status, "Could not save %s: %s", kNetplaySettingsPath, why);
    }
    return ok;
}

void np_pin_host_ice_relay(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    if (np->relay_via_ice_set) np->relay_via_ice_set(np->ctx, 1);
    if (np->relay_host_set) np->relay_host_set(np->ctx, 1);
}

void np_refresh_host_ip(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    // A reference into the model, so the count there follows each address appended below.
    int& n = m->netplay_local_address_count;
    n = 0;
    auto listed = [&](const char* a) {
        for (int i = 0; i < n; ++i)
            if (strcmp(m->netplay_local_addresses[i].address, a) == 0) return true;
        return false;
    };
    // Asks for at most eight entries and stops at the first refusal. Empty and repeated addresses
    // take no row: A, A, B gives n = 2.
    for (int i = 0; i < 8 && np->local_address_get; ++i) {
        OstrelLauncherCNetplayLocalAddress a;
        memset(&a, 0, sizeof a);
        if (!np->local_address_get(np->ctx, i, &a)) break;
        a.address[sizeof a.address - 1] = a.label[sizeof a.label - 1] = 0;
        if (!a.address[0] || listed(a.address)) continue;
        m->netplay_local_addresses[n++] = a;
    }
    if (n == 0 && np->local_ip) {
        char buf[64] = "";
        // The comma ends the buffer with a NUL before its first character is tested.
        if (np->local_ip(np->ctx, buf, sizeof buf) && (buf[sizeof buf - 1] = 0, buf[0])) {
            OstrelLauncherCNetplayLocalAddress a;
            memset(&a, 0, sizeof a);
            snprintf(a.address, sizeof a.address, "%s", buf);
            snprintf(a.label, sizeof a.label, "%s", "Local network");
            m->netplay_local_addresses[n++] = a;
        }
    }
    if (n == 0) {
        // netplay_host_local_ip is left alone, so the earlier choice is matched again once
        // addresses are back.
        snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "%s", "Unavailable");
        return;
    }
    const char* want = m->netplay_host_local_ip[0] ? m->netplay_host_local_ip : m->netplay_host_ip;
    // Row 0 stays picked when the wanted address is no longer listed.
    int pick = 0;
    for (int i = 0; i < n; ++i)
        if (strcmp(m->netplay_local_addresses[i].address, want) == 0) {
            pick = i;
            break;
        }
    char chosen[64];
    snprintf(chosen, sizeof chosen, "%s", m->netplay_local_addresses[pick].address);
    snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "%s", chosen);
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "%s", chosen);
}

// On failure out becomes an empty string and the reason goes to status, so callers need no message
// of their own.
bool np_prepare_guest_bind(char* out, size_t cap, char* status, size_t status_cap)
{
    if (out && cap > 0 && launcher_udp_prepare_guest_bind(out, (int)std::min<size_t>(cap, 1 << 20)) == 0) return true;
    if (out && cap > 0) out[0] = 0;
    if (status && status_cap > 0) snprintf(status, status_cap, "%s", "No free UDP port near 7778. Try again.");
    return false;
}

void np_format_local_address(const OstrelLauncherCNetplayLocalAddress* addr, char* out, size_t cap)
{
    if (!out || cap == 0) return;
    if (!addr) {
        out[0] = 0;
        return;
    }
    if (addr->label[0])
        snprintf(out, cap, "%.63s (%.63s)", addr->label, addr->address);
    else
        snprintf(out, cap, "%.63s", addr->address);
}

bool np_valid_port(const char* text)
{
    if (!text || !text[0]) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v cannot overflow on long input: "70000" fails at its fifth
        // digit. "0" passes the loop but fails the final check.
        if (v > 65535) return false;
    }
    return v >= 1;
}

bool np_connected(const LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    return np && np->connected && np->connected(np->ctx) != 0;
}

void np_automatch_queue(LauncherModel* m, const char* ruleset_id)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->automatch_queue) return;
    // 0 means the request was accepted, which also clears an older message.
    if (np->automatch_queue(np->ctx, ruleset_id ? ruleset_id : "") == 0) {
        m->netplay_status[0] = 0;
        return;
    }
    const char* e = np->automatch_error ? np->automatch_error(np->ctx) : nullptr;
    snprintf(m->netplay_status, sizeof m->netplay_status, "%s", e && e[0] ? e : "Could not join the automatch queue.");
}
