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
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace parrotix;
using namespace parrotix::cli;

// One option as string literals, which nothing owns or frees. Parse registers it with Qt,
// WrongArgument looks it up to word an error, and CommandUsage prints the commands' own, so one
// entry serves all three. The texts are read as Latin-1; keep them ASCII, or UTF-8 bytes come out
// as wrong characters.
struct OptionHelp {
    const char* name;
    // Decides the kind of option as well as the label: non-null makes Qt and WrongArgument expect
    // a value after it.
    const char* valueName; // null for a switch
    const char* description;
    const char* shortName = nullptr; // one letter, if it has one
};

// One command as the parser and the help texts see it. An entry here does not make the command
// run: main compares the name again to call its function, and a command it has no branch for ends
// as an unknown one.
struct CommandHelp {
    const char* name;
    // Must not be null, since CommandLine and ParseCommand dereference it. An empty string also
    // makes ParseCommand refuse every positional argument.
    const char* arguments; // its positional arguments, as the usage line shows them
    const char* summary;
    std::vector<OptionHelp> options; // the command's own, besides --memory and --help
    // Makes ParseCommand pass on the command's name, so that an unknown option that looks like a
    // file name gets the hint about putting -- before it.
    bool takesFiles = false;         // its arguments are files to read
};

// main answers help before it works out a memory path, so --memory has no use after that command.
bool TakesMemory(const CommandHelp& command) {
    return std::strcmp(command.name, "help") != 0;
}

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
         {"join-lines", nullptr,
          "Learn a hard-wrapped text across its line ends: a line break right after a word "
          "links it to the next word as a space does, unless a blank line parts them."},
         {"quiet", nullptr, "Show no progress, even at a terminal.", "q"},
         {"verbose", nullptr,
          "At the end, print a line for each FILE: its words, and the entries and followers it "
          "added to the memory."},
     },
     true},
    {"generate",
     "",
     "Print made-up statements or paragraphs.",
     {
         {"paragraph", nullptr, "Paragraphs of 5 to 14 sentences instead of statements.", "p"},
         {"seed", "N",
          "Seed the random source with N, 0 to 4294967295 (default: a new seed each "
          "run).",
          "s"},
         {"count", "K", "How many to print, 1 to 4294967295 (default: 1).", "n"},
         {"max-chars", "N",
          "Each one printed has at most N characters, not counting the two spaces after its "
          "end mark: drawn again until one has."},
         {"min-chars", "N", "Each one printed has at least N characters, drawn the same way."},
         {"tries", "T",
          "Draw at most T times for each one printed, 1 to 4294967295 (default: 100); then "
          "exit 1."},
         {"start", "WORD",
          "Begin each with WORD, as the memory spells it (a paragraph: its first sentence)."},
     }},
    {"stats",
     "",
     "Print the size of each table and the number of followers.",
     {
         {"json", nullptr,
          "One JSON object instead: first_words, middle_words, last_words, followers, "
          "memory_file (its path) and memory_file_bytes."},
     }},
    {"merge",
     "FILE ...",
     "Merge each memory FILE (another one saved) into the memory and save it.",
     {
         {"lock-timeout", "S",
          "Give up after S seconds when another program holds the memory file (default: "
          "wait)."},
         {"quiet", nullptr, "Show no progress, even at a terminal.", "q"},
     },
     true},
    {"clear",
     "",
     "Empty the memory; the memory file as it was is kept beside it as NAME.bak.",
     {
         {"lock-timeout", "S",
          "Give up after S seconds when another program holds the memory file (default: "
          "wait)."},
     }},
    {"help", "[COMMAND]", "Print this help, or the usage and options of COMMAND.", {}},
};

// The numbers repeat enum ExitCode in commands.h, and the lines are broken by hand because Columns
// does not lay out this text.
const char* const kExitCodes = "Exit codes: 0 done, 1 nothing learned to generate from (or none "
                               "that fits),\n2 wrong usage, 3 a file that cannot be read or "
                               "written.\n";

