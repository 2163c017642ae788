#include "quenlow/ScriptDecoder.h"

#include "simd/ByteScan.h"
#include "quenlow/Text.h"
#include "quenlow/Kernel.h"
#include "InsertForm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What ends a run of plain bytes in a string body, for each quote.
constexpr detail::ByteSet kSingleQuoted("'\\\r\n");
constexpr detail::ByteSet kDoubleQuoted("\"\\\r\n");
// What ends a comment's plain run: a line break, and in a block comment a "*".
constexpr detail::ByteSet kLineBreaks("\r\n");
constexpr detail::ByteSet kStarOrBreak("*\r\n");

constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

// Room past what a piece writes of its own: an escape it finishes (a
// surrogate pair, four bytes) or two bytes after a backslash that were not
// U+2028, and the whole blocks short runs are copied in.
constexpr std::size_t kTextSlack = 64;

// What an escape writes when it is a backslash and one byte that stands for
// one character below 128; -1 for the rest (hex, unicode, octal, line
// continuations, bytes above 127), which take more reading.
constexpr auto kPlainEscape = [] {
    std::array<signed char, 256> table {};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = c < 0x80 ? static_cast<signed char>(c) : -1;
    for (const char c : std::string_view("xu01234567\r\n"))
        table[static_cast<unsigned char>(c)] = -1;
    for (const auto& [c, code] : {std::pair {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}})
        table[static_cast<unsigned char>(c)] = code;
    return table;
}();

} // namespace

/**
 * The reading as a machine that any byte may stop and the next piece
 * resume: each state says where in a statement the reading is, and looks at
 * one byte at a time, so no state needs bytes from the next piece to decide.
 * Only the start is held back, while it may still be the insert form's
 * prologue; when it is not, those bytes are read again as statements.
 * Errors point at where a construct began (a statement, a string, an
 * escape), so those places are kept as the reading passes them.
 */
class ScriptDecoder::Reader {
public:
    explicit Reader(Reading reading)
        : utf8Script_(reading.utf8Script), utf8Text_(reading.utf8Text),
          anyOf_(detail::functionsOf(detail::activeKernel()).anyOf)
    {
        if (!utf8Script_)
            markAt_ = kByteOrderMark.size();
    }

    bool feed(std::string_view piece, OutputBuffer& text)
    {
        if (at_ == At::Stopped)
            return false;
        if (at_ == At::Start)
            piece = start(piece, text);
        if (at_ != At::Start)
            run(piece, text);
        return at_ != At::Stopped;
    }

    bool finish(OutputBuffer& text)
    {
        if (at_ == At::Start)
            notInsertForm(text);
        switch (at_) {
        case At::Between:
        case At::LineComment:
        case At::AfterCall:
            // The insert form's statements must be followed by its epilogue.
            if (insert_ && !ended_)
                stop(here());
            break;
        case At::Slash:
        case At::Opener:
        case At::BlockComment:
        case At::Name:
        case At::NameLn:
        case At::TargetNull:
            stop(anchor_);
            break;
        case At::Body:
        case At::Escape:
        case At::EscapeCr:
        case At::Octal:
        case At::LineSeparator:
            stop(literal_);
            break;
        case At::Hex:
        case At::Unicode:
        case At::UnicodeFour:
        case At::UnicodeBraced:
        case At::LowSurrogate:
            stop(escape_);
            break;
        case At::Stopped:
            break;
        default:
            stop(here());
            break;
        }
        return at_ != At::Stopped;
    }

