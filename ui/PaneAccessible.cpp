// What screen readers see of a pane: an editable text with its caret and selection.
#include "TextPane.h"

#include <QAccessibleWidget>

namespace {

// Readers get at most this much of the text around a place at once.
constexpr int kReach = 4096;

// A window of the pane's text, so that the word and line lookups Qt offers
// read a few thousand characters instead of the whole text.
class Window : public QAccessibleTextInterface {
public:
    // Window holds its own copy of a slice of the pane's text. Only text() and characterCount()
    // report real content; the caret, selection and geometry all answer as empty. The base class's
    // word and line lookups, which read through text() and characterCount(), therefore see only
    // the slice.
    explicit Window(QString text) : text_(std::move(text)) {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Offsets here count from the window's first character, not from the start of the pane's text.
    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = *end = 0;
        return {};
    }

private:
    QString text_;
};

// Exposes the pane to Qt as a widget and, through interface_cast, as a text interface. Caret and
// selection calls go straight to the TTextPane, in the pane's own unit positions.
class PaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PaneAccessible(TTextPane* pane) : QAccessibleWidget(pane, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The Value text stops at kReach characters, so a reader asking for the value never makes the
    // whole text be copied. For a 10000-character text, only the first 4096 come back.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        return text(0, std::min(characterCount(), kReach));
    }

    // Starts from the widget's own state and adds the flags of a multi-line editable text, so
    // readers treat the pane as an editor.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // The pane has at most one selection, at index 0. With nothing selected, selectionCount() is 0
    // and any index reports 0, 0.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && pane()->selLength() > 0) {
            *start = pane()->selStart();
            *end = *start + pane()->selLength();
        }
    }
    int selectionCount() const override { return pane()->selLength() > 0 ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // setSelStart selects an empty range at the position it is given, so this drops the selection
    // and leaves the caret where it was.
    void removeSelection(int) override { pane()->setSelStart(cursorPosition()); }
    // The index is ignored because there is only one selection. setSelLength clamps the length at
    // 0, so an end before the start gives an empty selection at the start.
    void setSelection(int, int start, int end) override
    {
        pane()->setSelStart(start);
        pane()->setSelLength(end - start);
    }
    int cursorPosition() const override { return pane()->caretPosition(); }
    // Moving the caret this way also drops any selection, since setSelStart selects an empty
    // range.
    void setCursorPosition(int position) override { pane()->setSelStart(position); }
    QString text(int start, int end) const override { return pane()->textRange(start, end); }
    int characterCount() const override { return pane()->length(); }
    QRect characterRect(int offset) const override { return pane()->characterRectangle(offset); }
    int offsetAtPoint(const QPoint& point) const override
    {
        // Qt gives the point in screen coordinates; it is mapped into the viewport's coordinates
        // before the pane is asked which character lies there.
        return pane()->characterAtPoint(pane()->viewport()->mapFromGlobal(point));
    }
    // The range is reached by selecting it, exactly as setSelection does.
    void scrollToSubstring(int start, int end) override { setSelection(0, start, end); }
    // No text attributes are reported, and the run they cover is empty at the offset itself.
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // All three boundary lookups go through around(), so each reads at most 2 × kReach characters,
    // however long the text is.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, start, end, [&](Window& w, int at, int* s, int* e) { return w.textBeforeOffset(at, type, s, e); });
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, start, end, [&](Window& w, int at, int* s, int* e) { return w.textAfterOffset(at, type, s, e); });
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, start, end, [&](Window& w, int at, int* s, int* e) { return w.textAtOffset(at, type, s, e); });
    }

