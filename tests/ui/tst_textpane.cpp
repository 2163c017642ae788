/*
 * Exercises TTextPane, a text editing widget that keeps a document's own bytes, through
 * data-driven Qt Test slots. Each test builds a pane and fills it with setText, loadFromFile or
 * takeText. It then drives the pane through its API, key and mouse events, drag and drop, the
 * clipboard or the accessibility interface, and compares the result with byte strings or with a
 * plain model edited the same way. Positions are UTF-16 units in which every line break counts two
 * whatever its bytes, while text() and files hold the raw bytes, so many rows check the mapping
 * between the two.
 */
#include "TextPane.h"

#include "quenlow/Error.h"

#include <QAccessible>
#include <QScopeGuard>
#include <QScrollBar>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <fstream>
#include <future>
#include <random>
#include <string>

using namespace std::string_literals;

// Registers std::string with Qt's meta-type system so that QTest::addColumn and QFETCH can carry
// raw byte strings, embedded NULs included; the next line does the same for the pane's encoding
// enum.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(TTextPane::Encoding)

namespace {

// Builds the array from pointer and size rather than from a C string, so NUL bytes inside s
// survive the comparison.
QByteArray bytesOf(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string readAll(const QString& path)
{
    QFile f(path);
    // Returns a marker text instead of failing outright when the file cannot be opened, so a
    // comparison against the expected contents fails instead.
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

void writeAll(const QString& path, const std::string& bytes)
{
    QFile f(path);
    // QVERIFY only returns from this void helper, so a failed open is recorded as a failure here
    // while the caller carries on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytesOf(bytes));
}

std::string allBytes()
{
    // Every byte value from 1 to 255 except CR and LF, 253 bytes in all, so the text has no line
    // break and no NUL; the rows that use it expect the pane to read it as Latin-1 and give the
    // same bytes back.
    std::string s;
    for (int i = 1; i < 256; ++i)
        if (i != '\r' && i != '\n')
            s += static_cast<char>(i);
    return s;
}

// A line long enough to be held as several blocks, of letters that do not
// repeat, so that a wrong offset shows in the text.
std::string longLine(std::size_t size)
{
    std::string s;
    s.reserve(size);
    // A fixed seed makes each call with the same size return the same string, which tests rely on
    // when they build the expected text by calling longLine again.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step in 32-bit unsigned arithmetic, which wraps on overflow by
        // definition; bits 16 and up pick a letter from 'a' to 'z'.
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 where there is none.
std::uint64_t statusBytes(const std::string& key)
{
    // Where the file cannot be opened, the loop reads nothing and the function returns 0, which
    // newTextKeepsHistoryOnce takes as its cue to skip.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":"))
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Types characters QTest::keyClicks cannot spell.
void type(QWidget* widget, const QString& text)
{
    // Key code 0 with the character as event text, so the pane receives the character only through
    // the event's text; a release follows to complete the keystroke.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

} // namespace

// Qt Test calls each foo_data slot before foo and runs foo once for each row that slot adds.
class TestTextPane : public QObject {
    Q_OBJECT

private slots:
    void textRoundTrip_data();
    void textRoundTrip();
    void explicitEncoding();
    void counts_data();
    void counts();
    void manyLines();

    void selection_data();
    void selection();
    void replaceSelection_data();
    void replaceSelection();
    void findText_data();
    void findText();
    void find_data();
    void find();
    void findAcrossWindows_data();
    void findAcrossWindows();
    void goToLine_data();
    void goToLine();
    void positionOfByte_data();
    void positionOfByte();

    void lineBreaksKept_data();
    void lineBreaksKept();
    void loadSaveRoundTrip_data();
    void loadSaveRoundTrip();
    void loadFailureChangesNothing_data();
    void loadFailureChangesNothing();
    void saveFailureLeavesTarget_data();
    void saveFailureLeavesTarget();

    void longLineReadsExact();
    void editsInLongLine_data();
    void editsInLongLine();
    void pasteAndUndoInLongLine();
    void randomEditsMatchModel();
    void keysAndMouseMatchModel();

    void typingOutsideLatin1SwitchesToUtf8();
    void newTextIsOneUndoStep();
    void newTextKeepsHistoryOnce();
    void modifiedFlag_data();
    void modifiedFlag();
    void snapshotStaysAsTaken();
    void nulIsShown();
    void dragLeavingClearsDropCaret();
    void clipboardIsPlainText();
    void selectionChangedOncePerChange();
    void colourAndFont();
    void accessibleText();
    void accessibleEdits();
    void accessibleCharacterPlaces();
    void inputMethodAndDrop();
    void middleClickPastesTheSelection();
};

void TestTextPane::textRoundTrip_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<TTextPane::Encoding>("encoding");

    using E = TTextPane::Encoding;
    // Each row gives input bytes, the bytes text() must return, and the encoding the pane must
    // choose when setText gets no encoding.
    QTest::newRow("empty") << ""s << ""s << E::Utf8;
    QTest::newRow("CR LF") << "a\r\nb\r\n"s << "a\r\nb\r\n"s << E::Utf8;
    QTest::newRow("UTF-8") << "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"s
                           << "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"s << E::Utf8;
    QTest::newRow("no-break space kept") << "a\xC2\xA0" "b"s << "a\xC2\xA0" "b"s << E::Utf8;
    QTest::newRow("paragraph separator kept") << "a\xE2\x80\xA9" "b\r\nc"s
                                              << "a\xE2\x80\xA9" "b\r\nc"s << E::Utf8;
    QTest::newRow("Latin-1") << "caf\xE9\r\n"s << "caf\xE9\r\n"s << E::Latin1;
    QTest::newRow("every Latin-1 byte") << allBytes() << allBytes() << E::Latin1;
    // The overlong, encoded-surrogate and cut-off sequences are not valid UTF-8, so the whole text
    // falls back to Latin-1 and keeps its bytes rather than being repaired.
    QTest::newRow("overlong UTF-8 is Latin-1") << "\xC0\xAF"s << "\xC0\xAF"s << E::Latin1;
    QTest::newRow("encoded surrogate is Latin-1") << "\xED\xA0\x80"s << "\xED\xA0\x80"s << E::Latin1;
    QTest::newRow("cut UTF-8 is Latin-1") << "ab\xC3"s << "ab\xC3"s << E::Latin1;
    // The s suffix keeps embedded NULs; a plain char literal would end at the first one.
    QTest::newRow("NUL") << "a\0b\r\n\0"s << "a\0b\r\n\0"s << E::Utf8;
}

void TestTextPane::textRoundTrip()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    QFETCH(TTextPane::Encoding, encoding);

    TTextPane pane;
    pane.setText(input);
    QCOMPARE(bytesOf(pane.text()), bytesOf(expected));
    QCOMPARE(pane.encoding(), encoding);
    // The length is compared with the decoded QString's size in UTF-16 units, so a character
    // beyond U+FFFF counts two.
    const QString decoded = encoding == TTextPane::Encoding::Utf8 ? QString::fromUtf8(bytesOf(expected))
                                                                  : QString::fromLatin1(bytesOf(expected));
    QCOMPARE(pane.length(), static_cast<int>(decoded.size()));
}

void TestTextPane::explicitEncoding()
{
    TTextPane pane;
    pane.setText("caf\xC3\xA9", TTextPane::Encoding::Latin1);
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    // Forcing Latin-1 on a two-byte UTF-8 sequence gives five one-byte characters, and text()
    // keeps the original bytes.
    QCOMPARE(pane.length(), 5);
    QCOMPARE(bytesOf(pane.text()), QByteArray("caf\xC3\xA9"));

    pane.setText("caf\xE9", TTextPane::Encoding::Utf8);
    // Forcing UTF-8 onto a byte that is not valid UTF-8 does not keep it: it becomes the
    // replacement character U+FFFD, stored as its three UTF-8 bytes.
    QCOMPARE(bytesOf(pane.text()), QByteArray("caf\xEF\xBF\xBD"));
}

void TestTextPane::counts_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("length");

    // A final break closes its line and does not open a new one: "a\r\n" is one line of length 3,
    // and "\r\n\r\n" is two lines.
    QTest::newRow("empty") << ""s << 0 << 0;
    QTest::newRow("one line, no break") << "a"s << 1 << 1;
    QTest::newRow("one line") << "a\r\n"s << 1 << 3;
    QTest::newRow("only a break") << "\r\n"s << 1 << 2;
    QTest::newRow("two lines, no final break") << "a\r\nb"s << 2 << 4;
    QTest::newRow("empty line inside") << "a\r\n\r\nb\r\n"s << 3 << 8;
    QTest::newRow("two breaks") << "\r\n\r\n"s << 2 << 4;
    // Long lines check that counts stay right for a line held as several blocks.
    QTest::newRow("long line") << longLine(20000) + "\r\n" << 1 << 20002;
    QTest::newRow("long line, no final break") << longLine(20000) << 1 << 20000;
}

void TestTextPane::counts()
{
    QFETCH(std::string, input);
    QFETCH(int, lines);
    QFETCH(int, length);

    TTextPane pane;
    pane.setText(input);
    QCOMPARE(pane.lineCount(), lines);
    QCOMPARE(pane.length(), length);
    // clear must leave no text and no lines, whatever was loaded.
    pane.clear();
    QCOMPARE(pane.lineCount(), 0);
    QCOMPARE(pane.text(), ""s);
}

void TestTextPane::manyLines()
{
    // A long line and Latin-1 bytes among short lines.
    TTextPane pane;
    std::string expected;
    const std::string big = longLine(30000);
    for (int i = 0; i < 1000; ++i)
        expected += (i == 500 ? big : "line " + std::to_string(i) + " \xE9") + "\r\n";
    pane.setText(expected);
    QCOMPARE(pane.lineCount(), 1000);
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    QCOMPARE(bytesOf(pane.text()), bytesOf(expected));
    // In Latin-1 each byte is one position and each CR LF two, so positions equal byte offsets and
    // std::string::find gives the expected position of the ten letters from offset 9000 of the
    // long line.
    QCOMPARE(pane.findText(QString::fromStdString(big.substr(9000, 10)), 0, -1),
             static_cast<int>(expected.find(big)) + 9000);
}

void TestTextPane::selection_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("gotStart");
    QTest::addColumn<int>("gotLength");
    QTest::addColumn<std::string>("selected");

    // Positions in "ab\r\ncd\r\nef": a 0, b 1, break 2–3, c 4, d 5, break 6–7, e 8, f 9, end 10.
    const std::string text = "ab\r\ncd\r\nef";
    QTest::newRow("inside a line") << text << 0 << 2 << 0 << 2 << "ab"s;
    QTest::newRow("over a break") << text << 1 << 5 << 1 << 5 << "b\r\ncd"s;
    QTest::newRow("a whole break") << text << 2 << 2 << 2 << 2 << "\r\n"s;
    QTest::newRow("to the end") << text << 8 << 2 << 8 << 2 << "ef"s;
    // Out-of-range values are clamped, not rejected: length 50 from 8 shrinks to the 2 positions
    // left, a start of 99 becomes 10 with nothing selected, a negative start becomes 0 and a
    // negative length 0.
    QTest::newRow("length past the end") << text << 8 << 50 << 8 << 2 << "ef"s;
    QTest::newRow("start past the end") << text << 99 << 3 << 10 << 0 << ""s;
    QTest::newRow("negative start") << text << -1 << 2 << 0 << 2 << "ab"s;
    QTest::newRow("negative length") << text << 4 << -3 << 4 << 0 << ""s;
    QTest::newRow("collapsed") << text << 5 << 0 << 5 << 0 << ""s;
    // Start 3 lies between CR and LF, so it snaps back to the break's start 2 and keeps length 3;
    // the selection is the whole break and "c".
    QTest::newRow("start inside CR LF") << text << 3 << 3 << 2 << 3 << "\r\nc"s;
    // The two-byte and three-byte characters are one position each, so position 1 starts at byte
    // 2.
    QTest::newRow("multi-byte") << "\xC3\xA9\xE2\x82\xAC" "x"s << 1 << 2 << 1 << 2 << "\xE2\x82\xAC" "x"s;
    // The four-byte character takes positions 0 and 1, so position 2 is "x".
    QTest::newRow("non-BMP counts two") << "\xF0\x9F\x98\x80" "x"s << 2 << 1 << 2 << 1 << "x"s;
    QTest::newRow("empty pane") << ""s << 3 << 3 << 0 << 0 << ""s;
}

void TestTextPane::selection()
{
    QFETCH(std::string, input);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, gotStart);
    QFETCH(int, gotLength);
    QFETCH(std::string, selected);

