// HD video replacement packs.
//
// A pack is a folder (PSX_FMV_HD_DIR, "0" alone switching the feature off,
// else "fmv_hd" beside the executable) whose liste.txt names up to 16 movie
// folders. Each holds index.bin (gl_fmv_hd_index: one brightness signature
// per source frame, and in version 3 the CD sector each frame starts at)
// and frames/NNNNNN.jpg or .png, `sub` HD images per source frame.
//
// A lookup computes the frame's signature over the movie picture's place in
// the frame and finds the nearest stored one: first around the tracked
// movie's current frame (-3..+16, one vertical offset, accepted up to
// distance 14), else over every movie (seven offsets, up to 9). A version 3
// movie is considered only while the CD read stream lies in its sector
// range, and a frame only while the delivered sector lies in that frame's
// span. The HD image index within the source frame follows the guest clock
// since the frame was first matched, at the movie's own rate.
//
// Decoded images live in a 32-slot cache under one mutex; a lookup requests
// the next 28 images and six workers decode them (stb_image). Before a
// decode the image's size is read with stbi_info and must be 1..8192 on
// each side, and its RGBA bytes are reserved against a 256 MiB budget; a
// picture that decodes to another size is dropped. Pixels leave the cache
// only by copy into the shown image under the mutex, so a slot may be
// evicted at any time after. Shutdown joins the workers before freeing.
// An index that is refused, or a file that is no regular file or too
// large, is named in one line on standard output; missing files are not.
#include "gl/gl_fmv_hd.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_fmv_hd_index.h"
#include "host/host_stb_guard.h"
#include "host/host_user_file.h"
#include "host_sdl.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
// Must stand before the stb_image include, which reads it there: the decoder then refuses larger
// sides on its own, besides the check decode_image makes.
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
constexpr int kAhead = 28;
// Counts pixels being decoded as well as pixels kept in slots. It is 268435456 bytes, exactly one
// 8192x8192 RGBA image, so the largest picture allowed fits only when nothing else is held.
constexpr uint64_t kDecodeBudget = 256ull << 20;
constexpr double kGuestHz = 33868800.0;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// slot_for makes a slot REQUESTED, a worker takes it to DECODING and then to READY or FAILED. A
// FAILED slot keeps its movie and frame, so a bad image is not read again until the slot is
// evicted.
enum { SLOT_FREE = 0, SLOT_REQUESTED = 1, SLOT_READY = 2, SLOT_FAILED = 3, SLOT_DECODING = 4 };

struct Movie {
    char dir[1024];
    FmvHdIndexHeader h;
    // Signatures lie back to back, sig_w * sig_h bytes each, so frame f starts at f * sig_w *
    // sig_h.
    std::vector<uint8_t> sigs;
    std::vector<int32_t> frame_lbas;
    // Vertical offset of the last accepted match, in lines of the movie's own display height.
    // search_movie starts from it, so a found shift carries over to later lookups.
    int dy;
    int bound_stream;
};

struct Slot {
    int movie, frame, state;
    uint8_t* rgba;
    int w, h;
    // used is the s_clock stamp of the last touch, and the lowest one is evicted first. bytes is
    // this slot's share of s_decoded_bytes.
    uint64_t used, bytes;
};

Movie s_movies[kMaxMovies];
int s_nmovies;
Slot s_ring[kSlots];
uint64_t s_clock;

int s_cur_movie = -1, s_cur_src = -1;
// Guest cycle at which the tracked source frame was matched. The position among its HD images is
// measured from here.
uint64_t s_cur_since;
// The copy handed to the caller. Its pointer holds until a lookup copies another image in, which
// may also reallocate it, or until shutdown.
std::vector<uint8_t> s_shown;
int s_shown_movie = -1, s_shown_frame = -1, s_shown_w, s_shown_h;
// Goes up with each copy into s_shown, so a caller can tell a new picture from a repeated one.
// Shutdown leaves it as it is, so numbers do not recur.
uint64_t s_shown_serial;
FmvHdTimeline s_last_timeline;
int s_have_timeline;

uint64_t s_index_bytes, s_decoded_bytes;
uint64_t s_queries, s_hd_frames, s_misses;
uint32_t s_dbg_best = kNone;
int s_dbg_frame = -1, s_dbg_src_w, s_dbg_src_h;

