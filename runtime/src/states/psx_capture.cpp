/*
 * Captures a run to disk as numbered image files and a WAV, and feeds scripted pad input, all
 * timed by a count of vertical blanks. Options are parsed into file-level state first;
 * psx_capture_begin then loads the script, opens the outputs and turns the capture active. From
 * there each vblank advances the frame number, writes the previous frame from the last stored
 * pixels, and tells the caller when to stop. Audio and input calls follow that same counter.
 * Failures latch a flag that ends the run, and psx_capture_finish completes the WAV header. The
 * state is shared and has no locking.
 */
#include "states/psx_capture.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_new_file.h"
#include "host/host_number_word.h"
#include "host/host_user_file.h"
#include "png_writer.h"

namespace {

// Stands for "no end"; it must be tested for before adding to a limit, since the sum would wrap.
constexpr uint64_t kNoLimit = ~0ull;
constexpr size_t kPathCap = 1024;

char s_out_dir[kPathCap], s_wav_path[kPathCap], s_script_path[kPathCap], s_state_path[kPathCap];
int s_req_w, s_req_h;
// Both ends of s_from..s_to are captured. s_every is never left at 0, because psx_capture_vblank
// divides by it.
uint64_t s_from, s_to = kNoLimit, s_every = 1, s_exit_at = kNoLimit;
int s_ppm;

// s_failed is cleared only by psx_capture_reset; while it is set, begin refuses to start and
// vblank asks to stop.
int s_requested, s_active, s_failed, s_finished;
// s_vb counts the vblanks handled; s_cur is the zero-based number of the latest one, so it trails
// s_vb by one once the first has run.
uint64_t s_vb, s_cur, s_frames_written;

uint8_t* s_rgb;
// s_have_frame stays 0 until a first readback arrives; frames written before that are black.
int s_rgb_w, s_rgb_h, s_have_frame;

FILE* s_wav;
uint64_t s_wav_frames;
int s_wav_started, s_wav_stopped;

// word is the whole pad state from this frame on, active low: a 0 bit is a pressed button.
struct InputEv {
    uint64_t frame;
    uint16_t word;
};
// One growing array per port, in frame order; s_ev_pos is the next event not yet applied.
InputEv* s_ev[2];
size_t s_ev_n[2], s_ev_cap[2], s_ev_pos[2];
int s_have_script;
// All bits set means nothing is pressed.
uint16_t s_hold[2] = {0xFFFF, 0xFFFF};

struct Button {
    const char* name;
    uint16_t bit;
};
// Script names are upper-cased before the lookup, so entries here must be upper case and at most
// 15 characters. Aliases share a bit.
const Button k_buttons[] = {
    {"SELECT", 0x0001},   {"L3", 0x0002},     {"R3", 0x0004},     {"START", 0x0008}, {"UP", 0x0010},
    {"RIGHT", 0x0020},    {"DOWN", 0x0040},   {"LEFT", 0x0080},   {"L2", 0x0100},    {"R2", 0x0200},
    {"L1", 0x0400},       {"R1", 0x0800},     {"TRIANGLE", 0x1000}, {"TRI", 0x1000},  {"T", 0x1000},
    {"CIRCLE", 0x2000},   {"O", 0x2000},      {"CROSS", 0x4000},  {"X", 0x4000},     {"SQUARE", 0x8000},
    {"SQ", 0x8000},       {"S", 0x8000},
};

bool starts_with(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

void copy_path(char* dst, const char* src)
{
    std::snprintf(dst, kPathCap, "%s", src);
}

// The text of the last refused option value, for the start's refusal.
char s_refusal[256];

// A refused value: its line on stderr, kept for the refusal; -1 for the parser.
int refuse_value(const std::string& why)
{
    std::snprintf(s_refusal, sizeof s_refusal, "%s", why.c_str());
    std::fprintf(stderr, "tarnwheel capture: %s\n", s_refusal);
    return -1;
}

// Frame numbers: a frame that can never come (a huge or negative number)
// would run the capture for ever.
constexpr int64_t kFrameMax = 4294967295ll;

// Leaves *out untouched when the word is refused, so the earlier setting stands.
bool frame_number(const char* name, const char* word, uint64_t* out)
{
    int64_t v = 0;
    std::string why;
    if (!host_number_word(name, word, 0, kFrameMax, &v, why)) {
        refuse_value(why);
        return false;
    }
    *out = uint64_t(v);
    return true;
}

bool is_frame_option(const char* a)
{
    return !std::strcmp(a, "--capture-from") || !std::strcmp(a, "--capture-to") ||
           !std::strcmp(a, "--capture-every") || !std::strcmp(a, "--exit-at-frame");
}

void fail() { s_failed = 1; }

void ev_push(int port, uint64_t frame, uint16_t word)
{
    // Capacity goes 256, 512, 1024 and so on. Growing may move the array, so no pointer into it
    // may be kept across a push.
    if (s_ev_n[port] == s_ev_cap[port]) {
        const size_t cap = s_ev_cap[port] ? s_ev_cap[port] * 2 : 256;
        void* p = std::realloc(s_ev[port], cap * sizeof(InputEv));
        if (!p) {
            std::fprintf(stderr, "tarnwheel capture: out of memory\n");
            std::exit(2);
        }
        s_ev[port] = static_cast<InputEv*>(p);
        s_ev_cap[port] = cap;
    }
    s_ev[port][s_ev_n[port]++] = {frame, word};
}

// Far more than any run's script; /dev/zero or a stray image is refused.
constexpr uint64_t kMaxScriptBytes = 16u << 20;

// Each line is a frame number, an optional "1:" or "2:" port, then button names parted by spaces,
// "+" or ",". "#" starts a comment. The first bad line stops the load with a message naming it.
bool load_script(const char* path)
{
    std::string text, why;
    const HostUserFile got = host_user_file_read_text(path, kMaxScriptBytes, text, why);
    if (got == HostUserFile::Missing) {
        std::fprintf(stderr, "tarnwheel capture: cannot open --input-script %s\n", path);
        return false;
    }
    if (got != HostUserFile::Ok) {
        std::fprintf(stderr, "tarnwheel capture: cannot read --input-script: %s\n", why.c_str());
        return false;
    }
    int lineno = 0;
    bool ok = true;
    // Events are consumed in order, so a frame before the one already
    // reached would be applied late; each line must not go back in time.
    uint64_t last_frame = 0;
    int last_line = 0;
    for (size_t at = 0; ok && at < text.size();) {
        // Lines are cut at 511 characters; the rest of an over-long line
        // is not a line of its own.
        char line[512];
        // The start of the line is kept for the NUL check, which looks at the raw text and not at
        // the cut copy.
        const size_t from = at;
        at = host_user_file_line(text, at, line, sizeof line);
        ++lineno;
        char* hash = std::strchr(line, '#');
        // The copy is C text: a NUL before any '#' would hide the buttons
        // after it ("8 o\0 sq" pressing circle alone).
        if (!hash && host_user_file_line_nul(text, from) < sizeof line - 1) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: the line holds a NUL byte\n", path, lineno);
            ok = false;
            break;
        }
        // Cut only after the NUL check, which a line with a "#" skips.
        if (hash)
            *hash = 0;
        char* p = line;
        while (std::isspace((unsigned char)*p))
            ++p;
        if (!*p)
            continue;
        // Checked by hand because strtoull would also take a sign, turning "-1" into a huge
        // number.
        if (!std::isdigit((unsigned char)*p)) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: expected frame number\n", path, lineno);
            ok = false;
            break;
        }
        const char* digits = p;
        // strtoull reports overflow only through errno and never clears it, so an old value must
        // not linger.
        errno = 0;
        const uint64_t frame = std::strtoull(p, &p, 10);
        // "12x" is not frame 12 with a cross; a frame past the command
        // line's range never comes, so its line would be dropped unsaid.
        if (*p && !std::isspace((unsigned char)*p)) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: expected frame number\n", path, lineno);
            ok = false;
            break;
        }
        if (errno == ERANGE || frame > uint64_t(kFrameMax)) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: frame %.*s is past %lld\n", path, lineno,
                         int(p - digits), digits, (long long)kFrameMax);
            ok = false;
            break;
        }
        // Equal frames are allowed; for the same port the later line wins, since both are applied
        // in one call. The order holds across both ports together.
        if (last_line && frame < last_frame) {
            std::fprintf(stderr, "tarnwheel capture: %s:%d: frame %llu comes after frame %llu (line %d)\n", path,
                         lineno, (unsigned long long)frame, (unsigned long long)last_frame, last_line);
            ok = false;
            break;
        }
        last_frame = frame;
        last_line = lineno;
        while (std::isspace((unsigned char)*p))
            ++p;
        int port = 0;
        // Only a digit directly followed by ":" is a port; without one the line is for port 1.
        if (std::isdigit((unsigned char)p[0]) && p[1] == ':') {
            if (p[0] != '1' && p[0] != '2') {
                std::fprintf(stderr, "tarnwheel capture: %s:%d: port %c: only ports 1 and 2 exist\n", path, lineno,
                             p[0]);
                ok = false;
                break;
            }
            port = p[0] == '2' ? 1 : 0;
            p += 2;
        }
        // Every line starts from "nothing pressed", so it replaces the held buttons and does not
        // add to them. "120 2:cross+up" gives 0xFFFF less 0x4000 and 0x0010, which is 0xBFEF, for
        // port 2. A bare frame number releases everything.
        uint16_t word = 0xFFFF;
        while (*p) {
            while (*p && (std::isspace((unsigned char)*p) || *p == '+' || *p == ','))
                ++p;
            if (!*p)
                break;
            char name[16];
            size_t n = 0;
            while (*p && !std::isspace((unsigned char)*p) && *p != '+' && *p != ',') {
                // Longer names are cut at 15 characters but read to their end, so the rest is not
                // taken for another button.
                if (n < 15)
                    name[n++] = (char)std::toupper((unsigned char)*p);
                ++p;
            }
            name[n] = 0;
            // "-" and "NONE" press nothing, which lets a release be written out.
            if (!std::strcmp(name, "-") || !std::strcmp(name, "NONE"))
                continue;
            bool found = false;
            for (const Button& b : k_buttons)
                if (!std::strcmp(b.name, name)) {
                    word = (uint16_t)(word & ~b.bit);
                    found = true;
                    break;
                }
            if (!found) {
                std::fprintf(stderr, "tarnwheel capture: %s:%d: unknown button '%s'\n", path, lineno, name);
                ok = false;
                break;
            }
        }
        if (ok)
            ev_push(port, frame, word);
    }
    if (ok)
        s_have_script = 1;
    return ok;
}

