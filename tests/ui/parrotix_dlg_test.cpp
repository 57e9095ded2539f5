// The main dialog, driven as a user would: keys and clicks in, what the controls, the message
// boxes and the memory file show out.
#include "dialog_fixture.h"
#include "fixtures.h"

#include "generator.h"
#include "input_field.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <csignal>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace parrotix;

Q_DECLARE_METATYPE(MessageAnswer)

namespace {

constexpr std::uint32_t kSeed = 20240601;

const QStringList kCatFirst = {"The: cat dog"};
const QStringList kCatMid = {"cat: sat", "dog: ran"};
const QStringList kCatLast = {"sat:", "ran:"};

// How text gets into the input field.
enum class Way { Paste, Key, Commit, Set };

// Records, in order, every enabling and disabling of the command controls and every paint of
// the status line with the text it showed.
class BusyRecorder : public QObject {
public:
    explicit BusyRecorder(CParrotixDlg& dlg) : m_dlg(dlg) {
        for (const int id : kCommandControls)
            dlg.GetDlgItem(id)->installEventFilter(this);
        dlg.GetDlgItem(kIdStatus)->installEventFilter(this);
    }
    QStringList log;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_dlg.GetDlgItem(kIdStatus)) {
            if (event->type() == QEvent::Paint)
                log.append("paint " + static_cast<QLabel*>(widget)->text());
            return false;
        }
        if (event->type() == QEvent::EnabledChange) {
            for (const int id : kCommandControls) {
                if (m_dlg.GetDlgItem(id) == widget)
                    log.append(QString::number(id) + (widget->isEnabled() ? "+" : "-"));
            }
        }
        return false;
    }

private:
    CParrotixDlg& m_dlg;
};

// Bytes of address space the process has mapped, as the kernel counts them for RLIMIT_AS.
std::size_t AddressSpaceInUse() {
    QFile status("/proc/self/statm");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return static_cast<std::size_t>(fields.value(0).toULongLong()) *
           static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to what is in use and a little more when the status line is first
// painted with a busy text, that is once a command has read its controls and before its work.
class AddressSpaceLimiter : public QObject {
public:
    AddressSpaceLimiter(QWidget& status, std::size_t room) : m_room(room) {
        status.installEventFilter(this);
    }
    bool limited = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!limited && event->type() == QEvent::Paint &&
            static_cast<QLabel*>(watched)->text().endsWith("Please wait...")) {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + m_room);
            limited = setrlimit(RLIMIT_AS, &limit) == 0;
        }
        return false;
    }

private:
    std::size_t m_room;
};

// Big blocks then come fresh from the system and go back to it when freed, so that what the
// heap kept from earlier cases does not count as room under an address-space limit. Fixed
// thresholds stop glibc from raising them after a big block is freed.
void TakeBigBlocksFromTheSystem() {
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    mallopt(M_TRIM_THRESHOLD, 64 << 10);
    malloc_trim(0);
}

// The address space limited to what is in use and room more, for as long as it lives.
class CAddressSpaceLimit {
public:
    explicit CAddressSpaceLimit(std::size_t room) {
        if (getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        rlimit limit = m_old;
        limit.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + room);
        limited = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~CAddressSpaceLimit() { Lift(); }
    CAddressSpaceLimit(const CAddressSpaceLimit&) = delete;
    CAddressSpaceLimit& operator=(const CAddressSpaceLimit&) = delete;
    void Lift() {
        if (limited)
            setrlimit(RLIMIT_AS, &m_old);
        limited = false;
    }
    bool limited = false;

private:
    rlimit m_old{};
};

QStringList SwitchLog(const char sign) {
    QStringList log;
    for (const int id : kCommandControls)
        log.append(QString::number(id) + sign);
    return log;
}

} // namespace

class ParrotixDlgTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    std::unique_ptr<CParrotixDlg> Start(int lockTimeoutMs = 5000) {
        DialogServices services = Services([] { return kSeed; });
        services.saveLockTimeoutMs = lockTimeoutMs;
        return StartDialog(services);
    }

    static CInputField* Field(CParrotixDlg& dlg) {
        return static_cast<CInputField*>(dlg.GetDlgItem(kIdInput));
    }
    static QString FieldText(CParrotixDlg& dlg) { return Field(dlg)->toPlainText(); }
    // The field's bytes as the dialog reads them.
    static QByteArray InputBytes(CParrotixDlg& dlg) {
        dlg.ReadControls();
        return QByteArray::fromStdString(dlg.Input());
    }
    static QString StatusText(CParrotixDlg& dlg) {
        return static_cast<QLabel*>(dlg.GetDlgItem(kIdStatus))->text();
    }
    static QRadioButton* Radio(CParrotixDlg& dlg, int id) {
        return static_cast<QRadioButton*>(dlg.GetDlgItem(id));
    }
    // Key by key; characters outside ASCII arrive as the text of a key with no key code.
    static void Type(CParrotixDlg& dlg, const QString& text) {
        Field(dlg)->setFocus();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('\n')) {
                QTest::keyClick(Field(dlg), Qt::Key_Return);
                continue;
            }
            if (c.unicode() < 0x80) {
                QTest::keyClick(Field(dlg), c.toLatin1());
                continue;
            }
            const qsizetype length = c.isHighSurrogate() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, Field(dlg), Qt::Key_unknown, text.mid(i, length),
                                Qt::NoModifier);
            i += length - 1;
        }
    }
    static void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }
    static bool AllCommandControlsEnabled(CParrotixDlg& dlg) {
        for (const int id : kCommandControls) {
            if (!dlg.GetDlgItem(id)->isEnabled())
                return false;
        }
        return true;
    }
    // Learns the example text through the field, the way a user would.
    static void LearnCatText(CParrotixDlg& dlg) {
        Type(dlg, "The cat sat. The dog ran");
        Click(dlg, kIdProcess);
    }

