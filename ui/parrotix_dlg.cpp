#include "parrotix_dlg.h"

#include "about_box.h"
#include "icon_loader.h"
#include "input_field.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "merge.h"
#include "parallel/parallel_learner.h"
#include "platform.h"
#include "text_file.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <ctime>
#include <new>
#include <utility>

namespace parrotix {

namespace {

// A file that did not load whole as a memory file loads silently, but is never replaced unkept.
bool MustBeKept(const LoadResult& loaded) {
    return loaded.status == LoadStatus::NotMemoryFile || loaded.status == LoadStatus::ReadError ||
           (loaded.status == LoadStatus::CannotOpen && loaded.seen.IsRegularFile());
}

} // namespace

std::uint32_t SecondsNow() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

CParrotixDlg::CParrotixDlg(const DialogServices& services, QWidget* parent)
    : CDialogBase(MainDialogTemplate(), services.messageBoxes, parent),
      m_controls{
          .input = Control<CInputField>(kIdInput),
          .process = Control<QPushButton>(kIdProcess),
          .clear = Control<QPushButton>(kIdClear),
          .readFromFile = Control<QPushButton>(kIdReadFromFile),
          .status = Control<QLabel>(kIdStatus),
          .generateNew = Control<QPushButton>(kIdGenerateNew),
          .statement = Control<QRadioButton>(kIdStatement),
          .paragraph = Control<QRadioButton>(kIdParagraph),
          .saveNow = Control<QPushButton>(kIdSaveNow),
          .exitWithoutSave = Control<QPushButton>(kIdExitWithoutSave),
          .saveAndExit = Control<QPushButton>(kIdSaveAndExit),
          .clearMemory = Control<QPushButton>(kIdClearMemory),
      },
      m_hIcon(LoadIcon(kIconMain)), m_services(services) {
    if (!m_services.seed)
        m_services.seed = NewRandomSeed;
    for (const auto& [button, handler] : {
             std::pair<QPushButton*, Handler>{m_controls.process, &CParrotixDlg::OnProcess},
             {m_controls.clear, &CParrotixDlg::OnClear},
             {m_controls.readFromFile, &CParrotixDlg::OnReadFromFile},
             {m_controls.generateNew, &CParrotixDlg::OnGenerateNew},
             {m_controls.saveNow, &CParrotixDlg::OnSaveNow},
             {m_controls.exitWithoutSave, &CParrotixDlg::OnExitWithoutSave},
             {m_controls.saveAndExit, &CParrotixDlg::OnSaveAndExit},
             {m_controls.clearMemory, &CParrotixDlg::OnClearMemory},
         })
        connect(button, &QPushButton::clicked, this, [this, handler] { RunCommand(handler); });
    for (const auto& [command, handler] : {
             std::pair<int, Handler>{kIdSaveNow, &CParrotixDlg::OnSaveNow},
             {kIdClearMemory, &CParrotixDlg::OnClearMemory},
             {kIdExitWithoutSave, &CParrotixDlg::OnExitWithoutSave},
             {kIdSaveAndExit, &CParrotixDlg::OnSaveAndExit},
             {kIdAbout, &CParrotixDlg::OnAbout},
         })
        connect(GetMenuItem(command), &QAction::triggered, this,
                [this, handler] { RunCommand(handler); });
    m_controls.status->setAccessibleName(QStringLiteral("Status"));
    NameRadioGroup(kIdStatement, QStringLiteral("Text to generate"));
}

MessageAnswer CParrotixDlg::ShowMessage(const QString& text, const QString& caption,
                                        MessageButtons buttons, MessageIcon icon) {
    return MessageBoxes().Show(this, text, caption, buttons, icon);
}

void CParrotixDlg::ReportOutOfMemory(const QString& text) {
    ShowMessage(text, QStringLiteral("File Error"), MessageButtons::Ok, MessageIcon::Error);
}

bool CParrotixDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_status = "N/A";
    m_input.clear();
    m_style = kStyleStatement;
    WriteControls();
    m_random.Seed(m_services.seed());
    LoadMemoryAndReport();
    return true;
}

