/*
 * Turns a user's choices and a source's text into a script with its warnings, and saves the script
 * with an optional demo page. makeScript picks the part of the text to convert, scans it for page
 * warnings that the chosen options make relevant, appends the script, and reads the source head so
 * that a declared charset can be checked against the text's bytes. summarizeWarnings groups
 * warnings by kind, and warningLines formats them as messages, either one per warning or one per
 * kind. While the script is written, ScriptProbe watches its bytes and its first lines. So
 * saveScriptAndPage writes the page only after the whole script has passed through the probe, and
 * then the page's charset and loading follow from what it saw.
 */
#include "quenlow/Conversion.h"

#include "quenlow/ScriptDecoder.h"

#include <algorithm>

namespace quenlow {

Mode modeForName(std::string_view name)
{
    // Only the last part: a folder named "x.html" holds text files too.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The name must be longer than the extension, so a bare ".html" stays Text; "Page.HTM" folds
    // to "page.htm" and gives Html.
    for (std::string_view ext : {".htm", ".html", ".shtml"})
        if (lowered.size() > ext.size() && lowered.ends_with(ext))
            return Mode::Html;
    return Mode::Text;
}

ScriptOptions scriptOptionsFor(const Choices& choices)
{
    // Exact applies only in Html mode and then turns off forceText and squeeze; squeeze also needs
    // Html. For example, Html with exact and squeeze both chosen gives exact true, squeeze false.
    ScriptOptions options;
    options.mode = choices.mode;
    options.exact = choices.exact && choices.mode == Mode::Html;
    options.forceText = choices.forceText && !options.exact;
    options.useWriteln = choices.useWriteln;
    options.squeeze = choices.squeeze && choices.mode == Mode::Html && !options.exact;
    options.insert = choices.insert;
    options.into = choices.into;
    return options;
}

TextRange scopeOf(std::string_view text, Scope scope, TextRange selection)
{
    switch (scope) {
    case Scope::Whole:
        break;
    case Scope::Body:
        return bodyScope(text);
    case Scope::Selection: {
        // A selection past the end is clamped: for a 10-byte text, {8, 5} gives {8, 2} and {12, 3}
        // gives {10, 0}.
        const std::size_t start = std::min(selection.start, text.size());
        return {start, std::min(selection.length, text.size() - start)};
    }
    }
    // Whole falls through to the full text.
    return {0, text.size()};
}

MadeScript makeScript(std::string_view text, const ScriptRequest& request)
{
    const ScriptOptions options = scriptOptionsFor(request.choices);
    MadeScript made;
    made.scope = scopeOf(text, request.scope, request.selection);
    const std::string_view scope = text.substr(made.scope.start, made.scope.length);
    // Room from scriptSizeBound is reserved before appendScript writes into the string.
    made.script.reserve(scriptSizeBound(scope, options));
    if (anyWarningApplies(options)) {
        // Lines count from the start of the whole text, so a scope that starts after two line
        // breaks reports its first line as 3.
        const std::size_t firstLine = 1 + countBreaks(text.substr(0, made.scope.start));
        for (PageWarning& w : scanPage(scope, firstLine))
            if (warningApplies(w.kind, options))
                made.warnings.push_back(std::move(w));
    }
    appendScript(scope, options, made.script);
    // The head and the UTF-8 probe read the whole text, not only the scope, and the probe runs
    // only when a charset is declared.
    made.source = readSourceHead(text);
    if (!made.source.charset.empty()) {
        Utf8Probe probe;
        probe.feed(text);
        made.charsetWarning = charsetWarning(made.source, probe);
    }
    return made;
}

namespace {

std::string plural(WarningKind kind, std::size_t count, const std::vector<std::string>& details,
                   const ScriptOptions& options)
{
    // Lines are joined unless writeln is used without squeeze; in that one case only indentation
    // is lost.
    const bool joined = !(options.useWriteln && !options.squeeze);
    const std::string loses = joined ? " will lose their line breaks and indentation" : " will lose their indentation";
    std::string listed;
    for (const std::string& d : details)
        listed += (listed.empty() ? "" : ", ")
                  + (kind == WarningKind::PreformattedElement || kind == WarningKind::JoiningTab ? "<" + d + ">" : d);
    const std::string n = std::to_string(count);
    switch (kind) {
    case WarningKind::ScriptLineComment:
        return n + " inline scripts with a // comment will break when lines are joined";
    case WarningKind::ScriptLineBreaks:
        return n + " inline scripts that rely on line breaks will break when lines are joined";
    case WarningKind::PreformattedElement:
        return n + " " + listed + " elements" + loses;
    case WarningKind::WhitespaceStyle:
        return n + " texts styled white-space: " + listed + loses;
    case WarningKind::JoiningTab:
        return n + " TABs between two words will be dropped and the words will run together"
               + (listed.empty() ? std::string() : " (in " + listed + " too)");
    }
    // Reached only for a kind value outside the listed cases.
    return {};
}

} // namespace

std::vector<WarningSummary> summarizeWarnings(const std::vector<PageWarning>& warnings, const ScriptOptions& options)
{
    std::vector<WarningSummary> summaries;
    // Indexed in step with summaries.
    std::vector<std::vector<std::string>> kinds; // the distinct details of each summary
    for (const PageWarning& w : warnings) {
        if (!warningApplies(w.kind, options))
            continue;
        auto it = std::ranges::find(summaries, w.kind, &WarningSummary::kind);
        if (it == summaries.end()) {
            summaries.push_back({w.kind, {}, {}, {}});
            kinds.emplace_back();
            it = summaries.end() - 1;
        }
        auto& details = kinds[static_cast<std::size_t>(it - summaries.begin())];
        // Empty details are skipped and a repeated one is listed once, while the line and the
        // warning's text are kept for every warning.
        if (!w.detail.empty() && std::ranges::find(details, w.detail) == details.end())
            details.push_back(w.detail);
        it->lines.push_back(w.line);
        it->details.push_back(warningText(w, options));
    }
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        WarningSummary& s = summaries[i];
        // A kind seen once keeps its own warning text; more than once, it gets the counted plural
        // form.
        s.text = s.lines.size() == 1 ? s.details.front() : plural(s.kind, s.lines.size(), kinds[i], options);
    }
    return summaries;
}

