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

// "-" stands for standard input; an empty list means standard input alone. Waits for the
// memory file's lock up to lockTimeoutMs, forever when negative. Learns on that many threads.
int RunLearn(const QString& memoryPath, const QStringList& files, int lockTimeoutMs = -1,
             unsigned jobs = 1);

struct GenerateOptions {
    int style;
    std::uint32_t seed;
    std::uint32_t count;
};
int RunGenerate(const QString& memoryPath, const GenerateOptions& options);

int RunStats(const QString& memoryPath);

} // namespace parrotix::cli
