#include "TextPane.h"

#include "DemoPage.h"
#include "Error.h"
#include "FileIO.h"
#include "SourceText.h"

#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The document keeps each line of the text as one block, except that a long
// line is held as several blocks: laying out one block costs time that grows
// faster than its length, so a line of megabytes would stall every keystroke.
// A block's kind, stored in its block format so that undo restores it, says
// what stands between it and the block before:
//   kLine      a line break, "\r\n" in the text (2 positions);
//   kJoin      nothing, the block continues the line (0 positions);
//   any other  that character itself (1 position): a character the document
//              cannot hold inside a block (U+2029, U+FDD0, U+FDD1).
constexpr int kKindProperty = QTextFormat::UserProperty + 0x5150;
constexpr int kLine = 0;
constexpr int kJoin = 1;

// A line longer than kMaxBlock is cut into blocks of kMinBlock to kMaxBlock
// characters, after a space when there is one, so that most cuts fall where
// the line would wrap anyway.
constexpr qsizetype kMinBlock = 2048;
constexpr qsizetype kMaxBlock = 4096;

// Ranges longer than this are read from one copy of the whole document.
constexpr int kRawReadFrom = 65536;

int adjustOf(int kind)
{
    return kind == kJoin ? 2 : 1;
}

bool isBlockSeparator(char16_t c)
{
    return c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

int kindOf(const QTextBlock& block)
{
    if (block.blockNumber() <= 0)
        return kLine;
    return block.blockFormat().intProperty(kKindProperty);
}

void setKind(const QTextBlock& block, int kind)
{
    QTextBlockFormat format = block.blockFormat();
    if (kind == kLine)
        format.clearProperty(kKindProperty);
    else
        format.setProperty(kKindProperty, kind);
    QTextCursor(block).setBlockFormat(format);
}

// UTF-8 text as Latin-1, when every character fits: lead bytes from C4 up
// start characters beyond U+00FF.
std::optional<std::string> latin1Of(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            out += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view s)
{
    quenlow::Utf8Probe probe;
    probe.feed(s);
    return probe.valid();
}

// QStringView::indexOf without case, several times faster on long texts: most
// characters are told apart from the needle's first by two comparisons.
qsizetype findNoCase(QStringView hay, QStringView what)
{
    const char16_t first = what[0].unicode();
    if (QChar::isSurrogate(first))
        return hay.indexOf(what, 0, Qt::CaseInsensitive);
    const QChar folded = QChar(first).toCaseFolded();
    const char16_t lower = folded.toLower().unicode();
    const char16_t upper = folded.toUpper().unicode();
    const qsizetype last = hay.size() - what.size();
    const char16_t* h = hay.utf16();
    for (qsizetype i = 0; i <= last; ++i) {
        const char16_t c = h[i];
        if (c != lower && c != upper && (c < 0x80 || QChar(c).toCaseFolded() != folded))
            continue;
        if (hay.mid(i, what.size()).compare(what, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString decode(std::string_view bytes, TTextPane::Encoding encoding)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    return encoding == TTextPane::Encoding::Utf8 ? QString::fromUtf8(bytes.data(), size)
                                                 : QString::fromLatin1(bytes.data(), size);
}

// The document's form of a text: every block boundary as "\n", and the kind of
// the block each boundary starts.
struct Prepared {
    QString doc;
    std::vector<int> kinds;
    bool marked = false;
    // The text is its own document form: every line short, every break one
    // the document reads as a block boundary ("\r\n", "\r", "\n").
    bool asIs = false;
};

void appendLinePiece(Prepared& out, QStringView line)
{
    while (line.size() > kMaxBlock) {
        qsizetype cut = kMaxBlock;
        for (qsizetype i = kMaxBlock; i > kMinBlock; --i) {
            const char16_t c = line[i - 1].unicode();
            if (c == u' ' || c == u'\t') {
                cut = i;
                break;
            }
        }
        if (line[cut].isLowSurrogate() && line[cut - 1].isHighSurrogate())
            --cut;
        out.doc.append(line.left(cut));
        out.doc.append(u'\n');
        out.kinds.push_back(kJoin);
        out.marked = true;
        line = line.mid(cut);
    }
    out.doc.append(line);
}

Prepared prepare(QStringView text)
{
    Prepared out;
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    bool asIs = true;
    for (qsizetype i = 0; i < size && asIs; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\r') {
            if (i - lineStart > kMaxBlock)
                asIs = false;
            if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
                ++i;
            out.kinds.push_back(kLine);
            lineStart = i + 1;
        } else if (isBlockSeparator(c)) {
            asIs = false;
        }
    }
    if (asIs && size - lineStart <= kMaxBlock) {
        out.asIs = true;
        return out;
    }
    out.kinds.clear();
    out.doc.reserve(text.size());
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n' && !isBlockSeparator(c))
            continue;
        appendLinePiece(out, text.mid(start, i - start));
        out.doc.append(u'\n');
        if (isBlockSeparator(c)) {
            out.kinds.push_back(c);
            out.marked = true;
        } else {
            out.kinds.push_back(kLine);
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
        }
        start = i + 1;
    }
    appendLinePiece(out, text.mid(start));
    return out;
}

} // namespace

// The editor: plain text in and out of the clipboard, and keys that must not
// see the joins of a long line.
class TPaneEdit : public QPlainTextEdit {
public:
    explicit TPaneEdit(TTextPane* pane) : QPlainTextEdit(pane), pane_(pane) {}

protected:
    QMimeData* createMimeDataFromSelection() const override
    {
        pane_->flushPending();
        const QTextCursor c = textCursor();
        auto* mime = new QMimeData;
        mime->setText(pane_->paneString(c.selectionStart(), c.selectionEnd(), u"\n"));
        return mime;
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        if (isReadOnly() || !source->hasText())
            return;
        pane_->flushPending();
        QTextCursor c = textCursor();
        pane_->insertPlain(c, source->text());
        setTextCursor(c);
        ensureCursorVisible();
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        // Tab types a tab here; Ctrl+Tab, Ctrl+Shift+Tab and Shift+Tab still
        // leave the pane, as in Qt's own editors.
        const bool backtab = e->key() == Qt::Key_Backtab;
        const bool tab = e->key() == Qt::Key_Tab;
        if (backtab || (tab && (e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))) {
            QWidget::focusNextPrevChild(!(backtab || (e->modifiers() & Qt::ShiftModifier)));
            e->accept();
            return;
        }
        pane_->flushPending();
        if (isReadOnly()) {
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        QTextCursor c = textCursor();
        if (e == QKeySequence::InsertParagraphSeparator || e == QKeySequence::InsertLineSeparator) {
            // A break typed is a real break, whatever kind of block it splits.
            c.beginEditBlock();
            c.removeSelectedText();
            QTextBlockFormat format = c.blockFormat();
            format.clearProperty(kKindProperty);
            c.insertBlock(format);
            c.endEditBlock();
            setTextCursor(c);
            ensureCursorVisible();
            e->accept();
            return;
        }
        if (!c.hasSelection()) {
            // At a join the caret has two places; step over the join so the
            // key deletes a character of the text, not the join.
            const bool back = e->key() == Qt::Key_Backspace || e == QKeySequence::DeleteStartOfWord;
            const bool forward = e == QKeySequence::Delete || e == QKeySequence::DeleteEndOfWord;
            if (back && c.atBlockStart() && kindOf(c.block()) == kJoin) {
                c.movePosition(QTextCursor::PreviousCharacter);
                setTextCursor(c);
            } else if (forward && c.atBlockEnd() && kindOf(c.block().next()) == kJoin) {
                c.movePosition(QTextCursor::NextCharacter);
                setTextCursor(c);
            }
        }
        QPlainTextEdit::keyPressEvent(e);
    }

private:
    TTextPane* pane_;
};

TTextPane::TTextPane(QWidget* parent) : QWidget(parent), edit_(new TPaneEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    setFocusProxy(edit_);

    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The vertical bar stays "as needed": always on, it made the first edit of
    // a big text lay the whole document out again.
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    
    connect(edit_->document(), &QTextDocument::contentsChange, this, &TTextPane::onContentsChange);
    connect(edit_, &QPlainTextEdit::selectionChanged, this, &TTextPane::onCursorMoved);
    connect(edit_, &QPlainTextEdit::cursorPositionChanged, this, &TTextPane::onCursorMoved);
}

std::string TTextPane::text() const
{
    flushPending();
    const QTextDocument* doc = edit_->document();
    return paneBytes(0, doc->characterCount() - 1);
}

void TTextPane::setText(std::string_view bytes, std::optional<Encoding> encoding)
{
    pending_.clear();
    encoding_ = encoding ? *encoding : isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Latin1;
    latin1Text_ = encoding_ == Encoding::Latin1;
    setDecoded(decode(bytes, encoding_));
}

TTextPane::Encoding TTextPane::encoding() const
{
    flushPending();
    return encoding_;
}

int TTextPane::length() const
{
    flushPending();
    return toPane(edit_->document()->characterCount() - 1);
}

int TTextPane::lineCount() const
{
    flushPending();
    const QTextDocument* doc = edit_->document();
    int count = doc->blockCount() - static_cast<int>(marks().size());
    const QTextBlock last = doc->lastBlock();
    if (last.length() == 1 && kindOf(last) == kLine)
        --count;
    return count;
}

void TTextPane::clear()
{
    pending_.clear();
    setDecoded(QString());
}

void TTextPane::appendLine(std::string_view bytes)
{
    // Lines are gathered and put into the document in one go: an edit per
    // line would cost a layout pass per line.
    if (pending_.empty()) {
        const QTextDocument* doc = edit_->document();
        const QTextBlock last = doc->lastBlock();
        pendingFresh_ = doc->isEmpty();
        const bool endsWithBreak = last.length() == 1 && kindOf(last) == kLine;
        if (!pendingFresh_ && !endsWithBreak)
            pending_ = "\r\n";
        QTimer::singleShot(0, this, [this] { flushPending(); });
    }
    pending_.append(bytes);
    pending_.append("\r\n");
}

TTextPane::Loaded TTextPane::loadFromFile(const QString& path)
{
    return loadFromFile(QFile::encodeName(path).toStdString());
}

TTextPane::Loaded TTextPane::loadFromFile(const std::string& path)
{
    std::error_code error;
    const quenlow::fsys::Status file = quenlow::fsys::status(path, error);
    const auto available = quenlow::fsys::memoryAvailable();
    if (!error && file.type == quenlow::fsys::Type::Regular && available
        && file.size > *available / kBytesPerSourceByte) {
        constexpr double mb = 1024.0 * 1024.0;
        throw quenlow::Error("Not enough memory to open file " + path,
                             QString("It needs about %1 MB; %2 MB is free")
                                 .arg(static_cast<double>(file.size) * kBytesPerSourceByte / mb, 0, 'f', 0)
                                 .arg(static_cast<double>(*available) / mb, 0, 'f', 0)
                                 .toStdString());
    }
    std::string bytes = quenlow::readFile(path);
    Loaded loaded;
    const std::string_view head = std::string_view(bytes).substr(0, 4);
    const bool wide = head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") || head == std::string_view("\0\0\xFE\xFF", 4);
    if (wide) {
        // A UTF-16 or UTF-32 file is shown, and saved, as UTF-8 with its mark.
        quenlow::SourceDecoder::Encoding found {};
        bytes = quenlow::decodeSource(bytes, &found, &loaded.nulAt);
        loaded.decodedFrom = std::string(quenlow::encodingName(found));
        setText(bytes, Encoding::Utf8);
        bom_ = true;
        return loaded;
    }
    if (const auto nul = bytes.find('\0'); nul != std::string::npos)
        loaded.nulAt = nul;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const bool withBom = std::string_view(bytes).substr(0, 3) == bom
                         && isValidUtf8(std::string_view(bytes).substr(3));
    if (withBom)
        bytes.erase(0, bom.size());
    setText(bytes);
    bom_ = withBom;
    return loaded;
}

void TTextPane::saveToFile(const QString& path) const
{
    saveToFile(QFile::encodeName(path).toStdString());
}

void TTextPane::saveToFile(const std::string& path) const
{
    std::string bytes = text();
    if (latin1Text_ && encoding_ == Encoding::Utf8) {
        // Latin-1 text that took a character beyond it, and may have lost it again.
        if (auto latin1 = latin1Of(bytes))
            bytes = std::move(*latin1);
    } else if (bom_ && encoding_ == Encoding::Utf8) {
        bytes.insert(0, "\xEF\xBB\xBF");
    }
    quenlow::writeFileSafely(path, bytes);
}

int TTextPane::selStart() const
{
    flushPending();
    return toPane(edit_->textCursor().selectionStart());
}

int TTextPane::selLength() const
{
    flushPending();
    const QTextCursor c = edit_->textCursor();
    return toPane(c.selectionEnd()) - toPane(c.selectionStart());
}

std::string TTextPane::selText() const
{
    flushPending();
    const QTextCursor c = edit_->textCursor();
    return paneBytes(c.selectionStart(), c.selectionEnd());
}

void TTextPane::setSelStart(int position)
{
    flushPending();
    QTextCursor c = edit_->textCursor();
    c.setPosition(toDocument(position));
    edit_->setTextCursor(c);
}

void TTextPane::setSelLength(int length)
{
    flushPending();
    const int start = selStart();
    const int end = start + std::clamp(length, 0, this->length() - start);
    QTextCursor c = edit_->textCursor();
    c.setPosition(toDocument(start));
    c.setPosition(toDocument(end), QTextCursor::KeepAnchor);
    edit_->setTextCursor(c);
}

void TTextPane::replaceSelection(std::string_view bytes)
{
    flushPending();
    QTextCursor c = edit_->textCursor();
    busy_ = true;
    insertPlain(c, decodeForInsert(bytes));
    edit_->setTextCursor(c);
    busy_ = false;
    announce(true);
}

int TTextPane::findText(const QString& what, int start, int length) const
{
    flushPending();
    const int total = this->length();
    const int from = std::clamp(start, 0, total);
    const int to = length < 0 ? total : from + std::clamp(length, 0, total - from);
    if (what.isEmpty() || to - from < what.size())
        return -1;
    // Read from the start of the block holding `from`, and one document
    // character past `to`, so that a range edge inside a CR LF is read whole.
    const QTextDocument* doc = edit_->document();
    const QTextBlock first = doc->findBlock(toDocument(from));
    const int firstStart = paneStartOf(first);
    const int docEnd = std::min(toDocument(to) + 1, doc->characterCount() - 1);
    const QString hay = paneString(first.position(), docEnd, u"\r\n");
    const auto found = findNoCase(QStringView(hay).mid(from - firstStart, to - from), what);
    return found < 0 ? -1 : from + static_cast<int>(found);
}

std::size_t TTextPane::byteOfPosition(std::string_view text, int position) const
{
    if (position <= 0)
        return 0;
    const auto wanted = static_cast<std::size_t>(position);
    if (encoding_ == Encoding::Latin1)
        return std::min(wanted, text.size());
    // Positions count UTF-16 units: one per UTF-8 sequence, two for a four-byte one.
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size() && units < wanted) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        i = std::min(text.size(), i + length);
    }
    return i;
}

