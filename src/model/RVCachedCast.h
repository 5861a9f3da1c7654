#pragma once

// A dynamic_cast whose answer is kept for each kind of object it has seen. The answer of a cast
// depends only on the object's most derived type and on which base subobject the pointer points
// to, and both are told by the subobject's virtual table: every subobject of a polymorphic class
// starts with a pointer to a table of its own position in its own most derived type (its distance
// to the whole object is in it), so two pointers with the same table need the same adjustment,
// or none. The hot loops over a portfolio's transactions (a few kinds, repeated a hundred thousand
// times) then pay one load and a short scan instead of a walk of the class hierarchy each time.
//
// Each thread keeps its own few entries per pair of types; a kind not kept is cast as usual.

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace rv::detail {

struct CachedCastEntry
{
    const void *table = nullptr; // the virtual table of the subobject cast from
    std::ptrdiff_t delta = 0; // from the pointer cast from to the answer
    bool found = false;
};

} // namespace rv::detail

template <class To, class From>
To *RVCachedCast(From *object)
{
    static_assert(std::is_polymorphic_v<From>);
    using Target = std::remove_cv_t<To>;
    using Source = std::remove_cv_t<From>;
    if (!object)
        return nullptr;
    constexpr std::size_t Slots = 8;
    thread_local constinit std::array<rv::detail::CachedCastEntry, Slots> entries{};
    thread_local constinit std::size_t next = 0;

    auto *source = const_cast<Source *>(object);
    // The subobject's table pointer, read as the bytes it is (a polymorphic object starts with it).
    const void *table = nullptr;
    std::memcpy(&table, static_cast<const void *>(source), sizeof table);
    for (const rv::detail::CachedCastEntry &entry : entries) {
        if (entry.table == table)
            return entry.found ? reinterpret_cast<Target *>(reinterpret_cast<char *>(source) + entry.delta) : nullptr;
        if (!entry.table)
            break;
    }
    Target *cast = dynamic_cast<Target *>(source);
    rv::detail::CachedCastEntry &slot = entries[next];
    next = (next + 1) % Slots;
    slot.table = table;
    slot.found = cast != nullptr;
    slot.delta = cast ? reinterpret_cast<char *>(cast) - reinterpret_cast<char *>(source) : 0;
    return cast;
}
