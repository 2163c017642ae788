#pragma once

#include "TextPane.h"

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QFontDialog;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTemporaryDir;
class QUrl;
class TWinXP;

namespace quenlow {
class Error;
class LineList;
enum class Loading;
struct PageWarning;
struct ScriptOptions;
enum class Replace;
}

/**
 * The program's one window: the script pane `memo1` above, the source pane
 * `viewer` below, the command buttons and the option strip.
 *
 * Every command reads the controls, calls the core and writes a pane. A
 * command that fails shows one error box and leaves files, panes and state
 * as they were.
 *
 *     TForm1 form;
 *     form.showMaximized();
 */
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

public slots:
    /**
     * Opens a local file with the desktop's opener and reports, in the error
     * box, an opener or browser that fails. Installed as the handler of
     * file URLs: QDesktopServices::setUrlHandler("file", form, "openWithDesktop").
     */
    void openWithDesktop(const QUrl& url);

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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    void Delete1Click();
    void Selectall1Click();
    void TopFont1Click();
    void BottomFont1Click();
    void Decode1Click();

private:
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
    void showPageWarnings(const quenlow::ScriptOptions& options, const std::vector<quenlow::PageWarning>& found);
    /**
     * Runs `work` on a worker thread and waits for it with the window
     * repainting; what `work` throws is thrown here. `work` reads no pane
     * that the window's thread could change meanwhile.
     */
    void inWorker(const QString& what, const std::function<void()>& work);
    void showBusy(bool on);
    void LoadSource(bool asHtml);
    /**
     * The whole demo page for a script whose SRC is `src`; `charset`, when
     * set, is declared on the script tag.
     */
    std::string MakeDemoPage(bool partial, const std::string& src, std::string_view charset,
                             quenlow::Loading loading) const;
    /**
     * Writes the script and demo.html beside it, asking before it replaces a
     * file Quenlow did not write; state and panes change only when both are written.
     */
    bool saveScript(const std::string& scriptPath, const std::string& src, quenlow::Replace kind);
    bool partialScope() const;
    /** Runs `command`; a file error or a lack of memory ends it with the one error box. */
    template <typename Command>
    bool fileCommand(const std::string& outOfMemory, Command&& command);
    /** Loads a file into a pane, or shows why it cannot and changes nothing. */
    std::optional<TTextPane::Loaded> loadInto(TTextPane* pane, const std::string& path);
    void showSourceLabel(const TTextPane::Loaded& loaded);
    /** Label1 shows `text`, elided in the middle to fit; its tooltip has all of it. */
    void showLabel(const QString& text);
    void fitLabel();
    /** Asks the desktop to open `path`; says so in the error box when it cannot, naming `written`. */
    bool openDocument(const std::string& path, const std::string& written = {});
    void reportBrowserFailure(const std::string& path, const std::string& written, std::string reason);
    bool confirmReplace(const std::string& path);
    /** False, after saying so, when a pane could not hold `size` bytes. */
    bool fitsInPane(std::size_t size, const char* message);
    void showFileError(const quenlow::Error& error);
    void changeFont(TTextPane* pane);

    QString askOpenFileName(const QString& filter);
    QString askSaveFileName(const QString& filter, const QString& suffix);
    QString runFileDialog(QFileDialog* dialog);

    // State of a run; nothing of it is kept between runs. Paths are in the
    // file system's bytes, which need not be UTF-8.
    std::string SourceFileName;
    std::string ScriptFileName;
    bool HtmlMode = false;
    bool DemoReady = false;
    bool testingJustWritten = false;
    std::string openingWritten; // named in the error box should the page not open
    std::unique_ptr<quenlow::LineList> WorkLines;
    std::string WorkText;

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    // In Label1's place while a step runs.
    QProgressBar* BusyBar = nullptr;
    QLabel* BusyLabel = nullptr;
    bool working = false;
    bool closeAsked = false;
    QPushButton* TagBtn13 = nullptr;
    QCheckBox* Forceit = nullptr;
    QCheckBox* writeit = nullptr;
    QCheckBox* retain = nullptr;
    QCheckBox* selected = nullptr;
    QCheckBox* squeezeit = nullptr;
    QCheckBox* insertit = nullptr;
    QCheckBox* Exact = nullptr;
    // Under the options strip: where the script made last would change what the page does.
    QLabel* Label2 = nullptr;
    TTextPane* memo1 = nullptr;
    TTextPane* viewer = nullptr;
    QFileDialog* od = nullptr;
    QFileDialog* sd = nullptr;
    QFontDialog* FD = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Decode1 = nullptr;
    TWinXP* WinXP1 = nullptr;
    // The pane the popup menu was last opened on; its items act there.
    TTextPane* menuTarget = nullptr;
    // The colour chosen in the font dialog's extra step.
    QColor fontColour;
    std::unique_ptr<QTemporaryDir> dialogSettings;
};

extern TForm1* Form1;
