// The replay's code set through the loader: what the observer hears, the
// lines of the set, and admission with its refusal codes, against the
// cross-built guest loop and the host-built fixture libraries.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay_codeset.h"
#include "overlay_diag.h"
#include "overlay_fixture.h"
#include "overlay_loader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::kOvlDir;
using overlay_test::kTag;

std::vector<std::string> g_events;
void observe(char ev, const char* unit) { g_events.push_back(std::string(1, ev) + " " + (unit ? unit : "-")); }

class CodeSet : public overlay_test::OverlayDispatch {
protected:
    void SetUp() override
    {
        OverlayDispatch::SetUp();
        g_events.clear();
    }
    void TearDown() override
    {
        overlay_loader_set_load_freeze(0);
        OverlayDispatch::TearDown();
    }
    fs::path lib_dir() const { return fs::path(tmp_.path()) / "cache/GAME/gcc/linux-x64" / kTag; }
    // The faithful library once more, under another cache name.
    std::string publish_as(const std::string& stem)
    {
        const fs::path lib = lib_dir() / (stem + ".so");
        fs::copy_file(kOvlDir + "/fixture_faithful.so", lib, fs::copy_options::overwrite_existing);
        chmod(lib.c_str(), 0755);
        psx_test::write_text((lib_dir() / (stem + ".ranges")).string(), good_manifest());
        return lib.string();
    }
    std::string unit_of(const std::string& stem) const { return std::string("gcc/linux-x64/") + kTag + "/" + stem + ".so"; }
    std::string lines()
    {
        uint32_t n = 0;
        char* text = overlay_loader_code_set_lines(&n);
        if (!text)
            return "(null)";
        std::string s = text;
        std::free(text);
        return std::to_string(n) + ":" + s;
    }
};

// A rescan tells the observer each library it indexed and then its end; a
// commit tells it the library it loaded. The set lists the indexed units
// in index order, then a loaded unit the index lacks.
TEST_F(CodeSet, ObserverAndLines)
{
    publish("faithful", good_manifest());
    const std::string first = unit_of("00100000_" + crc_);
    EXPECT_EQ(lines(), "(null)") << "no loader yet";
    init_loader();
    EXPECT_EQ(lines(), "1:" + first + "\n");
    overlay_loader_set_code_observer(observe);
    publish_as("00100000_0000abcd");
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_rescan(), 0) << "no rescan while loading is frozen";
    EXPECT_TRUE(g_events.empty());
    overlay_loader_set_load_freeze(0);
    ASSERT_EQ(overlay_loader_rescan(), 2);
    EXPECT_EQ(g_events, (std::vector<std::string>{"I " + unit_of("00100000_0000abcd"), "R -"}));
    ASSERT_EQ(overlay_loader_rescan(), 2);
    EXPECT_EQ(g_events.size(), 3u) << "nothing new: only the end";
    EXPECT_EQ(lines(), "2:" + first + "\n" + unit_of("00100000_0000abcd") + "\n");

    g_events.clear();
    const std::string fresh = publish_as("00100000_0000beef");  // not rescanned
    ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(fresh.c_str())), 1)
        << overlay_loader_last_msg();
    EXPECT_EQ(g_events, (std::vector<std::string>{"L " + unit_of("00100000_0000beef")}));
    EXPECT_EQ(lines(), "3:" + first + "\n" + unit_of("00100000_0000abcd") + "\n" + unit_of("00100000_0000beef") + "\n");

    // A lazy load is no commit: the observer hears nothing.
    g_events.clear();
    run_loop();
    EXPECT_EQ(stats().native, 200u);
    EXPECT_TRUE(g_events.empty());
}

