#include "Unit1.h"

#include "QuenlowVersion.h"

#include "quenlow/Conversion.h"
#include "quenlow/DemoPage.h"
#include "DesktopOpener.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "FindBar.h"
#include "quenlow/PageWarnings.h"
#include "quenlow/LineList.h"
#include "PathBytes.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/Squeeze.h"
#include "quenlow/System.h"
#include "TextPane.h"
#include "WinXP.h"
#include "WorkerStep.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextDocument>
#include <QTreeView>
#include <QShortcut>
#include <QSplitter>
#include <QClipboard>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

const QColor kBlack(0, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kSilver(192, 192, 192);
const QColor kWhite(255, 255, 255);
const QColor kGrayText(128, 128, 128);

const QString kHtmlFilter = "HTML file(*.htm,*.html,*.shtml)|*.htm;*.html;*.shtml";
const QString kTextFilter = "TEXT file(*.txt)|*.txt|Other Files (*.*)|*.*";
const QString kScriptOpenFilter = "Javascript file(*.js)|*.js";
const QString kScriptSaveFilter = "Javascript external File(*.js)|*.js";

constexpr int kButtonWidth = 71;
constexpr int kButtonHeight = 25;
constexpr int kButtonTop = 6;

struct ButtonEntry {
    const char* name;
    const char* caption;
    int left;
    void (TForm1::*handler)();
    const char* keys;
    const char* what; // the tooltip's one line
};

struct OptionEntry {
    const char* name;
    const char* caption;
    const char* hint;
    int left;
    int width;
    int height;
};

constexpr OptionEntry kOptions[] = {
    {"Forceit", "Force HTML as text", "Force the program to treat HTML\nas a text file.", 10, 119, 19},
    {"writeit", "Use \"writeln\"", "Use 'writeln' in place of 'write'\nwhen creating js file", 136, 97, 17},
    {"retain", "Body only", "Extract only body of file", 232, 81, 17},
    {"selected", "Selected only", "Extract selected text only", 312, 89, 17},
    {"squeezeit", "Squeeze ", "Delete CR & LF & TAB chars\nbefore the js file is created", 409, 72, 17},
    {"insertit", "Async safe", "Gather the lines and insert them once, so the\nscript also works loaded async, deferred or injected", 488, 76, 17},
    {"Exact", "Exact", "Keep every byte, line break and indent,\nso the page works as it did", 571, 56, 17},
};

// The window is never narrower than the strip of options.
constexpr int kStripWidth = kOptions[std::size(kOptions) - 1].left + kOptions[std::size(kOptions) - 1].width + 8;

const char* const kAboutText =
    "Quenlow v" QUENLOW_VERSION_TEXT " - Javascript external file creator\n"
    "\n"
    "Quenlow is a program to create an external javascript file from either an\n"
    "HTML page, a portion of code or a text file.\n"
    "\n"
    "LEGAL DISCLAMER\n"
    "THIS SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY\n"
    "OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT\n"
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS\n"
    "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO\n"
    "EVENT SHALL THE AUTHORS BE LIABLE FOR ANY CLAIM,\n"
    "DAMAGES OR OTHER LIABILITY ARISING FROM THE USE OF\n"
    "THIS SOFTWARE OR OF THE FILES IT WRITES.\n"
    "\n"
    "If you don't agree, don't use it!\n"
    "\n"
    "You may use, copy, modify and give away this program free of charge,\n"
    "provided that this notice stays with every copy and that no fee is asked\n"
    "for it.\n"
    "\n";

// "A|a;b|C|c" (description, patterns, ...) as Qt's name filters "A (a b)".
QStringList nameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = QString(parts[i + 1]).replace(';', ' ');
#ifndef Q_OS_WIN
        // "*.*" means every file on Windows; here it would hide names without a dot.
        if (patterns == "*.*")
            patterns = "*";
#endif
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters;
}

std::string encodeFor(const QString& text, TTextPane::Encoding encoding)
{
    return (encoding == TTextPane::Encoding::Utf8 ? text.toUtf8() : text.toLatin1()).toStdString();
}

// Keeps what is in a file dialog's name field at the moment the user accepts
// it: Qt may rewrite the field from its list's selection on the way out.
class TypedName : public QObject {
public:
    TypedName(QFileDialog* dialog, QLineEdit* edit) : QObject(dialog), dialog_(dialog), edit_(edit)
    {
        edit->installEventFilter(this);
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    connect(button, &QAbstractButton::pressed, this, &TypedName::keep);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                keep();
        }
        return false;
    }

private:
    void keep() { dialog_->setProperty("typedName", edit_->text()); }

    QFileDialog* dialog_;
    QLineEdit* edit_;
};

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Form1");
    // First, so that the look it brings is in place before the window's own colours.
    WinXP1 = new TWinXP(this);
    WinXP1->setObjectName("WinXP1");
    setWindowTitle("Quenlow - Javascript external file creator");
    applyLook();

    createPanels();
    createButtons();
    createOptions();
    createPanes();
    createDialogs();
    buildPopupMenu();
    connectPanes();
    orderTabs();

    step = new WorkerStep(this);
    connect(step, &WorkerStep::started, this, &TForm1::stepStarted);
    connect(step, &WorkerStep::busy, this, &TForm1::showBusy);
    connect(step, &WorkerStep::finished, this, [this] {
        emit stepFinished();
        if (closeAsked)
            QTimer::singleShot(0, this, &QWidget::close);
    });
    // Local pages go through an opener we watch, so that a browser that fails is reported.
    opener = new DesktopOpener(this, [this](const std::string& path, const std::string& reason) {
        showFileError(quenlow::Error("Cannot open " + path + " in the browser", reason));
    });
    opener->setObjectName("DesktopOpener");

    // Small enough for any screen, big enough that every button and option shows.
    setMinimumSize(std::max(540, kStripWidth), 420);
    setAcceptDrops(true);
    resize(std::max(587, kStripWidth), 591);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::applyLook()
{
    // Captions were laid out for MS Sans Serif; Liberation Sans has its metrics.
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSilver);
    // The style's own grey for disabled captions all but vanishes on silver.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, kGrayText);
    setPalette(palette);
    setAutoFillBackground(true);
}

