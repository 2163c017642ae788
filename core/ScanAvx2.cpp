// Built with AVX2, BMI2 and POPCNT enabled; called only where the processor has them.
#include "ScanKernel.h"

#ifdef QUENLOW_X86_KERNELS

#include "ScanVector.h"

#include <immintrin.h>

namespace quenlow::detail {
namespace {

// Policy for scanBlocks: a 32-byte vector whose masks carry one bit per byte.
struct Avx2 {
    using Mask = std::uint32_t;
    using Vector = __m256i;
    static constexpr unsigned kWidth = 32;

    static Vector load(const char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(char* p, Vector v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Mask eq(Vector v, char c) noexcept
    {
        // cmpeq sets matching bytes to all ones; movemask collects their top bits.
        return static_cast<Mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
    }
    static Mask above32(Vector v) noexcept
    {
        // max(v, 33) equals v only where the unsigned byte is 33 or more: 0x20 gives a clear bit,
        // 0x80 a set one.
        return static_cast<Mask>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(33)), v)));
    }
    static char* expand(char* d, Vector, const char* from, Mask esc, Mask lt, Mask drop, unsigned lim,
                        const ScanRules& rules) noexcept
    {
        // The vector is not used; esc and lt are merged for expandEach.
        return expandEach<Avx2>(d, from, esc | lt, drop, lim, rules);
    }
};

} // namespace

void scanAvx2(ScanRun& run, const ScanRules& rules) noexcept
{
    scanBlocks<Avx2>(run, rules);
}

} // namespace quenlow::detail

#else

void quenlow::detail::scanAvx2(ScanRun& run, const ScanRules& rules) noexcept
{
    // Without the x86 kernels the scalar scan runs instead.
    scanScalar(run, rules);
}

#endif
