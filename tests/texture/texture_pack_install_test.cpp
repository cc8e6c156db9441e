// The install check of a picked texture pack folder: where the pack is
// found, how it is targeted, and each refusal with its verdict.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "test_support.h"
#include "texture/texture_pack_install.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;

namespace {

// A 64 x 32 texture (16-bit, 64 words wide).
const std::string kName = "texupload-C16-00000000000000AB-64x32-0-0-64x32";
const std::string kName2 = "texupload-C16-00000000000000CD-64x32-0-0-64x32";
const char* const kGame = "SLUS-01234";

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void image(const fs::path& path, uint32_t w, uint32_t h)
{
    fs::create_directories(path.parent_path());
    texture_test::write_png(path, w, h);
}

struct Verdict {
    int result;
    std::string message;
    std::string resolved;
};

Verdict check(const fs::path& input, const char* game = kGame, size_t resolved_cap = 4096, bool with_resolved = true)
{
    char resolved[4096];
    std::memset(resolved, 'z', sizeof resolved);
    char message[1024] = "untouched";
    const int r = gpu_hd_textures_validate_install(input.string().c_str(), game, with_resolved ? resolved : nullptr,
                                                   resolved_cap, message, sizeof message);
    return Verdict{r, message, with_resolved && resolved_cap ? std::string(resolved) : std::string()};
}

std::string installed(size_t n)
{
    return "Installed - " + std::to_string(n) + " validated images; target " + kGame +
           ". Asset coverage depends on the pack.";
}

TEST(TexturePackInstall, AWholeMultipleOnBothAxesInstallsTheFolder)
{
    psx_test::TempDir dir;
    const fs::path pack = dir.path() / "packs" / "slus_012.34";
    image(pack / "replacements" / (kName + ".png"), 128, 64);   // 2x
    image(pack / "replacements" / "sub" / (kName2 + ".PNG"), 64, 32);  // 1x, upper-case extension
    write(pack / "replacements" / "notes.txt", "x");
    write(pack / "replacements" / "cover.bmp", "BM");
    write(pack / "dumps" / "x.png", "not looked at");
    const Verdict v = check(dir.path() / "packs");
    EXPECT_EQ(v.result, 1) << v.message;
    EXPECT_EQ(v.message, installed(2));
    EXPECT_EQ(v.resolved, pack.string());
    // Picking the replacements folder itself installs the pack above it.
    const Verdict inner = check(pack / "replacements");
    EXPECT_EQ(inner.result, 1) << inner.message;
    EXPECT_EQ(inner.resolved, pack.string());

    // Scaled 2 x 1 is refused with its reason, and resolved stays empty.
    image(pack / "replacements" / (kName + ".png"), 128, 32);
    const Verdict bad = check(pack);
    EXPECT_EQ(bad.result, 0);
    EXPECT_EQ(bad.message, "Not installed - Replacement image has an incompatible scale: " + kName + ".png");
    EXPECT_EQ(bad.resolved, "");
    image(pack / "replacements" / (kName + ".png"), 96, 48);  // 1.5x both ways
    EXPECT_EQ(check(pack).message, "Not installed - Replacement image has an incompatible scale: " + kName + ".png");
}

TEST(TexturePackInstall, TargetsFromTheFolderNameOrTheManifest)
{
    psx_test::TempDir dir;
    const fs::path named = dir.path() / "a" / "whatever";
    image(named / "replacements" / (kName + ".png"), 64, 32);
    EXPECT_EQ(check(dir.path() / "a").message,
              std::string("Not installed - Incompatible or unidentified pack: no target for ") + kGame +
                  ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    write(named / "texture-pack.toml", "game_ids = [\"SCUS-00000\", \"slus01234\"]\n");
    EXPECT_EQ(check(dir.path() / "a").result, 1);
    // With a manifest, the folder's name no longer counts.
    const fs::path serial = dir.path() / "b" / "SLUS-01234";
    image(serial / "replacements" / (kName + ".png"), 64, 32);
    write(serial / "texture-pack.toml", "game_ids = [\"SCUS-00000\"]\n");
    EXPECT_EQ(check(serial).result, 0);
    write(serial / "texture-pack.toml", "name = \"no ids\"\n");
    const Verdict missing_key = check(serial);
    EXPECT_EQ(missing_key.result, 0);
    EXPECT_EQ(missing_key.message.rfind("Not installed - ", 0), 0u) << missing_key.message;
    EXPECT_NE(missing_key.message.find("game_ids"), std::string::npos) << missing_key.message;
    write(serial / "texture-pack.toml", "game_ids = [\n");
    EXPECT_EQ(check(serial).message.rfind("Not installed - ", 0), 0u);
}

// The TOML reader's own texts run over several lines; a verdict is one,
// and names the file it could not take.
TEST(TexturePackInstall, AManifestRefusalIsOneLineNamingTheFile)
{
    psx_test::TempDir dir;
    const fs::path pack = dir.path() / kGame;
    image(pack / "replacements" / (kName + ".png"), 64, 32);
    for (const char* text : {"game_ids = \"SLUS-01234\"\n", "game_ids = [\n", "game_ids = [1, 2]\n",
                             "\tgame_ids =\r\n"}) {
        write(pack / "texture-pack.toml", text);
        const Verdict v = check(pack);
        EXPECT_EQ(v.result, 0) << text;
        EXPECT_EQ(v.message.rfind("Not installed - ", 0), 0u) << v.message;
        EXPECT_EQ(v.message.find_first_of("\r\n"), std::string::npos) << v.message;
        EXPECT_NE(v.message.find("texture-pack.toml"), std::string::npos) << v.message;
    }
}

TEST(TexturePackInstall, TheSearchBelowTheSelectedFolder)
{
    psx_test::TempDir dir;
    // Four levels below the selection is found; five is not.
    const fs::path four = dir.path() / "s4" / "1" / "2" / "3" / kGame;
    image(four / "replacements" / (kName + ".png"), 64, 32);
    EXPECT_EQ(check(dir.path() / "s4").result, 1);
    const fs::path five = dir.path() / "s5" / "1" / "2" / "3" / "4" / kGame;
    image(five / "replacements" / (kName + ".png"), 64, 32);
    EXPECT_EQ(check(dir.path() / "s5").result, 0);
    // Two valid packs: the user must pick one.
    image(dir.path() / "two" / "x" / kGame / "replacements" / (kName + ".png"), 64, 32);
    image(dir.path() / "two" / "y" / kGame / "replacements" / (kName + ".png"), 64, 32);
    EXPECT_EQ(check(dir.path() / "two").message,
              "Not installed - Several compatible packs found; select the desired pack folder.");
    // A linked pack folder is not entered.
    fs::create_directories(dir.path() / "linked");
    fs::create_directory_symlink(four, dir.path() / "linked" / kGame);
    EXPECT_EQ(check(dir.path() / "linked").result, 0);
    // More than 4096 entries looked at.
    for (int i = 0; i < 4100; ++i)
        write(dir.path() / "many" / std::to_string(i), "");
    EXPECT_EQ(check(dir.path() / "many").message,
              "Not installed - Folder scan limit reached; select the pack folder itself.");
}

TEST(TexturePackInstall, Refusals)
{
    psx_test::TempDir dir;
    const fs::path pack = dir.path() / kGame;
    const fs::path r = pack / "replacements";
    fs::create_directories(r);
    // An empty replacements folder: the plain verdict.
    EXPECT_EQ(check(pack).message, "No texture pack installed");
    EXPECT_EQ(check("").message, "No texture pack installed");
    EXPECT_EQ(check(dir.path() / "absent").message, "No texture pack installed - selected folder is missing.");
    {
        char message[64] = "untouched";
        EXPECT_EQ(gpu_hd_textures_validate_install(nullptr, kGame, nullptr, 0, message, sizeof message), 0);
        EXPECT_STREQ(message, "No texture pack installed");
    }

    write(r / (kName + ".png"), "");
    EXPECT_EQ(check(pack).message, "Not installed - Replacement image exceeds installer limits.");
    write(r / (kName + ".png"), "not an image at all");
    const Verdict garbage = check(pack);
    EXPECT_EQ(garbage.message.rfind("Not installed - Invalid image " + kName + ".png: ", 0), 0u) << garbage.message;
    EXPECT_GT(garbage.message.size(), ("Not installed - Invalid image " + kName + ".png: ").size());
    image(r / (kName + ".png"), 64, 32);
    write(r / "cover.png", "x");
    EXPECT_EQ(check(pack).message, "Not installed - Invalid replacement filename: cover.png");
    fs::remove(r / "cover.png");
    image(dir.path() / "elsewhere.png", 64, 32);
    fs::create_symlink(dir.path() / "elsewhere.png", r / "link.png");
    EXPECT_EQ(check(pack).message, "Not installed - Linked replacement files are not supported.");
    fs::remove(r / "link.png");
    // Two spellings of one name: the pack's own diagnosis.
    image(r / (kName + ".webp"), 64, 32);
    EXPECT_EQ(check(pack).message, "Not installed - Ambiguous replacement names.");
    fs::remove(r / (kName + ".webp"));
    // A note of the pack refuses it.
    write(pack / "config.yaml", "Bogus: 1\n");
    EXPECT_EQ(check(pack).message, "Not installed - unsupported config.yaml option: Bogus");
    // An alias makes the pack's count differ from its images.
    write(pack / "config.yaml", "Aliases:\n  " + kName2 + ": " + kName + ".png\n");
    EXPECT_EQ(check(pack).message, "Not installed - Incomplete or aliased pack: replacement/image counts differ.");
    fs::remove(pack / "config.yaml");

    // The resolved path must fit with its NUL.
    const size_t len = fs::absolute(pack).string().size();
    EXPECT_EQ(check(pack, kGame, len).message, "Not installed - Selected path is too long.");
    EXPECT_EQ(check(pack, kGame, 0, false).message, "Not installed - Selected path is too long.");
    const Verdict fits = check(pack, kGame, len + 1);
    EXPECT_EQ(fits.result, 1) << fits.message;
    EXPECT_EQ(fits.resolved, pack.string());
    // A null game is the empty string: no folder targets it.
    EXPECT_EQ(check(pack, nullptr).result, 0);
}

}  // namespace
