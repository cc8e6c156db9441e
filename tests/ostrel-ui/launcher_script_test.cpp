// The launcher script stepped frame by frame against a real model: waits,
// the end of a script, the 64-command cap, refusals that end the run, and
// commands that wait while a job owns the model; the card-tab, system-file
// and save-import commands and their refusal lines. With a window open, the
// input it synthesises is read back from SDL's own queue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "host/host_sdl_lib.h"
#include "launcher_model.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_start.h"
#include "launcher_platform.h"
#include "launcher_script.h"
#include "test_support.h"

namespace {

// Shared by the tests that need no extra game info set before init. g is static, so the address
// handed to launcher_model_init stays valid after the return, whether or not the model keeps it.
std::unique_ptr<LauncherModel> psx_model()
{
    std::unique_ptr<LauncherModel> m(new LauncherModel());
    static OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

// Frames stepped until the model's action is set (at most `limit`).
int frames_to_quit(const char* script, LauncherModel* m, int limit = 200)
{
    launcher_debug_init_script(script);
    for (int f = 1; f <= limit; ++f) {
        launcher_debug_step(nullptr, m);
        if (m->action != LNG_ACTION_NONE) return f;
    }
    return -1;
}

TEST(LauncherScript, WaitsEndsAndCaps)
{
    auto m = psx_model();
    // Frame 1 takes the wait, frames 2 and 3 pass, frame 4 runs quit.
    EXPECT_EQ(frames_to_quit("wait:2;quit", m.get()), 4) << "the wait, two waiting frames, then quit";
    m->action = LNG_ACTION_NONE;
    // Blanks and empty segments cost no frame: view is frame 1, player is frame 2, and frame 3
    // finds the script ended.
    EXPECT_EQ(frames_to_quit(" view:settings;;;  player:9;", m.get()), 3) << "an ended script quits";
    EXPECT_EQ(m->view, LNG_VIEW_SETTINGS);
    EXPECT_EQ(m->cfg_player, 7) << "clamped into 0..7";
    m->action = LNG_ACTION_NONE;

    // Six commands more than the cap. The first 64 take a frame each and the end is met in frame
    // 65; without the cap the count would be 71.
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "player:1;";
    EXPECT_EQ(frames_to_quit(seventy.c_str(), m.get()), 65) << "64 commands, then the end";
    m->action = LNG_ACTION_NONE;

    // An empty script is not an ended one: all 200 frames pass and the action stays unset.
    EXPECT_EQ(frames_to_quit("", m.get()), -1) << "no script, nothing happens";
    EXPECT_FALSE(launcher_debug_active());
}

// A host with two system files; it takes any path for "bios" and refuses
// the rest with the status it then reports.
struct SysFiles {
    std::string bios_path;
};
// Global because the callbacks ignore their context argument. Its value would carry over from one
// use to the next, so the test resets it before running a script.
SysFiles g_sys;
int sys_count(void*) { return 2; }
// Hands back whatever path sys_set stored last. The index is not checked, as sys_count promises
// just 0 and 1. The status of entry 1 is the text that the refusal line and system_file_error are
// expected to repeat.
int sys_get(void*, int i, OstrelLauncherCSystemFile* out)
{
    snprintf(out->id, sizeof out->id, "%s", i == 0 ? "bios" : "flash");
    snprintf(out->status, sizeof out->status, "%s", i == 0 ? "" : "Flash image not recognised");
    snprintf(out->path, sizeof out->path, "%s", i == 0 ? g_sys.bios_path.c_str() : "");
    return 1;
}
// 0 refuses and leaves the stored path alone; 1 accepts.
int sys_set(void*, const char* id, const char* path)
{
    if (strcmp(id, "bios") != 0) return 0;
    g_sys.bios_path = path;
    return 1;
}
const OstrelLauncherCSystemFiles kSysFiles = {nullptr, sys_count, sys_get, sys_set};

// The card tab, system files and the save import: what each command does
// to the model and the line it prints when refused.
TEST(LauncherScript, CardTabsSystemFilesAndSaveCommands)
{
    // Built by hand instead of through psx_model, because system_files has to be in the game info
    // before launcher_model_init sees it.
    std::unique_ptr<LauncherModel> m(new LauncherModel());
    static OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.system_files = &kSysFiles;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    g_sys = SysFiles();
    testing::internal::CaptureStderr();
    // Eight commands and the quit, one frame each, so 9. A refused command still uses its frame
    // but does not end the run here, unlike a refused play or netplay command.
    EXPECT_EQ(frames_to_quit("cardtab:1;system-file:bios|/roms/b.bin;system-file:flash|/x;system-file:|/x;"
                             "system-file:nobar;import-save-review;import-save-file:1;import-save-source:3;quit",
                             m.get()),
              9);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
    EXPECT_EQ(g_sys.bios_path, "/roms/b.bin");
    EXPECT_NE(err.find("[dbg] System file refused: Flash image not recognised\n"), std::string::npos) << err;
    EXPECT_STREQ(m->system_file_error, "Flash image not recognised");
    // Every command must be recognised, so the refusals checked here come from the commands
    // themselves and not from a misspelt name.
    EXPECT_EQ(err.find("unknown command"), std::string::npos) << err;
    size_t invalid = 0;
    // Resuming one character past the last hit finds the next occurrence; searching from the hit
    // itself would return the same position forever.
    for (size_t at = err.find("[dbg] Invalid system-file selection\n"); at != std::string::npos;
         at = err.find("[dbg] Invalid system-file selection\n", at + 1))
        ++invalid;
    EXPECT_EQ(invalid, 2u) << "an empty id and a missing bar";
    // No converter and no sources here: the save commands are refused.
    EXPECT_NE(err.find("[dbg] Save import review refused\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] Save file selection refused\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] Save source selection refused\n"), std::string::npos) << err;
    launcher_model_release(m.get());
}

// The capture commands start the model's captures; each stops the other
// kinds, and tab: picks the player tab within the tabs there are.
TEST(LauncherScript, CaptureAndTabCommands)
{
    auto m = psx_model();
    LauncherModel* p = m.get();
    // The model is given a pointer to this array, and the count set with it must match its length.
    static const char* const kActions[2] = {"Rewind", "Fast-forward"};
    p->assist_binding_labels = kActions;
    p->assist_binding_count = 2;
    p->player_count = 4;
    struct Case {
        const char* command;
        // The capture state expected after the command. pad and assist are compared just when
        // capturing is true, so their values in the caphk row have no effect.
        bool capturing, pad, assist, hotkey;
        // btn is compared just while capturing. A slot of -1 means the slot is not compared, as
        // for capassist.
        int btn, slot;
    } const cases[] = {
        {"capbtn:6", true, false, false, false, 6, 0},  {"cappad:9,1", true, true, false, false, 9, 1},
        {"cappad:9", true, true, false, false, 9, 0},   {"caphk:4", false, false, false, true, -1, -1},
        {"capassist:1,1", true, true, true, false, 1, -1},
    };
    // All rows run on one model, so their order matters: each row also shows that the capture
    // started by the row before has given way. The cappad:9 row follows cappad:9,1 and expects
    // slot 0, so a left-out slot is not inherited from the earlier command.
    for (const Case& c : cases) {
        launcher_debug_init_script(c.command);
        launcher_debug_step(nullptr, p);
        EXPECT_EQ((bool)p->capturing, c.capturing) << c.command;
        EXPECT_EQ((bool)p->hk_capturing, c.hotkey) << c.command;
        if (c.capturing) {
            EXPECT_EQ((bool)p->capture_pad, c.pad) << c.command;
            EXPECT_EQ((bool)p->capture_assist, c.assist) << c.command;
            EXPECT_EQ(p->capture_btn, c.btn) << c.command;
        }
        if (c.slot >= 0) EXPECT_EQ(p->capture_slot, c.slot) << c.command;
    }
    // The capassist row ended the hotkey capture, yet the index chosen by caphk:4 is still there.
    EXPECT_EQ(p->capture_hk, 4);
    launcher_debug_init_script("tab:2");
    launcher_debug_step(nullptr, p);
    EXPECT_EQ(p->player_tab, 2);

    // start: picks the start-from entry; what a launch then hands over
    // follows the pick, and a bad index goes back to power-on.
    p->has_start_from = 1;
    // One entry of each kind: a state known by its slot, and a replay known by its path with slot
    // -1.
    LauncherStartEntry e[2]{};
    e[0].kind = LNG_START_STATE;
    e[0].slot = 7;
    e[1].kind = LNG_START_REPLAY;
    e[1].slot = -1;
    snprintf(e[1].path, sizeof e[1].path, "/x/G-boot.psxrpl");
    launcher_model_set_start_entries(p, e, 2, nullptr);
    struct Pick {
        const char* command;
        // The handover value is 1 for the state entry, 2 for the replay entry and 0 for power-on.
        // The slot is compared just for 1, and the path just where the row names one.
        int handover, slot;
        const char* path;
    } const picks[] = {
        {"start:0", 1, 7, nullptr}, {"start:1", 2, -1, "/x/G-boot.psxrpl"}, {"start:9", 0, -1, nullptr}};
    for (const Pick& k : picks) {
        launcher_debug_init_script(k.command);
        launcher_debug_step(nullptr, p);
        // Set afresh for each pick, so a value left by the pick before cannot satisfy the checks.
        int slot = -1;
        const char* path = nullptr;
        EXPECT_EQ(launcher_model_start_handover(p, &slot, &path), k.handover) << k.command;
        if (k.handover == 1) EXPECT_EQ(slot, k.slot) << k.command;
        if (k.path) EXPECT_STREQ(path, k.path) << k.command;
    }
}

TEST(LauncherScript, RefusalsEndTheRun)
{
    auto m = psx_model();
    testing::internal::CaptureStderr();
    // The refusal sets an action in frame 1, so the wait:5 behind it is not reached.
    EXPECT_EQ(frames_to_quit("netplay:host;wait:5", m.get()), 1);
    m->action = LNG_ACTION_NONE;
    // Handlers outlive a single test, so the play handler is cleared here rather than assumed to
    // be unset.
    launcher_debug_set_play_handler(nullptr);
    EXPECT_EQ(frames_to_quit("play;wait:5", m.get()), 1);
    m->action = LNG_ACTION_NONE;
    // An unknown command or view name is skipped at the cost of one frame, and the script goes on
    // to its quit in frame 3.
    EXPECT_EQ(frames_to_quit("bogus:1;view:nowhere;quit", m.get()), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dbg] netplay command refused: netplay:host\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] Play refused by the normal launch gate\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] unknown command: bogus:1\n"), std::string::npos) << err;
    EXPECT_EQ(m->view, LNG_VIEW_DASHBOARD) << "an unknown view changes nothing";
}

