// The widescreen probe commands through a real owner mailbox: their
// refusals, the values they report after switching, the far-depth
// statistics starting again after each read, and replies Python's json
// accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_video.h"
#include "geometry/gte_projection_ext.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

int s_aspects;
int fake_aspect(int num, int den, int)
{
    ++s_aspects;
    return num * 3 >= den * 4 && num <= 99 && den >= 1 && den <= 99;
}

TEST(WsCommands, RefusalsAndReports)
{
    struct Case {
        const char* request;
        const char* want;
    } cases[] = {
        {R"({"cmd":"ws_margin","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}"},
        {R"({"cmd":"ws_margin","value":-1})", "\"override\":-1,"},
        {R"({"cmd":"ws_hud_mode","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}"},
        {R"({"cmd":"ws_hud_mode","tag_rects":5})", "\"tag_rects\":1}"},
        {R"({"cmd":"ws_dome"})", "\"on\":1,\"num\":16,\"den\":9}"},
        {R"({"cmd":"ws_aspect","id":1,"num":0,"den":3})", "\"error\":\"need num>0 den>0 (4 3 = squash off)\""},
        {R"({"cmd":"ws_aspect","num":4,"den":3})", "\"num\":4,\"den\":3}"},
        {R"({"cmd":"ws_aspect_cone_site","id":1})", "\"error\":\"missing address\""},
        {R"({"cmd":"ws_aspect_cone_site","address":"80012345"})", "\"error\":\"aspect-cone site not configured\""},
        {R"({"cmd":"display_aspect","num":3,"den":4})", "\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\""},
        {R"({"cmd":"display_aspect","num":16,"den":9,"adaptive":3})", "\"num\":16,\"den\":9,\"adaptive\":1}"},
    };
    const DebugVideoControls c = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fake_aspect};
    debug_server_set_video_controls(&c);
    for (const Case& k : cases) {
        const std::string r = run(k.request);
        expect_json(r);
        EXPECT_NE(r.find(k.want), std::string::npos) << k.request << " -> " << r;
    }
    EXPECT_EQ(s_aspects, 2);
    debug_server_set_video_controls(nullptr);
    expect_json(run(R"({"cmd":"ws_tag_stats"})"));
    const std::string groups = run(R"({"cmd":"ws_ui_groups","id":4})");
    expect_json(groups);
    EXPECT_EQ(groups.rfind("{\"id\":4,\"ok\":true,\"active\":", 0), 0u) << groups;
    EXPECT_TRUE(has(groups, "\"items\":[")) << groups;
    expect_json(run(R"({"cmd":"ws_dome_probe","on":1,"thr":100})"));
}

TEST(WsCommands, FarThresholdReportsAndStartsAgain)
{
    std::string r = run(R"({"cmd":"ws_far_threshold","t":-5})");
    EXPECT_NE(r.find("\"threshold\":-5,"), std::string::npos) << r;
    r = run(R"({"cmd":"ws_far_threshold"})");
    EXPECT_NE(r.find("\"threshold\":-5,"), std::string::npos) << "no t: only reports: " << r;
    EXPECT_NE(r.find("\"sz_n\":0,"), std::string::npos) << r;
}

}  // namespace
