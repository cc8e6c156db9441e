// The launcher's sidecar files against the runtime's own readers: disc.cfg
// and bios.cfg written by the model resolve to the same files through the
// start-up's disc and BIOS choice. A process killed mid-write leaves one
// whole version; the shared header's records match the runtime's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_files.h"
#include "memcard_formatter.h"
#include "startup/disc_choice.h"
#include "startup/launcher_verify.h"
#include "test_support.h"


namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

// The working directory and the executable folder the model writes into.
// The start-up reads its sidecars beside the running executable, so the
// test that checks both sides uses this binary's own folder and removes
// what it wrote; the others get a folder of their own.
struct Places {
    TempDir package;
    TempDir work;
    fs::path old_cwd = fs::current_path();
    fs::path exe_dir;
    std::string argv0;
    explicit Places(bool real_exe_dir = false)
    {
        char buf[1024];
        if (real_exe_dir) {
            lm_set_running_exe_dir(nullptr);
            if (lm_running_exe_dir(buf, sizeof buf)) exe_dir = buf;
            clean();
        } else {
            exe_dir = package.path();
            lm_set_running_exe_dir(package.path().c_str());
        }
        argv0 = (exe_dir / "tarnwheel").string();
        fs::current_path(work.path());
    }
    ~Places()
    {
        fs::current_path(old_cwd);
        if (exe_dir != package.path()) clean();
        lm_set_running_exe_dir(nullptr);
    }
    void clean()
    {
        std::error_code ec;
        for (const char* n : {"rom.cfg", "disc.cfg", "bios.cfg"}) fs::remove(exe_dir / n, ec);
    }
};

std::string read_all(const fs::path& p)
{
    const std::vector<uint8_t> d = psx_test::read_file(p);
    return std::string(d.begin(), d.end());
}

void make_cue(const fs::path& cue)
{
    fs::create_directories(cue.parent_path());
    const fs::path bin = fs::path(cue).replace_extension(".bin");
    psx_test::write_file(bin, std::vector<uint8_t>(2352 * 16, 0));
    psx_test::write_text(cue, "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

TEST(LauncherSidecars, DiscAndBiosResolveThroughStartup)
{
    Places at(true);
    ASSERT_FALSE(at.exe_dir.empty());
    const fs::path d1 = at.package.path() / "discs" / "Game (Disc 1).cue";
    const fs::path d2 = at.package.path() / "discs" / "Game (Disc 2).cue";
    const fs::path d3 = at.package.path() / "discs" / "Game (Disc 3).cue";
    make_cue(d1);
    make_cue(d2);
    make_cue(d3);
    const fs::path bios = at.package.path() / "bios" / "scph1001.bin";
    fs::create_directories(bios.parent_path());
    psx_test::write_file(bios, std::vector<uint8_t>(512 * 1024, 0x42));
    const std::string s1 = d1.string(), s2 = d2.string(), s3 = d3.string();
    OstrelLauncherCDisc discs[3] = {{1, nullptr, s1.c_str()}, {2, nullptr, s2.c_str()}, {3, nullptr, s3.c_str()}};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    g.discs = discs;
    g.num_discs = 3;
    std::vector<std::string> handed;
    static std::vector<std::string>* s_handed;
    s_handed = &handed;
    g.persist_setup_discs = [](void*, const char* const* paths, int n, const char* b) {
        for (int i = 0; i < n; ++i) s_handed->push_back(paths[i]);
        s_handed->push_back(b);
    };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, s2.c_str());
    EXPECT_EQ(m->disc_selected, 1);
    launcher_model_set_bios_path(m.get(), bios.c_str());
    EXPECT_TRUE(m->setup_bios_ok);

    // Same text in the working directory and beside the executable.
    const std::string want_disc = s1 + "\n" + s2 + "\n" + s3 + "\n";
    EXPECT_EQ(read_all(at.exe_dir / "disc.cfg"), want_disc);
    EXPECT_EQ(read_all(at.work.path() / "disc.cfg"), want_disc);
    EXPECT_EQ(read_all(at.exe_dir / "bios.cfg"), bios.string() + "\n");
    EXPECT_EQ(read_all(at.exe_dir / "rom.cfg"), s2 + "\n");
    EXPECT_EQ(handed, (std::vector<std::string>{s1, s2, s3, bios.string()}));

    // The start-up reads the first line of disc.cfg and the BIOS line.
    const fs::path disc_line = read_cached_path(at.argv0.c_str(), "disc.cfg");
    const fs::path disc_mount = resolve_persisted_disc_path(disc_line, at.package.path());
    ASSERT_FALSE(disc_mount.empty()) << disc_line;
    EXPECT_TRUE(fs::equivalent(disc_mount, d1)) << disc_mount;
    const fs::path bios_line = read_cached_path(at.argv0.c_str(), "bios.cfg");
    ASSERT_FALSE(bios_line.empty());
    EXPECT_TRUE(fs::equivalent(bios_line, bios));

    // A single image: disc.cfg names it; OpenBIOS removes bios.cfg.
    OstrelLauncherCGameInfo one = g;
    one.discs = nullptr;
    one.num_discs = 0;
    auto m1 = std::make_unique<LauncherModel>();
    launcher_model_init(m1.get(), nullptr, &one, s3.c_str());
    launcher_model_set_bios_path(m1.get(), "");
    EXPECT_FALSE(fs::exists(at.exe_dir / "bios.cfg"));
    EXPECT_FALSE(fs::exists(at.work.path() / "bios.cfg"));
    EXPECT_TRUE(fs::equivalent(resolve_persisted_disc_path(read_cached_path(at.argv0.c_str(), "disc.cfg"),
                                                           at.package.path()),
                               d3));
    EXPECT_TRUE(read_cached_path(at.argv0.c_str(), "bios.cfg").empty());

    // The other way: a disc.cfg the start-up wrote (relative to its folder)
    // seeds the next launcher run.
    at.clean();
    write_cached_path(at.argv0.c_str(), "disc.cfg", d2);
    fs::current_path(at.exe_dir);
    auto m2 = std::make_unique<LauncherModel>();
    launcher_model_init(m2.get(), nullptr, &one, nullptr);
    fs::current_path(at.work.path());
    ASSERT_TRUE(m2->rom_present);
    EXPECT_TRUE(fs::equivalent(m2->rom_full, d2)) << m2->rom_full;
}

TEST(LauncherSidecars, HostPersistingPathsGetsNoFiles)
{
    Places at;
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.host_persists_paths = 1;
    static int s_calls;
    s_calls = 0;
    g.persist_setup = [](void*, const char*, const char*) { ++s_calls; };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, "/nowhere/game.cue");
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(s_calls, 1);
    EXPECT_FALSE(fs::exists(at.work.path() / "disc.cfg"));
    EXPECT_FALSE(fs::exists(at.exe_dir / "disc.cfg"));
}

