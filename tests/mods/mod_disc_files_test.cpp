// Replaced files and file reads through the effective view of a disc from
// the project's disc maker (BIN/CUE, CHD and cooked ISO): the image the
// shim delivers, dumped sector by sector, gives the new bytes to isoinfo
// -x; the appended raw sectors pass the ECMA-130 check written in Python;
// lookups, refusals, read sizes and read sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/cdrom_image.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_activation.h"
#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "test_support.h"

using namespace TarnwheelV4;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The shifted term adds 1 for each 2048 bytes; without it every sector would be alike, as i * 7
// repeats after 256 bytes. With salt 3, byte 0 is 3 and byte 2048 is 4, so swapped sectors show
// up. Different salts tell two replacements apart.
Bytes pattern(size_t n, uint8_t salt)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + salt + (i >> 11));
    return b;
}

// The tests here set the runtime state by hand, as it stands while a plug-in is being activated,
// instead of going through packages and a commit. That state is global, so each test begins and
// ends with a fresh one.
class DiscFiles : public ::testing::Test {
protected:
    void SetUp() override { use(MOD_DONOR_CUE); }
    void TearDown() override
    {
        // The hook and the resolver point at functions of this file and have setters of their own,
        // so they are taken back explicitly beside the state.
        mod_runtime_set_progress_hook(nullptr);
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        mod_runtime_state() = RuntimeMods{};
    }
    // May be called again within a test: it drops all replacements made so far and returns to the
    // activation phase on the given disc.
    void use(const char* disc)
    {
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = s.plan_committed = true;
        s.disc_path = disc;
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, '5');
        // Replacing a file needs both the activating flag and a plug-in name;
        // RefusalsChangeNothing takes each away in turn.
        s.activating = true;
        s.current_plugin = "files.plugin";
    }
    // Opens the image with a reader of its own, so the count is that of the disc without appended
    // sectors. An image that does not open gives 0.
    static uint32_t image_sectors(const char* disc)
    {
        ostrel_image::ImageReader r;
        return r.Open(disc) ? r.GetSectorCount() : 0;
    }
};

}  // namespace

TEST_F(DiscFiles, AReplacedFileIsWhatTheShimDeliversToIsoinfo)
{
    for (const char* disc : {MOD_DONOR_CUE, MOD_DONOR_CHD, MOD_DONOR_ISO}) {
        use(disc);
        // 5000 bytes fill two sectors and 904 bytes of a third, hence the three appended sectors
        // expected below.
        const Bytes fresh = pattern(5000, 3);
        uint32_t first = 0;
        ASSERT_EQ(psx_mod_replace_disc_file("slus_000.02", fresh.data(), uint32_t(fresh.size()), &first), 1) << disc;
        // The new copy starts right behind the disc's last sector, so no existing LBA moves.
        EXPECT_EQ(first, image_sectors(disc)) << disc;
        mod_runtime_state().activating = false;
        // The patches have to be on before the disc is examined below, where the shim is expected
        // to count and deliver the appended sectors as well.
        mod_runtime_enable_disc_patches();

        char why[256] = {};
        iso_handle h = iso_open(disc, why, sizeof why);
        ASSERT_NE(h, nullptr) << why;
        EXPECT_EQ(iso_sector_count(h), first + 3) << disc;
        psx_test::TempDir dir;
        Bytes image(size_t(iso_sector_count(h)) * 2048, 0);
        // The result of each read is not checked: a sector without user data just leaves its
        // zeros, which keeps every later LBA at its right place in the dump.
        for (uint32_t lba = 0; lba < iso_sector_count(h); ++lba)
            iso_read_sector(h, lba, image.data() + size_t(lba) * 2048, 2048);  // audio sectors stay zero
        uint8_t raw[2352];
        // The third appended sector is the one with both file data and padding.
        ASSERT_EQ(iso_read_raw_sector(h, first + 2, raw, sizeof raw), 1);
        iso_close(h);
        psx_test::write_file(dir.path() / "dump.iso", image);
        psx_test::write_file(dir.path() / "last.bin", Bytes(raw, raw + sizeof raw));

        const fs::path out = dir.path() / "out.bin";
        // The shell takes the arguments after the script as $0 and $1, so the two paths need no
        // quoting of their own. isoinfo wants the version suffix that the runtime's own lookup
        // refuses.
        const psx_test::RunResult x = psx_test::run(
            {"sh", "-c", "isoinfo -i \"$0\" -x '/SLUS_000.02;1' > \"$1\"", (dir.path() / "dump.iso").string(), out});
        ASSERT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(psx_test::read_file(out), fresh) << disc;
        const psx_test::RunResult e = psx_test::run({"python3", ECMA130_CHECK, dir.path() / "last.bin"});
        EXPECT_EQ(e.status, 0) << disc << ": " << e.output;
        // The last sector: the file's tail, then zeros.
        EXPECT_EQ(std::memcmp(raw + 24, fresh.data() + 4096, 904), 0);
        // The tail is 904 bytes after two full sectors of 2048, so the padding begins at 24 + 904
        // = 928.
        EXPECT_EQ(raw[24 + 904], 0);
        // Bytes 16 to 19 hold the subheader and 20 to 23 its repeat, so 18 and 22 are the two
        // copies of the submode. The value 8 has just the data bit set, which makes it Form 1.
        EXPECT_EQ(raw[18], 8);
        EXPECT_EQ(raw[22], 8);

        Bytes read(fresh.size());
        uint32_t size = 0;
        // The plug-in service has to return the same new bytes as the shim, through the patched
        // directory record.
        EXPECT_EQ(psx_mod_read_disc_file("/SLUS_000.02", read.data(), uint32_t(read.size()), &size), 1) << disc;
        EXPECT_EQ(size, fresh.size());
        EXPECT_EQ(read, fresh) << disc;
    }
}

