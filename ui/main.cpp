// parrotix: the desktop program.
#include "app_info.h"
#include "file_dialog.h"
#include "message_boxes.h"
#include "parrotix_app.h"
#include "platform.h"

#include <QApplication>
#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Held back while the platform starts, so that a failure to reach the display comes out as
// one line instead of the platform's several.
QStringList g_startupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg) {
        const QByteArray display =
            qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "parrotix: cannot open the display \"%s\" to show the dialog on\n",
                     display.constData());
        std::_Exit(EXIT_FAILURE);
    }
    g_startupMessages.append(qFormatLogMessage(type, context, message));
}

bool HasDisplay() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    parrotix::SetUpHeaps();
    if (!HasDisplay()) {
        std::fprintf(stderr, "parrotix: no display to show the dialog on (DISPLAY and "
                             "WAYLAND_DISPLAY are not set)\n");
        return EXIT_FAILURE;
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : g_startupMessages)
        std::fprintf(stderr, "%s\n", qPrintable(message));

    parrotix::app_info::ApplyApplicationMetadata();
    parrotix::CQtMessageBoxes messageBoxes;
    parrotix::CQtOpenFileDialog openFileDialog;
    parrotix::CParrotixApp theApp(messageBoxes, openFileDialog);
    theApp.InitInstance();
    return EXIT_SUCCESS;
}
