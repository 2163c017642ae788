/*
 * Finds in an HTML page what would be lost when its lines are joined or its indentation dropped:
 * preformatted elements, white-space styles that keep spacing, and inline JavaScript with //
 * comments or statements ending at line breaks. PageScanner is a state machine: feed() skips dull
 * runs a block at a time and hands each deciding byte to byte(); finished tags go to tagDone(),
 * which may enter raw text, where rawByte() watches for the end tag and passes script bytes to a
 * small tokenizer. Line numbers are counted only when a warning needs one. finish() follows the
 * last chunk; scanPage() does both.
 */
#include "PageWarnings.h"

#include "ByteScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quenlow {

namespace {

// Caps on bytes kept per tag's attributes, per style element, per name or word, and on recorded
// paren depth; input past them is not kept.
constexpr std::size_t kAttributeLimit = 4096;
constexpr std::size_t kStyleLimit = 1 << 16;
constexpr std::size_t kWordLimit = 16;
constexpr std::size_t kParenLimit = 1024;

constexpr char lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool isAsciiAlpha(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isWordChar(char c) noexcept
{
    // Bytes 0x80 and up count as word bytes, so UTF-8 letters stay inside a word.
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

template <typename Set>
bool oneOf(std::string_view s, const Set& set)
{
    return std::ranges::find(set, s) != std::ranges::end(set);
}

// Elements whose line breaks and indentation show.
constexpr std::array<std::string_view, 5> kPreformatted = {"pre", "textarea", "listing", "xmp", "plaintext"};
// Elements whose text is raw, up to their own end tag.
constexpr std::array<std::string_view, 9> kRawText = {"script", "style", "textarea", "title", "xmp",
                                                      "iframe", "noembed", "noframes", "plaintext"};
constexpr std::array<std::string_view, 4> kKeptWhiteSpace = {"pre", "pre-wrap", "pre-line", "break-spaces"};

// CR LF, lone CR and lone LF, a block at a time: every CR and LF counts,
// less each LF right after a CR.
std::size_t breaksIn(std::string_view s, bool& prevCR)
{
    std::size_t count = 0;
    std::size_t i = 0;
    unsigned carry = prevCR ? 1 : 0;
    // matchBlock gives one bit per byte, lowest bit first; pairs marks each LF right after a CR,
    // the shift lining each CR up with the next byte and carry supplying the previous block's last
    // byte. For "\r\n\n": cr=001, lf=110, pairs=010, count 1+2-1=2.
    for (; s.size() - i >= detail::kBlock; i += detail::kBlock) {
        const unsigned cr = detail::matchBlock(s.data() + i, '\r');
        const unsigned lf = detail::matchBlock(s.data() + i, '\n');
        // Most blocks hold no break; the baseline processor has no popcount instruction.
        if ((cr | lf) != 0) {
            const unsigned pairs = ((cr << 1) | carry) & lf;
            count += static_cast<std::size_t>(std::popcount(cr) + std::popcount(lf) - std::popcount(pairs));
        }
        carry = (cr >> (detail::kBlock - 1)) & 1;
    }
    bool cr = carry != 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '\r' || (s[i] == '\n' && !cr))
            ++count;
        cr = s[i] == '\r';
    }
    // prevCR carries over between calls, so a CR LF split across two chunks counts once.
    prevCR = cr;
    return count;
}

// The first of `from` on that is one of the needles, or the end.
template <typename... Needles>
std::size_t findFirst(std::string_view s, std::size_t from, Needles... needles) noexcept
{
    // from must not exceed s.size(); with no needle found the result is s.size().
    while (s.size() - from >= detail::kBlock) {
        if (const unsigned m = detail::matchBlock(s.data() + from, needles...))
            return from + detail::lowestBit(m);
        from += detail::kBlock;
    }
    while (from < s.size() && ((s[from] != needles) && ...))
        ++from;
    return from;
}

// Calls `each(name, value)` for the attributes of a tag's text after its name.
template <typename Each>
void forAttributes(std::string_view s, Each&& each)
{
    std::size_t i = 0;
    // For the text a=1 b="x y" this calls each("a", "1") and then each("b", "x y").
    while (i < s.size()) {
        while (i < s.size() && (isSpace(s[i]) || s[i] == '/'))
            ++i;
        const std::size_t nameStart = i;
        while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '/')
            ++i;
        const std::string_view name = s.substr(nameStart, i - nameStart);
        while (i < s.size() && isSpace(s[i]))
            ++i;
        std::string_view value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && isSpace(s[i]))
                ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                const char q = s[i++];
                // An unclosed quote takes the value to the end; i then passes s.size() and the
                // loop stops.
                const std::size_t end = std::min(s.find(q, i), s.size());
                value = s.substr(i, end - i);
                i = end + 1;
            } else {
                const std::size_t start = i;
                while (i < s.size() && !isSpace(s[i]))
                    ++i;
                value = s.substr(start, i - start);
            }
        }
        // A byte that starts no name, such as a stray "=", is stepped over so the loop always
        // advances.
        if (!name.empty())
            each(name, value);
        else if (i < s.size())
            ++i;
    }
}

