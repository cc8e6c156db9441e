#pragma once
// Ring entries that another thread (the freeze dump's) reads while the
// main thread appends. An entry's first member is its number (Seq: 32 or
// 64 bits). The writer marks the slot torn while it fills it and stores
// the number last; a reader keeps its copy only when the number before and
// after is the one it asked for. Every word moves as an atomic (release
// stores, acquire loads: plain moves on x86), which orders the marks
// around the words without fences, so the two threads never race; counts
// go through ring_seq_count/set.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The words of an entry are reached through these, which may alias it.
typedef uint32_t __attribute__((may_alias)) ring_seq_word;
template <size_t N>
struct ring_seq_num_of;
template <>
struct ring_seq_num_of<4> {
    typedef uint32_t __attribute__((may_alias)) type;
};
template <>
struct ring_seq_num_of<8> {
    typedef uint64_t __attribute__((may_alias)) type;
};
template <class Seq>
using ring_seq_num = typename ring_seq_num_of<sizeof(Seq)>::type;

template <class Seq, class E>
inline void ring_seq_publish(E* slot, const E& v)
{
    static_assert(std::is_trivially_copyable<E>::value && sizeof(E) % 4 == 0 && sizeof(Seq) % 4 == 0, "word layout");
    ring_seq_num<Seq>* s = reinterpret_cast<ring_seq_num<Seq>*>(slot);
    __atomic_store_n(s, (Seq)~(Seq)0, __ATOMIC_RELAXED);
    const ring_seq_word* src = reinterpret_cast<const ring_seq_word*>(&v);
    ring_seq_word* dst = reinterpret_cast<ring_seq_word*>(slot);
    for (size_t i = sizeof(Seq) / 4; i < sizeof(E) / 4; ++i)
        __atomic_store_n(dst + i, src[i], __ATOMIC_RELEASE);
    __atomic_store_n(s, *reinterpret_cast<const ring_seq_num<Seq>*>(&v), __ATOMIC_RELEASE);
}

template <class Seq, class E>
inline bool ring_seq_read(const E* slot, Seq want, E* out)
{
    const ring_seq_num<Seq>* s = reinterpret_cast<const ring_seq_num<Seq>*>(slot);
    if (__atomic_load_n(s, __ATOMIC_ACQUIRE) != want)
        return false;
    const ring_seq_word* src = reinterpret_cast<const ring_seq_word*>(slot);
    ring_seq_word* dst = reinterpret_cast<ring_seq_word*>(out);
    for (size_t i = sizeof(Seq) / 4; i < sizeof(E) / 4; ++i)
        dst[i] = __atomic_load_n(src + i, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(s, __ATOMIC_RELAXED) != want)
        return false;
    *reinterpret_cast<ring_seq_num<Seq>*>(out) = want;
    return true;
}

inline uint64_t ring_seq_count(const uint64_t* c) { return __atomic_load_n(c, __ATOMIC_ACQUIRE); }
inline void ring_seq_set(uint64_t* c, uint64_t v) { __atomic_store_n(c, v, __ATOMIC_RELEASE); }

// The numbers a section of at most max entries covers, oldest first:
// [*first, total), none kept below total - cap.
inline void ring_seq_window(uint64_t total, uint64_t cap, uint32_t max, uint64_t* first)
{
    const uint64_t oldest = total > cap ? total - cap : 0;
    const uint64_t want = total > max ? total - max : 0;
    *first = want < oldest ? oldest : want;
}
