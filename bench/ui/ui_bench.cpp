// Big inputs through the real dialog, offscreen: Read from File of a large text file beside
// `LC_ALL=C wc -w` on the same bytes, judged on READ_TARGET where given, and the time that
// pasting a text and pressing Process take, which has no reference: what counts is that a
// person sees no stall.
// Usage: ui_bench CORPUS [READ_MIB [PASTE_MIB [RUNS [READ_TARGET]]]]
#include "memory_store.h"
#include "parallel/parallel_learner.h"
#include "parrotix_dlg.h"
#include "platform.h"
#include "regular_file.h"
#include "resources.h"
#include "text_file.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace parrotix;

namespace {

// Nothing is shown and nobody is waited for, so a message box cannot hold up a timed run.
class AnswerOk final : public IMessageBoxes {
public:
    MessageAnswer Show(QWidget*, const QString&, const QString&, MessageButtons,
                       MessageIcon) override {
        return MessageAnswer::Ok;
    }
};

// Answers at once, as if OK had just been clicked; that moment starts the clock.
class OkClicked final : public IOpenFileDialog {
public:
    // Called from inside the click on Read from File, so whatever the dialog does before it asks
    // for a name stays out of the time; the caller reads clock once the click has returned.
    std::optional<QString> GetOpenFileName(QWidget*) override {
        clock.start();
        return path;
    }
    QString path;
    QElapsedTimer clock;
};

// The text repeated and cut at a line end, to about size bytes.
QByteArray Repeat(const QByteArray& text, qsizetype size) {
    QByteArray out;
    // The loop overshoots size by less than one copy of text, so this room is enough for every
    // append.
    out.reserve(size + text.size());
    while (out.size() < size)
        out += text;
    out.truncate(size);
    // The cut at size may fall inside a line or a UTF-8 character, so the unfinished last line is
    // dropped. With "ab\ncd\n" and size 10, the 12 bytes are cut to 10, the last line end is at
    // index 8, and 9 bytes remain. Text without a line end keeps the plain cut.
    const qsizetype end = out.lastIndexOf('\n');
    if (end > 0)
        out.truncate(end + 1);
    return out;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure too. The file is closed on return, so its bytes are out of
    // QFile's buffer before anything else opens it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The time runs from before the process is started until its end is noticed, so it includes
// starting wc.
double WcMs(const QString& path) {
    QProcess wc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    wc.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    wc.start(QStringLiteral("wc"), {QStringLiteral("-w"), path});
    // The -1 turns off QProcess's default limit of 30 seconds, which a very big file could exceed.
    // A failed wc ends the program, since its short time would spoil the ratio.
    if (!wc.waitForFinished(-1) || wc.exitCode() != 0) {
        std::fprintf(stderr, "ui_bench: wc -w failed\n");
        std::exit(2);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The first call is made before the loop, so a runs of 0 or less still measures once.
double Best(int runs, const std::function<double()>& run) {
    double best = run();
    for (int i = 1; i < runs; ++i)
        best = std::min(best, run());
    return best;
}

// Unlike assert, this also checks in builds with NDEBUG; a step that did not finish would
// otherwise be reported as a fast one.
void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "ui_bench: %s\n", what);
        std::exit(2);
    }
}

// Each run gets a new dialog. It is returned only once its window is exposed, so building and
// showing it are not part of what the callers time.
std::unique_ptr<CParrotixDlg> Start(AnswerOk& boxes, OkClicked& files, const QString& memory) {
    auto dlg = std::make_unique<CParrotixDlg>(DialogServices{boxes, files, memory, SecondsNow});
    dlg->InitDialog();
    dlg->show();
    dlg->activateWindow();
    Expect(QTest::qWaitForWindowExposed(dlg.get()), "the dialog did not show");
    return dlg;
}

QString Status(CParrotixDlg& dlg) {
    return dlg.Controls().status->text();
}

} // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin when constructed, so this has to come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: ui_bench CORPUS [READ_MIB [PASTE_MIB [RUNS [READ_TARGET]]]]\n");
        return 2;
    }
    const double readMib = args.size() > 2 ? args[2].toDouble() : 50;
    const double pasteMib = args.size() > 3 ? args[3].toDouble() : 1;
    const int runs = args.size() > 4 ? args[4].toInt() : 3;
    // A ratio to wc -w; 0 for none.
    const double readTarget = args.size() > 5 ? args[5].toDouble() : 0;

    QTemporaryDir dir;
    Expect(dir.isValid(), "no temporary folder");
    // Set before DefaultMemoryPath is called, so that a path based on XDG_DATA_HOME lies in the
    // temporary folder and not among the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString memory = DefaultMemoryPath();
    QFile corpusFile;
    if (const OpenReadResult opened = OpenRegularFile(args[1], corpusFile);
        opened.status != OpenReadStatus::Opened) {
        std::fprintf(stderr, "ui_bench: no text file at %s: %s\n", qPrintable(args[1]),
                     qPrintable(opened.error));
        return 2;
    }
    const QByteArray corpus = corpusFile.readAll();

    const QString bigPath = dir.filePath(QStringLiteral("big.txt"));
    // Fractions work: 0.5 MiB asks for 524288 bytes. The result can be shorter because of the cut
    // at a line end, so the report prints big.size() and not readMib.
    const QByteArray big = Repeat(corpus, static_cast<qsizetype>(readMib * 1024 * 1024));
    Expect(Write(bigPath, big), "cannot write the big file");
    const QByteArray paste = Repeat(corpus, static_cast<qsizetype>(pasteMib * 1024 * 1024));

    AnswerOk boxes;
    OkClicked files;
    files.path = bigPath;

    const double wcBig = Best(runs, [&] { return WcMs(bigPath); });
    const double readMs = Best(runs, [&] {
        auto dlg = Start(boxes, files, memory);
        QTest::mouseClick(dlg->GetDlgItem(kIdReadFromFile), Qt::LeftButton);
        // Read straight after the click returns, before the checks and before the dialog is
        // destroyed. The status check confirms that the work had ended by then.
        const double ms = static_cast<double>(files.clock.nsecsElapsed()) / 1e6;
        Expect(Status(*dlg) == QStringLiteral("Done.") && dlg->MidWords().GetCount() > 0,
               "Read from File did not finish");
        return ms;
    });

    // The learning part of Read from File, timed apart: the same file fed to a learner of as
    // many threads as the dialog's, into tables of its own; what the dialog adds is the rest.
    const unsigned jobs = DefaultLearningJobs();
    const double learnMs = Best(runs, [&] {
        CWordTable first, mid, last;
        QElapsedTimer clock;
        clock.start();
        {
            CTextFile file;
            Expect(file.Open(bigPath).status == TextReadStatus::Ok, "cannot open the big file");
            CParallelLearner learner(first, mid, last, {.jobs = jobs});
            Expect(FeedTextFile(file, learner).status == TextReadStatus::Ok,
                   "cannot read the big file");
            // Finish ends the text and Wait lets the threads complete; the tables may be read only
            // after that. The block closes before the clock is read, so destroying the learner and
            // the file counts, while freeing the tables does not.
            learner.Finish();
            learner.Wait();
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        Expect(mid.GetCount() > 0, "learning the big file learned nothing");
        return ms;
    });

    // Done once, outside the clock: decoding the UTF-8 is not part of pasting.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(paste));
    double pasteOnly = 0;
    double processOnly = 0;
    const double pasteMs = Best(runs, [&] {
        auto dlg = Start(boxes, files, memory);
        QWidget* field = dlg->GetDlgItem(kIdInput);
        field->setFocus();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        const double pasted = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QTest::mouseClick(dlg->GetDlgItem(kIdProcess), Qt::LeftButton);
        const double total = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        Expect(Status(*dlg) == QStringLiteral("Done.") && dlg->MidWords().GetCount() > 0,
               "Process did not finish");
        // Keeps both parts of the fastest run, whose total is the one Best returns, not the
        // smallest of each part. After 20 + 100 ms, a run of 30 + 80 ms replaces both, since 110 <
        // 120. A pasteOnly of 0 marks the first run.
        if (pasteOnly == 0 || total < pasteOnly + processOnly) {
            pasteOnly = pasted;
            processOnly = total - pasted;
        }
        return total;
    });

    std::printf("Read from File, %.1f MiB (OK clicked to \"Done.\"): %8.1f ms   wc -w: %7.1f ms"
                "   ratio %.2f",
                static_cast<double>(big.size()) / (1024 * 1024), readMs, wcBig, readMs / wcBig);
    // Judged as printed, so that the verdict agrees with the figure beside it.
    const double shownRatio = std::round(readMs / wcBig * 100) / 100;
    // With a target of 1.5, a ratio of 1.504 is shown as 1.50 and is met.
    if (readTarget > 0)
        std::printf("   target <= %.1fx: %s", readTarget,
                    shownRatio <= readTarget ? "met" : "not met");
    std::printf("\n");
    // This best run is chosen separately from that of Read from File, so the difference between
    // the two is only an estimate of the dialog's share.
    std::printf("  of which learning on %u threads, timed apart without the dialog: %.1f ms\n",
                jobs, learnMs);
    std::printf("Paste %.1f MiB + Process:                        %8.1f ms\n",
                static_cast<double>(paste.size()) / (1024 * 1024), pasteMs);
    std::printf("  of which paste %.1f ms, Process click to \"Done.\" %.1f ms\n", pasteOnly,
                processOnly);
    std::printf("best of %d runs each\n", runs);
    return 0;
}
