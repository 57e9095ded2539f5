// The open-file dialog of Read from File, behind an interface so that tests can answer it.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace parrotix {

class IOpenFileDialog {
public:
    virtual ~IOpenFileDialog() = default;
    // The full path chosen, or nothing when the user cancelled.
    virtual std::optional<QString> GetOpenFileName(QWidget* owner) = 0;
};

// All files listed, no default name, and a typed name accepted whether or not it exists.
class CQtOpenFileDialog final : public IOpenFileDialog {
public:
    std::optional<QString> GetOpenFileName(QWidget* owner) override;
};

} // namespace parrotix