private slots:
    void init() { SetUpDataHome(); }

    void cleanup() {
        QCOMPARE(m_boxes.unanswered, QStringList());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void startUp_data() {
        QTest::addColumn<QByteArray>("memoryFile"); // "<none>" for no file
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("firstWords");
        QTest::newRow("no memory file")
            << QByteArray("<none>")
            << QStringList{"Couldn't open memory file. New file will be created."} << QStringList{};
        QTest::newRow("empty memory file") << QByteArray() << QStringList{} << QStringList{};
        QTest::newRow("memory file with words")
            << QByteArray("FIRSTWORDS\nThe\n---\ncat\n---\nMIDWORDS\nLASTWORDS\n") << QStringList{}
            << QStringList{"The: cat"};
        QTest::newRow("not a memory file")
            << QByteArray("hello\n") << QStringList{} << QStringList{};
    }

    void startUp() {
        QFETCH(QByteArray, memoryFile);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, firstWords);
        if (memoryFile != "<none>")
            WriteFile(m_memoryPath, memoryFile);
        auto dlg = Start();

        QCOMPARE(m_boxes.Texts(), messages);
        if (!messages.isEmpty()) {
            QCOMPARE(m_boxes.shown[0].caption, "File Not Found");
            QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Error);
            QCOMPARE(m_boxes.shown[0].buttons, MessageButtons::Ok);
            QVERIFY2(!m_boxes.shown[0].ownerVisible, "shown before the dialog became visible");
        }
        QCOMPARE(Dump(dlg->FirstWords()), firstWords);
        QCOMPARE(dlg->windowTitle(), "Parrotix v1.0");
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(FieldText(*dlg), "");
        QVERIFY(Radio(*dlg, kIdStatement)->isChecked());
        QVERIFY(!Radio(*dlg, kIdParagraph)->isChecked());
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));
        const QList<QSize> sizes = dlg->windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
        // Nothing is created at start-up.
        QCOMPARE(QFile::exists(m_memoryPath), memoryFile != "<none>");
    }

    void processLearnsAndEmptiesTheField() {
        auto dlg = Start();
        LearnCatText(*dlg);
        QCOMPARE(Dump(dlg->FirstWords()), kCatFirst);
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
        QCOMPARE(Dump(dlg->LastWords()), kCatLast);
        QCOMPARE(FieldText(*dlg), "");
        QCOMPARE(StatusText(*dlg), "Done.");
        QVERIFY(AllCommandControlsEnabled(*dlg));
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdProcess));
    }

    void processWithEmptyFieldDoesNothing() {
        auto dlg = Start();
        BusyRecorder recorder(*dlg);
        Click(*dlg, kIdProcess);
        QCOMPARE(recorder.log, QStringList());
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(dlg->FirstWords().GetCount() + dlg->LastWords().GetCount(), 0);
    }

    void busySwitching_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("busyStatus");
        QTest::newRow("Process") << kIdProcess << "Processing data... Please wait...";
        QTest::newRow("Read from File") << kIdReadFromFile << "Reading file... Please wait...";
    }

    void busySwitching() {
        QFETCH(int, command);
        QFETCH(QString, busyStatus);
        const QString file = m_dataDir->filePath("words.txt");
        WriteFile(file, "The cat sat. The dog ran");
        m_files.answer = file;
        auto dlg = Start();
        Type(*dlg, "The cat sat. The dog ran");
        BusyRecorder recorder(*dlg);
        Click(*dlg, command);

        // Disabled in order, the busy status painted while disabled, enabled in order.
        const QString busyPaint = "paint " + busyStatus;
        QStringList log = recorder.log;
        log.removeIf(
            [&](const QString& line) { return line.startsWith("paint ") && line != busyPaint; });
        QVERIFY2(log.contains(busyPaint), qPrintable(recorder.log.join(", ")));
        QCOMPARE(log.indexOf(busyPaint), 11);
        log.removeAll(busyPaint);
        QCOMPARE(log, SwitchLog('-') + SwitchLog('+'));
        QCOMPARE(StatusText(*dlg), "Done.");
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
    }

    void fieldKeepsTheBytesAsTyped() {
        auto dlg = Start();
        Type(*dlg, QString::fromUtf8("caf\u00e9\u00a0au lait \u2014 \U0001F99C"));
        Key(Qt::Key_Return);
        QTest::keyClicks(Field(*dlg), "x");
        Key(Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(Field(*dlg), "y");
        QVERIFY(dlg->isVisible());
        QCOMPARE(InputBytes(*dlg), QByteArray("caf\xc3\xa9\xc2\xa0"
                                              "au lait \xe2\x80\x94 \xf0\x9f\xa6\x9c\nx\ny"));
        // Both kinds of Enter show as a line break: "x" and "y" each start a line of their own.
        const auto at = [&](QChar c) {
            QTextCursor cursor(Field(*dlg)->document());
            cursor.setPosition(static_cast<int>(FieldText(*dlg).indexOf(c)));
            return Field(*dlg)->cursorRect(cursor);
        };
        QCOMPARE(at(u'x').left(), at(u'c').left());
        QCOMPARE(at(u'y').left(), at(u'c').left());
        QVERIFY(at(u'c').top() < at(u'x').top() && at(u'x').top() < at(u'y').top());

        // Pasted text arrives the same way; a CR LF pair is one line break.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(" a\u00a0b\r\nc"));
        Key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(InputBytes(*dlg).endsWith("\ny a\xc2\xa0"
                                          "b\nc"));
    }

    void pasteKeepsTheBytes_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QByteArray>("bytes");
        // Only a paragraph break becomes "\n"; a line separator stays what it is.
        QTest::newRow("separators") << QString::fromUtf8("a\u2028b\u2029c")
                                    << QByteArray("a\xe2\x80\xa8"
                                                  "b\nc");
        QTest::newRow("no-break space and tab")
            << QString::fromUtf8("a\u00a0\tb \u202f") << QByteArray("a\xc2\xa0\tb \xe2\x80\xaf");
        QTest::newRow("CR LF, lone CR, LF")
            << QString("a\r\nb\rc\nd\r\n") << QByteArray("a\nb\nc\nd\n");
        QTest::newRow("empty lines") << QString("\n\n x\n\n") << QByteArray("\n\n x\n\n");
        QTest::newRow("beyond the basic plane") << QString::fromUtf8("\U0001F99C\u00e9\U00010348")
                                                << QByteArray("\xf0\x9f\xa6\x9c\xc3\xa9"
                                                              "\xf0\x90\x8d\x88");
        // What the UTF-8 conversion makes of a surrogate with no partner, at a line end too.
        QTest::newRow("unpaired surrogates")
            << QString(QChar(0xd83e)) + "x" + QChar(0xdc9c) + QChar(0xd83e) + "\n" + QChar(0xd83e)
            << QByteArray("?x??\n?");
    }

    void pasteKeepsTheBytes() {
        QFETCH(QString, pasted);
        QFETCH(QByteArray, bytes);
        auto dlg = Start();
        // Typed text, its last character selected: the paste replaces it.
        Type(*dlg, "ab");
        Key(Qt::Key_Left, Qt::ShiftModifier);
        QGuiApplication::clipboard()->setText(pasted);
        Key(Qt::Key_V, Qt::ControlModifier);
        for (int read = 0; read < 2; ++read)
            QCOMPARE(InputBytes(*dlg), "a" + bytes);
        // Written back as read, the field is unchanged.
        dlg->WriteControls();
        QCOMPARE(InputBytes(*dlg), "a" + bytes);

        Click(*dlg, kIdProcess);
        QCOMPARE(FieldText(*dlg), "");
        dlg->ReadControls();
        QVERIFY(dlg->Input().empty());
    }

    void pasteThenTypeAndUndo() {
        auto dlg = Start();
        Type(*dlg, "ab");
        QCOMPARE(InputBytes(*dlg), "ab");
        QGuiApplication::clipboard()->setText(QString::fromUtf8("x\u00a0\r\ny"));
        Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Type(*dlg, "z");
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\nyz");
        // Each read follows the field through undo and redo; the paste is one step.
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "ab");
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Key(Qt::Key_End, Qt::ControlModifier);
        Key(Qt::Key_Return);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny\n");
    }

    // Every way text comes in: how it reads, how Enter after it reads, and undo and redo.
    void lineBreaksEveryWayIn_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // More lines than a block holds, every kind of line break, separators among them.
        QString many;
        QByteArray manyBytes;
        const QStringList breaks = {"\n", "\r\n", "\r", QString(QChar::ParagraphSeparator)};
        for (int i = 0; i < 300; ++i) {
            const QByteArray line = "line " + QByteArray::number(i);
            many += QString::fromLatin1(line) + (i % 7 == 3 ? QChar::LineSeparator : QChar(u'.')) +
                    breaks[i % breaks.size()];
            manyBytes += line + (i % 7 == 3 ? "\xe2\x80\xa8" : ".") + "\n";
        }
        QTest::newRow("pasted separator, Enter after it")
            << int(Way::Paste) << QString::fromUtf8("a\u2028") << QByteArray("a\xe2\x80\xa8");
        QTest::newRow("pasted frame marks")
            << int(Way::Paste) << QString::fromUtf8("a\ufdd0b\ufdd1") << QByteArray("a\nb\n");
        QTest::newRow("pasted, many lines") << int(Way::Paste) << many << manyBytes;
        QTest::newRow("typed separator")
            << int(Way::Key) << QString::fromUtf8("\u2028") << QByteArray("\xe2\x80\xa8");
        QTest::newRow("key text with line breaks")
            << int(Way::Key) << QString::fromUtf8("p\r\nq\u2028r\u2029")
            << QByteArray("p\nq\xe2\x80\xa8r\n");
        QTest::newRow("input method commit")
            << int(Way::Commit) << QString::fromUtf8("a\u2028b\rc\u00a0")
            << QByteArray("a\xe2\x80\xa8"
                          "b\nc\xc2\xa0");
        QTest::newRow("set, many lines") << int(Way::Set) << many << manyBytes;
    }

    void lineBreaksEveryWayIn() {
        QFETCH(int, way);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        Type(*dlg, "ab");
        switch (Way(way)) {
        case Way::Paste:
            QGuiApplication::clipboard()->setText(text);
            Key(Qt::Key_V, Qt::ControlModifier);
            break;
        case Way::Key:
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
            break;
        case Way::Commit: {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(field, &commit);
            break;
        }
        case Way::Set:
            field->SetUtf8Text(bytes.toStdString());
            field->moveCursor(QTextCursor::End);
            break;
        }
        // Setting replaces the text, and its undo history with it.
        const QByteArray before = Way(way) == Way::Set ? QByteArray() : QByteArray("ab");
        QCOMPARE(InputBytes(*dlg), before + bytes);
        Key(Qt::Key_Return);
        Type(*dlg, "z");
        QCOMPARE(InputBytes(*dlg), before + bytes + "\nz");

        // The typing, the Enter, then what came in, each one step.
        for (int step = 0; step < 3; ++step)
            Key(Qt::Key_Z, Qt::ControlModifier);
        if (Way(way) == Way::Set) {
            QCOMPARE(InputBytes(*dlg), bytes);
            QVERIFY(!field->document()->isUndoAvailable());
        } else {
            QCOMPARE(InputBytes(*dlg), "ab");
            Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(InputBytes(*dlg), "ab" + bytes);
        }
    }

    // The clipboard gets the selection as the field would hand it over.
    void copyKeepsTheCharacters_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a line break and a separator") << 2 << 9 << false;
        QTest::newRow("cut across many lines") << 10 << 700 << true;
        QTest::newRow("everything") << 0 << -1 << false;
    }

    void copyKeepsTheCharacters() {
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(bool, cut);
        QString text = QString::fromUtf8("one\ntwo\u2028three\u00a0four\n");
        for (int i = 0; i < 100; ++i)
            text += "line " + QString::number(i) + "\n";
        if (length < 0)
            length = static_cast<int>(text.size());
        const QString selected = text.mid(start, length);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        field->setTextCursor(cursor);
        Key(cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        // Pasted back where it came from, or after the rest, nothing is lost.
        QString expected = text;
        if (cut) {
            QCOMPARE(QString::fromUtf8(field->Utf8Text()), QString(text).remove(start, length));
        } else {
            Key(Qt::Key_End, Qt::ControlModifier);
            expected += selected;
        }
        Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), expected);
    }

    // As when every line was a block of its own: the line, with its line break.
    void tripleClickSelectsTheLine_data() {
        QTest::addColumn<int>("line");
        // Where the mouse goes while the button is down, in lines from where it was pressed.
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<QString>("selected");
        QTest::newRow("first") << 0 << QList<double>{} << "line 0\n";
        QTest::newRow("within a block, shaky") << 5 << QList<double>{0.1} << "line 5\n";
        QTest::newRow("away and back") << 5 << QList<double>{2, 0} << "line 5\n";
        QTest::newRow("before a block break") << 15 << QList<double>{} << "line 15\n";
        QTest::newRow("after a block break, shaky") << 16 << QList<double>{0.1} << "line 16\n";
        QTest::newRow("last, no line break") << 39 << QList<double>{} << "line 39";
        // Dragged on, it grows by lines.
        QTest::newRow("dragged down") << 5 << QList<double>{2} << "line 5\nline 6\nline 7\n";
        QTest::newRow("dragged up over a block break")
            << 39 << QList<double>{-8}
            << "line 31\nline 32\nline 33\nline 34\nline 35\nline 36\n"
               "line 37\nline 38\nline 39";
    }

    void tripleClickSelectsTheLine() {
        QFETCH(int, line);
        QFETCH(QList<double>, moves);
        QFETCH(QString, selected);
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << "line " + QString::number(i);
        const QString text = lines.join('\n');
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(static_cast<int>(text.indexOf(lines[line])) + 2);
        field->setTextCursor(cursor);
        const QPoint at = field->cursorRect().center();
        QTest::mouseDClick(field->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(field->viewport(), Qt::LeftButton, {}, at);
        for (const double move : moves) {
            const int down = static_cast<int>(move * field->fontMetrics().lineSpacing());
            QTest::mouseMove(field->viewport(), at + QPoint(1, down));
        }
        QTest::mouseRelease(field->viewport(), Qt::LeftButton, {}, at);
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    }

    void clearShowsTheStoredStyle_data() {
        QTest::addColumn<bool>("readParagraphFirst");
        QTest::addColumn<int>("checkedAfterClear");
        QTest::newRow("stored Statement from start-up") << false << kIdStatement;
        QTest::newRow("stored Paragraph from the last read") << true << kIdParagraph;
    }

    void clearShowsTheStoredStyle() {
        QFETCH(bool, readParagraphFirst);
        QFETCH(int, checkedAfterClear);
        auto dlg = Start();
        if (readParagraphFirst) {
            Click(*dlg, kIdParagraph);
            Click(*dlg, kIdProcess); // reads the controls, finds nothing to learn
            Click(*dlg, kIdStatement);
        } else {
            Click(*dlg, kIdParagraph);
        }
        Type(*dlg, "some words");
        Click(*dlg, kIdClear);
        QCOMPARE(FieldText(*dlg), "");
        QVERIFY(Radio(*dlg, checkedAfterClear)->isChecked());
        QCOMPARE(Radio(*dlg, kIdStatement)->isChecked() + Radio(*dlg, kIdParagraph)->isChecked(),
                 1);
    }

    void generateWithoutMiddleWords() {
        auto dlg = Start();
        Type(*dlg, "Hello. World");
        Click(*dlg, kIdProcess);
        QCOMPARE(dlg->MidWords().GetCount(), 0);
        QVERIFY(dlg->FirstWords().GetCount() > 0 && dlg->LastWords().GetCount() > 0);
        Click(*dlg, kIdParagraph);
        Type(*dlg, "typed");
        Click(*dlg, kIdGenerateNew);
        QCOMPARE(FieldText(*dlg), "No available data!!");
        QCOMPARE(StatusText(*dlg), "Done.");
        // Written without reading first: the choice made since is undone.
        QVERIFY(Radio(*dlg, kIdStatement)->isChecked());
    }

    void generateReplacesTheField_data() {
        QTest::addColumn<int>("radio");
        QTest::addColumn<int>("style");
        QTest::newRow("Statement") << kIdStatement << kStyleStatement;
        QTest::newRow("Paragraph") << kIdParagraph << kStyleParagraph;
    }

    void generateReplacesTheField() {
        QFETCH(int, radio);
        QFETCH(int, style);
        const char* const text = "The cat sat on the mat. The dog ran to the cat. A bird sang";
        CWordTable first, mid, last;
        LearnText(text, first, mid, last);
        CRandomSource random(kSeed);
        const QString expected1 =
            QString::fromStdString(GenerateText(style, first, mid, last, random));
        const QString expected2 =
            QString::fromStdString(GenerateText(style, first, mid, last, random));

        auto dlg = Start();
        Type(*dlg, text);
        Click(*dlg, kIdProcess);
        Click(*dlg, radio);
        Type(*dlg, "typed over");
        Click(*dlg, kIdGenerateNew);
        QCOMPARE(FieldText(*dlg), expected1);
        // One random source, seeded once: the next text goes on from the same sequence.
        Click(*dlg, kIdGenerateNew);
        QCOMPARE(FieldText(*dlg), expected2);
        QCOMPARE(StatusText(*dlg), "Done.");
    }

    void readFromFile_data() {
        QTest::addColumn<QString>("path");       // relative to the data folder, or absolute
        QTest::addColumn<QByteArray>("content"); // "<none>": not written by the test
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("midWords");
        QTest::addColumn<QStringList>("lastWords");

        QTest::newRow("empty file")
            << "empty.txt" << QByteArray() << true << QStringList{} << QStringList{};
        QTest::newRow("last byte a letter")
            << "cat.txt" << QByteArray("The cat sat. The dog ran") << true << kCatMid << kCatLast;
        QTest::newRow("CR LF line ends") << "crlf.txt" << QByteArray("The cat\r\nsat") << true
                                         << QStringList{} << QStringList{"sat:"};
        QTest::newRow("0x1A ends the text")
            << "eof.txt" << QByteArray("The cat sat\x1a. The dog ran") << true
            << QStringList{"cat: sat"} << QStringList{"sat:"};
        QTest::newRow("NUL and invalid UTF-8 reach the learner")
            << "binary.txt" << QByteArray("the bird\0 \xff sang", 16) << true << QStringList{}
            << QStringList{"sang:"};
        QTest::newRow("missing name") << "no such file.txt" << QByteArray("<none>") << false
                                      << QStringList{} << QStringList{};
        QTest::newRow("directory")
            << "." << QByteArray("<none>") << false << QStringList{} << QStringList{};
        QTest::newRow("device") << "/dev/null" << QByteArray("<none>") << false << QStringList{}
                                << QStringList{};
    }

    void readFromFile() {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        QFETCH(QStringList, midWords);
        QFETCH(QStringList, lastWords);
        const QString fullPath =
            QDir::isAbsolutePath(path) ? path : QDir(m_dataDir->path()).absoluteFilePath(path);
        if (content != "<none>")
            WriteFile(fullPath, content);
        m_files.answer = fullPath;
        auto dlg = Start();
        m_boxes.shown.clear();
        Click(*dlg, kIdParagraph);
        Type(*dlg, "typed words here");
        Click(*dlg, kIdReadFromFile);

        QCOMPARE(m_files.calls, 1);
        QCOMPARE(m_boxes.shown.size(), std::size_t{1});
        const ShownMessage& message = m_boxes.shown[0];
        if (opens) {
            QCOMPARE(message.text, fullPath);
            QCOMPARE(message.caption, "File opened");
            QCOMPARE(message.icon, MessageIcon::None);
            QCOMPARE(FieldText(*dlg), "");
            QCOMPARE(StatusText(*dlg), "Done.");
            QVERIFY(Radio(*dlg, kIdStatement)->isChecked());
        } else {
            QCOMPARE(message.text, "Error opening file.");
            QCOMPARE(message.caption, "File Error");
            QCOMPARE(message.icon, MessageIcon::Error);
            QCOMPARE(FieldText(*dlg), "typed words here");
            QCOMPARE(StatusText(*dlg), "N/A");
            QVERIFY(Radio(*dlg, kIdParagraph)->isChecked());
        }
        QCOMPARE(message.buttons, MessageButtons::Ok);
        QCOMPARE(Dump(dlg->MidWords()), midWords);
        QCOMPARE(Dump(dlg->LastWords()), lastWords);
        QVERIFY(AllCommandControlsEnabled(*dlg));
    }

    void readFromFileCancelled() {
        auto dlg = Start();
        m_boxes.shown.clear();
        Type(*dlg, "kept");
        Click(*dlg, kIdReadFromFile);
        QCOMPARE(m_files.calls, 1);
        QVERIFY(m_boxes.shown.empty());
        QCOMPARE(FieldText(*dlg), "kept");
        QCOMPARE(StatusText(*dlg), "N/A");
    }

    void readFromFileFailingMidway() {
        // Opens as a regular file, and the first read fails.
        if (!QFile("/proc/self/mem").open(QIODevice::ReadOnly))
            QSKIP("/proc/self/mem cannot be opened here");
        m_files.answer = QStringLiteral("/proc/self/mem");
        auto dlg = Start();
        m_boxes.shown.clear();
        Click(*dlg, kIdReadFromFile);
        QCOMPARE(m_boxes.Texts(), (QStringList{"/proc/self/mem", "Error reading file."}));
        QCOMPARE(m_boxes.shown[1].icon, MessageIcon::Error);
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(dlg->FirstWords().GetCount() + dlg->MidWords().GetCount() +
                     dlg->LastWords().GetCount(),
                 0);
        QVERIFY(AllCommandControlsEnabled(*dlg));
    }

    void outOfMemoryChangesNothing_data() {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<bool>("learnedBefore"); // the merge path, not the swap into nothing
        QTest::newRow("Process, empty memory") << false << false;
        QTest::newRow("Process, learned memory") << false << true;
        QTest::newRow("Read from File, empty memory") << true << false;
        QTest::newRow("Read from File, learned memory") << true << true;
    }

    // The address space is limited once the command has read the field and shows that it is
    // busy, and freed again when it shows its message: the tables that the text needs do not
    // fit, since every word of it is new.
    void outOfMemoryChangesNothing() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer maps far more address space than any limit leaves");
#endif
        QFETCH(bool, fromFile);
        QFETCH(bool, learnedBefore);
        // The limit leaves room for nothing new.
        TakeBigBlocksFromTheSystem();
        QByteArray text;
        constexpr qsizetype kTextBytes = 2 << 20;
        text.reserve(kTextBytes + 6);
        for (unsigned n = 0; text.size() < kTextBytes; ++n) {
            for (unsigned digits = n, i = 0; i < 5; ++i, digits /= 26)
                text.append(static_cast<char>('a' + digits % 26));
            text.append(' ');
        }
        const QString textPath = QDir(m_dataDir->path()).absoluteFilePath("big.txt");
        WriteFile(textPath, text);
        m_files.answer = textPath;
        auto dlg = Start();
        if (learnedBefore)
            LearnCatText(*dlg);
        const QStringList first = Dump(dlg->FirstWords());
        const QStringList mid = Dump(dlg->MidWords());
        const QStringList last = Dump(dlg->LastWords());
        const QString status = StatusText(*dlg);
        if (!fromFile)
            Field(*dlg)->setPlainText(QString::fromLatin1(text));
        m_boxes.shown.clear();

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        AddressSpaceLimiter limiter(*dlg->GetDlgItem(kIdStatus), 2 << 20);
        m_boxes.onShow = [&] { QCOMPARE(setrlimit(RLIMIT_AS, &old), 0); };
        Click(*dlg, fromFile ? kIdReadFromFile : kIdProcess);
        m_boxes.onShow = nullptr;
        QVERIFY(limiter.limited);

        const QString expected = fromFile ? "Not enough memory to learn this file."
                                          : "Not enough memory to learn this text.";
        QCOMPARE(m_boxes.Texts().last(), expected);
        QCOMPARE(m_boxes.shown.back().caption, "File Error");
        QCOMPARE(m_boxes.shown.back().icon, MessageIcon::Error);
        QCOMPARE(Dump(dlg->FirstWords()), first);
        QCOMPARE(Dump(dlg->MidWords()), mid);
        QCOMPARE(Dump(dlg->LastWords()), last);
        QCOMPARE(StatusText(*dlg), status);
        QCOMPARE(FieldText(*dlg).size(), fromFile ? 0 : text.size());
        QVERIFY(AllCommandControlsEnabled(*dlg));
        // The work goes on: the same text learns once there is room.
        if (!fromFile) {
            Click(*dlg, kIdProcess);
            QCOMPARE(StatusText(*dlg), "Done.");
            QCOMPARE(dlg->MidWords().GetCount(), mid.size() + kTextBytes / 6 - 1);
        }
    }

    // A memory file whose tables need far more than the address space leaves: start-up says
    // so and starts empty, the dialog works on under the limit, and its first save keeps the
    // old file. Each entry has 13 followers, so 40 bytes of the file take some 450 in tables.
    void startUpOutOfMemoryKeepsTheFile() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer maps far more address space than any limit leaves");
