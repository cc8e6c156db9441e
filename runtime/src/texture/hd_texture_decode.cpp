// Hash-list decode cache and preload.
//
// Draws never wait for a file: a request only queues the key (at most 32
// waiting), one worker per pack, at below-normal priority, reads and
// decodes queued images one at a time, and an acquisition leases the
// decoded pixels without copying them. Unpinned images stay within a byte
// budget (64 MiB by default), the least recently used leaving first; a
// lease keeps its pixels alive after they leave the cache. The worker
// probes each header against the limits of texture_image_decode and the
// budget before any pixel memory is allocated. A preload decodes every
// non-ambiguous entry on the preload pool within a shared byte cap and
// pins the results, which are then never evicted. A failed image stays
// failed for the life of the pack.
#include <cstdio>
#include <cstring>
#include <new>

#include "host/host_user_file.h"
#include "texture/hd_texture_pack_internal.h"
#include "texture/texture_image_decode.h"
#include "texture/texture_pack_preload.h"

using namespace hd_pack;

namespace {

// Turns pack entries into RGBA pixels that draws borrow through leases. A request files an item
// and queues its key, the worker takes that item through Loading to Ready or Failed, and an
// acquisition hands out the pixels once they are Ready but never starts a load itself. Preload
// fills the same item map by a second route and marks its results pinned. The DecodeCache mutex
// guards items, queue and byte counts; it is released while files are read and decoded, so items
// must be looked up again once it is retaken.
constexpr size_t kQueueCap = 32;
// 64u << 20 is 67108864 bytes: the limit on one encoded file as read, separate from the budget
// that bounds decoded pixels.
constexpr uint64_t kFileMax = 64u << 20;

// Holds a shared reference to the image, so eviction can drop the cache's own reference while a
// draw still reads the pixels.
struct PixelLease {
    std::shared_ptr<const DecodedImage> image;
};

// Released leases kept per thread for the next acquisition, so a draw
// served from the cache allocates nothing. A lease may outlive its pack,
// so the pool belongs to the thread, not to the cache.
struct LeasePool {
    // Entries below count are owned by the pool; the slots above it are uninitialised and must not
    // be read or deleted.
    PixelLease* free[64];
    int count = 0;
    ~LeasePool()
    {
        while (count)
            delete free[--count];
    }
};
thread_local LeasePool t_lease_pool;

// Takes the image by value and moves it into a pooled or new lease. Returns null when the pool is
// empty and allocation fails.
PixelLease* lease_new(std::shared_ptr<const DecodedImage> image)
{
    LeasePool& pool = t_lease_pool;
    if (pool.count) {
        PixelLease* l = pool.free[--pool.count];
        l->image = std::move(image);
        return l;
    }
    return new (std::nothrow) PixelLease{std::move(image)};
}

void lease_free(PixelLease* l)
{
    if (!l)
        return;
    // The image reference goes before the lease is pooled; otherwise an idle lease would keep
    // evicted pixels in memory. The lease joins the pool of the releasing thread, which need not
    // be the one that acquired it.
    l->image.reset();
    LeasePool& pool = t_lease_pool;
    if (pool.count < 64)
        pool.free[pool.count++] = l;
    else
        delete l;
}

// Null means the pack cannot serve this key, either because it is not listed or because its entry
// is ambiguous.
const EntryRecord* usable_entry(const HdTexturePack* pack, uint64_t key)
{
    auto it = pack->entries.find(key);
    return it == pack->entries.end() || it->second.ambiguous ? nullptr : &it->second;
}

// The file's bytes, or nothing (a line on stderr says why when it is not
// simply a file that went away).
std::vector<uint8_t> read_image_file(const std::string& path)
{
    std::vector<uint8_t> data;
    std::string why;
    if (host_user_file_read(path.c_str(), kFileMax, data, why) != HostUserFile::Ok) {
        std::fprintf(stderr, "tarnwheel: texture pack: %s\n", why.c_str());
        data.clear();
    }
    return data;
}

std::shared_ptr<DecodedImage> decode_file(const std::string& path, size_t budget, std::string& why)
{
    const std::vector<uint8_t> data = read_image_file(path);
    // An unreadable file and an empty one both end here with why left empty, so the worker prints
    // no second line; a reason from the decoder does reach the caller through why.
    if (data.empty())
        return nullptr;
    DecodedTextureImage img;
    if (!texture_image_decode(data.data(), data.size(), budget, img, why))
        return nullptr;
    auto out = std::make_shared<DecodedImage>();
    out->width = img.width;
    out->height = img.height;
    out->rgba = std::move(img.rgba);
    return out;
}

// Makes room for incoming bytes by dropping the oldest unpinned Ready items. With a budget of 64
// MiB, 60 used and 8 incoming, 68 exceeds 64, so items leave until at most 56 remain in use. It
// may return with too little room when no victim is left, so a caller adding bytes must check
// again. The mutex must be held.
void evict_decode_cache(DecodeCache& d, size_t incoming)
{
    while (d.used + incoming > d.budget) {
        auto victim = d.items.end();
        for (auto it = d.items.begin(); it != d.items.end(); ++it)
            if (it->second.state == DecodeState::Ready && !it->second.pinned &&
                (victim == d.items.end() || it->second.last_used < victim->second.last_used))
                victim = it;
        if (victim == d.items.end())
            return;
        d.used -= victim->second.bytes;
        d.items.erase(victim);
    }
}

void decode_worker(HdTexturePack* pack)
{
    psx_texpreload::lower_thread_priority();
    DecodeCache& d = pack->decode;
    std::unique_lock<std::mutex> lock(d.mutex);
    for (;;) {
        d.wake.wait(lock, [&] { return d.stop || !d.queue.empty(); });
        // Stop is tested before the queue, so shutdown abandons keys still waiting.
        if (d.stop)
            return;
        const uint64_t key = d.queue.front();
        d.queue.pop_front();
        auto it = d.items.find(key);
        if (it == d.items.end())
            continue;
        // Loading shields the item while the lock is down: eviction takes only Ready items, and
        // preload skips Loading ones.
        it->second.state = DecodeState::Loading;
        // Path and budget are copied because neither may be read from the cache once the lock is
        // released.
        const std::string path = it->second.path;
        const size_t budget = d.budget;
        lock.unlock();
        std::shared_ptr<DecodedImage> img;
        std::string why;
        // An exception leaving the thread function would end the process, so a throw during
        // decoding counts as a failed image.
        try {
            img = decode_file(path, budget, why);
        } catch (...) {
            img = nullptr;
        }
        if (!img && !why.empty())
            std::fprintf(stderr, "tarnwheel: texture pack: %s: %s\n", path.c_str(), why.c_str());
        lock.lock();
        it = d.items.find(key);
        if (it == d.items.end())
            continue;
        const size_t bytes = img ? img->rgba.size() : 0;
        // The budget may have shrunk during the decode. Testing the size before evicting keeps an
        // image that can never fit from emptying the cache first.
        if (!img || bytes > d.budget) {
            it->second.state = DecodeState::Failed;
            continue;
        }
        evict_decode_cache(d, bytes);
        it = d.items.find(key);  // eviction never takes a Loading item, but look again
        if (it == d.items.end())
            continue;
        if (d.used + bytes > d.budget) {
            it->second.state = DecodeState::Failed;
            continue;
        }
        it->second.image = std::move(img);
        it->second.bytes = bytes;
        it->second.last_used = ++d.tick;
        it->second.state = DecodeState::Ready;
        d.used += bytes;
    }
}

enum : uint8_t { kTaskFailed = 0, kTaskOverBudget = 1, kTaskDecoded = 2 };

}  // namespace

