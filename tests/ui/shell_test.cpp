// The dialogs' geometry in dialog units, the About box, and the application shell.
#include "dialog_fixture.h"

#include "about_box.h"
#include "app_info.h"
#include "memory_store.h"
#include "parrotix_app.h"
#include "parrotix_dlg.h"
#include "placement.h"
#include "resources.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <memory>

using namespace parrotix;

namespace {

// One row of a dialog's layout: position and size are in dialog units, not pixels, and a null text
// means that the text is not compared.
struct Expected {
    const char* kind;
    const char* text;
    int x, y, cx, cy;
};

// CompareGeometry matches rows to GetControls() by index, so the order here must be the order in
// which the dialog holds its controls.
const Expected kMainDialog[] = {
    {"label", "&Enter Input:", 7, 7, 38, 8},
    {"edit", "", 7, 18, 305, 93},
    {"button", "&Process", 7, 114, 50, 14},
    {"button", "&Clear", 126, 114, 50, 14},
    {"button", "&Read from File", 246, 114, 66, 14},
    {"label", "Status:", 7, 133, 23, 8},
    {"label", nullptr, 36, 133, 276, 8}, // the status line; its text changes
    {"button", "&Generate New...", 7, 145, 70, 14},
    {"radio", "Statement", 91, 149, 48, 10},
    {"radio", "Paragraph", 147, 149, 49, 10},
    {"button", "&Save now", 119, 170, 50, 14},
    {"button", "Exit without Save", 173, 170, 67, 14},
    {"button", "Save and E&xit", 245, 170, 67, 14},
    {"button", "Clear Memory", 7, 170, 70, 14},
};

// The OK button comes first here, and the aboutBox test relies on that when it takes
// GetControls()[0]. The widened labels start at 53 and are 126 wide, so they end at 179, which
// leaves 7 of the box's 186 units as the right margin.
const Expected kAboutBox[] = {
    {"button", "OK", 129, 47, 50, 14},
    {"icon", nullptr, 7, 7, 21, 20},
    {"label", "Parrotix v1.0", 53, 7, 49, 8},
    // Widened to the right margin so that the names show whole.
    {"label", "Written by the Parrotix developers", 53, 17, 126, 8},
    {"label", "Special thanks to everyone who tried it", 53, 33, 126, 8},
};

// Names a widget in the terms of the Expected tables. An icon is a QLabel too, so the presence of
// a pixmap tells the two apart.
QString KindOf(QWidget* widget) {
    if (qobject_cast<QPushButton*>(widget))
        return "button";
    if (qobject_cast<QRadioButton*>(widget))
        return "radio";
    if (qobject_cast<QPlainTextEdit*>(widget))
        return "edit";
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->pixmap().isNull() ? "label" : "icon";
    return "other";
}

// Widgets that are neither buttons nor labels, the edit field among them, give an empty string,
// which is what the edit's row holds.
QString TextOf(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    return "";
}

// Pixels to dialog units the classic way, from the dialog's own font.
void CompareGeometry(CDialogBase& dialog, std::span<const Expected> expected, int cx, int cy) {
    const QFont font = dialog.font();
    QCOMPARE(font.pointSize(), 8);
    // QFontInfo gives the font really in use, so both sides are compared after font matching and
    // not by the names asked for.
    QCOMPARE(QFontInfo(font).family(), QFontInfo(QFont("sans-serif")).family());
    const QFontMetrics metrics(font);
    // The average is taken in whole pixels, rounded.
    const double baseWidth = static_cast<double>(std::lround(
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0));
    const double baseHeight = metrics.height();
    // A dialog unit is a quarter of the average character width across and an eighth of the font
    // height down, which seldom gives whole pixels. With a base width of 7, a 50 unit button
    // should be 87.5 pixels wide, so 87 and 88 both pass.
    const auto near = [](int pixels, double expectedPixels) {
        return std::abs(pixels - expectedPixels) <= 1.0;
    };
    const QSize client = dialog.GetClientArea()->size();
    QVERIFY2(near(client.width(), cx * baseWidth / 4) && near(client.height(), cy * baseHeight / 8),
             qPrintable(QString("client %1x%2").arg(client.width()).arg(client.height())));

    const std::vector<QWidget*>& controls = dialog.GetControls();
    // A mismatch returns from this function at once, which keeps expected[i] below within its
    // bounds.
    QCOMPARE(controls.size(), expected.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Expected& e = expected[i];
        QWidget* widget = controls[i];
        // Radio buttons sit in a group of their own, which screen readers name.
        QWidget* parent = widget->parentWidget();
        // Steps over the group widget, so that a radio button is still checked to belong to the
        // client area, only one level deeper.
        if (qobject_cast<QRadioButton*>(widget) && parent != dialog.GetClientArea())
            parent = parent->parentWidget();
        QCOMPARE(parent, dialog.GetClientArea());
        QCOMPARE(KindOf(widget), QString(e.kind));
        if (e.text)
            QCOMPARE(TextOf(widget), QString::fromUtf8(e.text));
        // Mapped to the client area because pos() is relative to the direct parent, which for a
        // grouped radio button is the group.
        const QRect r(widget->mapTo(dialog.GetClientArea(), QPoint(0, 0)), widget->size());
        QVERIFY2(near(r.x(), e.x * baseWidth / 4) && near(r.y(), e.y * baseHeight / 8) &&
                     near(r.width(), e.cx * baseWidth / 4) &&
                     near(r.height(), e.cy * baseHeight / 8),
                 qPrintable(QString("control %1 (%2) at %3,%4 %5x%6")
                                .arg(i)
                                .arg(TextOf(widget))
                                .arg(r.x())
                                .arg(r.y())
                                .arg(r.width())
                                .arg(r.height())));
    }
}

// Two pixels of slack absorb the rounding in QRect::center() and in halving odd differences.
bool Centred(const QRect& inner, const QRect& outer) {
    const QPoint d = inner.center() - outer.center();
    return std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
}

// A window manager's frame, known once a window is exposed, as on X11.
QMargins g_fakeFrame;
// Gives no margins until the window is exposed, so code under test that places a window before
// then has to correct the position once the frame is known.
QMargins FakeFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && handle->isExposed() ? g_fakeFrame : QMargins();
}