TEST(LauncherSidecars, CartridgeCacheNameWithFolderStaysThere)
{
    Places at;
    fs::create_directories(at.work.path() / "saves");
    const fs::path rom = at.work.path() / "game.sfc";
    psx_test::write_text(rom, "cartridge");
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.rom_cache_path = "saves/last.cfg";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, rom.c_str());
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(read_all(at.work.path() / "saves" / "last.cfg"), fs::canonical(rom).string() + "\n");
    EXPECT_FALSE(fs::exists(at.package.path() / "saves"));
    EXPECT_FALSE(fs::exists(at.package.path() / "last.cfg"));
    // The next run finds it when the initial image is gone.
    auto m2 = std::make_unique<LauncherModel>();
    launcher_model_init(m2.get(), nullptr, &g, "/gone/game.sfc");
    EXPECT_STREQ(m2->rom_full, fs::canonical(rom).c_str());
    // An existing initial image wins over the cache.
    const fs::path other = at.work.path() / "other.sfc";
    psx_test::write_text(other, "x");
    launcher_model_init(m2.get(), nullptr, &g, other.c_str());
    EXPECT_STREQ(m2->rom_full, other.c_str());
}

TEST(LauncherSidecars, ReaderRefusesWhatIsNoRegularFile)
{
    TempDir dir;
    char out[64];
    fs::create_directories(dir.path() / "d.cfg");
    EXPECT_FALSE(lm_read_first_line((dir / "d.cfg").c_str(), out, sizeof out));
    const std::string fifo = dir / "f.cfg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(lm_read_first_line(fifo.c_str(), out, sizeof out));
    psx_test::write_text(dir / "big.cfg", std::string(kLmSidecarMaxBytes + 1, 'a'));
    EXPECT_FALSE(lm_read_first_line((dir / "big.cfg").c_str(), out, sizeof out));
    psx_test::write_text(dir / "ok.cfg", "/a/b.cue\r\n/c.cue\n");
    EXPECT_TRUE(lm_read_first_line((dir / "ok.cfg").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "/a/b.cue");
}

TEST(LauncherSidecars, KilledWriterLeavesOneWholeVersion)
{
    TempDir dir;
    const std::string a(3000, 'a'), b(3000, 'b');
    ASSERT_TRUE(lm_write_sidecar_in_dir(dir.path().c_str(), "disc.cfg", a.c_str()));
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0;; ++i) lm_write_sidecar_in_dir(dir.path().c_str(), "disc.cfg", (i & 1 ? a : b).c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string got = read_all(dir.path() / "disc.cfg");
        EXPECT_TRUE(got == a + "\n" || got == b + "\n") << "round " << round << ": " << got.size() << " bytes";
    }
    // The next write clears what the killed writers left behind.
    ASSERT_TRUE(lm_write_sidecar_in_dir(dir.path().c_str(), "disc.cfg", "/x.cue"));
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) leftovers += e.path().filename() != "disc.cfg";
    EXPECT_EQ(leftovers, 0);
}

