// The netplay side of the launcher's mod table over the real mod runtime,
// driven as the launcher drives it: the game record's netplay-mode hook
// switched by the launcher model's view changes, the lobby filter's table
// of cases, and the netplay commit the lobby's launch and the match
// hand-off call, with each of its outcomes (disc refused, vanilla clear,
// direct commit, the title profile's refusal) and the status the launcher
// shows or writes beside the record (read by Python's json).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay_handoff.h"
#include "lobby_state.h"
#include "media/disc_content_hash.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "startup/launcher_game_info.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// Installs three small packages whose features start switched off, and runs the launcher's model
// and hand-off code against the real runtime with a stand-alone netplay service and disc check. A
// user's plan is committed first; then a netplay launch asks the table for its own commit, and the
// tests read the result from the model, the status text and the runtime state. Profiles, required
// disc hashes and the lobby and negotiation flags live outside the fixture, so they are reset
// around each test. A profile must be registered before the launcher is opened, because the game
// record gets its hook when it is filled.
std::string manifest(const std::string& id, const std::vector<std::string>& features)
{
    std::string text = "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n\n[[target]]\ngame_id = \"*\"\n";
    for (const std::string& f : features)
        text += "\n[[feature]]\nid = \"" + f + "\"\nname = \"" + f + "\"\ndefault_enabled = false\n";
    return text;
}

// Lists the ids the table gives, as "package/feature".
std::vector<std::string> listed(const OstrelLauncherCModProvider* p)
{
    std::vector<std::string> out;
    // The count is taken once and used as the end of the list, so the read at index n below must
    // fail under a filter too.
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        if (p->feature_get(p->ctx, i, &f)) out.push_back(std::string(f.package_id) + "/" + f.id);
    }
    OstrelLauncherCModFeature past;
    EXPECT_EQ(p->feature_get(p->ctx, n, &past), 0) << "nothing past the count";
    return out;
}

// The profile keeps the bare pointers it is given, so the ids must live as long as the profile
// does; the tests pass string literals. The loading package and feature name the one entry that
// the lobby filter lets through.
TarnModNetplayProfile loading_profile(const char* package, const char* feature)
{
    TarnModNetplayProfile p{};
    p.plugin_id = "test.sim";
    p.compatibility_id = "lobby-filter-1";
    p.loading_package_id = package;
    p.loading_feature_id = feature;
    p.loading_plugin_id = "test.loader";
    return p;
}

// Leaves the loading fields null, so this profile neither filters the list nor gives the game
// record a hook. Nothing here registers its plug-in id, and the refused title commit further down
// relies on that.
TarnModNetplayProfile settings_only_profile()
{
    TarnModNetplayProfile p{};
    p.plugin_id = "test.unregistered";
    p.compatibility_id = "lobby-filter-2";
    return p;
}

// A netplay service table with a match ready to launch.
int g_pending = 0;
// The functions ignore their context and share g_pending instead, so a test can raise a match and
// later see whether the launcher cleared it.
OstrelLauncherCNetplayCallbacks service()
{
    OstrelLauncherCNetplayCallbacks t{};
    t.in_lobby = [](void*) { return 0; };
    t.launch_pending = [](void*) { return g_pending; };
    t.fill_launch = [](void*, OstrelLauncherCNetplayLaunch* out) {
        out->enabled = 1;
        // A recognizable number: the tests look for 77 in the launcher's settings to show that
        // this launch record was really taken over.
        out->session_id = 77;
        std::snprintf(out->peer_hostport, sizeof out->peer_hostport, "127.0.0.1:7000");
        return 1;
    };
    // Ignores the record it is given, so the text in the hand-off test's file needs no real
    // format.
    t.ingest_launch = [](void*, const char*, char*, size_t) { return 0; };
    t.clear_launch_pending = [](void*) { g_pending = 0; };
    return t;
}
// Kept at file level because the game record takes its address, while the record itself is a local
// that ends with the function filling it.
OstrelLauncherCNetplayCallbacks g_service;

// Accepts any path without opening it, so the disc refusals in these tests come from the required
// hash list and not from here.
int accept_disc(const char*, OstrelLauncherCDiscVerify* out)
{
    out->verdict = 1;
    out->iso_ok = 1;
    out->netplay_ok = 1;
    return 1;
}

class LauncherModNetplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These settings are shared by the whole process. One left over from an earlier test could
        // filter the list or refuse the disc before this test has set anything.
        psx_mod_netplay_reset_for_test();
        mod_runtime_set_netplay_lobby_view(false);
        mod_runtime_set_netplay_content_negotiation(false);
        required_disc_sha256().clear();
        required_disc_fps().clear();
        const fs::path mods = dir_.path() / "mods";
        for (const auto& [id, features] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"psx.load", {"resident", "cache"}}, {"psx.wide", {"wide"}}, {"test.view", {"hud"}}}) {
            // Written straight into the installed folder as id, then version, so no archive is
            // needed. The runtime has to be initialized after this to find the packages in its
            // scan.
            const fs::path folder = mods / "installed" / id / "1.0.0";
            fs::create_directories(folder);
            psx_test::write_text(folder / "manifest.toml", manifest(id, features));
        }
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(mod_runtime_state().manager.scan_errors().empty()) << mod_runtime_state().manager.scan_errors()[0];
        disc_ = dir_.path() / "game.iso";
        // 32 sectors of 2048 bytes, 65536 bytes in all. The content has no meaning, but the file
        // must exist and stay the same because its hash is compared later.
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
        p_ = mod_runtime_launcher_provider();
        old_cwd_ = fs::current_path();
        // Relative paths now lead into the temporary folder. The old folder is remembered first so
        // that TearDown can go back.
        fs::current_path(dir_.path());
        g_service = service();
        g_pending = 0;
        np_launch_retry();
    }
    void TearDown() override
    {
        // A test that has already released its model leaves the pointer empty, so no model is
        // released twice. Going back to the old folder has to happen here, since dir_ is destroyed
        // only after TearDown.
        if (m_) launcher_model_release(m_.get());
        fs::current_path(old_cwd_);
        mod_runtime_end_netplay();
        mod_runtime_set_netplay_lobby_view(false);
        mod_runtime_set_netplay_content_negotiation(false);
        required_disc_sha256().clear();
        psx_mod_netplay_reset_for_test();
    }
    // The game record as the hand-off fills it, with the service table a
    // netplay build would add.
    void open_launcher()
    {
        OstrelLauncherCGameInfo gi;
        std::memset(&gi, 0, sizeof gi);
        // The fill comes first and the table pointers are set over its result. The hook is copied
        // before the model sees the record, so a test can check what the fill itself decided.
        ae_fill_psx_launcher_game_info(&gi, "Game", nullptr, 2, false, false, false, false, false, 1, nullptr, 0, 0);
        mode_hook_ = gi.netplay_mode_changed;
        gi.mods = p_;
        gi.netplay_supported = 1;
        gi.netplay = &g_service;
        gi.disc_verify = accept_disc;
        // A caller that already has a model must release and reset it first, because this
        // assignment would destroy the old one without launcher_model_release.
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &gi, disc_.c_str());
    }
    // Records the user's choice only; the tests commit afterwards to get a plan that runs it. The
    // assertion ends this helper, not the calling test.
    void enable(const char* package, const char* feature)
    {
        ASSERT_EQ(p_->feature_enable(p_->ctx, package, feature, 1), 1) << p_->last_error(p_->ctx);
    }

    psx_test::TempDir dir_;
    fs::path disc_, old_cwd_;
    const OstrelLauncherCModProvider* p_ = nullptr;
    std::unique_ptr<LauncherModel> m_;
    void (*mode_hook_)(int) = nullptr;
};

// The full list in the order the table gives it. Comparisons are exact, so a new package or
// feature in SetUp needs its place here too.
const std::vector<std::string> kAll = {"psx.load/resident", "psx.load/cache", "psx.wide/wide", "test.view/hud"};

struct FilterCase {
    const char* name;
    bool lobby_view;
    // Also the index into the profiles array of the test.
    int profile;  // 0 none, 1 without a loading plug-in, 2 loading psx.load/resident, 3 loading a feature not installed
    std::vector<std::string> expected;
};

