// Several programs on one memory file at once, a program killed while it saves, and one that
// runs out of memory.
#include "cli_runner.h"
#include "files.h"
#include "fixtures.h"
#include "learner.h"
#include "memory_store.h"
#include "tables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>
#include <sys/resource.h>

namespace parrotix::test {
namespace {

// Links of part missing from all: entries not found, and followers not found under them.
int MissingLinks(const CWordTable& all, const CWordTable& part) {
    int missing = 0;
    for (const CWordEntry* entry = part.GetHead(); entry; entry = entry->GetNext()) {
        const CWordEntry* found = all.Find(entry->WordView());
        if (!found) {
            missing += 1 + entry->GetFollowerCount();
            continue;
        }
        for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext())
            missing += found->FindFollower(f->WordView()) ? 0 : 1;
    }
    return missing;
}

// Eight learns started at once, the i-th on memoryFor(i), each of a text that shares no word
// with the others; all of them must be in the memory file afterwards.
void EightLearnsAtOnceLoseNothing(const CMemoryDir& dir,
                                  const std::function<QString(int)>& memoryFor) {
    constexpr int kLearns = 8;
    const std::string genesis = Genesis();
    const std::size_t slice = genesis.size() / kLearns;
    std::vector<std::string> texts;
    std::vector<std::unique_ptr<QProcess>> learns;
    for (int i = 0; i < kLearns; ++i) {
        // Tagged, the texts share no word, so a lost save shows as missing links.
        texts.push_back(Tagged(genesis.substr(static_cast<std::size_t>(i) * slice, slice), i));
        const QString path = dir.File(QStringLiteral("text%1.txt").arg(i), texts.back());
        learns.push_back(std::make_unique<QProcess>());
        StartCli(*learns.back(), QStringList{"--memory", memoryFor(i), "learn", path});
    }
    for (int i = 0; i < kLearns; ++i) {
        QProcess& learn = *learns[static_cast<std::size_t>(i)];
        ASSERT_TRUE(learn.waitForFinished(60000)) << "learn " << i;
        EXPECT_EQ(learn.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(learn.exitCode(), 0) << learn.readAllStandardError().toStdString();
    }

    Tables all;
    ASSERT_EQ(LoadMemoryFile(dir.Memory(), all.first, all.mid, all.last).status,
              LoadStatus::Loaded);
    int first = 0, mid = 0, last = 0;
    for (int i = 0; i < kLearns; ++i) {
        Tables one;
        LearnText(texts[static_cast<std::size_t>(i)], one.first, one.mid, one.last);
        EXPECT_EQ(MissingLinks(all.first, one.first), 0) << "text " << i;
        EXPECT_EQ(MissingLinks(all.mid, one.mid), 0) << "text " << i;
        EXPECT_EQ(MissingLinks(all.last, one.last), 0) << "text " << i;
        first += one.first.GetCount();
        mid += one.mid.GetCount();
        last += one.last.GetCount();
    }
    // Nothing was learned twice either.
    EXPECT_EQ(all.first.GetCount(), first);
    EXPECT_EQ(all.mid.GetCount(), mid);
    EXPECT_EQ(all.last.GetCount(), last);
}

TEST(CliConcurrency, EightLearnsAtOnceLoseNothing) {
    CMemoryDir dir;
    EightLearnsAtOnceLoseNothing(dir, [&dir](int) { return dir.Memory(); });
}

// The lock is the real file's, whatever name a learn is given for it.
TEST(CliConcurrency, LearnsThroughALinkAndTheRealPathAtOnceLoseNothing) {
    CMemoryDir dir;
    ASSERT_TRUE(QDir(dir.Dir()).mkdir(QStringLiteral("links")));
    const QString link = dir.Dir() + QStringLiteral("/links/memory.dat");
    ASSERT_TRUE(QFile::link(QStringLiteral("../parrotix.dat"), link));
    EightLearnsAtOnceLoseNothing(dir, [&](int i) { return i % 2 ? link : dir.Memory(); });
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(CliCrash, AKilledLearnLeavesTheOldOrTheNewMemoryNeverAMix) {
    constexpr int kCopies = 8;
    constexpr int kRuns = 8;
    CMemoryDir dir;
    const std::string genesis = Genesis();
    ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{"learn"}, Stdin(genesis)).exitCode, 0);
    const std::string oldMemory = ReadBytes(dir.Memory());

    // Many distinct words make a memory file large enough that a save takes a while.
    std::string large;
    for (int k = 0; k < kCopies; ++k)
        large += Tagged(genesis, k);
    const QString text = dir.File(QStringLiteral("large.txt"), large);

    // The whole run, uninterrupted, to know the new memory and how long a run takes.
    ASSERT_TRUE(QDir(dir.Dir()).mkdir(QStringLiteral("reference")));
    const QString reference = dir.File(QStringLiteral("reference/parrotix.dat"), oldMemory);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(RunCli({"--memory", reference, "learn", text}).exitCode, 0);
    const qint64 runTime = clock.nsecsElapsed() / 1000;
    const std::string newMemory = ReadBytes(reference);
    ASSERT_NE(newMemory, oldMemory);
    const auto newSize = static_cast<rlim_t>(newMemory.size());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed) + ", run " + std::to_string(runTime) +
                 " us");
    std::mt19937 random(seed);
    int killedWhileSaving = 0;
    for (int run = 0; run < kRuns; ++run) {
        WriteBytes(dir.Memory(), oldMemory);
        QProcess victim;
        std::string when;
        if (run % 2 == 0) {
            // Any moment of the run: reading, learning, saving or done.
            StartCli(victim, dir.MemoryArg() + QStringList{"learn", text});
            ASSERT_TRUE(victim.waitForStarted());
            const qint64 delay = std::uniform_int_distribution<qint64>(0, runTime)(random);
            QThread::usleep(static_cast<unsigned long>(delay));
            victim.kill();
            when = "killed after " + std::to_string(delay) + " us";
        } else {
            // Part way through writing the new memory, however fast the machine: the system
            // ends the program at its first write past this many bytes, which only the new
            // memory file is long enough to reach (the lock file holds a line or three).
            const rlim_t limit =
                std::uniform_int_distribution<rlim_t>(newSize / 8, newSize - 1)(random);
            victim.setChildProcessModifier([limit] {
                std::signal(SIGXFSZ, SIG_DFL);
                const rlimit none{0, 0};
                setrlimit(RLIMIT_CORE, &none);
                const rlimit size{limit, limit};
                setrlimit(RLIMIT_FSIZE, &size);
            });
            StartCli(victim, dir.MemoryArg() + QStringList{"learn", text});
            when = "stopped at byte " + std::to_string(limit);
        }
        ASSERT_TRUE(victim.waitForFinished(60000));
        if (run % 2 == 1) {
            // On a crash QProcess gives the signal as the exit code.
            EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit) << when;
            EXPECT_EQ(victim.exitCode(), SIGXFSZ) << when;
            if (victim.exitStatus() == QProcess::CrashExit && victim.exitCode() == SIGXFSZ)
                ++killedWhileSaving;
        }

        const std::string now = ReadBytes(dir.Memory());
        EXPECT_TRUE(now == oldMemory || now == newMemory)
            << "run " << run << " " << when << ": " << now.size() << " bytes, old "
            << oldMemory.size() << ", new " << newMemory.size();
    }
    EXPECT_GT(killedWhileSaving, 0);

    // The lock of a killed run is taken over, and a save then completes.
    const CliRun after = RunCli(dir.MemoryArg() + QStringList{"learn", text});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    Tables loaded;
    EXPECT_EQ(LoadMemoryFile(dir.Memory(), loaded.first, loaded.mid, loaded.last).status,
              LoadStatus::Loaded);
}

