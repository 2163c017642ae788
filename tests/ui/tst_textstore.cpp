/*
 * Checks TextStore against plain models. For text held as UTF-8 the model is a QString whose
 * breaks are all CR LF; for text that keeps each break as it came, the model is a raw byte string.
 * `place` and `boundary` move model positions and byte offsets onto ones the store can hold, and
 * `asCrLf` and `positionOfOffset` turn raw bytes into the CR LF text that the store's positions
 * count. `checkAgainst` and `checkRaw` compare every query the store answers against those models.
 * The slots replay random or chosen edits on store and model together, then walk undo and redo
 * back through each recorded state.
 */
#include "TextStore.h"

#include <QString>
#include <QTest>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using Pos = TextStore::Pos;

namespace {

// Copies the UTF-8 bytes with an explicit length, so a NUL inside the text would not cut the copy
// short.
std::string utf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Pieces that cross every way the store counts: breaks, two-, three- and
// four-byte characters (a four-byte one is two positions).
const QString kPieces[] = {
    "word ", "\r\n", QString::fromUtf8("caf\xC3\xA9 "), QString::fromUtf8("\xE2\x82\xAC"),
    QString::fromUtf8("\xF0\x9F\x98\x80"), "x", "  ", "\r\n\r\n", "<p>",
};

// Appends `pieces` entries of kPieces picked by `random`. A given seed always yields the same
// text, so a failing run can be replayed exactly.
QString randomText(std::mt19937& random, int pieces)
{
    QString s;
    for (int i = 0; i < pieces; ++i)
        s += kPieces[random() % std::size(kPieces)];
    return s;
}

// A model position the store can hold: not between CR and LF, not inside a surrogate pair.
Pos place(const QString& model, Pos p)
{
    // Steps one back when p lands on the LF of a CR LF or on the second half of a surrogate pair.
    // In "a\r\nb", p = 2 is the LF and becomes 1. The end position (p == size) is never moved, so
    // it stays valid.
    if (p > 0 && p < model.size() && (model[p] == u'\n' || model[p].isLowSurrogate()))
        --p;
    return p;
}

Pos modelLineStart(const QString& model, Pos p)
{
    // Searches back from p - 1 so that a break ending right before p counts. In "ab\r\ncd", p = 4
    // finds the LF at 3 and gives 4. For p = 0 the search is skipped, because lastIndexOf from -1
    // would search from the end of the string.
    const qsizetype lf = p == 0 ? -1 : model.lastIndexOf(u'\n', p - 1);
    return lf < 0 ? 0 : lf + 1;
}

Pos modelLineEnd(const QString& model, Pos p)
{
    // Every break in this model is CR LF, so a line ends at the next CR, or at the model's end
    // when there is none. In "ab\r\ncd", p = 0 gives 2 and p = 4 gives 6.
    const qsizetype cr = model.indexOf(u'\r', p);
    return cr < 0 ? model.size() : cr;
}

// Everything the store tells about its text, against the model; `sameBytes`
// when the model's breaks are the text's own.
void checkAgainst(const TextStore& store, const QString& model, std::mt19937& random, bool sameBytes = true)
{
    QCOMPARE(store.length(), model.size());
    QCOMPARE(store.bytes(0, store.length()), utf8(model));
    QCOMPARE(store.breakCount(), model.count(u'\n'));
    // Twenty random positions per call. Each is snapped by `place`, so the store is only ever
    // asked about positions it can hold.
    for (int i = 0; i < 20; ++i) {
        const Pos p = place(model, static_cast<Pos>(random() % static_cast<std::size_t>(model.size() + 1)));
        QCOMPARE(store.clip(p), p);
        QCOMPARE(store.lineStartAt(p), modelLineStart(model, p));
        QCOMPARE(store.lineEndAt(p), modelLineEnd(model, p));
        // Byte offsets agree with `utf8(model)` only when the store's bytes are the model's own.
        // When lone CR or LF bytes are stored, each one is a byte short of the CR LF model, so
        // checkRaw passes false and checks bytes in its own way.
        if (sameBytes) {
            const std::size_t byte = utf8(model.left(p)).size();
            QCOMPARE(store.byteOf(p), byte);
            QCOMPARE(store.positionOfByte(byte), p);
        }
        // q is p plus up to 299, clamped to the end and snapped, so `bytes` is tried on ranges
        // from empty up to a few hundred positions, some of them crossing breaks and pairs.
        const Pos q = place(model, std::min<Pos>(model.size(), p + static_cast<Pos>(random() % 300)));
        QCOMPARE(store.bytes(p, q), utf8(model.mid(p, q - p)));
    }
}

// Each CR LF, lone CR and lone LF as CR LF: the text as the store's positions count it.
std::string asCrLf(std::string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' || raw[i] == '\n') {
            out += "\r\n";
            // Skips the LF of a CR LF pair so the pair yields one CR LF, not two. "a\rb\n" and
            // "a\r\nb\r\n" both give "a\r\nb\r\n", while "\n\r" stays two breaks and gives two CR
            // LF.
            i += raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        } else {
            out += raw[i];
        }
    }
    return out;
}