// A command's help lists the codes that command returns: only generate finds nothing to
// generate from.
const char* ExitCodes(const CommandHelp& command) {
    return std::strcmp(command.name, "generate") == 0
               ? kExitCodes
               : "Exit codes: 0 done, 2 wrong usage, 3 a file that cannot be read or written.\n";
}

// The match is exact and case-sensitive, and null means no such command. The pointer is into
// kCommands, so it stays good for the life of the program.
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
    // Counts only the options of the command's own table entry. Help has none and shows as "help
    // [COMMAND]", though it accepts --help; learn shows as "learn [OPTIONS] [FILE ...]".
    if (!command.options.empty())
        line += QStringLiteral(" [OPTIONS]");
    if (*command.arguments)
        line += QLatin1Char(' ') + QLatin1String(command.arguments);
    return line;
}

// The left column of a command's help: "-j, --jobs N" for an option with a letter and a value,
// plain "--json" for a switch without a letter.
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
    // Two spaces of indent and at least two between the columns. With the program's own options
    // the longest label, "--memory PATH", has 13 characters, so descriptions start after 17.
    width += 4;
    constexpr qsizetype kLine = 79;
    QString text;
    for (const auto& [left, right] : rows) {
        // Padded to exactly width characters. The loop relies on that: a line longer than width
        // already holds a word of the description, one of just width holds none yet.
        QString line = QStringLiteral("  ") + left.leftJustified(width - 2);
        for (const QString& word : right.split(QLatin1Char(' '))) {
            // The 1 is the space before the word: a line of 70 takes a word of 8, ending at 79,
            // but wraps one of 9. The first word on a line is placed whatever its length, so a
            // long path runs past the edge rather than being cut or leaving an empty line.
            if (line.size() > width && line.size() + 1 + word.size() > kLine) {
                text += line + QLatin1Char('\n');
                // Blank up to the description column, and of size width again, so the next word
                // goes on without a space before it.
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

constexpr char kMemoryVariable[] = "PARROTIX_MEMORY";

// The memory file named in the environment, where --memory names none; empty if none.
QString MemoryFromEnvironment() {
    // An unset variable gives a null string and one set to nothing an empty one. Callers test
    // isEmpty(), so both fall through to the default path.
    return qEnvironmentVariable(kMemoryVariable);
}

// Names the path that would be used, in the order main follows: the environment, then the default
// path, else the reason there is none. Change the two together.
QString MemoryOptionHelp() {
    if (const QString named = MemoryFromEnvironment(); !named.isEmpty())
        return QStringLiteral("The memory file to use (default: %1, from %2).")
            .arg(named, QLatin1String(kMemoryVariable));
    const QString path = DefaultMemoryPath();
    return path.isEmpty() ? QStringLiteral("The memory file to use (default: %1 if set; else "
                                           "none: %2).")
                                .arg(QLatin1String(kMemoryVariable), NoDefaultMemoryPathReason())
                          : QStringLiteral("The memory file to use (default: %1 if set, else "
                                           "%2).")
                                .arg(QLatin1String(kMemoryVariable), path);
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
    // The left column is measured from these rows. The widest, "learn [OPTIONS] [FILE ...]", has
    // 26 characters, so the summaries start after 30.
    std::vector<std::pair<QString, QString>> rows;
    for (const CommandHelp& command : kCommands)
        rows.emplace_back(CommandLine(command), QLatin1String(command.summary));
    text += Columns(rows);
    text += QStringLiteral("\nOptions:\n");
    // These rows are written by hand, so an option added to the top-level parser in main needs a
    // row here too. A separate call to Columns gives them their own, narrower left column.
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

// Serves both "help COMMAND" and "COMMAND --help", which therefore print the same text.
QString CommandUsage(const CommandHelp& command) {
    QString text = QStringLiteral("Usage: parrotix-cli ");
    if (QLatin1String(command.name) != QLatin1String("help"))
        text += QStringLiteral("[--memory PATH] ");
    text += CommandLine(command) + QStringLiteral("\n\n") + QLatin1String(command.summary) +
            QStringLiteral("\n\nOptions:\n");
    std::vector<std::pair<QString, QString>> rows;
    for (const OptionHelp& option : command.options)
        rows.emplace_back(OptionLabel(option), QLatin1String(option.description));
    // Its default is in the program's help, so that a command's help is the same anywhere.
    if (TakesMemory(command))
        rows.emplace_back(QStringLiteral("--memory PATH"),
                          QStringLiteral("The memory file to use, here or before the command "
                                         "(default: see 'parrotix-cli --help')."));
    rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("Print this help."));
    return text + Columns(rows) + QLatin1Char('\n') + QLatin1String(ExitCodes(command));
}

// A full disk or a closed pipe must not pass for success.
int PrintOut(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    // The count written is not looked at here: a failed write sets the stream's error flag, which
    // ferror reads below. The fflush is needed because output still in the buffer would otherwise
    // fail only at exit, after the code was chosen.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return kExitOk;
    PrintError(QStringLiteral("cannot write to standard output: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return kExitFile;
}

// Returns the exit code so that callers can report and leave in one statement.
int UsageError(const QString& message) {
    PrintError(message);
    std::fputs("Try 'parrotix-cli --help' for more information.\n", stderr);
    return kExitUsage;
}

// Kept apart because NumberOption words them differently: text that is no number is quoted back, a
// number out of range is answered with the range alone.
enum class NumberRead { Ok, NotNumber, OutOfRange };

// Digits only, so that "-1", "+1", " 1" and "1e3" are wrong usage rather than guesses.
NumberRead ParseNumber(const QString& text, std::uint64_t min, std::uint64_t max,
                       std::uint64_t& value) {
    // An empty value, as from "--count=", is no number rather than 0.
    if (text.isEmpty())
        return NumberRead::NotNumber;
    // value is written as the digits are read, so it is meaningful only when the result is Ok:
    // "12x" leaves 12 behind.
    value = 0;
    bool tooLarge = false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return NumberRead::NotNumber;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
        tooLarge = tooLarge || value > max;
        // Holding the value at max + 1 keeps any length of digits from overflowing. With max
        // 4294967295 the next step reaches at most 42949672969, far inside 64 bits. A caller's max
        // must leave that room for one more digit. For "2000" with max 1024 the value goes 2, 20,
        // 200, then 2000, which is cut to 1025 and marked too large.
        value = std::min(value, max + 1);
    }
    // min is compared only after the last digit, since a number may pass below it on the way: with
    // min 10, "12" is 1 first. Leading zeros do no harm, so "007" is 7.
    return tooLarge || value < min ? NumberRead::OutOfRange : NumberRead::Ok;
}

// The value of a numeric option, or the message for wrong usage.
std::optional<std::uint64_t> NumberOption(const QCommandLineParser& parser, const char* option,
                                          std::uint64_t min, std::uint64_t max, int& exitCode) {
    // Call it only when the option is set, as an absent one reads as empty and would be reported
    // as no number. Given several times, the last value counts. exitCode is written only when
    // nothing is returned.
    const QString text = parser.value(QLatin1String(option));
    std::uint64_t value = 0;
    switch (ParseNumber(text, min, max, value)) {
    case NumberRead::Ok:
        return value;
    case NumberRead::OutOfRange:
        exitCode = UsageError(QStringLiteral("--%1 must be from %2 to %3")
                                  .arg(QLatin1String(option))
                                  .arg(min)
                                  .arg(max));
        return std::nullopt;
    case NumberRead::NotNumber:
        break;
    }
    // The user's text is filled in last, so that a "%2" inside it is not taken for a place still
    // to be filled.
    exitCode = UsageError(QStringLiteral("--%1 must be a number from %2 to %3, not '%4'")
                              .arg(QLatin1String(option))
                              .arg(min)
                              .arg(max)
                              .arg(text));
    return std::nullopt;
}

// Seconds as digits with an optional decimal fraction, in milliseconds.
std::optional<int> ParseSecondsAsMs(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]*)?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    // Rounded, not cut, because the product of a decimal fraction can fall just short of the whole
    // number meant. 0.5 gives 500, and 0.0004 gives 0.
    const double ms = std::round(text.toDouble() * 1000);
    // Tested before the cast, which is undefined for a double that int cannot hold. Digits beyond
    // the range of a double become infinity and are refused here too. 2147483 seconds pass and
    // 2147484 do not, which agrees with the limit ReadChangeOptions names in its message.
    if (!(ms <= INT_MAX))
        return std::nullopt;
    return static_cast<int>(ms);
}

// The program's parser and every command's parser share this one. The help texts write their own
// rows for this and the two below, so changing a description here does not change what is printed.
const OptionHelp kHelpOption{"help", nullptr, "Print this help.", "h"};
const OptionHelp kVersionOption{"version", nullptr, "Print the version.", "v"};
// Known to the program's parser and to those of the commands that use a memory, which is what lets
// --memory stand before or after the command. main chooses between the two.
const OptionHelp kMemoryOption{"memory", "PATH", "The memory file to use."};

// Looks among long names or letters, never both, so "--q" does not find the letter q. Null when
// nothing matches.
const OptionHelp* FindOption(const std::vector<const OptionHelp*>& options, const QString& name,
                             bool shortName) {
    for (const OptionHelp* option : options) {
        const char* candidate = shortName ? option->shortName : option->name;
        // The candidate is null for an option without a letter.
        if (candidate && name == QLatin1String(candidate))
            return option;
    }
    return nullptr;
}

// filesFor: the command that reads files, or empty.
QString UnknownOption(const QString& argument, const QString& filesFor) {
    const QString message = QStringLiteral("unknown option '%1'").arg(argument);
    // A guess used only for wording: a point, a slash, or a file of that very name, sought from
    // the working directory when the path is relative.
    const bool looksLikeFile = argument.contains(QLatin1Char('.')) ||
                               argument.contains(QLatin1Char('/')) || QFileInfo::exists(argument);
    // For learn, "-dash.txt" gets the hint. The arg() applies to the added part alone, so a
    // percent sign in the argument, already in message, is left as it is.
    return !filesFor.isEmpty() && looksLikeFile
               ? message + QStringLiteral("; to %1 a file whose name begins with '-', put -- "
                                          "before it")
                               .arg(filesFor)
               : message;
}

// What is wrong with the arguments, in this program's words: Qt's parser has its own, and
// takes "-dash.txt" for seven one-letter options. Empty if it finds nothing wrong.
QString WrongArgument(const std::vector<const OptionHelp*>& options, const QStringList& arguments,
                      bool optionsEndAtFirstArgument, const QString& filesFor) {
    // Walks the arguments by the rules the parser was set up with, and stops at the first mistake.
    // The program name must already be removed. An option that takes the next argument as its
    // value moves i past it, so that the value is not judged as an option.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        // A lone "-" is an argument, standard input for learn, not an option. At the top level the
        // first argument is the command and what follows is for its own parser; after a command,
        // options may still come between or behind the files.
        if (argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            if (optionsEndAtFirstArgument)
                break;
            continue;
        }
        // Whatever comes next counts as the value, even with a dash in front: "--count -1" passes
        // here, and the number is refused later by ParseNumber.
        const bool hasNext = i + 1 < arguments.size();
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            // Without an equals sign the position is -1, and left(-1) gives the whole string.
            // "--seed=5" gives "--seed", which is looked up as "seed".
            const QString label = argument.left(equals);
            const OptionHelp* option = FindOption(options, label.mid(2), false);
            if (!option)
                return UnknownOption(label, filesFor);
            if (option->valueName && equals < 0 && !hasNext)
                return QStringLiteral("option '%1' needs a value (%2)")
                    .arg(label, QLatin1String(option->valueName));
            if (!option->valueName && equals >= 0)
                return QStringLiteral("option '%1' takes no value").arg(label);
            // Adds 1 when the value is the next argument, and 0 for a switch or when the value
            // came after an equals sign.
            i += option->valueName && equals < 0;
            continue;
        }
        // One-letter options, run together; one that takes a value takes the rest of the
        // argument, or the next one.
        for (qsizetype letter = 1; letter < argument.size(); ++letter) {
            const QString name = argument.mid(letter, 1);
            const OptionHelp* option = FindOption(options, name, true);
            if (!option) {
                // With a wrong first letter the whole argument is named, as a word was probably
                // meant. Further on the letter is named, as in "unknown option '-x' in '-qx'",
                // unless the command reads files and a point suggests a name: "-q.txt" is then
                // reported whole, with the hint.
                if (letter == 1 || (!filesFor.isEmpty() && argument.contains(QLatin1Char('.'))))
                    return UnknownOption(argument, filesFor);
                return QStringLiteral("unknown option '-%1' in '%2'").arg(name, argument);
            }
            if (option->valueName) {
                if (letter + 1 == argument.size() && !hasNext)
                    return QStringLiteral("option '-%1' needs a value (%2)")
                        .arg(name, QLatin1String(option->valueName));
                // In "-pn 3" the n is the last letter, so the 3 is skipped as its value. In "-pn3"
                // the value is in the same argument and i stays. Either way the letters end here,
                // as what follows is no option.
                i += letter + 1 == argument.size();
                break;
            }
        }
    }
    return {};
}