    std::optional<ScriptPlace> error;
    bool needsUtf8 = false;

private:
    enum class At : unsigned char {
        Start,         // a byte-order mark, then maybe the insert form's prologue
        Between,       // blanks, line breaks and comments before a statement
        Slash,         // after "/": a comment, or nothing a script may hold
        Opener,        // the rest of "<!--" or "-->"
        LineComment,
        BlockComment,
        Name,          // "document.write", or "write" in the insert form
        NameL,         // after the name: maybe "ln"
        NameLn,        // after "l"
        NameEnd,       // the name must end here
        Open,          // blanks, then "("
        Literal,       // blanks, then a quote
        Body,          // inside the quotes
        Escape,        // after a backslash
        EscapeCr,      // after backslash CR: an LF goes with it
        Hex,           // \xHH
        Unicode,       // after \u: "{" or four digits
        UnicodeFour,
        UnicodeBraced,
        LowSurrogate,  // "\u" again after a high surrogate
        Octal,         // more digits of an old octal escape
        LineSeparator, // backslash, then maybe U+2028 or U+2029
        Separator,     // blanks, then "+", "," or ")"
        AfterCall,     // blanks, then ";", a line break, a comment or the end
        Epilogue,      // the insert form's fixed closing
        Target,        // "null" or a string, which writes nothing
        TargetNull,
        TargetClose,   // ")"
        TargetEnd,     // ";"
        Stopped,
    };

    enum class Match { Taken, Differs };

    // --- Places ---

    std::uint64_t offsetOf(const char* p) const noexcept { return offset_ + static_cast<std::uint64_t>(p - begin_); }

    ScriptPlace placeOf(const char* p) const noexcept
    {
        const std::uint64_t at = offsetOf(p);
        return {line_, static_cast<std::size_t>(at - lineStart_ + 1), static_cast<std::size_t>(at)};
    }

    // At the end of what was fed.
    ScriptPlace here() const noexcept { return {line_, static_cast<std::size_t>(offset_ - lineStart_ + 1), static_cast<std::size_t>(offset_)}; }

    // Lines end at LF, CR LF or a lone CR, as placeOf() counts them.
    void countBreak(char c, std::uint64_t at) noexcept
    {
        if (!(c == '\n' && lastCr_ != kNoOffset && lastCr_ + 1 == at))
            ++line_;
        lineStart_ = at + 1;
        if (c == '\r')
            lastCr_ = at;
    }

    const char* takeBreak(const char* p) noexcept
    {
        countBreak(*p, offsetOf(p));
        return p + 1;
    }

    const char* stop(const ScriptPlace& place) noexcept
    {
        error = place;
        at_ = At::Stopped;
        return nullptr;
    }

    // --- The start: held while it may be the insert form's prologue ---

    /** Compares `c` with fixed[index_], whose "\n" stands for any line break. */
    Match matchFixed(std::string_view fixed, char c) noexcept
    {
        if (crMatched_) {
            crMatched_ = false;
            if (c == '\n')
                return Match::Taken;
        }
        const char f = fixed[index_];
        if (f == '\n' ? !isBreak(c) : c != f)
            return Match::Differs;
        crMatched_ = f == '\n' && c == '\r';
        ++index_;
        return Match::Taken;
    }

