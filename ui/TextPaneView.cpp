// The pane as a widget: painting, caret, selection, keys, mouse, clipboard.
#include "TextPane.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLine>

#include <algorithm>
#include <functional>

namespace {

// The widget side of a text pane: it draws rows taken from a layout, keeps an anchor and a caret,
// and turns keys, mouse, wheel, input method and drag and drop into edits and selections. Edits go
// through edit and editBytes, or replay for undo and redo. Each reads the text to be removed for
// readers, changes the store, then lets afterEdit move top_, the scroll range and the caret before
// readers and the modified state are told. Selection changes go through select, and announce
// reports them only when they moved unless forced. Scrolling counts in store positions: top_ is
// kept at a row start, maxTop_ is the start of the last full page, and settingScroll_ mutes the
// scroll bar's own signals while the pane sets it.
constexpr int kMargin = 4;
// Word moves and word selection look this far along a line at most.
constexpr TextStore::Pos kWordReach = 4096;

// Word moves and word selection group characters into runs of spaces, word characters, and
// everything else (signs).
enum class Kind { Space, Word, Other };

Kind kindOf(QChar c)
{
    if (c.isSpace())
        return Kind::Space;
    // Both halves of a surrogate pair count as word characters, so a run never ends between them.
    if (c.isLetterOrNumber() || c.isMark() || c == u'_' || c.isSurrogate())
        return Kind::Word;
    return Kind::Other;
}

// Each CR LF pair becomes a single LF; a lone CR stays. For example "a\r\nb" gives "a\nb".
QString forClipboard(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace

// switched_ is cleared first, so encodingChanged is emitted only for a switch set while this text
// is converted or applied, and only once, after the edit is done.
void TTextPane::edit(Pos from, Pos to, const QString& text, bool typing)
{
    switched_ = false;
    std::string bytes = toStore(text);
    editBytes(from, to, std::move(bytes), typing);
    if (std::exchange(switched_, false))
        emit encodingChanged();
}

void TTextPane::editBytes(Pos from, Pos to, std::string bytes, bool typing)
{
    // A lone CR and a lone LF joined by the edit widen it by their break.
    const TextStore::Change wide = store_.affected(from, to, bytes);
    // This must be read before replace, because afterwards those bytes are gone. It uses the
    // widened range, so readers also see a joined break.
    const QString removed = textForReaders(wide.at, wide.at + wide.removed);
    // Taken before the change so that tellModified can tell whether the modified state flipped.
    const bool wasModified = store_.modified();
    const TextStore::Change c = store_.replace(from, to, bytes, typing);
    // The store's own change is used from here on, not from and to, because it may be wider than
    // what was asked.
    afterEdit(c.at, c.removed, c.inserted);
    tellReaders(c.at, c.removed, c.inserted, removed);
    tellModified(wasModified);
}

void TTextPane::afterEdit(Pos from, Pos removed, Pos inserted)
{
    layout_.edited(from, removed, inserted);
    // Only a top that lies after the edit start moves. Example: top_ 100 with 10 removed and 3
    // inserted at 40 gives 93, then the start of that row. A top inside the removed span goes to
    // from.
    if (top_ > from) {
        const Pos moved = top_ >= from + removed ? top_ - removed + inserted : from;
        top_ = layout_.rowOf(moved).start;
    }
    // Any edit leaves no selection, with the caret at the end of the inserted text.
    anchor_ = caret_ = from + inserted;
    wantedX_ = -1;
    // When the change lies wholly before maxTop_, the rows of the last page are untouched, so
    // maxTop_ only shifts. Example: 5000 with 2 removed and 7 inserted at 10 gives 5005, and the
    // layout is not walked.
    if (from + removed <= maxTop_ && from < maxTop_) {
        // The last page is as it was, only further along.
        maxTop_ += inserted - removed;
        // Keeps onScrollValue from treating these sets as the user scrolling.
        settingScroll_ = true;
        verticalScrollBar()->setRange(0, static_cast<int>(maxTop_));
        verticalScrollBar()->setValue(static_cast<int>(top_));
        settingScroll_ = false;
    } else {
        updateScrollBar();
    }
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
}

void TTextPane::select(Pos anchor, Pos caret, bool keepX)
{
    // Both ends are clipped to the text, so callers may pass positions past the end.
    anchor_ = store_.clip(anchor);
    caret_ = store_.clip(caret);
    // keepX keeps the remembered column, so repeated up or down moves through short lines come
    // back to it.
    if (!keepX)
        wantedX_ = -1;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    announce(false);
}

// Without force, nothing is reported when neither end moved since the last report. Edits force it
// because the positions can match while the text changed.
void TTextPane::announce(bool force)
{
    if (!force && anchor_ == lastAnchor_ && caret_ == lastCaret_)
        return;
    lastAnchor_ = anchor_;
    lastCaret_ = caret_;
    // Accessibility events take int offsets, so positions are narrowed here.
    QAccessibleTextCursorEvent moved(this, static_cast<int>(caret_));
    tellAccessibility(&moved);
    QAccessibleTextSelectionEvent selected(this, static_cast<int>(selFrom()), static_cast<int>(selTo()));
    tellAccessibility(&selected);
    emit selectionChanged();
}

// Copy comes before delete, so the clipboard holds the text the selection had.
void TTextPane::cut()
{
    if (selTo() == selFrom())
        return;
    copy();
    deleteSelection();
}

void TTextPane::copy()
{
    if (selTo() > selFrom())
        QApplication::clipboard()->setText(forClipboard(textOf(selFrom(), selTo())));
}

// Clipboard text replaces the selection, or goes in at the caret when there is none.
void TTextPane::paste()
{
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    edit(selFrom(), selTo(), text, false);
    announce(true);
}

// Where the system has a selection clipboard (X11), what the user selects is
// offered there, for a middle click to paste. Past a few million characters
// it is not: the copy would cost more than the paste is worth.
void TTextPane::offerSelection()
{
    // 1 << 22 is 4,194,304 positions.
    constexpr Pos kLongest = Pos{1} << 22;
    QClipboard* board = QApplication::clipboard();
    // Nothing is offered with an empty selection either.
    if (!board->supportsSelection() || anchor_ == caret_ || selTo() - selFrom() > kLongest)
        return;
    board->setText(forClipboard(textOf(selFrom(), selTo())), QClipboard::Selection);
}

void TTextPane::deleteSelection()
{
    if (selTo() == selFrom())
        return;
    edit(selFrom(), selTo(), {}, false);
    announce(true);
}

void TTextPane::selectAll()
{
    // The anchor goes to the start and the caret to the end of the text.
    select(0, store_.length());
    offerSelection();
}

void TTextPane::undo()
{
    if (store_.canUndo())
        replay(store_.nextUndo(), &TextStore::undo);
}

void TTextPane::redo()
{
    if (store_.canRedo())
        replay(store_.nextRedo(), &TextStore::redo);
}

// Readers are told what the step takes away, so it is read before the step.
void TTextPane::replay(const TextStore::Change& next, TextStore::Change (TextStore::*step)())
{
    const bool wasModified = store_.modified();
    // A change over the whole text skips afterEdit and the reading of removed text; showNewText
    // rebuilds the view instead.
    if (next.whole) {
        (store_.*step)();
        showNewText();
        tellModified(wasModified);
        return;
    }
    // next is the change the coming step will make, so what it takes away can still be read here.
    const QString removed = textForReaders(next.at, next.at + next.removed);
    const TextStore::Change c = (store_.*step)();
    afterEdit(c.at, c.removed, c.inserted);
    tellReaders(c.at, c.removed, c.inserted, removed);
    announce(true);
    tellModified(wasModified);
}

// A CR LF pair and a high surrogate with the unit after it are each one step. Example: at a CR
// followed by LF, p grows by 2. At or past the end, the result is the end.
TTextPane::Pos TTextPane::nextChar(Pos p) const
{
    if (p >= store_.length())
        return store_.length();
    const QString s = textOf(p, std::min(store_.length(), p + 2));
    return p + (s.startsWith(u"\r\n") || (s.size() == 2 && s[0].isHighSurrogate()) ? 2 : 1);
}

TTextPane::Pos TTextPane::previousChar(Pos p) const
{
    if (p <= 0)
        return 0;
    // Backwards, a pair counts as one step only when a high surrogate is followed by a low one. At
    // 0 the result stays 0.
    const QString s = textOf(std::max<Pos>(0, p - 2), p);
    return p - (s == u"\r\n" || (s.size() == 2 && s[1].isLowSurrogate() && s[0].isHighSurrogate()) ? 2 : 1);
}

// At a line's end the move goes over the break to the next line, as one character.
TTextPane::Pos TTextPane::nextWord(Pos p) const
{
    const Pos lineEnd = store_.lineEndAt(p);
    if (p >= lineEnd)
        return nextChar(p);
    // Over the word or the run of signs, then over the spaces after it.
    const QString s = textOf(p, std::min(lineEnd, p + kWordReach));
    qsizetype i = 0;
    if (const Kind kind = kindOf(s[0]); kind != Kind::Space)
        while (i < s.size() && kindOf(s[i]) == kind)
            ++i;
    while (i < s.size() && kindOf(s[i]) == Kind::Space)
        ++i;
    return p + i;
}

// A mirror of nextWord: the spaces before p first, then the run before them. Example: in "foo
// bar" from 5, the spaces take i to 3 and "foo" takes it to 0.
TTextPane::Pos TTextPane::previousWord(Pos p) const
{
    const Pos lineStart = store_.lineStartAt(p);
    if (p <= lineStart)
        return previousChar(p);
    const Pos from = std::max(lineStart, p - kWordReach);
    const QString s = textOf(from, p);
    qsizetype i = s.size();
    while (i > 0 && kindOf(s[i - 1]) == Kind::Space)
        --i;
    if (i > 0)
        for (const Kind kind = kindOf(s[i - 1]); i > 0 && kindOf(s[i - 1]) == kind;)
            --i;
    return from + i;
}

// Line gives the whole line. Character, or any unit on an empty line, gives an empty range at p.
std::pair<TTextPane::Pos, TTextPane::Pos> TTextPane::unitAround(Pos p, Unit unit) const
{
    const Pos lineStart = store_.lineStartAt(p);
    const Pos lineEnd = store_.lineEndAt(p);
    if (unit == Unit::Line)
        return {lineStart, lineEnd};
    if (unit == Unit::Character || lineEnd == lineStart)
        return {p, p};
    // The run of one kind the character at p belongs to (the one before, at the line's end).
    const Pos from = std::max(lineStart, p - kWordReach);
    const Pos to = std::min(lineEnd, p + kWordReach);
    const QString s = textOf(from, to);
    // At the line end p-from equals s.size(), so the last character is used. Example: on line "ab
    // cd" at 5, at=4 is 'd', and the run gives {3,5}.
    qsizetype at = std::min<qsizetype>(p - from, s.size() - 1);
    const Kind kind = kindOf(s[at]);
    qsizetype b = at;
    while (b > 0 && kindOf(s[b - 1]) == kind)
        --b;
    qsizetype e = at + 1;
    while (e < s.size() && kindOf(s[e]) == kind)
        ++e;
    return {from + b, from + e};
}

int TTextPane::visibleRows() const
{
    // There is always at least one row. Example: a 404 pixel viewport with 20 pixel rows gives
    // (404-4)/20 = 20.
    return std::max(1, (viewport()->height() - kMargin) / layout_.rowHeight());
}

// Gives the screen index of the row holding p by walking from top_, or nullopt when p is above the
// view, below the last shown row, or past the last row.
std::optional<int> TTextPane::rowIndexOf(Pos p)
{
    PaneLayout::Row row = layout_.rowAt(top_);
    const int rows = visibleRows();
    for (int i = 0; i < rows; ++i) {
        if (row.holds(p))
            return i;
        const auto next = layout_.next(row);
        if (!next)
            break;
        row = *next;
    }
    return std::nullopt;
}

TTextPane::Pos TTextPane::verticalMove(Pos from, int rows)
{
    PaneLayout::Row row = layout_.rowOf(from, top_);
    // The column is taken from the starting row only when none is remembered, so a chain of moves
    // keeps the first one.
    if (wantedX_ < 0)
        wantedX_ = row.layout->lineAt(row.line).cursorToX(static_cast<int>(from - row.layoutStart));
    for (int i = 0; i < std::abs(rows); ++i) {
        const auto step = rows > 0 ? layout_.next(row) : layout_.previous(row);
        // When the first step fails, the caret goes to the text's end or start. When a later step
        // fails, it stops at the start of the last row reached.
        if (!step)
            return i == 0 ? (rows > 0 ? store_.length() : 0) : from;
        row = *step;
        from = row.start;
    }
    const QTextLine line = row.layout->lineAt(row.line);
    Pos p = row.layoutStart + line.xToCursor(wantedX_);
    // On a wrapped row that is not the last of its line, row.end is also the next row's start.
    // Stepping back one character keeps the caret on the row it aimed at.
    if (!row.lastOfLine() && p >= row.end)
        p = previousChar(row.end);
    return std::clamp(p, row.start, row.end);
}

TTextPane::Pos TTextPane::positionAt(QPoint point)
{
    // A point above the first row gives index 0. Past the last row, the walk stops there.
    const int index = std::max(0, (point.y() - kMargin) / layout_.rowHeight());
    PaneLayout::Row row = layout_.rowAt(top_);
    for (int i = 0; i < index; ++i) {
        const auto next = layout_.next(row);
        if (!next)
            break;
        row = *next;
    }
    // A point above the viewport, as while drag-selecting upward, takes the row before the top
    // one.
    if (point.y() < 0)
        if (const auto before = layout_.previous(row))
            row = *before;
    const QTextLine line = row.layout->lineAt(row.line);
    Pos p = row.layoutStart + line.xToCursor(point.x() - kMargin);
    if (!row.lastOfLine() && p >= row.end)
        p = previousChar(row.end);
    return std::clamp(p, row.start, row.end);
}

// Gives the box of the character at p in viewport pixels, or an empty rectangle when p is not on
// screen. At a row's end, the box is a space wide.
QRect TTextPane::charRect(Pos p)
{
    p = store_.clip(p);
    const auto index = rowIndexOf(p);
    if (!index)
        return {};
    const PaneLayout::Row row = layout_.rowOf(p, top_);
    const QTextLine line = row.layout->lineAt(row.line);
    const qreal x = line.cursorToX(static_cast<int>(p - row.layoutStart));
    const qreal after = p < row.end ? line.cursorToX(static_cast<int>(nextChar(p) - row.layoutStart))
                                    : x + fontMetrics().horizontalAdvance(u' ');
    // Right to left the next character lies to the left.
    const int left = static_cast<int>(std::floor(std::min(x, after)));
    const int right = static_cast<int>(std::ceil(std::max(x, after)));
    // The box is at least one pixel wide.
    return QRect(kMargin + left, kMargin + *index * layout_.rowHeight(), std::max(1, right - left), layout_.rowHeight());
}

// Gives the character under a point, or -1 where there is none: in the top margin, outside the
// viewport, below the last row, left of the text, or past the text's end.
TTextPane::Pos TTextPane::charAt(QPoint point)
{
    if (!viewport()->rect().contains(point) || point.y() < kMargin)
        return -1;
    const int index = (point.y() - kMargin) / layout_.rowHeight();
    PaneLayout::Row row = layout_.rowAt(top_);
    for (int i = 0; i < index; ++i) {
        const auto next = layout_.next(row);
        if (!next)
            return -1;
        row = *next;
    }
    const QTextLine line = row.layout->lineAt(row.line);
    const qreal x = point.x() - kMargin;
    if (x < 0 || x >= line.naturalTextWidth() + line.x()) {
        // Past a line's last character lies its break, past a wrapped row's its last
        // space; past the text's end, nothing.
        if (x < 0)
            return -1;
        if (!row.lastOfLine())
            return previousChar(row.end);
        // Past the last row of a line that is not the text's last, the result is row.end, where
        // the break starts.
        return row.end < store_.length() ? row.end : -1;
    }
    // The nearest boundary, then back to the character it ends when that lies right of the point.
    Pos p = std::clamp<Pos>(row.layoutStart + line.xToCursor(x), row.start, row.end);
    if (p > row.start && line.cursorToX(static_cast<int>(p - row.layoutStart)) > x)
        p = previousChar(p);
    // The result never passes the row's last character. An empty row gives its start.
    return std::min(p, row.end > row.start ? previousChar(row.end) : row.start);
}

// The caret box is three pixels wide, starting one pixel left of the cursor's x. It is empty when
// the caret is off screen. The blink timer repaints only this box.
QRect TTextPane::caretRect()
{
    const auto index = rowIndexOf(caret_);
    if (!index)
        return {};
    const PaneLayout::Row row = layout_.rowOf(caret_, top_);
    const qreal x = row.layout->lineAt(row.line).cursorToX(static_cast<int>(caret_ - row.layoutStart));
    return QRect(kMargin + static_cast<int>(x) - 1, kMargin + *index * layout_.rowHeight(), 3, layout_.rowHeight());
}

void TTextPane::setTop(Pos top)
{
    // top is held between 0 and maxTop_. Callers pass row starts.
    top_ = std::clamp<Pos>(top, 0, maxTop_);
    if (top >= maxTop_)
        top_ = maxTop_;
    settingScroll_ = true;
    verticalScrollBar()->setValue(static_cast<int>(top_));
    settingScroll_ = false;
    viewport()->update();
}

// Negative counts step back through layout_.back. Forward steps stop once a row start reaches
// maxTop_, so the view never scrolls past the last full page.
void TTextPane::scrollRows(int rows)
{
    PaneLayout::Row row = layout_.rowAt(top_);
    if (rows < 0)
        row = layout_.back(row, -rows);
    for (int i = 0; i < rows && row.start < maxTop_; ++i) {
        const auto step = layout_.next(row);
        if (!step)
            break;
        row = *step;
    }
    setTop(row.start);
}

void TTextPane::ensureCaretVisible()
{
    if (rowIndexOf(caret_))
        return;
    // Above the view, the caret's row becomes the first one shown.
    PaneLayout::Row row = layout_.rowOf(caret_, top_);
    if (caret_ < top_) {
        setTop(row.start);
        return;
    }
    // Below: the caret's row becomes the last one shown.
    setTop(layout_.back(row, visibleRows() - 1).start);
}

void TTextPane::updateScrollBar()
{
    // maxTop_ is the start of the row visibleRows()-1 rows before the last one. Example: 30 rows
    // with 20 shown gives the start of the eleventh row.
    maxTop_ = layout_.back(layout_.rowOf(store_.length()), visibleRows() - 1).start;
    if (top_ > maxTop_)
        top_ = maxTop_;
    QScrollBar* bar = verticalScrollBar();
    settingScroll_ = true;
    bar->setRange(0, static_cast<int>(maxTop_));
    // The bar counts in positions, so a row is guessed as the width over an average character.
    // Example: 800 pixels and 8 pixels per character give 100 per row, and 2000 per page of 20
    // rows.
    const int perRow = std::max(1, static_cast<int>(layout_.width() / std::max(1, fontMetrics().averageCharWidth())));
    bar->setPageStep(std::max(1, perRow * visibleRows()));
    bar->setSingleStep(perRow);
    bar->setValue(static_cast<int>(top_));
    settingScroll_ = false;
}

// The bar emits its action before applying its value. Setting the slider position here puts the
// row-based top_ in place of the position the bar worked out from its own steps.
void TTextPane::onScrollAction(int action)
{
    // Steps go by rows, not by the units the bar counts in.
    int rows = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: rows = 1; break;
    case QAbstractSlider::SliderSingleStepSub: rows = -1; break;
    // A page keeps one row of the old page in view.
    case QAbstractSlider::SliderPageStepAdd: rows = std::max(1, visibleRows() - 1); break;
    case QAbstractSlider::SliderPageStepSub: rows = -std::max(1, visibleRows() - 1); break;
    // Slider drags and jumps arrive through onScrollValue instead.
    default: return;
    }
    scrollRows(rows);
    settingScroll_ = true;
    verticalScrollBar()->setSliderPosition(static_cast<int>(top_));
    settingScroll_ = false;
}

void TTextPane::onScrollValue(int value)
{
    if (settingScroll_ || value == top_)
        return;
    // A dragged value lands on the start of the row holding it. At or past maxTop_, the value
    // becomes exactly maxTop_.
    top_ = value >= maxTop_ ? maxTop_ : layout_.rowOf(value).start;
    viewport()->update();
}

void TTextPane::restartBlink()
{
    // The caret shows at once. The timer ticks every half flash time, so one on and off cycle
    // lasts the whole flash time. A flash time of 0, or no focus, means no blinking.
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void TTextPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    layout_.trim(top_, top_ + 64 * 1024);
    // Without focus or an active window the inactive colours are used, so the selection looks
    // dimmed.
    const QPalette::ColorGroup group = hasFocus() && isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QPalette& colours = palette();
    const QColor highlight = colours.color(group, QPalette::Highlight);
    QTextCharFormat selected;
    selected.setBackground(highlight);
    selected.setForeground(colours.color(group, QPalette::HighlightedText));
    painter.setPen(colours.color(group, QPalette::Text));
    const int height = viewport()->height();
    const int width = viewport()->width();
    const int rowHeight = layout_.rowHeight();
    const Pos a = selFrom();
    const Pos b = selTo();
    // A caret is drawn only with focus, in its on phase, and with no selection.
    const bool caretShown = hasFocus() && caretOn_ && a == b;
    PaneLayout::Row row = layout_.rowAt(top_);
    // One row per rowHeight pixels, down to the viewport's bottom or the text's last row.
    for (int y = kMargin; y < height; y += rowHeight) {
        const QTextLine line = row.layout->lineAt(row.line);
        // The line's own y inside its layout is taken off, so the row lands at y whatever its
        // place in the layout.
        const QPointF offset(kMargin, y - line.y());
        QList<QTextLayout::FormatRange> ranges;
        const Pos s = std::max(a, row.start);
        const Pos e = std::min(b, row.end);
        // The selection is cut to this row and made relative to the layout's start, as the
        // layout's format ranges need.
        if (e > s)
            ranges.append({static_cast<int>(s - row.layoutStart), static_cast<int>(e - s), selected});
        // Each row draws only itself: its neighbours in the same layout are drawn as rows of their own.
        const QRectF band(0, y, width, rowHeight);
        painter.setClipRect(band);
        row.layout->draw(&painter, offset, ranges, band.adjusted(0, 1, 0, -1));
        // A selected line break shows as a space's width.
        if (row.lastOfLine() && a <= row.end && b > row.end)
            painter.fillRect(QRectF(kMargin + line.naturalTextWidth(), y, fontMetrics().horizontalAdvance(u' '), rowHeight), highlight);
        if (caretShown && row.holds(caret_))
            row.layout->drawCursor(&painter, offset, static_cast<int>(caret_ - row.layoutStart), 1);
        // What an input method is composing shows underlined at the caret until it is committed.
        if (!preedit_.isEmpty() && row.holds(caret_)) {
            QFont underlined = font();
            underlined.setUnderline(true);
            painter.setFont(underlined);
            const qreal x = kMargin + line.cursorToX(static_cast<int>(caret_ - row.layoutStart));
            painter.drawText(QPointF(x, y + line.ascent()), preedit_);
            painter.setFont(font());
        }
        paintNuls(painter, row, offset);
        if (dropCaret_ >= 0 && row.holds(dropCaret_))
            row.layout->drawCursor(&painter, offset, static_cast<int>(dropCaret_ - row.layoutStart), 2);
        // Clipping goes off before moving on, so the next row sets its own band.
        painter.setClipping(false);
        const auto next = layout_.next(row);
        if (!next)
            break;
        row = *next;
    }
}

// A NUL, laid out as U+2400 made wide, is drawn as a red box that says NUL.
void TTextPane::paintNuls(QPainter& painter, const PaneLayout::Row& row, QPointF offset)
{
    const QString& text = row.layout->text();
    // Only U+2400 signs inside this row are boxed. Offsets are into the layout's text.
    const auto from = static_cast<qsizetype>(row.start - row.layoutStart);
    const auto to = std::min(text.size(), static_cast<qsizetype>(row.end - row.layoutStart));
    const QTextLine line = row.layout->lineAt(row.line);
    for (qsizetype i = text.indexOf(QChar(0x2400), from); i >= 0 && i < to; i = text.indexOf(QChar(0x2400), i + 1)) {
        // A sign of that look the text has itself stays as it is.
        if (store_.ownBytes(row.layoutStart + i, row.layoutStart + i + 1) != std::string_view("\0", 1))
            continue;
        const qreal a = line.cursorToX(static_cast<int>(i));
        const qreal b = line.cursorToX(static_cast<int>(i + 1));
        // The box is at least 3 pixels wide, one pixel inside the row at top and bottom. min and
        // abs handle right-to-left order.
        const QRectF box(offset.x() + std::min(a, b), offset.y() + line.y() + 1, std::max<qreal>(std::abs(b - a), 3), line.height() - 2);
        painter.fillRect(box, QColor(200, 0, 0));
        // save and restore put the painter's font and pen back for the rows drawn after.
        painter.save();
        QFont small = painter.font();
        small.setPointSizeF(small.pointSizeF() * 0.75);
        painter.setFont(small);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("NUL"));
        painter.restore();
    }
}

