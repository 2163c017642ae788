#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow {

/** How much of a source's start is read for its doctype and declared charset. */
inline constexpr std::size_t kSourceHeadBytes = 4096;

/** What the start of a source says about how a browser reads it. */
struct SourceHead {
    /** "<!DOCTYPE html>" as written, line breaks as CR LF; empty when the source opens with none. */
    std::string doctype;
    /** The charset a <meta> declares, as written ("euc-kr"); a UTF-16 label reads as "UTF-8", as browsers take it. */
    std::string charset;
    /** A byte-order mark or UTF-16 decided the encoding: the text is UTF-8, whatever it declares. */
    bool unicode = false;

    friend bool operator==(const SourceHead&, const SourceHead&) = default;
};

/**
 * Reads the first kSourceHeadBytes of a source's text (its mark already
 * taken away): the doctype it opens with, after blanks, comments and
 * "<?...>", and the charset of the first <meta charset> or
 * <meta http-equiv="Content-Type" content="...; charset=..."> outside comments.
 *
 *     readSourceHead("<!-- x -->\n<!doctype html><meta charset=koi8-r>")   // {"<!doctype html>", "koi8-r"}
 */
SourceHead readSourceHead(std::string_view text, bool unicode = false);

/** Whether a charset label names UTF-8 ("utf-8", "UTF8", "unicode-1-1-utf-8" ...). */
bool isUtf8Label(std::string_view label) noexcept;

} // namespace quenlow