// Guards the ring, s_clock, s_decoded_bytes and s_stopping while workers run. The tracking and
// shown-image state is used outside it by the lookup, so lookups must not run at the same time as
// each other.
std::mutex s_mutex;
std::condition_variable s_cond;
std::thread s_workers[kWorkers];
int s_nworkers;
int s_stopping, s_init, s_enabled;

// A program that ends without the renderer's shutdown still stops and
// joins the workers before their threads and the mutex go away.
struct JoinAtExit {
    // Statics of one source file are destroyed in reverse order, so being declared last makes this
    // run first. After an explicit shutdown it finds no thread to join and no pixels to free.
    ~JoinAtExit() { gpu_fmv_hd_shutdown(); }
} s_join_at_exit;

bool env_legacy()
{
    const char* v = std::getenv("PSX_FMV_HD_LEGACY");
    return v && std::strcmp(v, "1") == 0;
}

// Appends one movie to s_movies. Each early return comes before s_nmovies is raised, so a skipped
// folder leaves its entry to the next name. root must already end in a slash.
void load_movie(const std::string& root, const std::string& name)
{
    if (s_nmovies >= kMaxMovies)
        return;
    const std::string dir = root + name;
    // At most 1023 characters pass, which leaves the zeroed last byte of dir as the terminator.
    if (dir.size() >= sizeof(Movie::dir))
        return;
    const std::string path = dir + "/index.bin";
    std::vector<uint8_t> bytes;
    std::string why;
    const HostUserFile r = host_user_file_read(path.c_str(), kFmvHdIndexMax, bytes, why);
    if (r != HostUserFile::Ok) {
        if (r == HostUserFile::Refused)
            std::printf("tarnwheel: HD video: %s\n", why.c_str());
        return;
    }
    FmvHdIndexView v{};
    if (const char* bad = fmv_hd_index_parse(bytes.data(), bytes.size(), env_legacy() ? 1 : 0, &v)) {
        std::printf("tarnwheel: HD video: %s skipped (%s)\n", path.c_str(), bad);
        return;
    }
    // The limit covers the tables of all movies together. Subtracting from the maximum cannot
    // wrap, because s_index_bytes only grows after passing this test.
    if (v.table_bytes > kFmvHdIndexMax - s_index_bytes)
        return;
    Movie& m = s_movies[s_nmovies];
    std::memset(m.dir, 0, sizeof m.dir);
    std::memcpy(m.dir, dir.data(), dir.size());
    m.h = v.h;
    // The cast comes first so that the whole product is computed in size_t.
    const size_t sig_bytes = (size_t)v.h.frames * v.h.sig_w * v.h.sig_h;
    m.sigs.assign(v.sigs, v.sigs + sig_bytes);
    m.frame_lbas.clear();
    m.bound_stream = v.version == 3;
    if (v.lbas) {
        m.frame_lbas.resize(v.h.frames);
        for (uint32_t f = 0; f < v.h.frames; ++f) {
            const uint8_t* p = v.lbas + (size_t)f * 4;
            // Sectors are stored low byte first and put together bytewise, whatever the alignment
            // or host order: 10 27 00 00 in hex gives 0x2710, or 10000.
            m.frame_lbas[f] = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                        (uint32_t)p[3] << 24);
        }
    }
    m.dy = 0;
    s_index_bytes += v.table_bytes;
    ++s_nmovies;
}

// Releases the pixels and their reservation but leaves movie, frame and state to the caller. The
// min keeps the unsigned total from wrapping below zero.
void free_slot(Slot& s)
{
    std::free(s.rgba);
    s.rgba = nullptr;
    s_decoded_bytes -= std::min(s_decoded_bytes, s.bytes);
    s.bytes = 0;
}

// Under the mutex.
Slot* slot_for(int movie, int frame, int request)
{
    // A hit counts in any state, so an image that is queued, being decoded or failed is not
    // requested twice. The new stamp also protects it from eviction.
    for (Slot& s : s_ring)
        if (s.movie == movie && s.frame == frame) {
            s.used = ++s_clock;
            return &s;
        }
    if (!request)
        return nullptr;
    Slot* victim = nullptr;
    for (Slot& s : s_ring) {
        // A worker holds a pointer to a DECODING slot and will write its result there, and a
        // REQUESTED one is still owed a decode, so neither may be reused. Unused slots have stamp
        // 0 and go first.
        if (s.state == SLOT_REQUESTED || s.state == SLOT_DECODING)
            continue;
        if (!victim || s.used < victim->used)
            victim = &s;
    }
    // Every slot is waiting for a decode. The request is dropped, and a later lookup asks again.
    if (!victim)
        return nullptr;
    free_slot(*victim);
    victim->movie = movie;
    victim->frame = frame;
    victim->state = SLOT_REQUESTED;
    victim->w = victim->h = 0;
    victim->used = ++s_clock;
    s_cond.notify_one();
    return victim;
}