void TTextPane::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    const qreal before = layout_.width();
    // Margins are taken off both sides. When the width changes, rows wrap anew, so top_ moves to
    // the start of the row that now holds it.
    layout_.setWidth(viewport()->width() - 2 * kMargin);
    if (layout_.width() != before)
        top_ = layout_.rowOf(top_).start;
    // Run even without a width change, because visibleRows and so maxTop_ depend on the height.
    updateScrollBar();
}

void TTextPane::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // A new font changes row heights and wrapping, so top_ and the scroll range are worked out
        // again.
        layout_.setFont(font());
        top_ = layout_.rowOf(top_).start;
        updateScrollBar();
        viewport()->update();
    } else if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ActivationChange) {
        viewport()->update();
    }
}

void TTextPane::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    viewport()->update();
}

void TTextPane::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    blink_.stop();
    viewport()->update();
}

// Three timers share this handler, for blink, autoscroll and triple click. Any other id goes to
// the base class.
void TTextPane::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == blink_.timerId()) {
        caretOn_ = !caretOn_;
        viewport()->update(caretRect());
    } else if (e->timerId() == autoScroll_.timerId()) {
        // While a drag selection holds the mouse outside the view, each tick scrolls one row
        // toward it. Once the cursor is back inside, the timer stops.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        if (at.y() < 0)
            scrollRows(-1);
        else if (at.y() > viewport()->height())
            scrollRows(1);
        else
            autoScroll_.stop();
        // A made-up move with the left button held lets mouseMoveEvent extend the selection to the
        // newly shown rows.
        QMouseEvent move(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    } else if (e->timerId() == tripleClick_.timerId()) {
        // A triple click counts only while this timer runs, so it stops after one double-click
        // interval.
        tripleClick_.stop();
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

bool TTextPane::event(QEvent* e)
{
    // Tab is caught here, before the base class can use it to move focus.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Tab types a tab unless the pane is told to pass it on.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))
            && !tabChangesFocus_) {
            keyPressEvent(key);
            return true;
        }
    } else if (e->type() == QEvent::ShortcutOverride) {
        // The pane's own keys are not taken by shortcuts elsewhere.
        auto* key = static_cast<QKeyEvent*>(e);
        static const QKeySequence::StandardKey own[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo,
            QKeySequence::Redo, QKeySequence::SelectAll, QKeySequence::Delete,
            QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
            QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
            QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
            QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
            QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine,
        };
        // Plain printable keys are claimed too, so single-letter shortcuts elsewhere do not
        // swallow typing.
        const bool printable = !key->text().isEmpty() && key->text()[0].isPrint()
                               && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (printable || std::any_of(std::begin(own), std::end(own), [key](auto k) { return key->matches(k); })) {
            // Accepting the override makes the key arrive as a KeyPress for keyPressEvent.
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TTextPane::keyPressEvent(QKeyEvent* e)
{
    // Ctrl+Tab, Ctrl+Shift+Tab and Shift+Tab leave the pane, as in Qt's own editors.
    const bool backtab = e->key() == Qt::Key_Backtab;
    const bool tab = e->key() == Qt::Key_Tab;
    if (backtab || (tab && (e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))) {
        // Ctrl+Tab moves focus forward. Backtab and any Shift combination move it back.
        QWidget::focusNextPrevChild(!(backtab || (e->modifiers() & Qt::ShiftModifier)));
        e->accept();
        return;
    }
    struct Command {
        QKeySequence::StandardKey key;
        void (TTextPane::*run)();
    };
    static const Command commands[] = {
        {QKeySequence::Copy, &TTextPane::copy},   {QKeySequence::Cut, &TTextPane::cut},
        {QKeySequence::Paste, &TTextPane::paste}, {QKeySequence::Undo, &TTextPane::undo},
        {QKeySequence::Redo, &TTextPane::redo},   {QKeySequence::SelectAll, &TTextPane::selectAll},
    };
    for (const Command& c : commands) {
        if (e->matches(c.key)) {
            (this->*c.run)();
            return;
        }
    }

    // Each move below reads this caret; the lambdas capture it by reference and run only when
    // their key matches.
    const Pos p = caret_;
    const auto rowOfCaret = [this] { return layout_.rowOf(caret_, top_); };
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey extend;
        std::function<Pos()> to;
        bool vertical;
    };
    // A page is one row short of the screen, leaving one row in view of the old page.
    const int page = std::max(1, visibleRows() - 1);
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, [&] { return nextChar(p); }, false},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, [&] { return previousChar(p); }, false},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, [&] { return nextWord(p); }, false},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, [&] { return previousWord(p); }, false},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return verticalMove(p, 1); }, true},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, [&] { return verticalMove(p, -1); }, true},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { scrollRows(page); return verticalMove(p, page); }, true},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, [&] { scrollRows(-page); return verticalMove(p, -page); }, true},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return rowOfCaret().start; }, false},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] {
             const PaneLayout::Row row = rowOfCaret();
             // On a wrapped row, End stops before the row's last character, so the caret stays on
             // that row and does not land at the next row's start.
             return row.lastOfLine() ? row.end : previousChar(row.end);
         }, false},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, [&] { return store_.lineStartAt(p); }, false},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, [&] { return store_.lineEndAt(p); }, false},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return Pos(0); }, false},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return store_.length(); }, false},
    };
    for (const Move& m : moves) {
        // The selecting key is tested first. With it, the anchor stays and only the caret moves.
        const bool extend = e->matches(m.extend);
        if (!extend && !e->matches(m.move))
            continue;
        // An arrow with a selection and no Shift goes to its edge.
        if (!extend && anchor_ != caret_ && (m.move == QKeySequence::MoveToNextChar || m.move == QKeySequence::MoveToPreviousChar)) {
            const Pos edge = m.move == QKeySequence::MoveToNextChar ? selTo() : selFrom();
            select(edge, edge);
            return;
        }
        const Pos to = m.to();
        // Only vertical moves keep the remembered column.
        select(extend ? anchor_ : to, to, m.vertical);
        if (extend)
            offerSelection();
        return;
    }

    const bool hasSelection = anchor_ != caret_;
    if (e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)) {
        // With a selection, both word deletes remove just the selection.
        if (hasSelection)
            edit(selFrom(), selTo(), {}, false);
        else if (e->matches(QKeySequence::DeleteStartOfWord))
            edit(previousWord(p), p, {}, false);
        else
            edit(p, nextWord(p), {}, false);
        announce(false);
        return;
    }
    // Only Shift or Keypad may be held. Without a selection, selTo() is the caret, so one
    // character before it goes; at 0 the edit is empty.
    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        edit(hasSelection ? selFrom() : previousChar(p), selTo(), {}, false);
        announce(false);
        return;
    }
    if (e->matches(QKeySequence::Delete)) {
        // Without a selection, selFrom() is the caret, so one character after it goes.
        edit(selFrom(), hasSelection ? selTo() : nextChar(p), {}, false);
        announce(false);
        return;
    }
    if (e->matches(QKeySequence::InsertParagraphSeparator) || e->matches(QKeySequence::InsertLineSeparator)) {
        // Enter, with or without modifiers that map to a line separator, inserts CR LF.
        edit(selFrom(), selTo(), QStringLiteral("\r\n"), false);
        announce(false);
        return;
    }
    const QString text = e->text();
    // A tab is typed as text. Ctrl or Alt combinations are not typed.
    if (!text.isEmpty() && (text[0].isPrint() || text[0] == u'\t')
        && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        edit(selFrom(), selTo(), text, true);
        announce(false);
        return;
    }
    // Unused keys go on to the parent.
    e->ignore();
}

