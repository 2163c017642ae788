// Built with AVX-512 (F, BW, VBMI2), BMI2 and POPCNT enabled; called only
// where the processor has them.
#include "simd/ScanKernel.h"

#ifdef QUENLOW_X86_KERNELS

#include "simd/ScanVector.h"

#include <immintrin.h>

namespace quenlow::detail {
namespace {

constexpr std::uint64_t kEven = 0x5555555555555555u;
constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAu;

struct Avx512 {
    using Mask = std::uint64_t;
    using Vector = __m512i;
    static constexpr unsigned kWidth = 64;

    static Vector load(const char* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(char* p, Vector v) noexcept { _mm512_storeu_si512(p, v); }
    static Mask eq(Vector v, char c) noexcept { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
    static Mask above32(Vector v) noexcept { return _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(32)); }

    static Mask anyOf(const char* p, const ByteSet& set) noexcept
    {
        const Vector v = load(p);
        const Vector nibble = _mm512_set1_epi8(0x0F);
        // The zero-masked broadcast: GCC 12's plain one reads an undefined register and warns.
        const Vector low = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(set.low)));
        const Vector high = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(set.high)));
        return _mm512_test_epi8_mask(_mm512_shuffle_epi8(low, _mm512_and_si512(v, nibble)),
                                     _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
    }

    /**
     * Branch-free: each input byte gets two output slots, the first for a
     * backslash before it, the second for a space after it; pext squeezes
     * out the slots not used (and both of a byte past the end), and one
     * expand puts the bytes in their places. Only the low 32 bytes of
     * `bytes` count.
     */
    static char* half(char* d, __m512i bytes, std::uint32_t esc, std::uint32_t lt, std::uint32_t beyond) noexcept
    {
        const std::uint64_t used = _pdep_u64(~beyond, kEven) | _pdep_u64(esc | lt, kOdd);
        const std::uint64_t own = _pext_u64(_pdep_u64(~beyond & ~esc, kEven) | _pdep_u64(esc, kOdd), used);
        const std::uint64_t slash = _pext_u64(_pdep_u64(esc, kEven), used);
        const std::uint64_t space = _pext_u64(_pdep_u64(lt, kOdd), used);
        __m512i out = _mm512_maskz_expand_epi8(own, bytes);
        out = _mm512_mask_mov_epi8(out, slash, _mm512_set1_epi8('\\'));
        out = _mm512_mask_mov_epi8(out, space, _mm512_set1_epi8(' '));
        _mm512_storeu_si512(d, out);
        return d + _mm_popcnt_u64(used);
    }

    /**
     * The same for a half with backslashes to add and no spaces, the usual
     * case: slot 2i for a backslash, slot 2i + 1 for byte i. The slots used
     * are the odd ones of the `n` bytes and the even ones of escaped bytes,
     * so one pdep and one pext place everything, and the expand fills the
     * rest with backslashes.
     */
    static char* halfEscapes(char* d, __m512i bytes, std::uint32_t esc, unsigned n) noexcept
    {
        const std::uint64_t used = _pdep_u64(esc, kEven) | (kOdd & lowBits<std::uint64_t>(2 * n));
        const std::uint64_t own = _pext_u64(kOdd, used);
        _mm512_storeu_si512(d, _mm512_mask_expand_epi8(_mm512_set1_epi8('\\'), own, bytes));
        return d + _mm_popcnt_u64(used);
    }

    /** The upper 32 bytes of `v` as its lower ones, for the second half. */
    static __m512i upperHalf(__m512i v) noexcept
    {
        return _mm512_maskz_shuffle_i64x2(0x0F, v, v, _MM_SHUFFLE(3, 2, 3, 2));
    }

    static char* expand(char* d, Vector v, const char*, Mask esc, Mask lt, Mask drop, unsigned lim,
                        const ScanRules&) noexcept
    {
        // Dropped bytes leave first, so the expand below reads only bytes that stay.
        if (drop != 0) {
            const Mask stay = ~drop;
            v = _mm512_maskz_compress_epi8(stay, v);
            esc = _pext_u64(esc, stay);
            lt = _pext_u64(lt, stay);
            lim -= static_cast<unsigned>(_mm_popcnt_u64(drop));
        }
        if (lt == 0) {
            d = halfEscapes(d, v, static_cast<std::uint32_t>(esc), lim < 32 ? lim : 32);
            if (lim > 32)
                d = halfEscapes(d, upperHalf(v), static_cast<std::uint32_t>(esc >> 32), lim - 32);
            return d;
        }
        const Mask beyond = ~lowBits<Mask>(lim);
        d = half(d, v, static_cast<std::uint32_t>(esc), static_cast<std::uint32_t>(lt),
                 static_cast<std::uint32_t>(beyond));
        if (lim > 32)
            d = half(d, upperHalf(v), static_cast<std::uint32_t>(esc >> 32), static_cast<std::uint32_t>(lt >> 32),
                     static_cast<std::uint32_t>(beyond >> 32));
        return d;
    }
};

/** For the page scanner's masks: byte-wise results are mask registers already. */
struct Avx512Markup {
    using Mask = std::uint64_t;
    static constexpr unsigned kWidth = 64;

    static __m512i load(const char* p) noexcept { return _mm512_loadu_si512(p); }
    static __m512i splat(char c) noexcept { return _mm512_set1_epi8(c); }
    static Mask same(__m512i v, char c) noexcept { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
    static __m512i bitOr(__m512i a, __m512i b) noexcept { return _mm512_or_si512(a, b); }
    static Mask bitOr(Mask a, Mask b) noexcept { return a | b; }
    static Mask bitAnd(Mask a, Mask b) noexcept { return a & b; }
    static Mask bits(Mask m) noexcept { return m; }
    static Mask highBits(__m512i v) noexcept { return _mm512_movepi8_mask(v); }
    static Mask within(__m512i v, char low, unsigned char span) noexcept
    {
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(low)),
                                      _mm512_set1_epi8(static_cast<char>(span)));
    }
};

} // namespace

const KernelFunctions kAvx512Kernel = kernelFunctions<Avx512, Avx512Markup>();

} // namespace quenlow::detail

#else

const quenlow::detail::KernelFunctions quenlow::detail::kAvx512Kernel = quenlow::detail::scalarFunctions();

#endif
