#pragma once

// What the program asks of the system beside its files (those are
// FileSystem.h's): memory for big buffers, how many processors to use, what
// signals do, and the standard streams. One implementation per platform
// (SystemPosix.cpp, SystemWindows.cpp). Nothing here but mapBig() and
// takeBig() throws.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

namespace quenlow::sys {

/**
 * Memory for buffers that last the whole run, not zeroed: `size` rounded up
 * to whole huge pages, and, where the system allows it (Linux's transparent
 * huge pages), backed by them, so that first touching a megabyte costs one
 * page fault rather than hundreds; on a virtual machine each of those can
 * take ten microseconds or more. Throws std::bad_alloc.
 */
void* mapBig(std::size_t size);
/** Gives back what mapBig(`size`) returned. */
void unmapBig(void* memory, std::size_t size) noexcept;

/**
 * mapBig() memory for a buffer of `size` bytes: up to a megabyte, a block
 * that shares its huge page with others (half a megabyte or a whole one),
 * kept for the next buffer once given back, so that a handful of buffers
 * touch one or two huge pages rather than one each. Throws std::bad_alloc.
 */
void* takeBig(std::size_t size);
/** Gives back what takeBig(`size`) returned. */
void giveBig(void* memory, std::size_t size) noexcept;

/** One buffer of takeBig() memory, for as long as it lives. */
class BigBuffer {
public:
    // takeBig(): a small one reuses the room the last one gave back, which a batch of small files needs.
    explicit BigBuffer(std::size_t size) : data_(static_cast<char*>(takeBig(size))), size_(size) {}
    ~BigBuffer() { giveBig(data_, size_); }

    BigBuffer(const BigBuffer&) = delete;
    BigBuffer& operator=(const BigBuffer&) = delete;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    char* data_;
    std::size_t size_;
};

/** An allocator that takes blocks of kBigBlock bytes or more from takeBig(), for strings that grow big and last. */
template <typename T>
struct BigAllocator {
    using value_type = T;
    static constexpr std::size_t kBigBlock = std::size_t {1} << 18;

    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        return static_cast<T*>(n * sizeof(T) >= kBigBlock ? takeBig(n * sizeof(T)) : ::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= kBigBlock)
            giveBig(p, n * sizeof(T));
        else
            ::operator delete(p);
    }

    friend bool operator==(const BigAllocator&, const BigAllocator&) noexcept { return true; }
};

/** A string whose room, once big, is mapBig() memory. */
using BigString = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

/** Bytes of memory this process can still take, as far as the system tells; nothing if unknown. */
std::optional<std::uint64_t> memoryAvailable() noexcept;

/** How many processors this process can keep busy: those it may run on, within its CPU quota (at least one). */
unsigned processorsToUse() noexcept;

/**
 * Removes the temporaries of saves still under way (fsys::OutputFile) when
 * the program is stopped by a signal whose default is to end it (an
 * interrupt, a termination request, a hang-up, a timer, a limit, a crash),
 * then lets the signal do what it would have done.
 */
void removeTemporariesOnSignal() noexcept;

/**
 * Likewise when the reader of a pipe written to goes away (SIGPIPE), even if
 * the program was started with that signal ignored or blocked: a filter
 * whose output nobody reads stops, without a word. Windows has no such
 * signal: there the write fails as any other.
 */
void stopOnBrokenPipe() noexcept;

/** Which of standard input, output and error were closed when the program started. */
struct StandardStreams {
    bool inputClosed = false;
    bool outputClosed = false;
    bool errorClosed = false;
};

/**
 * Opens the null device on each of descriptors 0 to 2 that is closed, so that
 * no file the program opens can take their place (a temporary read as the
 * source, a script written to standard error). Call first thing in main().
 */
StandardStreams guardStandardStreams() noexcept;

} // namespace quenlow::sys
