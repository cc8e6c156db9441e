// The answers of the rollback engine, the input scheduler and the lobby
// client in a build without them: the guest loop, the host frame and the
// menus read these as "a local session with no lobby", so each must hold
// exactly, and a getter must never write into the caller's record.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_state.h"
#include "netplay/np_sched.h"
#include "netplay/psx_lobby.h"
#include "netplay/psx_netplay_rb.h"

namespace {

template <class T>
T filled(uint8_t b)
{
    T v;
    std::memset(static_cast<void*>(&v), b, sizeof v);
    return v;
}

template <class T>
bool untouched(const T& v, uint8_t b)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    for (size_t i = 0; i < sizeof v; ++i)
        if (p[i] != b)
            return false;
    return true;
}

template <class T>
bool all_zero(const T& v)
{
    return untouched(v, 0);
}

struct IntCase {
    const char* name;
    int (*call)();
    int want;
};

TEST(EngineAnswers, RollbackEngineNeverRollsBack)
{
    const IntCase cases[] = {
        {"top_level_resume_active", psx_netplay_rb_top_level_resume_active, 0},
        {"begin_rewind", [] { return psx_netplay_rb_begin_rewind(100, 1); }, 0},
        {"tip_extend", [] { return psx_netplay_rb_tip_extend(100, 0); }, 0},
        {"rewind_suppressed", psx_netplay_rb_rewind_suppressed, 0},
        {"fmv_defer_rewind", psx_netplay_rb_fmv_defer_rewind, 0},
        {"fmv_media_active", psx_netplay_rb_fmv_media_active, 0},
        {"lockstep_no_invent", psx_netplay_rb_lockstep_no_invent, 0},
        {"fmv_settle_active", psx_netplay_rb_fmv_settle_active, 0},
        {"fmv_desync_hold", psx_netplay_rb_fmv_desync_hold, 0},
        {"post_fmv_heal_eligible", psx_netplay_rb_post_fmv_heal_eligible, 0},
        {"fmv_episode_unsafe", [] { return psx_netplay_rb_fmv_episode_unsafe(5); }, 0},
        {"media_kf_probe_match", [] { return psx_netplay_rb_media_kf_probe_match(4096, 0xDEADBEEF); }, 0},
        {"media_kf_on_ready", [] { static const char d[8] = {}; return psx_netplay_rb_media_kf_on_ready(d, 8); }, 0},
        {"media_kf_busy", psx_netplay_rb_media_kf_busy, 0},
        {"take_promote_sweep", psx_netplay_rb_take_promote_sweep, 0},
        {"fmv_unlock_grace_active", psx_netplay_rb_fmv_unlock_grace_active, 0},
        {"boot_dig0_gate", psx_netplay_rb_boot_dig0_gate, 0},
        {"active", psx_netplay_rb_active, 0},
        {"is_resimulating", psx_netplay_rb_is_resimulating, 0},
        {"tip_holding", psx_netplay_rb_tip_holding, 0},
        {"episode_target", [] { return int(psx_netplay_rb_episode_target()); }, 0},
        {"tip_hold_invent_slack", psx_netplay_rb_tip_hold_invent_slack, 0},
        {"tip_hold_rereplay_pending", psx_netplay_rb_tip_hold_rereplay_pending, 0},
        {"tip_hold_rereplay_from", [] { return int(psx_netplay_rb_tip_hold_rereplay_from()); }, 0},
        {"tip_runway", psx_netplay_rb_tip_runway, 0},
        {"ignore_peer_frame_commit", [] { return psx_netplay_rb_ignore_peer_frame_commit(9, 0x1234); }, 0},
        {"abort_resim_core_mismatch", [] { return psx_netplay_rb_abort_resim_core_mismatch(9, 1, 2); }, 0},
        {"load_pending", psx_netplay_rb_load_pending, 0},
        {"baseline_fork_cap", psx_netplay_rb_baseline_fork_cap, 0},
        {"try_admit", psx_netplay_rb_try_admit, 0},
        {"confirmed_frontier", [] { return int(psx_netplay_rb_confirmed_frontier(77)); }, 0},
        {"confirmed_remaining", psx_netplay_rb_confirmed_remaining, 0},
        {"episode_count", psx_netplay_rb_episode_count, 0},
        {"phase", psx_netplay_rb_phase, 0},
        {"snap_count", psx_netplay_rb_snap_count, 0},
        {"rtt_estimate_ms", psx_netplay_rb_rtt_estimate_ms, 0},
    };
    // The operations first: none of them may switch an answer on.
    PsxNetplayRbBindings b{};
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_start();
    psx_netplay_rb_restart_after_load();
    psx_netplay_rb_poll(nullptr, 0x80010000);
    psx_netplay_rb_flush_resume();
    psx_netplay_rb_request_snap(3);
    psx_netplay_rb_clear_fmv_desync_hold(nullptr);
    psx_netplay_rb_request_post_fmv_heal_kf();
    psx_netplay_rb_poll_replay_stall();
    psx_netplay_rb_pump();
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    psx_netplay_rb_tip_hold_block_quiet(1);
    psx_netplay_rb_finish_frame();
    psx_netplay_rb_ownership_step();
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 0u);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_cold_reset();
}

