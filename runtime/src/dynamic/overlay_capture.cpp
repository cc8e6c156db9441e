// Overlay capture. The interpreter marks every RAM word it executes and
// every word where dispatch entered interpreted code; before a CD-ROM DMA
// overwrites pages that still hold executed words, those pages are
// snapshotted (the chosen pages' RAM and evidence copied on the emulation
// thread; the JSON encoded, written, synced and renamed by a low-priority
// writer thread) and the range's evidence is
// cleared, so each snapshot holds only what ran since the range was last
// loaded.
//
// A snapshot file is written to a temporary name, fsync'd and closed, then
// committed under one lock: copied into the history folder ("<store>.d")
// under its content signature (identical content shares one file,
// colliding signatures get -1, -2 ...), then renamed over the store unless
// a newer snapshot got there first. Every rename is followed by an fsync of
// its folder, so a crash leaves either the old or the new file; a folder
// sync that fails fails the write like the rename would.
//
// The preserve queue holds at most 64 records. At the cap the emulation
// thread writes the snapshot itself; when such a write fails (a full disk)
// further ones are skipped and counted for a while, so a broken disk costs
// each DMA only a range check. The writer retries a failing record a
// bounded number of times, then counts it lost.
#include "overlay_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>

#include "diagnostics/host_span_ring.h"
#include "dirty_ram_interp.h"
#include "host/host_new_file.h"
#include "host/host_user_file.h"
#include "machine/dirty_ram.h"
#include "overlay_loader.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// Keeps evidence of code that ran in RAM which a disc load is about to replace.
// overlay_capture_on_dma stores the loaded bytes per address and switches capture on;
// overlay_capture_before_dma, which must run while RAM still holds the old bytes, copies the
// affected pages into a record and queues it. The writer thread turns records into JSON and
// commits them, and direct captures take the same encode and commit path on the calling thread.
// Separate locks cover the commits, the queue with its counters, and the pool of spare records.
constexpr size_t kPathMax = 768;
constexpr uint32_t kEntryCap = 4096;
// One evidence bit stands for one 4-byte word of RAM, so a 32-bit evidence word covers 128 bytes,
// 32 of them cover a 4 KiB page, and 65536 cover 8 MiB.
constexpr uint32_t kEvWords = 65536;
constexpr uint32_t kPreserveCap = 64;
constexpr uint32_t kPreserveMaxAttempts = 5;
// How long synchronous writes at the cap stay skipped after one failed.
constexpr uint64_t kSyncSkipMs = 2000;
// Both constants decide the file names in the history folder: with other values, content already
// stored there would get a new name and be stored again.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr size_t kBlock = 65536;

struct OvEntry {
    uint32_t load_addr, size;
    uint8_t* bytes;
};

// A queue link that owns its snapshot until the writer commits it or gives it up. attempts counts
// failed writes and survives requeueing.
struct PreserveWriteJob {
    AutocapWriteJob* snapshot;
    PreserveWriteJob* next;
    uint32_t attempts;
};

std::string s_capture_path = "overlay_captures.json";
int s_enabled;
int s_active;
// Held through the whole history copy and store rename, so the emulation thread and the writer
// cannot pick the same free history name or replace the store out of order.
std::mutex s_commit_mutex;
// Numbers snapshots as they are taken, from 1. A record queued earlier may be written later, and
// this number is what shows it to be older.
std::atomic<uint64_t> s_snapshot_seq;
uint64_t s_latest_commit_seq;
std::atomic<int> s_latest_autocap_only;
std::string s_commit_failure;

OvEntry s_entries[kEntryCap];
uint32_t s_count;

OverlayCaptureHooks s_hooks;

// Covers the queue, the stop flag and the counters. The writer releases it during file writes, so
// queueing a record does not wait for the disk.
std::mutex s_queue_mutex;
std::condition_variable s_queue_cv;
PreserveWriteJob *s_queue_head, *s_queue_tail;
std::thread s_writer;
bool s_writer_stop;
OverlayCaptureStats s_stats;
// Records queued or being written; the one in the writer's hands still counts toward the cap.
// Atomic so that the cap check before a DMA needs no lock.
std::atomic<uint32_t> s_held;
bool s_loss_printed, s_abandon_printed;
uint64_t s_sync_skip_until_ms;

uint64_t now_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t page_words() { return ((g_psx_ram_size >> 12) + 31) >> 5; }

// Linux keeps the nice value per thread, so passing the kernel thread id lowers the caller alone
// and leaves the emulation thread as it was.
void lower_thread_priority(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
}

// ---- files ----

void set_failure(const char* step)
{
    // errno is read first, since the formatting calls may change it. For the same reason callers
    // call this before they close or remove files.
    const int e = errno;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s: errno %d (%s)", step, e, std::strerror(e));
    s_commit_failure = buf;
}

