#pragma once
// The named pack's bounded caches (rectangle hashes, match results): the
// oldest entry is forgotten first. Every textured draw looks here, often
// missing and replacing the oldest entry, so entries live in one slab linked
// in age order and are found through an open-addressed index: a find is a
// few probes and a put at the limit reuses the evicted node, allocating
// nothing once the slab has grown to the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace duck_pack {

// What a cache entry is looked up by: a VRAM buffer and packed fields.
struct CacheKey {
    const uint16_t* vram;
    uint64_t a, b;
    bool operator==(const CacheKey& o) const { return vram == o.vram && a == o.a && b == o.b; }
};

struct CacheKeyHash {
    // The fields differ in a few bits each (rectangle corners, box limits);
    // a finaliser that mixes every bit into every other keeps the index's
    // runs short.
    size_t operator()(const CacheKey& k) const
    {
        uint64_t h = k.a ^ (uint64_t)(uintptr_t)k.vram * 0x9E3779B97F4A7C15ull ^ k.b * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        return (size_t)(h ^ h >> 31);
    }
};

template <class V>
class FifoCache {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear()
    {
        for (int32_t n = head_; n != kNone;) {
            const int32_t next = nodes_[(size_t)n].next;
            nodes_[(size_t)n].value = V{};
            n = next;
        }
        std::fill(index_.begin(), index_.end(), Slot{});
        head_ = tail_ = kNone;
        size_ = 0;
        free_ = kNone;
        for (size_t i = nodes_.size(); i-- > 0;)
            release(nodes_[i], (int32_t)i);
    }

    const V* find(const CacheKey& k) const { return find(k, CacheKeyHash{}(k)); }

    // find() with the key's CacheKeyHash already made.
    const V* find(const CacheKey& k, size_t h) const
    {
        const int32_t n = lookup(k, h);
        return n == kNone ? nullptr : &nodes_[(size_t)n].value;
    }

    // Adds v as the newest entry (limit 0: nothing is kept) and returns
    // where it is kept, or null. An entry under the same key is replaced.
    const V* put(const CacheKey& k, V v, size_t limit)
    {
        return insert(k, CacheKeyHash{}(k), std::move(v), limit, true);
    }

    // put() for a key the caller has just failed to find, with its hash.
    const V* put_absent(const CacheKey& k, size_t h, V v, size_t limit)
    {
        return insert(k, h, std::move(v), limit, false);
    }

    template <class F>
    bool any(F f) const
    {
        for (int32_t n = head_; n != kNone; n = nodes_[(size_t)n].next)
            if (f(nodes_[(size_t)n].value))
                return true;
        return false;
    }

    template <class F>
    void erase_if(F f)
    {
        for (int32_t n = head_; n != kNone;) {
            const int32_t next = nodes_[(size_t)n].next;
            if (f(nodes_[(size_t)n].value)) {
                drop(n);
                nodes_[(size_t)n].value = V{};
            }
            n = next;
        }
    }

private:
    static constexpr int32_t kNone = -1;

    struct Node {
        CacheKey key{};
        V value{};
        size_t hash = 0;
        int32_t prev = kNone, next = kNone;
        uint32_t slot = 0;  // where the index holds it
    };

    // An index slot: the node and a tag of its hash, so that a probe past
    // other keys does not have to read their nodes.
    struct Slot {
        int32_t node = kNone;
        uint32_t tag = 0;
    };

    static uint32_t tag_of(size_t h) { return (uint32_t)h; }

    const V* insert(const CacheKey& k, size_t h, V v, size_t limit, bool may_exist)
    {
        if (limit == 0)
            return nullptr;
        if (nodes_.size() < limit)
            grow(limit);
        if (may_exist)
            if (const int32_t old = lookup(k, h); old != kNone)
                drop(old);
        while (size_ >= limit)
            drop(head_);
        const int32_t n = free_;
        Node& node = nodes_[(size_t)n];
        free_ = node.next;
        node.key = k;
        node.value = std::move(v);
        node.hash = h;
        node.prev = tail_;
        node.next = kNone;
        if (tail_ != kNone)
            nodes_[(size_t)tail_].next = n;
        else
            head_ = n;
        tail_ = n;
        ++size_;
        place(n, h);
        return &node.value;
    }

    size_t home(size_t h) const { return h >> shift_; }

    void place(int32_t n, size_t h)
    {
        size_t i = home(h);
        while (index_[i].node != kNone)
            i = (i + 1) & mask();
        index_[i] = Slot{n, tag_of(h)};
        nodes_[(size_t)n].slot = (uint32_t)i;
    }

    size_t mask() const { return index_.size() - 1; }

    int32_t lookup(const CacheKey& k, size_t h) const
    {
        if (size_ == 0)
            return kNone;
        const uint32_t tag = tag_of(h);
        for (size_t i = home(h);; i = (i + 1) & mask()) {
            const Slot slot = index_[i];
            if (slot.node == kNone)
                return kNone;
            if (slot.tag == tag) {
                const Node& node = nodes_[(size_t)slot.node];
                if (node.hash == h && node.key == k)
                    return slot.node;
            }
        }
    }

    void release(Node& node, int32_t n)
    {
        node.prev = kNone;
        node.next = free_;
        free_ = n;
    }

    // Takes node n out of the index (shifting later probes back so that no
    // chain is broken) and out of the age list, onto the free list.
    void drop(int32_t n)
    {
        Node& node = nodes_[(size_t)n];
        size_t i = node.slot;
        for (size_t j = (i + 1) & mask(); index_[j].node != kNone; j = (j + 1) & mask()) {
            Node& moved = nodes_[(size_t)index_[j].node];
            if (((j - home(moved.hash)) & mask()) >= ((j - i) & mask())) {
                index_[i] = index_[j];
                moved.slot = (uint32_t)i;
                i = j;
            }
        }
        index_[i] = Slot{};
        if (node.prev != kNone)
            nodes_[(size_t)node.prev].next = node.next;
        else
            head_ = node.next;
        if (node.next != kNone)
            nodes_[(size_t)node.next].prev = node.prev;
        else
            tail_ = node.prev;
        --size_;
        release(node, n);
    }

    // Room for limit entries, with an index at most an eighth full: under
    // steady eviction every drop shifts back the rest of its run, and short
    // runs make both that and the misses cheap.
    void grow(size_t limit)
    {
        const size_t old = nodes_.size();
        nodes_.resize(limit);
        for (size_t i = limit; i-- > old;)
            release(nodes_[i], (int32_t)i);
        size_t slots = 16;
        unsigned bits = 4;
        while (slots < 8 * limit) {
            slots *= 2;
            ++bits;
        }
        shift_ = 64 - bits;
        index_.assign(slots, Slot{});
        for (int32_t n = head_; n != kNone; n = nodes_[(size_t)n].next)
            place(n, nodes_[(size_t)n].hash);
    }

    std::vector<Node> nodes_;
    std::vector<Slot> index_;
    int32_t head_ = kNone, tail_ = kNone, free_ = kNone;
    size_t size_ = 0;
    unsigned shift_ = 60;
};

}  // namespace duck_pack
