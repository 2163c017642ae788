#include "PaneLayout.h"

#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using Pos = PaneLayout::Pos;

namespace {

// A line of words, spaces, signs and non-ASCII letters, `size` units long.
QString wordyLine(qsizetype size)
{
    const QString words[] = {"the", "quick", QString::fromUtf8("caf\xC3\xA9"), "<p>", "jumps",
                             QString::fromUtf8("\xE2\x82\xAC" "12"), "over", "'quoted'", "a", "lazy-dog",
                             QString::fromUtf8("na\xC3\xAFve")};
    std::mt19937 random(7);
    QString s;
    s.reserve(size + 16);
    while (s.size() < size) {
        s += words[random() % std::size(words)];
        s += random() % 9 == 0 ? "  " : " ";
    }
    s.truncate(size);
    return s;
}

std::string utf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

} // namespace

class TestPaneLayout : public QObject {
    Q_OBJECT

private slots:
    void longLineRowsAreTheWholeLinesRows();
    void rowsOfShortLines();
    void rowsAfterEditsAreLaidOutAgain();
    void rowsAfterAnEditDeepInALongLineAreTheFreshRows_data();
    void rowsAfterAnEditDeepInALongLineAreTheFreshRows();
    void rowsBackFromFarIntoALongLine();
};

void TestPaneLayout::longLineRowsAreTheWholeLinesRows()
{
    const QString line = wordyLine(1 << 20);
    TextStore store;
    store.assign(utf8(line), TextStore::Encoding::Utf8);
    const QFont font("Liberation Sans", 10);
    constexpr qreal width = 300;
    PaneLayout layout(store);
    layout.setFont(font);
    layout.setWidth(width);

    // Every row from the start: each goes on where the one before ended.
    std::vector<Pos> starts;
    PaneLayout::Row row = layout.rowAt(0);
    for (;;) {
        starts.push_back(row.start);
        QVERIFY(row.end > row.start);
        const auto next = layout.next(row);
        if (!next)
            break;
        QCOMPARE(next->start, row.end);
        row = *next;
    }
    QCOMPARE(row.end, Pos(line.size()));
    QVERIFY(row.lastOfLine());

    // No row ends where the text has no break opportunity: a line-break
    // boundary, or after a space, where Qt's layout also breaks.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    for (const Pos start : starts) {
        const auto at = static_cast<qsizetype>(start);
        breaks.setPosition(at);
        QVERIFY2(breaks.isAtBoundary() || line[at - 1] == u' ', qPrintable(line.mid(at - 20, 40)));
    }

    // The rows of one layout of a sample of the line, all but its cut last one.
    QTextLayout whole(line.left(60000), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    for (QTextLine l = whole.createLine(); l.isValid(); l = whole.createLine())
        l.setLineWidth(width);
    whole.endLayout();
    QVERIFY(whole.lineCount() > 100);
    for (int i = 0; i + 1 < whole.lineCount(); ++i)
        QCOMPARE(starts[static_cast<std::size_t>(i)], Pos(whole.lineAt(i).textStart()));

    // Reached far into the line with nothing laid out before, rows are still the line's own.
    for (const Pos p : {Pos(100000), Pos(555555), Pos(1000000)}) {
        PaneLayout fresh(store);
        fresh.setFont(font);
        fresh.setWidth(width);
        const PaneLayout::Row far = fresh.rowOf(p);
        QVERIFY(far.holds(p));
        QVERIFY2(std::binary_search(starts.begin(), starts.end(), far.start), qPrintable(QString::number(p)));
        const auto before = fresh.previous(far);
        QVERIFY(before);
        QVERIFY(std::binary_search(starts.begin(), starts.end(), before->start));
    }
}

void TestPaneLayout::rowsOfShortLines()
{
    // Empty lines and the empty line after a final break are rows too.
    TextStore store;
    store.assign("ab\r\n\r\ncd\r\n", TextStore::Encoding::Latin1);
    PaneLayout layout(store);
    layout.setFont(QFont("Liberation Sans", 10));
    layout.setWidth(300);
    std::vector<std::pair<Pos, Pos>> rows;
    for (std::optional<PaneLayout::Row> row = layout.rowAt(0); row; row = layout.next(*row))
        rows.emplace_back(row->start, row->end);
    QCOMPARE(rows, (std::vector<std::pair<Pos, Pos>> {{0, 2}, {4, 4}, {6, 8}, {10, 10}}));
    QCOMPARE(layout.rowOf(3).start, Pos(0));
    QCOMPARE(layout.rowOf(8).start, Pos(6));
    QCOMPARE(layout.previous(layout.rowOf(10))->start, Pos(6));
    QCOMPARE(layout.previous(layout.rowOf(6))->start, Pos(4));
    QVERIFY(!layout.previous(layout.rowOf(1)));
}

