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

// Which way a data exchange goes.
class CDataExchange {
public:
    explicit CDataExchange(ExchangeDirection direction) : m_direction(direction) {}
    bool ReadsControls() const { return m_direction == ExchangeDirection::ReadControls; }

private:
    ExchangeDirection m_direction;
};

void DdxText(CDataExchange& dx, CInputField& field, std::string& value);
void DdxText(CDataExchange& dx, QLabel& label, std::string& value);
// The index of the checked button of the group, -1 for none.
void DdxRadio(CDataExchange& dx, std::span<QRadioButton* const> group, int& value);

} // namespace parrotix
