// Main-thread stack capture for freeze dumps.
//
// The capturer (the heartbeat thread) moves a small state word from idle
// to requested and sends a real-time signal (not the host sampler's
// SIGPROF) to the main thread. The handler claims the request
// (requested -> capturing), unwinds with backtrace() into a static buffer,
// cuts off its own frames (everything before the interrupted instruction
// pointer from the ucontext) and publishes (done). backtrace() is run once
// at init so that the unwinder is loaded before any handler needs it; in
// the handler it only walks unwind tables.
//
// The capturer waits a bounded time. If the main thread has not claimed
// the request by then (signals blocked, a stop in the kernel), the
// capturer takes the request back (requested -> idle), so a late handler
// finds nothing to do; if the handler had claimed it, the capturer waits a
// little longer for it, and otherwise leaves the slot busy until the
// handler finishes: a later capture then fails instead of reading a
// buffer being written.
//
// Symbols: the executable's .symtab (else .dynsym), read from
// /proc/self/exe on the first lookup with capped sizes, sorted by address;
// dladdr tells which object holds an address and names those of the
// shared libraries (their exported symbols). Names are demangled.
#include "diagnostics/freeze_main_stack.h"
#include "diagnostics/signal_context.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

enum : int { kIdle = 0, kRequested = 1, kCapturing = 2, kDone = 3 };
constexpr int kRaw = FREEZE_STACK_MAX + 32;
// What the handler may need past the first answer before it is given up.
constexpr uint64_t kClaimedGraceUs = 200000;
constexpr uint64_t kSymtabCap = 256ull << 20;
constexpr uint64_t kStrtabCap = 256ull << 20;

std::atomic<int> s_state{kIdle};
std::atomic<int> s_ready{0};
pthread_t s_main;
int s_signal;
void* s_raw[kRaw];
uint64_t s_addrs[FREEZE_STACK_MAX];
int s_count;
uint64_t s_held_ns;
std::mutex s_capture_mu;

uint64_t mono_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

void on_capture(int, siginfo_t*, void* context)
{
    int expected = kRequested;
    if (!s_state.compare_exchange_strong(expected, kCapturing, std::memory_order_acq_rel))
        return;
    const int saved = errno;
    const uint64_t t0 = mono_ns();
    const int n = backtrace(s_raw, kRaw);
    const uint64_t pc = diag_signal_context_pc(context);
    // The frames before the interrupted one are this handler's and the
    // signal trampoline's.
    int first = -1;
    for (int i = 0; i < n && first < 0; ++i)
        if ((uint64_t)(uintptr_t)s_raw[i] == pc)
            first = i;
    int count = 0;
    if (first < 0 && pc)
        s_addrs[count++] = pc;
    for (int i = first < 0 ? n : first; i < n && count < FREEZE_STACK_MAX; ++i)
        s_addrs[count++] = (uint64_t)(uintptr_t)s_raw[i];
    s_count = count;
    s_held_ns = mono_ns() - t0;
    s_state.store(kDone, std::memory_order_release);
    errno = saved;
}

void nap_us(long us)
{
    timespec t{0, us * 1000};
    nanosleep(&t, nullptr);
}

// ------------------------------------------------------------ symbols

struct Sym {
    uint64_t addr;
    uint64_t size;
    uint32_t name;
};

// Never freed: the heartbeat may still look a name up while the process
// runs its exit handlers.
struct SymbolTable {
    std::vector<Sym> syms;
    std::vector<char> strtab;
};
std::once_flag s_symbols_once;
SymbolTable* s_table = new SymbolTable;
uint64_t s_exe_bias;
char s_exe_name[256];

int first_object(struct dl_phdr_info* info, size_t, void* out)
{
    *static_cast<uint64_t*>(out) = (uint64_t)info->dlpi_addr;
    return 1;
}

bool read_at(int fd, void* buf, uint64_t len, uint64_t off)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (len) {
        const ssize_t r = pread(fd, p, len, (off_t)off);
        if (r <= 0)
            return false;
        p += r;
        len -= (uint64_t)r;
        off += (uint64_t)r;
    }
    return true;
}

