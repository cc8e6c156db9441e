// Overlay capture: a CD-ROM load over executed code leaves a capture file
// that Python's json and base64 read back as the RAM before the load; the
// history folder shares identical snapshots under a signature Python
// recomputes; the DMA block table's CRC matches zlib; a store that cannot
// be written neither stalls the loads nor loses track of what it dropped.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "autocompile.h"
#include "code_provider.h"
#include "bus/dma.h"
#include "dirty_ram_interp.h"
#include "interp_fixture.h"
#include "media/turbo_loads_gate.h"
#include "overlay_capture.h"
#include "overlay_history.h"
#include "overlay_loader.h"
#include "psx_memory.h"
#include "fifo_wait.h"
#include "test_support.h"

// While armed, fsync of a folder (every folder, or the one of that inode)
// fails as a file system that lost its device answers it; every other
// fsync goes to the C library.
std::atomic<int> g_fail_folder_sync;
std::atomic<ino_t> g_fail_folder_ino;

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if ((g_fail_folder_sync.load() || g_fail_folder_ino.load()) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
        (g_fail_folder_sync.load() || st.st_ino == g_fail_folder_ino.load())) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

using psx_test::TempDir;
namespace fs = std::filesystem;

// The waits for the autocapture's writer thread end on a wall-clock
// deadline, not a count of polls: a loaded sanitizer build may take
// seconds for one write.
std::chrono::steady_clock::time_point poll_deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}
bool before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }

std::string py(const std::string& code, const std::string& a1 = "", const std::string& a2 = "")
{
    std::string out = psx_test::run({PSX_PYTHON3, "-c", code, a1, a2}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void mark_executed(uint32_t phys)
{
    g_dirty_ram_exec_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

void mark_dispatch(uint32_t phys, int seg)
{
    g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_dispatch_seg_bitmap[seg][phys >> 7] |= 1u << ((phys >> 2) & 31);
}

void clear_all_evidence()
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
}

class Capture : public interp_test::InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        overlay_capture_reset_for_test();
        clear_all_evidence();
        const OverlayCaptureHooks h = {nullptr, nullptr};
        overlay_capture_set_hooks(&h);
        const DmaHooks d = {nullptr, nullptr, overlay_capture_before_dma, overlay_capture_on_dma};
        dma_set_hooks(&d);
        ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
        overlay_capture_set_enabled(1);
        for (uint32_t i = 0; i < g_psx_ram_size; i += 4) {
            const uint32_t v = i * 2654435761u;
            std::memcpy(g_psx_ram + i, &v, 4);
        }
        // The first completed load activates capture.
        const uint32_t w = 0;
        dma_host_cdrom_write(0x80100000u, &w, 4, -1);
    }
    void TearDown() override
    {
        overlay_capture_reset_for_test();
        overlay_capture_set_enabled(0);
        overlay_capture_set_path(nullptr);
        overlay_capture_reset_for_test();
        clear_all_evidence();
        dma_set_hooks(nullptr);
    }
    std::string store() const { return dir / "caps/overlay_captures.json"; }
    size_t history_files() const
    {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(store() + ".d", ec))
            n += e.path().extension() == ".json";
        return n;
    }
    TempDir dir;
    const std::vector<uint8_t> overlay = std::vector<uint8_t>(0x2000, 0x5A);
};

TEST_F(Capture, LoadOverUnexecutedRamWritesNothing)
{
    fs::create_directories(dir / "caps");
    mark_executed(0x40000);
    ASSERT_EQ(dma_host_cdrom_write(0x80060000u, overlay.data(), overlay.size(), 7), 1);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_EQ(history_files(), 0u);
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[0x40000 >> 7], 0u);
    // Loads into the drive's quiet area are never offered.
    mark_executed(0x1C0010);
    ASSERT_EQ(dma_host_cdrom_write(0x801C0000u, overlay.data(), overlay.size(), 7), 1);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store()));
}

// A load over executed code: the windows hold the loaded range and the
// executed neighbour pages, their bytes are the RAM before the load, the
// address lists are the marked words, and the range's evidence is gone.
TEST_F(Capture, LoadOverExecutedCodeSnapshotsTheOutgoingPages)
{
    fs::create_directories(dir / "caps");
    mark_executed(0x60010);
    mark_executed(0x60014);
    mark_executed(0x5F000);  // the page before: the halo
    mark_executed(0x70000);  // far away: not in this snapshot
    mark_dispatch(0x60010, 1);
    mark_dispatch(0x5F000, 0);
    std::vector<uint8_t> before(g_psx_ram, g_psx_ram + g_psx_ram_size);
    psx_test::write_file(dir / "ram.bin", before);
    ASSERT_EQ(dma_host_cdrom_write(0x80060000u, overlay.data(), overlay.size(), 7), 1);
    overlay_capture_wait_pending();
    ASSERT_TRUE(fs::exists(store()));
    // Only the loaded range's evidence is cleared; the halo page keeps its own.
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x60010 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x60010 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x60000 >> 17] & (1u << ((0x60000 >> 12) & 31)), 0u);
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[0x5F000 >> 7], 0u);
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[0x70000 >> 7], 0u);
    const std::string got = py(
        "import json,base64,sys\n"
        "w=json.load(open(sys.argv[1]))\n"
        "ram=open(sys.argv[2],'rb').read()\n"
        "out=[]\n"
        "for o in w:\n"
        "  b=base64.b64decode(o['bytes_b64'],validate=True)\n"
        "  a=int(o['load_addr'],16)&0x7FFFFF\n"
        "  assert o['schema']=='tarnwheel overlay capture v3' and len(b)==o['size']\n"
        "  assert o['seeds']==o['dispatch_entry_pcs'] and o['function_entry_pcs']==[]\n"
        "  out.append('%s %d %d %s %s %s %s' % (o['load_addr'],o['size'],o['guard_bytes'],b==ram[a:a+len(b)],\n"
        "    ','.join(o['executed_pcs']),','.join(o['dispatch_entry_pcs']),\n"
        "    '/'.join(','.join(o['dispatch_entry_segments'][k]) for k in ('kuseg','kseg0','kseg1'))))\n"
        "print(';'.join(out))\n",
        store(), dir / "ram.bin");
    EXPECT_EQ(got, "0x8005F000 8196 4 True 0x8005F000,0x80060010,0x80060014 0x8005F000,0x80060010 "
                   "0x0005F000/0x80060010/");
}

