#pragma once

// The block loop shared by the vector kernels. Each kernel file includes this
// once, built for its own instruction set; everything here has internal
// linkage, so no copy built for a wider set can stand in for a plainer one.

#include "simd/ScanKernel.h"

#include <cstdint>
#include <cstring>

namespace quenlow::detail {
namespace {

template <typename Mask>
inline Mask lowBits(unsigned n) noexcept
{
    return n >= 8 * sizeof(Mask) ? ~Mask{0} : static_cast<Mask>((Mask{1} << n) - 1);
}

template <typename Mask>
inline unsigned lowest(Mask m) noexcept
{
    return static_cast<unsigned>(__builtin_ctzll(m));
}

template <typename Mask>
inline unsigned highest(Mask m) noexcept
{
    return 63u - static_cast<unsigned>(__builtin_clzll(m));
}

template <typename Mask>
inline unsigned count(Mask m) noexcept
{
    return static_cast<unsigned>(__builtin_popcountll(m));
}

/**
 * Writes the first `lim` bytes of a block, the ones in `grow` as their two
 * bytes and the ones in `drop` not at all, by copying the plain stretches
 * between them a whole vector at a time. `from` holds the block and at least
 * one more vector's worth of readable bytes.
 */
template <typename Ops, typename Mask>
inline char* expandEach(char* d, const char* from, Mask grow, Mask drop, unsigned lim,
                        const ScanRules& rules) noexcept
{
    unsigned i = 0;
    for (Mask m = grow | drop; m != 0; m &= m - 1) {
        const unsigned k = lowest(m);
        Ops::store(d, Ops::load(from + i));
        d += k - i;
        const auto c = static_cast<unsigned char>(from[k]);
        std::memcpy(d, rules.becomes[c], 2);
        d += rules.emitLength[c];
        i = k + 1;
    }
    Ops::store(d, Ops::load(from + i));
    return d + (lim - i);
}

/**
 * The kernel: one load and one classification per block finds the line's
 * end, its first non-blank byte, its last one, and every byte that needs
 * care. `Ops` gives the vector width and its operations, and how a block
 * with bytes to expand is written (Ops::expand).
 */
template <typename Ops>
inline void scanBlocks(ScanRun& run, const ScanRules& rules) noexcept
{
    using Mask = typename Ops::Mask;
    constexpr unsigned W = Ops::kWidth;
    const Mask all = lowBits<Mask>(W);
    const Mask ltOn = rules.ltSpace ? all : 0;
    const Mask tabOn = rules.dropTab ? all : 0;

    const char* p = run.p;
    const char* const end = run.end;
    char* d = run.d;
    char* keep = run.keep;
    bool content = run.content;
    // The last bytes of the input, padded, so no load reads past them.
    alignas(64) char tail[2 * W] = {};

    while (p < end) {
        const auto left = static_cast<std::size_t>(end - p);
        const char* from = p;
        Mask valid = all;
        if (left < 2 * W) {
            const std::size_t n = left < W ? left : W;
            std::memcpy(tail, p, n);
            from = tail;
            valid = lowBits<Mask>(static_cast<unsigned>(n));
        }
        auto v = Ops::load(from);
        const Mask stop = (Ops::eq(v, '\r') | Ops::eq(v, '\n') | Ops::eq(v, '\0') | ~valid) & all;
        unsigned lim = stop != 0 ? lowest(stop) : W;
        Mask range = lowBits<Mask>(lim);
        Mask solid = Ops::above32(v) & range;
        if (!content) {
            if (solid == 0) {
                p += lim;
                if (lim == W)
                    continue;
                break;
            }
            // The line starts within this vector. With 64 bytes to a vector
            // its rest holds most of the line's first stretch, so reading on
            // from there saves an iteration; narrower ones take a new vector.
            if (const unsigned k = lowest(solid); k != 0) {
                p += k;
                if constexpr (W < 64) {
                    continue;
                } else {
                    from += k;
                    v = Ops::load(from);
                    lim -= k;
                    range = lowBits<Mask>(lim);
                    solid >>= k;
                }
            }
            content = true;
        }
        const Mask esc = (Ops::eq(v, '\'') | Ops::eq(v, '"') | Ops::eq(v, '\\') | Ops::eq(v, '@')) & range;
        const Mask lt = Ops::eq(v, '<') & ltOn & range;
        const Mask drop = Ops::eq(v, '\t') & tabOn & range;
        char* const start = d;
        if ((esc | lt | drop) == 0) {
            Ops::store(d, v);
            d += lim;
        } else {
            d = Ops::expand(d, v, from, esc, lt, drop, lim, rules);
        }
        if (solid != 0) {
            const unsigned j = highest(solid);
            const Mask upTo = lowBits<Mask>(j + 1);
            keep = start + (j + 1) + count((esc | lt) & upTo) - count(drop & upTo);
        }
        p += lim;
        if (stop != 0)
            break;
    }
    run.p = p;
    run.d = d;
    run.keep = keep;
    run.content = content;
}

/**
 * The page scanner's masks for the 64 bytes at `p`, a vector at a time:
 * each mask is put together in vector registers and taken out once. `Ops`
 * gives and/or, byte ranges and the bits taken out (movemask) besides its
 * usual ones.
 */
template <typename Ops>
inline void markupBlocks(const char* p, std::size_t blocks, MarkupBits* out) noexcept
{
    const auto fold = Ops::splat(0x20);
    for (; blocks != 0; --blocks, p += 64, ++out) {
        MarkupBits b {};
        for (unsigned i = 0; i < 64; i += Ops::kWidth) {
            const auto v = Ops::load(p + i);
            const auto next = Ops::load(p + i + 1);
            const auto foldedNext = Ops::bitOr(next, fold);
            const auto lt = Ops::same(v, '<');
            const auto dash = Ops::same(v, '-');
            const auto slash = Ops::same(next, '/');
            const auto bang = Ops::bitOr(Ops::same(next, '!'), Ops::same(next, '?'));
            const auto opens = Ops::bitOr(Ops::bitOr(Ops::within(foldedNext, 'a', 25), slash), bang);
            const auto sp = Ops::bitAnd(Ops::same(foldedNext, 's'),
                                        Ops::same(Ops::bitOr(Ops::load(p + i + 2), fold), 'p'));
            b.lt |= std::uint64_t {Ops::bits(lt)} << i;
            b.gt |= std::uint64_t {Ops::bits(Ops::same(v, '>'))} << i;
            b.dquote |= std::uint64_t {Ops::bits(Ops::same(v, '"'))} << i;
            b.squote |= std::uint64_t {Ops::bits(Ops::same(v, '\''))} << i;
            b.dash |= std::uint64_t {Ops::bits(dash)} << i;
            b.opener |= std::uint64_t {Ops::bits(Ops::bitAnd(lt, opens))} << i;
            b.endTag |= std::uint64_t {Ops::bits(Ops::bitAnd(lt, slash))} << i;
            b.bang |= std::uint64_t {Ops::bits(Ops::bitAnd(lt, bang))} << i;
            b.dashSp |= std::uint64_t {Ops::bits(Ops::bitAnd(dash, sp))} << i;
        }
        *out = b;
    }
}

/** Line breaks 64 bytes at a time: every CR and LF, less each LF right after a CR. */
template <typename Ops>
inline std::size_t countBreaks(const char* p, std::size_t n, bool& prevCR) noexcept
{
    std::size_t breaks = 0;
    std::uint64_t carry = prevCR ? 1 : 0;
    std::size_t i = 0;
    for (; n - i >= 64; i += 64) {
        std::uint64_t cr = 0;
        std::uint64_t lf = 0;
        for (unsigned j = 0; j < 64; j += Ops::kWidth) {
            const auto v = Ops::load(p + i + j);
            cr |= std::uint64_t {Ops::eq(v, '\r')} << j;
            lf |= std::uint64_t {Ops::eq(v, '\n')} << j;
        }
        // No branch on whether the block has any: breaks come too often to guess.
        breaks += count(cr | (lf & ~((cr << 1) | carry)));
        carry = cr >> 63;
    }
    prevCR = carry != 0;
    return breaks + breaksScalar(p + i, n - i, prevCR);
}

/**
 * UTF-8 64 bytes at a time, where it is plain: a block of ASCII, or one
 * whose other bytes are all two- and three-byte sequences led by C2–DF,
 * E1–EC or EE–EF. Those leads allow any continuation byte, so the masks
 * alone decide. Stops before a block that needs more care.
 */
template <typename Ops>
inline std::size_t utf8Blocks(const char* p, std::size_t blocks, unsigned& carry, bool& nonAscii) noexcept
{
    std::uint64_t due = carry;
    std::size_t done = 0;
    for (; done != blocks; ++done, p += 64) {
        std::uint64_t high = 0;
        for (unsigned i = 0; i < 64; i += Ops::kWidth)
            high |= std::uint64_t {Ops::highBits(Ops::load(p + i))} << i;
        if (high == 0) {
            if (due != 0)
                break;
            continue;
        }
        std::uint64_t cont = 0;
        std::uint64_t lead2 = 0;
        std::uint64_t lead3 = 0;
        std::uint64_t careful = 0;
        for (unsigned i = 0; i < 64; i += Ops::kWidth) {
            const auto v = Ops::load(p + i);
            cont |= std::uint64_t {Ops::bits(Ops::within(v, '\x80', 0x3F))} << i;
            lead2 |= std::uint64_t {Ops::bits(Ops::within(v, '\xC2', 0xDF - 0xC2))} << i;
            lead3 |= std::uint64_t {Ops::bits(Ops::within(v, '\xE0', 0x0F))} << i;
            careful |= std::uint64_t {Ops::bits(Ops::bitOr(Ops::same(v, '\xE0'), Ops::same(v, '\xED')))} << i;
        }
        const std::uint64_t leads = lead2 | lead3;
        if (careful != 0 || (high & ~(cont | leads)) != 0 || cont != ((leads << 1) | (lead3 << 2) | due))
            break;
        due = (leads >> 63) | (lead3 >> 62);
        nonAscii = true;
    }
    carry = static_cast<unsigned>(due);
    return done;
}

/** Set membership a vector at a time (Ops::anyOf), 64 bytes to a mask. */
template <typename Ops>
inline void anyOfBlocks(const char* p, std::size_t blocks, const ByteSet& set, std::uint64_t* out) noexcept
{
    for (; blocks != 0; --blocks, p += 64, ++out) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 64; i += Ops::kWidth)
            m |= std::uint64_t {Ops::anyOf(p + i, set)} << i;
        *out = m;
    }
}

