// The main dialog, driven as a user would: keys and clicks in, what the controls, the message
// boxes and the memory file show out.
#include "dialog_fixture.h"
#include "file_changes.h"
#include "fixtures.h"
#include "unprivileged.h"

#include "generator.h"
#include "input_field.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parrotix;

// Lets the data tables carry a MessageAnswer in a column and QFETCH take it out again. The macro
// must stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(MessageAnswer)

namespace {

// Fixed, so that a test can run GenerateText itself with a CRandomSource of the same seed and know
// beforehand what the dialog will write.
constexpr std::uint32_t kSeed = 20240601;

// What Dump gives once "The cat sat. The dog ran" is learned, one "entry: followers" line per
// entry in the order learned. "The" opens both sentences, so it has two followers; "sat" and "ran"
// end theirs and have none.
const QStringList kCatFirst = {"The: cat dog"};
const QStringList kCatMid = {"cat: sat", "dog: ran"};
const QStringList kCatLast = {"sat:", "ran:"};

// Records, in order, every enabling and disabling of the command controls and every paint of
// the status line with the text it showed.
class BusyRecorder : public QObject {
public:
    // One filter object sits on every command control and on the status line. Create it only when
    // the dialog has started and its text is typed, so that the log holds nothing but the command
    // under test. The dialog is kept by reference and must outlive the events recorded.
    explicit BusyRecorder(CParrotixDlg& dlg) : m_dlg(dlg) {
        for (const int id : kCommandControls)
            dlg.GetDlgItem(id)->installEventFilter(this);
        dlg.GetDlgItem(kIdStatus)->installEventFilter(this);
    }
    // Entries are the control's id with "-" for disabled or "+" for enabled, and "paint " followed
    // by the status text.
    QStringList log;

protected:
    // Returns false on every path: the filter only watches, and the event goes on to its widget.
    // The cast holds because the constructor installs the filter on widgets alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_dlg.GetDlgItem(kIdStatus)) {
            if (event->type() == QEvent::Paint)
                log.append("paint " + static_cast<QLabel*>(widget)->text());
            return false;
        }
        // Qt sends EnabledChange after the state has changed, so isEnabled() below already gives
        // the new state.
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
    // The first field of statm is the total mapped size in pages. With 4096-byte pages, 50000
    // there means 204,800,000 bytes. value(0) gives an empty array, and so 0, if there is no such
    // field.
    const QList<QByteArray> fields = status.readAll().split(' ');
    return static_cast<std::size_t>(fields.value(0).toULongLong()) *
           static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The address space limited to what is in use and room more; false if it could not be.
bool LimitAddressSpace(std::size_t room) {
    // Only the soft limit is changed. The hard limit stays as read, so the process may raise the
    // soft one again without privileges once the test is done.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    // The limit counts mapped address space, not memory touched. What is mapped already stays
    // usable; only new mappings beyond room fail.
    limit.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + room);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Limits the address space to what is in use and a little more on the first event that when
// picks out.
class AddressSpaceLimiter : public QObject {
public:
    // When the status line is first painted with a busy text, that is once a command has read
    // its controls and before its work.
    AddressSpaceLimiter(QLabel& status, std::size_t room)
        : AddressSpaceLimiter(status, room, [&status](QEvent* event) {
              // Both busy texts, "Processing data... Please wait..." and "Reading file... Please
              // wait...", end this way, so one condition serves both commands.
              return event->type() == QEvent::Paint && status.text().endsWith("Please wait...");
          }) {}
    // when sees each event of the watched widget before the widget does, so a limit set here
    // already holds while the widget handles that event.
    AddressSpaceLimiter(QWidget& watched, std::size_t room, std::function<bool(QEvent*)> when)
        : m_room(room), m_when(std::move(when)) {
        watched.installEventFilter(this);
    }
    // Stays false if the limit could not be set. The tests check it after the command, since
    // otherwise a run without any limit could be mistaken for a result.
    bool limited = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Works once: after the limit is set, later matching events change nothing. A test can
        // therefore lift the limit and run the same command again unhindered while the filter is
        // still installed.
        if (!limited && m_when(event))
            limited = LimitAddressSpace(m_room);
        return false;
    }

private:
    std::size_t m_room;
    std::function<bool(QEvent*)> m_when;
};

// A thread's heap of its own reserves 64 MiB of address space at once, and a thread that ran
// out of memory under a limit goes on in a heap that another one left (glibc's retry): there
// the limit holds nothing back. The dialog's work threads leave such heaps. The threads share
// one heap, as the program's do when it starts under a limit (SetUpHeaps); set before any
// thread starts.
const int kOneHeapForAllThreads = mallopt(M_ARENA_MAX, 1);

// Memory that the heap kept from earlier cases needs no new address space: big blocks must
// come fresh from the system for a limit to hold them back. Fixed thresholds stop glibc from
// raising them after a big block is freed.
void TakeBigBlocksFromTheSystem() {
    // 64 << 10 is 65,536 bytes: blocks from that size up are mapped one by one and returned to the
    // system when freed, so each new one counts against the limit.
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    mallopt(M_TRIM_THRESHOLD, 64 << 10);
    // Hands back what is free in the heap now, so that earlier cases leave less spare memory for
    // small blocks to come from.
    malloc_trim(0);
}

// LimitAddressSpace for as long as it lives.
class CAddressSpaceLimit {
public:
    explicit CAddressSpaceLimit(std::size_t room) {
        // The old limit is read before the new one is set, and limited becomes true only if both
        // calls worked. Lift() thus never writes back a limit that was not read.
        limited = getrlimit(RLIMIT_AS, &m_old) == 0 && LimitAddressSpace(room);
    }
    // A failing QVERIFY or QCOMPARE returns from the test at once. The destructor then lifts the
    // limit, which would otherwise stay on for all later cases of the process.
    ~CAddressSpaceLimit() { Lift(); }
    // A copy would restore the old limit a second time, perhaps after another limit had been set.
    CAddressSpaceLimit(const CAddressSpaceLimit&) = delete;
    CAddressSpaceLimit& operator=(const CAddressSpaceLimit&) = delete;
    // May be called early, when a test needs memory again for its own checks. The flag is cleared
    // below, so the destructor's call then does nothing.
    void Lift() {
        if (limited)
            setrlimit(RLIMIT_AS, &m_old);
        limited = false;
    }
    bool limited = false;

private:
    rlimit m_old{};
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    // Counts and passes the event on, so the widget still paints.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Text of about size bytes, sentences made of the example's words.
QByteArray LongText(qsizetype size) {
    // The sentences make 64 bytes, so 1 << 20 takes 16,384 copies and 4 << 20 takes 65,536. Few
    // different words occur, so the text takes long to learn while the tables stay small.
    const QByteArray sentence = "The cat sat on the mat. The dog ran after the cat. A bird sang. ";
    QByteArray text;
    // The loop may overshoot size by part of a sentence; the extra room keeps the last append from
    // reallocating.
    text.reserve(size + sentence.size());
    while (text.size() < size)
        text += sentence;
    return text;
}

// QCOMPARE returns only from this helper. A failed chmod is recorded as a failure of the test, but
// the caller carries on with its next line.
void SetMode(const QString& path, mode_t mode) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The bytes of a file that nobody may read or write, as it was left; its owner reads it.
QByteArray ReadClosedFile(const QString& path) {
    // First checks that no permission bit is set, then opens the file to its owner and reads it.
    // The file is left with mode 0400, so a second call on it gives "<not closed>", a text that
    // matches no expected content.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || (st.st_mode & 07777) != 0 ||
        ::chmod(name.constData(), 0400) != 0)
        return "<not closed>";
    return ReadAll(path);
}

