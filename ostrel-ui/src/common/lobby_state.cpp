/*
 * Runs the lobby logic between the launcher model and a table of optional provider callbacks, each
 * tested before it is called. A snapshot gathers members, seats and missing files into one record,
 * from which the start condition and seat moves are decided. Starting a lobby settles rollback,
 * delay and prediction, asks the provider to start, and then tries the launch. A launch attempt
 * can be repeated until the provider has launch data; a static flag stops it after a refused mod
 * commit until np_launch_retry clears it.
 */
#include "lobby_state.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "launcher_model.h"
#include "lobby_delay.h"

// Gives null when the model is null or netplay is not supported, so callers need to test only this
// one pointer.
const OstrelLauncherCNetplayCallbacks* np_cb(const LauncherModel* m)
{
    return m && m->netplay_supported ? m->netplay : nullptr;
}

bool np_lobby_seated(const LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!np || !m) return false;
    // The provider's answer wins when it offers one; the model's local room flag is just the
    // fallback.
    if (np->in_lobby) return np->in_lobby(np->ctx) != 0;
    return m->netplay_local_room != 0;
}

void np_lobby_leave(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!m || !np) return;
    m->netplay_local_room = 0;
    m->netplay_lobby_settings_open = 0;
    m->netplay_lobby_mods_open = 0;
    // The snapshot uses this as a remembered seat count, so a value left over from this room would
    // leak into the next one.
    m->netplay_lobby_max_slots = 0;
    if (np->leave) np->leave(np->ctx);
    // A refused commit belongs to the room being left.
    np_launch_retry();
    launcher_model_set_view(m, LNG_VIEW_NETPLAY);
    m->netplay_list_fresh = 0;
}

void np_enter_netplay(LauncherModel* m, int mode)
{
    if (!m) return;
    m->netplay_mode = mode;
    m->netplay_list_fresh = 0;
    // The escaped bytes are an ellipsis in UTF-8. Modes other than 2 clear the status line.
    snprintf(m->netplay_status, sizeof m->netplay_status, "%s", mode == 2 ? "Connecting to lobby server\xE2\x80\xA6" : "");
    launcher_model_set_view(m, LNG_VIEW_NETPLAY);
}

int np_game_max_players(const LauncherModel* m, bool lan_only)
{
    return launcher_model_netplay_room_max_players(m, lan_only ? 1 : 0);
}

// Writes the clamped value back to the model as well as returning it, within 2..8.
int np_clamp_host_max_players(LauncherModel* m)
{
    if (!m) return 2;
    const int limit = std::min(np_game_max_players(m, m->netplay_lan_only != 0), 8);
    // The upper bound is raised to at least 2 because std::clamp is undefined when its high bound
    // is below its low one. A game limit of 1 therefore still gives 2.
    m->netplay_host_max_players = std::clamp(m->netplay_host_max_players, 2, std::max(limit, 2));
    return m->netplay_host_max_players;
}

int np_automatch_state(const OstrelLauncherCNetplayCallbacks* np)
{
    return np && np->automatch_state ? np->automatch_state(np->ctx) : 0;
}

// The order of steps matters: the rollback mode picks the delay formula, and the delay feeds the
// prediction. With a worst round trip of 100 ms, rollback gives a delay of 7 and a prediction of
// 11, while delay sync gives a delay of 9. Values marked manual are not recomputed or sent here.
bool np_lobby_start(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!m || !np) return false;
    void* ctx = np->ctx;
    if (np->rollback_set) np->rollback_set(ctx, m->netplay_rollback ? 1 : 0);
    // Reads the mode back because the provider may not have taken the requested one; the formulas
    // below must follow what is really in force.
    if (np->rollback_get) m->netplay_rollback = np->rollback_get(ctx) != 0;
    const int rtt = np_lobby_max_peer_rtt_ms(m, np);
    if (!m->netplay_manual_input_delay && np->input_delay_set) {
        m->netplay_lobby_input_delay =
            m->netplay_rollback ? np_rb_delay_frames_from_rtt_ms(rtt) : np_delay_frames_from_rtt_ms(rtt);
        np->input_delay_set(ctx, m->netplay_lobby_input_delay);
    }
    if (m->netplay_rollback && !m->netplay_manual_input_prediction && np->input_prediction_set) {
        m->netplay_lobby_input_prediction = np_rb_prediction_frames_from_rtt_ms(rtt, m->netplay_lobby_input_delay);
        np->input_prediction_set(ctx, m->netplay_lobby_input_prediction);
    }
    // Ready is sent as 0 while the provider counts lobby mods as missing; without that callback
    // nothing is assumed missing.
    if (np->set_ready) np->set_ready(ctx, np->lobby_mods_missing ? np->lobby_mods_missing(ctx) == 0 : 1);
    // Zero means accepted. A provider without request_start counts as a failed start through the
    // -1.
    const int rc = np->request_start ? np->request_start(ctx, &m->s) : -1;
    if (rc != 0) {
        snprintf(m->netplay_status, sizeof m->netplay_status, "%s",
                 "Could not start lobby (need at least two players, or server rejected start).");
        return false;
    }
    // Cleared before the launch attempt, which may write its own refusal here. The function still
    // returns true then, since the lobby itself did start.
    m->netplay_status[0] = 0;
    // A new Play is the retry a refused mod commit waits for.
    np_launch_retry();
    if (np->launch_pending && np->launch_pending(ctx) != 0)
        np_try_launch(m);
    else
        snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "Starting match\xE2\x80\xA6");
    return true;
}

