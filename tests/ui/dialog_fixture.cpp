#include "dialog_fixture.h"

#include "input_field.h"
#include "memory_store.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>

using namespace parrotix;

namespace {

// Points the settings at this folder, for this process and what it starts.
void UseConfigFolder(const QString& folder) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    // Qt reads the settings' folder from the environment only once; this moves it for every
    // later QSettings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}

// Until a test's init() gives it folders of its own, what the dialog writes lands in folders
// of this process: never the user's, nor any that another test or an earlier run shares.
struct CProcessFolders {
    QTemporaryDir dir;
    CProcessFolders() {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        UseConfigFolder(dir.filePath("config"));
    }
};
const CProcessFolders processFolders;

} // namespace

void DialogFixture::SetUpDataHome() {
    m_dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataDir->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataDir->path()));
    m_memoryPath = DefaultMemoryPath();
    QVERIFY(m_memoryPath.startsWith(m_dataDir->path()));
    // Qt's Open dialog keeps the folder it was last in: a test that failed there must not
    // steer the next one.
    m_configDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_configDir->isValid());
    UseConfigFolder(m_configDir->path());
    m_boxes = FakeMessageBoxes();
    m_files = FakeOpenFileDialog();
}

DialogServices DialogFixture::Services(std::function<std::uint32_t()> seed) {
    return DialogServices{m_boxes, m_files, m_memoryPath, std::move(seed)};
}

std::unique_ptr<CParrotixDlg> StartDialog(const DialogServices& services) {
    auto dlg = std::make_unique<CParrotixDlg>(services);
    dlg->InitDialog();
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get()))
        qWarning("the dialog did not become active");
    return dlg;
}

void WhenModal(std::function<void(QWidget*)> check) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            // Focus comes with activation, which a busy machine delivers late.
            if (!QTest::qWaitForWindowActive(modal))
                qWarning("the modal window did not become active");
            QPointer<QWidget> guard(modal);
            check(modal);
            // A failed check returns early: close the window so that its loop ends.
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()); dialog && dialog->isVisible())
                dialog->reject();
        }
    });
    timer->start();
}

void Click(CParrotixDlg& dlg, int id) {
    QTest::mouseClick(dlg.GetDlgItem(id), Qt::LeftButton);
}

void Type(CParrotixDlg& dlg, const QString& text) {
    CInputField* field = dlg.Controls().input;
    field->setFocus();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(field, Qt::Key_Return);
            continue;
        }
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
            continue;
        }
        const qsizetype length = c.isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text.mid(i, length),
                            Qt::NoModifier);
        i += length - 1;
    }
}

void Key(int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

QStringList Dump(const CWordTable& table) {
    QStringList lines;
    for (const CWordEntry* entry = table.GetHead(); entry; entry = entry->GetNext()) {
        QString line = QString::fromStdString(entry->GetWord()) + QLatin1Char(':');
        for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext())
            line += QLatin1Char(' ') + QString::fromStdString(f->GetWord());
        lines.append(line);
    }
    return lines;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
