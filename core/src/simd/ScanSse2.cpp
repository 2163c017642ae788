/*
 * Gives the shared block loops 16-byte SSE2 operations and fills the SSE2 kernel table from them.
 * Comparisons come out as movemask bit masks, one bit per byte, while the page scanner's helpers
 * keep byte-wise results as vectors until bits() takes them out. Blocks with bytes to expand go
 * through the shared expandEach copy. Without x86 kernels the table is the scalar one.
 */
#include "simd/ScanKernel.h"

#ifdef QUENLOW_X86_KERNELS

#include "simd/ScanVector.h"

#include <emmintrin.h>

namespace quenlow::detail {
namespace {

struct Sse2 {
    using Mask = std::uint32_t;
    using Vector = __m128i;
    static constexpr unsigned kWidth = 16;

    static Vector load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(char* p, Vector v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Mask eq(Vector v, char c) noexcept
    {
        return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
    static Mask above32(Vector v) noexcept
    {
        // SSE2 has no unsigned greater-than for bytes; max(v, 33) equals v exactly when v is 33 or
        // more, that is above 32.
        return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(33)), v)));
    }
    // Byte-wise results kept as vectors, for the page scanner's masks.
    static Vector splat(char c) noexcept { return _mm_set1_epi8(c); }
    static Vector same(Vector v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
    static Vector bitOr(Vector a, Vector b) noexcept { return _mm_or_si128(a, b); }
    static Vector bitAnd(Vector a, Vector b) noexcept { return _mm_and_si128(a, b); }
    static Mask bits(Vector v) noexcept { return static_cast<Mask>(_mm_movemask_epi8(v)); }
    static Mask highBits(Vector v) noexcept { return static_cast<Mask>(_mm_movemask_epi8(v)); }
    static Vector within(Vector v, char low, unsigned char span) noexcept
    {
        const Vector x = _mm_sub_epi8(v, _mm_set1_epi8(low));
        // The subtraction wraps, so bytes below `low` become large; min(x, span) == x holds only
        // when x <= span, e.g. low 'a' and span 25 pass 'a' to 'z'.
        return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(span))), x);
    }
    // No byte shuffle before SSSE3: one comparison per member.
    static Mask anyOf(const char* p, const ByteSet& set) noexcept
    {
        const Vector v = load(p);
        Vector hit = _mm_setzero_si128();
        // Each member of the set costs one comparison, so the time grows with set.count.
        for (unsigned i = 0; i < set.count; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(set.bytes[i]))));
        return static_cast<Mask>(_mm_movemask_epi8(hit));
    }
    static char* expand(char* d, Vector, const char* from, Mask esc, Mask lt, Mask drop, unsigned lim,
                        const ScanRules& rules) noexcept
    {
        // The vector is unused: expandEach reloads from `from`, and '<' bytes join the escaped
        // ones as bytes that rules.becomes writes as two.
        return expandEach<Sse2>(d, from, esc | lt, drop, lim, rules);
    }
};

} // namespace

const KernelFunctions kSse2Kernel = kernelFunctions<Sse2>();

} // namespace quenlow::detail

#else

const quenlow::detail::KernelFunctions quenlow::detail::kSse2Kernel = quenlow::detail::scalarFunctions();

#endif