namespace {

std::vector<std::pair<Pos, Pos>> allRows(PaneLayout& layout)
{
    std::vector<std::pair<Pos, Pos>> rows;
    for (std::optional<PaneLayout::Row> row = layout.rowAt(0); row; row = layout.next(*row))
        rows.emplace_back(row->start, row->end);
    return rows;
}

} // namespace

void TestPaneLayout::rowsAfterEditsAreLaidOutAgain()
{
    // A layout that has seen the whole text, told of each edit, gives the rows a fresh one gives.
    TextStore store;
    store.assign(utf8(wordyLine(300000) + "\r\nshort\r\n" + wordyLine(20000)), TextStore::Encoding::Utf8);
    const QFont font("Liberation Sans", 10);
    PaneLayout kept(store);
    kept.setFont(font);
    kept.setWidth(250);
    allRows(kept);
    const struct {
        Pos from;
        Pos to;
        const char* insert;
    } edits[] = {
        {150000, 150000, "a few more words here "},
        {100, 5000, ""},
        {200000, 200001, "\r\n"},
        {1 << 30, 1 << 30, " end"},
        {295000, 295200, ""},
    };
    for (const auto& e : edits) {
        const Pos at = store.clip(e.from);
        store.replace(at, e.to, e.insert, false);
        kept.edited(at);
        PaneLayout fresh(store);
        fresh.setFont(font);
        fresh.setWidth(250);
        const auto a = allRows(kept);
        const auto b = allRows(fresh);
        const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        QVERIFY2(diff.first == a.end() && diff.second == b.end(),
                 qPrintable(QString("after the edit at %1, row %2: %3-%4 against %5-%6")
                                .arg(at).arg(diff.first - a.begin())
                                .arg(diff.first == a.end() ? -1 : diff.first->first).arg(diff.first == a.end() ? -1 : diff.first->second)
                                .arg(diff.second == b.end() ? -1 : diff.second->first).arg(diff.second == b.end() ? -1 : diff.second->second)));
    }
}

