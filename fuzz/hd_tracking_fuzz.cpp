// The hash-list tracking blob reader. Any input either is refused, leaving
// the pack's tracking exactly as it was, or is accepted and then saves back
// to the same bytes; the check and the load always agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "texture/hd_texture_pack.h"

namespace {

HdTexturePack* the_pack()
{
    static HdTexturePack* pack = [] {
        char dir[] = "/tmp/hd_tracking_fuzz_XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        const std::string file = std::string(dir) + "/1-1.png";
        if (FILE* f = std::fopen(file.c_str(), "wb"))
            std::fclose(f);
        HdTexturePack* p = nullptr;
        if (!hd_texture_pack_create(dir, &p, nullptr, 0))
            std::abort();
        std::filesystem::remove_all(dir);
        return p;
    }();
    return pack;
}

struct Saved {
    uint8_t* data = nullptr;
    size_t size = 0;
    explicit Saved(const HdTexturePack* p)
    {
        if (!hd_texture_pack_tracking_state_save(p, &data, &size))
            std::abort();
    }
    ~Saved() { std::free(data); }
    bool same(const uint8_t* d, size_t n) const { return n == size && std::memcmp(d, data, n) == 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HdTexturePack* pack = the_pack();
    // The same state before every input: next serial 5, nothing tracked.
    static const uint8_t start[24] = {0x48, 0x44, 0x54, 0x31, 1, 0, 0, 0, 5};
    if (!hd_texture_pack_tracking_state_load(pack, start, sizeof start))
        std::abort();
    static const uint16_t w[800] = {1, 2, 3, 4};
    hd_texture_pack_track_upload(pack, 10, 10, 2, 2, w, 4, nullptr);
    const Saved before(pack);
    const int checked = hd_texture_pack_tracking_state_check(data, size);
    const int loaded = hd_texture_pack_tracking_state_load(pack, data, size);
    if (checked != loaded)
        std::abort();
    const Saved after(pack);
    if (loaded ? !after.same(data, size) : !after.same(before.data, before.size))
        std::abort();
    if (loaded) {
        // The loaded tracking must stay workable: another upload, a save, a
        // write over everything.
        hd_texture_pack_track_upload(pack, 1000, 500, 40, 20, w, 4 * 200, nullptr);
        const Saved again(pack);
        hd_texture_pack_invalidate(pack, 0, 0, 1024, 512);
        if (hd_texture_pack_tracking_upload_count(pack) != 0)
            std::abort();
    }
    return 0;
}
