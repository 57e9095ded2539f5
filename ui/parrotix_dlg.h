// The main dialog: owns the three word tables and the values shown in its controls, and
// runs every command of the program.
#pragma once

#include "dialog_base.h"
#include "file_dialog.h"
#include "generator.h"
#include "memory_store.h"
#include "message_boxes.h"
#include "modal_work.h"
#include "parallel/parallel_learner.h"
#include "word_table.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QRadioButton;

namespace parrotix {

class CInputField;

// What the dialog needs from outside; tests supply their own.
struct DialogServices {
    IMessageBoxes& messageBoxes;
    IOpenFileDialog& openFileDialog;
    QString memoryPath;
    // Seeds the random source once at start-up; NewRandomSeed() when empty.
    std::function<std::uint32_t()> seed;
    // How long a save waits for another program that holds the memory file.
    int saveLockTimeoutMs = 5000;
};

// The current time in whole seconds: a seed that two starts within a second share.
std::uint32_t SecondsNow();

// The main dialog's controls, taken from its template once, when it is built.
struct MainDialogControls {
    CInputField* input;
    QPushButton* process;
    QPushButton* clear;
    QPushButton* readFromFile;
    QLabel* status;
    QPushButton* generateNew;
    QRadioButton* statement;
    QRadioButton* paragraph;
    QPushButton* saveNow;
    QPushButton* exitWithoutSave;
    QPushButton* saveAndExit;
    QPushButton* clearMemory;
};

class CParrotixDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CParrotixDlg(const DialogServices& services, QWidget* parent = nullptr);

    const CWordTable& FirstWords() const { return *m_firstWords; }
    const CWordTable& MidWords() const { return *m_midWords; }
    const CWordTable& LastWords() const { return *m_lastWords; }
    const std::string& Input() const { return m_input; }
    const std::string& Status() const { return m_status; }
    int Style() const { return m_style; }
    const MainDialogControls& Controls() const { return m_controls; }
    // Process, Read from File or a save is at work, off this thread.
    bool IsWorking() const { return m_work.IsRunning(); }

    void SetCommandControlsEnabled(bool enable);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ExchangeDirection direction) override;
    // The OK command saves and exits.
    void OnOK() override;
    void OnCancel() override;

protected slots:
    void OnProcess();
    void OnClear();
    void OnReadFromFile();
    void OnGenerateNew();
    void OnSaveNow();
    void OnSaveAndExit();
    void OnExitWithoutSave();
    void OnClearMemory();
    void OnAbout();

protected:
    // Saves and says in a message box how it went; true when the memory file was written.
    // Keeps what another program saved since this dialog last loaded or saved the file, unless
    // the user cleared the memory meanwhile.
    bool SaveMemoryAndReport();
    // Reports a memory file that cannot be opened, or that does not fit in memory.
    void LoadMemoryAndReport();

private:
    using Handler = void (CParrotixDlg::*)();
    // A command of a button or a menu item; none runs while another one works.
    void RunCommand(Handler handler);
    // A close request that came while the command worked, answered once it has ended.
    void AnswerCloseRequest();
    void BeginBusy();
    void EndBusy();
    enum class LearnResult { Learned, ReadError, OutOfMemory };
    // feed hands the text to the learner, and is false when the text could not be read
    // whole. The memory changes only when the whole text was learned. Runs off this thread.
    LearnResult Learn(const std::function<bool(CParallelLearner&)>& feed);
    LearnResult LearnHere(const std::function<bool(CParallelLearner&)>& feed);
    // The save itself, under the lock: false on any failure, with the tables unchanged.
    bool SaveUnderLock(QString& keptAs);
    MessageAnswer ShowMessage(const QString& text, const QString& caption,
                              MessageButtons buttons = MessageButtons::Ok,
                              MessageIcon icon = MessageIcon::None);
    // Says that a command stopped for want of memory.
    void ReportOutOfMemory(const QString& text);

    const MainDialogControls m_controls;
    std::string m_input;
    std::string m_status;
    int m_style = -1;
    QIcon m_hIcon;
    // Held by pointer so that a save can swap in the merged tables whole.
    std::unique_ptr<CWordTable> m_lastWords = std::make_unique<CWordTable>();
    std::unique_ptr<CWordTable> m_firstWords = std::make_unique<CWordTable>();
    std::unique_ptr<CWordTable> m_midWords = std::make_unique<CWordTable>();

    DialogServices m_services;
    CRandomSource m_random;
    // Something was learned or cleared since the memory file was last loaded or saved.
    bool m_unsaved = false;
    // The memory file as this dialog last loaded or saved it.
    CFileIdentity m_seen;
    // That file did not load whole as a memory file, so replacing it must keep it.
    bool m_keepSeenFile = false;
    // Clear Memory since the last save: the next save replaces, merging nothing.
    bool m_clearedSinceSave = false;
    QPointer<QWidget> m_focusBeforeBusy;
    // The tables, and what a save looks at, are the work's while it runs: this thread does not
    // touch them meanwhile.
    CModalWork m_work{*this};
};

} // namespace parrotix