TEST(EngineAnswers, PresentDigestReadsTheLiveCpu)
{
    CPUState in = filled<CPUState>(0);
    for (size_t i = 0; i < sizeof in; ++i)
        reinterpret_cast<uint8_t*>(&in)[i] = uint8_t(i * 37 + 1);
    CPUState out = filled<CPUState>(0xEE);
    psx_netplay_rb_cpu_for_present_digest(&out, &in);
    EXPECT_EQ(std::memcmp(&out, &in, sizeof in), 0) << "the whole record, every byte";
    CPUState keep = filled<CPUState>(0xEE);
    psx_netplay_rb_cpu_for_present_digest(&keep, nullptr);
    EXPECT_TRUE(untouched(keep, 0xEE));
    psx_netplay_rb_cpu_for_present_digest(nullptr, &in);
}

TEST(EngineAnswers, SchedulerCarriesInputOnItsOwnTick)
{
    PsxNpSchedBridge bridge{};
    np_sched_bind(&bridge);
    np_sched_reset_session();
    np_sched_sync_delay_from_session();
    np_sched_set_admit_stall("peer-late");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "") << "a set stall tag has no scheduler to hold it";
    for (uint32_t t : {0u, 1u, 59u, 0xFFFFFFFFu})
        EXPECT_EQ(np_sched_wire_for_sim(t), t);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_EQ(np_sched_pre_admit(10, 10, nullptr), 0);
    const char* why = "unset";
    EXPECT_EQ(np_sched_on_remote_miss(1, 10, 10, nullptr, 1, &why), 1) << "predict the missing input";
    EXPECT_STREQ(why, "stub");
    EXPECT_EQ(np_sched_on_remote_miss(0, 0, 0, nullptr, 0, nullptr), 1);
    np_sched_note_remote_hit();
    np_sched_post_admit(1);
    np_sched_clear_admit_stall();
    np_sched_note_mispredict(4);
    np_sched_note_episode_boundary();
    psx_netplay_timesync_on_episode_boundary();
    np_sched_arm_absurd_invent_catchup();
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
}