int g_netplay_calls;
// Returns 0, meaning not yet, on the first two calls and 1, meaning done, on the third. The
// counter has to be zeroed before each use.
int netplay_later(LauncherModel*, const char*) { return ++g_netplay_calls < 3 ? 0 : 1; }

TEST(LauncherScript, NotYetRetriesNextFrame)
{
    auto m = psx_model();
    launcher_debug_set_netplay_handler(netplay_later);
    g_netplay_calls = 0;
    // The same command is called again in frames 1, 2 and 3; frame 4 finds the script ended and
    // quits.
    EXPECT_EQ(frames_to_quit("netplay:join", m.get()), 4) << "two retries, done, then the end";
    EXPECT_EQ(g_netplay_calls, 3);
    // Put back because later tests in this process would otherwise run with this handler.
    launcher_debug_set_netplay_handler(nullptr);
}

TEST(LauncherScript, WithoutAModelOnlyWindowCommandsRun)
{
    auto m = psx_model();
    launcher_debug_init_script("wait:1;view:mods;quit");
    EXPECT_FALSE(launcher_debug_step_pending(nullptr));  // takes the wait
    EXPECT_FALSE(launcher_debug_step_pending(nullptr));  // waits
    // Repeated calls must neither run the view command nor drop it, since the next step with a
    // model has to find it first in the queue.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(launcher_debug_step_pending(nullptr)) << "view: stays queued";
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->view, LNG_VIEW_MODS);
    EXPECT_TRUE(launcher_debug_step_pending(nullptr)) << "quit runs without a model";
}

