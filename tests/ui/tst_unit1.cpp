// The main window driven through its real buttons, dialogs and panes.
#include "quenlow/DemoPage.h"
#include "quenlow/FileIO.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptDecoder.h"
#include "QuitOnSignal.h"
#include "TextPane.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// Returns "<missing>" when the file cannot be opened, a value no test writes, so a comparison
// tells an absent file from an empty one; keepsTheUsersWork expands "$none" to it.
std::string readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

// On a failed open, QVERIFY records the failure and returns from this helper only; the calling
// test then goes on.
void writeBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Pages the window writes begin with this text followed by a date. Tests tell the window's own
// pages from other files by it, and writesLoseNothing plants files with this start to make them
// count as the window's own.
const std::string kHeaderStart = "<!-- This file was created by Quenlow on ";

// The page after its first (header) line.
std::string afterHeader(const std::string& page)
{
    const auto end = page.find("\r\n");
    return end == std::string::npos ? std::string() : page.substr(end + 2);
}

// A CR LF page with quotes and an apostrophe in its text, so a conversion must escape them.
const std::string kPage =
    "<html>\r\n"
    "<head><title>T</title></head>\r\n"
    "<body bgcolor=\"white\">\r\n"
    "  <p>It's \"here\"</p>\r\n"
    "\r\n"
    "</body>\r\n"
    "</html>\r\n";

// kPage converted with the default options: one write call, each CR LF turned into a space, and '
// and " escaped with a backslash. The C++ literal doubles each of those backslashes.
const std::string kPageScript =
    "document.write('<html> <head><title>T</title></head> <body bgcolor=\\\"white\\\"> "
    "<p>It\\'s \\\"here\\\"</p> </body> </html> ');\r\n";

// A folder's entries, hidden ones and subfolders too, by the bytes of their names (which need not be
// UTF-8): "MODE UID:GID[ user.test=V]|BYTES" for a file, "link|TARGET", "dir|" or "other|".
using Tree = QMap<QByteArray, QByteArray>;

QByteArray fileKind(const struct stat& st, const std::string& path)
{
    // Permission bits only, in octal (07777 drops the file type), then uid:gid. A 0644 file of uid
    // 1000, gid 1000 reads "644 1000:1000".
    QByteArray kind = QByteArray::number(st.st_mode & 07777, 8) + ' ' + QByteArray::number(st.st_uid) + ':'
                      + QByteArray::number(st.st_gid);
    char value[256];
    // getxattr returns -1 when the attribute is absent or unsupported, and then nothing is added.
    if (const ssize_t n = ::getxattr(path.c_str(), "user.test", value, sizeof value); n >= 0)
        kind += " user.test=" + QByteArray(value, n);
    return kind;
}

Tree treeOf(const std::string& root)
{
    namespace fs = std::filesystem;
    Tree tree;
    // The iterator does not enter linked folders by default, and is_symlink is asked before the
    // other kinds, so a link is recorded by its target text and never followed.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // Keys are paths relative to root; the +1 drops the slash after it.
        QByteArray& value = tree[QByteArray::fromStdString(path.substr(root.size() + 1))];
        struct stat st {};
        if (entry.is_symlink()) {
            value = "link|" + QByteArray::fromStdString(fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            value = "dir|";
        } else if (entry.is_regular_file() && ::stat(path.c_str(), &st) == 0) {
            std::ifstream in(path, std::ios::binary);
            value = fileKind(st, path) + '|' + QByteArray::fromStdString({std::istreambuf_iterator<char>(in), {}});
        } else {
            value = "other|";
        }
    }
    return tree;
}

QStringList listing(const Tree& tree)
{
    QStringList lines;
    // QMap iterates in key order, so equal trees give equal lines. Latin-1 maps every byte to one
    // character, so names that are not UTF-8 print without loss.
    for (auto it = tree.begin(); it != tree.end(); ++it)
        lines << QString::fromLatin1(it.key() + ' ' + it.value());
    return lines;
}

// One save through the window, and all it may change in the folder.
struct WriteCase {
    std::function<void()> setup = {}; // the files there before
    QByteArray source = "page.html";  // loaded with "Select HTML" (kPage unless setup wrote it), then converted
    QStringList steps = {};           // "TagBtnN", or "TagBtnN NAME" with NAME typed in its dialog
    QStringList boxes = {};           // every box shown, "objectName: text", %1 the folder
    QByteArrayList changes = {};      // NAME=script or NAME=page (what the panes hold after), NAME=<dir>
    // Names in the test folder that the window must hand to the desktop to open, in order.
    QStringList opens = {};
    bool yes = false;                 // the first box is answered Yes, not Escape
    bool modeBits = false;            // rests on permission bits, which do not stop root
};

} // namespace

/**
 * Answers every modal window the window opens: file dialogs from a queue of
 * paths (an empty path cancels), message boxes with a queued button or else
 * Escape, font dialogs with a queued font. Anything it was not told to
 * expect is logged and closed, so no test can hang on a dialog.
 */
class ModalDriver : public QObject {
    Q_OBJECT

public:
    // What poll recorded of each message box. `name` is the box's objectName, which the tests use
    // to tell the kinds of box apart.
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QString name;
        QMessageBox::StandardButton defaultButton;
    };

    // Answers for file dialogs, taken in order: a path to type, "" to cancel, or "<enter>" to
    // accept the name the dialog offers.
    QStringList paths;
    // Buttons for the next message boxes, in order; a box with nothing queued gets Escape.
    QList<QMessageBox::StandardButton> replies;
    // Fonts for font dialogs; with none queued, the dialog is cancelled.
    QList<QFont> fonts;
    QStringList dialogsShown;        // objectName of each file dialog shown
    QStringList foldersShown;        // the folder and the name it offered, "FOLDER|NAME"
    QStringList fontsShown;          // the family a font dialog opened on
    QList<QStringList> filtersShown; // its name filters
    QList<Box> boxes;
    // The save dialog's "NAME already exists" questions, answered Yes unless a reply is queued.
    QStringList overwrites;
    QList<QMessageBox::StandardButton> overwriteReplies;
    // Go to line: the line to ask for (0 cancels), and each prompt shown as "LABEL MIN-MAX=VALUE".
    QList<int> lines;
    QStringList linePrompts;
    // Anything the driver was not told to expect. cleanup fails the slot unless this is empty.
    QStringList unexpected;

    ModalDriver()
    {
        // Polls every 10 ms. Each dialog runs a nested event loop and this timer still fires
        // inside it, so no dialog is left waiting.
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
        timer_.start();
    }

private slots:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal widget that is not yet shown is left for a later poll.
        if (!modal || !modal->isVisible())
            return;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialogsShown << dialog->objectName();
            filtersShown << dialog->nameFilters();
            // The offered name is read from the name field before any answer is typed into it.
            foldersShown << dialog->directory().absolutePath() + "|"
                                + dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            // With nothing queued, the dialog is cancelled and logged, so the slot fails in
            // cleanup instead of hanging.
            if (paths.isEmpty()) {
                unexpected << "file dialog " + dialog->objectName();
                dialog->reject();
                return;
            }
            const QString path = paths.takeFirst();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Enter on the name the dialog proposes.
            if (path == "<enter>") {
                // Takes the name as the dialog offered it, with nothing typed.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
            // Typing a name drops the last chosen file from the list's selection.
            dialog->findChild<QAbstractItemView*>("listView")->clearSelection();
            // Typed, so the name field has the focus, as it has for a user typing.
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            dialog->activateWindow();
            QApplication::setActiveWindow(dialog);
            edit->setFocus();
            if (!edit->hasFocus())
                unexpected << "the name field of " + dialog->objectName() + " has no focus";
            edit->setText(path);
            // What a user typing the path sees: a button that takes it.
            auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
            const auto which = dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save;
            if (!buttons->button(which)->isEnabled())
                unexpected << "greyed " + buttons->button(which)->text() + " for " + path;
            // Accepting after typing runs the dialog's own handling of the text, such as walking
            // into a folder typed as a name, which folderTypedAsFileOpensIt relies on.
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* question = qobject_cast<QMessageBox*>(modal);
                   question && question->objectName() == "OverwriteBox") {
            // The save dialog's own question before it replaces a file.
            if (question == lastBox_)
                return;
            lastBox_ = question;
            overwrites << question->text();
            question->button(overwriteReplies.isEmpty() ? QMessageBox::Yes : overwriteReplies.takeFirst())->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A box met again after it was given Escape did not close on it. done(0) shuts it, and
            // the slot fails in cleanup.
            if (box == lastBox_) {
                unexpected << "message box ignored Escape";
                box->done(0);
                return;
            }
            lastBox_ = box;
            boxes << Box{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->objectName(),
                         box->standardButton(box->defaultButton())};
            if (!replies.isEmpty()) {
                const QMessageBox::StandardButton reply = replies.takeFirst();
                QAbstractButton* button = box->button(reply);
                // Apply stands for the box's own third way.
                if (!button && reply == QMessageBox::Apply)
                    button = box->findChild<QAbstractButton*>("ScriptOnly");
                if (button) {
                    button->click();
                    return;
                }
                unexpected << "message box without the queued button";
            }
            // With no reply, or one the box cannot take, the box gets Escape, as a user closing it
            // would.
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (auto* fontDialog = qobject_cast<QFontDialog*>(modal)) {
            fontsShown << fontDialog->currentFont().family();
            if (fonts.isEmpty()) {
                fontDialog->reject();
                return;
            }
            fontDialog->setCurrentFont(fonts.takeFirst());
            fontDialog->accept();
        } else if (auto* ask = qobject_cast<QInputDialog*>(modal); ask && ask->objectName() == "GoToLine") {
            // Logged as label, range and starting value, e.g. "Line (1 to 300): 1-300=3".
            linePrompts << QString("%1 %2-%3=%4").arg(ask->labelText()).arg(ask->intMinimum()).arg(ask->intMaximum())
                               .arg(ask->intValue());
            // An empty queue or a queued 0 cancels.
            const int line = lines.isEmpty() ? 0 : lines.takeFirst();
            if (line == 0) {
                ask->reject();
                return;
            }
            ask->setIntValue(line);
            ask->accept();
        } else {
            // Any other modal window is closed and logged.
            unexpected << "modal " + modal->objectName();
            modal->close();
        }
    }

private:
    QTimer timer_;
    // Cleared when the box goes, so that the next box made at the same address still counts as new.
    QPointer<QMessageBox> lastBox_;
};

/** Stands in for the desktop: records every local file the window asks to open. */
class Opened : public QObject {
    Q_OBJECT

public:
    QStringList files;

public slots:
    // Keeps the local path of each URL the window hands to the desktop, in order.
    void open(const QUrl& url) { files << url.toLocalFile(); }
};