private:
    // The factory builds this interface only for an object that qobject_cast turned into a
    // TTextPane, so this cast holds.
    TTextPane* pane() const { return static_cast<TTextPane*>(widget()); }

    template <typename Ask>
    QString around(int offset, int* start, int* end, const Ask& ask) const
    {
        // Lays out a window reaching kReach characters either side of the offset, clipped to the
        // text, and asks in window offsets. It then shifts any found bounds back by `from`; a
        // bound of -1 (nothing found) is left alone. For example, with offset 10000 in a
        // 20000-unit text: from = 5904, to = 14096, and the window is asked at 4096. A word at
        // window offsets 4090–4100 comes back as 9994–10004. A word or line that runs past the
        // window is cut at its edge.
        const int from = std::max(0, offset - kReach);
        const int to = std::min(characterCount(), offset + kReach);
        Window window(text(from, to));
        const QString found = ask(window, offset - from, start, end);
        if (*start >= 0)
            *start += from;
        if (*end >= 0)
            *end += from;
        return found;
    }
};

// Answers only for the key "TTextPane" and an object that really is one. Returning nullptr lets Qt
// try its other factories.
QAccessibleInterface* paneAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("TTextPane"))
        if (auto* pane = qobject_cast<TTextPane*>(object))
            return new PaneAccessible(pane);
    return nullptr;
}

} // namespace

void TTextPane::installAccessibility()
{
    // A function-local static is initialised once, even across threads. Every pane's constructor
    // can call this, but the factory is installed only on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(paneAccessible);
        return true;
    }();
    (void)installed;
}

int TTextPane::caretPosition() const
{
    return static_cast<int>(caret_);
}

// Both ends are passed through store_.clip before the text between them is decoded.
QString TTextPane::textRange(int from, int to) const
{
    return textOf(store_.clip(from), store_.clip(to));
}

QRect TTextPane::caretRectangle() const
{
    // caretRect() is not const, hence the cast. A null rectangle (no caret to show) stays null
    // rather than becoming a zero-size rectangle at the mapped origin; any other rectangle is
    // moved into screen coordinates.
    const QRect r = const_cast<TTextPane*>(this)->caretRect();
    return r.isNull() ? QRect() : QRect(viewport()->mapToGlobal(r.topLeft()), r.size());
}

int TTextPane::positionAtPoint(QPoint point) const
{
    return static_cast<int>(const_cast<TTextPane*>(this)->positionAt(point));
}

QRect TTextPane::characterRectangle(int position) const
{
    // Same as caretRectangle: null stays null, and anything else is given in screen coordinates.
    const QRect r = const_cast<TTextPane*>(this)->charRect(position);
    return r.isNull() ? QRect() : QRect(viewport()->mapToGlobal(r.topLeft()), r.size());
}

int TTextPane::characterAtPoint(QPoint point) const
{
    return static_cast<int>(const_cast<TTextPane*>(this)->charAt(point));
}

// Told whether or not a reader is known to listen (an update handler need not
// make QAccessible active); the cost is bounded by kReach characters an edit.
QString TTextPane::textForReaders(Pos from, Pos to) const
{
    // An edit over kReach units gives an empty string instead of its text, so the cost stays
    // bounded. For example, 5000 units give "".
    return to - from <= kReach ? textOf(from, to) : QString();
}

void TTextPane::tellReaders(Pos from, Pos removed, Pos inserted, const QString& removedText)
{
    // A new text, or an edit too big to repeat: readers hear that the value changed and read it again.
    if (removed < 0 || removed > kReach || inserted > kReach) {
        QAccessibleValueChangeEvent changed(this, textRange(0, std::min(length(), kReach)));
        tellAccessibility(&changed);
        return;
    }
    // insertedText is read from the text after the edit, at the same position where the removed
    // text used to start.
    const auto at = static_cast<int>(from);
    const QString insertedText = textOf(from, from + inserted);
    // An edit that neither removed nor inserted anything sends no event.
    if (removed == 0 && inserted == 0)
        return;
    // A pure insertion, a pure removal and a replacement each get their own Qt event type. Only
    // the replacement carries both the old and the new text.
    if (removed == 0) {
        QAccessibleTextInsertEvent event(this, at, insertedText);
        tellAccessibility(&event);
    } else if (inserted == 0) {
        QAccessibleTextRemoveEvent event(this, at, removedText);
        tellAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, at, removedText, insertedText);
        tellAccessibility(&event);
    }
}