// A byte offset of `raw` (UTF-8) the store has a position for: not inside a character, not inside a CR LF.
std::size_t boundary(std::string_view raw, std::size_t b)
{
    // Walks back over UTF-8 continuation bytes (bit pattern 10xxxxxx) to their lead byte. Offsets
    // 0 and raw.size() are kept as they are.
    while (b > 0 && b < raw.size() && (static_cast<unsigned char>(raw[b]) & 0xC0) == 0x80)
        --b;
    // An offset between CR and LF then goes back to the CR: in "a\r\nb", 2 becomes 1.
    if (b > 0 && b < raw.size() && raw[b] == '\n' && raw[b - 1] == '\r')
        --b;
    return b;
}

Pos positionOfOffset(std::string_view raw, std::size_t b)
{
    // Counts UTF-16 units of the CR LF form of the prefix. For raw "a\nb" and b = 2, the prefix
    // "a\n" becomes "a\r\n", which is position 3.
    return QString::fromStdString(asCrLf(raw.substr(0, b))).size();
}

// Pieces with every kind of break, so that edits join a lone CR and a lone LF.
const char* const kBreakPieces[] = {"ab ", "\r", "\n", "\r\n", "x", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n\n", "<p>"};

// With `ascii`, a piece whose first byte is 0x80 or above is drawn again without counting. The
// text therefore gets exactly `pieces` accepted pieces, and the loop ends because several pieces
// are plain ASCII.
std::string randomBytes(std::mt19937& random, int pieces, bool ascii)
{
    std::string s;
    while (pieces > 0) {
        const std::string_view piece = kBreakPieces[random() % std::size(kBreakPieces)];
        if (ascii && static_cast<unsigned char>(piece[0]) >= 0x80)
            continue;
        s += piece;
        --pieces;
    }
    return s;
}

// The store holding `raw`, each break as it came, against the text its positions read.
void checkRaw(const TextStore& store, const std::string& raw, std::mt19937& random)
{
    // ownBytes returns the bytes as stored, each lone break included. `bytes`, checked inside
    // checkAgainst, returns them with breaks as CR LF, which is why that check runs against the
    // asCrLf model.
    QCOMPARE(store.ownBytes(0, store.length()), raw);
    QCOMPARE(store.byteSize(), raw.size());
    checkAgainst(store, QString::fromStdString(asCrLf(raw)), random, false);
    for (int i = 0; i < 20; ++i) {
        // Any byte, inside a character or a CR LF too, gives the character it is in.
        const std::size_t any = random() % (raw.size() + 1);
        // `any` may fall inside a character or between CR and LF. positionOfByte must map it to
        // the position of the character holding it, while byteOf maps that position back only to
        // the character's first byte.
        const std::size_t b = boundary(raw, any);
        const Pos p = positionOfOffset(raw, b);
        QCOMPARE(store.byteOf(p), b);
        QCOMPARE(store.positionOfByte(any), p);
    }
}

} // namespace

// The store's unit tests. Every slot builds its own TextStore, so no slot depends on state left by
// another.
class TestTextStore : public QObject {
    Q_OBJECT

private slots:
    void clipsInsideCharacters_data();
    void clipsInsideCharacters();
    void randomEditsMatchModel();
    void breaksOfEveryKind_data();
    void breaksOfEveryKind();
    void editsJoinLoneBreaks_data();
    void editsJoinLoneBreaks();
    void randomEditsKeepEveryBreak_data();
    void randomEditsKeepEveryBreak();
    void typingIsOneUndoStep();
    void newTextsKeptAreBounded();
    void latin1TurnsUtf8WithItsHistory();
};

