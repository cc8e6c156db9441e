// The agreements between peers and the sentences a player reads.
#include <gtest/gtest.h>

#include <string>

#include "netplay/netplay_agreements.h"

namespace {

// A CRC of 0 means the seat holds no dump: the flag beside it is derived from crc, so the two
// cannot disagree. The leading 1 marks a seat that made an offer, so seat(0, 0, 0, 0) still
// differs from the all-zero seat in the table below.
NetplayBiosSeat seat(int can_open, uint32_t crc, int prefer_open, int host)
{
    return NetplayBiosSeat{1, can_open, crc != 0, prefer_open, crc, host};
}

// Only the host's preference decides when both seats hold the same dump and can use OpenBIOS. A
// seat without an offer does not block OpenBIOS, while one that offered and has neither a dump nor
// OpenBIOS makes the settlement fail. The CRC is nonzero only for a retail result.
TEST(NetplayAgreements, BiosSettlement)
{
    // a and b are the indices of the seats a refusal is about, with -1 for none: two clashing
    // dumps give 0 and 1, a single seat lacking a dump gives 1 and -1. Rows 0 and 5 are used again
    // by index after the loop, so new rows belong at the end.
    struct Case {
        const char* what;
        NetplayBiosSeat seats[2];
        int kind;
        uint32_t crc;
        int a, b;
    } const cases[] = {
        {"two dumps, one without OpenBIOS", {seat(1, 0x37157331, 0, 1), seat(0, 0xFF3EEB8C, 0, 0)},
         NETPLAY_BIOS_NONE, 0, 0, 1},
        {"same dump, the host prefers OpenBIOS", {seat(1, 0x37157331, 1, 1), seat(1, 0x37157331, 0, 0)},
         NETPLAY_BIOS_OPENBIOS, 0, -1, -1},
        {"same dump, the guest prefers OpenBIOS", {seat(1, 0x37157331, 0, 1), seat(1, 0x37157331, 1, 0)},
         NETPLAY_BIOS_RETAIL, 0x37157331, -1, -1},
        {"a seat without an offer", {seat(1, 0x37157331, 0, 1), NetplayBiosSeat{0, 0, 0, 0, 0, 0}},
         NETPLAY_BIOS_OPENBIOS, 0, -1, -1},
        {"nobody has OpenBIOS, same dump", {seat(0, 0x8D8CB7E4, 0, 1), seat(0, 0x8D8CB7E4, 0, 0)},
         NETPLAY_BIOS_RETAIL, 0x8D8CB7E4, -1, -1},
        {"no OpenBIOS and a seat without a dump", {seat(0, 0x8D8CB7E4, 0, 1), seat(0, 0, 0, 0)}, NETPLAY_BIOS_NONE, 0,
         1, -1},
    };
    for (const Case& c : cases) {
        const NetplayBiosSettle s = netplay_bios_settle(c.seats, 2);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        EXPECT_EQ(s.retail_crc, c.crc) << c.what;
        EXPECT_EQ(s.seat_a, c.a) << c.what;
        EXPECT_EQ(s.seat_b, c.b) << c.what;
    }
    char text[256];
    const NetplayBiosSettle none = netplay_bios_settle(cases[0].seats, 2);
    // The settlement carries seat indices rather than names, so the description needs the same
    // seat array that was settled; the image names come from the CRCs of those seats.
    netplay_bios_describe_refusal(&none, cases[0].seats, 2, text, sizeof text);
    EXPECT_STREQ(text, "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. "
                       "Use the same BIOS dump.");
    const NetplayBiosSettle lone = netplay_bios_settle(cases[5].seats, 2);
    netplay_bios_describe_refusal(&lone, cases[5].seats, 2, text, sizeof text);
    EXPECT_STREQ(text, "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                       "OpenBIOS.");
    // A CRC with no known image name falls back to its eight hex digits.
    netplay_bios_describe_crc(0x12345678, text, sizeof text);
    EXPECT_STREQ(text, "BIOS 12345678");
    // The count of 3 must not lead to a read through the null array.
    EXPECT_EQ(netplay_bios_settle(nullptr, 3).kind, NETPLAY_BIOS_OPENBIOS);
}

TEST(NetplayAgreements, CrcText)
{
    // Blanks and line ends around the text are dropped, then exactly eight hex digits of either
    // case must remain. Anything else gives 0, the value that also stands for no dump, so a
    // malformed text can't pass for a real CRC.
    struct Case {
        const char* text;
        uint32_t value;
    } const cases[] = {
        {" 37157331\r\n", 0x37157331}, {"\tFF3EEB8C  ", 0xFF3EEB8C}, {"0x37157331", 0}, {"371573311", 0},
        {"3715733g", 0},              {"3715733", 0},               {"", 0},            {"37157331 x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netplay_bios_parse_crc(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
    // The buffer starts non-empty so that the check for CRC 0 fails if the formatter leaves it
    // untouched.
    char out[16] = "x";
    netplay_bios_format_crc(0, out, sizeof out);
    EXPECT_STREQ(out, "");
    netplay_bios_format_crc(0xAB, out, sizeof out);
    EXPECT_STREQ(out, "000000ab");
}

TEST(NetplayAgreements, StartFailureSentences)
{
    // For rc -3 the probe result picks the sentence, and for a failed bind err picks the advice:
    // 98, 13 and 99 have their own, 5 has none and shows the system's text instead. An empty host,
    // as in ":7777", reads as 0.0.0.0. System text with a line break is left out whole.
    struct Case {
        int rc, has, probe, err;
        const char *bind, *peer, *sys, *want;
    } const cases[] = {
        {-1, 0, -1, 0, "127.0.0.1:7777", "", "",
         "This build has no netplay: it was built without the netplay library."},
        {-3, 1, NETPLAY_BIND_FAILED, 98, ":7777", "", "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
         "holds that port. Choose another port and start again."},
        {-3, 1, NETPLAY_BIND_FAILED, 13, "10.0.0.1:80", "", "",
         "Netplay could not open UDP port 80 on 10.0.0.1 (system error 13). The operating system does not allow this "
         "port. Choose another port and start again."},
        {-3, 1, NETPLAY_BIND_FAILED, 99, "10.9.9.9:7777", "", "",
         "Netplay could not listen on 10.9.9.9 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, NETPLAY_BIND_FAILED, 5, "h:1", "", "I/O error", "Netplay could not open UDP port 1 on h (system error "
                                                                 "5: I/O error)."},
        {-3, 1, NETPLAY_BIND_NO_SOCKET, 24, "h:1", "", "line\nfeed",
         "Netplay could not open a network socket (system error 24)."},
        {-3, 1, NETPLAY_BIND_BAD_ADDRESS, 0, "nocolon", "", "",
         "Netplay could not start: \"nocolon\" is not an address and a port to listen on."},
        {-3, 1, NETPLAY_BIND_PEER_BAD, 0, "a:1", "peer:9", "",
         "Netplay could not start: the other player's address \"peer:9\" could not be used."},
        {-3, 1, NETPLAY_BIND_OK, 0, "a:1", "", "", "Netplay could not start its connection on a:1."},
        {-4, 1, -1, 0, "a:1", "", "", "Netplay could not start the online connection."},
        {-7, 1, -1, 0, nullptr, nullptr, nullptr, "Netplay could not start (code -7)."},
    };
    for (const Case& c : cases) {
        char out[256];
        // The arguments are not in the order of the struct's fields: both addresses come before
        // the probe result and the error number.
        netplay_start_failure_text(c.rc, c.has, c.bind, c.peer, c.probe, c.err, c.sys, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    char out[256];
    // At 81 characters the system text is dropped entirely, not shortened, and the sentence keeps
    // just the error number.
    const std::string long_text(81, 'x');
    netplay_start_failure_text(-3, 1, "h:1", "", NETPLAY_BIND_NO_SOCKET, 7, long_text.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "Netplay could not open a network socket (system error 7).");
    char small[8];
    netplay_start_failure_text(-1, 0, "", "", -1, 0, "", small, sizeof small);
    EXPECT_STREQ(small, "This bu") << "cut to the capacity, terminated";
}

TEST(NetplayAgreements, ExitReasonsBootModeAndMismatch)
{
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    // A reason without a sentence gives null, not a general text, so a caller has to test the
    // result before printing it.
    EXPECT_EQ(netplay_exit_reason_text("netplay_host_profile_start_failed"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);

    // The game's mode is the reference and the second argument is changed to match it. The result
    // is 1 only if something had to change, and flags compare as on or off, not by value.
    const NetplayBootMode game{1, 0, 5};
    NetplayBootMode mode{1, 0, 1};
    EXPECT_EQ(netplay_boot_mode_settle(&game, &mode), 0) << "5 and 1 are both on";
    EXPECT_EQ(mode.fast_boot, 1);
    mode.keep_intro = 1;
    EXPECT_EQ(netplay_boot_mode_settle(&game, &mode), 1);
    EXPECT_EQ(mode.keep_intro, 0);

    // A start time of 0 means no mismatch is running, however late the clock is. Otherwise the
    // limit is inclusive: 3999 - 1000 = 2999 is still short of 3000, 4000 - 1000 reaches it.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 100000, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
    // Unsigned subtraction gives 256 + 3000 = 3256 elapsed, where comparing the raw times would
    // put the start after the present.
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 3000, 3000), 1) << "across the clock's wrap";
}

TEST(NetplayAgreements, LanJoinLines)
{
    // The version is the seventh line and the game the eighth. The carriage return goes with the
    // line end, but the blank after 1.2.3 stays; the version comparison below is what ignores it.
    const char* join = "0\n1\n2\n3\n4\n5\n1.2.3 \r\nMorv\xC3\xA9ne\x01\r\n";
    char v[64], g[64];
    netplay_lan_join_version(join, v, sizeof v);
    netplay_lan_join_game(join, g, sizeof g);
    EXPECT_STREQ(v, "1.2.3 ");
    EXPECT_STREQ(g, "Morv\xC3\xA9ne?") << "UTF-8 kept, control bytes replaced";
    // v still holds the earlier version here, so a message that is too short must clear the
    // buffer.
    netplay_lan_join_version("0\n1\n", v, sizeof v);
    EXPECT_STREQ(v, "");
    EXPECT_TRUE(netplay_lan_version_ok("dev", ""));
    EXPECT_TRUE(netplay_lan_version_ok("1.2.3", "1.2.3 "));
    EXPECT_FALSE(netplay_lan_version_ok("1.2.3", "1.2.4"));
    EXPECT_TRUE(netplay_lan_game_ok(" Game", "Game\r\n"));
    // Two empty names do not count as the same game, even though they are equal.
    EXPECT_FALSE(netplay_lan_game_ok("", ""));
}

TEST(NetplayAgreements, TransportAndHubSeats)
{
    // With hub set, missing ICE or a cfg of 2 is an error rather than a fall back to LAN. Without
    // it, cfg 1 uses ICE if present and LAN otherwise, and relay with neither room nor peer has
    // nobody to reach.
    struct T {
        int cfg, hub, host, relay, room, peer, ice, want;
    } const ts[] = {
        {0, 1, 0, 0, 0, 0, 1, PSX_TRANSPORT_ICE_HUB},        {2, 1, 0, 0, 0, 0, 1, PSX_TRANSPORT_ERROR_NO_PEER},
        {0, 1, 0, 0, 0, 0, 0, PSX_TRANSPORT_ERROR_NO_PEER},  {2, 0, 0, 1, 1, 0, 1, PSX_TRANSPORT_LAN_UDP},
        {0, 0, 1, 0, 0, 0, 1, PSX_TRANSPORT_LAN_UDP},        {0, 0, 0, 1, 0, 0, 1, PSX_TRANSPORT_ERROR_NO_PEER},
        {0, 0, 0, 0, 1, 1, 1, PSX_TRANSPORT_LAN_UDP},        {1, 0, 0, 0, 0, 0, 1, PSX_TRANSPORT_SINGLE_ICE},
        {1, 0, 0, 0, 0, 0, 0, PSX_TRANSPORT_LAN_UDP},        {0, 0, 0, 0, 0, 0, 1, PSX_TRANSPORT_LAN_UDP},
    };
    for (const T& t : ts)
        EXPECT_EQ(psx_transport_decide(t.cfg, t.hub, t.host, t.relay, t.room, t.peer, t.ice), t.want)
            << t.cfg << t.hub << t.host << t.relay << t.room << t.peer << t.ice;

    // Valid slots run from 1 to slots - 1, and each needs a seat: with 3 slots, {1} leaves slot 2
    // missing and {3} is out of range. With spectates set, seats count from 0, so {0, 1} lands in
    // slots 1 and 2.
    struct H {
        std::vector<int> seats;
        int map_valid, slots, spectates, rc, err;
        std::vector<int> out;
    } const hs[] = {
        {{1, 2}, 0, 3, 0, 0, PSX_ICE_HUB_MAP_OK, {1, 2}},
        {{2, 1}, 0, 3, 0, 0, PSX_ICE_HUB_MAP_OK, {2, 1}},
        {{1, 1}, 0, 3, 0, -1, PSX_ICE_HUB_MAP_SEAT_DUPLICATE, {}},
        {{1}, 0, 3, 0, -1, PSX_ICE_HUB_MAP_SEAT_MISSING, {}},
        {{-1}, 0, 2, 0, -1, PSX_ICE_HUB_MAP_SEAT_UNMAPPED, {}},
        {{0, 1}, 0, 3, 1, 0, PSX_ICE_HUB_MAP_OK, {1, 2}},
        {{3}, 0, 3, 0, -1, PSX_ICE_HUB_MAP_SEAT_UNMAPPED, {}},
        {{5, 4}, 1, 3, 0, 0, PSX_ICE_HUB_MAP_OK, {1, 2}},
        {{1}, 0, 1, 0, -1, PSX_ICE_HUB_MAP_BAD_ARGS, {}},
        {{}, 0, 3, 0, -1, PSX_ICE_HUB_MAP_BAD_ARGS, {}},
    };
    // Indexed by slot, holding the seat number found there: 5 is in slot 1 and 4 in slot 2, so {5,
    // 4} maps to {1, 2}. Rows with map_valid 0 must ignore it.
    const int port_of_slot[9] = {0, 5, 4, 0, 0, 0, 0, 0, 0};
    for (const H& h : hs) {
        // err starts at a value no row expects, so success has to store its code too.
        int out[8] = {}, err = -5;
        const int rc = psx_ice_hub_map_seats(port_of_slot, h.map_valid, h.slots, h.spectates, h.seats.data(),
                                             int(h.seats.size()), out, &err);
        EXPECT_EQ(rc, h.rc);
        EXPECT_EQ(err, h.err) << psx_ice_hub_map_error_text(err);
        // Failing rows list no output, so what the call leaves in out after an error is not
        // checked.
        for (size_t i = 0; i < h.out.size(); ++i)
            EXPECT_EQ(out[i], h.out[i]);
    }
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
    int out[2], err = 0;
    const int seats[1] = {1};
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, seats, 1, out, &err), -1) << "a valid map that is not there";
    EXPECT_EQ(err, PSX_ICE_HUB_MAP_BAD_ARGS);
}

}  // namespace
