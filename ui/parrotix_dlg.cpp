#include "parrotix_dlg.h"

#include "about_box.h"
#include "learner.h"
#include "memory_store.h"
#include "text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>

#include <ctime>

namespace parrotix {

namespace {

// What opening for reading in text mode accepts: a regular file that can be opened.
bool CanOpenForReading(const QString& path) {
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

} // namespace

std::uint32_t SecondsNow() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

CParrotixDlg::CParrotixDlg(const DialogServices& services, QWidget* parent)
    : CDialogBase(MainDialogTemplate(), services.messageBoxes, parent),
      m_hIcon(LoadIcon(kIconMain)), m_services(services) {
    if (!m_services.clock)
        m_services.clock = SecondsNow;
    GetDlgItem(kIdStatus)->setAccessibleName(QStringLiteral("Status"));
    NameRadioGroup(kIdStatement, QStringLiteral("Text to generate"));
}

MessageAnswer CParrotixDlg::Message(const QString& text, const QString& caption,
                                    MessageButtons buttons, MessageIcon icon) {
    return MessageBoxes().Show(this, text, caption, buttons, icon);
}

bool CParrotixDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_status = "N/A";
    m_input.clear();
    m_style = kStyleStatement;
    UpdateData(false);
    m_random.Seed(m_services.clock());
    LoadMemory();
    return true;
}

void CParrotixDlg::DoDataExchange(CDataExchange& dx) {
    DdxText(dx, *static_cast<CInputField*>(GetDlgItem(kIdInput)), m_input);
    DdxText(dx, *static_cast<QLabel*>(GetDlgItem(kIdStatus)), m_status);
    QRadioButton* const group[] = {static_cast<QRadioButton*>(GetDlgItem(kIdStatement)),
                                   static_cast<QRadioButton*>(GetDlgItem(kIdParagraph))};
    DdxRadio(dx, group, m_style);
}

void CParrotixDlg::OnCommand(int id) {
    switch (id) {
    case kIdProcess:
        OnProcess();
        break;
    case kIdClear:
        OnClear();
        break;
    case kIdReadFromFile:
        OnReadFromFile();
        break;
    case kIdGenerateNew:
        OnGenerateNew();
        break;
    case kIdSaveNow:
        OnSaveNow();
        break;
    case kIdSaveAndExit:
    case kIdOk:
        OnSaveAndExit();
        break;
    case kIdExitWithoutSave:
        OnExitWithoutSave();
        break;
    case kIdClearMemory:
        OnClearMemory();
        break;
    case kIdAbout:
        OnAbout();
        break;
    default:
        CDialogBase::OnCommand(id);
        break;
    }
}

void CParrotixDlg::SetCommandControlsEnabled(bool enable) {
    for (const int id : kCommandControls)
        GetDlgItem(id)->setEnabled(enable);
}

void CParrotixDlg::BeginBusy() {
    m_focusBeforeBusy = focusWidget();
    SetCommandControlsEnabled(false);
    // The work that follows keeps the event loop from painting: paint the status now.
    repaint();
}

void CParrotixDlg::EndBusy() {
    SetCommandControlsEnabled(true);
    // Disabling the focused control took the focus away; give it back.
    if (m_focusBeforeBusy)
        m_focusBeforeBusy->setFocus();
    m_focusBeforeBusy = nullptr;
}

void CParrotixDlg::Learn(std::string_view text) {
    if (text.empty())
        return;
    LearnText(text, m_firstWords, m_midWords, m_lastWords);
    m_unsaved = true;
}

void CParrotixDlg::OnProcess() {
    UpdateData(true);
    if (m_input.empty())
        return;
    m_status = "Processing data... Please wait...";
    UpdateData(false);
    BeginBusy();
    Learn(m_input);
    m_input.clear();
    m_status = "Done.";
    UpdateData(false);
    EndBusy();
}

void CParrotixDlg::OnClear() {
    m_input.clear();
    UpdateData(false);
}

void CParrotixDlg::OnReadFromFile() {
    const std::optional<QString> path = m_services.openFileDialog.GetOpenFileName(this);
    if (!path)
        return;
    if (!CanOpenForReading(*path)) {
        Message(QStringLiteral("Error opening file."), QStringLiteral("File Error"),
                MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    Message(*path, QStringLiteral("File opened"));
    const std::string statusBefore = m_status;
    m_status = "Reading file... Please wait...";
    UpdateData(false);
    BeginBusy();
    // The bytes go to the learner as they are; an edit control would drop or convert some.
    std::string text;
    const TextReadResult read = ReadTextFile(*path, text);
    if (read.status != TextReadStatus::Ok) {
        m_status = statusBefore;
        UpdateData(false);
        EndBusy();
        Message(QStringLiteral("Error reading file."), QStringLiteral("File Error"),
                MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    Learn(text);
    m_input.clear();
    m_status = "Done.";
    UpdateData(false);
    EndBusy();
}

void CParrotixDlg::OnGenerateNew() {
    if (m_midWords.GetCount() == 0) {
        m_input = "No available data!!";
        UpdateData(false);
        return;
    }
    UpdateData(true);
    m_input.clear();
    m_input = GenerateText(m_style, m_firstWords, m_midWords, m_lastWords, m_random);
    UpdateData(false);
}

void CParrotixDlg::OnSaveNow() {
    SaveMemory();
}

void CParrotixDlg::OnSaveAndExit() {
    // A failed save keeps the dialog open, so that nothing learned is lost.
    if (SaveMemory())
        OnOK();
}

void CParrotixDlg::OnExitWithoutSave() {
    if (Message(QStringLiteral("New data will not be written!  Continue?"),
                QStringLiteral("Confirm"), MessageButtons::OkCancel,
                MessageIcon::Question) != MessageAnswer::Cancel)
        OnOK();
}

void CParrotixDlg::OnClearMemory() {
    if (Message(QStringLiteral("Clear all memory?  Are you sure?"),
                QStringLiteral("Confirm memory wipe"), MessageButtons::YesNo,
                MessageIcon::Question) != MessageAnswer::Yes)
        return;
    m_firstWords.Clear();
    m_midWords.Clear();
    m_lastWords.Clear();
    m_unsaved = true;
    Message(QStringLiteral("All data cleared.  The data file will not be affected until saved "
                           "again."),
            QStringLiteral("Memory wiped."));
}

void CParrotixDlg::OnAbout() {
    CAboutBox about(MessageBoxes(), this);
    about.DoModal();
}

void CParrotixDlg::OnCancel() {
    if (m_unsaved && Message(QStringLiteral("New data will not be written!  Continue?"),
                             QStringLiteral("Confirm"), MessageButtons::OkCancel,
                             MessageIcon::Question) == MessageAnswer::Cancel)
        return;
    CDialogBase::OnCancel();
}

bool CParrotixDlg::SaveMemory() {
    // Another program saving at the same moment would lose one of the two saves.
    CMemoryLock lock(m_services.memoryPath);
    const bool saved =
        lock.Lock(m_services.saveLockTimeoutMs) &&
        SaveMemoryFile(m_services.memoryPath, m_firstWords, m_midWords, m_lastWords).ok;
    if (!saved) {
        Message(QStringLiteral("Unable to write to file!"), QStringLiteral("File Open Error"),
                MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    m_unsaved = false;
    Message(QStringLiteral("Memory file written to disk."), QStringLiteral("Operation successful"));
    return true;
}

void CParrotixDlg::LoadMemory() {
    const LoadResult result =
        LoadMemoryFile(m_services.memoryPath, m_firstWords, m_midWords, m_lastWords);
    if (result.status == LoadStatus::CannotOpen)
        Message(QStringLiteral("Couldn't open memory file. New file will be created."),
                QStringLiteral("File Not Found"), MessageButtons::Ok, MessageIcon::Error);
    m_unsaved = false;
}

} // namespace parrotix