TEST_F(LauncherModNetplay, LobbyFilterCases)
{
    // Filtering needs both the lobby view and a loading profile; either one alone leaves the full
    // list. If the profile names a feature that is not installed, the list is empty and does not
    // fall back to showing everything.
    const FilterCase cases[] = {
        {"no lobby, no profile", false, 0, kAll},
        {"lobby, no profile", true, 0, kAll},
        {"lobby, profile without loading", true, 1, kAll},
        {"no lobby, loading profile", false, 2, kAll},
        {"lobby, loading profile", true, 2, {"psx.load/resident"}},
        {"lobby, loading feature not installed", true, 3, {}},
    };
    for (const FilterCase& c : cases) {
        // Each row starts without a profile, so the rows that want none do not inherit the one
        // registered before.
        psx_mod_netplay_reset_for_test();
        // Static because registration takes a pointer, which must stay valid beyond this pass of
        // the loop.
        static TarnModNetplayProfile profiles[4];
        profiles[1] = settings_only_profile();
        profiles[2] = loading_profile("psx.load", "resident");
        profiles[3] = loading_profile("psx.gone", "resident");
        if (c.profile) ASSERT_EQ(psx_mod_register_netplay_profile(&profiles[c.profile]), 1) << c.name;
        mod_runtime_set_netplay_lobby_view(c.lobby_view);
        EXPECT_EQ(listed(p_), c.expected) << c.name;
        // The count must shrink along with the list, since the launcher's indexes run over the
        // filtered entries.
        EXPECT_EQ(p_->feature_count(p_->ctx), (int)c.expected.size()) << c.name;
    }
}

TEST_F(LauncherModNetplay, TheLauncherViewsSwitchTheLobbyFilter)
{
    open_launcher();
    EXPECT_EQ(mode_hook_, nullptr) << "without a profile the record has no hook";
    // The hook is settled while the record is filled, so each change of profile needs a new
    // launcher to show its effect.
    launcher_model_release(m_.get());
    m_.reset();
    static TarnModNetplayProfile settings = settings_only_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    open_launcher();
    EXPECT_EQ(mode_hook_, nullptr) << "a profile that does not load the game its own way gives no hook";
    launcher_model_release(m_.get());
    m_.reset();
    psx_mod_netplay_reset_for_test();

    static TarnModNetplayProfile profile = loading_profile("psx.load", "resident");
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    open_launcher();
    ASSERT_NE(mode_hook_, nullptr);
    EXPECT_EQ(listed(p_), kAll);
    // The views in the order a player walks them; the lobby filter follows
    // the launcher's netplay policy, on from the first netplay view until
    // the dashboard.
    const struct {
        LngView view;
        bool filtered;
    } walk[] = {{LNG_VIEW_SETTINGS, false}, {LNG_VIEW_NETPLAY, true}, {LNG_VIEW_LOBBY, true},
                {LNG_VIEW_SETTINGS, true},  {LNG_VIEW_DASHBOARD, false}, {LNG_VIEW_LOBBY, true},
                {LNG_VIEW_DASHBOARD, false}};
    for (const auto& step : walk) {
        // Both the runtime's flag and the resulting list are checked, since the model must reach
        // the runtime through the hook and the table must then obey the flag.
        launcher_model_set_view(m_.get(), step.view);
        EXPECT_EQ(mod_runtime_netplay_lobby_view(), step.filtered) << "view " << step.view;
        EXPECT_EQ(listed(p_), step.filtered ? std::vector<std::string>{"psx.load/resident"} : kAll)
            << "view " << step.view;
    }
}

