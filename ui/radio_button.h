// The dialogs' radio button.
#pragma once

#include <QRadioButton>

#include <vector>

namespace parrotix {

// A radio button that answers clicks on the whole of its template rectangle, as the
// platform's own does; Qt's takes only the circle and the text. The arrow keys go round the
// buttons of its group in template order, selecting as they go; Qt's own would go by position
// on the screen instead. Tab stops are the template's: Qt would make the focused button of
// the group one.
class CRadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

    // The buttons of its group in template order, itself among them.
    void SetGroup(std::vector<QRadioButton*> group) { m_group = std::move(group); }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::vector<QRadioButton*> m_group;
};

} // namespace parrotix
