#include "commands.h"

#include "generator.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "merge.h"
#include "parallel/parallel_learner.h"
#include "platform.h"
#include "process_exit.h"
#include "progress.h"
#include "text_file.h"
#include "word_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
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
    // Gives back what the tables hold now, since the destructor may leave it to the system.
    void Free() {
        m_tables->first.Clear();
        m_tables->mid.Clear();
        m_tables->last.Clear();
    }

private:
    std::unique_ptr<Tables> m_tables;
};

// A missing memory file is an empty memory, unless missingIsEmpty is false (a file to merge);
// anything else that is not a readable memory file is refused, so that learning never saves
// over something it did not understand. seen, if given, is told which file was read.
bool LoadTables(const QString& path, Tables& tables, CFileIdentity* seen = nullptr,
                MemoryReadUse use = MemoryReadUse::Lookups,
                std::atomic<std::uint64_t>* readBytes = nullptr, bool missingIsEmpty = true) {
    LoadResult result = LoadMemoryFile(path, tables.first, tables.mid, tables.last, use, readBytes);
    if (seen)
        *seen = std::move(result.seen);
    switch (result.status) {
    case LoadStatus::Loaded:
        return true;
    case LoadStatus::Missing:
        if (!missingIsEmpty)
            PrintError(QStringLiteral("%1: cannot open: %2").arg(path, result.error));
        return missingIsEmpty;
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

// Learns one input as one text: a file, a stream named by a path, or standard input. A
// stream read is told to readStream, since it cannot be read again; words, if given, gets
// the words the input held.
bool LearnInput(const QString& name, CParallelLearner& learner, CProgressLine& progress,
                bool& readStream, std::uint64_t* words) {
    const bool standardInput = name == QLatin1String("-");
    const QString shownName = standardInput ? QStringLiteral("standard input") : name;
    progress.Show(QStringLiteral("learning %1").arg(shownName), 0, false);
    CTextFile file;
    TextReadResult result =
        standardInput ? file.OpenStandardInput() : file.Open(name, Streams::Taken);
    if (result.status == TextReadStatus::Ok) {
        readStream = readStream || file.IsStream();
        progress.Show(QStringLiteral("learning %1").arg(shownName), file.Size());
        file.CountReadsInto(progress.Bytes());
        CWordCounter counter;
        const TextPieceSink count = [&counter](std::string_view text) { counter.Feed(text); };
        result = FeedTextFile(file, learner, {.observe = words ? &count : nullptr});
        if (words)
            *words = counter.Words();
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
    CProgressLine::ClearForMessage();
    const QByteArray line = QStringLiteral("parrotix-cli: %1\n").arg(message).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

namespace {

// A file being read, of the size it has now.
void ShowReading(CProgressLine& progress, const QString& what, const QString& path) {
    progress.Show(what, static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(path).size())));
}

// Waits for the lock and loads the memory under it, saying why where it cannot.
bool LockAndLoad(CMemoryLock& lock, const QString& memoryPath, int lockTimeoutMs, Tables& memory,
                 CProgressLine& progress, CFileIdentity* seen = nullptr) {
    progress.Show(QStringLiteral("waiting for the memory file"), 0, false);
    if (!LockMemory(lock, memoryPath, lockTimeoutMs))
        return false;
    ShowReading(progress, QStringLiteral("reading the memory file"), memoryPath);
    return LoadTables(memoryPath, memory, seen, MemoryReadUse::Lookups, progress.Bytes());
}

// Saves the tables, saying why where it cannot.
bool Save(const QString& memoryPath, const Tables& tables, CProgressLine& progress,
          SaveOptions options, SaveResult* result = nullptr) {
    progress.Show(QStringLiteral("saving the memory file"));
    options.writtenBytes = progress.Bytes();
    SaveResult saved = SaveMemoryFile(memoryPath, tables.first, tables.mid, tables.last, options);
    progress.Hide();
    if (!saved.ok)
        PrintError(
            QStringLiteral("%1: cannot save the memory file: %2").arg(memoryPath, saved.error));
    const bool ok = saved.ok;
    if (result)
        *result = std::move(saved);
    return ok;
}

std::uint64_t Entries(const Tables& tables) {
    return static_cast<std::uint64_t>(tables.first.GetCount()) +
           static_cast<std::uint64_t>(tables.mid.GetCount()) +
           static_cast<std::uint64_t>(tables.last.GetCount());
}

std::uint64_t Followers(const Tables& tables) {
    return static_cast<std::uint64_t>(CountFollowers(tables.first) + CountFollowers(tables.mid) +
                                      CountFollowers(tables.last));
}

// 823359 words as "823,359 words", 1 as "1 word".
std::string Counted(std::uint64_t number, const char* one, const char* many) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits + ' ' + (number == 1 ? one : many);
}

struct InputReport {
    QString name;
    std::uint64_t words = 0;
    std::uint64_t newEntries = 0;
    std::uint64_t newFollowers = 0;
};

int Learn(const QString& memoryPath, const QStringList& inputs, const LearnOptions& options) {
    CProgressLine progress(options.progress);
    // Every input is learned into tables of its own before the memory is touched: one
    // unreadable file saves nothing, and a slow standard input holds up no other learn. To say
    // what each one adds, each gets tables of its own, merged into the memory one after
    // another, which gives the same memory as learning them into one set of tables.
    std::vector<std::unique_ptr<CExitTables>> learned;
    std::vector<InputReport> reports;
    bool readStream = false;
    bool again = false;
    const auto learnAll = [&](unsigned threads) {
        // A stream cannot be read again.
        if (std::exchange(again, true) && readStream)
            throw std::bad_alloc();
        for (const auto& tables : learned)
            tables->Free();
        learned.clear();
        reports.clear();
        learned.push_back(std::make_unique<CExitTables>());
        auto learner = std::make_unique<CParallelLearner>(
            (**learned.back()).first, (**learned.back()).mid, (**learned.back()).last,
            ParallelLearnerOptions{.jobs = threads, .joinLines = options.joinLines});
        for (const QString& input : inputs) {
            if (options.verbose && !reports.empty()) {
                learner->Wait();
                learned.push_back(std::make_unique<CExitTables>());
                learner = std::make_unique<CParallelLearner>(
                    (**learned.back()).first, (**learned.back()).mid, (**learned.back()).last,
                    ParallelLearnerOptions{.jobs = threads, .joinLines = options.joinLines});
            }
            InputReport& report = reports.emplace_back();
            report.name = input == QLatin1String("-") ? QStringLiteral("standard input") : input;
            if (!LearnInput(input, *learner, progress, readStream,
                            options.verbose ? &report.words : nullptr))
                return false;
        }
        learner->Wait();
        return true;
    };
    if (!OnOneThreadIfOutOfMemory(options.jobs, learnAll))
        return kExitFile;

    CMemoryLock lock(memoryPath);
    CExitTables memoryTables;
    Tables& memory = *memoryTables;
    CFileIdentity replaced;
    if (!LockAndLoad(lock, memoryPath, options.lockTimeoutMs, memory, progress, &replaced))
        return kExitFile;
    progress.Show(QStringLiteral("merging what was learned into the memory"), 0, false);
    // Merging gives what learning on top of the memory would; into nothing, it is a copy.
    const Tables* result = &memory;
    if (options.verbose) {
        std::uint64_t entries = Entries(memory);
        std::uint64_t followers = Followers(memory);
        for (std::size_t i = 0; i < learned.size(); ++i) {
            const Tables& input = **learned[i];
            MergeTables(input.first, input.mid, input.last, memory.first, memory.mid, memory.last);
            const std::uint64_t entriesNow = Entries(memory);
            const std::uint64_t followersNow = Followers(memory);
            reports[i].newEntries = entriesNow - entries;
            reports[i].newFollowers = followersNow - followers;
            entries = entriesNow;
            followers = followersNow;
        }
    } else if (const Tables& all = **learned.front(); IsEmpty(memory)) {
        result = &all;
    } else {
        MergeTables(all.first, all.mid, all.last, memory.first, memory.mid, memory.last);
    }
    if (!Save(memoryPath, *result, progress, {}))
        return kExitFile;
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
    std::string lines;
    for (const InputReport& report : reports)
        lines += report.name.toLocal8Bit().toStdString() + ": " +
                 Counted(report.words, "word", "words") + ", " +
                 Counted(report.newEntries, "new entry", "new entries") + ", " +
                 Counted(report.newFollowers, "new follower", "new followers") + "\n";
    if (options.verbose && !(WriteOut(lines) && FlushOut()))
        return kExitFile;
    return kExitOk;
}

int Merge(const QString& memoryPath, const QStringList& files, const ChangeOptions& options) {
    CProgressLine progress(options.progress);
    // Every file is read before the memory is touched: one that cannot be read saves nothing.
    std::vector<std::unique_ptr<CExitTables>> others;
    for (const QString& file : files) {
        ShowReading(progress, QStringLiteral("reading %1").arg(file), file);
        Tables& tables = **others.emplace_back(std::make_unique<CExitTables>());
        if (!LoadTables(file, tables, nullptr, MemoryReadUse::Lookups, progress.Bytes(), false))
            return kExitFile;
    }
    CMemoryLock lock(memoryPath);
    CExitTables memoryTables;
    Tables& memory = *memoryTables;
    if (!LockAndLoad(lock, memoryPath, options.lockTimeoutMs, memory, progress))
        return kExitFile;
    progress.Show(QStringLiteral("merging"), 0, false);
    for (const auto& other : others)
        MergeTables((**other).first, (**other).mid, (**other).last, memory.first, memory.mid,
                    memory.last);
    return Save(memoryPath, memory, progress, {}) ? kExitOk : kExitFile;
}

int Clear(const QString& memoryPath, const ChangeOptions& options) {
    CMemoryLock lock(memoryPath);
    if (!LockMemory(lock, memoryPath, options.lockTimeoutMs))
        return kExitFile;
    CProgressLine progress(false);
    SaveResult saved{false, {}};
    if (!Save(memoryPath, Tables{}, progress,
              {.keepOldFile = CFileIdentity::OfPath(memoryPath).Exists()}, &saved))
        return kExitFile;
    // Beside the real file, where a link led to it.
    if (!saved.keptAs.isEmpty())
        PrintError(
            QStringLiteral("the memory as it was is kept as %1")
                .arg(QFileInfo(ResolveMemoryPath(memoryPath).path).dir().filePath(saved.keptAs)));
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

// Characters of UTF-8 text: bytes that do not continue one.
std::uint64_t Characters(std::string_view text) {
    std::uint64_t characters = 0;
    for (const char byte : text)
        characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return characters;
}

QString NoneFits(const GenerateOptions& options) {
    const QString what = options.style == kStyleParagraph ? QStringLiteral("paragraph")
                                                          : QStringLiteral("statement");
    const bool hasMin = options.minChars > 0;
    const bool hasMax = options.maxChars < UINT32_MAX;
    QString bounds;
    QString hint;
    if (hasMin && hasMax) {
        bounds =
            QStringLiteral("of %1 to %2 characters").arg(options.minChars).arg(options.maxChars);
        hint = QStringLiteral("try wider bounds or a larger --tries");
    } else if (hasMax) {
        bounds = QStringLiteral("of at most %1 characters").arg(options.maxChars);
        hint = QStringLiteral("try a larger --max-chars or --tries");
    } else {
        bounds = QStringLiteral("of at least %1 characters").arg(options.minChars);
        hint = QStringLiteral("try a smaller --min-chars or a larger --tries");
    }
    return QStringLiteral("no %1 %2 in %3 tries (%4)")
        .arg(what, bounds)
        .arg(options.tries)
        .arg(hint);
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
    std::optional<std::string> start;
    if (!options.start.isEmpty()) {
        start = LearnedSpelling(options.start.toLocal8Bit().toStdString(), tables.first, tables.mid,
                                tables.last);
        if (!start) {
            PrintError(QStringLiteral("'%1' was never learned").arg(options.start));
            return kExitNoData;
        }
    }
    const bool bounded = options.minChars > 0 || options.maxChars < UINT32_MAX;
    CRandomSource random(options.seed);
    for (std::uint32_t i = 0; i < options.count; ++i) {
        std::string text;
        for (std::uint32_t tried = 0;; ++tried) {
            if (bounded && tried == options.tries) {
                static_cast<void>(FlushOut());
                PrintError(NoneFits(options));
                return kExitNoData;
            }
            text =
                GenerateText(options.style, tables.first, tables.mid, tables.last, random, start);
            std::string_view shown = text;
            if (shown.ends_with("  "))
                shown.remove_suffix(2);
            const std::uint64_t characters = Characters(shown);
            if (!bounded || (characters >= options.minChars && characters <= options.maxChars))
                break;
        }
        text += '\n';
        if (!WriteOut(text))
            return kExitFile;
    }
    return FlushOut() ? kExitOk : kExitFile;
}

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
std::string JsonString(const QString& text) {
    std::string out = "\"";
    for (const char byte : text.toStdString()) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += byte;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += byte;
        }
    }
    return out + '"';
}

int Stats(const QString& memoryPath, bool json) {
    CExitTables exitTables;
    Tables& tables = *exitTables;
    CFileIdentity read;
    if (!LoadTables(memoryPath, tables, &read, MemoryReadUse::Counting))
        return kExitFile;
    const std::string first = std::to_string(tables.first.GetCount());
    const std::string mid = std::to_string(tables.mid.GetCount());
    const std::string last = std::to_string(tables.last.GetCount());
    const std::string followers = std::to_string(Followers(tables));
    const std::string text =
        json ? "{\"first_words\": " + first + ", \"middle_words\": " + mid +
                   ", \"last_words\": " + last + ", \"followers\": " + followers +
                   ", \"memory_file\": " + JsonString(QFileInfo(memoryPath).absoluteFilePath()) +
                   ", \"memory_file_bytes\": " + std::to_string(read.Size()) + "}\n"
             : "first words: " + first + "\nmiddle words: " + mid + "\nlast words: " + last +
                   "\nfollowers: " + followers + "\n";
    return WriteOut(text) && FlushOut() ? kExitOk : kExitFile;
}

} // namespace

int RunLearn(const QString& memoryPath, const QStringList& files, const LearnOptions& options) {
    const QStringList inputs = files.isEmpty() ? QStringList{QStringLiteral("-")} : files;
    return ReportingOutOfMemory([&] { return Learn(memoryPath, inputs, options); });
}

int RunGenerate(const QString& memoryPath, const GenerateOptions& options) {
    return ReportingOutOfMemory([&] { return Generate(memoryPath, options); });
}

int RunMerge(const QString& memoryPath, const QStringList& files, const ChangeOptions& options) {
    return ReportingOutOfMemory([&] { return Merge(memoryPath, files, options); });
}

int RunClear(const QString& memoryPath, const ChangeOptions& options) {
    return ReportingOutOfMemory([&] { return Clear(memoryPath, options); });
}

int RunStats(const QString& memoryPath, bool json) {
    return ReportingOutOfMemory([&] { return Stats(memoryPath, json); });
}

} // namespace parrotix::cli