    TTextPane pane;
    pane.setText(input);
    pane.setSelStart(start);
    // setSelStart collapses any selection, so the length is 0 until setSelLength sets it.
    QCOMPARE(pane.selLength(), 0);
    pane.setSelLength(length);
    QCOMPARE(pane.selStart(), gotStart);
    QCOMPARE(pane.selLength(), gotLength);
    QCOMPARE(bytesOf(pane.selText()), bytesOf(selected));
}

void TestTextPane::replaceSelection_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<std::string>("replacement");
    QTest::addColumn<std::string>("expected");

    QTest::newRow("insert at caret") << "abc"s << 1 << 0 << "XY"s << "aXYbc"s;
    // Positions 1 to 4 of "ab\r\ncd" cover "b", the break and "c", so replacing them leaves "a-d".
    QTest::newRow("replace over a break") << "ab\r\ncd"s << 1 << 4 << "-"s << "a-d"s;
    // LF, CR and CR LF in the inserted text all become CR LF, the break that a text without breaks
    // of its own gets (see lineBreaksKept).
    QTest::newRow("insert lines") << "ab"s << 1 << 0 << "1\n2\r3\r\n"s << "a1\r\n2\r\n3\r\nb"s;
    QTest::newRow("at the end") << "ab\r\n"s << 4 << 0 << "c"s << "ab\r\nc"s;
    QTest::newRow("whole text") << "ab\r\ncd"s << 0 << 6 << ""s << ""s;
    QTest::newRow("UTF-8 into UTF-8") << "\xC3\xA9"s << 1 << 0 << "\xE2\x82\xAC"s << "\xC3\xA9\xE2\x82\xAC"s;
    // A byte that is also Latin-1 keeps the text Latin-1, so the inserted byte is stored as it is.
    QTest::newRow("bytes into Latin-1") << "\xE9"s << 1 << 0 << "\xE8"s << "\xE9\xE8"s;
}

void TestTextPane::replaceSelection()
{
    QFETCH(std::string, input);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(std::string, replacement);
    QFETCH(std::string, expected);

    TTextPane pane;
    pane.setText(input);
    pane.setSelStart(start);
    pane.setSelLength(length);
    pane.replaceSelection(replacement);
    QCOMPARE(bytesOf(pane.text()), bytesOf(expected));
    // After a replacement the selection is collapsed to a caret.
    QCOMPARE(pane.selLength(), 0);
}

// findText(what, start, length) searches a range, where length -1 means to the end, ignores case,
// and gives the match's position or -1.
void TestTextPane::findText_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("found");

    // Positions: "<html>" 0–5, break 6–7, "<BODY>" 8–13, break 14–15, "hi" 16–17, break 18–19,
    // "</body>" 20–26, break 27–28, "</html>" 29–35, break 36–37.
    const std::string page = "<html>\r\n<BODY>\r\nhi\r\n</body>\r\n</html>\r\n";
    QTest::newRow("to the end") << page << "<body>" << 0 << -1 << 8;
    QTest::newRow("any case") << page << "</BoDy>" << 0 << -1 << 20;
    QTest::newRow("not found") << page << "<head>" << 0 << -1 << -1;
    // From 10 the "BODY" at 9 is out of reach, so the match is inside "</body>": 20 + 2 = 22.
    QTest::newRow("after start") << page << "body" << 10 << -1 << 22;
    QTest::newRow("range just holds it") << page << "<body>" << 8 << 6 << 8;
    // Start 8 and length 5 end the range at 13, one position short of "<body>", which ends at 14.
    QTest::newRow("range one short") << page << "<body>" << 8 << 5 << -1;
    QTest::newRow("across a break") << page << ">\r\nhi" << 0 << -1 << 13;
    // Unlike find, findText matches half a break: every break reads as "\r\n", so "\n<body" is
    // found at 7, the second half of the first break.
    QTest::newRow("range starts inside CR LF") << page << "\n<body" << 7 << -1 << 7;
    QTest::newRow("start past the end") << page << "html" << 500 << -1 << -1;
    // A range of length 4 from -5 ends before the text begins, so nothing is found.
    QTest::newRow("negative start") << page << "html" << -5 << 4 << -1;
    // An empty needle matches nothing, not every position.
    QTest::newRow("empty needle") << page << "" << 0 << -1 << -1;
    QTest::newRow("after multi-byte") << "\xC3\xA9\xE2\x82\xAC<b>"s << "<B>" << 0 << -1 << 2;
    // Case-blind matching also covers Latin-1 text: the needle QChar 0xC9 is found at the byte
    // 0xE9 at position 1.
    QTest::newRow("Latin-1 any case") << "x\xE9"s << QString(QChar(0xC9)) << 0 << -1 << 1;
}

void TestTextPane::findText()
{
    QFETCH(std::string, input);
    QFETCH(QString, what);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, found);

    TTextPane pane;
    pane.setText(input);
    QCOMPARE(pane.findText(what, start, length), found);
}

// find(what, from, forward, matchCase, limit) gives a position or -1. Going forward it wants a
// match starting at or after from; going backward, one ending at or before from.
void TestTextPane::find_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("found");

    // Every break counts two whatever its bytes, so the three texts share their positions.
    for (const char* lineBreak : {"\r\n", "\n", "\r"}) {
        // Positions in each text: "one" 0–2, break 3–4, "Two" 5–7, break 8–9, "two" 10–12, break
        // 13–14, "end" 15–17.
        const std::string b = lineBreak;
        // Backward from 12, the "two" at 10 would end at 13, past from, so the match is "Two" at
        // 5; from 13 it ends exactly at from and is found. Forward from 6, inside "Two", the
        // search goes on to 10.
        const std::string text = "one" + b + "Two" + b + "two" + b + "end";
        const QString kind = b == "\r\n" ? "CR LF" : b == "\n" ? "LF" : "CR";
        // Forward, limit is the furthest end a match may reach: "Two" ends at 8, so limit 8 finds
        // 5 and limit 7 nothing. Backward, limit is the lowest start allowed, so 10 finds the
        // match at 10 and 11 nothing. A needle holding half a break never matches, while "\r\n"
        // matches any whole break. The row names carry the break kind so that they stay unique.
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(kind + ": " + name)); };
        *row("forward, any case") << text << "TWO" << 0 << true << false << -1 << 5;
        *row("forward, case") << text << "two" << 0 << true << true << -1 << 10;
        *row("forward from inside a match") << text << "two" << 6 << true << false << -1 << 10;
        *row("backward from the end") << text << "two" << 15 << false << false << -1 << 10;
        *row("backward, case") << text << "Two" << 15 << false << true << -1 << 5;
        *row("backward, only before from") << text << "two" << 12 << false << false << -1 << 5;
        *row("backward, match ending at from") << text << "two" << 13 << false << false << -1 << 10;
        *row("backward, case, none") << text << "TWO" << 15 << false << true << -1 << -1;
        *row("across a break") << text << "one\r\ntwo" << 0 << true << false << -1 << 0;
        *row("a whole break") << text << "\r\n" << 4 << true << false << -1 << 8;
        *row("half a break, forward") << text << "\ntwo" << 0 << true << false << -1 << -1;
        *row("half a break, backward") << text << "o\r" << 15 << false << false << -1 << -1;
        *row("limit just holds it") << text << "two" << 0 << true << false << 8 << 5;
        *row("limit one short") << text << "two" << 0 << true << false << 7 << -1;
        *row("backward limit just holds it") << text << "two" << 15 << false << false << 10 << 10;
        *row("backward limit one past") << text << "two" << 15 << false << false << 11 << -1;
    }
    // U+1F600 is four bytes and two units.
    const std::string smiles = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80" "c";
    // Positions in smiles: "a" 0, the first pair 1–2, "b" 3, the second pair 4–5, "c" 6, end 7.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("beyond U+FFFF, forward") << smiles << smile + "c" << 0 << true << true << -1 << 4;
    // From 2, inside the first pair, a forward search passes the pair at 1 and finds the one at 4.
    QTest::newRow("beyond U+FFFF, from inside a pair") << smiles << smile << 2 << true << false << -1 << 4;
    QTest::newRow("beyond U+FFFF, backward") << smiles << smile << 7 << false << false << -1 << 4;
    // Backward from 5, inside the second pair, the pair at 4 would end at 6, so only the pair at 1
    // qualifies.
    QTest::newRow("beyond U+FFFF, backward to inside a pair") << smiles << smile << 5 << false << true << -1 << 1;
    QTest::newRow("beyond U+FFFF, after the pairs") << smiles << "C" << 0 << true << false << -1 << 6;
    // A lone half of a surrogate pair never matches, not even the same half inside a pair.
    QTest::newRow("half a pair") << smiles << QString(smile[1]) << 0 << true << false << -1 << -1;
    QTest::newRow("half a pair, backward") << smiles << QString(smile[0]) << 7 << false << true << -1 << -1;
    // Positions: the accented capital 0, "cole" 1–4, comma 5, space 6, the accented small letter
    // 7, "cole" 8–11, end 12.
    const std::string accents = "\xC3\x89" "cole, \xC3\xA9" "cole";
    // Case folding covers accented letters: ignoring case, the small-letter needle matches the
    // capitalised word at 0; with case, only the word at 7 matches.
    QTest::newRow("accent, any case") << accents << QString::fromUtf8("\xC3\xA9" "COLE") << 0 << true << false << -1 << 0;
    QTest::newRow("accent, case") << accents << QString::fromUtf8("\xC3\xA9" "cole") << 0 << true << true << -1 << 7;
    QTest::newRow("accent, backward, any case") << accents << QString::fromUtf8("\xC3\x89" "cole") << 12 << false << false << -1 << 7;
    QTest::newRow("accent, backward, case") << accents << QString::fromUtf8("\xC3\x89" "cole") << 12 << false << true << -1 << 0;
    // Backward from 4, the nearer of the two 0xE9 bytes, at 3, is the case-blind match.
    QTest::newRow("Latin-1, backward, any case") << "x\xE9y\xE9"s << QString(QChar(0xC9)) << 4 << false << false << -1 << 3;
    // Matches may overlap: in "aaaa", forward from 1 finds 1, and backward from 4 finds the last
    // pair, at 2.
    QTest::newRow("overlapping, forward") << "aaaa"s << "aa" << 1 << true << true << -1 << 1;
    QTest::newRow("overlapping, backward") << "aaaa"s << "aa" << 4 << false << true << -1 << 2;
    // from is clamped: 99 acts as the end, 3, and -5 as 0.
    QTest::newRow("from past the end") << "abc"s << "c" << 99 << false << true << -1 << 2;
    QTest::newRow("from before the start") << "abc"s << "a" << -5 << true << true << -1 << 0;
    QTest::newRow("empty needle") << "abc"s << "" << 0 << true << false << -1 << -1;
    QTest::newRow("empty text") << ""s << "a" << 0 << false << false << -1 << -1;
    QTest::newRow("needle longer than the text") << "ab"s << "abc" << 0 << true << false << -1 << -1;
}

