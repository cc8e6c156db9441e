// Capture history and autocapture.
//
// History: the addendum is append-only JSON lines; a line an earlier
// failure left unfinished is closed with a newline before the next one.
// Without a persist folder a line carries the whole capture inline,
// compacted (v1); with one, the capture is copied there atomically and the
// line refers to the copy (v2). The same signature twice in a row is
// recorded once.
//
// Autocapture runs on the emulation thread: its check costs two counter
// reads once per 120 frames or 2 s; a write starts at most once per 300
// frames or 5 s, on its own low-priority thread, after which all evidence
// is cleared so the next snapshot holds only new code. A failed write is
// retried with the same record after a growing delay.
#include "overlay_history.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "code_provider.h"
#include "dirty_ram_interp.h"
#include "host/host_new_file.h"
#include "host/host_user_file.h"
#include "media/turbo_loads_gate.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "psx_memory.h"

namespace {

std::mutex s_history_mutex;
bool s_history_enabled;
char s_history_game_id[64] = "UNKNOWN";
char s_history_session[64];
std::string s_history_addendum;
std::string s_history_persist_dir;
uint32_t s_history_sequence;
uint64_t s_history_last_sig;
bool s_history_written;

int s_autocap_enabled;
std::atomic<int> s_autocap_write_state;
std::thread s_autocap_write_thread;
AutocapWriteJob* s_autocap_write_job;
int s_autocap_job_waiting;  // the job failed and waits for its retry
uint64_t s_autocap_last_check, s_autocap_last_check_ms, s_autocap_next_ok, s_autocap_next_ok_ms;
uint64_t s_autocap_last_fire, s_autocap_last_sample_ms;
uint64_t s_autocap_last_disp, s_autocap_last_insns, s_autocap_last_delta, s_autocap_last_insns_delta;
uint64_t s_autocap_triggers;
uint64_t s_autocap_sig_pending;
// The provider request for the pending signature.
uint32_t s_autocap_provider_attempts;
uint64_t s_autocap_provider_retry_frame;
uint64_t s_autocap_last_req_sig;
int s_autocap_last_req_count = -1;
uint32_t s_autocap_backoff = 1;
uint64_t s_autocap_futile;
uint32_t s_autocap_provider_initial_failures;
int s_autocap_gate_hit;
void (*s_autocap_observer)(void);
int s_autocap_replay_paced;  // 0 live, 1 paced, 2 paced and watched
AutocapClock s_clock;

const char* const kGateNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                  "disabled", "write-busy", "interval"};

uint64_t frame_now() { return s_clock.frame ? s_clock.frame() : 0; }

uint64_t ms_now()
{
    if (s_clock.now_ms)
        return s_clock.now_ms();
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A history file read back as a user's file: no wait on a FIFO, regular
// files of at most a capture's size only; why says which and why not.
FILE* open_history(const char* path, std::string& why)
{
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    const int fd = host_user_file_open(path, kOverlayCaptureMaxBytes, &size, &result, why);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !f)
        close(fd);
    return f;
}