void CParrotixDlg::DoDataExchange(ExchangeDirection direction) {
    DdxText(direction, *m_controls.input, m_input);
    DdxText(direction, *m_controls.status, m_status);
    QRadioButton* const group[] = {m_controls.statement, m_controls.paragraph};
    DdxRadio(direction, group, m_style);
}

void CParrotixDlg::SetCommandControlsEnabled(bool enable) {
    for (const int id : kCommandControls)
        Control<QWidget>(id)->setEnabled(enable);
}

void CParrotixDlg::RunCommand(Handler handler) {
    // Input is dropped while work runs; this is for what comes another way (a screen reader
    // presses buttons by calling them).
    if (m_work.IsRunning())
        return;
    (this->*handler)();
    AnswerCloseRequest();
}

void CParrotixDlg::AnswerCloseRequest() {
    if (m_work.TakeCloseRequest() && isVisible())
        close();
}

void CParrotixDlg::OnOK() {
    if (m_work.IsRunning())
        return;
    OnSaveAndExit();
    AnswerCloseRequest();
}

void CParrotixDlg::BeginBusy() {
    m_focusBeforeBusy = focusWidget();
    SetCommandControlsEnabled(false);
    // Painted before the work starts, so that the status shows however soon it ends.
    repaint();
}

void CParrotixDlg::EndBusy() {
    SetCommandControlsEnabled(true);
    // Disabling the focused control took the focus away; give it back.
    if (m_focusBeforeBusy)
        m_focusBeforeBusy->setFocus();
    m_focusBeforeBusy = nullptr;
}

CParrotixDlg::LearnResult CParrotixDlg::Learn(const std::function<bool(CParallelLearner&)>& feed) {
    LearnResult result = LearnResult::OutOfMemory;
    try {
        m_work.Run([&] { result = LearnHere(feed); });
    } catch (const std::bad_alloc&) {
        // No room for the thread to learn on.
    }
    return result;
}

CParrotixDlg::LearnResult
CParrotixDlg::LearnHere(const std::function<bool(CParallelLearner&)>& feed) {
    // Learned apart and merged only whole, with room made first: a read error or running
    // out of memory at any point leaves the memory as it was.
    try {
        auto first = std::make_unique<CWordTable>();
        auto mid = std::make_unique<CWordTable>();
        auto last = std::make_unique<CWordTable>();
        const bool fed = OnOneThreadIfOutOfMemory(DefaultLearningJobs(), [&](unsigned jobs) {
            for (CWordTable* table : {first.get(), mid.get(), last.get()})
                table->Clear();
            CParallelLearner learner(*first, *mid, *last, {.jobs = jobs});
            if (!feed(learner))
                return false;
            learner.Finish();
            learner.Wait();
            return true;
        });
        if (!fed)
            return LearnResult::ReadError;
        if (m_firstWords->GetCount() == 0 && m_midWords->GetCount() == 0 &&
            m_lastWords->GetCount() == 0) {
            // Merging into nothing would be a copy.
            m_firstWords.swap(first);
            m_midWords.swap(mid);
            m_lastWords.swap(last);
        } else {
            ReserveForMerge(*first, *m_firstWords);
            ReserveForMerge(*mid, *m_midWords);
            ReserveForMerge(*last, *m_lastWords);
            MergeTables(*first, *mid, *last, *m_firstWords, *m_midWords, *m_lastWords);
        }
    } catch (const std::bad_alloc&) {
        return LearnResult::OutOfMemory;
    }
    return LearnResult::Learned;
}

void CParrotixDlg::OnProcess() {
    ReadControls();
    if (m_input.empty())
        return;
    const std::string statusBefore = m_status;
    m_status = "Processing data... Please wait...";
    WriteControls();
    BeginBusy();
    const LearnResult result = Learn([this](CParallelLearner& learner) {
        learner.ExpectBytes(m_input.size());
        // The field's text stays as it is until the learner is gone.
        learner.FeedInPlace(m_input);
        return true;
    });
    if (result == LearnResult::OutOfMemory) {
        // Said before the field is written again, which needs memory for the whole text; it
        // stays in the field, so that nothing the user typed is lost.
        ReportOutOfMemory(QStringLiteral("Not enough memory to learn this text."));
        m_status = statusBefore;
        WriteControls();
        EndBusy();
        return;
    }
    m_unsaved = true;
    m_input.clear();
    m_status = "Done.";
    WriteControls();
    EndBusy();
}

