// Resident packs on the donor disc: the published pack read back by a
// Python reader of the file layout against isoinfo -x, the cache verified,
// rejected when any byte of it changes or the disc's extents move,
// pruning, blob sharing, sector lookups, the stock policy and refusals; a
// FIFO, folder, link or oversize file in the pack's place rejected at once
// with its reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_commands.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_records.h"
#include "mods/mod_runtime.h"
#include "test_support.h"

using namespace TarnwheelV4;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The plan keeps a pointer to this object, so it must outlive the tests. Its content is left at
// the defaults, as the tests only need the plan to be non-empty.
const ModPackage kPackage{};

// Gives each test its own cache folder and a runtime state built by hand, as if a committed mod
// plan were being activated. Tests shape files_, take a spec() from it, prepare a pack and then
// look up its record. Counters are compared with a value read just before, since other tests in
// the process raise them too.
class Resident : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("PSX_RESIDENT_CACHE", cache_.path().c_str(), 1);
        // Starts from a default state, so nothing a former test set carries over.
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = s.plan_committed = true;
        s.disc_path = MOD_DONOR_ISO;
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, '7');
        s.plan.ordered = {&kPackage};
        // With these two fields the calls in a test appear to come from a plug-in's activation
        // callback.
        s.activating = true;
        s.current_plugin = "resident.plugin";
    }
    void TearDown() override
    {
        // Drops the pointer to kPackage and the activation flags before the next test.
        mod_runtime_state() = RuntimeMods{};
        ::unsetenv("PSX_RESIDENT_CACHE");
    }
    // The spec borrows the data and the length of files_. Change files_ first and call spec()
    // afterwards, or the spec keeps an old pointer or count.
    PSXResidentSpec spec(const char* format = "tex", uint32_t keep = 0)
    {
        PSXResidentSpec s{};
        s.struct_size = sizeof(PSXResidentSpec);
        s.title = "Resident Test";
        s.format = format;
        s.files = files_.data();
        s.file_count = uint32_t(files_.size());
        s.keep_packs = keep;
        return s;
    }
    // Looks the record up by title and format on every call. A second preparation with the same
    // pair shows under the same lookup, so its state can go from "prepared" to "verified". Throws
    // when nothing matches, which fails the test.
    static const ResidentRecord& record(const char* format = "tex")
    {
        for (const ResidentRecord& r : mod_resident_records())
            if (r.title == "Resident Test" && r.format == format) return r;
        throw std::runtime_error("no record");
    }
    static uint64_t counter(const char* name) { return psx_mod_counter_get(name); }
    // The folder is named after the spec's title and sits directly below PSX_RESIDENT_CACHE.
    fs::path dir() const { return cache_.path() / "Resident Test"; }

    psx_test::TempDir cache_;
    std::vector<PSXResidentFile> files_ = {{"SYSTEM.CNF", 0, nullptr}, {"SLUS_000.02", 0, nullptr}};
};

std::string sha_hex(const Bytes& b) { return sha256_text(std::string(b.begin(), b.end())); }

}  // namespace

TEST_F(Resident, PublishedPackMatchesIsoinfoAndIsVerifiedNextTime)
{
    const PSXResidentSpec s = spec();
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr) << record().error;
    EXPECT_EQ(record().state, "prepared");
    ASSERT_EQ(psx_resident_file_count(p), 2u);
    // The disc's own extent lookup is the reference for position and size. The padded size rounds
    // up to whole 2048-byte sectors: 1 gives 2048, 2048 stays 2048 and 2049 gives 4096.
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t lba = 0, size = 0, got_size = 0, padded = 0;
        ASSERT_EQ(psx_mod_disc_file_extent(files_[i].path, &lba, &size), 1);
        ASSERT_NE(psx_resident_file(p, i, &got_size, &padded), nullptr);
        EXPECT_EQ(psx_resident_file_lba(p, i), lba);
        EXPECT_EQ(got_size, size);
        EXPECT_EQ(padded, (size + 2047) / 2048 * 2048);
    }
    const fs::path path = record().path;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(path.parent_path(), dir());
    // A separate Python reader checks the published file against the disc image, so an error
    // shared by the pack's writer and loader would still show.
    const psx_test::RunResult check =
        psx_test::run({"python3", RESIDENT_PACK_CHECK, path, MOD_DONOR_ISO, "/SYSTEM.CNF;1", "/SLUS_000.02;1"});
    EXPECT_EQ(check.status, 0) << check.output;

    // The next start loads it and touches its time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // Set back a day so that a touched file is easy to tell from an untouched one. The time
    // matters because pruning keeps the newest packs.
    fs::last_write_time(path, old);
    const uint64_t verified = counter("resident.verified");
    const PSXResidentPack* again = psx_resident_prepare(&s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(record().state, "verified");
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    EXPECT_GT(fs::last_write_time(path), old + std::chrono::hours(1));
    uint32_t size = 0;
    const uint8_t* a = psx_resident_file(again, 1, &size, nullptr);
    const uint8_t* b = psx_resident_file(p, 1, nullptr, nullptr);
    // The first pack still lives although its record moved on.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(a, b, size), 0);
}