namespace {
// The activation function takes no arguments and returns nothing, so it leaves its findings here.
// The initial -1 tells a call that never happened from a refusal, which is 0.
int s_activation_result = -1;
std::string s_activation_plugin;
void replace_on_activation()
{
    static const Bytes fresh = pattern(3000, 5);
    uint32_t first = 0;
    s_activation_result = psx_mod_replace_disc_file("SLUS_000.02", fresh.data(), uint32_t(fresh.size()), &first);
    // Copied during the call, because the name is cleared again once activation is over.
    s_activation_plugin = mod_runtime_state().current_plugin;
}
}  // namespace

// Plug-in activation is what opens the disc to replacement, naming the
// plug-in; outside it the service refuses.
TEST_F(DiscFiles, ActivationOpensTheDiscToTheActivatingPlugin)
{
    RuntimeMods& s = mod_runtime_state();
    // Undoes what SetUp prepared, so that only the activation call itself can open the disc.
    s.activating = false;
    s.current_plugin.clear();
    ASSERT_EQ(psx_mod_register_activation_plugin("files.activate", replace_on_activation), 1);
    const char* ids[] = {"files.activate"};
    // Runs the registered function, which fills the two statics before this returns.
    ASSERT_EQ(mod_runtime_activate_plugins(ids, 1), 1);
    EXPECT_EQ(s_activation_result, 1);
    EXPECT_EQ(s_activation_plugin, "files.activate");
    EXPECT_EQ(s.disc_extents.size(), 1u);
    EXPECT_FALSE(s.activating);
    EXPECT_TRUE(s.current_plugin.empty());
    uint32_t first = 0;
    const Bytes late{1};
    EXPECT_EQ(psx_mod_replace_disc_file("SLUS_000.02", late.data(), 1, &first), 0) << "after activation";
    mod_runtime_end_plugins();
}

TEST_F(DiscFiles, ReplacingTwiceReusesTheRecordPatch)
{
    RuntimeMods& s = mod_runtime_state();
    const Bytes one{0xA5};
    uint32_t first = 0, second = 0;
    ASSERT_EQ(psx_mod_replace_disc_file("SLUS_000.02", one.data(), 1, &first), 1);
    ASSERT_EQ(s.disc_extents.size(), 1u);
    // A single byte still takes a whole sector.
    EXPECT_EQ(s.disc_extents[0].count, 1u);
    const uint8_t* stored = s.disc_extents[0].data;
    // Stored sectors begin with the 8 subheader bytes, so user data runs from 8 to 2055, and
    // everything after the one byte must be zero.
    EXPECT_EQ(stored[8], 0xA5);
    for (int i = 9; i < 2056; ++i)
        ASSERT_EQ(stored[i], 0) << i;

    // One byte over a sector makes this copy two sectors long, and it starts one after the first
    // copy, which took a single sector.
    const Bytes two = pattern(2049, 9);
    ASSERT_EQ(psx_mod_replace_disc_file("SLUS_000.02", two.data(), uint32_t(two.size()), &second), 1);
    EXPECT_EQ(second, first + 1);
    // The second call rewrites the patch on the directory record, while its data goes into a new
    // extent and the old one stays.
    EXPECT_EQ(s.derived_disc_patches.size(), 1u);
    EXPECT_EQ(s.disc_extents.size(), 2u);
    uint32_t lba = 0, size = 0;
    // The lookup follows the patched record already during activation, before disc patches are
    // enabled for reads.
    EXPECT_EQ(psx_mod_disc_file_extent("SLUS_000.02", &lba, &size), 1);
    EXPECT_EQ(lba, second);
    EXPECT_EQ(size, 2049u);
    mod_runtime_enable_disc_patches();
    uint8_t user[2048];
    ASSERT_EQ(mod_runtime_read_disc_extent(first, 0, user, sizeof user), 1) << "the first copy stays by LBA";
    EXPECT_EQ(user[0], 0xA5);
}