void TTextPane::mousePressEvent(QMouseEvent* e)
{
    // A middle click pastes the selection clipboard at the click point, not at the caret.
    if (e->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        // The selection clipboard goes in where the click is, as in any X11 editor.
        const QString text = QApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty()) {
            const Pos p = positionAt(e->position().toPoint());
            edit(p, p, text, false);
            announce(true);
        }
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const Pos p = positionAt(e->position().toPoint());
    pressAt_ = e->position().toPoint();
    // A third click where the second was selects the line.
    if (tripleClick_.isActive() && (pressAt_ - doubleAt_).manhattanLength() < QApplication::startDragDistance()) {
        tripleClick_.stop();
        dragUnit_ = Unit::Line;
        dragOrigin_ = p;
        const auto [from, to] = unitAround(p, Unit::Line);
        selecting_ = true;
        select(from, to);
        offerSelection();
        return;
    }
    // A press inside the selection without Shift waits: a move past the drag distance starts a
    // drag, and a release places the caret.
    if (anchor_ != caret_ && p >= selFrom() && p < selTo() && !(e->modifiers() & Qt::ShiftModifier)) {
        maybeDrag_ = true;
        return;
    }
    dragUnit_ = Unit::Character;
    selecting_ = true;
    // Shift extends from the current anchor, and later moves extend from it too.
    if (e->modifiers() & Qt::ShiftModifier) {
        dragOrigin_ = anchor_;
        select(anchor_, p);
    } else {
        dragOrigin_ = p;
        select(p, p);
    }
}

