// The dialog and other programs on one memory file: a real parrotix-cli learns between the
// dialog's load and its save, and a file that is not a memory file, or that could not be read
// to its end, is kept before it is replaced.
#include "dialog_fixture.h"
#include "fixtures.h"

#include "input_field.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace parrotix;

namespace {

constexpr std::uint32_t kSeed = 7;

// "The cat sat. The dog ran", as a memory file.
const QByteArray kWorkedExample = QByteArray::fromStdString(test::kWorkedExample);
const QByteArray kForeign = "Dear diary,\nFIRSTWORDS of today\n";
const QByteArray kOtherForeign = "#!/bin/sh\necho not a memory\n";

QStringList Listing(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void StartLearn(QProcess& learn, const QString& memory, const QByteArray& text) {
    learn.setProgram(QStringLiteral(PARROTIX_CLI));
    learn.setArguments({QStringLiteral("--memory"), memory, QStringLiteral("learn")});
    learn.start();
    QVERIFY(learn.waitForStarted());
    learn.write(text);
    learn.closeWriteChannel();
}

// parrotix-cli learn of text into the memory file, to its end.
void CliLearn(const QString& memory, const QByteArray& text) {
    QProcess learn;
    StartLearn(learn, memory, text);
    QVERIFY(learn.waitForFinished(60000));
    QCOMPARE(learn.readAllStandardError(), QByteArray());
    QCOMPARE(learn.exitCode(), 0);
}

// Followers learned from text that the table lacks, as "entry follower" lines.
QStringList Lacking(const CWordTable& all, const CWordTable& part) {
    QStringList lacking;
    for (const CWordEntry* entry = part.GetHead(); entry; entry = entry->GetNext()) {
        const CWordEntry* found = all.Find(entry->WordView());
        if (!found)
            lacking.append(QString::fromStdString(entry->GetWord()));
        for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext()) {
            if (!found || !found->FindFollower(f->WordView()))
                lacking.append(QString::fromStdString(entry->GetWord() + " " + f->GetWord()));
        }
    }
    return lacking;
}

} // namespace

class MemorySharingTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    std::unique_ptr<CParrotixDlg> Start(const QString& memoryPath) {
        DialogServices services = Services([] { return kSeed; });
        services.memoryPath = memoryPath;
        return StartDialog(services);
    }
    std::unique_ptr<CParrotixDlg> Start() { return Start(m_memoryPath); }

    static void Process(CParrotixDlg& dlg, const QString& text) {
        auto* field = dlg.Controls().input;
        field->setPlainText(text);
        QTest::mouseClick(dlg.GetDlgItem(kIdProcess), Qt::LeftButton);
        QCOMPARE(dlg.Input(), std::string());
    }
    QString Dir() const { return QFileInfo(m_memoryPath).absolutePath(); }