// The working folder the launcher writes its sidecars into may be shared
// (a start from /tmp). Whatever is planted at this process's temporary name
// is not written through: a link to another user's file leaves that file as
// it was, and the sidecar is still saved as a file of its own.
TEST(LauncherSidecars, NothingPlantedAtTheTemporaryIsWrittenThrough)
{
    const struct {
        const char* planted;
        bool saved;
    } cases[] = {{"link to a file", true}, {"dangling link", true}, {"file", true}, {"folder", false}};
    for (const auto& c : cases) {
        TempDir dir, other;
        const fs::path victim = other.path() / "victim.txt";
        psx_test::write_text(victim, "someone else's\n");
        const fs::path tmp = dir.path() / ("disc.cfg.tmp." + std::to_string((long)getpid()));
        const std::string kind = c.planted;
        if (kind == "link to a file")
            fs::create_symlink(victim, tmp);
        else if (kind == "dangling link")
            fs::create_symlink(other.path() / "new.txt", tmp);
        else if (kind == "file")
            psx_test::write_text(tmp, "left over\n");
        else
            fs::create_directory(tmp);
        psx_test::write_text(dir.path() / "disc.cfg", "/old.cue\n");
        EXPECT_EQ(lm_write_sidecar_in_dir(dir.path().c_str(), "disc.cfg", "/new.cue"), c.saved) << kind;
        EXPECT_EQ(read_all(victim), "someone else's\n") << kind;
        EXPECT_FALSE(fs::exists(other.path() / "new.txt")) << kind;
        EXPECT_FALSE(fs::is_symlink(dir.path() / "disc.cfg")) << kind;
        EXPECT_EQ(read_all(dir.path() / "disc.cfg"), c.saved ? "/new.cue\n" : "/old.cue\n") << kind;
    }
}

TEST(LauncherSidecars, EmptyValueRemovesTheFile)
{
    TempDir dir;
    ASSERT_TRUE(lm_write_sidecar_in_dir(dir.path().c_str(), "rom.cfg", "/x.sfc"));
    EXPECT_TRUE(fs::exists(dir.path() / "rom.cfg"));
    EXPECT_TRUE(lm_write_sidecar_in_dir(dir.path().c_str(), "rom.cfg", ""));
    EXPECT_FALSE(fs::exists(dir.path() / "rom.cfg"));
}

// A card the launcher formats reads back through the runtime's inspector as
// valid and empty.
TEST(LauncherInspect, FormattedCardThroughTheRuntimeReader)
{
    TempDir dir;
    const std::string card = dir / "card1.mcd";
    ASSERT_EQ(ostrelui_memcard_format_file(card.c_str()), 0);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.memcard_inspect = ae_memcard_inspect;
    OstrelLauncherCSettings s{};
    strcpy(s.memcard_path[0], card.c_str());
    strcpy(s.memcard_path[1], (dir / "missing.mcd").c_str());
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_TRUE(m->memcard_inspected[0]);
    EXPECT_TRUE(m->memcard_valid[0]);
    EXPECT_EQ(m->memcard_blocks_used[0], 0);
    EXPECT_FALSE(m->memcard_valid[1]);
}

}  // namespace