// Parses arguments with Qt's parser: false, with the message said, when they are wrong.
// At the top level, options end at the command.
bool Parse(QCommandLineParser& parser, const std::vector<const OptionHelp*>& options,
           const QStringList& arguments, const QString& filesFor, const QString& prefix,
           bool topLevel = false) {
    // Without this the program's parser would meet "--seed" in "generate --seed 5" and refuse it,
    // as only the command's parser knows it. It has to be set before parse().
    if (topLevel)
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
    for (const OptionHelp* option : options) {
        QStringList names{QLatin1String(option->name)};
        if (option->shortName)
            names.prepend(QLatin1String(option->shortName));
        // A value name is what tells Qt that the option takes a value; the other constructor makes
        // a switch.
        parser.addOption(option->valueName
                             ? QCommandLineOption(names, QLatin1String(option->description),
                                                  QLatin1String(option->valueName))
                             : QCommandLineOption(names, QLatin1String(option->description)));
    }
    // parse() only reports failure, where process() would print and exit by itself. It skips the
    // first string as the program's name, which is why WrongArgument is given the rest from index
    // 1.
    if (parser.parse(arguments))
        return true;
    QString message = WrongArgument(options, arguments.mid(1), topLevel, filesFor);
    if (message.isEmpty()) {
        // Only where the two disagree: Qt's words, in the style of the rest.
        message = parser.errorText();
        if (!message.isEmpty())
            message[0] = message[0].toLower();
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
    }
    // The code returned is dropped: callers turn false into kExitUsage.
    UsageError(prefix + message);
    return false;
}