// Stands in for a successful Play: it sets the launch action at once and returns 1, so the command
// is not retried.
int launch_now(LauncherModel* m)
{
    m->action = LNG_ACTION_LAUNCH;
    return 1;
}

TEST(LauncherScript, ALaunchSkipsTheWaitForTheMatchAndResumes)
{
    auto m = psx_model();
    launcher_debug_set_play_handler(launch_now);
    launcher_debug_init_script("play;netplay:wait-start;view:credits");
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    // The next launcher start keeps its place; the match wait was skipped.
    setenv("LNG_SCRIPT", "quit", 1);
    launcher_debug_init();
    auto m2 = psx_model();
    launcher_debug_step(nullptr, m2.get());
    // Reached in m2's first step, so skipping netplay:wait-start cost no frame of its own.
    EXPECT_EQ(m2->view, LNG_VIEW_CREDITS);
    EXPECT_EQ(m2->action, LNG_ACTION_NONE);
    // Without a launch every start reloads the variable.
    launcher_debug_init();
    launcher_debug_step(nullptr, m2.get());
    EXPECT_EQ(m2->action, LNG_ACTION_QUIT);
    unsetenv("LNG_SCRIPT");
    launcher_debug_set_play_handler(nullptr);
}

std::vector<std::string> g_attached;
// Accepts everything and records slot, kind, read-only flag and path as one line, so a command
// turned down earlier shows up as a missing line.
int attach(void*, unsigned slot, const OstrelLauncherCPeripheralConfig* c, char*, size_t)
{
    g_attached.push_back(std::to_string(slot) + " " + std::to_string(c->kind) + " " + std::to_string(c->read_only) +
                         " " + c->image_path);
    return 1;
}

