// Cue sheets as dumping tools write them, and malformed ones with the
// exact message each malformed line gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image_test_util.h"
#include "ostrel_image/cue_sheet.h"

namespace {

using namespace ostrel_image;
using imgtest::TempDir;
namespace fs = std::filesystem;

struct TrackWant {
    int number;
    bool audio;
    size_t file;
    uint32_t index01;
    int index00;  // -1: absent
    uint32_t pregap;
    uint32_t postgap;
    uint32_t sector_size;
};

struct FormCase {
    const char* label;
    std::string text;
    std::vector<std::string> files;  // names as written
    std::vector<TrackWant> tracks;
};

std::vector<FormCase> forms() {
    return {
        {"one bin with a data and an audio track",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 10:00:00\n    INDEX 01 10:02:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 0, 45150, 45000, 0, 0, 2352}}},
        {"one file per track, pregap as INDEX 00 of the next file",
         "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
         "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
         {"Game (Track 1).bin", "Game (Track 2).bin", "Game (Track 3).bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 1, 150, 0, 0, 0, 2352}, {3, true, 2, 150, 0, 0, 0, 2352}}},
        {"PREGAP gap before an audio track",
         "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
         {"a.bin", "b.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 1, 0, -1, 150, 0, 2352}}},
        {"ISO wrapped as MODE1/2048",
         "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
         {"game.iso"},
         {{1, false, 0, 0, -1, 0, 0, 2048}}},
        {"MOTOROLA audio file, unquoted names",
         "FILE data.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE music.raw MOTOROLA\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         {"data.bin", "music.raw"},
         {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 1, 0, -1, 0, 0, 2352}}},
        {"CRLF line ends",
         "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}}},
        {"UTF-8 byte order mark before FILE",
         "\xEF\xBB\xBF" "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}}},
        {"lower-case keywords, tabs, and lines the parser ignores",
         "REM GENRE Game\nCATALOG 0000000000000\nPERFORMER \"Someone\"\nTITLE \"A Game\"\n"
         "file\t\"game.bin\"\tbinary\n\ttrack 01 mode2/2352\n\t\tflags DCP\n\t\tindex 01 00:00:00\n"
         "\ttrack 02 audio\n\t\tISRC ABCDE1234567\n\t\tindex 00 01:00:00\n\t\tindex 01 01:02:00\n\t\tindex 02 01:10:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 0, 4650, 4500, 0, 0, 2352}}},
        {"POSTGAP after INDEX 01, and ignored before any track or before INDEX 01",
         "PREGAP 00:01:00\nFILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    POSTGAP 00:00:10\n"
         "    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 150, 2352}}},
        {"INDEX 00 and PREGAP after INDEX 01 belong to no track",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    INDEX 00 00:00:10\n"
         "    PREGAP 00:02:00\n    INDEX 01 00:05:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 2352}}},
        {"the largest time",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 99:59:74\n",
         {"game.bin"},
         {{1, false, 0, 449999, -1, 0, 0, 2352}}},
        {"data track types without a usable size",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2336\n    INDEX 01 00:01:00\n  TRACK 03 MODE2/1234\n    INDEX 01 00:02:00\n",
         {"game.bin"},
         {{1, false, 0, 0, -1, 0, 0, 0}, {2, false, 0, 75, -1, 0, 0, 2336}, {3, false, 0, 150, -1, 0, 0, 0}}},
    };
}

TEST(CueSheetForms, ParseAsWritten) {
    for (const FormCase& c : forms()) {
        SCOPED_TRACE(c.label);
        CueSheet sheet = parse_cue_text(c.text, "/discs");
        EXPECT_TRUE(sheet.valid);
        EXPECT_TRUE(sheet.opened);
        EXPECT_TRUE(sheet.errors.empty()) << sheet.errors.front();
        ASSERT_EQ(sheet.files.size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(sheet.files[i].name, c.files[i]);
            EXPECT_EQ(sheet.files[i].path, fs::path("/discs") / c.files[i]);
        }
        ASSERT_EQ(sheet.tracks.size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const TrackWant& w = c.tracks[i];
            const CueTrackRef& t = sheet.tracks[i];
            SCOPED_TRACE("track " + std::to_string(w.number));
            EXPECT_EQ(t.number, w.number);
            EXPECT_EQ(t.is_audio, w.audio);
            EXPECT_EQ(t.file_index, w.file);
            EXPECT_EQ(t.index01, w.index01);
            EXPECT_EQ(t.has_index00, w.index00 >= 0);
            EXPECT_EQ(t.index00, w.index00 >= 0 ? uint32_t(w.index00) : 0u);
            EXPECT_EQ(t.pregap, w.pregap);
            EXPECT_EQ(t.postgap, w.postgap);
            EXPECT_EQ(t.sector_size, w.sector_size);
        }
    }
}

TEST(CueSheetForms, FileTypes) {
    CueSheet sheet = parse_cue_text(
        "FILE \"a.bin\" binary\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
        "FILE \"b.raw\" Motorola\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
        "FILE \"c.wav\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
        "/d");
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_TRUE(sheet.files[0].is_binary);
    EXPECT_FALSE(sheet.files[0].is_motorola);
    EXPECT_FALSE(sheet.files[1].is_binary);
    EXPECT_TRUE(sheet.files[1].is_motorola);
    EXPECT_FALSE(sheet.files[2].is_binary);
    EXPECT_FALSE(sheet.files[2].is_motorola);
    EXPECT_EQ(sheet.files[2].type, "WAVE");
    EXPECT_TRUE(sheet.has_non_binary_file());
    EXPECT_FALSE(sheet.usable());  // WAVE, and no file exists
    EXPECT_EQ(cue_unusable_reason(sheet),
              "FILE \"c.wav\" is of type WAVE; only BINARY and MOTOROLA files can be read");
}

struct BadCase {
    std::string text;
    std::vector<std::string> errors;
};

TEST(CueSheetMalformed, EachLineGivesItsMessage) {
    const std::string head = "FILE \"game.bin\" BINARY\n";
    const char quoted_nul[] = "FILE \"game.bin\0.x\" BINARY\n";
    const char bare_nul[] = "FILE game.bin\0x BINARY\n";
    const std::vector<BadCase> cases = {
        {"FILE \"\" BINARY\n", {"line 1: FILE has an empty file name"}},
        {"FILE\n", {"line 1: FILE has no file name"}},
        {"FILE \"game.bin BINARY\n", {"line 1: FILE name has no closing quote"}},
        {std::string(quoted_nul, sizeof quoted_nul - 1), {"line 1: FILE name holds a NUL byte"}},
        {std::string(bare_nul, sizeof bare_nul - 1), {"line 1: FILE name holds a NUL byte"}},
        {head + "TRACK 00 MODE1/2352\n", {"line 2: TRACK number 0 is outside 1 to 99"}},
        {head + "TRACK 100 AUDIO\n", {"line 2: TRACK number 100 is outside 1 to 99"}},
        {head + "TRACK 01\n", {"line 2: TRACK needs a number and a type"}},
        {head + "TRACK one AUDIO\n", {"line 2: TRACK needs a number and a type"}},
        {head + "TRACK 01 AUDIO\nINDEX 01 00:60:00\n", {"line 3: INDEX time 00:60:00 is not a valid mm:ss:ff time"}},
        {head + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n", {"line 3: INDEX time 00:00:75 is not a valid mm:ss:ff time"}},
        {head + "TRACK 01 AUDIO\nINDEX 01 00:02\n", {"line 3: INDEX needs an index number and a time mm:ss:ff"}},
        {head + "TRACK 01 AUDIO\nPREGAP 00:02:99\nINDEX 01 00:00:00\n",
         {"line 3: PREGAP time 00:02:99 is not a valid mm:ss:ff time"}},
        {head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP -1:00:00\n",
         {"line 4: POSTGAP time -1:00:00 is not a valid mm:ss:ff time"}},
        {head + "TRACK 01 AUDIO\nPREGAP two seconds\nINDEX 01 00:00:00\n", {"line 3: PREGAP needs a time mm:ss:ff"}},
        {head + "TRACK 01 AUDIO\nINDEX 01 99999999999:00:00\n",
         {"line 3: INDEX time 99999999999:00:00 is not a valid mm:ss:ff time"}},
        {"FILE \"\" BINARY\nTRACK 00 AUDIO\nINDEX 01 00:00:60\n",
         {"line 1: FILE has an empty file name", "line 2: TRACK number 0 is outside 1 to 99"}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        CueSheet sheet = parse_cue_text(c.text, "/d");
        EXPECT_FALSE(sheet.valid);
        EXPECT_FALSE(sheet.usable());
        EXPECT_EQ(sheet.errors, c.errors);
        EXPECT_EQ(cue_unusable_reason(sheet), c.errors.front());
    }
}

TEST(CueSheetMalformed, GoodLinesAroundABadOneStillParse) {
    CueSheet sheet = parse_cue_text(
        "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
        "FILE \"\" BINARY\n"
        "TRACK 02 AUDIO\nINDEX 01 00:10:00\n",
        "/d");
    EXPECT_FALSE(sheet.valid);
    ASSERT_EQ(sheet.files.size(), 1u);
    ASSERT_EQ(sheet.tracks.size(), 2u);
    // The bad FILE added nothing: track 2 stays with the previous file.
    EXPECT_EQ(sheet.tracks[1].file_index, 0u);
    EXPECT_EQ(sheet.tracks[1].index01, 750u);
}

TEST(CueSheetFile, DataFileIndex) {
    CueSheet audio_first = parse_cue_text(
        "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n",
        "/d");
    EXPECT_EQ(audio_first.data_file_index(), 1u);
    CueSheet audio_only = parse_cue_text("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "/d");
    EXPECT_EQ(audio_only.data_file_index(), 0u);
}

TEST(CueSheetFile, ReadFromDiskWithPathRules) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    imgtest::write_text(dir.path() / "sub" / "track1.bin", "x");
    imgtest::write_text(dir.path() / "game.bin", "x");
    imgtest::write_text(dir.path() / "game.cue",
                        "FILE \"sub\\track1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "FILE \"GAME.BIN\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                        "FILE \"gone.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
    CueSheet sheet = parse_cue_sheet(dir.path() / "game.cue");
    ASSERT_TRUE(sheet.opened);
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_EQ(sheet.files[0].path, dir.path() / "sub/track1.bin");
    EXPECT_TRUE(sheet.files[0].exists);
    EXPECT_EQ(sheet.files[1].name, "GAME.BIN");
    EXPECT_EQ(sheet.files[1].path, dir.path() / "game.bin");  // found by case-insensitive match
    EXPECT_TRUE(sheet.files[1].exists);
    EXPECT_FALSE(sheet.files[2].exists);
    EXPECT_EQ(cue_unusable_reason(sheet),
              "FILE \"gone.bin\" not found (looked for " + (dir.path() / "gone.bin").string() + ")");
}

TEST(CueSheetFile, UnreadableSheets) {
    TempDir dir;
    EXPECT_EQ(parse_cue_sheet(dir.path() / "none.cue").errors, std::vector<std::string>{"no such file"});
    EXPECT_FALSE(parse_cue_sheet(dir.path() / "none.cue").opened);
    ASSERT_EQ(mkfifo((dir.path() / "pipe.cue").c_str(), 0600), 0);
    CueSheet fifo = parse_cue_sheet(dir.path() / "pipe.cue");  // must not block
    EXPECT_FALSE(fifo.opened);
    EXPECT_EQ(fifo.errors, std::vector<std::string>{"not a regular file"});
    CueSheet folder = parse_cue_sheet(dir.path());
    EXPECT_EQ(folder.errors, std::vector<std::string>{"is a directory"});
    imgtest::write_text(dir.path() / "big.cue", std::string(kCueSheetMaxBytes + 1, ' '));
    EXPECT_EQ(parse_cue_sheet(dir.path() / "big.cue").errors,
              std::vector<std::string>{"larger than 1 MiB; not a cue sheet"});
}

TEST(CuePaths, HostPathIsAbsolute) {
    EXPECT_TRUE(host_path_is_absolute("//nas/share/disc.cue"));
    EXPECT_TRUE(host_path_is_absolute("\\\\nas\\share"));
    EXPECT_TRUE(host_path_is_absolute("/games/disc.cue"));
    EXPECT_FALSE(host_path_is_absolute("games/disc.cue"));
    EXPECT_FALSE(host_path_is_absolute("C:disc.cue"));
}

TEST(CuePaths, ExtensionTest) {
    EXPECT_TRUE(path_has_extension_ci("Game.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("game.Chd", ".CHD"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bin", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("game", ""));
}

TEST(CuePaths, AbsoluteFileNameIsKept) {
    CueSheet sheet = parse_cue_text("FILE \"/elsewhere/g.bin\" BINARY\n", "/discs");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].path, fs::path("/elsewhere/g.bin"));
}

}  // namespace
