#pragma once

#include "quenlow/OutputBuffer.h"
#include "quenlow/Script.h"

#include <cstddef>
#include <string_view>

namespace quenlow {

/**
 * One script made on several threads at once. Cut the source where a line
 * starts (partStart()), give each part to a generator of its own from
 * part() and end the last part with endPart(); then write, in order,
 * begin(), the parts' output, and finish(). That is the script one
 * ScriptGenerator would make of the whole source. begin() goes only before
 * the first byte of the parts' output, so a source with no statements still
 * gives no script. Not for the exact form; statements() counts each part's
 * own statements. A part whose generator has ended() (a NUL) is the last:
 * the ones after it are left out.
 *
 *     ScriptParts parts(options);
 *     ScriptGenerator first = parts.part(), second = parts.part();
 *     std::string a, b, script;
 *     const std::size_t cut = ScriptParts::partStart("x\r\ny");   // 3
 *     first.feed("x\r\n", a);
 *     second.feed("y", b);
 *     ScriptParts::endPart(second, b);
 *     if (!a.empty() || !b.empty())
 *         parts.begin(script);
 *     script += a + b;
 *     parts.finish(script);  // generateScript("x\r\ny", options)
 */
class ScriptParts {
public:
    explicit ScriptParts(const ScriptOptions& options) : whole_(options) {}

    /**
     * Where a part may begin in `text`: just past its first line break, that
     * is its first LF, or its first CR when a byte other than LF follows it;
     * npos when there is none.
     */
    static std::size_t partStart(std::string_view text) noexcept;

    /** A generator for one part: its statements stand inside the script begin() opens. */
    ScriptGenerator part() const;

    /** For the part that holds the source's end: its last line ends as finish() would end it. */
    static void endPart(ScriptGenerator& part, OutputBuffer& out);
    template <OutputString String>
    static void endPart(ScriptGenerator& part, String& out)
    {
        StringOutput into(out);
        endPart(part, into);
    }

    /** What comes before the first statement (the insert form's prologue, the joined statement's start). */
    void begin(OutputBuffer& out);
    template <OutputString String>
    void begin(String& out)
    {
        StringOutput into(out);
        begin(into);
    }

    /** What comes after the last part's output: the script's end. */
    void finish(OutputBuffer& out) { whole_.finish(out); }
    template <OutputString String>
    void finish(String& out)
    {
        StringOutput into(out);
        finish(into);
    }

private:
    ScriptGenerator whole_;
};

} // namespace quenlow