void TTextPane::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const Pos p = positionAt(e->position().toPoint());
    const auto [from, to] = unitAround(p, Unit::Word);
    dragUnit_ = Unit::Word;
    dragOrigin_ = p;
    selecting_ = true;
    maybeDrag_ = false;
    select(from, to);
    offerSelection();
    doubleAt_ = e->position().toPoint();
    // A third press before doubleClickInterval runs out selects the line.
    tripleClick_.start(QApplication::doubleClickInterval(), this);
}

void TTextPane::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (maybeDrag_) {
        if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        maybeDrag_ = false;
        auto* mime = new QMimeData;
        // The text is taken when the drag starts, and the selection's ends are kept for a move.
        mime->setText(forClipboard(textOf(selFrom(), selTo())));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        const Pos from = selFrom();
        const Pos to = selTo();
        // A move to another widget takes the text away here; a move inside this pane is done by its drop.
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction);
        clearDropCaret();
        // A move into this viewport has already been made by dropEvent, so the text is not removed
        // a second time here.
        if (done == Qt::MoveAction && drag->target() != viewport()) {
            edit(from, to, {}, false);
            announce(true);
        }
        return;
    }
    if (!selecting_ || !(e->buttons() & Qt::LeftButton))
        return;
    // Beyond the top or bottom, autoscroll ticks every 50 ms until the mouse comes back or is
    // released.
    if (at.y() < 0 || at.y() > viewport()->height()) {
        if (!autoScroll_.isActive())
            autoScroll_.start(50, this);
    }
    const Pos p = positionAt(at);
    if (dragUnit_ == Unit::Character) {
        select(dragOrigin_, p);
        return;
    }
    // Word and line drags grow by whole units. Dragging before the first unit anchors at that
    // unit's end, so the unit stays selected either way.
    const auto origin = unitAround(dragOrigin_, dragUnit_);
    const auto here = unitAround(p, dragUnit_);
    if (p < origin.first)
        select(origin.second, here.first);
    else
        select(origin.first, std::max(origin.second, here.second));
}

