// Times the generator alone on sources already in memory, fed in the
// converter's chunk size with the output handed off (cleared) as it would be,
// and the page scanner the converter runs beside it in the HTML modes, once
// per kernel this processor runs. Prints a Markdown table of GB/s of
// source, the median of several tries.
//   bench_core HTML_FILE TEXT_FILE QUOTES_FILE [TRIES]

#include "quenlow/PageWarnings.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace quenlow;

constexpr std::size_t kChunk = std::size_t{1} << 18;

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bench_core: cannot read %s\n", path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    const char* name;
    int source; // 0 HTML, 1 text, 2 quotes
    ScriptOptions options;
    bool bodyOnly;
    bool scan = false; // the page scanner instead of the generator
};

std::size_t convert(std::string_view text, const Case& c, std::string& out)
{
    if (c.scan) {
        PageScanner scanner;
        for (std::size_t pos = 0; pos < text.size(); pos += kChunk)
            scanner.feed(text.substr(pos, kChunk));
        scanner.finish();
        return scanner.warnings().size();
    }
    ScriptGenerator gen(c.options);
    std::size_t written = 0;
    const auto handOff = [&] {
        if (out.size() >= kChunk) {
            written += out.size();
            out.clear();
        }
    };
    if (c.bodyOnly) {
        BodyFinder finder;
        const BodyFinder::Sink sink = [&](BodyPart part, std::string_view piece) {
            if (part == BodyPart::Body) {
                gen.feed(piece, out);
                handOff();
            }
        };
        for (std::size_t pos = 0; pos < text.size(); pos += kChunk)
            finder.feed(text.substr(pos, kChunk), sink);
        finder.finish(sink);
    } else {
        for (std::size_t pos = 0; pos < text.size(); pos += kChunk) {
            gen.feed(text.substr(pos, kChunk), out);
            handOff();
        }
    }
    gen.finish(out);
    return written + out.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_core HTML_FILE TEXT_FILE QUOTES_FILE [TRIES]\n");
        return 2;
    }
    const std::string sources[] = {readFile(argv[1]), readFile(argv[2]), readFile(argv[3])};
    const int tries = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const Case cases[] = {
        {"--html", 0, {Mode::Html, false, false, true}, false},
        {"--html --no-squeeze", 0, {Mode::Html, false, false, false}, false},
        {"--html --writeln", 0, {Mode::Html, false, true, true}, false},
        {"--html --body-only", 0, {Mode::Html, false, false, true}, true},
        {"--text", 1, {Mode::Text, false, false, false}, false},
        {"--html, all apostrophes", 2, {Mode::Html, false, false, true}, false},
        {"page scan for warnings (HTML modes, beside the generator)", 0, {}, false, true},
    };

    std::printf("| Case (in memory) |");
    for (const auto k : detail::availableKernels())
        std::printf(" %s GB/s |", std::string(detail::kernelName(k)).c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < detail::availableKernels().size(); ++i)
        std::printf("---:|");
    std::printf("\n");

    const detail::Kernel chosen = detail::activeKernel();
    std::string out;
    out.reserve(4 * kChunk);
    for (const Case& c : cases) {
        const std::string& text = sources[c.source];
        std::printf("| %s |", c.name);
        std::size_t expected = 0;
        for (const auto k : detail::availableKernels()) {
            detail::useKernel(k);
            std::vector<double> seconds;
            for (int t = 0; t < tries; ++t) {
                const auto t0 = std::chrono::steady_clock::now();
                const std::size_t n = convert(text, c, out);
                seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                out.clear();
                // Every kernel must write as much as the first (the scan: find as many warnings); a cheap
                // guard against timing a broken one.
                if (expected == 0)
                    expected = n;
                if (n != expected) {
                    std::fprintf(stderr, "bench_core: %s wrote %zu bytes, not %zu\n",
                                 std::string(detail::kernelName(k)).c_str(), n, expected);
                    return 1;
                }
            }
            std::nth_element(seconds.begin(), seconds.begin() + tries / 2, seconds.end());
            std::printf(" %.2f |", static_cast<double>(text.size()) / 1e9 / seconds[static_cast<std::size_t>(tries / 2)]);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    detail::useKernel(chosen);
    std::printf("\nKernel in use: %s (of", std::string(detail::kernelName(chosen)).c_str());
    for (const auto k : detail::availableKernels())
        std::printf(" %s", std::string(detail::kernelName(k)).c_str());
    std::printf("; QUENLOW_KERNEL chooses another).\n");
    return 0;
}
