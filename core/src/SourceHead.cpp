/*
 * Reads the head of a page's source for its doctype and for the charset it declares in a meta tag.
 * readSourceHead cuts the text to kSourceHeadBytes and hands it to two readers. doctypeOf skips
 * leading blanks, comments and "<?...>" pieces, then copies the doctype with its line breaks as CR
 * LF. charsetOf visits each meta tag outside comments and takes its charset attribute, or else the
 * charset inside an http-equiv content-type's content, and reports UTF-16 labels as UTF-8. Names,
 * keywords and labels are matched ignoring ASCII case, and isUtf8Label tests one label against a
 * fixed list of UTF-8 names.
 */
#include "quenlow/SourceHead.h"

#include <algorithm>
#include <array>

namespace quenlow {

namespace {

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ASCII-only case folding: bytes outside A-Z, every non-ASCII byte included, are kept, so lowering
// never changes a string's length or its byte offsets.
char lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

// Compares only the first prefix.size() bytes under lower(), so an s shorter than prefix is never
// a match.
bool startsWithNoCase(std::string_view s, std::string_view prefix) noexcept
{
    return s.size() >= prefix.size()
           && std::ranges::equal(s.substr(0, prefix.size()), prefix, {}, lower, lower);
}

std::string_view trimmed(std::string_view s) noexcept
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Where a comment that starts at `at` ("<!--") ends, past its "-->"; npos when it does not within the text.
std::size_t commentEnd(std::string_view text, std::size_t at)
{
    // `at` must point at "<!--", and body is the first byte after it. Example: "<!-->x" at 0 gives
    // body 4, which holds '>', so the comment ends at 5.
    const std::size_t body = at + 4;
    // "<!-->" and "<!--->" end where they stand, as a browser reads them.
    if (text.substr(body, 1) == ">")
        return body + 1;
    if (text.substr(body, 2) == "->")
        return body + 2;
    const std::size_t close = text.find("-->", body);
    return close == std::string_view::npos ? close : close + 3;
}

// Only blanks, comments and "<?...>" pieces may come before the doctype. A different first tag, an
// unclosed comment or piece, or a doctype with no '>' gives an empty string.
std::string doctypeOf(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = commentEnd(text, at);
            if (at == std::string_view::npos)
                return {};
            continue;
        }
        if (rest.starts_with("<?")) {
            // Such a piece ends at its first '>', with no regard to quotes inside it.
            at = text.find('>', at);
            if (at == std::string_view::npos)
                return {};
            ++at;
            continue;
        }
        if (!startsWithNoCase(rest, "<!doctype"))
            return {};
        const std::size_t close = rest.find('>');
        if (close == std::string_view::npos)
            return {};
        std::string doctype;
        // The doctype is copied through its first '>', and each CR, LF or CR LF in it is written
        // as CR LF, so "<!DOCTYPE html\nx>" gives "<!DOCTYPE html\r\nx>".
        const std::string_view written = rest.substr(0, close + 1);
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (written[i] == '\r' || written[i] == '\n') {
                doctype += "\r\n";
                if (written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')
                    ++i;
            } else {
                doctype += written[i];
            }
        }
        return doctype;
    }
    return {};
}

// Holds a wanted attribute name and its value as a view into the scanned text. A value whose
// data() is null means the attribute has not been met yet.
struct Attribute {
    std::string name;
    std::string_view value;
};

// The attributes of the tag whose name ends at `at`, and where the tag ends.
std::size_t readAttributes(std::string_view text, std::size_t at, std::array<Attribute, 3>& found)
{
    // charset, http-equiv, content
    while (at < text.size()) {
        // Slashes between attributes are skipped like blanks, so "<meta/charset=x>" still reads
        // charset.
        while (at < text.size() && (isBlank(text[at]) || text[at] == '/'))
            ++at;
        if (at >= text.size() || text[at] == '>')
            return at;
        const std::size_t nameStart = at;
        while (at < text.size() && !isBlank(text[at]) && text[at] != '=' && text[at] != '>'
               && (text[at] != '/' || at == nameStart))
            ++at;
        // The name ends at a blank, '=', '>' or a '/' past its first byte, and it is lowered so
        // that matching ignores case.
        const std::string name = lowered(text.substr(nameStart, at - nameStart));
        while (at < text.size() && isBlank(text[at]))
            ++at;
        std::string_view value;
        if (at < text.size() && text[at] == '=') {
            ++at;
            while (at < text.size() && isBlank(text[at]))
                ++at;
            // A quoted value runs to the matching quote and may hold blanks and '>'. With an
            // unclosed quote the tag is taken to end at text.size(), and that attribute is not
            // recorded.
            if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
                const char quote = text[at];
                const std::size_t close = text.find(quote, at + 1);
                if (close == std::string_view::npos)
                    return text.size();
                value = text.substr(at + 1, close - at - 1);
                at = close + 1;
            } else {
                const std::size_t start = at;
                while (at < text.size() && !isBlank(text[at]) && text[at] != '>')
                    ++at;
                value = text.substr(start, at - start);
            }
        }
        // Only the first occurrence of each wanted name counts. A name with no '=' gets an empty
        // view with a non-null pointer, so a later duplicate cannot replace it.
        for (Attribute& a : found)
            if (a.name == name && a.value.data() == nullptr)
                a.value = value.data() ? value : std::string_view("", 0);
    }
    return at;
}