// Every slot works on a fresh window, driver and temporary folder made by init, and cleanup fails
// the slot if the driver met anything unplanned.
class TestUnit1 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    std::unique_ptr<ModalDriver> driver;
    std::unique_ptr<QTemporaryDir> dir;
    // Outlives the slots as the file-URL handler; init empties its list each time.
    Opened opened;

    // Finds a control by objectName under the window. A missing one stops the whole run at once
    // with qFatal, instead of a null pointer failing later in some other way.
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        T* widget = form->findChild<T*>(name);
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    TTextPane* memo1() const { return child<TTextPane>("memo1"); }
    TTextPane* viewer() const { return child<TTextPane>("viewer"); }
    // What the label says in full; it shows as much as fits, and all of it as its tooltip.
    QString label() const { return child<QLabel>("Label1")->toolTip(); }
    // A path inside this slot's temporary folder.
    QString path(const QString& name) const { return dir->filePath(name); }
    // Stand-ins for the desktop's programs in path("bin"), put first on PATH or, with `alone`,
    // as all of it; the window's own opener takes file URLs until the guard goes.
    auto standInPrograms(const std::vector<std::pair<QString, std::string>>& programs, bool alone)
    {
        const QString bin = path("bin");
        QDir().mkpath(bin);
        for (const auto& [name, body] : programs) {
            writeBytes(bin + "/" + name, "#!/bin/sh\n" + body);
            // Owner read and execute only, which is enough for the shell to run each script.
            QFile::setPermissions(bin + "/" + name, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", alone ? bin.toLocal8Bit() : bin.toLocal8Bit() + ":" + savedPath);
        // While the guard lives, the window's own opener object takes file URLs, so these slots
        // reach the real launching code rather than `opened`.
        QDesktopServices::setUrlHandler("file", child<QObject>("DesktopOpener"), "openWithDesktop");
        // The caller must keep the returned guard alive. When it goes, PATH and the test's own URL
        // handler come back.
        return qScopeGuard([this, savedPath] {
            qputenv("PATH", savedPath);
            QDesktopServices::setUrlHandler("file", &opened, "open");
        });
    }

    // A click on a disabled button does nothing, which several slots use to show that a command is
    // off.
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    void check(const char* name, bool on)
    {
        auto* box = child<QCheckBox>(name);
        // Clicks only when the state differs, so the window reacts through its own click handling,
        // as it would to a user.
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton);
    }
    // Runs a command whose file dialog is answered with `answer`.
    void clickWith(const char* name, const QString& answer)
    {
        driver->paths << answer;
        click(name);
        // Fails unless the dialog took the answer, which shows that the command really opened one.
        QVERIFY2(driver->paths.isEmpty(), name);
    }
    // An empty string when no box has been shown.
    QString lastBoxText() const { return driver->boxes.isEmpty() ? QString() : driver->boxes.last().text; }
    // TagBtn2 is "Select HTML".
    void loadHtml(const QString& file) { clickWith("TagBtn2", file); }

    // The path as raw bytes, so names that are not UTF-8 reach the system calls unchanged.
    QByteArray raw(const QByteArray& name) const { return QFile::encodeName(dir->path()) + '/' + name; }
    Tree tree() const { return treeOf(QFile::encodeName(dir->path()).toStdString()); }
    void put(const QByteArray& name, const std::string& bytes, mode_t mode = 0644)
    {
        // Created 0600 and then set with chmod, so the final mode is `mode` whatever the umask;
        // O_TRUNC empties a file that is already there.
        const int fd = ::open(raw(name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY2(fd >= 0, name);
        QCOMPARE(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        QCOMPARE(::chmod(raw(name).constData(), mode), 0);
    }
    // `target` is stored as written; a relative target is read from the link's own folder.
    void link(const QByteArray& name, const char* target) { QCOMPARE(::symlink(target, raw(name).constData()), 0); }
    void folder(const QByteArray& name) { QCOMPARE(::mkdir(raw(name).constData(), 0755), 0); }

    // Root writes whatever the mode bits say: this test row runs again, whole, as user 65534.
    void rerunAsAnotherUser()
    {
        // 0777 lets the other user write in this slot's folder, which the child gets as TMPDIR and
        // HOME too.
        QCOMPARE(::chmod(QFile::encodeName(dir->path()).constData(), 0777), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", dir->path());
        env.insert("HOME", dir->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // setpriv changes user as it starts the program, so the program is reached even
        // inside a folder only root may enter (a clone in a private temporary folder).
        const QString function = QTest::currentTestFunction(), tag = QTest::currentDataTag();
        // The child is this same test program, run for only the current slot and data row. As it
        // is not root there, the row's own check lets its body run.
        child.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         QCoreApplication::applicationFilePath(),
                                         tag.isEmpty() ? function : function + ':' + tag});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 "exit code " + QByteArray::number(child.exitCode()) + '\n' + output);
        // A zero exit is not enough: the output must name this row as passed, so a child that ran
        // no test does not count.
        QVERIFY2(output.contains(QString("PASS   : TestUnit1::%1(%2)").arg(function, tag).toUtf8()), output);
    }

private slots:
    void initTestCase()
    {
        // Done once, before any slot runs.
        quenlow::reportFileSizeLimitAsError();
        QDesktopServices::setUrlHandler("file", &opened, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void init()
    {
        // A fresh folder for every slot, so files one slot writes never meet the next.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        driver = std::make_unique<ModalDriver>();
        opened.files.clear();
        // The window is made after the driver, so even its first dialog is watched.
        form = std::make_unique<TForm1>();
        // The window watches its own opener; the tests stand in for the desktop instead.
        QDesktopServices::setUrlHandler("file", &opened, "open");
        form->show();
        // Slots use keyboard shortcuts and focus, which need the window to be active.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    void cleanup()
    {
        // Checked first, while the driver still exists.
        QCOMPARE(driver->unexpected, QStringList());
        form.reset();
        driver.reset();
        // QDir cannot remove a name that is not UTF-8.
        std::error_code ignored;
        // The folder is removed with std::filesystem and errors are ignored, so a name QDir cannot
        // handle does not stop cleanup.
        std::filesystem::remove_all(QFile::encodeName(dir->path()).toStdString(), ignored);
        dir.reset();
    }

    // Buttons are 71 × 25 at y 6 in their panels, mostly 74 apart: TagBtn4 sits at 4 + 74 = 78.
    // Squeeze (TagBtn13) is the one that starts disabled.
    void controlPlacement_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");

        const struct {
            const char* name;
            const char* panel;
            const char* caption;
            int left;
        } buttons[] = {
            {"TagBtn1", "Panel1", "Exit", 4},
            {"TagBtn4", "Panel1", "Select .js file", 78},
            {"TagBtn5", "Panel1", "Create .js file", 152},
            {"TagBtn6", "Panel1", "Save .js file", 226},
            {"TagBtn7", "Panel1", "Test .js file", 300},
            {"TagBtn9", "Panel1", "About", 374},
            {"TagBtn12", "Panel1", "Read Me", 448},
            {"TagBtn2", "Panel3", "Select HTML", 7},
            {"TagBtn3", "Panel3", "Select TEXT", 81},
            {"TagBtn11", "Panel3", "Refresh ", 155},
            {"TagBtn8", "Panel3", "Save HTML", 229},
            {"TagBtn10", "Panel3", "Run original", 303},
            {"TagBtn13", "Panel3", "Squeeze", 378},
        };
        for (const auto& b : buttons)
            QTest::newRow(b.name) << b.name << b.panel << b.caption << QRect(b.left, 6, 71, 25)
                                  << (QString(b.name) != "TagBtn13");
        // The check boxes of Panel2; Squeeze and Exact start disabled.
        QTest::newRow("Forceit") << "Forceit" << "Panel2" << "Force HTML as text" << QRect(10, 3, 119, 19) << true;
        QTest::newRow("writeit") << "writeit" << "Panel2" << "Use \"writeln\"" << QRect(136, 3, 97, 17) << true;
        QTest::newRow("retain") << "retain" << "Panel2" << "Body only" << QRect(232, 3, 81, 17) << true;
        QTest::newRow("selected") << "selected" << "Panel2" << "Selected only" << QRect(312, 3, 89, 17) << true;
        QTest::newRow("squeezeit") << "squeezeit" << "Panel2" << "Squeeze " << QRect(409, 3, 72, 17) << false;
        QTest::newRow("insertit") << "insertit" << "Panel2" << "Async safe" << QRect(488, 3, 76, 17) << true;
        QTest::newRow("Exact") << "Exact" << "Panel2" << "Exact" << QRect(571, 3, 56, 17) << false;
    }

    void controlPlacement()
    {
        QFETCH(QString, name);
        QFETCH(QString, panel);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        QFETCH(bool, enabled);
        auto* button = child<QAbstractButton>(name.toLatin1().constData());
        QCOMPARE(button->parentWidget()->objectName(), panel);
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->geometry(), geometry);
        QCOMPARE(button->isEnabled(), enabled);
        // The caption must fit: a clipped caption is what a user would notice first.
        QVERIFY2(button->fontMetrics().horizontalAdvance(caption.trimmed()) <= geometry.width() - 4,
                 qPrintable(caption));
    }

    void initialState()
    {
        QCOMPARE(form->windowTitle(), QString("Quenlow - Javascript external file creator"));
        QCOMPARE(form->palette().color(QPalette::Window), QColor(192, 192, 192));
        // 587 wide, or as wide as the options strip where its boxes reach further.
        QCOMPARE(form->size(), QSize(std::max(587, child("Exact")->geometry().right() + 1 + 8), 591));
        QCOMPARE(label(), QString("."));
        QCOMPARE(child<QLabel>("Label1")->pos(), QPoint(464, 11));
        QCOMPARE(child<QLabel>("Label1")->textFormat(), Qt::PlainText);
        QCOMPARE(memo1()->text(), ""s);
        QCOMPARE(viewer()->text(), ""s);
        QCOMPARE(memo1()->textColor(), QColor(0, 0, 255));
        QCOMPARE(viewer()->textColor(), QColor(0, 128, 0));
        QCOMPARE(memo1()->palette().color(QPalette::Base), QColor(255, 255, 255));
        QCOMPARE(memo1()->paneFont().family(), QString("Arial"));
        QCOMPARE(memo1()->paneFont().pointSize(), 8);
        QCOMPARE(form->font().family(), QString("MS Sans Serif"));
        QVERIFY(child<QCheckBox>("squeezeit")->isChecked());
        for (const char* box : {"Forceit", "writeit", "retain", "selected", "insertit"})
            QVERIFY2(!child<QCheckBox>(box)->isChecked(), box);
        QCOMPARE(child<QCheckBox>("Forceit")->toolTip(), QString("Force the program to treat HTML\nas a text file."));
        QCOMPARE(child<QCheckBox>("writeit")->toolTip(), QString("Use 'writeln' in place of 'write'\nwhen creating js file"));
        QCOMPARE(child<QCheckBox>("squeezeit")->toolTip(),
                 QString("Delete CR & LF & TAB chars\nbefore the js file is created"));

        QCOMPARE(child("Panel1")->height(), 62);
        QCOMPARE(child("Panel2")->height(), 25);
        // Panel2 lies along the foot of Panel1: its bottom row is Panel1's last row, 61.
        QCOMPARE(child("Panel2")->geometry().bottom(), child("Panel1")->height() - 1);
        // Top to bottom in the window's client area; the split's handle lies between the upper pane and Panel3.
        const auto top = [this](const char* name) { return child(name)->mapTo(form->centralWidget(), QPoint()).y(); };
        const int handle = child<QSplitter>("Splitter1")->handleWidth();
        QCOMPARE(memo1()->height(), 235);
        QCOMPARE(top("memo1"), 62);
        QCOMPARE(child("Panel3")->height(), 36);
        // Panel3 starts after memo1's 62 + 235 and the splitter handle, and viewer fills the rest
        // down to the central widget's bottom.
        QCOMPARE(top("Panel3"), 62 + 235 + handle);
        QCOMPARE(top("viewer"), 62 + 235 + handle + 36);
        QCOMPARE(top("viewer") + viewer()->height(), form->centralWidget()->height());

        auto* menu = child<QMenu>("PopupMenu1");
        QStringList items;
        // Separators become "-" and other items "objectName=text/shortcut", so order, captions and
        // keys are compared in one list.
        for (QAction* action : menu->actions())
            items << (action->isSeparator() ? QString("-")
                                            : action->objectName() + "=" + action->text() + "/" + action->shortcut().toString());
        QCOMPARE(items, QStringList({"Undo1=Undo/Ctrl+Z", "Redo1=Redo/Ctrl+Shift+Z", "-",
                                     "Cut1=Cut/Ctrl+X", "Copy1=Copy/Ctrl+C", "Paste1=Paste/Ctrl+V",
                                     "Delete1=Delete/Ctrl+D", "-", "Selectall1=Select all/Ctrl+A", "-",
                                     "TopFont1=Top Font/", "BottomFont1=Bottom Font/", "-",
                                     "Decode1=Decode to lower pane/"}));
    }

    void tabOrder()
    {
        // Cancelled, so that the squeeze box joins the chain.
        clickWith("TagBtn2", "");
        const QStringList expected = {"Forceit", "writeit", "squeezeit", "retain", "selected", "insertit",
                                      "Exact", "TagBtn1", "TagBtn4", "TagBtn5", "TagBtn6", "TagBtn7",
                                      "TagBtn9", "TagBtn12", "memo1", "viewer", "TagBtn10",
                                      "TagBtn2", "TagBtn3", "TagBtn8", "TagBtn11", "TagBtn13"};
        // The focus chain holds inner widgets such as a pane's viewport. Each is named by its
        // nearest ancestor whose name does not start with "qt_".
        auto nameOf = [](QWidget* w) {
            for (; w; w = w->parentWidget())
                if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                    return w->objectName();
            return QString();
        };
        QStringList chain;
        QWidget* w = child("Forceit");
        // At most 1000 steps, so a chain that loops without the expected names fails instead of
        // running forever.
        for (int guard = 0; chain.size() < expected.size() && guard < 1000; ++guard) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && !w->focusProxy()) {
                const QString name = nameOf(w);
                // A pane reached through several inner widgets is named only once.
                if (chain.isEmpty() || chain.last() != name)
                    chain << name;
            }
            w = w->nextInFocusChain();
        }
        QCOMPARE(chain, expected);
        // The upper pane passes Tab on; the lower pane types it.
        QVERIFY(memo1()->tabChangesFocus());
        QVERIFY(!viewer()->tabChangesFocus());
    }

    void typicalSession()
    {
        const QString source = path("page.html");
        writeBytes(source, kPage);
        QDir().mkdir(path("out"));
        const QString script = path("out/page.js");

        // Select HTML puts the file in the lower pane and its path in the label.
        loadHtml(source);
        QCOMPARE(driver->filtersShown.last(),
                 QStringList("HTML file(*.htm,*.html,*.shtml) (*.htm *.html *.shtml)"));
        QCOMPARE(label(), source);
        QCOMPARE(viewer()->text(), kPage);
        // HTML mode enables both the Squeeze button and its box.
        QVERIFY(child("TagBtn13")->isEnabled());
        QVERIFY(child("squeezeit")->isEnabled());

        // TagBtn5 is Create .js file: the upper pane gets the script, in blue.
        click("TagBtn5");
        QCOMPARE(memo1()->text(), kPageScript);
        QCOMPARE(memo1()->textColor(), QColor(0, 0, 255));

        // Dated as the converter dates its pages: fixed by SOURCE_DATE_EPOCH.
        qputenv("SOURCE_DATE_EPOCH", "1797531600");
        // Save .js file writes the script, then demo.html beside it.
        clickWith("TagBtn6", script);
        // The header is built while SOURCE_DATE_EPOCH is still set, so its date matches the one
        // the save wrote.
        const std::string dated = kHeaderStart + quenlow::demoDateTime() + " -->\r\n";
        qunsetenv("SOURCE_DATE_EPOCH");
        QCOMPARE(driver->dialogsShown.last(), QString("sd"));
        QCOMPARE(driver->filtersShown.last(), QStringList("Javascript external File(*.js) (*.js)"));
        QCOMPARE(readBytes(script), kPageScript);
        const std::string demo = readBytes(path("out/demo.html"));
        QVERIFY2(demo.starts_with(dated), demo.substr(0, dated.size()).c_str());
        // The demo page is the header line, then <HTML>, the script block for the saved script's
        // path, and </HTML>, joined by CR LF.
        QCOMPARE(afterHeader(demo), "<HTML>\r\n" + quenlow::scriptBlock(script.toStdString()) + "\r\n</HTML>");
        // After a save the lower pane shows the demo page, not the source.
        QCOMPARE(viewer()->text(), demo);

        // The first test opens the saved page and writes nothing.
        click("TagBtn7");
        QCOMPARE(opened.files, QStringList(path("out/demo.html")));
        QVERIFY(!QFile::exists(path("temp.js")));

        // The next one writes temp.js beside the source.
        click("TagBtn7");
        QCOMPARE(opened.files.last(), path("demo.html"));
        QCOMPARE(readBytes(path("temp.js")), kPageScript);
        QCOMPARE(afterHeader(readBytes(path("demo.html"))),
                 "<HTML>\r\n" + quenlow::scriptBlock(path("temp.js").toStdString()) + "\r\n</HTML>");

        // Refresh reads the source again and turns the lower pane's text black.
        click("TagBtn11");
        QCOMPARE(viewer()->text(), kPage);
        QCOMPARE(viewer()->textColor(), QColor(0, 0, 0));

        // Run original opens the source itself. No box may have shown during the whole session.
        click("TagBtn10");
        QCOMPARE(opened.files.last(), source);
        QVERIFY(driver->boxes.isEmpty());
    }

    void loadFailureChangesNothing_data()
    {
        // %1 in the messages is this slot's folder, filled in by the test.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "TagBtn2" << "gone.html"
                                      << "Cannot open file %1/gone.html\nNo such file or directory";
        QTest::newRow("missing text file") << "TagBtn3" << "gone.txt"
                                           << "Cannot open file %1/gone.txt\nNo such file or directory";
        // An empty answer means no dialog: the source is swapped for a folder, and Refresh reads
        // it again.
        QTest::newRow("source became a folder") << "TagBtn11" << ""
                                                << "Cannot open file %1/page.html\nIs a directory";
    }

    void loadFailureChangesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        const QString source = path("page.html");
        writeBytes(source, kPage);
        loadHtml(source);
        // A click in the lower pane and a colour set by hand must both survive the failed load,
        // which shows the pane was left untouched.
        QTest::mouseClick(viewer()->viewport(), Qt::LeftButton);
        viewer()->setTextColor(Qt::darkCyan);
        if (answer.isEmpty()) {
            QFile::remove(source);
            QDir().mkdir(source);
            click(command.toLatin1());
        } else {
            clickWith(command.toLatin1(), path(answer));
        }
        QCOMPARE(driver->boxes.size(), 1);
        QCOMPARE(driver->boxes[0].title, QString("Quenlow"));
        QCOMPARE(driver->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(driver->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(driver->boxes[0].text, message.arg(dir->path()));
        QCOMPARE(label(), source);
        QCOMPARE(viewer()->text(), kPage);
        QCOMPARE(viewer()->textColor(), QColor(Qt::darkCyan));
        // Run original still opens the first source, so the failed load did not forget it.
        click("TagBtn10");
        QCOMPARE(opened.files, QStringList(source));
    }

    void runOriginalNeedsALoadedSource()
    {
        // Before any load, and again after a failed one, Run original opens nothing.
        click("TagBtn10");
        clickWith("TagBtn2", path("gone.html"));
        click("TagBtn10");
        QCOMPARE(opened.files, QStringList());
        QCOMPARE(label(), QString("."));
    }

    void folderTypedAsFileOpensIt()
    {
        QDir().mkdir(path("sub"));
        // Two answers: first the folder, which the dialog walks into while it stays open, then ""
        // to cancel.
        driver->paths << path("sub") << "";
        click("TagBtn2");
        // The dialog went into the folder and stayed open; the cancel then closed it.
        QCOMPARE(driver->dialogsShown.size(), 2);
        QCOMPARE(label(), QString("."));
        QVERIFY(driver->boxes.isEmpty());
    }

    void cancelledSelectStillSetsMode()
    {
        // Cancelling Select HTML still switches to HTML mode, and cancelling Select TEXT to text
        // mode. In text mode Squeeze and its box are disabled, but the box keeps its tick.
        clickWith("TagBtn2", "");
        QVERIFY(child("TagBtn13")->isEnabled());
        clickWith("TagBtn3", "");
        QVERIFY(!child("TagBtn13")->isEnabled());
        QVERIFY(!child("squeezeit")->isEnabled());
        QVERIFY(child<QCheckBox>("squeezeit")->isChecked());
        QCOMPARE(driver->filtersShown.last(), QStringList({"TEXT file(*.txt) (*.txt)", "Other Files (*.*) (*)"}));
    }

    void openDialogKeepsFilterPosition()
    {
        auto* od = child<QFileDialog>("od");
        writeBytes(path("notes.md"), "# notes\n");
        driver->paths << path("notes.md");
        // Queued before the click, so it runs once the dialog's event loop starts and before the
        // file is picked, as if a user had chosen the second filter.
        QTimer::singleShot(0, od, [od] { od->selectNameFilter(od->nameFilters().value(1)); });
        click("TagBtn3");
        QCOMPARE(od->selectedNameFilter(), QString("Other Files (*.*)"));
        clickWith("TagBtn3", "");
        // The chosen filter survives a second Select TEXT. Select .js file uses the same dialog
        // "od" and sets its own filter.
        QCOMPARE(od->selectedNameFilter(), QString("Other Files (*.*)"));
        clickWith("TagBtn4", "");
        QCOMPARE(od->selectedNameFilter(), QString("Javascript file(*.js)"));
    }

    void permissionFaults()
    {
        // Root is not stopped by permission bits, so as root the slot reruns as another user.
        if (geteuid() == 0)
            return rerunAsAnotherUser();
        writeBytes(path("locked.html"), kPage);
        // Write-only for the owner, so opening it for reading fails with Permission denied.
        QFile::setPermissions(path("locked.html"), QFileDevice::WriteOwner);
        clickWith("TagBtn2", path("locked.html"));
        QCOMPARE(lastBoxText(), "Cannot open file " + path("locked.html") + "\nPermission denied");
        QCOMPARE(label(), QString("."));

        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        click("TagBtn5");
        QDir().mkdir(path("ro"));
        // Read and enter only: no file can be created inside.
        QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        clickWith("TagBtn6", path("ro/page.js"));
        QCOMPARE(lastBoxText(), "Cannot create file " + path("ro/page.js") + "\nPermission denied");
        QCOMPARE(viewer()->text(), kPage);
        // Not even a hidden temporary file is left in the folder.
        QCOMPARE(QDir(path("ro")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void selectScriptFailureKeepsUpperPane()
    {
        writeBytes(path("a.js"), "document.write('a');\r\n");
        // TagBtn4 is Select .js file; the script goes straight into the upper pane.
        clickWith("TagBtn4", path("a.js"));
        QCOMPARE(driver->filtersShown.last(), QStringList("Javascript file(*.js) (*.js)"));
        QCOMPARE(memo1()->text(), "document.write('a');\r\n"s);
        // A missing b.js must leave the upper pane's text and its blue colour as they were.
        clickWith("TagBtn4", path("b.js"));
        QCOMPARE(lastBoxText(), QString("Cannot open file %1\nNo such file or directory").arg(path("b.js")));
        QCOMPARE(memo1()->text(), "document.write('a');\r\n"s);
        QCOMPARE(memo1()->textColor(), QColor(0, 0, 255));
    }

    void saveFailureChangesNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("reason");
        // The error names the file the user chose, not the page that goes beside it.
        QTest::newRow("missing folder") << "nope/b.js" << "nope/b.js" << "No such file or directory";
        QTest::newRow("folder is a file") << "page.html/b.js" << "page.html/b.js" << "Not a directory";
        // "disk full" is made with RLIMIT_FSIZE in the test body. The script the user chose is the
        // file named, even though the page is larger.
        QTest::newRow("disk full") << "out/page.js" << "out/page.js" << "File too large";
    }

    void saveFailureChangesNothing()
    {
        QFETCH(QString, target);
        QFETCH(QString, failing);
        QFETCH(QString, reason);
        // A source big enough that its script, but not its demo page, passes the size limit.
        std::string big = kPage;
        // 2000 more lines of about 17 to 20 bytes each make the page some tens of KB.
        for (int i = 0; i < 2000; ++i)
            big += "<p>line " + std::to_string(i) + "</p>\r\n";
        writeBytes(path("page.html"), big);
        QDir().mkdir(path("out"));
        loadHtml(path("page.html"));
        click("TagBtn5");
        // A first good save, whose two files the failing save must leave as they are.
        clickWith("TagBtn6", path("out/page.js"));
        const std::string script = readBytes(path("out/page.js"));
        const std::string demo = readBytes(path("out/demo.html"));
        const std::string shown = viewer()->text();

        // A partial page this time, so that a demo.html written too early would differ.
        check("retain", true);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (QTest::currentDataTag() == QString("disk full")) {
            rlimit small = saved;
            // An 8192-byte soft limit: writes past it fail with "File too large". The hard limit
            // is untouched, so `saved` can be put back.
            small.rlim_cur = 8192;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        clickWith("TagBtn6", path(target));
        // Restored at once, before any check can fail and leave the limit on later slots.
        setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(lastBoxText(), "Cannot create file " + path(failing) + "\n" + reason);
        QCOMPARE(readBytes(path("out/page.js")), script);
        QCOMPARE(readBytes(path("out/demo.html")), demo);
        // Only the two files of the first save remain; no half-written or temporary file was left.
        QCOMPARE(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList({"demo.html", "page.js"}));
        QCOMPARE(viewer()->text(), shown);
        // Still ready, and still for the old script.
        click("TagBtn7");
        QCOMPARE(opened.files, QStringList(path("out/demo.html")));
    }

    void testFailureOpensNothing()
    {
        QDir().mkdir(path("src"));
        writeBytes(path("src/page.html"), kPage);
        loadHtml(path("src/page.html"));
        click("TagBtn5");
        // The source's folder goes after Create, so Test cannot write temp.js beside the source.
        QDir(path("src")).removeRecursively();
        click("TagBtn7");
        QCOMPARE(lastBoxText(), "Cannot create file " + path("src/temp.js") + "\nNo such file or directory");
        QCOMPARE(opened.files, QStringList());
        QCOMPARE(viewer()->text(), kPage);
    }

    void writesLoseNothing_data()
    {
        QTest::addColumn<WriteCase>("c");
        const auto add = [](const char* tag, const WriteCase& c) { QTest::newRow(tag) << c; };
        const auto ask = [](const char* name) {
            // The ReplaceBox text for a file the window did not write; writesLoseNothing fills %1
            // with the folder.
            return QString("ReplaceBox: %1/") + name + "\nwas not written by Quenlow. Replace it?";
        };
        const auto refused = [](const char* name, const char* reason) {
            return QString("ErrorBox: Cannot create file %1/") + name + '\n' + reason;
        };
        const char* const denied = "Permission denied";
        const char* const isSource = "It is the file being converted";
        const char* const isPage = "The script and its demo page would be the same file";
        // A page that begins with the window's own header, so replacing it needs no question.
        const std::string ours = kHeaderStart + "1/1/2000 -->\r\n<p>old</p>\r\n";
        const auto foreignDemo = [this] { put("demo.html", "<p>my page</p>"); };
        const auto foreignTemp = [this] { put("temp.js", "alert(1);\r\n"); };
        const QByteArrayList both = {"a.js=script", "demo.html=page"};
        const QByteArrayList test = {"temp.js=script", "demo.html=page"};
        // 252 + ".js" is 255 bytes, the most a single name may have on common Linux file systems.
        const QByteArray longest = QByteArray(252, 'x') + ".js";

        // modeBits rows rest on permission bits and rerun as another user when root.
        add("read-only script", {.setup = [this] { put("locked.js", "old", 0444); }, .steps = {"TagBtn6 locked.js"},
                                 .boxes = {refused("locked.js", denied)}, .modeBits = true});
        add("read-only demo page", {.setup = [=, this] { put("demo.html", ours, 0444); }, .steps = {"TagBtn6 a.js"},
                                    .boxes = {refused("demo.html", denied)}, .modeBits = true});
        add("read-only HTML", {.setup = [this] { put("locked.html", "old", 0444); }, .steps = {"TagBtn8 locked.html"},
                               .boxes = {refused("locked.html", denied)}, .modeBits = true});
        // A save through a link writes the link's target; the link itself stays as it was, so
        // `changes` names only the target.
        add("link", {.setup = [this] { folder("store"); put("store/a.js", "old"); link("a.js", "store/a.js"); },
                     .steps = {"TagBtn6 a.js"}, .changes = {"store/a.js=script", "demo.html=page"}});
        // With a dangling link, the target the link names is created.
        add("dangling link", {.setup = [this] { folder("store"); link("a.js", "store/a.js"); },
                              .steps = {"TagBtn6 a.js"}, .changes = {"store/a.js=script", "demo.html=page"}});
        add("HTML through a link",
            {.setup = [this] { folder("store"); put("store/a.html", "old"); link("a.html", "store/a.html"); },
             .steps = {"TagBtn8 a.html"}, .changes = {"store/a.html=page"}});
        // No leaves the window as it was: the next test still writes, and asks again.
        add("foreign demo page kept", {.setup = foreignDemo, .steps = {"TagBtn6 a.js", "TagBtn7"},
                                       .boxes = {ask("demo.html"), ask("demo.html")}});
        add("foreign demo page replaced", {.setup = foreignDemo, .steps = {"TagBtn6 a.js", "TagBtn7"},
                                           .boxes = {ask("demo.html")}, .changes = both, .opens = {"demo.html"},
                                           .yes = true});
        add("foreign temp.js kept", {.setup = foreignTemp, .steps = {"TagBtn7"}, .boxes = {ask("temp.js")}});
        add("foreign temp.js replaced", {.setup = foreignTemp, .steps = {"TagBtn7"}, .boxes = {ask("temp.js")},
                                         .changes = test, .opens = {"demo.html"}, .yes = true});
        // A temp.js that starts like the window's own scripts is replaced with no question.
        add("temp.js of Quenlow's", {.setup = [this] { put("temp.js", "document.write('old');\r\n"); },
                                     .steps = {"TagBtn7"}, .changes = test, .opens = {"demo.html"}});
        // When the source itself is temp.js or demo.html, Test must refuse to write over it,
        // whatever the file holds.
        add("temp.js is the source", {.setup = [this] { put("temp.js", "document.write('<p>x</p>');\r\n"); },
                                      .source = "temp.js", .steps = {"TagBtn7"},
                                      .boxes = {refused("temp.js", isSource)}});
        add("demo.html is the source", {.setup = [=, this] { put("demo.html", ours); }, .source = "demo.html",
                                        .steps = {"TagBtn7"}, .boxes = {refused("demo.html", isSource)}});
        add("user's temp.js is the source", {.source = "temp.js", .steps = {"TagBtn7"},
                                             .boxes = {refused("temp.js", isSource)}});
        add("user's demo.html is the source", {.source = "demo.html", .steps = {"TagBtn7"},
                                               .boxes = {refused("demo.html", isSource)}});
        // A script name that is the source is refused before anything is written.
        add("script over the source", {.steps = {"TagBtn6 page.html"}, .boxes = {refused("page.html", isSource)}});
        add("script over a link to the source", {.setup = [this] { link("a.js", "page.html"); },
                                                 .steps = {"TagBtn6 a.js"}, .boxes = {refused("a.js", isSource)}});
        // A script named demo.html would be overwritten by its own page, so it is refused.
        add("script named demo.html", {.steps = {"TagBtn6 demo.html"}, .boxes = {refused("demo.html", isPage)}});
        add("script is a link to its demo page", {.setup = [this] { link("a.js", "demo.html"); },
                                                  .steps = {"TagBtn6 a.js"}, .boxes = {refused("a.js", isPage)}});
        // The dialog walks into a folder typed as a name, so the folder appears once it has closed.
        add("script is a folder", {.setup = [=, this] {
                                       put("demo.html", ours);
                                       // A single-shot connection: the folder a.js appears once
                                       // the save dialog has accepted, before the window writes.
                                       connect(child<QFileDialog>("sd"), &QDialog::accepted, this,
                                               [this] { folder("a.js"); }, Qt::SingleShotConnection);
                                   },
                                   .steps = {"TagBtn6 a.js"}, .boxes = {refused("a.js", "Is a directory")},
                                   .changes = {"a.js=<dir>"}});
        const auto ownedAndMarked = [this] {
            put("a.js", "old", 0640);
            // Only root can hand a file to uid 1234 and gid 5678; otherwise it stays the user's.
            if (geteuid() == 0)
                QCOMPARE(::chown(raw("a.js").constData(), 1234, 5678), 0);
            // Where the file system takes no user attributes, ENOTSUP is accepted and the mark is
            // left out.
            if (::setxattr(raw("a.js").constData(), "user.test", "v", 1, 0) != 0)
                QCOMPARE(errno, ENOTSUP);
        };
        add("owner, mode and attributes kept", {.setup = ownedAndMarked, .steps = {"TagBtn6 a.js"}, .changes = both});
        // A source name with a byte that is not UTF-8. The Save HTML dialog is typed the name with
        // U+FFFD in that byte's place, and the page must still land on the file with the original
        // bytes.
        add("source name not UTF-8", {.source = "lat\xe9.html", .steps = {"TagBtn7", "TagBtn8 lat\uFFFD.html"},
                                      .changes = test + QByteArrayList{"lat\xe9.html=page"}, .opens = {"demo.html"}});
        // The same for a folder name that is not UTF-8.
        add("folder name not UTF-8", {.setup = [this] { folder("d\xe9"); }, .source = "d\xe9/page.html",
                                      .steps = {"TagBtn6 d\uFFFD/a.js"},
                                      .changes = {"d\xe9/a.js=script", "d\xe9/demo.html=page"}});
        // A typed name is that name: Qt's dialog would read the quotes as a list and pick best.js.
        add("quotes in a typed name", {.setup = [this] { put("best.js", "mine"); },
                                       .steps = {"TagBtn6 my \"best\" page.js"},
                                       .changes = {"my \"best\" page.js=script", "demo.html=page"}});
        // A single quote mark in a name is kept as part of it.
        add("one quote in a typed name", {.steps = {"TagBtn6 a\"b.js"}, .changes = {"a\"b.js=script", "demo.html=page"}});
        add("longest name", {.steps = {"TagBtn6 " + QString::fromLatin1(longest)},
                             .changes = {longest + "=script", "demo.html=page"}});
    }

    void writesLoseNothing()
    {
        QFETCH(WriteCase, c);
        // Rows that rest on mode bits rerun as another user when root.
        if (c.modeBits && geteuid() == 0)
            return rerunAsAnotherUser();
        if (c.setup)
            c.setup();
        // The source is written only when setup has not already made it.
        if (::access(raw(c.source).constData(), F_OK) != 0)
            put(c.source, kPage);
        const QString source = QFile::decodeName(raw(c.source));
        loadHtml(source);
        // The label must show the source exactly as loaded.
        QCOMPARE(label(), source);
        click("TagBtn5");
        // A snapshot after Create and before any save: every change after the steps must be one
        // the row lists.
        const Tree before = tree();
        const std::string shown = viewer()->text();
        if (c.yes)
            driver->replies << QMessageBox::Yes;
        for (const QString& step : c.steps) {
            if (step.contains(' '))
                clickWith(step.section(' ', 0, 0).toLatin1(), path(step.section(' ', 1)));
            else
                click(step.toLatin1());
        }

        QStringList boxes;
        for (const ModalDriver::Box& box : driver->boxes) {
            boxes << box.name + ": " + box.text;
            QCOMPARE(box.title, QString("Quenlow"));
            // ReplaceBox asks Yes or No with No as default; every other box is a plain Ok.
            const bool ask = box.name == "ReplaceBox";
            QCOMPARE(box.buttons, ask ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
            if (ask)
                QCOMPARE(box.defaultButton, QMessageBox::No);
        }
        QStringList expectedBoxes;
        for (const QString& box : c.boxes)
            expectedBoxes << box.arg(dir->path());
        QCOMPARE(boxes, expectedBoxes);
        // A queued Yes left unused means the expected question never came.
        QVERIFY(driver->replies.isEmpty());

        // Every entry as it was, hidden temporaries included, but for the files the save was to write.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The mode and owner a file made by the save should have: 0666 less the umask (644 under
        // umask 022), owned by the effective user and group.
        const QByteArray fresh = QByteArray::number(0666 & ~mask, 8) + ' ' + QByteArray::number(geteuid()) + ':'
                                 + QByteArray::number(getegid());
        Tree expected = before;
        for (const QByteArray& change : c.changes) {
            const QByteArray name = change.left(change.indexOf('=')), what = change.mid(change.indexOf('=') + 1);
            const QByteArray old = before.value(name);
            // A replaced file keeps its old mode, owner and mark, everything before '|'; a new one
            // gets `fresh`.
            const QByteArray kind = old.isEmpty() ? fresh : old.left(old.indexOf('|'));
            // Files marked "script" must hold the upper pane and files marked "page" the lower
            // pane, as each stands after the steps.
            const std::string bytes = what == "script" ? memo1()->text() : viewer()->text();
            expected[name] = what == "<dir>" ? QByteArray("dir|") : kind + '|' + QByteArray::fromStdString(bytes);
        }
        QCOMPARE(listing(tree()).join("\n"), listing(expected).join("\n"));
        QStringList opens;
        for (const QString& name : c.opens)
            opens << path(name);
        QCOMPARE(opened.files, opens);
        // Where no page was written, the lower pane still shows what it showed before the steps.
        if (!c.changes.join(' ').contains("=page"))
            QCOMPARE(viewer()->text(), shown);
        // Every page "Test .js file" opens is named.
        QCOMPARE(label(), c.opens.isEmpty() ? source : source + "  (opening " + path("demo.html") + ")");
    }

    void sourcesRefusedBeforeReading()
    {
        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        const QByteArray pipe = QFile::encodeName(path("pipe.html"));
        QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
        {
            // Should the window wait for a writer, one that comes and goes after 5 s lets it read an empty pipe.
            std::jthread watchdog([pipe](std::stop_token stop) {
                for (int i = 0; !stop.stop_requested(); ++i) {
                    // After 500 sleeps of 10 ms, about 5 s, it keeps trying to open the write end.
                    // With O_NONBLOCK the open fails at once while no reader has the pipe open, so
                    // it connects only to a window stuck reading.
                    if (i >= 500)
                        if (const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
                            ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            clickWith("TagBtn2", path("pipe.html"));
        }
        QCOMPARE(lastBoxText(), "Cannot open file " + path("pipe.html") + "\nNot a regular file");

        // 100 MB, sparse, against some 200 MB of address space left: too big to show, so not read at all.
        QFile huge(path("huge.html"));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(100 << 20));
        huge.close();
        QFile statm("/proc/self/statm");
        QVERIFY(statm.open(QIODevice::ReadOnly));
        // statm's first field is the total size in pages; times the page size, it is the address
        // space already in use.
        const rlim_t mapped = statm.readAll().split(' ').value(0).toULongLong() * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        {
            const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_AS, &saved); });
            rlimit low = saved;
            // Address space is capped at current use plus 200 MB, never above the soft limit
            // already set; the guard puts the limit back when the block ends, even after a failed
            // check.
            low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, mapped + (200 << 20));
            QCOMPARE(setrlimit(RLIMIT_AS, &low), 0);
            clickWith("TagBtn2", path("huge.html"));
        }
        // \d+ because the free amount depends on the machine.
        const QRegularExpression refusal("^Not enough memory to open file "
                                         + QRegularExpression::escape(path("huge.html"))
                                         + "\nIt needs about 400 MB; \\d+ MB is free$");
        QVERIFY2(refusal.match(lastBoxText()).hasMatch(), qPrintable(lastBoxText()));

        // One box per refusal, and the label and pane still belong to page.html.
        QCOMPARE(driver->boxes.size(), 2);
        QCOMPARE(label(), path("page.html"));
        QCOMPARE(viewer()->text(), kPage);
    }

    void wideSourceShownAsUtf8()
    {
        // FF FE, then "<p>hi" as little-endian 16-bit units.
        writeBytes(path("wide.html"), "\xFF\xFE<\0p\0>\0h\0i\0"s);
        loadHtml(path("wide.html"));
        // The label names the file's encoding and says it is shown as UTF-8.
        QCOMPARE(label(), path("wide.html") + "  (UTF-16LE, shown as UTF-8)");
        QCOMPARE(viewer()->text(), "<p>hi"s);
        click("TagBtn5");
        QCOMPARE(memo1()->text(), "document.write('<p>hi ');\r\n"s);
        QVERIFY(driver->boxes.isEmpty());
    }

    // With no source, the test files go into a folder of the run's own, never the working folder.
    void testWithoutSourceUsesAFolderOfItsOwn()
    {
        const QString before = QDir::currentPath();
        // The working folder becomes this slot's folder, so anything written there would show in
        // the listing; the guard puts it back.
        QVERIFY(QDir::setCurrent(dir->path()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        writeBytes(path("a.js"), "document.write('a');\r\n");
        clickWith("TagBtn4", path("a.js"));
        click("TagBtn7");
        // Only a.js: Test wrote nothing into the working folder.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList("a.js"));
        QCOMPARE(opened.files.size(), 1);
        const QString page = opened.files[0];
        const QString folder = QFileInfo(page).absolutePath();
        // The run folder is a prefixed one under Qt's temporary path, holding temp.js and the
        // page.
        QVERIFY2(folder.startsWith(QDir::tempPath() + "/quenlow-"), qPrintable(folder));
        QCOMPARE(readBytes(folder + "/temp.js"), "document.write('a');\r\n"s);
        QCOMPARE(afterHeader(readBytes(page)),
                 "<HTML>\r\n" + quenlow::scriptBlock(QFile::encodeName(folder + "/temp.js").toStdString()) + "\r\n</HTML>");
        QVERIFY(label().endsWith("  (opening " + page + ")"));
        // The folder goes with the window.
        form.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void emptyPanesShowNoDialog()
    {
        // With both panes empty, none of these commands shows a dialog or opens a file, and the
        // upper pane keeps its blue.
        click("TagBtn5");
        click("TagBtn6");
        click("TagBtn7");
        click("TagBtn8");
        click("TagBtn13");
        QCOMPARE(driver->dialogsShown, QStringList());
        QCOMPARE(memo1()->textColor(), QColor(0, 0, 255));
        QCOMPARE(opened.files, QStringList());
    }

    void scope_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<bool>("bodyOnly");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selLength");
        QTest::addColumn<std::string>("scope");   // what the lower pane then has selected
        QTest::addColumn<std::string>("script");

        // Body only takes <body ...> through </body>, attributes and all.
        QTest::newRow("body with attributes")
            << kPage << true << 0 << 0
            << "<body bgcolor=\"white\">\r\n  <p>It's \"here\"</p>\r\n\r\n</body>"s
            << "document.write('<body bgcolor=\\\"white\\\"> <p>It\\'s \\\"here\\\"</p> </body> ');\r\n"s;
        QTest::newRow("upper case tags") << "<HTML><BODY>x</BODY></HTML>"s << true << 0 << 0
                                         << "<BODY>x</BODY>"s << "document.write('<BODY>x</BODY> ');\r\n"s;
        // Without <body> the whole text is the scope.
        QTest::newRow("no body: whole text") << "<p>a</p>\r\n"s << true << 0 << 0 << "<p>a</p>\r\n"s
                                             << "document.write('<p>a</p> ');\r\n"s;
        // Without </body> the scope runs from <body> to the end.
        QTest::newRow("no closing tag: to the end") << "<head></head><body>a\r\nb"s << true << 0 << 0
                                                    << "<body>a\r\nb"s << "document.write('<body>a b ');\r\n"s;
        QTest::newRow("multi-byte text before the body")
            << "<title>Grüße – ö</title><body>é</body>"s << true << 0 << 0 << "<body>é</body>"s
            << "document.write('<body>é</body> ');\r\n"s;
        // Selection positions count each CR LF as two, so "<html>\r\n" is 8 positions and 8..37 is
        // the head element.
        QTest::newRow("selection") << kPage << false << 8 << 29 << "<head><title>T</title></head>"s
                                   << "document.write('<head><title>T</title></head> ');\r\n"s;
        // From 3 in "<html>\r\n<head>", 9 positions: "ml>", CR LF and "<hea". The break becomes a
        // space in the script.
        QTest::newRow("selection across a break") << kPage << false << 3 << 9 << "ml>\r\n<hea"s
                                                  << "document.write('ml> <hea ');\r\n"s;
        // Nothing is converted: the script made before stays.
        QTest::newRow("nothing selected") << kPage << false << 0 << 0 << ""s << "old"s;
    }

    void scope()
    {
        QFETCH(std::string, source);
        QFETCH(bool, bodyOnly);
        QFETCH(int, selStart);
        QFETCH(int, selLength);
        QFETCH(std::string, scope);
        QFETCH(std::string, script);
        writeBytes(path("s.html"), source);
        loadHtml(path("s.html"));
        // With both boxes checked, "Body only" governs.
        check("retain", bodyOnly);
        check("selected", true);
        // "old" in magenta marks the upper pane, so a Create that converts nothing must leave both
        // as they were.
        memo1()->setText("old");
        memo1()->setTextColor(Qt::magenta);
        viewer()->setSelStart(selStart);
        viewer()->setSelLength(selLength);
        click("TagBtn5");
        QCOMPARE(viewer()->selText(), scope);
        QCOMPARE(memo1()->text(), script);
        QCOMPARE(memo1()->textColor(), script == "old" ? QColor(Qt::magenta) : QColor(0, 0, 255));
        QCOMPARE(label().endsWith("  (Nothing is selected)"), script == "old");
        // Red shows that the scope is selected; black when there is none.
        QCOMPARE(viewer()->textColor(), scope.empty() ? QColor(0, 0, 0) : QColor(255, 0, 0));
        if (!scope.empty())
            QCOMPARE(form->focusWidget(), viewer());
        QCOMPARE(viewer()->text(), source);
        // The note goes with the next script made.
        check("selected", false);
        click("TagBtn5");
        QCOMPARE(label(), path("s.html"));
    }

    void partialDemoPage_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<bool>("bodyOnly");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selLength");
        QTest::addColumn<std::string>("before");   // the page around the script block
        QTest::addColumn<std::string>("after");
        QTest::addColumn<std::string>("charset");  // declared on the tag for a UTF-8 script
        // Body only: the page keeps what came before <body> and after </body>.
        QTest::newRow("body only keeps the head") << kPage << true << 0 << 0
                                                  << "<html>\r\n<head><title>T</title></head>\r\n"s
                                                  << "\r\n</html>\r\n"s << ""s;
        // A non-ASCII body makes a non-ASCII script, whose tag declares UTF-8; an ASCII body gets
        // no charset even under a non-ASCII head.
        QTest::newRow("multi-byte head") << "<head>Grüße – ö</head>\r\n<body>é</body>\r\nZ"s << true << 0 << 0
                                         << "<head>Grüße – ö</head>\r\n"s << "\r\nZ"s << "UTF-8"s;
        QTest::newRow("ASCII body after a multi-byte head") << "<head>Grüße</head>\r\n<body>e</body>"s << true << 0 << 0
                                         << "<head>Grüße</head>\r\n"s << ""s << ""s;
        // 3..8 are the five characters inside the first <p>; the page keeps what surrounds them.
        QTest::newRow("selection") << "<p>Grüße</p>\r\n<p>b</p>"s << false << 3 << 5
                                   << "<p>"s << "</p>\r\n<p>b</p>"s << "UTF-8"s;
    }

    void partialDemoPage()
    {
        QFETCH(std::string, source);
        QFETCH(bool, bodyOnly);
        QFETCH(int, selStart);
        QFETCH(int, selLength);
        QFETCH(std::string, before);
        QFETCH(std::string, after);
        QFETCH(std::string, charset);
        writeBytes(path("page.html"), source);
        loadHtml(path("page.html"));
        check(bodyOnly ? "retain" : "selected", true);
        viewer()->setSelStart(selStart);
        viewer()->setSelLength(selLength);
        click("TagBtn5");
        clickWith("TagBtn6", path("page.js"));
        const std::string demo = readBytes(path("demo.html"));
        QVERIFY(demo.starts_with(kHeaderStart));
        QCOMPARE(afterHeader(demo), before + quenlow::scriptBlock(path("page.js").toStdString(), charset) + after);
        QCOMPARE(viewer()->text(), demo);
    }

    void modesAndOptions_data()
    {
        QTest::addColumn<bool>("html");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<std::string>("script");
        // One source for every row: a tag, an empty line, a leading tab, an @ and quotes.
        const std::string source = "Hi <b>there</b>\r\n\r\n\tSecond @ 'x'\r\n";
        // Text mode writes one call per line ending in <BR>, puts a space after each "<" so tags
        // show as text, drops the leading tab, and escapes @ and '.
        QTest::newRow("text") << false << QStringList()
                              << "document.write('Hi < b>there< /b><BR>');\r\ndocument.write('<BR>');\r\n"
                                 "document.write('Second \\@ \\'x\\'<BR>');\r\n"s;
        // writeln in place of write, with no <BR>.
        QTest::newRow("text writeln") << false << QStringList("writeit")
                                      << "document.writeln('Hi < b>there< /b>');\r\ndocument.writeln('');\r\n"
                                         "document.writeln('Second \\@ \\'x\\'');\r\n"s;
        // HTML with squeeze: one call, breaks turned into spaces, the empty line and the tab gone.
        QTest::newRow("html squeeze") << true << QStringList()
                                      << "document.write('Hi <b>there</b> Second \\@ \\'x\\' ');\r\n"s;
        // The listed boxes are clicked, not set. squeezeit starts ticked, so this row turns
        // squeeze off, giving one call per non-empty line.
        QTest::newRow("html no squeeze") << true << QStringList("squeezeit")
                                         << "document.write('Hi <b>there</b> ');\r\n"
                                            "document.write('Second \\@ \\'x\\' ');\r\n"s;
        // Forced as text: the text-mode output for an HTML load.
        QTest::newRow("html forced") << true << QStringList({"Forceit", "squeezeit"})
                                     << "document.write('Hi < b>there< /b><BR>');\r\n"
                                        "document.write('Second \\@ \\'x\\'<BR>');\r\n"s;
        // The expected output comes from the library's own generator instead of being spelled out.
        quenlow::ScriptOptions insert {quenlow::Mode::Text, false, true, false};
        insert.insert = true;
        QTest::newRow("text writeln async safe") << false << QStringList({"writeit", "insertit"})
                                                 << quenlow::generateScript(source, insert);
    }

    void modesAndOptions()
    {
        QFETCH(bool, html);
        QFETCH(QStringList, checked);
        QFETCH(std::string, script);
        writeBytes(path("a.txt"), "Hi <b>there</b>\r\n\r\n\tSecond @ 'x'\r\n");
        clickWith(html ? "TagBtn2" : "TagBtn3", path("a.txt"));
        // Each click toggles its box, as the rows assume.
        for (const QString& name : checked) {
            auto* box = child<QCheckBox>(name.toLatin1().constData());
            QTest::mouseClick(box, Qt::LeftButton);
        }
        click("TagBtn5");
        QCOMPARE(memo1()->text(), script);
    }

    // An async-safe script's demo page loads it deferred, and only such a script's does.
    void asyncSafeDemoLoadsDeferred()
    {
        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        check("insertit", true);
        click("TagBtn5");
        // isInsertForm recognises the async-safe form of the script.
        QVERIFY(quenlow::isInsertForm(memo1()->text()));
        clickWith("TagBtn6", path("page.js"));
        QCOMPARE(afterHeader(readBytes(path("demo.html"))),
                 "<HTML>\r\n" + quenlow::scriptBlock(path("page.js").toStdString(), {}, quenlow::Loading::Deferred)
                     + "\r\n</HTML>");
        check("insertit", false);
        // Refresh first: after the save the lower pane holds the demo page, and Create must
        // convert the source again.
        click("TagBtn11");
        click("TagBtn5");
        clickWith("TagBtn6", path("page.js"));
        QCOMPARE(afterHeader(readBytes(path("demo.html"))),
                 "<HTML>\r\n" + quenlow::scriptBlock(path("page.js").toStdString()) + "\r\n</HTML>");
    }

    // "Decode to lower pane" gives back the source as if it were loaded, in
    // its own encoding, and leaves the loaded file's name alone; a script it
    // cannot read changes nothing.
    void decodeToLowerPane()
    {
        auto* menu = child<QMenu>("PopupMenu1");
        auto* decode = menu->findChild<QAction*>("Decode1");
        // Before any script exists, Decode is offered disabled.
        menu->popup(QPoint(10, 10));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(!decode->isEnabled());
        menu->hide();

        // A Latin-1 file with one byte above 0x7F, an apostrophe and a tag.
        writeBytes(path("notes.txt"), "caf\xE9 'x'\r\n<b>\r\n");
        clickWith("TagBtn3", path("notes.txt"));
        check("writeit", true);
        // Both the write form and the async-safe form must decode.
        for (bool insert : {false, true}) {
            click("TagBtn11");
            check("insertit", insert);
            click("TagBtn5");
            // The lower pane is changed first, so the decode visibly replaces it.
            viewer()->setText("changed");
            menu->popup(QPoint(10, 10));
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(decode->isEnabled());
            decode->trigger();
            menu->hide();
            // The decode gives LF breaks, keeps the "< b>" spacing that text mode added, and
            // reports Latin-1 as the source was.
            QCOMPARE(viewer()->text(), "caf\xE9 'x'\n< b>\n"s);
            QCOMPARE(viewer()->encoding(), TTextPane::Encoding::Latin1);
            QCOMPARE(viewer()->textColor(), QColor(0, 0, 0));
        }
        QVERIFY(label().startsWith(path("notes.txt")));
        click("TagBtn11");
        QCOMPARE(viewer()->text(), "caf\xE9 'x'\r\n<b>\r\n"s);

        memo1()->setText("document.write('a');\r\n  write(b);\r\n");
        decode->trigger();
        QCOMPARE(driver->boxes.size(), 1);
        QCOMPARE(driver->boxes.last().name, QString("ErrorBox"));
        QCOMPARE(lastBoxText(), QString("Cannot decode the upper pane\n2:3: not a document.write statement"));
        QCOMPARE(viewer()->text(), "caf\xE9 'x'\r\n<b>\r\n"s);
        QCOMPARE(memo1()->text(), "document.write('a');\r\n  write(b);\r\n"s);
    }

    void upperPaneHasNoSmallLimit()
    {
        std::string source;
        // Each "<td>cell</td>\r\n" is 15 bytes, so the loop stops at 13334 lines, 200010 bytes.
        while (source.size() < 200000)
            source += "<td>cell</td>\r\n";
        writeBytes(path("big.html"), source);
        loadHtml(path("big.html"));
        click("TagBtn5");
        QCOMPARE(memo1()->lineCount(), 1);
        // Each 15-byte line leaves 14 bytes; the statement adds 21.
        QCOMPARE(memo1()->text().size(), source.size() / 15 * 14 + 21);
        // The 21 are the 16 characters of "document.write('" and the 5 of "');\r\n"; the last cell
        // keeps its trailing space.
        QVERIFY(memo1()->text().ends_with("<td>cell</td> ');\r\n"));
    }

    void squeezeRewritesTheLowerPane()
    {
        writeBytes(path("a.html"), "<p>\r\n\t\"x\"\r\n</p>");
        clickWith("TagBtn3", path("a.html"));
        // The button is disabled in TEXT mode; a click does nothing.
        click("TagBtn13");
        QCOMPARE(viewer()->text(), "<p>\r\n\t\"x\"\r\n</p>"s);
        clickWith("TagBtn2", path("a.html"));
        // Squeeze joins the break and tab into one space and escapes each quote with a backslash.
        click("TagBtn13");
        QCOMPARE(viewer()->text(), "<p> \\\"x\\\" </p>"s);
        // A second squeeze escapes again: each \" becomes \\\", with both the backslash and the
        // quote escaped.
        click("TagBtn13");
        QCOMPARE(viewer()->text(), "<p> \\\\\\\"x\\\\\\\" </p>"s);
    }

    void selectionColour()
    {
        writeBytes(path("a.html"), kPage);
        loadHtml(path("a.html"));
        QCOMPARE(viewer()->textColor(), QColor(0, 0, 0));
        // A selection turns the pane's text red, and a click that clears it turns the text black
        // again.
        viewer()->setSelStart(3);
        viewer()->setSelLength(4);
        QCOMPARE(viewer()->textColor(), QColor(255, 0, 0));
        QTest::mouseClick(viewer()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(viewer()->selLength(), 0);
        QCOMPARE(viewer()->textColor(), QColor(0, 0, 0));
    }

    void retainInterlock()
    {
        auto* retain = child<QCheckBox>("retain");
        auto* selected = child<QCheckBox>("selected");
        // Ticking Body only unticks Selected only. Ticking Selected only afterwards keeps both,
        // and unticking Body only leaves Selected as it is.
        QTest::mouseClick(selected, Qt::LeftButton);
        QTest::mouseClick(retain, Qt::LeftButton);
        QVERIFY(retain->isChecked());
        QVERIFY(!selected->isChecked());
        QTest::mouseClick(selected, Qt::LeftButton);
        QVERIFY(retain->isChecked() && selected->isChecked());
        QTest::mouseClick(retain, Qt::LeftButton);
        QVERIFY(!retain->isChecked() && selected->isChecked());
    }

    void popupActsOnThePaneItWasOpenedOn()
    {
        memo1()->setText("upper text");
        viewer()->setText("lower text");
        memo1()->setSelStart(0);
        memo1()->setSelLength(5);
        viewer()->setSelStart(0);
        viewer()->setSelLength(5);
        auto* menu = child<QMenu>("PopupMenu1");
        // Clicks the item where it stands in the open menu, then waits for the menu to close.
        auto choose = [&](const char* item) {
            QAction* action = menu->findChild<QAction*>(item);
            QTRY_VERIFY(menu->isVisible());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            QTRY_VERIFY(!menu->isVisible());
        };
        // A context-menu event sent to the viewport, as a right click would send.
        auto openOn = [&](TTextPane* pane) {
            const QPoint at(5, 5);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
            QApplication::sendEvent(pane->viewport(), &event);
        };

        // Before the menu was ever opened, its items act on the lower pane.
        menu->popup(QPoint(10, 10));
        choose("Copy1");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("lower"));

        // Opening the menu on a pane gives that pane the focus, and Delete then acts on its
        // selection only.
        openOn(memo1());
        QCOMPARE(QApplication::focusWidget(), memo1());
        choose("Delete1");
        QCOMPARE(memo1()->text(), " text"s);
        QCOMPARE(viewer()->text(), "lower text"s);

        openOn(viewer());
        QCOMPARE(QApplication::focusWidget(), viewer());
        choose("Selectall1");
        QCOMPARE(viewer()->selLength(), 10);
    }

    void shortcutsActOnTheFocusedPane()
    {
        memo1()->setText("upper text");
        viewer()->setText("lower text");
        viewer()->setSelStart(0);
        viewer()->setSelLength(5);
        memo1()->setFocus();
        memo1()->setSelStart(6);
        memo1()->setSelLength(4);

        // Ctrl+C copies the upper pane's selection, "text" at 6..10.
        QTest::keyClick(memo1(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("text"));
        QTest::keyClick(memo1(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(memo1()->text(), "upper "s);
        QCOMPARE(viewer()->text(), "lower text"s);
        // Delete with nothing selected changes nothing.
        QTest::keyClick(memo1(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(memo1()->text(), "upper "s);

        viewer()->setFocus();
        // In the lower pane, Ctrl+D deletes "lower" and Ctrl+V puts the clipboard's "text" at the
        // caret, at 0.
        QTest::keyClick(viewer(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(viewer()->text(), " text"s);
        QTest::keyClick(viewer(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(viewer()->text(), "text text"s);
    }

    void fontDialogs()
    {
        QFont chosen("Liberation Serif");
        chosen.setPointSize(14);
        // One font queued: Top Font takes it, and Bottom Font finds the queue empty and is
        // cancelled.
        driver->fonts << chosen;
        auto* menu = child<QMenu>("PopupMenu1");
        menu->findChild<QAction*>("TopFont1")->trigger();
        QCOMPARE(memo1()->paneFont().family(), chosen.family());
        QCOMPARE(memo1()->paneFont().pointSize(), 14);
        QCOMPARE(viewer()->paneFont().pointSize(), 8);
        menu->findChild<QAction*>("BottomFont1")->trigger();   // cancelled
        QCOMPARE(viewer()->paneFont().family(), QString("Arial"));
        // It opened on the family the pane is drawn in, which its list holds.
        QCOMPARE(driver->fontsShown.last(), QFontInfo(viewer()->paneFont()).family());
    }

    void encodings_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<std::string>("script");
        // Each encoding must survive a script save and a Save HTML byte for byte. A byte-order
        // mark stays in the copy but is left out of the script, and invalid UTF-8 is carried as it
        // is.
        QTest::newRow("utf-8") << "<p>Grüße – ✓</p>"s << "document.write('<p>Grüße – ✓</p> ');\r\n"s;
        QTest::newRow("latin-1") << "<p>caf\xe9 \xa0\xff</p>"s << "document.write('<p>caf\xe9 \xa0\xff</p> ');\r\n"s;
        QTest::newRow("byte-order mark") << "\xef\xbb\xbf<p>x</p>"s << "document.write('<p>x</p> ');\r\n"s;
        QTest::newRow("invalid utf-8") << "<p>\xc3(\x80 ok</p>"s << "document.write('<p>\xc3(\x80 ok</p> ');\r\n"s;
    }

    void encodings()
    {
        QFETCH(std::string, source);
        QFETCH(std::string, script);
        writeBytes(path("in.html"), source);
        loadHtml(path("in.html"));
        click("TagBtn5");
        clickWith("TagBtn6", path("in.js"));
        QCOMPARE(readBytes(path("in.js")), script);
        // Refresh, since after the save the lower pane holds the demo page.
        click("TagBtn11");
        clickWith("TagBtn8", path("copy.html"));
        QCOMPARE(readBytes(path("copy.html")), source);
    }

    void awkwardFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::string>("bytes");
        QTest::newRow("empty file") << "empty.html" << ""s;
        QTest::newRow("spaces and quotes") << "it's a page #1.html" << kPage;
        QTest::newRow("non-ASCII name") << "Straße ü.html" << kPage;
        QTest::newRow("binary with NUL bytes") << "bin.html" << "<p>a\0b</p>\r\n\x01\x02"s;
    }

    void awkwardFiles()
    {
        QFETCH(QString, name);
        QFETCH(std::string, bytes);
        writeBytes(path(name), bytes);
        loadHtml(path(name));
        // A NUL in the source is named in the label with its byte offset, where the script stops.
        const auto nul = bytes.find('\0');
        QCOMPARE(label(), nul == std::string::npos
                              ? path(name)
                              : path(name) + QString("  (the script stops at the NUL byte at offset %1)").arg(nul));
        QCOMPARE(viewer()->text(), bytes);
        click("TagBtn5");
        // An empty source gives an empty script and nothing more to save.
        if (bytes.empty()) {
            QCOMPARE(memo1()->text(), ""s);
            return;
        }
        const QString script = path(name + ".js");
        clickWith("TagBtn6", script);
        QCOMPARE(readBytes(script), memo1()->text());
        QCOMPARE(afterHeader(readBytes(path("demo.html"))),
                 "<HTML>\r\n" + quenlow::scriptBlock(quenlow::scriptSrc(script.toStdString())) + "\r\n</HTML>");
        click("TagBtn11");
        clickWith("TagBtn8", path(name + ".copy"));
        QCOMPARE(readBytes(path(name + ".copy")), bytes);
        QVERIFY(driver->boxes.isEmpty());
    }

    void readMe()
    {
        // The read-me is looked for beside the program, named after it with ".txt".
        const QString readMe = QCoreApplication::applicationDirPath() + "/"
                               + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".txt";
        QFile::remove(readMe);
        click("TagBtn12");
        QCOMPARE(lastBoxText(), "Cannot open file " + readMe + "\nNo such file or directory");
        if (!QFileInfo(QCoreApplication::applicationDirPath()).isWritable())
            QSKIP("the test program's folder is read-only: no read-me can be put beside it");
        writeBytes(readMe, "How to use it\r\n");
        click("TagBtn12");
        QFile::remove(readMe);
        QCOMPARE(viewer()->text(), "How to use it\r\n"s);
        // Read Me shows the file in the lower pane but does not make it a source: the label stays
        // "." and Run original opens nothing.
        QCOMPARE(label(), QString("."));
        click("TagBtn10");
        QCOMPARE(opened.files, QStringList());
    }

    void aboutClosesWithEscape()
    {
        click("TagBtn9");
        // One box, closed by the driver with Escape since nothing was queued.
        QCOMPARE(driver->boxes.size(), 1);
        QCOMPARE(driver->boxes[0].title, QString("Information"));
        QCOMPARE(driver->boxes[0].icon, QMessageBox::Information);
        QCOMPARE(driver->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        const QStringList lines = driver->boxes[0].text.split('\n');
        QCOMPARE(lines.mid(0, 6), QStringList({"Quenlow v1.2 - Javascript external file creator", "",
                                               "Quenlow is a program to create an external javascript file from either an",
                                               "HTML page, a portion of code or a text file.", "",
                                               "LEGAL DISCLAMER"}));
        QVERIFY(lines.contains("If you don't agree, don't use it!"));
        // The text does not end on an empty line.
        QVERIFY(!lines.last().isEmpty());
    }

    void fileDialogsRememberTheirFolderAndExtension()
    {
        QDir().mkdir(path("site"));
        writeBytes(path("site/page.html"), kPage);
        writeBytes(path("site/NOTES"), "plain notes");
        loadHtml(path("site/page.html"));
        // Loaded twice, so the second dialog opens in site and offers the first file's name.
        loadHtml(path("site/page.html"));
        QCOMPARE(driver->foldersShown.last(), path("site") + "|page.html");
        // Other Files shows names without a dot too.
        clickWith("TagBtn3", path("site/NOTES"));
        QCOMPARE(label(), path("site/NOTES"));

        // The save dialog's extension is the chosen filter's; each save proposes a name of its own.
        clickWith("TagBtn8", path("site/mypage"));
        // The name offered is the source's base name, NOTES. Under the HTML filter, "mypage" is
        // saved as mypage.html.
        QCOMPARE(driver->foldersShown.last(), path("site") + "|NOTES");
        QCOMPARE(readBytes(path("site/mypage.html")), "plain notes"s);
        click("TagBtn5");
        QDir().mkdir(path("js"));
        clickWith("TagBtn6", path("js/script"));
        // The script's offered name is the source's base name with .js.
        QCOMPARE(driver->foldersShown.last(), path("site") + "|NOTES.js");
        QCOMPARE(readBytes(path("js/script.js")), memo1()->text());
        // The next script of this source goes where the last one went; "Save HTML" still offers the source.
        clickWith("TagBtn6", "");
        QCOMPARE(driver->foldersShown.last(), path("js") + "|NOTES.js");
        clickWith("TagBtn8", "");
        QCOMPARE(driver->foldersShown.last(), path("site") + "|NOTES");
    }

    void labelShowsLongPathsWhole()
    {
        const QString deep = "a very long folder name that cannot fit/another folder as long as that one";
        QVERIFY(QDir().mkpath(path(deep)));
        const QString source = path(deep + "/page.html");
        writeBytes(source, kPage);
        loadHtml(source);
        auto* shown = child<QLabel>("Label1");
        QCOMPARE(shown->toolTip(), source);
        // Too long for the label, the middle is cut with U+2026 while the start and the file name
        // stay; the tooltip keeps the whole path.
        QVERIFY(shown->text().contains(QChar(0x2026)));
        QVERIFY(shown->text().startsWith(source.left(4)));
        QVERIFY(shown->text().endsWith("page.html"));
        QVERIFY(shown->geometry().right() <= child("Panel3")->width());
        form->resize(2000, 600);
        // Once widened, the label shows all of it; QTRY waits for the relayout.
        QTRY_COMPARE(shown->text(), source);
    }

    void everyControlShowsAtTheMinimumSize()
    {
        // showNormal first, so a maximised window can be resized.
        form->showNormal();
        form->resize(form->minimumSize());
        QTRY_COMPARE(form->size(), form->minimumSize());
        for (QWidget* control : form->findChildren<QAbstractButton*>()) {
            // Only visible buttons placed in frames are checked.
            if (!control->isVisibleTo(form.get()) || !control->parentWidget()->inherits("QFrame"))
                continue;
            const QRect inside = control->parentWidget()->rect();
            QVERIFY2(inside.contains(control->geometry()), qPrintable(control->objectName()));
        }
    }

    // The window and the converter make the same bytes of the same file with the same options.
    void sameScriptAsTheConverter_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<bool>("html");
        // Sources with every break kind, Latin-1, a byte-order mark, UTF-16LE, a script end tag
        // inside a script, and a NUL; each runs in both modes.
        const std::pair<const char*, std::string> html[] = {
            {"LF", "<p>a</p>\n<pre>\n  b\tc\n</pre>\n<script>\n// x\ny = 1\n</script>\n"},
            {"CR LF", "<html>\r\n<body>\r\n  <p>It's \"q\" \\ @</p>\r\n</body>\r\n</html>\r\n"},
            {"lone CR", "<p>a</p>\r<p>b</p>\r\r"},
            {"mixed, no final break", "<p>a</p>\n<p>b</p>\r\n\r<body x>c\r</body>tail"},
            {"Latin-1", "<p>caf\xe9 \xa9</p>\n<body>\xe9t\xe9</body>\n"},
            {"UTF-8 with a mark", "\xEF\xBB\xBF<p>Gr\xC3\xBC\xC3\x9F" "e</p>\n<body>\xE2\x80\xA8</body>\n"},
            {"UTF-16LE", "\xFF\xFE<\0p\0>\0\n\0h\0\xE9\0\r\0\n\0"s},
            {"script end tag", "<p>a</p>\n<script>document.write('</script>')</script>\n</SCRIPT x>\n"},
            {"NUL ends it", "<p>a</p>\n<p>b\0c</p>\n"s},
        };
        for (const auto& [name, bytes] : html) {
            QTest::newRow((std::string("html ") + name).c_str()) << bytes << true;
            QTest::newRow((std::string("text ") + name).c_str()) << bytes << false;
        }
    }

    void sameScriptAsTheConverter()
    {
        QFETCH(std::string, source);
        QFETCH(bool, html);
        const QString file = path(html ? "s.html" : "s.txt");
        writeBytes(file, source);
        clickWith(html ? "TagBtn2" : "TagBtn3", file);
        // Each option set as the converter spells it, and the boxes the window ticks for it.
        const std::pair<QStringList, QStringList> sets[] = {
            {{}, {}},
            {{"--no-squeeze"}, {"-squeezeit"}},
            {{"--writeln"}, {"writeit"}},
            {{"--writeln", "--no-squeeze"}, {"writeit", "-squeezeit"}},
            {{"--force-text"}, {"Forceit"}},
            {{"--body-only"}, {"retain"}},
            {{"--insert"}, {"insertit"}},
            {{"--insert", "--body-only", "--writeln"}, {"insertit", "retain", "writeit"}},
            {{"--exact"}, {"Exact"}},
            {{"--exact", "--writeln"}, {"Exact", "writeit"}},
            {{"--exact", "--body-only"}, {"Exact", "retain"}},
            {{"--exact", "--insert"}, {"Exact", "insertit"}},
        };
        for (const auto& [arguments, boxes] : sets) {
            const bool exact = boxes.contains("Exact");
            // Exact is for HTML only, so its sets are skipped in text mode.
            if (exact && !html)
                continue;
            // Every box is set for each set, so the options of one set never leak into the next.
            for (const char* box : {"writeit", "retain", "insertit", "Exact", "Forceit", "selected"})
                check(box, boxes.contains(box));
            // Squeeze can be set only in HTML mode; its box is disabled in text mode.
            if (html)
                check("squeezeit", !boxes.contains("-squeezeit"));
            click("TagBtn5");
            QProcess convert;
            QStringList args = arguments;
            args << (html ? "--html" : "--text") << file;
            // Squeeze does not apply in text mode, so the converter gets no --no-squeeze.
            if (!html)
                args.removeAll("--no-squeeze");
            // The converter's path comes from a build-time macro.
            convert.start(QUENLOW_CONVERT, args);
            QVERIFY(convert.waitForFinished(30000));
            const QByteArray expected = convert.readAllStandardOutput();
            QVERIFY2(convert.exitCode() == 0, convert.readAllStandardError());
            QVERIFY2(memo1()->text() == expected.toStdString(),
                     qPrintable(args.join(' ') + "\nwindow:    " + QString::fromStdString(memo1()->text()).toHtmlEscaped()
                                + "\nconverter: " + QString::fromUtf8(expected).toHtmlEscaped()));
            // What the next Create reads is the source, not the page a save might have shown.
            QVERIFY(driver->boxes.isEmpty());
        }
    }

    // What a user does in ordinary use, step by step, and what is on disk and in the panes after.
    // Steps: "load NAME", "type TEXT" (at the end of the lower pane), "at POS" (a click there),
    // "select FROM LENGTH", "check BOX", "uncheck BOX", "create", "save NAME" (or "save <enter>"),
    // "saveHtml NAME", "test", "refresh", "readme", "undo", "redo", "close",
    // "reply yes|no|scriptonly" (the next box), "overwrite no" (the save dialog's next question).
    void keepsTheUsersWork_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("files");   // NAME=BYTES after the steps; $page, $b, $script, $demo, $none
        QTest::addColumn<QString>("lower");       // the lower pane: $page, $page+typed, $b, $demo, $readme
        QTest::addColumn<QStringList>("boxes");   // objectName of each box shown
        QTest::addColumn<QStringList>("asked");   // the save dialog's questions
        QTest::addColumn<QStringList>("opens");
        // The start of rows that load page.html and type "typed" at the end of the lower pane.
        const QString typed = "load page.html|type typed|";
        const auto row = [](const char* tag, const QString& steps, const QString& files, const QString& lower,
                            const QString& boxes = {}, const QString& asked = {}, const QString& opens = {}) {
            // An empty string means no items, not one empty item.
            const auto list = [](const QString& s) { return s.isEmpty() ? QStringList() : s.split('|'); };
            QTest::newRow(tag) << list(steps) << list(files) << lower << list(boxes) << list(asked) << list(opens);
        };
        // After Save .js file, Save HTML offers page.html, the source. Its replace question is
        // answered No, and the dialog is then cancelled.
        row("each save proposes its own name",
            "load page.html|create|save t.js|overwrite no|saveHtml <enter>", "t.js=$script|page.html=$page", "$demo",
            "", "%1/page.html already exists.\nDo you want to replace it?");
        // A file put in place before the save: No to replacing keeps it, and no demo page is
        // written.
        row("No to replacing keeps the file", "load page.html|create|put t.js|overwrite no|save t.js",
            "t.js=mine|demo.html=$none", "$page", "", "%1/t.js already exists.\nDo you want to replace it?");
        // ReplaceBox twice. The one for the save is answered Script only, so only t.js is written;
        // the one for Test gets Escape, so there is no temp.js.
        row("a foreign page kept, the script saved alone",
            "load page.html|create|put demo.html|reply scriptonly|save t.js|test",
            "t.js=$script|demo.html=mine|temp.js=$none", "$page", "ReplaceBox|ReplaceBox");
        // Undo in the lower pane goes back from the demo page to the typed text.
        row("undo brings back what a save replaced", typed + "create|save t.js|undo", "t.js=$script", "$page+typed");
        row("and redo the page again", typed + "create|save t.js|undo|redo", "t.js=$script", "$demo");
        row("undo after a test", typed + "create|test|undo", "temp.js=$script", "$page+typed", "", "", "demo.html");
        row("undo after Read Me", typed + "readme|undo", "", "$page+typed");
        row("undo after Refresh", typed + "refresh|undo", "", "$page+typed");
        row("undo after loading another source", typed + "load b.html|undo", "", "$page+typed");
        // Closing with typed text shows CloseBox, which Escape answers, so the window stays open.
        row("closing with typed text asks", typed + "close", "", "$page+typed", "CloseBox");
        row("closing after a load does not", "load page.html|close", "", "$page");
        row("closing after Save HTML does not", typed + "saveHtml kept.html|close",
            "kept.html=$page+typed", "$page+typed");
        row("typed text is still asked for under a demo page", typed + "create|save t.js|close", "t.js=$script",
            "$demo", "CloseBox");
        // Selected only, with the caret at 0 and nothing selected, converts nothing, so the save
        // writes the script made first.
        row("nothing selected converts nothing", "load page.html|create|check selected|at 0|create|save t.js",
            "t.js=$scriptOfPage", "$demo");
        // A click at 3 changes nothing: the page is made from the body as it was converted.
        row("the page is made from the body the script was made from",
            "load page.html|check retain|create|at 3|save t.js", "t.js=$script|demo.html=$bodyDemo", "$bodyDemo");
        // Neither Refresh nor typing after Create changes the page.
        row("even after a refresh and typing", "load page.html|check retain|create|refresh|type typed|save t.js",
            "t.js=$script|demo.html=$bodyDemo", "$bodyDemo");
        // After a new source, Test writes temp.js and opens a fresh demo.html rather than the one
        // waiting from the save.
        row("a new source ends the waiting page", "load page.html|create|save t.js|load b.html|create|test",
            "t.js=$scriptOfPage|temp.js=$script", "$demo", "", "", "demo.html");
        // Create after a save converts the source, not the demo page on show, and shows the source
        // again.
        row("create after a save converts the source", "load page.html|create|save t.js|check writeit|create",
            "t.js=$scriptOfPage", "$page");
        row("and the page comes back with undo", "load page.html|create|save t.js|check writeit|create|undo",
            "t.js=$scriptOfPage", "$demo");
    }

    void keepsTheUsersWork()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, files);
        QFETCH(QString, lower);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, opens);
        // b.html is the second source.
        const std::string b = "<p>b</p>\r\n";
        writeBytes(path("page.html"), kPage);
        writeBytes(path("b.html"), b);
        bool closed = false;
        for (const QString& step : steps) {
            const QString verb = step.section(' ', 0, 0), arg = step.section(' ', 1);
            if (verb == "load") {
                loadHtml(path(arg));
            } else if (verb == "type") {
                viewer()->setFocus();
                // The caret goes to the end before typing.
                viewer()->setSelStart(viewer()->length());
                QTest::keyClicks(viewer(), arg);
            } else if (verb == "at") {
                viewer()->setSelStart(arg.toInt());
            } else if (verb == "select") {
                viewer()->setSelStart(arg.section(' ', 0, 0).toInt());
                viewer()->setSelLength(arg.section(' ', 1).toInt());
            } else if (verb == "check" || verb == "uncheck") {
                check(arg.toLatin1(), verb == "check");
            } else if (verb == "create") {
                click("TagBtn5");
            } else if (verb == "save" || verb == "saveHtml") {
                // A question answered No goes back to the dialog, which is then cancelled.
                driver->paths << (arg == "<enter>" ? arg : path(arg));
                // After a No the dialog comes back, and the queued "" cancels it.
                if (!driver->overwriteReplies.isEmpty())
                    driver->paths << "";
                click(verb == "save" ? "TagBtn6" : "TagBtn8");
                QVERIFY(driver->paths.isEmpty());
            } else if (verb == "test") {
                click("TagBtn7");
            } else if (verb == "refresh") {
                click("TagBtn11");
            } else if (verb == "readme") {
                const QString readMe = QCoreApplication::applicationDirPath() + "/"
                                       + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".txt";
                writeBytes(readMe, "How to use it\r\n");
                click("TagBtn12");
                QFile::remove(readMe);
            } else if (verb == "undo" || verb == "redo") {
                viewer()->setFocus();
                QTest::keyClick(viewer(), Qt::Key_Z,
                                verb == "undo" ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            } else if (verb == "put") {
                writeBytes(path(arg), "mine");
            } else if (verb == "reply") {
                // Apply stands for "Script only".
                driver->replies << (arg == "yes" ? QMessageBox::Yes : arg == "no" ? QMessageBox::No : QMessageBox::Apply);
            } else if (verb == "overwrite") {
                driver->overwriteReplies << QMessageBox::No;
            } else if (verb == "close") {
                form->close();
                // A question may refuse the close, so `closed` is true only when the window
                // actually went.
                closed = !form->isVisible();
            } else {
                QFAIL(qPrintable("no step " + step));
            }
        }
        QStringList shownBoxes;
        for (const ModalDriver::Box& box : driver->boxes)
            shownBoxes << box.name;
        QCOMPARE(shownBoxes, boxes);
        for (QString& question : asked)
            question = question.arg(dir->path());
        QCOMPARE(driver->overwrites, asked);
        // The window closed only when a close was asked and no CloseBox came up.
        QCOMPARE(closed, !boxes.contains("CloseBox") && steps.contains("close"));
        if (boxes.contains("CloseBox"))
            QCOMPARE(driver->boxes.last().defaultButton, QMessageBox::No);

        quenlow::ScriptOptions html{quenlow::Mode::Html};
        html.squeeze = true;
        const std::string demo = readBytes(path("demo.html"));
        const std::string body = "<body bgcolor=\"white\">\r\n  <p>It's \"here\"</p>\r\n\r\n</body>";
        // head is kPage before <body and tail is kPage after </body>: what a body-only demo page
        // keeps around the script block.
        const std::string head = kPage.substr(0, kPage.find("<body")), tail = kPage.substr(kPage.find(body) + body.size());
        const auto expand = [&](const QString& token) -> std::string {
            if (token == "$page")
                return kPage;
            if (token == "$page+typed")
                return kPage + "typed";
            if (token == "$b")
                return b;
            if (token == "$script")
                return memo1()->text();
            if (token == "$scriptOfPage")
                return kPageScript;
            // A wrong file comes back with a prefix, so the failing comparison shows what went
            // wrong.
            if (token == "$demo")
                return demo.starts_with(kHeaderStart) ? demo : "<not a demo page> " + demo;
            if (token == "$bodyDemo") {
                const std::string block = quenlow::scriptBlock(path("t.js").toStdString());
                return demo.starts_with(kHeaderStart) && afterHeader(demo) == head + block + tail
                           ? demo : "<not the body's demo page> " + demo;
            }
            if (token == "$none")
                return "<missing>";
            // Any other token is the literal contents.
            return token.toStdString();
        };
        for (const QString& file : files)
            QVERIFY2(readBytes(path(file.section('=', 0, 0))) == expand(file.section('=', 1)), qPrintable(file));
        QCOMPARE(viewer()->text(), expand(lower));
        QStringList pages;
        for (const QString& name : opens)
            pages << path(name);
        QCOMPARE(opened.files, pages);
    }

    // A file given to the window, or dropped on it from a file manager, opens as its Select button would.
    void filesOpenedFromOutside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("html");
        QTest::newRow("argument, page") << "argument" << "a.HTML" << true;
        QTest::newRow("argument, text") << "argument" << "notes.txt" << false;
        QTest::newRow("dropped on the lower pane") << "viewer" << "a.shtml" << true;
        QTest::newRow("dropped on the upper pane") << "memo1" << "notes" << false;
        QTest::newRow("dropped on the window") << "Panel1" << "a.htm" << true;
    }

    void filesOpenedFromOutside()
    {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(bool, html);
        writeBytes(path(name), kPage);
        writeBytes(path("second.html"), "<p>2</p>");
        if (how == "argument") {
            form->openFile(path(name));
        } else {
            QMimeData data;
            // Two URLs dropped: the first is opened, and the label says how many came.
            data.setUrls({QUrl::fromLocalFile(path(name)), QUrl::fromLocalFile(path("second.html"))});
            // Text is set too, as a file manager offers both.
            data.setText(QUrl::fromLocalFile(path(name)).toString());
            // On the panes the events go to the viewport, which takes the drop.
            QWidget* target = how == "Panel1" ? child("Panel1") : child<TTextPane>(how.toLatin1())->viewport();
            const QPoint at(20, 10);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            // The drag must be accepted on entry, or the drop would never arrive.
            QVERIFY(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
        }
        QCOMPARE(viewer()->text(), kPage);
        QCOMPARE(memo1()->text(), ""s);
        // Names ending in .HTML, .shtml or .htm enable Squeeze; the others open as text.
        QCOMPARE(child("TagBtn13")->isEnabled(), html);
        const QString note = how == "argument" ? QString() : "  (2 files were dropped; this is the first)";
        QCOMPARE(label(), path(name) + note);
        click("TagBtn5");
        // The text case is compared with the library's text conversion of the same bytes.
        QCOMPARE(memo1()->text(), html ? kPageScript : quenlow::generateScript(kPage, {quenlow::Mode::Text}));
        // A file that cannot be opened says so, and changes nothing.
        form->openFile(path("missing.html"));
        QCOMPARE(lastBoxText(), "Cannot open file " + path("missing.html") + "\nNo such file or directory");
        QCOMPARE(viewer()->text(), kPage);
    }

    // Every button has a key, shown in its tooltip; the captions stay as they are.
    void buttonKeys_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QKeySequence>("keys");
        const std::pair<const char*, const char*> keys[] = {
            {"TagBtn1", "Ctrl+Q"}, {"TagBtn4", "Ctrl+J"}, {"TagBtn5", "Ctrl+Return"}, {"TagBtn6", "Ctrl+S"},
            {"TagBtn7", "F9"}, {"TagBtn9", "Shift+F1"}, {"TagBtn12", "F1"}, {"TagBtn2", "Ctrl+O"},
            {"TagBtn3", "Ctrl+Shift+O"}, {"TagBtn11", "F5"}, {"TagBtn8", "Ctrl+Shift+S"}, {"TagBtn10", "Ctrl+R"},
            {"TagBtn13", "Ctrl+E"},
        };
        for (const auto& [button, sequence] : keys)
            QTest::newRow(button) << button << QKeySequence(sequence);
    }

    void buttonKeys()
    {
        QFETCH(QString, button);
        QFETCH(QKeySequence, keys);
        auto* b = child<QPushButton>(button.toLatin1());
        QCOMPARE(b->shortcut(), keys);
        // The tooltip ends with the key in the platform's own spelling, in parentheses.
        QVERIFY2(b->toolTip().endsWith("(" + keys.toString(QKeySequence::NativeText) + ")"), qPrintable(b->toolTip()));
        QCOMPARE(b->accessibleName(), b->text().trimmed());
        // The key works with the focus in either pane, where typing keys go to the pane.
        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        int clicks = 0;
        // Counts `clicked`, so the test sees that the key pressed the button.
        connect(b, &QPushButton::clicked, this, [&] { ++clicks; });
        // Commands that open a dialog or a box are answered by the driver; keep those closed.
        if (button == "TagBtn2" || button == "TagBtn3" || button == "TagBtn4" || button == "TagBtn6"
            || button == "TagBtn8")
            driver->paths << "";
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        viewer()->setFocus();
        // The key goes to the lower pane, where an ordinary typed key would go into the text.
        QTest::keyClick(viewer(), keys[0].key(), keys[0].keyboardModifiers());
        // A button's key presses it as a click would, shown pressed for a moment first.
        QTRY_COMPARE(clicks, 1);
        // Waits until any box the command opened is gone.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Boxes and stray modal windows the commands raised are forgotten, so cleanup does not
        // fail on them.
        driver->boxes.clear();
        driver->unexpected.removeIf([](const QString& s) { return s.startsWith("modal"); });
    }

    void findBar_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<bool>("focusMovedOn");
        QTest::newRow("upper pane") << "memo1" << false;
        QTest::newRow("lower pane") << "viewer" << false;
        // "focused last": the focus moves on to a button before Ctrl+F, and the bar must still
        // search the pane that had it.
        QTest::newRow("upper pane, focused last") << "memo1" << true;
        QTest::newRow("lower pane, focused last") << "viewer" << true;
    }

    // Ctrl+F opens the bar on the pane with the focus; Enter finds, round the end, and Escape gives the pane back.
    void findBar()
    {
        QFETCH(QString, pane);
        QFETCH(bool, focusMovedOn);
        auto* searched = child<TTextPane>(pane.toLatin1());
        auto* bar = child("FindBar");
        auto* edit = child<QLineEdit>("FindText");
        auto* status = child<QLabel>("FindStatus");
        QVERIFY(!bar->isVisible());
        const QStringList names = {"FindBar=Find", "FindText=Find text", "FindNext=Next", "FindPrevious=Previous",
                                   "MatchCase=Match case", "FindStatus=Find status", "FindClose=Close find bar"};
        for (const QString& entry : names) {
            const QStringList pair = entry.split('=');
            QCOMPARE(child(pair[0].toLatin1())->accessibleName(), pair[1]);
        }

        // "two" at 4, 9 and 20; "two" in its own case only at 9.
        searched->setText("one Two\r\ntwo three\nTWO end\r\n");
        const QRect memoAt = memo1()->geometry(), panelAt = child("Panel3")->geometry(), viewerAt = viewer()->geometry();
        // The colour a selection shows in when the pane lacks focus, kept so its return can be
        // checked.
        const QColor hiddenSelection = searched->palette().color(QPalette::Inactive, QPalette::Highlight);
        searched->setFocus();
        QTRY_VERIFY(searched->hasFocus());
        if (focusMovedOn) {
            child("TagBtn9")->setFocus();
            QTRY_VERIFY(child("TagBtn9")->hasFocus());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY(edit->hasFocus());
        // Below the lower pane, which alone makes room for it.
        QCOMPARE(memo1()->geometry(), memoAt);
        QCOMPARE(child("Panel3")->geometry(), panelAt);
        QCOMPARE(viewer()->geometry().top(), viewerAt.top());
        // The bar's top is the lower pane's bottom.
        QCOMPARE(bar->mapTo(form.get(), QPoint()).y(), viewer()->mapTo(form.get(), QPoint(0, viewer()->height())).y());
        // The match shows while the focus is in the bar.
        QCOMPARE(searched->palette().color(QPalette::Inactive, QPalette::Highlight),
                 searched->palette().color(QPalette::Active, QPalette::Highlight));

        const auto selection = [&] { return QPoint(searched->selStart(), searched->selLength()); };
        const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), k, modifiers);
        };
        QTest::keyClicks(edit, "two");
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int at;
            const char* said;
        } steps[] = {
            {Qt::Key_Return, Qt::NoModifier, 4, ""},
            {Qt::Key_Enter, Qt::NoModifier, 9, ""},
            {Qt::Key_Return, Qt::NoModifier, 20, ""},
            {Qt::Key_Return, Qt::NoModifier, 4, "Wrapped"},
            {Qt::Key_Return, Qt::ShiftModifier, 20, "Wrapped"},
            {Qt::Key_Return, Qt::ShiftModifier, 9, ""},
            {Qt::Key_F3, Qt::NoModifier, 20, ""},
            {Qt::Key_F3, Qt::ShiftModifier, 9, ""},
        };
        for (const auto& step : steps) {
            key(step.key, step.modifiers);
            QCOMPARE(selection(), QPoint(step.at, 3));
            QCOMPARE(status->text(), QString(step.said));
        }
        QVERIFY(edit->hasFocus());
        QCOMPARE(searched->selText(), "two"s);
        QVERIFY(!searched->caretRectangle().isEmpty());

        // In its own case "two" is only at 9, so the next one is the same after going round.
        QTest::mouseClick(child<QCheckBox>("MatchCase"), Qt::LeftButton);
        edit->setFocus();
        key(Qt::Key_Return);
        QCOMPARE(selection(), QPoint(9, 3));
        QCOMPARE(status->text(), QString("Wrapped"));
        QTest::mouseClick(child<QPushButton>("FindPrevious"), Qt::LeftButton);
        QCOMPARE(selection(), QPoint(9, 3));
        edit->selectAll();
        QTest::keyClicks(edit, "TWO");
        // New text in the field clears the status.
        QCOMPARE(status->text(), QString());
        QTest::mouseClick(child<QPushButton>("FindNext"), Qt::LeftButton);
        QCOMPARE(selection(), QPoint(20, 3));

        // Nothing found leaves the selection where it was.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "absent");
        key(Qt::Key_Return);
        QCOMPARE(status->text(), QString("Not found"));
        QCOMPARE(selection(), QPoint(20, 3));

        key(Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(searched->hasFocus());
        QCOMPARE(searched->palette().color(QPalette::Inactive, QPalette::Highlight), hiddenSelection);
        QCOMPARE(memo1()->geometry(), memoAt);
        QCOMPARE(child("Panel3")->geometry(), panelAt);
        QTRY_COMPARE(viewer()->geometry(), viewerAt);

        // Opened again on a selection within a line, the bar offers to find it; one over a break it leaves.
        searched->setSelStart(7);
        // 7..12 takes in the CR LF at 7–8, so the bar keeps "absent"; 9..14 is "two t" within the
        // second line.
        searched->setSelLength(5);
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString("absent"));
        QCOMPARE(edit->selectedText(), QString("absent"));
        key(Qt::Key_Escape);
        searched->setSelStart(9);
        searched->setSelLength(5);
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString("two t"));
        QVERIFY(edit->hasFocus());
        QTest::mouseClick(child<QToolButton>("FindClose"), Qt::LeftButton);
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(searched->hasFocus());
    }

    void goToLine_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("asked");
        // Line N starts at 10 * (N - 1): "line NNN" and a break of two.
        QTest::newRow("lower pane") << "viewer" << 150 << 10 * 149 << "Line (1 to 300): 1-300=3";
        QTest::newRow("upper pane") << "memo1" << 300 << 10 * 299 << "Line (1 to 300): 1-300=3";
        QTest::newRow("first line") << "viewer" << 1 << 0 << "Line (1 to 300): 1-300=3";
        // Cancelled, the caret stays at 20.
        QTest::newRow("cancelled") << "memo1" << 0 << 20 << "Line (1 to 300): 1-300=3";
    }

    // Ctrl+G asks for a line of the pane with the focus and puts the caret at its start, in view.
    void goToLine()
    {
        QFETCH(QString, pane);
        QFETCH(int, line);
        QFETCH(int, caret);
        QFETCH(QString, asked);
        auto* target = child<TTextPane>(pane.toLatin1());
        std::string text;
        for (int i = 1; i <= 300; ++i)
            text += QString("line %1").arg(i, 3, 10, QChar('0')).toStdString() + (i % 2 ? "\r\n" : "\n");
        target->setText(text);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        target->setSelStart(20);
        driver->lines << line;
        QTest::keyClick(target, Qt::Key_G, Qt::ControlModifier);
        QTRY_COMPARE(driver->linePrompts, QStringList(asked));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(target->caretPosition(), caret);
        QCOMPARE(target->selLength(), 0);
        QVERIFY(!target->caretRectangle().isEmpty());
        QCOMPARE(form->focusWidget(), target);
    }

    // Each item of the popup menu is offered only when it can act on the pane it was opened on.
    void popupMenuOffersWhatCanAct()
    {
        auto* menu = child<QMenu>("PopupMenu1");
        const auto enabled = [&](TTextPane* pane) {
            QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(5, 5), pane->viewport()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(pane->viewport(), &open);
            QStringList on;
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isEnabled())
                    on << action->objectName();
            menu->hide();
            return on.join(' ');
        };
        // An empty clipboard, so Paste starts disabled.
        QGuiApplication::clipboard()->clear();
        // On an empty pane only the font items act.
        QCOMPARE(enabled(viewer()), QString("TopFont1 BottomFont1"));
        viewer()->setText("abc");
        viewer()->setSelStart(1);
        viewer()->setSelLength(1);
        // setText can be undone. A selection enables Cut, Copy and Delete, and any text enables
        // Select all.
        QCOMPARE(enabled(viewer()), QString("Undo1 Cut1 Copy1 Delete1 Selectall1 TopFont1 BottomFont1"));
        QGuiApplication::clipboard()->setText("x");
        // Undo empties the pane again: Redo appears, and Paste for the clipboard's "x".
        viewer()->undo();
        QCOMPARE(enabled(viewer()), QString("Redo1 Paste1 TopFont1 BottomFont1"));
        memo1()->setText("document.write('a');\r\n");
        // A script in the upper pane also offers Decode.
        QCOMPARE(enabled(memo1()), QString("Undo1 Paste1 Selectall1 TopFont1 BottomFont1 Decode1"));
    }

    // --help and --version answer without a display; an unknown option is a usage error.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("--help") << QStringList("--help") << 0 << "Usage: quenlow [FILE]";
        QTest::newRow("-h") << QStringList("-h") << 0 << "Usage: quenlow [FILE]";
        QTest::newRow("--version") << QStringList("--version") << 0 << "quenlow ";
        QTest::newRow("-V") << QStringList("-V") << 0 << "quenlow ";
        QTest::newRow("unknown") << QStringList("--nope") << 2 << "quenlow: unrecognized option '--nope'";
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without display variables the program must answer before it needs a display.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        QProcess window;
        window.setProcessEnvironment(env);
        window.start(QUENLOW_WINDOW, args);
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), status);
        // Success goes to standard output and errors to standard error.
        const QString out = QString::fromUtf8(status == 0 ? window.readAllStandardOutput() : window.readAllStandardError());
        QVERIFY2(out.startsWith(says), qPrintable(out));
    }

    // With TMPDIR and HOME empty folders, a run of the window leaves them empty.
    void nothingLeftBehind()
    {
        QTemporaryDir empty;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", empty.path());
        env.insert("HOME", empty.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        env.remove("XDG_CONFIG_HOME");
        QProcess child;
        child.setProcessEnvironment(env);
        // -run-window makes the child run a window, handled in main below.
        child.start(QCoreApplication::applicationFilePath(), {"-run-window"});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QStringList left;
        for (const QFileInfo& f : QDir(empty.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            left << f.fileName();
        // Qt's own runtime folder for the offscreen platform may stand there; nothing of ours.
        left.removeAll("runtime-" + qEnvironmentVariable("USER", "root"));
        left.removeIf([](const QString& n) { return n.startsWith("runtime-"); });
        QCOMPARE(left, QStringList());
    }

    // A termination request while a Test run's folder stands closes the window as Exit
    // would: status 0 and nothing left in TMPDIR; a second request still ends it.
    void terminationRequestLeavesNothing_data()
    {
        QTest::addColumn<int>("requests");
        QTest::newRow("one") << 1;
        QTest::newRow("two at once") << 2;
    }
    void terminationRequestLeavesNothing()
    {
        QFETCH(int, requests);
        QTemporaryDir empty;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", empty.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        QProcess child;
        child.setProcessEnvironment(env);
        // -run-window-tested makes the child run a window that makes a Test run folder and prints
        // "opened".
        child.start(QCoreApplication::applicationFilePath(), {"-run-window-tested"});
        QVERIFY(child.waitForStarted(30000));
        QByteArray said;
        // Output is gathered across reads until "opened" shows, for up to 30 s.
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("opened"),
                                  child.readAllStandardError().constData(), 30000);
        // Entries of TMPDIR other than Qt's runtime folders.
        const auto ours = [&] {
            QStringList left;
            for (const QFileInfo& f : QDir(empty.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                if (!f.fileName().startsWith("runtime-"))
                    left << f.fileName();
            return left;
        };
        // The one entry is the run folder that Test made.
        QCOMPARE(ours().size(), 1);
        for (int i = 0; i < requests; ++i)
            ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
        QVERIFY(child.waitForFinished(30000));
        if (requests == 1) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            QCOMPARE(ours(), QStringList());
        } else {
            // The second may land before the first is served; either way the program ends.
            QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 0);
        }
    }

    // "Exact" is for HTML only and shuts out the options it overrides; without it, the
    // window says where the joined form would break the page, and says nothing once it is on.
    void exactFormAndWarnings()
    {
        const std::string page = "<p>a</p>\r\n<script>\r\n// mark\r\nx = 1;\r\n</script>\r\n<pre>\r\n  b\r\n</pre>\r\n";
        put("page.html", page);
        auto* exact = child<QCheckBox>("Exact");
        auto* warning = child<QLabel>("Label2");
        // Exact stays off until an HTML source is loaded.
        QVERIFY(!exact->isEnabled());
        loadHtml(path("page.html"));
        QVERIFY(exact->isEnabled());

        const QRect upper = memo1()->geometry(), lower = viewer()->geometry();
        click("TagBtn5");
        QCOMPARE(warning->text(), QString("page.html: line 3: inline script with a // comment will break when lines are "
                                          "joined; line 6: <pre> element will lose its line breaks and indentation; "
                                          "use \"Exact\""));
        QCOMPARE(warning->textFormat(), Qt::PlainText);
        // The tooltip holds one "file:line: message" entry per finding, HTML-escaped.
        QVERIFY(warning->toolTip().contains("page.html:6: &lt;pre&gt; element will lose its line breaks and indentation"));
        // The warning has a place of its own: nothing moves when it comes.
        QCOMPARE(memo1()->geometry(), upper);
        QCOMPARE(viewer()->geometry(), lower);

        check("Forceit", true);
        // Ticking Exact after Forceit disables both Forceit and squeeze and leaves Squeeze
        // enabled, as Exact keeps HTML mode.
        check("Exact", true);
        QVERIFY(!child("squeezeit")->isEnabled());
        QVERIFY(!child("Forceit")->isEnabled());
        QVERIFY(child("TagBtn13")->isEnabled());
        click("TagBtn5");
        quenlow::ScriptOptions options{quenlow::Mode::Html};
        options.exact = true;
        QCOMPARE(memo1()->text(), quenlow::generateScript(page, options));
        QCOMPARE(warning->text(), QString());

        // "Body only" numbers the lines of the whole page; many of a kind make one line.
        check("Exact", false);
        QVERIFY(child("squeezeit")->isEnabled() && child("Forceit")->isEnabled());
        check("Forceit", false);
        viewer()->setText("<head><style>\r\n</style></head>\r\n<body>\r\n<textarea>\r\n</textarea><pre>\r\n</pre>"
                          "<pre>\r\nx</pre></body>");
        check("retain", true);
        click("TagBtn5");
        QCOMPARE(warning->text(), QString("page.html: 3 <textarea>, <pre> elements will lose their line breaks and "
                                          "indentation; first at line 4; use \"Exact\""));
        QCOMPARE(warning->toolTip().count("page.html:"), 3);

        // A new source clears what was said of the old one.
        loadHtml(path("page.html"));
        QCOMPARE(warning->text(), QString());
        click("TagBtn5");
        QVERIFY(!warning->text().isEmpty());
        // Cancelling Select TEXT switches to text mode, where Exact is disabled.
        clickWith("TagBtn3", "");
        QVERIFY(!exact->isEnabled() && child("Forceit")->isEnabled());
        check("retain", false);
        click("TagBtn5");
        QCOMPARE(warning->text(), QString());
    }

    void focusKeysLeaveTheLowerPane()
    {
        QWidget* lower = viewer();
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* to;
        } keys[] = {
            {Qt::Key_Tab, Qt::ControlModifier, "TagBtn10"},
            {Qt::Key_Backtab, Qt::ShiftModifier, "memo1"},
            {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "memo1"},
        };
        for (const auto& k : keys) {
            lower->setFocus();
            QTRY_VERIFY(lower->hasFocus());
            QTest::keyClick(lower, k.key, k.modifiers);
            // Ctrl+Tab reaches TagBtn10, next after viewer in the chain.
            QWidget* expected = QString(k.to) == "memo1" ? memo1() : child(k.to);
            QTRY_COMPARE(QApplication::focusWidget(), expected);
        }
        lower->setFocus();
        QTest::keyClick(lower, Qt::Key_Tab);
        QCOMPARE(viewer()->text(), "\t"s);
        QVERIFY(lower->hasFocus());
    }

    void browserThatCannotStartIsReported()
    {
        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        click("TagBtn5");
        // Offscreen, with no handler of ours, the desktop has nothing to open pages with.
        QDesktopServices::unsetUrlHandler("file");
        click("TagBtn10");
        click("TagBtn7");
        QDesktopServices::setUrlHandler("file", &opened, "open");
        QCOMPARE(driver->boxes.size(), 2);
        QCOMPARE(driver->boxes[0].text, "Cannot open " + path("page.html") + " in the browser\n"
                                        "No program to open it could be started");
        QCOMPARE(driver->boxes[1].text, "Cannot open " + path("demo.html") + " in the browser\n"
                                        "No program to open it could be started; written there: "
                                        + path("temp.js") + " and " + path("demo.html"));
        QCOMPARE(readBytes(path("temp.js")), memo1()->text());
    }

    void browserThatFailsIsReported()
    {
        // A stand-in for the desktop's opener whose browser will not start.
        const QString bin = path("bin");
        const auto restore = standInPrograms({{"xdg-open", "echo \"$1\" > \"$(dirname \"$0\")/asked\"\n"
                                                           "echo 'xdg-open: no method available for opening' >&2\nexit 3\n"}},
                                             false);

        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        click("TagBtn5");
        click("TagBtn7");
        QTRY_COMPARE(driver->boxes.size(), 1);
        QCOMPARE(driver->boxes[0].text, "Cannot open " + path("demo.html") + " in the browser\n"
                                        "xdg-open: no method available for opening; written there: "
                                        + path("temp.js") + " and " + path("demo.html"));
        QCOMPARE(readBytes(bin + "/asked"), "file://" + path("demo.html").toStdString() + "\n");
    }

    // On a bare system without xdg-open, the box says what to install.
    void missingOpenerIsNamed()
    {
        // An empty bin as the whole PATH, so no opener can be found.
        const auto restore = standInPrograms({}, true);

        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        click("TagBtn5");
        click("TagBtn7");
        QTRY_COMPARE(driver->boxes.size(), 1);
        QCOMPARE(driver->boxes[0].text, "Cannot open " + path("demo.html") + " in the browser\n"
                                        "xdg-open is not installed (it comes with the package xdg-utils); written there: "
                                        + path("temp.js") + " and " + path("demo.html"));
    }

    // Where the desktop would hand the page back to Quenlow, the web browser opens it; with
    // none, the box says so.
    void pageHandedBackGoesToTheBrowser_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::newRow("a browser") << true;
        QTest::newRow("none") << false;
    }
    void pageHandedBackGoesToTheBrowser()
    {
        QFETCH(bool, browser);
        const QString bin = path("bin");
        std::vector<std::pair<QString, std::string>> programs = {
            {"xdg-mime", "[ \"$3\" = text/html ] && echo quenlow.desktop\n"},
            {"xdg-open", "echo \"$1\" > \"${0%/*}/xdg-asked\"\n"}};
        if (browser)
            programs.push_back({"x-www-browser", "echo \"$1\" > \"${0%/*}/browser-asked\"\n"});
        // Only these: the machine's own browser must not stand in.
        const auto restore = standInPrograms(programs, true);

        writeBytes(path("page.html"), kPage);
        loadHtml(path("page.html"));
        click("TagBtn5");
        click("TagBtn7");
        if (browser) {
            QTRY_VERIFY(QFile::exists(bin + "/browser-asked"));
            QCOMPARE(readBytes(bin + "/browser-asked"), "file://" + path("demo.html").toStdString() + "\n");
        } else {
            QTRY_COMPARE(driver->boxes.size(), 1);
            QCOMPARE(driver->boxes[0].text, "Cannot open " + path("demo.html") + " in the browser\n"
                                            "the desktop would open it with Quenlow itself, and no web browser is "
                                            "installed (x-www-browser); written there: "
                                            + path("temp.js") + " and " + path("demo.html"));
        }
        // xdg-open must never be asked for a page that would come back.
        QVERIFY(!QFile::exists(bin + "/xdg-asked"));
    }

    void latin1SourceSaysWhenItBecomesUtf8()
    {
        writeBytes(path("old.html"), "caf\xe9");
        loadHtml(path("old.html"));
        viewer()->setSelStart(viewer()->length());
        // QTest types ASCII only; this is what a keyboard with a euro key sends.
        QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x20AC)));
        QApplication::sendEvent(viewer(), &euro);
        // The label says a character outside Latin-1 was typed and that Save HTML will write
        // UTF-8.
        QCOMPARE(label(), path("old.html") + "  (a character beyond Latin-1 was typed: Save HTML writes UTF-8)");
        clickWith("TagBtn8", path("new.html"));
        // The source's Latin-1 byte is written as UTF-8, along with the typed character.
        QCOMPARE(readBytes(path("new.html")), "caf\xc3\xa9\xe2\x82\xac"s);
        // Once every character fits again, the file stays Latin-1.
        QTest::keyClick(viewer(), Qt::Key_Backspace);
        clickWith("TagBtn8", path("again.html"));
        QCOMPARE(readBytes(path("again.html")), "caf\xe9"s);
    }

    void exitClosesTheWindow()
    {
        click("TagBtn1");
        QVERIFY(!form->isVisible());
    }

    // While a command's work runs off the window's thread, the busy bar stands
    // in the label's place and no click, key or shortcut reaches the window:
    // nothing may start beside it or change the text it reads.
    void stepsKeepTheWindowInert()
    {
        writeBytes(path("a.html"), kPage);
        loadHtml(path("a.html"));
        // With busyDelayMs at 0 the busy bar shows at once for every step.
        form->setProperty("busyDelayMs", 0);
        QStringList steps;
        // Everything in this handler is tried while a step runs, and none of it may reach the
        // window.
        connect(form.get(), &TForm1::stepStarted, this, [&](const QString& what) {
            steps << what;
            QVERIFY(child<QProgressBar>("BusyBar")->isVisible());
            QVERIFY(!child<QLabel>("Label1")->isVisible());
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            click("TagBtn13");
            click("TagBtn5");
            viewer()->setFocus();
            QTest::keyClick(viewer(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(viewer(), Qt::Key_X);
            QTest::keyClick(viewer(), Qt::Key_D, Qt::ControlModifier);
            QTest::mouseDClick(viewer()->viewport(), Qt::LeftButton);
        });
        click("TagBtn11");
        // Only one step, Refresh's: the Create clicked during it never started.
        QCOMPARE(steps, QStringList("Reading the file..."));
        QCOMPARE(viewer()->text(), kPage);
        // No script and no selection: the keys and clicks were swallowed.
        QCOMPARE(memo1()->lineCount(), 0);
        QCOMPARE(viewer()->selLength(), 0);
        QVERIFY(!child<QProgressBar>("BusyBar")->isVisible());
        QVERIFY(child<QLabel>("Label1")->isVisible());
        QVERIFY(!QApplication::overrideCursor());

        // Input is the window's again once the step is over.
        click("TagBtn5");
        QCOMPARE(memo1()->text(), kPageScript);
        // The Create clicked afterwards is the second step.
        QCOMPARE(steps.size(), 2);
    }

    // Closing the window while a step runs closes it when the step is over, not in the middle.
    void closeDuringAStepWaitsForIt()
    {
        writeBytes(path("a.html"), kPage);
        bool closedDuring = false;
        connect(form.get(), &TForm1::stepStarted, this, [&] {
            // The close is asked while the load's step runs, and the window must still be visible
            // right after.
            form->close();
            closedDuring = !form->isVisible();
        });
        loadHtml(path("a.html"));
        QVERIFY(!closedDuring);
        QCOMPARE(viewer()->text(), kPage);
        // The window closes once the step ends.
        QTRY_VERIFY(!form->isVisible());
    }
};

// Stands in for the browser in a child run: says so on standard output.
class SaysOpened : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl&)
    {
        // Flushed so the parent, reading through a pipe where standard output is fully buffered,
        // sees the line at once.
        std::fputs("opened\n", stdout);
        std::fflush(stdout);
    }
};