TEST(LauncherScript, PeripheralCommandsAreChecked)
{
    auto m = psx_model();
    OstrelLauncherCPeripheralKind kinds[2] = {};
    // Kind 1 demands an image and kind 0 does not, which makes the empty path in the second
    // command an error.
    kinds[1].needs_image = 1;
    OstrelLauncherCPeripheral devs[1] = {};
    devs[0].kinds = kinds;
    devs[0].num_kinds = 2;
    m->peripherals = devs;
    m->num_peripherals = 1;
    m->peripheral_apply_cb = attach;
    g_attached.clear();
    testing::internal::CaptureStderr();
    const std::string long_path(1100, 'p');
    // Just the first command is valid, and its path keeps the space. The others fail on a missing
    // image, device 1 of a single device, a read-only flag of 2, a flag that is no number, and an
    // overlong path. Six commands and the quit make 7 frames.
    EXPECT_EQ(frames_to_quit(("peripheral:0,1,1,/img/a b.bin;peripheral:0,1,0,;peripheral:1,0,0,x;"
                              "peripheral:0,0,2,x;peripheral:0,0,x,y;peripheral:0,0,0," + long_path + ";quit")
                                 .c_str(),
                             m.get()),
              7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_attached, (std::vector<std::string>{"0 1 1 /img/a b.bin"}));
    EXPECT_NE(err.find("[dbg] peripheral: Select a valid device and image first.\n"), std::string::npos) << err;
    // kinds and devs are declared after m and so are destroyed before it; clearing the pointer
    // keeps the model from holding a dangling one.
    m->peripherals = nullptr;
    m->num_peripherals = 0;
}

// ---- synthesised input, on SDL's offscreen driver ---------------------------

