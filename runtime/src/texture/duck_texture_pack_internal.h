#pragma once
// The named-replacement pack record, shared by the units that work on it
// (creation and configuration now; tracking, matching, decoding and dumps
// keep their state here too).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "texture/duck_texture_fifo_cache.h"
#include "texture/duck_texture_hash_memo.h"
#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/hd_texture_pack.h"

namespace duck_pack {

constexpr size_t kMaxSnapshots = 64u << 20;
constexpr size_t kDefaultBudget = 64u << 20;
constexpr size_t kMaxEntries = 262144;
constexpr size_t kMaxFiles = 262144;
constexpr size_t kMaxScanned = 0x100000;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxConfigBytes = 1u << 20;
constexpr size_t kMaxConfigLine = 4096;
constexpr size_t kMaxDiagnostic = 2048;
constexpr size_t kMaxRectCache = 4096;

struct Entry {
    DuckTextureKey key;
    std::string path;
    bool ambiguous;
};

// Texture-page entries that share one region (texels and rows).
struct PageGroup {
    Rect texels;
    std::unordered_map<uint64_t, std::vector<size_t>> hashes;
};

// offset_x, offset_y, width, height in 16 bits each, high to low.
inline uint64_t page_key(const DuckTextureKey& k)
{
    return (uint64_t)k.offset_x << 48 | (uint64_t)k.offset_y << 32 | (uint64_t)k.width << 16 | k.height;
}

constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxSources = 8192;

// What one draw sampled from a source (recorded by the dumper).
struct Observation {
    Rect used;  // source-local words
    uint16_t palette[256];
    uint64_t palette_hash;
    uint16_t palette_size;
    uint16_t clut_x, clut_y, page_x, page_y;
    uint8_t depth;
    bool semi;
};

// One snapshot of VRAM words, shared by the uploads and pages cut from it.
struct Source {
    Rect rect{};
    uint64_t hash = 0;
    std::vector<uint16_t> words;
    std::vector<Observation> records;
    const DuckTexturePack* dump_owner = nullptr;
    uint8_t kind = 0;  // 0 upload, 1 texture page
    bool used = false;
    bool dump_dirty = false;
};

struct Upload {
    std::shared_ptr<Source> source;
    Rect active;  // the part still intact in VRAM
    uint32_t splits;
};

struct PageSource {
    std::shared_ptr<Source> source;
    uint8_t depth;
    uint16_t clut_x, clut_y;
};

struct CopyUpdate {
    Rect original;
    Rect active;
    uint32_t splits;
};

inline bool intersects(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

inline Rect intersection(const Rect& a, const Rect& b)
{
    const unsigned x = a.x > b.x ? a.x : b.x, y = a.y > b.y ? a.y : b.y;
    const unsigned r = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
    const unsigned d = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
    return Rect{x, y, r > x ? r - x : 0, d > y ? d - y : 0};
}

inline bool contains(const Rect& a, const Rect& b)
{
    return b.x >= a.x && b.y >= a.y && b.x + b.width <= a.x + a.width && b.y + b.height <= a.y + a.height;
}

inline Rect united(const Rect& a, const Rect& b)
{
    if (a.width == 0 || a.height == 0)
        return b;
    const unsigned x = a.x < b.x ? a.x : b.x, y = a.y < b.y ? a.y : b.y;
    const unsigned r = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    const unsigned d = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return Rect{x, y, r - x, d - y};
}

// A recent VRAM rectangle hash.
struct RectHash {
    Rect rect;
    uint64_t hash;
    const uint16_t* vram;
};

// A recent match result.
struct MatchCache {
    HdTextureDrawQuery query;
    int st;
    int status;
    std::vector<DuckTextureMatch> results;
};

constexpr size_t kMatchCacheMax = 256;

inline CacheKey rect_key(const uint16_t* vram, const Rect& r)
{
    return CacheKey{vram, (uint64_t)r.x << 48 | (uint64_t)r.y << 32 | (uint64_t)r.width << 16 | r.height, 0};
}

inline CacheKey match_key(const HdTextureDrawQuery& q, int st)
{
    return CacheKey{q.vram,
                    (uint64_t)q.page_x << 48 | (uint64_t)q.page_y << 32 | (uint64_t)q.clut_x << 16 | q.clut_y,
                    (uint64_t)q.depth << 40 | (uint64_t)(st ? 1 : 0) << 32 | (uint64_t)q.u_first << 24 |
                        (uint64_t)q.u_last << 16 | (uint64_t)q.v_first << 8 | q.v_last};
}

enum class DecodeStatus : uint32_t { Queued = 0, Loading = 1, Ready = 2, Failed = 3 };

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
};

struct Decode {
    DecodeStatus status = DecodeStatus::Queued;
    std::string path;
    std::shared_ptr<const Image> image;
    uint64_t use = 0;
    bool pinned = false;
};

// Names already dumped, shared by a pack and its reload successor (whose
// workers both publish into it). A name enters once its file is there;
// until then it is pending, so it is neither queued twice nor lost when
// its write fails.
struct DumpHistory {
    std::mutex mutex;
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
    std::unordered_set<std::string> pending;
};

constexpr size_t kDumpHistoryMax = 8192;

struct Dump {
    std::string name;
    std::filesystem::path path;
    std::shared_ptr<const Image> image;
    std::shared_ptr<DumpHistory> history;
};

// The pack's decode and dump thread and its cache; the mutex guards every
// field.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, Decode> decoded;
    std::deque<uint64_t> decode_queue;
    std::thread thread;
    size_t budget = kDefaultBudget;
    size_t used = 0;
    uint64_t tick = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    size_t pinned_count = 0;
    bool stop = false;
    std::deque<Dump> dump_queue;
    size_t dump_bytes = 0;
    bool dump_busy = false;
    std::string dump_error;
    // Stops the thread; ids still queued are dropped.
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

// Texture-page groups by where they lie in a page: 16 x 16 cells of 16
// texels, each listing the groups that reach into it, so a draw visits only
// the groups near its texels.
// Which uploads (by index, ascending) have their intact part in each
// 64-word x 256-row block of VRAM, so that a draw looks only at the uploads
// near it. scan_all is the plain walk over every upload, kept for tests.
struct UploadGrid {
    static constexpr unsigned kColumns = 16, kRows = 2;
    uint64_t version = ~0ull;
    std::vector<uint32_t> cells[kColumns * kRows];
    std::vector<uint32_t> near;
    bool scan_all = false;
};

struct PageGrid {
    std::vector<const PageGroup*> groups;
    std::vector<Rect> texels;  // each group's, kept here so a draw reads no group node
    // Each group's hashes, sorted, flat: group gi's are [first[gi], first[gi + 1]).
    std::vector<uint32_t> first;
    std::vector<uint64_t> hash;
    std::vector<const std::vector<size_t>*> entries;
    // The groups in each cell, flat: cell c's are cell_groups[cell_first[c] ..
    // cell_first[c + 1]), in group order.
    std::vector<uint32_t> cell_first;
    std::vector<uint32_t> cell_groups;
    std::vector<uint32_t> stamp;
    uint32_t visit = 0;
};

// Builds the grids from page_groups (duck_texture_match.cpp).
void index_page_groups(DuckTexturePack* p);

// The VRAM words a draw's texel box covers; false when the draw has none.
bool query_rect(const HdTextureDrawQuery* q, Rect* out);
// True when an overwrite of t may change a cached match's answer.
bool match_touched(const MatchCache& m, const Rect& t);

// True when name is "replacements" in any letter case.
bool is_replacements_name(const std::string& name);
// The replacements directory of root: root/replacements, or the one
// directory below root whose name is "replacements" in another case.
std::filesystem::path find_replacements(const std::filesystem::path& root);
// Lower-cased extension (with its dot) is one the image decoder reads.
bool image_extension(const std::filesystem::path& p);

}  // namespace duck_pack

