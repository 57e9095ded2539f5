// The two-way data exchange between a dialog's values and its controls.
#pragma once

#include <span>
#include <string>

class QLabel;
class QRadioButton;

namespace parrotix {

class CInputField;

enum class ExchangeDirection {
    ReadControls,  // the controls' contents into the values
    WriteControls, // the values into the controls
};

void DdxText(ExchangeDirection direction, CInputField& field, std::string& value);
void DdxText(ExchangeDirection direction, QLabel& label, std::string& value);
// The index of the checked button of the group, -1 for none.
void DdxRadio(ExchangeDirection direction, std::span<QRadioButton* const> group, int& value);

} // namespace parrotix