// Two loads over the same executed code with the same RAM make the same
// file: one history entry, named by the signature Python computes.
TEST_F(Capture, IdenticalSnapshotsShareOneHistoryFile)
{
    fs::create_directories(dir / "caps");
    for (int i = 0; i < 2; ++i) {
        mark_executed(0x60010);
        EXPECT_NE(overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0), 0u);
    }
    ASSERT_EQ(history_files(), 1u);
    const std::string name = py(
        "import sys,os\n"
        "h=0x14650FB0739D0383\n"
        "for c in open(sys.argv[1],'rb').read(): h=((h^c)*0x100000001B3)&0xFFFFFFFFFFFFFFFF\n"
        "print('%016X.json %s' % (h, sorted(os.listdir(sys.argv[1]+'.d'))))\n",
        store());
    EXPECT_EQ(name.substr(0, 21) + " " + "['" + name.substr(0, 21) + "']", name);
    // Different content gets its own file.
    mark_executed(0x60020);
    EXPECT_NE(overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0), 0u);
    EXPECT_EQ(history_files(), 2u);
}

using psx_test::within_seconds;

// Something other than a capture file under the history name a snapshot
// would share: the commit neither waits on it nor takes it for the same
// content, says so in one line, and keeps the snapshot under the next name.
TEST_F(Capture, HistoryNameHeldByAFifoOrFolder)
{
    fs::create_directories(dir / "caps");
    mark_executed(0x60010);
    const uint64_t sig = overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
    ASSERT_NE(sig, 0u);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)sig);
    const std::string first = store() + ".d/" + hex + ".json", next = store() + ".d/" + hex + "-1.json";
    const struct {
        const char* what;
        const char* said;
    } cases[] = {{"fifo", " is not a regular file (a FIFO)"}, {"folder", " is a directory"}};
    for (const auto& c : cases) {
        fs::remove_all(first);
        fs::remove(next);
        if (std::string(c.what) == "fifo")
            ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
        else
            fs::create_directory(first);
        mark_executed(0x60010);
        testing::internal::CaptureStderr();
        const uint64_t again = within_seconds(10, first, [] {
            return overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
        });
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(again, sig) << c.what;
        EXPECT_EQ(said, "tarnwheel: overlay capture: " + first + c.said + "\n") << c.what;
        EXPECT_TRUE(fs::is_regular_file(next)) << c.what;
    }
}

TEST_F(Capture, WindowGuardAndEmptyCapture)
{
    fs::create_directories(dir / "caps");
    const uint32_t last = g_psx_ram_size - 4096;
    mark_executed(last + 8);
    ASSERT_NE(overlay_capture_write_current("shutdown-or-manual", last, g_psx_ram_size, 0), 0u);
    EXPECT_EQ(py("import json,sys\nw=json.load(open(sys.argv[1]))\nprint(len(w),w[0]['size'],w[0]['guard_bytes'])",
                 store()),
              "1 4096 0");
    clear_all_evidence();
    ASSERT_NE(overlay_capture_write_current("shutdown-or-manual", 0, g_psx_ram_size, 0), 0u);
    EXPECT_EQ(psx_test::run_shell_output("od -c " + store() + " | head -1"), "0000000   [  \\n  \\n   ]  \\n\n");
}