std::string dir_of(const std::string& path)
{
    const size_t k = path.find_last_of('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? "/" : path.substr(0, k);
}

// fsync of the folder, so the name just made in it survives a crash; a
// file system without folder sync (EINVAL) has nothing more to give. A
// failure leaves its errno.
bool fsync_dir(const std::string& path)
{
    const int fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    const int e = errno;
    close(fd);
    errno = e;
    return ok;
}

// Flushes, syncs and closes in that order, and closes f even after an earlier error, so the caller
// must not use f again. The close result counts too, since a delayed write error can show up
// there.
bool finish_stream(FILE* f)
{
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return (std::fclose(f) == 0) && ok;
}

// Opens a capture file to read it back as a user's file: no wait on a
// FIFO in the history folder, regular files within the cap only. A refusal
// is said in one line.
FILE* open_capture(const char* path, uint64_t* size)
{
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open(path, kOverlayCaptureMaxBytes, size, &result, why);
    if (fd < 0) {
        std::fprintf(stderr, "tarnwheel: overlay capture: %s\n", why.c_str());
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

// Compares two capture files block by block. A file that cannot be opened or read counts as
// different, so the commit moves on to the next history name instead of taking unread bytes for
// its own.
bool same_content(const char* a, const char* b)
{
    uint64_t size_a = 0, size_b = 0;
    FILE* fa = open_capture(a, &size_a);
    FILE* fb = fa ? open_capture(b, &size_b) : nullptr;
    bool same = fa && fb && size_a == size_b;
    // On the heap: a thread's static blocks are zeroed for every thread made.
    const std::unique_ptr<char[]> blocks(new char[2 * kBlock]);
    char* const ba = blocks.get();
    char* const bb = ba + kBlock;
    while (same) {
        const size_t na = std::fread(ba, 1, kBlock, fa), nb = std::fread(bb, 1, kBlock, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0 || std::ferror(fa) || std::ferror(fb))
            same = false;
        else if (na < kBlock)
            break;
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Copies src to a temporary beside dst, syncs it and renames it over dst.
bool copy_into_place(const char* src, const std::string& dst, uint64_t seq)
{
    char tmp[kPathMax + 64];
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", dst.c_str(), (unsigned long)getpid(), (unsigned long long)seq);
    FILE* in = std::fopen(src, "rbe");
    if (!in) {
        set_failure("open the snapshot to copy it");
        return false;
    }
    // A new file: not through a link or into a FIFO left at the name.
    FILE* out = host_temp_create(tmp, 1);
    if (!out) {
        set_failure("create the history temp file");
        std::fclose(in);
        return false;
    }
    const std::unique_ptr<char[]> block(new char[kBlock]);
    char* const buf = block.get();
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf, 1, kBlock, in);
        if (n && std::fwrite(buf, 1, n, out) != n) {
            set_failure("write the history temp file");
            ok = false;
            break;
        }
        if (n < kBlock) {
            if (std::ferror(in)) {
                set_failure("read the snapshot to copy it");
                ok = false;
            }
            break;
        }
    }
    std::fclose(in);
    // Synced before the rename: otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (ok && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) {
        set_failure("flush the history temp file");
        ok = false;
    }
    if (std::fclose(out) != 0 && ok) {
        set_failure("close the history temp file");
        ok = false;
    }
    if (ok && std::rename(tmp, dst.c_str()) != 0) {
        set_failure("rename the history temp file into place");
        ok = false;
    }
    if (!ok) {
        std::remove(tmp);
        return false;
    }
    if (!fsync_dir(dst)) {
        set_failure("sync the history folder");
        // The name was free before this copy: freed again, so a retry
        // writes and syncs it instead of taking it as already there.
        std::remove(dst.c_str());
        return false;
    }
    return true;
}

// ---- JSON ----

void hex_pc(std::string& o, uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    o += b;
}

// Base64 with padding: three bytes become four characters. A tail of one byte ends in two '=', so
// a lone 0x41 becomes "QQ==", and a tail of two bytes ends in one.
void base64(std::string& o, const uint8_t* p, size_t n)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        o += k[v >> 18];
        o += k[(v >> 12) & 63];
        o += k[(v >> 6) & 63];
        o += k[v & 63];
    }
    if (i < n) {
        const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0);
        o += k[v >> 18];
        o += k[(v >> 12) & 63];
        o += i + 1 < n ? k[(v >> 6) & 63] : '=';
        o += '=';
    }
}

inline bool bit(const uint32_t* bm, uint32_t word) { return (bm[word >> 5] >> (word & 31)) & 1; }

// Lists the addresses of the bits set in [w0, w1), limited to those also set in the second bitmap
// when one is given. The index is a RAM word number: with base 0x80000000, word 0x4000 becomes
// 0x80010000.
void pc_list(std::string& o, const uint32_t* bm, const uint32_t* also, uint32_t w0, uint32_t w1, uint32_t base)
{
    o += '[';
    bool first = true;
    for (uint32_t w = w0; w < w1; ++w) {
        if (!bit(bm, w) || (also && !bit(also, w)))
            continue;
        if (!first)
            o += ", ";
        first = false;
        hex_pc(o, base | (w << 2));
    }
    o += ']';
}

