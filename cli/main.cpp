// parrotix-cli: learns text files into the memory file, makes up sentences from it and
// counts what it holds.
#include "commands.h"
#include "generator.h"
#include "memory_store.h"
#include "parrotix_version.h"
#include "platform.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace parrotix;
using namespace parrotix::cli;

struct OptionHelp {
    const char* name;
    const char* valueName; // null for a switch
    const char* description;
    const char* shortName = nullptr; // one letter, if it has one
};

struct CommandHelp {
    const char* name;
    const char* arguments; // its positional arguments, as the usage line shows them
    const char* summary;
    std::vector<OptionHelp> options; // the command's own, besides --help
};

// Every command with the options it takes: the help texts and the parsers are made from this.
const std::vector<CommandHelp> kCommands = {
    {"learn",
     "[FILE ...]",
     "Learn each FILE in turn (\"-\" or none: standard input) and save the memory.",
     {
         {"jobs", "N",
          "Learn on N threads (default: the cores this process may run on, at most 16; 1 learns "
          "on one).",
          "j"},
         {"lock-timeout", "S",
          "Give up after S seconds (a decimal number) when another program holds the memory "
          "file (default: wait)."},
     }},
    {"generate",
     "",
     "Print made-up statements or paragraphs.",
     {
         {"paragraph", nullptr, "Paragraphs of 5 to 14 sentences instead of statements."},
         {"seed", "N",
          "Seed the random source with N, 0 to 4294967295 (default: a new seed each "
          "run)."},
         {"count", "K", "How many to print (default: 1)."},
     }},
    {"stats", "", "Print the size of each table and the number of followers.", {}},
    {"help", "[COMMAND]", "Print this help, or the usage and options of COMMAND.", {}},
};

const char* const kExitCodes = "Exit codes: 0 done, 1 nothing learned to generate from, 2 wrong "
                               "usage,\n3 a file that cannot be read or written.\n";

// A command's help lists the codes that command returns: only generate finds nothing to
// generate from.
const char* ExitCodes(const CommandHelp& command) {
    return std::strcmp(command.name, "generate") == 0
               ? kExitCodes
               : "Exit codes: 0 done, 2 wrong usage, 3 a file that cannot be read or written.\n";
}