void TTextPane::mouseReleaseEvent(QMouseEvent* e)
{
    autoScroll_.stop();
    // The selection is offered once, when a drag selection ends.
    if (std::exchange(selecting_, false))
        offerSelection();
    if (maybeDrag_) {
        // A click inside the selection, not a drag: the caret goes there.
        maybeDrag_ = false;
        const Pos p = positionAt(e->position().toPoint());
        select(p, p);
    }
}

void TTextPane::wheelEvent(QWheelEvent* e)
{
    // Small steps of a touchpad add up to a notch.
    wheelDelta_ += e->angleDelta().y();
    // 120 is one notch, and the rest carries over. Example: three touchpad steps of 40 give one
    // notch. A positive delta scrolls up by wheelScrollLines rows.
    const int notches = wheelDelta_ / 120;
    wheelDelta_ -= notches * 120;
    if (notches != 0)
        scrollRows(-notches * QApplication::wheelScrollLines());
    e->accept();
}

void TTextPane::inputMethodEvent(QInputMethodEvent* e)
{
    // Dead keys and compose end here with the finished character.
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        Pos from = selFrom();
        Pos to = selTo();
        // The replacement span counts from the caret and is clipped to the text.
        if (e->replacementLength() > 0) {
            from = store_.clip(caret_ + e->replacementStart());
            to = store_.clip(from + e->replacementLength());
        }
        edit(from, to, e->commitString(), true);
        announce(false);
    }
    // What is still being composed is only drawn, not stored, until it is committed.
    preedit_ = e->preeditString();
    viewport()->update();
    e->accept();
}