// A snapshot record holds what a write of the live state at its moment
// writes, however RAM and evidence change afterwards and whatever an
// earlier snapshot left in a reused record: the same file, byte for byte
// (one history entry, one signature).
TEST_F(Capture, RecordWritesWhatTheLiveStateWrote)
{
    fs::create_directories(dir / "caps");
    const uint32_t last = g_psx_ram_size - 4096;
    const struct {
        uint32_t lo, hi;
    } scopes[] = {
        {0xF000, 0x23000},         // across the first window's end, with halo pages
        {0x60000, 0x61000},        // one page and its neighbours
        {last, g_psx_ram_size},    // the last page: no guard word
        {0, g_psx_ram_size},       // everything executed
    };
    uint32_t seed = 7;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
    // An earlier snapshot of other contents fills the reused records.
    for (int k = 0; k < 4; ++k) {
        for (uint32_t a = 0; a < g_psx_ram_size; a += 4096)
            mark_executed(a + 4 * (rnd() % 1024));
        autocap_write_job_free(capture_snapshot_create(0, g_psx_ram_size, 1));
    }
    for (const auto& sc : scopes) {
        clear_all_evidence();
        for (uint32_t i = 0; i < g_psx_ram_size; i += 4) {
            const uint32_t v = rnd();
            std::memcpy(g_psx_ram + i, &v, 4);
        }
        for (int n = 0; n < 3000; ++n) {
            const uint32_t a = (rnd() % (g_psx_ram_size / 4)) * 4;
            // Dense near the scope, sparse elsewhere.
            const uint32_t near = sc.lo + (rnd() % ((sc.hi - sc.lo) / 4 + 2048)) * 4 - (sc.lo >= 4096 ? 4096 : 0);
            const uint32_t at = (n % 3) ? (near < g_psx_ram_size ? near : a) : a;
            mark_executed(at);
            if (n % 2)
                mark_dispatch(at, (int)(rnd() % 3));
            if (n % 5 == 0)
                mark_dispatch(a, (int)(rnd() % 3));  // an entry where nothing executed
        }
        const size_t files = history_files();
        const uint64_t live = overlay_capture_write_current("shutdown-or-manual", sc.lo, sc.hi, 1);
        AutocapWriteJob* j = capture_snapshot_create(sc.lo, sc.hi, 1);
        ASSERT_NE(j, nullptr);
        // What happens after the snapshot is not in it.
        std::memset(g_psx_ram, 0xEE, g_psx_ram_size);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0xFF, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0x0F, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_seg_bitmap, 0x33, sizeof g_dirty_ram_dispatch_seg_bitmap);
        const uint64_t rec = write_and_commit_snapshot(j->bitmap, j->bitmap_words, j->exec_pc_bitmap,
                                                       j->dispatch_pc_bitmap, j->dispatch_seg_bitmap, j->ram,
                                                       "preserve-outgoing", j->sequence);
        autocap_write_job_free(j);
        EXPECT_NE(live, 0u) << sc.lo;
        EXPECT_EQ(rec, live) << std::hex << sc.lo << "-" << sc.hi;
        EXPECT_EQ(history_files(), files + 1) << "one file for both";
    }
}

// A snapshot's temporary file is a new file: a hard link or a FIFO left at
// its name is replaced, not written through or waited on.
TEST_F(Capture, SnapshotTemporaryReplacesWhatStandsAtItsName)
{
    fs::create_directories(dir / "caps");
    const std::string other = dir / "other.txt";
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a hard link");
        psx_test::write_text(other, "keep");
        mark_executed(0x20000);
        AutocapWriteJob* j = capture_snapshot_create(0, g_psx_ram_size, 1);
        ASSERT_NE(j, nullptr);
        const std::string tmp =
            store() + "." + std::to_string((unsigned long)getpid()) + "." + std::to_string(j->sequence) + ".tmp";
        fs::remove(tmp);
        if (fifo)
            ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
        else
            ASSERT_EQ(link(other.c_str(), tmp.c_str()), 0);
        const uint64_t rec = psx_test::within_seconds_writing(10, tmp, [&] {
            return write_and_commit_snapshot(j->bitmap, j->bitmap_words, j->exec_pc_bitmap, j->dispatch_pc_bitmap,
                                             j->dispatch_seg_bitmap, j->ram, "preserve-outgoing", j->sequence);
        });
        autocap_write_job_free(j);
        EXPECT_NE(rec, 0u);
        const std::vector<uint8_t> kept = psx_test::read_file(other);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
        EXPECT_FALSE(fs::exists(tmp));
    }
}

// A rename whose folder cannot be synced may not survive a crash: the
// history part fails (its file gone again, so a retry writes it anew) and
// the store says so, each in its ERROR line, as a failed rename would.
TEST_F(Capture, FolderSyncFailureIsAFailedWrite)
{
    fs::create_directories(dir / "caps");
    const std::string eio = std::string("errno 5 (") + std::strerror(EIO) + ")";
    const std::string store_line =
        "tarnwheel: ERROR: latest capture write failed: " + store() + " [sync the store's folder: " + eio + "]\n";
    const struct {
        int fail;
        bool history_there_before, ok;
        bool history_line, store_line;
    } cases[] = {
        {1, false, false, true, true},  // both renames unsynced
        {0, false, true, false, false},  // the retry, folders syncing again
        {1, true, true, false, true},  // history already in place: only the store
    };
    uint64_t sig = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fail " << c.fail << " history before " << c.history_there_before);
        ASSERT_EQ(history_files(), c.history_there_before ? 1u : 0u);
        mark_executed(0x60010);
        g_fail_folder_sync = c.fail;
        testing::internal::CaptureStderr();
        const uint64_t got = overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
        const std::string said = testing::internal::GetCapturedStderr();
        g_fail_folder_sync = 0;
        const uint64_t file_sig = overlay_capture_file_signature(store().c_str());
        ASSERT_NE(file_sig, 0u) << "the store was renamed into place";
        if (sig) {
            EXPECT_EQ(file_sig, sig) << "one content throughout";
        }
        sig = file_sig;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)sig);
        const std::string history = store() + ".d/" + hex + ".json";
        std::string want;
        if (c.history_line)
            want += "tarnwheel: ERROR: additive capture history write failed: " + history +
                    " [sync the history folder: " + eio + "]\n";
        if (c.store_line)
            want += store_line;
        EXPECT_EQ(said, want);
        EXPECT_EQ(got, c.ok ? sig : 0u);
        EXPECT_EQ(fs::exists(history), c.ok);
    }
}

