// The PSX Game menu provider over a fake host: what it attaches to, its
// rows, the host calls its rows make, the restart it turns changes into,
// and its SDL input (events pushed through SDL's own queue and from an SDL
// virtual game controller). The host here calls back into the provider
// from inside its operations, as a host that shares the frame loop may.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher_i18n.h"
#include "ostrel_launcher_c.h"
#include "psx_game_menu.h"
#include "runtime_ui_imgui.h"

namespace {

const PsxMenuProvider* P() { return ostrel_ui_psx_menu_provider(); }
int kGl;  // stands for the host's GL context: attach only asks that there is one

struct Fake {
    std::atomic<int> paused_calls{0}, unpaused_calls{0}, refuse_pause{0};
    std::atomic<int> exits{0}, last_exit{-1};
    std::atomic<int> reentered_open{-1};
    int discs = 1, mounted = 1, session = 1, netplay = 0;
    int insert_rc = 0, inserted = 0;
    uint32_t video_apply_bits = 0;
    PsxHostVideoSettings video{};
    int values[16] = {};
    int session_sets[16] = {};
    int session_set_rc = 1;
    int restart_enabled = 1;
};
Fake* g;

int h_set_paused(int p)
{
    // A host whose pause service asks the provider at once.
    g->reentered_open = P()->is_open(nullptr);
    if (p)
        ++g->paused_calls;
    else
        ++g->unpaused_calls;
    return g->refuse_pause && p ? 0 : 1;
}
int h_netplay() { return g->netplay; }
void h_video_get(PsxHostVideoSettings* out) { *out = g->video; }
uint32_t h_video_apply(const PsxHostVideoSettings* v)
{
    g->video = *v;
    return g->video_apply_bits;
}
void h_request_exit(int how)
{
    // Leaving: the host closes the menu from inside the call.
    P()->set_open(nullptr, 0);
    ++g->exits;
    g->last_exit = how;
}
int h_disc_count() { return g->discs; }
int h_disc_mounted() { return g->mounted; }
int h_disc_insert(int d)
{
    g->inserted = d;
    return g->insert_rc;
}
void h_game_info(OstrelLauncherCGameInfo* info) { info->num_renderers = 3; }
int h_session_get(int id, int* out)
{
    *out = g->values[id];
    return 1;
}
int h_session_set(int id, int v)
{
    g->values[id] = v;
    ++g->session_sets[id];
    return g->session_set_rc;
}
int h_session_enabled(int id) { return id == 5 ? g->restart_enabled : 1; }

PsxMenuHost make_host(bool session)
{
    PsxMenuHost h{};
    h.abi_version = 2;
    h.set_paused = h_set_paused;
    h.netplay_active = h_netplay;
    h.video_get = h_video_get;
    h.video_apply = h_video_apply;
    h.request_exit = h_request_exit;
    h.disc_count = h_disc_count;
    h.disc_mounted = h_disc_mounted;
    h.disc_insert = h_disc_insert;
    h.launcher_game_info = h_game_info;
    if (session) {
        h.session_get = h_session_get;
        h.session_set = h_session_set;
        h.session_enabled = h_session_enabled;
    }
    return h;
}

class GameMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = &fake;
        launcher_i18n_set_language("en");
        host = make_host(true);
    }
    void TearDown() override
    {
        P()->detach(nullptr);
        g = nullptr;
    }
    bool attach() { return P()->attach(nullptr, nullptr, &kGl, &host) == 1; }
    OstrelRuntimeUi* ui()
    {
        std::lock_guard<std::mutex> lk(oui_psx::lock());
        return oui_psx::model();
    }
    // The rows of a section, by key.
    std::vector<std::string> section(const char* name)
    {
        OstrelRuntimeUi* m = ui();
        std::vector<std::string> keys;
        for (int s = 0; s < m->section_count; ++s)
            if (std::strcmp(m->sections[s], name) == 0)
                for (int r = 0; r < ostrel_runtime_ui_section_item_count(m, s); ++r)
                    keys.push_back(ostrel_runtime_ui_section_item(m, s, r)->key);
        return keys;
    }
    const OstrelRuntimeUiItem* item(const char* key)
    {
        OstrelRuntimeUi* m = ui();
        for (int i = 0; i < m->config.item_count; ++i)
            if (std::strcmp(m->config.items[i].key, key) == 0)
                return &m->config.items[i];
        return nullptr;
    }
    // Walks to the row of key with the menu's inputs and activates it
    // (ACCEPT), or steps it (RIGHT, or LEFT for a negative direction).
    void activate(const char* key, int direction = 1, bool press = true)
    {
        int section = -1, row = -1;
        {
            std::lock_guard<std::mutex> lk(oui_psx::lock());
            OstrelRuntimeUi* m = oui_psx::model();
            for (int s = 0; s < m->section_count && section < 0; ++s)
                for (int r = 0; r < ostrel_runtime_ui_section_item_count(m, s); ++r)
                    if (std::strcmp(ostrel_runtime_ui_section_item(m, s, r)->key, key) == 0) {
                        section = s;
                        row = r;
                        break;
                    }
        }
        ASSERT_GE(section, 0) << key;
        ASSERT_TRUE(is_open());
        while (ui()->in_section)
            ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_BACK);
        while (ui()->section_index != section)
            ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_DOWN);
        ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_ACCEPT);
        for (int guard = 0; ui()->row_index != row && guard < 64; ++guard)
            ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_DOWN);
        ASSERT_EQ(ui()->row_index, row) << key;
        ostrel_ui_psx_menu_input(press ? OSTREL_RUNTIME_UI_INPUT_ACCEPT
                                 : direction < 0 ? OSTREL_RUNTIME_UI_INPUT_LEFT
                                                 : OSTREL_RUNTIME_UI_INPUT_RIGHT);
    }
    int value(const char* key)
    {
        int v = -99;
        ostrel_runtime_ui_current_value(ui(), item(key), &v);
        return v;
    }
    bool enabled(const char* key) { return ostrel_runtime_ui_item_enabled(ui(), item(key)) != 0; }
    bool is_open() { return P()->is_open(nullptr) != 0; }

    Fake fake;
    PsxMenuHost host{};
};

