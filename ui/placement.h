// Where the program's windows open: centred with their window-manager frame included, over
// their owner when it is shown, else on the screen.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace parrotix {

// The client area's top-left that centres a window of this client size and frame on area.
QPoint CentredClientPosition(const QRect& area, const QSize& clientSize, const QMargins& frame);

// Centres window each time it is shown: on its parent's frame when the parent is visible,
// else on the available area of the screen. The frame is not known before a window manager
// has framed the window, so the first placement uses the frame of a window already shown,
// and the window is placed again once its own frame is known.
void CentreWhenShown(QWidget* window);

// The frame the window manager gave window; a test fakes one through this hook.
using FrameMarginsHook = QMargins (*)(const QWidget* window);
void SetFrameMarginsHook(FrameMarginsHook hook);

} // namespace parrotix
