// The render option commands through a real owner mailbox: a table of
// inputs and the normalised values they read back, arguments that only
// report, the bloom number reader's quoted and out-of-range cases, and the
// command that writes no reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "debug_request.h"
#include "debug/debug_server_commands.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// The rows run in order and share the option state, so a row may depend on the ones before it. The
// aniso 64 row reads back mode 1 because the row above set it, and mode 0 then keeps the clamped
// aniso of 16. Reordering the rows changes the expected values.
TEST(RenderOptions, InputsReadBackNormalised)
{
    struct Case {
        const char* request;
        const char* want;  // a part of the reply
    } cases[] = {
        {R"({"cmd":"post_aa","mode":2})", "\"mode\":2,"},
        {R"({"cmd":"post_aa","mode":-3})", "\"mode\":2,"},  // only reports
        {R"({"cmd":"post_aa","mode":5})", "\"mode\":0,"},
        {R"({"cmd":"dithering","mode":2})", "\"mode\":2}"},
        {R"({"cmd":"dithering","mode":3})", "\"mode\":0}"},
        {R"({"cmd":"dithering","mode":1})", "\"mode\":1}"},
        {R"({"cmd":"texture_lod","mode":1,"aniso":4})", "\"mode\":1,\"aniso\":4}"},
        {R"({"cmd":"texture_lod","aniso":64})", "\"mode\":1,\"aniso\":16}"},
        {R"({"cmd":"texture_lod","mode":0})", "\"mode\":0,\"aniso\":16}"},
        {R"({"cmd":"texture_lod","aniso":0})", "\"mode\":0,\"aniso\":1}"},
        {R"({"cmd":"texture_filter","mode":2})", "\"mode\":1}"},  // the software renderer: on or off
        {R"({"cmd":"texture_filter","mode":0})", "\"mode\":0}"},
        {R"({"cmd":"accurate_blending","on":7})", "\"on\":1}"},
        {R"({"cmd":"accurate_blending","on":0})", "\"on\":0}"},
        {R"({"cmd":"gl_ws_ablate","mode":3})", "\"mode\":3}"},
        {R"({"cmd":"gl_ws_ablate","mode":9})", "\"mode\":0}"},
        {R"({"cmd":"gl_wide_fast","on":1})", "\"on\":1}"},
        {R"({"cmd":"gl_texwin_batch","on":0})", "\"on\":0}"},
        {R"({"cmd":"gl_texwin_batch","on":3})", "\"on\":1}"},
        {R"({"cmd":"fmv_chroma","on":1})", "\"on\":1,"},
        {R"({"cmd":"bloom","strength":1.5,"threshold":0.25})", "\"strength\":1.500,\"threshold\":0.250,"},
        {R"({"cmd":"bloom","strength":3})", "\"strength\":1.500,"},      // outside 0..2: unchanged
        {R"({"cmd":"bloom","threshold":0})", "\"threshold\":0.250,"},    // not above 0: unchanged
        {R"({"cmd":"bloom","strength":"1.2"})", "\"strength\":0.000,"},  // quoted reads as 0
    };
    for (const Case& c : cases) {
        const std::string r = run(c.request);
        EXPECT_NE(r.find(c.want), std::string::npos) << c.request << " -> " << r;
        // Searching backwards from position 0 makes this a prefix test. A request without an id is
        // answered with id 0.
        EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,", 0), 0u) << r;
    }
    run(R"({"cmd":"bloom","time":1})");
    EXPECT_NE(run(R"({"cmd":"bloom"})").find("\"timed\":0,"), std::string::npos) << "no pass ran between";
    EXPECT_NE(run(R"({"cmd":"post_shader"})").find("\"loaded\":0,"), std::string::npos);
    EXPECT_EQ(run(R"({"cmd":"synth_recurse","id":3})"), "");
}

// A client names chain files inside the working folder only.
TEST(RenderOptions, AChainPathLeavingTheWorkingFolderIsRefused)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("render_opts_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "inside");
    // This link leads out of the folder although the path through it contains no dots, so the
    // check has to resolve links to refuse out/hostname. The link named here points back inside
    // and must stay usable.
    std::filesystem::create_symlink("/etc", dir / "out");
    std::filesystem::create_symlink(dir / "inside", dir / "here");
    char old[4096];
    // The working folder belongs to the whole process, so the old one is saved for the tests that
    // follow.
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The flag ok means only that the path is not refused as a bad path. A file such as
    // missing.pfx does not exist, so its request may still fail with another error.
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"/etc/hostname", false}, {"../x.pfx", false},     {"inside/../x.pfx", false}, {"./x.pfx", false},
        {"out/hostname", false},  {"missing.pfx", true},   {"inside/none.pfx", true},  {"here/none.pfx", true},
    };
    for (const Case& c : cases) {
        const std::string r = run(std::string(R"({"cmd":"post_shader","path":")") + c.path + "\"}");
        EXPECT_EQ(r.find("\"error\":\"bad path\"") == std::string::npos, c.ok) << c.path << " -> " << r;
    }
    // Leaves the folder before it is deleted.
    ASSERT_EQ(chdir(old), 0);
    // remove_all deletes a symbolic link itself and does not follow it, so the link to /etc goes
    // and its target is untouched.
    std::filesystem::remove_all(dir);
}

}  // namespace
