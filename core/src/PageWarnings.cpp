#include "quenlow/PageWarnings.h"

#include "simd/ByteScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quenlow {

namespace {

constexpr std::size_t kAttributeLimit = 4096;
constexpr std::size_t kStyleLimit = 1 << 16;
constexpr std::size_t kWordLimit = 16;

constexpr char lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool isAsciiAlpha(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The script tokenizer asks these of nearly every byte it looks at: one table.
enum CharClass : unsigned char { kWord = 1, kSpace = 2, kBlank = 4 };
struct CharClasses {
    unsigned char of[256];

    constexpr CharClasses() : of()
    {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            if (isAsciiAlpha(ch) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80)
                of[c] |= kWord;
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v')
                of[c] |= kBlank | kSpace;
            if (c == '\r' || c == '\n')
                of[c] |= kSpace;
        }
    }
};
constexpr CharClasses kClasses;

constexpr bool isWordChar(char c) noexcept
{
    return (kClasses.of[static_cast<unsigned char>(c)] & kWord) != 0;
}

constexpr bool isSpace(char c) noexcept
{
    return (kClasses.of[static_cast<unsigned char>(c)] & kSpace) != 0;
}

// Space, TAB, FF and VT: white space within a line.
constexpr bool isBlank(char c) noexcept
{
    return (kClasses.of[static_cast<unsigned char>(c)] & kBlank) != 0;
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

// Calls `each(name, value)` for the attributes of a tag's text after its name.
template <typename Each>
void forAttributes(std::string_view s, Each&& each)
{
    std::size_t i = 0;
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
        std::size_t i = at + 11;
        while (i < css.size() && isSpace(css[i]))
            ++i;
        if (i == css.size() || css[i] != ':')
            continue;
        ++i;
        while (i < css.size() && isSpace(css[i]))
            ++i;
        std::size_t end = i;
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
    return type.empty() || type.find("javascript") != std::string_view::npos
           || type.find("ecmascript") != std::string_view::npos || type.find("jscript") != std::string_view::npos
           || type == "module";
}

} // namespace

std::string warningText(const PageWarning& warning, const ScriptOptions& options)
{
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
    case WarningKind::JoiningTab:
        return warning.detail.empty() ? "TAB between two words will be dropped and the words will run together"
                                      : "<" + warning.detail + "> element will lose a TAB between two words";
    }
    return {};
}

bool warningApplies(WarningKind kind, const ScriptOptions& options)
{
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
    case WarningKind::JoiningTab:
        return options.squeeze;
    }
    return false;
}

bool anyWarningApplies(const ScriptOptions& options)
{
    return std::ranges::any_of(std::initializer_list<WarningKind>{WarningKind::ScriptLineComment,
                                                                  WarningKind::ScriptLineBreaks,
                                                                  WarningKind::PreformattedElement,
                                                                  WarningKind::WhitespaceStyle,
                                                                  WarningKind::JoiningTab},
                               [&](WarningKind kind) { return warningApplies(kind, options); });
}

PageScanner::PageScanner(std::size_t firstLine)
    : classify_(detail::functionsOf(detail::activeKernel()).markup),
      breaks_(detail::functionsOf(detail::activeKernel()).breaks),
      anyOf_(detail::functionsOf(detail::activeKernel()).anyOf),
      line_(firstLine)
{
}

PageScanner PageScanner::byteByByte(std::size_t firstLine)
{
    PageScanner scanner(firstLine);
    scanner.quick_ = false;
    return scanner;
}

inline const detail::MarkupBits& PageScanner::bitsAt(std::size_t block) noexcept
{
    if (block - batchStart_ >= batchEnd_ - batchStart_) [[unlikely]] {
        // Whole blocks with the bytes after them to look at, or one padded.
        const std::size_t room = chunk_.size() - block;
        std::size_t blocks = room >= 64 + detail::kMarkupLookahead ? (room - detail::kMarkupLookahead) / 64 : 0;
        if (blocks != 0) {
            blocks = std::min(blocks, kBatch);
            classify_(chunk_.data() + block, blocks, bits_);
        } else {
            std::memset(pad_, 0, sizeof pad_);
            std::memcpy(pad_, chunk_.data() + block, room);
            classify_(pad_, 1, bits_);
            blocks = 1;
        }
        batchStart_ = block;
        batchEnd_ = block + 64 * blocks;
    }
    return bits_[(block - batchStart_) / 64];
}

// The first byte of one of the kinds from `from` on, or the chunk's end.
template <unsigned Kinds>
std::size_t PageScanner::find(std::size_t from) noexcept
{
    const std::size_t n = chunk_.size();
    std::size_t block = from & ~std::size_t {63};
    std::uint64_t skip = ~std::uint64_t {0} << (from & 63);
    for (; block < n; block += 64, skip = ~std::uint64_t {0}) {
        const detail::MarkupBits& b = bitsAt(block);
        std::uint64_t m = 0;
        if constexpr ((Kinds & Lt) != 0)
            m |= b.lt;
        if constexpr ((Kinds & Gt) != 0)
            m |= b.gt;
        if constexpr ((Kinds & DQuote) != 0)
            m |= b.dquote;
        if constexpr ((Kinds & SQuote) != 0)
            m |= b.squote;
        if constexpr ((Kinds & Dash) != 0)
            m |= b.dash;
        if constexpr ((Kinds & DashSp) != 0)
            m |= b.dashSp;
        if ((m &= skip) != 0)
            return std::min(n, block + static_cast<std::size_t>(std::countr_zero(m)));
    }
    return n;
}