void TestTextStore::clipsInsideCharacters_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("clipped");

    // "a", CR LF, U+1F600 (two positions), "b".
    QTest::newRow("start") << 0 << 0;
    // clip moves a position that falls inside a character back to that character's start. 2 is the
    // LF of the CR LF at 1–2, and 4 is the second half of the pair at 3–4. Values out of range
    // clamp to 0 or to the length, 6.
    QTest::newRow("inside CR LF") << 2 << 1;
    QTest::newRow("after the break") << 3 << 3;
    QTest::newRow("inside a surrogate pair") << 4 << 3;
    QTest::newRow("after the pair") << 5 << 5;
    QTest::newRow("end") << 6 << 6;
    QTest::newRow("past the end") << 60 << 6;
    QTest::newRow("negative") << -4 << 0;
}

void TestTextStore::clipsInsideCharacters()
{
    QFETCH(int, position);
    QFETCH(int, clipped);

    TextStore store;
    // The literal is split before "b" because a hex escape takes every hex digit that follows it,
    // and b is a hex digit.
    store.assign("a\r\n\xF0\x9F\x98\x80" "b", TextStore::Encoding::Utf8);
    QCOMPARE(store.clip(position), Pos(clipped));
}

void TestTextStore::randomEditsMatchModel()
{
    // Big enough for many chunks, so that edits split, join and empty them.
    std::mt19937 random(20261216);
    // A seeded 60000-piece text, converted to UTF-8 for the store while the QString stays as the
    // model.
    QString model = randomText(random, 60000);
    TextStore store;
    store.assign(utf8(model), TextStore::Encoding::Utf8);
    checkAgainst(store, model, random);

    std::vector<QString> history {model};
    for (int step = 0; step < 400; ++step) {
        // Each step picks `from` and `to` on positions the store can hold. One span in eight is
        // 150000, past any end, so clamping makes those edits delete through to the end of the
        // text.
        const Pos from = place(model, static_cast<Pos>(random() % static_cast<std::size_t>(model.size() + 1)));
        const int span = random() % 8 == 0 ? 150000 : static_cast<int>(random() % 40);
        const Pos to = place(model, std::min<Pos>(model.size(), from + span));
        // One insert in three is empty, which makes the edit a pure deletion; one in ten of the
        // rest is 30000 pieces long. Steps that would change nothing are skipped, so history gains
        // one entry per undo step.
        const QString insert = random() % 3 == 0 ? QString() : randomText(random, random() % 10 == 0 ? 30000 : 3);
        if (from == to && insert.isEmpty())
            continue;
        // `false` marks the edit as not typing, so each replace stays its own undo step and
        // matches one history entry; typingIsOneUndoStep shows `true` merging.
        store.replace(from, to, utf8(insert), false);
        model.replace(from, to - from, insert);
        history.push_back(model);
        if (step % 20 == 0)
            checkAgainst(store, model, random);
        // Gathered into one piece, the text goes on taking edits.
        if (step % 50 == 0)
            QCOMPARE(std::string(store.whole()), utf8(model));
    }
    checkAgainst(store, model, random);

    // Back through every state, and forward again.
    for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
        QVERIFY(store.canUndo());
        store.undo();
        QCOMPARE(store.bytes(0, store.length()), utf8(*it));
    }
    QVERIFY(!store.canUndo());
    checkAgainst(store, history.front(), random);
    for (auto it = history.begin() + 1; it != history.end(); ++it) {
        // redo returns the Change it reapplied, and the span it says was inserted is checked
        // against the state it leads to.
        const TextStore::Change change = store.redo();
        QCOMPARE(store.bytes(0, store.length()), utf8(*it));
        QCOMPARE(store.bytes(change.at, change.at + change.inserted), utf8(it->mid(change.at, change.inserted)));
    }
    QVERIFY(!store.canRedo());
    checkAgainst(store, model, random);
}

