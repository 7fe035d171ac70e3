#include "emulator/model/MemoryBytes.h"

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
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)n;
#endif
}

} // namespace vuplus
