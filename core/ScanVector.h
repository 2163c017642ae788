#pragma once

// The block loop shared by the vector kernels. Each kernel file includes this
// once, built for its own instruction set; everything here has internal
// linkage, so no copy built for a wider set can stand in for a plainer one.

#include "ScanKernel.h"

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
        const auto v = Ops::load(from);
        const Mask stop = (Ops::eq(v, '\r') | Ops::eq(v, '\n') | Ops::eq(v, '\0') | ~valid) & all;
        const unsigned lim = stop != 0 ? lowest(stop) : W;
        const Mask range = lowBits<Mask>(lim);
        const Mask solid = Ops::above32(v) & range;
        if (!content) {
            if (solid == 0) {
                p += lim;
                if (lim == W)
                    continue;
                break;
            }
            if (const unsigned k = lowest(solid); k != 0) {
                p += k;
                continue;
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
        if (lim < W)
            break;
    }
    run.p = p;
    run.d = d;
    run.keep = keep;
    run.content = content;
}

} // namespace
} // namespace quenlow::detail
