// Behaviour of the crash-safe file writer on an ordinary filesystem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel_atomic_file.h"
#include "persist_test_util.h"

namespace {

using persist_test::entries;
using persist_test::pattern;
using persist_test::read_file;
using persist_test::write_plain;
using Names = std::vector<std::string>;

using StoreFn = int (*)(const char*, const void*, size_t);
struct Helper {
    const char* name;
    StoreFn store;
};
const Helper kHelpers[] = {
    {"store", ostrel_atomic_file_store},
    {"create", ostrel_atomic_file_create},
    {"exclusive", ostrel_file_create_exclusive},
};

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    persist_test::ScratchDir dir;
};

TEST_F(AtomicFile, StoreReplacesTargetAndLeavesOnlyTheTarget)
{
    const std::string target = dir / "card.bin";
    ASSERT_TRUE(write_plain(target, "old contents"));
    const std::string data = pattern(300 * 1024);

    ASSERT_EQ(ostrel_atomic_file_store(target.c_str(), data.data(), data.size()), 1);

    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, NewFilesGetMode0644LessTheUmask)
{
    const mode_t saved = umask(027);
    const std::string replaced = dir / "replaced.bin";
    const std::string created = dir / "created.bin";
    const std::string exclusive = dir / "exclusive.bin";
    const int results[] = {
        ostrel_atomic_file_store(replaced.c_str(), "x", 1),
        ostrel_atomic_file_create(created.c_str(), "x", 1),
        ostrel_file_create_exclusive(exclusive.c_str(), "x", 1),
    };
    umask(saved);

    for (const std::string& path : {replaced, created, exclusive}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    }
    EXPECT_EQ(results[0] + results[1] + results[2], 3);
}

TEST_F(AtomicFile, AReplacedFileKeepsItsMode)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        const std::string target = dir / "card.bin";
        ASSERT_TRUE(write_plain(target, "old"));
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        ASSERT_EQ(ostrel_atomic_file_store(target.c_str(), "new", 3), 1);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mode;
        EXPECT_EQ(read_file(target), "new");
    }
}

TEST_F(AtomicFile, NonAsciiUtf8NamesAreAccepted)
{
    // Two-, three- and four-byte sequences.
    const std::string target = dir / "karte-\xC3\xBC-\xE2\x82\xAC-\xF0\x9F\x92\xBE.mcd";
    ASSERT_EQ(ostrel_atomic_file_store(target.c_str(), "ok", 2), 1);
    EXPECT_EQ(read_file(target), "ok");
}

TEST_F(AtomicFile, ZeroBytesWithNullDataCreateAnEmptyFile)
{
    for (const Helper& helper : kHelpers) {
        const std::string target = dir / std::string("empty-") + helper.name;
        EXPECT_EQ(helper.store(target.c_str(), nullptr, 0), 1) << helper.name;
        EXPECT_EQ(read_file(target), "") << helper.name;
    }
    EXPECT_EQ(entries(dir.path()), (Names{"empty-create", "empty-exclusive", "empty-store"}));
}

TEST_F(AtomicFile, NullDataWithBytesIsRefusedWithoutTouchingDisk)
{
    for (const Helper& helper : kHelpers) {
        const std::string target = dir / helper.name;
        EXPECT_EQ(helper.store(target.c_str(), nullptr, 4), 0) << helper.name;
    }
    EXPECT_EQ(entries(dir.path()), Names{});
}

struct LimitCase {
    const char* what;
    uint64_t limit;
    std::vector<size_t> writes;
    std::vector<int> results;
    int commit;
};

TEST_F(AtomicFile, ByteLimitIsAHardCapThatPoisonsTheRecord)
{
    const LimitCase cases[] = {
        {"one write past the limit", 9, {10}, {0}, 0},
        {"writes adding up past the limit", 9, {5, 5, 1}, {1, 0, 0}, 0},
        {"writes filling the limit exactly", 9, {4, 5, 0}, {1, 1, 1}, 1},
        {"zero limit, zero bytes", 0, {0}, {1}, 1},
    };
    const std::string bytes = pattern(64);
    const std::string target = dir / "limit.bin";
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_plain(target, "before"));
        OstrelAtomicFile* file = ostrel_atomic_file_begin(target.c_str(), c.limit);
        ASSERT_NE(file, nullptr);
        std::string expected;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(ostrel_atomic_file_write(file, bytes.data(), c.writes[i]), c.results[i]) << "write " << i;
            if (c.results[i])
                expected += bytes.substr(0, c.writes[i]);
        }
        EXPECT_EQ(file->failed, c.commit ? 0 : 1);
        EXPECT_EQ(ostrel_atomic_file_commit(file), c.commit);
        EXPECT_EQ(read_file(target), c.commit ? expected : "before");
        EXPECT_EQ(entries(dir.path()), Names{"limit.bin"});
    }
}