void write_window(std::string& o, bool& any, uint32_t page0, uint32_t pages, const uint32_t* exec,
                  const uint32_t* disp, const uint32_t* seg, const uint8_t* ram)
{
    const uint32_t phys = page0 << 12;
    uint32_t size = pages << 12;
    // The word after the last page is included when RAM has one. A single page at 0x10000 gives
    // size 0x1004; in 2 MiB of RAM the page at 0x1FF000 gets no guard and stays at 0x1000. The sum
    // is 64-bit so that it cannot wrap.
    const uint32_t guard = (uint64_t)phys + size + 4 <= g_psx_ram_size ? 4 : 0;
    size += guard;
    const uint32_t w0 = phys >> 2, w1 = (phys + size - guard) >> 2;
    bool has = false;
    for (uint32_t w = w0 >> 5; w < (w1 + 31) >> 5 && !has; ++w)
        has = exec[w] || disp[w];
    if (!has)
        return;
    if (any)
        o += ",\n";
    any = true;
    overlay_loader_check_cache(phys | 0x80000000u, size, ram + phys);
    char b[64];
    o += "  {\n    \"schema\": \"tarnwheel overlay capture v3\",\n    \"load_addr\": ";
    hex_pc(o, phys | 0x80000000u);
    std::snprintf(b, sizeof b, ",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
    o += b;
    o += "    \"bytes_b64\": \"";
    base64(o, ram + phys, size);
    o += "\",\n    \"executed_pcs\": ";
    pc_list(o, exec, nullptr, w0, w1, 0x80000000u);
    o += ",\n    \"dispatch_entry_pcs\": ";
    pc_list(o, disp, nullptr, w0, w1, 0x80000000u);
    // The dispatch marks are split by seg, whose three planes of kEvWords lie one after another in
    // the order kuseg, kseg0, kseg1. Word 0x4000 is listed as 0x00010000, 0x80010000 or
    // 0xA0010000, and in several lists when several planes have it set.
    o += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    pc_list(o, disp, seg, w0, w1, 0x00000000u);
    o += ", \"kseg0\": ";
    pc_list(o, disp, seg + kEvWords, w0, w1, 0x80000000u);
    o += ", \"kseg1\": ";
    pc_list(o, disp, seg + 2 * kEvWords, w0, w1, 0xA0000000u);
    o += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    pc_list(o, disp, nullptr, w0, w1, 0x80000000u);
    o += "\n  }";
}

std::string capture_json(const uint32_t* bitmap, uint32_t words, const uint32_t* exec, const uint32_t* disp,
                         const uint32_t* seg, const uint8_t* ram)
{
    std::string o = "[\n";
    bool any = false;
    const uint32_t pages = std::min(words * 32, g_psx_ram_size >> 12);
    uint32_t floor = g_overlay_region_floor >> 12;
    floor = std::max(16u, std::min(floor, pages));
    // Runs are cut at 64 KiB (page 16) and at the region floor, so no window crosses either. With
    // the floor at page 0x98, chosen pages 0x96 to 0x99 become two windows, 0x96-0x97 and
    // 0x98-0x99. The max above keeps the cuts in ascending order when the floor lies below page
    // 16.
    const uint32_t cuts[4] = {0, std::min(16u, pages), floor, pages};
    for (int win = 0; win < 3; ++win) {
        uint32_t p = cuts[win];
        while (p < cuts[win + 1]) {
            if (!bit(bitmap, p)) {
                ++p;
                continue;
            }
            uint32_t q = p;
            while (q < cuts[win + 1] && bit(bitmap, q))
                ++q;
            write_window(o, any, p, q - p, exec, disp, seg, ram);
            p = q;
        }
    }
    o += "\n]\n";
    return o;
}

// Chooses the pages of [lo, hi) (and with the halo their neighbours) that
// hold executed words.
void choose_pages(uint32_t* bitmap, uint32_t words, const uint32_t* exec, uint32_t lo, uint32_t hi, int halo)
{
    std::memset(bitmap, 0, words * 4u);
    if (hi > g_psx_ram_size)
        hi = g_psx_ram_size;
    if (lo >= hi)
        return;
    // Inclusive page numbers: [0x10800, 0x11800) touches pages 0x10 and 0x11, and with the halo
    // pages 0x0F to 0x12 are looked at. hi - 1 keeps an end on a page boundary from pulling in the
    // next page.
    int64_t first = lo >> 12, last = (hi - 1) >> 12;
    const int64_t pages = g_psx_ram_size >> 12;
    if (halo && first > 0)
        --first;
    if (halo && last + 1 < pages)
        ++last;
    for (int64_t p = first; p <= last; ++p) {
        if ((uint64_t)(p >> 5) >= words || (uint64_t)p * 32 + 32 > kEvWords)
            continue;
        for (int i = 0; i < 32; ++i)
            if (exec[p * 32 + i]) {
                bitmap[p >> 5] |= 1u << (p & 31);
                break;
            }
    }
}

// ---- commit ----

uint64_t capture_commit_temp(const char* tmp, const char* reason, uint64_t seq)
{
    // Zero means the file could not be read back. The temp file is removed here as well: this
    // function uses up tmp on every path, so a retry encodes the snapshot anew.
    const uint64_t sig = overlay_capture_file_signature(tmp);
    if (sig == 0) {
        std::remove(tmp);
        return 0;
    }
    bool history_ok = false;
    std::string history_name;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string dir = s_capture_path + ".d";
        mkdir(dir.c_str(), 0777);
        char name[kPathMax + 64];
        // Stops at a free name or at a file that already holds these bytes. If the plain name
        // holds other content with the same hash, the name ending in -1 is tried next.
        for (unsigned n = 0;; ++n) {
            if (n == 0)
                std::snprintf(name, sizeof name, "%s/%016llX.json", dir.c_str(), (unsigned long long)sig);
            else
                std::snprintf(name, sizeof name, "%s/%016llX-%u.json", dir.c_str(), (unsigned long long)sig, n);
            if (!exists(name) || same_content(name, tmp))
                break;
        }
        history_name = name;
        if (exists(history_name)) {
            history_ok = true;
        } else {
            s_commit_failure.clear();
            history_ok = copy_into_place(tmp, history_name, seq);
            if (!history_ok)
                std::fprintf(stderr, "tarnwheel: ERROR: additive capture history write failed: %s [%s]\n",
                             history_name.c_str(), s_commit_failure.c_str());
        }
        // An older snapshot, or with s_latest_autocap_only set one whose reason starts with
        // "preserve", goes into the history but leaves the store alone. A retry keeps its sequence
        // number, so an equal number may still replace the store. This step comes after the
        // history copy because the rename uses up tmp.
        if (seq < s_latest_commit_seq || (s_latest_autocap_only.load() && std::strncmp(reason, "preserve", 8) == 0)) {
            std::remove(tmp);
        } else if (std::rename(tmp, s_capture_path.c_str()) == 0) {
            // The store holds this snapshot either way, so its sequence
            // counts; only the rename may not survive a crash.
            s_latest_commit_seq = seq;
            if (!fsync_dir(s_capture_path)) {
                set_failure("sync the store's folder");
                std::fprintf(stderr, "tarnwheel: ERROR: latest capture write failed: %s [%s]\n",
                             s_capture_path.c_str(), s_commit_failure.c_str());
            }
        } else {
            set_failure("replace the latest file");
            std::remove(tmp);
            std::fprintf(stderr, "tarnwheel: ERROR: latest capture write failed: %s [%s]\n", s_capture_path.c_str(),
                         s_commit_failure.c_str());
        }
    }
    // The result depends on the history alone: a failure on the store has been printed above and
    // does not change it.
    if (!history_ok)
        return 0;
    // Called after the lock is released, so a slow hook does not hold up other commits and may
    // itself call functions that take the lock.
    if (s_hooks.history)
        s_hooks.history(history_name.c_str(), reason, sig);
    return sig;
}