// Every answer of a commit and of a unit load, each from a fresh loader.
TEST_F(CodeSet, CommitAndLoadRefusals)
{
    publish("faithful", good_manifest());
    const std::string stem = "00100000_" + crc_;
    const std::string lib = (lib_dir() / (stem + ".so")).string();
    const std::string unit = unit_of(stem);
    enum Act { COMMIT, LOAD_UNIT };
    const struct {
        const char* what;
        bool admission, admit, preload, freeze;
        Act act;
        std::string unit;
        int want;
        int added;  // libraries the act added
    } cases[] = {
        {"a compiler commit", false, false, false, false, COMMIT, "", 1, 1},
        {"a compiler commit of a loaded library", false, false, true, false, COMMIT, "", 0, 0},
        {"a compiler commit while frozen", false, false, false, true, COMMIT, "", 0, 0},
        {"a compiler commit under admission", true, false, false, false, COMMIT, "", -2, 0},
        {"an admitted unit committed by the compiler", true, true, false, false, COMMIT, "", -2, 0},
        {"a loaded library under admission", true, true, true, false, COMMIT, "", -2, 0},
        {"a frozen commit under admission", true, true, false, true, COMMIT, "", 0, 0},
        {"an admitted unit loaded", true, true, false, false, LOAD_UNIT, unit, 1, 1},
        {"a unit not admitted", true, false, false, false, LOAD_UNIT, unit, -1, 0},
        {"a unit without admission", false, false, false, false, LOAD_UNIT, unit, 1, 1},
        {"a unit loaded already", true, true, true, false, LOAD_UNIT, unit, 1, 0},
        {"a unit while frozen", false, false, false, true, LOAD_UNIT, unit, -1, 0},
        {"a missing unit", true, true, false, false, LOAD_UNIT, unit_of("00100000_00000bad"), 0, 0},
        {"a unit climbing out", false, false, false, false, LOAD_UNIT, "gcc/../../" + unit, 0, 0},
        {"an empty unit", false, false, false, false, LOAD_UNIT, "", 0, 0},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        init_loader();
        overlay_loader_set_code_observer(observe);
        g_events.clear();
        if (c.preload)
            ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << c.what;
        if (c.admission)
            overlay_loader_admit_begin();
        if (c.admit)
            ASSERT_EQ(overlay_loader_admit(unit.c_str()), 1) << c.what;
        const int before = stats().libraries;
        overlay_loader_set_load_freeze(c.freeze);
        OverlayPreparedImage* image = c.act == COMMIT ? overlay_loader_prepare_published(lib.c_str()) : nullptr;
        overlay_loader_set_load_freeze(c.freeze);
        const int got = c.act == COMMIT ? overlay_loader_commit_published(image)
                                        : overlay_loader_load_unit(c.unit.c_str());
        overlay_loader_set_load_freeze(0);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(stats().libraries - before, c.added) << c.what;
        const bool heard = !g_events.empty();
        EXPECT_EQ(heard, got > 0 && !c.preload) << c.what << ": only a load through a commit is heard";
        if (heard)
            EXPECT_EQ(g_events[0], "L " + unit) << c.what;
        overlay_loader_admit_end();
    }
}

// Admission: what a lazy load may take and when a rescan runs.
TEST_F(CodeSet, AdmissionHoldsLazyLoadsAndRescans)
{
    publish("faithful", good_manifest());
    const std::string unit = unit_of("00100000_" + crc_);
    init_loader();
    const int libs = stats().libraries;
    overlay_loader_set_code_observer(observe);
    overlay_loader_admit_begin();
    EXPECT_EQ(overlay_loader_admitting(), 1);
    run_loop();
    EXPECT_EQ(stats().native, 0u) << "a unit the replay did not record stays interpreted";
    EXPECT_EQ(stats().libraries, libs);

    publish_as("00100000_0000abcd");
    EXPECT_EQ(overlay_loader_rescan(), 0) << "held while admission is on";
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(overlay_loader_admit_rescan(), 2);
    EXPECT_EQ(g_events, (std::vector<std::string>{"I " + unit_of("00100000_0000abcd"), "R -"}));
    EXPECT_EQ(overlay_loader_rescan(), 0) << "the replay's rescan ended";

    // Admitted in another letter case and recorded on another platform.
    const std::string recorded = std::string("gcc/win-x64/") + kTag + "/00100000_" + crc_ + ".DLL";
    const std::string upper = std::string("GCC/win-x64/") + kTag + "/00100000_" + crc_ + ".dll";
    ASSERT_EQ(overlay_loader_admit(upper.c_str()), 1);
    ASSERT_EQ(overlay_loader_admit(upper.c_str()), 1) << "already admitted";
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();

    overlay_loader_admit_end();
    EXPECT_EQ(overlay_loader_admitting(), 0);
    EXPECT_EQ(overlay_loader_rescan(), 2);
}

