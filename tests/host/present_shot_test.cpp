// Screenshot requests: a name that could not be created inside the
// screenshot folder is refused when asked for, never queued.
#include <gtest/gtest.h>

#include <string>

#include "host/present_shot.h"

namespace {

TEST(PresentShot, NamesOutsideTheFolderAreRefusedBeforeTheyAreQueued)
{
    const std::string long_ok(511, 'a'), too_long(512, 'a');
    const struct {
        std::string name;
        bool queued;
    } cases[] = {
        {"shot.png", true},
        {"run/shot 1.png", true},
        {"caf\xC3\xA9 \"q\".png", true},
        {long_ok, true},
        {too_long, false},
        {"", false},
        {"/tmp/shot.png", false},
        {"../shot.png", false},
        {"run/../../shot.png", false},
        {"run//shot.png", false},
        {"./shot.png", false},
        {"run/", false},
    };
    for (const auto& c : cases) {
        char taken[600] = {};
        while (present_shot_take(taken, sizeof taken)) {
        }
        const uint64_t ticket = present_shot_request(c.name.c_str());
        EXPECT_EQ(ticket != 0, c.queued) << c.name;
        EXPECT_EQ(present_shot_pending(), c.queued ? 1 : 0) << c.name;
        if (c.queued) {
            ASSERT_EQ(present_shot_take(taken, sizeof taken), 1);
            EXPECT_EQ(std::string(taken), c.name);
            present_shot_done(1);
        }
    }
    EXPECT_EQ(present_shot_request(nullptr), 0u);
    // Without a presenter that serves them (headless, Vulkan) none is queued.
    ASSERT_NE(present_shot_request("later.png"), 0u);
    present_shot_set_available(0);
    EXPECT_EQ(present_shot_pending(), 0);
    EXPECT_EQ(present_shot_request("shot.png"), 0u);
    EXPECT_EQ(present_shot_pending(), 0);
    present_shot_set_available(1);
    EXPECT_NE(present_shot_request("shot.png"), 0u);
}

}  // namespace