namespace hd_pack {

// Blocks until the worker has finished any decode in progress. The caller must not hold the cache
// mutex, which the worker needs in order to exit.
void decode_stop(HdTexturePack* pack)
{
    DecodeCache& d = pack->decode;
    {
        // Setting the flag under the mutex prevents a lost wakeup between the worker's test of the
        // condition and its sleep.
        std::lock_guard<std::mutex> g(d.mutex);
        d.stop = true;
    }
    d.wake.notify_all();
    if (d.worker.joinable())
        d.worker.join();
}

}  // namespace hd_pack

// Returns 1 when the pixels are ready, 0 when the caller should ask again later, and -1 when this
// key will not be served as things stand. An existing item is never queued twice; an evicted one
// has no item left, so the next request queues it afresh.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash)
{
    if (!pack)
        return -1;
    const uint64_t key = make_key(texture_hash, palette_hash);
    const EntryRecord* e = usable_entry(pack, key);
    if (!e)
        return -1;
    DecodeCache& d = pack->decode;
    std::lock_guard<std::mutex> g(d.mutex);
    auto it = d.items.find(key);
    if (it == d.items.end()) {
        if (d.budget == 0)
            return -1;
        // A full queue records nothing: with 32 keys waiting, the 33rd gets 0 and enters only if a
        // later draw asks again.
        if (d.queue.size() >= kQueueCap)
            return 0;
        DecodeItem item;
        item.path = e->replacement_path;
        d.items.emplace(key, std::move(item));
        d.queue.push_back(key);
        if (!d.started) {
            try {
                // The thread starts while this function holds the mutex, so the worker cannot look
                // at the queue until the request returns.
                d.worker = std::thread(decode_worker, pack);
                d.started = true;
            } catch (...) {
                // Without a worker the item waits; the next request tries again.
                d.items.erase(key);
                // Item and queue entry are undone together; an item left behind would make later
                // requests return 0 without trying to start a worker.
                d.queue.pop_back();
                return 0;
            }
        }
        d.wake.notify_one();
        return 0;
    }
    switch (it->second.state) {
    case DecodeState::Ready:
        it->second.last_used = ++d.tick;
        return 1;
    case DecodeState::Failed:
        return -1;
    default:
        return 0;
    }
}