void TestTextPane::find()
{
    QFETCH(std::string, input);
    QFETCH(QString, what);
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(bool, matchCase);
    QFETCH(int, limit);
    QFETCH(int, found);

    TTextPane pane;
    pane.setText(input);
    QCOMPARE(pane.find(what, from, forward, matchCase, limit), found);
}

void TestTextPane::findAcrossWindows_data()
{
    // Where the needle starts: counted in bytes (where chunks are cut) or in units (where the search reads).
    QTest::addColumn<bool>("inBytes");
    QTest::addColumn<int>("at");

    QTest::newRow("at the start") << false << 0;
    // Each at lies a few units or bytes before a boundary, e.g. 32 × 1024 − 4 = 32764 bytes, so
    // the 8-unit needle begins before the boundary and ends after it; -1 puts the needle after all
    // the text.
    QTest::newRow("across the first chunk's end") << true << 32 * 1024 - 4;
    QTest::newRow("across the first window's end") << false << (1 << 20) - 4;
    QTest::newRow("across the second window's end") << false << (2 << 20) - 7;
    QTest::newRow("at the end") << false << -1;
}

void TestTextPane::findAcrossWindows()
{
    QFETCH(bool, inBytes);
    QFETCH(int, at);

    // Lone LFs, two-byte and four-byte characters, so that bytes and units part ways.
    const std::string pattern = "filler \xC3\xA9 line \xF0\x9F\x98\x80 of text\n";
    const QString needle = "Needle#Q";
    // 2 Mi units plus 5000, so the text runs past the second window's end used by the rows.
    const int unitsTotal = (2 << 20) + 5000;
    std::string text;
    int units = 0;
    // Stays -1 until put() runs and then holds the needle's position in units, the value each
    // search must return.
    int placed = -1;
    // Units per byte as the pane counts them: LF 2 like every break, a continuation byte 0, a
    // four-byte lead 2 for its surrogate pair, any other byte 1. The pattern's four-byte character
    // thus adds 2 and its two-byte character 1.
    auto unitsOf = [](unsigned char c) { return c == '\n' ? 2 : (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1; };
    auto put = [&] {
        placed = units;
        text += needle.toStdString();
        units += static_cast<int>(needle.size());
    };
    // i indexes the pattern and advances only when a pattern byte is copied, so the pattern
    // resumes where it left off after padding.
    for (std::size_t i = 0; units < unitsTotal;) {
        // The needle goes in once the count, in bytes or in units as the row asks, lands exactly
        // on at.
        if (placed < 0 && at >= 0 && (inBytes ? static_cast<int>(text.size()) : units) == at) {
            put();
            continue;
        }
        const int left = at - (inBytes ? static_cast<int>(text.size()) : units);
        // Within 8 of at, single 'x's of one byte and one unit close the gap exactly, where a
        // whole pattern character of up to 4 bytes or 2 units could step over at.
        if (placed < 0 && at >= 0 && left < 8) {
            text += 'x';
            ++units;
            continue;
        }
        // A whole character at a time.
        do {
            units += unitsOf(static_cast<unsigned char>(pattern[i]));
            text += pattern[i];
            i = (i + 1) % pattern.size();
        } while ((static_cast<unsigned char>(pattern[i]) & 0xC0) == 0x80);
    }
    // For the "at the end" row the needle follows all the filler and ends the text.
    if (at < 0)
        put();

    TTextPane pane;
    pane.setText(text);
    // The pane's length must agree with the unit count built up alongside the bytes.
    QCOMPARE(pane.length(), units);
    const int n = static_cast<int>(needle.size());
    // other differs from needle only in letter case, so it is found only when case is ignored.
    const QString other = "nEEDLE#q";
    for (const bool forward : {true, false}) {
        // Forward searches start at 0 and backward ones at the end, so each one crosses the window
        // and chunk boundaries on its way to the single match.
        const int from = forward ? 0 : units;
        QCOMPARE(pane.find(needle, from, forward, true), placed);
        QCOMPARE(pane.find(other, from, forward, false), placed);
        QCOMPARE(pane.find(other, from, forward, true), -1);
    }
    // There is only one needle, so a forward search from one past its start finds nothing.
    QCOMPARE(pane.find(needle, placed + 1, true, false), -1);
    // Backward from placed + n the match ends exactly at from and is found; from one less it would
    // end past from, so nothing is found.
    QCOMPARE(pane.find(needle, placed + n, false, true), placed);
    QCOMPARE(pane.find(needle, placed + n - 1, false, false), -1);
    QCOMPARE(pane.findText(other, 0, -1), placed);
}

void TestTextPane::goToLine_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("caret");

    for (const char* lineBreak : {"\r\n", "\n", "\r"}) {
        const std::string b = lineBreak;
        // Positions: "a" 0, break 1–2, "bc" 3–4, break 5–6, the empty line's break 7–8, "d" 9.
        const std::string text = "a" + b + "bc" + b + b + "d";
        const QString kind = b == "\r\n" ? "CR LF" : b == "\n" ? "LF" : "CR";
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(kind + ": " + name)); };
        *row("first line") << text << 1 << 0;
        *row("second line") << text << 2 << 3;
        *row("empty line") << text << 3 << 7;
        *row("last line") << text << 4 << 9;
        *row("past the last") << text << 5 << 9;
        *row("zero") << text << 0 << 0;
        *row("negative") << text << -3 << 0;
        *row("past a final break") << "a" + b + "b" + b << 3 << 3;
    }
    QTest::newRow("beyond U+FFFF") << "\xF0\x9F\x98\x80\n\xF0\x9F\x98\x80\nx"s << 3 << 8;
    QTest::newRow("empty text") << ""s << 1 << 0;
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "line " + std::to_string(i) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
    // "line N" is 5 units and N's digits, and every break two.
    int at = 0;
    for (int i = 0; i < 14999; ++i)
        at += 5 + static_cast<int>(std::to_string(i).size()) + 2;
    QTest::newRow("many chunks") << many << 15000 << at;
}

void TestTextPane::goToLine()
{
    QFETCH(std::string, input);
    QFETCH(int, line);
    QFETCH(int, caret);

    TTextPane pane;
    // The pane is shown and its window exposed before caretRectangle is asked for below.
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText(input);
    pane.goToLine(line);
    QCOMPARE(pane.caretPosition(), caret);
    QCOMPARE(pane.selLength(), 0);
    // lineAt maps the caret back to a line; the expected line is the requested one clamped to
    // 1..lineCount, with at least 1 for an empty text.
    QCOMPARE(pane.lineAt(caret), std::clamp(line, 1, std::max(1, pane.lineCount())));
    QVERIFY(!pane.caretRectangle().isEmpty());
}

void TestTextPane::positionOfByte_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("position");

    // "é" 2 bytes, "€" 3 bytes, U+1F600 4 bytes and two positions.
    const std::string mixed = "\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x98\x80z";
    QTest::newRow("start") << mixed << 0 << 0;
    QTest::newRow("break after two-byte") << mixed << 2 << 1;
    QTest::newRow("after break") << mixed << 4 << 3;
    // Byte 5 lies inside the three-byte character and maps to that character's position, 3; byte
    // 99 is clamped to the end, 7.
    QTest::newRow("inside three-byte") << mixed << 5 << 3;
    QTest::newRow("non-BMP") << mixed << 7 << 4;
    QTest::newRow("after non-BMP") << mixed << 11 << 6;
    QTest::newRow("end") << mixed << 12 << 7;
    QTest::newRow("past the end") << mixed << 99 << 7;
    // The three-byte separator is one position, not a break, so byte 4, the "b", is position 2.
    QTest::newRow("after a paragraph separator") << "a\xE2\x80\xA9" "b"s << 4 << 2;
    QTest::newRow("Latin-1 one to one") << "\xE9\xE8\r\nx"s << 4 << 4;
    std::string longUtf8;
    for (int i = 0; i < 6000; ++i)
        longUtf8 += "\xC3\xA9";
    // 6000 two-byte characters, so byte 12000, the "x", is position 6000.
    QTest::newRow("long line") << longUtf8 + "x" << 12000 << 6000;
}

void TestTextPane::positionOfByte()
{
    QFETCH(std::string, input);
    QFETCH(int, offset);
    QFETCH(int, position);

    TTextPane pane;
    pane.setText(input);
    QCOMPARE(pane.positionOfByte(static_cast<std::size_t>(offset)), position);

    // And back: the first byte of the character at that position.
    const std::string text = pane.text();
    const std::size_t byte = pane.byteOfPosition(text, position);
    // byteOfPosition gives the character's first byte, so it never passes the offset: byte 5,
    // inside the three-byte character, maps to position 3, which gives back byte 4, which maps to
    // 3 again.
    QVERIFY(byte <= std::min(static_cast<std::size_t>(offset), text.size()));
    QCOMPARE(pane.positionOfByte(byte), position);
}

