// The dialog as a desktop shows it: drawn whole at any scale, clickable over the templates'
// rectangles, described to screen readers, and an Open dialog that never reads a file.
#include "fakes.h"

#include "dialog_base.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace parrotix;

namespace {

// A line's pixels are the border's when they stand apart from both the field's white and the
// dialog's grey.
bool IsBorder(QRgb pixel, QRgb inside, QRgb outside) {
    const int gray = qGray(pixel);
    return gray < qGray(inside) - 24 && gray < qGray(outside) - 24;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dataDir;
    FakeMessageBoxes m_boxes;
    FakeOpenFileDialog m_files;

    std::unique_ptr<CParrotixDlg> Start() {
        return StartDialog(DialogServices{m_boxes, m_files, DefaultMemoryPath(), SecondsNow});
    }

private slots:
    void init() {
        m_dataDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dataDir->isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataDir->path()));
        m_boxes = FakeMessageBoxes();
    }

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
            auto* radio = static_cast<QRadioButton*>(dlg->GetDlgItem(id));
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
        for (const PopupTemplate& popup : MainMenuTemplate()) {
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
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
