// libFuzzer target for the decoder on any bytes: it never crashes, and what
// it says holds together. That every generated script decodes, and to what,
// is checked in FuzzCore.cpp against the reference.

#include "quenlow/DemoPage.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/Text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quenlow;
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    const DecodedScript decoded = decodeScript(script);
    // Cut in two anywhere, the script reads the same, in the reading the whole took.
    Utf8Probe probe;
    probe.feed(script);
    ScriptDecoder pieces({probe.valid(), decoded.error || decoded.utf8});
    const std::size_t cut = size == 0 ? 0 : (std::size_t {data[size - 1]} * 131 + size) % (size + 1);
    std::string text;
    const bool read = pieces.feed(script.substr(0, cut), text) && pieces.feed(script.substr(cut), text)
                      && pieces.finish(text);
    require(read == !decoded.error && pieces.error() == decoded.error, "in two pieces the script stops elsewhere");
    require(!read || text == decoded.text, "in two pieces the script writes another text");
    if (decoded.error) {
        require(decoded.error->offset <= script.size(), "error place outside the script");
        require(*decoded.error == placeOf(script, decoded.error->offset), "error line and column do not match the offset");
        require(decoded.text.empty(), "text left after an error");
        return 0;
    }
    // Blank lines and a comment after the last statement change nothing.
    const DecodedScript again = decodeScript(std::string(script) + "\r\n\n// end\r\n");
    require(!again.error && again.text == decoded.text, "a trailing comment changes the text");
    return 0;
}
