#pragma once

#include "PaneLayout.h"
#include "TextStore.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QPainter;

/**
 * One of the window's two plain-text panes.
 *
 * The pane's text is a sequence of lines, each keeping its own break: CR LF,
 * a lone LF or a lone CR. A position counts characters from 0, a line break
 * counting as two whatever its bytes; what is shown, searched or read as
 * characters (findText(), textRange()) has every break as "\r\n", so a
 * position found there can be used directly as a selection start. Bytes go in
 * and out in the pane's encoding, each break as it is: UTF-8 when the loaded
 * bytes were valid UTF-8, Latin-1 (one byte, one character) otherwise, so a
 * file loaded and saved unedited comes back byte for byte. A character typed
 * or pasted that Latin-1 cannot hold turns the pane to UTF-8. Positions count
 * UTF-16 units, as Qt does: a character beyond U+FFFF counts two. NUL bytes
 * are kept as characters and shown as a red mark. The clipboard gets plain
 * text with "\n" breaks. Enter, a paste and a drop put in the text's own
 * break: the first the text had when it was put in, CR LF when it had none.
 *
 * Replacing the whole text (setText(), takeText(), loadFromFile(), adopt())
 * is one step that undo() takes back, the text replaced being held as it is,
 * never copied (TextStore::kKeptTexts bounds how many are). Every state of
 * the text has a modified flag, which undo and redo bring back with it.
 *
 * The pane is its own view: it lays out only the rows on screen, so a text
 * of a hundred megabytes, or one line that long, costs what a screenful costs.
 *
 *     pane->setText("<p>\r\nhi\r\n");
 *     pane->lineCount();           // 2
 *     pane->findText("hi", 0, -1); // 5
 */
class TTextPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    enum class Encoding { Latin1, Utf8 };

    explicit TTextPane(QWidget* parent = nullptr);

    /** The whole text as bytes in the pane's encoding, each line's own break, no byte-order mark. */
    std::string text() const;
    /** text() without a copy, valid until the text changes. */
    std::string_view textView();
    /** Calls `run` with the bytes of text() in order, a piece at a time, without gathering them. */
    void forEachPiece(const std::function<void(std::string_view)>& run) const;

    /**
     * The whole text as it is now (text(), without a copy), for a worker
     * thread: it stays valid and unchanged whatever happens to the pane
     * afterwards, edits, undo, a new text or the pane's end, and may be read
     * on any thread while the pane goes on.
     */
    struct Snapshot {
        std::shared_ptr<const std::string> bytes;
        Encoding encoding = Encoding::Utf8;
        std::string_view view() const { return bytes ? std::string_view(*bytes) : std::string_view(); }
        /** The byte offset of pane position `position` in view(), on any thread. */
        std::size_t byteOfPosition(int position) const { return TTextPane::byteOfPosition(view(), position, encoding); }
    };
    /** The text shares the pane's bytes; an edited text is first gathered into one piece, as textView() does. */
    Snapshot snapshot();
    /**
     * Replaces the whole text. Without `encoding` the bytes are taken as UTF-8
     * when valid and as Latin-1 otherwise (an explicit UTF-8 turns invalid
     * bytes into U+FFFD). CR LF, a lone CR and a lone LF all end a line,
     * each kept as it is. The text replaced can be had back by undo().
     */
    void setText(std::string_view bytes, std::optional<Encoding> encoding = {});
    /** setText() that takes over the bytes instead of copying them. */
    void takeText(std::string&& bytes, std::optional<Encoding> encoding = {});
    Encoding encoding() const;
    /** The loaded file had a byte-order mark or was UTF-16 or UTF-32: its text is UTF-8 whatever it declares. */
    bool markedUnicode() const;

    /** The number of positions in the text: the length of text() in characters. */
    int length() const;

    /** Lines, a final empty line not counted: 0 only for an empty pane. */
    int lineCount() const;
    void clear();

    /** What a load found worth telling the user. */
    struct Loaded {
        /** The file's encoding when it was decoded to UTF-8 ("UTF-16LE"); empty otherwise. */
        std::string decodedFrom;
        /** Byte offset of the file's first NUL, where a script of it ends. */
        std::optional<std::uint64_t> nulAt;
    };

    /**
     * Replaces the text with a regular file's bytes; a leading UTF-8
     * byte-order mark (before valid UTF-8) is kept aside until the next load
     * and written back by saveToFile() while the pane is UTF-8. A UTF-16 or
     * UTF-32 file with its mark is decoded and then held as UTF-8 with a mark.
     * A file the pane has no memory for is refused before it is read. Throws
     * quenlow::Error("Cannot open file PATH", reason) (or "Not enough memory
     * to open file PATH") and then changes nothing. `path` is in the file
     * system's bytes; the QString form encodes it with QFile::encodeName().
     */
    Loaded loadFromFile(const std::string& path);
    Loaded loadFromFile(const QString& path);
    /**
     * Writes the text, each line's own break, under the rules of quenlow::SafeFile.
     * Throws quenlow::Error("Cannot create file PATH", reason); the file is then untouched.
     */
    void saveToFile(const std::string& path) const;
    void saveToFile(const QString& path) const;

    /**
     * A text read, checked and measured for a pane, ready to be shown. It is
     * made by prepareFile() or prepareText() on any thread, touching no pane,
     * and shown by adopt() on the pane's own: a window keeps repainting while
     * a big text is made ready.
     *
     *     auto ready = std::async([&] { return TTextPane::prepareFile(path); });
     *     pane->adopt(ready.get());   // what loadFromFile(path) does at once
     */
    class Prepared {
    public:
        /** What loadFromFile() would have returned. */
        Loaded loaded;

    private:
        friend class TTextPane;
        TextStore store_;
        std::optional<bool> bom_; // set by a load; a text put in keeps the pane's mark
        bool latin1Text_ = false;
    };
    /** The work of loadFromFile(), with its errors, for adopt(). */
    static Prepared prepareFile(const std::string& path);
    /** The work of takeText(), for adopt(). */
    static Prepared prepareText(std::string&& bytes, std::optional<Encoding> encoding = {});
    /** A snapshot shown again, its bytes shared with it: a text of any size is held once. */
    static Prepared prepareShared(const Snapshot& snapshot);
    /**
     * Shows a prepared text in place of the pane's own, as loadFromFile() or
     * takeText() would: one undoable step, after which the caret is at the
     * start. The modified flag stays as it was.
     */
    void adopt(Prepared&& prepared);

    /** Memory a pane needs per byte of text it shows, at its peak; a load is refused without it. */
    static constexpr std::uint64_t kBytesPerSourceByte = 4;

    int selStart() const;
    int selLength() const;
    /** The selected text as bytes in the pane's encoding, each line's own break. */
    std::string selText() const;
    /** Moves the caret to `position`, collapsing the selection; positions outside the text are clipped. */
    void setSelStart(int position);
    /** Selects `length` characters from the current start, clipped to the text; a negative length selects nothing. */
    void setSelLength(int length);
    /**
     * Replaces the selection, or inserts at the caret when nothing is
     * selected; bytes in the pane's encoding (in a UTF-8 pane, bytes that are
     * not UTF-8 are read as Latin-1), their breaks made the text's own.
     */
    void replaceSelection(std::string_view bytes);

    /**
     * The position of the first match of `what` in [start, start + length)
     * of the text (length -1: to the end), not case-sensitive; -1 if none.
     */
    int findText(const QString& what, int start, int length) const;
    /**
     * The match of `what` nearest to `from`: forward, the first one starting
     * at or after it; backward, the last one ending at or before it. Matches
     * lie between `from` and `limit` (-1: the text's end, going forward, or
     * its start, going backward) and start and end on whole characters, never
     * inside a line break. Without `matchCase`, case is folded as findText()
     * folds it. -1 if there is none. Reads a window of the text at a time.
     */
    int find(const QString& what, int from, bool forward, bool matchCase, int limit = -1) const;
    /** Puts the caret at the start of line `line` (1 is the first; clipped to the lines there are), scrolled into view. */
    void goToLine(int line);
    /** The line holding `position`, 1 being the first. */
    int lineAt(int position) const;
    /** The pane position of byte `offset` of text(): inside a character, that character's; past the end, length(). */
    int positionOfByte(std::size_t offset) const;
    /**
     * The byte offset in `text`, this pane's text() as it is now, of pane
     * position `position` (clipped to the text): the inverse of
     * positionOfByte(), found from the pane's own index.
     */
    std::size_t byteOfPosition(std::string_view text, int position) const;
    /** The same for any text in `encoding`, in one pass over its bytes and touching no pane: for a Snapshot on a worker thread. */
    static std::size_t byteOfPosition(std::string_view text, int position, Encoding encoding);

    QColor textColor() const;
    /** The default colour of the whole text. */
    void setTextColor(const QColor& color);
    QFont paneFont() const;
    void setPaneFont(const QFont& font);

    void cut();
    void copy();
    void paste();
    void deleteSelection();
    void selectAll();
    /** Takes back the last edit; typing counts as one edit until the caret moves away. */
    void undo();
    void redo();
    bool canUndo() const { return store_.canUndo(); }
    bool canRedo() const { return store_.canRedo(); }

    /** Whether the text was edited since the state last marked clean (a load or a save, say). */
    bool isModified() const;
    /**
     * Marks the current state modified, or clean (every other state then
     * counting as modified); undo and redo bring each state's flag back.
     */
    void setModified(bool modified);

    /** The caret's position: the selection's moving end. */
    int caretPosition() const;
    /** The text of [from, to) as characters, breaks as "\r\n". */
    QString textRange(int from, int to) const;
    /** The caret's place on the screen, empty while it is scrolled out of view. */
    QRect caretRectangle() const;
    /** The position nearest to `point`, in the viewport's coordinates. */
    int positionAtPoint(QPoint point) const;
    /** The screen rectangle of the character at `position` (a line's break, or the end, is narrow); empty while it is out of view. */
    QRect characterRectangle(int position) const;
    /** The position of the character under `point`, in the viewport's coordinates; -1 where there is none. */
    int characterAtPoint(QPoint point) const;

    /**
     * Where the panes send what screen readers are told (caret, selection,
     * text inserted, removed or replaced): QAccessible::updateAccessibility,
     * which passes it on while a reader is active. A test may listen here.
     */
    static inline void (*tellAccessibility)(QAccessibleEvent* event) = &QAccessible::updateAccessibility;

    /** Whether Tab leaves the pane instead of typing a tab; Ctrl+Tab and Shift+Tab always leave. */
    bool tabChangesFocus() const { return tabChangesFocus_; }
    void setTabChangesFocus(bool leaves) { tabChangesFocus_ = leaves; }

