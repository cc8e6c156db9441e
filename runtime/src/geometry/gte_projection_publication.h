#pragma once
// The current projection (H and the screen offset) for the OpenGL
// post-effect pass, which may run on the render thread: a single-writer
// sequence lock. The GTE publishes from the main thread; a reader retries
// while a write is in flight and never returns values published before
// the last enable change.
#include <atomic>
#include <cstdint>

struct GtePostfxProjection {
    int32_t h;
    int32_t ofx;
    int32_t ofy;
};

class GteProjectionPublication {
public:
    void enable(bool on)
    {
        uint32_t c = control.load();
        for (;;) {
            if ((c & 1u) == (on ? 1u : 0u))
                return;
            const uint32_t next = ((c + 2) & ~1u) | (on ? 1u : 0u);
            if (control.compare_exchange_weak(c, next))
                return;
        }
    }

    void publish(int32_t h_, int32_t x_, int32_t y_)
    {
        const uint32_t c = control.load(std::memory_order_relaxed);
        if (!(c & 1u))
            return;
        if (c == seen && h_ == cached.h && x_ == cached.ofx && y_ == cached.ofy)
            return;
        version.fetch_add(1);
        h.store(h_);
        x.store(x_);
        y.store(y_);
        published.store(c);
        version.fetch_add(1);
        seen = c;
        cached = {h_, x_, y_};
    }

    bool read(GtePostfxProjection& out) const
    {
        const uint32_t c = control.load();
        if (!(c & 1u))
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint32_t v = version.load();
            if (v & 1u)
                continue;
            const uint32_t p = published.load();
            const GtePostfxProjection r{h.load(), x.load(), y.load()};
            if (version.load() == v && p == c && control.load() == c) {
                out = r;
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<uint32_t> control{0};
    std::atomic<uint32_t> version{0};
    std::atomic<uint32_t> published{0};
    std::atomic<int32_t> h{0}, x{0}, y{0};
    uint32_t seen = 0;
    GtePostfxProjection cached{};
};

extern "C" {
void gte_postfx_projection_enable(int enabled);
int gte_postfx_projection_read(GtePostfxProjection* out);
}
