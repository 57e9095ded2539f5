#include "commands.h"

#include "generator.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "merge.h"
#include "parallel/parallel_learner.h"
#include "platform.h"
#include "process_exit.h"
#include "text_file.h"
#include "word_table.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace parrotix::cli {

namespace {

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

// Tables that a command leaves for the system to take back when it returns; when an
// exception unwinds them they are freed, so that there is memory to report it.
class CExitTables {
public:
    CExitTables() : m_tables(std::make_unique<Tables>()) {}
    ~CExitTables() {
        if (!kFreeBeforeExit && std::uncaught_exceptions() == 0)
            static_cast<void>(m_tables.release());
    }
    CExitTables(const CExitTables&) = delete;
    CExitTables& operator=(const CExitTables&) = delete;
    Tables& operator*() { return *m_tables; }

private:
    std::unique_ptr<Tables> m_tables;
};

// A missing memory file is an empty memory; anything else that is not a readable memory
// file is refused, so that learning never saves over something it did not understand. seen,
// if given, is told which file was read.
bool LoadTables(const QString& path, Tables& tables, CFileIdentity* seen = nullptr,
                MemoryReadUse use = MemoryReadUse::Lookups) {
    LoadResult result = LoadMemoryFile(path, tables.first, tables.mid, tables.last, use);
    if (seen)
        *seen = std::move(result.seen);
    switch (result.status) {
    case LoadStatus::Loaded:
    case LoadStatus::Missing:
        return true;
    case LoadStatus::CannotOpen:
        PrintError(QStringLiteral("%1: cannot open the memory file: %2").arg(path, result.error));
        return false;
    case LoadStatus::NotMemoryFile:
        PrintError(QStringLiteral("%1: not a memory file (it does not begin with a section "
                                  "header); left untouched")
                       .arg(path));
        return false;
    case LoadStatus::ReadError:
        PrintError(QStringLiteral("%1: error reading the memory file: %2").arg(path, result.error));
        return false;
    }
    return false;
}

// Learns one input as one text.
bool LearnInput(const QString& name, CParallelLearner& learner) {
    TextReadResult result{};
    QString shownName = name;
    const auto feed = [&](std::string_view piece) { learner.Feed(piece); };
    if (name == QLatin1String("-")) {
        shownName = QStringLiteral("standard input");
        QFile in;
        if (!in.open(STDIN_FILENO, QIODevice::ReadOnly)) {
            PrintError(QStringLiteral("%1: cannot open: %2").arg(shownName, in.errorString()));
            return false;
        }
        result = ReadTextDevicePieces(in, feed);
    } else {
        CTextFile file;
        result = file.Open(name);
        if (result.status == TextReadStatus::Ok)
            result = FeedTextFile(file, learner);
    }
    switch (result.status) {
    case TextReadStatus::Ok:
        learner.Finish();
        return true;
    case TextReadStatus::CannotOpen:
        PrintError(QStringLiteral("%1: cannot open: %2").arg(shownName, result.error));
        return false;
    case TextReadStatus::ReadError:
        PrintError(QStringLiteral("%1: read error: %2").arg(shownName, result.error));
        return false;
    }
    return false;
}

bool IsEmpty(const Tables& tables) {
    return tables.first.GetCount() == 0 && tables.mid.GetCount() == 0 &&
           tables.last.GetCount() == 0;
}

// Bytes as they are: words loaded from a memory file may hold any byte but white space.
bool WriteOut(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size())
        return true;
    PrintError(
        QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

bool FlushOut() {
    if (std::fflush(stdout) == 0)
        return true;
    PrintError(
        QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

// Says so once when another program holds the memory file for long.
bool LockMemory(CMemoryLock& lock, const QString& memoryPath, int timeoutMs) {
    const auto sayWaiting = [&memoryPath](long long holder) {
        PrintError(QStringLiteral("waiting for another Parrotix program%1 that is using the "
                                  "memory file %2")
                       .arg(holder > 0 ? QStringLiteral(" (process %1)").arg(holder) : QString(),
                            memoryPath));
    };
    if (lock.Lock(timeoutMs, sayWaiting))
        return true;
    const QString lockPath =
        lock.LockPath().isEmpty() ? memoryPath + QStringLiteral(".lock") : lock.LockPath();
    if (lock.TimedOut())
        PrintError(QStringLiteral("%1: another Parrotix program still uses the memory file after "
                                  "%2 s (--lock-timeout); nothing learned")
                       .arg(lockPath)
                       .arg(timeoutMs / 1000.0));
    else
        PrintError(QStringLiteral("%1: cannot lock the memory file: %2")
                       .arg(lockPath, lock.ErrorString()));
    return false;
}

} // namespace

void PrintError(const QString& message) {
    const QByteArray line = QStringLiteral("parrotix-cli: %1\n").arg(message).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

namespace {

int Learn(const QString& memoryPath, const QStringList& inputs, int lockTimeoutMs, unsigned jobs) {
    // Every input is learned into tables of its own before the memory is touched: one
    // unreadable file saves nothing, and a slow standard input holds up no other learn.
    CExitTables learnedTables;
    Tables& learned = *learnedTables;
    const auto learnAll = [&](unsigned threads) {
        learned.first.Clear();
        learned.mid.Clear();
        learned.last.Clear();
        CParallelLearner learner(learned.first, learned.mid, learned.last, {.jobs = threads});
        for (const QString& input : inputs) {
            if (!LearnInput(input, learner))
                return false;
        }
        learner.Wait();
        return true;
    };
    // Standard input cannot be read again.
    const bool again = !inputs.contains(QStringLiteral("-"));
    if (!(again ? OnOneThreadIfOutOfMemory(jobs, learnAll) : learnAll(jobs)))
        return kExitFile;

    CMemoryLock lock(memoryPath);
    if (!LockMemory(lock, memoryPath, lockTimeoutMs))
        return kExitFile;
    CExitTables memoryTables;
    Tables& memory = *memoryTables;
    CFileIdentity replaced;
    if (!LoadTables(memoryPath, memory, &replaced))
        return kExitFile;
    // Merging gives what learning on top of the memory would; into nothing, it is a copy.
    const Tables* result = &learned;
    if (!IsEmpty(memory)) {
        MergeTables(learned.first, learned.mid, learned.last, memory.first, memory.mid,
                    memory.last);
        result = &memory;
    }
    const SaveResult saved = SaveMemoryFile(memoryPath, result->first, result->mid, result->last);
    if (!saved.ok) {
        PrintError(
            QStringLiteral("%1: cannot save the memory file: %2").arg(memoryPath, saved.error));
        return kExitFile;
    }
    // A save replaces the file, so its other names still name the old one. Writing it in place
    // instead would also change a backup made of hard links, which relies on exactly this.
    if (replaced.Links() > 1) {
        const std::uint64_t others = replaced.Links() - 1;
        PrintError(QStringLiteral("%1 had %2 other %3 (hard links); they keep the memory as it "
                                  "was")
                       .arg(memoryPath)
                       .arg(others)
                       .arg(others == 1 ? QStringLiteral("name") : QStringLiteral("names")));
    }
    return kExitOk;
}

// Running out of memory is said, with exit status 3, never a crash. The tables are gone by the
// time it is caught, so there is memory to say so; nothing is saved after it.
template <class Command> int ReportingOutOfMemory(Command&& command) {
    try {
        return command();
    } catch (const std::bad_alloc&) {
        PrintError(QStringLiteral("out of memory; the memory file is left untouched"));
        return kExitFile;
    }
}

int Generate(const QString& memoryPath, const GenerateOptions& options) {
    CExitTables exitTables;
    Tables& tables = *exitTables;
    if (!LoadTables(memoryPath, tables))
        return kExitFile;
    if (tables.mid.GetCount() == 0) {
        PrintError(QStringLiteral("No available data!! Learn a text first (parrotix-cli learn "
                                  "FILE)."));
        return kExitNoData;
    }
    CRandomSource random(options.seed);
    for (std::uint32_t i = 0; i < options.count; ++i) {
        std::string text =
            GenerateText(options.style, tables.first, tables.mid, tables.last, random);
        text += '\n';
        if (!WriteOut(text))
            return kExitFile;
    }
    return FlushOut() ? kExitOk : kExitFile;
}

int Stats(const QString& memoryPath) {
    CExitTables exitTables;
    Tables& tables = *exitTables;
    if (!LoadTables(memoryPath, tables, nullptr, MemoryReadUse::Counting))
        return kExitFile;
    const long long followers =
        CountFollowers(tables.first) + CountFollowers(tables.mid) + CountFollowers(tables.last);
    const std::string text = "first words: " + std::to_string(tables.first.GetCount()) +
                             "\nmiddle words: " + std::to_string(tables.mid.GetCount()) +
                             "\nlast words: " + std::to_string(tables.last.GetCount()) +
                             "\nfollowers: " + std::to_string(followers) + "\n";
    return WriteOut(text) && FlushOut() ? kExitOk : kExitFile;
}

} // namespace

int RunLearn(const QString& memoryPath, const QStringList& files, int lockTimeoutMs,
             unsigned jobs) {
    const QStringList inputs = files.isEmpty() ? QStringList{QStringLiteral("-")} : files;
    return ReportingOutOfMemory([&] { return Learn(memoryPath, inputs, lockTimeoutMs, jobs); });
}

int RunGenerate(const QString& memoryPath, const GenerateOptions& options) {
    return ReportingOutOfMemory([&] { return Generate(memoryPath, options); });
}

int RunStats(const QString& memoryPath) {
    return ReportingOutOfMemory([&] { return Stats(memoryPath); });
}

} // namespace parrotix::cli