// The value of the first "white-space" declaration that keeps white space, or empty.
std::string_view keptWhiteSpace(std::string_view css)
{
    for (std::size_t at = css.find("white-space"); at != std::string_view::npos;
         at = css.find("white-space", at + 1)) {
        // 11 is the length of "white-space".
        std::size_t i = at + 11;
        while (i < css.size() && isSpace(css[i]))
            ++i;
        if (i == css.size() || css[i] != ':')
            continue;
        ++i;
        while (i < css.size() && isSpace(css[i]))
            ++i;
        std::size_t end = i;
        // Callers pass lowercased text. "white-space : pre-wrap;" gives "pre-wrap"; a value such
        // as "nowrap" is not kept, so the search moves to the next occurrence.
        while (end < css.size() && (isAsciiAlpha(css[end]) || css[end] == '-'))
            ++end;
        const std::string_view value = css.substr(i, end - i);
        if (oneOf(value, kKeptWhiteSpace))
            return value;
    }
    return {};
}

bool isJavaScriptType(std::string_view type)
{
    // A script with no type attribute counts as JavaScript, as does type "module".
    return type.empty() || type.find("javascript") != std::string_view::npos
           || type.find("ecmascript") != std::string_view::npos || type.find("jscript") != std::string_view::npos
           || type == "module";
}

} // namespace

std::string warningText(const PageWarning& warning, const ScriptOptions& options)
{
    // Lines are joined unless writeln output is used without squeezing; in that one case only
    // indentation is lost.
    const bool joined = !(options.useWriteln && !options.squeeze);
    const std::string loses = joined ? " will lose its line breaks and indentation" : " will lose its indentation";
    switch (warning.kind) {
    case WarningKind::ScriptLineComment:
        return "inline script with a // comment will break when lines are joined";
    case WarningKind::ScriptLineBreaks:
        return "inline script that relies on line breaks will break when lines are joined";
    case WarningKind::PreformattedElement:
        return "<" + warning.detail + "> element" + loses;
    case WarningKind::WhitespaceStyle:
        return "text styled white-space: " + warning.detail + loses;
    }
    return {};
}

bool warningApplies(WarningKind kind, const ScriptOptions& options)
{
    // Exact, forced-text and non-HTML runs get no warnings at all.
    if (options.exact || options.forceText || options.mode != Mode::Html)
        return false;
    const bool joined = !(options.useWriteln && !options.squeeze);
    switch (kind) {
    case WarningKind::ScriptLineComment:
    case WarningKind::ScriptLineBreaks:
        return joined;
    case WarningKind::PreformattedElement:
    case WarningKind::WhitespaceStyle:
        return true;
    }
    return false;
}

bool anyWarningApplies(const ScriptOptions& options)
{
    return std::ranges::any_of(std::initializer_list<WarningKind>{WarningKind::ScriptLineComment,
                                                                  WarningKind::ScriptLineBreaks,
                                                                  WarningKind::PreformattedElement,
                                                                  WarningKind::WhitespaceStyle},
                               [&](WarningKind kind) { return warningApplies(kind, options); });
}

PageScanner::PageScanner(std::size_t firstLine) : line_(firstLine) {}

// A pending mark lies at or before at_, so it is resolved first to keep counting in order; each
// byte is counted once, from counted_ on.
std::size_t PageScanner::lineHere()
{
    if (markPending_)
        markLine();
    line_ += breaksIn(chunk_.substr(counted_, at_ - counted_), countPrevCR_);
    counted_ = at_;
    return line_;
}

// Most tags never need their line: it is counted when a warning asks for it.
void PageScanner::mark()
{
    // markAt_ is the tag's "<"; its line is found only if markLine() is later called.
    markAt_ = at_;
    markPending_ = true;
}