// The any-name writers take the bytes Linux takes, in a folder of any
// name; each failure says why through the last error.
TEST_F(AtomicFile, AnyNameWritersTakeEveryByteNameAndSayWhyTheyFail)
{
    const std::string folder = dir / "ca\xE9rte\xFF";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/\x80card\xFE.mcd";
    EXPECT_EQ(ostrel_atomic_file_store(target.c_str(), "x", 1), 0);
    EXPECT_EQ(ostrel_atomic_file_last_error(), EILSEQ);
    ASSERT_EQ(ostrel_atomic_file_create_any_name(target.c_str(), "first", 5), 1);
    EXPECT_EQ(ostrel_atomic_file_create_any_name(target.c_str(), "again", 5), 0);
    EXPECT_EQ(ostrel_atomic_file_last_error(), EEXIST);
    ASSERT_EQ(ostrel_atomic_file_store_any_name(target.c_str(), "second", 6), 1);
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(entries(folder), Names{"\x80card\xFE.mcd"});
    EXPECT_EQ(ostrel_atomic_file_store_any_name((folder + "/none/card.mcd").c_str(), "x", 1), 0);
    EXPECT_EQ(ostrel_atomic_file_last_error(), ENOENT);
}

TEST_F(AtomicFile, BeginRefusesPathsThatCannotNameAFile)
{
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    const std::vector<std::string> bad_names = {
        "\x80stray-continuation",
        "overlong-\xC0\xAF",
        "overlong-\xE0\x80\xAF",
        "surrogate-\xED\xA0\x80",
        "cut-\xE2\x82",
        "past-max-\xF4\x90\x80\x80",
        "five-byte-\xF8\x88\x80\x80\x80",
        "byte-\xFF",
        "missing-folder/card.bin",
        "folder/",
    };
    std::vector<std::string> paths;
    for (const std::string& name : bad_names)
        paths.push_back(dir / name);

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ostrel_atomic_file_begin(path.c_str(), 16), nullptr);
        EXPECT_EQ(ostrel_atomic_file_begin_create(path.c_str(), 16), nullptr);
        for (const Helper& helper : kHelpers)
            EXPECT_EQ(helper.store(path.c_str(), "data", 4), 0) << helper.name;
    }
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ostrel_atomic_file_begin(path, 16), nullptr);
        EXPECT_EQ(ostrel_atomic_file_begin_create(path, 16), nullptr);
        for (const Helper& helper : kHelpers)
            EXPECT_EQ(helper.store(path, "data", 4), 0) << helper.name;
    }
    // Linux would have taken any of these byte names; nothing may have been made.
    EXPECT_EQ(entries(dir.path()), Names{"folder"});
    EXPECT_EQ(entries(dir / "folder"), Names{});
}

TEST_F(AtomicFile, CreateRefusesAnExistingTargetAndCleansUp)
{
    const std::string target = dir / "card.bin";
    ASSERT_TRUE(write_plain(target, "first"));

    EXPECT_EQ(ostrel_atomic_file_create(target.c_str(), "second", 6), 0);

    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, CreateRefusesATargetThatAppearsBeforeTheCommit)
{
    const std::string target = dir / "card.bin";
    OstrelAtomicFile* file = ostrel_atomic_file_begin_create(target.c_str(), 64);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ostrel_atomic_file_write(file, "mine", 4), 1);
    ASSERT_TRUE(write_plain(target, "someone else"));

    EXPECT_EQ(ostrel_atomic_file_commit(file), 0);

    EXPECT_EQ(read_file(target), "someone else");
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, CreateWritesANewTarget)
{
    const std::string target = dir / "card.bin";
    const std::string data = pattern(5000);
    ASSERT_EQ(ostrel_atomic_file_create(target.c_str(), data.data(), data.size()), 1);
    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, ExclusiveCreateRefusesAnExistingTarget)
{
    const std::string target = dir / "card.bin";
    ASSERT_TRUE(write_plain(target, "first"));
    EXPECT_EQ(ostrel_file_create_exclusive(target.c_str(), "second", 6), 0);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, ExclusiveCreateWritesANewTarget)
{
    const std::string target = dir / "card.bin";
    const std::string data = pattern(70 * 1024);
    ASSERT_EQ(ostrel_file_create_exclusive(target.c_str(), data.data(), data.size()), 1);
    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

class AtomicFileInFolder : public AtomicFile {
protected:
    void SetUp() override
    {
        AtomicFile::SetUp();
        char* cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        if (!saved_cwd.empty()) {
            EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        }
    }
    std::string saved_cwd;
};

TEST_F(AtomicFileInFolder, RelativeTargetIsMadeAbsoluteAndTheTemporaryLiesBesideIt)
{
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string absolute = std::string(cwd) + "/rel.bin";
    free(cwd);

    OstrelAtomicFile* file = ostrel_atomic_file_begin("rel.bin", 3);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->target), absolute);
    char expected[4096];
    std::snprintf(expected, sizeof expected, "%s.tmp-%lu-%p-%u", absolute.c_str(),
                  static_cast<unsigned long>(getpid()), static_cast<void*>(file), 0u);
    EXPECT_EQ(std::string(file->temporary), expected);
    struct stat st {};
    EXPECT_EQ(stat(file->temporary, &st), 0) << "temporary not created";
    EXPECT_EQ(file->owns_temporary, 1);
    EXPECT_EQ(file->mode, ATOMIC_REPLACE);

    ASSERT_EQ(ostrel_atomic_file_write(file, "abc", 3), 1);
    ASSERT_EQ(ostrel_atomic_file_commit(file), 1);
    EXPECT_EQ(read_file(absolute), "abc");
    EXPECT_EQ(entries(dir.path()), Names{"rel.bin"});
}

