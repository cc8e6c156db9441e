// The [game] block, [board], the disc keys and the executable's layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ps1_exe_parser.h"
#include "toml_cases.h"

namespace fs = std::filesystem;

namespace {

using dr_test::kGame;
using dr_test::load_error;
using dr_test::load_ok;

const char* const kLayout = "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                            "stack_base = \"801FFFF0\"\n";

struct Refusal {
    const char* name;
    std::string text;
    const char* message;  // exact; {file} is the file's absolute path
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const std::string kHash64(64, 'a');

std::vector<Refusal> refusals()
{
    const std::string g = "[game]\nname = \"T\"\nexe = \"T.EXE\"\n";
    return {
        {"no_game_block", "[video]\nrenderer = \"opengl\"\n", "{file}: missing [game] (or [program]) block"},
        {"no_exe", "[game]\nname = \"T\"\n", "{file}: [game] missing 'exe' or 'rom' field"},
        {"no_exe_program", "[program]\nname = \"T\"\n", "{file}: [program] missing 'exe' or 'rom' field"},
        {"board_empty_id", g + kLayout + "[board]\nid = \"\"\nmanifest = \"board.toml\"\n",
         "Missing ROM-board identity/manifest"},
        {"board_empty_manifest", g + kLayout + "[board]\nid = \"x\"\nmanifest = \"\"\n",
         "Missing ROM-board identity/manifest"},
        {"players_wraps", g + kLayout + "players = 4294967301\n",
         "{file}: [game].players out of range (-2147483648..2147483647): 4294967301"},
        {"load_address_undetectable", g + "text_size = \"1000\"\n",
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"text_size_undetectable", "[program]\nname = \"T\"\nrom = \"T.EXE\"\nload_address = \"80010000\"\n",
         "game.toml: missing 'text_size' in [program] and could not auto-detect from EXE header"},
        {"load_address_trailing", "[game]\nname = \"T\"\nexe = \"T.EXE\"\nload_address = \"0x8001O000\"\n"
                                  "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n",
         "config field 'game.load_address': expected hex string, got '0x8001O000' (trailing characters after the "
         "number)"},
        {"entry_pc_33_bits", "[game]\nname = \"T\"\nexe = \"T.EXE\"\nload_address = \"80010000\"\n"
                             "entry_pc = \"100000000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n",
         "config field 'game.entry_pc': expected hex string, got '100000000' (value does not fit in 32 bits)"},
        {"stack_base_negative", "[game]\nname = \"T\"\nexe = \"T.EXE\"\nload_address = \"80010000\"\n"
                                "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"-1\"\n",
         "config field 'game.stack_base': expected hex string, got '-1' (no hexadecimal digits)"},
        {"disc_crc_hex", g + kLayout + "disc_crc = \"xyz\"\n",
         "config field 'game.disc_crc': expected hex string, got 'xyz' (no hexadecimal digits)"},
        {"program_discs_repeat", g + kLayout + "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 1]\n",
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
        {"program_discs_zero", g + kLayout + "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [0]\n",
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 0 with 2 disc(s)"},
        {"program_discs_past_end", g + kLayout + "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [3]\n",
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 3 with 2 disc(s)"},
        {"program_discs_no_roster", g + kLayout + "program_discs = [1]\n",
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 0 disc(s)"},
        {"program_discs_wraps", g + kLayout + "disc = \"a.cue\"\nprogram_discs = [4294967297]\n",
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 4294967297 with 1 disc(s)"},
        // A NUL would cut the name the file is opened by short.
        {"exe_nul", "[game]\nname = \"T\"\nexe = \"T.EXE\\u0000x\"\n" + std::string(kLayout),
         "{file}: [game].exe must not contain a NUL byte"},
        {"rom_nul", "[program]\nname = \"T\"\nrom = \"\\u0000\"\n" + std::string(kLayout),
         "{file}: [program].rom must not contain a NUL byte"},
        {"disc_nul", g + kLayout + "disc = \"a.cue\\u0000.bin\"\n", "{file}: [game].disc must not contain a NUL byte"},
        {"discs_nul", g + kLayout + "discs = [\"a.cue\", \"b\\u0000\"]\n",
         "{file}: [game].discs must not contain a NUL byte"},
        {"board_manifest_nul", g + kLayout + "[board]\nid = \"x\"\nmanifest = \"b.toml\\u0000\"\n",
         "{file}: [board].manifest must not contain a NUL byte"},
        {"sha256_empty", g + kLayout + "required_disc_sha256 = []\n", "game.required_disc_sha256 must not be empty"},
        {"sha256_short", g + kLayout + "required_disc_sha256 = [\"" + kHash64.substr(1) + "\"]\n",
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"fps_not_hex", "[program]\nname = \"T\"\nexe = \"T.EXE\"\n" + std::string(kLayout) +
                            "required_disc_fps = [\"" + kHash64.substr(1) + "g\"]\n",
         "program.required_disc_fps requires 64 hexadecimal characters per hash"},
    };
}

class GameRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(GameRefusal, NamesTheFileKeyAndFault)
{
    const Refusal& c = GetParam();
    EXPECT_EQ(load_error(c.text), c.message);
}

INSTANTIATE_TEST_SUITE_P(Game, GameRefusal, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReaderError {
    const char* name;
    std::string text;
    const char* fragment;
};

void PrintTo(const ReaderError& c, std::ostream* os) { *os << c.name; }

class GameReaderError : public testing::TestWithParam<ReaderError> {};

TEST_P(GameReaderError, PassesThrough)
{
    const ReaderError& c = GetParam();
    const std::string msg = load_error(c.text);
    EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(
    Game, GameReaderError,
    testing::Values(ReaderError{"name_missing", "[game]\nexe = \"T.EXE\"\n", "key \"name\" not found"},
                    ReaderError{"load_address_integer",
                                "[game]\nname = \"T\"\nexe = \"T.EXE\"\nload_address = 0x80010000\n"
                                "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n",
                                "bad_cast to string"},
                    ReaderError{"board_without_id", "[game]\nname = \"T\"\n[board]\nmanifest = \"m\"\n",
                                "key \"id\" not found"},
                    ReaderError{"players_string", std::string(kGame) + "players = \"2\"\n", "bad_cast to integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GameConfig, MissingFileIsNamedByItsAbsolutePath)
{
    psx_test::TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    try {
        TarnwheelV4::load_game_config("nowhere/game.toml");
        ADD_FAILURE() << "loaded a missing file";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + (dir.path() / "nowhere/game.toml").string());
    }
    fs::current_path(cwd);
}

TEST(GameConfig, SyntaxErrorIsReworded)
{
    const std::string broken = "[game\nname = \"T\"\n";
    ASSERT_FALSE(dr_test::tomllib_accepts(broken));  // tomllib agrees the file is not TOML
    psx_test::TempDir dir;
    const fs::path file = dir.path() / "game.toml";
    psx_test::write_text(file, broken);
    try {
        TarnwheelV4::load_game_config(file);
        ADD_FAILURE() << "loaded a broken file";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": TOML syntax error: ", 0), 0u) << e.what();
    }
}

// What the TOML library cannot take (too deep) or must not wait for (a
// FIFO) is a refusal that names the file, not a crash or a hang.
TEST(GameConfig, DeepOrSpecialFilesAreRefused)
{
    psx_test::TempDir dir;
    const fs::path deep = dir.path() / "deep.toml";
    psx_test::write_text(deep, std::string(kGame) + "x = " + std::string(8000, '[') + std::string(8000, ']') + "\n");
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, std::string> cases[] = {
        {deep, deep.string() + ": arrays and inline tables nest deeper than 32 levels (line 8)"},
        {fifo, fifo.string() + " is not a regular file (a FIFO)"},
        {dir.path(), dir.path().string() + " is a directory"},
    };
    for (const auto& [file, why] : cases) {
        try {
            TarnwheelV4::load_game_config(file);
            ADD_FAILURE() << "loaded " << file;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), why);
        }
    }
}

TEST(GameConfig, GameBlockValuesAndDefaults)
{
    const auto gc = load_ok(std::string(kGame) +
                            "discs = [\"disc1.cue\", \"/abs/disc2.chd\"]\ndisc = \"ignored.cue\"\n"
                            "disc_serials = [\"SLUS-00001\", \"SLUS-00002\"]\nprogram_discs = [2, 1]\n"
                            "disc_crc = \"0xDEADBEEF\"\ndisc_sha1 = \"ABCdef\"\n"
                            "required_disc_sha256 = [\"" +
                            std::string(64, 'F') + "\"]\n");
    EXPECT_TRUE(gc.config_path.is_absolute());
    EXPECT_EQ(gc.project_root, gc.config_path.parent_path());
    EXPECT_EQ(gc.name, "Test");
    EXPECT_EQ(gc.id, "");
    EXPECT_EQ(gc.region, "");
    EXPECT_EQ(gc.players, 1);
    EXPECT_EQ(gc.exe_path, gc.project_root / "TEST.EXE");
    EXPECT_EQ(gc.load_address, 0x80010000u);
    EXPECT_EQ(gc.text_size, 0x1000u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
    EXPECT_EQ(gc.discs, (std::vector<fs::path>{gc.project_root / "disc1.cue", "/abs/disc2.chd"}));
    EXPECT_EQ(gc.disc_serials.size(), 2u);
    EXPECT_EQ(gc.program_discs, (std::vector<int>{2, 1}));
    EXPECT_TRUE(gc.has_disc_crc);
    EXPECT_EQ(gc.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(gc.disc_sha1, "abcdef");
    EXPECT_EQ(gc.required_disc_sha256, (std::vector<std::string>{std::string(64, 'f')}));
    EXPECT_TRUE(gc.board_id.empty());
}

TEST(GameConfig, GameWinsOverProgram)
{
    const auto gc = load_ok(std::string(kGame) + "[program]\nname = \"Other\"\n");
    EXPECT_EQ(gc.name, "Test");
    const auto only = load_ok("[program]\nname = \"P\"\nrom = \"P.BIN\"\n" + std::string(kLayout));
    EXPECT_EQ(only.name, "P");
    EXPECT_EQ(only.exe_path.filename(), "P.BIN");
}

TEST(GameConfig, BoardNeedsNoExecutable)
{
    const auto gc = load_ok("[game]\nname = \"B\"\n[board]\nid = \"arcade-1\"\nmanifest = \"boards/a.toml\"\n");
    EXPECT_EQ(gc.board_id, "arcade-1");
    EXPECT_EQ(gc.board_manifest, gc.project_root / "boards/a.toml");
    EXPECT_EQ(gc.load_address, 0u);
    EXPECT_EQ(gc.entry_pc, 0u);
    EXPECT_EQ(gc.text_size, 0u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
}

TEST(GameConfig, EntryFallsBackToTheLoadAddress)
{
    const auto gc = load_ok("[game]\nname = \"T\"\nexe = \"missing.exe\"\nload_address = \"80020000\"\n"
                            "text_size = \"2000\"\n");
    EXPECT_EQ(gc.entry_pc, 0x80020000u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
}

// An EXE from the cross toolchain: layout keys left out are read from its
// header (payload rounded up to a page; the stack from its s_addr word).
TEST(GameConfig, LayoutDetectedFromTheExecutable)
{
    std::string why;
    const auto exe = Tarnwheel::PS1ExeParser::parse_file(DR_EXE, why);
    ASSERT_TRUE(exe) << why;
    const uint32_t rounded = (exe->code_size() + 0xFFF) & ~0xFFFu;
    const auto gc = load_ok("[game]\nname = \"T\"\nexe = \"" + std::string(DR_EXE) + "\"\n");
    EXPECT_EQ(gc.load_address, 0x80100000u);
    EXPECT_EQ(gc.entry_pc, exe->entry_point());
    EXPECT_EQ(gc.text_size, rounded);
    EXPECT_EQ(gc.stack_base, 0x801FFF00u);

    // Keys present win over the header.
    const auto kept = load_ok("[game]\nname = \"T\"\nexe = \"" + std::string(DR_EXE) +
                              "\"\ntext_size = \"0x40000\"\nstack_base = \"801FF000\"\n");
    EXPECT_EQ(kept.text_size, 0x40000u);
    EXPECT_EQ(kept.stack_base, 0x801FF000u);
    EXPECT_EQ(kept.load_address, 0x80100000u);
}

TEST(ConfigDump, PrintsTheLoadedRecord)
{
    const auto r = psx_test::run({DR_CONFIG_DUMP, DR_SAMPLE_TOML});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"name = \"Sample Title\"", "load_address = 0x80010000", "runtime.video_aspect_num = 16",
                             "runtime.default_p2_mode = 2", "runtime.warm_cd_routes[0].lbas = [24, 25, 26]",
                             "runtime.overlay_autocompile_cmd = [\"cc\", \"-shared\"]"})
        EXPECT_NE(r.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.output;

    const auto bad = psx_test::run({DR_CONFIG_DUMP, "/nonexistent/game.toml"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("game config not found: /nonexistent/game.toml"), std::string::npos) << bad.output;
}

}  // namespace
