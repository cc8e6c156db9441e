// One list of fields serves both directions of a snapshot copy: a unit
// names each (live, saved) pair once in a visitor, and capture and apply
// walk the same list, so a field cannot be saved and then forgotten on load.
#pragma once

#include <cstring>
#include <type_traits>

template <class D, class S>
inline void sio_field_copy(D& d, const S& s)
{
    if constexpr (std::is_array_v<D>) {
        static_assert(std::is_same_v<D, S>, "array fields copy only between equal arrays");
        std::memcpy(d, s, sizeof d);
    } else {
        d = static_cast<D>(s);
    }
}

// Visitors for a fields(live, saved, visit) walk.
struct SioToSaved {
    template <class L, class S>
    void operator()(const L& live, S& saved) const { sio_field_copy(saved, live); }
};
struct SioFromSaved {
    template <class L, class S>
    void operator()(L& live, const S& saved) const { sio_field_copy(live, saved); }
};