void TestTextPane::lineBreaksKept_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<QList<int>>("lineStarts");
    QTest::addColumn<std::string>("lineBreak");

    // In the LF row: "ab" 0–1, break 2–3, "cd" 4–5, break 6–7, the empty line's break 8–9, "e" 10,
    // hence the starts 0, 4, 8, 10.
    QTest::newRow("LF") << "ab\ncd\n\ne"s << QList<int> {0, 4, 8, 10} << "\n"s;
    QTest::newRow("CR LF") << "ab\r\ncd\r\ne"s << QList<int> {0, 4, 8} << "\r\n"s;
    QTest::newRow("CR") << "ab\rcd\r\re"s << QList<int> {0, 4, 8, 10} << "\r"s;
    // A lone CR followed by CR LF makes two breaks: the two-byte character 0, CR 1–2, CR LF 3–4,
    // "b" 5, LF 6–7, "c" 8. The first break, a CR, is the one Enter will insert.
    QTest::newRow("mixed: the first break is Enter's") << "\xC3\xA9\r\r\nb\nc"s << QList<int> {0, 3, 5, 8} << "\r"s;
    // With no break in the text, Enter inserts CR LF.
    QTest::newRow("none: Enter gives CR LF") << "abc"s << QList<int> {0} << "\r\n"s;
    QTest::newRow("Latin-1 with LF") << "\xE9\n\xE8"s << QList<int> {0, 3} << "\n"s;
}

void TestTextPane::lineBreaksKept()
{
    QFETCH(std::string, input);
    QFETCH(QList<int>, lineStarts);
    QFETCH(std::string, lineBreak);

    TTextPane pane;
    pane.setText(input);
    // Both text() and textView() must give the input's bytes unchanged, whatever its break kinds.
    QCOMPARE(bytesOf(pane.text()), bytesOf(input));
    QCOMPARE(bytesOf(std::string(pane.textView())), bytesOf(input));
    QCOMPARE(pane.lineCount(), static_cast<int>(lineStarts.size()));
    // As characters every break reads "\r\n", so positions found there hold.
    const QString shown = pane.textRange(0, pane.length());
    QCOMPARE(shown.count(u'\n'), lineStarts.size() - 1);
    QCOMPARE(shown.count(u'\r'), lineStarts.size() - 1);
    QCOMPARE(pane.length(), static_cast<int>(shown.size()));
    const std::string text = pane.text();
    for (qsizetype line = 1; line < lineStarts.size(); ++line) {
        const int start = lineStarts[line];
        // The break before each line takes the two positions before its start and matches "\r\n"
        // in findText, whatever its bytes.
        QCOMPARE(pane.findText(QStringLiteral("\r\n"), start - 2, 2), start - 2);
        // The line's start, from its first byte and back, and in a snapshot too.
        const std::size_t byte = pane.byteOfPosition(text, start);
        QCOMPARE(pane.positionOfByte(byte), start);
        QCOMPARE(pane.snapshot().byteOfPosition(start), byte);
        // Both halves of a break map to the break's first byte, for CR LF as for a lone CR or LF.
        QCOMPARE(pane.byteOfPosition(text, start - 1), pane.byteOfPosition(text, start - 2));
        pane.setSelStart(start - 2);
        pane.setSelLength(2);
        // Selecting a break's two positions gives its own bytes, one or two of them.
        QVERIFY(pane.selText() == "\r\n" || pane.selText() == "\r" || pane.selText() == "\n");
        QCOMPARE(pane.selText(), text.substr(pane.byteOfPosition(text, start - 2), byte - pane.byteOfPosition(text, start - 2)));
    }

    QTemporaryDir dir;
    // saveToFile writes the input's bytes back unchanged.
    pane.saveToFile(dir.filePath("saved.txt"));
    QCOMPARE(bytesOf(readAll(dir.filePath("saved.txt"))), bytesOf(input));

    // Enter, a paste and a drop put in the text's own break, and undo takes them back exactly.
    pane.setSelStart(pane.length());
    // Four edits follow, Enter at the end, a paste, replaceSelection at the start and a drop, each
    // one undo step; the four undo calls below take them all back.
    QTest::keyClick(&pane, Qt::Key_Return);
    QCOMPARE(bytesOf(pane.text()), bytesOf(input + lineBreak));
    // The clipboard text mixes LF, CR LF and CR; after the paste each is the text's own break.
    QApplication::clipboard()->setText("x\ny\r\nz\r");
    pane.paste();
    QCOMPARE(bytesOf(pane.text()), bytesOf(input + lineBreak + "x" + lineBreak + "y" + lineBreak + "z" + lineBreak));
    pane.setSelStart(0);
    pane.replaceSelection("1\r\n2");
    // Only the start is compared: "1", the break, "2", whose length depends on the break's bytes.
    QCOMPARE(bytesOf(pane.text()).left(static_cast<qsizetype>(lineBreak.size()) + 2), bytesOf("1" + lineBreak + "2"));
    QMimeData mime;
    mime.setText("p\r\nq");
    // Drop events go straight to the viewport; the point (1, 5) is at the top left, where the text
    // goes in at the start.
    pane.resize(300, 200);
    QDragEnterEvent enter(QPoint(1, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &enter);
    QDropEvent drop(QPointF(1, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &drop);
    QCOMPARE(bytesOf(pane.text()).left(static_cast<qsizetype>(lineBreak.size()) + 2), bytesOf("p" + lineBreak + "q"));
    for (int i = 0; i < 4; ++i)
        pane.undo();
    QCOMPARE(bytesOf(pane.text()), bytesOf(input));
}

void TestTextPane::loadSaveRoundTrip_data()
{
    QTest::addColumn<std::string>("file");
    QTest::addColumn<std::string>("shown");
    QTest::addColumn<std::string>("saved");

    // Each row: the file's bytes, what text() shows after loading, and what saveToFile writes.
    const std::string bom = "\xEF\xBB\xBF";
    QTest::newRow("CR LF text") << "a\r\nb\r\n"s << "a\r\nb\r\n"s << "a\r\nb\r\n"s;
    QTest::newRow("LF breaks kept") << "a\nb\n"s << "a\nb\n"s << "a\nb\n"s;
    QTest::newRow("CR breaks kept") << "a\rb\r"s << "a\rb\r"s << "a\rb\r"s;
    // A byte-order mark before valid UTF-8 is kept aside: text() leaves it out and the save writes
    // it back, as the next rows show too.
    QTest::newRow("mixed breaks kept") << bom + "a\r\nb\nc\r\r\n"s << "a\r\nb\nc\r\r\n"s << bom + "a\r\nb\nc\r\r\n"s;
    QTest::newRow("Latin-1") << allBytes() << allBytes() << allBytes();
    QTest::newRow("UTF-8") << "\xE2\x82\xAC\r\n"s << "\xE2\x82\xAC\r\n"s << "\xE2\x82\xAC\r\n"s;
    QTest::newRow("byte-order mark kept aside") << bom + "<p>\r\n" << "<p>\r\n"s << bom + "<p>\r\n";
    // When the bytes after the mark are not valid UTF-8, the mark is ordinary text: the file is
    // Latin-1 and text() shows the mark's three bytes.
    QTest::newRow("mark before Latin-1 is text") << bom + "\xE9" << bom + "\xE9" << bom + "\xE9";
    // Binary bytes, NULs and 0xFF included, load and save unchanged.
    QTest::newRow("binary") << "\x7F" "ELF\0\0\x01\xFF\r\n"s << "\x7F" "ELF\0\0\x01\xFF\r\n"s
                            << "\x7F" "ELF\0\0\x01\xFF\r\n"s;
    QTest::newRow("long line") << longLine(50000) << longLine(50000) << longLine(50000);
}

void TestTextPane::loadSaveRoundTrip()
{
    QFETCH(std::string, file);
    QFETCH(std::string, shown);
    QFETCH(std::string, saved);

    QTemporaryDir dir;
    const QString in = dir.filePath("in.html");
    const QString out = dir.filePath("out.html");
    writeAll(in, file);
    TTextPane pane;
    pane.loadFromFile(in);
    QCOMPARE(bytesOf(pane.text()), bytesOf(shown));
    pane.saveToFile(out);
    QCOMPARE(bytesOf(readAll(out)), bytesOf(saved));
}

void TestTextPane::loadFailureChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    // Each name makes loadFromFile fail to open: a file that does not exist, a directory, and a
    // path under a directory that does not exist.
    QTest::newRow("missing file") << "missing.html";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("in a missing folder") << "nowhere/x.html";
}

void TestTextPane::loadFailureChangesNothing()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString good = dir.filePath("good.html");
    // The good file has a byte-order mark, so the later save shows whether the mark kept aside
    // survives the failed load.
    writeAll(good, "\xEF\xBB\xBFold \xE2\x82\xAC\r\ntext");
    TTextPane pane;
    pane.loadFromFile(good);
    pane.setTextColor(Qt::blue);
    pane.setSelStart(2);
    pane.setSelLength(3);
    // Created after the set-up, so it counts only signals from the failed load.
    QSignalSpy spy(&pane, &TTextPane::selectionChanged);

    const QString path = dir.filePath(name);
    try {
        pane.loadFromFile(path);
        QFAIL("no error");
    } catch (const quenlow::Error& e) {
        // The error's message names the path, and reason() must give a non-empty detail beside it.
        QCOMPARE(QString::fromStdString(e.what()), "Cannot open file " + path);
        QVERIFY(!e.reason().empty());
    }
    // Text, encoding, colour, selection and signals all stay as they were before the failed call.
    QCOMPARE(bytesOf(pane.text()), QByteArray("old \xE2\x82\xAC\r\ntext"));
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Utf8);
    QCOMPARE(pane.textColor(), QColor(Qt::blue));
    QCOMPARE(pane.selStart(), 2);
    QCOMPARE(pane.selLength(), 3);
    QCOMPARE(spy.count(), 0);
    const QString copy = dir.filePath("copy.html");
    pane.saveToFile(copy);
    QCOMPARE(bytesOf(readAll(copy)), QByteArray("\xEF\xBB\xBFold \xE2\x82\xAC\r\ntext"));
}

void TestTextPane::saveFailureLeavesTarget_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("in a missing folder") << "nowhere/out.html";
    QTest::newRow("a folder") << "folder";
    // "below a file" uses an existing regular file as a directory, which the file system refuses.
    QTest::newRow("below a file") << "file.txt/out.html";
}

void TestTextPane::saveFailureLeavesTarget()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // Existing entries whose contents are checked again after the failed save.
    writeAll(dir.filePath("folder/inside.txt"), "kept");
    writeAll(dir.filePath("file.txt"), "kept");
    TTextPane pane;
    pane.setText("new text\r\n");

    const QString path = dir.filePath(name);
    try {
        pane.saveToFile(path);
        QFAIL("no error");
    } catch (const quenlow::Error& e) {
        // The message names the path the caller asked for.
        QCOMPARE(QString::fromStdString(e.what()), "Cannot create file " + path);
    }
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
    QCOMPARE(readAll(dir.filePath("folder/inside.txt")), "kept"s);
    QCOMPARE(readAll(dir.filePath("file.txt")), "kept"s);
    // Afterwards the directory holds just its two entries, so the failed save left nothing new
    // beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"file.txt", "folder"}));
    // A failed save leaves the pane's text as it was.
    QCOMPARE(pane.text(), "new text\r\n"s);
}

