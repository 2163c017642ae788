#include "PaneLayout.h"

#include <QFontMetricsF>
#include <QTextCharFormat>
#include <QTextOption>
#include <QtMath>

#include <vector>

namespace {

// A row is found by laying out from at most this far before it; further into
// a long line the chain begins after a space about kAnchorBack before it.
constexpr PaneLayout::Pos kChainBack = 32 * 1024;
constexpr PaneLayout::Pos kAnchorBack = 8 * 1024;
constexpr std::size_t kMaxPieces = 400;

QString decode(const std::string& bytes, TextStore::Encoding encoding)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    QString text = encoding == TextStore::Encoding::Utf8 ? QString::fromUtf8(bytes.data(), size)
                                                         : QString::fromLatin1(bytes.data(), size);
    // A NUL lays out as the sign for it, which the pane then marks.
    if (bytes.find('\0') != std::string::npos)
        text.replace(QChar(0), QChar(0x2400));
    return text;
}

// Each NUL of `bytes` widened to hold a "NUL" mark, which reads at a glance where a thin sign would not.
QList<QTextLayout::FormatRange> nulMarks(const std::string& bytes, TextStore::Encoding encoding, const QString& text,
                                         const QFont& font)
{
    QList<QTextLayout::FormatRange> marks;
    if (bytes.find('\0') == std::string::npos)
        return marks;
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() * 0.75);
    const qreal want = QFontMetricsF(small).horizontalAdvance("NUL") + 4;
    const qreal sign = QFontMetricsF(font).horizontalAdvance(QChar(0x2400));
    QTextCharFormat wide;
    wide.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    wide.setFontLetterSpacing(std::max<qreal>(0, want - sign));
    // Only where a NUL was: the sign typed as text stays as it is.
    qsizetype index = 0;
    std::size_t byte = 0;
    for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', at + 1)) {
        const auto run = static_cast<qsizetype>(at - byte);
        index += encoding == TextStore::Encoding::Latin1 ? run : QString::fromUtf8(bytes.data() + byte, run).size();
        byte = at + 1;
        if (index < text.size())
            marks.push_back({static_cast<int>(index), 1, wide});
        ++index;
    }
    return marks;
}

} // namespace

void PaneLayout::setFont(const QFont& font)
{
    font_ = font;
    rowHeight_ = std::max(1, qCeil(QFontMetricsF(font).height()));
    clear();
}

void PaneLayout::setWidth(qreal width)
{
    width = std::max<qreal>(width, 8);
    if (width == width_)
        return;
    width_ = width;
    clear();
}

void PaneLayout::clear()
{
    pieces_.clear();
}

void PaneLayout::edited(Pos from)
{
    // A piece laid out from text before the edit keeps its rows; every later one may have moved.
    // Those of the edited line now end where the first break from the edit on is.
    std::optional<Pos> lineEnd;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        Piece& p = *it->second;
        if (p.textEnd >= from) {
            it = pieces_.erase(it);
            continue;
        }
        if (p.lineEnd >= from) {
            if (!lineEnd)
                lineEnd = store_.lineEndAt(from);
            p.lineEnd = *lineEnd;
        }
        ++it;
    }
}

void PaneLayout::edited(Pos from, Pos removed, Pos inserted)
{
    // A piece's rows hang on its own text and its start alone, so one wholly
    // past the edit lays out as it did, only further along.
    const Pos shift = inserted - removed;
    std::optional<Pos> lineEnd;
    Pieces kept;
    for (auto& [start, owned] : pieces_) {
        Piece& p = *owned;
        if (p.textEnd < from) {
            if (p.lineEnd >= from) {
                if (!lineEnd)
                    lineEnd = store_.lineEndAt(from);
                p.lineEnd = *lineEnd;
            }
        } else if (p.start >= from + removed) {
            p.start += shift;
            p.end += shift;
            p.textEnd += shift;
            p.lineEnd += shift;
            p.met = false;
        } else {
            continue;
        }
        kept.emplace_hint(kept.end(), p.start, std::move(owned));
    }
    pieces_ = std::move(kept);
}

PaneLayout::Pieces::iterator PaneLayout::metAtOrBefore(Pos p)
{
    for (auto it = pieces_.upper_bound(p); it != pieces_.begin();)
        if ((--it)->second->met)
            return it;
    return pieces_.end();
}

void PaneLayout::trim(Pos from, Pos to)
{
    if (pieces_.size() <= kMaxPieces)
        return;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (it->second->end < from - kPiece || it->first > to + kPiece)
            it = pieces_.erase(it);
        else
            ++it;
    }
}

const PaneLayout::Piece& PaneLayout::piece(Pos start)
{
    // A chain that reaches a moved piece's start goes on through it.
    if (const auto it = pieces_.find(start); it != pieces_.end()) {
        it->second->met = true;
        return *it->second;
    }
    auto p = std::make_unique<Piece>();
    p->start = start;
    p->lineEnd = store_.lineEndAt(start);
    Pos end = p->lineEnd;
    if (end - start > kPiece)
        end = std::max(start + 1, store_.clip(start + kPiece));
    QTextLayout& layout = p->layout;
    const std::string bytes = store_.bytes(start, end);
    layout.setText(decode(bytes, store_.encoding()));
    layout.setFont(font_);
    layout.setFormats(nulMarks(bytes, store_.encoding(), layout.text(), font_));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (int n = 0;; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width_);
        line.setPosition(QPointF(0, n * rowHeight_));
    }
    layout.endLayout();
    p->rows = layout.lineCount();
    p->end = end;
    p->textEnd = end;
    // The last row of a piece cut inside a line may go on past the cut.
    if (end < p->lineEnd && p->rows > 1) {
        --p->rows;
        p->end = start + layout.lineAt(p->rows).textStart();
    }
    // Rows that reach the start of a piece moved by an edit stop there, for the chain to go on through it.
    int line = 1;
    for (auto it = pieces_.upper_bound(start); it != pieces_.end() && it->first < p->end; ++it) {
        if (it->second->met)
            continue;
        while (line < p->rows && start + layout.lineAt(line).textStart() < it->first)
            ++line;
        if (line < p->rows && start + layout.lineAt(line).textStart() == it->first) {
            p->rows = line;
            p->end = it->first;
            break;
        }
    }
    return *pieces_.emplace(start, std::move(p)).first->second;
}