bool atomic_copy(const char* src, const std::string& dst, std::string& why)
{
    // Built whole: a name cut to a buffer would be another file's.
    const std::string tmp_name = dst + ".tmp-p" + std::to_string((int)getpid());
    const char* const tmp = tmp_name.c_str();
    FILE* in = open_history(src, why);
    // A new file: not through a link or into a FIFO left at the name.
    FILE* out = in ? host_temp_create(tmp, 1) : nullptr;
    if (in && !out)
        why = tmp_name + ": " + std::strerror(errno);
    bool ok = in && out;
    // On the heap: a thread's static blocks are zeroed for every thread made.
    constexpr size_t kBuf = 65536;
    const std::unique_ptr<char[]> block(new char[kBuf]);
    char* const buf = block.get();
    while (ok) {
        const size_t n = std::fread(buf, 1, kBuf, in);
        if (n && std::fwrite(buf, 1, n, out) != n)
            ok = false;
        if (n < kBuf) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    if (in)
        std::fclose(in);
    if (out) {
        ok = ok && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
        ok = (std::fclose(out) == 0) && ok;
    }
    ok = ok && std::rename(tmp, dst.c_str()) == 0;
    if (!ok) {
        std::remove(tmp);
        return false;
    }
    // The name lasts a crash only once its folder is synced; a file system
    // without folder sync (EINVAL) has nothing more to give.
    const size_t k = dst.find_last_of('/');
    const std::string folder = k == std::string::npos ? "." : dst.substr(0, k ? k : 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL);
    if (!synced)
        why = folder + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    if (!synced) {
        // A name of this run's own: gone again, the snapshot is kept inline.
        std::remove(dst.c_str());
        return false;
    }
    return true;
}

// The capture file without white space outside its strings.
bool compact_json(const char* path, std::string& out, std::string& why)
{
    std::string text;
    if (host_user_file_read_text(path, kOverlayCaptureMaxBytes, text, why) != HostUserFile::Ok)
        return false;
    out.reserve(out.size() + text.size());
    bool in_str = false, esc = false;
    for (const char ch : text) {
        const unsigned char c = (unsigned char)ch;
        if (in_str) {
            out += (char)c;
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
        } else if (c == '"') {
            in_str = true;
            out += '"';
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            out += (char)c;
        }
    }
    if (in_str)
        why = std::string(path) + " ends inside a string";
    return !in_str;
}

bool append_line(const char* history_path, const char* reason, uint64_t sig, const std::string* persisted,
                 std::string& why)
{
    std::string line;
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"tarnwheel overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  persisted ? 2 : 1, s_history_game_id, s_history_session, s_history_sequence,
                  (reason && *reason) ? reason : "snapshot", (unsigned long long)sig);
    line = head;
    if (persisted) {
        line += "\"snapshot\":\"";
        for (unsigned char c : *persisted) {
            if (c == '"' || c == '\\') {
                line += '\\';
                line += (char)c;
            } else if (c < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04X", c);
                line += u;
            } else {
                line += (char)c;
            }
        }
        line += '"';
    } else {
        line += "\"captures\":";
        if (!compact_json(history_path, line, why))
            return false;
    }
    line += "}\n";
    // Opened without waiting and checked on the descriptor: a FIFO at the
    // addendum's name would block the writer with the history lock held.
    const int fd = ::open(s_history_addendum.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        why = !stated ? std::string(std::strerror(errno))
                      : std::string("not a regular file (") + host_user_file_kind(st.st_mode) + ")";
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "a+b");
    if (!f) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (std::fseek(f, -1, SEEK_END) == 0) {
        const int last = std::fgetc(f);
        std::fseek(f, 0, SEEK_END);
        if (last != '\n' && last != EOF)
            ok = std::fputc('\n', f) != EOF;
    }
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    ok = ok && !std::ferror(f) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return (std::fclose(f) == 0) && ok;
}

// ---- autocapture writes ----

void write_thread_body(AutocapWriteJob* j)
{
    pthread_setname_np(pthread_self(), "overlay-capture-write");
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    j->manifest_sig = write_and_commit_snapshot(j->bitmap, j->bitmap_words, j->exec_pc_bitmap, j->dispatch_pc_bitmap,
                                                j->dispatch_seg_bitmap, j->ram, "autocap", j->sequence);
    s_autocap_write_state.store(2);
}

bool write_launch(AutocapWriteJob* j)
{
    j->manifest_sig = 0;
    s_autocap_write_job = j;
    s_autocap_write_state.store(1);
    try {
        s_autocap_write_thread = std::thread(write_thread_body, j);
    } catch (...) {
        s_autocap_write_state.store(0);
        return false;
    }
    return true;
}

void schedule_retry(AutocapWriteJob* j)
{
    const uint32_t a = ++j->attempts;
    uint64_t delay = 6ull * (a ? a : 1);
    if (delay > 60)
        delay = 60;
    j->retry_frame = frame_now() + delay;
    j->retry_ms = ms_now() + delay * 1000 / 60;
    s_autocap_job_waiting = 1;
}

// A failed write's retry: paced, within three attempts once its time came;
// live, once its frame came.
bool retry_due(const AutocapWriteJob* j, uint64_t frame, uint64_t now)
{
    if (s_autocap_replay_paced)
        return j->attempts < 3 && now >= j->retry_ms;
    return frame >= j->retry_frame;
}