const CommandHelp* FindCommand(const QString& name) {
    for (const CommandHelp& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// "generate [OPTIONS]", "learn [FILE ...]".
QString CommandLine(const CommandHelp& command) {
    QString line = QLatin1String(command.name);
    if (!command.options.empty())
        line += QStringLiteral(" [OPTIONS]");
    if (*command.arguments)
        line += QLatin1Char(' ') + QLatin1String(command.arguments);
    return line;
}

QString OptionLabel(const OptionHelp& option) {
    QString label = QStringLiteral("--") + QLatin1String(option.name);
    if (option.shortName)
        label = QStringLiteral("-%1, ").arg(QLatin1String(option.shortName)) + label;
    if (option.valueName)
        label += QLatin1Char(' ') + QLatin1String(option.valueName);
    return label;
}

// Two-column lines, the descriptions wrapped under each other.
QString Columns(const std::vector<std::pair<QString, QString>>& rows) {
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    width += 4;
    constexpr qsizetype kLine = 79;
    QString text;
    for (const auto& [left, right] : rows) {
        QString line = QStringLiteral("  ") + left.leftJustified(width - 2);
        for (const QString& word : right.split(QLatin1Char(' '))) {
            if (line.size() > width && line.size() + 1 + word.size() > kLine) {
                text += line + QLatin1Char('\n');
                line = QString(width, QLatin1Char(' '));
            } else if (line.size() > width) {
                line += QLatin1Char(' ');
            }
            line += word;
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString MemoryOptionHelp() {
    const QString path = DefaultMemoryPath();
    return path.isEmpty() ? QStringLiteral("The memory file to use (no default: %1).")
                                .arg(NoDefaultMemoryPathReason())
                          : QStringLiteral("The memory file to use (default: %1).").arg(path);
}

QString ProgramHelp() {
    QString text = QStringLiteral(
        "Usage: parrotix-cli [--memory PATH] COMMAND [ARGUMENTS ...]\n"
        "       parrotix-cli help [COMMAND]\n"
        "       parrotix-cli --help | --version\n"
        "\n"
        "Learns how words follow one another in text, keeps it in the memory file of the\n"
        "Parrotix dialog, and makes up sentences from it.\n"
        "\nCommands:\n");
    std::vector<std::pair<QString, QString>> rows;
    for (const CommandHelp& command : kCommands)
        rows.emplace_back(CommandLine(command), QLatin1String(command.summary));
    text += Columns(rows);
    text += QStringLiteral("\nOptions:\n");
    text += Columns({
        {QStringLiteral("--memory PATH"), MemoryOptionHelp()},
        {QStringLiteral("-h, --help"), QStringLiteral("Print this help.")},
        {QStringLiteral("-v, --version"), QStringLiteral("Print the version.")},
    });
    text += QStringLiteral("\n'parrotix-cli help COMMAND' or 'parrotix-cli COMMAND --help' "
                           "shows the options of\nCOMMAND.\n\n") +
            QLatin1String(kExitCodes);
    return text;
}

QString CommandUsage(const CommandHelp& command) {
    QString text = QStringLiteral("Usage: parrotix-cli ");
    if (QLatin1String(command.name) != QLatin1String("help"))
        text += QStringLiteral("[--memory PATH] ");
    text += CommandLine(command) + QStringLiteral("\n\n") + QLatin1String(command.summary) +
            QStringLiteral("\n\nOptions:\n");
    std::vector<std::pair<QString, QString>> rows;
    for (const OptionHelp& option : command.options)
        rows.emplace_back(OptionLabel(option), QLatin1String(option.description));
    rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("Print this help."));
    return text + Columns(rows) + QLatin1Char('\n') + QLatin1String(ExitCodes(command));
}

// A full disk or a closed pipe must not pass for success.
int PrintOut(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return kExitOk;
    PrintError(QStringLiteral("cannot write to standard output: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return kExitFile;
}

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

QCommandLineOption HelpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Print this help."));
}

// Parses the words after a command with the options its table lists: an exit code when the
// command is not to run.
std::optional<int> ParseCommand(QCommandLineParser& parser, const CommandHelp& command,
                                const QStringList& arguments) {
    const QCommandLineOption help = HelpOption();
    parser.addOption(help);
    for (const OptionHelp& option : command.options) {
        QStringList names{QLatin1String(option.name)};
        if (option.shortName)
            names.prepend(QLatin1String(option.shortName));
        parser.addOption(option.valueName
                             ? QCommandLineOption(names, QLatin1String(option.description),
                                                  QLatin1String(option.valueName))
                             : QCommandLineOption(names, QLatin1String(option.description)));
    }
    const QString name = QLatin1String(command.name);
    if (!parser.parse(QStringList{name} + arguments))
        return UsageError(QStringLiteral("%1: %2").arg(name, parser.errorText()));
    if (parser.isSet(help))
        return PrintOut(CommandUsage(command));
    if (!*command.arguments && !parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("%1: unexpected argument '%2'")
                              .arg(name, parser.positionalArguments().first()));
    return std::nullopt;
}

int RunHelp(const QStringList& topics) {
    if (topics.isEmpty())
        return PrintOut(ProgramHelp());
    if (topics.size() > 1)
        return UsageError(QStringLiteral("help: unexpected argument '%1'").arg(topics[1]));
    const CommandHelp* command = FindCommand(topics.first());
    if (!command)
        return UsageError(QStringLiteral("help: unknown command '%1'").arg(topics.first()));
    return PrintOut(CommandUsage(*command));
}

// Far more threads than any machine has cores only cost their stacks.
constexpr std::uint32_t kMaxJobs = 1024;

int RunLearnCommand(const QString& memoryPath, const QCommandLineParser& parser) {
    int lockTimeoutMs = -1;
    if (parser.isSet(QStringLiteral("lock-timeout"))) {
        const QString value = parser.value(QStringLiteral("lock-timeout"));
        const std::optional<int> ms = ParseSecondsAsMs(value);
        if (!ms)
            return UsageError(
                QStringLiteral("--lock-timeout: '%1' is not a number of seconds").arg(value));
        lockTimeoutMs = *ms;
    }
    unsigned jobs = DefaultLearningJobs();
    if (parser.isSet(QStringLiteral("jobs"))) {
        const QString value = parser.value(QStringLiteral("jobs"));
        const std::optional<std::uint32_t> n = ParseUInt32(value);
        if (!n || *n == 0 || *n > kMaxJobs)
            return UsageError(QStringLiteral("--jobs: '%1' is not a number from 1 to %2")
                                  .arg(value)
                                  .arg(kMaxJobs));
        jobs = *n;
    }
    return RunLearn(memoryPath, parser.positionalArguments(), lockTimeoutMs, jobs);
}

// Different for runs in the same second, and for runs started at once: the clock's
// nanoseconds and the process id, folded to the 32 bits the random source takes.
std::uint32_t NewSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                                      static_cast<std::uint64_t>(now.tv_nsec);
    const std::uint64_t mixed = nanoseconds ^ static_cast<std::uint64_t>(getpid());
    return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

int RunGenerateCommand(const QString& memoryPath, const QCommandLineParser& parser) {
    GenerateOptions options{kStyleStatement, NewSeed(), 1};
    if (parser.isSet(QStringLiteral("paragraph")))
        options.style = kStyleParagraph;
    if (parser.isSet(QStringLiteral("seed"))) {
        const QString value = parser.value(QStringLiteral("seed"));
        const std::optional<std::uint32_t> seed = ParseUInt32(value);
        if (!seed)
            return UsageError(
                QStringLiteral("--seed: '%1' is not a number from 0 to 4294967295").arg(value));
        options.seed = *seed;
    }
    if (parser.isSet(QStringLiteral("count"))) {
        const QString value = parser.value(QStringLiteral("count"));
        const std::optional<std::uint32_t> count = ParseUInt32(value);
        if (!count || *count == 0)
            return UsageError(QStringLiteral("--count: '%1' is not a positive number").arg(value));
        options.count = *count;
    }
    return RunGenerate(memoryPath, options);
}

} // namespace

int main(int argc, char* argv[]) {
    parrotix::SetUpHeaps();
    // No QCoreApplication: nothing here runs an event loop, and making one (its event
    // dispatcher, its locale) is work every command would pay for. The locale is the user's,
    // for the system's error messages.
    std::setlocale(LC_ALL, "");
    QCoreApplication::setApplicationName(QStringLiteral("parrotix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARROTIX_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    const QCommandLineOption helpOption = HelpOption();
    parser.addOption(helpOption);
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Print the version."));
    parser.addOption(versionOption);
    const QCommandLineOption memoryOption(QStringLiteral("memory"),
                                          QStringLiteral("The memory file to use."),
                                          QStringLiteral("PATH"));
    parser.addOption(memoryOption);
    // Everything after the command belongs to the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    if (parser.isSet(helpOption))
        return PrintOut(ProgramHelp());
    if (parser.isSet(versionOption))
        return PrintOut(QStringLiteral("parrotix-cli " PARROTIX_VERSION "\n"));

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError(QStringLiteral("no command given"));
    const QString memoryPath =
        parser.isSet(memoryOption) ? parser.value(memoryOption) : DefaultMemoryPath();
    if (memoryPath.isEmpty() && parser.isSet(memoryOption))
        return UsageError(QStringLiteral("--memory: empty path"));
    const CommandHelp* command = FindCommand(positional.first());
    if (!command)
        return UsageError(QStringLiteral("unknown command '%1'").arg(positional.first()));

    QCommandLineParser commandParser;
    if (const std::optional<int> exit = ParseCommand(commandParser, *command, positional.mid(1)))
        return *exit;
    const QString name = positional.first();
    if (name == QLatin1String("help"))
        return RunHelp(commandParser.positionalArguments());
    if (memoryPath.isEmpty() && !parser.isSet(memoryOption)) {
        PrintError(NoDefaultMemoryPathReason() + QStringLiteral("; name one with --memory"));
        return kExitFile;
    }
    if (name == QLatin1String("learn"))
        return RunLearnCommand(memoryPath, commandParser);
    if (name == QLatin1String("generate"))
        return RunGenerateCommand(memoryPath, commandParser);
    if (name == QLatin1String("stats"))
        return RunStats(memoryPath);
    return UsageError(QStringLiteral("unknown command '%1'").arg(name));
}
