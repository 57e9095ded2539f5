#include "parrotix_app.h"

#include "icon_loader.h"
#include "memory_store.h"
#include "parrotix_dlg.h"
#include "platform.h"

#include <QApplication>

#include <cstdio>

namespace parrotix {

bool CParrotixApp::InitInstance() {
    QApplication::setWindowIcon(LoadIcon(kIconMain));
    const QString memoryPath = DefaultMemoryPath();
    // The dialog still runs: what is learned can be used, only saving fails.
    if (memoryPath.isEmpty())
        std::fprintf(stderr, "parrotix: %s\n", qPrintable(NoDefaultMemoryPathReason()));
    CParrotixDlg dlg({m_messageBoxes, m_openFileDialog, memoryPath, NewRandomSeed});
    dlg.DoModal();
    return false;
}

} // namespace parrotix