// Which units are present: a line of any platform names this platform's
// file; nothing outside the game's folder and nothing but a file.
TEST_F(CodeSet, UnitPresence)
{
    publish("faithful", good_manifest());
    const std::string stem = "00100000_" + crc_;
    fs::create_directories(lib_dir() / "00100000_0000d1d1.so");
    EXPECT_EQ(overlay_loader_unit_present(unit_of(stem).c_str()), 0) << "no loader yet";
    init_loader();
    const std::string tag = std::string("/") + kTag + "/";
    const struct {
        std::string unit;
        int present;
    } cases[] = {
        {unit_of(stem), 1},
        {"GCC/LINUX-X64" + tag + stem + ".SO", 0},  // the file system tells case apart
        {"gcc/win-x64" + tag + stem + ".dll", 1},
        {"gcc/macos-arm64" + tag + stem + ".so", 1},
        {"gcc/linux-" + tag + stem + ".so", 0},
        {"gcc/win-x64" + tag + stem + ".ranges", 0},
        {"gcc/linux-x64" + tag + stem + ".ranges", 1},  // a file of the cache, though no library
        {"gcc/linux-x64" + tag + "00100000_0000d1d1.so", 0},
        {"gcc/linux-x64" + tag + "00100000_00000bad.so", 0},
        {"gcc/linux-x64/../linux-x64" + tag + stem + ".so", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_loader_unit_present(c.unit.c_str()), c.present) << c.unit;
    // A loaded library is present by its line even once its file is gone.
    ASSERT_EQ(overlay_loader_load_unit(unit_of(stem).c_str()), 1);
    fs::rename(lib_dir() / (stem + ".so"), lib_dir() / "gone");
    EXPECT_EQ(overlay_loader_unit_present(("GCC/LINUX-X64" + tag + stem + ".SO").c_str()), 1);
    EXPECT_EQ(overlay_loader_load_unit(unit_of(stem).c_str()), 1);
}

}  // namespace

namespace {

// A second file holding an identical library/manifest pair is taken as
// loaded without registering anything (-1); a pair that differs in its
// provenance or manifest, or whose provenance is ambiguous, is a library
// of its own.
TEST_F(CodeSet, DuplicatePairs)
{
    publish("faithful", good_manifest());  // the cache folder
    const std::string pair = "P 1234ABCD\n" + good_manifest();
    const std::string hosted = "# tarnwheel overlay provenance hosted-v1\n" + pair;
    const std::string ambiguous = "# tarnwheel overlay provenance hosted-v1\n" + hosted;
    const std::string longer = "P 1234ABCD\nF 80100100 " + crc_ + "\nR 80100100 A4\n";
    const struct {
        const char* what;
        std::string first, second;
        int want;
    } cases[] = {
        {"the same pair from another file", pair, pair, -1},
        {"the same hosted pair", hosted, hosted, -1},
        {"another provenance", pair, hosted, 1},
        {"another range length", pair, longer, 1},
        {"ambiguous provenance", ambiguous, ambiguous, 1},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        const fs::path one = lib_dir() / "00100000_00001111.so", two = lib_dir() / "00100000_00002222.so";
        for (const auto& [lib, man] : {std::pair{one, c.first}, std::pair{two, c.second}}) {
            fs::copy_file(kOvlDir + "/fixture_pair.so", lib, fs::copy_options::overwrite_existing);
            chmod(lib.c_str(), 0755);
            psx_test::write_text(fs::path(lib).replace_extension(".ranges").string(), man);
        }
        init_loader();
        overlay_loader_set_code_observer(observe);
        g_events.clear();
        const int libs = stats().libraries;
        ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(one.c_str())), 1)
            << c.what << ": " << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(two.c_str())), c.want)
            << c.what << ": " << overlay_loader_last_msg();
        EXPECT_EQ(stats().libraries, libs + (c.want > 0 ? 2 : 1)) << c.what;
        EXPECT_EQ(overlay_loader_pair_aliases(), c.want < 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(g_events.size(), c.want > 0 ? 2u : 1u) << c.what << ": only a registering load is heard";
        if (c.want < 0) {
            EXPECT_STREQ(overlay_loader_last_msg(),
                         ("validated duplicate overlay pair in " + fs::canonical(two).string() +
                          " -- reusing canonical candidate bundle")
                             .c_str());
            EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(two.c_str())), 0)
                << c.what << ": the duplicate counts as loaded";
        }
        run_loop();
        EXPECT_EQ(stats().native, 200u) << c.what << ": the first library's functions serve";
        fs::remove(one);
        fs::remove(two);
    }
}

}  // namespace

