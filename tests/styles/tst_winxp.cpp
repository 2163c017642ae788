/*
 * Tests the TWinXP component's rules from outside. Its owner must be a main window or a class
 * derived from one, and each form takes at most one. The form owns and destroys it. Making one
 * sets the application's name and version, the form's icon and a Fusion-based style. errorOf turns
 * a thrown quenlow::Error into its message, so each refusal is checked by its exact text.
 */
#include "quenlow/Error.h"
#include "QuenlowVersion.h"
#include "Unit1.h"
#include "WinXP.h"

#include <QApplication>
#include <QProxyStyle>
#include <QMainWindow>
#include <QPointer>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

const QString notAForm = QStringLiteral("Control parent must be a form!");
const QString secondOne = QStringLiteral("Only one instance of TWinXP allowed on form");

// The message of the quenlow::Error that `make` throws; empty if it throws none.
template <typename Make>
QString errorOf(Make make)
{
    // Only quenlow::Error is caught; any other exception escapes and fails the test.
    try {
        make();
    } catch (const quenlow::Error& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

// A form is a main window or any class derived from it, as the program's window is.
class DerivedForm : public QMainWindow {};

} // namespace

class TestWinXP : public QObject {
    Q_OBJECT

private slots:
    void refusesAnOwnerThatIsNotAForm_data();
    void refusesAnOwnerThatIsNotAForm();
    void refusesASecondInstanceAndKeepsTheFirst();
    void belongsToItsForm_data();
    void belongsToItsForm();
    void namesTheApplicationAndItsVersion();
    void givesTheFormItsIconAndTheThemedLook();
    void form1CarriesExactlyOne();
};

void TestWinXP::refusesAnOwnerThatIsNotAForm_data()
{
    QTest::addColumn<QString>("owner");
    QTest::newRow("no owner") << "";
    QTest::newRow("plain object") << "QObject";
    QTest::newRow("widget that is not a main window") << "QWidget";
}

void TestWinXP::refusesAnOwnerThatIsNotAForm()
{
    QFETCH(QString, owner);
    // For the "no owner" row the holder stays empty, so the component gets a null parent.
    std::unique_ptr<QObject> holder;
    if (owner == "QObject")
        holder = std::make_unique<QObject>();
    else if (owner == "QWidget")
        holder = std::make_unique<QWidget>();

    QCOMPARE(errorOf([&] { new TWinXP(holder.get()); }), notAForm);
    // Skipped for the null owner, which has no children to search.
    if (holder)
        QVERIFY(holder->findChildren<TWinXP*>().isEmpty());
}

void TestWinXP::refusesASecondInstanceAndKeepsTheFirst()
{
    QMainWindow form;
    // QPointer turns null if its object is destroyed, so the later check shows the refused
    // attempts left the first component alive.
    QPointer<TWinXP> first = new TWinXP(&form);

    QCOMPARE(errorOf([&] { new TWinXP(&form); }), secondOne);
    // Refused twice, to show the refusal repeats rather than holding only for the first extra try.
    QCOMPARE(errorOf([&] { new TWinXP(&form); }), secondOne);

    QVERIFY(first);
    QCOMPARE(first->parent(), &form);
    QCOMPARE(form.findChildren<TWinXP*>(), QList<TWinXP*>{first.data()});

    // The check counts per form: another form takes its own.
    QMainWindow other;
    QCOMPARE(errorOf([&] { new TWinXP(&other); }), QString());
}

void TestWinXP::belongsToItsForm_data()
{
    QTest::addColumn<bool>("derived");
    QTest::newRow("main window") << false;
    QTest::newRow("class derived from it") << true;
}

void TestWinXP::belongsToItsForm()
{
    QFETCH(bool, derived);
    // The unique_ptr<DerivedForm> converts to unique_ptr<QMainWindow>, so both rows share one
    // type.
    auto form = derived ? std::make_unique<DerivedForm>() : std::make_unique<QMainWindow>();
    QPointer<TWinXP> component = new TWinXP(form.get());

    QCOMPARE(component->parent(), form.get());
    QCOMPARE(form->findChildren<TWinXP*>().size(), 1);
    form.reset();
    QVERIFY(!component); // the form owns it
}

void TestWinXP::namesTheApplicationAndItsVersion()
{
    // The version is cleared first so the component's own default can show; the end clears it
    // again for the other tests.
    QCoreApplication::setApplicationVersion({});
    QMainWindow form;
    new TWinXP(&form);
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quenlow"));
    // The build's full version, against the two-part one the application reports.
    QCOMPARE(QStringLiteral(QUENLOW_VERSION), QStringLiteral("1.2.1.5"));

    // A version the program set itself stays.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
    QMainWindow another;
    new TWinXP(&another);
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("9.9"));
    QCoreApplication::setApplicationVersion({});
}

void TestWinXP::givesTheFormItsIconAndTheThemedLook()
{
    QMainWindow form;
    // A form starts with no icon sizes, so the sizes afterwards come from the component.
    QVERIFY(form.windowIcon().availableSizes().isEmpty());
    new TWinXP(&form);

    const QList<QSize> sizes = form.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QCOMPARE(form.windowIcon().pixmap(32).size(), QSize(32, 32));

    if (qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE"))
        QSKIP("the desktop's style is kept");
    // Fusion, under a thin layer that draws a focus frame that shows on silver.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(proxy);
    QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
    // The application's palette must be exactly the style's standard palette.
    QCOMPARE(QApplication::palette(), QApplication::style()->standardPalette());
}

void TestWinXP::form1CarriesExactlyOne()
{
    // TForm1 builds its own component, named WinXP1, as part of construction.
    TForm1 form;
    const QList<TWinXP*> components = form.findChildren<TWinXP*>();
    QCOMPARE(components.size(), 1);
    QCOMPARE(components.front()->objectName(), QStringLiteral("WinXP1"));
    QCOMPARE(components.front()->parent(), &form);

    // Adding another to TForm1 is refused like any second one, and the list of components stays
    // the same.
    QCOMPARE(errorOf([&] { new TWinXP(&form); }), secondOne);
    QCOMPARE(form.findChildren<TWinXP*>(), components);

    // The themed look leaves the form its silver background.
    QCOMPARE(form.palette().color(QPalette::Window), QColor(192, 192, 192));
    QVERIFY(!form.windowIcon().isNull());
}

QTEST_MAIN(TestWinXP)
#include "tst_winxp.moc"