// Reads and decodes one HD image; null when it is missing, refused, over
// the budget or not the size its header announced. *bytes is the
// reservation held for the pixels (0 without).
uint8_t* decode_image(const char* dir, int index, int* w, int* h, uint64_t* bytes)
{
    *bytes = 0;
    char path[1100];
    std::vector<uint8_t> file;
    std::string why;
    std::snprintf(path, sizeof path, "%s/frames/%06d.jpg", dir, index);
    HostUserFile r = host_user_file_read(path, kFmvHdIndexMax, file, why);
    // The .png is tried only when the .jpg is missing; a .jpg that is refused ends the attempt.
    if (r == HostUserFile::Missing) {
        std::snprintf(path, sizeof path, "%s/frames/%06d.png", dir, index);
        r = host_user_file_read(path, kFmvHdIndexMax, file, why);
    }
    // A frame the pack lacks is the source frame shown; one that is there
    // but refused (a FIFO, a folder, too big) is worth a line.
    if (r == HostUserFile::Refused)
        std::fprintf(stderr, "tarnwheel: HD video: %s\n", why.c_str());
    // The upper limit is the largest int, since stb_image takes the length as one.
    if (r != HostUserFile::Ok || file.empty() || file.size() > 0x7FFFFFFFu)
        return nullptr;
    int iw = 0, ih = 0, ch = 0;
    if (!host_stb_jpeg_tables_fit(file.data(), file.size()) ||
        !stbi_info_from_memory(file.data(), (int)file.size(), &iw, &ih, &ch))
        return nullptr;
    if (iw < 1 || ih < 1 || iw > kFmvHdMaxDim || ih > kFmvHdMaxDim)
        return nullptr;
    // For example, 1920x1080 needs 8294400 bytes. The 64-bit casts keep the product from
    // overflowing.
    const uint64_t need = (uint64_t)iw * (uint64_t)ih * 4;
    if (need > kDecodeBudget)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Testing and reserving under one lock, before the decode, keeps several workers from
        // passing the limit together. The subtraction cannot wrap, as the total never exceeds the
        // budget.
        if (s_stopping || need > kDecodeBudget - s_decoded_bytes)
            return nullptr;
        s_decoded_bytes += need;
    }
    *bytes = need;
    int dw = 0, dh = 0;
    uint8_t* px;
    {
        const HostStbAllocCap cap(host_stb_alloc_cap_for(iw, ih, file.size()));
        px = stbi_load_from_memory(file.data(), (int)file.size(), &dw, &dh, &ch, 4);
    }
    if (px && (dw != iw || dh != ih)) {
        stbi_image_free(px);
        px = nullptr;
    }
    // *bytes stays set although there are no pixels: worker_main gives the reservation back.
    if (!px)
        return nullptr;
    // stbi's buffer is malloc'd; the cache frees it with free().
    *w = dw;
    *h = dh;
    return px;
}

// Holds the mutex except while decoding, so lookups are not blocked by file reads or by stb_image.
void worker_main()
{
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    std::unique_lock<std::mutex> lock(s_mutex);
    for (;;) {
        Slot* job = nullptr;
        // The predicate also picks the job. It runs under the mutex, and the slot is marked
        // DECODING before the mutex is let go, so two workers cannot take the same slot.
        s_cond.wait(lock, [&] {
            if (s_stopping)
                return true;
            for (Slot& s : s_ring)
                if (s.state == SLOT_REQUESTED) {
                    job = &s;
                    return true;
                }
            return false;
        });
        if (s_stopping)
            return;
        job->state = SLOT_DECODING;
        const int movie = job->movie, frame = job->frame;
        char dir[1024];
        // Copied while locked, so that the decode works on its own strings and touches no slot or
        // movie.
        std::memcpy(dir, s_movies[movie].dir, sizeof dir);
        lock.unlock();
        int w = 0, h = 0;
        uint64_t bytes = 0;
        uint8_t* px = decode_image(dir, frame, &w, &h, &bytes);
        lock.lock();
        // The slot is checked again because the mutex was free during the decode. Pixels that no
        // longer belong to it are freed together with their reservation.
        const bool ours = job->movie == movie && job->frame == frame && job->state == SLOT_DECODING;
        if (s_stopping || !ours) {
            std::free(px);
            s_decoded_bytes -= std::min(s_decoded_bytes, bytes);
            // When stopping, the next wait returns at once and the worker leaves there.
            continue;
        }
        if (px) {
            job->rgba = px;
            job->w = w;
            job->h = h;
            job->bytes = bytes;
            job->state = SLOT_READY;
        } else {
            s_decoded_bytes -= std::min(s_decoded_bytes, bytes);
            job->state = SLOT_FAILED;
        }
    }
}

