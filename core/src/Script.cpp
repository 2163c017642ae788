#include "quenlow/Script.h"

#include "simd/ByteScan.h"
#include "InsertForm.h"
#include "ScriptWriter.h"
#include "quenlow/Text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quenlow {

namespace {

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
    static constexpr detail::ByteSet kDoubled("\r\n'\"\\@<");
    return {detail::countAny(s, kDoubled), countBreaks(s)};
}

// Inside a script element an HTML parser acts on "<!--" and "<script" (they
// keep the element open past its end tag) and on "</script" (it ends the
// element), in any case: a "<" before one is written so that none is seen.
enum class TagCut { None, Hex, Slash, Undecided };

/** What the "<" at s[0] starts, from the `n` bytes there; Undecided when they end partway into a tag. */
TagCut tagCut(const char* s, std::size_t n) noexcept
{
    static constexpr std::string_view kTags[] = {"<!--", "<script", "</script"};
    bool undecided = false;
    for (const std::string_view tag : kTags) {
        std::size_t k = 1;
        // A lower-case letter matches either case; "!", "-" and "/" only themselves.
        while (k < tag.size() && k < n && (tag[k] >= 'a' ? static_cast<char>(s[k] | 0x20) : s[k]) == tag[k])
            ++k;
        if (k == tag.size())
            return tag[1] == '/' ? TagCut::Slash : TagCut::Hex;
        undecided = undecided || k == n;
    }
    return undecided ? TagCut::Undecided : TagCut::None;
}

/** The "<" as written before a tag: "\x3C" before "!--" or "script", "<\" before "/script". */
constexpr std::string_view cutLt(TagCut cut) noexcept
{
    return cut == TagCut::Hex ? "\\x3C" : cut == TagCut::Slash ? "<\\" : "<";
}

// What the exact form cannot copy as it is; in blocks, a "<" before what may be a tag.
constexpr detail::ByteSet kExactStops(std::string_view("'\"\\@<\r\n\0", 8));
constexpr detail::ByteSet kExactEscapes(std::string_view("'\"\\@\r\n\0", 7));
constexpr detail::ByteSet kLt("<");
constexpr detail::ByteSet kBang("!");
constexpr detail::ByteSet kSlash("/");
constexpr detail::ByteSet kEss("sS");
// Room past what the exact form's run keeps: a block copied whole, then a frame.
constexpr std::size_t kExactSlack = 128;