struct DuckTexturePack {
    std::string root;
    std::string diagnostic;
    std::string reported_diagnostic;
    std::filesystem::path replacements;
    std::filesystem::path dumps;
    std::vector<duck_pack::Entry> entries;
    std::unordered_map<uint64_t, std::vector<size_t>> uploads_by_hash[3];
    std::map<uint64_t, duck_pack::PageGroup> page_groups[3];
    duck_pack::PageGrid page_grid[3];
    std::unordered_map<std::string, size_t> by_name;
    std::vector<duck_pack::Upload> uploads;
    // Bumped by every change to uploads; the upload grid is made again when
    // it has seen an older one.
    uint64_t uploads_version = 0;
    duck_pack::UploadGrid upload_grid;
    std::vector<duck_pack::PageSource> pages;
    std::deque<std::shared_ptr<duck_pack::Source>> sources;
    std::vector<duck_pack::CopyUpdate> copy_updates;
    duck_pack::Rect copy_destination{};
    bool copy_pending = false;
    duck_pack::FifoCache<duck_pack::RectHash> rect_cache;
    duck_pack::HashMemo hash_memo;
    duck_pack::FifoCache<duck_pack::MatchCache> match_cache;
    DuckTextureConfig config;
    size_t snapshot_bytes = 0;
    size_t palette_records = 0;
    size_t queued_dumps = 0;
    size_t snapshot_budget = duck_pack::kMaxSnapshots;
    size_t rect_cache_limit = 256;
    uint64_t revision = 1;
    std::string lifecycle_error;
    size_t ignored = 0;
    size_t ambiguous = 0;
    bool geometry_limit_reported = false;
    std::shared_ptr<duck_pack::DumpHistory> dump_history = std::make_shared<duck_pack::DumpHistory>();
    unsigned dump_draw_tick = 0;
    std::chrono::steady_clock::time_point next_dump_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t dropped_dumps = 0;
    // Last: it stops its thread before the rest of the pack goes.
    duck_pack::Worker worker;
};

