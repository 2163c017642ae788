#include "quenlow/ScriptDecoder.h"

#include "simd/ByteScan.h"
#include "quenlow/Text.h"
#include "InsertForm.h"

#include <algorithm>
#include <cstdint>

namespace quenlow {

namespace {

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
constexpr bool isBreak(char c) noexcept { return c == '\r' || c == '\n'; }

constexpr bool isNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
           || static_cast<unsigned char>(c) >= 0x80;
}

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct Stop {
    std::size_t offset;
};

// What ends a run of plain bytes in a string literal, by its quote.
constexpr detail::ByteSet kInSingle("'\\\r\n");
constexpr detail::ByteSet kInDouble("\"\\\r\n");

class Reader {
public:
    Reader(std::string_view script, bool utf8)
        : s_(script), inSingle_(script, kInSingle), inDouble_(script, kInDouble), inUtf8_(utf8), outUtf8_(utf8)
    {
    }

    void script()
    {
        if (inUtf8_ && s_.starts_with("\xEF\xBB\xBF"))
            pos_ = 3;
        bool whole = false;
        const std::size_t afterPrologue = matchFixed(pos_, detail::kInsertPrologue, whole);
        const bool insert = whole;
        if (insert)
            pos_ = afterPrologue;
        for (;;) {
            skipBetween();
            if (pos_ == s_.size()) {
                if (insert)
                    stop(pos_);
                return;
            }
            if (insert && s_[pos_] != 'w') {
                epilogue();
                return;
            }
            statement(insert ? "write" : "document.write");
        }
    }

    std::string text;
    bool utf8() const noexcept { return outUtf8_; }

private:
    [[noreturn]] static void stop(std::size_t at) { throw Stop{at}; }

    bool at(char c) const noexcept { return pos_ < s_.size() && s_[pos_] == c; }

    void expect(char c)
    {
        if (!at(c))
            stop(pos_);
        ++pos_;
    }

    void skipInside() noexcept
    {
        while (pos_ < s_.size() && (isBlank(s_[pos_]) || isBreak(s_[pos_])))
            ++pos_;
    }

    // Only blanks before `at` on its line.
    bool startsLine(std::size_t at) const noexcept
    {
        while (at > 0 && isBlank(s_[at - 1]))
            --at;
        return at == 0 || isBreak(s_[at - 1]);
    }

    // Blanks, line breaks and comments: what may stand between statements.
    // Old scripts hide from old browsers in "<!--" ... "//-->", which a
    // script reads as line comments, and so does a "-->" that starts a line.
    void skipBetween()
    {
        for (;;) {
            skipInside();
            const std::string_view rest = s_.substr(pos_);
            if (rest.starts_with("//") || rest.starts_with("<!--") || (rest.starts_with("-->") && startsLine(pos_))) {
                while (pos_ < s_.size() && !isBreak(s_[pos_]))
                    ++pos_;
            } else if (rest.starts_with("/*")) {
                const std::size_t close = s_.find("*/", pos_ + 2);
                if (close == std::string_view::npos)
                    stop(pos_);
                pos_ = close + 2;
            } else {
                return;
            }
        }
    }

    /**
     * Compares the text at `from` with `fixed`, whose "\n" stands for any
     * line break. Returns the end of the match, or where they first differ.
     */
    std::size_t matchFixed(std::size_t from, std::string_view fixed, bool& whole) const noexcept
    {
        std::size_t p = from;
        whole = false;
        for (char c : fixed) {
            if (c == '\n') {
                if (p < s_.size() && s_[p] == '\r') {
                    ++p;
                    if (p < s_.size() && s_[p] == '\n')
                        ++p;
                } else if (p < s_.size() && s_[p] == '\n') {
                    ++p;
                } else {
                    return p;
                }
                continue;
            }
            if (p >= s_.size() || s_[p] != c)
                return p;
            ++p;
        }
        whole = true;
        return p;
    }

    void statement(std::string_view name)
    {
        if (!s_.substr(pos_).starts_with(name))
            stop(pos_);
        pos_ += name.size();
        const bool line = s_.substr(pos_).starts_with("ln");
        if (line)
            pos_ += 2;
        if (pos_ < s_.size() && isNameChar(s_[pos_]))
            stop(pos_);
        skipInside();
        expect('(');
        for (;;) {
            skipInside();
            literal();
            skipInside();
            while (at('+')) {
                ++pos_;
                skipInside();
                literal();
                skipInside();
            }
            if (!at(','))
                break;
            ++pos_;
        }
        expect(')');
        if (line)
            putCode('\n');
        while (pos_ < s_.size() && isBlank(s_[pos_]))
            ++pos_;
        // A line break ends a statement as well as ";" does.
        if (at(';'))
            ++pos_;
        else if (pos_ < s_.size() && !isBreak(s_[pos_]) && !s_.substr(pos_).starts_with("//")
                 && !s_.substr(pos_).starts_with("/*"))
            stop(pos_);
    }

    // After the statements of the insert form: its fixed closing, then the target.
    void epilogue()
    {
        bool whole = false;
        const std::size_t end = matchFixed(pos_, detail::kInsertEpilogue, whole);
        if (!whole)
            stop(end);
        pos_ = end;
        if (s_.substr(pos_).starts_with(detail::kInsertNoTarget)) {
            pos_ += detail::kInsertNoTarget.size();
        } else {
            discard_ = true;
            literal();
            discard_ = false;
        }
        expect(')');
        expect(';');
        skipBetween();
        if (pos_ != s_.size())
            stop(pos_);
    }

    std::size_t plainEnd(std::size_t from, char quote) const noexcept
    {
        return (quote == '\'' ? inSingle_ : inDouble_).next(from);
    }

