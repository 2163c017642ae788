#pragma once

#include "quenlow/Kernel.h"
#include "quenlow/OutputBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow {

/** How the source is read: as markup, or as plain text to be shown as such. */
enum class Mode { Text, Html };

/**
 * The options of "Create .js file".
 *
 * `squeeze` means the "Squeeze " box is both enabled and checked; it only
 * matters in HTML mode, where it drops LF and TAB so that the source folds
 * into one statement.
 */
struct ScriptOptions {
    Mode mode = Mode::Text;
    bool forceText = false;  ///< "Force HTML as text": treat "<" and line ends as in TEXT mode
    bool useWriteln = false; ///< `document.writeln` instead of `document.write`
    bool squeeze = false;
    /**
     * The exact form: every byte of the source written back, so the page
     * renders as the source does. Mode, `forceText` and `squeeze` do not
     * apply; see ScriptGenerator.
     */
    bool exact = false;
    /**
     * The insert form: the same strings, gathered by `write('…');` lines and
     * put into the page once, so that the script also works loaded with
     * `async` or `defer` or added by another script (see ScriptGenerator).
     */
    bool insert = false;
    /** With `insert`: the id of the element the content goes into; empty: before the script's own tag. */
    std::string into = {};
};

/**
 * Turns a source into script statements, one `document.write('…');` line
 * per resulting line, each followed by CR LF.
 *
 * Each source line (split at CR LF, lone CR or lone LF; a NUL ends the
 * source) is trimmed of bytes 0–32 at both ends; in HTML mode a line that was
 * exactly empty is dropped. Apostrophe, double quote, backslash and "@" get a
 * backslash; in TEXT mode or with `forceText`, "<" gets a space after it and
 * the line ends in "<BR>" (not with `useWriteln`); in HTML mode a line end
 * becomes a space, and with `squeeze` TABs go and all lines join into one
 * statement.
 *
 * With `exact` nothing is trimmed or dropped: each source line is one
 * statement whose string holds the line and the escape of its break ("\r\n",
 * "\r" or "\n"), with the same backslashes as above, and "</script" in any
 * case written "<\/script" so the script may also stand inline. With
 * `useWriteln` too, a line that ends in LF or CR LF is a writeln statement
 * whose string leaves out that LF; every other line, and a line whose string
 * would pass kExactHold bytes before its end is seen, is a write statement
 * with its break inside the string. Either way the text written is the source.
 *
 * The generator is a stream: feed the source in chunks of any size, then call
 * finish(). Output is appended to the OutputBuffer (or string) passed in, so
 * the caller decides when to flush it. The work is one forward pass, written
 * straight into that room; memory use is bounded by the longest run of
 * trailing blanks on a line. The inner loop is the kernel
 * detail::activeKernel() names when the generator is made. One script made
 * on several threads at once: see ScriptParts.
 *
 *     ScriptGenerator gen({Mode::Text});
 *     std::string out;
 *     gen.feed("Hi <b>\r\n", out);
 *     gen.finish(out);         // "document.write('Hi < b><BR>');\r\n"
 *
 * With `insert` the statements of any form, `exact` included, read
 * `write('…');` (or `writeln`) inside a function that a prologue opens and
 * an epilogue closes: the strings are
 * gathered and inserted once with `insertAdjacentHTML`, before
 * `document.currentScript` (or, when that is null, after the last script
 * element; from the head, at the start of the body), or at the end of the
 * element with the id `into`, waiting for DOMContentLoaded if it is not
 * there yet. Script elements in the inserted HTML are run in order, and what
 * they document.write goes in after them. A source with no statements gives
 * no script at all, as in the plain form.
 */
class ScriptGenerator {
public:
    explicit ScriptGenerator(const ScriptOptions& options);

    void feed(std::string_view chunk, OutputBuffer& out);
    void finish(OutputBuffer& out);
    /** The same straight into a string, whatever its allocator: see StringOutput. */
    template <OutputString String>
    void feed(std::string_view chunk, String& out)
    {
        StringOutput into(out);
        feed(chunk, into);
    }
    template <OutputString String>
    void finish(String& out)
    {
        StringOutput into(out);
        finish(into);
    }

