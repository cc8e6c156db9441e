// The row writer against its documented behaviour: line format, order,
// drain at close, sticky errors, and a sink nobody reads (a FIFO with an
// idle reader), which must stop capture without holding the producer.
#include "ostrel_diagnostics/row_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ostrel::diagnostics::rows;
using Clock = std::chrono::steady_clock;
using Row16 = std::array<int64_t, 16>;
using Row36 = std::array<int64_t, 36>;

std::string temp_dir()
{
    char templ[] = "/tmp/row_writer_test.XXXXXX";
    const char* d = mkdtemp(templ);
    EXPECT_NE(d, nullptr);
    return d ? d : "/tmp";
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <class Row>
std::string line_of(const std::string& prefix, const Row& r)
{
    std::string s = prefix;
    for (size_t i = 0; i < r.size(); ++i)
        s += (i ? "," : "") + std::to_string(r[i]);
    return s + "\n";
}

TEST(RowWriter, WritesHeaderThenRowsInOrderAndDrainsAtClose)
{
    const std::string dir = temp_dir();
    Writer<> w;
    w.open(dir + "/inputs.csv", "# one\n# two\n", "N ");
    ASSERT_TRUE(w.is_open());
    std::string want = "# one\n# two\n";
    Row16 r{};
    // Extremes of the value range next to ordinary values.
    r[1] = INT64_MIN;
    r[2] = INT64_MAX;
    r[3] = -1;
    for (int i = 0; i < 3000; ++i) {
        r[0] = i;
        r[13] = int64_t(i) * 2654435761ll;
        ASSERT_TRUE(w.native(r)) << i;
        want += line_of("N ", r);
    }
    w.close();
    EXPECT_TRUE(bool(w));
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(slurp(dir + "/inputs.csv"), want);
}

TEST(RowWriter, WideRowsWithEmptyPrefix)
{
    const std::string dir = temp_dir();
    Writer<4096, Row36> w;
    w.open(dir + "/telemetry.csv", "", "");
    Row36 zeros{}, r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = int64_t(i) - 18;
    ASSERT_TRUE(w.native(zeros));
    ASSERT_TRUE(w.native(r));
    w.close();
    EXPECT_EQ(slurp(dir + "/telemetry.csv"), line_of("", zeros) + line_of("", r));
}

TEST(RowWriter, OpenFailuresLeaveItClosedWithTheirText)
{
    const std::string dir = temp_dir();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
    } cases[] = {{dir + "/missing/inputs.csv"}, {dir}, {fifo}};  // a FIFO without a reader must not block
    for (const Case& c : cases) {
        Writer<> w;
        const auto t0 = Clock::now();
        w.open(c.path, "# h\n", "N ");
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << c.path;
        EXPECT_FALSE(w.is_open()) << c.path;
        EXPECT_FALSE(bool(w)) << c.path;
        EXPECT_STREQ(w.error_text(), "diagnostic file write failed") << c.path;
        EXPECT_FALSE(w.native(Row16{})) << c.path;
        // The reason stays after close; a later open starts clean.
        w.close();
        EXPECT_STREQ(w.error_text(), "diagnostic file write failed");
        w.open(dir + "/again.csv", "", "N ");
        EXPECT_TRUE(bool(w));
        EXPECT_EQ(w.error_text(), nullptr);
        EXPECT_TRUE(w.native(Row16{}));
        w.close();
    }
}

TEST(RowWriter, CloseOnANeverOpenedWriterAndClearWhileOpen)
{
    Writer<> idle;
    idle.close();
    EXPECT_TRUE(bool(idle));
    EXPECT_FALSE(idle.is_open());

    const std::string dir = temp_dir();
    Writer<> w;
    w.open(dir + "/x.csv", "", "N ");
    w.fail(Error::Full);
    w.clear();  // no effect while open
    EXPECT_EQ(w.error_code(), Error::Full);
    w.fail(Error::Io);  // the first error wins
    EXPECT_EQ(w.error_code(), Error::Full);
    EXPECT_FALSE(w.native(Row16{}));
    w.close();
    EXPECT_EQ(w.error_code(), Error::Full);
    w.clear();
    EXPECT_EQ(w.error_code(), Error::None);
}

// The reader opens the FIFO and never reads: the pipe fills, the writer
// thread waits on it, the ring fills, and capture stops with Full. No
// producer call may wait for the sink, close included.
TEST(RowWriter, UnreadPipeStopsCaptureWithoutBlockingTheProducer)
{
    const std::string dir = temp_dir();
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Writer<> w;
    w.open(fifo, "# header\n", "N ");
    ASSERT_TRUE(w.is_open());
    Row16 r{};
    auto worst = Clock::duration::zero();
    int accepted = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 1000000; ++i) {
        r[0] = i;
        const auto t0 = Clock::now();
        const bool ok = w.native(r);
        worst = std::max(worst, Clock::now() - t0);
        if (!ok)
            break;
        ++accepted;
        // The writer thread needs a moment to fill the pipe first.
        if (i % 4096 == 4095)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(20)) << "the ring never filled";
    }
    EXPECT_FALSE(bool(w));
    EXPECT_STREQ(w.error_text(), "background diagnostic queue full; capture stopped");
    EXPECT_GE(accepted, 4095);
    EXPECT_FALSE(w.native(r));
    EXPECT_LT(worst, std::chrono::milliseconds(50)) << "a push waited";
    const auto c0 = Clock::now();
    w.close();
    EXPECT_LT(Clock::now() - c0, std::chrono::seconds(3)) << "close waited for the sink";
    EXPECT_STREQ(w.error_text(), "background diagnostic queue full; capture stopped");
    // What did reach the pipe is the header and whole rows from 0 on, in order.
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(reader);
    ASSERT_EQ(got.compare(0, 9, "# header\n"), 0);
    std::istringstream lines(got.substr(9));
    std::string line;
    int64_t next = 0;
    while (std::getline(lines, line) && !lines.eof()) {
        r[0] = next++;
        ASSERT_EQ(line + "\n", line_of("N ", r));
    }
    EXPECT_GT(next, 100);
}

}  // namespace