// Parses the words after a command with the options its table lists: an exit code when the
// command is not to run.
std::optional<int> ParseCommand(QCommandLineParser& parser, const CommandHelp& command,
                                const QStringList& arguments) {
    // Holds pointers into command.options, so the command must outlive the parsing; main passes
    // the entry in kCommands itself.
    std::vector<const OptionHelp*> options;
    for (const OptionHelp& option : command.options)
        options.push_back(&option);
    if (TakesMemory(command))
        options.push_back(&kMemoryOption);
    options.push_back(&kHelpOption);
    const QString name = QLatin1String(command.name);
    // The command's name stands where Qt expects the program's name, and is skipped as such.
    // Without it the first argument would be lost.
    if (!Parse(parser, options, QStringList{name} + arguments,
               command.takesFiles ? name : QString(), name + QStringLiteral(": ")))
        return kExitUsage;
    // Looked at before the positional arguments, so "stats x --help" prints the help. A wrong
    // option still comes first and ends in wrong usage.
    if (parser.isSet(QStringLiteral("help")))
        return PrintOut(CommandUsage(command));
    // Only commands that take no arguments are checked here. Too many for help are caught in
    // RunHelp, and too few for merge in main.
    if (!*command.arguments && !parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("%1: unexpected argument '%2'")
                              .arg(name, parser.positionalArguments().first()));
    return std::nullopt;
}

