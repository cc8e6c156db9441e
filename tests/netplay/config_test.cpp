// The session configuration: defaults, environment overrides and the
// lobby URL policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/mod_netplay_profile.h"
#include "netplay/netplay_config.h"
#include "netplay/psx_lobby.h"

namespace {

const char* const k_vars[] = {"PSX_NETPLAY",         "PSX_NET_SLOT",      "PSX_NET_SLOTS",       "PSX_NET_INPUT_PLAYER",
                              "PSX_NET_DELAY",       "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",
                              "PSX_NET_PEER",        "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN",  "PSX_NET_MODE",
                              "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES", "PSX_NET_LOBBY_URL"};

class NetplayConfig : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        clear();
        psx_mod_netplay_reset_for_test();
    }
    static void clear()
    {
        for (const char* v : k_vars)
            unsetenv(v);
    }
    static PsxNetplayConfig with(std::vector<std::pair<const char*, std::string>> env)
    {
        clear();
        for (const auto& [k, v] : env)
            setenv(k, v.c_str(), 1);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        psx_netplay_apply_env(&c);
        return c;
    }
};

TEST_F(NetplayConfig, DefaultsListenOnLoopbackOnly)
{
    PsxNetplayConfig c;
    std::memset(&c, 0xAB, sizeof c);
    psx_netplay_config_defaults(&c);
    EXPECT_STREQ(c.bind_hostport, "127.0.0.1:7777");
    EXPECT_STREQ(c.peer_hostport, "");
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.input_prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_EQ(c.port_of_slot[8], 0) << "the rest zeroed";
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST_F(NetplayConfig, EnvironmentOverrides)
{
    EXPECT_EQ(with({{"PSX_NETPLAY", "yes"}}).enabled, 1);
    PsxNetplayConfig on;
    psx_netplay_config_defaults(&on);
    on.enabled = 1;
    setenv("PSX_NETPLAY", "0", 1);
    psx_netplay_apply_env(&on);
    EXPECT_EQ(on.enabled, 1) << "PSX_NETPLAY never turns netplay off";
    EXPECT_EQ(with({{"PSX_NET_TRANSPORT", "Ice"}}).transport, 0) << "only the exact spellings count";
    EXPECT_EQ(with({{"PSX_NET_TRANSPORT", "ICE"}}).transport, 1);
    EXPECT_EQ(with({{"PSX_NET_TRANSPORT", "lan"}}).transport, 2);
    EXPECT_EQ(with({{"PSX_NET_MODE", "rb"}}).rollback, 1);
    EXPECT_EQ(with({{"PSX_NET_MODE", "delay-sync"}}).rollback, 0);
    EXPECT_EQ(with({{"PSX_NET_SLOT", "x"}}).local_slot, 0) << "not a number";
    EXPECT_EQ(with({{"PSX_NET_SLOTS", "99999999999"}}).slot_count, 0) << "out of range";
    EXPECT_EQ(with({{"PSX_NET_INPUT_PLAYER", "1"}}).input_player, 1);
    EXPECT_EQ(with({{"PSX_NET_DELAY", ""}}).input_delay, 2) << "an empty value is not set";
    EXPECT_EQ(with({{"PSX_NET_SESSION_ID", "4000000000"}}).session_id, 4000000000u);
    EXPECT_EQ(with({{"PSX_NET_SESSION_ID", "-5"}}).session_id, 0u);
    // Trailing letters make text that is not a number.
    EXPECT_EQ(with({{"PSX_NET_INPUT_PLAYER", "12abc"}}).input_player, 0);
    EXPECT_EQ(with({{"PSX_NET_SLOT", "1x"}}).local_slot, 0);
    EXPECT_EQ(with({{"PSX_NET_SESSION_ID", "77 "}}).session_id, 0u);
    EXPECT_EQ(std::string(with({{"PSX_NET_BIND", std::string(100, 'b')}}).bind_hostport), std::string(63, 'b'));
    EXPECT_STREQ(with({{"PSX_NET_PEER", "10.0.0.2:7777"}}).peer_hostport, "10.0.0.2:7777");
    EXPECT_EQ(with({{"PSX_NET_FORCE_TURN", "1"}}).force_turn, 1);
    EXPECT_EQ(with({{"PSX_NET_GUEST_MEMCARD", "0"}}).guest_memcard, 0);
    EXPECT_EQ(with({{"PSX_NET_HOST_SPECTATES", "true"}}).host_spectates, 1);

    static TarnModNetplayProfile no_rollback{};
    no_rollback.plugin_id = "p";
    no_rollback.compatibility_id = "c";
    ASSERT_EQ(psx_mod_register_netplay_profile(&no_rollback), 1);
    EXPECT_EQ(with({{"PSX_NET_MODE", "rb"}}).rollback, 0) << "the mod profile forbids rollback";
}

// Delay and prediction frames are taken only as whole numbers in range
// (the delay's as --net-delay's, the prediction's as the lobby's); any
// other text keeps the default.
TEST_F(NetplayConfig, DelayAndPredictionOutsideTheirRangeKeepTheDefault)
{
    const struct {
        const char* text;
        int delay, prediction;
    } cases[] = {
        {"0", 0, 4},      {"2", 2, 2},       {"16", 16, 16},  {"17", 17, 4},   {"60", 60, 4},
        {"61", 2, 4},     {"1", 1, 4},       {"-1", 2, 4},    {"12abc", 2, 4}, {"abc", 2, 4},
        {" 5", 2, 4},     {"+5", 2, 4},      {"5 ", 2, 4},    {"4294967298", 2, 4},
        {"99999999999999999999", 2, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with({{"PSX_NET_DELAY", c.text}}).input_delay, c.delay) << c.text;
        EXPECT_EQ(with({{"PSX_NET_PREDICTION", c.text}}).input_prediction, c.prediction) << c.text;
    }
}

// The local slot reaches the engine as an index into the session's slots:
// only --net-slot's 0..8 replace the default, anything else keeps it with
// one line.
TEST_F(NetplayConfig, SlotOutsideTheSessionKeepsTheDefault)
{
    const struct {
        const char* text;
        int slot;
    } cases[] = {
        {"0", 0},  {"1", 1},  {"8", 8},  {"9", 0},  {"-1", 0},  {"99999999999", 0},
        {"-2147483648", 0},   {"1x", 0}, {"x", 0},  {" 1", 0},  {"+1", 0},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int slot = with({{"PSX_NET_SLOT", c.text}}).local_slot;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(slot, c.slot) << c.text;
        const bool taken = std::string(c.text) == std::to_string(c.slot);
        EXPECT_EQ(said.find("PSX_NET_SLOT") != std::string::npos, !taken) << c.text << ": " << said;
    }
}

TEST_F(NetplayConfig, LobbyUrlsWithCredentialsMustBeWss)
{
    EXPECT_STREQ(psx_lobby_default_url(), PSX_LOBBY_DEFAULT_URL);
    struct Case {
        const char* url;
        int creds, allows;
        const char* used;
    } const cases[] = {
        {"ws://lobby.example:8765", 0, 0, "ws://lobby.example:8765"},
        {"ws://user:secret@lobby.example:8765", 1, 0, ""},
        {"WSS://user:secret@lobby.example", 1, 1, "WSS://user:secret@lobby.example"},
        {"ws://lobby.example/path@here", 0, 0, "ws://lobby.example/path@here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_lobby_url_has_credentials(c.url), c.creds) << c.url;
        EXPECT_EQ(psx_lobby_url_allows_credentials(c.url), c.allows) << c.url;
        setenv("PSX_NET_LOBBY_URL", c.url, 1);
        EXPECT_STREQ(psx_lobby_default_url(), c.used) << c.url;
    }
    EXPECT_EQ(psx_lobby_turn_credentials().valid, 0);
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

}  // namespace