TEST_F(GameMenu, AttachRefusals)
{
    host.abi_version = 1;
    EXPECT_FALSE(attach());
    host.abi_version = 2;
    // Without a GL context nothing could draw it: the host's software menu
    // serves instead.
    EXPECT_EQ(P()->attach(nullptr, nullptr, nullptr, &host), 0);
    host.request_exit = nullptr;
    EXPECT_FALSE(attach());
    host.request_exit = h_request_exit;
    // Chosen by the host itself, a one-disc game keeps the host's menu.
    host.default_selection = 1;
    EXPECT_FALSE(attach());
    EXPECT_EQ(ui(), nullptr);
    fake.discs = 2;
    EXPECT_TRUE(attach());
    host.default_selection = 0;
    fake.discs = 1;
    EXPECT_TRUE(attach());
    EXPECT_TRUE(section("Disc") == std::vector<std::string>{"media.reinsert"});
    EXPECT_STREQ(P()->name, "ostrel-ui");
    EXPECT_EQ(P()->abi_version, 2);
}

TEST_F(GameMenu, RowsAndSectionsFollowTheHost)
{
    fake.discs = 3;
    fake.mounted = 2;
    ASSERT_TRUE(attach());
    OstrelRuntimeUi* m = ui();
    std::vector<std::string> sections(m->sections, m->sections + m->section_count);
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
    EXPECT_EQ(section("Disc"), (std::vector<std::string>{"media.disc", "media.insert", "media.reinsert"}));
    EXPECT_EQ(item("media.disc")->maximum, 3);
    EXPECT_EQ(item("graphics.renderer")->choice_count, 3);
    EXPECT_EQ(item("graphics.vsync")->choice_count, 3);
    P()->set_open(nullptr, 1);
    EXPECT_TRUE(is_open());
    EXPECT_STREQ(m->config.subtitle, "Mounted: Disc 2");
    EXPECT_EQ(value("media.disc"), 2);
    // The host's pause service asked is_open from inside set_paused: the
    // provider's lock was not held across the call.
    EXPECT_EQ(fake.paused_calls, 1);
    EXPECT_EQ(fake.reentered_open, 1);

    P()->detach(nullptr);
    host = make_host(false);
    fake.discs = 1;
    ASSERT_TRUE(attach());
    EXPECT_TRUE(section("Disc").empty());
    EXPECT_TRUE(section("Input").empty());
    EXPECT_EQ(item("display.window_scale"), nullptr);
    EXPECT_EQ(item("graphics.pgxp"), nullptr);
    ASSERT_NE(item("system.language"), nullptr);
}