// Prints the ok flag as Python's True or False, a space, and the reason or nothing. Success
// without a reason therefore reads "True " with its space, and the line end is kept in the result.
// A failed run returns a text that no expectation matches.
std::string status_json(const fs::path& path)
{
    const psx_test::RunResult r = psx_test::run(
        {PSX_PYTHON, "-c", "import json,sys; d=json.load(open(sys.argv[1])); print(d['ok'], d.get('why',''))",
         path.string()});
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

// A match another program settled, handed to the launcher: the table's
// netplay commit decides whether it starts, and the status beside the
// record says why not.
TEST_F(LauncherModNetplay, TheMatchHandOffCommitsThroughTheTable)
{
    enable("psx.wide", "wide");
    // Puts a plan in place that is not empty. Without it, a refusal that kept the plan would look
    // the same as one that cleared it.
    ASSERT_EQ(p_->commit(p_->ctx, disc_.c_str()), 1) << p_->last_error(p_->ctx);
    // The refused disc comes first on purpose: it must leave the user's plan running, while the
    // vanilla pass empties the plan and nothing commits it again.
    for (const bool disc_refused : {true, false}) {
        SCOPED_TRACE(disc_refused ? "disc refused" : "vanilla");
        required_disc_sha256().clear();
        // 64 hexadecimal digits, the length of a SHA-256, but not the hash of the test disc.
        if (disc_refused) required_disc_sha256().push_back(std::string(64, 'e'));
        const fs::path record = dir_.path() / "match.rec";
        // Removes the status of the previous pass, so that an old file cannot stand in for one
        // that was not written.
        fs::remove(dir_.path() / "match.rec.status");
        psx_test::write_text(record, "record");
        // The launcher finds the record through this variable. It is unset right after the call so
        // that later code in the process does not start a hand-off as well.
        setenv("OSTREL_NETPLAY_LAUNCH", record.c_str(), 1);
        OstrelLauncherCGameInfo gi;
        std::memset(&gi, 0, sizeof gi);
        gi.netplay = &g_service;
        gi.mods = p_;
        OstrelLauncherCSettings io{};
        // Starts with other text, so the vanilla pass shows that the hand-off really wrote the
        // disc path.
        char rom[256] = "x";
        const int result = launcher_netplay_handoff(&gi, &io, disc_.c_str(), rom, sizeof rom);
        unsetenv("OSTREL_NETPLAY_LAUNCH");
        if (disc_refused) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(status_json(dir_.path() / "match.rec.status"),
                      "False the game's mods could not be cleared for the match\n");
            // A search backwards from position 0 can only match at the start, so this tests for a
            // prefix. The status file carries a general reason, while the table's last error names
            // the actual cause.
            EXPECT_EQ(std::string(p_->last_error(p_->ctx)).rfind("Unsupported disc image.", 0), 0u)
                << p_->last_error(p_->ctx);
            EXPECT_FALSE(mod_runtime_state().plan.ordered.empty()) << "the user's plan still runs";
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(status_json(dir_.path() / "match.rec.status"), "True \n");
            EXPECT_EQ(io.netplay_launch.session_id, 77u);
            EXPECT_EQ(std::string(rom), disc_.string());
            EXPECT_TRUE(mod_runtime_state().plan.ordered.empty()) << "a vanilla match";
        }
    }
}

// The outcomes of the lobby's launch through the table's netplay commit.
struct CommitCase {
    const char* name;
    int setup;  // 0 required disc differs, 1 vanilla, 2 content negotiation (direct), 3 profile refuses
    bool launched;
    const char* status;  // the launcher's status line when it did not launch
};