void provider_request_clear()
{
    s_autocap_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

// Asks the active provider to compile the pending signature: 1 while the
// request must wait, 0 when it is done with (accepted, futile, or given up).
// A request that would compile what the last accepted one did, with no new
// library since, only backs autocapture off.
int provider_request_try(const CodeProvider* p, uint64_t frame, uint64_t now)
{
    if (!s_autocap_sig_pending)
        return 0;
    const bool paced = s_autocap_replay_paced != 0;
    if (!paced && frame < s_autocap_provider_retry_frame)
        return 1;
    if (p && p->busy && p->busy())
        return 1;
    OverlayLoaderStats st{};
    overlay_loader_stats(&st);
    if (s_autocap_sig_pending == s_autocap_last_req_sig && st.valid == s_autocap_last_req_count) {
        ++s_autocap_futile;
        if (s_autocap_backoff < 64)
            s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + s_autocap_backoff * 300ull;
        s_autocap_next_ok_ms = now + s_autocap_backoff * 5000ull;
        provider_request_clear();
        return 0;
    }
    const bool unavailable = !p || !p->request || (paced && p->available && !p->available());
    if (!unavailable && p->request()) {
        s_autocap_backoff = 1;
        s_autocap_last_req_sig = s_autocap_sig_pending;
        s_autocap_last_req_count = st.valid;
        ++s_autocap_triggers;
        provider_request_clear();
        return 0;
    }
    const uint32_t a = ++s_autocap_provider_attempts;
    if (paced) {
        const uint32_t failures = p && p->failure_count ? p->failure_count() - s_autocap_provider_initial_failures : a;
        if (unavailable || failures >= 3) {
            std::fprintf(stderr, "tarnwheel: replay overlay compiler could not start\n");
            provider_request_clear();
            return 0;
        }
    }
    const uint64_t delay = 6ull * a > 60 ? 60 : 6ull * a;
    s_autocap_provider_retry_frame = frame + delay;
    return 1;
}

// Zeroes the set words only: a page of evidence nothing ever marked (most
// of the kuseg and kseg1 planes) is never written, so never faulted in on
// the emulation thread.
void clear_words(uint32_t* w, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (w[i])
            w[i] = 0;
}

bool write_start()
{
    AutocapWriteJob* j = capture_snapshot_create(0, g_psx_ram_size, 1);
    if (!j)
        return false;
    if (!write_launch(j)) {
        autocap_write_job_free(j);
        s_autocap_write_job = nullptr;
        return false;
    }
    clear_words(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap / 4);
    clear_words(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap / 4);
    clear_words(&g_dirty_ram_dispatch_seg_bitmap[0][0], sizeof g_dirty_ram_dispatch_seg_bitmap / 4);
    clear_words(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap / 4);
    return true;
}

}  // namespace

void overlay_history_safe_id(const char* id, char* out, unsigned out_size)
{
    unsigned n = 0;
    if (!out_size)
        return;
    for (const char* p = id ? id : ""; *p && n + 1 < out_size && n < 63; ++p) {
        const unsigned char c = (unsigned char)*p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out[n++] = keep ? (char)c : '_';
    }
    out[n] = 0;
    if (n == 0)
        std::snprintf(out, out_size, "UNKNOWN");
}

const char* overlay_history_addendum_path(void) { return s_history_addendum.c_str(); }

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id)
{
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history_enabled = enabled != 0;
    s_history_persist_dir = (persist_dir && *persist_dir) ? persist_dir : "";
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = false;
    overlay_history_safe_id(game_id, s_history_game_id, sizeof s_history_game_id);
    std::string store = overlay_capture_path();
    if (store.empty())
        store = "overlay_captures.json";
    const size_t k = store.find_last_of("/\\");
    std::string dir = k == std::string::npos ? "." : store.substr(0, k);
    if (dir.size() > 511)
        dir.resize(511);
    s_history_addendum = dir + "/overlay_captures.addendum.jsonl";
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", when, (int)getpid());
    if (s_history_enabled)
        std::printf("tarnwheel: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
                    s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir.c_str());
}