// ---- preserve writer ----

void clear_evidence(uint32_t lo, uint32_t hi, uint32_t first_page, uint32_t last_page)
{
    // Byte addresses become evidence words: [0x10000, 0x12000) clears 64 words from index 512. The
    // range must lie on page boundaries, as the caller rounds it, so that word marks and page
    // marks are cleared for the same area.
    const uint32_t w0 = lo / 128;
    uint32_t n = (hi - lo) / 128;
    if (w0 >= kEvWords)
        return;
    if (n > kEvWords - w0)
        n = kEvWords - w0;
    std::memset(g_dirty_ram_exec_pc_bitmap + w0, 0, n * 4u);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + w0, 0, n * 4u);
    for (auto& plane : g_dirty_ram_dispatch_seg_bitmap)
        std::memset(plane + w0, 0, n * 4u);
    for (uint32_t p = first_page; p <= last_page && (p >> 5) < 64; ++p)
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

// For callers that do not hold s_queue_mutex, which is not recursive; the writer already holds it
// and counts its losses inline.
void note_lost()
{
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    ++s_stats.lost;
    if (!s_loss_printed) {
        s_loss_printed = true;
        std::fprintf(stderr,
                     "tarnwheel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch "
                     "(further losses are counted, not printed)\n");
    }
}

void drop_held()
{
    if (s_held.load())
        s_held.fetch_sub(1);
    s_stats.held = s_held.load();
}

// Freed records are kept for the next snapshot, so a snapshot seldom
// allocates on the emulation thread.
std::mutex s_pool_mutex;
AutocapWriteJob* s_pool[4];
uint32_t s_pool_count;
uint32_t s_pool_ram_size;

AutocapWriteJob* snapshot_alloc(uint32_t ram_size, uint32_t words)
{
    AutocapWriteJob* j = static_cast<AutocapWriteJob*>(std::calloc(1, sizeof(AutocapWriteJob)));
    if (!j)
        return nullptr;
    j->ram = static_cast<uint8_t*>(std::malloc(ram_size ? ram_size : 1));
    j->dispatch_pc_bitmap = static_cast<uint32_t*>(std::malloc(kEvWords * 4));
    j->dispatch_seg_bitmap = static_cast<uint32_t*>(std::malloc(3 * kEvWords * 4));
    j->exec_pc_bitmap = static_cast<uint32_t*>(std::malloc(kEvWords * 4));
    j->bitmap = static_cast<uint32_t*>(std::calloc(words ? words : 1, 4));
    j->bitmap_words = words;
    if (!j->ram || !j->dispatch_pc_bitmap || !j->dispatch_seg_bitmap || !j->exec_pc_bitmap || !j->bitmap) {
        autocap_write_job_free(j);
        return nullptr;
    }
    return j;
}

