#include "file_dialog.h"

#include "placement.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QTreeView>

namespace parrotix {

namespace {

// Icons and types from names alone. Qt's own provider reads a file's first bytes to guess its
// type, and listing /proc then blocks for good on /proc/kmsg.
class CNameOnlyIconProvider final : public QFileIconProvider {
public:
    CNameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir())
            return icon(Folder);
        const QMimeType mime = MimeOf(info);
        if (!mime.isDefault()) {
            const QIcon themed =
                QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
            if (!themed.isNull())
                return themed;
        }
        return icon(File);
    }

    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return QStringLiteral("Folder");
        if (const QMimeType mime = MimeOf(info); !mime.isDefault())
            return mime.comment();
        return info.suffix().isEmpty() ? QStringLiteral("File")
                                       : QStringLiteral("%1 File").arg(info.suffix());
    }

private:
    static QMimeType MimeOf(const QFileInfo& info) {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

} // namespace

std::optional<QString> CQtOpenFileDialog::GetOpenFileName(QWidget* owner) {
    QFileDialog dialog(owner);
    // Native dialogs insist on an existing file when opening, and may read files to show them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    CNameOnlyIconProvider iconProvider;
    dialog.setIconProvider(&iconProvider);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile, not ExistingFile: a name that does not exist is the reader's to refuse.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Size, type and date whole, the name taking what is left; as the rows arrive too.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    CentreWhenShown(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.front();
}

} // namespace parrotix