    // Returns what is left of `piece` once the start is known, or nothing while it is not.
    std::string_view start(std::string_view piece, OutputBuffer& text)
    {
        const std::string_view prologue = detail::kInsertPrologue;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const char c = piece[i];
            if (markAt_ < kByteOrderMark.size()) {
                if (c == kByteOrderMark[markAt_]) {
                    held_ += c;
                    if (++markAt_ == kByteOrderMark.size()) {
                        mark_ = true;
                        held_.clear();
                    }
                    continue;
                }
                markAt_ = kByteOrderMark.size();
                if (!held_.empty()) {
                    // Part of a mark that was not one.
                    notInsertForm(text);
                    return piece.substr(i);
                }
            }
            if (matchFixed(prologue, c) == Match::Differs) {
                notInsertForm(text);
                return piece.substr(i);
            }
            held_ += c;
            if (index_ == prologue.size()) {
                insertForm();
                return piece.substr(i + 1);
            }
        }
        return {};
    }

    void insertForm() noexcept
    {
        insert_ = true;
        offset_ = mark_ ? kByteOrderMark.size() : 0;
        for (std::size_t i = 0; i < held_.size(); ++i)
            if (isBreak(held_[i]))
                countBreak(held_[i], offset_ + i);
        offset_ += held_.size();
        held_.clear();
        name_ = "write";
        lineBlank_ = true;
        index_ = 0;
        crMatched_ = false;
        at_ = At::Between;
    }

    // The bytes held are statements after all.
    void notInsertForm(OutputBuffer& text)
    {
        offset_ = mark_ ? kByteOrderMark.size() : 0;
        lineBlank_ = !mark_;
        index_ = 0;
        crMatched_ = false;
        at_ = At::Between;
        const std::string held = std::move(held_);
        held_.clear();
        run(held, text);
    }

    // --- The statements ---

    void run(std::string_view piece, OutputBuffer& text)
    {
        // Room for the most the piece can write, the text written straight into it.
        text.reserve(piece.size() * (utf8Text_ && !utf8Script_ ? 2 : 1) + kTextSlack);
        d_ = text.data() + text.size();
        begin_ = piece.data();
        const char* const end = begin_ + piece.size();
        maskBlocks_ = 0;
        for (const char* p = begin_; p && p != end;)
            p = step(p, end);
        offset_ += piece.size();
        maskBlocks_ = 0;
        text.resize(static_cast<std::size_t>(d_ - text.data()));
    }

    const char* skipInside(const char* p, const char* end) noexcept
    {
        while (p != end && (isBlank(*p) || isBreak(*p)))
            p = isBreak(*p) ? takeBreak(p) : p + 1;
        return p;
    }

    // Reads from `p`, which is before `end`, as far as the state at p goes; nullptr once stopped.
    const char* step(const char* p, const char* end)
    {
        switch (at_) {
        case At::Start:
        case At::Stopped:
            return nullptr;
        case At::Between:
            return between(p, end);
        case At::Slash:
            if (*p == '/') {
                at_ = At::LineComment;
            } else if (*p == '*') {
                star_ = false;
                at_ = At::BlockComment;
            } else {
                return stop(anchor_);
            }
            return p + 1;
        case At::Opener:
            if (*p != opener_[index_])
                return stop(anchor_);
            if (++index_ == opener_.size())
                at_ = At::LineComment;
            return p + 1;
        case At::LineComment:
            return lineComment(p, end);
        case At::BlockComment:
            return blockComment(p, end);
        case At::Name:
            return name(p, end);
        case At::NameL:
            if (*p == 'l') {
                anchor_ = placeOf(p);
                at_ = At::NameLn;
                return p + 1;
            }
            writeln_ = false;
            at_ = At::NameEnd;
            return p;
        case At::NameLn:
            if (*p != 'n')
                return stop(anchor_);
            writeln_ = true;
            at_ = At::NameEnd;
            return p + 1;
        case At::NameEnd:
            if (isNameChar(*p))
                return stop(placeOf(p));
            at_ = At::Open;
            return p;
        case At::Open:
            p = skipInside(p, end);
            if (p == end)
                return p;
            if (*p != '(')
                return stop(placeOf(p));
            at_ = At::Literal;
            return p + 1;
        case At::Literal:
            p = skipInside(p, end);
            if (p == end)
                return p;
            return openQuote(p);
        case At::Body:
            return body(p, end);
        case At::Escape:
            return escape(p);
        case At::EscapeCr:
            at_ = At::Body;
            return *p == '\n' ? takeBreak(p) : p;
        case At::Hex: {
            const int d = hexValue(*p);
            if (d < 0)
                return stop(escape_);
            value_ = value_ * 16 + static_cast<std::uint32_t>(d);
            if (++digits_ == 2) {
                putCode(value_);
                at_ = At::Body;
            }
            return p + 1;
        }
        case At::Unicode:
            value_ = 0;
            digits_ = 0;
            if (*p == '{') {
                at_ = At::UnicodeBraced;
                return p + 1;
            }
            at_ = At::UnicodeFour;
            return p;
        case At::UnicodeFour: {
            const int d = hexValue(*p);
            if (d < 0)
                return stop(escape_);
            value_ = value_ * 16 + static_cast<std::uint32_t>(d);
            if (++digits_ == 4)
                unicodeDone();
            return p + 1;
        }
        case At::UnicodeBraced: {
            if (const int d = hexValue(*p); d >= 0) {
                value_ = value_ * 16 + static_cast<std::uint32_t>(d);
                ++digits_;
                return value_ > 0x10FFFF ? stop(escape_) : p + 1;
            }
            if (digits_ == 0 || *p != '}')
                return stop(escape_);
            unicodeDone();
            return p + 1;
        }
        case At::LowSurrogate:
            if (*p != "\\u"[index_])
                return stop(escape_);
            if (++index_ == 2)
                at_ = At::Unicode;
            return p + 1;
        case At::Octal:
            if (digits_ > 0 && *p >= '0' && *p <= '7') {
                value_ = value_ * 8 + static_cast<std::uint32_t>(*p - '0');
                if (--digits_ == 0) {
                    putCode(value_);
                    at_ = At::Body;
                }
                return p + 1;
            }
            putCode(value_);
            at_ = At::Body;
            return p;
        case At::LineSeparator:
            // U+2028 and U+2029 continue a line as a line break does; other bytes stand for themselves.
            if (index_ == 1 && *p == '\x80') {
                index_ = 2;
                return p + 1;
            }
            if (index_ == 2 && (*p == '\xA8' || *p == '\xA9')) {
                at_ = At::Body;
                return p + 1;
            }
            putRaw(std::string_view("\xE2\x80", index_));
            at_ = At::Body;
            return p;
        case At::Separator:
            p = skipInside(p, end);
            if (p == end)
                return p;
            if (*p == '+' || *p == ',') {
                at_ = At::Literal;
            } else if (*p == ')') {
                if (writeln_)
                    putCode('\n');
                at_ = At::AfterCall;
            } else {
                return stop(placeOf(p));
            }
            return p + 1;
        case At::AfterCall:
            while (p != end && isBlank(*p))
                ++p;
            if (p == end)
                return p;
            // A line break ends a statement as well as ";" does.
            lineBlank_ = false;
            if (*p == ';') {
                at_ = At::Between;
                return p + 1;
            }
            if (isBreak(*p)) {
                at_ = At::Between;
                return p;
            }
            if (*p == '/') {
                anchor_ = placeOf(p);
                at_ = At::Slash;
                return p + 1;
            }
            return stop(placeOf(p));
        case At::Epilogue:
            return epilogue(p, end);
        case At::Target:
            if (*p == 'n') {
                anchor_ = placeOf(p);
                index_ = 1;
                at_ = At::TargetNull;
                return p + 1;
            }
            target_ = true;
            return openQuote(p);
        case At::TargetNull:
            if (*p != detail::kInsertNoTarget[index_])
                return stop(anchor_);
            if (++index_ == detail::kInsertNoTarget.size())
                at_ = At::TargetClose;
            return p + 1;
        case At::TargetClose:
            if (*p != ')')
                return stop(placeOf(p));
            at_ = At::TargetEnd;
            return p + 1;
        case At::TargetEnd:
            if (*p != ';')
                return stop(placeOf(p));
            ended_ = true;
            lineBlank_ = false;
            at_ = At::Between;
            return p + 1;
        }
        return nullptr;
    }

    // Old scripts hide from old browsers in "<!--" ... "//-->", which a
    // script reads as line comments, and so does a "-->" that starts a line.
    const char* between(const char* p, const char* end) noexcept
    {
        for (; p != end; ++p) {
            const char c = *p;
            if (isBlank(c))
                continue;
            if (isBreak(c)) {
                countBreak(c, offsetOf(p));
                lineBlank_ = true;
                continue;
            }
            anchor_ = placeOf(p);
            if (c == '/') {
                at_ = At::Slash;
                return p + 1;
            }
            if (c == '<' || (c == '-' && lineBlank_)) {
                opener_ = c == '<' ? "!--" : "->";
                index_ = 0;
                at_ = At::Opener;
                return p + 1;
            }
            if (ended_)
                return stop(anchor_);
            index_ = 0;
            at_ = insert_ && c != 'w' ? At::Epilogue : At::Name;
            return p;
        }
        return p;
    }

    const char* lineComment(const char* p, const char* end) noexcept
    {
        p += detail::findAny({p, static_cast<std::size_t>(end - p)}, 0, kLineBreaks);
        return p == end ? p : endLineComment(p);
    }

    const char* endLineComment(const char* lineBreak) noexcept
    {
        lineBlank_ = false;
        at_ = At::Between;
        return lineBreak;
    }

    const char* blockComment(const char* p, const char* end) noexcept
    {
        while (p != end) {
            if (star_ && *p == '/') {
                lineBlank_ = false;
                at_ = At::Between;
                return p + 1;
            }
            star_ = *p == '*';
            if (isBreak(*p)) {
                p = takeBreak(p);
                continue;
            }
            ++p;
            if (!star_)
                p += detail::findAny({p, static_cast<std::size_t>(end - p)}, 0, kStarOrBreak);
        }
        return p;
    }

    const char* name(const char* p, const char* end) noexcept
    {
        // A whole statement's start is mostly in the piece: one comparison then.
        if (index_ == 0 && static_cast<std::size_t>(end - p) >= name_.size() + 4
            && (insert_ ? std::memcmp(p, "write", 5) == 0 : std::memcmp(p, "document.write", 14) == 0)) {
            const char* q = p + name_.size();
            writeln_ = q[0] == 'l' && q[1] == 'n';
            if (writeln_)
                q += 2;
            if (q[0] == '(' && (q[1] == '\'' || q[1] == '"'))
                return openQuote(q + 1);
            at_ = At::NameL;
            return p + name_.size();
        }
        for (; p != end; ++p) {
            if (*p != name_[index_])
                return stop(anchor_);
            if (++index_ == name_.size()) {
                at_ = At::NameL;
                return p + 1;
            }
        }
        return p;
    }

    const char* openQuote(const char* p) noexcept
    {
        if (*p != '\'' && *p != '"')
            return stop(placeOf(p));
        literal_ = placeOf(p);
        quote_ = *p;
        at_ = At::Body;
        return p + 1;
    }

    const char* body(const char* p, const char* end) noexcept
    {
        // Locals, kept in registers: the text's bytes may alias any member.
        const char quote = quote_;
        const bool keep = !target_;
        const bool widen = !utf8Script_ && utf8Text_;
        const detail::ByteSet& stops = quote == '\'' ? kSingleQuoted : kDoubleQuoted;
        if (maskQuote_ != quote)
            maskBlocks_ = 0;
        char* d = d_;
        // The marks of the 64 bytes at `block`, which p is never before.
        const char* block = nullptr;
        std::uint64_t marks = 0;
        bool marked = nextBlock(p, end, stops, block, marks);
        for (;;) {
            const char* stopAt = p;
            for (; marked; marked = nextBlock(stopAt, end, stops, block, marks)) {
                const auto at = static_cast<std::size_t>(stopAt - block);
                if (at >= 64)
                    continue;
                if (const std::uint64_t m = marks >> at) {
                    stopAt += std::countr_zero(m);
                    break;
                }
                stopAt = block + 64;
            }
            if (!marked)
                while (stopAt != end && !stops.has(*stopAt))
                    ++stopAt;
            if (!keep) {
            } else if (widen) {
                for (; p != stopAt; ++p)
                    d = putUtf8(static_cast<unsigned char>(*p), d);
            } else if (stopAt - p <= 32 && end - p >= 32) {
                // A short run in whole blocks: the room and the piece allow it.
                std::memcpy(d, p, 16);
                std::memcpy(d + 16, p + 16, 16);
                d += stopAt - p;
            } else {
                std::memcpy(d, p, static_cast<std::size_t>(stopAt - p));
                d += stopAt - p;
            }
            const int plain = stopAt == end || *stopAt != '\\' || stopAt + 1 == end
                                  ? -1
                                  : kPlainEscape[static_cast<unsigned char>(stopAt[1])];
            if (plain < 0) {
                d_ = d;
                return bodyEnd(stopAt, end);
            }
            if (keep)
                *d++ = static_cast<char>(plain);
            p = stopAt + 2;
        }
    }

    /** The marks of the block that holds `p`, from those the kernel made last, or new ones from p; false near the end. */
    bool nextBlock(const char* p, const char* end, const detail::ByteSet& stops, const char*& block,
                   std::uint64_t& marks) noexcept
    {
        // Unsigned: a p before the marks is far past them.
        const auto at = static_cast<std::size_t>(p - maskBase_);
        if (at < 64 * maskBlocks_) {
            block = maskBase_ + at / 64 * 64;
            marks = masks_[at / 64];
            return true;
        }
        const auto left = static_cast<std::size_t>(end - p);
        if (left < 64)
            return false;
        maskBlocks_ = std::min(left / 64, kMaskBlocks);
        anyOf_(p, maskBlocks_, stops, masks_);
        maskBase_ = p;
        maskQuote_ = quote_;
        block = p;
        marks = masks_[0];
        return true;
    }

    // At the quote, backslash or line break that stops a run of plain bytes, or at the end.
    const char* bodyEnd(const char* stopAt, const char* end) noexcept
    {
        if (stopAt == end)
            return end;
        if (*stopAt == quote_)
            return closeQuote(stopAt + 1, end);
        if (*stopAt != '\\')
            return stop(literal_); // a line break inside the quotes: the string never ends
        escape_ = placeOf(stopAt);
        at_ = At::Escape;
        return stopAt + 1;
    }

    // After a string's closing quote; the usual end of a statement read at once.
    const char* closeQuote(const char* p, const char* end) noexcept
    {
        if (target_) {
            target_ = false;
            at_ = At::TargetClose;
            return p;
        }
        if (end - p < 2 || *p != ')') {
            at_ = At::Separator;
            return p;
        }
        if (writeln_)
            *d_++ = '\n';
        at_ = At::AfterCall;
        if (p[1] != ';')
            return p + 1;
        lineBlank_ = false;
        at_ = At::Between;
        return p + 2;
    }

    const char* escape(const char* p)
    {
        const char c = *p;
        at_ = At::Body;
        switch (c) {
        case '\r':
            at_ = At::EscapeCr;
            return takeBreak(p);
        case '\n': return takeBreak(p);
        case 'n': putCode('\n'); return p + 1;
        case 'r': putCode('\r'); return p + 1;
        case 't': putCode('\t'); return p + 1;
        case 'b': putCode('\b'); return p + 1;
        case 'f': putCode('\f'); return p + 1;
        case 'v': putCode('\v'); return p + 1;
        case 'x':
            value_ = 0;
            digits_ = 0;
            at_ = At::Hex;
            return p + 1;
        case 'u':
            at_ = At::Unicode;
            return p + 1;
        default:
            break;
        }
        if (c >= '0' && c <= '7') {
            // The old octal escapes: up to three digits for 0-3, two for 4-7, 255 at most.
            value_ = static_cast<std::uint32_t>(c - '0');
            digits_ = c <= '3' ? 2 : 1;
            at_ = At::Octal;
            return p + 1;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (utf8Script_ && c == '\xE2') {
                index_ = 1;
                at_ = At::LineSeparator;
                return p + 1;
            }
            return p; // the character stands for itself
        }
        putCode(static_cast<unsigned char>(c));
        return p + 1;
    }

    void unicodeDone()
    {
        at_ = At::Body;
        const std::uint32_t unit = value_;
        if (high_ != 0) {
            if (unit < 0xDC00 || unit > 0xDFFF) {
                stop(escape_);
                return;
            }
            putCode(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
            high_ = 0;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            stop(escape_);
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A surrogate pair, written as two escapes.
            high_ = unit;
            index_ = 0;
            at_ = At::LowSurrogate;
        } else {
            putCode(unit);
        }
    }

    // After the statements of the insert form: its fixed closing, then the target.
    const char* epilogue(const char* p, const char* end) noexcept
    {
        const std::string_view fixed = detail::kInsertEpilogue;
        for (; p != end; ++p) {
            if (matchFixed(fixed, *p) == Match::Differs)
                return stop(placeOf(p));
            if (isBreak(*p))
                countBreak(*p, offsetOf(p));
            if (index_ == fixed.size() && !crMatched_) {
                at_ = At::Target;
                return p + 1;
            }
        }
        return p;
    }

    // --- The text ---

    void putRaw(std::string_view run) noexcept
    {
        if (target_)
            return;
        for (const char c : run) {
            if (!utf8Script_ && utf8Text_)
                putUtf8(static_cast<unsigned char>(c));
            else
                *d_++ = c;
        }
    }

    void putCode(std::uint32_t code) noexcept
    {
        if (target_)
            return;
        if (utf8Text_) {
            putUtf8(code);
        } else if (code < 0x100) {
            *d_++ = static_cast<char>(code);
        } else {
            needsUtf8 = true;
            at_ = At::Stopped;
        }
    }

    void putUtf8(std::uint32_t code) noexcept { d_ = putUtf8(code, d_); }

    static char* putUtf8(std::uint32_t code, char* d) noexcept { return quenlow::putUtf8(d, code); }

    const bool utf8Script_;
    const bool utf8Text_;
    At at_ = At::Start;

    // The start.
    std::string held_;
    std::size_t markAt_ = 0; // bytes of a byte-order mark read so far
    bool mark_ = false;

    // Where the reading is in the insert form.
    bool insert_ = false;
    bool ended_ = false; // its target read: only blanks and comments may follow
    std::string_view name_ = "document.write";

    // The state's details.
    std::size_t index_ = 0;     // into the fixed text being matched
    bool crMatched_ = false;    // its "\n" was a CR, which an LF may follow
    std::string_view opener_;
    bool lineBlank_ = true;     // only blanks since the line began
    bool star_ = false;         // a block comment's last byte was "*"
    bool writeln_ = false;
    bool target_ = false;       // the string is the insert form's target
    char quote_ = '\'';
    std::uint32_t value_ = 0;   // of an escape
    unsigned digits_ = 0;
    std::uint32_t high_ = 0;    // a high surrogate waiting for its low half

    // Where the text goes while a piece is read.
    char* d_ = nullptr;

    // Places: of the piece being read, of the line, and of what errors point at.
    const char* begin_ = nullptr;
    std::uint64_t offset_ = 0;  // of begin_ in the script
    std::size_t line_ = 1;
    std::uint64_t lineStart_ = 0;
    std::uint64_t lastCr_ = kNoOffset;
    ScriptPlace anchor_;        // a statement, a comment's opener, the target
    ScriptPlace literal_;       // the open quote
    ScriptPlace escape_;        // the backslash

    // The string bodies' kernel and its marks, kept within one piece.
    static constexpr std::size_t kMaskBlocks = 4;
    detail::AnyOfFn anyOf_;
    const char* maskBase_ = nullptr;
    std::size_t maskBlocks_ = 0;
    char maskQuote_ = 0;
    std::uint64_t masks_[kMaskBlocks] = {};
};

