/*
 * Moves focus and selection round a radio group with the arrow keys, and keeps the group's focus
 * policies unchanged when a button gains focus.
 */
#include "radio_button.h"

#include <QKeyEvent>

#include <algorithm>

namespace parrotix {

void CRadioButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    if (!forward && key != Qt::Key_Up && key != Qt::Key_Left) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    const auto self = std::find(m_group.begin(), m_group.end(), this);
    std::size_t at = static_cast<std::size_t>(self - m_group.begin());
    // Tries each other button once, so the search ends with nothing changed if none can take the
    // focus.
    for (std::size_t step = 1; step < m_group.size(); ++step) {
        // Adding the size first keeps the unsigned index from going below zero: in a group of two,
        // Up from 0 gives (0 + 2 - 1) % 2 = 1.
        at = forward ? (at + 1) % m_group.size() : (at + m_group.size() - 1) % m_group.size();
        QRadioButton* next = m_group[at];
        if (next->isEnabled() && next->isVisible()) {
            next->setFocus(Qt::TabFocusReason);
            next->setChecked(true);
            break;
        }
    }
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

} // namespace parrotix
