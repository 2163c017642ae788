#pragma once

#include "quenlow/Scope.h"
#include "TextPane.h"

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DesktopOpener;
class QCheckBox;
class QFileDialog;
class QFontDialog;
class QFrame;
class QLabel;
class QMenu;
class QAction;
class QProgressBar;
class QSplitter;
class QUrl;
class QPushButton;
class QTemporaryDir;
class TWinXP;
class WorkerStep;

namespace quenlow {
class Error;
class LineList;
enum class Replace;
struct DemoRequest;
struct PageWarning;
struct ScriptOptions;
struct ScriptRequest;
}

/**
 * The program's one window: the script pane `memo1` above, the source pane
 * `viewer` below, the command buttons and the option strip.
 *
 * Every command reads the controls, calls the core and writes a pane. A
 * command that replaces a pane's text is one step of that pane's undo, so
 * nothing typed is lost; a command that fails shows one error box and
 * leaves files, panes and state as they were.
 *
 *     TForm1 form;
 *     form.showMaximized();
 */
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    /**
     * Opens `path` as the source, as "Select HTML" or "Select TEXT" would
     * (the mode by the extension, as the converter picks it); a file that
     * cannot be opened gives the usual error box.
     */
    void openFile(const QString& path);

signals:
    /**
     * A command's byte work began off the window's thread: until
     * stepFinished() the window repaints, its commands and panes take no
     * input, and after a moment a busy bar and cursor show (the window's
     * property "busyDelayMs" sets the moment: 200 unless set, 0 at once). A
     * command's click returns only once its work is done.
     */
    void stepStarted(const QString& what);
    void stepFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void TagBtn1Click();
    void TagBtn2Click();
    void TagBtn3Click();
    void TagBtn4Click();
    void TagBtn5Click();
    void TagBtn6Click();
    void TagBtn7Click();
    void TagBtn8Click();
    void TagBtn9Click();
    void TagBtn10Click();
    void TagBtn11Click();
    void TagBtn12Click();
    void TagBtn13Click();
    void retainClick();
    void viewerSelectionChange();
    void Undo1Click();
    void Redo1Click();
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    void Delete1Click();
    void Selectall1Click();
    void TopFont1Click();
    void BottomFont1Click();
    void Decode1Click();