std::vector<std::string> warningLines(std::string_view source, const std::vector<PageWarning>& warnings,
                                      const ScriptOptions& options, bool each)
{
    const std::string name(source);
    std::vector<std::string> lines;
    if (each) {
        for (const PageWarning& w : warnings)
            if (warningApplies(w.kind, options))
                lines.push_back(name + ":" + std::to_string(w.line) + ": " + warningText(w, options) + "; use --exact");
        return lines;
    }
    constexpr std::size_t kShown = 3;
    for (const WarningSummary& s : summarizeWarnings(warnings, options)) {
        if (s.lines.size() == 1) {
            lines.push_back(name + ":" + std::to_string(s.lines.front()) + ": " + s.text + "; use --exact");
            continue;
        }
        std::string where;
        for (std::size_t i = 0; i < std::min(kShown, s.lines.size()); ++i)
            where += (i ? ", " : "") + std::to_string(s.lines[i]);
        if (s.lines.size() > kShown)
            where += ", \u2026";
        lines.push_back(name + ": " + s.text + " (lines " + where + "); use --exact");
    }
    return lines;
}

// A declared label other than UTF-8 is returned as written ("euc-kr"), and a declared UTF-8 label
// with an invalid script gives "UTF-8". Without a declaration, an invalid script gives
// "windows-1252". Otherwise the probe decides: "UTF-8" for valid non-ASCII text, and "" for
// all-ASCII text. When a mark or UTF-16 decided the encoding, only the probe counts.
std::string scriptCharset(const SourceHead& source, const Utf8Probe& script)
{
    // A declared UTF-8 reads as today's probe tells, so such pages keep their bytes.
    if (!source.unicode && !source.charset.empty() && !(isUtf8Label(source.charset) && script.valid()))
        return isUtf8Label(source.charset) ? "UTF-8" : source.charset;
    if (!source.unicode && !script.valid())
        return "windows-1252";
    return std::string(script.charset());
}

