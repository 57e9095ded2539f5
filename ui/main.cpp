// parrotix: the desktop program.
#include "app_info.h"
#include "file_dialog.h"
#include "memory_store.h"
#include "message_boxes.h"
#include "parrotix_app.h"
#include "platform.h"

#include <QApplication>
#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Held back while the platform starts, so that a failure to reach the display comes out as
// one line instead of the platform's several.
QStringList g_startupMessages;

// Installed only while QApplication is constructed, so a fatal message is taken as a failure to
// reach the display. The messages collected until then are dropped in that case.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg) {
        // A non-empty WAYLAND_DISPLAY wins: with it set to wayland-0 and DISPLAY to :0, the line
        // names wayland-0.
        const QByteArray display =
            qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "parrotix: cannot open the display \"%s\" to show the dialog on\n",
                     display.constData());
        // If the handler returned, Qt would abort the program. _Exit ends it with a plain failure
        // code, without running destructors or exit handlers on a half-built application.
        std::_Exit(EXIT_FAILURE);
    }
    g_startupMessages.append(qFormatLogMessage(type, context, message));
}

bool HasDisplay() {
    // QT_QPA_PLATFORM counts as soon as it is set, since a platform such as offscreen needs no
    // display; the other two must also be non-empty.
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Must agree with the exit codes listed in HelpText.
constexpr int kExitUsage = 2;

enum class Request { Dialog, Help, Version, WrongUsage };

// The desktop entry starts the program with no arguments, so anything but these is a mistake.
Request ReadArguments(int argc, char** argv, const char*& wrong) {
    // Help beats version in either order, and an unknown argument beats both: "-h -v" gives Help,
    // "-h foo" gives WrongUsage with wrong pointing at "foo". For the other results wrong is left
    // untouched.
    Request request = Request::Dialog;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            request = Request::Help;
        } else if (std::strcmp(argument, "-v") == 0 || std::strcmp(argument, "--version") == 0) {
            if (request != Request::Help)
                request = Request::Version;
        } else {
            wrong = argument;
            return Request::WrongUsage;
        }
    }
    return request;
}

QByteArray HelpText() {
    const QString memoryPath = parrotix::DefaultMemoryPath();
    QString text = QStringLiteral(
        "Usage: parrotix [--help | --version]\n"
        "\n"
        "Shows the Parrotix dialog, which learns how words follow one another in text,\n"
        "keeps that in its memory file and makes up sentences from it. parrotix-cli does\n"
        "the same for scripts.\n"
        "\n"
        "Options:\n"
        "  -h, --help     Print this help.\n"
        "  -v, --version  Print the version.\n"
        "\n");
    text += memoryPath.isEmpty()
                ? QStringLiteral("Memory file: none (neither XDG_DATA_HOME nor HOME is set).\n")
                : QStringLiteral("Memory file: %1\n").arg(memoryPath);
    text += QStringLiteral(
        "\nExit codes: 0 closed, 1 no display to show the dialog on, 2 wrong usage.\n");
    return text.toLocal8Bit();
}

// A full disk or a closed pipe must not pass for success.
int PrintOut(const QByteArray& text) {
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    // The flush forces buffered bytes out, so a write error shows up here and not unnoticed at
    // exit. ferror also catches a failure that fwrite met earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return EXIT_SUCCESS;
    std::fprintf(stderr, "parrotix: cannot write to standard output: %s\n", std::strerror(errno));
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv) {
    parrotix::SetUpHeaps();
    // Answered before QApplication, which needs a display even to print a line.
    const char* wrong = nullptr;
    switch (ReadArguments(argc, argv, wrong)) {
    case Request::Dialog:
        break;
    case Request::Help:
        // QApplication, which would set the locale, does not exist yet; without this strerror in
        // PrintOut would answer in the "C" locale.
        std::setlocale(LC_ALL, "");
        return PrintOut(HelpText());
    case Request::Version:
        std::setlocale(LC_ALL, "");
        return PrintOut(QByteArrayLiteral("parrotix " PARROTIX_VERSION "\n"));
    case Request::WrongUsage:
        std::fprintf(stderr,
                     "parrotix: unknown argument '%s'\nUsage: parrotix [--help | --version]\n",
                     wrong);
        return kExitUsage;
    }
    // Checked before QApplication is constructed, because Qt ends the program itself when no
    // platform can start.
    if (!HasDisplay()) {
        std::fprintf(stderr, "parrotix: no display to show the dialog on (DISPLAY and "
                             "WAYLAND_DISPLAY are not set)\n");
        return EXIT_FAILURE;
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    // Restored straight away, so that a later fatal message is not reported as a display failure.
    qInstallMessageHandler(previous);
    // The start succeeded, so the messages held back are printed now, in the order they came.
    for (const QString& message : g_startupMessages)
        std::fprintf(stderr, "%s\n", qPrintable(message));

    // Needs the QApplication above, as it sets properties on the application object.
    parrotix::app_info::ApplyApplicationMetadata();
    // Locals are destroyed in reverse order: theApp goes before the two dialog services it was
    // given, and QApplication goes last.
    parrotix::CQtMessageBoxes messageBoxes;
    parrotix::CQtOpenFileDialog openFileDialog;
    parrotix::CParrotixApp theApp(messageBoxes, openFileDialog);
    // The exit code is 0 however InitInstance ends, and no event loop is started here after it.
    theApp.InitInstance();
    return EXIT_SUCCESS;
}