TEST(CapturePath, LimitIs767Bytes)
{
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
    EXPECT_STREQ(overlay_capture_path(), std::string(767, 'a').c_str());
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'b').c_str()), 0);
    EXPECT_STREQ(overlay_capture_path(), std::string(767, 'a').c_str());
    EXPECT_EQ(overlay_capture_set_path(""), 1);
    EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
    overlay_capture_wait_pending();
}

// The table keeps one entry per load address (a repeat replaces it); the
// region CRC is zlib's over the entries laid into a zero-filled region.
TEST_F(Capture, BlockTableAndRegionCrc)
{
    const int base = overlay_capture_count();
    std::vector<uint8_t> a(64, 0x11), b(32, 0x22);
    dma_host_cdrom_write(0x80080000u, a.data(), a.size(), -1);
    dma_host_cdrom_write(0x80080000u, a.data(), a.size(), -1);
    EXPECT_EQ(overlay_capture_count(), base + 1);
    dma_host_cdrom_write(0x80080000u, b.data(), b.size(), -1);
    dma_host_cdrom_write(0x80080100u, a.data(), a.size(), -1);
    EXPECT_EQ(overlay_capture_count(), base + 2);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", overlay_capture_get_region_crc(0x80000u, 0x200u));
    EXPECT_EQ(py("import zlib\nr=bytearray(0x200)\nr[0:32]=b'\\x22'*32\nr[0x100:0x140]=b'\\x11'*64\n"
                 "print('%08X'%zlib.crc32(bytes(r)))"),
              hex);
}

// A store folder that does not exist stands for a full disk: the writer
// gives each record a bounded number of tries and counts it lost; at the
// queue's cap one synchronous write fails, and the loads after it skip the
// write instead of retrying it each time.
// A writer held up (as by a slow disk) holds up no load: each one queues
// its snapshot and returns, its range's evidence cleared; once the writer
// goes on, every snapshot is committed, in order, with the RAM it had.
TEST_F(Capture, LoadsDoNotWaitForAHeldWriter)
{
    fs::create_directories(dir / "caps");
    static std::mutex gate;
    static std::vector<std::string> seen;
    seen.clear();
    const OverlayCaptureHooks h = {nullptr, [](const char* path, const char*, uint64_t) {
                                       std::lock_guard<std::mutex> hold(gate);
                                       seen.push_back(path);
                                   }};
    overlay_capture_set_hooks(&h);
    std::unique_lock<std::mutex> held(gate);
    std::vector<std::vector<uint8_t>> rams;
    for (int i = 0; i < 12; ++i) {
        std::memset(g_psx_ram + 0x60000, i + 1, 4096);  // each snapshot's own page
        rams.emplace_back(g_psx_ram + 0x60000, g_psx_ram + 0x61000);
        mark_executed(0x60010);
        ASSERT_EQ(dma_host_cdrom_write(0x80060000u, overlay.data(), 4096, -1), 1);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x60010 >> 7], 0u);
    }
    OverlayCaptureStats st{};
    overlay_capture_get_stats(&st);
    EXPECT_EQ(st.queued, 12u);
    EXPECT_GE(st.held, 11u) << "one may be in the writer's hands";
    EXPECT_EQ(st.sync_commits, 0u);
    held.unlock();
    overlay_capture_wait_pending();
    overlay_capture_set_hooks(nullptr);
    ASSERT_EQ(seen.size(), 12u);
    for (size_t i = 0; i < seen.size(); ++i) {
        const std::string b64 = py("import json,sys\nprint(json.load(open(sys.argv[1]))[0]['bytes_b64'])", seen[i]);
        psx_test::write_file(dir / "page.bin", rams[i]);
        EXPECT_EQ(py("import base64,sys\nprint(base64.b64decode(sys.argv[1])[:4096]==open(sys.argv[2],'rb').read())",
                     b64, dir / "page.bin"),
                  "True")
            << i;
    }
}

TEST_F(Capture, UnwritableStoreIsCountedNotStalled)
{
    for (int i = 0; i < 64; ++i) {
        mark_executed(0x60010);
        dma_host_cdrom_write(0x80060000u, overlay.data(), 4096, -1);
    }
    OverlayCaptureStats st{};
    overlay_capture_get_stats(&st);
    EXPECT_EQ(st.queued, 64u);
    if (st.held >= 64) {
        mark_executed(0x60010);
        dma_host_cdrom_write(0x80060000u, overlay.data(), 4096, -1);
        mark_executed(0x60010);
        dma_host_cdrom_write(0x80060000u, overlay.data(), 4096, -1);
        overlay_capture_get_stats(&st);
        EXPECT_EQ(st.skipped, 1u);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x60010 >> 7], 0u);
    }
    overlay_capture_wait_pending();
    overlay_capture_get_stats(&st);
    EXPECT_EQ(st.held, 0u);
    EXPECT_EQ(st.lost + st.abandoned + st.skipped, st.queued + (st.skipped ? 2u : 0u));
    EXPECT_FALSE(fs::exists(store()));
}

TEST(CaptureHistory, SafeGameIds)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"SLUS-09173", "SLUS-09173"}, {"a b/c\\d", "a_b_c_d"}, {"", "UNKNOWN"}, {nullptr, "UNKNOWN"},
                 {"\xC3\xA9x", "__x"}};
    for (const auto& c : cases) {
        char out[64];
        overlay_history_safe_id(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    }
    char out[64];
    overlay_history_safe_id(std::string(100, 'x').c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 63u);
}

