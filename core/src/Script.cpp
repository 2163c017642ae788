#include "quenlow/Script.h"

#include "simd/ByteScan.h"
#include "InsertForm.h"
#include "ScriptWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quenlow {

namespace {

constexpr bool isBreak(char c) noexcept { return c == '\r' || c == '\n' || c == '\0'; }
constexpr bool isEscaped(char c) noexcept { return c == '\'' || c == '"' || c == '\\' || c == '@'; }

// The kernel's share of a chunk between two checks for room.
constexpr std::size_t kPiece = std::size_t{1} << 16;
// The longest statement frame: "document.writeln('", "<BR>');" and CR LF.
constexpr std::size_t kFrame = 27;

// Bytes that may come out as two (an escape, "< ", "<\/", "\r"), and line
// breaks, a CR LF counting one.
struct ByteCounts {
    std::size_t doubled = 0;
    std::size_t breaks = 0;
};

ByteCounts countBytes(std::string_view s) noexcept
{
    ByteCounts counts;
    const char* p = s.data();
    const char* const end = p + s.size();
    unsigned carriedCR = 0; // the block before ended in CR
    for (; end - p >= static_cast<std::ptrdiff_t>(detail::kBlock); p += detail::kBlock) {
        const unsigned cr = detail::matchBlock(p, '\r');
        const unsigned lf = detail::matchBlock(p, '\n');
        const unsigned pairs = lf & ((cr << 1) | carriedCR);
        carriedCR = (cr >> (detail::kBlock - 1)) & 1u;
        counts.breaks += static_cast<std::size_t>(std::popcount(cr | lf) - std::popcount(pairs));
        counts.doubled += static_cast<std::size_t>(std::popcount(cr | lf | detail::matchBlock(p, '\'', '"', '\\', '@', '<')));
    }
    for (; p != end; ++p) {
        const bool isBreakByte = *p == '\r' || *p == '\n';
        counts.breaks += isBreakByte && !(*p == '\n' && carriedCR);
        carriedCR = *p == '\r';
        counts.doubled += isBreakByte || isEscaped(*p) || *p == '<';
    }
    return counts;
}

// The id as a string literal: only an option's value, never the source.
std::string idLiteral(std::string_view id)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s = "'";
    for (char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (isEscaped(ch)) {
            s += '\\';
            s += ch;
        } else if (c < 0x20) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 0xF];
        } else {
            s += ch;
        }
    }
    return s + "'";
}

} // namespace

ScriptGenerator::ScriptGenerator(const ScriptOptions& options)
{
    const bool html = options.mode == Mode::Html;
    const bool textLike = !html || options.forceText;
    textMode_ = !html;
    rules_.ltSpace = textLike;
    rules_.dropTab = html && options.squeeze;
    // The insert form differs only in its frames: the strings are the same.
    writeFrame_ = options.insert ? "write('" : "document.write('";
    writelnFrame_ = options.insert ? "writeln('" : "document.writeln('";
    const std::string_view prefix = options.useWriteln ? writelnFrame_ : writeFrame_;
    if (options.insert) {
        prologue_ = normalizeBreaks(detail::kInsertPrologue);
        epilogue_ = normalizeBreaks(detail::kInsertEpilogue);
        epilogue_ += options.into.empty() ? std::string(detail::kInsertNoTarget) : idLiteral(options.into);
        epilogue_ += ");\r\n";
    }
    // A CR becomes "<BR>" CR when text-like without writeln; otherwise in HTML
    // mode it becomes a space, and with squeeze the LF that kept lines apart is gone.
    const bool brEnding = textLike && !options.useWriteln;
    joined_ = html && !brEnding && options.squeeze;
    std::string close = std::string(brEnding ? "<BR>" : html ? " " : "") + "');\r\n";
    exact_ = options.exact;
    if (exact_) {
        joined_ = false;
        writelnOpen_ = options.useWriteln;
        close = "');\r\n";
    }
    std::memcpy(open_, prefix.data(), prefix.size());
    openLength_ = prefix.size();
    std::memcpy(close_, close.data(), close.size());
    closeLength_ = close.size();

    for (int c = 0; c < 256; ++c) {
        rules_.becomes[c][0] = static_cast<char>(c);
        rules_.becomes[c][1] = 0;
        rules_.emitLength[c] = 1;
    }
    for (char c : {'\'', '"', '\\', '@'}) {
        rules_.becomes[static_cast<unsigned char>(c)][0] = '\\';
        rules_.becomes[static_cast<unsigned char>(c)][1] = c;
        rules_.emitLength[static_cast<unsigned char>(c)] = 2;
    }
    if (rules_.ltSpace) {
        rules_.becomes[static_cast<unsigned char>('<')][1] = ' ';
        rules_.emitLength[static_cast<unsigned char>('<')] = 2;
    }
    if (rules_.dropTab)
        rules_.emitLength[static_cast<unsigned char>('\t')] = 0;
    scan_ = detail::functionsOf(detail::activeKernel()).scan;
}