// What BusyRecorder logs when all command controls are switched once, in the order of
// kCommandControls.
QStringList SwitchLog(const char sign) {
    QStringList log;
    for (const int id : kCommandControls)
        log.append(QString::number(id) + sign);
    return log;
}

} // namespace

// Qt Test calls each private slot as a test, once for each row of the slot named like it with
// _data. A test sets up the memory file, starts the dialog, acts through clicks and keys, and
// compares the recorded boxes, the controls, the tables and the file. Answers to questions are put
// into m_boxes.answers, and the file to choose into m_files.answer, before the action that needs
// them.
class ParrotixDlgTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    // The seed is fixed, so generated texts can be predicted. The timeout is how long a save waits
    // for the memory file's lock: a test of a failing save passes 50 ms to be quick, and one in
    // which the save must outwait the lock's holder passes 60000.
    std::unique_ptr<CParrotixDlg> Start(int lockTimeoutMs = 5000) {
        DialogServices services = Services([] { return kSeed; });
        services.saveLockTimeoutMs = lockTimeoutMs;
        return StartDialog(services);
    }

    static CInputField* Field(CParrotixDlg& dlg) { return dlg.Controls().input; }
    static QString FieldText(CParrotixDlg& dlg) { return Field(dlg)->toPlainText(); }
    static QString StatusText(CParrotixDlg& dlg) { return dlg.Controls().status->text(); }
    static QRadioButton* Radio(CParrotixDlg& dlg, int id) { return dlg.Control<QRadioButton>(id); }
    // Checked after commands that fail as well as those that succeed, since a path that leaves
    // early could leave the controls disabled.
    static bool AllCommandControlsEnabled(CParrotixDlg& dlg) {
        for (const int id : kCommandControls) {
            if (!dlg.GetDlgItem(id)->isEnabled())
                return false;
        }
        return true;
    }
    // Learns the example text through the field, the way a user would.
    static void LearnCatText(CParrotixDlg& dlg) {
        // Leaves the field empty, the status at "Done." and the dialog with unsaved words, which
        // later steps of several tests count on: closing with Escape then asks first.
        Type(dlg, "The cat sat. The dog ran");
        Click(dlg, kIdProcess);
    }

