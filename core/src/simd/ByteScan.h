#pragma once

// The generator, the squeeze, the body finder and the decoder spend their
// time looking for a handful of byte values in long runs of ordinary text:
// these look with the active kernel's loops.

#include "simd/ScanKernel.h"

#include <cstddef>
#include <string_view>

namespace quenlow::detail {

/** The position of the first byte of `s` from `from` on that is in `set`; s.size() when none is. */
inline std::size_t findAny(std::string_view s, std::size_t from, const ByteSet& set) noexcept
{
    return from + functionsOf(activeKernel()).find(s.data() + from, s.size() - from, set);
}

/** How many bytes of `s` are in `set`. */
inline std::size_t countAny(std::string_view s, const ByteSet& set) noexcept
{
    return functionsOf(activeKernel()).count(s.data(), s.size(), set);
}

/**
 * The first position from `from` on where the four bytes there, each with
 * bit 5 set, equal `four`; where fewer than four bytes are left when none
 * does (s.size() − 3, or `from` if that is further).
 */
inline std::size_t findFolded(std::string_view s, std::size_t from, const char (&four)[4]) noexcept
{
    if (s.size() < from + 4)
        return from;
    const std::size_t last = s.size() - 3;
    return from + functionsOf(activeKernel()).folded(s.data() + from, last - from, four);
}

} // namespace quenlow::detail