std::size_t PageScanner::findQuote(char quote, std::size_t from) noexcept
{
    return quote == '"' ? find<DQuote>(from) : find<SQuote>(from);
}

void PageScanner::countTo(std::size_t pos)
{
    line_ += breaks_(chunk_.data() + counted_, pos - counted_, countPrevCR_);
    counted_ = pos;
}

// Gives the lines still owed to the tag mark and the break in code, those
// up to `upTo`, in the order of their bytes.
void PageScanner::settle(std::size_t upTo)
{
    for (;;) {
        const bool tag = markPending_ && markAt_ <= upTo;
        const bool code = lineEndPending_ && lineEndPos_ <= upTo;
        if (tag && (!code || markAt_ <= lineEndPos_)) {
            countTo(markAt_);
            markLine_ = line_;
            markPending_ = false;
        } else if (code) {
            countTo(lineEndPos_);
            lineEndAt_ = line_;
            lineEndPending_ = false;
        } else {
            return;
        }
    }
}

std::size_t PageScanner::lineHere()
{
    settle(at_);
    countTo(at_);
    return line_;
}

// Most tags never need their line: it is counted when a warning asks for it.
void PageScanner::mark()
{
    markAt_ = at_;
    markPending_ = true;
}

std::size_t PageScanner::markLine()
{
    if (markPending_)
        settle(markAt_);
    return markLine_;
}

std::size_t PageScanner::lineEndLine()
{
    if (lineEndPending_)
        settle(lineEndPos_);
    return lineEndAt_;
}

void PageScanner::warn(WarningKind kind, std::size_t line, std::string detail)
{
    warnings_.push_back({kind, line, std::move(detail)});
}

void PageScanner::warnOnce(WarningKind kind, std::size_t line)
{
    bool& done = warned_[static_cast<int>(kind)];
    if (!done)
        warn(kind, line);
    done = true;
}

namespace {

// A byte the squeeze keeps and does not trim: what a dropped TAB stood between.
constexpr bool joins(char c) noexcept
{
    return static_cast<unsigned char>(c) > 32;
}

// Whether `text` holds one of `bytes`.
bool holdsAny(std::string_view text, std::string_view bytes) noexcept
{
    return std::ranges::any_of(text, [&](char c) { return bytes.find(c) != std::string_view::npos; });
}

} // namespace

// TABs are found apart from the rest. The reading stops at each one that
// stands between two bytes the squeeze keeps, to see where it is; a TAB
// after one that was already named with nothing between that could move
// the reading elsewhere (a tag's start or end, a line break) is passed over.
void PageScanner::feed(std::string_view chunk)
{
    const char* const s = chunk.data();
    const std::size_t n = chunk.size();
    std::size_t at = 0;
    if (tab_.waiting) {
        while (at < n && s[at] == '\t')
            ++at;
        if (at < n) {
            tab_.waiting = false;
            tabDropped(tab_.place, tab_.before, s[at], tab_.line);
        }
    }
    std::size_t fed = 0;
    std::size_t quietFrom = 0;          // where what may move the reading is looked for
    std::string_view moves;             // after a TAB named: those bytes, else empty
    while (at < n) {
        const void* tab = std::memchr(s + at, '\t', n - at);
        if (tab == nullptr)
            break;
        at = static_cast<std::size_t>(static_cast<const char*>(tab) - s);
        std::size_t end = at;
        while (end < n && s[end] == '\t')
            ++end;
        const char before = at != 0 ? s[at - 1] : lastByte_;
        if (joins(before) && (end == n || joins(s[end]))
            && (moves.empty() || holdsAny(chunk.substr(quietFrom, at - quietFrom), moves))) {
            feedRun(chunk.substr(fed, at - fed));
            fed = at;
            const TabPlace place = tabPlace();
            moves = {};
            if (end == n)
                tab_ = {true, place, before, line_};
            else if (tabDropped(place, before, s[end], line_))
                moves = place == TabPlace::Text || place == TabPlace::TagName || place == TabPlace::Attributes
                                || place == TabPlace::Value
                            ? std::string_view("<>\r\n")
                            : std::string_view("<");
            quietFrom = end;
        }
        at = end;
    }
    feedRun(chunk.substr(fed));
    if (n != 0)
        lastByte_ = s[n - 1];
}