namespace {

// Calls the provider's resource slots for one feature; false when either
// slot is missing.
template <class F>
bool each_resource(const OstrelLauncherCModProvider* p, const char* package, const char* feature, F&& f)
{
    if (!p || !p->feature_resource_count || !p->feature_resource_get) return false;
    const int n = p->feature_resource_count(p->ctx, package, feature);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModResource r;
        // Zeroed so that fields the provider does not fill read as empty or 0.
        memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->ctx, package, feature, i, &r)) continue;
        // The provider's texts are bounded here, whatever it wrote.
        r.id[sizeof r.id - 1] = 0;
        r.label[sizeof r.label - 1] = 0;
        r.description[sizeof r.description - 1] = 0;
        r.path[sizeof r.path - 1] = 0;
        r.status[sizeof r.status - 1] = 0;
        r.file_patterns[sizeof r.file_patterns - 1] = 0;
        r.file_description[sizeof r.file_description - 1] = 0;
        r.format[sizeof r.format - 1] = 0;
        f(r);
    }
    return true;
}

// Drops empty pieces, so "a;;b;" gives "a" and "b" and empty text gives an empty list.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

// Turns "package/feature;package/feature" into a comma-separated list for display. Each feature
// contributes the labels of its required resources; if none are known locally, or there is no mod
// provider, the feature's own name stands in. Repeated texts appear once, in first-seen order, and
// entries without a slash are skipped.
std::string lobby_files_labels(const LauncherModel* m, const char* pairs)
{
    if (!pairs) return {};
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    std::vector<std::string> labels;
    auto add = [&labels](const std::string& t) {
        if (std::find(labels.begin(), labels.end(), t) == labels.end()) labels.push_back(t);
    };
    for (const std::string& entry : split(pairs, ';')) {
        const size_t slash = entry.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
        bool any = false;
        each_resource(p, package.c_str(), feature.c_str(), [&](const OstrelLauncherCModResource& r) {
            if (!r.required) return;
            add(r.label);
            any = true;
        });
        if (!any) add(feature);
    }
    std::string out;
    for (const std::string& t : labels) {
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

// Lists the required resources that are not verified on this machine, for the lobby mods reported
// as installed. Mods that are not installed are left out, as their files cannot be judged by
// feature here. The result is empty when a needed callback is missing.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const OstrelLauncherCNetplayCallbacks* np)
{
    std::vector<LobbyMissingFile> out;
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!np || !np->lobby_mods_count || !np->lobby_mods_get || !p || !p->feature_resource_count ||
        !p->feature_resource_get)
        return out;
    const int n = np->lobby_mods_count(np->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCNetplayLobbyMod mod;
        memset(&mod, 0, sizeof mod);
        if (!np->lobby_mods_get(np->ctx, i, &mod) || !mod.installed) continue;
        mod.id[sizeof mod.id - 1] = 0;
        mod.name[sizeof mod.name - 1] = 0;
        mod.features[sizeof mod.features - 1] = 0;
        for (const std::string& feature : split(mod.features, ',')) {
            each_resource(p, mod.id, feature.c_str(), [&](const OstrelLauncherCModResource& r) {
                if (!r.required || r.verified) return;
                // The same label is listed once across all mods, and the first mod that needs it
                // is the one recorded.
                for (const LobbyMissingFile& f : out)
                    if (strcmp(f.resource.label, r.label) == 0) return;
                out.push_back(LobbyMissingFile{mod.id, feature, mod.name, r});
            });
        }
    }
    return out;
}

// Adds one entry to a comma-separated list in a fixed buffer. strnlen keeps the scan inside cap,
// and a full buffer is left unchanged. The separator is written only when something is already
// there.
static void append(char* buf, size_t cap, const char* text)
{
    const size_t n = strnlen(buf, cap);
    if (n + 1 >= cap) return;
    // An entry that does not fit is cut at the buffer's end.
    if (snprintf(buf + n, cap - n, "%s%s", n ? ", " : "", text) < 0) buf[n] = 0;
}

void np_lobby_snapshot(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, LobbySnapshot* s)
{
    if (!s) return;
    // Done before the other checks, so a caller with no model or provider gets an empty snapshot,
    // which np_lobby_can_start rejects.
    memset(s, 0, sizeof *s);
    if (!m || !np) return;
    void* ctx = np->ctx;
    s->is_host = np->is_host && np->is_host(ctx) != 0;
    const int n = np->member_count ? np->member_count(ctx) : 0;
    int ms = np->lobby_max_slots ? np->lobby_max_slots(ctx) : 0;
    // Remembers a usable seat count. If the provider reports 4 once and 0 later, the snapshot
    // still uses 4; with nothing remembered it falls back to the model's room limit.
    if (ms > 1) m->netplay_lobby_max_slots = ms;
    if (ms < 2)
        ms = m->netplay_lobby_max_slots > 0 ? m->netplay_lobby_max_slots
                                            : launcher_model_netplay_room_max_players(m, m->netplay_local_room);
    // The upper bound of 8 matches the slot range accepted below and keeps the loop over max_slots
    // within it.
    s->max_slots = std::clamp(ms, 2, 8);
    if (np->lobby_allow_spectators && np->lobby_allow_spectators(ctx) != 0) {
        if (np->lobby_max_spectators) s->spectator_seats = std::min(np->lobby_max_spectators(ctx), 4);
        if (np->spectator_slot) s->spectator_base = np->spectator_slot(ctx, 0);
        // A base below 1 or a negative count turns spectator seats off; the base stays 0 from the
        // memset when the provider has no spectator_slot.
        if (s->spectator_base < 1 || s->spectator_seats < 0) s->spectator_seats = 0;
    }
    for (int i = 0; i < n && np->member_get; ++i) {
        OstrelLauncherCNetplayMember mem;
        memset(&mem, 0, sizeof mem);
        if (!np->member_get(ctx, i, &mem)) continue;
        mem.display_name[sizeof mem.display_name - 1] = 0;
        mem.mod_files_what[sizeof mem.mod_files_what - 1] = 0;
        if (mem.is_spectator) {
            // Converts the provider's slot number to a spectator index: with base 8, slot 9 is
            // index 1. Slots outside the open seats are dropped by the range check.
            const int k = s->spectator_seats ? mem.slot - s->spectator_base : -1;
            if (k >= 0 && k < s->spectator_seats) {
                s->specs[k] = mem;
                s->spec_occupied[k] = mem.display_name[0] != 0;
            }
        } else if (mem.slot >= 0 && mem.slot < 8) {
            s->slots[mem.slot] = mem;
            // A seat counts as taken only when the member has a display name.
            s->occupied[mem.slot] = mem.display_name[0] != 0;
        }
    }
    for (int i = 0; i < s->max_slots; ++i) {
        if (!s->occupied[i]) continue;
        ++s->seated_players;
        const OstrelLauncherCNetplayMember& p = s->slots[i];
        // The host counts as a seated player but is exempt from the readiness checks.
        if (p.is_host) continue;
        // Missing files are reported for remote peers that already have all mods. The local player
        // is skipped because the local check further down covers this machine directly.
        if (p.mod_readiness_valid && !p.is_local && p.mods_missing == 0 && p.mod_files_missing > 0) {
            ++s->peers_missing_files;
            char entry[256];
            snprintf(entry, sizeof entry, "%s (%s)", p.display_name, lobby_files_labels(m, p.mod_files_what).c_str());
            append(s->missing_files_names, sizeof s->missing_files_names, entry);
        }
        // A peer can be in both lists, missing files and also not ready, so the two counts must
        // not be added to get a number of players.
        if (!p.ready || (p.mod_readiness_valid && p.mods_missing > 0)) {
            ++s->peers_not_ready;
            append(s->not_ready_names, sizeof s->not_ready_names, p.display_name);
        }
    }
    const std::vector<LobbyMissingFile> local = lobby_local_missing_files(m, np);
    s->local_missing_files = (int)local.size();
    for (const LobbyMissingFile& f : local) append(s->local_missing_labels, sizeof s->local_missing_labels, f.resource.label);
    s->local_rom_missing = !launcher_model_can_launch(m);
    const int kind = np->lobby_kind_get ? np->lobby_kind_get(ctx) : -1;
    // Needs at least four seats whatever the provider says; then either kind 1 or reported link
    // support is enough.
    s->link_kind = s->max_slots >= 4 &&
                   (kind == 1 || (np->link_lobby_supported && np->link_lobby_supported(ctx) != 0));
}

// Needs two seated players and nothing outstanding, locally or at a peer. A null snapshot cannot
// start.
bool np_lobby_can_start(const LobbySnapshot* s)
{
    return s && s->seated_players >= 2 && !s->local_rom_missing && s->peers_not_ready == 0 &&
           s->peers_missing_files == 0 && s->local_missing_files == 0;
}

// Takes the largest latency because the delay has to cover the slowest peer. The local member is
// skipped, and starting from 0 means negative readings are ignored and an empty lobby gives 0.
int np_lobby_max_peer_rtt_ms(const LauncherModel*, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!np || !np->member_count || !np->member_get) return 0;
    int best = 0;
    const int n = np->member_count(np->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCNetplayMember mem;
        memset(&mem, 0, sizeof mem);
        if (np->member_get(np->ctx, i, &mem) && !mem.is_local) best = std::max(best, mem.latency_ms);
    }
    return best;
}

