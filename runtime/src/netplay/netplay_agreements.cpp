// Netplay agreements and their sentences. Every output buffer is written
// with snprintf-style bounds and always terminated; a null buffer or a zero
// capacity writes nothing.
#include "netplay/netplay_agreements.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "psx_memory.h"

namespace {

// Keys are compared whole and case-sensitively. The texts are literals, so a pointer handed out
// from this table stays valid for the life of the program.
const NetplayExitReason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

bool usable(char* out, size_t cap) { return out && cap > 0; }

// Accepts both cases. The terminator yields -1 like any other non-digit, which is what stops the
// CRC parser at the end of a short string.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading spaces and tabs; trailing spaces, tabs, CR and LF.
std::string trimmed(const char* t)
{
    std::string s = t ? t : "";
    size_t a = 0;
    while (a < s.size() && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    size_t b = s.size();
    // Testing b > a first keeps a text of nothing but blanks from running below its start; it
    // comes out empty.
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
        --b;
    return s.substr(a, b - a);
}

// Line `index` of text (split at LF), up to a CR or the capacity.
void join_line(const char* tail, int index, bool keep_high, char* out, size_t cap)
{
    if (!usable(out, cap))
        return;
    out[0] = 0;
    if (!tail)
        return;
    const char* p = tail;
    // Skips one LF per step, so index 0 is the first line. A text with too few lines leaves the
    // output empty.
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, '\n');
        if (!p)
            return;
        ++p;
    }
    size_t n = 0;
    // One byte is held back for the terminator: a capacity of 4 takes at most three characters.
    for (; *p && *p != '\n' && *p != '\r' && n + 1 < cap; ++p) {
        const uint8_t c = uint8_t(*p);
        // Control characters, tabs included, become '?'. Bytes from 0x80 up survive only with
        // keep_high, which lets UTF-8 text through.
        out[n++] = (c >= 0x20 && c <= 0x7E) || (keep_high && c >= 0x80) ? char(c) : '?';
    }
    out[n] = 0;
}

// Decides whether a system message may be quoted. The limit of 80 also guarantees that it fits the
// caller's 128-byte suffix: 14 characters of lead-in, up to 11 for the number, 2 for the
// separator, 80 of text and a bracket make 108.
bool printable_short(const char* t)
{
    if (!t || !t[0])
        return false;
    const size_t n = std::strlen(t);
    if (n > 80)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(t[i]) < 0x20 || uint8_t(t[i]) > 0x7E)
            return false;
    return true;
}

}  // namespace

extern "C" {

// Follows two possibilities through one pass: that nobody who offered lacks OpenBIOS, and that all
// seats hold the same retail image. Retail wins if possible and either the host prefers it or
// nobody prefers OpenBIOS. With equal dumps, a host wanting retail and a guest wanting OpenBIOS
// get retail.
NetplayBiosSettle netplay_bios_settle(const NetplayBiosSeat* seats, int count)
{
    // No seats at all settles on OpenBIOS, with no CRC and no seats named.
    NetplayBiosSettle s{NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
    if (!seats || count <= 0)
        return s;
    bool open_ok = true, retail_ok = true, host_prefers_retail = false, any_prefer_open = false;
    int ref = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosSeat& st = seats[i];
        // A seat that hasn't offered anything doesn't rule out OpenBIOS, but it does rule out
        // retail in the test further down.
        if (st.offered) {
            if (!st.can_openbios)
                open_ok = false;
            if (st.is_host && !st.prefer_openbios && st.can_retail)
                host_prefers_retail = true;
            if (st.prefer_openbios)
                any_prefer_open = true;
        }
        // The first seat with a usable dump becomes the reference the others are compared with. A
        // CRC of zero counts as having no dump.
        if (st.offered && st.can_retail && st.retail_crc) {
            if (ref < 0) {
                ref = i;
            } else if (st.retail_crc != seats[ref].retail_crc && retail_ok) {
                // Only the first conflict is recorded: with dumps A, A, B, C the seats kept are 0
                // and 2, because retail_ok is false by the time C is compared.
                s.seat_a = ref;
                s.seat_b = i;
                retail_ok = false;
            }
        } else {
            // A missing dump sets seat_a alone. Seat_b staying at -1 is how the refusal text tells
            // a missing dump from two different ones.
            if (retail_ok)
                s.seat_a = i;
            retail_ok = false;
        }
    }
    // Retail is tried twice: first when it is wanted, then as a last resort when someone prefers
    // OpenBIOS but not everyone can run it.
    if (retail_ok && (host_prefers_retail || !any_prefer_open))
        s.kind = NETPLAY_BIOS_RETAIL;
    else if (open_ok)
        s.kind = NETPLAY_BIOS_OPENBIOS;
    else if (retail_ok)
        s.kind = NETPLAY_BIOS_RETAIL;
    else
        s.kind = NETPLAY_BIOS_NONE;
    // Retail is chosen only if every seat passed the dump test, so ref is a valid index here.
    if (s.kind == NETPLAY_BIOS_RETAIL)
        s.retail_crc = seats[ref].retail_crc;
    // The seat numbers explain a refusal and mean nothing otherwise, so a successful result
    // doesn't carry them.
    if (s.kind != NETPLAY_BIOS_NONE)
        s.seat_a = s.seat_b = -1;
    return s;
}

const char* netplay_bios_token(int kind)
{
    return kind == NETPLAY_BIOS_OPENBIOS ? "openbios" : kind == NETPLAY_BIOS_RETAIL ? "scph1001" : "";
}

// Zero stands for no CRC and is written as an empty string, which the parser turns back into zero.
void netplay_bios_format_crc(uint32_t crc, char* out, size_t cap)
{
    if (!usable(out, cap))
        return;
    if (crc == 0)
        out[0] = 0;
    else
        std::snprintf(out, cap, "%08x", crc);
}

// Accepts exactly eight hex digits with optional blanks around them, and no prefix: in
// "0x12345678" the x ends the attempt. Zero is the answer for every failure, so a text of eight
// zeros can't be told from an invalid one.
uint32_t netplay_bios_parse_crc(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0)
            return 0;
        // Each digit shifts the earlier ones up four bits: '1' then 'a' gives 0x1, then 0x1a.
        // Eight digits fill the 32 bits exactly.
        v = v << 4 | uint32_t(d);
    }
    // Only blanks and line ends may follow, so a ninth digit makes the whole text invalid instead
    // of being cut off.
    for (p += 8; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return 0;
    return v;
}