// Where the reading is, for a TAB that comes next.
PageScanner::TabPlace PageScanner::tabPlace() const noexcept
{
    switch (state_) {
    case State::Text:
        return openTags_ != 0 ? TabPlace::Element : TabPlace::Text;
    case State::TagOpen: // "<" TAB "b": joined, a tag
        return TabPlace::Text;
    case State::TagName:
        return TabPlace::TagName;
    case State::Attributes:
        return quote_ != 0 ? TabPlace::Value : TabPlace::Attributes;
    case State::RawText:
        if (!open_.empty() && open_.back().raw)
            return TabPlace::Element;
        if (inlineScript_) {
            if (warned_[static_cast<int>(WarningKind::ScriptLineComment)]
                || warned_[static_cast<int>(WarningKind::ScriptLineBreaks)])
                return TabPlace::None; // named already
            switch (js_) {
            case Js::Code: return TabPlace::Code;
            case Js::String:
            case Js::Template:
            case Js::Regex:
            case Js::RegexClass: return TabPlace::Literal;
            default: return TabPlace::None;
            }
        }
        return style_ ? TabPlace::Style : rawEnd_.empty() ? TabPlace::None : TabPlace::Raw;
    default:
        return TabPlace::None;
    }
}

// Notes a TAB at `place` between `before` and `after` if dropping it changes
// what the page shows or does; whether it was (or had been) noted.
bool PageScanner::tabDropped(TabPlace place, char before, char after, std::size_t line)
{
    if (!joins(after))
        return false;
    const auto cssPunctuation = [](char c) { return std::string_view("{}:;,>+~").find(c) != std::string_view::npos; };
    bool text = false;
    switch (place) {
    case TabPlace::None:
        return false;
    case TabPlace::Text:
    case TabPlace::Value:
        text = true;
        break;
    case TabPlace::TagName: // "<br TAB />" is "<br/>"
        text = after != '>' && after != '/';
        break;
    case TabPlace::Attributes: // after a quoted value, or beside "=", blanks are not needed
        text = before != '"' && before != '\'' && before != '=' && after != '=' && after != '>' && after != '/';
        break;
    case TabPlace::Code:
        if (!isWordChar(before) || !isWordChar(after))
            return false;
        [[fallthrough]];
    case TabPlace::Literal:
    case TabPlace::Raw:
        if (rawTabLine_ == 0)
            rawTabLine_ = line;
        return true;
    case TabPlace::Style:
        if (cssPunctuation(before) || cssPunctuation(after))
            return false;
        if (rawTabLine_ == 0)
            rawTabLine_ = line;
        return true;
    case TabPlace::Element:
        open_.back().tab = true;
        return true;
    }
    if (!text)
        return false;
    if (line != lastTabLine_)
        warn(WarningKind::JoiningTab, line);
    lastTabLine_ = line;
    return true;
}