void make_resident_span(void* p, size_t n)
{
    const uintptr_t page = 4096;
    // madvise needs a page-aligned start, so the span is narrowed to the whole pages inside it:
    // 0x3000 bytes at 0x1010 give 0x2000 to 0x4000.
    const uintptr_t lo = ((uintptr_t)p + page - 1) & ~(page - 1), hi = ((uintptr_t)p + n) & ~(page - 1);
    if (hi <= lo || madvise((void*)lo, hi - lo, MADV_POPULATE_WRITE) != 0)
        std::memset(p, 0, n);  // a kernel without it: touched by hand
}

// Every page of the record's buffers in memory, so the emulation thread's
// copy into them never faults (the writer thread pays for it, at low
// priority). Their contents do not matter: a snapshot fills what it uses.
void make_resident(AutocapWriteJob* j, uint32_t ram_size)
{
    make_resident_span(j->ram, ram_size);
    make_resident_span(j->dispatch_pc_bitmap, kEvWords * 4);
    make_resident_span(j->dispatch_seg_bitmap, 3 * kEvWords * 4);
    make_resident_span(j->exec_pc_bitmap, kEvWords * 4);
}

// Two resident records wait in the pool: the first snapshots (an
// autocapture copies all executed pages) would otherwise fault their
// buffers in on the emulation thread.
void pool_prewarm(uint32_t ram_size, uint32_t words)
{
    for (int k = 0; k < 2 && ram_size; ++k) {
        AutocapWriteJob* j = snapshot_alloc(ram_size, words);
        if (!j)
            return;
        make_resident(j, ram_size);
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(s_pool_mutex);
            if (s_pool_count == 0)
                s_pool_ram_size = ram_size;
            if (s_pool_ram_size == ram_size && s_pool_count < 2) {
                s_pool[s_pool_count++] = j;
                kept = true;
            }
        }
        if (!kept) {
            autocap_write_job_free(j);
            return;
        }
    }
}

// Takes one record at a time and gives up the lock while writing it. The loop ends when stop is
// set and the queue is empty, so records still queued at shutdown are written or given up first.
void writer_loop(uint32_t ram_size, uint32_t words)
{
    lower_thread_priority("overlay-preserve-write");
    pool_prewarm(ram_size, words);
    uint32_t consecutive = 0;
    std::unique_lock<std::mutex> lock(s_queue_mutex);
    for (;;) {
        s_queue_cv.wait(lock, [] { return s_queue_head || s_writer_stop; });
        if (!s_queue_head)
            return;
        PreserveWriteJob* e = s_queue_head;
        s_queue_head = e->next;
        if (!s_queue_head)
            s_queue_tail = nullptr;
        e->next = nullptr;
        lock.unlock();
        AutocapWriteJob* j = e->snapshot;
        const uint64_t sig = write_and_commit_snapshot(j->bitmap, j->bitmap_words, j->exec_pc_bitmap,
                                                       j->dispatch_pc_bitmap, j->dispatch_seg_bitmap, j->ram,
                                                       "preserve-outgoing", j->sequence);
        if (sig) {
            // Freed before the lock: the emulation thread queues under it,
            // and this thread runs at low priority.
            consecutive = 0;
            make_resident(j, ram_size);
            autocap_write_job_free(j);
            delete e;
            lock.lock();
            drop_held();
            continue;
        }
        lock.lock();
        ++e->attempts;
        ++consecutive;
        ++s_stats.write_failures;
        // During shutdown a broken disk must not cost five tries per record. After five failures
        // in a row each further failure drops its record at once: ten queued records then take 14
        // writes instead of 50.
        const bool give_up_stop = s_writer_stop && (e->attempts >= 5 || consecutive >= 5);
        if (give_up_stop || e->attempts >= kPreserveMaxAttempts) {
            if (s_writer_stop) {
                ++s_stats.abandoned;
                if (!s_abandon_printed) {
                    s_abandon_printed = true;
                    std::fprintf(stderr, "tarnwheel: ERROR: outgoing overlay snapshot could not be retained after "
                                         "shutdown retries (further ones are counted, not printed)\n");
                }
            } else {
                ++s_stats.lost;
                if (!s_loss_printed) {
                    s_loss_printed = true;
                    std::fprintf(stderr,
                                 "tarnwheel: ERROR: could not preserve outgoing overlay evidence; discarding stale "
                                 "epoch (further losses are counted, not printed)\n");
                }
            }
            // This takes s_pool_mutex while s_queue_mutex is held, so code holding the pool lock
            // must not take the queue lock, or the two could deadlock.
            autocap_write_job_free(j);
            delete e;
            drop_held();
            continue;
        }
        // A failed record goes to the tail, so the others get their turn before it is tried again.
        if (s_queue_tail)
            s_queue_tail->next = e;
        else
            s_queue_head = e;
        s_queue_tail = e;
        if (!s_writer_stop) {
            // Waits 100, 200 and 300 ms after a record's first three failures and 1000 ms after
            // the fourth; at the fifth it has already been given up. Just the stop flag ends the
            // wait early, so new records do not cut it short.
            const uint32_t ms = e->attempts >= 4 ? 1000 : e->attempts * 100;
            s_queue_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return s_writer_stop; });
        }
    }
}

