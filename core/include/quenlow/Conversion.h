#pragma once

// What the window and the converter do, said once: the options a user sets
// become the generator's options, a scope picks the text, the script is
// made, and a script is saved with its demo page. Both front-ends call
// these, so the same options give the same bytes whichever one made them.

#include "quenlow/DemoPage.h"
#include "quenlow/FileIO.h"
#include "quenlow/PageWarnings.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/SourceHead.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow {

/**
 * The options as the user sets them, before they void one another: the
 * exact form keeps the page as it is, so squeezing and "Force HTML as
 * text" do not apply to it, and neither it nor squeezing applies outside
 * HTML mode.
 */
struct Choices {
    Mode mode = Mode::Text;
    bool forceText = false;
    bool useWriteln = false;
    bool squeeze = true;
    bool exact = false;
    bool insert = false;
    std::string into = {};
};

/**
 * The mode a file is read in when none is asked for: HTML for names ending
 * in ".htm", ".html" or ".shtml" in any case, TEXT for any other.
 *
 *     modeForName("site/index.html")   // Mode::Html
 */
Mode modeForName(std::string_view name);

/**
 * The generator's options for `choices`.
 *
 *     scriptOptionsFor({.mode = Mode::Text, .squeeze = true}).squeeze   // false
 */
ScriptOptions scriptOptionsFor(const Choices& choices);

/** Which part of a text a script is made from. */
enum class Scope {
    Whole,     ///< all of it
    Body,      ///< "Body only": see bodyScope()
    Selection, ///< "Selected only": the range the user selected
};

/**
 * The bytes of `text` that `scope` covers; `selection` (clipped to the
 * text) for Scope::Selection.
 *
 *     scopeOf("<body>x</body>!", Scope::Body)   // {0, 14}
 */
TextRange scopeOf(std::string_view text, Scope scope, TextRange selection = {});

/** Everything "Create .js file" asks for. */
struct ScriptRequest {
    Choices choices;
    Scope scope = Scope::Whole;
    TextRange selection = {};
};

/** A script, the part of the text it was made from, and what that part will lose. */
struct MadeScript {
    std::string script;
    TextRange scope;
    /** Only those the form changes; lines counted in the whole text, from 1. */
    std::vector<PageWarning> warnings;
    /** The whole text's, read for its demo page. */
    SourceHead source;
    /** See charsetWarning(); any form. */
    std::string charsetWarning;
};

/**
 * The script of `text` for `request`. The memory for the script is taken
 * before the script is written, so a lack of it (std::bad_alloc) comes
 * before any work is lost.
 *
 *     makeScript(page, {.choices = {.mode = Mode::Html}, .scope = Scope::Body})
 */
MadeScript makeScript(std::string_view text, const ScriptRequest& request);

/**
 * The lines a converter prints for `warnings` of `source`: one per kind,
 * "all.html: 2313 <pre> elements will lose ... (lines 40, 77, 102, …); use
 * --exact", or "all.html:40: <pre> element will lose ...; use --exact" for
 * a kind found once; with `each`, that second form for every warning.
 */
std::vector<std::string> warningLines(std::string_view source, const std::vector<PageWarning>& warnings,
                                      const ScriptOptions& options, bool each = false);

/** Warnings of one kind, told in one line. */
struct WarningSummary {
    WarningKind kind;
    /** "3 <pre> elements will lose their line breaks and indentation" (the count left out for one). */
    std::string text;
    /** Where each one is, in the order found. */
    std::vector<std::size_t> lines;
    /** One sentence per warning, for a tooltip or a long listing. */
    std::vector<std::string> details;
};

/** `warnings` gathered into one line per kind, the kinds in the order they were first found. */
std::vector<WarningSummary> summarizeWarnings(const std::vector<PageWarning>& warnings, const ScriptOptions& options);

/**
 * Sees a script's bytes on their way out and tells how its demo page must
 * load it: the charset a UTF-8 script needs (see Utf8Probe), and deferred
 * loading for the insert form, which alone survives it. An empty script
 * shows no form; `whenEmpty` is then the loading, for a maker that knows
 * the form it asked for.
 */
class ScriptProbe {
public:
    explicit ScriptProbe(Loading whenEmpty = Loading::Parsed) noexcept : whenEmpty_(whenEmpty) {}

    void feed(std::string_view piece);
    std::string_view charset() const noexcept { return utf8_.charset(); }
    const Utf8Probe& utf8() const noexcept { return utf8_; }
    Loading loading() const noexcept;

private:
    Utf8Probe utf8_;
    std::string head_;
    Loading whenEmpty_;
};

/** The demo page that goes beside a script. */
struct DemoRequest {
    /** The SRC value, already a scriptSrc(). */
    std::string src;
    /** The header's date and time, as the front-end shows dates. */
    std::string dateTime;
    /** What surrounds the converted part; none for the whole-page form. */
    std::optional<PageSurround> surround = {};
    /** The source's doctype (for the whole-page form) and declared charset. */
    SourceHead source = {};
};

/**
 * The charset a demo page's script tag declares: the source's own when it
 * declares one; for a source of unknown encoding whose text is not UTF-8,
 * "windows-1252", as browsers read 8-bit text; else what `script` tells
 * (see Utf8Probe).
 *
 *     scriptCharset({.charset = "euc-kr"}, probe)   // "euc-kr"
 */
std::string scriptCharset(const SourceHead& source, const Utf8Probe& script);

/**
 * The sentence for a source whose bytes say otherwise than the charset it
 * declares, or empty: declared UTF-8 but not valid UTF-8, or declared
 * another charset but valid UTF-8 beyond ASCII. `text` has seen all of it.
 *
 *     charsetWarning({.charset = "utf-8"}, latin1Probe)
 *     // "declares charset utf-8, but its text is not valid UTF-8"
 */
std::string charsetWarning(const SourceHead& source, const Utf8Probe& text);

/** What writing a demo page found out about its source. */
struct PageNotes {
    /** See charsetWarning(). */
    std::string charset;
};

/**
 * Writes to `out` the demo page for the script `probe` saw, whole; its
 * pieces also go to `pageOut` when given. For a front-end that writes the
 * script itself; saveScriptAndPage() writes its page so.
 */
PageNotes writePageFor(const DemoRequest& page, const ScriptProbe& probe, SafeFile& out,
                       const std::function<void(std::string_view)>& pageOut = {});

/** A script handed over a piece at a time, to `out`. */
using ScriptPieces = std::function<void(const std::function<void(std::string_view)>& out)>;

/**
 * Saves a script and, unless `page` is null, its demo page, together under
 * the rules of ScriptSave: both checked and opened first, nothing replaced
 * before both are whole. The page's pieces also go to `pageOut` when given
 * (the window shows the page it wrote). Throws Error; every file is then as
 * it was.
 *
 *     saveScriptAndPage(request, &demo, [&](auto& out) { out(script); });
 */
PageNotes saveScriptAndPage(const ScriptSaveRequest& request, const DemoRequest* page, const ScriptPieces& script,
                            const std::function<void(std::string_view)>& pageOut = {});

} // namespace quenlow