void TestTextStore::breaksOfEveryKind_data()
{
    // lineBreak is what the store reports for the text. The rows expect the kind of the text's
    // first break, and CR LF when the text has no break.
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QList<int>>("lineStarts");
    QTest::addColumn<int>("length");
    QTest::addColumn<std::string>("lineBreak");

    // A lone LF still takes two positions: a0 b1, LF 2–3, c4 d5, LF 6–7, LF 8–9, e10. Lines
    // therefore start at 0, 4, 8 and 10, and the length is 11 though the text has 8 bytes.
    QTest::newRow("LF") << "ab\ncd\n\ne"s << QList<int> {0, 4, 8, 10} << 11 << "\n"s;
    QTest::newRow("CR LF") << "ab\r\ncd\r\n"s << QList<int> {0, 4, 8} << 8 << "\r\n"s;
    QTest::newRow("CR") << "ab\rcd\r\re"s << QList<int> {0, 4, 8, 10} << 11 << "\r"s;
    QTest::newRow("mixed") << "a\nb\r\nc\rd"s << QList<int> {0, 3, 6, 9} << 10 << "\n"s;
    // LF then CR is two breaks, not one: a0, LF 1–2, CR 3–4, b5.
    QTest::newRow("LF then CR is two breaks") << "a\n\rb"s << QList<int> {0, 3, 5} << 6 << "\n"s;
    QTest::newRow("CR then CR LF") << "a\r\r\nb"s << QList<int> {0, 3, 5} << 6 << "\r"s;
    QTest::newRow("no break") << "abc"s << QList<int> {0} << 3 << "\r\n"s;
    QTest::newRow("only a lone LF") << "\n"s << QList<int> {0, 2} << 2 << "\n"s;
}

void TestTextStore::breaksOfEveryKind()
{
    QFETCH(std::string, text);
    QFETCH(QList<int>, lineStarts);
    QFETCH(int, length);
    QFETCH(std::string, lineBreak);

    // Near a chunk's end as well as alone: the first break then ends the first chunk.
    for (const std::size_t pad : {std::size_t {0}, std::size_t {32 * 1024 - 2}}) {
        const std::string head(pad, 'p');
        // With padding, 70000 bytes follow the text as well, so the store holds far more than the
        // text. Every expected position then shifts by pad.
        const std::string raw = head + text + std::string(pad ? 70000 : 0, 'z');
        TextStore store;
        store.assign(raw, TextStore::Encoding::Utf8);
        std::mt19937 random(7);
        checkRaw(store, raw, random);
        QCOMPARE(store.lineBreak(), std::string_view(pad && lineBreak == "\r\n" && text.find_first_of("\r\n") == std::string::npos ? "\r\n" : lineBreak));
        QCOMPARE(store.length(), Pos(pad + static_cast<std::size_t>(length) + (pad ? 70000 : 0)));
        QCOMPARE(store.breakCount(), Pos(lineStarts.size() - 1));
        for (qsizetype line = 0; line < lineStarts.size(); ++line) {
            const Pos start = static_cast<Pos>(pad) + (line == 0 ? -static_cast<Pos>(pad) : lineStarts[line]);
            QCOMPARE(store.lineStartAt(start), start);
            if (line > 0) {
                // The break before the line: two positions, the second of them none of its own.
                QCOMPARE(store.lineEndAt(start - 2), start - 2);
                QCOMPARE(store.clip(start - 1), start - 2);
                QCOMPARE(store.lineStartAt(start - 1), line == 1 ? 0 : static_cast<Pos>(pad) + lineStarts[line - 1]);
            }
        }
    }
}

void TestTextStore::editsJoinLoneBreaks_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<std::string>("insert");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<int>("changeAt");

    // In "a\rX\nb" the lone CR holds 1–2, X 3 and the lone LF 4–5. Removing 3..4 puts CR and LF
    // next to each other, where they join into one CR LF at 1, so the change is reported from 1
    // rather than 3.
    QTest::newRow("what parts a CR and an LF goes") << "a\rX\nb"s << 3 << 4 << ""s << "a\r\nb"s << 1;
    QTest::newRow("an LF after a lone CR") << "a\rb"s << 3 << 3 << "\n"s << "a\r\nb"s << 1;
    QTest::newRow("a CR before a lone LF") << "a\nb"s << 1 << 1 << "\r"s << "a\r\nb"s << 1;
    QTest::newRow("text ending in CR before a lone LF") << "a\nb"s << 1 << 1 << "X\r"s << "aX\r\nb"s << 1;
    QTest::newRow("text starting with LF after a lone CR") << "a\rb"s << 3 << 4 << "\nY"s << "a\r\nY"s << 1;
    // Position 2 lies inside the CR LF at 1–2, so the insert goes at 1, before the break.
    QTest::newRow("inside a CR LF is before it") << "a\r\nb"s << 2 << 2 << "X"s << "aX\r\nb"s << 1;
    // Replacing X with Y keeps the two breaks apart, so the change starts at 3, where X stood.
    QTest::newRow("a lone CR and a lone LF apart stay two") << "a\rX\nb"s << 3 << 4 << "Y"s << "a\rY\nb"s << 3;
}