// Lets the host move a member between slots given in the provider's numbering. False without a new
// status text means the move was not attempted: not host, no callback, or the same slot.
bool np_lobby_drop_seat(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, const LobbySnapshot* s,
                        int from_wire, int to_wire, const char* table_label, int seat_number)
{
    if (!m || !np || !s || !s->is_host || !np->move_member || from_wire == to_wire) return false;
    if (np->move_member(np->ctx, from_wire, to_wire) == 0) return true;
    const char* name = "";
    for (int i = 0; i < 8; ++i)
        if (s->occupied[i] && s->slots[i].slot == from_wire) name = s->slots[i].display_name;
    // Spectators share the same slot numbering, so they are searched too; if no one matches, the
    // name in the message stays empty.
    for (int k = 0; k < s->spectator_seats; ++k)
        if (s->spec_occupied[k] && s->specs[k].slot == from_wire) name = s->specs[k].display_name;
    snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s%d.", name,
             table_label ? table_label : "P", seat_number);
    return false;
}

bool np_lobby_mods_can_download(const OstrelLauncherCNetplayCallbacks* np)
{
    return np && np->lobby_mods_can_download && np->lobby_mods_can_download(np->ctx) != 0;
}

// Set when a mod commit is refused, and makes np_try_launch return early until np_launch_retry
// clears it.
static bool s_launch_commit_failed = false;
static void (*s_launch_note)(const OstrelLauncherCNetplayLaunch*) = nullptr;