void TestTextPane::longLineReadsExact()
{
    std::string head;
    for (int i = 0; i < 3000; ++i)
        head += "line " + std::to_string(i) + "\r\n";
    const std::string line = longLine(40000);
    // All ASCII with CR LF breaks, so each position equals its byte offset and plain std::string
    // calls give the expected values.
    const std::string text = head + line + "\r\ntail";
    const int lineStart = static_cast<int>(head.size());
    TTextPane pane;
    pane.setText(text);
    QCOMPARE(pane.text(), text);
    // 3000 head lines, the long line and "tail", which has no final break: 3002 lines.
    QCOMPARE(pane.lineCount(), 3002);
    QCOMPARE(pane.length(), static_cast<int>(text.size()));

    // Every position reads as the text's own, all along the long line.
    for (int p = lineStart - 5; p < lineStart + 40000; p += 997) {
        // Steps of 997 begin 5 positions before the long line, in the last head line, and then
        // read at many points along it; each 300-position selection is compared with the same
        // bytes of the text.
        const auto at = static_cast<std::size_t>(p);
        pane.setSelStart(p);
        pane.setSelLength(300);
        QCOMPARE(pane.selStart(), p);
        QCOMPARE(pane.selText(), text.substr(at, 300));
        const std::string needle = text.substr(at, 40);
        // The search starts 3 positions early, so it must move ahead to the needle the way
        // std::string::find does from at − 3.
        QCOMPARE(pane.findText(QString::fromStdString(needle), p - 3, -1),
                 static_cast<int>(text.find(needle, at - 3)));
        QCOMPARE(pane.positionOfByte(at), p);
    }
    // Long ranges, read another way.
    pane.selectAll();
    QCOMPARE(pane.selText(), text);
    pane.setSelStart(1001);
    // 70000 positions from 1001 cover most of the head and most of the long line in a single read.
    pane.setSelLength(70000);
    QCOMPARE(pane.selText(), text.substr(1001, 70000));
    QCOMPARE(pane.findText("tail", 5, -1), static_cast<int>(text.size()) - 4);
    // Start 3 with length size − 4 ends the range at size − 1, one position short of where
    // "\r\ntail" ends, so nothing is found.
    QCOMPARE(pane.findText("\r\ntail", 3, static_cast<int>(text.size()) - 4), -1);
}

void TestTextPane::editsInLongLine_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<std::string>("expected");

    // The caret sits after character 4096 of the line.
    const std::string line = longLine(10000);
    // Applies one edit to a copy of the line, giving the text each key must leave.
    auto edit = [&](std::size_t at, std::size_t erase, const std::string& insert) {
        std::string s = line;
        s.replace(at, erase, insert);
        return s;
    };
    // Backspace removes the character before the caret, index 4095; Delete removes the one after
    // it, index 4096.
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << edit(4095, 1, "");
    QTest::newRow("delete") << int(Qt::Key_Delete) << edit(4096, 1, "");
    QTest::newRow("enter") << int(Qt::Key_Return) << edit(4096, 0, "\r\n");
    QTest::newRow("letter") << int(Qt::Key_Q) << edit(4096, 0, "q");
}

void TestTextPane::editsInLongLine()
{
    QFETCH(int, key);
    QFETCH(std::string, expected);

    TTextPane pane;
    pane.setText(longLine(10000));
    pane.setSelStart(4096);
    QTest::keyClick(&pane, static_cast<Qt::Key>(key));
    QCOMPARE(pane.text(), expected);
    // Only Enter splits the line, into two; one undo and one redo must move between exactly the
    // two texts.
    QCOMPARE(pane.lineCount(), key == Qt::Key_Return ? 2 : 1);

    pane.undo();
    QCOMPARE(pane.text(), longLine(10000));
    pane.redo();
    QCOMPARE(pane.text(), expected);
}

void TestTextPane::pasteAndUndoInLongLine()
{
    const std::string line = longLine(10000);
    TTextPane pane;
    pane.setText(line);

    // Typing over a selection replaces exactly that text.
    pane.setSelStart(4000);
    pane.setSelLength(200);
    // A typed letter replaces the 200 selected characters in one step.
    QTest::keyClick(&pane, Qt::Key_Z);
    std::string expected = line;
    expected.replace(4000, 200, "z");
    QCOMPARE(pane.text(), expected);

    pane.undo();
    QCOMPARE(pane.text(), line);

    // A paste with breaks, into the middle of the line.
    QApplication::clipboard()->setText("1\r\n2\n" + QString::fromStdString(longLine(9000)));
    pane.setSelStart(5000);
    pane.setSelLength(10);
    pane.paste();
    expected = line;
    expected.replace(5000, 10, "1\r\n2\r\n" + longLine(9000));
    QCOMPARE(pane.text(), expected);
    // The two inserted breaks make three lines.
    QCOMPARE(pane.lineCount(), 3);
    QCOMPARE(pane.selStart(), 5000 + 6 + 9000);

    // The paste, which replaced 10 characters, is one undo step.
    pane.undo();
    QCOMPARE(pane.text(), line);
    pane.redo();
    QCOMPARE(pane.text(), expected);

    // Deleting everything from the start.
    pane.setSelStart(0);
    pane.setSelLength(7000);
    // deleteSelection removes the first 7000 positions and leaves the caret at 0.
    pane.deleteSelection();
    QCOMPARE(pane.text(), expected.substr(7000));
    QCOMPARE(pane.selStart(), 0);
}

void TestTextPane::randomEditsMatchModel()
{
    // Edits at random places of a text with long lines, checked against the
    // same edits on a plain string.
    std::mt19937 random(20261215);
    // The fixed seed makes the run repeatable; pick(n) gives 0 to n − 1 by taking the generator's
    // output modulo n.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // ASCII with CR LF breaks only, so the model's byte offsets are the pane's positions.
    std::string model = longLine(9000) + "\r\nshort\r\n" + longLine(12000) + "\r\n\r\nend";
    const std::string original = model;
    TTextPane pane;
    pane.setText(model);

    // A position the pane can hold: never between CR and LF.
    const auto place = [&](int p) {
        // A position on an LF, the second half of a break, moves back onto its CR.
        if (p > 0 && p < static_cast<int>(model.size()) && model[static_cast<std::size_t>(p)] == '\n')
            --p;
        return p;
    };
    for (int step = 0; step < 300; ++step) {
        const int size = static_cast<int>(model.size());
        // The start is anywhere from 0 to the end; the end lies up to 20 further on, or one time
        // in four up to 9000 further, clamped to the text and kept off an LF.
        int start = place(pick(size + 1));
        int end = place(std::min(size, start + (pick(4) == 0 ? pick(9000) : pick(20))));
        // One time in three the selection is collapsed to a caret.
        if (pick(3) == 0)
            end = start;
        pane.setSelStart(start);
        pane.setSelLength(end - start);
        // place keeps both ends on character starts, so the pane must take them without snapping.
        QCOMPARE(pane.selStart(), start);
        QCOMPARE(pane.selLength(), end - start);
        const auto s = static_cast<std::size_t>(start);
        const auto n = static_cast<std::size_t>(end - start);

        int caret = start;
        switch (pick(5)) {
        // Inserts one letter or, one time in four, a long line, half the time followed by CR LF or
        // a lone LF.
        case 0: {
            std::string insert = pick(4) == 0 ? longLine(static_cast<std::size_t>(pick(9000)))
                                              : std::string(1, static_cast<char>('A' + pick(26)));
            if (pick(2) == 0)
                insert += pick(2) == 0 ? "\r\n" : "\n";
            pane.replaceSelection(insert);
            std::string normal = insert;
            // The pane turns a lone LF into CR LF, the text's own break, so the model does the
            // same; a CR LF is inserted as it is.
            if (normal.ends_with('\n') && !normal.ends_with("\r\n"))
                normal.insert(normal.size() - 1, "\r");
            model.replace(s, n, normal);
            caret = start + static_cast<int>(normal.size());
            break;
        }
        case 1:
            // Backspace removes the selection or, at a caret, the character before it, both bytes
            // of a break at once; at 0 it does nothing.
            QTest::keyClick(&pane, Qt::Key_Backspace);
            if (n > 0) {
                model.erase(s, n);
            } else if (start > 0) {
                const std::size_t back = start >= 2 && model.compare(s - 2, 2, "\r\n") == 0 ? 2 : 1;
                model.erase(s - back, back);
                caret = start - static_cast<int>(back);
            }
            break;
        case 2:
            // Delete removes the selection or the character after the caret, a whole break when
            // the caret is on its CR; at the end it does nothing.
            QTest::keyClick(&pane, Qt::Key_Delete);
            if (n > 0)
                model.erase(s, n);
            else if (s < model.size())
                model.erase(s, model.compare(s, 2, "\r\n") == 0 ? 2 : 1);
            break;
        case 3:
            // Enter replaces the selection with CR LF and leaves the caret after it.
            QTest::keyClick(&pane, Qt::Key_Return);
            model.replace(s, n, "\r\n");
            caret = start + 2;
            break;
        default:
            QTest::keyClick(&pane, Qt::Key_M);
            model.replace(s, n, "m");
            caret = start + 1;
            break;
        }
        // After each step the text, the length and the caret must all match the model.
        QCOMPARE(pane.text(), model);
        QCOMPARE(pane.length(), static_cast<int>(model.size()));
        QCOMPARE(pane.selStart(), caret);
    }
    // Counts the CR LF pairs: each closes a line, and text after the last break opens one more.
    int lines = 0;
    for (std::size_t i = model.find("\r\n"); i != std::string::npos; i = model.find("\r\n", i + 2))
        ++lines;
    const bool openLast = model.size() >= 2 && model.compare(model.size() - 2, 2, "\r\n") != 0;
    QCOMPARE(pane.lineCount(), lines + (openLast ? 1 : 0));

    // Undo takes every edit back, and the text put in too; redo does them again.
    for (int i = 0; i < 400; ++i)
        pane.undo();
    // 400 undo calls are more than the 300 edits plus the setText, so the text is empty; one redo
    // restores the loaded text.
    QCOMPARE(pane.text(), ""s);
    pane.redo();
    QCOMPARE(pane.text(), original);
    // The loaded text, long line, "short", long line, empty line and "end", has five lines.
    QCOMPARE(pane.lineCount(), 5);
    for (int i = 0; i < 400; ++i)
        pane.redo();
    QCOMPARE(pane.text(), model);
}

