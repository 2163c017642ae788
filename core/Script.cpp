/*
 * Turns text into a JavaScript script of write or writeln statements, one per line, and holds the
 * smaller text helpers beside it (squeezing, break normalizing, case-blind search, body scope).
 * ScriptGenerator is built once from the options, then fed any number of chunks and finished once;
 * state such as a trailing CR, held blanks or a half-matched tag carries from one chunk to the
 * next. Each call wraps its output string in a Writer, which gathers bytes in a 64 KiB buffer and
 * appends them on flush. Bytes are escaped through the emit_ table filled in the constructor,
 * while the exact form takes its own byte-by-byte path through feedExact and its helpers.
 */
#include "Script.h"

#include "ByteScan.h"
#include "InsertForm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quenlow {

namespace {

// Every byte up to 32 counts as blank, control bytes included.
constexpr bool isBlank(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }
constexpr bool isBreak(char c) noexcept { return c == '\r' || c == '\n' || c == '\0'; }
constexpr bool isEscaped(char c) noexcept { return c == '\'' || c == '"' || c == '\\' || c == '@'; }

// Index of the first CR, LF or NUL at or after `from`, or s.size() when there is none: whole
// blocks are tested together while a block remains, then single bytes. For "ab\ncd" from 0 it
// gives 2.
std::size_t findBreak(std::string_view s, std::size_t from) noexcept
{
    const char* p = s.data() + from;
    const char* end = s.data() + s.size();
    while (static_cast<std::size_t>(end - p) >= detail::kBlock) {
        if (const unsigned m = detail::matchBlock(p, '\r', '\n', '\0'))
            return static_cast<std::size_t>(p - s.data()) + detail::lowestBit(m);
        p += detail::kBlock;
    }
    while (p != end && !isBreak(*p))
        ++p;
    return static_cast<std::size_t>(p - s.data());
}

// Puts a CR before every LF, so text written with LF breaks gets CR LF.
std::string crlf(std::string_view text)
{
    std::string s;
    for (char c : text) {
        if (c == '\n')
            s += '\r';
        s += c;
    }
    return s;
}

// The id as a string literal: only an option's value, never the source.
std::string idLiteral(std::string_view id)
{
    // The same four characters as in the script bodies get a backslash, and bytes below 0x20
    // become \xHH in upper-case hex: "a'b" gives 'a\'b', and a tab gives \x09.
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
    // Text-like means TEXT mode, or HTML read as text; only then does '<' gain a space after it.
    const bool textLike = !html || options.forceText;
    textMode_ = !html;
    ltSpace_ = textLike;
    dropTab_ = html && options.squeeze;
    // The insert form differs only in its frames: the strings are the same.
    writeFrame_ = options.insert ? "write('" : "document.write('";
    writelnFrame_ = options.insert ? "writeln('" : "document.writeln('";
    const std::string_view prefix = options.useWriteln ? writelnFrame_ : writeFrame_;
    if (options.insert) {
        prologue_ = crlf(detail::kInsertPrologue);
        epilogue_ = crlf(detail::kInsertEpilogue);
        epilogue_ += options.into.empty() ? std::string(detail::kInsertNoTarget) : idLiteral(options.into);
        epilogue_ += ");\r\n";
    }
    // A CR becomes "<BR>" CR when text-like without writeln; otherwise in HTML
    // mode it becomes a space, and with squeeze the LF that kept lines apart is gone.
    const bool brEnding = textLike && !options.useWriteln;
    // Joined means the whole HTML text goes into one statement, its lines separated by spaces;
    // openLine and closeLine read it.
    joined_ = html && !brEnding && options.squeeze;
    // TEXT without writeln closes with "<BR>');" CR LF, HTML without forceText with " ');" CR LF,
    // and TEXT with writeln with "');" CR LF.
    std::string close = std::string(brEnding ? "<BR>" : html ? " " : "") + "');\r\n";
    exact_ = options.exact;
    if (exact_) {
        joined_ = false;
        writelnOpen_ = options.useWriteln;
        close = "');\r\n";
    }
    // open_ and close_ are later copied whole, and only their lengths' worth is kept.
    std::memcpy(open_, prefix.data(), prefix.size());
    openLength_ = prefix.size();
    std::memcpy(close_, close.data(), close.size());
    closeLength_ = close.size();

    // Every byte maps to at most two output bytes and a length, by default itself with length 1.
    // The escape loops always copy two bytes and advance by the length, so a length of 0 (the
    // dropped tab) writes a byte that the next write covers.
    for (int c = 0; c < 256; ++c) {
        emit_[c][0] = static_cast<char>(c);
        emitLength_[c] = 1;
    }
    for (char c : {'\'', '"', '\\', '@'}) {
        emit_[static_cast<unsigned char>(c)][0] = '\\';
        emit_[static_cast<unsigned char>(c)][1] = c;
        emitLength_[static_cast<unsigned char>(c)] = 2;
    }
    if (ltSpace_) {
        emit_[static_cast<unsigned char>('<')][1] = ' ';
        emitLength_[static_cast<unsigned char>('<')] = 2;
    }
    if (dropTab_)
        emitLength_[static_cast<unsigned char>('\t')] = 0;
}

// room(n) flushes when fewer than n bytes are free, so n must not exceed kSize. The caller writes
// at the pointer and then reports the new end with advance().
class ScriptGenerator::Writer {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 16;

