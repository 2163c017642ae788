/*
 * ScriptParts produces a script in pieces around one whole generator. begin writes the script's
 * opening, plus the open frame once when joined. part() copies the whole generator's settings into
 * a fresh generator marked as already inside that script. endPart closes that part's unfinished
 * line. partStart finds where the next full line begins. Each writing method works through a
 * Writer and ends with finish, so the buffer's size matches what was written.
 */
#include "quenlow/ScriptParts.h"

#include "ScriptWriter.h"
#include "simd/ByteScan.h"

namespace quenlow {

ScriptGenerator ScriptParts::part() const
{
    ScriptGenerator p = whole_;
    // Its statements stand inside the script the whole one opens.
    p.begun_ = true;
    p.opened_ = true;
    p.ended_ = false;
    p.prevCR_ = false;
    p.inLine_ = false;
    p.leadingDone_ = false;
    p.blanks_.clear();
    p.statements_ = 0;
    return p;
}

std::size_t ScriptParts::partStart(std::string_view text) noexcept
{
    std::size_t i = 0;
    const char* const p = text.data();
    // Scans a block at a time for CR or LF; the byte loop below handles the tail or the block's
    // hit.
    for (; text.size() - i >= detail::kBlock; i += detail::kBlock)
        if (const unsigned m = detail::matchBlock(p + i, '\r', '\n'); m != 0) {
            i += detail::lowestBit(m);
            break;
        }
    while (i < text.size() && p[i] != '\r' && p[i] != '\n')
        ++i;
    if (i == text.size())
        return std::string_view::npos;
    if (p[i] == '\n')
        return i + 1;
    // A CR as the last byte may yet be the first half of a CR LF.
    if (i + 1 == text.size())
        return std::string_view::npos;
    // For "ab\r\ncd", i is 2 and p[3] is LF, so 4 is returned; npos means no complete line end
    // yet.
    return p[i + 1] == '\n' ? i + 2 : i + 1;
}

void ScriptParts::endPart(ScriptGenerator& part, OutputBuffer& dest)
{
    ScriptGenerator::Writer out(dest);
    // Pending blanks are dropped before the line is closed.
    part.blanks_.clear();
    if (part.inLine_)
        part.endLine(out);
    part.ended_ = true;
    out.finish();
}

void ScriptParts::begin(OutputBuffer& dest)
{
    ScriptGenerator::Writer out(dest);
    whole_.beginScript(out);
    // Setting opened_ keeps a second call from writing the open frame again.
    if (whole_.joined_ && !whole_.opened_) {
        whole_.opened_ = true;
        out.frame(whole_.open_, whole_.openLength_);
    }
    out.finish();
}

} // namespace quenlow
