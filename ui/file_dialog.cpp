#include "file_dialog.h"

#include <QFileDialog>

namespace parrotix {

std::optional<QString> CQtOpenFileDialog::GetOpenFileName(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile, not ExistingFile: a name that does not exist is the reader's to refuse.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Native dialogs insist on an existing file when opening.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.front();
}

} // namespace parrotix
