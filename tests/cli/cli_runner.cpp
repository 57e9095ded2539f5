/*
 * Runs the command-line program as a child process for tests and gathers its output and how it
 * ended. RunCli feeds it input and waits for its end, while StartCli returns with the process
 * under way and leaves the rest to the caller. Temporary files and texts with altered words serve
 * as its data.
 */
#include "cli_runner.h"

#include "files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace parrotix::test {

namespace {
constexpr int kTimeoutMs = 60000;
}

void StartCli(QProcess& process, const QStringList& arguments) {
    process.setProgram(QStringLiteral(PARROTIX_CLI));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
}

CliRun RunCli(const QStringList& arguments, const CliOptions& options) {
    QProcess process;
    if (options.shellPrologue.isEmpty()) {
        process.setProgram(QStringLiteral(PARROTIX_CLI));
        process.setArguments(arguments);
    } else {
        process.setProgram(QStringLiteral("bash"));
        // After the script, bash takes the program's path as $0 and the arguments as $1 onwards,
        // so "$@" passes them on unsplit. exec puts the program in the shell's place, so the exit
        // code and a kill are its own.
        process.setArguments(
            QStringList{QStringLiteral("-c"),
                        options.shellPrologue + QStringLiteral("; exec \"$0\" \"$@\""),
                        QStringLiteral(PARROTIX_CLI)} +
            arguments);
    }
    if (!options.stdoutFile.isEmpty())
        process.setStandardOutputFile(options.stdoutFile);
    process.start();
    CliRun run;
    if (!process.waitForStarted(kTimeoutMs)) {
        ADD_FAILURE() << "cannot start " << PARROTIX_CLI;
        return run;
    }
    process.write(options.input.data(), static_cast<qint64>(options.input.size()));
    // Marks the end of the input; a program reading to the end would otherwise wait until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "parrotix-cli " << arguments.join(' ').toStdString() << " did not end";
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// QTemporaryDir removes its folder when destroyed, so paths from File last only as long as this.
struct CMemoryDir::Impl {
    QTemporaryDir dir;
};

CMemoryDir::CMemoryDir() : m_impl(std::make_shared<Impl>()) {
    EXPECT_TRUE(m_impl->dir.isValid());
}

QString CMemoryDir::Dir() const {
    return m_impl->dir.path();
}

QString CMemoryDir::File(const QString& name, const std::string& bytes) const {
    const QString path = Dir() + QLatin1Char('/') + name;
    WriteBytes(path, bytes);
    return path;
}

// Tag 27 gives "qbb" (27 % 26 = 1, 27 / 26 = 1), turning "Hi, you" into "Hiqbb, youqbb". Tags 0 to
// 675 give different suffixes; 676 repeats that of 0.
std::string Tagged(const std::string& text, int tag) {
    const std::string suffix = {'q', static_cast<char>('a' + tag % 26),
                                static_cast<char>('a' + tag / 26 % 26)};
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (isLetter(text[i]) && (i + 1 == text.size() || !isLetter(text[i + 1])))
            out += suffix;
    }
    return out;
}

} // namespace parrotix::test
