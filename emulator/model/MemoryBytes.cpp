#include "emulator/model/MemoryBytes.h"

#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vuplus {

namespace {

// Below this a copy stays in the cache; the bytes may be read again soon.
constexpr size_t kStreamFrom = 4096;

void StreamCopy(uint8_t *to, const uint8_t *from, size_t n)
{
#if defined(__SSE2__)
    if (n >= kStreamFrom) {
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, head);
        size_t i = head;
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 48), d);
        }
        std::memcpy(to + i, from + i, n - i);
        // The streamed stores are ordered before whatever reads the memory next.
        _mm_sfence();
        return;
    }
#endif
    std::memcpy(to, from, n);
}

} // namespace

void AppendToMemory(MemoryBytes &memory, const uint8_t *from, size_t n)
{
    const size_t at = memory.size();
    memory.resize(at + n); // unfilled: the copy writes every byte of the new room
    StreamCopy(memory.data() + at, from, n);
}

void PrepareMemory(uint8_t *memory, size_t n)
{
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + n) & ~(page - 1);
    if (to <= from)
        return;
#if defined(MADV_HUGEPAGE)
    // Large pages where the system has them at hand: a tenth of the cost of small ones. Where it must
    // first get one back from the host of a virtual machine, or compact memory for it, a large page
    // costs twenty times as much: the first that is slow ends the trial, and the rest is small pages.
    constexpr uintptr_t kLarge = 2u << 20;
    constexpr auto kSlow = std::chrono::milliseconds(1);
    const uintptr_t largeFrom = (from + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t largeTo = to & ~(kLarge - 1);
    if (largeTo > largeFrom &&
        ::madvise(reinterpret_cast<void *>(largeFrom), largeTo - largeFrom, MADV_HUGEPAGE) == 0) {
        for (uintptr_t at = largeFrom; at < largeTo; at += kLarge) {
            const auto start = std::chrono::steady_clock::now();
            const bool done = ::madvise(reinterpret_cast<void *>(at), kLarge, MADV_POPULATE_WRITE) == 0;
            if (!done || std::chrono::steady_clock::now() - start > kSlow) {
                ::madvise(reinterpret_cast<void *>(at + kLarge), largeTo - at - kLarge, MADV_NOHUGEPAGE);
                break;
            }
        }
    }
#endif
    // Whatever is not present yet (the ends, and all after a slow large page) comes in small pages.
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)n;
#endif
}

} // namespace vuplus