// Returns 1 with a lease the caller must release, 0 when nothing is ready, or -1 on failure. A key
// that was never requested also gives 0, even if the pack does not list it.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                    HdTexturePixels* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    if (!pack || !out)
        return -1;
    DecodeCache& d = pack->decode;
    std::lock_guard<std::mutex> g(d.mutex);
    auto it = d.items.find(make_key(texture_hash, palette_hash));
    if (it == d.items.end())
        return 0;
    if (it->second.state == DecodeState::Failed)
        return -1;
    if (it->second.state != DecodeState::Ready || !it->second.image)
        return 0;
    PixelLease* lease = lease_new(it->second.image);
    if (!lease)
        return -1;
    it->second.last_used = ++d.tick;
    const DecodedImage& im = *it->second.image;
    out->rgba = im.rgba.data();
    out->width = im.width;
    out->height = im.height;
    // Rows are tightly packed at four bytes a pixel, so a width of 256 gives a stride of 1024.
    out->stride = im.width * 4;
    out->lease = lease;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels)
{
    if (!pixels)
        return;
    lease_free(static_cast<PixelLease*>(pixels->lease));
    // Clearing the struct makes a second release of it harmless, since the lease is then null.
    // Copies of the struct share one lease, so only one of them may be released.
    std::memset(pixels, 0, sizeof *pixels);
}

// Lowering the budget evicts at once. Zero drops the unpinned Ready images and makes requests for
// new keys return -1, while pinned images stay available.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, size_t budget_bytes)
{
    if (!pack)
        return;
    std::lock_guard<std::mutex> g(pack->decode.mutex);
    pack->decode.budget = budget_bytes;
    evict_decode_cache(pack->decode, 0);
}