std::size_t PageScanner::markLine()
{
    if (markPending_) {
        markPending_ = false;
        line_ += breaksIn(chunk_.substr(counted_, markAt_ - counted_), countPrevCR_);
        counted_ = markAt_;
        markLine_ = line_;
    }
    return markLine_;
}

void PageScanner::warn(WarningKind kind, std::size_t line, std::string detail)
{
    warnings_.push_back({kind, line, std::move(detail)});
}

void PageScanner::warnOnce(WarningKind kind, std::size_t line)
{
    // tagDone() clears warned_ at each raw-text element, so each script gets at most one warning
    // of each kind.
    bool& done = warned_[static_cast<int>(kind)];
    if (!done)
        warn(kind, line);
    done = true;
}

void PageScanner::feed(std::string_view chunk)
{
    chunk_ = chunk;
    at_ = 0;
    counted_ = 0;
    const std::size_t n = chunk_.size();
    while (at_ < n) {
        // Text, the inside of tags and comments are skipped a block at a time
        // up to the next byte that matters; byte() reads the rest.
        std::size_t next = at_;
        switch (state_) {
        case State::Text:
            // A whole tag of no interest is skipped by plainTag(); otherwise the "<" is marked and
            // reading goes on after it in TagOpen. With no "<" left, at_ passes n and the loop
            // ends.
            next = findFirst(chunk_, at_, '<');
            if (next < n) {
                at_ = next;
                if (const std::size_t end = plainTag(next); end != 0) {
                    at_ = end;
                    continue;
                }
                mark();
                state_ = State::TagOpen;
            }
            at_ = next + 1;
            continue;
        case State::Attributes:
            // Text up to the next quote or ">" is copied, within the cap, and byte() then handles
            // that quote or ">".
            next = quote_ != 0 ? findFirst(chunk_, at_, quote_) : findFirst(chunk_, at_, '>', '"', '\'');
            if (attributes_.size() < kAttributeLimit)
                attributes_.append(chunk_.substr(at_, std::min(next - at_, kAttributeLimit - attributes_.size())));
            break;
        case State::Comment:
            next = findFirst(chunk_, at_, '-', '>');
            // Bytes skipped here are neither "-" nor ">", so any run of dashes is broken.
            if (next != at_)
                dashes_ = 0;
            break;
        case State::Declaration:
        case State::EndTag:
            next = findFirst(chunk_, at_, '>');
            break;
        case State::TagName:
            while (next < n && (isWordChar(chunk_[next]) || chunk_[next] == '-' || chunk_[next] == ':'))
                ++next;
            // The name stays within kWordLimit bytes: with "d" kept and 20 more name bytes, 20 >
            // 16-1 marks it too long and tagDone() ignores the tag.
            if (next - at_ > kWordLimit - std::min(name_.size(), kWordLimit))
                nameTooLong_ = true;
            else
                for (std::size_t i = at_; i < next; ++i)
                    name_ += lower(chunk_[i]);
            break;
        // TagOpen, Bang and RawText are read one byte at a time.
        default:
            break;
        }
        at_ = next;
        if (at_ < n) {
            byte(chunk_[at_]);
            ++at_;
        }
    }
    at_ = n;
    // Counting to the chunk's end also resolves any pending mark, so no position is carried into
    // the next chunk; chunk_ is dropped because its bytes may not outlive the call.
    lineHere();
    chunk_ = {};
    at_ = counted_ = 0;
}

// Most tags are end tags or elements of no interest with no white-space
// style: such a tag, whole in this chunk, is passed over here without
// copying a byte. Returns the position after its ">", or 0 for any other
// tag, which the byte-by-byte reading then takes from its "<".
std::size_t PageScanner::plainTag(std::size_t lt) const noexcept
{
    const std::string_view s = chunk_;
    std::size_t i = lt + 1;
    // Any end tag whole in the chunk is passed over; in Text state end tags change nothing.
    if (i < s.size() && s[i] == '/') {
        const std::size_t end = findFirst(s, i, '>');
        return end < s.size() ? end + 1 : 0;
    }
    char name[kWordLimit];
    std::size_t length = 0;
    for (; i < s.size() && (isWordChar(s[i]) || s[i] == '-' || s[i] == ':'); ++i) {
        // A seventeenth name byte means the name does not fit.
        if (length == kWordLimit)
            return 0;
        name[length++] = lower(s[i]);
    }
    // A name not starting with a letter, or one reaching the chunk's end, is left to the
    // byte-by-byte reading.
    if (length == 0 || !isAsciiAlpha(name[0]) || i == s.size())
        return 0;
    // Every preformatted and raw-text name has at least three letters.
    if (length >= 3) {
        const std::string_view n(name, length);
        if (oneOf(n, kPreformatted) || oneOf(n, kRawText))
            return 0;
    }
    // To the ">" that ends the tag, quoted values skipped.
    const std::size_t attributes = i;
    for (;;) {
        i = findFirst(s, i, '>', '"', '\'');
        if (i == s.size())
            return 0;
        if (s[i] == '>')
            break;
        // Skips to the matching quote; a quote still open at the chunk's end sends the tag to the
        // slow path.
        i = findFirst(s, i + 1, s[i]);
        if (i == s.size())
            return 0;
        ++i;
    }
    // "white-space" has a hyphen; few attributes do.
    const std::string_view inside = s.substr(attributes, i - attributes);
    // Such a tag goes to tagDone(), which parses its style attribute.
    if (inside.find('-') != std::string_view::npos
        && (inside.find("pace") != std::string_view::npos || inside.find("PACE") != std::string_view::npos))
        return 0;
    return i + 1;
}

