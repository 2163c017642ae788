/*
 * Holds the plain byte-at-a-time loops, which set the results every wide kernel must match, and
 * chooses which kernel runs. detect() probes the processor once and lists Scalar first, then SSE2
 * on x86 builds, then AVX2 and AVX-512 where BMI2 and POPCNT are also present, so the list runs
 * from plainest to widest. initialKernel() takes the last entry unless QUENLOW_KERNEL names a
 * listed one, and useKernel() switches later but refuses any kernel not in the list. functionsOf()
 * maps a kernel to its table of loops.
 */
#include "simd/ScanKernel.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quenlow::detail {

void scanScalar(ScanRun& run, const ScanRules& rules) noexcept
{
    const char* p = run.p;
    char* d = run.d;
    for (; p != run.end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // The scan stops on CR, LF or NUL and leaves run.p on that byte, so the caller sees where
        // the line ended.
        if (c == '\r' || c == '\n' || c == '\0')
            break;
        if (!run.content) {
            // Leading bytes up to 32, control bytes included, are skipped until the first byte
            // above 32 starts the content.
            if (c <= 32)
                continue;
            run.content = true;
        }
        // Both bytes are written every time, so `d` needs room for two; emitLength says how many
        // count, and the next byte overwrites the second when only one counts.
        d[0] = rules.becomes[c][0];
        d[1] = rules.becomes[c][1];
        d += rules.emitLength[c];
        // `keep` points just past the output of the last byte above 32, so whatever follows it in
        // the output is blanks.
        if (c > 32)
            run.keep = d;
    }
    run.p = p;
    run.d = d;
}

void markupScalar(const char* p, std::size_t blocks, MarkupBits* out) noexcept
{
    // ORing 0x20 folds ASCII capitals to lower case, e.g. 'S' (0x53) to 's' (0x73).
    const auto folded = [](char c) { return static_cast<char>(c | 0x20); };
    for (; blocks != 0; --blocks, p += 64, ++out) {
        MarkupBits b {};
        for (unsigned i = 0; i < 64; ++i) {
            const std::uint64_t bit = std::uint64_t {1} << i;
            // Reads one byte past p[i], and two for '-', so two bytes beyond the last block must
            // be readable.
            const char next = p[i + 1];
            switch (p[i]) {
            case '<':
                b.lt |= bit;
                if ((folded(next) >= 'a' && folded(next) <= 'z') || next == '/' || next == '!' || next == '?')
                    b.opener |= bit;
                if (next == '/')
                    b.endTag |= bit;
                if (next == '!' || next == '?')
                    b.bang |= bit;
                break;
            case '>': b.gt |= bit; break;
            case '"': b.dquote |= bit; break;
            case '\'': b.squote |= bit; break;
            case '-':
                b.dash |= bit;
                if (folded(next) == 's' && folded(p[i + 2]) == 'p')
                    b.dashSp |= bit;
                break;
            default: break;
            }
        }
        *out = b;
    }
}

std::size_t breaksScalar(const char* p, std::size_t n, bool& prevCR) noexcept
{
    std::size_t breaks = 0;
    bool cr = prevCR;
    for (std::size_t i = 0; i < n; ++i) {
        // Every CR counts, and an LF counts only when no CR came just before it, so "\r\n\n" gives
        // 2; prevCR carries this across calls, so a pair split between buffers still counts once.
        if (p[i] == '\r' || (p[i] == '\n' && !cr))
            ++breaks;
        cr = p[i] == '\r';
    }
    prevCR = cr;
    return breaks;
}

// Vouches for ASCII blocks only, eight bytes at a time; the probe reads the rest.
std::size_t utf8Scalar(const char* p, std::size_t blocks, unsigned& carry, bool&) noexcept
{
    // A nonzero carry means a multibyte sequence is still open, which this loop cannot judge, so
    // it vouches for no block.
    if (carry != 0)
        return 0;
    std::size_t done = 0;
    for (; done != blocks; ++done, p += 64) {
        std::uint64_t any = 0;
        for (unsigned i = 0; i < 64; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        // Any byte with its high bit set ends the run; `done` counts only the leading all-ASCII
        // blocks.
        if ((any & 0x8080808080808080u) != 0)
            break;
    }
    return done;
}

void anyOfScalar(const char* p, std::size_t blocks, const ByteSet& set, std::uint64_t* out) noexcept
{
    for (; blocks != 0; --blocks, p += 64, ++out) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 64; ++i)
            m |= std::uint64_t {set.has(p[i])} << i;
        *out = m;
    }
}