void ScriptGenerator::beginScript(Writer& out)
{
    if (!begun_) {
        begun_ = true;
        out.put(prologue_);
    }
}

void ScriptGenerator::endScript(Writer& out)
{
    if (begun_)
        out.put(epilogue_);
    begun_ = false;
}

void ScriptGenerator::openLine(Writer& out)
{
    beginScript(out);
    if (joined_) {
        if (opened_)
            return;
        opened_ = true;
    }
    out.frame(open_, openLength_);
}

void ScriptGenerator::closeLine(Writer& out)
{
    if (joined_) {
        out.put(" ");
        return;
    }
    out.frame(close_, closeLength_);
    ++statements_;
}

void ScriptGenerator::endLine(Writer& out)
{
    if (inLine_) {
        closeLine(out);
    } else if (textMode_) {
        openLine(out);
        closeLine(out);
    } // an exactly empty line is dropped in HTML mode
    inLine_ = false;
    leadingDone_ = false;
}

void ScriptGenerator::feed(std::string_view chunk, OutputBuffer& dest)
{
    if (ended_)
        return;
    Writer out(dest);
    feedTo(chunk, out);
}

void ScriptGenerator::finish(OutputBuffer& dest)
{
    Writer out(dest);
    finishTo(out);
}

void ScriptGenerator::feedTo(std::string_view chunk, Writer& out)
{
    if (exact_) {
        feedExact(chunk, out);
        out.finish();
        return;
    }
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (prevCR_ && p != end) {
        prevCR_ = false;
        if (*p == '\n')
            ++p;
    }
    // Trailing blanks go out optimistically; `keep` marks where the line's
    // last non-blank byte ended, and a break takes the output back to it.
    std::size_t keep = out.offset();
    if (!blanks_.empty()) {
        out.put(blanks_);
        blanks_.clear();
    }
    while (p != end) {
        const char c = *p;
        if (c == '\0') {
            ended_ = true;
            break;
        }
        if (c == '\r' || c == '\n') {
            if (leadingDone_)
                out.moveTo(out.at(keep));
            endLine(out);
            ++p;
            if (c == '\r') {
                if (p == end)
                    prevCR_ = true;
                else if (*p == '\n')
                    ++p;
            }
            continue;
        }
        if (!inLine_) {
            inLine_ = true;
            openLine(out);
            keep = out.offset();
        }
        const auto left = static_cast<std::size_t>(end - p);
        const std::size_t n = std::min(left, kPiece);
        out.room(2 * n + detail::kScanSlack, left + left / 4 + 2 * detail::kScanSlack);
        detail::ScanRun run {p, p + n, out.cursor(), out.at(keep), leadingDone_};
        scan_(run, rules_);
        p = run.p;
        out.moveTo(run.d);
        keep = out.offsetOf(run.keep);
        leadingDone_ = run.content;
    }
    // Blanks at the end of a chunk wait for the next one to say whether the line goes on.
    if (leadingDone_) {
        blanks_.assign(out.at(keep), out.cursor());
        out.moveTo(out.at(keep));
    }
    out.finish();
}

void ScriptGenerator::finishTo(Writer& out)
{
    if (exact_) {
        if (!ended_) {
            exactReleaseTag(out);
            if (prevCR_ || lineOpen_ || !held_.empty())
                exactEndLine(false, out);
        }
        endScript(out);
        prevCR_ = false;
        ended_ = true;
        out.finish();
        return;
    }
    blanks_.clear();
    if (inLine_)
        endLine(out);
    if (joined_ && opened_) {
        out.put("');\r\n");
        ++statements_;
        opened_ = false;
    }
    endScript(out);
    ended_ = true;
    out.finish();
}

// The exact form. Its statements are framed as a line's end decides, so it
// keeps a little more state than the others: a "</script" being matched, and
// in the writeln form the line held back until its break shows which
// statement it needs.