TEST_F(GameMenu, RendererChangeAndQuickRestart)
{
    fake.video.renderer = 1;
    fake.video.render_thread = 1;
    ASSERT_TRUE(attach());
    P()->set_open(nullptr, 1);
    EXPECT_TRUE(enabled("graphics.render_thread"));
    EXPECT_TRUE(enabled("graphics.present_thread"));
    fake.video_apply_bits = 1;
    activate("graphics.renderer", -1, false);
    EXPECT_EQ(fake.video.renderer, 0);
    EXPECT_FALSE(enabled("graphics.render_thread"));
    EXPECT_FALSE(enabled("graphics.present_thread"));
    EXPECT_EQ(fake.exits, 0);
    P()->set_open(nullptr, 0);
    // The host closed the menu again from inside request_exit.
    EXPECT_EQ(fake.exits, 1);
    EXPECT_EQ(fake.last_exit, 2);
    EXPECT_EQ(fake.unpaused_calls, 1);
    // A setting that applies only with a restart: one quick restart at close.
    P()->set_open(nullptr, 1);
    activate("graphics.pgxp", 1, false);
    fake.session_set_rc = 2;
    activate("graphics.crt_filter", 1, false);
    EXPECT_EQ(fake.values[8], 1);
    P()->set_open(nullptr, 0);
    EXPECT_EQ(fake.exits, 2);
    // Nothing pending: closing asks for nothing.
    P()->set_open(nullptr, 1);
    P()->set_open(nullptr, 0);
    EXPECT_EQ(fake.exits, 2);
}

TEST_F(GameMenu, RestartNeedsTwoPresses)
{
    ASSERT_TRUE(attach());
    P()->set_open(nullptr, 1);
    activate("system.restart_game");
    EXPECT_EQ(fake.session_sets[5], 0);
    EXPECT_STREQ(ui()->status, "Press again to restart the game. Unsaved progre");
    activate("system.resume");  // any other action disarms
    EXPECT_FALSE(is_open());
    P()->set_open(nullptr, 1);
    activate("system.restart_game");
    P()->set_open(nullptr, 0);  // and so does closing
    P()->set_open(nullptr, 1);
    activate("system.restart_game");
    EXPECT_EQ(fake.session_sets[5], 0);
    activate("system.restart_game");
    EXPECT_EQ(fake.session_sets[5], 1);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(fake.last_exit, 2);
    EXPECT_EQ(fake.exits, 1);

    // Where the session cannot restart, the row is disabled and never acts.
    fake.restart_enabled = 0;
    P()->set_open(nullptr, 1);
    EXPECT_FALSE(enabled("system.restart_game"));
    activate("system.restart_game");
    activate("system.restart_game");
    EXPECT_EQ(fake.session_sets[5], 1);
    EXPECT_TRUE(is_open());
}

TEST_F(GameMenu, DiscsPauseAndNetplay)
{
    fake.discs = 2;
    fake.refuse_pause = 1;
    ASSERT_TRUE(attach());
    P()->set_open(nullptr, 1);
    EXPECT_STREQ(ui()->status, "Online: the game keeps running");
    activate("media.disc", 1, false);
    EXPECT_EQ(value("media.disc"), 2);
    fake.insert_rc = 3;
    activate("media.insert");
    EXPECT_EQ(fake.inserted, 2);
    EXPECT_STREQ(ui()->status, "Disc changes are unavailable in this game mode.");
    fake.insert_rc = 0;
    activate("media.insert");
    EXPECT_FALSE(is_open());
    // The refused pause is not undone at close.
    EXPECT_EQ(fake.unpaused_calls, 0);
    fake.netplay = 1;
    P()->set_open(nullptr, 1);
    EXPECT_FALSE(enabled("media.disc"));
    EXPECT_FALSE(enabled("media.insert"));
    EXPECT_TRUE(enabled("graphics.vsync"));
}

TEST_F(GameMenu, LanguageRow)
{
    ASSERT_TRUE(attach());
    P()->set_open(nullptr, 1);
    EXPECT_EQ(value("system.language"), 1);
    activate("system.language", 1, false);
    EXPECT_STREQ(launcher_i18n_language(), "es");
    EXPECT_EQ(value("system.language"), 2);
    launcher_i18n_set_language("en");
}