namespace {

// What the pane calls a word: letters and digits; signs go in runs of their own.
enum class Kind { Space, Word, Other };

// An underscore counts as a word character like letters and digits; anything that is neither space
// nor word is a sign.
Kind kindOf(QChar c)
{
    return c.isSpace() ? Kind::Space : c.isLetterOrNumber() || c == u'_' ? Kind::Word : Kind::Other;
}

qsizetype lineStartOf(const QString& m, qsizetype p)
{
    // One past the last LF before p, or 0 when there is none: in "ab\r\ncd", position 5 gives 4.
    const qsizetype lf = p == 0 ? -1 : m.lastIndexOf(u'\n', p - 1);
    return lf + 1;
}

// The next CR at or after p, or the text's end when there is none: in "ab\r\ncd", 1 gives 2.
qsizetype lineEndOf(const QString& m, qsizetype p)
{
    const qsizetype cr = m.indexOf(u'\r', p);
    return cr < 0 ? m.size() : cr;
}

// Ctrl+Right: over the word or run of signs, then the spaces; at a line's end, over the break.
qsizetype nextWordOf(const QString& m, qsizetype p)
{
    const qsizetype end = lineEndOf(m, p);
    // At a line's end, Ctrl+Right steps over the two-position break, except at the text's end,
    // where it stays.
    if (p >= end)
        return p < m.size() ? p + 2 : p;
    // In "ab  cd" from 0: over "ab" to 2, then over the spaces to 4.
    if (const Kind k = kindOf(m[p]); k != Kind::Space)
        while (p < end && kindOf(m[p]) == k)
            ++p;
    while (p < end && kindOf(m[p]) == Kind::Space)
        ++p;
    return p;
}

// Ctrl+Left: back over spaces, then over the run of one kind before them, stopping at the line's
// start; at the line's start it steps back over the break, or to 0.
qsizetype previousWordOf(const QString& m, qsizetype p)
{
    const qsizetype start = lineStartOf(m, p);
    if (p <= start)
        return p >= 2 ? p - 2 : 0;
    // In "ab  cd" from 4: the spaces lead back to 2, then "ab" to 0.
    while (p > start && kindOf(m[p - 1]) == Kind::Space)
        --p;
    if (p > start)
        for (const Kind k = kindOf(m[p - 1]); p > start && kindOf(m[p - 1]) == k;)
            --p;
    return p;
}

// Joins random pieces with one space or, one time in seven, two; the pieces mix words, signs and
// multi-byte characters, so that word runs and sign runs meet. The result has no line breaks.
QString wordyText(std::mt19937& random, int words)
{
    const QString pieces[] = {"the", "quick", QString::fromUtf8("caf\xC3\xA9"), "<p>", "jumps",
                              QString::fromUtf8("\xE2\x82\xAC" "12"), "over", "'q'", "a", "x-y",
                              QString::fromUtf8("na\xC3\xAFve"), "&amp;"};
    QString s;
    for (int i = 0; i < words; ++i) {
        s += pieces[random() % std::size(pieces)];
        s += random() % 7 == 0 ? "  " : " ";
    }
    return s;
}

} // namespace

void TestTextPane::keysAndMouseMatchModel()
{
    // Long lines of words, spaces and non-ASCII, driven by keys and clicks.
    std::mt19937 random(16122026);
    // pick(n) gives 0 to n − 1.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The model is a QString with CR LF breaks, so its UTF-16 indices are the pane's positions.
    QString model = wordyText(random, 3000) + "\r\nshort line\r\n\r\n" + wordyText(random, 800) + "\r\nend";
    TTextPane pane;
    pane.resize(420, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QByteArray initial = model.toUtf8();
    pane.setText(std::string(initial.constData(), static_cast<std::size_t>(initial.size())));
    // Keeps a random caret off the LF half of a break.
    const auto place = [&](qsizetype p) { return p > 0 && p < model.size() && model[p] == u'\n' ? p - 1 : p; };

    for (int step = 0; step < 400; ++step) {
        const qsizetype caret = place(pick(static_cast<int>(model.size()) + 1));
        pane.setSelStart(static_cast<int>(caret));
        switch (pick(7)) {
        case 0:
            // Ctrl+Right and Ctrl+Left must land where nextWordOf and previousWordOf say.
            QTest::keyClick(&pane, Qt::Key_Right, Qt::ControlModifier);
            QCOMPARE(pane.selStart(), static_cast<int>(nextWordOf(model, caret)));
            break;
        case 1:
            QTest::keyClick(&pane, Qt::Key_Left, Qt::ControlModifier);
            QCOMPARE(pane.selStart(), static_cast<int>(previousWordOf(model, caret)));
            break;
        case 2: {
            // Ctrl+Delete removes from the caret to where Ctrl+Right would go.
            QTest::keyClick(&pane, Qt::Key_Delete, Qt::ControlModifier);
            const qsizetype to = nextWordOf(model, caret);
            model.remove(caret, to - caret);
            break;
        }
        case 3: {
            // Ctrl+Backspace removes back to where Ctrl+Left would go and leaves the caret there.
            QTest::keyClick(&pane, Qt::Key_Backspace, Qt::ControlModifier);
            const qsizetype from = previousWordOf(model, caret);
            model.remove(from, caret - from);
            QCOMPARE(pane.selStart(), static_cast<int>(from));
            break;
        }
        case 4: {
            // Shift+Ctrl+Right twice, then Shift+Left: a selection from the caret.
            QTest::keyClick(&pane, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
            QTest::keyClick(&pane, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
            QTest::keyClick(&pane, Qt::Key_Left, Qt::ShiftModifier);
            qsizetype to = nextWordOf(model, nextWordOf(model, caret));
            // Shift+Left takes one step back from the second word stop, or two when the step would
            // land inside a CR LF; when the stops did not move past the caret, the end stays where
            // it is.
            to = to > caret ? to - (to >= 2 && model.mid(to - 2, 2) == "\r\n" ? 2 : 1) : to;
            QCOMPARE(pane.selStart(), static_cast<int>(std::min(caret, to)));
            // The selection runs between the caret and the moved end, from whichever comes first.
            QCOMPARE(QString::fromUtf8(pane.selText()), model.mid(std::min(caret, to), std::abs(to - caret)));
            break;
        }
        case 5: {
            // A double click anywhere selects one whole run of a kind.
            const QPoint at(pick(pane.viewport()->width()), pick(pane.viewport()->height()));
            QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
            const qsizetype a = pane.selStart();
            const qsizetype b = a + pane.selLength();
            // When something is selected, every character in it must be of one kind, and neither
            // neighbour within the line may continue that kind.
            if (b > a) {
                const Kind k = kindOf(model[a]);
                for (qsizetype i = a; i < b; ++i)
                    QVERIFY(kindOf(model[i]) == k);
                QVERIFY(a == lineStartOf(model, a) || kindOf(model[a - 1]) != k);
                QVERIFY(b == lineEndOf(model, a) || kindOf(model[b]) != k);
            }
            break;
        }
        default: {
            // Half the time a 'z' typed as a key, otherwise a Latin-1 letter sent as event text
            // through type().
            const QString typed = pick(2) ? QString(QChar(u'z')) : QString(QChar(0xE9));
            if (typed[0] == u'z')
                QTest::keyClick(&pane, Qt::Key_Z);
            else
                type(&pane, typed);
            model.insert(caret, typed);
            break;
        }
        }
        // The length is checked at each step; the text is checked once, after all the steps.
        QCOMPARE(pane.length(), static_cast<int>(model.size()));
    }
    QCOMPARE(QString::fromUtf8(pane.text()), model);

    QTemporaryDir dir;
    const QString saved = dir.filePath("saved.txt");
    pane.saveToFile(saved);
    // The text holds characters outside Latin-1, so it stays UTF-8 and the saved file is the
    // model's UTF-8 bytes.
    QCOMPARE(QByteArray::fromStdString(readAll(saved)), model.toUtf8());
}

void TestTextPane::typingOutsideLatin1SwitchesToUtf8()
{
    TTextPane pane;
    // 0xE9 alone is not valid UTF-8, so the text is Latin-1.
    pane.setText("caf\xE9");
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    pane.setSelStart(4);
    // A character that fits Latin-1 is stored as one byte and the encoding stays.
    type(&pane, QString(QChar(0xE8)));
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    QCOMPARE(pane.text(), "caf\xE9\xE8"s);

    // A character outside Latin-1 turns the whole text into UTF-8, re-encoding the bytes already
    // there.
    type(&pane, QString(QChar(0x20AC)));
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Utf8);
    QCOMPARE(pane.text(), "caf\xC3\xA9\xC3\xA8\xE2\x82\xAC"s);

    pane.setText("\xE9");
    // A paste switches the encoding just as typing does.
    QApplication::clipboard()->setText(QString(QChar(0x263A)));
    pane.setSelStart(1);
    pane.paste();
    QCOMPARE(pane.text(), "\xC3\xA9\xE2\x98\xBA"s);
}

void TestTextPane::newTextIsOneUndoStep()
{
    // Each text comes back with its encoding, its mark and its Latin-1 origin.
    QTemporaryDir dir;
    // The file has a byte-order mark and an LF break.
    writeAll(dir.filePath("a.txt"), "\xEF\xBB\xBFold\ntext");
    TTextPane pane;
    pane.loadFromFile(dir.filePath("a.txt"));
    pane.setSelStart(0);
    // A typed x is the first edit on the loaded text.
    QTest::keyClick(&pane, Qt::Key_X);
    // takeText puts in a new Latin-1 text as one more undo step.
    pane.takeText("caf\xE9\r\n"s);
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    // Typing after a new text is one step, as anywhere.
    pane.setSelStart(4);
    // keyClicks sends the two letters as separate clicks, yet one undo removes both.
    QTest::keyClicks(&pane, "ab");
    pane.undo();
    QCOMPARE(pane.text(), "caf\xE9\r\n"s);

    // Undoing the new text restores the previous text with its UTF-8 encoding, its caret and, as
    // the save shows, its byte-order mark.
    pane.undo();
    QCOMPARE(pane.text(), "xold\ntext"s);
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Utf8);
    QCOMPARE(pane.selStart(), 0);
    pane.saveToFile(dir.filePath("b.txt"));
    QCOMPARE(readAll(dir.filePath("b.txt")), "\xEF\xBB\xBFxold\ntext"s);
    // The load was an undo step of its own, from the empty pane.
    pane.undo();
    QCOMPARE(pane.text(), "old\ntext"s);
    pane.undo();
    QCOMPARE(pane.text(), ""s);
    // Three redos replay the load, the typed x and the new text, which comes back as Latin-1 and
    // is saved as such.
    for (int i = 0; i < 3; ++i)
        pane.redo();
    QCOMPARE(pane.text(), "caf\xE9\r\n"s);
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Latin1);
    pane.saveToFile(dir.filePath("c.txt"));
    QCOMPARE(readAll(dir.filePath("c.txt")), "caf\xE9\r\n"s);

    // A Latin-1 text turned UTF-8 by a character is written as Latin-1 again
    // once that character is gone, after an undo of a new text as before it.
    pane.setSelStart(4);
    // A character outside Latin-1 at position 4, before the break, makes the text UTF-8.
    type(&pane, QString(QChar(0x20AC)));
    QCOMPARE(pane.encoding(), TTextPane::Encoding::Utf8);
    // setText is an undo step of its own, undone straight away.
    pane.setText("other\n");
    pane.undo();
    QCOMPARE(pane.text(), "caf\xC3\xA9\xE2\x82\xAC\r\n"s);
    // Positions: "caf" 0–2, the accented letter 3, the inserted character 4; Backspace from 5
    // removes the inserted character.
    pane.setSelStart(5);
    QTest::keyClick(&pane, Qt::Key_Backspace);
    // With the only character outside Latin-1 gone, the save writes Latin-1 bytes again.
    pane.saveToFile(dir.filePath("d.txt"));
    QCOMPARE(readAll(dir.filePath("d.txt")), "caf\xE9\r\n"s);
    // Enter after the undo gives that text's own break.
    pane.setSelStart(0);
    // The restored text's break is CR LF, not the LF of "other\n", so Enter inserts CR LF.
    QTest::keyClick(&pane, Qt::Key_Return);
    QCOMPARE(pane.text(), "\r\ncaf\xC3\xA9\r\n"s);
}

