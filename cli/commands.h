// The three commands of parrotix-cli, each returning the program's exit code.
#pragma once

#include <QString>
#include <QStringList>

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
    unsigned jobs = 1;    // threads to learn on
    bool progress = true; // a line of progress on a terminal for long work
    bool verbose = false; // a line for each input at the end: its words, what it added
};

// "-" stands for standard input; an empty list means standard input alone.
int RunLearn(const QString& memoryPath, const QStringList& files, const LearnOptions& options);

struct GenerateOptions {
    int style;
    std::uint32_t seed;
    std::uint32_t count;
};
int RunGenerate(const QString& memoryPath, const GenerateOptions& options);

// json: one JSON object instead of lines for eyes.
int RunStats(const QString& memoryPath, bool json = false);

} // namespace parrotix::cli