void persist_history_snapshot(const char* history_path, const char* reason, uint64_t signature)
{
    if (!signature || !history_path)
        return;
    std::lock_guard<std::mutex> lock(s_history_mutex);
    if (!s_history_enabled)
        return;
    if (s_history_written && s_history_last_sig == signature)
        return;
    ++s_history_sequence;
    bool copied = false;
    std::string persisted;
    if (!s_history_persist_dir.empty()) {
        char name[256];
        std::snprintf(name, sizeof name, "%s_%s_%04u_%016llX.json", s_history_game_id, s_history_session,
                      s_history_sequence, (unsigned long long)signature);
        // The folder is not cut to a buffer: a cut path would be another's.
        persisted = s_history_persist_dir + "/" + name;
        std::string why;
        copied = atomic_copy(history_path, persisted, why);
        if (!copied)
            std::fprintf(stderr, "tarnwheel: failed to persist overlay capture snapshot %s%s%s\n", persisted.c_str(),
                         why.empty() ? "" : ": ", why.c_str());
    }
    std::string why;
    const bool appended = append_line(history_path, reason, signature, copied ? &persisted : nullptr, why);
    if (!appended)
        std::fprintf(stderr, "tarnwheel: failed to append overlay capture history %s%s%s\n",
                     s_history_addendum.c_str(), why.empty() ? "" : ": ", why.c_str());
    if (appended && (s_history_persist_dir.empty() || copied)) {
        s_history_last_sig = signature;
        s_history_written = true;
    }
}

void overlay_autocapture_set_clock(const AutocapClock* clock) { s_clock = clock ? *clock : AutocapClock{}; }
void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on ? 1 : 0; }
int overlay_autocapture_write_pending(void) { return s_autocap_write_state.load() != 0 || s_autocap_job_waiting; }

void overlay_autocapture_tick(void)
{
    const uint64_t frame = frame_now(), now = ms_now();
    if (s_autocap_write_state.load() == 2) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_JOIN;
        s_autocap_write_thread.join();
        s_autocap_write_state.store(0);
        AutocapWriteJob* j = s_autocap_write_job;
        if (!j->manifest_sig) {
            schedule_retry(j);
            return;
        }
        s_autocap_sig_pending = j->manifest_sig;
        s_autocap_provider_attempts = 0;
        s_autocap_provider_retry_frame = frame;
        const CodeProvider* p = code_provider_active();
        s_autocap_provider_initial_failures = p && p->failure_count ? p->failure_count() : 0;
        provider_request_try(p, frame, now);
        autocap_write_job_free(j);
        s_autocap_write_job = nullptr;
        return;
    }
    if (s_autocap_job_waiting) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_RETRY;
        AutocapWriteJob* j = s_autocap_write_job;
        if (retry_due(j, frame, now) && s_autocap_write_state.load() == 0) {
            s_autocap_job_waiting = 0;
            if (!write_launch(j))
                schedule_retry(j);
        }
        return;
    }
    if (s_autocap_sig_pending) {
        s_autocap_gate_hit = AUTOCAP_GATE_PROVIDER;
        provider_request_try(code_provider_active(), frame, now);
        return;
    }
    if (!s_autocap_enabled || !overlay_capture_active() || s_autocap_replay_paced) {
        s_autocap_gate_hit = AUTOCAP_GATE_DISABLED;
        return;
    }
    if (s_autocap_write_state.load() != 0) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_BUSY;
        return;
    }
    if (frame - s_autocap_last_check < 120 && now - s_autocap_last_check_ms < 2000) {
        s_autocap_gate_hit = AUTOCAP_GATE_INTERVAL;
        return;
    }
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = s_autocap_last_sample_ms = now;
    s_autocap_gate_hit = AUTOCAP_GATE_NONE;
    const uint64_t disp = g_dirty_window_dispatches, insns = g_dirty_ram_insns_run;
    s_autocap_last_delta = disp - s_autocap_last_disp;
    s_autocap_last_insns_delta = insns - s_autocap_last_insns;
    s_autocap_last_disp = disp;
    s_autocap_last_insns = insns;
    if (s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000)
        return;
    // Loads running unpaced, or a compiler still at work: not now.
    if (turbo_loads_engaged())
        return;
    if (const CodeProvider* p = code_provider_active(); p && p->busy && p->busy())
        return;
    if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms)
        return;
    s_autocap_last_fire = frame;
    s_autocap_next_ok = frame + 300;
    s_autocap_next_ok_ms = now + 5000;
    if (write_start() && s_autocap_observer)
        s_autocap_observer();
}