TEST_F(DiscFiles, RefusalsChangeNothing)
{
    RuntimeMods& s = mod_runtime_state();
    const Bytes data = pattern(100, 1);
    // The 7 shows that a refused call writes 0 to the output instead of leaving it alone.
    uint32_t first = 7;
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("SLUS_000.02", &lba, &size), 1);
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(MOD_DONOR_CUE));

    // A patch over the record's extent bytes at another offset.
    uint32_t record = 0;
    {
        uint8_t root[2048];
        uint8_t pvd[2048];
        ASSERT_TRUE(reader.ReadSector(16, pvd));
        // The root directory's record lies at byte 156 of the volume descriptor in sector 16, and
        // its extent starts 2 bytes in, as a little-endian number.
        const uint32_t root_lba = pvd[158] | pvd[159] << 8 | pvd[160] << 16 | uint32_t(pvd[161]) << 24;
        ASSERT_TRUE(reader.ReadSector(root_lba, root));
        // Each record begins with its own length, which leads to the next one; a length of 0 ends
        // the list. The name's length is at 32 and the name at 33. Only the first sector of the
        // root is searched. With the root at LBA 23 and the record at 104, the result would be 23
        // * 2048 + 104 = 47208.
        for (uint32_t r = 0; r < 2048 && root[r]; r += root[r])
            if (std::string(reinterpret_cast<char*>(root + r + 33), root[r + 32]) == "SLUS_000.02;1")
                record = root_lba * 2048 + r;
        ASSERT_NE(record, 0u);
    }
    // The record's extent field covers bytes 2 to 9, little-endian and then big-endian. This patch
    // covers 4 to 7, so it overlaps both halves without being a patch that a replacement could
    // take over.
    s.derived_disc_patches.push_back({record + 4, {1, 2, 3, 4}});
    EXPECT_EQ(psx_mod_replace_disc_file("SLUS_000.02", data.data(), 100, &first), 0);
    EXPECT_EQ(first, 0u);
    // Removed so that the cases below fail for their own reason and the check for empty containers
    // holds.
    s.derived_disc_patches.clear();

    // Each case spoils one condition of an otherwise valid call. The oversized one passes a size
    // far beyond the 100 bytes behind the pointer, so the limit has to be checked before any data
    // is read.
    struct Case {
        const char* what;
        const char* path;
        uint32_t size;
        bool activating;
        const char* plugin;
    } cases[] = {
        {"absent file", "NOFILE.BIN", 100, true, "p"},
        {"a directory", "/", 100, true, "p"},
        {"empty path", "", 100, true, "p"},
        {"no bytes", "SLUS_000.02", 0, true, "p"},
        {"too large", "SLUS_000.02", kModDiscFileLimit + 1, true, "p"},
        {"outside activation", "SLUS_000.02", 100, false, "p"},
        {"no current plug-in", "SLUS_000.02", 100, true, ""},
    };
    for (const Case& c : cases) {
        s.activating = c.activating;
        s.current_plugin = c.plugin;
        first = 7;
        EXPECT_EQ(psx_mod_replace_disc_file(c.path, data.data(), c.size, &first), 0) << c.what;
        EXPECT_EQ(first, 0u) << c.what;
        // All three containers are checked because a replacement adds sector data as well as a
        // record patch; a refusal may leave neither behind.
        EXPECT_TRUE(s.disc_extents.empty() && s.derived_disc_patches.empty() && s.derived_disc_storage.empty())
            << c.what;
    }
}