class History : public Capture {
protected:
    void SetUp() override
    {
        Capture::SetUp();
        const OverlayCaptureHooks h = {nullptr, persist_history_snapshot};
        overlay_capture_set_hooks(&h);
        fs::create_directories(dir / "caps");
    }
    void TearDown() override
    {
        overlay_capture_configure_history(0, nullptr, nullptr);
        Capture::TearDown();
    }
    std::string addendum() const { return dir / "caps/overlay_captures.addendum.jsonl"; }
};

// One line per distinct snapshot; v1 lines carry the capture inline and
// compact, equal (as JSON) to the history file; a line left unfinished is
// closed before the next.
TEST_F(History, InlineLinesAndUnfinishedLine)
{
    overlay_capture_configure_history(1, nullptr, "SLUS 1");
    mark_executed(0x60010);
    const uint64_t a = overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
    EXPECT_EQ(overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0), a);
    {
        FILE* f = std::fopen(addendum().c_str(), "ab");
        std::fputs("{\"broken\":", f);
        std::fclose(f);
    }
    mark_executed(0x60020);
    const uint64_t b = overlay_capture_write_current("", 0x60000, 0x61000, 0);
    ASSERT_NE(b, a);
    char want[128];
    std::snprintf(want, sizeof want, "1 v1 SLUS_1 shutdown-or-manual %016llX True|bad|2 v1 SLUS_1 snapshot %016llX True",
                  (unsigned long long)a, (unsigned long long)b);
    EXPECT_EQ(py("import json,sys,os\n"
                 "out=[]\n"
                 "for l in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
                 "  try: o=json.loads(l)\n"
                 "  except Exception: out.append('bad'); continue\n"
                 "  h=json.load(open(os.path.join(sys.argv[2],o['fnv64']+'.json')))\n"
                 "  out.append('%d %s %s %s %s %s'%(o['sequence'],o['schema'][-2:],o['game'],o['reason'],o['fnv64'],"
                 "o['captures']==h))\n"
                 "print('|'.join(out))",
                 addendum(), store() + ".d"),
              want);
}

