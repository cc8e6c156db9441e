// A temporary at a fixed name is made afresh: a file an earlier run left
// there is replaced, and a link planted there is removed, never written
// through (the file it names keeps its bytes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host_new_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

static std::string text_of(const fs::path& p)
{
    const auto b = psx_test::read_file(p);
    return std::string(b.begin(), b.end());
}

TEST(HostTempCreate, WhatStandsAtTheNameIsReplacedNeverFollowed)
{
    enum Before { kNothing, kLeftOver, kLinkToFile, kDanglingLink };
    for (const Before before : {kNothing, kLeftOver, kLinkToFile, kDanglingLink}) {
        psx_test::TempDir dir;
        const fs::path tmp = dir / "shot.png.tmp", victim = dir / "victim", absent = dir / "absent";
        psx_test::write_text(victim, "keep");
        if (before == kLeftOver)
            psx_test::write_text(tmp, "an earlier run's half file");
        if (before == kLinkToFile)
            fs::create_symlink(victim, tmp);
        if (before == kDanglingLink)
            fs::create_symlink(absent, tmp);
        FILE* f = host_temp_create(tmp.c_str(), 1);
        ASSERT_NE(f, nullptr) << before;
        ASSERT_EQ(std::fputs("new", f), 1);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_FALSE(fs::is_symlink(tmp)) << before;
        EXPECT_EQ(text_of(tmp), "new") << before;
        EXPECT_EQ(text_of(victim), "keep") << before;
        EXPECT_FALSE(fs::exists(absent)) << before;
    }
}

TEST(HostTempCreate, AFolderAtTheNameIsRefused)
{
    psx_test::TempDir dir;
    const fs::path tmp = dir / "x.tmp";
    fs::create_directory(tmp);
    EXPECT_EQ(host_temp_create(tmp.c_str(), 1), nullptr);
    EXPECT_TRUE(fs::is_directory(tmp));
}
