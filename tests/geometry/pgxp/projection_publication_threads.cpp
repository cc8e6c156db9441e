// The projection publication under ThreadSanitizer: the main thread
// publishes a million projections whose three values belong together
// while a reader thread reads; a reader must never see a torn triple, nor a
// value published before the last enable change. Exit 0 when all holds.
#include <atomic>
#include <cstdio>
#include <thread>

#include "geometry/gte_projection_publication.h"

namespace {

bool triple_ok(const GtePostfxProjection& p) { return p.ofx == p.h * 3 + 1 && p.ofy == p.h * 7 + 2; }

}  // namespace

int main()
{
    GteProjectionPublication pub;
    GtePostfxProjection out{};
    if (pub.read(out)) {
        std::puts("read succeeded while disabled");
        return 1;
    }
    pub.enable(true);
    pub.publish(5, 16, 37);
    pub.enable(false);
    pub.enable(true);
    if (pub.read(out)) {
        std::puts("a value from before the enable change was read");
        return 1;
    }

    constexpr int kPublishes = 1000000;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::thread reader([&] {
        GtePostfxProjection p{};
        while (!done.load()) {
            if (pub.read(p)) {
                reads.fetch_add(1, std::memory_order_relaxed);
                if (!triple_ok(p))
                    torn.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    for (int i = 1; i <= kPublishes; ++i)
        pub.publish(i, i * 3 + 1, i * 7 + 2);
    done.store(true);
    reader.join();
    if (!pub.read(out) || out.h != kPublishes || !triple_ok(out)) {
        std::puts("the last publication is not what a read returns");
        return 1;
    }
    std::printf("%d publishes, %ld reads, %ld torn\n", kPublishes, reads.load(), torn.load());
    return torn.load() == 0 ? 0 : 1;
}
