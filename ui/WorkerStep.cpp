/*
 * Runs a piece of work on its own std::thread while the window's thread keeps handling events, and
 * returns only when that work has finished. During the step, an application-wide event filter
 * swallows user input aimed at window_. A single-shot timer emits busy(true) after busyDelayMs_,
 * or at once if the delay is zero or less. A scope guard undoes all of this on every exit path.
 */
#include "WorkerStep.h"

#include <QApplication>
#include <QEvent>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

WorkerStep::WorkerStep(QWidget* window) : QObject(window), window_(window) {}

bool WorkerStep::eventFilter(QObject* watched, QEvent* event)
{
    if (!running_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Only this window's own input waits (a shortcut is the widget's that owns it).
        QObject* owner = watched;
        // A shortcut's target is not a widget, so walk up the parents to the nearest widget; input
        // for an object without one passes through.
        while (owner && !owner->isWidgetType())
            owner = owner->parent();
        // Input for other top-level windows, such as a dialog opened meanwhile, is let through.
        return owner && static_cast<QWidget*>(owner)->window() == window_;
    }
    default:
        return false;
    }
}

void WorkerStep::run(const QString& what, const std::function<void()>& work)
{
    running_ = true;
    qApp->installEventFilter(this);
    // A step over in a moment shows nothing, so quick commands do not flicker.
    QTimer later;
    later.setSingleShot(true);
    bool shown = false;
    connect(&later, &QTimer::timeout, this, [&] {
        shown = true;
        emit busy(true);
    });
    if (busyDelayMs_ <= 0) {
        shown = true;
        emit busy(true);
    } else {
        later.start(busyDelayMs_);
    }
    // This also runs while the rethrow below unwinds, so a failed step still ends with finished().
    const auto over = qScopeGuard([&] {
        later.stop();
        if (shown)
            emit busy(false);
        qApp->removeEventFilter(this);
        running_ = false;
        emit finished();
    });
    emit started(what);
    std::exception_ptr failure;
    std::atomic<bool> done = false;
    const auto step = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Wakes the loop below, wherever the window's thread is waiting.
        QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
    };
    std::thread worker;
    try {
        worker = std::thread(step);
    } catch (const std::system_error&) {
        // Here done is already true, so the loop below never waits.
        step();
    }
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Not joinable when the work ran inline above.
    if (worker.joinable())
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