// Starts the thread if there is none, so repeated calls are harmless. It also works again after
// overlay_capture_wait_pending, which joins the old thread. std::thread throws when no thread can
// be made, and the caller then gets false.
bool preserve_writer_start()
{
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    if (!s_writer.joinable()) {
        s_writer_stop = false;
        try {
            s_writer = std::thread(writer_loop, (uint32_t)g_psx_ram_size, page_words());
        } catch (...) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint64_t overlay_capture_file_signature(const char* path)
{
    uint64_t size = 0;
    FILE* f = open_capture(path, &size);
    if (!f)
        return 0;
    uint64_t h = kFnvBasis;
    const std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
    uint8_t* const buf = block.get();
    size_t n;
    while ((n = std::fread(buf, 1, kBlock, f)) > 0)
        for (size_t i = 0; i < n; ++i)
            h = (h ^ buf[i]) * kFnvPrime;
    const bool bad = std::ferror(f);
    std::fclose(f);
    return bad ? 0 : h;
}

void overlay_capture_set_hooks(const OverlayCaptureHooks* hooks) { s_hooks = hooks ? *hooks : OverlayCaptureHooks{}; }
const char* overlay_capture_path(void) { return s_capture_path.c_str(); }
int overlay_capture_active(void) { return s_active; }
void overlay_capture_set_latest_autocap_only(int on) { s_latest_autocap_only.store(on ? 1 : 0); }

void overlay_capture_get_stats(OverlayCaptureStats* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    *out = s_stats;
    out->held = s_held.load();
}

int overlay_capture_set_path(const char* path)
{
    const char* p = (path && *path) ? path : "overlay_captures.json";
    const size_t n = std::strlen(p);
    // The limit leaves the 64 spare bytes of the name buffers for the history folder, signature,
    // process id, sequence and suffixes. A path that is too long leaves the old one in use.
    if (n >= kPathMax) {
        std::fprintf(stderr, "tarnwheel: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        s_capture_path = p;
    }
    preserve_writer_start();
    return 1;
}

void overlay_capture_init(const char* dir)
{
    std::string p = std::string(dir ? dir : ".") + "/overlay_captures.json";
    overlay_capture_set_path(p.c_str());
}

void overlay_capture_set_enabled(int enabled) { s_enabled = enabled ? 1 : 0; }

void overlay_capture_on_dma(uint32_t addr, uint32_t size, const void* bytes)
{
    if (!s_enabled || size == 0)
        return;
    // Capture stays inactive until the game_started hook says yes, or starts with the first load
    // when there is no hook. Once set, s_active stays set until the test reset; before that
    // overlay_capture_before_dma does nothing.
    if (!s_active) {
        if (s_hooks.game_started && !s_hooks.game_started())
            return;
        s_active = 1;
    }
    const uint64_t t0 = host_span_begin();
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    uint32_t i = 0;
    while (i < s_count && s_entries[i].load_addr != addr)
        ++i;
    if (i < s_count) {
        OvEntry& e = s_entries[i];
        // A reload of the same bytes keeps the stored copy and costs no allocation. Otherwise the
        // new copy is made before the old one is freed, so a failed malloc leaves the entry whole.
        if (!(e.size == size && std::memcmp(e.bytes, src, size) == 0)) {
            if (uint8_t* b = static_cast<uint8_t*>(std::malloc(size))) {
                std::memcpy(b, src, size);
                std::free(e.bytes);
                e.bytes = b;
                e.size = size;
            }
        }
    } else if (s_count < kEntryCap) {
        if (uint8_t* b = static_cast<uint8_t*>(std::malloc(size))) {
            std::memcpy(b, src, size);
            s_entries[s_count++] = {addr, size, b};
        }
    }
    host_span_end(HSPAN_CAPTURE_ON_DMA, t0, addr);
}

void overlay_capture_before_dma(uint32_t addr, uint32_t size)
{
    if (!s_enabled || !s_active || size == 0)
        return;
    // Drops the segment bits and folds mirrors: with a mask of 0x1FFFFF, 0x80210000 becomes
    // 0x10000.
    const uint32_t lo = addr & 0x7FFFFFu & g_psx_ram_mask;
    if (lo >= g_psx_ram_size)
        return;
    uint32_t hi = lo + size;
    if (hi > g_psx_ram_size || hi < lo)
        hi = g_psx_ram_size;
    const uint32_t first = lo >> 12, last = (hi - 1) >> 12;
    // Widened to whole pages, because snapshots and clear_evidence both work by the page. A load
    // of 0x800 bytes at 0x10800 covers 0x10000 to 0x11000.
    const uint32_t ev_lo = first << 12, ev_hi = (last + 1) << 12;
    bool any = false;
    for (uint32_t w = ev_lo / 128; w < ev_hi / 128 && w < kEvWords && !any; ++w)
        any = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!any)
        return;
    const uint64_t t0 = host_span_begin();
    const bool at_cap = s_held.load() >= kPreserveCap;
    bool queued = false;
    if (!at_cap && preserve_writer_start()) {
        AutocapWriteJob* j = capture_snapshot_create(ev_lo, ev_hi, 1);
        if (j && preserve_snapshot_enqueue_owned(j))
            queued = true;
        else
            autocap_write_job_free(j);
    }
    if (!queued) {
        const uint64_t now = now_ms();
        // The skip period applies at the cap alone. When the writer could not start, or a record
        // could not be allocated or queued, the direct write is tried each time.
        if (at_cap && now < s_sync_skip_until_ms) {
            std::lock_guard<std::mutex> lock(s_queue_mutex);
            ++s_stats.skipped;
        } else {
            const uint64_t sig = overlay_capture_write_current("preserve-sync-fallback", ev_lo, ev_hi, 1);
            if (sig) {
                if (at_cap) {
                    std::lock_guard<std::mutex> lock(s_queue_mutex);
                    ++s_stats.sync_commits;
                }
            } else {
                if (at_cap)
                    s_sync_skip_until_ms = now + kSyncSkipMs;
                note_lost();
            }
        }
    }
    // Cleared even when the snapshot was skipped or lost: the load replaces the bytes, and old
    // marks would be taken for execution of the new ones.
    clear_evidence(ev_lo, ev_hi, first, last);
    host_span_end(HSPAN_CAPTURE_BEFORE_DMA, t0, addr);
}

namespace {

// Copies into j what its writer will read: the RAM of each chosen page
// with the guard word after it, and the pages' evidence words. Nothing
// else of the record is read (the JSON covers chosen pages only), so the
// emulation thread copies a load's few pages, not all of RAM.
void copy_chosen(AutocapWriteJob* j)
{
    const uint32_t pages = std::min(j->bitmap_words * 32, g_psx_ram_size >> 12);
    for (uint32_t p = 0; p < pages; ++p) {
        if (!bit(j->bitmap, p))
            continue;
        const uint32_t at = p << 12;
        std::memcpy(j->ram + at, g_psx_ram + at, std::min<uint32_t>(4096 + 4, g_psx_ram_size - at));
        const uint32_t w = p * 32;
        if (w + 32 > kEvWords)
            continue;
        std::memcpy(j->exec_pc_bitmap + w, g_dirty_ram_exec_pc_bitmap + w, 32 * 4);
        std::memcpy(j->dispatch_pc_bitmap + w, g_dirty_ram_dispatch_pc_bitmap + w, 32 * 4);
        for (uint32_t s = 0; s < 3; ++s)
            std::memcpy(j->dispatch_seg_bitmap + s * kEvWords + w, g_dirty_ram_dispatch_seg_bitmap[s] + w, 32 * 4);
    }
}
}  // namespace

AutocapWriteJob* capture_snapshot_create(uint32_t scope_lo, uint32_t scope_hi, int scoped)
{
    const uint32_t words = page_words();
    AutocapWriteJob* j = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        if (s_pool_count && s_pool_ram_size == g_psx_ram_size)
            j = s_pool[--s_pool_count];
    }
    if (!j && !(j = snapshot_alloc(g_psx_ram_size, words)))
        return nullptr;
    // The pages are chosen from the live evidence; the copy taken now
    // holds the same bits.
    std::memset(j->bitmap, 0, words * 4u);
    if (scoped)
        choose_pages(j->bitmap, words, g_dirty_ram_exec_pc_bitmap, scope_lo, scope_hi, 1);
    j->bitmap_words = words;
    copy_chosen(j);
    j->manifest_sig = j->retry_frame = j->retry_ms = 0;
    j->attempts = 0;
    // Numbered when the copy is taken, not when it is written, so the commit can tell that a
    // delayed or retried record is older than the store.
    j->sequence = s_snapshot_seq.fetch_add(1) + 1;
    return j;
}

// Keeps a complete record in the pool while there is room and frees it otherwise. The caller must
// not touch j afterwards in either case, since another snapshot may already be using it.
void autocap_write_job_free(AutocapWriteJob* j)
{
    if (!j)
        return;
    if (j->ram && j->dispatch_pc_bitmap && j->dispatch_seg_bitmap && j->exec_pc_bitmap && j->bitmap &&
        j->bitmap_words == page_words()) {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        // After a change of RAM size the waiting records have buffers of the wrong length. They
        // are freed by hand, because a call to this function would lock s_pool_mutex a second
        // time.
        if (s_pool_ram_size != g_psx_ram_size) {
            for (uint32_t i = 0; i < s_pool_count; ++i) {
                AutocapWriteJob* p = s_pool[i];
                std::free(p->ram), std::free(p->dispatch_pc_bitmap), std::free(p->dispatch_seg_bitmap);
                std::free(p->exec_pc_bitmap), std::free(p->bitmap), std::free(p);
            }
            s_pool_count = 0;
            s_pool_ram_size = g_psx_ram_size;
        }
        if (s_pool_count < 4) {
            s_pool[s_pool_count++] = j;
            return;
        }
    }
    std::free(j->ram);
    std::free(j->dispatch_pc_bitmap);
    std::free(j->dispatch_seg_bitmap);
    std::free(j->exec_pc_bitmap);
    std::free(j->bitmap);
    std::free(j);
}

// Encodes without holding a lock, so the writer and the emulation thread can be in here at the
// same time; their sequence numbers keep the temp names apart. The arrays passed in must not
// change until it returns.
uint64_t write_and_commit_snapshot(const uint32_t* bitmap, uint32_t bitmap_words, const uint32_t* exec_pc,
                                   const uint32_t* dispatch_pc, const uint32_t* dispatch_seg, const uint8_t* ram,
                                   const char* reason, uint64_t sequence)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        path = s_capture_path;
    }
    char tmp[kPathMax + 64];
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", path.c_str(), (unsigned long)getpid(),
                  (unsigned long long)sequence);
    const std::string text = capture_json(bitmap, bitmap_words, exec_pc, dispatch_pc, dispatch_seg, ram);
    // A new file: not through a link or into a FIFO left at the name.
    FILE* f = host_temp_create(tmp, 1);
    if (!f)
        return 0;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!finish_stream(f) || !wrote) {
        std::remove(tmp);
        return 0;
    }
    return capture_commit_temp(tmp, reason ? reason : "", sequence);
}