TEST_F(DiscFiles, LookupsTakeEitherSlashAndAnyCaseButNotAVersion)
{
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("SLUS_000.02", &lba, &size), 1);
    // Any number of leading slashes of either kind is skipped, also when mixed.
    for (const char* path : {"slus_000.02", "/SLUS_000.02", "\\slus_000.02", "//Slus_000.02", "\\/slus_000.02"}) {
        uint32_t l = 0, n = 0;
        EXPECT_EQ(psx_mod_disc_file_extent(path, &l, &n), 1) << path;
        EXPECT_EQ(l, lba) << path;
        EXPECT_EQ(n, size) << path;
    }
    // Both outputs start at 9, so the zeros below show that a failed lookup clears them.
    uint32_t l = 9, n = 9;
    EXPECT_EQ(psx_mod_disc_file_extent("SLUS_000.02;1", &l, &n), 0);
    EXPECT_EQ(l, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(psx_mod_disc_file_extent("/", &l, &n), 0) << "the root is a directory";
}

TEST_F(DiscFiles, ReadSizesAndErrors)
{
    uint32_t size = 0;
    // A null buffer with capacity 0 asks for the size alone.
    ASSERT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
    ASSERT_GT(size, 0u);
    // One byte too few is refused outright: no shortened read, and the reported size becomes 0.
    Bytes small(size - 1);
    uint32_t got = 5;
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", small.data(), uint32_t(small.size()), &got), 0);
    EXPECT_EQ(got, 0u);
    // A null buffer is accepted only together with capacity 0.
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 4, &got), 0);

    Bytes padded;
    uint32_t lba = 0, n = 0;
    std::string error;
    // The second argument limits the file's size, and 0 sets no limit. The buffer comes back in
    // whole sectors, while n keeps the exact length in bytes.
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SLUS_000.02", 0, padded, lba, n, &error)) << error;
    EXPECT_EQ(n, size);
    EXPECT_EQ(padded.size() % 2048, 0u);
    EXPECT_GE(padded.size(), size_t(size));
    // The buffer still holds the sectors of the call before, so this also shows that a failure
    // empties it.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SLUS_000.02", size - 1, padded, lba, n, &error));
    EXPECT_TRUE(padded.empty());
    EXPECT_EQ(error, "SLUS_000.02: unsupported size " + std::to_string(size));
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NONE.BIN", 0, padded, lba, n, &error));
    EXPECT_EQ(error, "NONE.BIN: not found on the disc");
    // No read session is open, so the changed path takes effect at the next read.
    mod_runtime_state().disc_path = "/nonexistent/disc.cue";
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SLUS_000.02", 0, padded, lba, n, &error));
    EXPECT_EQ(error, "SLUS_000.02: cannot open disc");
    // An empty path has a message of its own, apart from a path that cannot be opened.
    mod_runtime_state().disc_path.clear();
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SLUS_000.02", 0, padded, lba, n, &error));
    EXPECT_EQ(error, "SLUS_000.02: no disc mounted");
}