// Stores a single hook; a later call replaces it and null removes it.
void np_set_launch_note(void (*note)(const OstrelLauncherCNetplayLaunch* launch)) { s_launch_note = note; }

void mod_note_error(LauncherModel* m)
{
    if (!m) return;
    const OstrelLauncherCModProvider* p = m->mods;
    const char* e = p && p->last_error ? p->last_error(p->ctx) : nullptr;
    snprintf(m->mod_status, sizeof m->mod_status, "%s", e && e[0] ? e : "The mod operation failed.");
}

// True means the launch may go on, including when there is no mod provider or it has nothing to
// commit. On refusal the reason is put in both the mod status and the netplay status.
bool mod_commit_netplay_launch(LauncherModel* m)
{
    if (!m || !m->mods || !m->mods->commit_netplay) return true;
    const char* rom = launcher_model_rom_path(m);
    if (m->mods->commit_netplay(m->mods->ctx, rom ? rom : "") != 0) return true;
    mod_note_error(m);
    // A long provider text is cut at the status line's end.
    if (snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: %s", m->mod_status) < 0)
        m->netplay_status[0] = 0;
    return false;
}

void np_launch_retry() { s_launch_commit_failed = false; }

// Returns quietly until the provider hands over an enabled launch, so it can be called repeatedly.
// The launch data enters the model only after the game file check and the mod commit have both
// passed, and the action that triggers the launch is set last.
void np_try_launch(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->fill_launch || s_launch_commit_failed) return;
    OstrelLauncherCNetplayLaunch launch;
    memset(&launch, 0, sizeof launch);
    if (!np->fill_launch(np->ctx, &launch) || !launch.enabled) return;
    if (!launcher_model_can_launch(m)) {
        const char* noun = m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM";
        fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: select your %s first.", noun);
        // Dropped here, unlike after a refused commit, so the player has to start again once a
        // file is selected.
        if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
        return;
    }
    if (!mod_commit_netplay_launch(m)) {
        // The launch stays pending; the same refusal every frame would only
        // repeat the provider's work, so it waits for a retry.
        s_launch_commit_failed = true;
        return;
    }
    m->s.netplay_launch = launch;
    // Runs before the pending launch is cleared; the hook gets a pointer to a local, valid only
    // during the call.
    if (s_launch_note) s_launch_note(&launch);
    if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
    m->action = LNG_ACTION_LAUNCH;
}