    void literal()
    {
        if (!at('\'') && !at('"'))
            stop(pos_);
        const std::size_t start = pos_;
        const char quote = s_[pos_++];
        for (;;) {
            const std::size_t plain = plainEnd(pos_, quote);
            putRaw(s_.substr(pos_, plain - pos_));
            pos_ = plain;
            // A line break inside the quotes: the string never ends.
            if (pos_ == s_.size() || isBreak(s_[pos_]))
                stop(start);
            if (s_[pos_++] == quote)
                return;
            escape(start);
        }
    }

    void escape(std::size_t literalStart)
    {
        const std::size_t backslash = pos_ - 1;
        if (pos_ == s_.size())
            stop(literalStart);
        const char c = s_[pos_++];
        switch (c) {
        case '\r':
            if (at('\n'))
                ++pos_;
            return;
        case '\n':
            return;
        case 'n': putCode('\n'); return;
        case 'r': putCode('\r'); return;
        case 't': putCode('\t'); return;
        case 'b': putCode('\b'); return;
        case 'f': putCode('\f'); return;
        case 'v': putCode('\v'); return;
        case 'x': {
            const int high = pos_ + 1 < s_.size() ? hexValue(s_[pos_]) : -1;
            const int low = high >= 0 ? hexValue(s_[pos_ + 1]) : -1;
            if (low < 0)
                stop(backslash);
            pos_ += 2;
            putCode(static_cast<std::uint32_t>(high * 16 + low));
            return;
        }
        case 'u': {
            const std::uint32_t unit = unicode(backslash);
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                stop(backslash);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A surrogate pair, written as two escapes.
                if (!s_.substr(pos_).starts_with("\\u"))
                    stop(backslash);
                pos_ += 2;
                const std::uint32_t second = unicode(backslash);
                if (second < 0xDC00 || second > 0xDFFF)
                    stop(backslash);
                putCode(0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
                return;
            }
            putCode(unit);
            return;
        }
        default:
            break;
        }
        if (c >= '0' && c <= '7') {
            // The old octal escapes: up to three digits for 0-3, two for 4-7, 255 at most.
            std::uint32_t value = static_cast<std::uint32_t>(c - '0');
            const std::size_t most = c <= '3' ? 2 : 1;
            for (std::size_t k = 0; k < most && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
                value = value * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
            putCode(value);
            return;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // U+2028 and U+2029 continue a line as a line break does; any other character stands for itself.
            if (inUtf8_ && (s_.substr(pos_ - 1).starts_with("\xE2\x80\xA8") || s_.substr(pos_ - 1).starts_with("\xE2\x80\xA9"))) {
                pos_ += 2;
                return;
            }
            --pos_;
            return;
        }
        putCode(static_cast<unsigned char>(c));
    }

    // After "\u": four hex digits or {digits}; the code unit or point.
    std::uint32_t unicode(std::size_t backslash)
    {
        std::uint32_t value = 0;
        if (at('{')) {
            ++pos_;
            std::size_t digits = 0;
            for (; pos_ < s_.size() && hexValue(s_[pos_]) >= 0; ++pos_, ++digits) {
                value = value * 16 + static_cast<std::uint32_t>(hexValue(s_[pos_]));
                if (value > 0x10FFFF)
                    stop(backslash);
            }
            if (digits == 0 || !at('}'))
                stop(backslash);
            ++pos_;
            return value;
        }
        for (int k = 0; k < 4; ++k, ++pos_) {
            const int d = pos_ < s_.size() ? hexValue(s_[pos_]) : -1;
            if (d < 0)
                stop(backslash);
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        return value;
    }

    void putRaw(std::string_view run)
    {
        if (discard_)
            return;
        if (inUtf8_ || !outUtf8_) {
            text.append(run);
            return;
        }
        for (char c : run)
            putUtf8(static_cast<unsigned char>(c));
    }

    void putCode(std::uint32_t code)
    {
        if (discard_)
            return;
        if (!outUtf8_ && code >= 0x100)
            switchToUtf8();
        if (outUtf8_)
            putUtf8(code);
        else
            text += static_cast<char>(code);
    }

    void putUtf8(std::uint32_t code)
    {
        char bytes[4];
        text.append(bytes, static_cast<std::size_t>(quenlow::putUtf8(bytes, code) - bytes));
    }

    // A Latin-1 script wrote a character beyond Latin-1: the text so far becomes UTF-8.
    void switchToUtf8()
    {
        text = utf8OfLatin1(text);
        outUtf8_ = true;
    }

    std::string_view s_;
    // Each string's plain runs, read a block at a time along the script.
    mutable detail::ByteCursor inSingle_;
    mutable detail::ByteCursor inDouble_;
    std::size_t pos_ = 0;
    bool inUtf8_;
    bool outUtf8_;
    bool discard_ = false;
};

} // namespace

bool isInsertForm(std::string_view script) noexcept
{
    const std::string_view prologue = detail::kInsertPrologue;
    return script.starts_with(prologue.substr(0, prologue.find('\n')));
}

ScriptPlace placeOf(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, offset - lineStart + 1, offset};
}

DecodedScript decodeScript(std::string_view script)
{
    Utf8Probe probe;
    probe.feed(script);
    Reader reader(script, probe.valid());
    // The text is never longer than the script, unless Latin-1 turns to UTF-8.
    reader.text.reserve(script.size());
    DecodedScript result;
    try {
        reader.script();
    } catch (const Stop& stop) {
        result.error = placeOf(script, stop.offset);
        return result;
    }
    result.text = std::move(reader.text);
    result.utf8 = reader.utf8();
    return result;
}

} // namespace quenlow
