// The dialog as a desktop shows it: drawn whole at any scale, clickable over the templates'
// rectangles, described to screen readers, and an Open dialog that never reads a file.
#include "dialog_fixture.h"
#include "fixtures.h"

#include "dialog_base.h"
#include "file_dialog.h"
#include "input_field.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using namespace parrotix;

namespace {

// A line's pixels are the border's when they stand apart from both the field's white and the
// dialog's grey.
bool IsBorder(QRgb pixel, QRgb inside, QRgb outside) {
    const int gray = qGray(pixel);
    return gray < qGray(inside) - 24 && gray < qGray(outside) - 24;
}

// The files of a folder that anyone opened or read, from inotify; the folder itself aside.
class CFileWatch {
public:
    explicit CFileWatch(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~CFileWatch() { close(m_fd); }
    bool IsValid() const { return m_fd >= 0; }

    QStringList Touched() const {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (!(event->mask & IN_ISDIR) && event->len > 0)
                    names.append(QString::fromLocal8Bit(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        names.removeDuplicates();
        return names;
    }

private:
    int m_fd;
};

} // namespace

class DesktopTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    std::unique_ptr<CParrotixDlg> Start() { return StartDialog(Services()); }

private slots:
    void init() { SetUpDataHome(); }

    // Run at several scales (see CMakeLists.txt): each of the input field's four border lines
    // shows in a grab, crossed at a third and at two thirds of each side.
    void inputFieldBorderIsDrawnWhole() {
        auto dlg = Start();
        QWidget* field = dlg->GetDlgItem(kIdInput);
        const QImage image = dlg->grab().toImage();
        const qreal scale = image.devicePixelRatio();
        const QRect r(field->mapTo(dlg.get(), QPoint(0, 0)), field->size());
        const auto at = [&](int x, int y) {
            return image.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
        };
        const QRgb inside = at(r.center().x(), r.center().y());
        const QRgb outside = at(r.left() - 2, r.center().y());
        // From a little inside the field out to its edge, in device pixels.
        const int depth = static_cast<int>(3 * scale) + 1;
        QString seen;
        const auto crossesBorder = [&](double x, double y, int dx, int dy) {
            seen = QString("field %1,%2 %3x%4 at scale %5:")
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(scale);
            for (int i = 0; i < depth; ++i) {
                const QPoint p(static_cast<int>(x) + dx * i, static_cast<int>(y) + dy * i);
                seen +=
                    QString(" %1,%2=%3").arg(p.x()).arg(p.y()).arg(qGray(image.pixel(p)), 0, 16);
                if (IsBorder(image.pixel(p), inside, outside))
                    return true;
            }
            return false;
        };
        const double left = r.left() * scale, top = r.top() * scale;
        const double right = (r.left() + r.width()) * scale - 1;
        const double bottom = (r.top() + r.height()) * scale - 1;
        for (const double t : {1.0 / 3, 2.0 / 3}) {
            const double x = (r.left() + t * r.width()) * scale;
            const double y = (r.top() + t * r.height()) * scale;
            QVERIFY2(crossesBorder(left + depth - 1, y, -1, 0), qPrintable("left: " + seen));
            QVERIFY2(crossesBorder(x, top + depth - 1, 0, -1), qPrintable("top: " + seen));
            QVERIFY2(crossesBorder(right - depth + 1, y, 1, 0), qPrintable("right: " + seen));
            QVERIFY2(crossesBorder(x, bottom - depth + 1, 0, 1), qPrintable("bottom: " + seen));
        }
        QVERIFY(image.save(
            QStringLiteral(PARROTIX_SCREENSHOT_DIR "/parrotix-dialog-x%1.png").arg(scale)));
    }

    // A click anywhere on a radio button's rectangle selects it, the blank right of its text
    // included.
    void radioButtonsTakeTheirWholeRectangle() {
        auto dlg = Start();
        for (const int id : {kIdParagraph, kIdStatement}) {
            auto* radio = dlg->Control<QRadioButton>(id);
            QVERIFY(!radio->isChecked() || id == kIdStatement);
            QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->width() - 1, 1));
            QVERIFY2(radio->isChecked(), qPrintable(radio->text()));
        }
    }