void TForm1::FormCreate()
{
    WorkLines = std::make_unique<quenlow::LineList>();
}

void TForm1::FormClose()
{
    WorkLines.reset();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The work under way holds the panes' text: the window closes once it is done.
    if (step->running()) {
        closeAsked = true;
        event->ignore();
        return;
    }
    closeAsked = false;
    // A script can always be made again; typed source text cannot.
    if (viewer->isModified()) {
        QMessageBox box(QMessageBox::Warning, "Quenlow",
                        "The source has changes that are not saved. Close Quenlow anyway?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("CloseBox");
        box.setFont(font());
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    FormClose();
    event->accept();
}

void TForm1::inWorker(const QString& what, const std::function<void()>& work)
{
    const QVariant delay = property("busyDelayMs");
    step->setBusyDelay(delay.isValid() ? delay.toInt() : 200);
    BusyLabel->setText(what);
    step->run(what, work);
}

void TForm1::showBusy(bool on)
{
    if (on == BusyBar->isVisible())
        return;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    Label1->setVisible(!on);
    BusyBar->setVisible(on);
    BusyLabel->setVisible(on);
}

void TForm1::createPanels()
{
    auto* central = new QWidget(this);
    central->setObjectName("Form1Client");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    auto makePanel = [&](const char* name, QWidget* owner, int height) {
        auto* panel = new QFrame(owner);
        panel->setObjectName(name);
        panel->setFixedHeight(height);
        panel->setFrameShape(QFrame::NoFrame);
        panel->setAutoFillBackground(true);
        return panel;
    };
    Panel1 = makePanel("Panel1", central, 62);
    Panel3 = makePanel("Panel3", central, 36);
    Panel2 = makePanel("Panel2", Panel1, 25);
    Panel2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel2->setLineWidth(1);
    auto* strip = new QVBoxLayout(Panel1);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    strip->addStretch();
    strip->addWidget(Panel2);

    Label1 = new QLabel(".", Panel3);
    // A path or a note may hold "<b>" or "<pre>": it is shown as it is, never as markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setObjectName("Label1");
    Label1->setAccessibleName("Source file");
    Label1->setToolTip(".");
    Label1->move(464, 11);
    Label1->adjustSize();

    BusyBar = new QProgressBar(Panel3);
    BusyBar->setObjectName("BusyBar");
    BusyBar->setAccessibleName("Busy");
    // No step knows how far it is: the bar only says that one runs.
    BusyBar->setRange(0, 0);
    BusyBar->setTextVisible(false);
    BusyBar->setGeometry(464, 11, 48, 14);
    BusyBar->hide();
    BusyLabel = new QLabel(Panel3);
    BusyLabel->setObjectName("BusyLabel");
    BusyLabel->setAccessibleName("Working on");
    BusyLabel->setTextFormat(Qt::PlainText);
    BusyLabel->move(518, 11);
    BusyLabel->hide();

    // memo1, Panel3 and viewer go below in createPanes(), split between the panes.
    layout->addWidget(Panel1);
}

void TForm1::createButtons()
{
    const ButtonEntry top[] = {
        {"TagBtn1", "Exit", 4, &TForm1::TagBtn1Click, "Ctrl+Q", "Close Quenlow"},
        {"TagBtn4", "Select .js file", 78, &TForm1::TagBtn4Click, "Ctrl+J", "Load a script into the upper pane"},
        {"TagBtn5", "Create .js file", 152, &TForm1::TagBtn5Click, "Ctrl+Return",
         "Convert the source below into the script above"},
        {"TagBtn6", "Save .js file", 226, &TForm1::TagBtn6Click, "Ctrl+S",
         "Save the script, with a demo page beside it"},
        {"TagBtn7", "Test .js file", 300, &TForm1::TagBtn7Click, "F9", "Open the script's demo page in the browser"},
        {"TagBtn9", "About", 374, &TForm1::TagBtn9Click, "Shift+F1", "Version and licence"},
        {"TagBtn12", "Read Me", 448, &TForm1::TagBtn12Click, "F1", "Show the user guide in the lower pane"},
    };
    const ButtonEntry source[] = {
        {"TagBtn2", "Select HTML", 7, &TForm1::TagBtn2Click, "Ctrl+O", "Open a web page as the source"},
        {"TagBtn3", "Select TEXT", 81, &TForm1::TagBtn3Click, "Ctrl+Shift+O", "Open a text file as the source"},
        {"TagBtn11", "Refresh ", 155, &TForm1::TagBtn11Click, "F5", "Load the source file again"},
        {"TagBtn8", "Save HTML", 229, &TForm1::TagBtn8Click, "Ctrl+Shift+S", "Save the lower pane as a file"},
        {"TagBtn10", "Run original", 303, &TForm1::TagBtn10Click, "Ctrl+R", "Open the source file in the browser"},
        {"TagBtn13", "Squeeze", 378, &TForm1::TagBtn13Click, "Ctrl+E",
         "Fold the source onto one line, quotes escaped"},
    };
    auto place = [this](QWidget* panel, const ButtonEntry& entry) {
        auto* button = new QPushButton(entry.caption, panel);
        button->setObjectName(entry.name);
        button->setGeometry(entry.left, kButtonTop, kButtonWidth, kButtonHeight);
        button->setAutoDefault(false);
        button->setShortcut(QKeySequence(entry.keys));
        button->setToolTip(QString("%1 (%2)").arg(entry.what, QKeySequence(entry.keys).toString(QKeySequence::NativeText)));
        // Screen readers read the caption without its trailing blank.
        button->setAccessibleName(QString(entry.caption).trimmed());
        connect(button, &QPushButton::clicked, this, entry.handler);
        return button;
    };
    for (const ButtonEntry& entry : top)
        place(Panel1, entry);
    for (const ButtonEntry& entry : source)
        place(Panel3, entry);
    TagBtn13 = Panel3->findChild<QPushButton*>("TagBtn13");
    TagBtn13->setEnabled(false);
}

void TForm1::createOptions()
{
    QCheckBox** boxes[] = {&Forceit, &writeit, &retain, &selected, &squeezeit, &insertit, &Exact};
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionEntry& entry = kOptions[i];
        auto* box = new QCheckBox(entry.caption, Panel2);
        box->setObjectName(entry.name);
        box->setToolTip(entry.hint);
        box->setGeometry(entry.left, 3, entry.width, entry.height);
        box->setAccessibleName(QString(entry.caption).trimmed());
        *boxes[i] = box;
    }
    squeezeit->setChecked(true);
    squeezeit->setEnabled(false);
    Exact->setEnabled(false);
    connect(retain, &QCheckBox::clicked, this, &TForm1::retainClick);
    connect(Exact, &QCheckBox::toggled, this, &TForm1::lockOptions);
}

void TForm1::createPanes()
{
    auto makePane = [this](const char* name, const QColor& color) {
        auto* pane = new TTextPane(centralWidget());
        pane->setObjectName(name);
        QFont font("Arial");
        font.setPointSize(8);
        pane->setPaneFont(font);
        pane->setTextColor(color);
        QPalette palette = pane->palette();
        palette.setColor(QPalette::Base, kWhite);
        pane->setPalette(palette);
        pane->setFrameShape(QFrame::NoFrame);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return pane;
    };
    memo1 = makePane("memo1", kBlue);
    memo1->setAccessibleName("Script");
    memo1->setMinimumHeight(40);
    memo1->setTabChangesFocus(true);
    // The upper pane hides its selection while it has no focus; the lower one keeps it shown.
    QPalette hidden = memo1->palette();
    hidden.setColor(QPalette::Inactive, QPalette::Highlight, kWhite);
    hidden.setColor(QPalette::Inactive, QPalette::HighlightedText, kBlue);
    memo1->setPalette(hidden);
    viewer = makePane("viewer", kGreen);
    viewer->setAccessibleName("Source");
    viewer->setMinimumHeight(40);
    viewer->setTabChangesFocus(false);

    // The status bar is a place of its own: a warning that comes and goes moves no other control.
    Label2 = new QLabel(this);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setObjectName("Label2");
    Label2->setAccessibleName("Warnings");
    Label2->setContentsMargins(4, 0, 4, 0);
    QPalette warning = Label2->palette();
    warning.setColor(QPalette::WindowText, QColor(128, 0, 0));
    Label2->setPalette(warning);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(Label2, 1);

    // The split lies between the panes; the source buttons go with the lower one.
    Splitter1 = new QSplitter(Qt::Vertical, centralWidget());
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setHandleWidth(3);
    auto* lower = new QWidget(Splitter1);
    lower->setObjectName("LowerHalf");
    auto* below = new QVBoxLayout(lower);
    below->setContentsMargins(0, 0, 0, 0);
    below->setSpacing(0);
    below->addWidget(Panel3);
    below->addWidget(viewer, 1);
    // Below the lower pane, which gives it room only while it shows: nothing else moves.
    auto* findBar = new TFindBar({memo1, viewer}, lower);
    below->addWidget(findBar);
    connect(new QShortcut(QKeySequence("Ctrl+F"), this), &QShortcut::activated, findBar, &TFindBar::open);
    connect(new QShortcut(QKeySequence("Ctrl+G"), this), &QShortcut::activated, findBar, &TFindBar::askLine);
    Splitter1->addWidget(memo1);
    Splitter1->addWidget(lower);
    auto* layout = static_cast<QVBoxLayout*>(centralWidget()->layout());
    layout->addWidget(Splitter1, 1);
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { splitSet = true; });
    Splitter1->installEventFilter(this);
}