// The charset in a Content-Type value: "text/html; charset=koi8-r".
std::string_view charsetInContent(std::string_view content)
{
    const std::string low = lowered(content);
    // Each "charset" is tried in turn, and one not followed by '=' after blanks, as in
    // "charsets=", is passed over. Offsets found in the lowered copy index content directly
    // because lowering keeps the length. The result views content, not the local copy that dies on
    // return.
    for (std::size_t at = low.find("charset"); at != std::string::npos; at = low.find("charset", at + 7)) {
        std::size_t i = at + 7;
        while (i < low.size() && isBlank(low[i]))
            ++i;
        if (i >= low.size() || low[i] != '=')
            continue;
        ++i;
        while (i < low.size() && isBlank(low[i]))
            ++i;
        if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
            const std::size_t close = low.find(low[i], i + 1);
            // An unclosed quote yields an empty view, not the rest of the text.
            return close == std::string::npos ? std::string_view() : content.substr(i + 1, close - i - 1);
        }
        std::size_t end = i;
        // An unquoted value stops at a blank, ';' or the end, so "text/html; charset=koi8-r" gives
        // "koi8-r".
        while (end < low.size() && !isBlank(low[end]) && low[end] != ';')
            ++end;
        return content.substr(i, end - i);
    }
    return {};
}

// The first meta tag in source order that yields a non-empty charset wins. On one tag, a charset
// attribute is preferred over an http-equiv content-type.
std::string charsetOf(std::string_view text)
{
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = commentEnd(text, at);
            if (at == std::string_view::npos)
                return {};
            continue;
        }
        // Only "<meta" followed by a blank or '/' opens a meta tag. "<metadata" and a bare
        // "<meta>" are stepped over one byte at a time.
        if (!startsWithNoCase(rest, "<meta") || rest.size() < 6 || !(isBlank(rest[5]) || rest[5] == '/')) {
            ++at;
            continue;
        }
        std::array<Attribute, 3> found {{{"charset", {}}, {"http-equiv", {}}, {"content", {}}}};
        // Scanning resumes at the tag's '>' or at the end, so a '<' inside an attribute value of
        // this tag is not taken for a new tag.
        at = readAttributes(text, at + 5, found);
        std::string_view charset = trimmed(found[0].value);
        if (charset.empty() && lowered(trimmed(found[1].value)) == "content-type")
            charset = trimmed(charsetInContent(found[2].value));
        if (charset.empty())
            continue;
        // As browsers take it: a page that declares UTF-16 in bytes it can read is not UTF-16.
        if (startsWithNoCase(charset, "utf-16") || startsWithNoCase(charset, "unicodefffe")
            || startsWithNoCase(charset, "csunicode") || lowered(charset) == "unicode")
            return "UTF-8";
        return std::string(charset);
    }
    return {};
}

} // namespace

SourceHead readSourceHead(std::string_view text, bool unicode)
{
    // Both readers see at most kSourceHeadBytes of text, so a doctype or meta tag past that point
    // is not found.
    text = text.substr(0, kSourceHeadBytes);
    return {doctypeOf(text), charsetOf(text), unicode};
}

bool isUtf8Label(std::string_view label) noexcept
{
    // A label counts only if, once trimmed, it equals one of these ignoring ASCII case; the
    // equal-size check turns the prefix test into an equality test.
    static constexpr std::string_view kLabels[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8",
                                                   "unicode20utf8", "x-unicode20utf8"};
    label = trimmed(label);
    return std::ranges::any_of(kLabels, [&](std::string_view l) {
        return l.size() == label.size() && startsWithNoCase(label, l);
    });
}

} // namespace quenlow