void TestTextPane::newTextKeepsHistoryOnce()
{
    // Two big texts, each held once however often the step between them is undone.
    constexpr std::size_t kSize = 32u << 20;
    // Resident sizes come from /proc/self/status, so the test is skipped where that file gives
    // nothing; each text is 32 MiB.
    if (statusBytes("VmRSS") == 0)
        QSKIP("no /proc/self/status here");
    const auto make = [&](char c) {
        std::string s(kSize, c);
        // An LF every 81 bytes makes 80-byte lines; holds checks the size, both ends and the first
        // LF at 80.
        for (std::size_t i = 80; i < s.size(); i += 81)
            s[i] = '\n';
        return s;
    };
    const auto holds = [](std::string_view text, char c) {
        return text.size() == kSize && text[0] == c && text[kSize - 1] == c && text[80] == '\n';
    };
    // A fresh peak from here on, where the system can reset it.
    const bool peakReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const std::uint64_t rss0 = statusBytes("VmRSS");
    const std::uint64_t hwm0 = peakReset ? statusBytes("VmHWM") : 0;

    TTextPane pane;
    pane.takeText(make('a'));
    pane.takeText(make('b'));
    for (int i = 0; i < 3; ++i) {
        pane.undo();
        // Each undo must give back text 'a' and each redo text 'b'.
        QVERIFY(holds(pane.textView(), 'a'));
        const TTextPane::Snapshot shot = pane.snapshot();
        // The snapshot shares the pane's buffer, as the equal data pointers show, and still reads
        // text 'a' after the redo.
        QCOMPARE(shot.view().data(), pane.textView().data());
        pane.redo();
        QVERIFY(holds(pane.textView(), 'b'));
        QVERIFY(holds(shot.view(), 'a'));
    }
    // Resident growth measured in multiples of one text; std::min keeps the unsigned subtraction
    // from wrapping when memory shrank. A limit of 2.5 allows the two texts and some slack, but
    // not a third copy.
    const double copies = static_cast<double>(statusBytes("VmRSS") - std::min(rss0, statusBytes("VmRSS"))) / kSize;
    qInfo("resident growth: %.2f texts of %zu MB", copies, kSize >> 20);
    QVERIFY2(copies < 2.5, qPrintable(QString::number(copies)));
    if (peakReset) {
        const double peak = static_cast<double>(statusBytes("VmHWM") - std::min(hwm0, statusBytes("VmHWM"))) / kSize;
        qInfo("peak growth: %.2f texts", peak);
        QVERIFY2(peak < 2.5, qPrintable(QString::number(peak)));
    }
}

void TestTextPane::modifiedFlag_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("modified");
    // told lists, in order, the values that modificationChanged carried.
    QTest::addColumn<QList<bool>>("told");

    // t types, p pastes, x cuts, d deletes, u undoes, r redoes, c marks clean,
    // m marks modified, n puts a new text in.
    QTest::newRow("fresh") << "" << false << QList<bool> {};
    QTest::newRow("typing") << "tt" << true << QList<bool> {true};
    QTest::newRow("paste") << "p" << true << QList<bool> {true};
    QTest::newRow("cut") << "x" << true << QList<bool> {true};
    QTest::newRow("delete") << "d" << true << QList<bool> {true};
    QTest::newRow("typing undone") << "tu" << false << QList<bool> {true, false};
    QTest::newRow("and redone") << "tur" << true << QList<bool> {true, false, true};
    // "tctu": t modifies, c marks clean, t modifies again, and u undoes that last t back to the
    // saved state, so the pane is clean.
    QTest::newRow("undo after a save") << "tctu" << false << QList<bool> {true, false, true, false};
    // Undoing the edit made before the save leaves a text unlike the saved one, so the pane is
    // modified.
    QTest::newRow("undo past a save") << "tcu" << true << QList<bool> {true, false, true};
    QTest::newRow("back to the save") << "tcur" << false << QList<bool> {true, false, true, false};
    // A new text from setText neither sets nor clears the flag and emits nothing.
    QTest::newRow("a new text keeps the flag") << "tn" << true << QList<bool> {true};
    QTest::newRow("a clean one too") << "tcn" << false << QList<bool> {true, false};
    // Undoing a new text put in after a save is a change from the saved state.
    QTest::newRow("undo of a new text after a save") << "tncu" << true << QList<bool> {true, false, true};
    QTest::newRow("marked modified") << "m" << true << QList<bool> {true};
    // Marking a clean pane clean again emits nothing.
    QTest::newRow("marked twice") << "cc" << false << QList<bool> {};
}

void TestTextPane::modifiedFlag()
{
    QFETCH(QString, steps);
    QFETCH(bool, modified);
    QFETCH(QList<bool>, told);

    TTextPane pane;
    pane.setText("one two\r\nthree");
    // The pane is clean before the spy is made, so only the steps' signals are counted.
    pane.setModified(false);
    QSignalSpy spy(&pane, &TTextPane::modificationChanged);
    for (const QChar step : steps) {
        // Each step first selects positions 2–3, so typing, pasting, cutting and deleting each
        // change the text.
        pane.setSelStart(2);
        pane.setSelLength(2);
        switch (step.unicode()) {
        case 't': QTest::keyClick(&pane, Qt::Key_Z); break;
        case 'p': QApplication::clipboard()->setText("pasted"); pane.paste(); break;
        case 'x': pane.cut(); break;
        case 'd': QTest::keyClick(&pane, Qt::Key_Delete); break;
        case 'u': pane.undo(); break;
        case 'r': pane.redo(); break;
        case 'c': pane.setModified(false); break;
        case 'm': pane.setModified(true); break;
        case 'n': pane.setText("new"); break;
        }
    }
    QCOMPARE(pane.isModified(), modified);
    QList<bool> got;
    for (const QList<QVariant>& call : spy)
        got << call.at(0).toBool();
    QCOMPARE(got, told);
}

void TestTextPane::snapshotStaysAsTaken()
{
    auto pane = std::make_unique<TTextPane>();
    pane->setText("ab\ncd");
    // The snapshot shares the pane's current bytes, as the equal data pointers show.
    const TTextPane::Snapshot first = pane->snapshot();
    QCOMPARE(first.view().data(), pane->textView().data());
    QCOMPARE(first.encoding, TTextPane::Encoding::Utf8);

    // A worker reads it while the pane is edited.
    auto read = std::async(std::launch::async, [first] {
        // The lambda holds the snapshot by value, and the worker reads it on another thread while
        // the main thread types.
        std::string all;
        for (int i = 0; i < 1000; ++i)
            all = std::string(first.view());
        return all;
    });
    // Position 6 is the end of "ab\ncd", whose LF counts two, so the 200 z's are appended.
    pane->setSelStart(6);
    for (int i = 0; i < 200; ++i)
        QTest::keyClick(pane.get(), Qt::Key_Z);
    // The first snapshot still reads the text as it was taken, whatever the 200 edits did.
    QCOMPARE(read.get(), "ab\ncd"s);

    const TTextPane::Snapshot second = pane->snapshot();
    QCOMPARE(std::string(second.view()), "ab\ncd" + std::string(200, 'z'));
    // The LF takes positions 2 and 3, so position 4, the "c", is byte 3.
    QCOMPARE(second.byteOfPosition(4), std::size_t(3));
    pane->setText("\xE9");
    QCOMPARE(pane->snapshot().encoding, TTextPane::Encoding::Latin1);
    // Snapshots stay readable after the pane itself has been destroyed.
    pane.reset();
    QCOMPARE(std::string(first.view()), "ab\ncd"s);
    QCOMPARE(second.view().size(), std::size_t(205));
}

namespace {

// Counts strongly red pixels in area, edges included; grey or black text pixels fail the colour
// test.
int redPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
    return n;
}

} // namespace

