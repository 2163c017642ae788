#pragma once

// The inner loops, once per instruction set: what each loop does and which
// instruction set runs them. Every kernel does the same thing; the scalar one
// is its readable definition, the others find the bytes that need care 16,
// 32 or 64 at a time. One is chosen at start-up from what the processor
// offers, so a baseline x86-64 build still runs anywhere. The loops
// themselves are private to the library (src/simd).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quenlow::detail {

/**
 * What each byte of a line becomes: itself, or up to two bytes, or nothing.
 * The table is the definition; the wide kernels build the same bytes from
 * the two flags (a backslash before ' " \ and @, a space after "<", TAB
 * dropped), which is all the table ever says.
 */
struct ScanRules {
    char becomes[256][2];          ///< the bytes a byte becomes ...
    unsigned char emitLength[256]; ///< ... and how many of them
    bool ltSpace;                  ///< "<" becomes "< "
    bool dropTab;                  ///< TAB becomes nothing
};

/**
 * One call's work on the current line. The kernel copies bytes from `p`,
 * each as the rules say, to `d` until a break (CR, LF or NUL) or `end`, and
 * leaves `p` on the break. While `content` is false it skips blanks (bytes
 * 1–32) without writing them, and sets `content` at the first other byte.
 * `keep` follows the end of the output of the line's last non-blank byte, so
 * the caller can take trailing blanks back at the break.
 *
 * The caller leaves room for 2 × (end − p) + kScanSlack bytes at `d`: the
 * kernels store whole vectors past what they keep. They never read outside
 * [p, end).
 */
struct ScanRun {
    const char* p;
    const char* end;
    char* d;
    char* keep;
    bool content;
};

inline constexpr std::size_t kScanSlack = 256;

using ScanFn = void (*)(ScanRun& run, const ScanRules& rules);

enum class Kernel { Scalar, Sse2, Avx2, Avx512 };

/** "scalar", "sse2", "avx2" or "avx512". */
std::string_view kernelName(Kernel kernel) noexcept;

/** The kernels this processor can run, the plainest first. */
std::span<const Kernel> availableKernels() noexcept;

/**
 * The kernel new generators use: the fastest available, unless the
 * environment variable QUENLOW_KERNEL names another available one, or
 * useKernel() chose one.
 */
Kernel activeKernel() noexcept;

/** For tests and benchmarks: makes `kernel` the active one. False, and no change, when it is not available. */
bool useKernel(Kernel kernel) noexcept;

/**
 * For the page scanner, of the 64 bytes read at `p`: bit i of each mask is
 * set when byte i is "<", ">", '"', "'" or "-", and the rest say what
 * follows a "<" or "-".
 */
struct MarkupBits {
    std::uint64_t lt, gt, dquote, squote, dash;
    std::uint64_t opener; ///< "<" before an ASCII letter, "/", "!" or "?": a tag, end tag, comment or declaration
    std::uint64_t endTag; ///< "<" before "/"
    std::uint64_t bang;   ///< "<" before "!" or "?"
    std::uint64_t dashSp; ///< "-" before "sp" in either case, as in "white-space"
};

/** Bytes past the 64 that a MarkupFn reads, to see what follows the last ones. */
inline constexpr std::size_t kMarkupLookahead = 2;

/** The masks of `blocks` blocks of 64 bytes at `p`; reads 64 × blocks + kMarkupLookahead bytes. */
using MarkupFn = void (*)(const char* p, std::size_t blocks, MarkupBits* out) noexcept;

/**
 * The line breaks in [p, p + n): CR LF, lone CR and lone LF count one each.
 * `prevCR` says whether the byte before `p` was a CR, and is left saying it
 * of the last byte.
 */
using BreaksFn = std::size_t (*)(const char* p, std::size_t n, bool& prevCR) noexcept;

/**
 * For the UTF-8 probe: checks up to `blocks` blocks of 64 bytes at `p` and
 * returns how many it vouches for as well-formed, stopping before the first
 * it cannot judge alone (the caller reads that one byte by byte). `carry`
 * says which of the first two bytes must be continuation bytes (bits 0
 * and 1), and is left saying it of the next block. `nonAscii` is set when a
 * block it vouches for has a byte above 127.
 */
using Utf8Fn = std::size_t (*)(const char* p, std::size_t blocks, unsigned& carry, bool& nonAscii) noexcept;

/**
 * Up to 16 byte values looked for at once, within at most 8 distinct high
 * nibbles. Byte c is in the set when low[c & 15] & high[c >> 4] is not zero:
 * each high nibble has a bit of its own, and low[] holds, for each low
 * nibble, the bits of the high nibbles it pairs with. The wide kernels look
 * both up with one shuffle each; `bytes` lists the members for those without.
 */
struct ByteSet {
    alignas(16) unsigned char low[16];
    alignas(16) unsigned char high[16];
    unsigned char bytes[16];
    unsigned count;

    constexpr explicit ByteSet(std::string_view members) : low(), high(), bytes(), count(0)
    {
        unsigned nibbles = 0;
        for (const char m : members) {
            const auto c = static_cast<unsigned char>(m);
            if (high[c >> 4] == 0) {
                if (nibbles == 8)
                    throw "a ByteSet holds at most 8 high nibbles";
                high[c >> 4] = static_cast<unsigned char>(1u << nibbles++);
            }
            if ((low[c & 15] & high[c >> 4]) != 0)
                continue;
            if (count == 16)
                throw "a ByteSet holds at most 16 bytes";
            low[c & 15] = static_cast<unsigned char>(low[c & 15] | high[c >> 4]);
            bytes[count++] = c;
        }
    }

    constexpr bool has(char c) const noexcept
    {
        const auto u = static_cast<unsigned char>(c);
        return (low[u & 15] & high[u >> 4]) != 0;
    }
};

/** Bit i of out[b]: byte i of block b (64 bytes each, at `p`) is in `set`. Reads exactly 64 × blocks bytes. */
using AnyOfFn = void (*)(const char* p, std::size_t blocks, const ByteSet& set, std::uint64_t* out) noexcept;

/** The offset of the first byte of [p, p + n) that is in `set`; `n` when none is. */
using FindFn = std::size_t (*)(const char* p, std::size_t n, const ByteSet& set) noexcept;

/** How many bytes of [p, p + n) are in `set`. */
using CountFn = std::size_t (*)(const char* p, std::size_t n, const ByteSet& set) noexcept;

/**
 * The first i below `n` where the four bytes from p + i, each with bit 5
 * set, equal `four`; `n` when there is none. Reads n + 3 bytes. With bit 5
 * set a letter of either case equals its lower case, so for a tag such as
 * "<body" it finds every place that may start one.
 */
using FoldedFn = std::size_t (*)(const char* p, std::size_t n, const char (&four)[4]) noexcept;

/** One kernel's loops. */
struct KernelFunctions {
    ScanFn scan;
    MarkupFn markup;
    BreaksFn breaks;
    Utf8Fn utf8;
    AnyOfFn anyOf;
    FindFn find;
    CountFn count;
    FoldedFn folded;
};

/** The loops of `kernel`. */
const KernelFunctions& functionsOf(Kernel kernel) noexcept;

} // namespace quenlow::detail