void TForm1::createDialogs()
{
    // The dialogs keep their history in Qt's settings file. Pointed at a folder
    // that cannot be made, it is written nowhere: nothing outlives the run,
    // whichever way it ends; each dialog keeps its own while the window lives.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, "/dev/null/quenlow");

    od = new QFileDialog(this);
    od->setObjectName("od");
    od->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    od->setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist is accepted here and reported when it is read.
    od->setFileMode(QFileDialog::AnyFile);

    sd = new QFileDialog(this);
    sd->setObjectName("sd");
    // The window asks before a file is replaced, naming the whole path (see askSaveFileName).
    sd->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails
                   | QFileDialog::DontConfirmOverwrite);
    sd->setAcceptMode(QFileDialog::AcceptSave);
    sd->setFileMode(QFileDialog::AnyFile);
    sd->setDefaultSuffix("js");

    for (QFileDialog* dialog : {od, sd}) {
        // Size, type and date as wide as they need, the name taking the rest.
        dialog->resize(820, 480);
        if (auto* details = dialog->findChild<QTreeView*>("treeView")) {
            QHeaderView* header = details->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < 4; ++column)
                header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
        // Inline completion: Enter opens what was typed, and no popup is left behind.
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) {
            if (edit->completer())
                edit->completer()->setCompletionMode(QCompleter::InlineCompletion);
            new TypedName(dialog, edit);
        }
    }

    FD = new QFontDialog(this);
    FD->setObjectName("FD");
    FD->setOption(QFontDialog::DontUseNativeDialog);
    // Qt's font dialog has no colour; the pane's font has one.
    if (auto* buttons = FD->findChild<QDialogButtonBox*>()) {
        QPushButton* colour = buttons->addButton("Colour...", QDialogButtonBox::ActionRole);
        colour->setObjectName("FontColour");
        connect(colour, &QPushButton::clicked, this, [this] {
            const QColor chosen = QColorDialog::getColor(fontColour, FD, "Colour");
            if (chosen.isValid())
                fontColour = chosen;
        });
    }
}