void PageScanner::feedRun(std::string_view chunk)
{
    chunk_ = chunk;
    batchStart_ = batchEnd_ = 0;
    scriptStart_ = scriptEnd_ = 0;
    at_ = 0;
    counted_ = 0;
    const std::size_t n = chunk_.size();
    while (at_ < n) {
        // Text, the inside of tags and comments are skipped a block at a time
        // up to the next byte that matters; byte() reads the rest.
        std::size_t next = at_;
        switch (state_) {
        case State::Text:
            next = quick_ ? textRun(at_) : find<Lt>(at_);
            if (next < n) {
                at_ = next;
                mark();
                state_ = State::TagOpen;
            }
            at_ = next + 1;
            continue;
        case State::Attributes:
            next = quote_ != 0 ? findQuote(quote_, at_) : find<Gt | DQuote | SQuote>(at_);
            if (attributes_.size() < kAttributeLimit)
                attributes_.append(chunk_.substr(at_, std::min(next - at_, kAttributeLimit - attributes_.size())));
            break;
        case State::Comment:
            next = find<Dash | Gt>(at_);
            if (next != at_)
                dashes_ = 0;
            break;
        case State::Declaration:
        case State::EndTag:
            next = find<Gt>(at_);
            break;
        case State::RawText:
            // Raw text is passed over in runs unless an end tag may be under way.
            if (quick_ && rawMatched_ == 0)
                next = rawRun(at_);
            break;
        case State::TagName:
            while (next < n && (isWordChar(chunk_[next]) || chunk_[next] == '-' || chunk_[next] == ':'))
                ++next;
            if (next - at_ > kWordLimit - std::min(name_.size(), kWordLimit))
                nameTooLong_ = true;
            else
                for (std::size_t i = at_; i < next; ++i)
                    name_ += lower(chunk_[i]);
            break;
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
    lineHere();
    chunk_ = {};
    batchStart_ = batchEnd_ = 0;
    scriptStart_ = scriptEnd_ = 0;
    at_ = counted_ = 0;
}

namespace {

// The bytes each state of the script tokenizer acts on, with "<" for end
// tags. Code sees the rest of its punctuation as its last token (codeSpan);
// a block comment ends at a "/" whose byte before is "*".
constexpr detail::ByteSet kStopSets[] = {
    detail::ByteSet("/'\"`()+-\r\n<"), // code
    detail::ByteSet("'\"`\\\r\n<"),    // strings and template literals
    detail::ByteSet("\r\n<"),          // line comments
    detail::ByteSet("/\r\n<"),         // block comments
    detail::ByteSet("/\\[]\r\n<"),     // regular expressions
};
static_assert(std::size(kStopSets) == PageScanner::kStopSetCount);

} // namespace

inline unsigned PageScanner::stopSet() const noexcept
{
    // Code, Slash (stepped), LineComment, BlockComment, String, Template, Regex, RegexClass.
    constexpr unsigned char kSetOf[] = {0, 0, 2, 3, 1, 1, 4, 4};
    return kSetOf[static_cast<unsigned>(js_)];
}

// Each set's masks are made for a batch of blocks when a state first asks.
inline std::uint64_t PageScanner::scriptBitsAt(std::size_t block, unsigned set) noexcept
{
    if (block - scriptStart_ < scriptEnd_ - scriptStart_ && (scriptHave_ & (1u << set)) != 0) [[likely]]
        return scriptBits_[set][(block - scriptStart_) / 64];
    return makeScriptBits(block, set);
}

std::uint64_t PageScanner::makeScriptBits(std::size_t block, unsigned set) noexcept
{
    if (block - scriptStart_ >= scriptEnd_ - scriptStart_) {
        const std::size_t room = chunk_.size() - block;
        scriptBlocks_ = std::max<std::size_t>(1, std::min(room / 64, kBatch));
        scriptStart_ = block;
        scriptEnd_ = block + 64 * scriptBlocks_;
        scriptHave_ = 0;
    }
    if ((scriptHave_ & (1u << set)) == 0) {
        const char* from = chunk_.data() + scriptStart_;
        alignas(64) char pad[64] = {};
        if (chunk_.size() - scriptStart_ < 64) {
            std::memcpy(pad, from, chunk_.size() - scriptStart_);
            from = pad;
        }
        anyOf_(from, scriptBlocks_, kStopSets[set], scriptBits_[set]);
        scriptHave_ |= 1u << set;
    }
    return scriptBits_[set][(block - scriptStart_) / 64];
}

// A "<" that begins "</", or whose next byte comes with the next chunk:
// only there can rawByte() start matching the end tag.
bool PageScanner::endTagMayStart(std::size_t at) const noexcept
{
    return at + 1 == chunk_.size() || chunk_[at + 1] == '/';
}

// Raw text from `from` up to a "<" where its end tag may start, or the
// chunk's end, with the effect rawByte() would have had on each byte.
std::size_t PageScanner::rawRun(std::size_t from)
{
    const std::size_t n = chunk_.size();
    if (rawEnd_.empty())
        return n; // plaintext: nothing inside it counts
    // Once a script has given both warnings, nothing more can come of its text.
    const bool tokenize = inlineScript_
                          && !(warned_[static_cast<int>(WarningKind::ScriptLineComment)]
                               && warned_[static_cast<int>(WarningKind::ScriptLineBreaks)]);
    if (tokenize)
        return scriptRun(from);
    std::size_t at = find<Lt>(from);
    while (at < n && !endTagMayStart(at))
        at = find<Lt>(at + 1);
    if (style_ && styleText_.size() < kStyleLimit) {
        const std::size_t take = std::min(at - from, kStyleLimit - styleText_.size());
        const std::size_t old = styleText_.size();
        styleText_.append(chunk_.substr(from, take));
        std::transform(styleText_.begin() + static_cast<std::ptrdiff_t>(old), styleText_.end(),
                       styleText_.begin() + static_cast<std::ptrdiff_t>(old), lower);
    }
    return at;
}

// A script's text from `from`, as scriptByte() reads it, up to a "<" where
// its end tag may start, or the chunk's end. Between the stops of its state
// no state but code looks at anything, and code only at its first and last
// token (see codeSpan); a "<" that cannot start the end tag is code's
// punctuation or a string's or comment's text.
std::size_t PageScanner::scriptRun(std::size_t from)
{
    const std::size_t n = chunk_.size();
    const char* const s = chunk_.data();
    std::size_t i = from;
    while (i < n) {
        const bool stepping = js_ == Js::Slash
                              || (escaped_ && (js_ == Js::String || js_ == Js::Template || js_ == Js::Regex
                                               || js_ == Js::RegexClass));
        std::size_t j = i;
        if (!stepping) {
            const unsigned set = stopSet();
            std::size_t block = i & ~std::size_t {63};
            std::uint64_t m = scriptBitsAt(block, set) & (~std::uint64_t {0} << (i & 63));
            for (;;) {
                while (m == 0 && (block += 64) < n)
                    m = scriptBitsAt(block, set);
                j = m == 0 ? n : std::min(n, block + static_cast<std::size_t>(std::countr_zero(m)));
                if (j == n || s[j] != '<' || endTagMayStart(j))
                    break;
                m &= m - 1;
            }
            if (j != i) {
                if (js_ == Js::Code)
                    codeSpan(i, j);
                else if (js_ == Js::BlockComment)
                    blockStar_ = s[j - 1] == '*';
            }
            if (j == n)
                return n;
        }
        if (s[j] == '<' && endTagMayStart(j))
            return j;
        const char c = s[j];
        // A byte escaped in a string or pattern has no effect of its own.
        if (c == '\\' && !stepping && js_ != Js::Code && j + 1 < n && s[j + 1] != '<') {
            i = j + 2;
            continue;
        }
        at_ = j; // for the line of a warning
        if (js_ == Js::Code)
            codeByte(c);
        else
            scriptByte(c);
        i = j + 1;
        // The LF of a CR LF is the same break.
        if (c == '\r' && i < n && s[i] == '\n') {
            at_ = i;
            scriptByte('\n');
            ++i;
        }
    }
    return n;
}

// Code from `from` to `to` that holds none of kScriptStops, with the effect
// codeByte() would have had on each byte: of all its tokens only the first
// (after a line break) and the last can still be seen.
void PageScanner::codeSpan(std::size_t from, std::size_t to)
{
    const char* const s = chunk_.data();
    prevCR_ = false;
    std::size_t k = from;
    // Indentation, eight spaces at a time.
    for (std::uint64_t eight; to - k >= 8 && (std::memcpy(&eight, s + k, 8), eight == 0x2020202020202020);)
        k += 8;
    while (k < to && isBlank(s[k]))
        ++k;
    if (k != from)
        endWord();
    if (k == to)
        return;
    if (afterBreak_) {
        afterBreak_ = false;
        const bool ended = lineEnd_ == Last::Word || lineEnd_ == Last::CloseParen || lineEnd_ == Last::CloseBracket
                           || lineEnd_ == Last::Literal;
        if (ended && isWordChar(s[k]))
            warnOnce(WarningKind::ScriptLineBreaks, lineEndLine());
    }
    std::size_t q = to - 1;
    while (isBlank(s[q]))
        --q;
    lastChar_ = s[q];
    if (!isWordChar(s[q])) {
        endWord();
        controlWord_ = false;
        last_ = s[q] == ']' ? Last::CloseBracket : Last::Other;
        return;
    }
    std::size_t start = q;
    while (start > k && isWordChar(s[start - 1]))
        --start;
    // A word that began before this span goes on; any other is over.
    if (start != from)
        endWord();
    const std::size_t take = std::min(q + 1 - start, kWordMax - wordLength_);
    std::memcpy(word_ + wordLength_, s + start, take);
    wordLength_ += static_cast<unsigned char>(take);
    last_ = Last::Word;
    if (q + 1 != to)
        endWord();
}

namespace {

// The first three letters of the names in kPreformatted and kRawText, as
// specialName() reads them, and none where the table has room left.
struct SpecialPrefixes {
    alignas(16) std::uint32_t value[16];

    constexpr SpecialPrefixes() : value()
    {
        std::size_t i = 0;
        const auto add = [&](std::string_view name) {
            const auto byte = [&](std::size_t k) { return std::uint32_t {static_cast<unsigned char>(name[k])}; };
            value[i++] = byte(0) | byte(1) << 8 | byte(2) << 16;
        };
        std::ranges::for_each(kPreformatted, add);
        std::ranges::for_each(kRawText, add);
        while (i < 16)
            value[i++] = ~std::uint32_t {0};
    }
};
constexpr SpecialPrefixes kSpecial;
static_assert(kPreformatted.size() + kRawText.size() <= 16);

} // namespace

// Whether the tag whose name starts at `at` may be one read to its end tag
// or one whose lines show: its first three letters are those of such a name.
bool PageScanner::specialName(std::size_t at) const noexcept
{
    unsigned char name[4] = {};
    if (chunk_.size() - at >= 4)
        std::memcpy(name, chunk_.data() + at, 4);
    else
        for (std::size_t i = 0; at + i < chunk_.size(); ++i)
            name[i] = static_cast<unsigned char>(chunk_[at + i]);
    // With bit 5 set letters fold to lower case, and nothing else becomes a letter.
    const std::uint32_t prefix =
        (name[0] | static_cast<std::uint32_t>(name[1]) << 8 | static_cast<std::uint32_t>(name[2]) << 16) | 0x202020;
#ifdef QUENLOW_SSE2
    const __m128i p = _mm_set1_epi32(static_cast<int>(prefix));
    const auto* table = reinterpret_cast<const __m128i*>(kSpecial.value);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi32(p, _mm_load_si128(table)), _mm_cmpeq_epi32(p, _mm_load_si128(table + 1))),
        _mm_or_si128(_mm_cmpeq_epi32(p, _mm_load_si128(table + 2)), _mm_cmpeq_epi32(p, _mm_load_si128(table + 3))));
    return _mm_movemask_epi8(hit) != 0;
#else
    return std::ranges::find(kSpecial.value, prefix) != std::ranges::end(kSpecial.value);
#endif
}