// SDL's own queue carries the events the way the host's loop gets them.
class GameMenuSdl : public GameMenu {
protected:
    void SetUp() override
    {
        GameMenu::SetUp();
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_TRUE(attach());
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        if (pad)
            SDL_GameControllerClose(pad);
        if (virtual_index >= 0)
            SDL_JoystickDetachVirtual(virtual_index);
        GameMenu::TearDown();
        SDL_Quit();
    }
    // Pushes one event and hands what SDL delivers to the provider; the
    // consumed answers of every delivered event of that type.
    std::vector<int> through_sdl(const SDL_Event& e)
    {
        SDL_Event copy = e;
        EXPECT_EQ(SDL_PushEvent(&copy), 1);
        return deliver(e.type);
    }
    std::vector<int> deliver(uint32_t type)
    {
        std::vector<int> out;
        SDL_Event got;
        while (SDL_PollEvent(&got))
            if (got.type == type)
                out.push_back(P()->event(nullptr, &got));
        return out;
    }
    int key(SDL_Keycode k, uint16_t mod = KMOD_NONE, bool repeat = false, bool down = true)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = k;
        e.key.keysym.mod = mod;
        const std::vector<int> r = through_sdl(e);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? -1 : r[0];
    }
    // A button of the virtual pad; the consumed answer of its event.
    int button(int b, bool down)
    {
        EXPECT_EQ(SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0), 0);
        SDL_GameControllerUpdate();
        const std::vector<int> r = deliver(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? -1 : r[0];
    }
    void open_virtual_pad()
    {
        virtual_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
        ASSERT_GE(virtual_index, 0) << SDL_GetError();
        pad = SDL_GameControllerOpen(virtual_index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        joy = SDL_GameControllerGetJoystick(pad);
        SDL_GameControllerUpdate();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    SDL_GameController* pad = nullptr;
    SDL_Joystick* joy = nullptr;
    int virtual_index = -1;
};

TEST_F(GameMenuSdl, KeyToggles)
{
    EXPECT_EQ(key(SDLK_a), 0);  // closed: the game gets it
    EXPECT_EQ(key(SDLK_F10, KMOD_LCTRL), 0);  // the host's mouse capture key
    EXPECT_FALSE(is_open());
    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(key(SDLK_F10, KMOD_NONE, true), 1);  // a held key does not toggle again
    EXPECT_TRUE(is_open());
    EXPECT_EQ(key(SDLK_l), 1);  // L alone, open: taken, nothing happens
    EXPECT_TRUE(is_open());
    EXPECT_EQ(key(SDLK_a), 1);  // unmapped, open: still taken
    EXPECT_EQ(key(SDLK_a, KMOD_NONE, false, false), 1);
    EXPECT_EQ(key(SDLK_l, KMOD_LCTRL), 1);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(key(SDLK_l), 0);
    EXPECT_EQ(key(SDLK_l, KMOD_RCTRL), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(key(SDLK_ESCAPE), 0);
    EXPECT_EQ(key(SDLK_a, KMOD_NONE, false, false), 0);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_EQ(through_sdl(motion), std::vector<int>{0});
}

TEST_F(GameMenuSdl, KeysDriveTheMenu)
{
    EXPECT_EQ(key(SDLK_F10), 1);
    OstrelRuntimeUi* m = ui();
    EXPECT_EQ(m->in_section, 0);
    EXPECT_EQ(key(SDLK_DOWN), 1);
    EXPECT_EQ(m->section_index, 1);
    EXPECT_EQ(key(SDLK_RETURN), 1);
    EXPECT_EQ(m->in_section, 1);
    EXPECT_EQ(key(SDLK_ESCAPE), 1);
    EXPECT_EQ(m->in_section, 0);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    EXPECT_EQ(through_sdl(wheel), std::vector<int>{1});
}

TEST_F(GameMenuSdl, VirtualPadBackAndLeftStickToggle)
{
    open_virtual_pad();
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, true), 0);  // closed: the game's
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, false), 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, true), 0);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 1);
    EXPECT_TRUE(is_open());
    // Back again while the stick stays pressed toggles again.
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, false), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, true), 1);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false), 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, false), 0);

    // Open, South enters the section and East goes back.
    ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_TOGGLE);
    ASSERT_TRUE(is_open());
    OstrelRuntimeUi* m = ui();
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true), 1);
    EXPECT_EQ(m->section_index, 1);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false), 1);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, true), 1);
    EXPECT_EQ(m->in_section, 1);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, false), 1);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_B, true), 1);
    EXPECT_EQ(m->in_section, 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_B, false), 1);
}

// Toggles posted from other threads while the frame loop handles events
// and asks whether the menu is open: each is worked off exactly once.
TEST_F(GameMenu, RequestsFromOtherThreadsAreEachConsumedOnce)
{
    ASSERT_TRUE(attach());
    constexpr int kThreads = 3, kEach = 200;
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        while (!stop) {
            P()->event(nullptr, &e);
            P()->is_open(nullptr);
            P()->draw(nullptr, 0, 0);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([] {
            for (int i = 0; i < kEach; ++i)
                ostrel_ui_psx_menu_input(OSTREL_RUNTIME_UI_INPUT_TOGGLE);
        });
    for (std::thread& t : posters)
        t.join();
    stop = true;
    loop.join();
    // Every toggle flipped the menu once: as many openings as closings.
    EXPECT_EQ(fake.paused_calls, kThreads * kEach / 2);
    EXPECT_EQ(fake.unpaused_calls, kThreads * kEach / 2);
    EXPECT_FALSE(is_open());
}

}  // namespace