namespace {

struct Edit {
    Pos from;
    Pos to;
    const char* insert;
};

// Applies `e` to the store and tells the layouts of it the way the pane does.
void apply(TextStore& store, const Edit& e, std::initializer_list<PaneLayout*> layouts)
{
    const Pos at = store.clip(e.from);
    const Pos to = store.clip(std::max(at, e.to));
    const Pos before = store.length();
    store.replace(at, to, e.insert, false);
    for (PaneLayout* layout : layouts)
        layout->edited(at, to - at, store.length() - before + (to - at));
}

QString firstDifference(const std::vector<std::pair<Pos, Pos>>& a, const std::vector<std::pair<Pos, Pos>>& b)
{
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (diff.first == a.end() && diff.second == b.end())
        return {};
    const auto show = [](auto it, auto end) {
        return it == end ? QString("none") : QString("%1-%2").arg(it->first).arg(it->second);
    };
    return QString("row %1: %2 against %3").arg(diff.first - a.begin()).arg(show(diff.first, a.end())).arg(show(diff.second, b.end()));
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Edit>)

void TestPaneLayout::rowsAfterAnEditDeepInALongLineAreTheFreshRows_data()
{
    QTest::addColumn<std::vector<Edit>>("edits");
    // Far past where chains begin at the line's start, and past a line that follows.
    const Pos deep = 150000;
    QTest::newRow("a key") << std::vector<Edit> {{deep, deep, "x"}};
    QTest::newRow("Backspace") << std::vector<Edit> {{deep, deep + 1, ""}};
    QTest::newRow("two words joined") << std::vector<Edit> {{deep, deep, "w"}, {deep + 1, deep + 40, ""}};
    QTest::newRow("a long word") << std::vector<Edit> {{deep, deep, "Averyveryverylongwordthatfillsarowallbyitselfandmore"}};
    QTest::newRow("a break put in") << std::vector<Edit> {{deep, deep, "\r\n"}};
    QTest::newRow("the break after the line taken out") << std::vector<Edit> {{200000, 200002, ""}};
    QTest::newRow("much taken out") << std::vector<Edit> {{deep - 20000, deep + 9000, ""}};
    QTest::newRow("keys typed on before a look") << std::vector<Edit> {{deep, deep, "a"}, {deep + 1, deep + 1, "b"},
                                                                       {deep + 2, deep + 2, " "}, {deep + 2, deep + 3, ""}};
    QTest::newRow("edits on both sides") << std::vector<Edit> {{deep + 30000, deep + 30000, "later "}, {deep, deep, "first "}};
}

void TestPaneLayout::rowsAfterAnEditDeepInALongLineAreTheFreshRows()
{
    QFETCH(std::vector<Edit>, edits);
    TextStore store;
    store.assign(utf8(wordyLine(200000) + "\r\n" + wordyLine(30000)), TextStore::Encoding::Utf8);
    const QFont font("Liberation Sans", 10);
    constexpr qreal width = 250;
    auto layoutOf = [&] {
        auto layout = std::make_unique<PaneLayout>(store);
        layout->setFont(font);
        layout->setWidth(width);
        return layout;
    };
    // One layout has seen every row, one only a screenful reached deep in the line, as a pane does.
    const auto whole = layoutOf();
    allRows(*whole);
    const auto screen = layoutOf();
    const Pos look = edits.front().from - 3000;
    for (std::optional<PaneLayout::Row> row = screen->rowOf(look); row && row->start < look + 6000;)
        row = screen->next(*row);
    for (const Edit& e : edits)
        apply(store, e, {whole.get(), screen.get()});
    const auto fresh = layoutOf();
    const auto rows = allRows(*fresh);

    // Rows asked for past the edit, the furthest first, begin where the fresh ones do.
    const Pos near = std::min_element(edits.begin(), edits.end(), [](auto& a, auto& b) { return a.from < b.from; })->from;
    for (Pos p = near + 12000; p >= near; p -= 1009) {
        QCOMPARE(whole->rowOf(p).start, fresh->rowOf(p).start);
        QCOMPARE(screen->rowOf(p).start, fresh->rowOf(p).start);
    }
    const QString difference = firstDifference(allRows(*whole), rows);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // Rows reached again near the edit are the fresh ones, one after another.
    std::vector<Pos> starts;
    for (const auto& r : rows)
        starts.push_back(r.first);
    PaneLayout::Row row = screen->rowOf(look);
    for (int i = 0; i < 300; ++i) {
        QVERIFY2(std::binary_search(starts.begin(), starts.end(), row.start), qPrintable(QString::number(row.start)));
        const auto next = screen->next(row);
        QVERIFY(next);
        QCOMPARE(next->start, row.lastOfLine() ? row.end + 2 : row.end);
        row = *next;
    }
}

void TestPaneLayout::rowsBackFromFarIntoALongLine()
{
    // A short line, then a long one: back() goes over both as previous() would, row by row.
    TextStore store;
    store.assign(utf8("a short line\r\n" + wordyLine(400000)), TextStore::Encoding::Utf8);
    const QFont font("Liberation Sans", 10);
    constexpr qreal width = 280;
    auto layoutOf = [&] {
        auto layout = std::make_unique<PaneLayout>(store);
        layout->setFont(font);
        layout->setWidth(width);
        return layout;
    };
    std::vector<Pos> starts;
    for (const auto& r : allRows(*layoutOf()))
        starts.push_back(r.first);

    const struct {
        Pos at;
        int rows;
    } cases[] = {{390000, 1}, {390000, 40}, {300000, 900}, {200000, 3000}, {60000, 2000}, {40000, 30}, {20, 1}};
    for (const auto& c : cases) {
        // A row laid out first with nothing before it, as the top row of a pane jumped far into the line.
        const auto fresh = layoutOf();
        const PaneLayout::Row from = fresh->rowAt(*std::lower_bound(starts.begin(), starts.end(), c.at));
        const PaneLayout::Row back = fresh->back(from, c.rows);
        // The row reached is the line's own within a row or two: chains begun apart meet, mostly soon.
        const auto holding = [&](Pos p) { return std::upper_bound(starts.begin(), starts.end(), p) - starts.begin() - 1; };
        const std::ptrdiff_t went = holding(from.start) - holding(back.start);
        QVERIFY2(std::abs(went - std::min<std::ptrdiff_t>(c.rows, holding(from.start))) <= 2, qPrintable(QString::number(went)));
        // As many rows as asked for, unless the text's start came first, that next() walks down
        // again to where it began (or over it, where the chain above did not meet the one below).
        PaneLayout::Row row = back;
        int steps = 0;
        for (; row.start < from.start; ++steps)
            row = *fresh->next(row);
        // Over thousands of rows a walk may part from another for a row where pieces are cut.
        if (back.start > 0)
            QVERIFY2(std::abs(steps - c.rows) <= c.rows / 500, qPrintable(QString::number(steps)));
        else
            QVERIFY(steps <= c.rows);
    }
    // Over laid out rows it is previous() over and over.
    const auto seen = layoutOf();
    allRows(*seen);
    PaneLayout::Row row = seen->rowOf(5000);
    PaneLayout::Row stepped = row;
    for (int i = 0; i < 60; ++i)
        stepped = *seen->previous(stepped);
    QCOMPARE(seen->back(row, 60).start, stepped.start);
    QCOMPARE(seen->back(row, 1 << 20).start, Pos(0));
}

QTEST_MAIN(TestPaneLayout)
#include "tst_panelayout.moc"