// An endless standard input of new words under an address-space limit: learning runs out of
// memory before any lock or load, and says so.
TEST(CliMemory, RunningOutOfMemoryWhileLearningSavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    const QStringList before = QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden);
    const CliRun run =
        RunCli(dir.MemoryArg() + QStringList{"learn"},
               {.shellPrologue = QStringLiteral(
                    "ulimit -v 120000; exec < <(seq 1 999999999 | tr '0-9\\n' 'a-j ')")});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
    EXPECT_EQ(QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden), before);
}

// The same with a text that is cut into pieces at every line, so that the learner's threads
// run out of memory as often as the thread that reads.
TEST(CliMemory, RunningOutOfMemoryWhileLearningOnThreadsSavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    for (const char* jobs : {"2", "8"}) {
        SCOPED_TRACE(jobs);
        CMemoryDir dir;
        dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
        const QStringList before = QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden);
        // Lines of new words such as "bcd bce.bcf": a link, a sentence end, a place to cut.
        const CliRun run =
            RunCli(dir.MemoryArg() + QStringList{"learn", "--jobs", jobs},
                   {.shellPrologue = QStringLiteral("ulimit -v 300000; exec < <(seq 1 999999999 | "
                                                    "tr '0-9' 'a-j' | paste -d ' .' - - -)")});
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err, "parrotix-cli: out of memory; the memory file is left untouched\n");
        EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
        EXPECT_EQ(QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden), before);
    }
}

// Sentences of new words, "bcd bce bcf.": large enough to be learned on threads, with places
// to cut it everywhere.
std::string ManyNewWords(std::size_t bytes) {
    std::string text;
    for (unsigned n = 0; text.size() < bytes; ++n) {
        for (unsigned digits = n, i = 0; i < 5; ++i, digits /= 26)
            text += static_cast<char>('a' + digits % 26);
        text += n % 7 == 6 ? ". " : " ";
    }
    return text;
}