void overlay_autocapture_shutdown(void)
{
    provider_request_clear();
    // What the last accepted request compiled, and the backoff it earned,
    // belong to this run: the next one's first request is not futile.
    s_autocap_last_req_sig = 0;
    s_autocap_last_req_count = -1;
    s_autocap_backoff = 1;
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    if (s_autocap_write_state.load() != 0 && s_autocap_write_thread.joinable())
        s_autocap_write_thread.join();
    s_autocap_write_state.store(0);
    if (s_autocap_write_job) {
        // A record still waiting for its retry goes to the preserve writer.
        if (!s_autocap_write_job->manifest_sig && preserve_snapshot_enqueue_owned(s_autocap_write_job)) {
            s_autocap_write_job = nullptr;
        } else {
            if (!s_autocap_write_job->manifest_sig)
                std::fprintf(stderr, "tarnwheel: ERROR: periodic overlay snapshot could not be queued for shutdown "
                                     "retry\n");
            autocap_write_job_free(s_autocap_write_job);
            s_autocap_write_job = nullptr;
        }
    }
    s_autocap_job_waiting = 0;
}

void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_delta)
{
    if (enabled)
        *enabled = s_autocap_enabled;
    if (triggers)
        *triggers = s_autocap_triggers;
    if (last_dispatch_delta)
        *last_dispatch_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

const char* overlay_autocapture_gate_name(void)
{
    return s_autocap_gate_hit >= 0 && s_autocap_gate_hit <= 6 ? kGateNames[s_autocap_gate_hit] : "none";
}

uint64_t overlay_autocapture_ms_since_sample(void)
{
    if (!s_autocap_last_sample_ms)
        return 0;
    const uint64_t now = ms_now();
    return now > s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}

void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile)
{
    if (backoff)
        *backoff = s_autocap_backoff;
    if (futile)
        *futile = s_autocap_futile;
}

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts)
{
    if (capture_active)
        *capture_active = overlay_capture_active() ? 1 : 0;
    if (write_state)
        *write_state = s_autocap_write_state.load();
    if (job_pending)
        *job_pending = s_autocap_job_waiting;
    if (job_attempts)
        *job_attempts = s_autocap_job_waiting && s_autocap_write_job ? s_autocap_write_job->attempts : 0;
    if (provider_pending)
        *provider_pending = s_autocap_sig_pending != 0;
    if (provider_attempts)
        *provider_attempts = s_autocap_provider_attempts;
}

namespace {
void latest_autocap_only_update()
{
    overlay_capture_set_latest_autocap_only(s_autocap_observer || s_autocap_replay_paced == 2);
}
}  // namespace

void overlay_autocapture_replay_set(int mode)
{
    if (mode < 0 || mode > 2)
        mode = 0;
    if (!s_autocap_replay_paced && mode && s_autocap_job_waiting && s_autocap_write_job)
        s_autocap_write_job->attempts = 0;
    s_autocap_replay_paced = mode;
    latest_autocap_only_update();
}

void overlay_autocapture_watch(void (*observer)(void))
{
    s_autocap_observer = observer;
    latest_autocap_only_update();
}

int overlay_autocapture_replay_capture(void)
{
    if (!s_autocap_enabled || !overlay_capture_active() || s_autocap_job_waiting || s_autocap_sig_pending ||
        s_autocap_write_state.load() != 0)
        return 0;
    return write_start() ? 1 : 0;
}

int overlay_autocapture_replay_has_work(void)
{
    if (s_autocap_write_state.load() != 0)
        return 1;
    const bool paced = s_autocap_replay_paced != 0;
    if (s_autocap_job_waiting && s_autocap_write_job &&
        (paced ? s_autocap_write_job->attempts < 3 : frame_now() >= s_autocap_write_job->retry_frame))
        return 1;
    if (s_autocap_sig_pending && (paced || frame_now() >= s_autocap_provider_retry_frame))
        return 1;
    return 0;
}