// The id as a string literal: only an option's value, never the source.
std::string idLiteral(std::string_view id)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s = "'";
    for (const char& ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (isEscaped(ch)) {
            s += '\\';
            s += ch;
        } else if (ch == '<') {
            s += cutLt(tagCut(&ch, static_cast<std::size_t>(id.data() + id.size() - &ch)));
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
    anyOf_ = detail::functionsOf(detail::activeKernel()).anyOf;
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
            if (prevCR_ || lineOpen_ || heldLength_ != 0)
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
// keeps a little more state than the others: a tag cut by a chunk's end, and
// in the writeln form the line held back until its break shows which
// statement it needs.

void ScriptGenerator::exactText(std::string_view s, Writer& out)
{
    if (writelnOpen_ && !lineOpen_) {
        if (!s.empty()) {
            std::memcpy(heldRoom(s.size()), s.data(), s.size());
            heldLength_ += s.size();
        }
        if (heldLength_ <= kExactHold)
            return;
        // Too long to wait for: a write statement keeps the break in its string.
        beginScript(out);
        out.put(writeFrame_);
        out.put({held_.data(), heldLength_});
        heldLength_ = 0;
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

char* ScriptGenerator::heldRoom(std::size_t n)
{
    // Grown, never cut back: what it holds is heldLength_ long, the rest is room.
    if (held_.size() - heldLength_ < n)
        held_.resize(std::max(heldLength_ + n, 2 * held_.size()));
    return held_.data() + heldLength_;
}

void ScriptGenerator::exactEndLine(bool lf, Writer& out)
{
    if (!lineOpen_)
        beginScript(out);
    if (writelnOpen_ && !lineOpen_) {
        out.put(lf ? writelnFrame_ : writeFrame_);
        out.put({held_.data(), heldLength_});
        heldLength_ = 0;
    } else if (!lineOpen_) {
        out.put({open_, openLength_});
    }
    out.put({close_, closeLength_});
    lineOpen_ = false;
    ++statements_;
}

void ScriptGenerator::exactReleaseTag(Writer& out)
{
    if (tagMatched_ != 0)
        exactText({tagHeld_, tagMatched_}, out);
    tagMatched_ = 0;
}

void ScriptGenerator::feedExact(std::string_view chunk, Writer& out)
{
    const char* s = chunk.data();
    const char* const end = s + chunk.size();
    while (!ended_ && s != end) {
        const char c = *s;
        if (prevCR_) {
            prevCR_ = false;
            if (c == '\n') {
                if (!writelnOpen_ || lineOpen_)
                    exactText("\\n", out);
                exactEndLine(true, out);
                ++s;
                continue;
            }
            exactEndLine(false, out);
        }
        if (tagMatched_ != 0) {
            tagHeld_[tagMatched_] = c;
            const TagCut cut = tagCut(tagHeld_, tagMatched_ + 1);
            if (cut == TagCut::None) {
                exactReleaseTag(out);
                continue;
            }
            ++tagMatched_;
            ++s;
            if (cut != TagCut::Undecided) {
                exactText(cutLt(cut), out);
                exactText({tagHeld_ + 1, tagMatched_ - 1}, out);
                tagMatched_ = 0;
            }
            continue;
        }
        if (c == '\r') {
            exactText("\\r", out);
            prevCR_ = true;
            ++s;
        } else if (c == '\n') {
            if (!writelnOpen_ || lineOpen_)
                exactText("\\n", out);
            exactEndLine(true, out);
            ++s;
        } else if (c == '\0') {
            ended_ = true;
            if (lineOpen_ || heldLength_ != 0)
                exactEndLine(false, out);
        } else if (c == '<' && tagCut(s, static_cast<std::size_t>(end - s)) == TagCut::Undecided) {
            // The chunk ends inside what may be a tag: the next one tells.
            tagHeld_[0] = '<';
            tagMatched_ = 1;
            ++s;
        } else {
            s = exactRun(s, end, out);
        }
    }
}

// The bulk of the exact form: bytes escaped straight into the output, 64 at
// a test, the write form's breaks framed on the way. Stops before a byte the
// loop above must see (a NUL, a break of the writeln form, a tag cut by the
// chunk's end), at the chunk's end, or where the held line has its fill.
const char* ScriptGenerator::exactRun(const char* p, const char* const end, Writer& out)
{
    const bool held = writelnOpen_ && !lineOpen_;
    const bool frames = !writelnOpen_; // only the write form knows a line's statement before its end
    // A run into the held line has its room made once; out, once a batch.
    const char* const stop = held ? p + std::min<std::size_t>(static_cast<std::size_t>(end - p), kExactHold) : end;
    char* d;
    if (held) {
        d = heldRoom(2 * static_cast<std::size_t>(stop - p) + 2 * kExactSlack);
    } else {
        if (!lineOpen_) {
            beginScript(out);
            out.frame(open_, openLength_);
            lineOpen_ = true;
        }
        d = out.cursor();
    }
    // One byte that needs care; false where the run must stop before it.
    const auto special = [&]() -> bool {
        const char c = *p;
        if (isEscaped(c)) {
            d[0] = '\\';
            d[1] = c;
            d += 2;
            ++p;
            return true;
        }
        if (c == '<') {
            const TagCut cut = tagCut(p, static_cast<std::size_t>(end - p));
            if (cut == TagCut::Undecided)
                return false;
            const std::string_view lt = cutLt(cut);
            std::memcpy(d, lt.data(), lt.size());
            d += lt.size();
            ++p;
            return true;
        }
        if (held && c == '\n' && static_cast<std::size_t>(d - held_.data()) <= kExactHold) {
            // The held line ends in LF: its writeln statement, and the next line is held in its place.
            beginScript(out);
            out.put(writelnFrame_);
            out.put({held_.data(), static_cast<std::size_t>(d - held_.data())});
            out.frame(close_, closeLength_);
            ++statements_;
            d = held_.data();
            ++p;
            return true;
        }
        if (!frames || c == '\0')
            return false;
        d[0] = '\\';
        d[1] = c == '\r' ? 'r' : 'n';
        d += 2;
        if (++p == end && c == '\r') {
            prevCR_ = true; // its LF may open the next chunk
            return false;
        }
        if (c == '\r' && *p == '\n') {
            d[0] = '\\';
            d[1] = 'n';
            d += 2;
            ++p;
        }
        std::memcpy(d, close_, sizeof close_);
        d += closeLength_;
        ++statements_;
        // The next line's statement opens only when a byte of it is here.
        if (p == end || *p == '\0') {
            lineOpen_ = false;
            return false;
        }
        std::memcpy(d, open_, sizeof open_);
        d += openLength_;
        return true;
    };
    // Whole blocks while 64 more bytes follow: a plain run is copied 64 bytes
    // at a time, past its end into room that the next bytes overwrite. A "<"
    // stops it only before "!", "s" or "/s", the one block after the batch
    // telling what follows its last bytes.
    constexpr std::size_t kBatch = 16;
    constexpr std::size_t kBatchRoom = kBatch * 64 * (2 + kFrame) + 2 * kExactSlack;
    char lfFrames[2 + sizeof close_ + sizeof open_] = {'\\', 'n'};
    std::memcpy(lfFrames + 2, close_, closeLength_);
    std::memcpy(lfFrames + 2 + closeLength_, open_, openLength_);
    const std::size_t lfFramesLength = 2 + closeLength_ + openLength_;
    std::uint64_t stops[kBatch], lt[kBatch], bang[kBatch + 1], slash[kBatch + 1], ess[kBatch + 1];
    const auto after = [](const std::uint64_t* m, std::size_t b, int k) { return (m[b] >> k) | (m[b + 1] << (64 - k)); };
    // The writeln form stops at each break, so its first batch is short.
    std::size_t batch = frames ? kBatch : 2;
    bool going = true;
    while (going && stop - p >= 64 && end - p >= 128) {
        const std::size_t blocks = std::min<std::size_t>(
            std::exchange(batch, kBatch), std::min(static_cast<std::size_t>(stop - p) / 64, static_cast<std::size_t>(end - p) / 64 - 1));
        if (!held) {
            out.moveTo(d);
            out.room(kBatchRoom, static_cast<std::size_t>(end - p) + static_cast<std::size_t>(end - p) / 4);
            d = out.cursor();
        }
        const char* const first = p;
        anyOf_(first, blocks, kExactEscapes, stops);
        anyOf_(first, blocks, kLt, lt);
        anyOf_(first, blocks + 1, kBang, bang);
        anyOf_(first, blocks + 1, kSlash, slash);
        anyOf_(first, blocks + 1, kEss, ess);
        for (std::size_t b = 0; going && b < blocks; ++b) {
            const char* const block = first + 64 * b;
            if (p >= block + 64)
                continue; // a CR LF took the block's first byte too
            std::uint64_t m = stops[b] | (lt[b] & (after(bang, b, 1) | after(ess, b, 1) | (after(slash, b, 1) & after(ess, b, 2))));
            if (p > block)
                m &= ~std::uint64_t {0} << (p - block);
            for (; m != 0; m &= m - 1) {
                const char* const at = block + std::countr_zero(m);
                if (at < p)
                    continue; // the LF of a CR LF already written
                std::memcpy(d, p, 64);
                d += at - p;
                p = at;
                if (isEscaped(*p)) {
                    d[0] = '\\';
                    d[1] = *p++;
                    d += 2;
                } else if (*p == '\n' && frames && p[1] != '\0') {
                    // The common break, the next line's statement opened at once (a byte of it is here).
                    std::memcpy(d, lfFrames, sizeof lfFrames);
                    d += lfFramesLength;
                    ++p;
                    ++statements_;
                } else if (!special()) {
                    going = false;
                    break;
                }
            }
            if (going && p < block + 64) {
                std::memcpy(d, p, 64);
                d += block + 64 - p;
                p = block + 64;
            }
        }
    }
    // The last bytes, one at a time.
    if (going && !held) {
        out.moveTo(d);
        out.room(static_cast<std::size_t>(end - p) * (2 + kFrame) + 2 * kExactSlack);
        d = out.cursor();
    }
    while (going && p < stop) {
        if (!kExactStops.has(*p))
            *d++ = *p++;
        else
            going = special();
    }
    if (held) {
        heldLength_ = static_cast<std::size_t>(d - held_.data());
        exactText({}, out);
    } else {
        out.moveTo(d);
    }
    return p;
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


} // namespace quenlow
