#include "data_exchange.h"

#include "input_field.h"

#include <QLabel>
#include <QRadioButton>

namespace parrotix {

void DdxText(ExchangeDirection direction, CInputField& field, std::string& value) {
    if (direction == ExchangeDirection::ReadControls)
        value.assign(field.Utf8Text());
    else
        field.SetUtf8Text(value);
}

void DdxText(ExchangeDirection direction, QLabel& label, std::string& value) {
    if (direction == ExchangeDirection::ReadControls) {
        const QByteArray bytes = label.text().toUtf8();
        value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } else {
        label.setText(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
        // A label named for screen readers, such as the status line, reads out its text as its
        // description, and a change of it is announced.
        if (!label.accessibleName().isEmpty())
            label.setAccessibleDescription(label.text());
    }
}

void DdxRadio(ExchangeDirection direction, std::span<QRadioButton* const> group, int& value) {
    if (direction == ExchangeDirection::ReadControls) {
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i]->isChecked()) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    // An automatic radio button refuses to be unchecked while it is the checked one.
    for (QRadioButton* button : group)
        button->setAutoExclusive(false);
    for (std::size_t i = 0; i < group.size(); ++i)
        group[i]->setChecked(static_cast<int>(i) == value);
    for (QRadioButton* button : group)
        button->setAutoExclusive(true);
}

} // namespace parrotix
