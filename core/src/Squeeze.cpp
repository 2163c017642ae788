#include "quenlow/Squeeze.h"

#include "quenlow/Kernel.h"
#include "simd/ByteScan.h"

#include <bit>
#include <cstddef>

namespace quenlow {

namespace {

constexpr bool isEscaped(char c) noexcept { return c == '\'' || c == '"' || c == '\\' || c == '@'; }

// Builds the byte table the kernel reads. Each byte maps to itself at length 1, the four escaped
// bytes map to a backslash pair at length 2, and tab maps to nothing.
detail::ScanRules squeezeRules() noexcept
{
    detail::ScanRules rules {};
    for (int c = 0; c < 256; ++c) {
        rules.becomes[c][0] = static_cast<char>(c);
        rules.emitLength[c] = 1;
    }
    for (char c : {'\'', '"', '\\', '@'}) {
        rules.becomes[static_cast<unsigned char>(c)][0] = '\\';
        rules.becomes[static_cast<unsigned char>(c)][1] = c;
        rules.emitLength[static_cast<unsigned char>(c)] = 2;
    }
    rules.emitLength[static_cast<unsigned char>('\t')] = 0;
    rules.dropTab = true;
    return rules;
}

} // namespace

// The generator's kernel with nothing trimmed: it stops at each CR, LF and
// NUL, which the loop here writes as the squeeze wants them.
void squeezeAppend(std::string_view chunk, OutputBuffer& out)
{
    static const detail::ScanRules rules = squeezeRules();
    const detail::ScanFn scan = detail::functionsOf(detail::activeKernel()).scan;
    const std::size_t old = out.size();
    // Exactly the room it needs: twice the chunk would be touched, and kept, for nothing.
    out.reserve(squeezedSize(chunk) + detail::kScanSlack);
    detail::ScanRun run {chunk.data(), chunk.data() + chunk.size(), out.data() + old, nullptr, true};
    while (true) {
        scan(run, rules);
        if (run.p == run.end)
            break;
        // An LF stops the kernel too but writes nothing here, so it is dropped.
        if (*run.p == '\r')
            *run.d++ = ' ';
        else if (*run.p == '\0')
            *run.d++ = '\0';
        ++run.p;
    }
    out.resize(static_cast<std::size_t>(run.d - out.data()));
}

std::size_t squeezedSize(std::string_view text) noexcept
{
    std::size_t escapes = 0;
    std::size_t dropped = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    // Whole kBlock-sized blocks are counted through match masks with one bit per matching byte,
    // and the tail is counted byte by byte. Example: "a'b\n" gives 4 + 1 - 1 = 4 output bytes,
    // "a\'b".
    for (; end - p >= static_cast<std::ptrdiff_t>(detail::kBlock); p += detail::kBlock) {
        escapes += static_cast<std::size_t>(std::popcount(detail::matchBlock(p, '\'', '"', '\\', '@')));
        dropped += static_cast<std::size_t>(std::popcount(detail::matchBlock(p, '\n', '\t')));
    }
    for (; p != end; ++p) {
        escapes += isEscaped(*p);
        dropped += *p == '\n' || *p == '\t';
    }
    return text.size() + escapes - dropped;
}

std::string squeezeText(std::string_view text)
{
    std::string out;
    squeezeAppend(text, out);
    return out;
}

} // namespace quenlow
