// Last-run report, fatal halt and the fatal-signal handlers.
//
// The report is built with our own formatting into static buffers, so the
// same code runs inside a signal handler: no malloc, no stdio, only
// async-signal-safe system calls. Outside a handler the file is published
// through the crash-safe file unit; inside one through open/write/fsync/
// rename on a temporary name, which is the same replace done with
// async-signal-safe calls only.
//
// Linux has no minidump: a fatal signal leaves the signal, its code, the
// faulting address, the host registers, the guest PC and registers and a
// host backtrace (backtrace_symbols_fd) in "psx_crash.txt", and the same
// facts as JSON in the report.
#include "psx_crash.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/interp_report.h"
#include "diagnostics/start_refusal.h"
#include "diagnostics/unknown_dispatch_ring.h"
#include "dirty_ram.h"
#include "dirty_ram_interp.h"
#include "host/host_utf8.h"
#include "ostrel_atomic_file.h"
#include "psx_bios_registry.h"
#include "psx_handler_stats.h"
#include "psx_host_time.h"
#include "psx_memory.h"

extern "C" {
const char* g_psx_fatal_reason;
}

namespace {

constexpr const char* kReportPath = "psx_last_run_report.json";
constexpr const char* kCrashTextPath = "psx_crash.txt";
constexpr const char* kBuildId = "dev " __DATE__ " " __TIME__;

constexpr size_t kReportCap = 0x800000;
char s_report[kReportCap];
char s_crash_text[0x4000];

// Read by the signal handlers: set once at load, before they are installed.
PsxCrashDispatchTail s_dispatch_tail;
PsxCrashExecutionCounts s_execution_counts;
PsxCrashDebugServer s_debug_server;
PsxCrashCdromStats s_cdrom_stats;
PsxCrashCompileReason s_compile_reason;
PsxCrashCompileReport s_compile_report;
PsxCrashSegmentMisses s_segment_misses;
PsxCrashLoaderMisses s_loader_misses;
PsxCrashOverlayLoaderSource s_overlay_loader;
PsxCrashStackProfile s_stack_profile;

const char* volatile s_exit_origin = "unknown";
// The process status this report ends with; -1 while the process goes on.
volatile int s_exit_code = -1;
int s_headless;

// Thread id of the one writer of the static buffers; 0 when free.
std::atomic<long> s_report_owner{0};

constexpr int kMaxFrames = 4096;
void* s_frames[kMaxFrames];

// The program's own code, found once at install (PIE-relative offsets).
uintptr_t s_exe_base;
uintptr_t s_text_lo;
uintptr_t s_text_hi;
char s_exe_path[1024];

alignas(16) char s_alt_stack[256 * 1024];

long current_tid() { return static_cast<long>(syscall(SYS_gettid)); }

// ------------------------------------------------------------ formatting

struct Out {
    char* buf;
    size_t cap;
    size_t pos;
};

// Appends only when the whole text and the terminator fit.
void put_n(Out& o, const char* s, size_t n)
{
    if (o.pos + n + 1 > o.cap)
        return;
    std::memcpy(o.buf + o.pos, s, n);
    o.pos += n;
    o.buf[o.pos] = '\0';
}

void put(Out& o, const char* s) { put_n(o, s, std::strlen(s)); }

size_t fmt_u64(char* t, uint64_t v)
{
    char r[24];
    size_t k = 0;
    do {
        r[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t i = 0; i < k; ++i)
        t[i] = r[k - 1 - i];
    return k;
}

// digits 0: as few as the value needs.
size_t fmt_hex(char* t, uint64_t v, int digits, bool upper)
{
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char r[16];
    int k = 0;
    do {
        r[k++] = d[v & 15];
        v >>= 4;
    } while (v && k < 16);
    while (k < digits)
        r[k++] = '0';
    for (int i = 0; i < k; ++i)
        t[i] = r[k - 1 - i];
    return static_cast<size_t>(k);
}

void put_u64(Out& o, uint64_t v)
{
    char t[24];
    put_n(o, t, fmt_u64(t, v));
}

void put_i64(Out& o, int64_t v)
{
    char t[24];
    size_t n = 0;
    uint64_t m = static_cast<uint64_t>(v);
    if (v < 0) {
        t[n++] = '-';
        m = 0 - m;
    }
    n += fmt_u64(t + n, m);
    put_n(o, t, n);
}

// "0x%08X" as a JSON string.
void put_qhex32(Out& o, uint32_t v)
{
    char t[16] = {'"', '0', 'x'};
    size_t n = 3 + fmt_hex(t + 3, v, 8, true);
    t[n++] = '"';
    put_n(o, t, n);
}

// "0x%X" / "0x%x" with as few digits as needed, as a JSON string.
void put_qhex(Out& o, uint64_t v, bool upper)
{
    char t[24] = {'"', '0', 'x'};
    size_t n = 3 + fmt_hex(t + 3, v, 0, upper);
    t[n++] = '"';
    put_n(o, t, n);
}

// 100 * num / den with `decimals` places, rounded half up; 0 when den is 0.
void put_percent(Out& o, uint64_t num, uint64_t den, int decimals)
{
    unsigned __int128 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    unsigned __int128 v = 0;
    if (den)
        v = (static_cast<unsigned __int128>(num) * 100 * scale * 2 + den) / (static_cast<unsigned __int128>(den) * 2);
    char t[64];
    size_t n = fmt_u64(t, static_cast<uint64_t>(v / scale));
    if (decimals > 0) {
        t[n++] = '.';
        char f[24];
        const size_t fn = fmt_u64(f, static_cast<uint64_t>(v % scale));
        for (size_t i = fn; i < static_cast<size_t>(decimals); ++i)
            t[n++] = '0';
        std::memcpy(t + n, f, fn);
        n += fn;
    }
    put_n(o, t, n);
}

// A quoted JSON string of at most `limit` escaped characters: quotes and
// backslashes escaped, control characters dropped, bytes that are not UTF-8
// written as '?' so the report always parses. Null gives "".
void put_json(Out& o, const char* s, size_t limit = 1u << 20)
{
    put(o, "\"");
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    while (*p) {
        char t[4];
        size_t n;
        size_t adv = 1;
        if (*p < 0x20) {
            ++p;
            continue;
        }
        if (*p == '"' || *p == '\\') {
            t[0] = '\\', t[1] = static_cast<char>(*p), n = 2;
        } else if (*p < 0x80) {
            t[0] = static_cast<char>(*p), n = 1;
        } else if ((adv = host_utf8_sequence(p, SIZE_MAX)) != 0) {
            std::memcpy(t, p, adv);
            n = adv;
        } else {
            t[0] = '?', n = 1, adv = 1;
        }
        if (used + n > limit)
            break;
        put_n(o, t, n);
        used += n;
        p += adv;
    }
    put(o, "\"");
}

void key(Out& o, const char* name)
{
    put(o, "  \"");
    put(o, name);
    put(o, "\": ");
}

void field(Out& o, const char* name, bool first = false)
{
    if (!first)
        put(o, ", ");
    put(o, "\"");
    put(o, name);
    put(o, "\": ");
}

void next(Out& o) { put(o, ",\n"); }

// "%Y-%m-%dT%H:%M:%SZ" from the epoch seconds, without gmtime (not safe in
// a signal handler).
void put_timestamp(Out& o)
{
    const time_t now = time(nullptr);
    if (now < 0) {
        put(o, "\"\"");
        return;
    }
    const int64_t secs = now;
    int64_t days = secs / 86400;
    const int64_t rem = secs % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    const int64_t parts[6] = {y, m, d, rem / 3600, rem / 60 % 60, rem % 60};
    const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    char t[40];
    size_t n = 0;
    t[n++] = '"';
    for (int i = 0; i < 6; ++i) {
        char num[24];
        const size_t len = fmt_u64(num, static_cast<uint64_t>(parts[i]));
        for (size_t k = len; k < (i == 0 ? 4u : 2u); ++k)
            t[n++] = '0';
        std::memcpy(t + n, num, len);
        n += len;
        t[n++] = seps[i];
    }
    t[n++] = '"';
    put_n(o, t, n);
}

// ------------------------------------------------------------ guest peeks

uint32_t peek_guest(uint32_t addr, uint8_t* out, uint32_t n)
{
    addr &= 0x1FFFFFFFu;
    if (addr >= 0x1F800000u && addr < 0x1F800400u) {
        if (!g_psx_scratchpad)
            return 0;
        const uint32_t off = addr - 0x1F800000u;
        if (n > 0x400u - off)
            n = 0x400u - off;
        std::memcpy(out, g_psx_scratchpad + off, n);
        return n;
    }
    if (addr < 0x800000u) {
        if (!g_psx_ram || g_psx_ram_size == 0)
            return 0;
        const uint32_t off = psx_ram_canonical_offset(addr);
        if (off >= g_psx_ram_size)
            return 0;
        if (n > g_psx_ram_size - off)
            n = g_psx_ram_size - off;
        std::memcpy(out, g_psx_ram + off, n);
        return n;
    }
    return 0;
}

// The J/JAL before ra's delay slot names the function that was called.
uint32_t jal_target_from_ra(uint32_t ra)
{
    if (ra <= 7)
        return 0;
    const uint32_t at = (ra - 8) & ~3u;
    uint8_t b[4];
    if (peek_guest(at, b, 4) != 4)
        return 0;
    const uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    const uint32_t op = word >> 26;
    if (op != 2 && op != 3)
        return 0;
    return (at & 0xF0000000u) | ((word << 2) & 0x0FFFFFFFu);
}

void put_peek(Out& o, const char* name, uint32_t addr, uint32_t n, bool first)
{
    static uint8_t bytes[0x400];
    const uint32_t got = peek_guest(addr, bytes, n);
    if (!first)
        put(o, ",");
    put(o, "\"");
    put(o, name);
    put(o, "\":{\"addr\":");
    put_qhex32(o, addr);
    put(o, ",\"len\":");
    put_u64(o, got);
    put(o, ",\"hex\":\"");
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < got; ++i) {
        const char t[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
        put_n(o, t, 2);
    }
    put(o, "\"}");
}

void put_ram_peeks(Out& o)
{
    const CPUState* cpu = debug_cpu_ptr;
    const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    put(o, "{");
    put_peek(o, "ra", ra < 32 ? ra : ra - 32, 64, true);
    put_peek(o, "s0", s0 < 16 ? s0 : s0 - 16, 48, false);
    const uint32_t target = jal_target_from_ra(ra);
    if (target)
        put_peek(o, "jal_target", target, 64, false);
    else
        put(o, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    put_peek(o, "overlay_80165000", 0x80165000u, 64, false);
    put_peek(o, "scratchpad", 0x1F800000u, 1024, false);
    put(o, "}");
}

// ------------------------------------------------------------ host side

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "?";
    }
}

const char* signal_origin(int sig)
{
    switch (sig) {
    case SIGINT: return "signal_sigint";
    case SIGTERM: return "signal_sigterm";
    case SIGHUP: return "signal_sighup";
    case SIGABRT: return "signal_sigabrt";
    case SIGSEGV: return "signal_sigsegv";
    case SIGBUS: return "signal_sigbus";
    case SIGILL: return "signal_sigill";
    case SIGFPE: return "signal_sigfpe";
    default: return "signal";
    }
}

struct HostRegs {
    bool known;
    uint64_t pc, sp, rax, rbx, rcx, rdx, rsi, rdi, rbp, r8, r9;
};

HostRegs host_regs(const PsxCrashSignal* fault)
{
    HostRegs r{};
#if defined(__x86_64__)
    if (fault && fault->context) {
        const auto* uc = static_cast<const ucontext_t*>(fault->context);
        const greg_t* g = uc->uc_mcontext.gregs;
        r.known = true;
        r.pc = static_cast<uint64_t>(g[REG_RIP]);
        r.sp = static_cast<uint64_t>(g[REG_RSP]);
        r.rax = static_cast<uint64_t>(g[REG_RAX]);
        r.rbx = static_cast<uint64_t>(g[REG_RBX]);
        r.rcx = static_cast<uint64_t>(g[REG_RCX]);
        r.rdx = static_cast<uint64_t>(g[REG_RDX]);
        r.rsi = static_cast<uint64_t>(g[REG_RSI]);
        r.rdi = static_cast<uint64_t>(g[REG_RDI]);
        r.rbp = static_cast<uint64_t>(g[REG_RBP]);
        r.r8 = static_cast<uint64_t>(g[REG_R8]);
        r.r9 = static_cast<uint64_t>(g[REG_R9]);
    }
#else
    (void)fault;
#endif
    return r;
}

struct Frames {
    int start;
    int count;
};

// The host call stack; with a fault it starts at the faulting instruction,
// leaving out the handler's own frames.
Frames capture_frames(const PsxCrashSignal* fault)
{
    const int n = backtrace(s_frames, kMaxFrames);
    Frames f{0, n < 0 ? 0 : n};
    const HostRegs regs = host_regs(fault);
    if (regs.known)
        for (int i = 0; i < f.count; ++i)
            if (reinterpret_cast<uintptr_t>(s_frames[i]) == regs.pc) {
                f.start = i;
                break;
            }
    return f;
}

bool in_text(uintptr_t a) { return a >= s_text_lo && a < s_text_hi; }

void put_signal_section(Out& o, const PsxCrashSignal* fault)
{
    put(o, "{\n    \"number\": ");
    put_i64(o, fault->signal);
    put(o, ",\n    \"name\": ");
    put_json(o, signal_name(fault->signal));
    put(o, ",\n    \"code\": ");
    put_i64(o, fault->info ? fault->info->si_code : 0);
    put(o, ",\n    \"fault_addr\": ");
    const bool has_addr = fault->info && (fault->signal == SIGSEGV || fault->signal == SIGBUS ||
                                          fault->signal == SIGILL || fault->signal == SIGFPE);
    put_qhex(o, has_addr ? reinterpret_cast<uintptr_t>(fault->info->si_addr) : 0, false);
    put(o, ",\n    \"thread_id\": ");
    put_i64(o, current_tid());
    const HostRegs r = host_regs(fault);
    if (r.known) {
        put(o, ",\n    \"rip\": ");
        put_qhex(o, r.pc, false);
        put(o, ",\n    \"rsp\": ");
        put_qhex(o, r.sp, false);
        put(o, ",\n    \"registers\": {");
        const struct {
            const char* name;
            uint64_t value;
        } regs[] = {{"rax", r.rax}, {"rbx", r.rbx}, {"rcx", r.rcx}, {"rdx", r.rdx}, {"rsi", r.rsi},
                    {"rdi", r.rdi}, {"rbp", r.rbp}, {"r8", r.r8},   {"r9", r.r9}};
        bool first = true;
        for (const auto& reg : regs) {
            field(o, reg.name, first);
            first = false;
            put_qhex(o, reg.value, false);
        }
        put(o, "}");
    }
    put(o, ",\n    \"module\": ");
    put_json(o, s_exe_path[0] ? s_exe_path : "?");
    put(o, ",\n    \"module_base\": ");
    put_qhex(o, s_exe_base, false);
    put(o, ",\n    \"module_offset\": ");
    if (r.known && in_text(r.pc))
        put_qhex(o, r.pc - s_exe_base, true);
    else
        put(o, "null");
    put(o, "\n  }");
}

void put_native_stack(Out& o, Frames f)
{
    put(o, "{\"module_base\": ");
    put_qhex(o, s_exe_base, true);
    put(o, ", \"text_lo_rva\": ");
    put_qhex(o, s_text_lo - s_exe_base, true);
    put(o, ", \"text_hi_rva\": ");
    put_qhex(o, s_text_hi - s_exe_base, true);
    put(o, ", \"frames\": [");
    int total = 0, runs = 0;
    struct Hist {
        uintptr_t rva;
        unsigned n;
    };
    static Hist hist[24];
    int hist_n = 0;
    uintptr_t run_rva = 0;
    int run_n = 0;
    auto flush_run = [&]() {
        if (run_n == 0 || runs >= 256)
            return;
        if (runs)
            put(o, ",");
        put(o, "{\"rva\":");
        put_qhex(o, run_rva, true);
        put(o, ",\"n\":");
        put_u64(o, static_cast<uint64_t>(run_n));
        put(o, "}");
        ++runs;
    };
    for (int i = f.start; i < f.count; ++i) {
        const auto a = reinterpret_cast<uintptr_t>(s_frames[i]);
        if (!in_text(a))
            continue;
        const uintptr_t rva = a - s_exe_base;
        ++total;
        if (run_n && rva == run_rva) {
            ++run_n;
        } else {
            flush_run();
            run_rva = rva;
            run_n = 1;
        }
        int h = 0;
        while (h < hist_n && hist[h].rva != rva)
            ++h;
        if (h < hist_n)
            ++hist[h].n;
        else if (hist_n < 24)
            hist[hist_n++] = {rva, 1};
    }
    flush_run();
    put(o, "], \"total_frames\": ");
    put_u64(o, static_cast<uint64_t>(total));
    put(o, ", \"runs_emitted\": ");
    put_u64(o, static_cast<uint64_t>(runs));
    put(o, ", \"histogram\": [");
    for (int h = 0; h < hist_n; ++h) {
        if (h)
            put(o, ",");
        put(o, "{\"rva\":");
        put_qhex(o, hist[h].rva, true);
        put(o, ",\"n\":");
        put_u64(o, hist[h].n);
        put(o, "}");
    }
    put(o, "]}");
}

// ------------------------------------------------------------ files

bool write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int open_temporary(const char* path, char* tmp, size_t cap)
{
    Out t{tmp, cap, 0};
    tmp[0] = '\0';
    put(t, path);
    put(t, ".tmp-");
    put_i64(t, getpid());
    put(t, "-");
    put_i64(t, current_tid());
    // Made afresh: a link planted at the name is removed, never followed.
    constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
        fd = open(tmp, kNew, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST && unlink(tmp) == 0) {
        do {
            fd = open(tmp, kNew, 0644);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

// Durable whole-file replace with async-signal-safe calls only; extra (may
// be null) adds the host backtrace behind the data.
bool store_signal_safe(const char* path, const char* data, size_t n, const Frames* extra)
{
    char tmp[512];
    const int fd = open_temporary(path, tmp, sizeof tmp);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, data, n);
    if (ok && extra && extra->count > extra->start)
        backtrace_symbols_fd(s_frames + extra->start, extra->count - extra->start, fd);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) {
        unlink(tmp);
        return false;
    }
    const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void store_report(size_t n, bool in_signal)
{
    if (in_signal)
        store_signal_safe(kReportPath, s_report, n, nullptr);
    else
        ostrel_atomic_file_store(kReportPath, s_report, n);
}

void stderr_text(const char* s) { write_all(2, s, std::strlen(s)); }

// ------------------------------------------------------------ the report

// Static: this may run on a thread's small alternate signal stack.
void put_segment_misses(Out& o)
{
    constexpr uint32_t kRows = 50;
    static uint32_t addrs[kRows], homes[kRows], kinds[kRows];
    static uint64_t counts[kRows];
    const PsxCrashSegmentMisses& m = s_segment_misses;
    if (!m.total || !m.unique || !m.summary || !m.kind_name) {
        put(o, "null");
        return;
    }
    const uint32_t n = m.summary(addrs, homes, counts, kinds, kRows);
    put(o, "{\"total\": ");
    put_u64(o, m.total());
    put(o, ", \"unique\": ");
    put_u64(o, m.unique());
    put(o, ", \"top\": [");
    for (uint32_t i = 0; i < n && i < kRows; ++i) {
        if (i)
            put(o, ",");
        put(o, "{\"pc\":");
        put_qhex32(o, addrs[i]);
        put(o, ",\"home\":");
        put_qhex32(o, homes[i]);
        put(o, ",\"count\":");
        put_u64(o, counts[i]);
        put(o, ",\"kind\":");
        const char* kind = m.kind_name(kinds[i]);
        put_json(o, kind ? kind : "?");
        put(o, "}");
    }
    put(o, "]}");
}

void write_report(const char* reason, const PsxCrashSignal* fault)
{
    const bool in_signal = fault != nullptr;
    const Frames frames = capture_frames(fault);
    Out o{s_report, kReportCap, 0};
    s_report[0] = '\0';

    uint64_t native = 0, interpreted = 0, missed = 0;
    if (s_execution_counts)
        s_execution_counts(&native, &interpreted, &missed);
    const uint64_t sum = native + interpreted;
    {
        static char line[256];
        Out l{line, sizeof line, 0};
        line[0] = '\0';
        put(l, "tarnwheel: guest instructions native=");
        put_u64(l, native);
        put(l, " (");
        put_percent(l, native, sum, 3);
        put(l, "%) interpreted=");
        put_u64(l, interpreted);
        put(l, " (");
        put_percent(l, interpreted, sum, 3);
        put(l, "%) missed=");
        put_u64(l, missed);
        put(l, " (included in interpreted)\n");
        write_all(2, line, l.pos);
    }

    put(o, "{\n");
    key(o, "native_share");
    put(o, "{\"native_instructions\": ");
    put_u64(o, native);
    put(o, ", \"interpreted_instructions\": ");
    put_u64(o, interpreted);
    put(o, ", \"missed_instructions\": ");
    put_u64(o, missed);
    put(o, ", \"native_percent\": ");
    put_percent(o, native, sum, 6);
    put(o, ", \"interpreted_percent\": ");
    put_percent(o, interpreted, sum, 6);
    put(o, ", \"missed_is_subset_of_interpreted\": true, \"accounting\": \"native block-entry spans and "
           "full-function instruction dispatch; interpreter executed instructions\"}");
    next(o);

    key(o, "reason");
    put_json(o, reason && reason[0] ? reason : "(unknown)", 383);
    next(o);
    key(o, "exit_origin");
    put_json(o, s_exit_origin);
    next(o);
    key(o, "exit_code");
    if (s_exit_code >= 0)
        put_i64(o, s_exit_code);
    else
        put(o, "null");
    next(o);
    {
        const char* degraded = s_compile_reason ? s_compile_reason() : nullptr;
        key(o, "autocompile_degraded");
        put_i64(o, degraded ? 1 : 0);
        next(o);
        key(o, "autocompile_degraded_reason");
        put_json(o, degraded ? degraded : "");
        next(o);
    }
    {
        // Already rendered as JSON by the refusal unit; static, as this may
        // run on the alternate signal stack.
        static char refusal[kStartRefusalJsonCap];
        static char status[kLauncherStatusJsonCap];
        key(o, "start_refused");
        put(o, psx_start_refusal_json(refusal, sizeof refusal) >= 1 ? refusal : "null");
        next(o);
        key(o, "launcher_status");
        put(o, psx_start_launcher_status_json(status, sizeof status) >= 1 ? status : "null");
        next(o);
    }
    key(o, "build");
    put_json(o, kBuildId);
    next(o);
    key(o, "timestamp");
    put_timestamp(o);
    next(o);
    key(o, "frame");
    put_u64(o, s_frame_count);
    next(o);
    key(o, "dispatch_depth");
    put_i64(o, g_psx_dispatch_depth);
    next(o);
    key(o, "last_func_addr");
    put_qhex32(o, g_debug_current_func_addr);
    next(o);
    key(o, "last_store_pc");
    put_qhex32(o, g_debug_last_store_pc);
    next(o);

    key(o, "interp_unsupported");
    put(o, "{\"midblock_count\": ");
    put_u64(o, g_dirty_ram_unsupported_midblock);
    put(o, ", \"pc\": ");
    put_qhex32(o, g_dirty_ram_last_unsupported_pc);
    put(o, ", \"insn\": ");
    put_qhex32(o, g_dirty_ram_last_unsupported_insn);
    put(o, ", \"reason\": ");
    put_json(o, g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)");
    put(o, ", \"block_entry\": ");
    put_qhex32(o, g_dirty_ram_last_unsupported_entry);
    put(o, ", \"entry_ra\": ");
    put_qhex32(o, g_dirty_ram_last_unsupported_entry_ra);
    put(o, ", \"entry_sp\": ");
    put_qhex32(o, g_dirty_ram_last_unsupported_entry_sp);
    put(o, ", \"insns_into_block\": ");
    put_u64(o, g_dirty_ram_last_unsupported_insns);
    put(o, "}");
    next(o);
    {
        // Static, as this may run on the alternate signal stack.
        static char compile[24576];
        key(o, "overlay_compile");
        put(o, s_compile_report && s_compile_report(compile, (int)sizeof compile) >= 1 ? compile : "{}");
        next(o);
    }

    {
        // Built here, not kept: the counters it reads are the ones of this
        // moment. Static, as this may run on the alternate signal stack.
        static char detail[16384];
        static PsxInterpReportInput in;
        std::memset(&in, 0, sizeof in);
        in.guard_armed = dirty_ram_text_image_range(&in.guard_lo, &in.guard_hi);
        in.native_blocked = dirty_ram_text_native_blocked();
        in.diverged_pages = dirty_ram_text_diverged_pages();
        dirty_ram_text_exact_mismatch_stats(&in.exact_mismatches, in.exact_last);
        in.kernel_end = 0x10000u;
        in.text_lo = g_text_image_lo;
        in.text_hi = g_overlay_region_floor;
        in.blocks_run = g_dirty_ram_blocks_run;
        in.insns_run = g_dirty_ram_insns_run;
        in.aborts = g_dirty_ram_aborts;
        in.guard_yields = g_dirty_ram_guard_yields;
        in.native_handoffs = g_dirty_ram_native_handoffs;
        in.table = g_dirty_ram_pc_table;
        in.table_size = PSX_DIRTY_RAM_PC_TABLE_SIZE;
        if (s_loader_misses)
            s_loader_misses(in.miss[0], in.miss[1]);
        dirty_ram_pc_table_preload(&in.preload);
        key(o, "interp_detail");
        put(o, psx_interp_report_json(detail, sizeof detail, &in) > 0 ? detail : "{}");
        next(o);
        static char stack[0x6000];
        key(o, "stack_profile");
        put(o, !in_signal && s_stack_profile && s_stack_profile(stack, sizeof stack) > 0 ? stack : "null");
        next(o);
        const DirtyRamBlockLogEntry b = g_dirty_ram_block_log;
        key(o, "dirty_block_log");
        put(o, "{\"count\": ");
        put_u64(o, g_dirty_ram_block_log_seq);
        put(o, ", \"last\": {\"seq\": ");
        put_u64(o, b.seq);
        put(o, ", \"target\": ");
        put_qhex32(o, b.target);
        put(o, ", \"ra\": ");
        put_qhex32(o, b.ra);
        put(o, ", \"a0\": ");
        put_qhex32(o, b.a0);
        put(o, ", \"a1\": ");
        put_qhex32(o, b.a1);
        put(o, ", \"frame\": ");
        put_u64(o, b.frame);
        put(o, "}}");
        next(o);
    }
    {
        uint32_t ct[6];
        psx_changethread_in_handler_stats(ct);
        key(o, "changethread_in_handler");
        put(o, "{\"switches\": ");
        put_u64(o, ct[0]);
        put(o, ", \"same_thread\": ");
        put_u64(o, ct[1]);
        put(o, ", \"not_taken\": ");
        put_u64(o, ct[2]);
        put(o, ", \"first_epc\": ");
        put_qhex32(o, ct[3]);
        put(o, ", \"first_frame\": ");
        put_u64(o, ct[5]);
        put(o, ", \"first_target\": ");
        put_qhex32(o, ct[4]);
        put(o, "}");
        next(o);
    }
    {
        uint32_t bv[3];
        psx_break_guest_vector_stats(bv);
        key(o, "break_guest_vector");
        put(o, "{\"count\": ");
        put_u64(o, bv[0]);
        put(o, ", \"first_pc\": ");
        put_qhex32(o, bv[1]);
        put(o, ", \"first_code\": \"0x");
        char t[16];
        put_n(o, t, fmt_hex(t, bv[2], 5, true));
        put(o, "\"}");
        next(o);
    }

    if (fault) {
        key(o, "signal");
        put_signal_section(o, fault);
        next(o);
    }

    {
        uint32_t entries = 0, capacity = 0;
        const int fits = psx_kernel_bless_table_fits(&entries, &capacity);
        uint64_t st[8];
        psx_kernel_bless_stats(st);
        key(o, "kbless");
        put(o, "{\"table_entries\": ");
        put_u64(o, entries);
        put(o, ", \"capacity\": ");
        put_u64(o, capacity);
        put(o, ", \"disabled_by_overflow\": ");
        put_u64(o, fits ? 0 : 1);
        const char* names[5] = {"clean", "mismatch", "native_hits", "verifies", "invalidations"};
        for (int i = 0; i < 5; ++i) {
            field(o, names[i]);
            put_u64(o, st[i + 1]);
        }
        put(o, "}");
        next(o);
    }

    key(o, "cpu");
    if (const CPUState* cpu = debug_cpu_ptr) {
        put(o, "{\"pc\": ");
        put_qhex32(o, cpu->pc);
        put(o, ", \"hi\": ");
        put_qhex32(o, cpu->hi);
        put(o, ", \"lo\": ");
        put_qhex32(o, cpu->lo);
        put(o, ", \"sr\": ");
        put_qhex32(o, cpu->cop0[12]);
        put(o, ", \"cause\": ");
        put_qhex32(o, cpu->cop0[13]);
        put(o, ", \"epc\": ");
        put_qhex32(o, cpu->cop0[14]);
        put(o, ", \"iec\": ");
        put_u64(o, cpu->cop0[12] & 1u);
        put(o, ", \"im2\": ");
        put_u64(o, (cpu->cop0[12] >> 10) & 1u);
        put(o, ", \"gpr\": [");
        for (int i = 0; i < 32; ++i) {
            if (i)
                put(o, ",");
            put_qhex32(o, cpu->gpr[i]);
        }
        put(o, "]}");
    } else {
        put(o, "null");
    }
    next(o);

    key(o, "ram_peeks");
    put_ram_peeks(o);
    next(o);

    key(o, "cdrom");
    if (s_cdrom_stats) {
        uint32_t starts = 0, silent = 0, longest = 0;
        s_cdrom_stats(&starts, &silent, &longest);
        put(o, "{\"read_starts\": ");
        put_u64(o, starts);
        put(o, ", \"silent_reads\": ");
        put_u64(o, silent);
        put(o, ", \"silent_run_max\": ");
        put_u64(o, longest);
        put(o, "}");
    } else {
        put(o, "null");
    }
    next(o);

    key(o, "overlay_loader");
    if (s_overlay_loader) {
        PsxCrashOverlayLoader l;
        std::memset(&l, 0, sizeof l);
        s_overlay_loader(&l);
        // Before game entry every interpreted dispatch is a preload one.
        PsxInterpPreload pre;
        dirty_ram_pc_table_preload(&pre);
        uint64_t preload = 0;
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i)
                preload += pre.miss[r][i];
        if (!pre.game_started)
            preload = l.disp_interp;
        put(o, "{\"inprogress\": ");
        put_qhex32(o, l.inprogress);
        put(o, ", \"load_freeze\": ");
        put_i64(o, l.load_frozen);
        put(o, ", \"resimulating\": ");
        put_i64(o, l.resimulating);
        put(o, ", \"loads_allowed\": ");
        put_i64(o, !l.load_frozen && !l.resimulating ? 1 : 0);
        put(o, ", \"active\": ");
        put_i64(o, l.active);
        put(o, ", \"valid_count\": ");
        put_i64(o, l.valid_count);
        put(o, ", \"registered\": ");
        put_i64(o, l.registered);
        put(o, ", \"regions_checked\": ");
        put_i64(o, l.regions_checked);
        put(o, ", \"last_crc\": ");
        put_qhex32(o, l.last_crc);
        put(o, ", \"last_file_found\": ");
        put_i64(o, l.last_file_found);
        put(o, ", \"loads\": ");
        put_u64(o, l.loads);
        put(o, ", \"invalidations\": ");
        put_u64(o, l.invalidations);
        put(o, ", \"revalidations\": ");
        put_u64(o, l.revalidations);
        put(o, ", \"stale_blocked\": ");
        put_u64(o, l.stale_blocked);
        put(o, ", \"disp_native\": ");
        put_u64(o, l.disp_native);
        put(o, ", \"disp_interp\": ");
        put_u64(o, l.disp_interp);
        put(o, ", \"disp_interp_preload\": ");
        put_u64(o, preload);
        put(o, ", \"disp_interp_after_game_entry\": ");
        put_u64(o, psx_interp_after_entry(l.disp_interp, preload, pre.game_started));
        put(o, "}");
    } else {
        put(o, "null");
    }
    next(o);

    // First write: everything so far, closed behind the running position,
    // so a fault in the stack walk still leaves a complete document.
    {
        const char* close_text = "  \"native_stack\": null\n}\n";
        Out tail = o;
        put(tail, close_text);
        store_report(tail.pos, in_signal);
        s_report[o.pos] = '\0';
    }

    key(o, "native_stack");
    put_native_stack(o, frames);
    next(o);

    {
        uint32_t targets[256];
        uint64_t total = 0;
        const int count = psx_crash_dispatch_tail(targets, 256, &total);
        if (count >= 0) {
            key(o, "dispatch_tail");
            put(o, "{\"total\": ");
            put_u64(o, total);
            put(o, ", \"count\": ");
            put_u64(o, (uint64_t)count);
            put(o, ", \"addrs\": [");
            for (int i = 0; i < count; ++i) {
                if (i)
                    put(o, ",");
                put_qhex32(o, targets[i]);
            }
            put(o, "]}");
            next(o);
        }
    }
    {
        const uint64_t total = crash_trace_unknown_seq_get();
        const uint64_t count = total < 50 ? total : 50;
        key(o, "unknown_dispatch_tail");
        put(o, "{\"total\": ");
        put_u64(o, total);
        put(o, ", \"count\": ");
        put_u64(o, count);
        put(o, ", \"entries\": [");
        for (uint64_t s = total - count; s < total; ++s) {
            const UnknownDispatchEntry e = crash_trace_unknown_get(s);
            if (s != total - count)
                put(o, ",");
            put(o, "{\"seq\":");
            put_u64(o, e.seq);
            put(o, ",\"addr\":");
            put_qhex32(o, e.addr);
            put(o, ",\"phys\":");
            put_qhex32(o, e.phys);
            put(o, ",\"ra\":");
            put_qhex32(o, e.ra);
            put(o, ",\"a0\":");
            put_qhex32(o, e.a0);
            put(o, ",\"a1\":");
            put_qhex32(o, e.a1);
            put(o, ",\"frame\":");
            put_u64(o, e.frame);
            put(o, "}");
        }
        put(o, "]}");
    }
    next(o);
    key(o, "segment_misses");
    put_segment_misses(o);
    put(o, "\n}\n");
    store_report(o.pos, in_signal);
}

// "psx_crash.txt" for a fatal signal: what a minidump would hold that we can
// write without new dependencies.
void write_crash_text(const PsxCrashSignal* fault)
{
    Out o{s_crash_text, sizeof s_crash_text, 0};
    s_crash_text[0] = '\0';
    put(o, "fatal signal ");
    put_i64(o, fault->signal);
    put(o, " (");
    put(o, signal_name(fault->signal));
    put(o, "), code ");
    put_i64(o, fault->info ? fault->info->si_code : 0);
    if (fault->info && fault->signal != SIGABRT && fault->signal != SIGINT && fault->signal != SIGTERM) {
        put(o, ", fault address 0x");
        char t[24];
        put_n(o, t, fmt_hex(t, reinterpret_cast<uintptr_t>(fault->info->si_addr), 0, false));
    }
    const HostRegs r = host_regs(fault);
    if (r.known) {
        char t[24];
        put(o, ", host pc 0x");
        put_n(o, t, fmt_hex(t, r.pc, 0, false));
        if (in_text(r.pc)) {
            put(o, " (");
            put(o, s_exe_path);
            put(o, "+0x");
            put_n(o, t, fmt_hex(t, r.pc - s_exe_base, 0, false));
            put(o, ")");
        }
        put(o, ", host sp 0x");
        put_n(o, t, fmt_hex(t, r.sp, 0, false));
    }
    put(o, ", thread ");
    put_i64(o, current_tid());
    put(o, "\n");
    if (const CPUState* cpu = debug_cpu_ptr) {
        char t[16];
        const struct {
            const char* name;
            uint32_t v;
        } regs[] = {{"guest pc=", cpu->pc},
                    {" sr=", cpu->cop0[12]},
                    {" cause=", cpu->cop0[13]},
                    {" epc=", cpu->cop0[14]},
                    {" hi=", cpu->hi},
                    {" lo=", cpu->lo}};
        for (const auto& reg : regs) {
            put(o, reg.name);
            put(o, "0x");
            put_n(o, t, fmt_hex(t, reg.v, 8, true));
        }
        put(o, "\n");
        for (int i = 0; i < 32; ++i) {
            put(o, i % 8 ? " " : "r");
            if (i % 8 == 0) {
                put_u64(o, static_cast<uint64_t>(i / 10));
                put_u64(o, static_cast<uint64_t>(i % 10));
                put(o, ": ");
            }
            put_n(o, t, fmt_hex(t, cpu->gpr[i], 8, true));
            if (i % 8 == 7)
                put(o, "\n");
        }
    } else {
        put(o, "guest cpu: none\n");
    }
    put(o, "host backtrace:\n");
    const Frames frames = capture_frames(fault);
    store_signal_safe(kCrashTextPath, s_crash_text, o.pos, &frames);
}

// Takes the report buffers for this thread. 1: taken; 0: another thread
// holds them; -1: this thread already does (a fault inside the report).
int report_take()
{
    const long tid = current_tid();
    long expected = 0;
    if (s_report_owner.compare_exchange_strong(expected, tid))
        return 1;
    return expected == tid ? -1 : 0;
}

void report_release() { s_report_owner.store(0); }

// In a handler: waits while another thread writes its report (a crash
// there ends the process; any other writer lets go soon).
int report_take_waiting()
{
    int taken;
    while ((taken = report_take()) == 0) {
        const timespec ms{0, 1000 * 1000};
        nanosleep(&ms, nullptr);
    }
    return taken;
}

// Default action, then the signal again: the process ends by it, so the
// parent sees the real cause (status 128 + signal in a shell).
void die_by(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // A synchronous fault re-runs its instruction on return and ends there.
}

char s_signal_reason[64];

void fatal_signal_handler(int sig, siginfo_t* info, void* context)
{
    const int taken = report_take_waiting();
    if (taken < 0) {
        stderr_text("tarnwheel: fault while writing the crash report\n");
        die_by(sig);
        return;
    }
    const int saved_errno = errno;
    Out r{s_signal_reason, sizeof s_signal_reason, 0};
    put(r, "signal_");
    put_i64(r, sig);
    if (!g_psx_fatal_reason)
        g_psx_fatal_reason = s_signal_reason;
    // An origin a caller set (say "menu_quit") tells that the crash came
    // during that exit; keep it.
    if (std::strcmp(s_exit_origin, "unknown") == 0)
        s_exit_origin = signal_origin(sig);
    s_exit_code = 128 + sig;
    const PsxCrashSignal fault{sig, info, context};
    write_crash_text(&fault);
    write_report(s_signal_reason, &fault);
    // Handed to the heartbeat thread; waits a bounded time.
    freeze_heartbeat_fatal_dump(s_signal_reason);
    stderr_text("tarnwheel: fatal ");
    stderr_text(signal_name(sig));
    stderr_text("; see psx_crash.txt and psx_last_run_report.json\n");
    errno = saved_errno;
    die_by(sig);
}

char s_soft_reason[64];

// SIGINT, SIGTERM and SIGHUP (the terminal closed): the exit is asked for,
// not a crash, but the process still ends by the signal (status 128 +
// signal), never with a false 0.
void soft_exit_handler(int sig, siginfo_t* info, void* context)
{
    const int taken = report_take_waiting();
    s_exit_origin = signal_origin(sig);
    // After a fatal halt its report stays: a halted process being stopped
    // adds nothing to it.
    if (taken > 0 && !g_psx_fatal_reason) {
        Out r{s_soft_reason, sizeof s_soft_reason, 0};
        put(r, "signal_");
        put_i64(r, sig);
        s_exit_code = 128 + sig;
        const PsxCrashSignal fault{sig, info, context};
        write_report(s_soft_reason, &fault);
    }
    die_by(sig);
}

void exit_handler(int status, void*)
{
    // The fatal path has written its report already.
    if (g_psx_fatal_reason)
        return;
    if (report_take() != 1)
        return;
    s_exit_code = status & 0xFF;
    write_report("atexit", nullptr);
    report_release();
}

int find_program_text(struct dl_phdr_info* info, size_t, void*)
{
    // The first object is the program itself.
    s_exe_base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            s_text_lo = info->dlpi_addr + ph.p_vaddr;
            s_text_hi = s_text_lo + ph.p_memsz;
            break;
        }
    }
    return 1;
}