    explicit Writer(std::string& dest) : dest_(dest) {}

    /** Where `n` bytes (at most kSize) can be written; advance() says how many were. */
    char* room(std::size_t n)
    {
        if (static_cast<std::size_t>(buf_ + kSize - w_) < n)
            flush();
        return w_;
    }
    void advance(char* to) noexcept { w_ = to; }

    void put(std::string_view s)
    {
        // A string longer than the buffer is flushed behind what is buffered, so order is kept.
        if (s.size() > kSize) {
            flush();
            dest_.append(s);
            return;
        }
        char* d = room(s.size());
        std::memcpy(d, s.data(), s.size());
        w_ = d + s.size();
    }

    void flush()
    {
        dest_.append(buf_, static_cast<std::size_t>(w_ - buf_));
        w_ = buf_;
    }

private:
    std::string& dest_;
    char buf_[kSize];
    char* w_ = buf_;
};

void ScriptGenerator::escape(std::string_view run, Writer& out) const
{
    // Unused slots repeat the apostrophe, so the block test stays one shape.
    const char lt = ltSpace_ ? '<' : '\'';
    const char tab = dropTab_ ? '\t' : '\'';
    constexpr std::size_t block = detail::kBlock;
    // Pieces of this size keep the worst case, every byte doubled plus one block of overrun,
    // within the buffer after a flush.
    constexpr std::size_t piece = (Writer::kSize - block) / 2;
    while (!run.empty()) {
        const std::size_t n = std::min(run.size(), piece);
        // Room for the worst case. Plain bytes go a block at a time; copies
        // may run past what they keep, so the block loop stops two blocks
        // short of the end, never reading outside the run.
        char* d = out.room(2 * n + block);
        const char* p = run.data();
        const char* const end = p + n;
        while (static_cast<std::size_t>(end - p) >= 2 * block) {
            // For a block marked only at k = 3: the whole block is copied, d moves 3, two emitted
            // bytes are written, and i becomes 4; the last copy then keeps block - 4 bytes.
            unsigned m = detail::matchBlock(p, '\'', '"', '\\', '@', lt, tab);
            std::size_t i = 0;
            while (m != 0) {
                const std::size_t k = detail::lowestBit(m);
                std::memcpy(d, p + i, block);
                d += k - i;
                const auto c = static_cast<unsigned char>(p[k]);
                std::memcpy(d, emit_[c], 2);
                d += emitLength_[c];
                i = k + 1;
                m &= m - 1;
            }
            std::memcpy(d, p + i, block);
            d += block - i;
            p += block;
        }
        // Fewer than two blocks remain, so these go through the table one byte at a time.
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            std::memcpy(d, emit_[c], 2);
            d += emitLength_[c];
        }
        out.advance(d);
        run.remove_prefix(n);
    }
}

void ScriptGenerator::beginScript(Writer& out)
{
    // The prologue is written once, before the first statement, and again only after endScript.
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
    // In the joined form only the first line writes the opening frame; later lines continue the
    // same string.
    if (joined_) {
        if (opened_)
            return;
        opened_ = true;
    }
    char* d = out.room(sizeof open_);
    std::memcpy(d, open_, sizeof open_);
    out.advance(d + openLength_);
}

void ScriptGenerator::closeLine(Writer& out)
{
    // Joined lines are separated by a space and only finish() closes the statement, so statements_
    // counts real closings only.
    if (joined_) {
        out.put(" ");
        return;
    }
    char* d = out.room(sizeof close_);
    std::memcpy(d, close_, sizeof close_);
    out.advance(d + closeLength_);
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
    // Resets the trimming state so the next line again skips its leading blanks.
    leadingDone_ = false;
    blanks_.clear();
}

void ScriptGenerator::segment(std::string_view seg, Writer& out)
{
    // The line opens even when the segment is all blank, so a line of only blanks still makes an
    // empty statement in HTML mode.
    if (!inLine_) {
        inLine_ = true;
        openLine(out);
    }
    std::size_t a = 0;
    // A line can arrive in several segments across chunks; leading blanks are skipped only until
    // the first non-blank byte.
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
    // Blanks inside a line may span segments, so they are appended and written only if more
    // content follows. Trailing blanks are thus dropped at the line's end: "  ab  " then "cd"
    // writes "ab", holds two spaces, then writes them and "cd".
    if (b == a) {
        blanks_.append(seg.substr(a));
        return;
    }
    if (!blanks_.empty()) {
        escape(blanks_, out);
        blanks_.clear();
    }
    escape(seg.substr(a, b - a), out);
    if (b < seg.size())
        blanks_.assign(seg.substr(b));
}