TEST_F(LauncherModNetplay, TheLobbyLaunchCommitsThroughTheTable)
{
    ASSERT_NE(p_->commit_netplay, nullptr);
    enable("psx.wide", "wide");
    // A plan already running: a refused commit must leave it.
    ASSERT_EQ(p_->commit(p_->ctx, disc_.c_str()), 1) << p_->last_error(p_->ctx);
    // The fingerprint stands for the user's plan in all later cases: equal means the plan was left
    // alone or used as it is.
    const std::string running = mod_runtime_state().plan.fingerprint;
    ASSERT_EQ(running.size(), 64u);
    std::string digest, why;
    // Hashes the disc directly, so the expected end of the refusal message does not come from the
    // message itself.
    ASSERT_TRUE(disc_content_sha256(disc_, digest, &why)) << why;

    // The texts are beginnings, not whole lines. The first one stops just before the hash, which
    // the test appends as computed.
    const CommitCase cases[] = {
        {"required disc differs", 0, false,
         "Cannot start: Unsupported disc image. Use the verified original disc; apply changes through Mods. "
         "Disc SHA-256: "},
        {"vanilla", 1, true, ""},
        {"direct", 2, true, ""},
        {"profile refuses", 3, false, "Cannot start: Title netplay simulation plugin is not registered"},
    };
    // Refuses because its simulation plug-in is not registered. Static because registration takes
    // its address.
    static TarnModNetplayProfile refusing = settings_only_profile();
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.name);
        mod_runtime_end_netplay();
        psx_mod_netplay_reset_for_test();
        required_disc_sha256().clear();
        // The vanilla and refused title cases end with an empty plan, so the user's plan is
        // committed again for every row. The negotiation flag, the required hash and the profile
        // are set only after this, so they cannot affect this commit.
        ASSERT_EQ(p_->commit(p_->ctx, disc_.c_str()), 1) << "the user's plan again";
        ASSERT_EQ(mod_runtime_state().plan.fingerprint, running);
        mod_runtime_set_netplay_content_negotiation(c.setup == 2);
        if (c.setup == 0) required_disc_sha256().push_back(std::string(64, 'e'));
        if (c.setup == 3) ASSERT_EQ(psx_mod_register_netplay_profile(&refusing), 1);
        // Taken after the commit above, so a later difference can only come from opening the
        // launcher or trying the launch.
        const uint64_t revision = mod_runtime_state().preparation_revision;
        open_launcher();
        g_pending = 1;
        np_launch_retry();
        np_try_launch(m_.get());
        const RuntimeMods& s = mod_runtime_state();
        if (c.launched) {
            EXPECT_EQ(m_->action, LNG_ACTION_LAUNCH);
            EXPECT_EQ(m_->s.netplay_launch.session_id, 77u);
            // The launcher accepts by calling the service's clear function, which sets this to 0.
            // After a refusal it must stay 1.
            EXPECT_EQ(g_pending, 0) << "the match is accepted";
            EXPECT_STREQ(p_->last_error(p_->ctx), "");
        } else {
            EXPECT_EQ(m_->action, LNG_ACTION_NONE);
            EXPECT_EQ(g_pending, 1) << "the match stays pending";
            // Also requires the status line to be long enough for the whole expected beginning;
            // only what follows may be cut off.
            EXPECT_EQ(std::string(m_->netplay_status).rfind(c.status, 0), 0u) << m_->netplay_status;
            // The provider's reason, cut at the status line's end.
            EXPECT_EQ((std::string("Cannot start: ") + p_->last_error(p_->ctx)).substr(0, sizeof m_->netplay_status - 1),
                      m_->netplay_status);
        }
        if (c.setup == 0) {
            // The full text is checked on the provider's error, which holds the complete hash
            // whatever the length of the status line.
            EXPECT_EQ("Cannot start: " + std::string(p_->last_error(p_->ctx)), std::string(c.status) + digest);
            EXPECT_EQ(s.plan.fingerprint, running) << "no mod work before the disc check";
            EXPECT_EQ(s.preparation_revision, revision);
        }
        // Vanilla is a committed plan with nothing in it, and its session fingerprint is the empty
        // string. Only the running plan is emptied; the feature stays enabled in the manager, so a
        // later ordinary commit brings it back.
        if (c.setup == 1) {
            EXPECT_TRUE(s.plan_committed);
            EXPECT_TRUE(s.plan.ordered.empty()) << "no mods in a vanilla match";
            EXPECT_EQ(mod_runtime_session_plan_fp(), "");
            EXPECT_TRUE(s.manager.feature_enabled("psx.wide", "wide")) << "the user's choice stands";
        }
        if (c.setup == 2) {
            EXPECT_TRUE(s.plan.ok);
            EXPECT_EQ(s.plan.fingerprint, running) << "the user's plan is the match's";
            // The session does not use the plan's own fingerprint here but the portable one for
            // this disc, computed again for the comparison.
            EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable(disc_, nullptr));
            EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
        }
        // Unlike the disc refusal, which comes before any work on the plan, this one ends with the
        // user's plan gone.
        if (c.setup == 3) EXPECT_TRUE(s.plan.ordered.empty()) << "a refused title commit leaves no mods running";
        // The next row opens a new launcher, so this model has to be released first.
        launcher_model_release(m_.get());
        m_.reset();
    }
}

}  // namespace
