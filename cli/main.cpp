// parrotix-cli: learns text files into the memory file, makes up sentences from it and
// counts what it holds.
#include "commands.h"
#include "generator.h"
#include "memory_store.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <climits>
#include <cmath>

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

using namespace parrotix;
using namespace parrotix::cli;

const char* const kCommandsHelp =
    "\nCommands:\n"
    "  learn [FILE ...]   Learn each FILE in turn (\"-\" or none: standard input) and save.\n"
    "  generate           Print made-up statements or paragraphs; options below.\n"
    "  stats              Print the size of each table and the number of followers.\n"
    "\n"
    "Options of learn:\n"
    "  --lock-timeout S   Give up after S seconds (a decimal number) when another\n"
    "                     program holds the memory file (default: wait).\n"
    "\n"
    "Options of generate:\n"
    "  --paragraph        Paragraphs of 5 to 14 sentences instead of statements.\n"
    "  --seed N           Seed the random source with N, 0 to 4294967295\n"
    "                     (default: the current time in seconds).\n"
    "  --count K          How many to print (default: 1).\n"
    "\n"
    "Exit codes: 0 done, 1 nothing learned to generate from, 2 wrong usage,\n"
    "3 a file that cannot be read or written.\n";

int UsageError(const QString& message) {
    PrintError(message);
    std::fputs("Try 'parrotix-cli --help' for more information.\n", stderr);
    return kExitUsage;
}

// Digits only, so that "-1", "+1", " 1" and "1e3" are wrong usage rather than guesses.
std::optional<std::uint32_t> ParseUInt32(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Seconds as digits with an optional decimal fraction, in milliseconds.
std::optional<int> ParseSecondsAsMs(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]*)?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const double ms = std::round(text.toDouble() * 1000);
    if (!(ms <= INT_MAX))
        return std::nullopt;
    return static_cast<int>(ms);
}

// A parser for the words after the command; an empty error means it parsed.
QString ParseCommandArguments(QCommandLineParser& parser, const QString& command,
                              const QStringList& arguments, bool& wantsHelp) {
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(QStringList{command} + arguments))
        return QStringLiteral("%1: %2").arg(command, parser.errorText());
    wantsHelp = parser.isSet(help);
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parrotix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARROTIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Learns how words follow one another in text, keeps it in the memory "
                       "file of the Parrotix dialog, and makes up sentences from it."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption(
        QStringList{QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Print the version."));
    parser.addOption(versionOption);
    const QCommandLineOption memoryOption(
        QStringLiteral("memory"),
        QStringLiteral("The memory file to use (default: %1).").arg(DefaultMemoryPath()),
        QStringLiteral("PATH"));
    parser.addOption(memoryOption);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("learn, generate or stats; see below."),
                                 QStringLiteral("COMMAND [ARGUMENTS...]"));
    // Everything after the command belongs to the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    const auto printHelp = [&parser] {
        const QByteArray text = (parser.helpText() + QLatin1String(kCommandsHelp)).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFile;
    };

    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
        return printHelp();
    if (parser.isSet(versionOption)) {
        std::fputs(PARROTIX_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFile;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError(QStringLiteral("no command given"));
    const QString memoryPath =
        parser.isSet(memoryOption) ? parser.value(memoryOption) : DefaultMemoryPath();
    if (memoryPath.isEmpty() && !parser.isSet(memoryOption)) {
        PrintError(NoDefaultMemoryPathReason() + QStringLiteral("; name one with --memory"));
        return kExitFile;
    }
    if (memoryPath.isEmpty())
        return UsageError(QStringLiteral("--memory: empty path"));
    const QString command = positional.first();
    const QStringList arguments = positional.mid(1);

    QCommandLineParser commandParser;
    // Parses the words after the command: an exit code when the command is not to run.
    const auto parseCommand = [&](bool takesArguments) -> std::optional<int> {
        bool wantsHelp = false;
        if (const QString error =
                ParseCommandArguments(commandParser, command, arguments, wantsHelp);
            !error.isEmpty())
            return UsageError(error);
        if (wantsHelp)
            return printHelp();
        if (!takesArguments && !commandParser.positionalArguments().isEmpty())
            return UsageError(QStringLiteral("%1: unexpected argument '%2'")
                                  .arg(command, commandParser.positionalArguments().first()));
        return std::nullopt;
    };
    if (command == QLatin1String("learn")) {
        commandParser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Texts."),
                                            QStringLiteral("[FILE ...]"));
        const QCommandLineOption lockTimeoutOption(QStringLiteral("lock-timeout"),
                                                   QStringLiteral("Seconds."), QStringLiteral("S"));
        commandParser.addOption(lockTimeoutOption);
        if (const std::optional<int> exit = parseCommand(true))
            return *exit;
        int lockTimeoutMs = -1;
        if (commandParser.isSet(lockTimeoutOption)) {
            const std::optional<int> ms = ParseSecondsAsMs(commandParser.value(lockTimeoutOption));
            if (!ms)
                return UsageError(QStringLiteral("--lock-timeout: '%1' is not a number of seconds")
                                      .arg(commandParser.value(lockTimeoutOption)));
            lockTimeoutMs = *ms;
        }
        return RunLearn(memoryPath, commandParser.positionalArguments(), lockTimeoutMs);
    }
    if (command == QLatin1String("generate")) {
        const QCommandLineOption paragraphOption(QStringLiteral("paragraph"),
                                                 QStringLiteral("Paragraphs."));
        const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed."),
                                            QStringLiteral("N"));
        const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Count."),
                                             QStringLiteral("K"));
        commandParser.addOptions({paragraphOption, seedOption, countOption});
        if (const std::optional<int> exit = parseCommand(false))
            return *exit;
        GenerateOptions options{kStyleStatement, static_cast<std::uint32_t>(std::time(nullptr)), 1};
        if (commandParser.isSet(paragraphOption))
            options.style = kStyleParagraph;
        if (commandParser.isSet(seedOption)) {
            const std::optional<std::uint32_t> seed = ParseUInt32(commandParser.value(seedOption));
            if (!seed)
                return UsageError(
                    QStringLiteral("--seed: '%1' is not a number from 0 to 4294967295")
                        .arg(commandParser.value(seedOption)));
            options.seed = *seed;
        }
        if (commandParser.isSet(countOption)) {
            const std::optional<std::uint32_t> count =
                ParseUInt32(commandParser.value(countOption));
            if (!count || *count == 0)
                return UsageError(QStringLiteral("--count: '%1' is not a positive number")
                                      .arg(commandParser.value(countOption)));
            options.count = *count;
        }
        return RunGenerate(memoryPath, options);
    }
    if (command == QLatin1String("stats")) {
        if (const std::optional<int> exit = parseCommand(false))
            return *exit;
        return RunStats(memoryPath);
    }
    return UsageError(QStringLiteral("unknown command '%1'").arg(command));
}
