// The three commands of parrotix-cli, each returning the program's exit code.
#pragma once

#include <QString>
#include <QStringList>

#include <climits>
#include <cstdint>

namespace parrotix::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitNoData = 1,
    kExitUsage = 2,
    kExitFile = 3,
};

// "parrotix-cli: " and the message on standard error.
void PrintError(const QString& message);

struct LearnOptions {
    // How long to wait for the memory file's lock; forever when negative.
    int lockTimeoutMs = -1;
    unsigned jobs = 1;      // threads to learn on
    bool progress = true;   // a line of progress on a terminal for long work
    bool verbose = false;   // a line for each input at the end: its words, what it added
    bool joinLines = false; // line breaks within paragraphs link words as spaces do
};

// "-" stands for standard input; an empty list means standard input alone.
int RunLearn(const QString& memoryPath, const QStringList& files, const LearnOptions& options);

struct GenerateOptions {
    int style;
    std::uint32_t seed;
    std::uint32_t count;
    // Each one printed has from minChars to maxChars characters, not counting the two
    // spaces after its end mark: drawn again, up to tries times, until one has.
    std::uint32_t minChars = 0;
    std::uint32_t maxChars = UINT32_MAX;
    std::uint32_t tries = 100;
    QString start = {}; // the word each begins with; empty: a drawn one
};
int RunGenerate(const QString& memoryPath, const GenerateOptions& options);

struct ChangeOptions {
    int lockTimeoutMs = -1; // how long to wait for the memory file's lock; forever when negative
    bool progress = true;
};

// Merges each memory file into the memory, in order, and saves it.
int RunMerge(const QString& memoryPath, const QStringList& files, const ChangeOptions& options);

// Saves an empty memory, the old memory file kept beside it as NAME.bak.
int RunClear(const QString& memoryPath, const ChangeOptions& options);

// json: one JSON object instead of lines for eyes.
int RunStats(const QString& memoryPath, bool json = false);

} // namespace parrotix::cli
