/*
 * Provides the 16-byte SSE2 form of the block scanner: the Sse2 policy gives scanBlocks unaligned
 * load and store and per-byte masks, and without QUENLOW_X86_KERNELS scanSse2 runs scanScalar
 * instead.
 */
#include "ScanKernel.h"

#ifdef QUENLOW_X86_KERNELS

#include "ScanVector.h"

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
        // A bit is set for each byte of 33 or more, compared unsigned; the 16 lanes fill the
        // mask's low 16 bits.
        return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(33)), v)));
    }
    static char* expand(char* d, Vector, const char* from, Mask esc, Mask lt, Mask drop, unsigned lim,
                        const ScanRules& rules) noexcept
    {
        return expandEach<Sse2>(d, from, esc | lt, drop, lim, rules);
    }
};

} // namespace

void scanSse2(ScanRun& run, const ScanRules& rules) noexcept
{
    scanBlocks<Sse2>(run, rules);
}

} // namespace quenlow::detail

#else

void quenlow::detail::scanSse2(ScanRun& run, const ScanRules& rules) noexcept
{
    scanScalar(run, rules);
}

#endif