/** The first byte in `set` a vector at a time; the last bytes, fewer than a vector, one by one. */
template <typename Ops>
inline std::size_t findBytes(const char* p, std::size_t n, const ByteSet& set) noexcept
{
    std::size_t i = 0;
    for (; n - i >= Ops::kWidth; i += Ops::kWidth)
        if (const auto m = Ops::anyOf(p + i, set); m != 0)
            return i + lowest(m);
    return i + findScalar(p + i, n - i, set);
}

template <typename Ops>
inline std::size_t countBytes(const char* p, std::size_t n, const ByteSet& set) noexcept
{
    std::size_t k = 0;
    std::size_t i = 0;
    for (; n - i >= Ops::kWidth; i += Ops::kWidth)
        k += count(Ops::anyOf(p + i, set));
    return k + countScalar(p + i, n - i, set);
}

/** Four folded comparisons a vector at a time, one for each byte of `four`, each a byte further on. */
template <typename Ops>
inline std::size_t foldedBytes(const char* p, std::size_t n, const char (&four)[4]) noexcept
{
    const auto fold = Ops::splat(0x20);
    const auto at = [fold](const char* q, char c) noexcept { return Ops::same(Ops::bitOr(Ops::load(q), fold), c); };
    std::size_t i = 0;
    for (; n - i >= Ops::kWidth; i += Ops::kWidth) {
        const char* const q = p + i;
        const auto m = Ops::bits(Ops::bitAnd(Ops::bitAnd(at(q, four[0]), at(q + 1, four[1])),
                                             Ops::bitAnd(at(q + 2, four[2]), at(q + 3, four[3]))));
        if (m != 0)
            return i + lowest(m);
    }
    return i + foldedScalar(p + i, n - i, four);
}

