#pragma once
// Rectangle hashes kept while the words under them are unchanged.
//
// The pack's rectangle cache is small and forgets its oldest entry, so a
// frame that draws from more page regions than it holds rehashes every one
// of them on every draw. This memo sits below it: a hash stays good until a
// write reported to the pack touches one of the 16 x 16-word tiles under its
// rectangle. Each write stamps its tiles with a new count; a hash is taken
// only when no tile under it was stamped after the hash was made. The memo
// is direct-mapped, so a colliding rectangle replaces the older one and
// nothing grows. What it answers is what hashing the words again would give,
// as long as every VRAM write is reported, which the rectangle cache relies
// on as well.
#include <algorithm>
#include <cstdint>
#include <memory>

namespace duck_pack {

class HashMemo {
public:
    // A write to words [x, x + w) x [y, y + h) of the 1024 x 512 VRAM (the
    // caller splits wrapping writes).
    void note_write(unsigned x, unsigned y, unsigned w, unsigned h)
    {
        if (!slots_ || w == 0 || h == 0)
            return;
        if (++clock_ == 0) {
            forget();
            return;
        }
        const unsigned x1 = std::min(x + w - 1, 1023u) / kTile, y1 = std::min(y + h - 1, 511u) / kTile;
        for (unsigned ty = y / kTile; ty <= y1; ++ty)
            for (unsigned tx = x / kTile; tx <= x1; ++tx)
                tiles_[ty * kTilesX + tx] = clock_;
    }

    // Every hash is dropped (tracking reset or moved, or a write too large
    // to place).
    void forget()
    {
        if (!slots_)
            return;
        std::fill(slots_.get(), slots_.get() + kSlots, Slot{});
        std::fill(tiles_, tiles_ + kTilesX * kTilesY, 0u);
        clock_ = 1;
    }

    // The hash of rectangle (x, y, w, h) of vram: kept, or made by hash()
    // and kept.
    template <class F>
    uint64_t get(const uint16_t* vram, unsigned x, unsigned y, unsigned w, unsigned h, F hash)
    {
        if (x + w > 1024 || y + h > 512)
            return hash();
        if (!slots_) {
            slots_.reset(new (std::nothrow) Slot[kSlots]());
            if (!slots_)
                return hash();
        }
        const uint64_t key = (uint64_t)x << 48 | (uint64_t)y << 32 | (uint64_t)w << 16 | h;
        uint64_t m = key ^ (uint64_t)(uintptr_t)vram * 0x9E3779B97F4A7C15ull;
        m ^= m >> 29;
        m *= 0xBF58476D1CE4E5B9ull;
        Slot& s = slots_[(m >> 32) & (kSlots - 1)];
        if (s.vram == vram && s.key == key && s.made != 0 && newest_write(x, y, w, h) < s.made)
            return s.hash;
        s.vram = vram;
        s.key = key;
        s.hash = hash();
        s.made = ++clock_;
        if (clock_ == 0) {
            forget();
            return hash();
        }
        return s.hash;
    }

private:
    static constexpr unsigned kTile = 16, kTilesX = 1024 / kTile, kTilesY = 512 / kTile;
    static constexpr size_t kSlots = 16384;

    struct Slot {
        const uint16_t* vram = nullptr;
        uint64_t key = 0;
        uint64_t hash = 0;
        uint32_t made = 0;
    };

    uint32_t newest_write(unsigned x, unsigned y, unsigned w, unsigned h) const
    {
        if (w == 0 || h == 0)
            return UINT32_MAX;
        const unsigned x1 = (x + w - 1) / kTile, y1 = (y + h - 1) / kTile;
        uint32_t newest = 0;
        for (unsigned ty = y / kTile; ty <= y1; ++ty)
            for (unsigned tx = x / kTile; tx <= x1; ++tx)
                newest = std::max(newest, tiles_[ty * kTilesX + tx]);
        return newest;
    }

    std::unique_ptr<Slot[]> slots_;
    uint32_t tiles_[kTilesX * kTilesY] = {};
    uint32_t clock_ = 1;
};

}  // namespace duck_pack