// The symbol table of the running executable; silently empty when the file
// is not a 64-bit ELF we can read within the caps.
void load_symbols()
{
    dl_iterate_phdr(first_object, &s_exe_bias);
    char path[1024];
    const ssize_t pn = readlink("/proc/self/exe", path, sizeof path - 1);
    path[pn > 0 ? pn : 0] = '\0';
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const size_t n = std::min(std::strlen(base), sizeof s_exe_name - 1);
    std::memcpy(s_exe_name, base, n);
    s_exe_name[n] = '\0';
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    Elf64_Ehdr eh{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_at(fd, &eh, sizeof eh, 0) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 65000 ||
        eh.e_shoff + (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr) > (uint64_t)st.st_size) {
        close(fd);
        return;
    }
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!read_at(fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), eh.e_shoff)) {
        close(fd);
        return;
    }
    const Elf64_Shdr* table = nullptr;
    for (const uint32_t want : {(uint32_t)SHT_SYMTAB, (uint32_t)SHT_DYNSYM}) {
        for (const Elf64_Shdr& s : sh)
            if (s.sh_type == want && s.sh_link < sh.size()) {
                table = &s;
                break;
            }
        if (table)
            break;
    }
    const Elf64_Shdr* strs = table ? &sh[table->sh_link] : nullptr;
    if (!table || table->sh_size > kSymtabCap || strs->sh_size > kStrtabCap ||
        table->sh_offset + table->sh_size > (uint64_t)st.st_size ||
        strs->sh_offset + strs->sh_size > (uint64_t)st.st_size) {
        close(fd);
        return;
    }
    std::vector<Elf64_Sym> raw(table->sh_size / sizeof(Elf64_Sym));
    std::vector<char>& strtab = s_table->strtab;
    strtab.resize(strs->sh_size + 1);
    const bool ok = read_at(fd, raw.data(), raw.size() * sizeof(Elf64_Sym), table->sh_offset) &&
                    read_at(fd, strtab.data(), strs->sh_size, strs->sh_offset);
    close(fd);
    if (!ok) {
        strtab.clear();
        return;
    }
    strtab.back() = '\0';
    std::vector<Sym>& syms = s_table->syms;
    for (const Elf64_Sym& s : raw)
        if (ELF64_ST_TYPE(s.st_info) == STT_FUNC && s.st_value && s.st_name < strs->sh_size)
            syms.push_back({s.st_value, s.st_size, s.st_name});
    std::sort(syms.begin(), syms.end(), [](const Sym& a, const Sym& b) { return a.addr < b.addr; });
}

void put_name(char* out, size_t cap, const char* mangled)
{
    int status = -1;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::snprintf(out, cap, "%s", status == 0 && plain ? plain : mangled);
    std::free(plain);
}

const Sym* exe_symbol(uint64_t addr)
{
    const std::vector<Sym>& syms = s_table->syms;
    if (addr < s_exe_bias || syms.empty())
        return nullptr;
    const uint64_t a = addr - s_exe_bias;
    auto it = std::upper_bound(syms.begin(), syms.end(), a, [](uint64_t v, const Sym& s) { return v < s.addr; });
    if (it == syms.begin())
        return nullptr;
    --it;
    // A sized symbol must hold the address; an unsized one is taken as is.
    if (it->size && a >= it->addr + it->size)
        return nullptr;
    return &*it;
}

// '"', '\\' and control bytes become '_'; the name is cut at 510 bytes.
void json_safe(char* s)
{
    size_t i = 0;
    for (; s[i] && i < 510; ++i)
        if (s[i] == '"' || s[i] == '\\' || (unsigned char)s[i] < 0x20)
            s[i] = '_';
    s[i] = '\0';
}

}  // namespace

extern "C" {

int freeze_main_stack_init(void)
{
    if (s_ready.load())
        return 1;
    void* prime[4];
    backtrace(prime, 4);
    s_main = pthread_self();
    s_signal = freeze_main_stack_signal();
    struct sigaction sa {};
    sa.sa_sigaction = on_capture;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGPROF);  // the PC sampler's
    if (sigaction(s_signal, &sa, nullptr) != 0)
        return 0;
    s_ready.store(1);
    return 1;
}

int freeze_main_stack_signal(void) { return SIGRTMIN + 6; }

int freeze_main_stack_ready(void) { return s_ready.load(); }

int freeze_main_stack_on_main(void) { return s_ready.load() && pthread_equal(pthread_self(), s_main) ? 1 : 0; }