void stop_workers()
{
    {
        // The flag is set under the mutex so that a worker between its test and its sleep cannot
        // miss the wake-up. It must not be held for the joins, since the workers need it to
        // finish.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_stopping = 1;
    }
    s_cond.notify_all();
    for (int i = 0; i < s_nworkers; ++i)
        if (s_workers[i].joinable())
            s_workers[i].join();
    s_nworkers = 0;
}

void init()
{
    // Set before anything can fail, so a missing or refused pack is looked for once and not on
    // every lookup. Only shutdown clears it.
    s_init = 1;
    const char* env = std::getenv("PSX_FMV_HD_DIR");
    if (env && std::strcmp(env, "0") == 0)
        return;
    std::string root;
    // An empty variable counts as unset and falls through to the default folder.
    if (env && *env) {
        root = env;
    } else {
        const char* base = host_sdl_base_path();
        if (!base || !*base)
            return;
        root = std::string(base) + "fmv_hd";
    }
    if (root.size() > 1023)
        return;
    if (root.back() != '/')
        root += '/';
    std::string list, why;
    const std::string list_path = root + "liste.txt";
    const HostUserFile r = host_user_file_read_text(list_path.c_str(), 1u << 20, list, why);
    if (r != HostUserFile::Ok) {
        if (r == HostUserFile::Refused)
            std::printf("tarnwheel: HD video: %s\n", why.c_str());
        return;
    }
    for (const std::string& name : fmv_hd_list_names(list, kMaxMovies))
        load_movie(root, name);
    if (!s_nmovies)
        return;
    // The -1 keys match no real image. This has to be done before the threads start, as they scan
    // the ring straight away.
    for (Slot& s : s_ring)
        s = Slot{-1, -1, SLOT_FREE, nullptr, 0, 0, 0, 0};
    s_stopping = 0;
    try {
        // The count rises only after a thread has started, so if the constructor throws,
        // stop_workers joins exactly those that run. The movies are then dropped and the feature
        // stays off.
        for (s_nworkers = 0; s_nworkers < kWorkers; ++s_nworkers)
            s_workers[s_nworkers] = std::thread(worker_main);
    } catch (...) {
        stop_workers();
        for (Movie& m : s_movies) {
            m.sigs = {};
            m.frame_lbas = {};
        }
        s_nmovies = 0;
        s_index_bytes = 0;
        return;
    }
    std::printf("tarnwheel: HD video: %d movie(s) from %s\n", s_nmovies, root.c_str());
    std::fflush(stdout);
    s_enabled = 1;
}

// Fills out with sw * sh average brightness values for the rectangle. Pixels are 32-bit with blue
// in the low byte, and stride counts pixels, not bytes.
void signature(const uint32_t* px, int stride, int x0, int y0, int w, int h, int sw, int sh, uint8_t* out)
{
    for (int gy = 0; gy < sh; ++gy) {
        const int ya = y0 + h * gy / sh, yb = y0 + h * (gy + 1) / sh;
        for (int gx = 0; gx < sw; ++gx) {
            // Edges come from the running product, so cells meet without gaps even when the
            // division is uneven: a width of 100 in 16 cells gives edges 0, 6, 12, 18, 25. A
            // rectangle narrower than the grid has empty cells, which become 0.
            const int xa = x0 + w * gx / sw, xb = x0 + w * (gx + 1) / sw;
            uint64_t sum = 0, n = 0;
            for (int y = ya; y < yb; ++y) {
                const uint32_t* row = px + (size_t)y * stride;
                for (int x = xa; x < xb; ++x) {
                    const uint32_t p = row[x];
                    // The weights add up to 256, so the shift brings white back to exactly 255.
                    sum += (77u * ((p >> 16) & 0xFF) + 150u * ((p >> 8) & 0xFF) + 29u * (p & 0xFF)) >> 8;
                    ++n;
                }
            }
            out[gy * sw + gx] = (uint8_t)(n ? sum / n : 0);
        }
    }
}