namespace {

// BIOS-resident shards are loaded by the initialisation and by rescans,
// before any guest code asks for them, when their marker file says so;
// while a replay's admission holds, only admitted ones.
TEST_F(CodeSet, ResidentShardsPreload)
{
    const std::string lib = publish("faithful", good_manifest());
    const std::string marker = lib.substr(0, lib.size() - 3) + ".resident";
    const std::string mark = "tarnwheel bios resident shard v1";
    const struct {
        const char* what;
        std::string text;  // "" no marker file, "dir" a folder, "fifo" a pipe
        bool preloaded;
        mode_t mode = 0644;
        const char* refused = nullptr;  // what the message says of the marker
    } cases[] = {
        {"no marker", "", false},
        {"the marker", mark + "\n", true},
        {"the marker after other text", std::string(200, '#') + mark, true},
        {"the marker past 255 bytes", std::string(230, '#') + mark, false},
        {"another version", "tarnwheel bios resident shard v2", false},
        {"a folder", "dir", false},
        {"a pipe", "fifo", false},
        {"the marker, group-writable", mark, false, 0664, " is writable by group or others, or not owned by this user"},
        {"the marker, other-writable", mark, false, 0646, " is writable by group or others, or not owned by this user"},
    };
    for (const auto& c : cases) {
        overlay_loader_shutdown_for_tests();
        fs::remove_all(marker);
        if (c.text == "dir")
            fs::create_directory(marker);
        else if (c.text == "fifo")
            ASSERT_EQ(mkfifo(marker.c_str(), 0644), 0);
        else if (!c.text.empty())
            psx_test::write_text(marker, c.text);
        if (!c.text.empty() && c.text != "dir")
            ASSERT_EQ(chmod(marker.c_str(), c.mode), 0);
        const int libs = stats().libraries;
        init_loader();
        EXPECT_EQ(stats().libraries - libs, c.preloaded ? 1 : 0) << c.what;
        if (c.preloaded)
            EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
        if (c.refused)
            EXPECT_EQ(overlay_loader_last_msg(), marker + c.refused + " -- not taken as a BIOS-resident marker")
                << c.what;
    }
    fs::remove_all(marker);

    // Under admission: a rescan of the replay's preloads only what it admitted.
    overlay_loader_shutdown_for_tests();
    init_loader();
    const int libs = stats().libraries;
    overlay_loader_admit_begin();
    psx_test::write_text(marker, mark);
    EXPECT_EQ(overlay_loader_admit_rescan(), 1);
    EXPECT_EQ(stats().libraries, libs) << "not admitted";
    ASSERT_EQ(overlay_loader_admit(unit_of("00100000_" + crc_).c_str()), 1);
    EXPECT_EQ(overlay_loader_admit_rescan(), 1);
    EXPECT_EQ(stats().libraries, libs + 1);
    run_loop();
    EXPECT_EQ(stats().native, 200u);
    fs::remove(marker);
}

}  // namespace