int TTextPane::positionOfByte(std::size_t offset) const
{
    flushPending();
    if (encoding_ == Encoding::Latin1)
        return static_cast<int>(std::min<std::size_t>(offset, static_cast<std::size_t>(length())));
    const QString raw = edit_->document()->toRawText();
    const std::vector<Mark>& m = marks();
    auto mark = m.begin();
    int block = 0;
    std::size_t bytes = 0;
    int position = 0;
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = raw[i].unicode();
        std::size_t size = 3;
        int units = 1;
        if (c == QChar::ParagraphSeparator) {
            ++block;
            const int kind = mark != m.end() && mark->block == block ? (mark++)->kind : kLine;
            size = kind == kLine ? 2 : kind == kJoin ? 0 : 3;
            units = kind == kLine ? 2 : kind == kJoin ? 0 : 1;
        } else if (c < 0x80) {
            size = 1;
        } else if (c < 0x800) {
            size = 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && raw[i + 1].isLowSurrogate()) {
            size = 4;
            units = 2;
            ++i;
        }
        if (bytes + size > offset)
            return position;
        bytes += size;
        position += units;
    }
    return position;
}

QColor TTextPane::textColor() const
{
    return edit_->palette().color(QPalette::Text);
}

void TTextPane::setTextColor(const QColor& color)
{
    // The palette colours the whole text at once; a character format would
    // touch every character of the document.
    QPalette palette = edit_->palette();
    if (palette.color(QPalette::Active, QPalette::Text) == color
        && palette.color(QPalette::Inactive, QPalette::Text) == color)
        return;
    palette.setColor(QPalette::Text, color);
    edit_->setPalette(palette);
}