// Creates each parent in turn, then the path itself: "a/b/c" makes "a", "a/b", "a/b/c". Results
// are ignored because existing folders are normal; a folder that could not be made shows up when a
// frame is written.
void make_dirs(const char* path)
{
    const size_t n = std::strlen(path);
    if (n >= kPathCap)
        return;
    char buf[kPathCap];
    // Starts at 1 so that a leading slash does not yield an empty name.
    for (size_t i = 1; i < n; ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        // Skips the separator after a drive prefix such as "C:", which is not a folder to create.
        if (i == 2 && path[1] == ':')
            continue;
        std::memcpy(buf, path, i);
        buf[i] = 0;
        ::mkdir(buf, 0755);
    }
    ::mkdir(path, 0755);
}

// RIFF fields are little-endian, so the bytes are laid out by hand whatever the host's order.
void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Writes the 44-byte header at the current file position. It is called twice: with 0 at the start
// to reserve the space, and again at the end with the real size.
bool wav_header(FILE* f, uint32_t data_bytes)
{
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put_u32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    h[20] = 1, h[21] = 0;  // PCM
    h[22] = 2, h[23] = 0;  // channels
    put_u32(h + 24, 44100);
    // Bytes per second: 44100 frames x 2 channels x 2 bytes.
    put_u32(h + 28, 176400);
    h[32] = 4, h[33] = 0;
    h[34] = 16, h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
    return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

void write_frame(uint64_t f)
{
    char path[kPathCap + 32];
    std::snprintf(path, sizeof path, "%s/frame_%06llu.%s", s_out_dir, (unsigned long long)f, s_ppm ? "ppm" : "png");
    const uint8_t* rgb = s_rgb;
    int w = s_rgb_w, h = s_rgb_h;
    uint8_t* black = nullptr;
    // Nothing has been presented yet, so a black picture keeps the numbering free of gaps. It
    // takes the requested size, or 640 x 480.
    if (!s_have_frame) {
        w = s_req_w > 0 ? s_req_w : 640;
        h = s_req_h > 0 ? s_req_h : 480;
        black = static_cast<uint8_t*>(std::calloc((size_t)w * h, 3));
        if (!black) {
            std::fprintf(stderr, "tarnwheel capture: cannot allocate first frame\n");
            fail();
            return;
        }
        rgb = black;
    }
    // Written under a temporary name and renamed once whole: a reader of the
    // folder never sees a cut-short frame, whatever stops the write.
    char tmp[sizeof path + 8];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // Cleared so that a failure which sets no errno is reported as "write failed" and not with a
    // stale reason.
    errno = 0;
    FILE* out = host_temp_create(tmp, 1);
    bool ok = out != nullptr;
    int err = errno;
    if (ok) {
        if (s_ppm) {
            const size_t bytes = (size_t)w * h * 3;
            ok = std::fprintf(out, "P6\n%d %d\n255\n", w, h) > 0 && std::fwrite(rgb, 1, bytes, out) == bytes;
        } else {
            ok = png_write_rgb(out, rgb, (uint32_t)w, (uint32_t)h) != 0;
        }
        err = errno;
        // Buffered data may reach the disk only here, so a failing close fails the frame. An
        // earlier error keeps its own errno.
        if (std::fclose(out) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok && std::rename(tmp, path) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok)
            std::remove(tmp);
    }
    std::free(black);
    if (!ok) {
        std::fprintf(stderr, "tarnwheel capture: cannot write '%s': %s\n", path,
                     err ? std::strerror(err) : "write failed");
        fail();
        return;
    }
    ++s_frames_written;
}

}  // namespace