TEST_F(Resident, AnyChangedByteOrMovedExtentRejectsTheCache)
{
    const PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const fs::path path = record().path;
    const Bytes good = psx_test::read_file(path);
    // In the stored key, the tables, their digest, a blob, the payload's end.
    const size_t t = 64 + 20 * 2 + 48 * 2;
    // The tables end at t = 64 + 40 + 96 = 200 for two files and two blobs. The offsets are
    // therefore 8 and 30 in the key, 70 in the tables, 205 in their digest, 332 in a blob, and the
    // last byte. Each round starts from the good bytes, so exactly one byte differs.
    for (size_t at : {size_t(8), size_t(30), size_t(70), t + 5, t + 32 + 100, good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        psx_test::write_file(path, bad);
        const uint64_t rejected = counter("resident.cache_rejected");
        // A rejected cache is no failure: the pack is built again from the disc and returned. The
        // counter and the state "prepared" are what tell this from a cache hit.
        ASSERT_NE(psx_resident_prepare(&s), nullptr) << at;
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1) << at;
        EXPECT_EQ(record().state, "prepared") << at;
        // Comparing whole files also demands that a rebuild give the same bytes each time, so
        // nothing that varies from run to run may go into a pack.
        EXPECT_EQ(psx_test::read_file(path), good) << at;  // rebuilt in place
    }
    // A truncated file and one of another file count.
    psx_test::write_file(path, Bytes(good.begin(), good.end() - 1));
    uint64_t rejected = counter("resident.cache_rejected");
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);

    // The file moves on the disc: same key, other extent.
    const Bytes fresh(5000, 0x42);
    uint32_t first = 0;
    // The preparation just above left a valid pack on disk, so the rejection that follows comes
    // from the moved extent alone. The new pack must report the replacement's first sector and its
    // bytes.
    ASSERT_EQ(psx_mod_replace_disc_file("SYSTEM.CNF", fresh.data(), uint32_t(fresh.size()), &first), 1);
    rejected = counter("resident.cache_rejected");
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    EXPECT_EQ(psx_resident_file_lba(p, 0), first);
    uint32_t size = 0, padded = 0;
    const uint8_t* bytes = psx_resident_file(p, 0, &size, &padded);
    EXPECT_EQ(size, 5000u);
    // 5000 bytes take three sectors, 3 * 2048 = 6144.
    EXPECT_EQ(padded, 6144u);
    EXPECT_EQ(Bytes(bytes, bytes + size), fresh);
}