QFont TTextPane::paneFont() const
{
    return edit_->font();
}

void TTextPane::setPaneFont(const QFont& font)
{
    edit_->setFont(font);
}

void TTextPane::cut()
{
    flushPending();
    edit_->cut();
}

void TTextPane::copy()
{
    flushPending();
    edit_->copy();
}

void TTextPane::paste()
{
    flushPending();
    edit_->paste();
}

void TTextPane::deleteSelection()
{
    flushPending();
    QTextCursor c = edit_->textCursor();
    c.removeSelectedText();
    edit_->setTextCursor(c);
}

void TTextPane::selectAll()
{
    flushPending();
    edit_->selectAll();
}

QPlainTextEdit* TTextPane::editor() const
{
    return edit_;
}

QString TTextPane::decodeForInsert(std::string_view bytes) const
{
    // Bytes that are not UTF-8 are still kept as characters, one per byte.
    if (encoding_ == Encoding::Utf8 && isValidUtf8(bytes))
        return decode(bytes, Encoding::Utf8);
    return decode(bytes, Encoding::Latin1);
}

void TTextPane::setDecoded(const QString& text)
{
    const Prepared prepared = prepare(text);
    busy_ = true;
    loading_ = true;
    edit_->setPlainText(prepared.asIs ? text : prepared.doc);
    if (prepared.marked) {
        QTextDocument* doc = edit_->document();
        doc->setUndoRedoEnabled(false);
        QTextCursor c(doc);
        c.beginEditBlock();
        fixKinds(doc->firstBlock(), prepared.kinds);
        c.endEditBlock();
        doc->setUndoRedoEnabled(true);
    }
    anyMarks_ = prepared.marked;
    marksValid_ = false;
    loading_ = false;
    busy_ = false;
    announce(true);
}

