// The dialogs' radio button, and the arrow keys of its group.
#pragma once

#include <QObject>
#include <QRadioButton>

#include <span>
#include <vector>

namespace parrotix {

// The arrow keys as the platform's dialogs take them in a group of controls: Down and Right
// move the focus forward in template order, Up and Left back, going round, to the next
// control that is shown, enabled and takes the focus; a radio button it reaches is selected.
// False for any other key, and for a control outside the group.
bool MoveByArrowKey(int key, QWidget* from, std::span<QWidget* const> group);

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

// The arrow keys of a group with radio buttons for the push buttons in it, so that the
// keyboard reaches the radio buttons, which have no tab stop: from a push button the keys go
// through all of the group's controls. Installed on each of those buttons.
class CGroupArrowKeys : public QObject {
public:
    CGroupArrowKeys(std::vector<QWidget*> group, QObject* parent)
        : QObject(parent), m_group(std::move(group)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QWidget*> m_group;
};

} // namespace parrotix