signals:
    /** Files were dropped on the pane (a file manager's drag); a drop of text is the pane's own. */
    void filesDropped(const QList<QUrl>& files);
    /** The selection or the caret moved, or the text was replaced. */
    void selectionChanged();
    /**
     * Text that came as Latin-1 took a character Latin-1 cannot hold, so
     * text() is now UTF-8; saveToFile() writes Latin-1 again should every
     * character fit by then.
     */
    void encodingChanged();
    /** isModified() changed. */
    void modificationChanged(bool modified);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    using Pos = TextStore::Pos;
    enum class Unit { Character, Word, Line };

    static void installAccessibility();
    std::string toStore(const QString& text);
    QString textOf(Pos from, Pos to) const;
    void edit(Pos from, Pos to, const QString& text, bool typing);
    void editBytes(Pos from, Pos to, std::string bytes, bool typing);
    void afterEdit(Pos from, Pos removed, Pos inserted);
    void select(Pos anchor, Pos caret, bool keepX = false);
    void announce(bool force);
    // What screen readers are told of an edit; the removed text is read before it goes.
    QString textForReaders(Pos from, Pos to) const;
    void tellReaders(Pos from, Pos removed, Pos inserted, const QString& removedText);
    void replay(const TextStore::Change& next, TextStore::Change (TextStore::*step)());
    void showNewText();
    void tellModified(bool before);
    void paintNuls(QPainter& painter, const PaneLayout::Row& row, QPointF offset);
    void clearDropCaret();
    QRect charRect(Pos p);
    void offerSelection();
    Pos charAt(QPoint point);

    Pos selFrom() const { return std::min(anchor_, caret_); }
    Pos selTo() const { return std::max(anchor_, caret_); }
    Pos nextChar(Pos p) const;
    Pos previousChar(Pos p) const;
    Pos nextWord(Pos p) const;
    Pos previousWord(Pos p) const;
    std::pair<Pos, Pos> unitAround(Pos p, Unit unit) const;
    Pos verticalMove(Pos from, int rows);
    std::optional<int> rowIndexOf(Pos p);

    int visibleRows() const;
    Pos positionAt(QPoint point);
    QRect caretRect();
    void scrollRows(int rows);
    void setTop(Pos top);
    void ensureCaretVisible();
    void updateScrollBar();
    void onScrollAction(int action);
    void onScrollValue(int value);
    void restartBlink();

    TextStore store_;
    mutable PaneLayout layout_ {store_};
    bool tabChangesFocus_ = false;
    bool switched_ = false;   // the last edit turned the text to UTF-8

    Pos anchor_ = 0;
    Pos caret_ = 0;
    Pos top_ = 0;          // the start of the first row shown
    Pos maxTop_ = 0;       // the top that shows the last page full
    qreal wantedX_ = -1;   // where up and down aim, kept over short lines
    Pos lastAnchor_ = -1;
    Pos lastCaret_ = -1;

    Unit dragUnit_ = Unit::Character;
    Pos dragOrigin_ = 0;
    bool selecting_ = false;
    bool maybeDrag_ = false;
    QPoint pressAt_;
    QPoint doubleAt_;
    int wheelDelta_ = 0;
    QBasicTimer tripleClick_;
    QBasicTimer autoScroll_;
    QBasicTimer blink_;
    bool caretOn_ = true;
    bool settingScroll_ = false;
    Pos dropCaret_ = -1;
    QString preedit_;
};
