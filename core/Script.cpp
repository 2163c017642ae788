#include "Script.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quenlow {

namespace {

enum Kind : unsigned char { Plain, Escape, LtSpace, Drop };

constexpr bool isBlank(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }
constexpr bool isBreak(char c) noexcept { return c == '\r' || c == '\n' || c == '\0'; }
constexpr bool isEscaped(char c) noexcept { return c == '\'' || c == '"' || c == '\\' || c == '@'; }

// Eight bytes at a time: a byte of `v` is zero exactly where the lowest set
// bit of the result says (higher bits may be false alarms, never lower ones).
constexpr std::uint64_t zeroBytes(std::uint64_t v) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    return (v - ones) & ~v & highs;
}

std::size_t findBreak(std::string_view s, std::size_t from) noexcept
{
    const char* p = s.data() + from;
    const char* end = s.data() + s.size();
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t cr = 0x0D0D0D0D0D0D0D0Du;
        constexpr std::uint64_t lf = 0x0A0A0A0A0A0A0A0Au;
        while (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            const std::uint64_t hit = zeroBytes(v) | zeroBytes(v ^ cr) | zeroBytes(v ^ lf);
            if (hit != 0)
                return static_cast<std::size_t>(p - s.data()) + static_cast<std::size_t>(std::countr_zero(hit) / 8);
            p += 8;
        }
    }
    while (p != end && !isBreak(*p))
        ++p;
    return static_cast<std::size_t>(p - s.data());
}

} // namespace

ScriptGenerator::ScriptGenerator(const ScriptOptions& options)
{
    const bool html = options.mode == Mode::Html;
    const bool textLike = !html || options.forceText;
    textMode_ = !html;
    ltSpace_ = textLike;
    dropTab_ = html && options.squeeze;
    prefix_ = options.useWriteln ? std::string_view("document.writeln('") : std::string_view("document.write('");
    // A CR becomes "<BR>" CR when text-like without writeln; otherwise in HTML
    // mode it becomes a space, and with squeeze the LF that kept lines apart is gone.
    const bool brEnding = textLike && !options.useWriteln;
    joined_ = html && !brEnding && options.squeeze;
    suffix_ = brEnding ? std::string_view("<BR>") : html ? std::string_view(" ") : std::string_view();

    std::memset(kind_, Plain, sizeof kind_);
    for (char c : {'\'', '"', '\\', '@'})
        kind_[static_cast<unsigned char>(c)] = Escape;
    if (ltSpace_)
        kind_[static_cast<unsigned char>('<')] = LtSpace;
    if (dropTab_)
        kind_[static_cast<unsigned char>('\t')] = Drop;
}

