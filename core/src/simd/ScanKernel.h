#pragma once

// The kernels' loops, for the library's own files and the kernel tests.

#include "quenlow/Kernel.h"

namespace quenlow::detail {

/** Each kernel's loops; away from x86 the wide ones are the scalar ones. */
extern const KernelFunctions kScalarKernel;
extern const KernelFunctions kSse2Kernel;
extern const KernelFunctions kAvx2Kernel;
extern const KernelFunctions kAvx512Kernel;

// The scalar loops: the readable definition of what each kernel does.
void scanScalar(ScanRun& run, const ScanRules& rules) noexcept;
void markupScalar(const char* p, std::size_t blocks, MarkupBits* out) noexcept;
std::size_t breaksScalar(const char* p, std::size_t n, bool& prevCR) noexcept;
std::size_t utf8Scalar(const char* p, std::size_t blocks, unsigned& carry, bool& nonAscii) noexcept;
void anyOfScalar(const char* p, std::size_t blocks, const ByteSet& set, std::uint64_t* out) noexcept;
std::size_t findScalar(const char* p, std::size_t n, const ByteSet& set) noexcept;
std::size_t countScalar(const char* p, std::size_t n, const ByteSet& set) noexcept;
std::size_t foldedScalar(const char* p, std::size_t n, const char (&four)[4]) noexcept;

/** The scalar loops as one kernel's, also for the wide ones away from x86. */
constexpr KernelFunctions scalarFunctions() noexcept
{
    return {scanScalar, markupScalar, breaksScalar, utf8Scalar, anyOfScalar, findScalar, countScalar, foldedScalar};
}

} // namespace quenlow::detail