namespace {

struct ModFake {
    std::vector<OstrelLauncherCModFeature> features;
    std::vector<std::string> sets;
};
ModFake* g_mods;

int m_count(void*) { return (int)g_mods->features.size(); }
int m_get(void*, int i, OstrelLauncherCModFeature* out)
{
    *out = g_mods->features[(size_t)i];
    return 1;
}
const OstrelLauncherCModProvider* mod_provider()
{
    static OstrelLauncherCModProvider p = [] {
        OstrelLauncherCModProvider m{};
        m.feature_count = m_count;
        m.feature_get = m_get;
        return m;
    }();
    return &p;
}
void h_game_info_mods(OstrelLauncherCGameInfo* info)
{
    info->num_renderers = 3;
    info->mods = mod_provider();
}
int h_mod_set(const char* package, const char* feature, const char* option, const char* value)
{
    g_mods->sets.push_back(std::string(package) + "/" + feature + (option ? "?" : "") + "=" + value);
    return 1;
}

OstrelLauncherCModFeature feature(const char* pkg, const char* id, const char* name, const char* desc, int enabled,
                                  int hidden = 0, int vsync_off = 0)
{
    OstrelLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.description, sizeof f.description, "%s", desc);
    f.enabled = enabled;
    f.hidden = hidden;
    f.forces_vsync_off = vsync_off;
    return f;
}

}  // namespace

// The mod rows: one per listed feature (a hidden one only while enabled,
// none without a package), the name or the id as label, a long text cut
// at a sentence; a change goes to the host at once and asks for one quick
// restart at close, unless it was undone; netplay disables the rows and a
// feature forcing vsync off disables the vsync row.
TEST_F(GameMenu, ModRowsFromTheGamesModProvider)
{
    ModFake mods;
    g_mods = &mods;
    const std::string long_text = std::string(60, 'a') + ". " + std::string(120, 'b') + " end.";
    mods.features = {feature("pkg.a", "wide", "Widescreen", "Wider.", 0),
                     feature("pkg.a", "secret", "Secret", "Hidden.", 0, 1),
                     feature("pkg.b", "fps", "", long_text.c_str(), 1, 1),
                     feature("", "orphan", "Orphan", "No package.", 1)};
    host.launcher_game_info = h_game_info_mods;
    host.mod_set = h_mod_set;
    ASSERT_TRUE(attach());
    EXPECT_EQ(section("Mods"), (std::vector<std::string>{"mods.0", "mods.1"}));
    EXPECT_STREQ(item("mods.0")->label, "Widescreen");
    EXPECT_STREQ(item("mods.1")->label, "fps") << "no name: the id";
    EXPECT_EQ(std::string(item("mods.1")->description),
              std::string(60, 'a') + ". Applies with a quick restart when the menu closes; unsaved progress is lost.");
    EXPECT_TRUE(enabled("graphics.vsync"));

    P()->set_open(nullptr, 1);
    ASSERT_TRUE(is_open());
    EXPECT_EQ(value("mods.0"), 0);
    EXPECT_EQ(value("mods.1"), 1);
    activate("mods.0", 1, false);
    EXPECT_EQ(value("mods.0"), 1);
    activate("mods.0", -1, false);
    EXPECT_EQ(mods.sets, (std::vector<std::string>{"pkg.a/wide=true", "pkg.a/wide=false"}));
    P()->set_open(nullptr, 0);
    EXPECT_EQ(fake.exits, 0) << "on and off again: no restart";

    mods.features[0].enabled = 1;  // the host saved it; the next opening shows it
    P()->set_open(nullptr, 1);
    EXPECT_EQ(value("mods.0"), 1);
    activate("mods.1", -1, false);
    P()->set_open(nullptr, 0);
    EXPECT_EQ(fake.exits, 1);
    EXPECT_EQ(fake.last_exit, 2) << "a quick restart";

    fake.netplay = 1;
    P()->set_open(nullptr, 1);
    EXPECT_FALSE(enabled("mods.0"));
    fake.netplay = 0;
    P()->set_open(nullptr, 0);
    P()->detach(nullptr);

    mods.features[2].forces_vsync_off = 1;
    ASSERT_TRUE(attach());
    EXPECT_FALSE(enabled("graphics.vsync")) << "an enabled feature forces vsync off";
    g_mods = nullptr;
}
