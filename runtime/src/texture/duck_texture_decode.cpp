// Decoding for the named-replacement pack: one worker thread per pack, at
// below-normal priority, decodes what draws ask for into a cache bounded
// by a byte budget (least recently used out first); a preload on the
// shared pool pins every entry within a cap. A draw never waits: it asks,
// and uses the image once a later draw finds it ready. Pixels leave under
// a lease, so an evicted image stays readable until its lease is released.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/host_user_file.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"
#include "texture/texture_image_decode.h"
#include "texture/texture_pack_preload.h"

namespace {

using duck_pack::Decode;
using duck_pack::DecodeStatus;
using duck_pack::Image;
using duck_pack::Worker;

// When kQueueMax ids are waiting, a request answers 0 without making a record, so a later draw
// simply asks again.
constexpr size_t kQueueMax = 32;
// Counts unpinned records in any state, failed ones included; pinned records are subtracted before
// the comparison.
constexpr size_t kRecordsMax = 512;
constexpr uint64_t kFileMax = 64ull << 20;

// Heap object behind the lease pointer of DuckTexturePixels. Its shared reference keeps the pixels
// alive after the cache has dropped its own.
struct Lease {
    std::shared_ptr<const Image> image;
};

// Ids are entry indexes plus one, so id 1 is entries[0] and 0 means no entry. An ambiguous entry
// is refused, as a preload also skips it.
bool usable_id(const DuckTexturePack* p, uint64_t id)
{
    return p && id != 0 && id <= p->entries.size() && !p->entries[id - 1].ambiguous;
}

// The file's bytes, or nothing (empty, too big, not a regular file); a
// line on stderr says why when it is not simply a file that went away.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> data;
    std::string why;
    const HostUserFile r = host_user_file_read(path.c_str(), kFileMax, data, why);
    if (r != HostUserFile::Ok) {
        if (r == HostUserFile::Refused)
            std::fprintf(stderr, "tarnwheel: texture pack: %s\n", why.c_str());
        // Callers test only for empty data, so bytes read before a failure must not get out.
        data.clear();
    }
    return data;
}

// Null stands for any failure: an unreadable or empty file, or one the decoder rejects under
// budget. Takes no lock, so the worker calls it with its mutex released.
std::shared_ptr<const Image> decode_file(const std::string& path, size_t budget)
{
    const std::vector<uint8_t> data = read_file(path);
    if (data.empty())
        return nullptr;
    DecodedTextureImage img;
    std::string why;
    if (!texture_image_decode(data.data(), data.size(), budget, img, why))
        return nullptr;
    auto out = std::make_shared<Image>();
    out->w = img.width;
    out->h = img.height;
    out->rgba = std::move(img.rgba);
    return out;
}

// A record without an image, such as a queued or failed one, counts as 0 bytes.
size_t bytes_of(const Decode& d)
{
    return d.image ? d.image->rgba.size() : 0;
}

// Call with w.mutex held. Makes room for incoming bytes by dropping the Ready, unpinned image with
// the smallest use, again and again. With budget 100, two images of 40 and incoming 30, the older
// one goes and 40 + 30 fits.
void evict(Worker& w, size_t incoming)
{
    while (w.used + incoming > w.budget) {
        auto victim = w.decoded.end();
        for (auto it = w.decoded.begin(); it != w.decoded.end(); ++it)
            if (it->second.status == DecodeStatus::Ready && !it->second.pinned &&
                (victim == w.decoded.end() || it->second.use < victim->second.use))
                victim = it;
        // Nothing is left to drop, yet the budget may still be exceeded, so a caller that adds an
        // image must check the sum again.
        if (victim == w.decoded.end())
            return;
        // w.used covers unpinned images only, and those are the only ones chosen here, so the
        // subtraction matches what was added.
        w.used -= bytes_of(victim->second);
        ++w.decode_evictions;
        w.decoded.erase(victim);
    }
}

enum : uint8_t { kTaskNone = 0, kTaskLoaded = 1, kTaskFailed = 2, kTaskOverBudget = 3 };

}  // namespace