// A FIFO without a writer, a folder, a link or a file over 2 GiB in the
// pack's place is rejected at once, in one line naming it and why.
TEST_F(Resident, WhatIsNoPackFileIsRejectedWithItsReason)
{
    const PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const fs::path path = record().path;
    const Bytes good = psx_test::read_file(path);
    // The link case points at this valid pack, so it can only be rejected for being a link and not
    // for its content.
    psx_test::write_file(dir() / "elsewhere", good);
    // why is the text that follows the path in the stderr line, and state is the start of the
    // record's state.
    struct Case {
        const char* name;
        std::string why;
        std::string state;
    } cases[] = {
        {"fifo", " is not a regular file (a FIFO)", "prepared"},
        {"link", " is a symbolic link", "prepared"},
        {"oversize", " is 2147483649 bytes, over the limit of 2147483648", "prepared"},
        {"short", " is too short for a pack", "prepared"},
        // A folder is not renamed over: the pack stays in memory.
        {"folder", " is a directory", "prepared (memory only: "},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Clears what the former round left, usually the rebuilt pack. The error_code form does
        // not throw if there is nothing to remove.
        fs::remove_all(path, ec);
        const std::string name = c.name;
        if (name == "fifo") {
            // Opening a FIFO for plain reading blocks until a writer appears. None ever does here,
            // so a loader that opened it that way would hang the test.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (name == "link") fs::create_symlink(dir() / "elsewhere", path);
        if (name == "oversize" || name == "short") {
            // Eight bytes, far less than the 64-byte header, which is all the short case needs.
            // The oversize case stretches the same file to 2^31 + 1 bytes, one over the limit,
            // without filling the disk.
            psx_test::write_text(path, "PSXRES01");
            if (name == "oversize") fs::resize_file(path, 2147483649ull);  // sparse
        }
        if (name == "folder") fs::create_directory(path);
        const uint64_t rejected = counter("resident.cache_rejected");
        testing::internal::CaptureStderr();
        // A pack is still returned in every case, since the disc can supply the data again.
        ASSERT_NE(psx_resident_prepare(&s), nullptr) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Compares everything written to stderr, so a second line would fail too. In the folder
        // case the reason for staying in memory therefore appears only in the record's state.
        EXPECT_EQ(err, "tarnwheel: resident pack cache rejected: " + path.string() + c.why + "\n") << c.name;
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1) << c.name;
        // rfind with position 0 tests for a prefix. The folder case needs that, as its state goes
        // on with a reason that is not fixed here.
        EXPECT_EQ(record().state.rfind(c.state, 0), 0u) << c.name << ": " << record().state;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
}

TEST_F(Resident, WithoutAPlanNothingIsWritten)
{
    // An empty plan is the only difference from the other tests. The pack is still built, but not
    // even the title's folder is created.
    mod_runtime_state().plan.ordered.clear();
    const PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record().state, "prepared (uncached: no mod plan)");
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(Resident, WithoutACacheFolderThePackStaysInMemory)
{
    ::unsetenv("PSX_RESIDENT_CACHE");
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Copied before the variables are unset, since the pointers from getenv may not stay valid
    // after that. Whether to restore is decided by the null checks, so an unset variable does not
    // come back as an empty one.
    const std::string keep_home = home ? home : "", keep_xdg = xdg ? xdg : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_CACHE_HOME");
    const uint64_t failed = counter("resident.cache_write_failed");
    const PSXResidentSpec s = spec();
    // EXPECT and not ASSERT: a failure must not leave the test before HOME and XDG_CACHE_HOME are
    // restored.
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    if (home) ::setenv("HOME", keep_home.c_str(), 1);
    if (xdg) ::setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
    EXPECT_EQ(record().state, "prepared (memory only: no cache directory)");
    // A missing cache folder counts as a failed write, although the preparation itself succeeds.
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
}

TEST_F(Resident, TheUsersCacheFolderIsPrivate)
{
    ::unsetenv("PSX_RESIDENT_CACHE");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string keep_xdg = xdg ? xdg : "";
    ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
    const PSXResidentSpec s = spec();
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    // Restored before the checks, whose ASSERT could end the test early. A variable that was unset
    // at the start is unset again.
    if (xdg) ::setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(record().state, "prepared");
    // The user's cache folder puts the pack two levels deeper than PSX_RESIDENT_CACHE does:
    // "tarnwheel" above the title and "seamless" below it.
    EXPECT_EQ(fs::path(record().path).parent_path(), cache_.path() / "tarnwheel" / "Resident Test" / "seamless");
    // Tests every level, because creating nested folders with a private mode only on the last one
    // would leave the upper ones open to the umask.
    for (const fs::path& d : {cache_.path() / "tarnwheel", cache_.path() / "tarnwheel" / "Resident Test",
                              cache_.path() / "tarnwheel" / "Resident Test" / "seamless"}) {
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
}

TEST_F(Resident, PruningKeepsTheNewestOwnPacks)
{
    fs::create_directories(dir());
    const auto now = fs::file_time_type::clock::now();
    // The files hold a single byte and are no valid packs. Pruning has to judge them by name and
    // time alone.
    auto make = [&](const std::string& name, int hours_ago) {
        psx_test::write_file(dir() / name, Bytes{1});
        fs::last_write_time(dir() / name, now - std::chrono::hours(hours_ago));
    };
    const std::string h32a(32, 'a'), h32b(32, 'b'), h32c(32, 'c');
    // The ages do not follow the names: b is the newest, then c, then a. Pruning by name order
    // would keep the wrong file.
    make("tex-" + h32a + ".pack", 3);
    make("tex-" + h32b + ".pack", 1);
    make("tex-" + h32c + ".pack", 2);
    make("tex-other-" + h32a + ".pack", 9);  // another format sharing the prefix
    make("snd-" + h32a + ".pack", 9);
    // These three are older than the packs above, so they survive only because their names are not
    // "tex-", 32 digits and ".pack".
    make("tex-" + h32a + ".pack.123.tmp", 9);
    // keep_packs = 1 leaves one older pack beside the one just prepared. That is b, one hour old,
    // while c and a are removed.
    const PSXResidentSpec s = spec("tex", 1);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_TRUE(fs::exists(record().path));
    EXPECT_TRUE(fs::exists(dir() / ("tex-" + h32b + ".pack")));
    EXPECT_FALSE(fs::exists(dir() / ("tex-" + h32a + ".pack")));
    EXPECT_FALSE(fs::exists(dir() / ("tex-" + h32c + ".pack")));
    EXPECT_TRUE(fs::exists(dir() / ("tex-other-" + h32a + ".pack")));
    EXPECT_TRUE(fs::exists(dir() / ("snd-" + h32a + ".pack")));
    EXPECT_TRUE(fs::exists(dir() / ("tex-" + h32a + ".pack.123.tmp")));
}

namespace {

// Runs once per file and emits two blobs, so derived entries 2n and 2n + 1 belong to file n. The
// && stops at the first refused emit and passes the failure on as 0.
int derive_copy(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t padded, int, void*)
{
    const uint32_t meta[4] = {file, 2, 3, 4};
    // The file itself (shares its blob) and a small blob of its own.
    const uint8_t tail[3] = {uint8_t(file), 9, 9};
    return psx_resident_emit(sink, file, 0x54455854, meta, data, padded) &&
           psx_resident_emit(sink, file, 7, nullptr, tail, 3);
}
// Emits for file 1 whichever file it was called for. The call for file 0 is thus already wrong,
// which is why the error names SYSTEM.CNF.
int derive_other(PSXResidentSink* sink, uint32_t, const uint8_t*, uint32_t, int, void*)
{
    const uint8_t b = 1;
    return psx_resident_emit(sink, 1, 0, nullptr, &b, 1);
}
// File 5 is past the three files in the spec. The callback passes on what the emit returned, and
// the preparation reports "derive failed" instead of the message for a wrong but existing file.
int derive_refused(PSXResidentSink* sink, uint32_t, const uint8_t*, uint32_t, int, void*)
{
    const uint8_t b = 1;
    return psx_resident_emit(sink, 5, 0, nullptr, &b, 1);
}

}  // namespace

TEST_F(Resident, IdenticalBlobsAreStoredOnceAndDerivedBlobsSurviveTheCache)
{
    // Two spellings of one path give two entries with the same bytes. It must be set before spec()
    // copies the pointer and the count.
    files_ = {{"SYSTEM.CNF", 0, nullptr}, {"/SYSTEM.CNF", 0, nullptr}, {"SLUS_000.02", 0, nullptr}};
    PSXResidentSpec s = spec("dedup");
    s.derive = derive_copy;
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr) << record("dedup").error;
    // SYSTEM.CNF once for both its names and its copies, SLUS once, and
    // the three tails (each holds its file number).
    EXPECT_EQ(mod_resident_pack_blobs(p), 5u);
    // Three files with two emits each. The count is of entries, so sharing a blob does not lower
    // it.
    EXPECT_EQ(psx_resident_derived_count(p), 6u);
    uint32_t file = 9, tag = 0, meta[4] = {}, size = 0;
    const uint8_t* d = psx_resident_derived(p, 0, &file, &tag, meta, &size);
    // Equal pointers, not just equal bytes: the derived copy refers to the blob of the file
    // itself.
    EXPECT_EQ(d, psx_resident_file(p, 0, nullptr, nullptr));
    EXPECT_EQ(tag, 0x54455854u);
    EXPECT_EQ(meta[1], 2u);
    // derive_copy emits the padded data, so the size is a whole sector and not the length of
    // SYSTEM.CNF.
    EXPECT_EQ(size, 2048u);
    // Loaded back from the cache, the same answers.
    const PSXResidentPack* q = psx_resident_prepare(&s);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(record("dedup").state, "verified");
    EXPECT_EQ(mod_resident_pack_blobs(q), 5u);
    ASSERT_EQ(psx_resident_derived_count(q), 6u);
    // Entry 5 is the second emit for file 2: entries 0 and 1 belong to file 0, 2 and 3 to file 1.
    // It was emitted with a null meta, which reads back as zeros.
    d = psx_resident_derived(q, 5, &file, &tag, meta, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(file, 2u);
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(meta[0], 0u);
    EXPECT_EQ(Bytes(d, d + size), (Bytes{2, 9, 9}));

    // A new format name gives each failing callback a record of its own, so the states can be told
    // apart.
    s.derive = derive_other;
    s.format = "other";
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("other").state, "failed");
    EXPECT_EQ(record("other").error, "SYSTEM.CNF: derived blob names another file");
    s.derive = derive_refused;
    s.format = "refused";
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("refused").error, "SYSTEM.CNF: derive failed");
}

