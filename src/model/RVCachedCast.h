#pragma once

// A dynamic_cast whose answer is kept for each kind of object it has seen. The answer of a cast
// depends only on the object's most derived type and on which base subobject the pointer points
// to, so once the cast has been made for one object, every other object of that type and position
// gets the same answer: the offset from the whole object to the target, or none. The hot loops
// over a portfolio's transactions (a few kinds, repeated a hundred thousand times) then pay a
// couple of loads and a short scan instead of a walk of the class hierarchy each time.
//
// Each thread keeps its own few entries per pair of types; a kind not kept is cast as usual.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace rv::detail {

struct CachedCastEntry
{
    const std::type_info *type = nullptr;
    std::ptrdiff_t fromOffset = 0; // where the pointer cast from sits in the whole object
    std::ptrdiff_t toOffset = 0; // where the answer sits in the whole object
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
    const std::type_info *type = &typeid(*source);
    auto *whole = static_cast<char *>(dynamic_cast<void *>(source));
    const std::ptrdiff_t fromOffset = reinterpret_cast<char *>(source) - whole;
    for (const rv::detail::CachedCastEntry &entry : entries) {
        if (entry.type == type && entry.fromOffset == fromOffset)
            return entry.found ? reinterpret_cast<Target *>(whole + entry.toOffset) : nullptr;
        if (!entry.type)
            break;
    }
    Target *cast = dynamic_cast<Target *>(source);
    rv::detail::CachedCastEntry &slot = entries[next];
    next = (next + 1) % Slots;
    slot.type = type;
    slot.fromOffset = fromOffset;
    slot.found = cast != nullptr;
    slot.toOffset = cast ? reinterpret_cast<char *>(cast) - whole : 0;
    return cast;
}
