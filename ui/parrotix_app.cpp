#include "parrotix_app.h"

#include "dialog_base.h"
#include "memory_store.h"
#include "parrotix_dlg.h"

#include <QApplication>

namespace parrotix {

bool CParrotixApp::InitInstance() {
    QApplication::setWindowIcon(LoadIcon(kIconMain));
    CParrotixDlg dlg({m_messageBoxes, m_openFileDialog, DefaultMemoryPath(), SecondsNow});
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

} // namespace parrotix