TEST_F(Resident, SectorLookups)
{
    // A one-byte file separates the real size from the padded one: 1 against 2048.
    const Bytes one{0x5A};
    uint32_t first = 0;
    ASSERT_EQ(psx_mod_replace_disc_file("SYSTEM.CNF", one.data(), 1, &first), 1);
    const PSXResidentSpec s = spec();
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr);
    uint32_t size = 0, padded = 0;
    psx_resident_file(p, 0, &size, &padded);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(padded, 2048u);
    uint32_t file = 9;
    // The lookup works on padded sectors, so 2048 bytes can be had from a file of size 1. One byte
    // more would run past its only sector and yields null.
    const uint8_t* at = psx_resident_find_lba(p, first, 2048, &file);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(at[0], 0x5A);
    EXPECT_EQ(psx_resident_find_lba(p, first, 2049, &file), nullptr);
    const uint32_t slus = psx_resident_file_lba(p, 1);
    // The replacement lies behind the executable on the disc. The sector just before the
    // executable therefore belongs to neither file, and the next lookup must find nothing.
    ASSERT_LT(slus, first);
    EXPECT_EQ(psx_resident_find_lba(p, slus - 1, 1, &file), nullptr);
    // The last two sectors of the executable: 4096 bytes, not one more.
    uint32_t slus_padded = 0;
    const uint8_t* slus_bytes = psx_resident_file(p, 1, nullptr, &slus_padded);
    ASSERT_EQ(slus_padded % 2048, 0u);
    // For a file of 10 sectors starting at 100 this is 108. The address returned must lie 4096
    // bytes before the padded end, and asking for 4097 bytes must fail.
    const uint32_t tail = slus + slus_padded / 2048 - 2;
    at = psx_resident_find_lba(p, tail, 4096, &file);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(at, slus_bytes + slus_padded - 4096);
    EXPECT_EQ(psx_resident_find_lba(p, tail, 4097, &file), nullptr);
    EXPECT_EQ(psx_resident_find_lba(nullptr, slus, 1, &file), nullptr);
}