// Prefers the id of a known image; an unlisted dump is still identified by its CRC, so two unknown
// ones remain distinguishable in a message.
void netplay_bios_describe_crc(uint32_t crc, char* out, size_t cap)
{
    if (!usable(out, cap))
        return;
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc) {
            std::snprintf(out, cap, "%s", k.id);
            return;
        }
    std::snprintf(out, cap, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettle* settle, const NetplayBiosSeat* seats, int count, char* out,
                                   size_t cap)
{
    if (!usable(out, cap))
        return;
    out[0] = 0;
    if (!settle || settle->kind != NETPLAY_BIOS_NONE)
        return;
    // Both indices have to lie within the given seats before they are used. Only two conflicting
    // dumps pass; a missing dump leaves seat_b at -1 and gets the general sentence.
    const bool pair = seats && settle->seat_a >= 0 && settle->seat_a < count && settle->seat_b >= 0 &&
                      settle->seat_b < count;
    if (!pair) {
        std::snprintf(out, cap, "%s",
                      "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                      "OpenBIOS.");
        return;
    }
    char a[32], b[32];
    netplay_bios_describe_crc(seats[settle->seat_a].retail_crc, a, sizeof a);
    netplay_bios_describe_crc(seats[settle->seat_b].retail_crc, b, sizeof b);
    std::snprintf(out, cap,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  a, b);
}

// The game's boot mode overrides the one in mode, and the result tells whether that changed
// anything. Flags are reduced to 0 or 1 before comparing, so 2 against 1 is no change. With a null
// argument nothing is written.
int netplay_boot_mode_settle(const NetplayBootMode* game, NetplayBootMode* mode)
{
    if (!game || !mode)
        return 0;
    const NetplayBootMode g{game->bios_hle ? 1 : 0, game->keep_intro ? 1 : 0, game->fast_boot ? 1 : 0};
    const bool changed =
        g.bios_hle != (mode->bios_hle ? 1 : 0) || g.keep_intro != (mode->keep_intro ? 1 : 0) ||
        g.fast_boot != (mode->fast_boot ? 1 : 0);
    *mode = g;
    return changed ? 1 : 0;
}

int netplay_boot_mismatch_final(uint32_t mismatch_since_ms, uint32_t now_ms, uint32_t grace_ms)
{
    // A start time of zero means no mismatch is running. The unsigned difference survives the
    // clock's wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
    return mismatch_since_ms != 0 && uint32_t(now_ms - mismatch_since_ms) >= grace_ms;
}

// Returns null for an unknown origin, so the caller has to be ready for that.
const char* netplay_exit_reason_text(const char* origin)
{
    if (!origin)
        return nullptr;
    for (const NetplayExitReason& r : k_reasons)
        if (std::strcmp(r.origin, origin) == 0)
            return r.text;
    return nullptr;
}

// One list serves all platforms: the small codes are errno values, which differ between systems,
// and those above 10000 are Winsock's.
int netplay_bind_error_kind(int e)
{
    if (e == 13 || e == 10013) return BIND_ERROR_NOT_ALLOWED;
    if (e == 48 || e == 98 || e == 10048) return BIND_ERROR_IN_USE;
    if (e == 49 || e == 99 || e == 10049) return BIND_ERROR_NO_SUCH_ADDR;
    return BIND_ERROR_OTHER;
}

// Picks one sentence from the start code and, for -3, from the bind probe that refines it. The
// order counts: a build without netplay is reported before any code is looked at, and the plain -3
// sentence comes after its special cases.
void netplay_start_failure_text(int start_rc, int has_netplay, const char* bind_hostport, const char* peer_hostport,
                                int bind_probe, int sys_error, const char* sys_text, char* out, size_t cap)
{
    if (!usable(out, cap))
        return;
    const std::string bind = bind_hostport ? bind_hostport : "", peer = peer_hostport ? peer_hostport : "";
    std::string host, port;
    if (const size_t colon = bind.rfind(':'); colon != std::string::npos && colon < 64) {
        host = bind.substr(0, colon);
        port = bind.substr(colon + 1);
        if (host.empty())
            host = "0.0.0.0";
    }
    char suffix[128];
    if (printable_short(sys_text))
        std::snprintf(suffix, sizeof suffix, "(system error %d: %s)", sys_error, sys_text);
    else
        std::snprintf(suffix, sizeof suffix, "(system error %d)", sys_error);
    const char* h = host.c_str();
    const char* p = port.c_str();
    if (!has_netplay) {
        std::snprintf(out, cap, "This build has no netplay: it was built without the netplay library.");
    } else if (start_rc == -3 && bind_probe == NETPLAY_BIND_FAILED) {
        // The precision limits keep odd input from stretching the sentence: 5 characters hold the
        // largest port, 65535, and 15 the longest dotted IPv4 address.
        switch (netplay_bind_error_kind(sys_error)) {
        case BIND_ERROR_NOT_ALLOWED:
            std::snprintf(out, cap,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                          "not allow this port. Choose another port and start again.",
                          p, h, sys_error);
            break;
        case BIND_ERROR_IN_USE:
            std::snprintf(out, cap,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          p, h, sys_error);
            break;
        case BIND_ERROR_NO_SUCH_ADDR:
            std::snprintf(out, cap,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          h, sys_error);
            break;
        // The only bind failure with no explanation of its own, so the system's message is added
        // through the suffix.
        default: std::snprintf(out, cap, "Netplay could not open UDP port %.5s on %.15s %s.", p, h, suffix);
        }
    } else if (start_rc == -3 && bind_probe == NETPLAY_BIND_NO_SOCKET) {
        std::snprintf(out, cap, "Netplay could not open a network socket %s.", suffix);
    } else if (start_rc == -3 && bind_probe == NETPLAY_BIND_BAD_ADDRESS) {
        // Quotes the address as it was given, because one that couldn't be used may not have split
        // into host and port.
        std::snprintf(out, cap, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      bind.c_str());
    } else if (start_rc == -3 && bind_probe == NETPLAY_BIND_PEER_BAD) {
        std::snprintf(out, cap, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer.c_str());
    } else if (start_rc == -3) {
        std::snprintf(out, cap, "Netplay could not start its connection on %.60s.", bind.c_str());
    } else if (start_rc == -4) {
        std::snprintf(out, cap, "Netplay could not start the online connection.");
    } else {
        std::snprintf(out, cap, "Netplay could not start (code %d).", start_rc);
    }
}

// The version is on the seventh line of the join text and the game's name on the eighth. Only the
// name may keep bytes outside ASCII.
void netplay_lan_join_version(const char* tail, char* out, size_t cap) { join_line(tail, 6, false, out, cap); }
void netplay_lan_join_game(const char* tail, char* out, size_t cap) { join_line(tail, 7, true, out, cap); }

// An empty or missing version counts as "dev", so two builds without a version match each other
// and also one that says "dev". Blanks and line ends around the text don't matter.
int netplay_lan_version_ok(const char* host_version, const char* guest_version)
{
    std::string h = trimmed(host_version), g = trimmed(guest_version);
    if (h.empty()) h = "dev";
    if (g.empty()) g = "dev";
    return h == g;
}

// Unlike versions, an empty name gets no default: if the host's game is unknown the answer is no,
// even when the guest's is empty too.
int netplay_lan_game_ok(const char* host_game, const char* guest_game)
{
    const std::string h = trimmed(host_game), g = trimmed(guest_game);
    return !h.empty() && h == g;
}

// The first matching rule wins: the ICE hub, then forced LAN, then relay or online room, then the
// configured transport. A cfg_transport of 2 forces LAN UDP and 1 asks for ICE.
PsxTransportChoice psx_transport_decide(int cfg_transport, int transport_ice_hub, int transport_host,
                                        int force_input_relay, int in_online_room, int has_peer_endpoint,
                                        int ice_built)
{
    // A hub session never falls back to UDP: if ICE isn't built in, or the configuration forces
    // LAN, the result is an error.
    if (transport_ice_hub)
        return cfg_transport != 2 && ice_built ? PSX_TRANSPORT_ICE_HUB : PSX_TRANSPORT_ERROR_NO_PEER;
    if (cfg_transport == 2 || transport_host)
        return PSX_TRANSPORT_LAN_UDP;
    // These sessions need a known peer endpoint; without one it is an error rather than an attempt
    // at ICE.
    if (force_input_relay || in_online_room)
        return has_peer_endpoint ? PSX_TRANSPORT_LAN_UDP : PSX_TRANSPORT_ERROR_NO_PEER;
    return cfg_transport == 1 && ice_built ? PSX_TRANSPORT_SINGLE_ICE : PSX_TRANSPORT_LAN_UDP;
}

// Assigns each lobby seat its own session slot from 1 to slot_count - 1 and demands that every
// such slot is used; slot 0 is never assigned. Success therefore implies n equals slot_count - 1.
// After a failure session_slots_out may be partly written.
int psx_ice_hub_map_seats(const int* port_of_slot, int port_map_valid, int slot_count, int host_spectates,
                          const int* lobby_slots, int n, int* session_slots_out, int* err_out)
{
    auto fail = [&](int e) {
        if (err_out)
            *err_out = e;
        return -1;
    };
    if (!lobby_slots || !session_slots_out || n < 1 || n > 8 || slot_count < 2 || slot_count > 32 ||
        (port_map_valid && !port_of_slot))
        return fail(PSX_ICE_HUB_MAP_BAD_ARGS);
    // One bit per slot: slot 3 sets the value 8. Slots stay below 32, so 64 bits are ample.
    uint64_t taken = 0;
    for (int i = 0; i < n; ++i) {
        const int seat = lobby_slots[i];
        if (seat < 0)
            return fail(PSX_ICE_HUB_MAP_SEAT_UNMAPPED);
        // Compared against the earlier seats before the lookup, so a repeated seat is reported as
        // a duplicate.
        for (int j = 0; j < i; ++j)
            if (lobby_slots[j] == seat)
                return fail(PSX_ICE_HUB_MAP_SEAT_DUPLICATE);
        int slot = -1;
        if (port_map_valid) {
            // The port map has one entry per session slot, nine at most.
            for (int s = 1; s < slot_count && s < 9 && slot < 0; ++s)
                if (port_of_slot[s] == seat)
                    slot = s;
        } else {
            // A spectating host shifts the seats by one: seat 0 becomes slot 1. Otherwise seat and
            // slot are the same number, and seat 0 finds no slot.
            const int s = host_spectates ? seat + 1 : seat;
            if (s >= 1 && s <= slot_count - 1)
                slot = s;
        }
        if (slot < 0)
            return fail(PSX_ICE_HUB_MAP_SEAT_UNMAPPED);
        if (taken & (1ull << slot))
            return fail(PSX_ICE_HUB_MAP_SEAT_DUPLICATE);
        taken |= 1ull << slot;
        session_slots_out[i] = slot;
    }
    // Catches too few connections: with four slots and seats mapped to 1 and 2, slot 3 has none
    // and the mapping is refused.
    for (int s = 1; s < slot_count; ++s)
        if (!(taken & (1ull << s)))
            return fail(PSX_ICE_HUB_MAP_SEAT_MISSING);
    if (err_out)
        *err_out = PSX_ICE_HUB_MAP_OK;
    return 0;
}

const char* psx_ice_hub_map_error_text(int error)
{
    switch (error) {
    case PSX_ICE_HUB_MAP_OK: return "ok";
    case PSX_ICE_HUB_MAP_BAD_ARGS: return "bad arguments";
    case PSX_ICE_HUB_MAP_SEAT_UNMAPPED: return "a connected seat holds no session slot";
    case PSX_ICE_HUB_MAP_SEAT_DUPLICATE: return "two connections for one seat";
    case PSX_ICE_HUB_MAP_SEAT_MISSING: return "a session slot has no connection";
    default: return "unknown";
    }
}
}
