// Built with AVX2, BMI2 and POPCNT enabled; called only where the processor has them.
#include "simd/ScanKernel.h"

#ifdef QUENLOW_X86_KERNELS

#include "simd/ScanVector.h"

#include <immintrin.h>

namespace quenlow::detail {
namespace {

/** For each 8-bit mask, the positions of its set bits in order, then "nothing" (0x80). */
struct CompressTable {
    // One row per 8-bit mask. The rows are used as pshufb indices, where 0x80 makes the output
    // byte zero.
    alignas(64) unsigned char at[256][8];

    // Built at compile time. For example, the mask 0b00000101 gives the row {0, 2, 0x80, 0x80,
    // 0x80, 0x80, 0x80, 0x80}.
    constexpr CompressTable() : at()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i)
                if ((m >> i) & 1u)
                    at[m][n++] = static_cast<unsigned char>(i);
            while (n < 8)
                at[m][n++] = 0x80;
        }
    }
};

constexpr CompressTable kCompress;

// The vector operations for the generic kernel template: 32-byte vectors, with masks of one bit
// per byte, bit i for byte i.
struct Avx2 {
    using Mask = std::uint32_t;
    using Vector = __m256i;
    static constexpr unsigned kWidth = 32;

    // Unaligned loads and stores, so `p` may point anywhere with 32 readable or writable bytes.
    static Vector load(const char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(char* p, Vector v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Mask eq(Vector v, char c) noexcept
    {
        return static_cast<Mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
    }
    // Byte-wise results kept as vectors, for the page scanner's masks.
    static Vector splat(char c) noexcept { return _mm256_set1_epi8(c); }
    static Vector same(Vector v, char c) noexcept { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
    static Vector bitOr(Vector a, Vector b) noexcept { return _mm256_or_si256(a, b); }
    static Vector bitAnd(Vector a, Vector b) noexcept { return _mm256_and_si256(a, b); }
    // movemask takes the top bit of each byte; for compare results, which are 0 or 0xFF, this is
    // the whole answer.
    static Mask bits(Vector v) noexcept { return static_cast<Mask>(_mm256_movemask_epi8(v)); }
    static Mask highBits(Vector v) noexcept { return static_cast<Mask>(_mm256_movemask_epi8(v)); }
    // After subtracting `low`, a byte is in the range exactly when its unsigned value is at most
    // `span`, and bytes below `low` wrap high. For example, low 'a' with span 25 matches 'a' to
    // 'z'.
    static Vector within(Vector v, char low, unsigned char span) noexcept
    {
        const Vector x = _mm256_sub_epi8(v, _mm256_set1_epi8(low));
        return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(span))), x);
    }
    // A byte equals max(byte, 33) exactly when it is 33 or more unsigned, so the mask has a bit
    // for each byte above a space, including those from 0x80 up.
    static Mask above32(Vector v) noexcept
    {
        return static_cast<Mask>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(33)), v)));
    }

    // A byte is in the set when the low-table entry for its low nibble and the high-table entry
    // for its high nibble share a bit. set.low and set.high must be 16-byte aligned for
    // _mm_load_si128.
    static Mask anyOf(const char* p, const ByteSet& set) noexcept
    {
        const Vector v = load(p);
        const Vector nibble = _mm256_set1_epi8(0x0F);
        const Vector low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(set.low)));
        const Vector high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(set.high)));
        const Vector hit = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        return ~static_cast<Mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
    }

    /** Writes the 16 slots of `slots` whose bits are set in `used`, in order. */
    static char* compress16(char* d, __m128i slots, unsigned used) noexcept
    {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress.at[used & 0xFF]));
        // Adding 8 points the second row at slots 8 to 15, and 0x80 + 8 still has its top bit set,
        // so unused entries still give zero.
        const __m128i high = _mm_add_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress.at[used >> 8])), _mm_set1_epi8(8));
        // Each store writes eight bytes, however few are kept. The output needs room past the kept
        // bytes, and the next store overwrites the surplus.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(slots, low));
        d += _mm_popcnt_u32(used & 0xFF);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(slots, high));
        return d + _mm_popcnt_u32(used >> 8);
    }

    /**
     * Branch-free: every byte gets two slots, a backslash or itself, then
     * itself or a space; pshufb with a table row per eight slots keeps the
     * ones in use (none of a dropped byte's, or of one past the end).
     */
    static char* expand(char* d, Vector v, const char*, Mask esc, Mask lt, Mask drop, unsigned lim,
                        const ScanRules&) noexcept
    {
        // Bytes past `lim` join `drop`, so no slot of theirs is kept.
        drop |= ~lowBits<Mask>(lim);
        const Mask grow = esc | lt;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i escBytes = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\'')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('@'))));
        // Only bytes in `lt` get a space; the mask of the block says which those are.
        const __m256i bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                             1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        // Each byte of `spread` holds byte i/8 of `lt`, and ANDing with bit i%8 tests bit i of
        // `lt`. For example, byte 10 reads byte 1 of `lt` and tests the value 4. This works per
        // lane because both lanes hold the same four bytes.
        const __m256i spread = _mm256_shuffle_epi8(
            _mm256_set1_epi32(static_cast<int>(lt)),
            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
        const __m256i ltBytes = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
        // Slot pairs for bytes 0-7 and 16-23 (lo), 8-15 and 24-31 (hi).
        const __m256i pairLo = _mm256_unpacklo_epi8(v, v);
        const __m256i pairHi = _mm256_unpackhi_epi8(v, v);
        const __m256i slashLo = _mm256_unpacklo_epi8(escBytes, zero);
        const __m256i slashHi = _mm256_unpackhi_epi8(escBytes, zero);
        const __m256i spaceLo = _mm256_unpacklo_epi8(zero, ltBytes);
        const __m256i spaceHi = _mm256_unpackhi_epi8(zero, ltBytes);
        const __m256i slash = _mm256_set1_epi8('\\');
        const __m256i space = _mm256_set1_epi8(' ');
        const __m256i lo = _mm256_blendv_epi8(_mm256_blendv_epi8(pairLo, slash, slashLo), space, spaceLo);
        const __m256i hi = _mm256_blendv_epi8(_mm256_blendv_epi8(pairHi, slash, slashHi), space, spaceHi);
        // The lanes are taken in the order that puts bytes 0 to 31 in sequence: lo low, hi low, lo
        // high, hi high.
        const __m128i slots[4] = {_mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi),
                                  _mm256_extracti128_si256(lo, 1), _mm256_extracti128_si256(hi, 1)};
        // Each group covers bytes 8g to 8g+7, and groups that start at or past `lim` are skipped.
        // For example, `lim` 20 runs groups 0 to 2.
        for (unsigned g = 0; g < 4 && 8 * g < lim; ++g) {
            const unsigned kept = (~drop >> (8 * g)) & 0xFF;
            const unsigned grew = (grow >> (8 * g)) & 0xFF;
            // Even slots are kept for bytes not dropped, and odd slots for bytes in `grow`. For
            // example, kept 0b11 with grew 0b10 gives 0b1101: byte 0 writes one slot, byte 1
            // writes two.
            const auto used = static_cast<unsigned>(_pdep_u32(kept, 0x5555) | _pdep_u32(grew, 0xAAAA));
            d = compress16(d, slots[g], used);
        }
        return d;
    }
};

} // namespace

// Builds the kernel's function table from the generic template over these operations.
const KernelFunctions kAvx2Kernel = kernelFunctions<Avx2>();

} // namespace quenlow::detail

#else

// When QUENLOW_X86_KERNELS is not defined, kAvx2Kernel holds the scalar functions, so the name is
// defined in every build.
const quenlow::detail::KernelFunctions quenlow::detail::kAvx2Kernel = quenlow::detail::scalarFunctions();

#endif
