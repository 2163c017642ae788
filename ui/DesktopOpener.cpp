#include "DesktopOpener.h"

#include "quenlow/FileSystem.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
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

void DesktopOpener::openWithDesktop(const QUrl& url)
{
    auto* opener = new QProcess(this);
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    const std::string written = openingWritten_;
    opener->setProgram("xdg-open");
    opener->setArguments({QString::fromLatin1(url.toEncoded())});
    opener->setStandardOutputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [this, opener, path, written](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        fail(path, written, "xdg-open could not be started: " + opener->errorString().toStdString());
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
             last.isEmpty() ? QString("xdg-open ended with status %1").arg(code).toStdString() : last.toStdString());
    });
    opener->start();
}
