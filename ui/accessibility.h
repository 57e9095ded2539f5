// What the dialogs tell screen readers beyond Qt's own: the radio groups as named groups, the
// menu items' prompts as their descriptions, and where the input field's characters are.
#pragma once

#include <QWidget>

namespace parrotix {

// Holds the radio buttons of one group; a screen reader sees a group with the given name.
class CRadioGroup : public QWidget {
public:
    CRadioGroup(const QString& name, QWidget* parent);
};

// Once per program, before the first dialog is shown.
void InstallAccessibility();

} // namespace parrotix