void ScriptGenerator::exactText(std::string_view s, Writer& out)
{
    if (writelnOpen_ && !lineOpen_) {
        held_.append(s);
        if (held_.size() <= kExactHold)
            return;
        // Too long to wait for: a write statement keeps the break in its string.
        beginScript(out);
        out.put(writeFrame_);
        out.put(held_);
        std::string().swap(held_);
        lineOpen_ = true;
        return;
    }
    if (!lineOpen_) {
        beginScript(out);
        out.put({open_, openLength_});
        lineOpen_ = true;
    }
    out.put(s);
}

void ScriptGenerator::exactEndLine(bool lf, Writer& out)
{
    if (!lineOpen_)
        beginScript(out);
    if (writelnOpen_ && !lineOpen_) {
        out.put(lf ? writelnFrame_ : writeFrame_);
        out.put(held_);
        held_.clear();
    } else if (!lineOpen_) {
        out.put({open_, openLength_});
    }
    out.put({close_, closeLength_});
    lineOpen_ = false;
    ++statements_;
}

void ScriptGenerator::exactReleaseTag(Writer& out)
{
    if (tagMatched_ > 1)
        exactText({tagHeld_, tagMatched_ - 1}, out);
    tagMatched_ = 0;
}

void ScriptGenerator::feedExact(std::string_view chunk, Writer& out)
{
    static constexpr std::string_view closeTag = "</script";
    std::size_t pos = 0;
    while (!ended_ && pos < chunk.size()) {
        const char c = chunk[pos];
        if (prevCR_) {
            prevCR_ = false;
            if (c == '\n') {
                if (!writelnOpen_ || lineOpen_)
                    exactText("\\n", out);
                exactEndLine(true, out);
                ++pos;
                continue;
            }
            exactEndLine(false, out);
        }
        if (tagMatched_ != 0) {
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower == closeTag[tagMatched_]) {
                tagHeld_[tagMatched_ - 1] = c;
                ++pos;
                if (++tagMatched_ == closeTag.size()) {
                    exactText("\\", out);
                    exactReleaseTag(out);
                }
                continue;
            }
            exactReleaseTag(out);
        }
        // Plain bytes up to the next one that needs care.
        std::size_t end = pos;
        const char* p = chunk.data() + pos;
        while (chunk.size() - end >= detail::kBlock) {
            const unsigned m = detail::matchBlock(p, '\'', '"', '\\', '@', '<', '\r', '\n', '\0');
            if (m != 0) {
                end += detail::lowestBit(m);
                break;
            }
            end += detail::kBlock;
            p += detail::kBlock;
        }
        if (chunk.size() - end < detail::kBlock)
            while (end < chunk.size() && !isEscaped(chunk[end]) && chunk[end] != '<' && !isBreak(chunk[end]))
                ++end;
        if (end > pos)
            exactText(chunk.substr(pos, end - pos), out);
        if (end == chunk.size())
            break;
        const char special = chunk[end];
        pos = end + 1;
        if (isEscaped(special)) {
            const char escaped[2] = {'\\', special};
            exactText({escaped, 2}, out);
        } else if (special == '<') {
            exactText("<", out);
            tagMatched_ = 1;
        } else if (special == '\r') {
            exactText("\\r", out);
            prevCR_ = true;
        } else if (special == '\n') {
            if (!writelnOpen_ || lineOpen_)
                exactText("\\n", out);
            exactEndLine(true, out);
        } else {
            ended_ = true;
            if (lineOpen_ || !held_.empty())
                exactEndLine(false, out);
        }
    }
}

std::size_t scriptSizeBound(std::string_view scope, const ScriptOptions& options)
{
    const ByteCounts counts = countBytes(scope);
    // The kernel wants room for a whole piece at twice its size, and a frame
    // is copied padded, even near the end.
    std::size_t bound = scope.size() + counts.doubled + (counts.breaks + 1) * kFrame + kPiece
                        + 2 * detail::kScanSlack + 64;
    if (options.insert)
        bound += detail::kInsertPrologue.size() * 2 + detail::kInsertEpilogue.size() * 2
                 + detail::kInsertNoTarget.size() + 4 * options.into.size() + 8;
    return bound;
}

void appendScript(std::string_view scope, const ScriptOptions& options, OutputBuffer& out)
{
    ScriptGenerator gen(options);
    gen.feed(scope, out);
    gen.finish(out);
}

std::string generateScript(std::string_view scope, const ScriptOptions& options)
{
    // Room for all of it up front: regrowing a string of hundreds of megabytes
    // copies it and touches twice the memory, which costs more than counting.
    std::string out;
    out.reserve(scriptSizeBound(scope, options));
    appendScript(scope, options, out);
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

} // namespace quenlow