namespace duck_pack {

// Dumps go before decodes; a stopping worker writes every queued dump and
// drops the queued decodes.
void worker_thread(Worker* w)
{
    // Affects the calling thread, so it has to run here on the worker and not where the thread is
    // created.
    psx_texpreload::lower_thread_priority();
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->wake.wait(lock, [&] { return w->stop || !w->decode_queue.empty() || !w->dump_queue.empty(); });
        if (!w->dump_queue.empty()) {
            const Dump d = std::move(w->dump_queue.front());
            w->dump_queue.pop_front();
            // The dump has left the queue but is not on disk yet. A flush waits for an empty queue
            // and for this flag to clear, or it would return too early.
            w->dump_busy = true;
            // A queue slot is free now, which may be what a waiting enqueue_dump needs.
            w->wake.notify_all();
            lock.unlock();
            write_dump(*w, d);
            lock.lock();
            // Taken off only after the write, because the image occupies memory until then and
            // must count against the queue's byte limit.
            w->dump_bytes -= std::min(w->dump_bytes, d.image ? d.image->rgba.size() : 0);
            w->dump_busy = false;
            w->wake.notify_all();
            continue;
        }
        // Reached only with no dump queued, which is how a stopping worker gets all dumps written
        // first.
        if (w->stop)
            return;
        const uint64_t id = w->decode_queue.front();
        w->decode_queue.pop_front();
        auto it = w->decoded.find(id);
        if (it == w->decoded.end())
            continue;
        // Loading keeps the record in place while the lock is released: both eviction loops and
        // the preload's merge pass it by.
        it->second.status = DecodeStatus::Loading;
        // Path and budget are copied because the map and the budget may change once the lock is
        // released.
        const std::string path = it->second.path;
        const size_t budget = w->budget;
        lock.unlock();
        std::shared_ptr<const Image> img;
        try {
            img = decode_file(path, budget);
        } catch (...) {
            img = nullptr;
        }
        lock.lock();
        // Other threads may have changed the map during the decode, so the earlier iterator is not
        // used again.
        it = w->decoded.find(id);
        if (it == w->decoded.end())
            continue;
        const size_t bytes = img ? img->rgba.size() : 0;
        if (img)
            evict(*w, bytes);
        it = w->decoded.find(id);  // eviction never takes a Loading record; look again all the same
        if (it == w->decoded.end())
            continue;
        // The budget may have been lowered during the decode, or eviction may have found too
        // little to drop, so the sum decides.
        if (img && w->used + bytes <= w->budget) {
            w->used += bytes;
            it->second.image = std::move(img);
            ++w->decoded_images;
            it->second.status = DecodeStatus::Ready;
            it->second.use = ++w->tick;
        } else {
            // The record stays as Failed, so later requests answer -1 at once instead of reading
            // the file again. It goes when the record limit picks it or a preload replaces it.
            it->second.status = DecodeStatus::Failed;
        }
    }
}

}  // namespace duck_pack