std::size_t findScalar(const char* p, std::size_t n, const ByteSet& set) noexcept
{
    std::size_t i = 0;
    while (i != n && !set.has(p[i]))
        ++i;
    return i;
}

std::size_t countScalar(const char* p, std::size_t n, const ByteSet& set) noexcept
{
    std::size_t k = 0;
    for (std::size_t i = 0; i != n; ++i)
        k += set.has(p[i]);
    return k;
}

std::size_t foldedScalar(const char* p, std::size_t n, const char (&four)[4]) noexcept
{
    // Only `p` is folded, so a byte of `four` can match only if it has bit 0x20 set; the test
    // reads up to three bytes past p[n - 1].
    const auto same = [&](std::size_t i, int k) { return (p[i + k] | 0x20) == four[k]; };
    std::size_t i = 0;
    while (i != n && !(same(i, 0) && same(i, 1) && same(i, 2) && same(i, 3)))
        ++i;
    return i;
}

namespace {

struct Kernels {
    std::array<Kernel, 4> list {};
    std::size_t size = 0;
};

Kernels detect() noexcept
{
    Kernels k;
    k.list[k.size++] = Kernel::Scalar;
#ifdef QUENLOW_X86_KERNELS
    // Initialises the processor data that the __builtin_cpu_supports queries below read.
    __builtin_cpu_init();
    // SSE2 is listed without a check on x86 builds.
    k.list[k.size++] = Kernel::Sse2;
    const bool bits = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    if (bits && __builtin_cpu_supports("avx2"))
        k.list[k.size++] = Kernel::Avx2;
    if (bits && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi2"))
        k.list[k.size++] = Kernel::Avx512;
#endif
    return k;
}

const Kernels& kernels() noexcept
{
    // A function-local static, so detection runs once, even with concurrent first calls.
    static const Kernels k = detect();
    return k;
}

bool available(Kernel kernel) noexcept
{
    for (const Kernel k : availableKernels())
        if (k == kernel)
            return true;
    return false;
}

Kernel initialKernel() noexcept
{
    // The list is never empty, since Scalar is always added first, and back() is the widest kernel
    // detected.
    Kernel best = availableKernels().back();
    if (const char* asked = std::getenv("QUENLOW_KERNEL")) {
        for (const Kernel k : availableKernels())
            if (kernelName(k) == asked)
                best = k;
    }
    return best;
}

std::atomic<Kernel>& active() noexcept
{
    // Relaxed loads and stores suffice because only this kernel value is shared and the tables it
    // selects are const.
    static std::atomic<Kernel> kernel {initialKernel()};
    return kernel;
}

} // namespace

std::string_view kernelName(Kernel kernel) noexcept
{
    switch (kernel) {
    case Kernel::Scalar: return "scalar";
    case Kernel::Sse2: return "sse2";
    case Kernel::Avx2: return "avx2";
    case Kernel::Avx512: return "avx512";
    }
    // Reached only by a value outside the enum's four.
    return "scalar";
}

std::span<const Kernel> availableKernels() noexcept
{
    const Kernels& k = kernels();
    return {k.list.data(), k.size};
}

Kernel activeKernel() noexcept
{
    return active().load(std::memory_order_relaxed);
}

bool useKernel(Kernel kernel) noexcept
{
    if (!available(kernel))
        return false;
    active().store(kernel, std::memory_order_relaxed);
    return true;
}

const KernelFunctions& functionsOf(Kernel kernel) noexcept
{
    switch (kernel) {
    case Kernel::Sse2: return kSse2Kernel;
    case Kernel::Avx2: return kAvx2Kernel;
    case Kernel::Avx512: return kAvx512Kernel;
    case Kernel::Scalar: break;
    }
    // Scalar and any value outside the enum both get the scalar table.
    return kScalarKernel;
}

const KernelFunctions kScalarKernel = scalarFunctions();

} // namespace quenlow::detail