private slots:
    // Qt Test calls init() before each test and each data row, and cleanup() after it, so no row
    // sees the memory file of the one before.
    void init() { SetUpDataHome(); }

    void cleanup() {
        // Runs after a failed test too; what goes wrong here counts against the row that has just
        // run.
        QCOMPARE(m_boxes.unanswered, QStringList());
        // A modal window left open would block the input of the next test's dialog.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void startUp_data() {
        // The marker is needed because an empty array already means something else here: a file
        // that exists and has no bytes.
        QTest::addColumn<QByteArray>("memoryFile"); // "<none>" for no file
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("firstWords");
        QTest::newRow("no memory file")
            << QByteArray("<none>")
            << QStringList{"Couldn't open memory file. New file will be created."} << QStringList{};
        // An empty file and one that is no memory file both start with empty tables and without a
        // word; only a file that cannot be opened brings a message.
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
            // Start-up messages come while the dialog is still hidden, so the user answers them
            // before seeing the main window.
            QVERIFY2(!m_boxes.shown[0].ownerVisible, "shown before the dialog became visible");
        }
        QCOMPARE(Dump(dlg->FirstWords()), firstWords);
        QCOMPARE(dlg->windowTitle(), "Parrotix v1.0");
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(FieldText(*dlg), "");
        QVERIFY(Radio(*dlg, kIdStatement)->isChecked());
        QVERIFY(!Radio(*dlg, kIdParagraph)->isChecked());
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));
        // Both sizes must be in the icon itself: one for the title bar, one for where the desktop
        // shows a larger picture.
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
        // Qt takes the focus away from a widget that is disabled. This catches a command that
        // switches the controls back on and leaves the focus lost.
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdProcess));
    }

    // The recorder is attached after start-up, so an empty log means that no control was switched
    // and the status line was not even repainted.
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
        // Both commands learn the same sentences, one from the field and one from the file, so
        // both rows can end with the same check of the tables.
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
        // Paints of other texts, such as the last "Done.", come as often as Qt sees fit and are
        // dropped. Only the busy text has a fixed place in the order.
        log.removeIf(
            [&](const QString& line) { return line.startsWith("paint ") && line != busyPaint; });
        QVERIFY2(log.contains(busyPaint), qPrintable(recorder.log.join(", ")));
        // The eleven command controls make entries 0 to 10, so the first busy paint at index 11
        // comes after the last one is disabled and before the first is enabled again.
        QCOMPARE(log.indexOf(busyPaint), 11);
        // The busy text may be painted more than once. With all its paints gone, the switching
        // must be exactly one round off and one round on.
        log.removeAll(busyPaint);
        QCOMPARE(log, SwitchLog('-') + SwitchLog('+'));
        QCOMPARE(StatusText(*dlg), "Done.");
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
    }

    void clearShowsTheStoredStyle_data() {
        // A click on a radio button does not store the style; a command that reads the controls
        // does. Clear writes the stored style back, so the button shown after it may differ from
        // the one clicked last.
        QTest::addColumn<bool>("readParagraphFirst");
        QTest::addColumn<int>("checkedAfterClear");
        QTest::newRow("stored Statement from start-up") << false << kIdStatement;
        QTest::newRow("stored Paragraph from the last read") << true << kIdParagraph;
    }

    void clearShowsTheStoredStyle() {
        QFETCH(bool, readParagraphFirst);
        QFETCH(int, checkedAfterClear);
        auto dlg = Start();
        // With true: Paragraph is clicked and stored by Process, then Statement is clicked, and
        // Clear brings Paragraph back. With false: Paragraph is clicked but not read by any
        // command, and Clear brings back the Statement of start-up.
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
        // The two bools add up to the number of buttons checked: exactly one, neither none nor
        // both.
        QCOMPARE(Radio(*dlg, kIdStatement)->isChecked() + Radio(*dlg, kIdParagraph)->isChecked(),
                 1);
    }

    void generateWithoutMiddleWords() {
        auto dlg = Start();
        // A sentence of one word gives entries to the first and last tables and none to the middle
        // one, which is what this test needs.
        Type(*dlg, "Hello. World");
        Click(*dlg, kIdProcess);
        QCOMPARE(dlg->MidWords().GetCount(), 0);
        QVERIFY(dlg->FirstWords().GetCount() > 0 && dlg->LastWords().GetCount() > 0);
        // Process has stored Statement by now, so this click is a choice that no command has read
        // yet.
        Click(*dlg, kIdParagraph);
        Type(*dlg, "typed");
        Click(*dlg, kIdGenerateNew);
        // The notice goes into the field in place of what was typed, and the command still ends
        // with "Done.".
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
        // The test learns the same text into tables of its own and generates from them with the
        // dialog's seed, so the expected texts come from the same learner and generator without
        // the dialog between.
        CWordTable first, mid, last;
        LearnText(text, first, mid, last);
        CRandomSource random(kSeed);
        // Both texts draw from one random source, so they must be made in this order and in
        // separate statements: the second depends on how many numbers the first used up.
        const QString expected1 =
            QString::fromStdString(GenerateText(style, first, mid, last, random));
        const QString expected2 =
            QString::fromStdString(GenerateText(style, first, mid, last, random));

        auto dlg = Start();
        Type(*dlg, text);
        // Learning must not draw from the dialog's random source, or the first text generated
        // would differ from expected1.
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

    // The tables expected hold only what the file taught. The words typed into the field
    // beforehand must not turn up in any row.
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
        // With a space between them, "cat" and "sat" would give "cat: sat" in the middle table, as
        // in the 0x1A row. With a line end between them they give no middle entry.
        QTest::newRow("CR LF line ends") << "crlf.txt" << QByteArray("The cat\r\nsat") << true
                                         << QStringList{} << QStringList{"sat:"};
        // Nothing after the byte is learned, so "dog: ran" is missing. The full stop that follows
        // is no hex digit, so the escape in the literal ends where it should.
        QTest::newRow("0x1A ends the text")
            << "eof.txt" << QByteArray("The cat sat\x1a. The dog ran") << true
            << QStringList{"cat: sat"} << QStringList{"sat:"};
        // The length is given because a QByteArray made from the literal alone would stop at the
        // NUL, after 8 of the 16 bytes.
        QTest::newRow("NUL and invalid UTF-8 reach the learner")
            << "binary.txt" << QByteArray("the bird\0 \xff sang", 16) << true << QStringList{}
            << QStringList{"sang:"};
        QTest::newRow("missing name") << "no such file.txt" << QByteArray("<none>") << false
                                      << QStringList{} << QStringList{};
        // A folder and a device are refused with the same message as a missing name, although
        // /dev/null can be opened: only regular files are read.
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
        // absoluteFilePath turns "." into the data folder itself, which gives the directory row
        // its path.
        const QString fullPath =
            QDir::isAbsolutePath(path) ? path : QDir(m_dataDir->path()).absoluteFilePath(path);
        if (content != "<none>")
            WriteFile(fullPath, content);
        m_files.answer = fullPath;
        auto dlg = Start();
        // Start-up without a memory file has shown its own message; it is dropped so that only the
        // command's boxes count.
        m_boxes.shown.clear();
        // Paragraph is clicked to tell the two outcomes apart. A file that opens ends with the
        // stored Statement shown again, while a refused one leaves the choice and the typed text
        // as they were.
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
            // A successful read empties the field without learning what was typed there, as the
            // tables below show.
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
        // Holds for the notice of success as well as for the error.
        QCOMPARE(message.buttons, MessageButtons::Ok);
        QCOMPARE(Dump(dlg->MidWords()), midWords);
        QCOMPARE(Dump(dlg->LastWords()), lastWords);
        QVERIFY(AllCommandControlsEnabled(*dlg));
    }

    // No answer is set for the file chooser, which counts as cancelling it: no box, and the field
    // and the status stay as they were.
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
        // The file's name is shown before the first read, so a read that fails comes as a second
        // box.
        QCOMPARE(m_boxes.Texts(), (QStringList{"/proc/self/mem", "Error reading file."}));
        QCOMPARE(m_boxes.shown[1].icon, MessageIcon::Error);
        // The busy text must not stay behind after the failure; the status goes back to what it
        // was.
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(dlg->FirstWords().GetCount() + dlg->MidWords().GetCount() +
                     dlg->LastWords().GetCount(),
                 0);
        QVERIFY(AllCommandControlsEnabled(*dlg));
    }

    void readFromFileChangedMeanwhile_data() {
        // The enum travels as an int, which needs no metatype declaration, and is cast back in the
        // test.
        QTest::addColumn<int>("change");
        for (const test::FileChange change :
             {test::FileChange::CutShort, test::FileChange::RewrittenInPlace,
              test::FileChange::AppendedTo, test::FileChange::ReplacedByRename})
            QTest::newRow(test::FileChangeName(change)) << static_cast<int>(change);
    }

    // Another program changes the file once it is opened, while "File opened" is shown:
    // nothing of it is learned, and the memory file is as it was.
    void readFromFileChangedMeanwhile() {
        QFETCH(int, change);
        const QByteArray memory = QByteArray::fromStdString(test::kWorkedExample);
        // The dialog starts with learned tables, so the checks below show that a refused file
        // leaves existing entries alone, not just that nothing was added to empty ones.
        WriteFile(m_memoryPath, memory);
        const QString path = QDir(m_dataDir->path()).absoluteFilePath("changing.txt");
        WriteFile(path, "A bird sang. A fish swam. A bird flew");
        m_files.answer = path;
        auto dlg = Start();
        m_boxes.shown.clear();
        const QString statusBefore = StatusText(*dlg);
        bool changed = false;
        // Runs as each box is shown. The box whose text is the path is the moment between opening
        // and reading, so the change lands there and is made once.
        m_boxes.onShow = [&] {
            if (!changed && m_boxes.shown.back().text == path)
                changed =
                    test::ChangeFile(path.toStdString(), static_cast<test::FileChange>(change));
        };
        Click(*dlg, kIdReadFromFile);
        // If the change had not been made, the read could succeed and the checks below would fail
        // for a misleading reason.
        QVERIFY(changed);
        QCOMPARE(m_boxes.Texts(), (QStringList{path, "Error reading file."}));
        QCOMPARE(m_boxes.shown[1].caption, "File Error");
        QCOMPARE(m_boxes.shown[1].icon, MessageIcon::Error);
        QCOMPARE(StatusText(*dlg), statusBefore);
        QCOMPARE(Dump(dlg->FirstWords()), kCatFirst);
        QCOMPARE(Dump(dlg->MidWords()), kCatMid);
        QCOMPARE(Dump(dlg->LastWords()), kCatLast);
        QVERIFY(AllCommandControlsEnabled(*dlg));
        QCOMPARE(ReadAll(m_memoryPath), memory);
    }

    void outOfMemoryChangesNothing_data() {
        QTest::addColumn<bool>("fromFile");
        // With empty tables the learned ones can be swapped in whole; with existing ones they must
        // be merged. The two paths run out of memory at different points, so both are tried.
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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers map far more address space than any limit leaves");
#endif
        QFETCH(bool, fromFile);
        QFETCH(bool, learnedBefore);
        // The limit leaves room for nothing new.
        TakeBigBlocksFromTheSystem();
        QByteArray text;
        // 2 << 20 is 2,097,152 bytes. Words take 6 bytes each with their space, so the loop stops
        // after 349,526 words at 2,097,156 bytes, which the 6 spare bytes of the reserve cover.
        constexpr qsizetype kTextBytes = 2 << 20;
        text.reserve(kTextBytes + 6);
        for (unsigned n = 0; text.size() < kTextBytes; ++n) {
            // Writes n in base 26 with the lowest digit first: 0 is "aaaaa", 1 is "baaaa", 26 is
            // "abaaa". Five letters give 11,881,376 words, so none of the 349,526 repeats and each
            // one needs an entry of its own.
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
        // Dumps are taken before the limit is set, as the state that the failed command must leave
        // behind.
        const QStringList first = Dump(dlg->FirstWords());
        const QStringList mid = Dump(dlg->MidWords());
        const QStringList last = Dump(dlg->LastWords());
        const QString status = StatusText(*dlg);
        // Set in one step; two million letters are too many to send as key presses.
        if (!fromFile)
            Field(*dlg)->setPlainText(QString::fromLatin1(text));
        m_boxes.shown.clear();

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        // Leaves 2 MiB beyond what is mapped, far less than some 350,000 new entries need.
        AddressSpaceLimiter limiter(*dlg->Controls().status, 2 << 20);
        // Lifts the limit as soon as a box is shown, so that the rest of the command and the
        // test's own checks have memory again. In the file rows the "File opened" box runs this
        // too. It must come before the busy text, or the limit would be gone before the learning
        // starts.
        m_boxes.onShow = [&] { QCOMPARE(setrlimit(RLIMIT_AS, &old), 0); };
        Click(*dlg, fromFile ? kIdReadFromFile : kIdProcess);
        // The lambda refers to locals of this test and must not be called after they are gone.
        m_boxes.onShow = nullptr;
        QVERIFY(limiter.limited);

        const QString expected = fromFile ? "Not enough memory to learn this file."
                                          : "Not enough memory to learn this text.";
        // The last box, not the only one: the file rows show the opened file's name first.
        QCOMPARE(m_boxes.Texts().last(), expected);
        QCOMPARE(m_boxes.shown.back().caption, "File Error");
        QCOMPARE(m_boxes.shown.back().icon, MessageIcon::Error);
        QCOMPARE(Dump(dlg->FirstWords()), first);
        QCOMPARE(Dump(dlg->MidWords()), mid);
        QCOMPARE(Dump(dlg->LastWords()), last);
        QCOMPARE(StatusText(*dlg), status);
        // The text stays in the field, so the user loses nothing and can try again. In the file
        // rows nothing was typed.
        QCOMPARE(FieldText(*dlg).size(), fromFile ? 0 : text.size());
        QVERIFY(AllCommandControlsEnabled(*dlg));
        // The work goes on: the same text learns once there is room.
        if (!fromFile) {
            // The limiter is still installed but has done its one limiting, so this run is free of
            // it.
            Click(*dlg, kIdProcess);
            QCOMPARE(StatusText(*dlg), "Done.");
            // 2,097,152 / 6 - 1 is 349,524: of the 349,526 words the first goes to the first table
            // and the last to the last one. No five-letter word can meet "cat" or "dog", so the
            // earlier entries add to the count unchanged.
            QCOMPARE(dlg->MidWords().GetCount(), mid.size() + kTextBytes / 6 - 1);
        }
    }

    // A sentence of a thousand long words is far bigger than the room the limit leaves, which
    // it sets as the button takes the click, before the command reads the field.
    void outOfMemoryWhileGenerating() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers map far more address space than any limit leaves");
#endif
        TakeBigBlocksFromTheSystem();
        // 8 << 10 is 8,192 letters, so a thousand such words come to about 8 MB against the 2 MiB
        // of room set below.
        const QByteArray word(8 << 10, 'w');
        // The word follows itself in both the first and the middle table, and no word is known to
        // end a sentence. The generator therefore gets the same long word at each step.
        WriteFile(m_memoryPath, "FIRSTWORDS\n" + word + "\n---\n" + word + "\n---\nMIDWORDS\n" +
                                    word + "\n---\n" + word + "\n---\nLASTWORDS\n");
        auto dlg = Start();
        Type(*dlg, "typed");
        m_boxes.shown.clear();

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        QWidget* button = dlg->GetDlgItem(kIdGenerateNew);
        // A button acts on the release of the mouse, and the filter runs before the button sees
        // it. The limit is thus in place before any of the command's own code.
        AddressSpaceLimiter limiter(*button, 2 << 20, [](QEvent* event) {
            return event->type() == QEvent::MouseButtonRelease;
        });
        m_boxes.onShow = [&] { QCOMPARE(setrlimit(RLIMIT_AS, &old), 0); };
        Click(*dlg, kIdGenerateNew);
        m_boxes.onShow = nullptr;
        QVERIFY(limiter.limited);

        QCOMPARE(m_boxes.Texts(), QStringList{"Not enough memory to generate text."});
        QCOMPARE(m_boxes.shown[0].caption, "File Error");
        QCOMPARE(m_boxes.shown[0].buttons, MessageButtons::Ok);
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Error);
        // The old text is replaced only once a new one is complete, so a failure leaves it in the
        // field.
        QCOMPARE(FieldText(*dlg), "typed");
        QCOMPARE(StatusText(*dlg), "N/A");
        QVERIFY(AllCommandControlsEnabled(*dlg));
        QVERIFY(dlg->isVisible());
    }

    // A memory file whose tables need far more than the address space leaves: start-up says
    // so and starts empty, the dialog works on under the limit, and its first save keeps the
    // old file. Each entry has 13 followers, so 40 bytes of the file take some 450 in tables.
    void startUpOutOfMemoryKeepsTheFile() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers map far more address space than any limit leaves");