void CParrotixDlg::OnClear() {
    m_input.clear();
    WriteControls();
}

void CParrotixDlg::OnReadFromFile() {
    const std::optional<QString> path = m_services.openFileDialog.GetOpenFileName(this);
    if (!path)
        return;
    // Opened once and read from the same handle, so that what was checked is what is learned.
    CTextFile file;
    if (file.Open(*path).status != TextReadStatus::Ok) {
        ShowMessage(QStringLiteral("Error opening file."), QStringLiteral("File Error"),
                    MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    ShowMessage(*path, QStringLiteral("File opened"));
    const std::string statusBefore = m_status;
    m_status = "Reading file... Please wait...";
    WriteControls();
    BeginBusy();
    // The bytes go to the learner as they are; an edit control would drop or convert some. A
    // file that changes meanwhile is a read error too, and nothing of it is learned. Learned
    // again on one thread, it is read again from its start.
    bool empty = true;
    bool firstRead = true;
    const LearnResult result = Learn([&](CParallelLearner& learner) {
        if (!std::exchange(firstRead, false) && !file.Rewind())
            return false;
        const TextReadResult read = FeedTextFile(file, learner);
        empty = read.textBytes == 0;
        return read.status == TextReadStatus::Ok;
    });
    if (result != LearnResult::Learned) {
        m_status = statusBefore;
        WriteControls();
        EndBusy();
        if (result == LearnResult::OutOfMemory)
            ReportOutOfMemory(QStringLiteral("Not enough memory to learn this file."));
        else
            ShowMessage(QStringLiteral("Error reading file."), QStringLiteral("File Error"),
                        MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    if (!empty)
        m_unsaved = true;
    m_input.clear();
    m_status = "Done.";
    WriteControls();
    EndBusy();
}

void CParrotixDlg::OnGenerateNew() {
    if (m_midWords->GetCount() == 0) {
        m_input = "No available data!!";
        WriteControls();
        return;
    }
    ReadControls();
    try {
        // Made apart, so that running out of memory while it is made leaves the field as it was.
        std::string text =
            GenerateText(m_style, *m_firstWords, *m_midWords, *m_lastWords, m_random);
        m_input = std::move(text);
        WriteControls();
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(QStringLiteral("Not enough memory to generate text."));
    }
}

void CParrotixDlg::OnSaveNow() {
    SaveMemoryAndReport();
}

void CParrotixDlg::OnSaveAndExit() {
    // A failed save keeps the dialog open, so that nothing learned is lost.
    if (SaveMemoryAndReport())
        CDialogBase::OnOK();
}

void CParrotixDlg::OnExitWithoutSave() {
    if (ShowMessage(QStringLiteral("New data will not be written!  Continue?"),
                    QStringLiteral("Confirm"), MessageButtons::OkCancel,
                    MessageIcon::Question) != MessageAnswer::Cancel)
        CDialogBase::OnOK();
}

void CParrotixDlg::OnClearMemory() {
    if (ShowMessage(QStringLiteral("Clear all memory?  Are you sure?"),
                    QStringLiteral("Confirm memory wipe"), MessageButtons::YesNo,
                    MessageIcon::Question) != MessageAnswer::Yes)
        return;
    m_firstWords->Clear();
    m_midWords->Clear();
    m_lastWords->Clear();
    m_unsaved = true;
    m_clearedSinceSave = true;
    ShowMessage(QStringLiteral("All data cleared.  The data file will not be affected until saved "
                               "again."),
                QStringLiteral("Memory wiped."));
}

void CParrotixDlg::OnAbout() {
    CAboutBox about(MessageBoxes(), this);
    about.DoModal();
}

void CParrotixDlg::OnCancel() {
    if (m_work.IsRunning())
        return;
    if (m_unsaved && ShowMessage(QStringLiteral("New data will not be written!  Continue?"),
                                 QStringLiteral("Confirm"), MessageButtons::OkCancel,
                                 MessageIcon::Question) == MessageAnswer::Cancel)
        return;
    CDialogBase::OnCancel();
}

bool CParrotixDlg::SaveMemoryAndReport() {
    QString keptAs;
    bool written = false;
    try {
        m_work.Run([&] { written = SaveUnderLock(keptAs); });
    } catch (const std::bad_alloc&) {
        // Only the merged tables were being built: the dialog's own are as they were.
    }
    if (!written) {
        ShowMessage(QStringLiteral("Unable to write to file!"), QStringLiteral("File Open Error"),
                    MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    m_unsaved = false;
    QString text = QStringLiteral("Memory file written to disk.");
    if (!keptAs.isEmpty())
        text += QStringLiteral("\nThe old file was kept as %1.").arg(keptAs);
    ShowMessage(text, QStringLiteral("Operation successful"));
    return true;
}

bool CParrotixDlg::SaveUnderLock(QString& keptAs) {
    const QString& path = m_services.memoryPath;
    // Held from the look at the file to the end of the write, so that nothing another
    // program saves falls in between.
    CMemoryLock lock(path);
    if (!lock.Lock(m_services.saveLockTimeoutMs))
        return false;
    bool keep = m_keepSeenFile;
    auto first = std::make_unique<CWordTable>();
    auto mid = std::make_unique<CWordTable>();
    auto last = std::make_unique<CWordTable>();
    bool merged = false;
    if (!CFileIdentity::OfPath(path).SameAs(m_seen)) {
        // Another program saved since: what it wrote counts as much as what is learned here.
        const LoadResult onDisk = LoadMemoryFile(path, *first, *mid, *last);
        keep = MustBeKept(onDisk);
        if (onDisk.status == LoadStatus::Loaded && !m_clearedSinceSave) {
            MergeTables(*m_firstWords, *m_midWords, *m_lastWords, *first, *mid, *last);
            merged = true;
        }
    }
    SaveResult saved = merged
                           ? SaveMemoryFile(path, *first, *mid, *last, {keep})
                           : SaveMemoryFile(path, *m_firstWords, *m_midWords, *m_lastWords, {keep});
    if (!saved.ok)
        return false;
    if (merged) {
        m_firstWords.swap(first);
        m_midWords.swap(mid);
        m_lastWords.swap(last);
    }
    m_seen = std::move(saved.saved);
    m_keepSeenFile = false;
    m_clearedSinceSave = false;
    keptAs = saved.keptAs;
    return true;
}

void CParrotixDlg::LoadMemoryAndReport() {
    LoadResult result{LoadStatus::Loaded, {}};
    try {
        result = LoadMemoryFile(m_services.memoryPath, *m_firstWords, *m_midWords, *m_lastWords);
    } catch (const std::bad_alloc&) {
        // What was read of it goes, which gives back the memory to go on with; the file is
        // then kept as one that could not be read to its end.
        m_firstWords->Clear();
        m_midWords->Clear();
        m_lastWords->Clear();
        result = {LoadStatus::ReadError, {}, CFileIdentity::OfPath(m_services.memoryPath)};
        ShowMessage(QStringLiteral("Not enough memory to read the memory file. It will be kept, "
                                   "and a new one started."),
                    QStringLiteral("File Error"), MessageButtons::Ok, MessageIcon::Error);
    }
    if (result.status == LoadStatus::Missing || result.status == LoadStatus::CannotOpen)
        ShowMessage(QStringLiteral("Couldn't open memory file. New file will be created."),
                    QStringLiteral("File Not Found"), MessageButtons::Ok, MessageIcon::Error);
    m_keepSeenFile = MustBeKept(result);
    m_seen = std::move(result.seen);
    m_unsaved = false;
}

} // namespace parrotix