private:
    /** What a saved script's demo page is made from: the source and scope of the Create that made the script. */
    struct MadeFrom {
        TTextPane::Snapshot source;
        quenlow::TextRange scope;
        bool partial = false;
    };
    /** The lower pane shows a demo page: the text it stands in for, and the page itself as shown. */
    struct DemoShown {
        TTextPane::Snapshot source;
        std::shared_ptr<const std::string> page;
    };
    enum class SaveWay { ScriptAndPage, ScriptOnly, Cancelled };

    void applyLook();
    void createPanels();
    void createButtons();
    void createOptions();
    void createPanes();
    void createDialogs();
    void buildPopupMenu();
    void connectPanes();
    void orderTabs();
    void FormCreate();
    void FormClose();

    void selectMode(bool html);
    void lockOptions();
    quenlow::ScriptRequest scriptRequest() const;
    void showPageWarnings(const quenlow::ScriptOptions& options, const std::vector<quenlow::PageWarning>& found);
    void clearPageWarnings();
    /** Runs `work` on a worker thread (see WorkerStep); what it throws is thrown here. */
    void inWorker(const QString& what, const std::function<void()>& work);
    void showBusy(bool on);
    void LoadSource(bool asHtml);
    void openSource(const std::string& path);
    /** A file manager's drop: the first file is opened, and the label says when there were more. */
    void openDropped(const QList<QUrl>& files);
    /** The demo page for a script whose SRC is `src`, made from what the script was made from. */
    quenlow::DemoRequest MakeDemoPage(bool partial, const std::string& src,
                                      std::shared_ptr<const std::string>& keep) const;
    /**
     * Writes the script and, unless the user says otherwise, demo.html beside
     * it, asking before it replaces a file Quenlow did not write; state and
     * panes change only once the files are written.
     */
    SaveWay saveScript(const std::string& scriptPath, const std::string& src, quenlow::Replace kind,
                       bool mayLeavePage);
    SaveWay confirmReplace(const std::string& path, bool offerScriptOnly);
    bool partialScope() const;
    /** Brings the source back into the lower pane where a demo page stands for it. */
    void bringBackSource();
    /** Runs `command`; a file error or a lack of memory ends it with the one error box. */
    template <typename Command>
    bool fileCommand(const std::string& outOfMemory, Command&& command);
    /** Loads a file into a pane as one undoable step, or shows why it cannot and changes nothing. */
    std::optional<TTextPane::Loaded> loadInto(TTextPane* pane, const std::string& path);
    /** Shows a prepared text in `pane` as one undoable step. */
    void showIn(TTextPane* pane, TTextPane::Prepared&& prepared);
    void showSourceLabel(const TTextPane::Loaded& loaded);
    /** Label1 shows `text`, elided in the middle to fit; its tooltip has all of it. */
    void showLabel(const QString& text);
    /** Label1 shows the source with `note` after it, in place of any earlier note (none for an empty one). */
    void noteOnLabel(const QString& note);
    void fitLabel();
    /** Where "Test .js file" writes: the source's folder, or with no source a folder of this run's own. */
    std::string testFolder();
    /** False, after saying so, when a pane could not hold `size` bytes. */
    bool fitsInPane(std::size_t size, const char* message);
    void showFileError(const quenlow::Error& error);
    void changeFont(TTextPane* pane);

    QString askOpenFileName(const QString& filter);
    /** Asks for a name to save under, proposing `proposed` (a path in the file system's bytes). */
    QString askSaveFileName(const QString& filter, const QString& suffix, const std::string& proposed);
    QString runFileDialog(QFileDialog* dialog);

    // State of a run; nothing of it is kept between runs. Paths are in the
    // file system's bytes, which need not be UTF-8.
    std::string SourceFileName;
    std::string ScriptFileName;
    bool HtmlMode = false;
    bool DemoReady = false;
    std::unique_ptr<quenlow::LineList> WorkLines;
    std::string WorkText;
    // The folder of the script saved last for the source now loaded.
    std::string lastScriptFolder;
    std::optional<MadeFrom> madeFrom;
    std::optional<DemoShown> demoShown;
    // "Test .js file" with no source writes here; it goes with the window.
    std::unique_ptr<QTemporaryDir> runFolder;

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    // In Label1's place while a step runs.
    QProgressBar* BusyBar = nullptr;
    QLabel* BusyLabel = nullptr;
    bool closeAsked = false;
    QPushButton* TagBtn13 = nullptr;
    QCheckBox* Forceit = nullptr;
    QCheckBox* writeit = nullptr;
    QCheckBox* retain = nullptr;
    QCheckBox* selected = nullptr;
    QCheckBox* squeezeit = nullptr;
    QCheckBox* insertit = nullptr;
    QCheckBox* Exact = nullptr;
    // In the status bar: where the script made last would change what the page does.
    QLabel* Label2 = nullptr;
    QSplitter* Splitter1 = nullptr;
    // The split keeps the upper pane's own height until the window has settled or the user moves it.
    bool splitSet = false;
    TTextPane* memo1 = nullptr;
    TTextPane* viewer = nullptr;
    QFileDialog* od = nullptr;
    QFileDialog* sd = nullptr;
    QFontDialog* FD = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Decode1 = nullptr;
    TWinXP* WinXP1 = nullptr;
    WorkerStep* step = nullptr;
    DesktopOpener* opener = nullptr;
    // The pane the popup menu was last opened on; its items act there.
    TTextPane* menuTarget = nullptr;
    // The colour chosen in the font dialog's extra step.
    QColor fontColour;
};

extern TForm1* Form1;
