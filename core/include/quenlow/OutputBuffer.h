#pragma once

// Where the generator and the squeeze write: one contract for any string or
// block of memory, so that neither needs a form per kind of string.

#include <algorithm>
#include <concepts>
#include <cstddef>

namespace quenlow {

/**
 * Room that output is written into: `size()` bytes written at `data()`, and
 * room for `capacity()` in all; data() is never null, though the room may be
 * none. A writer asks for room with reserve() and writes past size() with
 * plain pointers; the owner's grow function makes the room, so a writer never
 * learns what memory it writes into.
 *
 *     std::string s;
 *     StringOutput out(s);
 *     out.reserve(3);
 *     std::memcpy(out.data() + out.size(), "abc", 3);
 *     out.resize(out.size() + 3); // s is "abc" once `out` goes
 */
class OutputBuffer {
public:
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    /**
     * Room for `n` bytes past size(), and for up to `ahead` if it comes
     * cheap; data() may move. Throws std::bad_alloc.
     */
    void reserve(std::size_t n, std::size_t ahead = 0)
    {
        if (capacity_ - size_ < n)
            grow_(*this, n, ahead);
    }

    /** The first `size` bytes (at most capacity()) are what was written. */
    void resize(std::size_t size) noexcept { size_ = size; }

protected:
    /** Makes room for `n` bytes past size() (a hint: `ahead`) and calls set(). */
    using GrowFn = void (*)(OutputBuffer& buffer, std::size_t n, std::size_t ahead);

    OutputBuffer(GrowFn grow, char* data, std::size_t size, std::size_t capacity) noexcept
        : data_(data), size_(size), capacity_(capacity), grow_(grow)
    {
    }
    ~OutputBuffer() = default;

    void set(char* data, std::size_t capacity) noexcept
    {
        data_ = data;
        capacity_ = capacity;
    }

private:
    char* data_;
    std::size_t size_;
    std::size_t capacity_;
    GrowFn grow_;
};

/** A string of chars with any allocator, which StringOutput can write into. */
template <typename S>
concept OutputString = !std::derived_from<S, OutputBuffer> && std::same_as<typename S::value_type, char>
                       && requires(S& s, std::size_t n) {
                              { s.data() } -> std::same_as<char*>;
                              s.size();
                              s.capacity();
                              s.reserve(n);
                              s.resize(n);
                          };

/**
 * An OutputBuffer that writes straight into `s`, after what it holds; `s`
 * is cut to what was written when this goes. The string is lengthened only
 * as far as the writing may soon reach: lengthening zeroes what it adds, and
 * room the caller reserved stays untouched, and so out of the resident set,
 * until the writing gets there.
 *
 *     std::string s = "x";
 *     {
 *         StringOutput out(s);
 *         generator.feed("y", out);
 *     } // s is "x" and the statements for "y"
 */
template <OutputString String>
class StringOutput final : public OutputBuffer {
public:
    explicit StringOutput(String& s) noexcept : OutputBuffer(&grow, s.data(), s.size(), s.size()), s_(s) {}
    ~StringOutput() { s_.resize(size()); }

    StringOutput(const StringOutput&) = delete;
    StringOutput& operator=(const StringOutput&) = delete;

private:
    // No more than this is opened ahead of the writing, for a converter that
    // hands its output on every few hundred kilobytes.
    static constexpr std::size_t kWriteAhead = std::size_t {1} << 20;

    static void grow(OutputBuffer& buffer, std::size_t n, std::size_t ahead)
    {
        String& s = static_cast<StringOutput&>(buffer).s_;
        const std::size_t used = buffer.size();
        if (used + n > s.capacity())
            s.reserve(std::max(used + std::max(n, ahead), 2 * s.capacity()));
        s.resize(std::min(s.capacity(), used + std::max(n, std::min(ahead, kWriteAhead))));
        static_cast<StringOutput&>(buffer).set(s.data(), s.size());
    }

    String& s_;
};

} // namespace quenlow