void ScriptGenerator::escape(std::string_view run, std::string& out) const
{
    // Room for the worst case, written through a pointer and cut back after.
    // Runs between escapes are short, so bytes go eight at a time up to the
    // next byte that needs care, rather than one append per run.
    const std::size_t old = out.size();
    out.resize(old + 2 * run.size() + 8);
    char* d = out.data() + old;
    const char* p = run.data();
    const char* end = p + run.size();
    while (p != end) {
        if constexpr (std::endian::native == std::endian::little) {
            if (end - p >= 8) {
                std::uint64_t v;
                std::memcpy(&v, p, 8);
                std::uint64_t hit = zeroBytes(v ^ 0x2727272727272727u) | zeroBytes(v ^ 0x2222222222222222u)
                                    | zeroBytes(v ^ 0x5C5C5C5C5C5C5C5Cu) | zeroBytes(v ^ 0x4040404040404040u);
                if (ltSpace_)
                    hit |= zeroBytes(v ^ 0x3C3C3C3C3C3C3C3Cu);
                if (dropTab_)
                    hit |= zeroBytes(v ^ 0x0909090909090909u);
                std::memcpy(d, p, 8);
                const auto plain = hit == 0 ? 8 : std::countr_zero(hit) / 8;
                d += plain;
                p += plain;
                if (plain == 8)
                    continue;
            }
        }
        const char ch = *p++;
        switch (kind_[static_cast<unsigned char>(ch)]) {
        case Plain: *d++ = ch; break;
        case Escape: *d++ = '\\'; *d++ = ch; break;
        case LtSpace: *d++ = '<'; *d++ = ' '; break;
        default: break; // Drop
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
}

void ScriptGenerator::openLine(std::string& out)
{
    if (joined_) {
        if (opened_)
            return;
        opened_ = true;
    }
    out += prefix_;
}

void ScriptGenerator::closeLine(std::string& out)
{
    if (joined_) {
        out += ' ';
        return;
    }
    out += suffix_;
    out += "');\r\n";
    ++statements_;
}

void ScriptGenerator::endLine(std::string& out)
{
    if (inLine_) {
        closeLine(out);
    } else if (textMode_) {
        openLine(out);
        closeLine(out);
    } // an exactly empty line is dropped in HTML mode
    inLine_ = false;
    leadingDone_ = false;
    blanks_.clear();
}

void ScriptGenerator::segment(std::string_view seg, std::string& out)
{
    if (!inLine_) {
        inLine_ = true;
        openLine(out);
    }
    std::size_t a = 0;
    if (!leadingDone_) {
        while (a < seg.size() && isBlank(seg[a]))
            ++a;
        if (a == seg.size())
            return;
        leadingDone_ = true;
    }
    std::size_t b = seg.size();
    while (b > a && isBlank(seg[b - 1]))
        --b;
    if (b == a) {
        blanks_.append(seg.substr(a));
        return;
    }
    if (!blanks_.empty()) {
        escape(blanks_, out);
        blanks_.clear();
    }
    escape(seg.substr(a, b - a), out);
    blanks_.assign(seg.substr(b));
}

void ScriptGenerator::feed(std::string_view chunk, std::string& out)
{
    std::size_t pos = 0;
    while (!ended_ && pos < chunk.size()) {
        const std::size_t brk = findBreak(chunk, pos);
        if (brk > pos) {
            prevCR_ = false;
            segment(chunk.substr(pos, brk - pos), out);
        }
        if (brk == chunk.size())
            break;
        const char c = chunk[brk];
        if (c == '\0') {
            ended_ = true;
        } else if (c == '\n' && prevCR_) {
            prevCR_ = false;
        } else {
            endLine(out);
            prevCR_ = c == '\r';
        }
        pos = brk + 1;
    }
}

void ScriptGenerator::finish(std::string& out)
{
    if (inLine_)
        endLine(out);
    if (joined_ && opened_) {
        out += "');\r\n";
        ++statements_;
        opened_ = false;
    }
    ended_ = true;
}

std::string generateScript(std::string_view scope, const ScriptOptions& options)
{
    // Room for every statement's frame ("document.writeln('", "<BR>", "');"
    // CR LF) up front: regrowing a string of hundreds of megabytes copies it
    // and touches twice the memory, which costs more than counting the breaks.
    constexpr std::size_t frame = 27;
    const auto breaks = static_cast<std::size_t>(std::count(scope.begin(), scope.end(), '\n')
                                                 + std::count(scope.begin(), scope.end(), '\r'));
    std::string out;
    out.reserve(scope.size() + scope.size() / 8 + (breaks + 1) * frame);
    ScriptGenerator gen(options);
    gen.feed(scope, out);
    gen.finish(out);
    return out;
}

void squeezeAppend(std::string_view chunk, std::string& out)
{
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p != end) {
        const char* q = p;
        while (q != end && !isEscaped(*q) && *q != '\r' && *q != '\n' && *q != '\t')
            ++q;
        out.append(p, static_cast<std::size_t>(q - p));
        if (q == end)
            break;
        if (isEscaped(*q)) {
            out += '\\';
            out += *q;
        } else if (*q == '\r') {
            out += ' ';
        }
        p = q + 1;
    }
}

std::string squeezeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 16);
    squeezeAppend(text, out);
    return out;
}

void BreakNormalizer::feed(std::string_view chunk, std::string& out)
{
    std::size_t pos = 0;
    if (prevCR_ && !chunk.empty()) {
        prevCR_ = false;
        if (chunk[0] == '\n')
            pos = 1; // the CR already wrote CR LF
    }
    while (pos < chunk.size()) {
        std::size_t brk = pos;
        while (brk < chunk.size() && chunk[brk] != '\r' && chunk[brk] != '\n')
            ++brk;
        out.append(chunk.substr(pos, brk - pos));
        if (brk == chunk.size())
            return;
        out += "\r\n";
        if (chunk[brk] == '\r') {
            if (brk + 1 == chunk.size()) {
                prevCR_ = true;
                return;
            }
            if (chunk[brk + 1] == '\n')
                ++brk;
        }
        pos = brk + 1;
    }
}

void BreakNormalizer::finish(std::string&)
{
    prevCR_ = false;
}

std::string normalizeBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 16);
    BreakNormalizer n;
    n.feed(text, out);
    n.finish(out);
    return out;
}

std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t start, std::size_t length)
{
    if (start > text.size())
        return std::string_view::npos;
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

TextRange bodyScope(std::string_view text)
{
    const std::size_t start = findNoCase(text, "<body");
    if (start == std::string_view::npos)
        return {0, text.size()};
    const std::size_t finish = findNoCase(text, "</body>", start);
    if (finish == std::string_view::npos)
        return {start, text.size() - start};
    return {start, finish + 7 - start};
}

} // namespace quenlow