// Text and the tags that need no reading, from `from` (where the reading is
// in text) to the "<" of the first tag that does, or of a tag the chunk cuts
// off, or to the chunk's end. Tags that need reading: comments,
// declarations, elements whose name begins like a raw text or preformatted
// one's, and tags with "-sp" in them ("white-space").
std::size_t PageScanner::textRun(std::size_t from) noexcept
{
    for (;;) {
        const std::size_t lt = tagSpans(from);
        if (chunk_.size() - lt < 2 || chunk_[lt + 1] == '!' || chunk_[lt + 1] == '?' || chunk_[lt + 1] == '/'
            || specialName(lt + 1))
            return lt;
        // A start tag whose quotes did not pair up block-wise: to its ">" quote by quote.
        std::size_t i = lt + 1;
        for (char quote = 0;; ++i) {
            i = quote == 0 ? find<Gt | DQuote | SQuote | DashSp>(i)
                : quote == '"' ? find<DQuote | DashSp>(i)
                               : find<SQuote | DashSp>(i);
            if (i == chunk_.size() || chunk_[i] == '-')
                return lt;
            if (quote == 0 && chunk_[i] == '>')
                break;
            quote = quote == 0 ? chunk_[i] : 0;
        }
        from = i + 1;
    }
}

// Passes over text and tags 64 bytes at a time, and stops at the "<" of the
// first tag it cannot vouch for, or of a tag the chunk cuts off.
//
// A tag runs from its "<" to the first ">", unless a quoted value hides that
// ">": the bits of each block give every tag's span at once (each "<" that
// opens one, filled up to the next ">"), and the quotes in the spans of
// start tags are then checked to pair up, each with the next of its kind and
// no other quote between.
std::size_t PageScanner::tagSpans(std::size_t from) noexcept
{
    // Each of `seeds` filled upward through the ones of `through` that follow it.
    const auto fill = [](std::uint64_t seeds, std::uint64_t through) {
        return (((through + seeds) ^ through) & through) | seeds;
    };
    // Bit i: whether bits 0 to i hold an odd number of ones.
    const auto odd = [](std::uint64_t x) {
        for (unsigned shift = 1; shift < 64; shift *= 2)
            x ^= x << shift;
        return x;
    };
    const std::size_t n = chunk_.size();
    std::uint64_t inTag = 0, inEndTag = 0, inStartTag = 0; // bit 0: the last block ended inside one
    std::uint64_t dOdd = 0, sOdd = 0;                       // all ones: inside a quoted value
    std::size_t opener = from;                              // "<" of the tag the last block ended in
    for (std::size_t block = from & ~std::size_t {63}; block < n; block += 64) {
        const detail::MarkupBits& b = bitsAt(block);
        const std::uint64_t valid = ~std::uint64_t {0} << (block < from ? from - block : 0);
        const std::uint64_t open = b.opener & valid;
        const std::uint64_t through = ~(b.gt & valid);
        const std::uint64_t tag = fill(open | (inTag & through), through);
        const std::uint64_t first = open & ~((tag << 1) | inTag);
        const std::uint64_t endTag = fill((first & b.endTag) | (inEndTag & through), through);
        const std::uint64_t startTag = tag & ~endTag;
        const std::uint64_t dq = b.dquote & startTag;
        const std::uint64_t sq = b.squote & startTag;
        const std::uint64_t inD = odd(dq) ^ dOdd;
        const std::uint64_t inS = odd(sq) ^ sOdd;
        const std::uint64_t closers = ~through & ((startTag << 1) | inStartTag);
        std::uint64_t trouble = (first & b.bang) | (b.dashSp & startTag) | (inD & sq) | (inS & dq)
                                | ((inD | inS) & closers);
        for (std::uint64_t m = first & ~b.endTag & ~b.bang; m != 0; m &= m - 1)
            if (specialName(block + static_cast<std::size_t>(std::countr_zero(m)) + 1))
                trouble |= m & (~m + 1);
        // Inside a pre or listing, its end tag is read too.
        if (openTags_ != 0)
            for (std::uint64_t m = first & b.endTag; m != 0; m &= m - 1)
                if (specialName(block + static_cast<std::size_t>(std::countr_zero(m)) + 2))
                    trouble |= m & (~m + 1);
        if (trouble != 0) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(trouble));
            const std::uint64_t before = first & (~std::uint64_t {0} >> (63 - at));
            return before != 0 ? block + 63 - static_cast<std::size_t>(std::countl_zero(before)) : opener;
        }
        if (first != 0)
            opener = block + 63 - static_cast<std::size_t>(std::countl_zero(first));
        inTag = tag >> 63;
        inEndTag = endTag >> 63;
        inStartTag = startTag >> 63;
        dOdd = ~std::uint64_t {0} * (inD >> 63);
        sOdd = ~std::uint64_t {0} * (inS >> 63);
    }
    if (inTag != 0)
        return opener;
    // What follows a "<" at the very end comes with the next chunk.
    return n > from && chunk_[n - 1] == '<' ? n - 1 : n;
}