TEST(EngineAnswers, LobbyRequestsFailAndNothingIsListed)
{
    PsxLobbyMatchCaps caps{};
    PsxLobbyIceSeat seats[2];
    char msg[16] = "keep";
    const char* lines[] = {"a", "b"};
    const IntCase minus_one[] = {
        {"connect", [] { return psx_lobby_connect("wss://lobby.example:8765"); }, -1},
        {"create", [] { return psx_lobby_create("n", "", "g", "1", "p", nullptr); }, -1},
        {"join", [] { return psx_lobby_join("id", "", "p"); }, -1},
        {"leave", psx_lobby_leave, -1},
        {"kick", [] { return psx_lobby_kick(1); }, -1},
        {"spectator_slot", [] { return psx_lobby_spectator_slot(0); }, -1},
        {"local_wire_slot", psx_lobby_local_wire_slot, -1},
        {"move_member", [] { return psx_lobby_move_member(0, 1); }, -1},
        {"mod_xfer_start", psx_lobby_mod_xfer_start, -1},
        {"mod_xfer_progress", psx_lobby_mod_xfer_progress, -1},
        {"set_match_caps", [] { return psx_lobby_set_match_caps(nullptr); }, -1},
        {"member_latency_ms", [] { return psx_lobby_member_latency_ms(0); }, -1},
        {"send_server_chat", [] { return psx_lobby_send_server_chat("hi"); }, -1},
        {"send_signal", [] { return psx_lobby_send_signal("offer", 0, "sdp"); }, -1},
        {"request_turn_credentials", psx_lobby_request_turn_credentials, -1},
        {"set_ready", [] { return psx_lobby_set_ready(1); }, -1},
        {"send_chat", [] { return psx_lobby_send_chat("hi"); }, -1},
        {"set_blocks", [] { return psx_lobby_set_blocks("x"); }, -1},
        {"automatch_request_rulesets", psx_lobby_automatch_request_rulesets, -1},
        {"automatch_queue", [] { return psx_lobby_automatch_queue("r", 100, "eu"); }, -1},
        {"automatch_cancel", psx_lobby_automatch_cancel, -1},
        {"automatch_accept", [] { return psx_lobby_automatch_accept(1); }, -1},
        {"seat_move_self", [] { return psx_lobby_seat_move_self(1); }, -1},
        {"seat_swap_request", [] { return psx_lobby_seat_swap_request(1); }, -1},
        {"seat_swap_respond", [] { return psx_lobby_seat_swap_respond(1); }, -1},
        {"request_start", [] { return psx_lobby_request_start(nullptr); }, -1},
    };
    for (const auto& c : minus_one)
        EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_EQ(psx_lobby_report_chat(lines, 2, "acct", "spam"), -1);
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 2), -1);
    EXPECT_EQ(psx_lobby_ready_message(1, msg, sizeof msg), -1);
    EXPECT_EQ(psx_lobby_start_message(&caps, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "keep");

    const IntCase zero[] = {
        {"connected", psx_lobby_connected, 0},
        {"connecting", psx_lobby_connecting, 0},
        {"list_count", psx_lobby_list_count, 0},
        {"online_count", psx_lobby_online_count, 0},
        {"relay_host_pref", psx_lobby_relay_host_pref, 0},
        {"relay_via_ice_pref", psx_lobby_relay_via_ice_pref, 0},
        {"ice_available", psx_lobby_ice_available, 0},
        {"allow_spectators_pref", psx_lobby_allow_spectators_pref, 0},
        {"allow_spectators", psx_lobby_allow_spectators, 0},
        {"max_spectators", psx_lobby_max_spectators, 0},
        {"spectator_count", psx_lobby_spectator_count, 0},
        {"local_is_spectator", psx_lobby_local_is_spectator, 0},
        {"in_lobby", psx_lobby_in_lobby, 0},
        {"is_host", psx_lobby_is_host, 0},
        {"need_mods_count", psx_lobby_need_mods_count, 0},
        {"need_mods_can_transfer", psx_lobby_need_mods_can_transfer, 0},
        {"member_count", psx_lobby_member_count, 0},
        {"server_chat_count", psx_lobby_server_chat_count, 0},
        {"local_ready", psx_lobby_local_ready, 0},
        {"all_ready", psx_lobby_all_ready, 0},
        {"automatch_available", psx_lobby_automatch_available, 0},
        {"automatch_ruleset_count", psx_lobby_automatch_ruleset_count, 0},
        {"automatch_state", psx_lobby_automatch_state, 0},
        {"automatch_queued_secs", psx_lobby_automatch_queued_secs, 0},
        {"automatch_pool", psx_lobby_automatch_pool, 0},
        {"automatch_room", psx_lobby_automatch_room, 0},
        {"seat_swap_outgoing", psx_lobby_seat_swap_outgoing, 0},
        {"chat_count", psx_lobby_chat_count, 0},
        {"handoff_active", psx_lobby_handoff_active, 0},
        {"launch_pending", psx_lobby_launch_pending, 0},
    };
    // The setters first: a build without a lobby must not start answering.
    PsxLobbyModOffer mods{};
    mods.valid = 1;
    PsxLobbyBiosOffer bios{1, 1, 0, 1, 0x1234};
    PsxLobbyMemcardOffer card{1, 1, 1};
    psx_lobby_set_display_name("player");
    psx_lobby_request_list();
    psx_lobby_set_game_identity("game", "1.0");
    psx_lobby_set_disc_fp("abcd");
    psx_lobby_set_max_slots(4);
    psx_lobby_set_relay_host_pref(1);
    psx_lobby_host_relay_release_port();
    psx_lobby_set_relay_via_ice_pref(1);
    psx_lobby_set_allow_spectators(1);
    psx_lobby_set_mod_offer(&mods);
    psx_lobby_set_local_match_caps(&caps);
    psx_lobby_set_ice_signal_accept(1);
    psx_lobby_set_bios_offer(&bios);
    psx_lobby_set_memcard_offer(&card);
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_clear_signals();
    psx_lobby_automatch_refuse_local();
    psx_lobby_seat_swap_clear();
    psx_lobby_chat_clear();
    psx_lobby_ice_discard();
    psx_lobby_ice_destroy_agent(nullptr);
    psx_lobby_mod_xfer_cancel();
    psx_lobby_set_last_error("failed");
    psx_lobby_clear_launch_pending();
    psx_lobby_pump();
    psx_lobby_disconnect();
    for (const auto& c : zero)
        EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_STREQ(psx_lobby_display_name(), "") << "a set name has no lobby to keep it";
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    for (const char* s : {psx_lobby_player_id(), psx_lobby_host_player_id(), psx_lobby_ice_launch_error(),
                          psx_lobby_automatch_error()})
        EXPECT_STREQ(s, "");
    EXPECT_STREQ(psx_lobby_game_version(), "dev");
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_TRUE(all_zero(psx_lobby_join_info()));
    EXPECT_TRUE(all_zero(psx_lobby_match_caps()));
    EXPECT_TRUE(all_zero(psx_lobby_mod_offer()));
    EXPECT_TRUE(all_zero(psx_lobby_bios_offer()));
    EXPECT_TRUE(all_zero(psx_lobby_memcard_offer()));
    EXPECT_TRUE(all_zero(psx_lobby_turn_credentials()));
}

