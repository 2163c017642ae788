#pragma once

#include "quenlow/OutputBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow {

/**
 * The "Squeeze" rewrite of a pane's text (line breaks as CR LF): apostrophe,
 * double quote, backslash and "@" get a backslash, CR becomes a space, LF and
 * TAB are removed. Nothing is trimmed.
 *
 *     squeezeText("a\t'b'\r\nc")   // "a\\'b\\' c"
 */
std::string squeezeText(std::string_view text);

/** The size of squeezeText(text), counted without writing it. */
std::size_t squeezedSize(std::string_view text) noexcept;

/**
 * Streaming form of squeezeText(), for sources of any size: each chunk's
 * rewrite is appended to `out`, which grows by exactly what it needs.
 *
 *     std::string out;
 *     squeezeAppend("a\r", out);
 *     squeezeAppend("\nb", out);   // out is "a b"
 */
void squeezeAppend(std::string_view chunk, OutputBuffer& out);
template <OutputString String>
void squeezeAppend(std::string_view chunk, String& out)
{
    StringOutput into(out);
    squeezeAppend(chunk, into);
}

} // namespace quenlow