    /** A NUL has ended the source: what is fed after it is left out. */
    bool ended() const noexcept { return ended_; }

    /** How much of a line the exact writeln form holds back while it waits for the line's end. */
    static constexpr std::size_t kExactHold = std::size_t{1} << 16;

    /** Number of statements written so far. */
    std::size_t statements() const noexcept { return statements_; }

private:
    friend class ScriptParts;
    class Writer; // a cursor into the caller's room, grown ahead of the kernel

    void feedTo(std::string_view chunk, Writer& out);
    void finishTo(Writer& out);

    void beginScript(Writer& out);
    void endScript(Writer& out);
    void openLine(Writer& out);
    void closeLine(Writer& out);
    void endLine(Writer& out);

    void feedExact(std::string_view chunk, Writer& out);
    void exactText(std::string_view s, Writer& out);
    void exactEndLine(bool lf, Writer& out);
    void exactReleaseTag(Writer& out);

    detail::ScanRules rules_;       // what each byte of a line becomes
    detail::ScanFn scan_;
    // The statement frames, padded so that each is copied whole.
    char open_[32] = {};            // "document.write('" or the like
    std::size_t openLength_;
    char close_[16] = {};           // "<BR>');" CR LF or the like
    std::size_t closeLength_;
    bool joined_;                   // one statement for the whole scope
    bool textMode_;
    std::string prologue_;      // the insert form's opening, written before the first statement
    std::string epilogue_;      // ... and its closing, written by finish()
    bool begun_ = false;        // the prologue is out
    std::string_view writeFrame_;   // "document.write('", or the insert form's "write('"
    std::string_view writelnFrame_; // ... and the writeln one, which the exact form mixes in

    bool ended_ = false;        // a NUL has ended the source
    bool prevCR_ = false;       // an LF now completes a CR LF
    bool inLine_ = false;       // the current line has at least one byte
    bool leadingDone_ = false;  // the current line has had a byte above 32
    bool opened_ = false;       // the single joined statement has begun
    std::string blanks_;        // trailing blanks, kept until the line goes on
    std::size_t statements_ = 0;

    bool exact_;
    bool writelnOpen_ = false;  // exact writeln form: open_ is "document.writeln('"
    bool lineOpen_ = false;     // exact: the current line's statement has begun
    std::string held_;          // exact writeln form: the line so far, before its opener is chosen
    std::size_t tagMatched_ = 0; // bytes of "</script" seen, the "<" already written
    char tagHeld_[8] = {};      // those bytes after the "<", not yet written
};

/** The whole script for `scope` in one call: see ScriptGenerator. */
std::string generateScript(std::string_view scope, const ScriptOptions& options);

/**
 * A size the script for `scope` never exceeds, found in one quick pass.
 * Room reserved for it lets appendScript() write without regrowing; the
 * room it does not use is never touched.
 */
std::size_t scriptSizeBound(std::string_view scope, const ScriptOptions& options);

/**
 * generateScript() appended to `out`, in the room `out` already has: with
 * scriptSizeBound() reserved it cannot fail for lack of memory.
 *
 *     std::string out;
 *     out.reserve(scriptSizeBound(scope, options)); // the step's one allocation
 *     appendScript(scope, options, out);
 */
void appendScript(std::string_view scope, const ScriptOptions& options, OutputBuffer& out);
template <OutputString String>
void appendScript(std::string_view scope, const ScriptOptions& options, String& out)
{
    StringOutput into(out);
    appendScript(scope, options, into);
}

/**
 * Rewrites every line break (CR LF, lone CR, lone LF) as CR LF, the way a
 * text pane presents a loaded file. Streaming: feed chunks, then finish().
 */
class BreakNormalizer {
public:
    void feed(std::string_view chunk, std::string& out);
    void finish(std::string& out);

private:
    bool prevCR_ = false;
};

/** CR LF form of a whole text: see BreakNormalizer. */
std::string normalizeBreaks(std::string_view text);

} // namespace quenlow