void TTextPane::insertPlain(QTextCursor& cursor, QStringView text)
{
    const Prepared prepared = prepare(text);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlock first = cursor.block();
    cursor.insertText(prepared.asIs ? text.toString() : prepared.doc);
    // New blocks copy the kind of the block they split; give each its own.
    fixKinds(first, prepared.kinds);
    cursor.endEditBlock();
    anyMarks_ = anyMarks_ || prepared.marked;
    marksValid_ = false;
}

void TTextPane::fixKinds(const QTextBlock& first, const std::vector<int>& kinds)
{
    QTextBlock b = first.next();
    for (const int kind : kinds) {
        if (!b.isValid())
            break;
        if (kindOf(b) != kind) {
            setKind(b, kind);
            anyMarks_ = true;
        }
        b = b.next();
    }
}

void TTextPane::visitRange(int from, int to, const std::function<void(QStringView)>& run,
                           const std::function<void(int)>& boundary) const
{
    if (to <= from)
        return;
    const QTextDocument* doc = edit_->document();
    const QTextBlock first = doc->findBlock(from);
    if (to - from > kRawReadFrom) {
        // One copy of the whole document beats a copy per block on big ranges.
        const QString raw = doc->toRawText();
        const std::vector<Mark>& m = marks();
        int block = first.blockNumber();
        auto mark = std::upper_bound(m.begin(), m.end(), block,
                                     [](int n, const Mark& k) { return n < k.block; });
        qsizetype start = from;
        for (qsizetype i = raw.indexOf(QChar::ParagraphSeparator, from); i >= 0 && i < to;
             i = raw.indexOf(QChar::ParagraphSeparator, i + 1)) {
            run(QStringView(raw).mid(start, i - start));
            ++block;
            boundary(mark != m.end() && mark->block == block ? (mark++)->kind : kLine);
            start = i + 1;
        }
        run(QStringView(raw).mid(start, to - start));
        return;
    }
    for (QTextBlock b = first; b.isValid() && b.position() < to; b = b.next()) {
        const int begin = b.position();
        const int textEnd = begin + b.length() - 1;
        const int s = std::max(from, begin);
        const int e = std::min(to, textEnd);
        if (e > s)
            run(QStringView(b.text()).mid(s - begin, e - s));
        // The boundary before the next block lies at textEnd.
        if (textEnd >= from && textEnd < to) {
            const QTextBlock next = b.next();
            if (!next.isValid())
                break;
            boundary(kindOf(next));
        }
    }
}

