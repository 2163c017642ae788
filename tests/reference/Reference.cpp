/*
 * Models, slowly and literally, the script of document.write or writeln calls that a scope of text
 * becomes, and what a page gets from it, so that tests can compare the fast converter with it.
 * statementLines does the main work: it splits the text into lines, trims them (in HTML dropping
 * empty ones), joins them with CR LF, edits that text backwards in place and splits it again.
 * generate wraps each resulting line in a call, and written joins the unescaped lines. The exact
 * form goes line by line through generateExact instead.
 */
#include "Reference.h"

#include <algorithm>

namespace quenlow::reference {

namespace {

bool isQuoted(char c)
{
    return c == '\'' || c == '"' || c == '\\' || c == '@';
}

std::string trim(std::string s)
{
    // Every byte up to 32 counts as blank, so tabs and other control bytes are trimmed too, and a
    // line of only tabs becomes empty.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.erase(0, 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.erase(s.size() - 1, 1);
    return s;
}

char lowerAscii(char c)
{
    // Only A to Z change and the length stays the same, so positions in a lowered copy are
    // positions in the source, which bodyScope relies on.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string lowerAscii(std::string_view s)
{
    std::string out;
    for (char c : s)
        out += lowerAscii(c);
    return out;
}

} // namespace

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t p = 0;
    const std::size_t end = text.find('\0') == std::string_view::npos ? text.size() : text.find('\0');
    while (p < end) {
        const std::size_t s = p;
        while (p < end && text[p] != '\r' && text[p] != '\n')
            ++p;
        lines.emplace_back(text.substr(s, p - s));
        // A CR followed by LF is one break, but LF followed by CR is two: "a\n\rb" splits into a,
        // an empty line and b.
        if (p < end && text[p] == '\r')
            ++p;
        if (p < end && text[p] == '\n')
            ++p;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

namespace {

// The exact form, as its rules read: each line with its break, escaped as a
// whole, then the writeln choice.
std::string generateExact(std::string_view scope, const ScriptOptions& options)
{
    const std::string_view text = scope.substr(0, scope.find('\0'));
    std::string script;
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t s = p;
        while (p < text.size() && text[p] != '\r' && text[p] != '\n')
            ++p;
        const std::string_view line = text.substr(s, p - s);
        std::string brk;
        if (p < text.size() && text[p] == '\r')
            brk += text[p++];
        if (p < text.size() && text[p] == '\n')
            brk += text[p++];

        std::string literal;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (isQuoted(line[i]))
                literal += '\\';
            literal += line[i];
            // Any case of "</script" gets a backslash after its '<', so the output holds
            // <\/script; near the line's end the shorter substring just fails to match.
            if (line[i] == '<' && lowerAscii(line.substr(i, 8)) == "</script")
                literal += '\\';
        }
        const bool lf = !brk.empty() && brk.back() == '\n';
        if (!brk.empty() && brk.front() == '\r')
            literal += "\\r";
        // writeln is chosen only for a break ending in LF and a literal of at most kExactHold
        // bytes, the \r escape included; otherwise write gets an explicit \n, and a last line
        // without a break gets neither.
        if (options.useWriteln && lf && literal.size() <= ScriptGenerator::kExactHold) {
            script += "document.writeln('" + literal + "');\r\n";
            continue;
        }
        if (lf)
            literal += "\\n";
        // For "a'b" plus CR LF without writeln, this gives document.write('a\'b\r\n'); followed by
        // CR LF.
        script += "document.write('" + literal + "');\r\n";
    }
    return script;
}

// The lines of the statements' strings, escaped or as the page gets them.
std::vector<std::string> statementLines(std::string_view scope, const ScriptOptions& options, bool escaped)
{
    const bool html = options.mode == Mode::Html;
    const bool textLike = !html || options.forceText;

    std::vector<std::string> workLines = splitLines(scope);

    // Walking from the last index down keeps erasures from shifting lines not yet visited. HTML
    // drops only lines that are already empty, so a line of spaces is trimmed but kept.
    for (std::size_t k = workLines.size(); k >= 1; --k) {
        const std::size_t index = k - 1;
        if (html && workLines[index].empty())
            workLines.erase(workLines.begin() + static_cast<std::ptrdiff_t>(index));
        else
            workLines[index] = trim(workLines[index]);
    }

    std::string workText = joinLines(workLines);

    // Positions below are counted from 1, as the rules are written; the byte
    // at position i is workText[i - 1].
    const std::size_t n = workText.size();
    // Walking backwards puts every insert at or after the current byte, so each original byte is
    // seen once. In HTML without force or squeeze, "a\r\n\r\nb" becomes lines a and b, joined as
    // "a\r\nb\r\n"; its CRs turn to spaces, giving lines "a " and "b ".
    for (std::size_t i = n; i >= 1; --i) {
        const char c = workText[i - 1];
        // Escape characters take precedence over the later cases. A '<' gets a space after it. A
        // CR gets <BR> before it in text-like output without writeln, and otherwise in HTML
        // becomes a space. Squeeze in HTML removes LF and tab, merging lines.
        if (isQuoted(c)) {
            if (escaped)
                workText.insert(i - 1, 1, '\\');
        } else if (textLike && c == '<')
            workText.insert(i, 1, ' ');
        else if (textLike && !options.useWriteln && c == '\r')
            workText.insert(i - 1, "<BR>");
        else if (html && c == '\r')
            workText[i - 1] = ' ';
        else if (html && options.squeeze && (c == '\n' || c == '\t'))
            workText.erase(i - 1, 1);
    }

    return splitLines(workText);
}

} // namespace

std::string generate(std::string_view scope, const ScriptOptions& options)
{
    if (options.exact)
        return generateExact(scope, options);
    const std::vector<std::string> workLines = statementLines(scope, options, true);
    const std::string open = options.useWriteln ? "document.writeln('" : "document.write('";
    std::string script;
    for (const auto& line : workLines)
        script += open + line + "');" + "\r\n";
    return script;
}

std::string written(std::string_view scope, const ScriptOptions& options)
{
    // The exact form writes the source back whole.
    if (options.exact)
        return std::string(scope.substr(0, scope.find('\0')));
    std::string text;
    for (const auto& line : statementLines(scope, options, false))
        text += line + (options.useWriteln ? "\n" : "");
    return text;
}

// Every CR turns to a space and every LF and tab goes, with escaping always on: "a'\r\nb" becomes
// a\' b.
std::string squeeze(std::string_view text)
{
    std::string s(text);
    const std::size_t n = s.size();
    for (std::size_t i = n; i >= 1; --i) {
        const char c = s[i - 1];
        if (isQuoted(c))
            s.insert(i - 1, 1, '\\');
        else if (c == '\r')
            s[i - 1] = ' ';
        else if (c == '\n' || c == '\t')
            s.erase(i - 1, 1);
    }
    return s;
}

TextRange bodyScope(std::string_view text)
{
    const std::string lower = lowerAscii(text);
    const std::size_t start = lower.find("<body");
    if (start == std::string::npos)
        return {0, text.size()};
    const std::size_t finish = lower.find("</body>", start);
    if (finish == std::string::npos)
        return {start, text.size() - start};
    // 7 is the length of "</body>", so the range includes the closing tag; "<body>x</body>" gives
    // {0, 14}.
    return {start, finish - start + 7};
}

std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t start, std::size_t length)
{
    if (start > text.size())
        return std::string_view::npos;
    // Comparing with the room left, rather than adding to start, avoids overflow when length is
    // npos.
    const std::size_t end = length >= text.size() - start ? text.size() : start + length;
    if (what.empty())
        return start;
    if (what.size() > end - start)
        return std::string_view::npos;
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const auto hay = text.substr(start, end - start);
    const auto it = std::search(hay.begin(), hay.end(), what.begin(), what.end(),
                                [&](char x, char y) { return lower(x) == lower(y); });
    return it == hay.end() ? std::string_view::npos
                           : start + static_cast<std::size_t>(it - hay.begin());
}

std::vector<ScriptOptions> allOptions()
{
    std::vector<ScriptOptions> all;
    for (Mode mode : {Mode::Text, Mode::Html})
        for (bool force : {false, true})
            for (bool writeln : {false, true})
                for (bool squeeze : {false, true})
                    all.push_back({mode, force, writeln, squeeze});
    // The exact form ignores the mode, force and squeeze: a few of those with each writeln.
    all.push_back({Mode::Html, false, false, true, true});
    all.push_back({Mode::Html, false, true, false, true});
    all.push_back({Mode::Text, true, false, false, true});
    all.push_back({Mode::Text, false, true, true, true});
    return all;
}

std::string describe(const ScriptOptions& o)
{
    return std::string(o.mode == Mode::Html ? "HTML" : "TEXT") + (o.forceText ? " force" : "")
           + (o.useWriteln ? " writeln" : "") + (o.squeeze ? " squeeze" : "")
           + (o.exact ? " exact" : "");
}

} // namespace quenlow::reference