void PageScanner::finish()
{
    // An element cut off by the end of the scope is checked all the same.
    if (state_ == State::RawText)
        rawDone();
    closeElements(0);
    tab_.waiting = false; // a TAB that ends the scope is trimmed with its line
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
            state_ = openTags_ != 0 ? State::EndTagName : State::EndTag;
            name_.clear();
            nameTooLong_ = false;
        } else if (isAsciiAlpha(c)) {
            name_.assign(1, lower(c));
            nameTooLong_ = false;
            state_ = State::TagName;
        } else if (c == '?') {
            state_ = State::Declaration;
        } else if (c == '<') {
            mark();
        } else {
            state_ = State::Text;
        }
        break;
    case State::Bang:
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
    case State::EndTagName:
        if (nameByte(c))
            break;
        // The end tag of an open pre or listing closes it and what it holds.
        for (std::size_t k = open_.size(); k-- > 0;)
            if (!nameTooLong_ && !open_[k].raw && open_[k].name == name_) {
                closeElements(k);
                break;
            }
        state_ = State::EndTag;
        [[fallthrough]];
    case State::Declaration:
    case State::EndTag:
        if (c == '>')
            state_ = State::Text;
        break;
    case State::TagName:
        if (nameByte(c))
            break;
        attributes_.clear();
        quote_ = 0;
        state_ = State::Attributes;
        [[fallthrough]];
    case State::Attributes:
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

