#pragma once

#include "TextStore.h"

#include <QFont>
#include <QTextLayout>

#include <map>
#include <memory>
#include <optional>

/**
 * The rows a pane shows: its lines wrapped at a width, laid out only where
 * they are asked for.
 *
 * A line is laid out from one of its row starts in pieces of at most kPiece
 * units; a piece that stops inside a line keeps all its rows but the last,
 * which the next piece lays out again from its start, so the rows are those
 * of the whole line laid out at once while a row costs what its piece costs.
 * Row starts come from chains of pieces begun at a line's start; far into a
 * long line a chain begins after a space some way back, which gives the same
 * rows once the two have met (within a row or two, in text with spaces).
 * After an edit the pieces past it are kept, moved, but stand apart until a
 * chain laid out again from before the edit reaches one's start: from there
 * on its rows are the ones that chain would lay out.
 *
 *     PaneLayout layout(store);
 *     layout.setFont(font);
 *     layout.setWidth(400);
 *     PaneLayout::Row row = layout.rowOf(0);
 *     while (auto next = layout.next(row)) row = *next;
 */
class PaneLayout {
public:
    using Pos = TextStore::Pos;
    static constexpr Pos kPiece = 4096;

    struct Row {
        Pos start = 0;
        Pos end = 0;        // past its last unit; the line's end for its last row
        Pos lineEnd = 0;
        const QTextLayout* layout = nullptr;
        Pos layoutStart = 0; // the position of the layout's first unit
        int line = 0;        // the row's line in `layout`
        int rows = 0;        // the lines of `layout` that are rows
        bool lastOfLine() const { return end == lineEnd; }
        /** `p` lies on this row: inside it, or at the line's end on its last row. */
        bool holds(Pos p) const { return p >= start && (p < end || (lastOfLine() && p == end)); }
    };

    explicit PaneLayout(const TextStore& store) : store_(store) {}

    void setFont(const QFont& font);
    void setWidth(qreal width);
    qreal width() const { return width_; }
    int rowHeight() const { return rowHeight_; }

    /** Forgets what an edit at `from` (a position of the text before it) may have changed. */
    void edited(Pos from);
    /** The same for an edit that put `inserted` units in place of `removed` at `from`, keeping what follows it. */
    void edited(Pos from, Pos removed, Pos inserted);
    void clear();
    /** Lets go of pieces away from [from, to) once there are many. */
    void trim(Pos from, Pos to);

    /** The row that starts at `start`, which must be a row start. */
    Row rowAt(Pos start);
    /** The row holding `p`; `hint` is a row start known to be on the chain, when there is one. */
    Row rowOf(Pos p, Pos hint = -1);
    /** The row after, none past the last one. */
    std::optional<Row> next(const Row& row);
    /** The row before, none before the first one. */
    std::optional<Row> previous(const Row& row);
    /**
     * The row `rows` rows before `row`, or the first row when there are fewer.
     * Far into a long line, with nothing laid out before, the rows come from
     * one chain begun that much further back rather than from one a step.
     */
    Row back(Row row, int rows);

private:
    struct Piece {
        QTextLayout layout;
        Pos start = 0;
        Pos end = 0;      // past the last unit it owns
        Pos textEnd = 0;  // past the last unit laid out
        Pos lineEnd = 0;
        int rows = 0;     // lines of `layout` it owns
        bool met = true;  // false for a piece moved by an edit until a chain reaches its start
    };

    using Pieces = std::map<Pos, std::unique_ptr<Piece>>;
    const Piece& piece(Pos start);
    Pieces::iterator metAtOrBefore(Pos p);
    Row rowIn(const Piece& p, int line) const;
    std::optional<Pos> knownStart(Pos p, Pos hint);
    Pos anchorNear(Pos p) const;
    Pos chainStart(Pos p, Pos hint);

    const TextStore& store_;
    QFont font_;
    qreal width_ = 100;
    int rowHeight_ = 16;
    Pieces pieces_;
};