std::string charsetWarning(const SourceHead& source, const Utf8Probe& text)
{
    // All-ASCII text declared as something other than UTF-8 draws no warning either.
    if (source.unicode || source.charset.empty())
        return {};
    const bool utf8 = isUtf8Label(source.charset);
    if (utf8 && !text.valid())
        return "declares charset " + source.charset + ", but its text is not valid UTF-8";
    if (!utf8 && text.valid() && !text.ascii())
        return "declares charset " + source.charset + ", but its text is UTF-8";
    return {};
}

void ScriptProbe::feed(std::string_view piece)
{
    // Keeps the first 256 bytes across pieces; substr clamps its count when the piece is shorter
    // than the room left.
    utf8_.feed(piece);
    // The insert form says so in its first lines.
    constexpr std::size_t kHead = 256;
    if (head_.size() < kHead)
        head_.append(piece.substr(0, kHead - head_.size()));
}

Loading ScriptProbe::loading() const noexcept
{
    // Nothing written: the loading set for that case.
    if (head_.empty())
        return whenEmpty_;
    return isInsertForm(head_) ? Loading::Deferred : Loading::Parsed;
}

PageNotes writePageFor(const DemoRequest& page, const ScriptProbe& probe, SafeFile& out,
                       const std::function<void(std::string_view)>& pageOut)
{
    PageNotes notes;
    // The surrounding text stands in as one sample. A fault feeds "\xFF", which makes the copy
    // invalid, and non-ASCII text feeds "\xC2\xA0", which is valid but not ASCII. So
    // charsetWarning judges the whole page, while the script's charset at the script block still
    // reads only the probe's own copy.
    if (!page.source.charset.empty()) {
        // The whole source's bytes, not only the part converted.
        Utf8Probe text = probe.utf8();
        if (page.surround) {
            Utf8Probe before;
            before.feed(page.surround->before);
            Utf8Probe after;
            after.feed(page.surround->after);
            if (!before.valid() || !after.valid())
                text.feed("\xFF");
            else if (!before.ascii() || !after.ascii())
                text.feed("\xC2\xA0");
        }
        notes.charset = charsetWarning(page.source, text);
    }
    const std::string block = scriptBlock(page.src, scriptCharset(page.source, probe.utf8()), probe.loading());
    // Each piece goes to the file and, when given, to pageOut as well.
    writeDemoPage(
        page.dateTime, block, page.surround ? &*page.surround : nullptr,
        [&](std::string_view piece) {
            out.write(piece);
            if (pageOut)
                pageOut(piece);
        },
        page.source.doctype);
    return notes;
}

PageNotes saveScriptAndPage(const ScriptSaveRequest& request, const DemoRequest* page, const ScriptPieces& script,
                            const std::function<void(std::string_view)>& pageOut)
{
    // With no page, the script alone is written and committed.
    if (!page) {
        SafeFile file(request.scriptPath, request.sources);
        script([&](std::string_view piece) { file.write(piece); });
        file.commit();
        return {};
    }
    ScriptSave save(request);
    ScriptProbe probe;
    // The probe must see the whole script before writePageFor reads its charset and loading, so
    // the page is written after this; both are committed together at the end.
    script([&](std::string_view piece) {
        probe.feed(piece);
        save.script().write(piece);
    });
    const PageNotes notes = writePageFor(*page, probe, save.page(), pageOut);
    save.commit();
    return notes;
}

} // namespace quenlow