void PageScanner::finish()
{
    // A style element cut off by the end of the scope is checked all the same.
    if (state_ == State::RawText && style_)
        checkStyle(styleText_, markLine());
    // Leaves the scanner in Text so a later feed() starts clean.
    state_ = State::Text;
}

void PageScanner::byte(char c)
{
    switch (state_) {
    case State::Text:
        break;
    case State::TagOpen:
        if (c == '!') {
            state_ = State::Bang;
            dashes_ = 0;
        } else if (c == '/') {
            state_ = State::EndTag;
        } else if (isAsciiAlpha(c)) {
            name_.assign(1, lower(c));
            nameTooLong_ = false;
            state_ = State::TagName;
        } else if (c == '?') {
            state_ = State::Declaration;
        } else if (c == '<') {
            // In "<<p>" the second "<" starts the tag, so the mark moves to it.
            mark();
        } else {
            // Any other byte, as in "a < b", means there was no tag.
            state_ = State::Text;
        }
        break;
    case State::Bang:
        // "<!--" opens a comment, "<!>" ends at once, and "<!DOCTYPE" and the like go to
        // Declaration.
        if (c == '-' && ++dashes_ == 2) {
            state_ = State::Comment;
            dashes_ = 0;
        } else if (c != '-') {
            state_ = c == '>' ? State::Text : State::Declaration;
        }
        break;
    case State::Comment:
        if (c == '-')
            ++dashes_;
        else if (c == '>' && dashes_ >= 2)
            state_ = State::Text;
        else
            dashes_ = 0;
        break;
    case State::Declaration:
    case State::EndTag:
        if (c == '>')
            state_ = State::Text;
        break;
    case State::TagName:
        if (isWordChar(c) || c == '-' || c == ':') {
            if (name_.size() < kWordLimit)
                name_ += lower(c);
            else
                nameTooLong_ = true;
            break;
        }
        // The first byte after the name starts the attributes and is read as one of them, so the
        // ">" of "<pre>" ends the tag.
        attributes_.clear();
        quote_ = 0;
        state_ = State::Attributes;
        [[fallthrough]];
    case State::Attributes:
        // Inside quotes a ">" is kept as text rather than ending the tag.
        if (quote_ != 0) {
            if (c == quote_)
                quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '>') {
            tagDone();
            break;
        }
        if (attributes_.size() < kAttributeLimit)
            attributes_ += c;
        break;
    case State::RawText:
        rawByte(c);
        break;
    }
}

void PageScanner::checkStyle(std::string_view css, std::size_t line)
{
    if (const std::string_view value = keptWhiteSpace(css); !value.empty())
        warn(WarningKind::WhitespaceStyle, line, std::string(value));
}

