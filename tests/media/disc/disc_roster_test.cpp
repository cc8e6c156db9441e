// The disc set logic: which set position a picked path is, which discs
// this program boots, serial keys and the wrong-disc sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/disc_roster.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

TEST(DiscRoster, IndexByKeyThenByUniqueStem)
{
    const DiscRoster roster = {"/games/set/Game (Disc 1).cue", "/games/set/Game (Disc 2).cue"};
    EXPECT_EQ(disc_roster_index(roster, "/games/set/Game (Disc 2).bin"), 1);  // same key, other extension
    EXPECT_EQ(disc_roster_index(roster, "/elsewhere/game (disc 2).CUE"), 1);   // stem only
    EXPECT_EQ(disc_roster_index(roster, "/elsewhere/other.cue"), -1);
    EXPECT_EQ(disc_roster_index(roster, ""), -1);

    const DiscRoster twins = {"/a/Game.cue", "/b/Game.cue"};
    EXPECT_EQ(disc_roster_index(twins, "/c/Game.cue"), -1);  // ambiguous stem never picks
    EXPECT_EQ(disc_roster_index(twins, "/b/Game.cue"), 1);
}

TEST(DiscRoster, SelectionAndProgramDiscs)
{
    const DiscRoster one = {"/g/d1.cue"};
    EXPECT_EQ(disc_roster_selected(one, 1, "/x/p.cue"), fs::path("/x/p.cue"));
    const DiscRoster set = {"/g/d1.cue", "/g/d2.cue", "/g/d3.cue"};
    EXPECT_EQ(disc_roster_selected(set, 2, "/g/d1.cue"), fs::path("/g/d2.cue"));
    EXPECT_EQ(disc_roster_selected(set, 2, "/g/d2.bin"), fs::path("/g/d2.bin"));  // keeps its form
    EXPECT_EQ(disc_roster_selected(set, 0, "/g/d1.cue"), fs::path("/g/d1.cue"));
    EXPECT_EQ(disc_roster_selected(set, 4, "/g/d1.cue"), fs::path("/g/d1.cue"));

    const std::vector<int> program = {3, 1};
    EXPECT_EQ(disc_roster_program_subset(set, program), (DiscRoster{"/g/d3.cue", "/g/d1.cue"}));
    EXPECT_EQ(disc_roster_program_subset(set, {}), set);
    EXPECT_TRUE(disc_roster_program_owns({}, 2));
    EXPECT_FALSE(disc_roster_program_owns(program, 2));
    EXPECT_TRUE(disc_roster_program_foreign(set, program, "/g/d2.cue"));
    EXPECT_FALSE(disc_roster_program_foreign(set, program, "/g/d3.cue"));
    EXPECT_FALSE(disc_roster_program_foreign(set, program, "/other.cue"));
    EXPECT_EQ(disc_roster_program_set_position(program, 1), 3);
    EXPECT_EQ(disc_roster_program_set_position(program, 5), 3);
    EXPECT_EQ(disc_roster_program_set_position({}, 1), 0);

    const std::vector<std::string> serials = {"SLUS-00001", "SLUS-00002", ""};
    EXPECT_EQ(disc_roster_expected_serial(set, serials, program, "/g/d2.cue", "FALLBACK"), "FALLBACK");
    EXPECT_EQ(disc_roster_expected_serial(set, serials, program, "/g/d1.cue", "FALLBACK"), "SLUS-00001");
    EXPECT_EQ(disc_roster_expected_serial(set, serials, program, "/g/d3.cue", "FALLBACK"), "");
    EXPECT_EQ(disc_roster_expected_serial(set, serials, program, "/other.cue", "FALLBACK"), "");
    EXPECT_EQ(disc_roster_expected_serial(set, {}, program, "/other.cue", "FALLBACK"), "FALLBACK");
}

TEST(DiscRoster, SerialKeys)
{
    struct Case {
        const char* in;
        const char* key;
    };
    for (const Case& c : std::vector<Case>{{"SLUS_091.73;1", "SLUS-09173"},
                                           {"slus-09173", "SLUS-09173"},
                                           {"SLUS 09173 A", "SLUS-09173"},
                                           {"SLUSX09173", "SLUS-09173"},  // territory prefix: fifth letter dropped
                                           {"ABCDX09173", "ABCDX09173"},  // no prefix: kept, not in shape
                                           {"ABC-1", "ABC-1"},
                                           {"odd serial", "ODD SERIAL"},
                                           {"", ""}})
        EXPECT_EQ(disc_roster_serial_key(c.in), c.key) << c.in;
}

TEST(DiscRoster, JudgementListAndSentence)
{
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001", ""}, 2, "SLUS-00001"), DiscSetSerial::NotJudged);
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001"}, 2, "SLUS-00001"), DiscSetSerial::NotJudged);
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001", "SLUS-00002"}, 2, ""), DiscSetSerial::NotListed);
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001", "SLUS-00002"}, 2, "slus_000.02;1"), DiscSetSerial::Listed);
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001", "SLUS-00002"}, 2, "SLES-00002"), DiscSetSerial::NotListed);
    EXPECT_EQ(disc_roster_judge_serial({}, 0, "X"), DiscSetSerial::NotJudged);

    const DiscRoster set = {"/g/d1.cue", "/g/d2.cue"};
    const std::vector<std::string> serials = {"SLUS-00001", "SLUS-00002"};
    EXPECT_EQ(disc_roster_outside_list(set, serials, "/x/y.cue", false, true, "SLUS-00009"), DiscSetSerial::NotListed);
    EXPECT_EQ(disc_roster_outside_list(set, serials, "/x/y.cue", true, true, "SLUS-00009"), DiscSetSerial::NotJudged);
    EXPECT_EQ(disc_roster_outside_list(set, serials, "/x/y.cue", false, false, ""), DiscSetSerial::NotJudged);
    EXPECT_EQ(disc_roster_outside_list(set, serials, "/g/d1.cue", false, true, "X"), DiscSetSerial::NotJudged);
    EXPECT_TRUE(disc_roster_wrong_disc(DiscSetSerial::NotListed));
    EXPECT_FALSE(disc_roster_wrong_disc(DiscSetSerial::NotJudged));

    EXPECT_EQ(disc_roster_serial_list({"SLUS_091.73", "", "odd serial"}), "SLUS-09173, odd serial");
    EXPECT_EQ(disc_roster_serial_list({"", ""}), "");

    EXPECT_EQ(disc_roster_wrong_disc_sentence("", ""), "");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("", "SLUS-09173"),
              "No serial was found on this disc. This build needs SLUS-09173.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLES-00001", ""),
              "This disc is SLES-00001. This build is made for another disc.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLES-00001", "SLUS-09173"),
              "This disc is SLES-00001. This build needs SLUS-09173.");
}