private slots:
    void init() { SetUpDataHome(); }

    void cleanup() {
        FailMemoryReadsAfterForTesting(-1);
        QCOMPARE(m_boxes.unanswered, QStringList());
    }

    void saveMergesWhatAnotherProgramSaved_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("Save now") << kIdSaveNow;
        QTest::newRow("Save and Exit") << kIdSaveAndExit;
    }

    // Worked out by hand from the merge order: the file's tables as the other program left
    // them, then each entry and follower of the dialog's that they lack, in the dialog's order.
    void saveMergesWhatAnotherProgramSaved() {
        QFETCH(int, command);
        WriteFile(m_memoryPath, kWorkedExample);
        auto dlg = Start();
        Process(*dlg, "The cat ran. A bird sang");
        CliLearn(m_memoryPath, "The owl hooted. The cat sat");
        m_boxes.shown.clear();
        Click(*dlg, command);

        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QCOMPARE(m_boxes.shown[0].caption, "Operation successful");
        QCOMPARE(ReadAll(m_memoryPath),
                 QByteArray("FIRSTWORDS\nThe\n---\ncat\ndog\nowl\n---\nA\n---\nbird\n---\n"
                            "MIDWORDS\ncat\n---\nsat\nran\n---\ndog\n---\nran\n---\n"
                            "owl\n---\nhooted\n---\nbird\n---\nsang\n---\n"
                            "LASTWORDS\nsat\n---\n---\nran\n---\n---\nhooted\n---\n---\n"
                            "sang\n---\n---\n"));
        QCOMPARE(Listing(Dir()), QStringList{"parrotix.dat"});
        if (command == kIdSaveAndExit) {
            QVERIFY(!dlg->isVisible());
            return;
        }
        // The dialog goes on with the merged tables, so Generate New... knows the owl.
        QCOMPARE(Dump(dlg->FirstWords()), (QStringList{"The: cat dog owl", "A: bird"}));
        QCOMPARE(Dump(dlg->MidWords()),
                 (QStringList{"cat: sat ran", "dog: ran", "owl: hooted", "bird: sang"}));
        QCOMPARE(Dump(dlg->LastWords()), (QStringList{"sat:", "ran:", "hooted:", "sang:"}));

        // The file saved is the one seen now: a save with no other program between writes
        // the same, and the next learn of another program is merged in turn.
        const QByteArray saved = ReadAll(m_memoryPath);
        Click(*dlg, kIdSaveNow);
        QCOMPARE(ReadAll(m_memoryPath), saved);
        CliLearn(m_memoryPath, "The fox ran");
        Process(*dlg, "A bird flew");
        Click(*dlg, kIdSaveNow);
        QCOMPARE(Dump(dlg->FirstWords()), (QStringList{"The: cat dog owl fox", "A: bird"}));
        QCOMPARE(Dump(dlg->MidWords()), (QStringList{"cat: sat ran", "dog: ran", "owl: hooted",
                                                     "bird: sang flew", "fox: ran"}));
        QCOMPARE(m_boxes.Texts(), QStringList(3, "Memory file written to disk."));
    }

    void cliLearnDuringSaveAndExit_data() {
        QTest::addColumn<int>("round");
        for (int round = 0; round < 3; ++round)
            QTest::addRow("round %d", round) << round;
    }

    // The CLI and the dialog's save both wait for a lock held elsewhere; whichever gets it
    // first, neither loses what it learned.
    void cliLearnDuringSaveAndExit() {
        const QByteArray cliText = "The owl hooted at night. Birds sang";
        const QString dialogText = "The cat ran home. A dog barked";
        WriteFile(m_memoryPath, kWorkedExample);
        auto dlg = Start();
        Process(*dlg, dialogText);

        auto held = std::make_unique<CMemoryLock>(m_memoryPath);
        QVERIFY(held->Lock(0));
        QProcess learn;
        StartLearn(learn, m_memoryPath, cliText);
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        while (!err.contains("waiting for another Parrotix program")) {
            QVERIFY2(learn.state() == QProcess::Running && !clock.hasExpired(60000),
                     err.constData());
            learn.waitForReadyRead(100);
            err += learn.readAllStandardError();
        }
        std::thread release([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held.reset();
        });
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveAndExit);
        release.join();
        // The event loop ran during the save, and may have seen the program end.
        QVERIFY(learn.state() == QProcess::NotRunning || learn.waitForFinished(60000));
        QCOMPARE(learn.exitCode(), 0);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QVERIFY(!dlg->isVisible());

        CWordTable first, mid, last;
        QCOMPARE(LoadMemoryFile(m_memoryPath, first, mid, last).status, LoadStatus::Loaded);
        for (const QByteArray& text :
             {QByteArray("The cat sat. The dog ran"), cliText, dialogText.toUtf8()}) {
            CWordTable f, m, l;
            LearnText(text.toStdString(), f, m, l);
            QCOMPARE(Lacking(first, f), QStringList());
            QCOMPARE(Lacking(mid, m), QStringList());
            QCOMPARE(Lacking(last, l), QStringList());
        }
        QCOMPARE(Lacking(mid, dlg->MidWords()), QStringList());
        QCOMPARE(Listing(Dir()), QStringList{"parrotix.dat"});
    }

    // A merge whose save fails leaves the other program's file and the dialog's tables as
    // they were; the next save merges again.
    void failedMergingSaveChangesNothing() {
        WriteFile(m_memoryPath, kWorkedExample);
        auto dlg = Start();
        Process(*dlg, "The cat ran. A bird sang");
        CliLearn(m_memoryPath, "The owl hooted");
        const QByteArray theirs = ReadAll(m_memoryPath);
        const QStringList first = Dump(dlg->FirstWords());
        const QStringList mid = Dump(dlg->MidWords());
        m_boxes.shown.clear();
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = 64;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            Click(*dlg, kIdSaveNow);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        }
        QCOMPARE(m_boxes.Texts(), QStringList{"Unable to write to file!"});
        QCOMPARE(ReadAll(m_memoryPath), theirs);
        QCOMPARE(Dump(dlg->FirstWords()), first);
        QCOMPARE(Dump(dlg->MidWords()), mid);
        QCOMPARE(Listing(Dir()), QStringList{"parrotix.dat"});

        Click(*dlg, kIdSaveNow);
        QCOMPARE(Dump(dlg->FirstWords()), (QStringList{"The: cat dog owl", "A: bird"}));
    }

    // The user asked to forget: the save after Clear Memory replaces the file, and the one
    // after it merges again.
    void saveAfterClearMemoryReplaces() {
        WriteFile(m_memoryPath, kWorkedExample);
        auto dlg = Start();
        CliLearn(m_memoryPath, "The owl hooted");
        m_boxes.answers = {MessageAnswer::Yes};
        Click(*dlg, kIdClearMemory);
        Process(*dlg, "A bird sang");
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QCOMPARE(ReadAll(m_memoryPath), QByteArray("FIRSTWORDS\nA\n---\nbird\n---\n"
                                                   "MIDWORDS\nbird\n---\nsang\n---\n"
                                                   "LASTWORDS\nsang\n---\n---\n"));
        CliLearn(m_memoryPath, "The owl hooted");
        Click(*dlg, kIdSaveNow);
        QCOMPARE(Dump(dlg->FirstWords()), (QStringList{"A: bird", "The: owl"}));
    }

    void fileThatIsNoMemoryIsKept_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("foreign at start-up") << "foreign";
        QTest::newRow("read fails partway at start-up") << "read fails";
        QTest::newRow("foreign file put there after start-up") << "foreign later";
    }

    void fileThatIsNoMemoryIsKept() {
        QFETCH(QString, how);
        const QByteArray old = how == "read fails" ? kWorkedExample : kForeign;
        WriteFile(m_memoryPath, how == "foreign later" ? kWorkedExample : old);
        if (how == "read fails")
            FailMemoryReadsAfterForTesting(kWorkedExample.indexOf("MIDWORDS"));
        auto dlg = Start();
        FailMemoryReadsAfterForTesting(-1);
        // Start-up is silent either way.
        QCOMPARE(m_boxes.Texts(), QStringList());
        if (how == "read fails") {
            QCOMPARE(Dump(dlg->FirstWords()), QStringList{"The: cat dog"});
            QCOMPARE(dlg->MidWords().GetCount(), 0);
        }
        if (how == "foreign later")
            WriteFile(m_memoryPath, old);
        Process(*dlg, "A bird sang");
        Click(*dlg, kIdSaveNow);

        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk.\nThe old file was "
                                              "kept as parrotix.dat.bak."});
        QCOMPARE(m_boxes.shown[0].caption, "Operation successful");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::None);
        QCOMPARE(ReadAll(m_memoryPath + ".bak"), old);
        QCOMPARE(Listing(Dir()), (QStringList{"parrotix.dat", "parrotix.dat.bak"}));
        CWordTable first, mid, last;
        QCOMPARE(LoadMemoryFile(m_memoryPath, first, mid, last).status, LoadStatus::Loaded);
        QCOMPARE(Dump(first), Dump(dlg->FirstWords()));
        QCOMPARE(Dump(mid), Dump(dlg->MidWords()));
        QVERIFY(Dump(mid).contains("bird: sang"));

        // Now a memory file: the next save keeps nothing.
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk."});
        QCOMPARE(Listing(Dir()), (QStringList{"parrotix.dat", "parrotix.dat.bak"}));
        dlg.reset();

        // A second foreign file takes the next free name; the first stays as it was.
        WriteFile(m_memoryPath, kOtherForeign);
        m_boxes.shown.clear();
        auto again = Start();
        Process(*again, "A bird sang");
        Click(*again, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Memory file written to disk.\nThe old file was "
                                              "kept as parrotix.dat.bak.1."});
        QCOMPARE(ReadAll(m_memoryPath + ".bak"), old);
        QCOMPARE(ReadAll(m_memoryPath + ".bak.1"), kOtherForeign);
    }

    // ".bak" to ".bak.99" are taken, and the longest name allowed has no room for ".bak.100"
    // (though for ".lock" and for the save's temporary file): nothing is written and nothing
    // changes.
    void keepingFailsSoNothingIsWritten() {
        const QString memory = Dir() + "/" + QString(244, QLatin1Char('m')) + ".dat";
        WriteFile(memory, kForeign);
        WriteFile(memory + ".bak", "kept before");
        for (int n = 1; n < 100; ++n)
            WriteFile(memory + ".bak." + QString::number(n), "kept before");
        auto dlg = Start(memory);
        Process(*dlg, "A bird sang");
        const QStringList mid = Dump(dlg->MidWords());
        const QStringList before = Listing(Dir());
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Unable to write to file!"});
        QCOMPARE(m_boxes.shown[0].caption, "File Open Error");
        QCOMPARE(m_boxes.shown[0].icon, MessageIcon::Error);
        QCOMPARE(ReadAll(memory), kForeign);
        QCOMPARE(ReadAll(memory + ".bak"), QByteArray("kept before"));
        QCOMPARE(Listing(Dir()), before);
        QCOMPARE(Dump(dlg->MidWords()), mid);
        Click(*dlg, kIdSaveAndExit);
        QVERIFY(dlg->isVisible());
        QCOMPARE(ReadAll(memory), kForeign);
    }

    void unusableMemoryPath_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("symlink loop") << "loop";
        QTest::newRow("no home to put it in") << "none";
    }

    // Start-up as for a file that cannot be opened; every save fails and changes nothing.
    void unusableMemoryPath() {
        QFETCH(QString, how);
        QString memory;
        if (how == "loop") {
            QVERIFY(QDir().mkpath(Dir()));
            memory = m_memoryPath;
            QVERIFY(QFile::link(memory, memory));
        }
        auto dlg = Start(memory);
        QCOMPARE(m_boxes.Texts(),
                 QStringList{"Couldn't open memory file. New file will be created."});
        Process(*dlg, "A bird sang");
        m_boxes.shown.clear();
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts(), QStringList{"Unable to write to file!"});
        if (how == "loop") {
            QCOMPARE(QFileInfo(memory).symLinkTarget(), memory);
            QCOMPARE(Listing(Dir()), QStringList{"parrotix.dat"});
        }
        QCOMPARE(Dump(dlg->MidWords()), QStringList{"bird: sang"});
    }
};

QTEST_MAIN(MemorySharingTest)
#include "memory_sharing_test.moc"
