#include "placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace parrotix {

namespace {

QMargins PlatformFrameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && handle->isVisible() ? handle->frameMargins() : QMargins();
}

FrameMarginsHook g_frameMargins = PlatformFrameMargins;

// Windows the same window manager framed are framed alike: the best guess before a window
// is framed itself.
QMargins GuessFrame(const QWidget* window) {
    if (const QMargins own = g_frameMargins(window); !own.isNull())
        return own;
    if (const QWidget* parent = window->parentWidget(); parent && parent->window()->isVisible())
        return g_frameMargins(parent->window());
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible()) {
            if (const QMargins frame = g_frameMargins(other); !frame.isNull())
                return frame;
        }
    }
    return {};
}

QRect FrameOf(const QWidget* window) {
    return window->geometry().marginsAdded(g_frameMargins(window));
}

QRect AreaFor(const QWidget* window) {
    const QWidget* parent = window->parentWidget();
    if (parent && parent->window()->isVisible())
        return FrameOf(parent->window());
    const QScreen* screen = parent ? parent->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

class CCentring final : public QObject {
public:
    explicit CCentring(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // A window restored from the task bar stays where the user left it.
            if (event->spontaneous())
                break;
            // Before the platform window is mapped: it opens where it is put.
            m_area = AreaFor(m_window);
            m_framed = false;
            Place(GuessFrame(m_window));
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            if (!m_framed) {
                // A message box takes its size in its own show handler, after the placement;
                // the frame is known once the window manager has framed the window.
                const QMargins frame = g_frameMargins(m_window);
                m_framed = !frame.isNull();
                if (m_window->size() != m_sizeUsed || frame != m_frameUsed)
                    Place(m_framed ? frame : m_frameUsed);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Place(const QMargins& frame) {
        if (m_area.isEmpty())
            return;
        m_frameUsed = frame;
        m_sizeUsed = m_window->size();
        m_window->setGeometry(QRect(CentredClientPosition(m_area, m_sizeUsed, frame), m_sizeUsed));
    }

    QWidget* m_window;
    QRect m_area;
    QMargins m_frameUsed;
    QSize m_sizeUsed;
    bool m_framed = false;
};

} // namespace

QPoint CentredClientPosition(const QRect& area, const QSize& clientSize, const QMargins& frame) {
    const QSize frameSize = clientSize.grownBy(frame);
    const QPoint frameTopLeft(area.x() + (area.width() - frameSize.width()) / 2,
                              area.y() + (area.height() - frameSize.height()) / 2);
    return frameTopLeft + QPoint(frame.left(), frame.top());
}

void CentreWhenShown(QWidget* window) {
    window->installEventFilter(new CCentring(window));
}

void SetFrameMarginsHook(FrameMarginsHook hook) {
    g_frameMargins = hook ? hook : PlatformFrameMargins;
}

} // namespace parrotix
