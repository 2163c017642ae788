#pragma once

#include "quenlow/OutputBuffer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow {

/** What is said of a script that cannot be decoded, after "FILE:LINE:COLUMN: ". */
inline constexpr std::string_view kNotAStatement = "not a document.write statement";

/** A place in a script: line and column from 1 (columns count bytes), and the byte offset from 0. */
struct ScriptPlace {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;

    friend bool operator==(const ScriptPlace&, const ScriptPlace&) = default;
};

/** What decodeScript() makes of a script. */
struct DecodedScript {
    /** What the statements write, in the order they write it; empty after an error. */
    std::string text;
    /** `text` is UTF-8; otherwise Latin-1, one byte a character. */
    bool utf8 = false;
    /** Where the script stops being statements Quenlow can read; unset when it was read whole. */
    std::optional<ScriptPlace> error;
};

/**
 * The text a script of `document.write` and `document.writeln` statements
 * writes, so that an old script gives back the page it was made from.
 *
 * Each statement is `document.write(ARGS)` or `document.writeln(ARGS)`,
 * ended by ";" or a line break, where ARGS are one or more arguments split
 * by "," and each argument is one or more string literals joined by "+", in
 * single or double quotes, with every escape a script string may hold
 * (`\n`, `\xHH`, `\uHHHH`, `\u{…}`, the old octal ones, line continuations);
 * `writeln` adds "\n". Line breaks and blanks may stand between the parts of
 * a statement; comments only between statements (`<!--` and a `-->` that
 * starts a line count as line comments, as in a browser). Quenlow's own insert form
 * (ScriptOptions::insert) is read too. Anything else — a variable, a call,
 * a comment inside a statement, a lone surrogate — stops the decoding, and
 * `error` says where; the decoder never guesses.
 *
 * The script's bytes are read as UTF-8 when they are valid UTF-8, else as
 * Latin-1. The text comes out in UTF-8, or in Latin-1 when the script was
 * not UTF-8 and every character fits, so an 8-bit page comes back byte for
 * byte. Two passes over the script (the UTF-8 check, then the reading; a
 * Latin-1 script that writes a character beyond Latin-1 is read once more),
 * memory for the text. ScriptDecoder does the reading a piece at a time.
 *
 *     decodeScript("document.write('It\\'s');\r\n").text   // "It's"
 *     decodeScript("document.write(x);").error            // line 1, column 16
 */
DecodedScript decodeScript(std::string_view script);

/**
 * decodeScript()'s reading as a stream, for a script too big to hold: feed
 * the script in pieces of any size, then call finish(); the text of each
 * piece is appended as it is read, in constant memory, one forward pass.
 * String bodies go through the kernel detail::activeKernel() names when the
 * decoder is made.
 *
 * How the bytes read must be known before the first one: whether the whole
 * script is UTF-8 (Utf8Probe::valid()) decides what every byte means, and
 * for a Latin-1 script whether the text can stay Latin-1. A decoder told
 * Latin-1 text stops, with no error, at the first character beyond Latin-1:
 * read the script again with `utf8Text`.
 *
 * Once feed() or finish() returns false the decoding has stopped, and the
 * text appended so far is not the script's: error() says where it stopped.
 *
 *     ScriptDecoder decoder({.utf8Script = true, .utf8Text = true});
 *     std::string text;
 *     decoder.feed("document.write('a", text);   // text is "a"
 *     decoder.feed("b');\r\n", text);             // "ab"
 *     decoder.finish(text);                      // true
 */
class ScriptDecoder {
public:
    struct Reading {
        bool utf8Script = true; ///< the whole script is valid UTF-8; else its bytes are Latin-1
        bool utf8Text = true;   ///< the text in UTF-8; else in Latin-1, which only a Latin-1 script may keep
    };

    explicit ScriptDecoder(Reading reading);
    ~ScriptDecoder();
    ScriptDecoder(ScriptDecoder&&) noexcept;
    ScriptDecoder& operator=(ScriptDecoder&&) noexcept;

    bool feed(std::string_view piece, OutputBuffer& text);
    /** After the last piece: whether the script ended where a script of statements may end. */
    bool finish(OutputBuffer& text);
    /** The same into a string (see StringOutput). */
    template <OutputString String>
    bool feed(std::string_view piece, String& text)
    {
        StringOutput into(text);
        return feed(piece, into);
    }
    template <OutputString String>
    bool finish(String& text)
    {
        StringOutput into(text);
        return finish(into);
    }

    /** Where the script stops being statements Quenlow can read, once the decoding has stopped there. */
    std::optional<ScriptPlace> error() const noexcept;
    /** Stopped at a character beyond Latin-1 while the text was to stay Latin-1. */
    bool needsUtf8Text() const noexcept;

private:
    class Reader;
    std::unique_ptr<Reader> reader_;
};

/** The script starts as Quenlow's insert form does (see ScriptOptions::insert). */
bool isInsertForm(std::string_view script) noexcept;

/**
 * Line and column of byte `offset` of `text`, lines ending at LF, CR LF or a lone CR.
 *
 *     placeOf("ab\r\ncd", 5)   // {2, 2, 5}
 */
ScriptPlace placeOf(std::string_view text, std::size_t offset);

} // namespace quenlow