// Bash commands that run the program under a limit on its address space, laid out without
// randomisation (setarch -R), so that a limit it just fits under is the same on every run;
// on one core (taskset) where asked.
QString Limited(int mib, bool oneCore = false) {
    return QStringLiteral("ulimit -v %1; exec setarch \"$(uname -m)\" -R %2\"$0\" \"$@\"")
        .arg(mib * 1024)
        .arg(oneCore ? QStringLiteral("taskset -c 0 ") : QString());
}

// A limit, in steps of 4 MiB, under which the command succeeds and under 4 MiB less it fails:
// found by halving, since every run under a limit takes a while. before runs first.
int LeastLimitMiB(const QStringList& arguments, bool oneCore, const QString& before = {}) {
    const auto succeeds = [&](int mib) {
        return RunCli(arguments, {.shellPrologue = before + Limited(mib, oneCore)}).exitCode == 0;
    };
    int fails = 32;
    int works = 2048;
    if (succeeds(fails) || !succeeds(works))
        return 0;
    while (works - fails > 4) {
        const int middle = (fails + works) / 8 * 4;
        (succeeds(middle) ? works : fails) = middle;
    }
    return works;
}

// Where one thread can learn a text under a limit on the address space, the default jobs do
// too, with the same memory file; and so do stats and generate of it. Several threads asked
// for, which take more, still learn it where the limit leaves them room.
TEST(CliMemory, UnderALimitThatOneThreadWorksUnderTheDefaultJobsWorkTheSame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    if (RunCli({QStringLiteral("--version")}, {.shellPrologue = Limited(2048, true)}).exitCode != 0)
        GTEST_SKIP() << "setarch -R or taskset cannot run here";
    CMemoryDir dir;
    const QString text = dir.File(QStringLiteral("text.txt"), ManyNewWords(std::size_t{3} << 20));
    const QStringList oneThread = dir.MemoryArg() + QStringList{"learn", "--jobs", "1", text};
    const int limit =
        LeastLimitMiB(oneThread, false, QStringLiteral("rm -f '%1'; ").arg(dir.Memory()));
    ASSERT_GT(limit, 0);
    QFile::remove(dir.Memory());
    ASSERT_EQ(RunCli(oneThread, {.shellPrologue = Limited(limit)}).exitCode, 0);
    const std::string expected = ReadBytes(dir.Memory());

    QFile::remove(dir.Memory());
    const CliRun learned =
        RunCli(dir.MemoryArg() + QStringList{"learn", text}, {.shellPrologue = Limited(limit)});
    EXPECT_EQ(learned.exitCode, 0) << "at " << limit << " MiB: " << learned.err;
    ASSERT_TRUE(ReadBytes(dir.Memory()) == expected) << "at " << limit << " MiB";

    // On one core the default is one thread.
    for (const QStringList& command :
         {QStringList{"stats"}, QStringList{"generate", "--count", "50", "--seed", "3"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const QStringList arguments = dir.MemoryArg() + command;
        const int least = LeastLimitMiB(arguments, true);
        ASSERT_GT(least, 0);
        const CliRun one = RunCli(arguments, {.shellPrologue = Limited(least, true)});
        const CliRun all = RunCli(arguments, {.shellPrologue = Limited(least)});
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(all.exitCode, 0) << "at " << least << " MiB: " << all.err;
        EXPECT_TRUE(all.out == one.out);
    }

    for (const char* jobs : {"2", "8"}) {
        SCOPED_TRACE(jobs);
        QFile::remove(dir.Memory());
        const CliRun run = RunCli(dir.MemoryArg() + QStringList{"learn", "--jobs", jobs, text},
                                  {.shellPrologue = Limited(2 * limit)});
        EXPECT_EQ(run.exitCode, 0) << "at " << 2 * limit << " MiB: " << run.err;
        EXPECT_TRUE(ReadBytes(dir.Memory()) == expected);
    }
}

// Loading a memory file too big for the memory there is: said and failed, not a crash, and
// learn saves nothing over it. Its entries have more followers than the reader sizes for, so
// the follower array must grow.
TEST(CliMemory, RunningOutOfMemoryWhileLoadingIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    std::string file = "MIDWORDS\n";
    for (int i = 0; file.size() < (std::size_t{24} << 20); ++i)
        file += "w" + std::to_string(i) + "\n---\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\n---\n";
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), file);
    const QStringList before = QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& command :
         {QStringLiteral("stats"), QStringLiteral("generate"), QStringLiteral("learn")}) {
        SCOPED_TRACE(command.toStdString());
        const CliRun run = RunCli(dir.MemoryArg() + QStringList{command},
                                  {.input = "A bird sang. The owl hooted",
                                   .shellPrologue = QStringLiteral("ulimit -v 120000")});
        EXPECT_FALSE(run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadBytes(dir.Memory()), file);
    }
    // Nothing new beside it either; whether the lock file stays is the lock's own business.
    QStringList after = QDir(dir.Dir()).entryList(QDir::Files | QDir::Hidden);
    after.removeAll(QStringLiteral("parrotix.dat.lock"));
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace parrotix::test
