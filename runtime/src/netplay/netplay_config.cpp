// Netplay configuration defaults and environment overrides. Each variable
// counts only when set and not empty; numbers that are not numbers give 0,
// as the launcher's hand-off expects of a typed field, except the local
// slot, input delay and prediction, which keep their value unless in range.
#include "netplay/netplay_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_number_word.h"
#include "netplay/mod_netplay_profile.h"

namespace {

const char* env_value(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

// A decimal int; text that is not one, or one out of range, gives 0.
int decimal_int(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // strtol alone stops at the first letter: "12abc" is not a number.
    if (end == text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return 0;
    return int(v);
}

uint32_t decimal_u32(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v > 0xFFFFFFFFull || std::strchr(text, '-'))
        return 0;
    return uint32_t(v);
}

void env_int(const char* name, int& field)
{
    if (const char* v = env_value(name))
        field = decimal_int(v);
}

// Frames of delay or prediction, or the local slot: a slip such as 99999
// or "4x" would stall the session or be read as another number, so only a
// whole number in lo..hi replaces the field.
void env_ranged(const char* name, int lo, int hi, int& field)
{
    const char* v = env_value(name);
    if (!v)
        return;
    int64_t n = 0;
    std::string why;
    if (host_number_word(name, v, lo, hi, &n, why))
        field = int(n);
    else
        std::fprintf(stderr, "tarnwheel: %s; keeping %d\n", why.c_str(), field);
}

void env_on_unless_zero(const char* name, int& field)
{
    if (const char* v = env_value(name))
        field = v[0] != '0' ? 1 : 0;
}

}  // namespace

extern "C" {

void psx_netplay_copy_hostport(char (&dst)[64], const char* src)
{
    std::memset(dst, 0, sizeof dst);
    if (src)
        std::strncpy(dst, src, sizeof dst - 1);
}

void psx_netplay_config_defaults(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->input_prediction = 4;
    cfg->session_id = 1;
    psx_netplay_copy_hostport(cfg->bind_hostport, PSX_NETPLAY_DEFAULT_BIND);
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    // PSX_NETPLAY only ever turns netplay on.
    if (const char* v = env_value("PSX_NETPLAY"); v && v[0] != '0')
        cfg->enabled = 1;
    // The start-up hands the slot to the engine unchecked, as an index into
    // the session's slots (port_of_slot): only --net-slot's 0..8 count.
    env_ranged("PSX_NET_SLOT", 0, 8, cfg->local_slot);
    // The start-up settles any slot count to the two slots this build runs,
    // and any input player but 0 or 1 to one chosen from the devices.
    env_int("PSX_NET_SLOTS", cfg->slot_count);
    env_int("PSX_NET_INPUT_PLAYER", cfg->input_player);
    // The delay takes what --net-delay takes, the prediction what the
    // lobby's settings offer.
    env_ranged("PSX_NET_DELAY", 0, 60, cfg->input_delay);
    env_ranged("PSX_NET_PREDICTION", 2, 16, cfg->input_prediction);
    if (const char* v = env_value("PSX_NET_SESSION_ID"))
        cfg->session_id = decimal_u32(v);
    if (const char* v = env_value("PSX_NET_BIND"))
        psx_netplay_copy_hostport(cfg->bind_hostport, v);
    if (const char* v = env_value("PSX_NET_PEER"))
        psx_netplay_copy_hostport(cfg->peer_hostport, v);
    if (const char* v = env_value("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            cfg->transport = 2;
    }
    env_on_unless_zero("PSX_NET_FORCE_TURN", cfg->force_turn);
    if (const char* v = env_value("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            cfg->rollback = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            cfg->rollback = 0;
    }
    env_on_unless_zero("PSX_NET_GUEST_MEMCARD", cfg->guest_memcard);
    env_on_unless_zero("PSX_NET_HOST_SPECTATES", cfg->host_spectates);
    if (!psx_mod_netplay_rollback_supported())
        cfg->rollback = 0;
}
}