// A byte of a tag's name, lower case, as far as names are told apart; or false.
bool PageScanner::nameByte(char c)
{
    if (!isWordChar(c) && c != '-' && c != ':')
        return false;
    if (name_.size() < kWordLimit)
        name_ += lower(c);
    else
        nameTooLong_ = true;
    return true;
}

bool PageScanner::checkStyle(std::string_view css, std::size_t line)
{
    const std::string_view value = keptWhiteSpace(css);
    if (!value.empty())
        warn(WarningKind::WhitespaceStyle, line, std::string(value));
    return !value.empty();
}

// Names the open elements from `from` on, innermost first, that their
// content changes: a line break in it, or a TAB dropping breaks.
void PageScanner::closeElements(std::size_t from)
{
    const std::size_t end = lineHere();
    while (open_.size() > from) {
        OpenElement& e = open_.back();
        const bool broken = end != e.contentLine;
        if (broken || e.tab) {
            const auto at = warnings_.begin() + static_cast<std::ptrdiff_t>(std::min(e.slot, warnings_.size()));
            warnings_.insert(at, {broken ? WarningKind::PreformattedElement : WarningKind::JoiningTab, e.line,
                                  std::move(e.name)});
        }
        if (!e.raw)
            --openTags_;
        open_.pop_back();
    }
}

// The end of raw text, or of the scope inside it.
void PageScanner::rawDone()
{
    const bool named = style_ ? checkStyle(styleText_, markLine())
                              : inlineScript_ && (warned_[static_cast<int>(WarningKind::ScriptLineComment)]
                                                  || warned_[static_cast<int>(WarningKind::ScriptLineBreaks)]);
    if (rawTabLine_ != 0 && !named)
        warn(WarningKind::JoiningTab, rawTabLine_, rawEnd_.substr(2));
    rawTabLine_ = 0;
    for (std::size_t k = open_.size(); k-- > 0;)
        if (open_[k].raw) {
            closeElements(k);
            break;
        }
}

void PageScanner::tagDone()
{
    state_ = State::Text;
    if (nameTooLong_)
        return;
    std::string_view type;
    bool src = false;
    const bool preformatted = name_.size() >= 3 && oneOf(name_, kPreformatted);
    // Few tags have a script's attributes or a white-space style: the rest go by untouched.
    const bool styled = attributes_.find("pace") != std::string::npos || attributes_.find("PACE") != std::string::npos;
    if (name_ == "script" || styled) {
        std::ranges::transform(attributes_, attributes_.begin(), lower);
        forAttributes(attributes_, [&](std::string_view name, std::string_view value) {
            if (name == "style" && !preformatted) // the element's own warning says it
                checkStyle(value, markLine());
            else if (name == "type")
                type = value;
            else if (name == "src")
                src = true;
        });
    }
    if (name_.size() < 3) // p, li, td, a, b and the like
        return;
    const bool raw = oneOf(name_, kRawText);
    if (preformatted) {
        constexpr std::size_t kOpenLimit = 64;
        if (open_.size() == kOpenLimit) {
            warn(WarningKind::PreformattedElement, markLine(), name_);
        } else {
            const std::size_t line = markLine();
            open_.push_back({name_, line, lineHere(), warnings_.size(), raw});
            openTags_ += raw ? 0 : 1;
        }
    }
    if (!raw)
        return;
    // Raw text: no tags inside, up to the element's own end tag ("plaintext" has none).
    state_ = State::RawText;
    rawEnd_ = name_ == "plaintext" ? std::string() : "</" + name_;
    rawMatched_ = 0;
    style_ = name_ == "style";
    styleText_.clear();
    inlineScript_ = name_ == "script" && !src && isJavaScriptType(type);
    std::ranges::fill(warned_, false);
    js_ = Js::Code;
    last_ = lineEnd_ = Last::None;
    afterBreak_ = prevCR_ = escaped_ = controlWord_ = false;
    wordLength_ = 0;
    lastWordReturn_ = false;
    lastChar_ = 0;
    parenDepth_ = 0;
    rawTabLine_ = 0;
}

