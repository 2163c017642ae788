#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QUrl;

/**
 * Opens local files with the desktop's opener (xdg-open), or with the web
 * browser (x-www-browser) where the desktop would hand the file back to
 * Quenlow, and tells when it fails: Qt's own opener starts it detached and
 * never learns that no browser came up. Installed as the handler of file URLs, so QDesktopServices::openUrl
 * on a file: URL comes here.
 *
 *     DesktopOpener opener(window, [](const std::string& path, const std::string& why) { ... });
 *     opener.open("/tmp/demo.html", "written there: /tmp/a.js and /tmp/demo.html");
 */
class DesktopOpener : public QObject {
    Q_OBJECT

public:
    /** `failed(path, reason)` is called on the window's thread, maybe long after open() returned. */
    using Failed = std::function<void(const std::string& path, const std::string& reason)>;

    DesktopOpener(QObject* parent, Failed failed);
    ~DesktopOpener() override;

    /**
     * Asks the desktop to open `path`; false, after calling `failed`, when no
     * opener could be started. `written`, when given, is added to the reason
     * should the page not open, so that the user still learns where it is.
     */
    bool open(const std::string& path, const std::string& written = {});

public slots:
    /** The handler of file URLs. */
    void openWithDesktop(const QUrl& url);

private:
    static QString programFor(const QString& file);
    void fail(const std::string& path, const std::string& written, std::string reason);

    Failed failed_;
    std::string openingWritten_; // named should the page not open
};
