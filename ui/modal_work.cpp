#include "modal_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <exception>
#include <memory>

namespace parrotix {

void CModalWork::Run(const std::function<void()>& work) {
    std::exception_ptr thrown;
    const auto call = [&] {
        const std::lock_guard lock(m_handover);
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    };
    const std::unique_ptr<QThread> thread(QThread::create(call));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    m_running = true;
    // Installed last, so that it sees the events before any other filter (the menu bar's,
    // which opens a menu on Alt).
    qApp->installEventFilter(this);
    const auto end = qScopeGuard([this] {
        qApp->removeEventFilter(this);
        m_running = false;
    });
    thread->start();
    if (thread->isRunning() || thread->isFinished()) {
        loop.exec();
        // The loop also ends when the application is told to quit.
        thread->wait();
    } else {
        call();
        QCoreApplication::processEvents();
    }
    const std::lock_guard lock(m_handover);
    if (thrown)
        std::rethrow_exception(thrown);
}

bool CModalWork::Owns(QObject* object) const {
    // A window of the system gets the input before the widget it shows.
    if (auto* window = qobject_cast<QWindow*>(object)) {
        object = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window)
                object = top;
        }
    }
    for (; object; object = object->parent()) {
        if (object == &m_window)
            return true;
    }
    return false;
}

bool CModalWork::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Close:
        if (watched != &m_window && watched != m_window.windowHandle())
            return false;
        m_closeRequested = true;
        event->ignore();
        return true;
    // Taken, so that no shortcut is looked for.
    case QEvent::ShortcutOverride:
        if (!Owns(watched))
            return false;
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return Owns(watched);
    default:
        return false;
    }
}

} // namespace parrotix