QString TTextPane::paneString(int from, int to, QStringView lineBreak) const
{
    QString out;
    out.reserve(std::max(0, to - from) + 64);
    visitRange(
        from, to, [&](QStringView text) { out.append(text); },
        [&](int kind) {
            if (kind == kLine)
                out.append(lineBreak);
            else if (kind != kJoin)
                out.append(QChar(static_cast<char16_t>(kind)));
        });
    return out;
}

std::string TTextPane::paneBytes(int from, int to) const
{
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max(0, to - from)) + 64);
    const bool utf8 = encoding_ == Encoding::Utf8;
    const auto put = [&](QStringView text) {
        const QByteArray bytes = utf8 ? text.toUtf8() : text.toLatin1();
        out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    visitRange(from, to, put, [&](int kind) {
        if (kind == kLine) {
            out += "\r\n";
        } else if (kind != kJoin) {
            const char16_t c = static_cast<char16_t>(kind);
            put(QStringView(&c, 1));
        }
    });
    return out;
}

void TTextPane::flushPending() const
{
    if (pending_.empty())
        return;
    auto* self = const_cast<TTextPane*>(this);
    const std::string bytes = std::exchange(pending_, std::string());
    if (pendingFresh_ && edit_->document()->isEmpty()) {
        self->setText(bytes);
        return;
    }
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::End);
    self->busy_ = true;
    self->insertPlain(c, decodeForInsert(bytes));
    self->busy_ = false;
    self->announce(true);
}