TEST(EngineAnswers, LobbyGettersLeaveTheCallersRecords)
{
    constexpr uint8_t k = 0xA5;
    auto row = filled<PsxLobbyRow>(k);
    auto player = filled<PsxLobbyOnlinePlayer>(k);
    auto pkg = filled<PsxLobbyModPkg>(k);
    auto member = filled<PsxLobbyMember>(k);
    auto chat = filled<PsxLobbyChatMsg>(k);
    auto rules = filled<PsxLobbyRuleset>(k);
    auto found = filled<PsxLobbyAutomatchFound>(k);
    auto caps = filled<PsxLobbyMatchCaps>(k);
    char text[32];
    std::memset(text, k, sizeof text);
    int a = 0x5A5A, b = 0x5A5A;
    EXPECT_EQ(psx_lobby_list_get(0, &row), 0);
    EXPECT_EQ(psx_lobby_online_get(0, &player), 0);
    EXPECT_EQ(psx_lobby_need_mods_get(0, &pkg), 0);
    EXPECT_EQ(psx_lobby_member_get(0, &member), 0);
    EXPECT_EQ(psx_lobby_member_is_host(&member), 0);
    EXPECT_EQ(psx_lobby_server_chat_get(0, &chat), 0);
    EXPECT_EQ(psx_lobby_chat_get(0, &chat), 0);
    EXPECT_EQ(psx_lobby_automatch_ruleset_get(0, &rules), 0);
    EXPECT_EQ(psx_lobby_automatch_found_get(&found), 0);
    EXPECT_EQ(psx_lobby_decode_match_caps("{\"valid\":1}", &caps), 0);
    EXPECT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &caps), 0);
    EXPECT_EQ(psx_lobby_host_relay_status(text, sizeof text), 0);
    EXPECT_EQ(psx_lobby_host_ice_status(text, sizeof text), 0);
    EXPECT_EQ(psx_lobby_poll_signal(&a, &b, text, sizeof text), 0);
    EXPECT_EQ(psx_lobby_seat_swap_incoming(text, sizeof text, &a), 0);
    EXPECT_TRUE(untouched(row, k));
    EXPECT_TRUE(untouched(player, k));
    EXPECT_TRUE(untouched(pkg, k));
    EXPECT_TRUE(untouched(member, k));
    EXPECT_TRUE(untouched(chat, k));
    EXPECT_TRUE(untouched(rules, k));
    EXPECT_TRUE(untouched(found, k));
    EXPECT_TRUE(untouched(caps, k));
    EXPECT_TRUE(untouched(text, k));
    EXPECT_EQ(a, 0x5A5A);
    EXPECT_EQ(b, 0x5A5A);
}

TEST(EngineAnswers, LobbyTextsAreEmptiedOrSaid)
{
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_lobby_json_str("{\"k\":\"v\"}", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "no lobby client parses its messages";
    EXPECT_EQ(psx_lobby_mod_xfer_failed(nullptr, 8), 0);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_lobby_replay_room("rec", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "this build has no lobby client");
    char small[5];
    EXPECT_EQ(psx_lobby_ingest_record("rec", small, sizeof small), -1);
    EXPECT_STREQ(small, "this") << "cut to the capacity, terminated";
    char bios[16] = "zzzzzzzzzzzzzzz";
    uint32_t crc = 7;
    char why[8] = "why";
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8, &crc, why, sizeof why), -1) << "a capacity under 9";
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, sizeof bios, &crc, why, sizeof why), 0);
    EXPECT_STREQ(bios, "openbios");
    EXPECT_EQ(crc, 0u);
    EXPECT_STREQ(why, "");
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    for (int s = -1; s <= 8; ++s)
        EXPECT_EQ(psx_lobby_seat_valid(s), s >= 0 && s < 8 ? 1 : 0) << s;
}

}  // namespace
