// The netplay records and agreements as a program, for checks written in
// Python against the byte layouts. Every command reads its input as lines
// on stdin:
//   cpu ARCH KNOWN FEATURES            backends COMPILED AVAILABLE
//   build HEX32                        offer NAME REVISION BACKEND QUALHEX
//   rule NAME REVISION PRIORITY FLAGS QUALHEX (impl BACKEND ARCHS FEATURES)...
//   peer                               (starts the next peer's lines)
//   session HEX32   occupied MASK   slot N | observer
//
//   pcap-encode    one set of capabilities -> "pcap HEX" or "invalid"
//   pcap-decode    a line "hex HEX" -> the capabilities as lines, or "invalid"
//   select         session, rules, peers -> "rc N" and "identity HEX"
//   content PRIOR ARTIFACT       -> "identity HEX" or "refused"
//   mod            profile lines (key value), then "aspect N", "loading N",
//                  "options HEX", "exec TEXT", "sessionid N"
//                  -> "identity HEX", "session N"
//   gate PORT      one gate over UDP through a relay on 127.0.0.1:PORT
//                  -> "nonce HEX", "build HEX", then "ready HEX" or
//                  "error NAME", and "remote CODE" for a refusal received
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_platform.h"
#include "netplay/host_facts.h"
#include "netplay/host_gate.h"
#include "netplay/host_profiles.h"
#include "netplay/mod_netplay_profile.h"