PaneLayout::Row PaneLayout::rowIn(const Piece& p, int line) const
{
    Row row;
    row.layout = &p.layout;
    row.layoutStart = p.start;
    row.line = line;
    row.rows = p.rows;
    row.lineEnd = p.lineEnd;
    row.start = p.start + p.layout.lineAt(line).textStart();
    row.end = line + 1 < p.rows ? p.start + p.layout.lineAt(line + 1).textStart() : p.end;
    return row;
}

PaneLayout::Row PaneLayout::rowAt(Pos start)
{
    // A row inside a piece laid out already is read from it.
    if (const auto it = metAtOrBefore(start); it != pieces_.end()) {
        const Piece& p = *it->second;
        if (start >= p.start && start < p.end) {
            for (int line = 0; line < p.rows; ++line)
                if (p.start + p.layout.lineAt(line).textStart() == start)
                    return rowIn(p, line);
        }
    }
    return rowIn(piece(start), 0);
}

std::optional<PaneLayout::Row> PaneLayout::next(const Row& row)
{
    if (row.line + 1 < row.rows)
        return rowIn(piece(row.layoutStart), row.line + 1);
    if (row.end < row.lineEnd)
        return rowAt(row.end);
    if (row.lineEnd >= store_.length())
        return std::nullopt;
    return rowAt(row.lineEnd + 2);
}

std::optional<PaneLayout::Row> PaneLayout::previous(const Row& row)
{
    if (row.line > 0)
        return rowIn(piece(row.layoutStart), row.line - 1);
    if (row.start == 0)
        return std::nullopt;
    const Pos lineStart = store_.lineStartAt(row.start);
    if (row.start > lineStart)
        return rowOf(row.start - 1);
    // The last row of the line before ends where its break is.
    return rowOf(row.start - 2);
}

// Where a chain to `p` begins without an anchor: a row start laid out near before it, or the
// line's start when that is near; none far into a long line with nothing laid out near.
std::optional<PaneLayout::Pos> PaneLayout::knownStart(Pos p, Pos hint)
{
    const Pos lineStart = store_.lineStartAt(p);
    Pos best = hint >= lineStart && hint <= p ? hint : -1;
    if (const auto it = metAtOrBefore(p); it != pieces_.end() && it->first >= lineStart)
        best = std::max(best, it->first);
    if (best >= 0 && p - best <= kChainBack)
        return best;
    if (p - lineStart <= kChainBack)
        return lineStart;
    return std::nullopt;
}

// Far into a long line: a chain begins after a space, where a row is likely to begin.
PaneLayout::Pos PaneLayout::anchorNear(Pos p) const
{
    const Pos from = store_.clip(p);
    const std::string near = store_.bytes(from, from + 512);
    const std::size_t space = near.find(' ');
    return space == std::string::npos ? from : store_.clip(from + static_cast<Pos>(space) + 1);
}

PaneLayout::Pos PaneLayout::chainStart(Pos p, Pos hint)
{
    if (const auto known = knownStart(p, hint))
        return *known;
    return anchorNear(p - kAnchorBack);
}

PaneLayout::Row PaneLayout::back(Row row, int rows)
{
    while (rows > 0 && row.start > 0) {
        if (row.line > 0) {
            const int step = std::min(rows, row.line);
            row = rowIn(piece(row.layoutStart), row.line - step);
            rows -= step;
            continue;
        }
        const Pos lineStart = store_.lineStartAt(row.start);
        if (row.start == lineStart || knownStart(row.start - 1, -1)) {
            row = *previous(row);
            --rows;
            continue;
        }
        // One chain for all the rows wanted, begun far enough up for rows as long
        // as the piece's below and a quarter more: chains begun a step up each
        // time, which need not meet, have the rows below laid out once more.
        const Pos perRow = std::max<Pos>(1, row.layout->text().size() / std::max(1, row.layout->lineCount()));
        const Pos from = row.start - (rows + 1) * perRow * 5 / 4 - kAnchorBack;
        Row at = rowAt(from - lineStart <= kChainBack ? lineStart : anchorNear(from));
        std::vector<Row> before;
        for (;;) {
            before.push_back(at);
            if (at.holds(row.start - 1))
                break;
            const std::optional<Row> after = next(at);
            if (!after || after->start >= row.start)
                break;
            at = *after;
        }
        const std::size_t went = std::min<std::size_t>(static_cast<std::size_t>(rows), before.size());
        row = before[before.size() - went];
        rows -= static_cast<int>(went);
    }
    return row;
}

PaneLayout::Row PaneLayout::rowOf(Pos p, Pos hint)
{
    p = store_.clip(p);
    Row row = rowAt(chainStart(p, hint));
    while (!row.holds(p)) {
        const std::optional<Row> after = next(row);
        if (!after || after->start > p)
            break;
        row = *after;
    }
    return row;
}