QVariant TTextPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // caretRect is not const, hence the cast.
    auto* self = const_cast<TTextPane*>(this);
    // The text around the caret is its line, no more than a few thousand units of it.
    const Pos around = std::max(store_.lineStartAt(caret_), caret_ - 1024);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return self->caretRect();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(caret_ - around);
    case Qt::ImAnchorPosition:
        // The anchor is clamped into the window the surrounding text covers.
        return static_cast<int>(std::clamp(anchor_, around, caret_ + 1024) - around);
    case Qt::ImSurroundingText:
        return textOf(around, std::min(store_.lineEndAt(caret_), caret_ + 1024));
    case Qt::ImCurrentSelection:
        // At most 4096 positions of the selection are given.
        return textOf(selFrom(), std::min(selTo(), selFrom() + 4096));
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

namespace {

// A file manager's drag carries file: addresses (and often their text too): those are files to open.
bool carriesFiles(const QMimeData* data)
{
    const QList<QUrl> urls = data->urls();
    // An empty list does not count, and one non-local address makes the whole drop text.
    return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

} // namespace

void TTextPane::dragEnterEvent(QDragEnterEvent* e)
{
    if (carriesFiles(e->mimeData()) || e->mimeData()->hasText())
        e->acceptProposedAction();
}

void TTextPane::dragMoveEvent(QDragMoveEvent* e)
{
    if (carriesFiles(e->mimeData())) {
        clearDropCaret();
        e->acceptProposedAction();
        return;
    }
    if (!e->mimeData()->hasText()) {
        clearDropCaret();
        return;
    }
    // Only text drags show a drop caret, at the position under the pointer.
    dropCaret_ = positionAt(e->position().toPoint());
    viewport()->update();
    e->acceptProposedAction();
}

void TTextPane::dragLeaveEvent(QDragLeaveEvent* e)
{
    clearDropCaret();
    e->accept();
}

void TTextPane::clearDropCaret()
{
    // Repaints only when a drop caret was shown.
    if (std::exchange(dropCaret_, -1) >= 0)
        viewport()->update();
}

void TTextPane::dropEvent(QDropEvent* e)
{
    if (carriesFiles(e->mimeData())) {
        clearDropCaret();
        e->acceptProposedAction();
        // Dropped files are passed on, and none of the text is touched.
        emit filesDropped(e->mimeData()->urls());
        return;
    }
    const Pos p = positionAt(e->position().toPoint());
    dropCaret_ = -1;
    const QString text = e->mimeData()->text();
    const bool moveHere = e->source() == this && e->dropAction() == Qt::MoveAction;
    // Moving the selection onto itself is ignored, so the drag reports no move and nothing is
    // removed.
    if (moveHere && p >= selFrom() && p <= selTo()) {
        e->ignore();
        viewport()->update();
        return;
    }
    Pos at = p;
    if (moveHere) {
        const Pos from = selFrom();
        const Pos to = selTo();
        edit(from, to, {}, false);
        // A drop after the removed selection shifts left by its length. Example: selection 10 to
        // 15 dropped at 30 lands at 25.
        if (at > to)
            at -= to - from;
    }
    edit(at, at, text, false);
    // The dropped text ends selected, from where it went in to the caret after it.
    select(at, caret_);
    announce(true);
    e->acceptProposedAction();
}
