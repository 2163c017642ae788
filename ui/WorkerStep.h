#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

/**
 * Runs a command's byte work on a thread of its own while the window keeps
 * repainting. Until the work is done no click, key or shortcut reaches the
 * window (a box opened meanwhile still answers), so nothing can change what
 * the work reads; after a moment busy(true) says so, for a busy bar.
 *
 * Give the work what it reads as values it owns (a pane's Snapshot, a copy
 * of a few bytes), never a pane: the window's thread goes on running.
 *
 *     WorkerStep step(window);
 *     step.run("Reading the file...", [&] { prepared = TTextPane::prepareFile(path); });
 */
class WorkerStep : public QObject {
    Q_OBJECT

public:
    explicit WorkerStep(QWidget* window);

    /**
     * Runs `work` and returns once it is done; what it throws is thrown here.
     * When the system will not start a thread, `work` runs here instead and
     * the window stands still meanwhile.
     */
    void run(const QString& what, const std::function<void()>& work);
    bool running() const { return running_; }
    /** How long a step runs before busy(true): 200 ms unless set; 0 at once. */
    void setBusyDelay(int ms) { busyDelayMs_ = ms; }

signals:
    void started(const QString& what);
    void busy(bool on);
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    bool running_ = false;
    int busyDelayMs_ = 200;
};