// Returns 1 when all requested entries are pinned, 0 when some are not, and -1 without a pack,
// when the pinned images already exceed max_bytes, or on an exception. The counts reach out in
// each case.
int hd_texture_pack_preload(HdTexturePack* pack, size_t max_bytes, uint32_t max_threads, HdTexturePreloadResult* out)
{
    HdTexturePreloadResult r{};
    auto finish = [&](int status) {
        if (out)
            *out = r;
        return status;
    };
    if (!pack)
        return finish(-1);
    try {
        DecodeCache& d = pack->decode;
        struct Work {
            uint64_t key;
            std::string path;
        };
        std::vector<Work> work;
        size_t per_image = 0, pinned_bytes = 0;
        {
            std::lock_guard<std::mutex> g(d.mutex);
            per_image = d.budget;
            for (const auto& kv : d.items)
                if (kv.second.pinned)
                    pinned_bytes += kv.second.bytes;
            r.bytes = pinned_bytes;
            for (const auto& kv : pack->entries) {
                if (kv.second.ambiguous)
                    continue;
                ++r.requested;
                auto it = d.items.find(kv.first);
                if (it != d.items.end() && it->second.pinned)
                    ++r.loaded;
                else
                    work.push_back(Work{kv.first, kv.second.replacement_path});
            }
            // Also protects the unsigned subtraction below from wrapping. With 100 MiB pinned and
            // a cap of 256, the new images share 156.
            if (pinned_bytes > max_bytes) {
                r.failed = r.requested - r.loaded;
                return finish(-1);
            }
        }
        psx_texpreload::Budget budget(max_bytes - pinned_bytes);
        std::vector<uint8_t> status(work.size(), kTaskFailed);
        std::vector<std::shared_ptr<DecodedImage>> images(work.size());
        // Each task writes only its own slots in status and images, so the tasks need no lock
        // between them.
        const size_t errors = psx_texpreload::run(work.size(), max_threads, [&](size_t k) {
            const psx_texpreload::Decoded got = psx_texpreload::decode_reserved(
                read_image_file(work[k].path), per_image, budget, [&](DecodedTextureImage&& img) {
                    auto out_img = std::make_shared<DecodedImage>();
                    out_img->width = img.width;
                    out_img->height = img.height;
                    out_img->rgba = std::move(img.rgba);
                    images[k] = std::move(out_img);
                });
            if (got == psx_texpreload::Decoded::Ok)
                status[k] = kTaskDecoded;
            else if (got == psx_texpreload::Decoded::OverBudget)
                status[k] = kTaskOverBudget;
        });
        r.worker_errors = (int)errors;
        std::lock_guard<std::mutex> g(d.mutex);
        for (size_t k = 0; k < work.size(); ++k) {
            if (status[k] == kTaskOverBudget) {
                ++r.over_budget;
                continue;
            }
            if (status[k] != kTaskDecoded || !images[k])
                continue;
            auto it = d.items.find(work[k].key);
            // Queued and Loading items are left to the worker, which will store its own result;
            // these keys are not counted as loaded here. A Failed item is not skipped, so a
            // successful preload replaces it.
            if (it != d.items.end() && (it->second.pinned || it->second.state == DecodeState::Queued ||
                                        it->second.state == DecodeState::Loading))
                continue;
            // Pinned bytes stay outside used, so an unpinned image about to be replaced gives its
            // bytes back first. Leases on the old image remain valid.
            if (it != d.items.end() && it->second.state == DecodeState::Ready)
                d.used -= it->second.bytes;
            DecodeItem item;
            item.state = DecodeState::Ready;
            item.path = work[k].path;
            item.bytes = images[k]->rgba.size();
            item.image = std::move(images[k]);
            item.last_used = ++d.tick;
            item.pinned = true;
            r.bytes += item.bytes;
            ++r.loaded;
            d.items[work[k].key] = std::move(item);
        }
        // With 10 requested, 3 pinned before, 5 decoded now and 1 over the cap, loaded is 8 and
        // failed is 10 - 8 - 1 = 1.
        r.failed = r.requested - r.loaded - r.over_budget;
        return finish(r.loaded == r.requested ? 1 : 0);
    } catch (...) {
        r.failed = r.requested - r.loaded - r.over_budget;
        return finish(-1);
    }
}
