#pragma once

// The generator, the squeeze, the body finder and the decoder spend their
// time looking for a handful of byte values in long runs of ordinary text:
// these look with the active kernel's loops.

#include "simd/ScanKernel.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenlow::detail {

/** The position of the first byte of `s` from `from` on that is in `set`; s.size() when none is. */
inline std::size_t findAny(std::string_view s, std::size_t from, const ByteSet& set) noexcept
{
    return from + functionsOf(activeKernel()).find(s.data() + from, s.size() - from, set);
}

/**
 * findAny() for a loop that asks again and again along one text, the set's
 * bytes close together: the mask of the 64 bytes a search last read is kept,
 * so the next answers within them cost no call into the kernel.
 *
 *     ByteCursor special(chunk, kSpecial);
 *     for (std::size_t pos = special.next(0); pos != chunk.size(); pos = special.next(pos + 1)) ...
 */
class ByteCursor {
public:
    ByteCursor(std::string_view s, const ByteSet& set) noexcept
        : s_(s), set_(set), kernel_(functionsOf(activeKernel()))
    {
    }

    /** findAny(s, from, set). */
    std::size_t next(std::size_t from) noexcept
    {
        if (from - base_ < 64) {
            if (const std::uint64_t m = mask_ >> (from - base_); m != 0)
                return from + static_cast<std::size_t>(std::countr_zero(m));
            from = base_ + 64;
        }
        if (from >= s_.size())
            return s_.size();
        if (s_.size() - from < 64)
            return from + kernel_.find(s_.data() + from, s_.size() - from, set_);
        kernel_.anyOf(s_.data() + from, 1, set_, &mask_);
        base_ = from;
        if (mask_ != 0)
            return from + static_cast<std::size_t>(std::countr_zero(mask_));
        // A long plain stretch: on to its end in one call.
        from += 64;
        return from + kernel_.find(s_.data() + from, s_.size() - from, set_);
    }

private:
    std::string_view s_;
    const ByteSet& set_;
    const KernelFunctions& kernel_;
    std::size_t base_ = ~std::size_t {0} - 64; // the block mask_ holds; none at first
    std::uint64_t mask_ = 0;
};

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
