#pragma once

// The generator's cursor into its output, which ScriptParts writes through too.

#include "quenlow/OutputBuffer.h"
#include "quenlow/Script.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quenlow {

/**
 * An OutputBuffer seen as a cursor and an end of room, kept in registers by
 * the loops that write. It grows ahead of the writing, and finish() tells the
 * buffer how much was written, so the output goes straight into the caller's
 * room with no copy between.
 */
class ScriptGenerator::Writer {
public:
    explicit Writer(OutputBuffer& dest) noexcept
        : dest_(dest), base_(dest.data()), d_(base_ + dest.size()), end_(base_ + dest.capacity())
    {
    }

    /** Makes room for `n` bytes at the cursor, growing by `ahead` at least. */
    void room(std::size_t n, std::size_t ahead = 0)
    {
        if (static_cast<std::size_t>(end_ - d_) < n)
            grow(n, ahead);
    }

    char* cursor() const noexcept { return d_; }
    void moveTo(char* to) noexcept { d_ = to; }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(d_ - base_); }
    std::size_t offsetOf(const char* at) const noexcept { return static_cast<std::size_t>(at - base_); }
    char* at(std::size_t offset) const noexcept { return base_ + offset; }

    void put(std::string_view s)
    {
        room(s.size(), kPutAhead);
        std::memcpy(d_, s.data(), s.size());
        d_ += s.size();
    }

    /** Copies a padded frame whole and keeps `length` bytes of it. */
    template <std::size_t N>
    void frame(const char (&padded)[N], std::size_t length)
    {
        room(N, kPutAhead);
        std::memcpy(d_, padded, N);
        d_ += length;
    }

    void finish() noexcept { dest_.resize(offset()); }

private:
    // Small writes grow the output by this much at least, not by each write.
    static constexpr std::size_t kPutAhead = std::size_t {1} << 12;

    void grow(std::size_t n, std::size_t ahead)
    {
        const std::size_t used = offset();
        dest_.resize(used);
        dest_.reserve(n, ahead);
        base_ = dest_.data();
        d_ = base_ + used;
        end_ = base_ + dest_.capacity();
    }

    OutputBuffer& dest_;
    char* base_;
    char* d_;
    char* end_;
};

} // namespace quenlow
