// printf onto a string: text past any buffer size comes whole, and what
// was there stays in front of it.
#include <gtest/gtest.h>

#include <string>

#include "host/host_appendf.h"

TEST(HostAppendf, TextOfEveryLengthComesWhole)
{
    for (const size_t len : {size_t(0), size_t(1), size_t(255), size_t(511), size_t(512), size_t(513), size_t(70000)}) {
        const std::string word(len, 'x');
        std::string out = "head:";
        host_appendf(out, "%s|%d", word.c_str(), 42);
        EXPECT_EQ(out, "head:" + word + "|42") << len;
    }
}