void TestTextStore::editsJoinLoneBreaks()
{
    QFETCH(std::string, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(std::string, insert);
    QFETCH(std::string, expected);
    QFETCH(int, changeAt);

    // Alone, and with the text's first break ending the first of several chunks.
    for (const std::size_t pad : {std::size_t {0}, std::size_t {32 * 1024 - 1}}) {
        const std::string head(pad, 'p');
        const std::string tail(pad ? 70000 : 0, 'z');
        const std::string raw = head + text + tail;
        TextStore store;
        store.assign(raw, TextStore::Encoding::Utf8);
        const auto at = static_cast<Pos>(pad);
        // affected is asked first, on the unchanged store, and it must foretell exactly the Change
        // that replace then reports.
        const TextStore::Change told = store.affected(at + from, at + to, insert);
        const TextStore::Change change = store.replace(at + from, at + to, insert, false);
        QCOMPARE(change.at, told.at);
        QCOMPARE(change.removed, told.removed);
        QCOMPARE(change.inserted, told.inserted);
        std::mt19937 random(11);
        checkRaw(store, head + expected + tail, random);
        QCOMPARE(change.at, at + changeAt);
        // The change covers exactly what differs, as positions count it.
        const QString before = QString::fromStdString(asCrLf(raw));
        const QString after = QString::fromStdString(asCrLf(head + expected + tail));
        // The two texts keep equal lengths outside the change and equal prefixes and suffixes, so
        // the change covers every differing position and nothing else.
        QCOMPARE(after.size() - change.inserted, before.size() - change.removed);
        QCOMPARE(after.mid(change.at + change.inserted), before.mid(change.at + change.removed));
        QCOMPARE(after.left(change.at), before.left(change.at));

        // Undo and redo must give back the exact raw bytes, lone breaks included, not a CR LF
        // form.
        store.undo();
        checkRaw(store, raw, random);
        store.redo();
        checkRaw(store, head + expected + tail, random);
    }
}

void TestTextStore::randomEditsKeepEveryBreak_data()
{
    // Chunks of one-byte characters are walked from break to break, others a character at a time.
    QTest::addColumn<bool>("ascii");
    QTest::newRow("UTF-8") << false;
    QTest::newRow("ASCII") << true;
}

void TestTextStore::randomEditsKeepEveryBreak()
{
    QFETCH(bool, ascii);

    // Byte edits on a plain string are the model: a store that joins breaks
    // holds the same bytes, and its positions read them as CR LF.
    std::mt19937 random(20260101);
    // 40000 pieces drawn from kBreakPieces, so lone CR, lone LF and CR LF stand side by side and
    // edits can join them.
    std::string model = randomBytes(random, 40000, ascii);
    TextStore store;
    store.assign(model, TextStore::Encoding::Utf8);
    checkRaw(store, model, random);
    std::vector<std::string> history {model};
    for (int step = 0; step < 300; ++step) {
        // `from` and `to` are byte boundaries in the model. One span in eight is 70000 bytes, so
        // some edits run to the end.
        const std::size_t from = boundary(model, random() % (model.size() + 1));
        const std::size_t span = random() % 8 == 0 ? 70000 : random() % 12;
        const std::size_t to = std::max(from, boundary(model, std::min(model.size(), from + span)));
        const std::string insert = random() % 3 == 0 ? std::string() : randomBytes(random, random() % 10 == 0 ? 9000 : 2, ascii);
        if (from == to && insert.empty())
            continue;
        // The store is addressed by positions, which are computed from the byte offsets on the
        // model before the model is changed.
        store.replace(positionOfOffset(model, from), positionOfOffset(model, to), insert, false);
        model.replace(from, to - from, insert);
        history.push_back(model);
        // Compared after every step, because a join of breaks shows only in the stored bytes.
        QCOMPARE(store.ownBytes(0, store.length()), model);
        if (step % 25 == 0)
            checkRaw(store, model, random);
        if (step % 60 == 0)
            QCOMPARE(std::string(store.whole()), model);
    }
    checkRaw(store, model, random);
    for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
        store.undo();
        QCOMPARE(store.ownBytes(0, store.length()), *it);
    }
    QVERIFY(!store.canUndo());
    checkRaw(store, history.front(), random);
    for (auto it = history.begin() + 1; it != history.end(); ++it)
        store.redo();
    checkRaw(store, model, random);
}