/** The loops of one kernel; `Markup` gives the page scanner's masks, where its operations differ. */
template <typename Ops, typename Markup = Ops>
constexpr KernelFunctions kernelFunctions() noexcept
{
    return {[](ScanRun& run, const ScanRules& rules) noexcept { scanBlocks<Ops>(run, rules); },
            [](const char* p, std::size_t blocks, MarkupBits* out) noexcept { markupBlocks<Markup>(p, blocks, out); },
            [](const char* p, std::size_t n, bool& prevCR) noexcept { return countBreaks<Ops>(p, n, prevCR); },
            [](const char* p, std::size_t blocks, unsigned& carry, bool& nonAscii) noexcept {
                return utf8Blocks<Markup>(p, blocks, carry, nonAscii);
            },
            [](const char* p, std::size_t blocks, const ByteSet& set, std::uint64_t* out) noexcept {
                anyOfBlocks<Ops>(p, blocks, set, out);
            },
            [](const char* p, std::size_t n, const ByteSet& set) noexcept { return findBytes<Ops>(p, n, set); },
            [](const char* p, std::size_t n, const ByteSet& set) noexcept { return countBytes<Ops>(p, n, set); },
            [](const char* p, std::size_t n, const char (&four)[4]) noexcept {
                return foldedBytes<Markup>(p, n, four);
            }};
}

} // namespace
} // namespace quenlow::detail