void ScriptGenerator::feed(std::string_view chunk, std::string& dest)
{
    Writer out(dest);
    if (exact_) {
        feedExact(chunk, out);
        out.flush();
        return;
    }
    std::size_t pos = 0;
    // A NUL sets ended_, and all later input is ignored.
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
    out.flush();
}

void ScriptGenerator::finish(std::string& dest)
{
    Writer out(dest);
    if (exact_) {
        if (!ended_) {
            exactReleaseTag(out);
            // A pending CR, an open statement or a held writeln line still has its statement to
            // close.
            if (prevCR_ || lineOpen_ || !held_.empty())
                exactEndLine(false, out);
        }
        endScript(out);
        prevCR_ = false;
        ended_ = true;
        out.flush();
        return;
    }
    if (inLine_)
        endLine(out);
    // The one joined statement is closed only here.
    if (joined_ && opened_) {
        out.put("');\r\n");
        ++statements_;
        opened_ = false;
    }
    endScript(out);
    ended_ = true;
    out.flush();
}

// The exact form. Its statements are framed as a line's end decides, so it
// keeps a little more state than the others: a "</script" being matched, and
// in the writeln form the line held back until its break shows which
// statement it needs.

void ScriptGenerator::exactText(std::string_view s, Writer& out)
{
    // In the writeln form a line's text waits in held_ until its break decides between writeln and
    // write; once it grows past kExactHold it goes out under a write statement, and the swap frees
    // the held memory.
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
    // A line ended by LF (lf true) becomes a writeln statement when held, otherwise a write one.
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
    // tagHeld_ keeps the bytes matched after '<', which was already written; they go out as plain
    // text.
    if (tagMatched_ > 1)
        exactText({tagHeld_, tagMatched_ - 1}, out);
    tagMatched_ = 0;
}

void ScriptGenerator::feedExact(std::string_view chunk, Writer& out)
{
    // Line breaks are kept inside the strings as \r and \n escapes, and "</script" in any case
    // gets a backslash after its '<', so "</SCRIPT>" becomes "<\/SCRIPT>".
    static constexpr std::string_view closeTag = "</script";
    std::size_t pos = 0;
    while (!ended_ && pos < chunk.size()) {
        const char c = chunk[pos];
        // After a CR written as \r, an LF adds \n (unless the line is still held for writeln) and
        // ends the line as an LF break; any other byte ends it as a write statement first.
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
        // Whole blocks are searched while one remains; the byte loop below runs only when fewer
        // than a block remain past `end`.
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
    const std::size_t old = out.size();
    // The block copy writes a whole block even when it keeps fewer bytes, so the worst case, every
    // byte doubled plus one block, is made room for first and the string is cut back at the end.
    out.resize(old + 2 * chunk.size() + detail::kBlock);
    char* d = out.data() + old;
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p != end) {
        if (static_cast<std::size_t>(end - p) >= detail::kBlock) {
            // The four escaped characters get a backslash, CR becomes a space, and LF and tab are
            // dropped: "a\tb\r\nc" gives "ab c".
            const unsigned m = detail::matchBlock(p, '\'', '"', '\\', '@', '\r', '\n', '\t');
            std::memcpy(d, p, detail::kBlock);
            if (m == 0) {
                d += detail::kBlock;
                p += detail::kBlock;
                continue;
            }
            const std::size_t plain = detail::lowestBit(m);
            d += plain;
            p += plain;
        }
        const char ch = *p++;
        if (isEscaped(ch)) {
            *d++ = '\\';
            *d++ = ch;
        } else if (ch == '\r') {
            *d++ = ' ';
        } else if (ch != '\n' && ch != '\t') {
            *d++ = ch;
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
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
    // prevCR_ marks a chunk that ended in CR; an LF starting the next chunk belongs to that break.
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
        // CR LF, a lone CR and a lone LF all become CR LF.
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
    // Comparing `length` with what remains avoids overflow in start + length; a longer range is
    // clipped to the text.
    const std::size_t end = length >= text.size() - start ? text.size() : start + length;
    if (what.empty())
        return start;
    if (what.size() > end - start)
        return std::string_view::npos;
    // Only ASCII letters fold: "aBc", "bc", start 0 gives 1.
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
    // The range runs from "<body" through the 7 bytes of "</body>"; "<body>x</body>!" gives {0,
    // 14}. With no "<body" it is the whole text, and with no closing tag it runs to the end.
    const std::size_t finish = findNoCase(text, "</body>", start);
    if (finish == std::string_view::npos)
        return {start, text.size() - start};
    return {start, finish + 7 - start};
}

} // namespace quenlow