TEST_F(Resident, StockPolicy)
{
    // The stock digests of both files, then SYSTEM.CNF replaced.
    Bytes cnf, slus;
    uint32_t lba = 0, size = 0;
    std::string why;
    // Read before the replacement below, so the digests describe the stock bytes. Both calls write
    // lba and size, so afterwards size is that of SLUS_000.02, which the file list relies on.
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, cnf, lba, size, &why)) << why;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SLUS_000.02", 0, slus, lba, size, &why)) << why;
    // files_ stores c_str() pointers into these strings, so they must stay alive and unchanged
    // while specs made from it are in use.
    const std::string cnf_sha = sha_hex(cnf), slus_sha = sha_hex(slus);
    const Bytes fresh(100, 0x11);
    uint32_t first = 0;
    ASSERT_EQ(psx_mod_replace_disc_file("SYSTEM.CNF", fresh.data(), 100, &first), 1);

    // SYSTEM.CNF is listed without a digest, so even the strict policy has nothing to refuse it
    // by. It still counts as modified, because its disc file was replaced.
    files_ = {{"SYSTEM.CNF", 0, nullptr}, {"SLUS_000.02", size, slus_sha.c_str()}};
    PSXResidentSpec s = spec("stock");
    s.policy = PSX_RESIDENT_REQUIRE_STOCK;
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr) << record("stock").error;
    EXPECT_EQ(psx_resident_file_stock(p, 0), 0u);
    EXPECT_EQ(psx_resident_file_stock(p, 1), 1u);
    EXPECT_EQ(psx_resident_modified_files(p), 1u);

    // Now the stock digest is given and the replaced bytes do not match it, so the same policy
    // refuses the whole pack.
    files_[0] = {"SYSTEM.CNF", 0, cnf_sha.c_str()};
    s = spec("stock2");
    s.policy = PSX_RESIDENT_REQUIRE_STOCK;
    const uint64_t failed = counter("resident.prepare_failed");
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("stock2").state, "failed");
    EXPECT_EQ(record("stock2").error, "SYSTEM.CNF: differs from the original disc");
    EXPECT_EQ(counter("resident.prepare_failed"), failed + 1);
    // The failed record still names a path, so a filled path does not mean that a pack was
    // prepared.
    EXPECT_FALSE(record("stock2").path.empty());
    // Allowed modified: loaded, not stock.
    s = spec("stock3");
    // spec() leaves policy at zero, under which the same mismatch is only reported through the
    // stock flag and the count of modified files.
    p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(psx_resident_file_stock(p, 0), 0u);
    EXPECT_EQ(psx_resident_modified_files(p), 1u);
}