// On 1 the queue owns job; on 0 the caller still does and has to free it.
int preserve_snapshot_enqueue_owned(AutocapWriteJob* job)
{
    if (!job || !preserve_writer_start())
        return 0;
    PreserveWriteJob* e = new (std::nothrow) PreserveWriteJob{job, nullptr, 0};
    if (!e)
        return 0;
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        if (s_queue_tail)
            s_queue_tail->next = e;
        else
            s_queue_head = e;
        s_queue_tail = e;
        ++s_stats.queued;
        const uint32_t held = s_held.fetch_add(1) + 1;
        s_stats.held = held;
        if (held > s_stats.held_max)
            s_stats.held_max = held;
    }
    s_queue_cv.notify_one();
    return 1;
}

// Writes on the calling thread straight from live RAM and evidence, allocating no full record, so
// emulation must not run meanwhile. Returns the signature, or 0 when capture is inactive or the
// write failed.
uint64_t overlay_capture_write_current(const char* reason, uint32_t scope_lo, uint32_t scope_hi, int halo)
{
    if (!s_active)
        return 0;
    const uint32_t words = page_words();
    uint32_t* bitmap = static_cast<uint32_t*>(std::calloc(words ? words : 1, 4));
    if (!bitmap)
        return 0;
    choose_pages(bitmap, words, g_dirty_ram_exec_pc_bitmap, scope_lo, scope_hi, halo);
    const uint64_t seq = s_snapshot_seq.fetch_add(1) + 1;
    const uint64_t sig =
        write_and_commit_snapshot(bitmap, words, g_dirty_ram_exec_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap,
                                  &g_dirty_ram_dispatch_seg_bitmap[0][0], g_psx_ram, reason, seq);
    std::free(bitmap);
    return sig;
}

