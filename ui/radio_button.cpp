#include "radio_button.h"

#include <QKeyEvent>

#include <algorithm>

namespace parrotix {

bool MoveByArrowKey(int key, QWidget* from, std::span<QWidget* const> group) {
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    if (!forward && key != Qt::Key_Up && key != Qt::Key_Left)
        return false;
    const auto self = std::find(group.begin(), group.end(), from);
    if (self == group.end())
        return false;
    std::size_t at = static_cast<std::size_t>(self - group.begin());
    for (std::size_t step = 1; step < group.size(); ++step) {
        at = forward ? (at + 1) % group.size() : (at + group.size() - 1) % group.size();
        QWidget* next = group[at];
        if (next->isEnabled() && next->isVisible() && next->focusPolicy() != Qt::NoFocus) {
            next->setFocus(Qt::TabFocusReason);
            if (auto* radio = qobject_cast<QRadioButton*>(next))
                radio->setChecked(true);
            break;
        }
    }
    return true;
}

void CRadioButton::keyPressEvent(QKeyEvent* event) {
    const std::vector<QWidget*> group(m_group.begin(), m_group.end());
    if (!MoveByArrowKey(event->key(), this, group))
        QRadioButton::keyPressEvent(event);
}

void CRadioButton::focusInEvent(QFocusEvent* event) {
    std::vector<Qt::FocusPolicy> policies;
    // Copied before Qt's handler runs, because that handler changes them.
    for (const QRadioButton* button : m_group)
        policies.push_back(button->focusPolicy());
    QRadioButton::focusInEvent(event);
    for (std::size_t i = 0; i < m_group.size(); ++i)
        m_group[i]->setFocusPolicy(policies[i]);
}

bool CGroupArrowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    return MoveByArrowKey(static_cast<QKeyEvent*>(event)->key(), static_cast<QWidget*>(watched),
                          m_group);
}

} // namespace parrotix