#endif
        // Qt's painting converts images in a pool of threads, whose stacks and heaps take some
        // 360 MB of address space: a big conversion starts all of them first, so that the room
        // left is for the tables alone.
        static_cast<void>(QImage(2048, 2048, QImage::Format_ARGB32)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QByteArray old = "MIDWORDS\n";
        // An entry such as w100000 takes 42 bytes, so 8 MiB hold about 200,000 of them. At some
        // 450 bytes each in the tables they need around 90 MB, nearly three times the 32 MiB left
        // below.
        for (int i = 0; old.size() < (8 << 20); ++i)
            old +=
                "w" + QByteArray::number(i) + "\n---\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\n---\n";
        WriteFile(m_memoryPath, old);
        // Comes after the big array is built and written, so that memory freed on the way goes
        // back to the system before the limit is measured.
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
        // What had been read before the memory ran out must be thrown away: half a memory in the
        // tables would look like a whole one.
        QCOMPARE(dlg->FirstWords().GetCount() + dlg->MidWords().GetCount() +
                     dlg->LastWords().GetCount(),
                 0);
        QCOMPARE(StatusText(*dlg), "N/A");
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));

        // From here on the dialog is used while the limit still holds: learning, generating and
        // saving must manage with the room that the abandoned load has given back.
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
        // Lifted before the checks, which load the 8 MiB file again.
        limit.Lift();

        QVERIFY(ReadAll(m_memoryPath + ".bak") == old);
        // Only what was learned since start-up is in the new file. The old entries were not
        // loaded, so they cannot be merged in; they live on in the .bak file.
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
        // The old file holds a word that the learned text lacks, so any save by mistake would show
        // as a difference.
        const QByteArray old = "FIRSTWORDS\nOld\n---\n---\nMIDWORDS\nLASTWORDS\n";
        WriteFile(m_memoryPath, old);
        auto dlg = Start();
        LearnCatText(*dlg);
        Type(*dlg, "half typed");
        m_boxes.answers = {answer};
        Click(*dlg, kIdExitWithoutSave);
        // A reference into the list of shown boxes; it stays good because no further box comes up
        // in this test.
        const ShownMessage& question = m_boxes.shown.back();
        QCOMPARE(question.text, "New data will not be written!  Continue?");
        QCOMPARE(question.caption, "Confirm");
        QCOMPARE(question.buttons, MessageButtons::OkCancel);
        QCOMPARE(question.icon, MessageIcon::Question);
        QCOMPARE(dlg->isVisible(), !closes);
        // This command counts as accepted even though nothing is saved. Leaving by Escape or the
        // close box gives Rejected instead.
        if (closes)
            QCOMPARE(dlg->result(), QDialog::Accepted);
        QCOMPARE(ReadAll(m_memoryPath), old);
        // The text in the field and the tables are untouched whether the dialog closes or not.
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
        // The memory file exists and loads without a message, so the question is the first box
        // shown and index 0 can be used below.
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
            // Entries from the file stand before those learned since: "Old: words", then "The: cat
            // dog".
            QCOMPARE(Dump(dlg->FirstWords()), QStringList{"Old: words"} + kCatFirst);
        }
        // Clearing the memory leaves the field alone, and "Done." is still that of the learning
        // before it.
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
        // A second text, so that each table has entries from two separate learnings whose order
        // must survive the file.
        Type(*dlg, "Birds sing. Dogs bark loudly");
        Click(*dlg, kIdProcess);
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QCOMPARE(m_boxes.shown[0].caption, "Operation successful");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::None);
        QVERIFY(dlg->isVisible());
        // Taken before the dialog is destroyed, to compare with what a fresh one loads from the
        // file.
        const QStringList first = Dump(dlg->FirstWords());
        const QStringList mid = Dump(dlg->MidWords());
        const QStringList last = Dump(dlg->LastWords());
        dlg.reset();

        m_boxes.shown.clear();
        auto again = Start();
        // A memory file written by the dialog loads without the start-up message of a missing one.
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
            // Triggers the action directly, without opening the menu.
            dlg->GetMenuItem(kIdSaveAndExit)->trigger();
        } else if (how == "enter on radio") {
            Click(*dlg, kIdParagraph);
            // Enter means Save and Exit only because the focus is on a radio button; on a push
            // button it would press that button.
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdParagraph));
            Key(Qt::Key_Return);
        } else {
            Key(Qt::Key_X, Qt::AltModifier);
        }
        // A mnemonic presses its button and lets go a moment later, so the dialog may still be
        // open when the key call returns. The other ways pass at the first look.
        QTRY_VERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), QDialog::Accepted);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QVERIFY(
            ReadAll(m_memoryPath).startsWith("FIRSTWORDS\nThe\n---\ncat\ndog\n---\nMIDWORDS\n"));
    }

    void failedSaveKeepsTheDialogOpen_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("fault");
        // Three commands with three faults each make nine rows. All of them must end with the same
        // message and the dialog still open.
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
        // 50 ms keeps the row with the held lock short: the save gives up after that instead of
        // after five seconds.
        auto dlg = Start(50);
        // The text must give a memory file longer than the 256 bytes allowed below, or the write
        // would not fail.
        Type(*dlg, QString("The cat sat. The dog ran. ").repeated(8) + "Words enough to make the "
                                                                       "memory file longer than "
                                                                       "the limit allows, with "
                                                                       "many different followers");
        Click(*dlg, kIdProcess);
        m_boxes.shown.clear();
        const QStringList learned = Dump(dlg->MidWords());

        // Declared out here so that the lock is held until the test ends; it is null in the other
        // rows.
        std::unique_ptr<CMemoryLock> otherProgram;
        rlimit oldLimit{};
        if (fault == "folder") {
            // Creates a folder under the very name of the memory file.
            QVERIFY(QDir().mkpath(m_memoryPath));
        } else if (fault == "locked") {
            // Written after start-up, so these words are not in the tables and the file must come
            // out byte for byte the same.
            WriteFile(m_memoryPath, old);
            otherProgram = std::make_unique<CMemoryLock>(m_memoryPath);
            QVERIFY(otherProgram->Lock(0));
        } else {
            WriteFile(m_memoryPath, old);
            // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write itself fails and the dialog gets to report it.
            std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
            rlimit small = oldLimit;
            small.rlim_cur = 256;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // The OK command is reached by Enter, here the one on the keypad. The focus goes to a
        // radio button first, since on a push button Enter would press that one.
        if (command == kIdOk) {
            Click(*dlg, kIdStatement);
            Key(Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            Click(*dlg, command);
        }
        // Lifted before any check, because the limit holds for every file the process writes, the
        // test's own output included.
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
        // Both ways out get the same three rows. Where nothing is unsaved no question is expected,
        // and the answer in the row is not used.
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
        // Text that is typed but not learned does not count as unsaved: the rows with nothing
        // learned close without a question in spite of it.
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
        // Closing this way gives Rejected, in contrast to Exit without Save.
        if (closes)
            QCOMPARE(dlg->result(), QDialog::Rejected);
        QVERIFY(!QFile::exists(m_memoryPath));
    }

    void inputWhileWorkingIsDropped_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("Read from File") << kIdReadFromFile;
        QTest::newRow("Save now") << kIdSaveNow;
    }

    // The click, keys and text arrive while the command works, as a user's would. None of them
    // runs a command or reaches the field, then or afterwards; the dialog repaints meanwhile.
    void inputWhileWorkingIsDropped() {
        QFETCH(int, command);
        const QString textPath = m_dataDir->filePath("long.txt");
        // 4 MiB keep the read busy long enough for all the input below to arrive before it ends.
        WriteFile(textPath, LongText(4 << 20));
        m_files.answer = textPath;
        // The save must not give up while the input is being sent, so it may wait up to a minute
        // for the lock.
        auto dlg = Start(60000);
        LearnCatText(*dlg);
        Type(*dlg, "kept");
        m_boxes.shown.clear();
        // Another program holds the memory file until the input is in: the save waits.
        CMemoryLock otherProgram(m_memoryPath);
        // Matters for the Save now row only; reading a text file does not need the lock, and that
        // row relies on the length of the text.
        QVERIFY(otherProgram.Lock(0));
        PaintCounter counter(*dlg);
        bool ran = false;
        // Queued before the click, so it runs inside the event loop that the command keeps going
        // while it works.
        QTimer::singleShot(0, [&] {
            // A failing QVERIFY returns from the lambda early. The guard then still unlocks the
            // file, or the save would wait out its full minute.
            const auto release = qScopeGuard([&] { otherProgram.Unlock(); });
            ran = true;
            QVERIFY(dlg->IsWorking());
            // Counts a repaint asked for now, to show that the window stays alive during the work
            // and does not just hold its last picture.
            const int paintsBefore = counter.paints;
            dlg->update();
            QVERIFY(QTest::qWaitFor([&] { return counter.paints > paintsBefore; }, 10000));
            // Had they got through, Clear Memory would have brought up a question and Generate
            // New... would have replaced the field. The lists of boxes and the field's text are
            // checked for that afterwards.
            QTest::mouseClick(dlg->GetDlgItem(kIdClearMemory), Qt::LeftButton);
            QTest::mouseClick(dlg->GetDlgItem(kIdGenerateNew), Qt::LeftButton);
            // A click in the middle of the first menu title, which would open its menu; no popup
            // may be there afterwards.
            QTest::mouseClick(
                dlg->GetMenuBar(), Qt::LeftButton, {},
                dlg->GetMenuBar()->actionGeometry(dlg->GetMenuBar()->actions()[0]).center());
            // In turn these would save and leave, open the File menu, show the help notice, run
            // the OK command and close the dialog.
            for (const auto& [key, modifiers] :
                 {std::pair{Qt::Key_X, Qt::AltModifier}, std::pair{Qt::Key_F, Qt::AltModifier},
                  std::pair{Qt::Key_F1, Qt::NoModifier}, std::pair{Qt::Key_Return, Qt::NoModifier},
                  std::pair{Qt::Key_Escape, Qt::NoModifier}})
                QTest::keyClick(dlg.get(), key, modifiers);
            // Sent straight to the field as well, past the dialog, so that the field cannot take
            // text on its own.
            QTest::keyClicks(Field(*dlg), "typed");
            QTest::keyClick(Field(*dlg), Qt::Key_Return);
            // Proves that all of the input arrived during the work. Input sent after it would be
            // handled as usual and show nothing.
            QVERIFY(dlg->IsWorking());
        });
        QTest::mouseClick(dlg->GetDlgItem(command), Qt::LeftButton);
        // Whatever was held back would come now.
        QTest::qWait(50);

        // Without this a callback that did not run would leave the test with nothing proved.
        QVERIFY(ran);
        QVERIFY(!dlg->IsWorking());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QVERIFY(dlg->isVisible());
        QVERIFY(AllCommandControlsEnabled(*dlg));
        if (command == kIdReadFromFile) {
            QCOMPARE(m_boxes.Texts(), QStringList{textPath});
            QCOMPARE(FieldText(*dlg), "");
            QCOMPARE(StatusText(*dlg), "Done.");
            QVERIFY(dlg->MidWords().GetCount() > kCatMid.size());
            // "<missing>" is what ReadAll gives for a file that is not there: reading a text does
            // not write the memory file.
            QCOMPARE(ReadAll(m_memoryPath), "<missing>");
        } else {
            QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
            QCOMPARE(FieldText(*dlg), "kept");
            QCOMPARE(ReadAll(m_memoryPath), QByteArray::fromStdString(test::kWorkedExample));
        }
    }

    void closeWhileWorkingIsAnsweredAfter_data() {
        QTest::addColumn<bool>("byTheSystem"); // the close box, or a call
        QTest::addColumn<MessageAnswer>("answer");
        QTest::newRow("close box, Cancel") << true << MessageAnswer::Cancel;
        QTest::newRow("close box, OK") << true << MessageAnswer::Ok;
        QTest::newRow("close(), OK") << false << MessageAnswer::Ok;
    }

    void closeWhileWorkingIsAnsweredAfter() {
        QFETCH(bool, byTheSystem);
        QFETCH(MessageAnswer, answer);
        const QString textPath = m_dataDir->filePath("long.txt");
        WriteFile(textPath, LongText(1 << 20));
        m_files.answer = textPath;
        auto dlg = Start();
        m_boxes.shown.clear();
        m_boxes.answers = {answer};
        QString statusWhenAsked;
        // Called for each box, so it ends up with the status at the last one, the question.
        // "Done." there shows that the question waited for the work to finish.
        m_boxes.onShow = [&] { statusWhenAsked = StatusText(*dlg); };
        QTimer::singleShot(0, [&] {
            QVERIFY(dlg->IsWorking());
            if (byTheSystem)
                dlg->windowHandle()->close();
            else
                dlg->close();
            // The request has been noted but not acted on: the dialog stays until the command is
            // done, and then asks.
            QVERIFY(dlg->isVisible());
        });
        Click(*dlg, kIdReadFromFile);
        QCOMPARE(m_boxes.Texts(),
                 (QStringList{textPath, "New data will not be written!  Continue?"}));
        QCOMPARE(statusWhenAsked, "Done.");
        QCOMPARE(dlg->isVisible(), answer == MessageAnswer::Cancel);
        if (answer == MessageAnswer::Ok)
            QCOMPARE(dlg->result(), QDialog::Rejected);
    }

    // The radio buttons have no tab stop; the arrow keys reach them from the push buttons of
    // their group, which runs to the end of the template.
    void keyboardChoosesEitherStyle() {
        const char* const text = "The cat sat on the mat. The dog ran to the cat. A bird sang";
        CWordTable first, mid, last;
        LearnText(text, first, mid, last);
        CRandomSource random(kSeed);
        // Made in the order in which the dialog will be asked, Paragraph first, since both draw on
        // one random sequence.
        const QString paragraph =
            QString::fromStdString(GenerateText(kStyleParagraph, first, mid, last, random));
        const QString statement =
            QString::fromStdString(GenerateText(kStyleStatement, first, mid, last, random));

        auto dlg = Start();
        Type(*dlg, text);
        // A mnemonic presses its button a moment later.
        Key(Qt::Key_P, Qt::AltModifier);
        QTRY_COMPARE(Dump(dlg->MidWords()), Dump(mid));
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));
        // The five stops after the field are Process, Clear, Read from File, Generate New... and
        // Save now.
        for (int i = 0; i < 5; ++i)
            Key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdSaveNow));
        Key(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdParagraph));
        QVERIFY(Radio(*dlg, kIdParagraph)->isChecked());
        // Generates with Paragraph chosen by keys alone, which shows that the arrow key really
        // selected it and did not only move the focus.
        Key(Qt::Key_G, Qt::AltModifier);
        QTRY_COMPARE(FieldText(*dlg), paragraph);

        // From the last control of the group round to its first.
        for (int i = 0; i < 4; ++i)
            Key(Qt::Key_Tab);
        // Four stops on from Paragraph: Save now, Exit without Save, Save and Exit, Clear Memory.
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdClearMemory));
        Key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdStatement));
        QVERIFY(Radio(*dlg, kIdStatement)->isChecked());
        Key(Qt::Key_G, Qt::AltModifier);
        QTRY_COMPARE(FieldText(*dlg), statement);
        QVERIFY(dlg->isVisible());
    }

    void arrowKeysGoRoundTheGroup_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        // The group runs Statement, Paragraph, Save now, Exit without Save, Save and Exit, Clear
        // Memory, and round again. Up and Left go one back, Down and Right one on.
        QTest::newRow("Save now, Up") << kIdSaveNow << int(Qt::Key_Up) << kIdParagraph;
        QTest::newRow("Save now, Right") << kIdSaveNow << int(Qt::Key_Right) << kIdExitWithoutSave;
        QTest::newRow("Exit without Save, Down")
            << kIdExitWithoutSave << int(Qt::Key_Down) << kIdSaveAndExit;
        QTest::newRow("Clear Memory, Left")
            << kIdClearMemory << int(Qt::Key_Left) << kIdSaveAndExit;
        QTest::newRow("Clear Memory, Right")
            << kIdClearMemory << int(Qt::Key_Right) << kIdStatement;
        // Generate New... is in a group of its own: Qt's Left goes to the tab stop before it.
        QTest::newRow("Generate New..., Left")
            << kIdGenerateNew << int(Qt::Key_Left) << kIdReadFromFile;
    }

    void arrowKeysGoRoundTheGroup() {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        auto dlg = Start();
        dlg->GetDlgItem(from)->setFocus();
        Key(key);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(to));
        // Only a radio button reached is selected.
        QCOMPARE(Radio(*dlg, kIdParagraph)->isChecked(), to == kIdParagraph);
        // Statement is checked from start-up and must stay so when the arrow key ends on a push
        // button.
        QVERIFY(Radio(*dlg, kIdStatement)->isChecked() || to == kIdParagraph);
    }

    // Seeded with the time in seconds, two starts within one second made the same text.
    void startsWithinOneSecondMakeDifferentText() {
        QByteArray memory = "FIRSTWORDS\n";
        constexpr int kWords = 4096;
        for (int i = 0; i < kWords; ++i) {
            // Followers run on from entry to entry: w0 gets f1 to f8, w1 gets f9 to f16, and w511
            // ends with f0, since 4096 % 4096 is 0. That makes 4096 * 8 = 32,768 pairs of first
            // word and follower, so two different seeds are very unlikely to give one text.
            memory += "w" + QByteArray::number(i) + "\n---\n";
            for (int k = 1; k <= 8; ++k)
                memory += "f" + QByteArray::number((i * 8 + k) % kWords) + "\n";
            memory += "---\n";
        }
        memory += "MIDWORDS\n";
        // The middle table must not be empty, or both starts would write "No available data!!" and
        // look the same.
        for (int i = 0; i < kWords; ++i)
            memory += "f" + QByteArray::number(i) + "\n---\n---\n";
        memory += "LASTWORDS\n";
        WriteFile(m_memoryPath, memory);
        // Both starts within the second that begins now.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() % 1000 < 200, 2000);
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        QStringList texts;
        for (int i = 0; i < 2; ++i) {
            // Services() without a seed of the test's own, so the dialog seeds itself as it does
            // in use.
            auto dlg = StartDialog(Services());
            Click(*dlg, kIdGenerateNew);
            texts.append(FieldText(*dlg));
        }
        // If the second has run out, the texts would differ even with a seed in whole seconds, so
        // the test fails here instead of passing for the wrong reason.
        QCOMPARE(QDateTime::currentSecsSinceEpoch(), second);
        QVERIFY2(texts[0] != texts[1], qPrintable(texts[0]));
    }

    void memoryFileThatMayNotBeWritten_data() {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("in a folder that may be written") << true;
        QTest::newRow("in a folder that may not") << false;
    }

    // Start-up cannot open it, so the first save keeps it and puts the new file in its place
    // where the folder allows.
    void memoryFileThatMayNotBeWritten() {
        QFETCH(bool, folderWritable);
        const QByteArray old = "FIRSTWORDS\nOld\n---\nwords\n---\nMIDWORDS\nLASTWORDS\n";
        WriteFile(m_memoryPath, old);
        const QString folder = QFileInfo(m_memoryPath).absolutePath();
        // Set before the dialog starts, so start-up already meets a file it may not open.
        SetMode(m_memoryPath, 0);
        // 0500 lets the user list and enter the folder but not create, rename or delete anything
        // in it.
        if (!folderWritable)
            SetMode(folder, 0500);
        // Without write permission the temporary folder could not be removed. Declared before
        // user, so it is destroyed after it, when the test has its first user back.
        const auto reopen =
            qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        // Root is not held back by file modes, so both rows would mean nothing if run as root.
        test::CUnprivileged user(m_dataDir->path().toStdString());
        if (!user.Ok())
            QSKIP("run as root, and the user nobody cannot reach the temporary folder");
        auto dlg = Start();
        QCOMPARE(m_boxes.Texts(),
                 QStringList{"Couldn't open memory file. New file will be created."});
        LearnCatText(*dlg);
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        if (!folderWritable) {
            QCOMPARE(m_boxes.Texts(), QStringList{"Unable to write to file!"});
            // Back to the first user before ReadClosedFile, whose chmod is for the owner of the
            // file or root.
            user.Leave();
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"parrotix.dat"});
            QCOMPARE(ReadClosedFile(m_memoryPath), old);
            return;
        }
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk.\nThe old file was kept "
                                              "as parrotix.dat.bak."});
        QCOMPARE(ReadAll(m_memoryPath), QByteArray::fromStdString(test::kWorkedExample));
        // The next start loads it without a word.
        dlg.reset();
        m_boxes.shown.clear();
        auto again = Start();
        QVERIFY(m_boxes.shown.empty());
        QCOMPARE(Dump(again->MidWords()), kCatMid);
        user.Leave();
        // Checks the mode as well as the bytes: the kept file must be as closed as it was under
        // its old name.
        QCOMPARE(ReadClosedFile(m_memoryPath + ".bak"), old);
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 (QStringList{"parrotix.dat", "parrotix.dat.bak"}));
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
        // Starting from the field, nine tabs visit the eight push buttons and come back to the
        // field.
        for (const int id : order) {
            Key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(id));
        }
        QCOMPARE(FieldText(*dlg), "");

        // Enter on a focused push button presses it and nothing else.
        Type(*dlg, "to be cleared");
        // Two stops from the field: Process, then Clear.
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(kIdClear));
        Key(Qt::Key_Return);
        QCOMPARE(FieldText(*dlg), "");
        QVERIFY(dlg->isVisible());

        // The arrow keys move within the radio group and select.
        Click(*dlg, kIdStatement);
        // Between two buttons each press moves to the other one, whichever arrow it is. From a
        // radio button the arrows stay with the pair; only from the push buttons do they go round
        // the wider group.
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
        // Clear is pressed a moment after the key, hence the QTRY_COMPARE on the next line.
        Key(Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(FieldText(*dlg), "");
        QVERIFY(dlg->isVisible());
    }

    // Qt makes the focused button of a radio group a tab stop; the table gives them none.
    void tabNeverReachesTheRadioButtons_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("Paragraph clicked") << QList<int>{kIdParagraph} << QList<int>{};
        QTest::newRow("Statement clicked") << QList<int>{kIdStatement} << QList<int>{};
        QTest::newRow("moved with the arrow keys")
            << QList<int>{kIdStatement} << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Right};
        // Clear sets the radio buttons itself, a further way in which Qt could make one of them a
        // tab stop.
        QTest::newRow("both clicked, then Clear")
            << QList<int>{kIdParagraph, kIdStatement, kIdClear} << QList<int>{};
    }

    void tabNeverReachesTheRadioButtons() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, keys);
        auto dlg = Start();
        for (const int id : clicks)
            Click(*dlg, id);
        for (const int key : keys)
            Key(key);
        // Puts the focus back with the mouse, since the tab order is what is being tested. The
        // text area of the field is its viewport, which is the widget that takes the click.
        QTest::mouseClick(Field(*dlg)->viewport(), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), Field(*dlg));
        const QList<int> forward = {kIdProcess,     kIdClear,       kIdReadFromFile,
                                    kIdGenerateNew, kIdSaveNow,     kIdExitWithoutSave,
                                    kIdSaveAndExit, kIdClearMemory, kIdInput};
        for (const int id : forward) {
            Key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(id));
        }
        // Skips the field at the end of forward and reverses the rest, Clear Memory down to
        // Process; the field is then added as the last stop.
        QList<int> backward(forward.rbegin() + 1, forward.rend());
        backward.append(kIdInput);
        for (const int id : backward) {
            // Shift+Tab reaches a widget as Key_Backtab with Shift held, not as Key_Tab.
            Key(Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(id));
        }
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
            // Items are indented by two spaces under their menu, and a separator is written as
            // "-", so that one list shows the whole structure.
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
        // Saving works with empty tables too, and the message is the same.
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        m_boxes.answers = {MessageAnswer::No};
        dlg->GetMenuItem(kIdClearMemory)->trigger();
        QCOMPARE(m_boxes.shown.back().text, "Clear all memory?  Are you sure?");
        // The question comes although the memory has just been saved: this command asks each time,
        // whereas Escape asks only when there is something unsaved. Cancel keeps the dialog open
        // for the last check.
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
        // The folder is fixed when the test is built and must exist, as save() does not create it.
        // The picture is there to be looked at; the test only checks that it could be written.
        const QString path = QStringLiteral(PARROTIX_SCREENSHOT_DIR "/parrotix-dialog.png");
        QVERIFY(dlg->grab().save(path));
    }
};

// Makes a QApplication and runs the slots above. The class is declared in a .cpp file, so the code
// that moc writes for it has to be included after it, on the next line.
QTEST_MAIN(ParrotixDlgTest)
#include "parrotix_dlg_test.moc"