int RunHelp(const QStringList& topics) {
    // Reached for a bare "help"; "help --help" was answered in ParseCommand with the usage of help
    // itself.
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

// The options every command that changes the memory takes; an exit code for wrong usage.
std::optional<int> ReadChangeOptions(const QCommandLineParser& parser, ChangeOptions& options) {
    // The parser must know lock-timeout, as those of learn, merge and clear do: isSet() warns
    // about an option that was never added. That is also why quiet, which clear lacks, is sought
    // below in optionNames(), the names as they were typed, hence both spellings.
    if (parser.isSet(QStringLiteral("lock-timeout"))) {
        const QString value = parser.value(QStringLiteral("lock-timeout"));
        const std::optional<int> ms = ParseSecondsAsMs(value);
        if (!ms)
            return UsageError(QStringLiteral("--lock-timeout must be a number of seconds from 0 "
                                             "to %1 (such as 2 or 0.5), not '%2'")
                                  .arg(INT_MAX / 1000)
                                  .arg(value));
        // Without the option the field keeps -1, which waits forever.
        options.lockTimeoutMs = *ms;
    }
    // Only the commands that show progress have --quiet.
    options.progress = !parser.optionNames().contains(QStringLiteral("quiet")) &&
                       !parser.optionNames().contains(QStringLiteral("q"));
    return std::nullopt;
}

int RunLearnCommand(const QString& memoryPath, const QCommandLineParser& parser) {
    // The default number of threads is set first and replaced only when --jobs is given.
    LearnOptions options{.jobs = DefaultLearningJobs()};
    ChangeOptions change;
    if (const std::optional<int> wrong = ReadChangeOptions(parser, change))
        return *wrong;
    options.lockTimeoutMs = change.lockTimeoutMs;
    options.progress = change.progress;
    if (parser.isSet(QStringLiteral("jobs"))) {
        int exitCode = kExitUsage;
        const std::optional<std::uint64_t> jobs =
            NumberOption(parser, "jobs", 1, kMaxJobs, exitCode);
        if (!jobs)
            return exitCode;
        // kMaxJobs bounds the number, so the cast loses nothing.
        options.jobs = static_cast<unsigned>(*jobs);
    }
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    options.joinLines = parser.isSet(QStringLiteral("join-lines"));
    // The list may be empty, which RunLearn takes as standard input alone.
    return RunLearn(memoryPath, parser.positionalArguments(), options);
}

int RunGenerateCommand(const QString& memoryPath, const QCommandLineParser& parser) {
    // Style, seed and count, in the order the struct declares them: one statement from a fresh
    // seed unless the options below say otherwise.
    GenerateOptions options{kStyleStatement, NewRandomSeed(), 1};
    if (parser.isSet(QStringLiteral("paragraph")))
        options.style = kStyleParagraph;
    int exitCode = kExitUsage;
    if (parser.isSet(QStringLiteral("seed"))) {
        const std::optional<std::uint64_t> seed =
            NumberOption(parser, "seed", 0, UINT32_MAX, exitCode);
        if (!seed)
            return exitCode;
        // Here and below the range given to NumberOption ends at UINT32_MAX, so narrowing to 32
        // bits cannot change the value.
        options.seed = static_cast<std::uint32_t>(*seed);
    }
    if (parser.isSet(QStringLiteral("count"))) {
        const std::optional<std::uint64_t> count =
            NumberOption(parser, "count", 1, UINT32_MAX, exitCode);
        if (!count)
            return exitCode;
        options.count = static_cast<std::uint32_t>(*count);
    }
    // Each entry pairs an option with the field it fills and the least value allowed. Tries starts
    // at 1 because no draw at all could print nothing; a length of 0 is allowed.
    for (const auto& [name, value, min] :
         {std::tuple{"max-chars", &options.maxChars, 0},
          std::tuple{"min-chars", &options.minChars, 0}, std::tuple{"tries", &options.tries, 1}}) {
        if (!parser.isSet(QLatin1String(name)))
            continue;
        const std::optional<std::uint64_t> number =
            NumberOption(parser, name, static_cast<std::uint64_t>(min), UINT32_MAX, exitCode);
        if (!number)
            return exitCode;
        *value = static_cast<std::uint32_t>(*number);
    }
    // Compared only after the loop, when both are final. A bound not given keeps its default, 0 or
    // UINT32_MAX, and cannot cause this; equal bounds pass and ask for one exact length.
    if (options.minChars > options.maxChars)
        return UsageError(QStringLiteral("--min-chars must not be more than --max-chars"));
    if (parser.isSet(QStringLiteral("start"))) {
        options.start = parser.value(QStringLiteral("start"));
        // An empty start means a drawn word in GenerateOptions, so an empty value would otherwise
        // be taken silently as if the option were absent.
        if (options.start.isEmpty())
            return UsageError(QStringLiteral("--start needs a word"));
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
    // These two are static and need no application object.
    QCoreApplication::setApplicationName(QStringLiteral("parrotix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARROTIX_VERSION));
    QStringList arguments;
    // The program's own name is included, as parse() expects it first.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Everything after the command belongs to the command's own parser.
    QCommandLineParser parser;
    if (!Parse(parser, {&kHelpOption, &kVersionOption, &kMemoryOption}, arguments, {}, {}, true))
        return kExitUsage;
    // Both switches are answered before a command is looked for, so they work alone, and with both
    // given help wins.
    if (parser.isSet(QStringLiteral("help")))
        return PrintOut(ProgramHelp());
    if (parser.isSet(QStringLiteral("version")))
        return PrintOut(QStringLiteral("parrotix-cli " PARROTIX_VERSION "\n"));

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError(QStringLiteral("no command given"));
    const CommandHelp* command = FindCommand(positional.first());
    if (!command)
        return UsageError(QStringLiteral("unknown command '%1'").arg(positional.first()));

    QCommandLineParser commandParser;
    // Tests whether there is a code, not whether it is zero: after "stats --help" the optional
    // holds kExitOk, which is 0, and main still stops here.
    if (const std::optional<int> exit = ParseCommand(commandParser, *command, positional.mid(1)))
        return *exit;
    const QString name = positional.first();
    // Comes before the memory path is worked out, so help also works where there is no default
    // path.
    if (name == QLatin1String("help"))
        return RunHelp(commandParser.positionalArguments());
    // After the command or before it, the last one given counts; then the environment's.
    const QCommandLineParser& memoryGiven =
        commandParser.isSet(QStringLiteral("memory")) ? commandParser : parser;
    // Kept apart from the path, because an empty path is wrong usage when given by option but
    // means "use the default" when it comes from the environment.
    const bool memoryNamed = memoryGiven.isSet(QStringLiteral("memory"));
    QString memoryPath =
        memoryNamed ? memoryGiven.value(QStringLiteral("memory")) : MemoryFromEnvironment();
    if (memoryPath.isEmpty() && memoryNamed)
        return UsageError(QStringLiteral("--memory: empty path"));
    if (memoryPath.isEmpty())
        memoryPath = DefaultMemoryPath();
    if (memoryPath.isEmpty()) {
        PrintError(NoDefaultMemoryPathReason() + QStringLiteral("; name one with --memory"));
        // Not wrong usage: the command line was right, but there is no file to work on.
        return kExitFile;
    }
    if (name == QLatin1String("learn"))
        return RunLearnCommand(memoryPath, commandParser);
    if (name == QLatin1String("generate"))
        return RunGenerateCommand(memoryPath, commandParser);
    if (name == QLatin1String("stats"))
        return RunStats(memoryPath, commandParser.isSet(QStringLiteral("json")));
    // Only merge and clear get this far. Commands without --lock-timeout have to be handled above
    // this point, and learn reads these options in its own function.
    ChangeOptions change;
    if (const std::optional<int> wrong = ReadChangeOptions(commandParser, change))
        return *wrong;
    if (name == QLatin1String("merge")) {
        // ParseCommand refuses only surplus arguments, so the missing file is caught here, before
        // RunMerge is called.
        if (commandParser.positionalArguments().isEmpty())
            return UsageError(QStringLiteral("merge: no memory file to merge"));
        return RunMerge(memoryPath, commandParser.positionalArguments(), change);
    }
    if (name == QLatin1String("clear"))
        return RunClear(memoryPath, change);
    // FindCommand has already accepted the name, so this is reached only by a command in kCommands
    // that has no branch above.
    return UsageError(QStringLiteral("unknown command '%1'").arg(name));
}
