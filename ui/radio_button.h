// The dialogs' radio button.
#pragma once

#include <QRadioButton>

namespace parrotix {

// A radio button that answers clicks on the whole of its template rectangle, as the
// platform's own does; Qt's takes only the circle and the text.
class CRadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

} // namespace parrotix
