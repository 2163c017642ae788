#include "DesktopOpener.h"

#include "quenlow/FileSystem.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

DesktopOpener::DesktopOpener(QObject* parent, Failed failed) : QObject(parent), failed_(std::move(failed))
{
    QDesktopServices::setUrlHandler("file", this, "openWithDesktop");
}

DesktopOpener::~DesktopOpener()
{
    QDesktopServices::unsetUrlHandler("file");
}

bool DesktopOpener::open(const std::string& path, const std::string& written)
{
    // Percent-encoded bytes, so that a name that is not UTF-8 reaches the desktop intact.
    const std::string absolute = quenlow::fsys::absolutePath(path);
    const QByteArray bytes = QByteArray::fromStdString(absolute);
    openingWritten_ = written;
    const bool started = QDesktopServices::openUrl(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
    openingWritten_.clear();
    if (!started)
        fail(absolute, written, "No program to open it could be started");
    return started;
}

void DesktopOpener::fail(const std::string& path, const std::string& written, std::string reason)
{
    if (!written.empty())
        reason += "; " + written;
    failed_(path, reason);
}

// Quenlow offers itself for HTML and text, so on a desktop without a browser
// of its own choosing it may be the default for the very page to be tested:
// then the web browser opens it. Empty when there is none.
QString DesktopOpener::programFor(const QString& file)
{
    QProcess query;
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start("xdg-mime", {"query", "default", QMimeDatabase().mimeTypeForFile(file).name()});
    const bool ours = query.waitForFinished(2000) && query.exitStatus() == QProcess::NormalExit
                      && query.exitCode() == 0 && query.readAllStandardOutput().trimmed() == "quenlow.desktop";
    if (!ours)
        return "xdg-open";
    return QStandardPaths::findExecutable("x-www-browser").isEmpty() ? QString() : QString("x-www-browser");
}

void DesktopOpener::openWithDesktop(const QUrl& url)
{
    auto* opener = new QProcess(this);
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    const std::string written = openingWritten_;
    const QString program = programFor(url.toLocalFile());
    if (program.isEmpty()) {
        opener->deleteLater();
        fail(path, written, "the desktop would open it with Quenlow itself, and no web browser is installed (x-www-browser)");
        return;
    }
    opener->setProgram(program);
    opener->setArguments({QString::fromLatin1(url.toEncoded())});
    opener->setStandardOutputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [this, opener, path, written](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // Not there at all is the common case on a bare system: say what provides it.
        if (opener->program() == "xdg-open" && QStandardPaths::findExecutable("xdg-open").isEmpty())
            fail(path, written, "xdg-open is not installed (it comes with the package xdg-utils)");
        else
            fail(path, written,
                 (opener->program() + " could not be started: " + opener->errorString()).toStdString());
        opener->deleteLater();
    });
    // A browser that runs on under the opener may say a lot: keep only the end of it.
    auto said = std::make_shared<QByteArray>();
    connect(opener, &QProcess::readyReadStandardError, this, [opener, said] {
        *said += opener->readAllStandardError();
        if (said->size() > 4096)
            *said = said->right(4096);
    });
    connect(opener, &QProcess::finished, this, [this, opener, path, written, said](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        *said += opener->readAllStandardError();
        QString last = QString::fromLocal8Bit(*said).trimmed().section('\n', -1).trimmed();
        // Browsers put a log prefix ("[pid:tid:time:ERROR:file.cc:103] ") before what they say.
        if (last.startsWith('[') && last.contains("] "))
            last = last.section("] ", 1).trimmed();
        fail(path, written,
             last.isEmpty() ? QString("%1 ended with status %2").arg(opener->program()).arg(code).toStdString()
                            : last.toStdString());
    });
    opener->start();
}