void freeze_main_stack_disarm(void)
{
    if (!s_ready.exchange(0))
        return;
    signal(s_signal, SIG_IGN);
}

int freeze_main_stack_capture(uint64_t* addrs, int max, uint64_t timeout_us, uint64_t* held_ns)
{
    if (held_ns)
        *held_ns = 0;
    if (!addrs || max <= 0 || !s_ready.load() || pthread_equal(pthread_self(), s_main))
        return -1;
    std::lock_guard<std::mutex> lock(s_capture_mu);
    int expected = kIdle;
    if (!s_state.compare_exchange_strong(expected, kRequested)) {
        // A handler given up on has finished since: the slot is free again.
        if (expected != kDone)
            return -1;
        s_state.store(kRequested);
    }
    if (pthread_kill(s_main, s_signal) != 0) {
        s_state.store(kIdle);
        return -1;
    }
    const uint64_t start = mono_ns();
    for (;;) {
        const int st = s_state.load(std::memory_order_acquire);
        if (st == kDone)
            break;
        const uint64_t waited_us = (mono_ns() - start) / 1000;
        if (st == kRequested && waited_us >= timeout_us) {
            expected = kRequested;
            if (s_state.compare_exchange_strong(expected, kIdle))
                return -1;
            continue;
        }
        if (st == kCapturing && waited_us >= timeout_us + kClaimedGraceUs)
            return -1;  // stays capturing; the handler ends it with done
        if (waited_us < 2000)
            sched_yield();
        else
            nap_us(200);
    }
    const int n = std::min(s_count, max);
    std::memcpy(addrs, s_addrs, sizeof(uint64_t) * (size_t)n);
    if (held_ns)
        *held_ns = s_held_ns;
    s_state.store(kIdle, std::memory_order_release);
    return n;
}

}  // extern "C"

namespace {

// probe is the byte looked up: a return address points after its call, so
// the byte before it names the caller even when the call ends its function.
int symbolize_at(uint64_t addr, uint64_t probe, FreezeSymbol* out)
{
    out->name[0] = out->module[0] = '\0';
    out->displacement = out->rva = 0;
    std::call_once(s_symbols_once, load_symbols);
    // Which object holds the address decides whose table names it.
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>((uintptr_t)probe), &info) != 0;
    const uint64_t base = found ? (uint64_t)(uintptr_t)info.dli_fbase : 0;
    if (found && base == s_exe_bias) {
        if (const Sym* s = exe_symbol(probe)) {
            put_name(out->name, sizeof out->name, s_table->strtab.data() + s->name);
            out->displacement = addr - s_exe_bias - s->addr;
        }
        std::snprintf(out->module, sizeof out->module, "%s", s_exe_name);
        out->rva = addr - s_exe_bias;
    } else if (found) {
        if (info.dli_sname && info.dli_saddr) {
            put_name(out->name, sizeof out->name, info.dli_sname);
            out->displacement = addr - (uint64_t)(uintptr_t)info.dli_saddr;
        }
        if (info.dli_fname && info.dli_fname[0]) {
            const char* slash = std::strrchr(info.dli_fname, '/');
            std::snprintf(out->module, sizeof out->module, "%s", slash ? slash + 1 : info.dli_fname);
            out->rva = addr - base;
        }
    }
    json_safe(out->name);
    json_safe(out->module);
    return out->name[0] || out->module[0];
}

}  // namespace

extern "C" {

int freeze_main_stack_symbolize(uint64_t addr, FreezeSymbol* out) { return out ? symbolize_at(addr, addr, out) : 0; }

void freeze_main_stack_write_json(FILE* f, const uint64_t* addrs, int n)
{
    if (!f)
        return;
    std::fputc('[', f);
    for (int i = 0; addrs && i < n; ++i) {
        std::fprintf(f, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", (unsigned)i,
                     (unsigned long long)addrs[i]);
        FreezeSymbol sym;
        symbolize_at(addrs[i], i && addrs[i] ? addrs[i] - 1 : addrs[i], &sym);
        if (sym.name[0])
            std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", sym.name,
                         (unsigned long long)sym.displacement);
        if (sym.module[0])
            std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", sym.module, (unsigned long long)sym.rva);
        std::fputc('}', f);
    }
    std::fputc(']', f);
}

}  // extern "C"