extern "C" {

// Returns 1 when the image is ready, 0 when it is pending or there was no room to queue it, and -1
// when it cannot be had.
int duck_texture_pack_request_decode(DuckTexturePack* p, uint64_t id)
{
    if (!usable_id(p, id))
        return -1;
    Worker& w = p->worker;
    try {
        std::lock_guard<std::mutex> g(w.mutex);
        auto it = w.decoded.find(id);
        if (it != w.decoded.end()) {
            // Asking counts as use, so an image that draws keep requesting stays away from the
            // eviction end.
            it->second.use = ++w.tick;
            return it->second.status == DecodeStatus::Ready ? 1 : it->second.status == DecodeStatus::Failed ? -1 : 0;
        }
        // Tested after the lookup, so images pinned by a preload are still served with a budget of
        // zero.
        if (w.budget == 0)
            return -1;
        if (w.decode_queue.size() >= kQueueMax)
            return 0;
        // Failed records hold no bytes and evict() passes them by, so this limit is what bounds
        // them. Queued and Loading records are spared because the worker still expects them.
        if (w.decoded.size() - w.pinned_count >= kRecordsMax) {
            auto victim = w.decoded.end();
            for (auto r = w.decoded.begin(); r != w.decoded.end(); ++r)
                if (!r->second.pinned &&
                    (r->second.status == DecodeStatus::Ready || r->second.status == DecodeStatus::Failed) &&
                    (victim == w.decoded.end() || r->second.use < victim->second.use))
                    victim = r;
            if (victim == w.decoded.end())
                return 0;
            w.used -= bytes_of(victim->second);
            w.decoded.erase(victim);
        }
        // The thread starts with the first decode that needs it; a pack that queues no work has
        // none.
        if (!w.thread.joinable())
            w.thread = std::thread(duck_pack::worker_thread, &w);
        Decode d;
        d.path = p->entries[id - 1].path;
        w.decoded.emplace(id, std::move(d));
        w.decode_queue.push_back(id);
        w.wake.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Returns 1 with a lease in out, 0 while there is nothing to take yet (also for an id that was not
// requested), and -1 on failure. On 0 and -1 a non-null out is left cleared.
int duck_texture_pack_acquire_decoded(DuckTexturePack* p, uint64_t id, DuckTexturePixels* out)
{
    if (out)
        *out = DuckTexturePixels{};
    if (!p || !out)
        return -1;
    Worker& w = p->worker;
    std::lock_guard<std::mutex> g(w.mutex);
    auto it = w.decoded.find(id);
    if (it == w.decoded.end() || it->second.status == DecodeStatus::Queued ||
        it->second.status == DecodeStatus::Loading)
        return 0;
    if (it->second.status == DecodeStatus::Failed || !it->second.image)
        return -1;
    // Non-throwing new, because this function has no try block and is called through a C
    // interface.
    Lease* lease = new (std::nothrow) Lease();
    if (!lease)
        return -1;
    // The lease must own its reference before the raw pixel pointer is handed out; that pointer is
    // valid only as long as the lease.
    lease->image = it->second.image;
    it->second.use = ++w.tick;
    out->rgba = lease->image->rgba.data();
    out->width = lease->image->w;
    out->height = lease->image->h;
    // Bytes per row at four bytes a pixel: 256 pixels give 1024.
    out->stride = lease->image->w * 4;
    out->lease = lease;
    return 1;
}

void duck_texture_pixels_release(DuckTexturePixels* pixels)
{
    if (!pixels)
        return;
    // Deleting null does nothing, and the struct is cleared afterwards, so releasing the same
    // struct twice is harmless. Copies of it share one lease, of which only one may be released.
    delete static_cast<Lease*>(pixels->lease);
    *pixels = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* p, size_t bytes)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> g(p->worker.mutex);
    p->worker.budget = bytes;
    // Trims at once instead of at the next decode. Pinned images are outside this budget and stay.
    evict(p->worker, 0);
}

// Works in three steps: list the unpinned entries under the lock, decode them without it, then
// merge under the lock again. Returns 1 when all requested entries are pinned, 0 when some are
// not, and -1 on error.
int duck_texture_pack_preload(DuckTexturePack* p, size_t max_bytes, uint32_t max_threads, HdTexturePreloadResult* out)
{
    HdTexturePreloadResult r{};
    auto finish = [&](int status) {
        if (out)
            *out = r;
        return status;
    };
    if (out)
        *out = r;
    if (!p)
        return -1;
    Worker& w = p->worker;
    try {
        std::vector<uint64_t> ids;
        size_t per_image = 0, pinned = 0;
        {
            std::lock_guard<std::mutex> g(w.mutex);
            per_image = w.budget;
            for (const auto& kv : w.decoded)
                if (kv.second.pinned)
                    pinned += bytes_of(kv.second);
            // Images pinned by an earlier preload count towards the cap and the reported bytes, so
            // repeated calls do not add up past max_bytes.
            r.bytes = pinned;
            for (size_t i = 0; i < p->entries.size(); ++i) {
                if (p->entries[i].ambiguous)
                    continue;
                ++r.requested;
                auto it = w.decoded.find(i + 1);
                if (it != w.decoded.end() && it->second.pinned)
                    ++r.loaded;
                else
                    ids.push_back(i + 1);
            }
            // Without this exit, max_bytes - pinned below would wrap around to a huge budget.
            if (pinned > max_bytes) {
                r.failed = r.requested - r.loaded;
                return finish(-1);
            }
        }
        std::vector<std::shared_ptr<const Image>> images(ids.size());
        // One byte per task, so tasks on different threads write to separate elements without a
        // lock.
        std::vector<uint8_t> status(ids.size(), kTaskNone);
        psx_texpreload::Budget budget(max_bytes - pinned);
        const size_t errors = psx_texpreload::run(ids.size(), max_threads, [&](size_t k) {
            // Set first, so a task that throws leaves its entry marked as failed.
            status[k] = kTaskFailed;
            const psx_texpreload::Decoded got = psx_texpreload::decode_reserved(
                read_file(p->entries[ids[k] - 1].path), per_image, budget, [&](DecodedTextureImage&& img) {
                    auto image = std::make_shared<Image>();
                    image->w = img.width;
                    image->h = img.height;
                    image->rgba = std::move(img.rgba);
                    images[k] = std::move(image);
                });
            status[k] = got == psx_texpreload::Decoded::Ok           ? kTaskLoaded
                        : got == psx_texpreload::Decoded::OverBudget ? kTaskOverBudget
                                                                     : kTaskFailed;
        });
        r.worker_errors = (int)errors;
        std::lock_guard<std::mutex> g(w.mutex);
        for (size_t k = 0; k < ids.size(); ++k) {
            if (status[k] == kTaskOverBudget) {
                ++r.over_budget;
                continue;
            }
            if (status[k] != kTaskLoaded || !images[k])
                continue;
            auto it = w.decoded.find(ids[k]);
            // Skips entries the worker is still handling: it would store its own image in the
            // record and add the bytes to w.used, which must not include pinned images.
            if (it != w.decoded.end() && (it->second.pinned || it->second.status == DecodeStatus::Queued ||
                                          it->second.status == DecodeStatus::Loading))
                continue;
            // Read before the record is overwritten. An unpinned image being replaced was counted
            // in w.used and has to come off; the pinned one is not added there.
            const size_t old = it != w.decoded.end() ? bytes_of(it->second) : 0;
            Decode d;
            d.status = DecodeStatus::Ready;
            d.path = p->entries[ids[k] - 1].path;
            d.image = std::move(images[k]);
            d.use = ++w.tick;
            d.pinned = true;
            const size_t bytes = bytes_of(d);
            w.decoded[ids[k]] = std::move(d);
            w.used -= std::min(w.used, old);
            r.bytes += bytes;
            ++w.pinned_count;
            ++r.loaded;
            ++w.decoded_images;
        }
        // Whatever was neither pinned nor over budget: 10 requested, 7 loaded and 1 over budget
        // give 2 failed.
        r.failed = r.requested - r.loaded - r.over_budget;
        return finish(r.loaded == r.requested ? 1 : 0);
    } catch (...) {
        r.failed = r.requested - r.loaded - r.over_budget;
        return finish(-1);
    }
}

}  // extern "C"