std::vector<SDL_Event> drain()
{
    std::vector<SDL_Event> out;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PollEvent(&e))
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT || e.type == SDL_MOUSEMOTION ||
            e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_CONTROLLERBUTTONDOWN ||
            e.type == SDL_CONTROLLERBUTTONUP || e.type == SDL_CONTROLLERAXISMOTION)
            out.push_back(e);
    return out;
}

TEST(LauncherScriptInput, EventsReachSdlsQueue)
{
    unsetenv("DISPLAY");
    // Has to be set before the platform is opened, as SDL reads the driver name when video starts.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("LNG_FORCE_USABLE_BOUNDS");
    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "script-input", 640, 480));
    // Throws away any input queued while the window opened, so the later drain holds just what the
    // script made.
    drain();
    auto m = psx_model();
    const Uint32 id = SDL_GetWindowID(p.window);
    // 33 bytes: the euro sign straddles the 31-byte end of the first event.
    const std::string text = "caf\xc3\xa9 " + std::string(24, 'x') + "\xe2\x82\xac";
    launcher_debug_init_script(("key:F10;key:nonsense;click:10,20;click:1,2,7;click:3,4,5;text:" + text +
                                ";padbutton:3;padbutton:32;padaxis:1,-300;padaxis:6,1;size:700x500")
                                   .c_str());
    testing::internal::CaptureStderr();
    // One step for each of the 11 commands. A twelfth would meet the end of the script.
    for (int i = 0; i < 11; ++i) launcher_debug_step(&p, m.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dbg] unknown key: nonsense\n"), std::string::npos) << err;
    const auto ev = drain();
    std::vector<std::string> seen;
    std::string texts;
    for (const SDL_Event& e : ev) {
        char line[96];
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // The last number is 1 when the event names this window.
            snprintf(line, sizeof line, "key%s %s %d", e.type == SDL_KEYDOWN ? "down" : "up",
                     SDL_GetKeyName(e.key.keysym.sym), e.key.windowID == id);
            break;
        case SDL_MOUSEMOTION:
            snprintf(line, sizeof line, "move %d,%d", e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            snprintf(line, sizeof line, "button%s %d at %d,%d clicks %d", e.type == SDL_MOUSEBUTTONDOWN ? "down" : "up",
                     e.button.button, e.button.x, e.button.y, e.button.clicks);
            break;
        case SDL_TEXTINPUT:
            // Joined again so that the whole text can be compared, as the list holds just the
            // lengths.
            texts += e.text.text;
            snprintf(line, sizeof line, "text %zu", strlen(e.text.text));
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            snprintf(line, sizeof line, "pad%s %d on %d", e.type == SDL_CONTROLLERBUTTONDOWN ? "down" : "up",
                     e.cbutton.button, e.cbutton.which);
            break;
        // Axis motion is the one type drain lets through that has no case above.
        default:
            snprintf(line, sizeof line, "axis %d %d on %d", e.caxis.axis, e.caxis.value, e.caxis.which);
        }
        seen.push_back(line);
    }
    // Each click: the warp's motion, the pushed motion, down and up; a
    // button of 7 clicks nothing.
    const std::vector<std::string> want = {
        "keydown F10 1", "keyup F10 1", "move 10,20", "move 10,20", "buttondown 1 at 10,20 clicks 1",
        "buttonup 1 at 10,20 clicks 1", "move 3,4", "move 3,4", "buttondown 5 at 3,4 clicks 1",
        "buttonup 5 at 3,4 clicks 1", "text 30", "text 3",
        "paddown 3 on 42", "padup 3 on 42", "axis 1 -300 on 42"};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(texts, text) << "split at a character boundary, nothing lost";
    // The window opened at 640 by 480, so these values can come just from the size command, the
    // last of the eleven.
    EXPECT_EQ(p.logical_w, 700);
    EXPECT_EQ(p.logical_h, 500);
    launcher_platform_close(&p);
}

}  // namespace