// Mean absolute difference per cell, rounded down: 10, 20 against 14, 21 gives (4 + 1) / 2 = 2. n
// must be above 0.
uint32_t distance(const uint8_t* a, const uint8_t* b, int n)
{
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += (uint32_t)std::abs((int)a[i] - (int)b[i]);
    return sum / (uint32_t)n;
}

// Makes the next lookup search every movie and copy its image afresh. Each movie keeps its dy, and
// the decoded cache stays.
void reset_tracking()
{
    s_shown_movie = s_shown_frame = -1;
    s_cur_movie = s_cur_src = -1;
    s_cur_since = 0;
}

struct MovieBest {
    // kNone here, with frame -1, means that no frame was compared.
    uint32_t dist;
    int frame, dy;
};

// The movie's nearest frame over [f0, f1) trying `tries` vertical offsets.
MovieBest search_movie(const Movie& m, const uint32_t* px, int src_w, int H, int cw, int f0, int f1, int tries,
                       const FmvHdTimeline& tl, uint8_t* sig)
{
    // Added to the movie's current dy. The first entry is 0, so a single try tests just the offset
    // that matched last.
    static const int kOffsets[7] = {0, -8, 8, -16, 16, -4, 4};
    MovieBest best{kNone, -1, m.dy};
    const FmvHdIndexHeader& h = m.h;
    const int sw = (int)h.sig_w, sh = (int)h.sig_h, cells = sw * sh;
    // A zero display size in the index means the picture was measured against the frame as it is
    // passed in.
    const int64_t dw = h.disp_w ? (int64_t)h.disp_w : cw;
    const int64_t dh = h.disp_h ? (int64_t)h.disp_h : H;
    if (dw <= 0 || dh <= 0)
        return best;
    // Scales the picture's width to the frame: 256 of 320 columns in a 1280 wide frame gives 1024,
    // and centred it starts at (1280 - 1024) / 2 = 128.
    int64_t fw = (int64_t)h.src_w * cw / dw;
    if (fw < 1 || fw > cw)
        fw = cw;
    int64_t fh = (int64_t)h.src_h * H / dh;
    if (fh < 1 || fh > H)
        fh = H;
    int64_t x0 = h.off_x == -1 ? (cw - fw) / 2 : (int64_t)h.off_x * cw / dw;
    if (x0 + fw > cw)
        x0 = cw - fw;
    for (int t = 0; t < tries; ++t) {
        const int dy = m.dy + kOffsets[t];
        const int64_t oy = (h.off_y == -1 ? ((int64_t)dh - (int64_t)h.src_h) / 2 : (int64_t)h.off_y) + dy;
        const int64_t y0 = oy * H / dh;
        // An offset that would push the picture out of the frame is left out, not clamped, so
        // signature reads only inside the frame.
        const bool ran = y0 >= 0 && y0 + fh <= H;
        if (ran) {
            signature(px, src_w, (int)x0, (int)y0, (int)fw, (int)fh, sw, sh, sig);
            for (int f = f0; f < f1; ++f) {
                // With frames starting at sectors 100, 110 and 120, a delivered sector of 115
                // leaves only the second. The last frame has no upper end here.
                if (m.bound_stream) {
                    if (tl.delivered_lba < m.frame_lbas[(size_t)f])
                        continue;
                    if ((uint32_t)f + 1 < h.frames && tl.delivered_lba >= m.frame_lbas[(size_t)f + 1])
                        continue;
                }
                const uint32_t d = distance(sig, m.sigs.data() + (size_t)f * cells, cells);
                // Being strict, this keeps the earlier frame, and the earlier offset, on a tie.
                if (d < best.dist) {
                    best.dist = d;
                    best.frame = f;
                    best.dy = dy;
                }
            }
        }
        // When the first offset is this far off, the movie is taken as a different one and the
        // other offsets are saved.
        if (t == 0 && ran && best.dist >= 28)
            break;
        // Close enough that another offset is not worth its cost.
        if (best.dist <= 4)
            break;
    }
    return best;
}

}  // namespace