QRect FramedGeometry(const QWidget* window) {
    return window->geometry().marginsAdded(FakeFrame(window));
}

} // namespace

// Qt Test runs each private slot as a test, with init() and cleanup() around every data row; a
// slot ending in _data supplies the rows for its namesake. Start() is outside the slots section,
// so it is not run as a test.
class ShellTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    std::unique_ptr<CParrotixDlg> Start() { return StartDialog(Services()); }

private slots:
    void init() { SetUpDataHome(); }

    // A modal window left open by one test would take the input meant for the next.
    void cleanup() { QCOMPARE(QApplication::activeModalWidget(), nullptr); }

    void mainDialogGeometry() {
        auto dlg = Start();
        CompareGeometry(*dlg, kMainDialog, 319, 191);
        QVERIFY(Centred(dlg->frameGeometry(), dlg->screen()->availableGeometry()));
        QVERIFY(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
        // A fixed frame: the dialog cannot be resized.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    }

    void aboutBoxGeometry() {
        auto dlg = Start();
        CAboutBox about(m_boxes, dlg.get());
        about.InitDialog();
        about.show();
        // The box is shown without a modal loop, so the test itself goes on to measure it once it
        // is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        CompareGeometry(about, kAboutBox, 186, 68);
        QVERIFY(Centred(about.geometry(), dlg->geometry()));
        QCOMPARE(about.windowTitle(), "About Parrotix");
    }

    void centredClientPosition_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("no frame") << QRect(0, 0, 1280, 1024) << QSize(558, 328) << QMargins()
                                  << QPoint(361, 348);
        // The frame counts towards the size being centred, and the result is the client's corner
        // inside it. Across: 558 + 2 is 560, (1280 - 560) / 2 is 360, plus the left border 1 gives
        // 361. Down: 328 + 21 is 349, (1024 - 349) / 2 rounds down to 337, plus the title bar 20
        // gives 357.
        QTest::newRow("title bar and borders") << QRect(0, 0, 1280, 1024) << QSize(558, 328)
                                               << QMargins(1, 20, 1, 1) << QPoint(361, 357);
        // The area's own offset is added as well. Down: 111 + 31 is 142, (993 - 142) / 2 rounds
        // down to 425, plus 30 for the panel and 27 for the frame gives 482.
        QTest::newRow("panel above, odd sizes") << QRect(0, 30, 1279, 993) << QSize(325, 111)
                                                << QMargins(4, 27, 4, 4) << QPoint(477, 482);
    }

    void centredClientPosition() {
        QFETCH(QRect, area);
        QFETCH(QSize, client);
        QFETCH(QMargins, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(CentredClientPosition(area, client, frame), expected);
    }

    // The dialog on the screen, the About box over the dialog, and a message box shown before
    // the dialog on the screen, each with its frame included.
    void placement_data() {
        QTest::addColumn<QMargins>("frame");
        QTest::newRow("no frame") << QMargins();
        QTest::newRow("window manager frame") << QMargins(3, 24, 3, 3);
    }

    void placement() {
        QFETCH(QMargins, frame);
        g_fakeFrame = frame;
        SetFrameMarginsHook(FakeFrame);
        // The hook outlives the test function, and a failed check returns early, so the guard
        // resets it on every way out.
        const auto restore = qScopeGuard([] { SetFrameMarginsHook(nullptr); });
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        // As at start-up: the owner is not shown yet.
        CParrotixDlg hidden(Services());
        CQtMessageBoxes realBoxes;
        // The checks sit in a callback; without this flag, a callback that never ran would go
        // unnoticed.
        bool boxChecked = false;
        WhenModal([&](QWidget* box) {
            // Retries while events are processed, since the frame is only known after exposure and
            // the window may move then.
            QTRY_VERIFY2(Centred(FramedGeometry(box), screen),
                         qPrintable(QString("box at %1,%2").arg(box->x()).arg(box->y())));
            boxChecked = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        realBoxes.Show(&hidden, "Couldn't open memory file. New file will be created.",
                       "File Not Found", MessageButtons::Ok, MessageIcon::Error);
        QVERIFY(boxChecked);

        auto dlg = Start();
        QTRY_VERIFY2(Centred(FramedGeometry(dlg.get()), screen),
                     qPrintable(QString("dialog at %1,%2").arg(dlg->x()).arg(dlg->y())));

        bool aboutChecked = false;
        // Registered before the trigger, because the menu command does not return until the About
        // box has closed.
        WhenModal([&](QWidget* about) {
            QVERIFY(qobject_cast<CAboutBox*>(about));
            QTRY_VERIFY(Centred(FramedGeometry(about), FramedGeometry(dlg.get())));
            aboutChecked = true;
            QTest::keyClick(about, Qt::Key_Escape);
        });
        dlg->GetMenuItem(kIdAbout)->trigger();
        QVERIFY(aboutChecked);

        WhenModal([&](QWidget* box) {
            QTRY_VERIFY(Centred(FramedGeometry(box), FramedGeometry(dlg.get())));
            // Still true from the first message box, the flag is now cleared instead, so the check
            // after Show() proves that this second callback ran.
            boxChecked = false;
            QTest::keyClick(box, Qt::Key_Return);
        });
        realBoxes.Show(dlg.get(), "Memory file written to disk.", "Operation successful",
                       MessageButtons::Ok, MessageIcon::None);
        QVERIFY(!boxChecked);
    }

    void aboutBox_data() {
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("OK button") << "click";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Escape") << "escape";
    }

    void aboutBox() {
        QFETCH(QString, closeBy);
        auto dlg = Start();
        // Drops the messages recorded while the dialog started, so that the later checks see only
        // those from the About box.
        m_boxes.shown.clear();
        bool checked = false;
        WhenModal([&](QWidget* modal) {
            auto* about = qobject_cast<CAboutBox*>(modal);
            QVERIFY(about);
            auto* ok = qobject_cast<QPushButton*>(about->GetControls()[0]);
            QVERIFY(ok->isDefault());
            QTRY_COMPARE(QApplication::focusWidget(), ok);
            QCOMPARE(ok->focusPolicy(), Qt::StrongFocus);
            // Starts at 1 to pass over the OK button, the one control that may take the focus.
            for (std::size_t i = 1; i < about->GetControls().size(); ++i)
                QCOMPARE(about->GetControls()[i]->focusPolicy(), Qt::NoFocus);
            QVERIFY(!about->windowIcon().isNull());
            QVERIFY(about->grab().save(PARROTIX_SCREENSHOT_DIR "/parrotix-about.png"));

            QTest::keyClick(ok, Qt::Key_F1);
            // The message goes to the fixture's m_boxes, where its text can be read back, and F1
            // must leave the About box open.
            QCOMPARE(m_boxes.Texts(), QStringList{"No help file is installed."});
            QVERIFY(about->isVisible());

            if (closeBy == "click")
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                QTest::keyClick(ok, closeBy == "enter" ? Qt::Key_Return : Qt::Key_Escape);
            checked = true;
        });
        dlg->GetMenuItem(kIdAbout)->trigger();
        QVERIFY(checked);
        QVERIFY(dlg->isVisible());
        // The one message is the F1 answer; closing the box by any of the three ways must add
        // none, nor touch the main dialog's status line.
        QCOMPARE(m_boxes.shown.size(), std::size_t{1});
        QCOMPARE(dlg->Controls().status->text(), "N/A");
    }

    void initInstanceRunsTheDialogModally() {
        CParrotixApp app(m_boxes, m_files);
        bool sawDialog = false;
        WhenModal([&](QWidget* modal) {
            QVERIFY(qobject_cast<CParrotixDlg*>(modal));
            // The memory file's message came first, before the dialog showed.
            QCOMPARE(m_boxes.Texts(),
                     QStringList{"Couldn't open memory file. New file will be created."});
            QVERIFY(!m_boxes.shown[0].ownerVisible);
            sawDialog = true;
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        // The dialog runs and closes inside this call, so its callback has to be in place
        // beforehand.
        QCOMPARE(app.InitInstance(), false);
        QVERIFY(sawDialog);
        QVERIFY(!QApplication::windowIcon().isNull());
        // No window is left behind once the dialog has closed, and the dialog, with the tables
        // it owns, is gone.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QVERIFY(!window->isVisible());
            // topLevelWidgets() lists hidden windows too, so this finds a dialog that was closed
            // but not destroyed.
            QVERIFY(!qobject_cast<CParrotixDlg*>(window));
        }
    }

    void applicationMetadata() {
        // Needs the application object to exist already, since the version strings are stored on
        // it as dynamic properties under their own names.
        app_info::ApplyApplicationMetadata();
        QCOMPARE(QCoreApplication::applicationName(), "Parrotix");
        QCOMPARE(QCoreApplication::applicationVersion(), "1.0.0.1");
        QCOMPARE(QGuiApplication::desktopFileName(), "org.parrotix.Parrotix");
        QCOMPARE(qApp->property("FileDescription").toString(), "Parrotix MFC Application");
        QCOMPARE(qApp->property("FileVersion").toString(), "1, 0, 0, 1");
        QCOMPARE(qApp->property("OriginalFilename").toString(), "Parrotix.EXE");
        QCOMPARE(qApp->property("ProductName").toString(), "Parrotix Application");
        QCOMPARE(qApp->property("CompanyName").toString(), "");
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