// Something other than a file at the addendum's name: not written through
// (a FIFO would take the line, or block a long one with the lock held),
// and one line naming it and why.
TEST_F(History, AddendumNameHeldByAFifoOrFolder)
{
    const struct {
        bool fifo;
        std::string said;
    } cases[] = {{true, "not a regular file (a FIFO)"}, {false, "Is a directory"}};
    uint32_t at = 0x60010;
    for (const auto& c : cases) {
        fs::remove_all(addendum());
        if (c.fifo)
            ASSERT_EQ(mkfifo(addendum().c_str(), 0600), 0);
        else
            fs::create_directory(addendum());
        overlay_capture_configure_history(1, nullptr, "G");
        mark_executed(at += 0x10);
        testing::internal::CaptureStderr();
        within_seconds(10, addendum(), [&] { return (int)overlay_capture_write_current("", 0x60000, 0x61000, 0); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tarnwheel: failed to append overlay capture history " + addendum() + ": " + c.said + "\n");
        overlay_capture_configure_history(0, nullptr, nullptr);
    }
    fs::remove_all(addendum());
}

// A history file that cannot be read back (not a regular file, or larger
// than any capture): not waited on, nothing appended, and one line per
// refused step naming the file and why.
TEST_F(History, UnreadableHistoryFileIsSaid)
{
    fs::create_directories(dir / "keep");
    const std::string fifo = dir / "caps/fifo.json", folder = dir / "caps/folder.json", big = dir / "caps/big.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    { std::ofstream(big, std::ios::binary) << "[]"; }
    fs::resize_file(big, kOverlayCaptureMaxBytes + 1);  // sparse: no disk taken
    const struct {
        std::string path;
        std::string said;
    } cases[] = {
        {fifo, fifo + " is not a regular file (a FIFO)"},
        {folder, folder + " is a directory"},
        {big, big + " is 268435457 bytes, over the limit of 268435456"},
    };
    uint64_t sig = 0x100;
    for (const bool persist : {false, true}) {
        overlay_capture_configure_history(1, persist ? (dir / "keep").c_str() : nullptr, "G");
        for (const auto& c : cases) {
            testing::internal::CaptureStderr();
            within_seconds(10, c.path, [&] { persist_history_snapshot(c.path.c_str(), "snapshot", ++sig); return 0; });
            const std::string said = testing::internal::GetCapturedStderr();
            const std::string append =
                "tarnwheel: failed to append overlay capture history " + addendum() + ": " + c.said + "\n";
            if (persist) {
                EXPECT_EQ(said.rfind("tarnwheel: failed to persist overlay capture snapshot " + (dir / "keep"), 0), 0u)
                    << said;
                EXPECT_NE(said.find(".json: " + c.said + "\n" + append), std::string::npos) << said;
                EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
            } else {
                EXPECT_EQ(said, append);
            }
        }
    }
    EXPECT_FALSE(fs::exists(addendum()));
    EXPECT_TRUE(fs::is_empty(dir / "keep"));
}

TEST_F(History, PersistFolderGivesReferenceLines)
{
    fs::create_directories(dir / "keep");
    overlay_capture_configure_history(1, (dir / "keep").c_str(), "G");
    mark_executed(0x60010);
    const uint64_t a = overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(py("import json,sys,hashlib\n"
                 "o=json.loads(open(sys.argv[1]).readline())\n"
                 "print(o['schema'][-2:], open(o['snapshot'],'rb').read()==open(sys.argv[2],'rb').read())",
                 addendum(), store()),
              "v2 True");
    // A copy whose folder cannot be synced may not last a crash: it is
    // said, removed, and the snapshot goes inline.
    struct stat st;
    ASSERT_EQ(stat((dir / "keep").c_str(), &st), 0);
    mark_executed(0x60020);
    g_fail_folder_ino = st.st_ino;
    testing::internal::CaptureStderr();
    const uint64_t b = overlay_capture_write_current("shutdown-or-manual", 0x60000, 0x61000, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    g_fail_folder_ino = 0;
    ASSERT_NE(b, 0u);
    ASSERT_NE(b, a);
    size_t kept = 0;
    for (auto& e : fs::directory_iterator(dir / "keep"))
        kept += e.path().extension() == ".json";
    EXPECT_EQ(kept, 1u) << "only the first copy";
    const std::string head = "tarnwheel: failed to persist overlay capture snapshot " + (dir / "keep") + "/";
    EXPECT_EQ(said.substr(0, head.size()), head) << said;
    const std::string tail = ".json: " + (dir / "keep") + ": " + std::strerror(EIO) + "\n";
    ASSERT_GE(said.size(), tail.size());
    EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
    EXPECT_EQ(py("import json,sys\n"
                 "print(' '.join(json.loads(l)['schema'][-2:] for l in open(sys.argv[1])))",
                 addendum()),
              "v2 v1");
}

// Autocapture's pressure gate: 127 dispatches and 99,999 instructions do
// not start a write; 128 dispatches do, and the write lands in the store.
TEST_F(History, AutocapturePressure)
{
    static uint64_t frame;
    const AutocapClock clock = {[]() -> uint64_t { return frame; }, []() -> uint64_t { return frame * 17; }};
    overlay_autocapture_set_clock(&clock);
    overlay_autocapture_set_enabled(1);
    // The first sample takes in whatever ran before this test; let any
    // write it starts finish, then start from a quiet sample.
    frame = 1000;
    overlay_autocapture_tick();
    for (const auto end = poll_deadline(); before(end) && overlay_autocapture_write_pending();) {
        usleep(2000);
        overlay_autocapture_tick();
    }
    // Such a write asks the provider to compile; no provider here answers.
    overlay_autocapture_shutdown();
    frame += 1000;
    overlay_autocapture_tick();
    ASSERT_FALSE(overlay_autocapture_write_pending());
    g_dirty_window_dispatches += 127;
    g_dirty_ram_insns_run += 99999;
    frame += 120;
    overlay_autocapture_tick();
    EXPECT_FALSE(overlay_autocapture_write_pending()) << "no write below the pressure";
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    frame += 1;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    // Turbo loads engaged: the sample is taken, no write starts.
    g_dirty_window_dispatches += 128;
    frame += 120;
    turbo_loads_set_engaged(1);
    overlay_autocapture_tick();
    turbo_loads_set_engaged(0);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_FALSE(overlay_autocapture_write_pending()) << "no write while loads run unpaced";
    mark_executed(0x60010);
    g_dirty_window_dispatches += 128;
    frame += 120;
    overlay_autocapture_tick();
    int write_state = 0;
    overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(write_state, 0) << "128 dispatches start a write";
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x60010 >> 7], 0u);
    for (const auto end = poll_deadline(); before(end) && overlay_autocapture_write_pending();) {
        usleep(2000);
        overlay_autocapture_tick();
    }
    EXPECT_TRUE(fs::exists(store()));
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_autocapture_set_clock(nullptr);
}

// A finished autocapture write is handed to the active code provider: the
// configured build command runs.
TEST_F(History, AutocaptureAsksTheProviderToCompile)
{
    static uint64_t frame;
    const AutocapClock clock = {[]() -> uint64_t { return frame; }, []() -> uint64_t { return frame * 17; }};
    overlay_autocapture_set_clock(&clock);
    const std::string ran = dir / "ran";
    psx_test::write_text(dir / "build.sh", "#!/bin/sh\necho \"$PSX_OVERLAY_CAPTURES\" > '" + ran +
                                               "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    autocompile_set_cache_paths(nullptr, store().c_str());
    autocompile_configure(("sh '" + (dir / "build.sh") + "'").c_str(), nullptr);
    code_provider_init(nullptr, 0);
    overlay_autocapture_set_enabled(1);
    frame = 5000;
    overlay_autocapture_tick();
    for (const auto end = poll_deadline(); before(end) && overlay_autocapture_write_pending();) {
        usleep(2000);
        overlay_autocapture_tick();
    }
    frame += 1000;
    uint64_t base = 0, triggers = 0;
    overlay_autocapture_get_status(nullptr, &base, nullptr);
    mark_executed(0x60010);
    g_dirty_window_dispatches += 128;
    overlay_autocapture_tick();
    for (const auto end = poll_deadline(); before(end) && !fs::exists(ran);) {
        usleep(2000);
        ++frame;
        overlay_autocapture_tick();
        autocompile_poll_main();
    }
    EXPECT_TRUE(fs::exists(ran));
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, base + 1) << "the provider accepted one request";
    for (const auto end = poll_deadline(); before(end) && autocompile_busy();) {
        usleep(2000);
        autocompile_poll_main();
    }
    std::ifstream f(ran);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, store());
    autocompile_shutdown();
    autocompile_configure(nullptr, nullptr);
    autocompile_set_cache_paths(nullptr, nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_autocapture_set_clock(nullptr);
}


// Waits for the autocapture write to be joined, the clock standing still.
void drain_autocapture()
{
    for (const auto end = poll_deadline(); before(end) && overlay_autocapture_write_pending();) {
        usleep(2000);
        overlay_autocapture_tick();
    }
}

// After an accepted request, the same snapshot with no new library since
// is futile: the backoff doubles and holds the next write back by backoff
// times 300 frames.
TEST_F(History, AutocaptureFutileRequestBacksOff)
{
    static uint64_t frame;
    const AutocapClock clock = {[]() -> uint64_t { return frame; }, []() -> uint64_t { return frame * 16; }};
    overlay_autocapture_set_clock(&clock);
    psx_test::write_text(dir / "build.sh", "#!/bin/sh\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    autocompile_set_cache_paths(nullptr, store().c_str());
    autocompile_configure(("sh '" + (dir / "build.sh") + "'").c_str(), nullptr);
    code_provider_init(nullptr, 0);
    overlay_autocapture_set_enabled(1);
    frame = 5000;
    overlay_autocapture_tick();
    drain_autocapture();
    uint32_t backoff = 0;
    uint64_t futile = 0, base = 0, triggers = 0;
    overlay_autocapture_get_status(nullptr, &base, nullptr);
    overlay_autocapture_get_futility(&backoff, &futile);
    EXPECT_EQ(backoff, 1u);
    const uint64_t futile0 = futile;
    const auto write_same_code = [&] {
        mark_executed(0x60010);
        g_dirty_window_dispatches += 128;
        overlay_autocapture_tick();
        drain_autocapture();
    };
    frame += 1000;
    write_same_code();
    for (const auto end = poll_deadline(); before(end) && (autocompile_busy() || triggers == base);) {
        usleep(2000);
        overlay_autocapture_tick();
        autocompile_poll_main();
        overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    }
    ASSERT_EQ(triggers, base + 1) << "the first request is accepted";
    const struct {
        uint32_t backoff;
    } rounds[] = {{2}, {4}};
    for (const auto& r : rounds) {
        frame += 4000;  // past any earlier backoff
        write_same_code();
        overlay_autocapture_get_futility(&backoff, &futile);
        EXPECT_EQ(backoff, r.backoff);
        overlay_autocapture_get_status(nullptr, &triggers, nullptr);
        EXPECT_EQ(triggers, base + 1) << "a futile request is not made";
        int write_state = -1, provider_pending = -1;
        overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, &provider_pending, nullptr);
        EXPECT_EQ(provider_pending, 0);
        // One frame short of the backed-off rate: no write.
        frame += r.backoff * 300 - 1;
        mark_executed(0x60020);
        g_dirty_window_dispatches += 128;
        overlay_autocapture_tick();
        overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(write_state, 0) << "backoff " << r.backoff;
        clear_all_evidence();
    }
    overlay_autocapture_get_futility(nullptr, &futile);
    EXPECT_EQ(futile, futile0 + 2);

    // A new run after shutdown starts without the backoff, and its first
    // request for the same code is made.
    overlay_autocapture_shutdown();
    overlay_autocapture_get_futility(&backoff, nullptr);
    EXPECT_EQ(backoff, 1u);
    frame += 4000;
    write_same_code();
    for (const auto end = poll_deadline(); before(end) && (autocompile_busy() || triggers == base + 1);) {
        usleep(2000);
        overlay_autocapture_tick();
        autocompile_poll_main();
        overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    }
    EXPECT_EQ(triggers, base + 2) << "the next run's first request is accepted";
    autocompile_shutdown();
    autocompile_configure(nullptr, nullptr);
    autocompile_set_cache_paths(nullptr, nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_autocapture_set_clock(nullptr);
}

int g_watched_writes;

// A replay paces autocapture: the periodic check stops at "disabled", the
// replay asks for each capture, and a compiler that cannot start is given
// up at once with one message.
TEST_F(History, AutocaptureReplayPacing)
{
    static uint64_t frame;
    const AutocapClock clock = {[]() -> uint64_t { return frame; }, []() -> uint64_t { return frame * 16; }};
    overlay_autocapture_set_clock(&clock);
    code_provider_init(nullptr, 0);  // no build command: not available
    overlay_autocapture_set_enabled(1);
    frame = 9000;
    overlay_autocapture_tick();
    drain_autocapture();
    overlay_autocapture_replay_set(1);
    overlay_autocapture_watch([] { ++g_watched_writes; });
    mark_executed(0x60010);
    g_dirty_window_dispatches += 1000;
    frame += 1000;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    EXPECT_EQ(overlay_autocapture_replay_has_work(), 0);

    ASSERT_EQ(overlay_autocapture_replay_capture(), 1);
    EXPECT_EQ(overlay_autocapture_replay_has_work(), 1);
    EXPECT_EQ(overlay_autocapture_replay_capture(), 0) << "one write at a time";
    testing::internal::CaptureStderr();
    for (const auto end = poll_deadline(); before(end) && overlay_autocapture_replay_has_work();) {
        usleep(2000);
        overlay_autocapture_tick();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_autocapture_replay_has_work(), 0);
    EXPECT_EQ(err, "tarnwheel: replay overlay compiler could not start\n");
    int active = -1, write_state = -1, job = -1, provider = -1;
    uint32_t job_attempts = 9, provider_attempts = 9;
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &provider, &provider_attempts);
    EXPECT_EQ(std::vector<int>({active, write_state, job, (int)job_attempts, provider, (int)provider_attempts}),
              std::vector<int>({1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(fs::exists(store()));
    EXPECT_EQ(g_watched_writes, 0) << "the observer hears of periodic writes, not the replay's own";

    // Live again: the periodic check samples, writes and tells the observer.
    overlay_autocapture_replay_set(0);
    mark_executed(0x60020);
    g_dirty_window_dispatches += 1000;
    frame += 1000;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(g_watched_writes, 1);
    drain_autocapture();
    overlay_autocapture_watch(nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_autocapture_set_clock(nullptr);
}

}  // namespace

namespace {

// The guest loop runs interpreted, then a CD-ROM load lands on its code:
// the capture of the outgoing code is what a build command compiles. A
// Python child reads it, builds the routine's library with gcc -shared into
// the cache and announces it; the next run of the loop calls it natively.
TEST_F(Capture, ChildBuildsTheCaptureAndTheNextCallRunsNatively)
{
    constexpr uint32_t kLoop = 0x80100000u;
    const std::vector<uint8_t> bin = psx_test::read_file(std::string(PSX_OVL_DIR) + "/loop.bin");
    ASSERT_GE(bin.size(), 0x1A0u);
    const auto load_loop = [&] {
        for (size_t i = 0; i + 4 <= bin.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, &bin[i], 4);
            poke(kLoop + (uint32_t)i, w);
        }
    };
    load_loop();
    fs::create_directories(dir / "caps");
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    for (fs::path p = cache; p != dir.path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    overlay_loader_shutdown_for_tests();
    ASSERT_EQ(overlay_loader_init(cache.c_str(), "GAME", 0), 1);
    const auto run_loop = [&] {
        cpu.gpr[mips::ra] = 0;
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        return run(kLoop, interp_test::kStop, 4096);
    };
    ASSERT_GT(run_loop(), 0);
    OverlayLoaderStats s{};
    overlay_loader_stats(&s);
    EXPECT_EQ(s.native, 0u);
    const int libraries = s.libraries;

    // The disc brings the same bytes again over the code that ran.
    ASSERT_EQ(dma_host_cdrom_write(kLoop, bin.data(), 0x200, 3), 1);
    overlay_capture_wait_pending();
    ASSERT_TRUE(fs::exists(store()));

    const std::string script = dir / "build.py";
    psx_test::write_text(
        script,
        "import base64,json,os,subprocess,sys,zlib\n"
        "src,inc=sys.argv[1],sys.argv[2]\n"
        "caps=json.load(open(os.environ['PSX_OVERLAY_CAPTURES']))\n"
        "ram=None\n"
        "for c in caps:\n"
        "  a=int(c['load_addr'],16)\n"
        "  b=base64.b64decode(c['bytes_b64'],validate=True)\n"
        "  if a<=0x80100100 and a+len(b)>=0x801001A0: ram=b[0x80100100-a:0x801001A0-a]\n"
        "assert ram is not None\n"
        "crc='%08x'%zlib.crc32(ram)\n"
        "out=os.path.join(os.environ['PSX_OVERLAY_CACHE_DIR'],'GAME','gcc',os.environ['PSX_OVERLAY_ARCH_ABI'],\n"
        "                 'cg18_729ed52c_gc00000000_f0')\n"
        "os.makedirs(out,mode=0o755,exist_ok=True)\n"
        "stem=os.path.join(out,'00100000_'+crc)\n"
        "open(stem+'.ranges','w').write('F 80100100 %s\\nR 80100100 A0\\n'%crc)\n"
        "subprocess.check_call(['gcc','-shared','-fPIC','-O2','-I'+inc,src,'-o',stem+'.so.new'])\n"
        "os.rename(stem+'.so.new',stem+'.so')\n"
        "print('PSX_SHARD_PUBLISHED '+stem+'.so',flush=True)\n"
        "print('PSX_SHARD_RESULT ok=1 failed=0 skipped=0',flush=True)\n");
    autocompile_set_publisher(nullptr);  // the loader's own publication
    autocompile_set_cache_paths(cache.c_str(), store().c_str());
    autocompile_configure((std::string(PSX_PYTHON3) + " '" + script + "' '" + PSX_OVL_SRC +
                           "/fixture_faithful.c' '" + PSX_INCLUDE_DIR + "'")
                              .c_str(),
                          dir.path().c_str());
    int started = 0;
    for (int i = 0; i < 1000 && !(started = autocompile_request()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(started, 1);
    for (int i = 0; i < 6000 && autocompile_busy(); ++i) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 10; ++i)
        autocompile_poll_main();  // announced libraries load one per frame
    AutocompileStatus st{};
    autocompile_get_status(&st);
    EXPECT_EQ(st.exit_code, 0);
    EXPECT_EQ(st.result_seen, 1u);
    autocompile_shutdown();
    autocompile_configure(nullptr, nullptr);
    autocompile_set_cache_paths(nullptr, nullptr);
    autocompile_set_publisher(nullptr);

    load_loop();
    ASSERT_GT(run_loop(), 0);
    overlay_loader_stats(&s);
    EXPECT_EQ(s.libraries, libraries + 1) << overlay_loader_last_msg();
    EXPECT_EQ(s.native, 200u) << overlay_loader_last_msg();
    overlay_loader_shutdown_for_tests();
}

}  // namespace