extern "C" {

int gpu_fmv_hd_lookup(const uint32_t* bgra, int src_w, int src_h, int content_w, const FmvHdTimeline* timeline,
                      FmvHdImage* out)
{
    if (!s_init)
        init();
    if (!s_enabled || !bgra || !out || src_w < 1 || src_h < 1 || src_w > 16384 || src_h > 16384)
        return 0;
    FmvHdTimeline tl{};
    if (timeline)
        tl = *timeline;
    // Worked out before s_last_timeline is overwritten below. The same source frame decoded again
    // restarts its clock.
    const bool new_decode = !s_have_timeline || tl.decode_serial != s_last_timeline.decode_serial;
    // A new epoch or stream, or time running backwards, makes s_cur_since meaningless, so tracking
    // is dropped before it is used.
    if (s_have_timeline &&
        (tl.epoch != s_last_timeline.epoch || tl.stream_generation != s_last_timeline.stream_generation ||
         tl.cycle < s_last_timeline.cycle || tl.frame < s_last_timeline.frame))
        reset_tracking();
    s_last_timeline = tl;
    s_have_timeline = 1;
    ++s_queries;
    s_dbg_best = kNone;
    s_dbg_frame = -1;
    s_dbg_src_w = src_w;
    s_dbg_src_h = src_h;
    // Only the first cw columns are compared when the content is narrower than the frame; src_w
    // stays the row stride.
    const int cw = content_w > 0 && content_w < src_w ? content_w : src_w;

    uint8_t sig[64 * 64];
    int best_movie = -1, best_frame = -1;
    uint32_t best_dist = kNone;
    // The wide search runs only when the tracked movie gave no match.
    for (int pass = 0; pass < 2 && best_movie < 0; ++pass) {
        if (pass == 0 && (s_cur_movie < 0 || s_cur_src < 0))
            continue;
        for (int mi = 0; mi < s_nmovies; ++mi) {
            if (pass == 0 && mi != s_cur_movie)
                continue;
            Movie& m = s_movies[mi];
            if (m.bound_stream && (tl.stream_lba < m.h.stream_lba_lo || tl.stream_lba > m.h.stream_lba_hi))
                continue;
            // sig holds 4096 cells, so a larger grid would overrun it.
            if (m.h.sig_w * m.h.sig_h > 4096)
                continue;
            int f0 = 0, f1 = (int)m.h.frames;
            if (pass == 0) {
                // With frame 50 tracked this searches 47 up to, not including, 67.
                f0 = std::max(0, s_cur_src - 3);
                f1 = std::min((int)m.h.frames, s_cur_src + 17);
            }
            const MovieBest b = search_movie(m, bgra, src_w, src_h, cw, f0, f1, pass == 0 ? 1 : 7, tl, sig);
            // Kept for the debug output even when the match is then rejected.
            if (b.dist < s_dbg_best) {
                s_dbg_best = b.dist;
                s_dbg_frame = b.frame;
            }
            const uint32_t accept = pass == 0 ? 14 : 9;
            if (b.frame >= 0 && b.dist <= accept && b.dist < best_dist) {
                best_dist = b.dist;
                best_movie = mi;
                best_frame = b.frame;
                m.dy = b.dy;
            }
        }
    }
    if (best_movie < 0) {
        ++s_misses;
        reset_tracking();
        return 0;
    }
    // Forgetting the shown image forces a new copy and serial below, even if the same HD image
    // comes up again.
    if (best_movie != s_cur_movie || best_frame != s_cur_src || new_decode) {
        s_cur_movie = best_movie;
        s_cur_src = best_frame;
        s_cur_since = tl.cycle;
        s_shown_movie = s_shown_frame = -1;
    }
    const Movie& m = s_movies[best_movie];
    const int64_t sub = m.h.sub;
    int64_t k = 0;
    if (sub > 1 && m.h.fps_num != 0) {
        const double t = (double)(tl.cycle - s_cur_since) / kGuestHz;
        // With sub 2 at 15 frames a second, 0.04 s gives 0.04 * 15 * 2 = 1.2, so k is 1. Later
        // times stay at the last image, sub - 1, until another frame is matched.
        const double phase = t * m.h.fps_num / (m.h.fps_den ? m.h.fps_den : 1) * (double)sub;
        k = phase >= (double)sub ? sub - 1 : phase > 0 ? (int64_t)std::floor(phase) : 0;
    }
    const int64_t i = (int64_t)best_frame * sub + k;
    const int64_t last = (int64_t)m.h.frames * sub - 1;

    std::unique_lock<std::mutex> lock(s_mutex);
    // Asking again also refreshes the stamps of images already held, so the window ahead outlives
    // older ones. It ends at the movie's last image.
    for (int64_t j = i; j <= std::min(last, i + kAhead - 1); ++j)
        slot_for(best_movie, (int)j, 1);
    Slot* ready = nullptr;
    int ready_index = -1;
    if (Slot* s = slot_for(best_movie, (int)i, 0); s && s->state == SLOT_READY) {
        ready = s;
        ready_index = (int)i;
    }
    // While the wanted image is not decoded, the nearest earlier one stands in, at most two source
    // frames back: for i = 21 and sub 2 that is 20 down to 17.
    for (int64_t j = i - 1; !ready && j >= 0 && j >= i - 2 * sub; --j)
        if (Slot* s = slot_for(best_movie, (int)j, 0); s && s->state == SLOT_READY) {
            ready = s;
            ready_index = (int)j;
        }
    // The frame was recognised but nothing is decoded yet. Tracking and its clock go on, and this
    // is not counted as a miss.
    if (!ready || !ready->rgba)
        return 0;
    if (s_shown_movie != best_movie || s_shown_frame != ready_index) {
        const size_t n = (size_t)ready->w * ready->h * 4;
        try {
            // The buffer only grows, so its size may exceed the picture's; s_shown_w and s_shown_h
            // give the real one.
            if (s_shown.size() < n)
                s_shown.resize(n);
        } catch (...) {
            return 0;
        }
        std::memcpy(s_shown.data(), ready->rgba, n);
        s_shown_movie = best_movie;
        s_shown_frame = ready_index;
        s_shown_w = ready->w;
        s_shown_h = ready->h;
        ++s_shown_serial;
    }
    out->rgba = s_shown.data();
    out->w = s_shown_w;
    out->h = s_shown_h;
    out->serial = s_shown_serial;
    lock.unlock();
    ++s_hd_frames;
    return 1;
}

void gpu_fmv_hd_reset_tracking(void) { reset_tracking(); }

void gpu_fmv_hd_shutdown(void)
{
    s_enabled = 0;
    // The workers must be gone first, since the slots and movies below are cleared without the
    // mutex.
    stop_workers();
    for (Slot& s : s_ring) {
        free_slot(s);
        s = Slot{-1, -1, SLOT_FREE, nullptr, 0, 0, 0, 0};
    }
    for (Movie& m : s_movies) {
        m.sigs = {};
        m.frame_lbas = {};
        m.dy = 0;
    }
    s_nmovies = 0;
    s_shown = {};
    s_shown_w = s_shown_h = 0;
    reset_tracking();
    s_index_bytes = s_decoded_bytes = 0;
    s_clock = 0;
    // Clearing this and s_init lets a later lookup load the pack again. The query, frame and miss
    // counts carry on.
    s_stopping = 0;
    s_init = 0;
    s_have_timeline = 0;
    s_last_timeline = FmvHdTimeline{};
}

// Null pointers are skipped. hd_frames and misses may add up to less than queries, because a
// matched frame without a decoded image is in neither.
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses)
{
    if (hd_frames)
        *hd_frames = s_hd_frames;
    if (queries)
        *queries = s_queries;
    if (misses)
        *misses = s_misses;
}

// Writes the members without enclosing braces, for the caller to place in an object. It reads the
// lookup's state without a lock.
int gpu_fmv_hd_debug_json(char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    const int dy = s_cur_movie >= 0 ? s_movies[s_cur_movie].dy : 0;
    const int n = std::snprintf(
        out, cap,
        "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
        "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
        "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
        "\"decode_serial\":%u",
        s_init, s_enabled, s_nmovies, (unsigned long long)s_queries, (unsigned long long)s_hd_frames,
        (unsigned long long)s_misses, s_dbg_src_w, s_dbg_src_h, s_dbg_best, s_dbg_frame, s_cur_src, dy,
        (unsigned long long)s_last_timeline.cycle, (unsigned long long)s_last_timeline.epoch,
        (unsigned long long)s_last_timeline.stream_generation, s_last_timeline.stream_lba,
        s_last_timeline.delivered_lba, s_last_timeline.decode_serial);
    // snprintf returns the length it wanted, so a cut-off text is reported as what fits: with cap
    // 16 that is 15.
    return n < 0 ? 0 : (size_t)n >= cap ? (int)cap - 1 : n;
}

}  // extern "C"