uint64_t overlay_capture_write_json(void)
{
    return overlay_capture_write_current("shutdown-or-manual", 0, g_psx_ram_size, 0);
}

int overlay_capture_count(void) { return (int)s_count; }

// Stops the writer and waits until it has written or given up every queued record. A later
// overlay_capture_set_path or preserved load starts a new one.
void overlay_capture_wait_pending(void)
{
    {
        // Set under the lock, so the writer cannot check the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        s_writer_stop = true;
    }
    s_queue_cv.notify_all();
    if (s_writer.joinable())
        s_writer.join();
    OverlayCaptureStats st;
    overlay_capture_get_stats(&st);
    if (st.queued || st.sync_commits || st.lost)
        std::printf("tarnwheel: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed "
                    "on the emulation thread at the cap, %u dropped and %u given up at quit because the store could "
                    "not be written\n",
                    st.queued, st.held_max, kPreserveCap, st.sync_commits, st.lost, st.abandoned);
}

// Rebuilds the region from the stored loads and hashes it; gaps count as zeros. Loads that begin
// before start are left out even when they reach into the region. A failed allocation gives 0.
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size)
{
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buf)
        return 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        const OvEntry& e = s_entries[i];
        if (e.load_addr < start || e.load_addr - start >= size)
            continue;
        const uint32_t off = e.load_addr - start;
        // A load running past the end is cut: in a region of 0x2000 bytes, one of 0x1000 bytes at
        // offset 0x1800 gives its first 0x800. Where loads overlap, the later table slot wins.
        std::memcpy(buf + off, e.bytes, std::min(e.size, size - off));
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

void overlay_capture_reset_for_test(void)
{
    overlay_capture_wait_pending();
    for (uint32_t i = 0; i < s_count; ++i)
        std::free(s_entries[i].bytes);
    s_count = 0;
    s_active = 0;
    // s_snapshot_seq goes on counting, so new snapshots still number above this 0.
    s_latest_commit_seq = 0;
    s_sync_skip_until_ms = 0;
    s_loss_printed = s_abandon_printed = false;
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    s_stats = OverlayCaptureStats{};
    s_held.store(0);
}
