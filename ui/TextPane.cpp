/*
 * Holds the pane's text as UTF-8 or Latin-1 bytes in store_. Positions are in the store's units,
 * where a line break counts as two. Text comes in through setText, takeText or loadFromFile:
 * prepareText or prepareFile builds a Prepared, and adopt() moves its store into store_.
 * showNewText() then resets the layout, caret and scroll bar and tells screen readers. Searches
 * decode windows of the text through textOf(). Saving writes the store a piece at a time through a
 * SafeFile, optionally back as Latin-1 or with a byte-order mark.
 */
#include "TextPane.h"

#include "quenlow/DemoPage.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/SourceText.h"
#include "quenlow/System.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// Whether valid UTF-8 holds only characters Latin-1 has: lead bytes from C4
// up start characters beyond U+00FF.
bool fitsLatin1(std::string_view utf8)
{
    // For example, "é" is C3 A9, which fits, while U+0100 is C4 80 and does not.
    return std::all_of(utf8.begin(), utf8.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0xC4;
    });
}

// Valid UTF-8 that fitsLatin1(), as Latin-1.
std::string latin1Of(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    // A lead byte C2 or C3 is joined with the byte after it. For example, C3 A9 gives (0x03 << 6)
    // | 0x29 = 0xE9, which is "é". Bytes below C2 are copied as they are.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC2 && i + 1 < utf8.size())
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool isValidUtf8(std::string_view s)
{
    quenlow::Utf8Probe probe;
    probe.feed(s);
    return probe.valid();
}

// Every line break, CR LF, CR or LF, as `lineBreak`.
std::string withBreaks(std::string&& bytes, std::string_view lineBreak)
{
    // Text without any CR or LF is returned without being copied.
    if (bytes.find_first_of("\r\n") == std::string::npos)
        return std::move(bytes);
    std::string out;
    // The extra sixteenth of room is for breaks that grow, such as LF becoming CR LF.
    out.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out += lineBreak;
            // A CR directly followed by LF is one break, so it is written once.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string utf8OfLatin1(std::string_view bytes)
{
    // Each byte becomes the character with the same code, written out as UTF-8. For example, byte
    // E9 becomes C3 A9.
    const QByteArray utf8 = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// QStringView::indexOf without case, several times faster on long texts: most
// characters are told apart from the needle's first by two comparisons.
qsizetype findNoCase(QStringView hay, QStringView what)
{
    // The needle must not be empty; the callers return before this when it is. A first unit that
    // is a surrogate falls back to Qt's own search.
    const char16_t first = what[0].unicode();
    if (QChar::isSurrogate(first))
        return hay.indexOf(what, 0, Qt::CaseInsensitive);
    const QChar folded = QChar(first).toCaseFolded();
    const char16_t lower = folded.toLower().unicode();
    const char16_t upper = folded.toUpper().unicode();
    // When the needle is longer than the haystack, `last` is negative, the loop never runs and the
    // result is -1.
    const qsizetype last = hay.size() - what.size();
    const char16_t* h = hay.utf16();
    for (qsizetype i = 0; i <= last; ++i) {
        const char16_t c = h[i];
        // A unit that equals neither case of the folded first character is skipped outright if it
        // is ASCII. Otherwise it is skipped only when its own case fold differs too.
        if (c != lower && c != upper && (c < 0x80 || QChar(c).toCaseFolded() != folded))
            continue;
        // A candidate passing the cheap test is confirmed by a full case-insensitive comparison at
        // that place.
        if (hay.mid(i, what.size()).compare(what, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// findNoCase from the end: the last match starting at or before `last`.
qsizetype lastNoCase(QStringView hay, QStringView what, qsizetype last)
{
    const char16_t first = what[0].unicode();
    if (QChar::isSurrogate(first))
        return hay.lastIndexOf(what, last, Qt::CaseInsensitive);
    const QChar folded = QChar(first).toCaseFolded();
    const char16_t lower = folded.toLower().unicode();
    const char16_t upper = folded.toUpper().unicode();
    const char16_t* h = hay.utf16();
    // Starts at the later of the allowed starts, capped so the needle fits, and walks back to 0.
    for (qsizetype i = std::min(last, hay.size() - what.size()); i >= 0; --i) {
        const char16_t c = h[i];
        if (c != lower && c != upper && (c < 0x80 || QChar(c).toCaseFolded() != folded))
            continue;
        if (hay.mid(i, what.size()).compare(what, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A busy cursor while a big text is read, stored or written.
class BusyCursor {
public:
    // The cursor is set only for 8 MiB (8 << 20 bytes) or more, and only on the application's main
    // thread, where the override cursor is used. The destructor restores it only when it was set,
    // so each set is paired with one restore.
    explicit BusyCursor(std::size_t bytes)
        : on_(bytes >= kBusyFrom && QThread::currentThread() == QCoreApplication::instance()->thread())
    {
        if (on_)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (on_)
            QApplication::restoreOverrideCursor();
    }
    // Copying is deleted so that one set cursor is never restored twice.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    static constexpr std::size_t kBusyFrom = 8 << 20;
    bool on_;
};

} // namespace

TTextPane::TTextPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    installAccessibility();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    // Drops are taken where they land, in the viewport's own coordinates.
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The layout measures rows with the widget's font from the start.
    layout_.setFont(font());
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TTextPane::onScrollAction);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TTextPane::onScrollValue);
    updateScrollBar();
}

std::string TTextPane::text() const
{
    const BusyCursor busy(store_.byteSize());
    return store_.ownBytes(0, store_.length());
}

std::string_view TTextPane::textView()
{
    return store_.whole();
}

void TTextPane::forEachPiece(const std::function<void(std::string_view)>& run) const
{
    store_.visit(0, store_.length(), run);
}

TTextPane::Snapshot TTextPane::snapshot()
{
    return {store_.shared(), encoding()};
}

// Walks the bytes, counting units the way the store does. For example, in UTF-8 "a\r\nb", position
// 3: "a" leaves 2, CR LF takes 2 units and 2 bytes, and the result is byte 3. Position 2 stops
// before the break, at byte 1, because a break cannot be split.
std::size_t TTextPane::byteOfPosition(std::string_view text, int position, Encoding encoding)
{
    // As the store counts: a break two units whatever its bytes, a character beyond U+FFFF two.
    std::size_t i = 0;
    Pos want = position;
    const bool latin1 = encoding == Encoding::Latin1;
    while (i < text.size() && want > 0) {
        const auto b = static_cast<unsigned char>(text[i]);
        Pos units = 1;
        std::size_t size = 1;
        if (b == '\r' || b == '\n') {
            units = 2;
            size = b == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (!latin1 && b >= 0x80) {
            // A lead byte from F0 up starts a four-byte character beyond U+FFFF, which counts as
            // two units. The inner loop takes in its continuation bytes.
            units = b >= 0xF0 ? 2 : 1;
            while (i + size < text.size() && (static_cast<unsigned char>(text[i + size]) & 0xC0) == 0x80)
                ++size;
        }
        if (want < units)
            break;
        want -= units;
        i += size;
    }
    return i;
}

void TTextPane::setText(std::string_view bytes, std::optional<Encoding> encoding)
{
    takeText(std::string(bytes), encoding);
}

void TTextPane::takeText(std::string&& bytes, std::optional<Encoding> encoding)
{
    const BusyCursor busy(bytes.size());
    adopt(prepareText(std::move(bytes), encoding));
}

TTextPane::Prepared TTextPane::prepareText(std::string&& bytes, std::optional<Encoding> encoding)
{
    // Without a given encoding, the text is read as UTF-8 when it is valid UTF-8 and as Latin-1
    // otherwise.
    const Encoding chosen = encoding ? *encoding : isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Latin1;
    if (encoding == Encoding::Utf8 && !isValidUtf8(bytes)) {
        // Invalid bytes forced into UTF-8 are decoded and encoded again, which puts U+FFFD in
        // place of bad sequences, so the store then holds valid UTF-8.
        const QByteArray clean = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
        bytes.assign(clean.constData(), static_cast<std::size_t>(clean.size()));
    }
    Prepared prepared;
    prepared.latin1Text_ = chosen == Encoding::Latin1;
    prepared.store_.assign(std::move(bytes), chosen == Encoding::Utf8 ? TextStore::Encoding::Utf8 : TextStore::Encoding::Latin1);
    return prepared;
}

TTextPane::Prepared TTextPane::prepareShared(const Snapshot& snapshot)
{
    Prepared prepared;
    prepared.latin1Text_ = snapshot.encoding == Encoding::Latin1;
    // A snapshot without bytes gives an empty text.
    prepared.store_.assign(snapshot.bytes ? snapshot.bytes : std::make_shared<const std::string>(),
                           snapshot.encoding == Encoding::Utf8 ? TextStore::Encoding::Utf8 : TextStore::Encoding::Latin1);
    return prepared;
}

void TTextPane::adopt(Prepared&& prepared)
{
    TextStore::Origin origin;
    // A Prepared that does not say whether it had a mark keeps the current text's mark setting;
    // prepareFile always says.
    origin.bom = prepared.bom_ ? *prepared.bom_ : store_.origin().bom;
    origin.latin1 = prepared.latin1Text_;
    prepared.store_.setOrigin(origin);
    // The text replaced moves into the history as it is.
    store_.adopt(std::move(prepared.store_));
    showNewText();
}

void TTextPane::showNewText()
{
    layout_.clear();
    // The caret, the selection anchor and the top row all go back to the start of the text.
    anchor_ = caret_ = top_ = 0;
    wantedX_ = -1;
    updateScrollBar();
    viewport()->update();
    // A removed count of -1 makes tellReaders send a value-change event for the whole new text.
    tellReaders(0, -1, -1, {});
    announce(true);
}

bool TTextPane::isModified() const
{
    return store_.modified();
}

void TTextPane::setModified(bool modified)
{
    const bool before = store_.modified();
    store_.setModified(modified);
    tellModified(before);
}

void TTextPane::tellModified(bool before)
{
    // The signal is sent only when the flag actually changed.
    if (store_.modified() != before)
        emit modificationChanged(store_.modified());
}

bool TTextPane::markedUnicode() const
{
    return store_.origin().bom;
}

TTextPane::Encoding TTextPane::encoding() const
{
    return store_.encoding() == TextStore::Encoding::Utf8 ? Encoding::Utf8 : Encoding::Latin1;
}

int TTextPane::length() const
{
    return static_cast<int>(store_.length());
}

int TTextPane::lineCount() const
{
    const Pos end = store_.length();
    // Counts the breaks, plus one for a last line that has text after the final break. "a\nb"
    // gives 2, "a\n" gives 1 and "" gives 0.
    const bool openLast = store_.lineStartAt(end) < end;
    return static_cast<int>(store_.breakCount()) + (openLast ? 1 : 0);
}

void TTextPane::clear()
{
    setText({});
}

TTextPane::Loaded TTextPane::loadFromFile(const QString& path)
{
    return loadFromFile(QFile::encodeName(path).toStdString());
}

TTextPane::Loaded TTextPane::loadFromFile(const std::string& path)
{
    std::error_code error;
    const quenlow::fsys::Status file = quenlow::fsys::status(path, error);
    // When the status cannot be read, the size counts as 0 and no busy cursor is shown.
    const BusyCursor busy(error ? 0 : file.size);
    Prepared prepared = prepareFile(path);
    const Loaded loaded = prepared.loaded;
    adopt(std::move(prepared));
    return loaded;
}

TTextPane::Prepared TTextPane::prepareFile(const std::string& path)
{
    std::error_code error;
    const quenlow::fsys::Status file = quenlow::fsys::status(path, error);
    const auto available = quenlow::sys::memoryAvailable();
    // The file is refused only when its size is known, it is a regular file, the free memory is
    // known, and the file is larger than that memory divided by kBytesPerSourceByte. The message
    // gives both amounts in MB, rounded.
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
    // As the converter reads it: UTF-16 without a mark too.
    const bool unmarked = quenlow::unmarkedUtf16(head) != quenlow::SourceDecoder::Encoding::Bytes;
    // A byte-order mark for UTF-16 or UTF-32, or UTF-16 that the converter recognises without a
    // mark, sends the file through the decoder.
    const bool wide = head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") || head == std::string_view("\0\0\xFE\xFF", 4)
                      || unmarked;
    if (wide) {
        // A UTF-16 or UTF-32 file is shown, and saved, as UTF-8 with its mark.
        quenlow::SourceDecoder::Encoding found {};
        bytes = quenlow::decodeSource(bytes, &found, &loaded.nulAt);
        // The name of the encoding found goes back to the caller, with a note when the file had no
        // mark.
        loaded.decodedFrom = std::string(quenlow::encodingName(found)) + (unmarked ? " without a byte-order mark" : "");
        Prepared prepared = prepareText(std::move(bytes), Encoding::Utf8);
        prepared.bom_ = true;
        prepared.loaded = std::move(loaded);
        return prepared;
    }
    // For a file read as bytes, the first NUL byte's offset is reported.
    if (const auto nul = bytes.find('\0'); nul != std::string::npos)
        loaded.nulAt = nul;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // The UTF-8 mark is stripped only when the rest of the file is valid UTF-8. Otherwise it stays
    // in the text, and prepareText reads the whole file as Latin-1.
    const bool withBom = std::string_view(bytes).substr(0, 3) == bom
                         && isValidUtf8(std::string_view(bytes).substr(3));
    if (withBom)
        bytes.erase(0, bom.size());
    Prepared prepared = prepareText(std::move(bytes));
    prepared.bom_ = withBom;
    prepared.loaded = std::move(loaded);
    return prepared;
}

void TTextPane::saveToFile(const QString& path) const
{
    saveToFile(QFile::encodeName(path).toStdString());
}

void TTextPane::saveToFile(const std::string& path) const
{
    const BusyCursor busy(store_.byteSize());
    // Latin-1 text that took a character beyond it, and may have lost it again.
    const bool latin1Text = store_.origin().latin1;
    // A Latin-1 file whose pane switched to UTF-8 is written back as Latin-1 only if every piece
    // still fits in Latin-1.
    bool asLatin1 = latin1Text && encoding() == Encoding::Utf8;
    if (asLatin1)
        forEachPiece([&asLatin1](std::string_view piece) { asLatin1 = asLatin1 && fitsLatin1(piece); });
    // Written a piece at a time: the text is not held twice, however big.
    quenlow::SafeFile file(path);
    // The mark is written only for UTF-8 text that did not come from Latin-1 and had a mark.
    if (!latin1Text && store_.origin().bom && encoding() == Encoding::Utf8)
        file.write("\xEF\xBB\xBF");
    forEachPiece([&](std::string_view piece) { file.write(asLatin1 ? std::string_view(latin1Of(piece)) : piece); });
    // Nothing written counts until commit() is called.
    file.commit();
}

int TTextPane::selStart() const
{
    return static_cast<int>(selFrom());
}

int TTextPane::selLength() const
{
    return static_cast<int>(selTo() - selFrom());
}

std::string TTextPane::selText() const
{
    return store_.ownBytes(selFrom(), selTo());
}

void TTextPane::setSelStart(int position)
{
    const Pos p = store_.clip(position);
    select(p, p);
}

void TTextPane::setSelLength(int length)
{
    const Pos start = selFrom();
    // The length is clamped to [0, length − start], so a negative length gives an empty selection
    // and one too long stops at the end.
    select(start, store_.clip(start + std::clamp<Pos>(length, 0, store_.length() - start)));
}

void TTextPane::replaceSelection(std::string_view bytes)
{
    // Bytes that are not UTF-8 are still kept as characters, one per byte.
    std::string insert(bytes);
    // Bytes that are not valid UTF-8, put into a UTF-8 pane, are read as Latin-1.
    if (encoding() == Encoding::Utf8 && !isValidUtf8(insert))
        insert = utf8OfLatin1(insert);
    // Every kind of line break in the inserted bytes becomes the store's own line break.
    editBytes(selFrom(), selTo(), withBreaks(std::move(insert), store_.lineBreak()), false);
    announce(true);
}

int TTextPane::findText(const QString& what, int start, int length) const
{
    const Pos total = store_.length();
    const Pos from = std::clamp<Pos>(start, 0, total);
    // A negative length searches to the end of the text.
    const Pos to = length < 0 ? total : from + std::clamp<Pos>(length, 0, total - from);
    // An empty needle, or a range shorter than the needle, finds nothing.
    if (what.isEmpty() || to - from < what.size())
        return -1;
    // A window at a time, each overlapping the one before by the needle's length.
    constexpr Pos kWindow = 1 << 20;
    for (Pos at = from; at < to; at += kWindow) {
        // Each window spans kWindow + n − 1 units, so a match starting in the last positions of
        // one step still fits inside it. With n = 5, the first window is [0, 1048580) and the next
        // begins at 1048576.
        const Pos end = std::min<Pos>(to, at + kWindow + what.size() - 1);
        // Read one unit beyond either edge so that a CR LF cut by it is read whole.
        const Pos readFrom = store_.clip(at);
        const QString hay = textOf(readFrom, std::min(total, end + 1));
        // The view starts at `at` again, skipping as many units as clip moved the read start back.
        const qsizetype skip = at - readFrom;
        const qsizetype span = end - at;
        // A last step too short to hold the needle ends the search.
        if (span < what.size())
            break;
        const auto found = findNoCase(QStringView(hay).mid(skip, span), what);
        if (found >= 0)
            return static_cast<int>(at + found);
        if (end == to)
            break;
    }
    return -1;
}

int TTextPane::find(const QString& what, int from, bool forward, bool matchCase, int limit) const
{
    const Pos total = store_.length();
    const Pos n = what.size();
    const Pos at = std::clamp<Pos>(from, 0, total);
    // Matches lie in [low, high).
    const Pos low = forward ? at : limit < 0 ? 0 : std::clamp<Pos>(limit, 0, at);
    const Pos high = !forward ? at : limit < 0 ? total : std::clamp<Pos>(limit, at, total);
    if (n == 0 || high - low < n)
        return -1;
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The text as read shows every break as CR LF, so a needle may match half of one.
    const auto whole = [&](Pos p) { return store_.clip(p) == p && store_.clip(p + n) == p + n; };
    // Reads [begin, end) one unit beyond either edge, so that a CR LF or a pair cut there is read whole.
    const auto read = [&](Pos begin, Pos end, QString& hay) {
        const Pos readFrom = store_.clip(begin);
        hay = textOf(readFrom, std::min(total, end + 1));
        return QStringView(hay).mid(begin - readFrom, end - begin);
    };
    // A window at a time, each overlapping the one before by the needle's length.
    constexpr Pos kWindow = 1 << 20;
    QString hay;
    if (forward) {
        for (Pos begin = low; begin + n <= high; begin += kWindow) {
            const Pos end = std::min<Pos>(high, begin + kWindow + n - 1);
            const QStringView view = read(begin, end, hay);
            // After a match rejected by whole(), the search goes on from the next unit of the same
            // window.
            for (qsizetype i = 0;; ++i) {
                if (matchCase) {
                    i = view.indexOf(what, i, cs);
                } else {
                    const qsizetype found = findNoCase(view.mid(i), what);
                    i = found < 0 ? -1 : i + found;
                }
                if (i < 0)
                    break;
                if (whole(begin + i))
                    return static_cast<int>(begin + i);
            }
            if (end == high)
                break;
        }
        return -1;
    }
    // Windows move back from `high`, each overlapping the one after it by n − 1 units. The loop
    // stops once a window has reached `low`.
    for (Pos end = high; end - n >= low; end -= kWindow) {
        const Pos begin = std::max<Pos>(low, end - kWindow - n + 1);
        const QStringView view = read(begin, end, hay);
        // Looks for the last match starting at or before i. After a rejected match, the next
        // search starts one unit before it.
        for (qsizetype i = view.size() - n; i >= 0; --i) {
            i = matchCase ? view.lastIndexOf(what, i, cs) : lastNoCase(view, what, i);
            if (i < 0)
                break;
            if (whole(begin + i))
                return static_cast<int>(begin + i);
        }
        if (begin == low)
            break;
    }
    return -1;
}

void TTextPane::goToLine(int line)
{
    setSelStart(static_cast<int>(store_.lineStart(std::clamp(line, 1, std::max(lineCount(), 1)) - 1)));
}

int TTextPane::lineAt(int position) const
{
    // The store counts lines from 0; callers count them from 1.
    return static_cast<int>(store_.lineOf(position)) + 1;
}

std::size_t TTextPane::byteOfPosition(std::string_view text, int position) const
{
    // The store's byte offset is capped at the size of the given text.
    return std::min(store_.byteOf(position), text.size());
}

int TTextPane::positionOfByte(std::size_t offset) const
{
    return static_cast<int>(store_.positionOfByte(offset));
}

QColor TTextPane::textColor() const
{
    return palette().color(QPalette::Text);
}

void TTextPane::setTextColor(const QColor& color)
{
    QPalette colours = palette();
    // When the colour already holds for both the active and inactive groups, setPalette is not
    // called at all.
    if (colours.color(QPalette::Active, QPalette::Text) == color
        && colours.color(QPalette::Inactive, QPalette::Text) == color)
        return;
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
}

QFont TTextPane::paneFont() const
{
    return font();
}

void TTextPane::setPaneFont(const QFont& font)
{
    setFont(font);
}

std::string TTextPane::toStore(const QString& text)
{
    QString t = text;
    // CR LF and lone CR first become LF, so that every break can then be turned into the store's
    // own break.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    const std::string_view lineBreak = store_.lineBreak();
    if (lineBreak != "\n")
        t.replace(QStringLiteral("\n"), QString::fromLatin1(lineBreak.data(), static_cast<qsizetype>(lineBreak.size())));
    // When every character is at most U+00FF, a Latin-1 pane takes the text as Latin-1. Otherwise
    // the whole store is converted to UTF-8 first and switched_ is set.
    if (store_.encoding() == TextStore::Encoding::Latin1) {
        // A character Latin-1 cannot hold makes the pane UTF-8 rather than be lost.
        if (std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() <= 0xFF; })) {
            const QByteArray latin1 = t.toLatin1();
            return std::string(latin1.constData(), static_cast<std::size_t>(latin1.size()));
        }
        store_.latin1ToUtf8();
        switched_ = true;
    }
    const QByteArray utf8 = t.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString TTextPane::textOf(Pos from, Pos to) const
{
    const std::string bytes = store_.bytes(from, to);
    const auto size = static_cast<qsizetype>(bytes.size());
    // The bytes are decoded according to the store's current encoding.
    return encoding() == Encoding::Utf8 ? QString::fromUtf8(bytes.data(), size) : QString::fromLatin1(bytes.data(), size);
}
