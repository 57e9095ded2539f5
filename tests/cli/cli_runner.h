// Runs parrotix-cli as a separate process and collects what it did.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

namespace parrotix::test {

struct CliRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

struct CliOptions {
    std::string input = {};     // standard input
    QString stdoutFile = {};    // instead of capturing standard output
    QString shellPrologue = {}; // bash commands run before exec'ing the program, e.g. limits
};

CliRun RunCli(const QStringList& arguments, const CliOptions& options = {});

inline CliOptions Stdin(std::string input) {
    return CliOptions{.input = std::move(input)};
}

// A started, not yet finished run, for tests that race or kill it.
void StartCli(QProcess& process, const QStringList& arguments);

// The memory file and its folder for one test.
class CMemoryDir {
public:
    CMemoryDir();
    QString Dir() const;
    QString Memory() const { return Dir() + QStringLiteral("/parrotix.dat"); }
    QString File(const QString& name, const std::string& bytes) const;
    QStringList MemoryArg() const { return {QStringLiteral("--memory"), Memory()}; }

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Every word of text with "q" and a letter code for tag appended, so that texts tagged
// differently share no word while keeping their shape.
std::string Tagged(const std::string& text, int tag);

} // namespace parrotix::test