// "-run-window": a window opened, a file dialog shown and closed, then the window closed, as a user's run.
int main(int argc, char* argv[])
{
    if (argc == 2 && std::string(argv[1]) == "-run-window") {
        QApplication app(argc, argv);
        TForm1 form;
        form.show();
        // Runs once the event loop has started.
        QTimer::singleShot(0, &form, [&] {
            // Set before the click: the click runs the Select HTML dialog inside this lambda, and
            // this timer closes it 100 ms on, so the close below follows.
            QTimer::singleShot(100, [] {
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            });
            QMetaObject::invokeMethod(form.findChild<QPushButton*>("TagBtn2"), "click");
            form.close();
        });
        return QApplication::exec();
    }
    // "-run-window-tested": a typed page tested (its run folder made), "opened" said, then
    // the window waits to be told to end.
    if (argc == 2 && std::string(argv[1]) == "-run-window-tested") {
        QApplication app(argc, argv);
        // terminationRequestLeavesNothing sends SIGTERM to this run and expects status 0 with
        // nothing left behind.
        quitOnTerminationSignals();
        TForm1 form;
        form.show();
        SaysOpened opener;
        // Test's open goes to SaysOpened, so the parent learns that the run folder exists.
        QDesktopServices::setUrlHandler("file", &opener, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        QTimer::singleShot(0, &form, [&] {
            form.findChild<TTextPane*>("viewer")->setText("<p>typed</p>");
            QMetaObject::invokeMethod(form.findChild<QPushButton*>("TagBtn5"), "click");
            QMetaObject::invokeMethod(form.findChild<QPushButton*>("TagBtn7"), "click");
        });
        return QApplication::exec();
    }
    // Otherwise, the ordinary QTest run of TestUnit1, which takes QTest's own arguments, such as a
    // function:tag naming one row.
    QApplication app(argc, argv);
    TestUnit1 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_unit1.moc"
