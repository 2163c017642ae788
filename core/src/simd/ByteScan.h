#pragma once

// Sixteen bytes at a time where the processor allows it: the generator, the
// squeeze and the UTF-8 probe spend their time looking for a handful of byte
// values in long runs of ordinary text.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUENLOW_SSE2 1
#endif

namespace quenlow::detail {

inline constexpr std::size_t kBlock = 16;

/** Bit i is set when byte i of the 16 at `p` equals one of the needles. */
template <typename... Needles>
inline unsigned matchBlock(const char* p, Needles... needles) noexcept
{
#ifdef QUENLOW_SSE2
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(needles)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        if (((p[i] == needles) || ...))
            mask |= 1u << i;
    return mask;
#endif
}

/** Bit i is set when byte i of the 16 at `p` is 128 or above. */
inline unsigned highBlock(const char* p) noexcept
{
#ifdef QUENLOW_SSE2
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            mask |= 1u << i;
    return mask;
#endif
}

/** Bit i is set when byte i of the 16 at `p`, with bit 5 set, equals `c`. */
inline unsigned foldedMatch(const char* p, char c) noexcept
{
#ifdef QUENLOW_SSE2
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        if ((p[i] | 0x20) == c)
            mask |= 1u << i;
    return mask;
#endif
}

inline std::size_t lowestBit(unsigned mask) noexcept
{
    return static_cast<std::size_t>(std::countr_zero(mask));
}

} // namespace quenlow::detail