TEST_F(AtomicFileInFolder, RelativeTargetThroughDotDotWorks)
{
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(ostrel_atomic_file_store("sub/../up.bin", "up", 2), 1);
    EXPECT_EQ(read_file(dir / "up.bin"), "up");
    EXPECT_EQ(entries(dir.path()), (Names{"sub", "up.bin"}));
}

TEST_F(AtomicFile, FlushPushesBytesToTheTemporaryAndAbortRemovesIt)
{
    const std::string target = dir / "card.bin";
    ASSERT_TRUE(write_plain(target, "kept"));
    OstrelAtomicFile* file = ostrel_atomic_file_begin(target.c_str(), 100);
    ASSERT_NE(file, nullptr);
    const std::string temporary = file->temporary;
    ASSERT_EQ(ostrel_atomic_file_write(file, "pending", 7), 1);
    ASSERT_EQ(ostrel_atomic_file_flush(file), 1);
    EXPECT_EQ(read_file(temporary), "pending");
    EXPECT_EQ(read_file(target), "kept");

    ostrel_atomic_file_abort(file);

    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, FailedRecordRefusesFlushAndWrites)
{
    const std::string target = dir / "card.bin";
    OstrelAtomicFile* file = ostrel_atomic_file_begin(target.c_str(), 4);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ostrel_atomic_file_write(file, nullptr, 1), 0);
    EXPECT_EQ(file->failed, 1);
    EXPECT_EQ(ostrel_atomic_file_write(file, "ok", 2), 0);
    EXPECT_EQ(ostrel_atomic_file_flush(file), 0);
    EXPECT_EQ(ostrel_atomic_file_commit(file), 0);
    EXPECT_EQ(entries(dir.path()), Names{});
}

TEST(AtomicFileNull, NullRecordsAreRefusedOrIgnored)
{
    EXPECT_EQ(ostrel_atomic_file_write(nullptr, "x", 1), 0);
    EXPECT_EQ(ostrel_atomic_file_flush(nullptr), 0);
    EXPECT_EQ(ostrel_atomic_file_commit(nullptr), 0);
    ostrel_atomic_file_abort(nullptr);
}

TEST_F(AtomicFile, ReplacingADirectoryFailsAndRemovesTheTemporary)
{
    const std::string target = dir / "card.bin";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(ostrel_atomic_file_store(target.c_str(), "data", 4), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

TEST_F(AtomicFile, ConcurrentRecordsForOneTargetDoNotCollide)
{
    const std::string target = dir / "card.bin";
    OstrelAtomicFile* first = ostrel_atomic_file_begin(target.c_str(), 16);
    OstrelAtomicFile* second = ostrel_atomic_file_begin(target.c_str(), 16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first->temporary, second->temporary);
    ASSERT_EQ(ostrel_atomic_file_write(first, "first", 5), 1);
    ASSERT_EQ(ostrel_atomic_file_write(second, "second", 6), 1);

    EXPECT_EQ(ostrel_atomic_file_commit(second), 1);
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(ostrel_atomic_file_commit(first), 1);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(entries(dir.path()), Names{"card.bin"});
}

} // namespace