namespace {

// Two lower-case digits per byte, high half first: 0xB1 becomes "b1".
std::string hex(const uint8_t* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Works on whole pairs, so an odd last digit is dropped: "abc" gives the single byte 0xab.
std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Fits any length into 32 bytes: shorter input is padded with zero bytes at the end and longer
// input is cut.
void fill32(uint8_t* out, const std::string& h)
{
    std::memset(out, 0, 32);
    const std::vector<uint8_t> b = unhex(h);
    std::memcpy(out, b.data(), b.size() < 32 ? b.size() : 32);
}

// A name field exactly as given (so invalid names reach the code too).
void name32(uint8_t* out, const std::string& name)
{
    // A name of 32 characters or more fills the field and leaves no terminator.
    std::memset(out, 0, 32);
    std::memcpy(out, name.data(), name.size() < 32 ? name.size() : 32);
}

struct Input {
    // Starts with one blank peer, so lines before any "peer" line have somewhere to go and back()
    // and front() are valid even on empty input.
    std::vector<PSXHostCapabilities> peers{PSXHostCapabilities{}};
    std::vector<PSXHostProfileRule> rules;
    uint8_t session[32] = {};
    uint32_t occupied = 0;
    int slot = -1;  // -1: an observer
    // Lines whose first word is not a known record, kept by that word; pcap-decode, mod and gate
    // look up their settings here.
    std::map<std::string, std::string> keys;
};

// Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8. Text that is not a number
// throws, and nothing in this program catches it.
uint64_t num(const std::string& s) { return std::stoull(s, nullptr, 0); }

// Reads stdin to its end before anything is returned, so a command starts work only once its input
// is closed.
Input read_input()
{
    Input in;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream w(line);
        std::string k;
        if (!(w >> k))
            continue;
        // Fetched again for each line, since a "peer" line grows the vector and may move its
        // elements.
        PSXHostCapabilities& c = in.peers.back();
        std::string a, b, d, e, f;
        if (k == "cpu") {
            w >> a >> b >> d;
            c.cpu.architecture = uint32_t(num(a));
            c.cpu.features_known = uint32_t(num(b));
            c.cpu.features = num(d);
        } else if (k == "backends") {
            w >> a >> b;
            c.compiled_backends = uint32_t(num(a));
            c.available_backends = uint32_t(num(b));
        } else if (k == "build") {
            w >> a;
            fill32(c.build, a);
        } else if (k == "offer") {
            w >> a >> b >> d >> e;
            // Offers past the limit are ignored, which keeps the index inside the array.
            if (c.offer_count < PSX_HOST_MAX_OFFERS) {
                PSXHostOffer& o = c.offers[c.offer_count++];
                name32(o.profile, a);
                o.revision = uint32_t(num(b));
                o.backend = uint32_t(num(d));
                fill32(o.qualification, e);
            }
        } else if (k == "rule") {
            PSXHostProfileRule r{};
            w >> a >> b >> d >> e >> f;
            name32(r.profile, a);
            r.revision = uint32_t(num(b));
            r.priority = uint32_t(num(d));
            r.flags = uint32_t(num(e));
            fill32(r.qualification, f);
            std::string word, be, ar, fe;
            // The implementations stand on the rule's own line in groups of four words. Reading
            // stops at an incomplete group, at a first word other than "impl", or once four are
            // stored.
            while (w >> word >> be >> ar >> fe && word == "impl" && r.implementation_count < 4)
                r.implementations[r.implementation_count++] =
                    PSXHostImplementation{uint32_t(num(be)), uint32_t(num(ar)), num(fe)};
            in.rules.push_back(r);
        } else if (k == "peer") {
            in.peers.push_back(PSXHostCapabilities{});
        } else if (k == "session") {
            w >> a;
            fill32(in.session, a);
        } else if (k == "occupied") {
            w >> a;
            in.occupied = uint32_t(num(a));
        } else if (k == "slot") {
            w >> a;
            in.slot = int(num(a));
        } else if (k == "observer") {
            in.slot = -1;
        } else {
            std::string rest;
            std::getline(w, rest);
            // The rest still begins with the space after the key, so one character is removed and
            // later spaces are kept: "exec a b" stores "a b". A repeated key keeps its last value.
            in.keys[k] = rest.empty() ? "" : rest.substr(1);
        }
    }
    // If the input opens with "peer", the blank first entry was never filled and is removed: two
    // peers each introduced by "peer" make three entries, then two. The test is compiled_backends
    // being 0, so a first peer needs a "backends" line with a nonzero first value to be kept when
    // others follow.
    if (in.peers.size() > 1 && in.peers.front().compiled_backends == 0)
        in.peers.erase(in.peers.begin());
    return in;
}

// Uses the line format that read_input accepts, so decoded capabilities can be fed back to
// pcap-encode.
void print_caps(const PSXHostCapabilities& c)
{
    std::printf("cpu %u %u %llu\nbackends %u %u\nbuild %s\n", c.cpu.architecture, c.cpu.features_known,
                (unsigned long long)c.cpu.features, c.compiled_backends, c.available_backends, hex(c.build, 32).c_str());
    for (uint32_t i = 0; i < c.offer_count; ++i) {
        const PSXHostOffer& o = c.offers[i];
        std::printf("offer %s %u %u %s\n", reinterpret_cast<const char*>(o.profile), o.revision, o.backend,
                    hex(o.qualification, 32).c_str());
    }
}

int pcap_encode()
{
    const Input in = read_input();
    uint8_t out[PSX_HOST_CAPS_MAX_BYTES];
    // A length of 0 is the encoder's refusal. It is reported as text and the exit status stays 0,
    // so a caller has to read the output.
    const size_t n = psx_host_caps_encode(&in.peers.front(), out, sizeof out);
    if (n == 0)
        std::printf("invalid\n");
    else
        std::printf("pcap %s\n", hex(out, n).c_str());
    return 0;
}

int pcap_decode()
{
    const Input in = read_input();
    const auto it = in.keys.find("hex");
    // A missing "hex" line becomes an empty buffer, so the decoder still gives the answer.
    const std::vector<uint8_t> bytes = it == in.keys.end() ? std::vector<uint8_t>{} : unhex(it->second);
    PSXHostCapabilities c;
    if (!psx_host_caps_decode(&c, bytes.data(), bytes.size()))
        std::printf("invalid\n");
    else
        print_caps(c);
    return 0;
}

int select_profile()
{
    const Input in = read_input();
    // The catalog only points into in.rules, so the input must stay alive and unchanged while the
    // match uses it.
    const PSXHostProfileCatalog catalog{in.rules.data(), uint32_t(in.rules.size())};
    PSXHostMatch m;
    psx_host_match_init(&m);
    const int rc = psx_host_match_select(&m, in.peers.data(), uint32_t(in.peers.size()), &catalog, in.session);
    std::printf("rc %d\n", rc);
    if (rc == PSX_HOST_OK)
        std::printf("identity %s\nprofile %s\n", hex(m.selected.identity, 32).c_str(),
                    reinterpret_cast<const char*>(m.selected.profile));
    return 0;
}

// The prior identity is passed on as typed, so malformed text reaches the function under test,
// while the artifact is first padded or cut to 32 bytes by fill32.
int content(const char* prior, const char* artifact)
{
    uint8_t a[32];
    fill32(a, artifact);
    char out[65];
    if (psx_host_required_content_identity(prior, a, out))
        std::printf("identity %s\n", out);
    else
        std::printf("refused\n");
    return 0;
}

int mod_identity()
{
    const Input in = read_input();
    // Tells an absent key (null) from one present without a value (an empty string), so both forms
    // can be put into a profile. The pointers lead into in.keys and hold as long as the input
    // does.
    auto text = [&](const char* k) -> const char* {
        const auto it = in.keys.find(k);
        return it == in.keys.end() ? nullptr : it->second.c_str();
    };
    auto flag = [&](const char* k) { return text(k) ? int(num(text(k))) : 0; };
    // Static because registration keeps the address of the profile rather than copying it.
    static TarnModNetplayProfile p{};
    p.plugin_id = text("plugin_id");
    p.compatibility_id = text("compatibility_id");
    p.rollback_supported = flag("rollback_supported");
    p.savestates_supported = flag("savestates_supported");
    p.skip_bios_intro = flag("skip_bios_intro");
    p.fixed_aspect_mask = unsigned(flag("fixed_aspect_mask"));
    p.widescreen_plugin_id = text("widescreen_plugin_id");
    p.requires_retained_texture_banks = flag("requires_retained_texture_banks");
    p.settings_package_id = text("settings_package_id");
    p.settings_feature_id = text("settings_feature_id");
    p.renderer_option_id = text("renderer_option_id");
    p.renderer_option_value = text("renderer_option_value");
    p.loading_package_id = text("loading_package_id");
    p.loading_feature_id = text("loading_feature_id");
    p.loading_plugin_id = text("loading_plugin_id");
    // Without a plugin_id nothing is registered, and the lines below then show the answers given
    // when there is no profile.
    if (p.plugin_id && !psx_mod_register_netplay_profile(&p)) {
        std::printf("profile refused\n");
        return 0;
    }
    // These settings are applied before the identity and session number are asked for, as the
    // session number depends on the aspect. A refusal here is printed and the run goes on with the
    // values in force, unlike a refused profile, which ends it.
    if (text("aspect") && !psx_mod_netplay_set_aspect(flag("aspect")))
        std::printf("aspect refused\n");
    if (text("loading"))
        psx_mod_netplay_set_loading(flag("loading"));
    if (text("options") && !psx_mod_netplay_set_options_identity(text("options")))
        std::printf("options refused\n");
    char out[65];
    if (psx_mod_netplay_content_identity(text("exec") ? text("exec") : "", out))
        std::printf("identity %s\n", out);
    else
        std::printf("refused\n");
    std::printf("session %u\n", psx_mod_netplay_session_id(uint32_t(text("sessionid") ? num(text("sessionid")) : 0)));
    return 0;
}

// Cut to 32 bits, so it wraps after about 49.7 days; times are therefore compared by their
// difference.
uint32_t now_ms() { return uint32_t(host_clock_ns() / 1000000u); }

// Least significant byte first, whatever the host's order: 0x01020304 is written as 04 03 02 01.
// get32 reads it back the same way.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Relay datagrams: 'H' slot (255 for the observer) says hello; 'P' and a
// packet goes to the relay; the relay forwards 'P', the sender's slot as
// it knows it, and the packet.
int gate(int port)
{
    const Input in = read_input();
    PSXHostCapabilities caps = in.peers.front();
    // Replaces any build given on stdin with the hash of this program. The build_override key is
    // applied afterwards, so a test can still present a different build.
    if (!psx_running_executable_sha256(caps.build)) {
        std::printf("error no-build\n");
        return 1;
    }
    if (const auto it = in.keys.find("build_override"); it != in.keys.end())
        fill32(caps.build, it->second);
    const PSXHostProfileCatalog catalog{in.rules.data(), uint32_t(in.rules.size())};
    static NpHostGate g;
    uint8_t nonce[16] = {};
    const bool observer = in.slot < 0;
    // Only a player draws a nonce; for an observer the zeroed buffer is printed below.
    if (!observer && !psx_host_session_nonce(nonce)) {
        std::printf("error no-nonce\n");
        return 1;
    }
    const int ok = observer ? np_host_gate_observer_init(&g, &caps, &catalog, in.occupied, in.session)
                            : np_host_gate_init(&g, &caps, &catalog, in.occupied, uint32_t(in.slot), in.session, nonce);
    if (!ok) {
        std::printf("error init %s\n", np_host_gate_error(&g));
        return 1;
    }
    std::printf("nonce %s\nbuild %s\n", hex(nonce, 16).c_str(), hex(caps.build, 32).c_str());
    // Lets a reader on a pipe see the nonce and build while the gate is still running.
    std::fflush(stdout);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(uint16_t(port));
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a datagram socket this sends no handshake; it fixes the relay as the peer, so send and
    // recv need no address and datagrams from elsewhere are not delivered.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay) != 0) {
        std::printf("error socket\n");
        return 1;
    }
    const uint8_t hello[2] = {'H', uint8_t(observer ? 255 : in.slot)};
    uint32_t last_hello = 0, linger_until = 0;
    bool done = false;
    int remote = -1;
    // Each turn tells the gate the time, sends what it has ready, then passes on what has arrived.
    // The loop has no time limit of its own: it ends only after the gate reports ready or an
    // error.
    for (;;) {
        const uint32_t now = now_ms();
        np_host_gate_deadline(&g, now);
        // Repeated every 200 ms because a datagram can be lost, and the relay may not have been
        // listening for the first one.
        if (now - last_hello >= 200) {
            last_hello = now;
            (void)send(fd, hello, sizeof hello, 0);
        }
        NpHostPacket pk;
        if (np_host_gate_packet(&g, &pk)) {
            // The kind byte, four 32-bit values at 1, 5, 9 and 13, then slot and flags: 1 + 16 + 2
            // = 19 bytes.
            uint8_t d[19] = {'P'};
            put32(d + 1, pk.epoch);
            put32(d + 5, pk.a);
            put32(d + 9, pk.b);
            put32(d + 13, pk.seen);
            d[17] = pk.slot;
            d[18] = pk.flags;
            (void)send(fd, d, sizeof d, 0);
        }
        pollfd p{fd, POLLIN, 0};
        // Waits up to 1 ms for each datagram, which empties the queue and also keeps an idle loop
        // from spinning.
        while (poll(&p, 1, 1) > 0) {
            uint8_t d[64];
            const ssize_t n = recv(fd, d, sizeof d, 0);
            // The relay inserts the sender's slot at index 1, so a forwarded packet has 20 bytes
            // and each later field sits one place higher than when sent: the first value moves
            // from 1 to 2, the flags from 18 to 19.
            if (n != 20 || d[0] != 'P')
                continue;
            NpHostPacket r{get32(d + 2), get32(d + 6), get32(d + 10), get32(d + 14), d[18], d[19]};
            // Keeps the first refusal code received; later ones do not replace it.
            if (r.epoch == NP_HOST_KIND_REFUSAL && remote < 0)
                remote = int(r.a);
            // The slot the relay knows is passed beside the one written in the packet, so the gate
            // gets both.
            np_host_gate_note(&g, &r, d[1]);
        }
        if (!done && (np_host_gate_ready(&g) || g.error)) {
            done = true;
            // Keep answering for a while: the peers may still need what we
            // send (our selection, our refusal).
            linger_until = now + 1500;
        }
        // The signed difference stays right across the clock's wrap. With linger_until wrapped to
        // 0x4DC and now at 0xFFFFFFF0 it is negative, so the loop goes on, where a plain
        // comparison would stop early.
        if (done && int32_t(now - linger_until) >= 0)
            break;
    }
    if (g.error)
        std::printf("error %s\n", np_host_gate_error(&g));
    else
        std::printf("ready %s\nprofile %s\n", hex(g.match.selected.identity, 32).c_str(),
                    reinterpret_cast<const char*>(g.match.selected.profile));
    // Printed in addition to the result above, so a refusal heard from a peer can be told from
    // this side's own outcome.
    if (remote >= 0)
        std::printf("remote %d\n", remote);
    close(fd);
    return 0;
}

}  // namespace

// Setup failures in the gate exit with 1, and an unknown command or too few arguments with 2.
// Refusals and gate errors found by a command exit with 0 and show only in its output.
int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "pcap-encode") return pcap_encode();
    if (cmd == "pcap-decode") return pcap_decode();
    if (cmd == "select") return select_profile();
    if (cmd == "content" && argc > 3) return content(argv[2], argv[3]);
    if (cmd == "mod") return mod_identity();
    if (cmd == "gate" && argc > 2) return gate(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: netplay_probe pcap-encode|pcap-decode|select|content P A|mod|gate PORT\n");
    return 2;
}