ScriptDecoder::ScriptDecoder(Reading reading) : reader_(std::make_unique<Reader>(reading)) {}
ScriptDecoder::~ScriptDecoder() = default;
ScriptDecoder::ScriptDecoder(ScriptDecoder&&) noexcept = default;
ScriptDecoder& ScriptDecoder::operator=(ScriptDecoder&&) noexcept = default;

bool ScriptDecoder::feed(std::string_view piece, OutputBuffer& text)
{
    return reader_->feed(piece, text);
}

bool ScriptDecoder::finish(OutputBuffer& text)
{
    return reader_->finish(text);
}

std::optional<ScriptPlace> ScriptDecoder::error() const noexcept
{
    return reader_->error;
}

bool ScriptDecoder::needsUtf8Text() const noexcept
{
    return reader_->needsUtf8;
}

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
    ScriptDecoder::Reading reading {probe.valid(), probe.valid()};
    DecodedScript result;
    for (;;) {
        ScriptDecoder decoder(reading);
        std::string text;
        if (decoder.feed(script, text) && decoder.finish(text)) {
            result.text = std::move(text);
            result.utf8 = reading.utf8Text;
            return result;
        }
        if (!decoder.needsUtf8Text()) {
            result.error = decoder.error();
            return result;
        }
        reading.utf8Text = true;
    }
}

} // namespace quenlow