    void screenReaders() {
        auto dlg = Start();
        QWidget* status = dlg->GetDlgItem(kIdStatus);
        QAccessibleInterface* statusLine = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(statusLine->text(QAccessible::Name), "Status");
        QCOMPARE(statusLine->text(QAccessible::Description), "N/A");

        // The description follows the text; Qt announces each change of it as such.
        QTest::keyClicks(dlg->GetDlgItem(kIdInput), "The cat sat.");
        QTest::mouseClick(dlg->GetDlgItem(kIdProcess), Qt::LeftButton);
        QCOMPARE(statusLine->text(QAccessible::Description), "Done.");

        for (const int id : {kIdStatement, kIdParagraph}) {
            QAccessibleInterface* group =
                QAccessible::queryAccessibleInterface(dlg->GetDlgItem(id))->parent();
            QCOMPARE(group->role(), QAccessible::Grouping);
            QCOMPARE(group->text(QAccessible::Name), "Text to generate");
        }

        int items = 0;
        const MenuTemplate* mainMenu = FindMenu(kMenuMain);
        QVERIFY(mainMenu);
        for (const PopupTemplate& popup : mainMenu->popups) {
            for (const MenuItemTemplate& item : popup.items) {
                if (item.command == 0)
                    continue;
                QMenu* menu = nullptr;
                for (QObject* owner : dlg->GetMenuItem(item.command)->associatedObjects())
                    menu = menu ? menu : qobject_cast<QMenu*>(owner);
                QVERIFY(menu);
                QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
                bool found = false;
                for (int i = 0; i < list->childCount() && !found; ++i) {
                    QAccessibleInterface* entry = list->child(i);
                    if (entry->text(QAccessible::Name) != QString::fromUtf8(item.text))
                        continue;
                    found = true;
                    QCOMPARE(entry->role(), QAccessible::MenuItem);
                    QCOMPARE(entry->text(QAccessible::Description), QString::fromUtf8(item.prompt));
                    QCOMPARE(entry->parent()->object(), menu);
                }
                QVERIFY2(found, item.text);
                ++items;
            }
        }
        QCOMPARE(items, 5);
    }

    // Typing a folder's name lists it and offers completions; going into it shows each file's
    // size, type and date. Nothing in it is opened: a file like /proc/kmsg blocks its reader
    // for good.
    void openDialogNeverReadsAFile() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto write = [&](const char* name, const QByteArray& bytes) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write("notes.txt", "The cat sat.");
        write("data", "%PDF-1.4 a type only its bytes tell");
        write("script", "#!/bin/sh\necho the type is in the first line\n");
        QVERIFY(QDir(folder.path()).mkdir("sub"));
        const CFileWatch watch(folder.path());
        QVERIFY(watch.IsValid());

        bool checked = false;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            auto* model = dialog->findChild<QFileSystemModel*>();
            auto* view = dialog->findChild<QTreeView*>("treeView");
            QVERIFY(name && model && view);
            name->setFocus();
            QTest::keyClicks(name, folder.path() + "/");
            QTest::keyClicks(name, "s");
            QTRY_COMPARE(model->rowCount(model->index(folder.path())), 4);
            name->clear();
            // Pasted whole: typed a letter at a time, the dialog keeps selected each prefix
            // that names a folder it has listed ("/tmp", when the home is under it) and opens
            // the first of them.
            name->insert(folder.path());
            QTest::keyClick(name, Qt::Key_Return);
            QTRY_COMPARE(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());
            dialog->setViewMode(QFileDialog::Detail);
            QTRY_VERIFY(view->isVisible());
            // Types and icons come from a thread, row by row as the view asks for them.
            const QModelIndex data = model->index(folder.filePath("data"));
            QTRY_VERIFY(!model->data(data.siblingAtColumn(2)).toString().isEmpty());
            QTest::qWait(200);
            QVERIFY(dialog->grab().save(PARROTIX_SCREENSHOT_DIR "/parrotix-open.png"));

            // The size, type and date columns show whole at the opening size.
            QHeaderView* header = view->header();
            for (int column = 1; column < 4; ++column) {
                const int needed =
                    std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
                             header->sectionSizeHint(column));
                QVERIFY2(header->sectionSize(column) >= needed,
                         qPrintable(QString("column %1: %2 < %3")
                                        .arg(column)
                                        .arg(header->sectionSize(column))
                                        .arg(needed)));
            }
            QVERIFY(header->length() <= view->viewport()->width());
            checked = true;
            QTest::keyClick(name, Qt::Key_Escape);
        });
        CQtOpenFileDialog dialogs;
        QCOMPARE(dialogs.GetOpenFileName(nullptr), std::nullopt);
        QVERIFY(checked);
        QCOMPARE(watch.Touched(), QStringList());
    }

    // The README's picture: a text read from a file, then a paragraph made up from it.
    // docs/make-screenshot runs this alone and copies the image into docs/.
    void readmeScreenshot() {
        m_files.answer = QString::fromStdString(test::GenesisPath());
        auto dlg = StartDialog(Services([] { return 1u; }));
        dlg->GetDlgItem(kIdReadFromFile)->setFocus();
        QTest::mouseClick(dlg->GetDlgItem(kIdReadFromFile), Qt::LeftButton);
        QTest::mouseClick(dlg->GetDlgItem(kIdParagraph), Qt::LeftButton);
        QTest::mouseClick(dlg->GetDlgItem(kIdGenerateNew), Qt::LeftButton);
        QVERIFY(!dlg->Controls().input->Utf8Text().empty());
        QCOMPARE(dlg->Controls().status->text(), "Done.");
        QVERIFY(dlg->grab().save(PARROTIX_SCREENSHOT_DIR "/parrotix-readme.png"));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