void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    struct Item {
        const char* name;
        const char* caption;
        const char* shortcut;
        void (TForm1::*handler)();
    };
    const Item items[] = {
        {"Undo1", "Undo", "Ctrl+Z", &TForm1::Undo1Click},
        {"Redo1", "Redo", "Ctrl+Shift+Z", &TForm1::Redo1Click},
        {nullptr, nullptr, nullptr, nullptr},
        {"Cut1", "Cut", "Ctrl+X", &TForm1::Cut1Click},
        {"Copy1", "Copy", "Ctrl+C", &TForm1::Copy1Click},
        {"Paste1", "Paste", "Ctrl+V", &TForm1::Paste1Click},
        {"Delete1", "Delete", "Ctrl+D", &TForm1::Delete1Click},
        {nullptr, nullptr, nullptr, nullptr},
        {"Selectall1", "Select all", "Ctrl+A", &TForm1::Selectall1Click},
        {nullptr, nullptr, nullptr, nullptr},
        {"TopFont1", "Top Font", "", &TForm1::TopFont1Click},
        {"BottomFont1", "Bottom Font", "", &TForm1::BottomFont1Click},
        {nullptr, nullptr, nullptr, nullptr},
        {"Decode1", "Decode to lower pane", "", &TForm1::Decode1Click},
    };
    for (const Item& item : items) {
        if (!item.name) {
            PopupMenu1->addSeparator();
            continue;
        }
        QAction* action = PopupMenu1->addAction(item.caption);
        action->setObjectName(item.name);
        action->setShortcut(QKeySequence(item.shortcut));
        // The keys act on the focused pane; the shortcut shown here only works while the menu is open.
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, item.handler);
    }
    menuTarget = viewer;
    // Each item is offered only where it can act on the pane the menu was opened on.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        const auto item = [this](const char* name) { return PopupMenu1->findChild<QAction*>(name); };
        const bool selection = menuTarget->selLength() > 0;
        item("Undo1")->setEnabled(menuTarget->canUndo());
        item("Redo1")->setEnabled(menuTarget->canRedo());
        item("Cut1")->setEnabled(selection);
        item("Copy1")->setEnabled(selection);
        item("Delete1")->setEnabled(selection);
        item("Paste1")->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
        item("Selectall1")->setEnabled(menuTarget->length() > 0);
        item("Decode1")->setEnabled(memo1->lineCount() > 0);
    });
}

void TForm1::connectPanes()
{
    for (TTextPane* pane : {memo1, viewer}) {
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this, [this, pane](const QPoint& at) {
            menuTarget = pane;
            pane->setFocus(Qt::PopupFocusReason);
            PopupMenu1->popup(pane->viewport()->mapToGlobal(at));
        });
        // The pane already cuts, copies, pastes and selects all on its own keys.
        auto* deleteKey = new QShortcut(QKeySequence("Ctrl+D"), pane);
        deleteKey->setContext(Qt::WidgetShortcut);
        connect(deleteKey, &QShortcut::activated, pane, &TTextPane::deleteSelection);
    }
    connect(viewer, &TTextPane::selectionChanged, this, &TForm1::viewerSelectionChange);
    for (TTextPane* pane : {memo1, viewer})
        connect(pane, &TTextPane::filesDropped, this, &TForm1::openDropped);
    // The file was Latin-1; say before any save that it will now be written as UTF-8.
    connect(viewer, &TTextPane::encodingChanged, this, [this] {
        showLabel(Label1->toolTip() + "  (a character beyond Latin-1 was typed: Save HTML writes UTF-8)");
    });
}

void TForm1::orderTabs()
{
    const char* const order[] = {
        "Forceit", "writeit", "squeezeit", "retain", "selected", "insertit", "Exact", "TagBtn1", "TagBtn4",
        "TagBtn5", "TagBtn6", "TagBtn7", "TagBtn9", "TagBtn12", "memo1", "viewer",
        "TagBtn10", "TagBtn2", "TagBtn3", "TagBtn8", "TagBtn11", "TagBtn13",
    };
    auto widget = [this](const char* name) { return findChild<QWidget*>(name); };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(widget(order[i]), widget(order[i + 1]));
}

QString TForm1::askOpenFileName(const QString& filter)
{
    // One dialog serves every open command: it keeps the name and the filter position.
    qsizetype position = 0;
    const QStringList shown = od->nameFilters();
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (shown[i].left(shown[i].lastIndexOf(" (")) == od->selectedNameFilter())
            position = i;
    const QStringList filters = nameFilters(filter);
    od->setNameFilters(filters);
    if (position > 0 && position < filters.size())
        od->selectNameFilter(filters[position]);
    const QString last = od->property("lastChosen").toString();
    if (!last.isEmpty()) {
        const QFileInfo info(last);
        od->setDirectory(info.absolutePath());
        od->selectFile(info.fileName());
    }
    const QString chosen = runFileDialog(od);
    if (!chosen.isEmpty())
        od->setProperty("lastChosen", chosen);
    return chosen;
}