TEST_F(Resident, InvalidSpecs)
{
    static const std::string h63(63, 'a'), h65(65, 'a');
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture. That is why the strings
        // and file lists they use are static.
        void (*change)(PSXResidentSpec&);
    };
    static std::vector<PSXResidentFile> bad63, bad65, empty_path;
    // One digit too few and one too many around the 64 of a SHA-256 digest in hex.
    bad63 = {{"SYSTEM.CNF", 0, h63.c_str()}};
    bad65 = {{"SYSTEM.CNF", 0, h65.c_str()}};
    empty_path = {{"", 0, nullptr}};
    const Case cases[] = {
        {"struct_size 71", [](PSXResidentSpec& s) { s.struct_size = 71; }},
        {"title with a full stop", [](PSXResidentSpec& s) { s.title = "a.b"; }},
        {"title with a colon", [](PSXResidentSpec& s) { s.title = "a:b"; }},
        {"title with a slash", [](PSXResidentSpec& s) { s.title = "a/b"; }},
        {"empty title", [](PSXResidentSpec& s) { s.title = ""; }},
        {"format with a space", [](PSXResidentSpec& s) { s.format = "a b"; }},
        {"policy 2", [](PSXResidentSpec& s) { s.policy = 2; }},
        {"no files", [](PSXResidentSpec& s) { s.file_count = 0; }},
        {"digest of 63", [](PSXResidentSpec& s) { s.files = bad63.data(), s.file_count = 1; }},
        {"digest of 65", [](PSXResidentSpec& s) { s.files = bad65.data(), s.file_count = 1; }},
        {"empty path", [](PSXResidentSpec& s) { s.files = empty_path.data(), s.file_count = 1; }},
    };
    for (const Case& c : cases) {
        // A fresh valid spec for each case, so the single change is the only possible reason for
        // the refusal. Each refusal raises resident.invalid_spec by exactly one.
        PSXResidentSpec s = spec();
        c.change(s);
        const uint64_t before = counter("resident.invalid_spec");
        EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
        EXPECT_EQ(counter("resident.invalid_spec"), before + 1) << c.what;
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    PSXResidentSpec s = spec("size72");
    // The other side of the struct_size 71 case: 72 is the smallest size accepted.
    s.struct_size = 72;
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    // A missing file fails with the reader's message.
    files_ = {{"NOPE.BIN", 0, nullptr}};
    s = spec("missing");
    // The spec itself is valid here, so the failure goes to a record whose error starts with the
    // path, as the refusals above are only checked by their counter.
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("missing").state, "failed");
    EXPECT_EQ(record("missing").error.rfind("NOPE.BIN", 0), 0u) << record("missing").error;
}