namespace duck_pack {

// Counts a problem that does not stop the pack and keeps its text while
// the diagnostic is short.
void note(DuckTexturePack* p, const std::string& text);
// Indexes a key and its image unless its stem is taken (the earlier entry
// is then marked ambiguous when wanted); throws past the entry limit.
// False when the stem was taken.
bool add_entry(DuckTexturePack* p, const DuckTextureKey& key, const std::filesystem::path& path,
               bool mark_ambiguous);
// True when target, links resolved, lies inside the replacements directory.
bool inside_replacements(const DuckTexturePack* p, const std::filesystem::path& target);
// A snapshot of rect (words) out of the whole VRAM, evicting the oldest
// sources to make room; null when it cannot fit.
std::shared_ptr<Source> capture_source(DuckTexturePack* p, const Rect& rect, const uint16_t* vram, uint8_t kind);
// Hands the dumps observed on s to the dump queue (duck_texture_dump.cpp).
// With keep_observations (a checkpoint) it never waits for queue room: what
// does not fit stays for the next one. Without (the source is leaving), a
// dump that cannot be queued is dropped and counted, so tracking goes on.
// False when a dump could not be queued.
bool finalize_source(DuckTexturePack* p, Source& s, bool keep_observations);
// Writes one queued dump on the worker thread, without the worker's lock.
void write_dump(Worker& w, const Dump& d);
// The worker's loop (duck_texture_decode.cpp).
void worker_thread(Worker* w);
// Reads root/config.yaml into p's options and aliases (duck_texture_config.cpp).
void load_config(DuckTexturePack* p, const std::filesystem::path& root);

}  // namespace duck_pack