QString TForm1::askSaveFileName(const QString& filter, const QString& suffix, const std::string& proposed)
{
    sd->setNameFilters(nameFilters(filter));
    sd->setDefaultSuffix(suffix);
    // Each save proposes its own name, never the one another command chose last.
    QFileInfo info(proposed.empty() ? QDir::currentPath() + '/' : pathText(proposed));
    for (;;) {
        sd->setDirectory(info.absolutePath());
        sd->selectFile(info.fileName());
        const QString chosen = runFileDialog(sd);
        if (chosen.isEmpty() || !QFileInfo::exists(chosen) || QFileInfo(chosen).isDir())
            return chosen;
        QMessageBox box(QMessageBox::Warning, "Quenlow", chosen + " already exists.\nDo you want to replace it?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("OverwriteBox");
        box.setFont(font());
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (box.exec() == QMessageBox::Yes)
            return chosen;
        // No: back to the dialog, on the name just refused.
        info = QFileInfo(chosen);
    }
}

QString TForm1::runFileDialog(QFileDialog* dialog)
{
    dialog->setProperty("typedName", QVariant());
    if (dialog->exec() != QDialog::Accepted)
        return {};
    // Qt reads double quotes in a typed name as a list of names ("a" "b"), so
    // `my "best" page.js` would become best.js: a name typed with a quote is
    // taken as it was typed.
    QString typed = dialog->property("typedName").toString();
    if (typed.isEmpty())
        if (const auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            typed = edit->text();
    if (typed.contains('"'))
        return QFileInfo(typed).isAbsolute() ? typed : dialog->directory().absoluteFilePath(typed);
    return dialog->selectedFiles().value(0);
}

TForm1::SaveWay TForm1::confirmReplace(const std::string& path, bool offerScriptOnly)
{
    QMessageBox box(QMessageBox::Warning, "Quenlow",
                    pathText(path) + "\nwas not written by Quenlow. Replace it?",
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("ReplaceBox");
    box.setFont(font());
    QPushButton* scriptOnly = nullptr;
    if (offerScriptOnly) {
        scriptOnly = box.addButton("Save the script only", QMessageBox::AcceptRole);
        scriptOnly->setObjectName("ScriptOnly");
    }
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const int answer = box.exec();
    if (scriptOnly && box.clickedButton() == scriptOnly)
        return SaveWay::ScriptOnly;
    return answer == QMessageBox::Yes ? SaveWay::ScriptAndPage : SaveWay::Cancelled;
}

void TForm1::showSourceLabel(const TTextPane::Loaded& loaded)
{
    QString text = pathText(SourceFileName);
    if (!loaded.decodedFrom.empty())
        text += QString("  (%1, shown as UTF-8)").arg(QString::fromStdString(loaded.decodedFrom));
    if (loaded.nulAt)
        text += QString("  (the script stops at the NUL byte at offset %1)").arg(*loaded.nulAt);
    showLabel(text);
}

void TForm1::showLabel(const QString& text)
{
    Label1->setToolTip(text);
    fitLabel();
}

void TForm1::noteOnLabel(const QString& note)
{
    // Notes are the label's last part: a new one takes the place of the one before.
    const QString text = Label1->toolTip();
    qsizetype cut = text.size();
    for (const char* kind : {"  (opening ", "  (Nothing is selected)", "  (saved without"})
        if (const qsizetype at = text.indexOf(kind); at >= 0)
            cut = std::min(cut, at);
    showLabel(note.isEmpty() ? text.left(cut) : text.left(cut) + "  (" + note + ")");
}

// A long path loses its middle, not its end; the tooltip has all of it.
void TForm1::fitLabel()
{
    const int width = std::max(0, Panel3->width() - Label1->x() - 6);
    Label1->setText(Label1->fontMetrics().elidedText(Label1->toolTip(), Qt::ElideMiddle, width));
    Label1->resize(width, Label1->sizeHint().height());
    BusyLabel->resize(std::max(0, Panel3->width() - BusyLabel->x() - 6), Label1->height());
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitLabel();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // The upper pane starts at its own height, whatever size the window is shown at;
    // once the user moves the split, or later resizes, both panes share the change.
    if (watched == Splitter1 && event->type() == QEvent::Resize && !splitSet) {
        const int total = static_cast<QResizeEvent*>(event)->size().height() - Splitter1->handleWidth();
        Splitter1->setSizes({235, std::max(0, total - 235)});
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The window manager may still maximize the window just after it shows.
    QTimer::singleShot(1000, this, [this] { splitSet = true; });
}

bool TForm1::fitsInPane(std::size_t size, const char* message)
{
    const auto available = quenlow::sys::memoryAvailable();
    if (!available || size <= *available / TTextPane::kBytesPerSourceByte)
        return true;
    showFileError(quenlow::Error(message));
    return false;
}

void TForm1::showFileError(const quenlow::Error& error)
{
    QString message = QString::fromLocal8Bit(error.what());
    if (!error.reason().empty())
        message += '\n' + QString::fromLocal8Bit(error.reason());
    QMessageBox box(QMessageBox::Critical, "Quenlow", message, QMessageBox::Ok, this);
    box.setObjectName("ErrorBox");
    box.setFont(font());
    box.exec();
}

std::string TForm1::testFolder()
{
    if (!SourceFileName.empty())
        return quenlow::folderPart(SourceFileName);
    if (!runFolder) {
        runFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quenlow-XXXXXX");
        if (!runFolder->isValid()) {
            const QString why = runFolder->errorString();
            runFolder.reset();
            throw quenlow::Error("Cannot create a folder for the test in " + pathBytes(QDir::tempPath()),
                                 why.toStdString());
        }
    }
    return pathBytes(runFolder->path()) + '/';
}

void TForm1::selectMode(bool html)
{
    HtmlMode = html;
    TagBtn13->setEnabled(html);
    Exact->setEnabled(html);
    lockOptions();
}

// The exact form keeps the page as it is: squeezing it or showing it as text does not apply.
void TForm1::lockOptions()
{
    const bool exact = Exact->isEnabled() && Exact->isChecked();
    squeezeit->setEnabled(HtmlMode && !exact);
    Forceit->setEnabled(!exact);
}

quenlow::ScriptRequest TForm1::scriptRequest() const
{
    quenlow::ScriptRequest request;
    quenlow::Choices& c = request.choices;
    c.mode = HtmlMode ? quenlow::Mode::Html : quenlow::Mode::Text;
    c.exact = Exact->isEnabled() && Exact->isChecked();
    c.forceText = Forceit->isChecked();
    c.useWriteln = writeit->isChecked();
    c.squeeze = squeezeit->isEnabled() && squeezeit->isChecked();
    c.insert = insertit->isChecked();
    // "Body only" wins when both are checked.
    request.scope = retain->isChecked()     ? quenlow::Scope::Body
                    : selected->isChecked() ? quenlow::Scope::Selection
                                            : quenlow::Scope::Whole;
    return request;
}

void TForm1::showPageWarnings(const quenlow::ScriptOptions& options, const std::vector<quenlow::PageWarning>& found)
{
    const QString file = SourceFileName.empty() ? QString() : pathText(SourceFileName).section('/', -1);
    QStringList parts;
    QStringList details;
    // One part per kind, each place in the tooltip.
    for (const quenlow::WarningSummary& s : quenlow::summarizeWarnings(found, options)) {
        const QString text = QString::fromStdString(s.text);
        parts << (s.lines.size() == 1 ? QString("line %1: %2").arg(s.lines.front()).arg(text)
                                      : QString("%1; first at line %2").arg(text).arg(s.lines.front()));
        for (std::size_t i = 0; i < s.details.size(); ++i)
            details << (file.isEmpty() ? QString("line ") : file + ':') + QString::number(s.lines[i]) + ": "
                           + QString::fromStdString(s.details[i]);
    }
    if (parts.isEmpty())
        return clearPageWarnings();
    Label2->setText((file.isEmpty() ? QString() : file + ": ") + parts.join("; ") + "; use \"Exact\"");
    // The sentences name tags such as <pre>, which a tooltip would otherwise take as markup.
    Label2->setToolTip(Qt::convertFromPlainText(details.join('\n'), Qt::WhiteSpaceNormal));
}

void TForm1::clearPageWarnings()
{
    Label2->clear();
    Label2->setToolTip({});
}

template <typename Command>
bool TForm1::fileCommand(const std::string& outOfMemory, Command&& command)
{
    try {
        command();
        return true;
    } catch (const quenlow::Error& e) {
        showFileError(e);
    } catch (const std::bad_alloc&) {
        showFileError(quenlow::Error(outOfMemory));
    }
    return false;
}

void TForm1::showIn(TTextPane* pane, TTextPane::Prepared&& prepared)
{
    if (pane == viewer)
        demoShown.reset();
    pane->adopt(std::move(prepared));
}

std::optional<TTextPane::Loaded> TForm1::loadInto(TTextPane* pane, const std::string& path)
{
    std::optional<TTextPane::Prepared> prepared;
    if (!fileCommand("Not enough memory to open file " + path, [&] {
            inWorker("Reading the file...", [&] { prepared = TTextPane::prepareFile(path); });
        }))
        return std::nullopt;
    const TTextPane::Loaded loaded = prepared->loaded;
    showIn(pane, std::move(*prepared));
    return loaded;
}

void TForm1::LoadSource(bool asHtml)
{
    const QString chosen = askOpenFileName(asHtml ? kHtmlFilter : kTextFilter);
    if (!chosen.isEmpty())
        openSource(pathBytes(chosen));
}

void TForm1::openFile(const QString& path)
{
    const std::string bytes = pathBytes(QFileInfo(path).absoluteFilePath());
    selectMode(quenlow::modeForName(bytes) == quenlow::Mode::Html);
    openSource(bytes);
}

void TForm1::openDropped(const QList<QUrl>& files)
{
    if (files.isEmpty())
        return;
    openFile(files.front().toLocalFile());
    if (files.size() > 1)
        noteOnLabel(QString("%1 files were dropped; this is the first").arg(files.size()));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    QList<QUrl> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url;
    event->acceptProposedAction();
    openDropped(files);
}

void TForm1::openSource(const std::string& path)
{
    const auto loaded = loadInto(viewer, path);
    if (!loaded)
        return;
    viewer->setModified(false);
    // A new source: the page saved for the last one is not what Test should show now.
    if (path != SourceFileName)
        lastScriptFolder.clear();
    SourceFileName = path;
    DemoReady = false;
    clearPageWarnings();
    viewer->setTextColor(kBlack);
    showSourceLabel(*loaded);
}

bool TForm1::partialScope() const
{
    return retain->isChecked() || selected->isChecked();
}

void TForm1::bringBackSource()
{
    // Only while the page is shown as it was made: an edited page is the user's text now.
    if (!demoShown || viewer->snapshot().bytes != demoShown->page)
        return;
    const DemoShown shown = *demoShown;
    showIn(viewer, TTextPane::prepareShared(shown.source));
}

quenlow::DemoRequest TForm1::MakeDemoPage(bool partial, const std::string& src,
                                          std::shared_ptr<const std::string>& keep) const
{
    quenlow::DemoRequest page;
    page.src = quenlow::scriptSrc(src);
    page.dateTime = encodeFor(QString::fromLocal8Bit(quenlow::demoDateTime()), viewer->encoding());
    // The doctype and charset of what the script was made from, else of the lower pane as it stands.
    const TTextPane::Snapshot from = madeFrom ? madeFrom->source : const_cast<TTextPane*>(viewer)->snapshot();
    page.source = quenlow::readSourceHead(from.view(), viewer->markedUnicode());
    if (!partial)
        return page;
    // The page is made from what the script was made from, whatever the lower pane shows now.
    if (madeFrom && madeFrom->partial) {
        keep = madeFrom->source.bytes;
        const std::string_view text = madeFrom->source.view();
        const quenlow::TextRange r = madeFrom->scope;
        page.surround = quenlow::PageSurround {text.substr(0, r.start), text.substr(r.start + r.length)};
        return page;
    }
    // A script that no Create made here: the block goes where the lower pane's selection is.
    const TTextPane::Snapshot now = const_cast<TTextPane*>(viewer)->snapshot();
    keep = now.bytes;
    const std::string_view text = now.view();
    const std::size_t first = viewer->byteOfPosition(text, viewer->selStart());
    const std::size_t last = viewer->byteOfPosition(text, viewer->selStart() + viewer->selLength());
    page.surround = quenlow::PageSurround {text.substr(0, first), text.substr(last)};
    return page;
}

TForm1::SaveWay TForm1::saveScript(const std::string& scriptPath, const std::string& src, quenlow::Replace kind,
                                   bool mayLeavePage)
{
    quenlow::ScriptSaveRequest request {scriptPath, {}, kind, false};
    if (!SourceFileName.empty())
        request.sources.push_back(SourceFileName);
    SaveWay way = SaveWay::ScriptAndPage;
    std::optional<TTextPane::Prepared> shown;
    const bool saved = fileCommand("Not enough memory to save " + scriptPath, [&] {
        const std::string page = quenlow::demoPagePath(scriptPath);
        for (const std::string& file : quenlow::ScriptSave::filesToConfirm(request)) {
            way = confirmReplace(file, mayLeavePage && file == page);
            if (way == SaveWay::Cancelled)
                return;
            if (way == SaveWay::ScriptOnly)
                break;
        }
        // Just checked, and each one the user agreed to: no need to read them all again.
        request.replaceOthers = true;
        std::shared_ptr<const std::string> keep;
        const quenlow::DemoRequest demo = MakeDemoPage(partialScope(), src, keep);
        const TTextPane::Snapshot script = memo1->snapshot();
        const TTextPane::Encoding encoding = viewer->encoding();
        const bool withPage = way == SaveWay::ScriptAndPage;
        inWorker("Saving the script...", [&] {
            std::string text;
            quenlow::saveScriptAndPage(
                request, withPage ? &demo : nullptr, [&](const auto& out) { out(script.view()); },
                [&](std::string_view piece) { text += piece; });
            if (withPage)
                shown = TTextPane::prepareText(std::move(text), encoding);
        });
    });
    if (!saved || way == SaveWay::Cancelled)
        return SaveWay::Cancelled;
    ScriptFileName = scriptPath;
    if (way == SaveWay::ScriptOnly) {
        DemoReady = false;
        noteOnLabel("saved without its demo page: " + pathText(scriptPath));
        return way;
    }
    const TTextPane::Snapshot before = viewer->snapshot();
    showIn(viewer, std::move(*shown));
    // Shared with the pane, not copied: an edit to the page makes the pane's text another one.
    demoShown = DemoShown {before, viewer->snapshot().bytes};
    DemoReady = true;
    return way;
}

// "Exit"
void TForm1::TagBtn1Click()
{
    close();
}

// "Select HTML"
void TForm1::TagBtn2Click()
{
    selectMode(true);
    LoadSource(true);
}

// "Select TEXT"
void TForm1::TagBtn3Click()
{
    selectMode(false);
    LoadSource(false);
}

// "Select .js file"
void TForm1::TagBtn4Click()
{
    const QString path = askOpenFileName(kScriptOpenFilter);
    if (path.isEmpty() || !loadInto(memo1, pathBytes(path)))
        return;
    // Not made here: its page takes the lower pane as it stands.
    madeFrom.reset();
    DemoReady = false;
    clearPageWarnings();
}

// "Create .js file"
void TForm1::TagBtn5Click()
{
    bringBackSource();
    if (viewer->lineCount() == 0)
        return;
    quenlow::ScriptRequest request = scriptRequest();
    if (request.scope == quenlow::Scope::Selection && viewer->selLength() == 0) {
        noteOnLabel("Nothing is selected");
        return;
    }
    if (WorkLines)
        WorkLines->clear();
    WorkText.clear();
    // The worker reads a snapshot: whatever the pane does meanwhile, its bytes stay.
    const TTextPane::Snapshot source = viewer->snapshot();
    if (request.scope == quenlow::Scope::Selection) {
        const std::size_t from = viewer->byteOfPosition(source.view(), viewer->selStart());
        const std::size_t to = viewer->byteOfPosition(source.view(), viewer->selStart() + viewer->selLength());
        request.selection = {from, to - from};
    }
    const TTextPane::Encoding encoding = viewer->encoding();
    std::optional<quenlow::MadeScript> made;
    std::optional<TTextPane::Prepared> prepared;
    std::size_t size = 0;
    if (!fileCommand("Not enough memory to create the script", [&] {
            inWorker("Creating the script...", [&] {
                made = quenlow::makeScript(source.view(), request);
                size = made->script.size();
                prepared = TTextPane::prepareText(std::move(made->script), encoding);
            });
        }))
        return;
    if (!fitsInPane(size, "Not enough memory to show the script"))
        return;
    memo1->setTextColor(kBlue);
    showIn(memo1, std::move(*prepared));
    madeFrom = MadeFrom {source, made->scope, request.scope != quenlow::Scope::Whole};
    noteOnLabel({});
    // A new script: the page saved for the last one no longer shows it.
    DemoReady = false;
    showPageWarnings(quenlow::scriptOptionsFor(request.choices), made->warnings);
    if (!made->charsetWarning.empty() && !viewer->markedUnicode())
        Label2->setText(Label2->text() + (Label2->text().isEmpty() ? "" : "; ")
                        + QString::fromStdString(made->charsetWarning));
    if (request.scope == quenlow::Scope::Body) {
        const int start = viewer->positionOfByte(made->scope.start);
        const int finish = viewer->positionOfByte(made->scope.start + made->scope.length);
        viewer->setFocus();
        viewer->setSelStart(start);
        viewer->setSelLength(finish - start);
    } else if (request.scope == quenlow::Scope::Selection) {
        viewer->setFocus();
    }
}

// "Save .js file"
void TForm1::TagBtn6Click()
{
    if (memo1->lineCount() == 0)
        return;
    // The source's name with ".js", where the last script of this source went or beside the source.
    std::string proposed;
    if (!SourceFileName.empty()) {
        const QFileInfo source(pathText(SourceFileName));
        const std::string folder = lastScriptFolder.empty() ? quenlow::folderPart(SourceFileName) : lastScriptFolder;
        proposed = folder + pathBytes(source.completeBaseName()) + ".js";
    } else if (!lastScriptFolder.empty()) {
        proposed = lastScriptFolder;
    }
    const QString chosen = askSaveFileName(kScriptSaveFilter, "js", proposed);
    if (chosen.isEmpty())
        return;
    const std::string path = pathBytes(chosen);
    if (saveScript(path, path, quenlow::Replace::Any, true) != SaveWay::Cancelled)
        lastScriptFolder = quenlow::folderPart(path);
}

// "Test .js file"
void TForm1::TagBtn7Click()
{
    if (DemoReady) {
        const std::string page = quenlow::demoPagePath(ScriptFileName);
        noteOnLabel("opening " + pathText(page));
        opener->open(page, "written there: " + ScriptFileName + " and " + page);
        DemoReady = false;
        return;
    }
    if (memo1->lineCount() == 0)
        return;
    std::string folder;
    if (!fileCommand("Not enough memory", [&] { folder = testFolder(); }))
        return;
    const std::string name = folder + "temp.js";
    // temp.js is a name Quenlow chose, so a file of the user's by that name is not replaced unasked.
    if (saveScript(quenlow::fsys::absolutePath(name), name, quenlow::Replace::Script, false) == SaveWay::ScriptAndPage)
        TagBtn7Click();
}

// "Save HTML"
void TForm1::TagBtn8Click()
{
    if (viewer->lineCount() == 0)
        return;
    const QString path = askSaveFileName(kHtmlFilter, "html", SourceFileName);
    if (path.isEmpty())
        return;
    const std::string bytes = pathBytes(path);
    if (fileCommand("Not enough memory to save " + bytes,
                    [&] { inWorker("Saving the page...", [&] { viewer->saveToFile(bytes); }); }))
        viewer->setModified(false);
}

// "About"
void TForm1::TagBtn9Click()
{
    QString text = kAboutText;
    const QString version = QCoreApplication::applicationVersion();
    text += version.isEmpty() ? QString("Quenlow is made and kept by its developers.")
                              : QString("Quenlow %1 is made and kept by its developers.").arg(version);
    QMessageBox box(QMessageBox::Information, "Information", text, QMessageBox::Ok, this);
    box.setObjectName("AboutBox");
    // In the window's narrower font the message's long lines fit without wrapping.
    box.setFont(font());
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

// "Run original"
void TForm1::TagBtn10Click()
{
    if (!SourceFileName.empty())
        opener->open(SourceFileName);
}

// "Refresh "
void TForm1::TagBtn11Click()
{
    if (SourceFileName.empty())
        return;
    const auto loaded = loadInto(viewer, SourceFileName);
    if (!loaded)
        return;
    viewer->setModified(false);
    clearPageWarnings();
    viewer->setTextColor(kBlack);
    showSourceLabel(*loaded);
}

// "Read Me"
void TForm1::TagBtn12Click()
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString name = program.suffix().isEmpty() ? program.fileName() : program.completeBaseName();
    if (!loadInto(viewer, pathBytes(program.absolutePath() + '/' + name + ".txt")))
        return;
    viewer->setTextColor(kBlack);
}

// "Squeeze"
void TForm1::TagBtn13Click()
{
    if (!HtmlMode)
        return;
    const TTextPane::Snapshot text = viewer->snapshot();
    std::optional<TTextPane::Prepared> squeezed;
    std::size_t size = 0;
    const bool made = fileCommand("Not enough memory to squeeze the source", [&] {
        inWorker("Squeezing the source...", [&] {
            std::string bytes = quenlow::squeezeText(text.view());
            size = bytes.size();
            if (bytes != text.view())
                squeezed = TTextPane::prepareText(std::move(bytes), text.encoding);
        });
    });
    if (!made || !squeezed || !fitsInPane(size, "Not enough memory to show the squeezed source"))
        return;
    showIn(viewer, std::move(*squeezed));
    // No file holds the squeezed text.
    viewer->setModified(true);
}

// "Body only"
void TForm1::retainClick()
{
    if (retain->isChecked())
        selected->setChecked(false);
}

void TForm1::viewerSelectionChange()
{
    const QColor color = viewer->selLength() > 0 ? kRed : kBlack;
    if (viewer->textColor() != color)
        viewer->setTextColor(color);
}

// "Undo"
void TForm1::Undo1Click()
{
    menuTarget->undo();
}

// "Redo"
void TForm1::Redo1Click()
{
    menuTarget->redo();
}

// "Cut"
void TForm1::Cut1Click()
{
    menuTarget->cut();
}

// "Copy"
void TForm1::Copy1Click()
{
    menuTarget->copy();
}

// "Paste"
void TForm1::Paste1Click()
{
    menuTarget->paste();
}

// "Delete"
void TForm1::Delete1Click()
{
    menuTarget->deleteSelection();
}

// "Select all"
void TForm1::Selectall1Click()
{
    menuTarget->selectAll();
}

// "Decode to lower pane"
void TForm1::Decode1Click()
{
    if (memo1->lineCount() == 0)
        return;
    quenlow::DecodedScript decoded;
    std::size_t size = 0;
    std::optional<TTextPane::Prepared> prepared;
    const TTextPane::Snapshot script = memo1->snapshot();
    if (!fileCommand("Not enough memory to decode the script", [&] {
            inWorker("Decoding the script...", [&] {
                decoded = quenlow::decodeScript(script.view());
                size = decoded.text.size();
                if (!decoded.error)
                    prepared = TTextPane::prepareText(std::move(decoded.text), decoded.utf8 ? TTextPane::Encoding::Utf8
                                                                                           : TTextPane::Encoding::Latin1);
            });
        }))
        return;
    if (decoded.error) {
        showFileError(quenlow::Error("Cannot decode the upper pane",
                                     std::to_string(decoded.error->line) + ":" + std::to_string(decoded.error->column)
                                         + ": " + std::string(quenlow::kNotAStatement)));
        return;
    }
    if (!fitsInPane(size, "Not enough memory to show the decoded source"))
        return;
    showIn(viewer, std::move(*prepared));
    viewer->setTextColor(kBlack);
    // The source file stays the one loaded: "Refresh " brings it back.
    showLabel(pathText(SourceFileName) + "  (decoded from the upper pane)");
}

void TForm1::changeFont(TTextPane* pane)
{
    // The family the pane really shows ("Arial" is drawn as Liberation Sans),
    // which the dialog's list holds.
    QFont shown = pane->paneFont();
    shown.setFamily(QFontInfo(shown).family());
    FD->setCurrentFont(shown);
    fontColour = pane->textColor();
    if (FD->exec() != QDialog::Accepted)
        return;
    pane->setPaneFont(FD->selectedFont());
    pane->setTextColor(fontColour);
}

// "Top Font"
void TForm1::TopFont1Click()
{
    changeFont(memo1);
}

// "Bottom Font"
void TForm1::BottomFont1Click()
{
    changeFont(viewer);
}