void PageScanner::tagDone()
{
    state_ = State::Text;
    if (nameTooLong_)
        return;
    std::string_view type;
    bool src = false;
    // Few tags have a script's attributes or a white-space style: the rest go by untouched.
    const bool styled = attributes_.find("pace") != std::string::npos || attributes_.find("PACE") != std::string::npos;
    if (name_ == "script" || styled) {
        std::ranges::transform(attributes_, attributes_.begin(), lower);
        forAttributes(attributes_, [&](std::string_view name, std::string_view value) {
            if (name == "style")
                checkStyle(value, markLine());
            else if (name == "type")
                type = value;
            else if (name == "src")
                src = true;
        });
    }
    // All listed names have three letters or more.
    if (name_.size() < 3) // p, li, td, a, b and the like
        return;
    if (oneOf(name_, kPreformatted))
        warn(WarningKind::PreformattedElement, markLine(), name_);
    if (!oneOf(name_, kRawText))
        return;
    // Raw text: no tags inside, up to the element's own end tag ("plaintext" has none).
    state_ = State::RawText;
    // Matched against lowercased bytes; "plaintext" has no end, so everything after it is raw
    // text.
    rawEnd_ = name_ == "plaintext" ? std::string() : "</" + name_;
    rawMatched_ = 0;
    style_ = name_ == "style";
    styleText_.clear();
    // Only inline JavaScript with no src is tokenized; other scripts are just skipped to their end
    // tag.
    inlineScript_ = name_ == "script" && !src && isJavaScriptType(type);
    // Each raw-text element starts the tokenizer from scratch.
    std::ranges::fill(warned_, false);
    js_ = Js::Code;
    last_ = lineEnd_ = Last::None;
    afterBreak_ = prevCR_ = escaped_ = controlWord_ = false;
    word_.clear();
    lastWord_.clear();
    lastChar_ = 0;
    parens_.clear();
}

void PageScanner::rawByte(char c)
{
    const char l = lower(c);
    if (!rawEnd_.empty()) {
        if (l == rawEnd_[rawMatched_]) {
            if (++rawMatched_ == rawEnd_.size()) {
                if (style_)
                    checkStyle(styleText_, markLine());
                // The rest of the end tag, up to ">", is then skipped.
                state_ = State::EndTag;
                return;
            }
        } else {
            // A "<" that breaks a partial match may itself start the end tag, as in "<</script".
            rawMatched_ = l == '<' ? 1 : 0;
        }
    }
    if (inlineScript_)
        scriptByte(c);
    else if (style_ && styleText_.size() < kStyleLimit)
        styleText_ += l;
}

void PageScanner::scriptByte(char c)
{
    const bool lineBreak = c == '\r' || c == '\n';
    switch (js_) {
    case Js::Code:
        codeByte(c);
        break;
    // After a "/", the next byte tells a line comment, a block comment, a regex or a division
    // apart.
    case Js::Slash:
        if (c == '/') {
            // Once lines are joined, everything after the // would become comment.
            warnOnce(WarningKind::ScriptLineComment, lineHere());
            js_ = Js::LineComment;
        } else if (c == '*') {
            js_ = Js::BlockComment;
            blockStar_ = false;
        } else if (slashRegex_ && !lineBreak) {
            js_ = Js::Regex;
            escaped_ = false;
            // The byte after the opening "/" is read again as regex content.
            scriptByte(c);
        } else {
            js_ = Js::Code;
            last_ = Last::Other;
            // A division leaves last_ at Other before the byte is read as code.
            codeByte(c);
        }
        break;
    case Js::LineComment:
        if (lineBreak) {
            js_ = Js::Code;
            codeByte(c);
        }
        break;
    case Js::BlockComment:
        if (blockStar_ && c == '/')
            js_ = Js::Code;
        else
            blockStar_ = c == '*';
        // A comment spanning lines still separates the code around it like a line break.
        if (lineBreak)
            lineBreakInCode();
        break;
    case Js::String:
    case Js::Template:
        if (escaped_) {
            escaped_ = false;
        } else if (c == '\\') {
            escaped_ = true;
        } else if (c == stringQuote_) {
            js_ = Js::Code;
            last_ = Last::Literal;
        } else if (lineBreak && js_ == Js::Template) {
            // A template literal's line breaks belong to its value, so joining lines changes it.
            warnOnce(WarningKind::ScriptLineBreaks, lineHere());
        } else if (lineBreak) {
            js_ = Js::Code; // an unclosed string ends at the line's end
            codeByte(c);
        }
        break;
    case Js::Regex:
    case Js::RegexClass:
        if (escaped_) {
            escaped_ = false;
        } else if (c == '\\') {
            escaped_ = true;
        } else if (lineBreak) {
            js_ = Js::Code;
            codeByte(c);
        } else if (js_ == Js::Regex && c == '[') {
            js_ = Js::RegexClass;
        } else if (js_ == Js::RegexClass && c == ']') {
            js_ = Js::Regex;
        } else if (js_ == Js::Regex && c == '/') {
            js_ = Js::Code;
            last_ = Last::Literal;
        }
        break;
    }
}

void PageScanner::lineBreakInCode()
{
    // Only the first break of a run records how the line ended, so blank lines do not overwrite
    // it.
    if (afterBreak_)
        return;
    lineEnd_ = last_;
    lineEndAt_ = lineHere();
    afterBreak_ = true;
}