void PageScanner::rawByte(char c)
{
    const char l = lower(c);
    if (!rawEnd_.empty()) {
        if (l == rawEnd_[rawMatched_]) {
            if (++rawMatched_ == rawEnd_.size()) {
                rawDone();
                state_ = State::EndTag;
                return;
            }
        } else {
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
    case Js::Slash:
        if (c == '/') {
            if (!warned_[static_cast<int>(WarningKind::ScriptLineComment)])
                warnOnce(WarningKind::ScriptLineComment, lineHere());
            js_ = Js::LineComment;
        } else if (c == '*') {
            js_ = Js::BlockComment;
            blockStar_ = false;
        } else if (slashRegex_ && !lineBreak) {
            js_ = Js::Regex;
            escaped_ = false;
            scriptByte(c);
        } else {
            js_ = Js::Code;
            last_ = Last::Other;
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
            if (!warned_[static_cast<int>(WarningKind::ScriptLineBreaks)])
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
    if (afterBreak_)
        return;
    lineEnd_ = last_;
    afterBreak_ = true;
    // Its line is counted only if a warning comes of it.
    if (!warned_[static_cast<int>(WarningKind::ScriptLineBreaks)]) {
        lineEndPos_ = at_;
        lineEndPending_ = true;
    }
}

namespace {

enum class WordKind { Plain, Open, Control };

// A word of up to 8 bytes as one number, its first byte lowest.
constexpr std::uint64_t packed(std::string_view w) noexcept
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < w.size(); ++i)
        v |= std::uint64_t {static_cast<unsigned char>(w[i])} << (8 * i);
    return v;
}

// Words after which a statement cannot end at a line break (Open), and those
// whose "(" holds a condition (Control). Every word of code ends here, so
// the words are told apart as numbers.
WordKind wordKind(std::string_view w) noexcept
{
    if (w.size() < 2 || w.size() > 10)
        return WordKind::Plain;
    if (w.size() > 8)
        return w == "instanceof" ? WordKind::Open : WordKind::Plain;
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, w.data(), w.size());
    else
        v = packed(w);
    switch (v) {
    case packed("if"):
    case packed("for"):
    case packed("with"):
    case packed("while"):
    case packed("catch"):
    case packed("switch"):
        return WordKind::Control;
    case packed("do"):
    case packed("in"):
    case packed("of"):
    case packed("try"):
    case packed("new"):
    case packed("var"):
    case packed("let"):
    case packed("else"):
    case packed("void"):
    case packed("case"):
    case packed("const"):
    case packed("class"):
    case packed("throw"):
    case packed("await"):
    case packed("typeof"):
    case packed("delete"):
    case packed("import"):
    case packed("export"):
    case packed("finally"):
    case packed("extends"):
    case packed("function"):
        return WordKind::Open;
    default:
        return WordKind::Plain;
    }
}

} // namespace

void PageScanner::wordEnded()
{
    const std::string_view word(word_, wordLength_);
    const WordKind kind = wordKind(word);
    controlWord_ = kind == WordKind::Control;
    last_ = kind == WordKind::Plain ? Last::Word : Last::Keyword;
    lastWordReturn_ = word == "return";
    wordLength_ = 0;
}

void PageScanner::codeByte(char c)
{
    if (c == '\r' || c == '\n') {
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
        if (ended && (wordChar || c == '"' || c == '\'' || c == '`'))
            warnOnce(WarningKind::ScriptLineBreaks, lineEndLine());
    }
    const char before = lastChar_;
    lastChar_ = c;
    if (wordChar) {
        if (wordLength_ < kWordMax)
            word_[wordLength_++] = c;
        last_ = Last::Word;
        return;
    }
    endWord();
    const bool afterControl = controlWord_;
    controlWord_ = false;
    switch (c) {
    case '/':
        js_ = Js::Slash;
        slashRegex_ = last_ == Last::None || last_ == Last::Other || last_ == Last::Keyword
                      || last_ == Last::ControlParen || (last_ == Last::Word && lastWordReturn_);
        break;
    case '\'':
    case '"':
    case '`':
        js_ = c == '`' ? Js::Template : Js::String;
        stringQuote_ = c;
        escaped_ = false;
        break;
    case '(':
        if (parenDepth_ < kParenMax) {
            const std::uint64_t bit = std::uint64_t {1} << (parenDepth_ % 64);
            parens_[parenDepth_ / 64] = afterControl ? parens_[parenDepth_ / 64] | bit : parens_[parenDepth_ / 64] & ~bit;
            ++parenDepth_;
        }
        last_ = Last::Other;
        break;
    case ')': {
        bool control = false;
        if (parenDepth_ != 0) {
            --parenDepth_;
            control = ((parens_[parenDepth_ / 64] >> (parenDepth_ % 64)) & 1) != 0;
        }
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
    scanner.feed(page);
    scanner.finish();
    return scanner.warnings();
}

std::size_t countBreaks(std::string_view text)
{
    bool prevCR = false;
    return detail::functionsOf(detail::activeKernel()).breaks(text.data(), text.size(), prevCR);
}

} // namespace quenlow