#endif
        // Qt's painting converts images in a pool of threads, whose stacks and heaps take some
        // 360 MB of address space: a big conversion starts all of them first, so that the room
        // left is for the tables alone.
        static_cast<void>(QImage(2048, 2048, QImage::Format_ARGB32)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QByteArray old = "MIDWORDS\n";
        for (int i = 0; old.size() < (8 << 20); ++i)
            old +=
                "w" + QByteArray::number(i) + "\n---\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\n---\n";
        WriteFile(m_memoryPath, old);
        TakeBigBlocksFromTheSystem();
        CAddressSpaceLimit limit(32 << 20);
        QVERIFY(limit.limited);
        auto dlg = Start();

        QCOMPARE(m_boxes.Texts(), QStringList{"Not enough memory to read the memory file. It will "
                                              "be kept, and a new one started."});
        QCOMPARE(m_boxes.shown[0].caption, "File Error");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Error);
        QCOMPARE(m_boxes.shown[0].buttons, MessageButtons::Ok);
        QVERIFY2(!m_boxes.shown[0].ownerVisible, "shown before the dialog became visible");
        QCOMPARE(dlg->FirstWords().GetCount() + dlg->MidWords().GetCount() +
                     dlg->LastWords().GetCount(),
                 0);
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));

        LearnCatText(*dlg);
        QCOMPARE(StatusText(*dlg), "Done.");
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
        Click(*dlg, kIdGenerateNew);
        QVERIFY2(FieldText(*dlg).startsWith("The "), qPrintable(FieldText(*dlg)));
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk.\nThe old file was "
                                              "kept as parrotix.dat.bak."});
        QCOMPARE(m_boxes.shown[0].caption, "Operation successful");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::None);
        QVERIFY(dlg->isVisible());
        limit.Lift();

        QVERIFY(ReadAll(m_memoryPath + ".bak") == old);
        QCOMPARE(ReadAll(m_memoryPath), QByteArray::fromStdString(test::kWorkedExample));
    }

    void exitWithoutSave_data() {
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel keeps everything") << MessageAnswer::Cancel << false;
        QTest::newRow("OK closes without saving") << MessageAnswer::Ok << true;
    }

    void exitWithoutSave() {
        QFETCH(MessageAnswer, answer);
        QFETCH(bool, closes);
        const QByteArray old = "FIRSTWORDS\nOld\n---\n---\nMIDWORDS\nLASTWORDS\n";
        WriteFile(m_memoryPath, old);
        auto dlg = Start();
        LearnCatText(*dlg);
        Type(*dlg, "half typed");
        m_boxes.answers = {answer};
        Click(*dlg, kIdExitWithoutSave);
        const ShownMessage& question = m_boxes.shown.back();
        QCOMPARE(question.text, "New data will not be written!  Continue?");
        QCOMPARE(question.caption, "Confirm");
        QCOMPARE(question.buttons, MessageButtons::OkCancel);
        QCOMPARE(question.icon, MessageIcon::Question);
        QCOMPARE(dlg->isVisible(), !closes);
        if (closes)
            QCOMPARE(dlg->result(), QDialog::Accepted);
        QCOMPARE(ReadAll(m_memoryPath), old);
        QCOMPARE(FieldText(*dlg), "half typed");
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
    }

    void clearMemory_data() {
        QTest::addColumn<MessageAnswer>("answer");
        QTest::newRow("Yes") << MessageAnswer::Yes;
        QTest::newRow("No") << MessageAnswer::No;
    }

    void clearMemory() {
        QFETCH(MessageAnswer, answer);
        const QByteArray old = "FIRSTWORDS\nOld\n---\nwords\n---\nMIDWORDS\nLASTWORDS\n";
        WriteFile(m_memoryPath, old);
        auto dlg = Start();
        LearnCatText(*dlg);
        Type(*dlg, "typed");
        m_boxes.answers = {answer};
        Click(*dlg, kIdClearMemory);
        QCOMPARE(m_boxes.shown[0].text, "Clear all memory?  Are you sure?");
        QCOMPARE(m_boxes.shown[0].caption, "Confirm memory wipe");
        QCOMPARE(m_boxes.shown[0].buttons, MessageButtons::YesNo);
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Question);
        if (answer == MessageAnswer::Yes) {
            QCOMPARE(m_boxes.shown.size(), std::size_t{2});
            QCOMPARE(m_boxes.shown[1].text,
                     "All data cleared.  The data file will not be affected until saved again.");
            QCOMPARE(m_boxes.shown[1].caption, "Memory wiped.");
            QCOMPARE(m_boxes.shown[1].icon, MessageIcon::None);
            QCOMPARE(dlg->FirstWords().GetCount() + dlg->MidWords().GetCount() +
                         dlg->LastWords().GetCount(),
                     0);
        } else {
            QCOMPARE(m_boxes.shown.size(), std::size_t{1});
            QCOMPARE(Dump(dlg->FirstWords()), QStringList{"Old: words"} + kCatFirst);
        }
        QCOMPARE(FieldText(*dlg), "typed");
        QCOMPARE(StatusText(*dlg), "Done.");

        // Leaving without saving keeps the file as it was.
        m_boxes.answers = {MessageAnswer::Ok};
        Click(*dlg, kIdExitWithoutSave);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(ReadAll(m_memoryPath), old);
    }

    void saveNowRoundTrip() {
        auto dlg = Start();
        LearnCatText(*dlg);
        Type(*dlg, "Birds sing. Dogs bark loudly");
        Click(*dlg, kIdProcess);
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QCOMPARE(m_boxes.shown[0].caption, "Operation successful");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::None);
        QVERIFY(dlg->isVisible());
        const QStringList first = Dump(dlg->FirstWords());
        const QStringList mid = Dump(dlg->MidWords());
        const QStringList last = Dump(dlg->LastWords());
        dlg.reset();

        m_boxes.shown.clear();
        auto again = Start();
        QVERIFY(m_boxes.shown.empty());
        QCOMPARE(Dump(again->FirstWords()), first);
        QCOMPARE(Dump(again->MidWords()), mid);
        QCOMPARE(Dump(again->LastWords()), last);
        // Just loaded: nothing unsaved, so Escape closes without a question.
        Key(Qt::Key_Escape);
        QVERIFY(!again->isVisible());
    }

    void saveAndExit_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Save and Exit button") << "button";
        QTest::newRow("menu item") << "menu";
        QTest::newRow("Enter on a radio button") << "enter on radio";
        QTest::newRow("Alt+X mnemonic") << "mnemonic";
    }

    void saveAndExit() {
        QFETCH(QString, how);
        auto dlg = Start();
        LearnCatText(*dlg);
        m_boxes.shown.clear();
        if (how == "button") {
            Click(*dlg, kIdSaveAndExit);
        } else if (how == "menu") {
            dlg->GetMenuItem(kIdSaveAndExit)->trigger();
        } else if (how == "enter on radio") {
            Click(*dlg, kIdParagraph);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdParagraph));
            Key(Qt::Key_Return);
        } else {
            Key(Qt::Key_X, Qt::AltModifier);
        }
        QTRY_VERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), QDialog::Accepted);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QVERIFY(
            ReadAll(m_memoryPath).startsWith("FIRSTWORDS\nThe\n---\ncat\ndog\n---\nMIDWORDS\n"));
    }

    void failedSaveKeepsTheDialogOpen_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("fault");
        for (const auto& [name, command] :
             {std::pair{"Save now", kIdSaveNow}, std::pair{"Save and Exit", kIdSaveAndExit},
              std::pair{"OK command", kIdOk}}) {
            QTest::addRow("%s, memory file is a folder", name) << command << "folder";
            QTest::addRow("%s, locked by another program", name) << command << "locked";
            QTest::addRow("%s, write fails after opening", name) << command << "file size limit";
        }
    }

    void failedSaveKeepsTheDialogOpen() {
        QFETCH(int, command);
        QFETCH(QString, fault);
        const QByteArray old = "FIRSTWORDS\nOld\n---\n---\nMIDWORDS\nLASTWORDS\n";
        auto dlg = Start(50);
        Type(*dlg, QString("The cat sat. The dog ran. ").repeated(8) + "Words enough to make the "
                                                                       "memory file longer than "
                                                                       "the limit allows, with "
                                                                       "many different followers");
        Click(*dlg, kIdProcess);
        m_boxes.shown.clear();
        const QStringList learned = Dump(dlg->MidWords());

        std::unique_ptr<CMemoryLock> otherProgram;
        rlimit oldLimit{};
        if (fault == "folder") {
            QVERIFY(QDir().mkpath(m_memoryPath));
        } else if (fault == "locked") {
            WriteFile(m_memoryPath, old);
            otherProgram = std::make_unique<CMemoryLock>(m_memoryPath);
            QVERIFY(otherProgram->Lock(0));
        } else {
            WriteFile(m_memoryPath, old);
            std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
            rlimit small = oldLimit;
            small.rlim_cur = 256;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        if (command == kIdOk) {
            Click(*dlg, kIdStatement);
            Key(Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            Click(*dlg, command);
        }
        if (fault == "file size limit")
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &oldLimit), 0);

        QCOMPARE(m_boxes.Texts(), QStringList{"Unable to write to file!"});
        QCOMPARE(m_boxes.shown[0].caption, "File Open Error");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Error);
        QVERIFY(dlg->isVisible());
        QCOMPARE(Dump(dlg->MidWords()), learned);
        if (fault == "folder")
            QVERIFY(QFileInfo(m_memoryPath).isDir());
        else
            QCOMPARE(ReadAll(m_memoryPath), old);
        // Still unsaved: closing asks first.
        m_boxes.answers = {MessageAnswer::Cancel};
        Key(Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
    }

    void cancelClosing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<bool>("closes");
        for (const char* how : {"Escape", "close box"}) {
            QTest::addRow("%s, nothing unsaved", how) << how << false << MessageAnswer::Ok << true;
            QTest::addRow("%s, unsaved, OK", how) << how << true << MessageAnswer::Ok << true;
            QTest::addRow("%s, unsaved, Cancel", how)
                << how << true << MessageAnswer::Cancel << false;
        }
    }

    void cancelClosing() {
        QFETCH(QString, how);
        QFETCH(bool, unsaved);
        QFETCH(MessageAnswer, answer);
        QFETCH(bool, closes);
        auto dlg = Start();
        if (unsaved)
            LearnCatText(*dlg);
        Type(*dlg, "typed, not learned");
        m_boxes.shown.clear();
        if (unsaved)
            m_boxes.answers = {answer};
        if (how == "Escape")
            Key(Qt::Key_Escape);
        else
            dlg->close();
        if (unsaved) {
            QCOMPARE(m_boxes.Texts(), QStringList{"New data will not be written!  Continue?"});
            QCOMPARE(m_boxes.shown[0].caption, "Confirm");
            QCOMPARE(m_boxes.shown[0].buttons, MessageButtons::OkCancel);
            QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Question);
        } else {
            QVERIFY(m_boxes.shown.empty());
        }
        QCOMPARE(dlg->isVisible(), !closes);
        if (closes)
            QCOMPARE(dlg->result(), QDialog::Rejected);
        QVERIFY(!QFile::exists(m_memoryPath));
    }

    void keyboard() {
        auto dlg = Start();
        // No push button is the default one, so Enter on one presses only that one.
        for (QPushButton* button : dlg->findChildren<QPushButton*>())
            QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));

        // Tab goes round the table's tab stops, never typing a tab and never reaching the
        // radio buttons.
        const int order[] = {kIdProcess,     kIdClear,       kIdReadFromFile,
                             kIdGenerateNew, kIdSaveNow,     kIdExitWithoutSave,
                             kIdSaveAndExit, kIdClearMemory, kIdInput};
        for (const int id : order) {
            Key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(id));
        }
        QCOMPARE(FieldText(*dlg), "");

        // Enter on a focused push button presses it and nothing else.
        Type(*dlg, "to be cleared");
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdClear));
        Key(Qt::Key_Return);
        QCOMPARE(FieldText(*dlg), "");
        QVERIFY(dlg->isVisible());

        // The arrow keys move within the radio group and select.
        Click(*dlg, kIdStatement);
        for (const auto& [key, radio] :
             {std::pair{Qt::Key_Down, kIdParagraph}, std::pair{Qt::Key_Down, kIdStatement},
              std::pair{Qt::Key_Left, kIdParagraph}, std::pair{Qt::Key_Right, kIdStatement},
              std::pair{Qt::Key_Up, kIdParagraph}}) {
            Key(key);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(radio));
            QVERIFY(Radio(*dlg, radio)->isChecked());
        }

        // Mnemonics: the label's letter goes to the field, a button's presses it.
        Key(Qt::Key_E, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));
        QTest::keyClicks(Field(*dlg), "abc");
        Key(Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(FieldText(*dlg), "");
        QVERIFY(dlg->isVisible());
    }

    void helpKey() {
        auto dlg = Start();
        m_boxes.shown.clear();
        Key(Qt::Key_F1);
        QCOMPARE(m_boxes.Texts(), QStringList{"No help file is installed."});
        QCOMPARE(m_boxes.shown[0].caption, "Parrotix");
        QVERIFY(dlg->isVisible());
    }

    void menu() {
        auto dlg = Start();
        m_boxes.shown.clear();
        QStringList items;
        for (QAction* top : dlg->GetMenuBar()->actions()) {
            items.append(top->text());
            for (QAction* item : top->menu()->actions())
                items.append("  " + (item->isSeparator() ? QString("-") : item->text()));
        }
        QCOMPARE(items,
                 (QStringList{"&File", "  Save Now", "  Clear Memory", "  -", "  Exit without Save",
                              "  Save and Exit", "&Help", "  About Parrotix"}));
        QCOMPARE(dlg->GetMenuItem(kIdSaveNow)->statusTip(),
                 "Save the current contents of memory to disk.");
        // The menu bar sits above the client area.
        QVERIFY(dlg->GetMenuBar()->geometry().bottom() < dlg->GetClientArea()->geometry().top());

        // Menu items reach the buttons' handlers.
        dlg->GetMenuItem(kIdSaveNow)->trigger();
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        m_boxes.answers = {MessageAnswer::No};
        dlg->GetMenuItem(kIdClearMemory)->trigger();
        QCOMPARE(m_boxes.shown.back().text, "Clear all memory?  Are you sure?");
        m_boxes.answers = {MessageAnswer::Cancel};
        dlg->GetMenuItem(kIdExitWithoutSave)->trigger();
        QCOMPARE(m_boxes.shown.back().text, "New data will not be written!  Continue?");
        QVERIFY(dlg->isVisible());
    }

    void screenshot() {
        auto dlg = Start();
        Type(*dlg, "The cat sat on the mat.\nThe dog ran after the cat, and the cat ran up a "
                   "tree where a bird sang a song that nobody had heard before.");
        Click(*dlg, kIdParagraph);
        const QString path = QStringLiteral(PARROTIX_SCREENSHOT_DIR "/parrotix-dialog.png");
        QVERIFY(dlg->grab().save(path));
    }
};

QTEST_MAIN(ParrotixDlgTest)
#include "parrotix_dlg_test.moc"
