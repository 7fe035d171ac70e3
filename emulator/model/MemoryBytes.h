// MemoryBytes.h - bytes the interface's memory holds: a vector whose new room is left unfilled (a
// download writes every byte of it as the bytes arrive), and the copy that fills that room.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vuplus {

// std::allocator, except that growing a vector of it leaves trivial elements as they come.
template <class T> struct UnfilledAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U> UnfilledAllocator(const UnfilledAllocator<U> &) noexcept { }

    template <class U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const UnfilledAllocator &, const UnfilledAllocator &) { return true; }
};

using MemoryBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

inline bool operator==(const MemoryBytes &a, const std::vector<uint8_t> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Appends `n` bytes to `memory`, whose capacity must hold them. A large image does not stay in the
// processor's cache anyway: the bytes go to memory without the cache lines being read in first,
// which on a download of many megabytes halves the cost of the copy.
void AppendToMemory(MemoryBytes &memory, const uint8_t *from, size_t n);

// Makes the whole pages of `n` bytes at `memory` present and writable now rather than on first touch
// (where the system can; else they come as they are touched).
void PrepareMemory(uint8_t *memory, size_t n);

} // namespace vuplus
