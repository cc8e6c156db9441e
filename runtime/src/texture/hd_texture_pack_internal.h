#pragma once
// The record behind HdTexturePack, shared by the hash-list units only.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "texture/hd_texture_pack.h"

namespace hd_pack {

struct Rect {
    uint32_t x, y, width, height;
};

inline bool intersects(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && b.y < a.y + a.height && a.y < b.y + b.height;
}
inline bool contains_point(const Rect& r, uint32_t x, uint32_t y)
{
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}
inline bool empty(const Rect& r) { return r.width == 0 || r.height == 0; }

struct Fragment {
    Rect rect;
    uint32_t source_x, source_y;
};

struct Upload {
    uint64_t serial;
    uint32_t hash;
    uint16_t width, height;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> index_tiles;
};

// Limits of the saved blob; tracking never grows past them, so a reload or
// a state's sidecar never fails for size.
constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxFragments = 0x40000;
constexpr size_t kMaxBlobBytes = 8u << 20;

struct EntryRecord {
    uint32_t texture_hash;
    uint32_t palette_hash;
    std::string replacement_path;
    std::string logical_path;
    bool ambiguous;
};

enum class DecodeState : uint32_t { Queued = 0, Loading = 1, Ready = 2, Failed = 3 };

struct DecodedImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

struct DecodeItem {
    DecodeState state = DecodeState::Queued;
    std::string path;
    std::shared_ptr<const DecodedImage> image;
    size_t bytes = 0;
    uint64_t last_used = 0;
    bool pinned = false;
};

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    size_t budget = 64u << 20;
    size_t used = 0;
    uint64_t tick = 0;
    bool started = false;
    bool stop = false;
};

inline uint64_t make_key(uint32_t texture_hash, uint32_t palette_hash)
{
    return ((uint64_t)texture_hash << 32) | palette_hash;
}

// Wrap-around pieces of a logical rectangle (1, 2 or 4; none for a zero
// side or one past VRAM's size).
void physical_fragments(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::vector<Fragment>& out);
// F minus C, appended to out.
void subtract_fragment(const Fragment& f, const Rect& c, std::vector<Fragment>& out);
Rect fragment_bounds(const std::vector<Fragment>& fragments);

}  // namespace hd_pack

struct HdTexturePack {
    std::string asset_root;
    std::string replacement_root;
    std::unordered_map<uint64_t, hd_pack::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 0;
    size_t replacement_file_count = 0;
    size_t ambiguous_key_count = 0;
    size_t logical_mapping_count = 0;
    uint64_t next_upload_serial = 1;
    // Oldest first; held by pointer so the index and upload_by_serial stay
    // valid while the list changes.
    std::vector<std::unique_ptr<hd_pack::Upload>> uploads;
    std::vector<uint64_t> upload_index[512];
    std::unordered_map<uint64_t, hd_pack::Upload*> upload_by_serial;
    hd_pack::Rect upload_bounds{};
    size_t fragment_total = 0;
    // Indexed uploads whose texture hash the catalogue knows: while 0, no
    // draw can match and matching ends at once.
    size_t indexed_in_pack = 0;
    hd_pack::DecodeCache decode;
};

namespace hd_pack {

void upload_index_add(HdTexturePack* pack, Upload* u);
void upload_index_remove(HdTexturePack* pack, Upload* u);
void upload_index_rebuild(HdTexturePack* pack);
// Replaces the tracked uploads (a loaded blob) and rebuilds the index.
void tracking_replace(HdTexturePack* pack, std::vector<std::unique_ptr<Upload>>&& uploads, uint64_t next_serial);
// Candidate serials for the rectangles, sorted, no duplicates.
void upload_index_collect(const HdTexturePack* pack, const Rect* rects, size_t count, std::vector<uint64_t>& out);

// Stops and joins the decode worker (at destroy).
void decode_stop(HdTexturePack* pack);

}  // namespace hd_pack
