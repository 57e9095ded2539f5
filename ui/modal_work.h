// Long work that a window waits for as it would for a modal dialog: on a thread of its own,
// while the event loop goes on, so that the window repaints; the input meant for the window
// meanwhile is dropped.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <utility>

class QWidget;

namespace parrotix {

class CModalWork : public QObject {
public:
    explicit CModalWork(QWidget& window) : m_window(window) {}

    // Calls work on a thread of its own and returns once it has returned, as a plain call of it
    // would, with what it threw. Meanwhile clicks, keys, wheel turns, drops and shortcuts meant
    // for the window or anything it owns (its menus among them) are dropped: held back, they
    // would reach controls once they are enabled again and run commands the user saw greyed.
    // A request to close the window is kept (TakeCloseRequest). Where no thread can be started
    // (an address space too small for its stack) the work is done here; what came meanwhile
    // is dropped all the same.
    void Run(const std::function<void()>& work);
    bool IsRunning() const { return m_running; }
    // Whether the window was asked to close while work ran; asking again forgets it.
    bool TakeCloseRequest() { return std::exchange(m_closeRequested, false); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Owns(QObject* object) const;

    QWidget& m_window;
    bool m_running = false;
    bool m_closeRequested = false;
    // Held by the work while it runs, and taken here after it: what one thread wrote, the
    // other then reads. Qt's own locks would do as well, but the thread sanitizer cannot see
    // into Qt.
    std::mutex m_handover;
};

} // namespace parrotix
