// The execution event ring: the newest 65536 events survive, the dumps are
// valid JSON (checked by Python's json module) that never show an
// overwritten slot, and a small buffer is never overrun.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dirty_ram_interp.h"
#include "test_support.h"
#include "dynamic/event_ring.h"
#include "dynamic/overlay_loader.h"

namespace {

std::string temp_path(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

// Python's reading of a JSON file: the count, then "first last" sequence
// numbers and whether they run without a gap, or "bad" when it is not JSON.
std::string py_summary(const std::string& path, bool tail)
{
    const std::string expr = std::string("import json,sys\n"
                                         "try:\n"
                                         "  d=json.load(open(sys.argv[1]))\n"
                                         "except Exception:\n"
                                         "  print('bad'); sys.exit()\n") +
                             (tail ? "e=d['events']\n" : "e=d\n") +
                             "s=[x['seq'] for x in e]\n"
                             "ok=all(b==a+1 for a,b in zip(s,s[1:]))\n"
                             "print(len(s), s[0] if s else -1, s[-1] if s else -1, 'consecutive' if ok else 'gap', "
                             "e[0]['kind'] if e else '-', e[0]['mode'] if e else '-')\n";
    std::ofstream(path + ".py") << expr;
    const std::string out = psx_test::run_shell_output(std::string(PSX_PYTHON3) + " " + path + ".py " + path);
    std::filesystem::remove(path + ".py");
    return out;
}

void record(int n)
{
    for (int i = 0; i < n; ++i)
        event_ring_record_aux(EV_ENQ, 17, uint32_t(i));
}

class EventRing : public ::testing::Test {
protected:
    void SetUp() override { event_ring_clear(); }
    void TearDown() override { g_exec_phase = g_dirty_interp_active = 0; }
};

TEST_F(EventRing, FileDumpHoldsTheNewest65536)
{
    record(70000);
    const std::string path = temp_path("event_ring_file");
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    EXPECT_EQ(py_summary(path, false), "65536 4464 69999 consecutive ENQ STATIC\n");
    std::filesystem::remove(path);
}

TEST_F(EventRing, EmptyDumps)
{
    const std::string path = temp_path("event_ring_empty");
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 0);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[]\n");
    std::filesystem::remove(path);
    char buf[1024];
    event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
    EXPECT_EQ(event_ring_dump_file("/nonexistent-dir/ring.json"), -1);
}

// On a full disk the buffered bytes fail at the close: the dump is a
// failure, so the debug server does not rename a cut-short file over an
// earlier dump and answer ok.
TEST_F(EventRing, AFullDiskIsAFailedDump)
{
    for (int events : {0, 70000}) {
        event_ring_clear();
        record(events);
        EXPECT_EQ(event_ring_dump_file("/dev/full"), -1) << events << " events";
    }
}

struct TailCase {
    int recorded, max_entries;
    const char* summary;
};

// A request beyond the ring's size starts at the oldest event still held,
// never at a slot a newer event has overwritten.
TEST_F(EventRing, TailDumpTakesTheNewestAndNeverAnOverwrittenSlot)
{
    const TailCase cases[] = {
        {10, 0, "10 0 9 consecutive ENQ STATIC\n"},
        {10, 3, "3 7 9 consecutive ENQ STATIC\n"},
        {300, 0, "256 44 299 consecutive ENQ STATIC\n"},
        {70000, 100000, "65536 4464 69999 consecutive ENQ STATIC\n"},
        {70000, 65537, "65536 4464 69999 consecutive ENQ STATIC\n"},
    };
    std::vector<char> buf(size_t(70000) * 256 + 512);
    for (const TailCase& c : cases) {
        event_ring_clear();
        record(c.recorded);
        const int len = event_ring_dump_json(buf.data(), buf.size(), c.max_entries);
        ASSERT_GT(len, 0);
        const std::string path = temp_path("event_ring_tail");
        std::ofstream(path).write(buf.data(), len);
        EXPECT_EQ(py_summary(path, true), c.summary) << c.recorded << " events, " << c.max_entries << " asked";
        std::filesystem::remove(path);
    }
}

TEST_F(EventRing, SmallBufferGetsTheHeaderAndSaysItIsCut)
{
    record(5);
    char buf[300];
    std::memset(buf, 0x7E, sizeof buf);
    const int len = event_ring_dump_json(buf, 200, 0);
    EXPECT_STREQ(buf, "{\"total\":5,\"events\":[],\"truncated\":true}");
    EXPECT_EQ(len, int(std::strlen(buf)));
    for (size_t i = 200; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], 0x7E) << "written past the capacity at " << i;
    EXPECT_EQ(event_ring_dump_json(buf, 1, 0), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(EventRing, NamesModesAndClear)
{
    g_exec_phase = g_dirty_interp_active = 1;
    event_ring_record(11, 0);
    char buf[2048];
    event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_NE(std::strstr(buf, "\"kind\":\"NONE\""), nullptr) << "an unknown kind prints NONE";
    EXPECT_NE(std::strstr(buf, "\"mode\":\"INTERP\""), nullptr);
    // A native overlay function in progress, else the interpreter's mark,
    // else translated code: translated code an interpreted run calls (phase
    // 3) and GPU work inside one (phase 4) are the interpreter's.
    const struct {
        int phase, interp;
        uint32_t overlay;
        const char* mode;
    } modes[] = {
        {3, 1, 0, "INTERP"},          {4, 1, 0, "INTERP"},         {1, 0, 0, "STATIC"},
        {0, 0, 0, "STATIC"},          {3, 0, 0, "STATIC"},         {2, 1, 0x80100100u, "NATIVE_OVERLAY"},
        {0, 0, 0x80100100u, "NATIVE_OVERLAY"},
    };
    int depth = 0;
    uint32_t inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    for (const auto& m : modes) {
        event_ring_clear();
        g_exec_phase = m.phase;
        g_dirty_interp_active = m.interp;
        overlay_loader_set_native_nesting(depth, m.overlay);
        event_ring_record(EV_ENQ, 17);
        overlay_loader_set_native_nesting(depth, inprogress);
        event_ring_dump_json(buf, sizeof buf, 0);
        EXPECT_NE(std::strstr(buf, (std::string("\"mode\":\"") + m.mode + "\"").c_str()), nullptr)
            << "phase " << m.phase << " interp " << m.interp << ": " << buf;
    }
    g_exec_phase = g_dirty_interp_active = 0;
    event_ring_clear();
    event_ring_record(EV_DMA_KICK, 2);
    EXPECT_EQ(event_ring_total(), 1u);
    event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_NE(std::strstr(buf, "\"seq\":0,"), nullptr) << "after a clear the first event is 0";
    EXPECT_NE(std::strstr(buf, "\"kind\":\"DMA_KICK\""), nullptr);
}

}  // namespace
