// The GPU call recorder: where it may write, what it refuses, the records
// it writes for the calls whose form is easy to get wrong, and how it ends
// (by its stop, by a renderer switch, after a failed write).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_render_record.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "host/host_new_file.h"

// A stand-in OpenGL table, offered only while a test asks for it; these two
// providers take the place of the build's own for this program.
namespace {
bool s_offer_gl;
GpuRenderBackend s_gl_table;
}  // namespace
extern "C" const GpuRenderBackend* gl_backend_get(void) { return s_offer_gl ? &s_gl_table : nullptr; }
extern "C" const GpuRenderBackend* vk_backend_get(void) { return nullptr; }

namespace {

// A file that cannot be opened yields an empty vector, so a test must check the size before it
// indexes the bytes.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool exists(const std::string& path)
{
    // lstat looks at the name itself, so a dangling link counts as existing; stat would follow it
    // and report nothing there.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void put_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The bytes of one record: the code, then each argument as 32 bits.
std::vector<uint8_t> record(int code, std::initializer_list<uint32_t> args)
{
    // Negative arguments are passed as their 32-bit pattern: record(28, {(uint32_t)-5, 7}) gives
    // the 9 bytes 1C FB FF FF FF 07 00 00 00.
    std::vector<uint8_t> out{(uint8_t)code};
    for (uint32_t v : args)
        for (int k = 0; k < 4; ++k)
            out.push_back((uint8_t)(v >> (8 * k)));
    return out;
}

// Gives each test a temporary folder of its own as the working directory, because the recorder
// finds its folder relative to that directory. The tests look for the resulting files by absolute
// path through root, so a check does not depend on the recorder's own path handling.
class Recorder : public ::testing::Test {
protected:
    std::string root, old_cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gpu_record_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_cwd = here;
        ASSERT_EQ(chdir(root.c_str()), 0);
        s_offer_gl = false;
        gr_record_set_stop_hook(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
    }
    void TearDown() override
    {
        // The recording is ended first, as a test may leave one open or stop at a failed ASSERT;
        // the result is 0 when nothing is open, so it is ignored. The working directory is
        // restored before the folder under it is deleted.
        gr_record_stop();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string in_folder(const std::string& name) const { return root + "/" GR_RECORD_FOLDER "/" + name; }
    void make_folder() const { ASSERT_EQ(mkdir(GR_RECORD_FOLDER, 0700), 0); }
    // The folder's entries, "." and ".." aside.
    int folder_entries() const
    {
        return std::system(("test -z \"$(ls -A '" + root + "/" GR_RECORD_FOLDER "')\"").c_str()) == 0 ? 0 : 1;
    }
};

TEST_F(Recorder, NamesOutsideTheFolderOrThroughLinksAreRefusedAndLeaveEverythingAsItWas)
{
    make_folder();
    ASSERT_EQ(mkdir((root + "/outside").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(in_folder("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root + "/outside").c_str(), in_folder("linkdir").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside/target.bin").c_str(), in_folder("leaf.psxgrr").c_str()), 0);
    put_file(in_folder("existing.psxgrr"), "keep these bytes");
    struct Case {
        std::string name;
        const char* why;       // part of the refusal
        std::string untouched;  // a path that must not appear
    };
    // The second column must occur in the refusal text, so a name turned down for some other
    // reason fails the test. The name sub/../../escape.psxgrr passes through a real subfolder and
    // ends beside the recording folder; missing/x.psxgrr checks that a missing subfolder is not
    // created.
    const std::vector<Case> cases = {
        {in_folder("abs.psxgrr"), "absolute", in_folder("abs.psxgrr")},
        {"/tmp/gpu_record_test_abs.psxgrr", "absolute", "/tmp/gpu_record_test_abs.psxgrr"},
        {"../escape.psxgrr", "leaves the folder", root + "/escape.psxgrr"},
        {"sub/../../escape.psxgrr", "leaves the folder", root + "/escape.psxgrr"},
        {"./dot.psxgrr", "leaves the folder", in_folder("dot.psxgrr")},
        {"sub//double.psxgrr", "leaves the folder", in_folder("sub/double.psxgrr")},
        {"sub/", "leaves the folder", ""},
        {"", "empty", ""},
        {std::string(1100, 'a'), "longer than 1023", ""},
        {"linkdir/inner.psxgrr", "symbolic link", root + "/outside/inner.psxgrr"},
        {"leaf.psxgrr", "symbolic link", root + "/outside/target.bin"},
        {"missing/x.psxgrr", "missing", in_folder("missing")},
        {"existing.psxgrr", "exists", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gr_record_start(c.name.c_str()), 0) << c.name;
        EXPECT_NE(std::string(gr_record_refusal()).find(c.why), std::string::npos)
            << c.name << ": " << gr_record_refusal();
        // A refused start must not leave the recording table installed, or drawing would still go
        // through it.
        EXPECT_EQ(gr_record_active(), 0) << c.name;
        EXPECT_EQ(gr_backend_table(), &SW_BACKEND) << c.name;
        if (!c.untouched.empty()) {
            EXPECT_FALSE(exists(c.untouched)) << c.name;
        }
    }
    const std::vector<uint8_t> kept = slurp(in_folder("existing.psxgrr"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep these bytes");
    // A plain name and one in an existing subfolder are taken.
    EXPECT_EQ(gr_record_start("sub/ok.psxgrr"), 1) << gr_record_refusal();
    EXPECT_EQ(gr_record_stop(), 1);
    EXPECT_TRUE(exists(in_folder("sub/ok.psxgrr")));
}

// Here the folder is the link and the name is plain, so checking only the parts of the name would
// let the file land in elsewhere.
TEST_F(Recorder, TheFolderItselfMustNotBeALink)
{
    ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root + "/elsewhere").c_str(), GR_RECORD_FOLDER), 0);
    EXPECT_EQ(gr_record_start("a.psxgrr"), 0);
    EXPECT_NE(std::string(gr_record_refusal()).find("symbolic link"), std::string::npos) << gr_record_refusal();
    EXPECT_FALSE(exists(root + "/elsewhere/a.psxgrr"));
}

TEST_F(Recorder, TheFolderIsMadeWhenMissingAndTheFileIsTheOwnersOnly)
{
    ASSERT_EQ(gr_record_start("first.psxgrr"), 1) << gr_record_refusal();
    EXPECT_EQ(gr_record_stop(), 1);
    struct stat st;
    ASSERT_EQ(stat(in_folder("first.psxgrr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Recorder, ANewFileIsNeverOneThatExisted)
{
    put_file(root + "/old.txt", "old");
    EXPECT_EQ(psx_file_create_new((root + "/old.txt").c_str(), 1), nullptr);
    const std::vector<uint8_t> kept = slurp(root + "/old.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    // A create that followed links would make absent.txt through this one, which is why both the
    // null result and the absence are checked.
    ASSERT_EQ(symlink((root + "/absent.txt").c_str(), (root + "/dangling").c_str()), 0);
    EXPECT_EQ(psx_file_create_new((root + "/dangling").c_str(), 0), nullptr) << "a link is not followed";
    EXPECT_FALSE(exists(root + "/absent.txt"));
    FILE* f = psx_file_create_new((root + "/new.txt").c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fputs("text", f) >= 0 && std::fclose(f) == 0, true);
    const std::vector<uint8_t> made = slurp(root + "/new.txt");
    EXPECT_EQ(std::string(made.begin(), made.end()), "text");
}

TEST_F(Recorder, ASecondStartAndAStartUnderAnotherRendererMakeNoFile)
{
    ASSERT_EQ(gr_record_start("one.psxgrr"), 1);
    EXPECT_EQ(gr_record_start("two.psxgrr"), 0);
    EXPECT_FALSE(exists(in_folder("two.psxgrr")));
    EXPECT_EQ(gr_record_stop(), 1);
    EXPECT_EQ(gr_record_stop(), 0) << "nothing open any more";

    s_gl_table = SW_BACKEND;
    s_gl_table.name = "stand-in";
    s_offer_gl = true;
    gr_set_backend(GR_BACKEND_OPENGL);
    ASSERT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gr_record_start("three.psxgrr"), 0);
    EXPECT_FALSE(exists(in_folder("three.psxgrr")));
}

TEST_F(Recorder, AStartWhoseStateCannotBeMadeDeletesItsOwnFile)
{
    // Wide surfaces make the software state refuse.
    sw_wide_configure(1280, 128);
    ASSERT_NE(sw_wide_width(), 0);
    EXPECT_EQ(gr_record_start("wide.psxgrr"), 0);
    EXPECT_FALSE(exists(in_folder("wide.psxgrr")));
    // The wide surface must be off before the second start. That start also proves the deletion,
    // since a leftover wide.psxgrr would be refused as existing.
    sw_wide_configure(0, 0);
    EXPECT_EQ(gr_record_start("wide.psxgrr"), 1) << "the name is free again";
    EXPECT_EQ(gr_record_stop(), 1);
}

TEST_F(Recorder, AStartWhoseHeaderCannotBeWrittenDeletesItsOwnFile)
{
    // The default action of SIGXFSZ ends the process; with the signal ignored, a write past the
    // limit fails with EFBIG and the recorder sees an ordinary error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard
    // limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int started = gr_record_start("short.psxgrr");
    // Restored before the result is checked, since the limit covers each file the process writes,
    // a redirected test report included.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(exists(in_folder("short.psxgrr")));
}

TEST_F(Recorder, AWriteThatFailsLaterIsReportedByTheStop)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    // Leaves room for the 16-byte header, the start state and just under 64 KiB of records, so the
    // start succeeds. One 256x256 transfer carries 131072 bytes of pixels and already goes past
    // the limit.
    lim.rlim_cur = sw_state_size() + 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    ASSERT_EQ(gr_record_start("full.psxgrr"), 1);
    // Far more than the limit leaves room for; drawing goes on meanwhile.
    std::vector<uint16_t> px(256 * 256, 0x1234);
    for (int i = 0; i < 8; ++i)
        gr_vram_transfer_in(0, 0, 256, 256, px.data());
    // The failed write does not end the recording or hold up the drawing; only the stop tells.
    EXPECT_EQ(gr_record_active(), 1);
    EXPECT_EQ(gpu_vram_peek(10, 10), 0x1234);
    const int stopped = gr_record_stop();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
}

TEST_F(Recorder, RecordsHoldTheArgumentsAndWhatReadBacksReturned)
{
    // Written before the start, so it gets no record of its own and is part of the start state;
    // the read-back of the same pixel below is recorded with this value.
    gr_vram_write(5, 6, 0x7ABC);
    ASSERT_EQ(gr_record_start("calls.psxgrr"), 1);
    const size_t state = sw_state_size();
    gr_fill_rect(16, 32, 48, 8, 0x03E0);
    gr_set_draw_offset(-5, 7);
    gr_set_perspective_triangle(1, 1.5f, 0.25f, 2.0f);
    const uint16_t px = gr_vram_read(5, 6);
    // With a width of 0 there are no pixels, so the null pointer must not be read and the record
    // ends after its four arguments.
    gr_vram_transfer_in(100, 100, 0, 4, nullptr);
    const uint16_t two[2] = {0x1111, 0x2222};
    gr_vram_transfer_in(3, 4, 2, 1, two);
    uint16_t back[2] = {};
    gr_vram_transfer_out(3, 4, 2, 1, back);
    std::vector<uint32_t> out(64 * 8, 0xDEADBEEF);
    const int shown = gr_render_display(out.data(), 64 * 4, 0, 0, 64, 8);
    int x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    ASSERT_EQ(gr_record_stop(), 1);
    EXPECT_EQ(px, 0x7ABC);

    const std::vector<uint8_t> f = slurp(in_folder("calls.psxgrr"));
    ASSERT_GE(f.size(), 16 + state);
    EXPECT_EQ(std::memcmp(f.data(), "PSXGRR1\0", 8), 0);
    EXPECT_EQ(le32(f, 8), 1u);
    ASSERT_EQ(le32(f, 12), state);
    EXPECT_EQ(std::memcmp(f.data() + 16, "PSXSWS1", 7), 0);
    std::vector<uint8_t> want;
    auto add = [&](const std::vector<uint8_t>& r) { want.insert(want.end(), r.begin(), r.end()); };
    // Floats are recorded by bit pattern, not converted: 1.5f is 0x3FC00000.
    uint32_t q[3];
    const float qs[3] = {1.5f, 0.25f, 2.0f};
    std::memcpy(q, qs, sizeof q);
    add(record(9, {16, 32, 48, 8, 0x03E0}));
    add(record(28, {(uint32_t)-5, 7}));
    add(record(8, {1, q[0], q[1], q[2]}));
    add(record(23, {5, 6, 0x7ABC}));
    add(record(24, {100, 100, 0, 4}));  // no pixels
    add(record(24, {3, 4, 2, 1}));
    add({0x11, 0x11, 0x22, 0x22});
    add(record(25, {3, 4, 2, 1}));
    add({0x11, 0x11, 0x22, 0x22});
    add(record(20, {64 * 4, 0, 0, 64, 8, (uint32_t)shown}));  // no pointer, no pixels
    add(record(27, {(uint32_t)x1, (uint32_t)y1, (uint32_t)x2, (uint32_t)y2}));
    add({0});  // the end record
    // The iterator range and le32 below need these bytes to be there; the last 4 are the length of
    // the final state.
    ASSERT_GE(f.size(), 16 + state + want.size() + 4);
    // The expected stream is compared whole, so an extra, missing or reordered record fails; here
    // it is 162 bytes long.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16 + state, f.begin() + 16 + state + want.size()), want);
    const size_t end = 16 + state + want.size();
    ASSERT_EQ(le32(f, end), sw_state_size());
    EXPECT_EQ(f.size(), end + 4 + sw_state_size()) << "nothing after the final state";
    EXPECT_EQ(std::memcmp(f.data() + end + 4, "PSXSWS1", 7), 0);

    EXPECT_EQ(gr_record_count(0), 1u);
    EXPECT_EQ(gr_record_count(24), 2u) << "counts survive the stop";
    EXPECT_EQ(gr_record_count(9), 1u);
    // 34 is one past the last code and -1 is below the first; both must give 0.
    EXPECT_EQ(gr_record_count(34), 0u);
    EXPECT_EQ(gr_record_count(-1), 0u);
    ASSERT_EQ(gr_record_start("again.psxgrr"), 1);
    EXPECT_EQ(gr_record_count(24), 0u) << "a start clears them";
}

TEST_F(Recorder, ARendererSwitchEndsTheRecordingWithACompleteEndRecord)
{
    ASSERT_EQ(gr_record_start("switch.psxgrr"), 1);
    gr_draw_line(0, 0, 10, 3, 0xFFFFFF);
    // Choosing the renderer already in use still counts as a switch and ends the recording, final
    // state included.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_record_active(), 0);
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    EXPECT_EQ(gr_record_stop(), 0);
    const std::vector<uint8_t> f = slurp(in_folder("switch.psxgrr"));
    const size_t state = sw_state_size();
    // A line record is its code and five 32-bit arguments, 21 bytes; after it come the 0 of the
    // end record, a 4-byte length and the state.
    const size_t end = 16 + state + 1 + 5 * 4;
    ASSERT_EQ(f.size(), end + 1 + 4 + state);
    EXPECT_EQ(f[16 + state], 18);
    EXPECT_EQ(f[end], 0);
    EXPECT_EQ(le32(f, end + 1), state);
}

TEST_F(Recorder, TheRecordingTableReplacesExactlyTheRecordedSoftwareFields)
{
    ASSERT_EQ(gr_record_start("table.psxgrr"), 1);
    const GpuRenderBackend* t = gr_backend_table();
    ASSERT_NE(t, &SW_BACKEND);
    // Field by field, as pointers, in the table's order.
    const size_t n = sizeof(GpuRenderBackend) / sizeof(void*);
    // Reading the tables as arrays of pointers relies on each field being one pointer wide.
    const void* const* mine = reinterpret_cast<const void* const*>(t);
    const void* const* real = reinterpret_cast<const void* const*>(&SW_BACKEND);
    std::vector<size_t> replaced;
    for (size_t i = 0; i < n; ++i)
        if (mine[i] != real[i])
            replaced.push_back(i);
    // Indexes are field positions, 36 in all; 0, 3, 5, 12 and 39 to 43 must keep the software
    // pointer. A field inserted in GpuRenderBackend shifts the later ones, and this list has to
    // follow.
    std::vector<size_t> want{1, 2, 4};
    for (size_t i = 6; i <= 11; ++i)
        want.push_back(i);
    for (size_t i = 13; i <= 38; ++i)
        want.push_back(i);
    want.push_back(44);
    EXPECT_EQ(replaced, want);
    EXPECT_EQ(gr_record_stop(), 1);
}

}  // namespace