TEST_F(DiscFiles, AFailedGuardFailsEveryEffectiveRead)
{
    RuntimeMods& s = mod_runtime_state();
    uint32_t size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
    // The flag is raised by hand here. Even a size query has to fail after it, since the directory
    // record it relies on may itself be patched.
    s.disc_guard_failed = true;
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST_F(DiscFiles, ASessionKeepsOneReaderUntilItEnds)
{
    ModDiscReadSessionState& st = mod_disc_read_session_state();
    uint32_t size = 0;
    {
        ModDiscReadSession outer;
        ASSERT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
        // The address is kept to tell reuse from reopening: the nested session below must leave
        // this very reader in place.
        const ostrel_image::ImageReader* cached = st.reader.get();
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(st.mount, MOD_DONOR_CUE);
        {
            ModDiscReadSession inner;
            ASSERT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
        }
        EXPECT_EQ(st.reader.get(), cached) << "the inner session's end keeps the reader";
        // The kept reader belongs to one mount path, so changing the path must replace it even
        // within a session.
        mod_runtime_state().disc_path = MOD_DONOR_CHD;
        ASSERT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
        // The path is compared and not the reader's address, as a new reader may be placed where
        // the old one was.
        EXPECT_EQ(st.mount, MOD_DONOR_CHD) << "another disc opens anew";
    }
    // Only the end of the outermost session brings the depth to 0 and lets go of the reader and
    // its path.
    EXPECT_EQ(st.depth, 0u);
    EXPECT_EQ(st.reader, nullptr);
    EXPECT_TRUE(st.mount.empty());
}

namespace {
// The hook and the resolver are plain functions without a context argument, so the tests steer and
// watch them through these statics.
int s_progress_calls;
void count_progress() { ++s_progress_calls; }
const char* s_mounted_text;
int s_mounted_number;
const char* mounted_text() { return s_mounted_text; }
int mounted_number() { return s_mounted_number; }
}  // namespace

// A long read tells the host before each 2 MiB and once at its end.
TEST_F(DiscFiles, ALongReadCallsTheProgressHookEveryTwoMebibytes)
{
    // The count is the number of 2 MiB pieces, rounded up, plus one call at the end: 2 MiB gives 1
    // + 1, one byte more gives 2 + 1, and 5 MiB gives 3 + 1.
    const struct {
        size_t bytes;
        int calls;
    } cases[] = {{1, 2}, {2 * 1024 * 1024, 2}, {2 * 1024 * 1024 + 1, 3}, {3 * 1024 * 1024, 3},
                 {5 * 1024 * 1024, 4}};
    for (const auto& c : cases) {
        // Goes back to the activation phase, which the previous case left, and drops its
        // replacement.
        use(MOD_DONOR_CUE);
        const Bytes fresh = pattern(c.bytes, 1);
        uint32_t first = 0;
        ASSERT_EQ(psx_mod_replace_disc_file("SLUS_000.02", fresh.data(), uint32_t(fresh.size()), &first), 1);
        mod_runtime_state().activating = false;
        mod_runtime_enable_disc_patches();
        // Set only after the replacement, so that the calls counted are those of the read.
        mod_runtime_set_progress_hook(count_progress);
        s_progress_calls = 0;
        Bytes read(fresh.size());
        uint32_t size = 0;
        EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", read.data(), uint32_t(read.size()), &size), 1);
        EXPECT_EQ(read, fresh) << c.bytes;
        EXPECT_EQ(s_progress_calls, c.calls) << c.bytes;
        s_progress_calls = 0;
        EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1);
        EXPECT_EQ(s_progress_calls, 0) << "a size query reads nothing";
        mod_runtime_set_progress_hook(nullptr);
    }
    EXPECT_EQ(mod_runtime_progress_hook(), nullptr);
}

// The host's resolver names the disc in the drive: files come from it and
// a plug-in asking learns its number; the derived disc stands for the stock
// disc it was made from; initialising the runtime forgets the resolver.
TEST_F(DiscFiles, TheMountedDiscIsTheResolversAnswer)
{
    RuntimeMods& s = mod_runtime_state();
    // The committed disc cannot be opened, so any read that succeeds from here on has used the
    // resolver's disc.
    s.disc_path = "/nonexistent/stock.cue";
    uint32_t size = 0;
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 0) << "the committed disc is missing";
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    mod_runtime_set_mounted_disc_resolver(mounted_text, mounted_number);
    // An empty text and a null one both stand for no disc in the drive: the read fails and the
    // number is 0.
    const struct {
        const char* text;
        int number;
        int readable;
    } cases[] = {{MOD_DONOR_CHD, 2, 1}, {MOD_DONOR_CUE, 1, 1}, {"", 0, 0}, {nullptr, 0, 0}};
    for (const auto& c : cases) {
        s_mounted_text = c.text;
        s_mounted_number = c.number;
        EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), c.readable) << c.number;
        EXPECT_EQ(psx_mod_mounted_disc(), c.number);
    }
    s.disc_path = MOD_DONOR_CUE;
    // The mounted text equals the committed path, so reads are sent to the derived disc. That one
    // does not exist, and the failure proves the switch.
    s.effective_disc_path = "/nonexistent/derived.bin";
    s_mounted_text = MOD_DONOR_CUE;
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 0) << "read from the derived disc";
    s_mounted_text = MOD_DONOR_CHD;
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1) << "another roster disc as it is";
    psx_test::TempDir dir;
    std::string error;
    mod_runtime_initialize(dir.path() / "mods", "GAME", 0x80010000u, dir.path() / "game.exe", &error);
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    use(MOD_DONOR_CUE);
    // A resolver still in place would answer with an empty text and make the read fail, as in the
    // cases above. Success means the committed disc is used again.
    s_mounted_text = "";
    EXPECT_EQ(psx_mod_read_disc_file("SLUS_000.02", nullptr, 0, &size), 1) << "no resolver: the committed disc";
}