void PageScanner::endWord()
{
    if (word_.empty())
        return;
    // Words after which a statement cannot end at a line break.
    static constexpr std::array<std::string_view, 22> open = {
        "else", "do", "try", "finally", "typeof", "new", "var", "let", "const", "in", "of",
        "instanceof", "void", "delete", "case", "extends", "function", "class", "throw", "import", "export",
        "await"};
    static constexpr std::array<std::string_view, 6> control = {"if", "for", "while", "with", "switch", "catch"};
    // controlWord_ lets the next "(" record that it follows if, for, while and the like.
    controlWord_ = std::ranges::find(control, word_) != control.end();
    if (controlWord_ || std::ranges::find(open, word_) != open.end())
        last_ = Last::Keyword;
    else
        last_ = Last::Word;
    lastWord_ = word_;
    word_.clear();
}

void PageScanner::codeByte(char c)
{
    if (c == '\r' || c == '\n') {
        // CR LF counts as one break through prevCR_.
        const bool secondHalf = c == '\n' && prevCR_;
        prevCR_ = c == '\r';
        endWord();
        if (!secondHalf)
            lineBreakInCode();
        return;
    }
    prevCR_ = false;
    if (isSpace(c)) {
        endWord();
        return;
    }
    const bool wordChar = isWordChar(c);
    if (afterBreak_) {
        afterBreak_ = false;
        // A statement that ends at the break with no ";" and another that
        // starts on the next line: joined, the two run together.
        const bool ended = lineEnd_ == Last::Word || lineEnd_ == Last::CloseParen || lineEnd_ == Last::CloseBracket
                           || lineEnd_ == Last::Literal;
        // "a = b" then "c()" on the next line: b leaves Word, c is a word byte, so a warning is
        // given at the first line; "a = b" then "+c" gives none.
        if (ended && (wordChar || c == '"' || c == '\'' || c == '`'))
            warnOnce(WarningKind::ScriptLineBreaks, lineEndAt_);
    }
    const char before = lastChar_;
    lastChar_ = c;
    if (wordChar) {
        if (word_.size() < kWordLimit)
            word_ += c;
        last_ = Last::Word;
        return;
    }
    endWord();
    const bool afterControl = controlWord_;
    controlWord_ = false;
    switch (c) {
    case '/':
        js_ = Js::Slash;
        // A "/" starts a regex at the start, after an operator or keyword, after a control
        // statement's ")", or after return; after a name, ")", "]" or literal it is division.
        slashRegex_ = last_ == Last::None || last_ == Last::Other || last_ == Last::Keyword
                      || last_ == Last::ControlParen || (last_ == Last::Word && lastWord_ == "return");
        break;
    case '\'':
    case '"':
    case '`':
        js_ = c == '`' ? Js::Template : Js::String;
        stringQuote_ = c;
        escaped_ = false;
        break;
    case '(':
        // Each "(" records whether it follows a control word; beyond kParenLimit, opens go
        // unrecorded.
        if (parens_.size() < kParenLimit)
            parens_.push_back(afterControl);
        last_ = Last::Other;
        break;
    case ')': {
        const bool control = !parens_.empty() && parens_.back();
        if (!parens_.empty())
            parens_.pop_back();
        // The ")" of "if (x)" gives ControlParen, which does not end a statement, so "if (x)"
        // followed by "foo()" on the next line gives no warning.
        last_ = control ? Last::ControlParen : Last::CloseParen;
        break;
    }
    case ']':
        last_ = Last::CloseBracket;
        break;
    case '+':
    case '-':
        // "a++" ends a statement; "a +" does not.
        if (before == c && (plusBase_ == Last::Word || plusBase_ == Last::CloseParen || plusBase_ == Last::CloseBracket)) {
            last_ = Last::Literal;
        } else {
            plusBase_ = last_;
            last_ = Last::Other;
        }
        break;
    default:
        last_ = Last::Other;
        break;
    }
}

std::vector<PageWarning> scanPage(std::string_view page, std::size_t firstLine)
{
    PageScanner scanner(firstLine);
    // The whole page is one chunk.
    scanner.feed(page);
    scanner.finish();
    return scanner.warnings();
}

std::size_t countBreaks(std::string_view text)
{
    // Counts breaks by the same rule as the scanner's line numbers.
    bool prevCR = false;
    return breaksIn(text, prevCR);
}

} // namespace quenlow