bool headless_run()
{
    static int s_ci = -1;
    if (s_ci < 0) {
        const char* ci = std::getenv("CI");
        s_ci = ci && ci[0] ? 1 : 0;
    }
    return s_headless || s_ci;
}

}  // namespace

extern "C" {

void psx_crash_trace_install_handlers(void)
{
    static bool s_installed;
    if (s_installed)
        return;
    s_installed = true;

    // The first backtrace loads the unwinder; later ones run in handlers.
    void* prime[4];
    backtrace(prime, 4);
    dl_iterate_phdr(find_program_text, nullptr);
    const ssize_t n = readlink("/proc/self/exe", s_exe_path, sizeof s_exe_path - 1);
    s_exe_path[n > 0 ? n : 0] = '\0';

    stack_t ss{};
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_sigaction = soft_exit_handler;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_sigaction = fatal_signal_handler;
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(sig, &sa, nullptr);

    // A closed pipe or a file over its size limit fails the write with
    // EPIPE/EFBIG, which the writer reports, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    // on_exit, unlike atexit, hands over the exit status for the report.
    on_exit(exit_handler, nullptr);
}

void psx_crash_trace_set_exit_origin(const char* origin)
{
    if (origin)
        s_exit_origin = origin;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void psx_crash_trace_set_headless(int headless) { s_headless = headless ? 1 : 0; }

void psx_crash_set_dispatch_tail(PsxCrashDispatchTail source) { s_dispatch_tail = source; }

void psx_crash_set_execution_counts(PsxCrashExecutionCounts source) { s_execution_counts = source; }

void psx_crash_set_cdrom_stats(PsxCrashCdromStats source) { s_cdrom_stats = source; }

void psx_crash_set_loader_misses(PsxCrashLoaderMisses source) { s_loader_misses = source; }

void psx_crash_set_overlay_loader(PsxCrashOverlayLoaderSource source) { s_overlay_loader = source; }
void psx_crash_set_compile_report(PsxCrashCompileReason reason, PsxCrashCompileReport report)
{
    s_compile_reason = reason;
    s_compile_report = report;
}

void psx_crash_set_segment_misses(const PsxCrashSegmentMisses* source)
{
    s_segment_misses = source ? *source : PsxCrashSegmentMisses{};
}
void psx_crash_set_stack_profile(PsxCrashStackProfile source) { s_stack_profile = source; }

void psx_crash_set_debug_server(const PsxCrashDebugServer* server)
{
    s_debug_server = server ? *server : PsxCrashDebugServer{};
}

int psx_crash_dispatch_tail(uint32_t* targets, uint32_t max, uint64_t* total)
{
    *total = 0;
    return s_dispatch_tail ? (int)s_dispatch_tail(targets, max, total) : -1;
}

void psx_crash_trace_dump(const char* reason, const PsxCrashSignal* fault)
{
    if (report_take() != 1)
        return;
    write_report(reason, fault);
    report_release();
}

// How long a headless halted process keeps its debug server for queries.
constexpr uint32_t kHeadlessHaltServeMs = 30000;

void psx_fatal_halt(const char* reason)
{
    static int s_halted;
    int listening = 0, port = 0;
    if (s_debug_server.status)
        s_debug_server.status(&listening, &port, nullptr);
    // A headless or CI run serves its rings for a bounded time only, so a
    // halt never hangs it.
    const bool stays_up = listening != 0;
    const bool bounded = headless_run();
    if (!s_halted) {
        s_halted = 1;
        g_psx_fatal_reason = reason ? reason : "(fatal)";
        s_exit_code = stays_up ? -1 : 1;
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    if (!stays_up) {
        std::fprintf(stderr, "tarnwheel: fatal: %s\n", g_psx_fatal_reason);
        std::fflush(stderr);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s — emulation halted; TCP debug server stays live on port %d for post-mortem ring queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (uint32_t ms = 0;; ++ms) {
        if (bounded && ms >= kHeadlessHaltServeMs) {
            std::fprintf(stderr, "tarnwheel: fatal: %s (headless: debug server closed after %u s)\n",
                         g_psx_fatal_reason, kHeadlessHaltServeMs / 1000);
            std::fflush(stderr);
            std::_Exit(1);
        }
        if (s_debug_server.poll)
            s_debug_server.poll();
        psx_host_sleep_ms(1);
    }
}

}  // extern "C"
