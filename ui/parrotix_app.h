// The application object: starts the main dialog as the program's one window, and ends the
// program when the dialog closes.
#pragma once

#include "file_dialog.h"
#include "message_boxes.h"

namespace parrotix {

class CParrotixApp {
public:
    CParrotixApp(IMessageBoxes& messageBoxes, IOpenFileDialog& openFileDialog)
        : m_messageBoxes(messageBoxes), m_openFileDialog(openFileDialog) {}

    // Runs the main dialog modally; false, because there is nothing to run after it.
    bool InitInstance();

private:
    IMessageBoxes& m_messageBoxes;
    IOpenFileDialog& m_openFileDialog;
};

} // namespace parrotix