void TestTextPane::nulIsShown()
{
    TTextPane pane;
    pane.resize(300, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("ab\r\nc d"s);
    const QImage plain = pane.viewport()->grab().toImage();
    // Ordinary text and a space draw no red.
    QCOMPARE(redPixels(plain, plain.rect()), 0);

    pane.setText("ab\r\nc\0d"s);
    QCOMPARE(pane.text(), "ab\r\nc\0d"s);
    QCOMPARE(pane.length(), 7);
    // Positions: "ab" 0–1, break 2–3, "c" 4, NUL 5, "d" 6, so textRange(5, 6) is the NUL.
    QCOMPARE(pane.textRange(5, 6), QString(QChar(0)));
    const QImage marked = pane.viewport()->grab().toImage();
    // The mark fills the NUL's own place, and nothing else is marked.
    const QRect place(pane.viewport()->mapFromGlobal(pane.characterRectangle(5).topLeft()), pane.characterRectangle(5).size());
    const int inside = redPixels(marked, place);
    // More than a third of the character's box must be red, and all red in the image must lie
    // inside that box.
    QVERIFY2(inside > place.width() * place.height() / 3, qPrintable(QString::number(inside)));
    QCOMPARE(redPixels(marked, marked.rect()), inside);
}

void TestTextPane::dragLeavingClearsDropCaret()
{
    TTextPane pane;
    pane.resize(300, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("abc def\r\nghi"s);
    // A selection, so that no blinking caret of the pane's own is drawn.
    pane.selectAll();
    const QImage before = pane.viewport()->grab().toImage();
    QMimeData mime;
    mime.setText("dragged");
    const QPoint at = pane.viewport()->mapFromGlobal(pane.characterRectangle(5).center());
    // Entering and then moving at the centre of position 5 draws a drop caret, so the image
    // differs.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &move);
    QVERIFY(pane.viewport()->grab().toImage() != before);

    QDragLeaveEvent leave;
    QApplication::sendEvent(pane.viewport(), &leave);
    // Once the drag leaves, the viewport is drawn exactly as before and the text is unchanged.
    QCOMPARE(pane.viewport()->grab().toImage(), before);
    QCOMPARE(pane.text(), "abc def\r\nghi"s);
}

void TestTextPane::clipboardIsPlainText()
{
    TTextPane pane;
    pane.setText("a\xC2\xA0" "b\r\nc\r\n" + longLine(9000));
    pane.selectAll();
    pane.copy();
    // copy offers plain text only, no HTML, with every CR LF turned into LF.
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    QVERIFY(!mime->hasHtml());
    QCOMPARE(mime->text(), QString::fromUtf8("a\xC2\xA0" "b\nc\n") + QString::fromStdString(longLine(9000)));

    pane.setSelStart(0);
    pane.setSelLength(3);
    // Cutting 3 positions takes "a", the no-break space and "b", and leaves the break.
    pane.cut();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("a\xC2\xA0" "b"));
    QCOMPARE(pane.text(), "\r\nc\r\n" + longLine(9000));
}

void TestTextPane::selectionChangedOncePerChange()
{
    TTextPane pane;
    pane.setText("abc\r\ndef");
    QSignalSpy spy(&pane, &TTextPane::selectionChanged);

    // Each change of selection or caret emits selectionChanged exactly once.
    pane.setSelStart(2);
    QCOMPARE(spy.count(), 1);
    pane.setSelLength(3);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(pane.selLength(), 3);
    // Right with a selection moves the caret: one change.
    QTest::keyClick(&pane, Qt::Key_Right);
    QCOMPARE(spy.count(), 3);
    QTest::keyClick(&pane, Qt::Key_X);
    QCOMPARE(spy.count(), 4);
    // A new text resets the selection and emits once; setSelStart(0) right after changes nothing
    // and emits nothing.
    pane.setText("new");
    QCOMPARE(spy.count(), 5);
    pane.setSelStart(0);
    QCOMPARE(spy.count(), 5);

    // In a long line as anywhere.
    pane.setText(longLine(5000));
    QCOMPARE(spy.count(), 6);
    pane.setSelStart(4096);
    QCOMPARE(spy.count(), 7);
    // Backspace moves the caret back to 4095 and emits once.
    QTest::keyClick(&pane, Qt::Key_Backspace);
    QCOMPARE(spy.count(), 8);
    QCOMPARE(pane.selStart(), 4095);
}

void TestTextPane::colourAndFont()
{
    TTextPane pane;
    pane.setText(longLine(100) + "\r\nline");
    // setTextColor also sets the palette's Text colour for the inactive group.
    pane.setTextColor(QColor(0, 128, 0));
    QCOMPARE(pane.textColor(), QColor(0, 128, 0));
    QCOMPARE(pane.palette().color(QPalette::Inactive, QPalette::Text), QColor(0, 128, 0));
    QFont font("Liberation Sans", 8);
    // setPaneFont also sets the widget's own font, and the text stays as it was.
    pane.setPaneFont(font);
    QCOMPARE(pane.paneFont().family(), font.family());
    QCOMPARE(pane.paneFont().pointSize(), 8);
    QCOMPARE(pane.font().pointSize(), 8);
    QCOMPARE(pane.text(), longLine(100) + "\r\nline");
}

void TestTextPane::accessibleText()
{
    // Far into a long text, readers get the words there with their own positions.
    const std::string text = longLine(20000) + " two words\r\nnext";
    TTextPane pane;
    pane.setText(text);
    // Reached through Qt's QAccessible interfaces for the pane, the way a screen reader reaches
    // it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QAccessibleTextInterface* t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->characterCount(), static_cast<int>(text.size()));
    // After the 20000 letters: space 20000, "two" 20001–20003, space 20004, "words" 20005–20009.
    QCOMPARE(t->text(20001, 20004), QString("two"));
    int start = 0;
    int end = 0;
    // An offset inside "words" gives the whole word and its bounds, with the end exclusive.
    QCOMPARE(t->textAtOffset(20006, QAccessible::WordBoundary, &start, &end), QString("words"));
    QCOMPARE(start, 20005);
    QCOMPARE(end, 20010);

    pane.setSelStart(20001);
    pane.setSelLength(3);
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(20001, 20004));
    // Setting the cursor through the accessible interface moves the pane's caret.
    t->setCursorPosition(5);
    QCOMPARE(pane.selStart(), 5);
    QCOMPARE(t->cursorPosition(), 5);
}

namespace {

// What a screen reader hears of a pane's text: "insert 1 x", "remove 0 y",
// "update 0 ax>y", "value".
QStringList heard;

// Records each accessibility event as a line of text; other event types are ignored.
void hear(QAccessibleEvent* event)
{
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        // changePosition is the pane position at which the text changed.
        heard << QString("insert %1 %2").arg(e->changePosition()).arg(e->textInserted());
        break;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        heard << QString("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved());
        break;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard << QString("update %1 %2>%3").arg(e->changePosition()).arg(e->textRemoved(), e->textInserted());
        break;
    }
    case QAccessible::ValueChanged:
        heard << "value";
        break;
    default:
        break;
    }
}

} // namespace

void TestTextPane::accessibleEdits()
{
    TTextPane pane;
    pane.setText("ab\r\ncd");
    heard.clear();
    // tellAccessibility is a static hook shared by every pane; the scope guard puts
    // QAccessible::updateAccessibility back when the test ends, on failure too.
    TTextPane::tellAccessibility = hear;
    const auto restore = qScopeGuard([] { TTextPane::tellAccessibility = &QAccessible::updateAccessibility; });
    pane.setSelStart(1);
    // x typed at 1 gives "axb\r\ncd"; "ax" replaced by y gives "yb\r\ncd"; Backspace at 1 removes
    // y, leaving "b\r\ncd"; Enter at 3, before "c", inserts a break.
    QTest::keyClick(&pane, Qt::Key_X);
    pane.setSelStart(0);
    pane.setSelLength(2);
    QTest::keyClick(&pane, Qt::Key_Y);
    QTest::keyClick(&pane, Qt::Key_Backspace);
    pane.setSelStart(3);
    QTest::keyClick(&pane, Qt::Key_Return);
    // Undo and redo report the reverse and the repeat of an edit as events of their own.
    pane.undo();
    pane.undo();
    pane.redo();
    pane.setSelStart(0);
    // A 5000-character insert and a new text are reported only as value changes, without their
    // text.
    pane.replaceSelection(std::string(5000, 'w'));
    pane.setText("new");
    QCOMPARE(heard, QStringList({"insert 1 x", "update 0 ax>y", "remove 0 y", "insert 3 \r\n", "remove 3 \r\n",
                                 "insert 0 y", "remove 0 y", "value", "value"}));
}

void TestTextPane::accessibleCharacterPlaces()
{
    // A word on the first row, a wrapped row of a long line, non-ASCII, and a line's break.
    const QString text = "first r\u00e9sum\u00e9 " + QString("word ").repeated(60) + "\r\nlast";
    TTextPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText(text.toStdString());
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    // The break has two positions, but only its first is checked; the loop steps over the second.
    const int breakAt = static_cast<int>(text.indexOf('\r'));
    int rows = 0;
    QRect before;
    for (int at = 0; at < t->characterCount(); at += (at == breakAt ? 2 : 1)) {
        const QRect r = t->characterRect(at);
        // Each character on screen must have a valid rectangle in global coordinates.
        QVERIFY2(r.isValid(), qPrintable(QString::number(at)));
        // Along a row each character lies right of the one before; a new row starts lower.
        if (before.isValid() && r.top() == before.top())
            QVERIFY2(r.left() >= before.right(), qPrintable(QString::number(at)));
        else if (before.isValid())
            QVERIFY2(r.top() > before.top(), qPrintable(QString::number(at)));
        rows += !before.isValid() || r.top() != before.top();
        before = r;
        // Mapping a character's centre back must give its own position.
        QCOMPARE(t->offsetAtPoint(r.center()), at);
    }
    // The wrapped line must fill at least three rows.
    QVERIFY(rows >= 3);
    const QRect viewport(pane.viewport()->mapToGlobal(QPoint()), pane.viewport()->size());
    // A point inside the viewport but past the text, and a point outside the viewport, both give
    // -1.
    QCOMPARE(t->offsetAtPoint(viewport.bottomRight() - QPoint(2, 2)), -1);
    QCOMPARE(t->offsetAtPoint(viewport.topLeft() - QPoint(5, 5)), -1);
    // Scrolled to the bottom, position 0 is off screen and its rectangle is empty; this is checked
    // only when the text overflows the viewport.
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    if (pane.verticalScrollBar()->maximum() > 0)
        QCOMPARE(t->characterRect(0), QRect());
}

void TestTextPane::inputMethodAndDrop()
{
    TTextPane pane;
    pane.resize(300, 200);
    pane.setText("ab");
    pane.setSelStart(1);
    // A dead key and a letter arrive as one committed character.
    QInputMethodEvent compose("", {});
    compose.setCommitString(QString(QChar(0xE9)));
    QApplication::sendEvent(&pane, &compose);
    QCOMPARE(pane.text(), "a\xC3\xA9" "b"s);
    QCOMPARE(pane.selStart(), 2);

    // Text dropped at the top left goes in at the start, its breaks as CR LF.
    QMimeData mime;
    mime.setText("X\nY");
    QDragEnterEvent enter(QPoint(1, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &enter);
    // The pane must accept a text drag.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(1, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &drop);
    QCOMPARE(pane.text(), "X\r\nYa\xC3\xA9" "b"s);
    // The drop is one undo step.
    pane.undo();
    QCOMPARE(pane.text(), "a\xC3\xA9" "b"s);
}

// QTEST_MAIN builds main with a QApplication to run the test object; the moc include supplies the
// slots' meta-object code for this source file.
QTEST_MAIN(TestTextPane)
#include "tst_textpane.moc"

void TestTextPane::middleClickPastesTheSelection()
{
    // Only platforms with a selection clipboard can run this test.
    if (!QApplication::clipboard()->supportsSelection())
        QSKIP("no selection clipboard here (X11 has one)");
    TTextPane pane;
    pane.resize(400, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("one two three\r\nfour");
    // Maps a position to the viewport coordinates of its character's centre.
    const auto at = [&](int position) {
        return pane.viewport()->mapFromGlobal(pane.characterRectangle(position).center());
    };
    QClipboard* board = QApplication::clipboard();
    // The selection clipboard is emptied first, so the first middle click has nothing to paste.
    board->clear(QClipboard::Selection);

    // A middle click with nothing offered changes nothing.
    QTest::mouseClick(pane.viewport(), Qt::MiddleButton, {}, at(2));
    QCOMPARE(pane.text(), "one two three\r\nfour"s);

    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at(5));
    // QTRY_COMPARE waits, since the selection clipboard may update only after events have been
    // processed.
    QTRY_COMPARE(board->text(QClipboard::Selection), QString("two"));
    // The place clicked, not the caret, takes the text.
    QTest::mouseClick(pane.viewport(), Qt::MiddleButton, {}, pane.viewport()->mapFromGlobal(pane.characterRectangle(19).topLeft()));
    QCOMPARE(pane.text(), "one two three\r\nfourtwo"s);

    pane.setSelStart(0);
    // Shift+End selects to the line's end, before the break, and offers that text as the
    // selection.
    QTest::keyClick(&pane, Qt::Key_End, Qt::ShiftModifier);
    QTRY_COMPARE(board->text(QClipboard::Selection), QString("one two three"));
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, at(4));
    QTest::mouseMove(pane.viewport(), at(9));
    // A drag from 4 to 9 selects that range and offers it as the selection.
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, at(9));
    QTRY_COMPARE(board->text(QClipboard::Selection), pane.textRange(pane.selStart(), pane.selStart() + pane.selLength()));
    QVERIFY(pane.selLength() > 0);
}
