#include "TextStore.h"

#include <QString>
#include <QTest>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using Pos = TextStore::Pos;

namespace {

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
    if (p > 0 && p < model.size() && (model[p] == u'\n' || model[p].isLowSurrogate()))
        --p;
    return p;
}

Pos modelLineStart(const QString& model, Pos p)
{
    const qsizetype lf = p == 0 ? -1 : model.lastIndexOf(u'\n', p - 1);
    return lf < 0 ? 0 : lf + 1;
}

Pos modelLineEnd(const QString& model, Pos p)
{
    const qsizetype cr = model.indexOf(u'\r', p);
    return cr < 0 ? model.size() : cr;
}

// Everything the store tells about its text, against the model.
void checkAgainst(const TextStore& store, const QString& model, std::mt19937& random)
{
    QCOMPARE(store.length(), model.size());
    QCOMPARE(store.bytes(0, store.length()), utf8(model));
    QCOMPARE(store.breakCount(), model.count(u'\n'));
    for (int i = 0; i < 20; ++i) {
        const Pos p = place(model, static_cast<Pos>(random() % static_cast<std::size_t>(model.size() + 1)));
        QCOMPARE(store.clip(p), p);
        QCOMPARE(store.lineStartAt(p), modelLineStart(model, p));
        QCOMPARE(store.lineEndAt(p), modelLineEnd(model, p));
        const std::size_t byte = utf8(model.left(p)).size();
        QCOMPARE(store.byteOf(p), byte);
        QCOMPARE(store.positionOfByte(byte), p);
        const Pos q = place(model, std::min<Pos>(model.size(), p + static_cast<Pos>(random() % 300)));
        QCOMPARE(store.bytes(p, q), utf8(model.mid(p, q - p)));
    }
}

} // namespace

class TestTextStore : public QObject {
    Q_OBJECT

private slots:
    void clipsInsideCharacters_data();
    void clipsInsideCharacters();
    void randomEditsMatchModel();
    void typingIsOneUndoStep();
    void latin1TurnsUtf8WithItsHistory();
};

void TestTextStore::clipsInsideCharacters_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("clipped");

    // "a", CR LF, U+1F600 (two positions), "b".
    QTest::newRow("start") << 0 << 0;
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
    store.assign("a\r\n\xF0\x9F\x98\x80" "b", TextStore::Encoding::Utf8);
    QCOMPARE(store.clip(position), Pos(clipped));
}

void TestTextStore::randomEditsMatchModel()
{
    // Big enough for many chunks, so that edits split, join and empty them.
    std::mt19937 random(20261216);
    QString model = randomText(random, 60000);
    TextStore store;
    store.assign(utf8(model), TextStore::Encoding::Utf8);
    checkAgainst(store, model, random);

    std::vector<QString> history {model};
    for (int step = 0; step < 400; ++step) {
        const Pos from = place(model, static_cast<Pos>(random() % static_cast<std::size_t>(model.size() + 1)));
        const int span = random() % 8 == 0 ? 150000 : static_cast<int>(random() % 40);
        const Pos to = place(model, std::min<Pos>(model.size(), from + span));
        const QString insert = random() % 3 == 0 ? QString() : randomText(random, random() % 10 == 0 ? 30000 : 3);
        if (from == to && insert.isEmpty())
            continue;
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
        const TextStore::Change change = store.redo();
        QCOMPARE(store.bytes(0, store.length()), utf8(*it));
        QCOMPARE(store.bytes(change.at, change.at + change.inserted), utf8(it->mid(change.at, change.inserted)));
    }
    QVERIFY(!store.canRedo());
    checkAgainst(store, model, random);
}

void TestTextStore::typingIsOneUndoStep()
{
    TextStore store;
    store.assign("ab", TextStore::Encoding::Latin1);
    for (const char c : "xyz"s)
        store.replace(1 + (c - 'x'), 1 + (c - 'x'), std::string(1, c), true);
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
    // Typing somewhere else starts a new step.
    store.replace(0, 0, "q", true);
    store.undo();
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
    const TextStore::Change change = store.undo();
    QCOMPARE(store.bytes(0, store.length()), "ab"s);
    QCOMPARE(change.at, Pos(1));
    QCOMPARE(change.inserted, Pos(0));
    store.redo();
    QCOMPARE(store.bytes(0, store.length()), "axyzb"s);
}

void TestTextStore::latin1TurnsUtf8WithItsHistory()
{
    TextStore store;
    store.assign("caf\xE9", TextStore::Encoding::Latin1);
    store.replace(4, 4, "\xE8", false);
    store.latin1ToUtf8();
    QCOMPARE(store.encoding(), TextStore::Encoding::Utf8);
    QCOMPARE(store.length(), Pos(5));
    store.replace(5, 5, "\xE2\x82\xAC", false);
    QCOMPARE(store.bytes(0, store.length()), "caf\xC3\xA9\xC3\xA8\xE2\x82\xAC"s);
    store.undo();
    store.undo();
    QCOMPARE(store.bytes(0, store.length()), "caf\xC3\xA9"s);
    QCOMPARE(store.byteOf(3), std::size_t(3));
    QCOMPARE(store.byteOf(4), std::size_t(5));
}

QTEST_MAIN(TestTextStore)
#include "tst_textstore.moc"