const std::vector<TTextPane::Mark>& TTextPane::marks() const
{
    const QTextDocument* doc = edit_->document();
    if (marksValid_ && marksBlockCount_ == doc->blockCount()
        && marksCharCount_ == doc->characterCount())
        return marks_;
    marks_.clear();
    adjust_.clear();
    if (anyMarks_) {
        // Most blocks share one format; look each format up once.
        std::vector<std::pair<int, int>> kindOfFormat;
        int total = 0;
        for (QTextBlock b = doc->firstBlock().next(); b.isValid(); b = b.next()) {
            const int index = b.blockFormatIndex();
            int kind = kLine;
            const auto known = std::find_if(kindOfFormat.begin(), kindOfFormat.end(),
                                            [index](const auto& p) { return p.first == index; });
            if (known != kindOfFormat.end()) {
                kind = known->second;
            } else {
                kind = b.blockFormat().intProperty(kKindProperty);
                kindOfFormat.emplace_back(index, kind);
            }
            if (kind != kLine) {
                total += adjustOf(kind);
                marks_.push_back({b.blockNumber(), kind});
                adjust_.push_back(total);
            }
        }
    }
    marksValid_ = true;
    marksBlockCount_ = doc->blockCount();
    marksCharCount_ = doc->characterCount();
    return marks_;
}

int TTextPane::adjustBefore(int blockNumber) const
{
    const std::vector<Mark>& m = marks();
    const auto it = std::upper_bound(m.begin(), m.end(), blockNumber,
                                     [](int n, const Mark& mark) { return n < mark.block; });
    const auto count = it - m.begin();
    return count == 0 ? 0 : adjust_[static_cast<std::size_t>(count - 1)];
}

int TTextPane::paneStartOf(const QTextBlock& block) const
{
    // Each boundary is one document character; a line break counts two.
    const int n = block.blockNumber();
    return block.position() + n - adjustBefore(n);
}

int TTextPane::toPane(int docPosition) const
{
    const QTextBlock block = edit_->document()->findBlock(docPosition);
    if (!block.isValid())
        return 0;
    return paneStartOf(block) + (docPosition - block.position());
}

int TTextPane::toDocument(int panePosition) const
{
    const QTextDocument* doc = edit_->document();
    const int p = std::clamp(panePosition, 0, toPane(doc->characterCount() - 1));
    int lo = 0;
    int hi = doc->blockCount() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (paneStartOf(doc->findBlockByNumber(mid)) <= p)
            lo = mid;
        else
            hi = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(lo);
    // A position inside a CR LF falls back to the end of the line.
    return block.position() + std::min(p - paneStartOf(block), block.length() - 1);
}

void TTextPane::onContentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    marksValid_ = false;
    if (loading_ || encoding_ != Encoding::Latin1)
        return;
    // A character Latin-1 cannot hold makes the pane UTF-8 rather than be lost.
    const QTextDocument* doc = edit_->document();
    const int end = position + added;
    for (QTextBlock b = doc->findBlock(position); b.isValid() && b.position() <= end; b = b.next()) {
        const QString t = b.text();
        if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() > 0xFF; })) {
            encoding_ = Encoding::Utf8;
            emit encodingChanged();
            return;
        }
    }
}

void TTextPane::onCursorMoved()
{
    announce(false);
}

void TTextPane::announce(bool force)
{
    if (busy_)
        return;
    // Compared as pane positions: stepping over a join moves the document
    // cursor but not the pane's caret.
    const QTextCursor c = edit_->textCursor();
    const int anchor = toPane(c.anchor());
    const int position = toPane(c.position());
    if (!force && anchor == lastAnchor_ && position == lastPosition_)
        return;
    lastAnchor_ = anchor;
    lastPosition_ = position;
    emit selectionChanged();
}
