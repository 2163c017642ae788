#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QTextBlock;
class QTextCursor;
class TPaneEdit;

/**
 * One of the window's two plain-text panes.
 *
 * The pane's text is a sequence of lines whose breaks read as CR LF; a
 * position counts characters from 0, a line break counting as two, so a
 * position found by searching text() can be used directly as a selection
 * start. Bytes go in and out in the pane's encoding: UTF-8 when the loaded
 * bytes were valid UTF-8, Latin-1 (one byte, one character) otherwise, so a
 * file loaded and saved unedited comes back byte for byte. A character typed
 * or pasted that Latin-1 cannot hold turns the pane to UTF-8. Positions count
 * UTF-16 units, as Qt does: a character beyond U+FFFF counts two. NUL bytes
 * are kept as characters. The clipboard gets plain text with "\n" breaks; a
 * paste takes CR LF, CR or LF.
 *
 *     pane->setText("<p>\r\nhi\r\n");
 *     pane->lineCount();           // 2
 *     pane->findText("hi", 0, -1); // 5
 */
class TTextPane : public QWidget {
    Q_OBJECT

public:
    enum class Encoding { Latin1, Utf8 };

    explicit TTextPane(QWidget* parent = nullptr);

    /** The whole text as bytes in the pane's encoding, breaks as CR LF, no byte-order mark. */
    std::string text() const;
    /**
     * Replaces the whole text. Without `encoding` the bytes are taken as UTF-8
     * when valid and as Latin-1 otherwise (an explicit UTF-8 turns invalid
     * bytes into U+FFFD). CR LF, a lone CR and a lone LF all end a line.
     */
    void setText(std::string_view bytes, std::optional<Encoding> encoding = {});
    Encoding encoding() const;

    /** The number of positions in the text: the length of text() in characters. */
    int length() const;

    /** Lines, a final empty line not counted: 0 only for an empty pane. */
    int lineCount() const;
    void clear();
    /**
     * Adds a line at the end; every line then ends with CR LF. The bytes are
     * in the pane's encoding; lines appended to an empty pane choose it
     * together, as setText() would. Many calls cost one edit, not one each.
     */
    void appendLine(std::string_view bytes);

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
     * Writes the text, breaks as CR LF, under the rules of quenlow::SafeFile.
     * Throws quenlow::Error("Cannot create file PATH", reason); the file is then untouched.
     */
    void saveToFile(const std::string& path) const;
    void saveToFile(const QString& path) const;

    /** Memory a pane needs per byte of text it shows, at its peak; a load is refused without it. */
    static constexpr std::uint64_t kBytesPerSourceByte = 16;

    int selStart() const;
    int selLength() const;
    /** The selected text as bytes in the pane's encoding, breaks as CR LF. */
    std::string selText() const;
    /** Moves the caret to `position`, collapsing the selection; positions outside the text are clipped. */
    void setSelStart(int position);
    /** Selects `length` characters from the current start, clipped to the text; a negative length selects nothing. */
    void setSelLength(int length);
    /**
     * Replaces the selection, or inserts at the caret when nothing is
     * selected; bytes in the pane's encoding (in a UTF-8 pane, bytes that are
     * not UTF-8 are read as Latin-1).
     */
    void replaceSelection(std::string_view bytes);

    /**
     * The position of the first match of `what` in [start, start + length)
     * of the text (length -1: to the end), not case-sensitive; -1 if none.
     */
    int findText(const QString& what, int start, int length) const;
    /** The pane position of byte `offset` of text(): inside a character, that character's; past the end, length(). */
    int positionOfByte(std::size_t offset) const;
    /**
     * The byte offset in `text`, this pane's text(), of pane position
     * `position` (clipped to the text): the inverse of positionOfByte(),
     * in one pass over the bytes.
     */
    std::size_t byteOfPosition(std::string_view text, int position) const;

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

    /** The editing widget inside, for focus, menus and tests. */
    QPlainTextEdit* editor() const;

signals:
    /** The selection or the caret moved, or the text was replaced. */
    void selectionChanged();
    /**
     * Text that came as Latin-1 took a character Latin-1 cannot hold, so
     * text() is now UTF-8; saveToFile() writes Latin-1 again should every
     * character fit by then.
     */
    void encodingChanged();

private:
    friend class TPaneEdit;

    // A marked block of the document does not start a line of the pane's text.
    struct Mark {
        int block;
        int kind;
    };

    QString decodeForInsert(std::string_view bytes) const;
    void setDecoded(const QString& text);
    void insertPlain(QTextCursor& cursor, QStringView text);
    void fixKinds(const QTextBlock& first, const std::vector<int>& kinds);
    void visitRange(int from, int to, const std::function<void(QStringView)>& run,
                    const std::function<void(int)>& boundary) const;
    QString paneString(int from, int to, QStringView lineBreak) const;
    std::string paneBytes(int from, int to) const;

    void flushPending() const;
    const std::vector<Mark>& marks() const;
    int adjustBefore(int blockNumber) const;
    int paneStartOf(const QTextBlock& block) const;
    int toPane(int docPosition) const;
    int toDocument(int panePosition) const;

    void onContentsChange(int position, int removed, int added);
    void onCursorMoved();
    void announce(bool force);

    TPaneEdit* edit_ = nullptr;
    Encoding encoding_ = Encoding::Utf8;
    bool bom_ = false;
    bool latin1Text_ = false;   // the text came as Latin-1
    bool busy_ = false;
    bool loading_ = false;
    bool anyMarks_ = false;

    mutable std::string pending_;
    mutable bool pendingFresh_ = false;
    mutable std::vector<Mark> marks_;
    mutable std::vector<int> adjust_;
    mutable bool marksValid_ = false;
    mutable int marksBlockCount_ = -1;
    mutable int marksCharCount_ = -1;

    int lastAnchor_ = -1;
    int lastPosition_ = -1;
};