extern "C" {

// Returns 1 when the option and its value were taken, 0 when the word is not handled here, and -1
// when the value is refused. On 1, *i is left on the value, so the caller's loop increment moves
// to the next option.
int psx_capture_parse_arg(int argc, char** argv, int* i)
{
    const char* a = argv[*i];
    const bool ours = starts_with(a, "--capture-") || !std::strcmp(a, "--input-script") ||
                      !std::strcmp(a, "--load-state") || !std::strcmp(a, "--exit-at-frame");
    if (!ours)
        return 0;
    if (*i + 1 >= argc) {
        // A run told where to stop but not when must not run for ever.
        if (is_frame_option(a) || !std::strcmp(a, "--capture-size"))
            return refuse_value(std::string(a) + " needs a value");
        std::fprintf(stderr, "tarnwheel capture: %s needs a value\n", a);
        return 0;
    }
    // A refused value is still this option's word: *i steps over it too.
    const char* v = argv[*i + 1];
    if (!std::strcmp(a, "--capture-out")) {
        copy_path(s_out_dir, v);
    } else if (!std::strcmp(a, "--capture-size")) {
        const char* sep = std::strpbrk(v, "xX");
        const std::string ws = sep ? std::string(v, size_t(sep - v)) : std::string();
        int64_t w = 0, h = 0;
        std::string why;
        if (!sep || !host_number_word(a, ws.c_str(), 64, 16384, &w, why) ||
            !host_number_word(a, sep + 1, 64, 16384, &h, why))
            return ++*i, refuse_value(std::string("bad --capture-size '") + v + "' (want WxH)");
        s_req_w = (int)w;
        s_req_h = (int)h;
    } else if (!std::strcmp(a, "--capture-from")) {
        if (!frame_number(a, v, &s_from))
            return ++*i, -1;
    } else if (!std::strcmp(a, "--capture-to")) {
        if (!frame_number(a, v, &s_to))
            return ++*i, -1;
    } else if (!std::strcmp(a, "--capture-every")) {
        if (!frame_number(a, v, &s_every))
            return ++*i, -1;
        // Zero would divide by zero in the vblank's modulo, so it means every frame.
        if (s_every == 0)
            s_every = 1;
    } else if (!std::strcmp(a, "--capture-format")) {
        // Another name would be written as PNG under a name that says otherwise.
        if (std::strcmp(v, "ppm") != 0 && std::strcmp(v, "png") != 0)
            return ++*i, refuse_value(std::string("unknown --capture-format '") + v + "' (want png or ppm)");
        s_ppm = !std::strcmp(v, "ppm");
    } else if (!std::strcmp(a, "--capture-wav")) {
        copy_path(s_wav_path, v);
    } else if (!std::strcmp(a, "--input-script")) {
        copy_path(s_script_path, v);
    } else if (!std::strcmp(a, "--load-state")) {
        copy_path(s_state_path, v);
    } else if (!std::strcmp(a, "--exit-at-frame")) {
        if (!frame_number(a, v, &s_exit_at))
            return ++*i, -1;
    } else {
        std::fprintf(stderr, "tarnwheel capture: unknown option %s\n", a);
        return 0;
    }
    ++*i;
    s_requested = 1;
    return 1;
}

int psx_capture_requested(void) { return s_requested; }
int psx_capture_active(void) { return s_active; }
int psx_capture_failed(void) { return s_failed; }

void psx_capture_size(int* w, int* h)
{
    if (w)
        *w = s_req_w;
    if (h)
        *h = s_req_h;
}

const char* psx_capture_refusal(void) { return s_refusal; }

// Null tells the caller that no state was asked for.
const char* psx_capture_load_state_path(void) { return s_state_path[0] ? s_state_path : nullptr; }
uint64_t psx_capture_frame_index(void) { return s_cur; }

// Does nothing unless an option was accepted, and nothing again once active or failed.
void psx_capture_begin(void)
{
    if (!s_requested || s_active || s_failed)
        return;
    // The script is loaded before any folder or file is made, so a bad script leaves no output
    // behind.
    if (s_script_path[0] && !load_script(s_script_path)) {
        fail();
        return;
    }
    if (s_out_dir[0])
        make_dirs(s_out_dir);
    if (s_wav_path[0]) {
        s_wav = std::fopen(s_wav_path, "wbe");
        // The header goes out now with a data size of 0, because samples are appended straight
        // after it.
        if (!s_wav || !wav_header(s_wav, 0)) {
            std::fprintf(stderr, "tarnwheel capture: cannot start WAV '%s': %s\n", s_wav_path, std::strerror(errno));
            if (s_wav)
                std::fclose(s_wav);
            s_wav = nullptr;
            fail();
            return;
        }
    }
    s_active = 1;
    auto shown = [](const char* p) { return p[0] ? p : "(none)"; };
    // An open end is printed as to=0.
    std::printf("tarnwheel capture: out=%s size=%dx%d from=%llu to=%llu every=%llu wav=%s script=%s\n",
                shown(s_out_dir), s_req_w, s_req_h, (unsigned long long)s_from,
                (unsigned long long)(s_to == kNoLimit ? 0 : s_to), (unsigned long long)s_every, shown(s_wav_path),
                shown(s_script_path));
}

// Applies every event due by the current frame and reports the state held since. With events at
// frames 10 and 20, frames 10 to 19 see the first. Returns 0 without a script, leaving the outputs
// alone.
int psx_capture_input(int* p1, int* p2)
{
    if (!s_have_script)
        return 0;
    for (int port = 0; port < 2; ++port)
        while (s_ev_pos[port] < s_ev_n[port] && s_ev[port][s_ev_pos[port]].frame <= s_cur)
            s_hold[port] = s_ev[port][s_ev_pos[port]++].word;
    if (p1)
        *p1 = s_hold[0];
    // -1 means the script never mentions port 2, as distinct from 0xFFFF, a port 2 pad with
    // nothing pressed.
    if (p2)
        *p2 = s_ev_n[1] ? s_hold[1] : -1;
    return 1;
}

int psx_capture_wants_readback(void)
{
    // The window is wider than the captured range, because a frame is written one vblank later
    // from pixels stored before. For 10 to 20, readback is wanted while s_vb is 9 to 22. The
    // kNoLimit test keeps s_to + 2 from wrapping to 1.
    return s_active && s_out_dir[0] && s_vb + 1 >= s_from && (s_to == kNoLimit || s_vb <= s_to + 2);
}

void psx_capture_store_frame(const uint8_t* rgb, int w, int h)
{
    if (!rgb || w <= 0 || h <= 0) {
        std::fprintf(stderr, "tarnwheel capture: presented-frame readback failed\n");
        fail();
        return;
    }
    // The buffer is kept while the size stays the same; s_rgb_w and s_rgb_h change only after the
    // allocation succeeds, so they always describe it.
    if (w != s_rgb_w || h != s_rgb_h || !s_rgb) {
        void* p = std::realloc(s_rgb, (size_t)w * h * 3);
        if (!p) {
            std::fprintf(stderr, "tarnwheel capture: cannot allocate frame buffer\n");
            fail();
            return;
        }
        s_rgb = static_cast<uint8_t*>(p);
        s_rgb_w = w;
        s_rgb_h = h;
    }
    std::memcpy(s_rgb, rgb, (size_t)w * h * 3);
    s_have_frame = 1;
}

// The heartbeat of the capture; nonzero asks the caller to stop. From 10 to 20 with every = 5
// writes frames 10, 15 and 20 during vblanks 11, 16 and 21, and vblank 21 also returns 1.
int psx_capture_vblank(void)
{
    if (s_failed)
        return 1;
    if (!s_active)
        return 0;
    s_cur = s_vb++;
    // Vblank 0 has no frame before it, and s_cur - 1 would wrap.
    if (s_cur > 0) {
        const uint64_t f = s_cur - 1;
        if (s_out_dir[0] && f >= s_from && f <= s_to && (f - s_from) % s_every == 0)
            write_frame(f);
        // Audio runs from vblank s_from until vblank s_to + 1, the same span as the pictures.
        if (s_wav && f >= s_to)
            s_wav_stopped = 1;
    }
    if (s_cur >= s_from)
        s_wav_started = 1;
    // The earlier limit wins. The test is strict, so the last frame is already written when the
    // stop is reported.
    const uint64_t end = s_to < s_exit_at ? s_to : s_exit_at;
    return s_failed || (end != kNoLimit && end < s_cur);
}

void psx_capture_audio(const int16_t* stereo, uint32_t frames)
{
    if (!s_active || s_failed || !s_wav || !s_wav_started || s_wav_stopped || !stereo || !frames)
        return;
    errno = 0;
    // An item is one stereo pair of 16-bit samples, 4 bytes, so the return value counts frames and
    // not bytes.
    const size_t n = std::fwrite(stereo, 4, frames, s_wav);
    s_wav_frames += n;
    if (n != frames) {
        const int err = errno;
        std::fprintf(stderr, "tarnwheel capture: cannot write WAV samples to '%s': %s\n", s_wav_path,
                     err ? std::strerror(err) : "write failed");
        fail();
    }
}

void psx_capture_finish(void)
{
    // The flag makes a second call harmless. A failed run still passes, so its WAV gets a header
    // for the samples already written.
    if (!s_active || s_finished)
        return;
    s_finished = 1;
    if (s_wav) {
        errno = 0;
        // Goes back over the placeholder header; 4 bytes per stereo frame give the data size.
        const bool ok = std::fseek(s_wav, 0, SEEK_SET) == 0 && wav_header(s_wav, (uint32_t)(s_wav_frames * 4));
        int err = errno;
        const bool closed = std::fclose(s_wav) == 0;
        // errno from the close is used only when the header write succeeded, so the first failure
        // is the one reported.
        if (ok && !closed)
            err = errno;
        s_wav = nullptr;
        if (!ok || !closed) {
            std::fprintf(stderr, "tarnwheel capture: cannot finish WAV '%s': %s\n", s_wav_path,
                         err ? std::strerror(err) : "write failed");
            fail();
        }
    }
    std::printf("tarnwheel capture: done frames_written=%llu audio_samples=%llu present_size=%dx%d handlers=%llu\n",
                (unsigned long long)s_frames_written, (unsigned long long)s_wav_frames, s_rgb_w, s_rgb_h,
                (unsigned long long)s_vb);
    std::fflush(stdout);
}

// Puts every setting and counter back to its starting value, so options can be parsed afresh. An
// open WAV is closed with its placeholder header, so psx_capture_finish must come first if the
// file is wanted.
void psx_capture_reset(void)
{
    if (s_wav)
        std::fclose(s_wav);
    s_wav = nullptr;
    std::free(s_rgb);
    s_rgb = nullptr;
    for (int p = 0; p < 2; ++p) {
        std::free(s_ev[p]);
        s_ev[p] = nullptr;
        s_ev_n[p] = s_ev_cap[p] = s_ev_pos[p] = 0;
        s_hold[p] = 0xFFFF;
    }
    s_out_dir[0] = s_wav_path[0] = s_script_path[0] = s_state_path[0] = s_refusal[0] = 0;
    s_req_w = s_req_h = 0;
    s_from = 0;
    s_to = s_exit_at = kNoLimit;
    s_every = 1;
    s_ppm = 0;
    s_requested = s_active = s_failed = s_finished = 0;
    s_vb = s_cur = s_frames_written = 0;
    s_rgb_w = s_rgb_h = s_have_frame = 0;
    s_wav_frames = 0;
    s_wav_started = s_wav_stopped = 0;
    s_have_script = 0;
}
}