void TestTextStore::typingIsOneUndoStep()
{
    TextStore store;
    store.assign("ab", TextStore::Encoding::Latin1);
    // Each character is typed right after the one before it (at 1, 2, then 3) with typing = true,
    // so the three inserts merge into one undo step.
    for (const char c : "xyz"s)
        store.replace(1 + (c - 'x'), 1 + (c - 'x'), std::string(1, c), true);
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
    // Typing somewhere else starts a new step.
    store.replace(0, 0, "q", true);
    store.undo();
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
    const TextStore::Change change = store.undo();
    QCOMPARE(store.bytes(0, store.length()), "ab"s);
    // The merged typing comes off in one undo, reported at 1 with no inserted positions.
    QCOMPARE(change.at, Pos(1));
    QCOMPARE(change.inserted, Pos(0));
    store.redo();
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
}

void TestTextStore::newTextsKeptAreBounded()
{
    // Odd i end in LF and even i in CR, so the break kind shows which text was brought back.
    const auto textOf = [](int i) { return "text " + std::to_string(i) + (i % 2 ? "\n" : "\r"); };
    TextStore store;
    store.assign(textOf(0), TextStore::Encoding::Utf8);
    for (int i = 1; i <= 7; ++i) {
        // An edit before each new text, undone with it or lost with it.
        store.replace(0, 0, "edit ", false);
        TextStore next;
        next.assign(textOf(i), TextStore::Encoding::Latin1);
        // adopt takes the other store's text as a new state of this one; undoing it brings the
        // earlier text back whole.
        store.adopt(std::move(next));
    }
    std::vector<std::string> back;
    while (store.canUndo()) {
        const TextStore::Change change = store.undo();
        back.push_back(store.ownBytes(0, store.length()));
        // Undos alternate. The first undoes the adoption of text 7 (whole), the next undoes the
        // edit made on text 6, and so on. Odd counts are therefore whole replacements, whose
        // inserted span is the length of the text they restore.
        QCOMPARE(change.whole, back.size() % 2 == 1);
        if (change.whole)
            QCOMPARE(change.inserted, store.length());
    }
    // The last texts replaced, each with the edit made on it; nothing older.
    const int oldest = 7 - static_cast<int>(TextStore::kKeptTexts);
    QCOMPARE(back.size(), 2 * TextStore::kKeptTexts);
    QCOMPARE(back.front(), "edit " + textOf(6));
    QCOMPARE(back.back(), textOf(oldest));
    // Encoding and break kind come back with the text, and the texts adopted in the loop were all
    // assigned as Latin-1.
    QCOMPARE(store.encoding(), TextStore::Encoding::Latin1);
    QCOMPARE(store.lineBreak(), std::string_view(oldest % 2 ? "\n" : "\r"));
    while (store.canRedo())
        store.redo();
    QCOMPARE(store.ownBytes(0, store.length()), textOf(7));
    // Redo to the end gives text 7, whose odd index means LF.
    QCOMPARE(store.lineBreak(), "\n");
}

void TestTextStore::latin1TurnsUtf8WithItsHistory()
{
    TextStore store;
    // Four bytes read as Latin-1, the last above 0x7F: four positions, four bytes.
    store.assign("caf\xE9", TextStore::Encoding::Latin1);
    store.replace(4, 4, "\xE8", false);
    // The conversion re-encodes the text and also its undo history, so the later undos land on
    // UTF-8 states.
    store.latin1ToUtf8();
    QCOMPARE(store.encoding(), TextStore::Encoding::Utf8);
    QCOMPARE(store.length(), Pos(5));
    // After conversion, one character of three UTF-8 bytes goes in at position 5.
    store.replace(5, 5, "\xE2\x82\xAC", false);
    QCOMPARE(store.bytes(0, store.length()), "caf\xC3\xA9\xC3\xA8\xE2\x82\xAC"s);
    store.undo();
    store.undo();
    // Two undos remove the three-byte insert, then the Latin-1 insert made before conversion,
    // leaving the converted first state.
    QCOMPARE(store.bytes(0, store.length()), "caf\xC3\xA9"s);
    // c, a and f take bytes 0–2 and the fourth character now takes two bytes, 3–4, so byteOf(4) is
    // 5.
    QCOMPARE(store.byteOf(3), std::size_t(3));
    QCOMPARE(store.byteOf(4), std::size_t(5));
}

QTEST_MAIN(TestTextStore)
#include "tst_textstore.moc"
