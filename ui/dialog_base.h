// The small dialog layer the program's dialogs stand on: dialogs built from templates in
// dialog units, commands routed by number, two-way data exchange with the controls, and the
// dialog keyboard (Enter, Escape, F1).
#pragma once

#include "message_boxes.h"
#include "resources.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRect>

#include <span>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QLabel;
class QMenuBar;

namespace parrotix {

// Dialog units from the dialog font: a quarter of the average width of the 52 letters
// across, an eighth of the font's height down.
struct DialogUnits {
    int baseWidth;
    int baseHeight;

    static DialogUnits FromFont(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect ToPixels(int x, int y, int cx, int cy) const;
};

// The desktop's sans-serif at the template's size.
QFont DialogFont(const DialogTemplate& dialog);

// Icon resources by number.
QIcon LoadIcon(int resource);

// The multi-line edit control: its text as UTF-8 bytes, line breaks as "\n", every other
// character exactly as typed.
class CInputField : public QPlainTextEdit {
public:
    explicit CInputField(QWidget* parent);
    const std::string& Utf8Text();
    void SetUtf8Text(std::string_view text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Pastes plain text straight in: the default first builds a whole second document of it,
    // which triples the time a large paste takes.
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Reading the controls right after writing them, or twice over, must not convert a large
    // text again.
    std::string m_cache;
    bool m_cacheValid = false;
};

// A radio button that answers clicks on the whole of its template rectangle, as the
// platform's own does; Qt's takes only the circle and the text.
class CRadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The input field's border, painted over the text area: at a fractional scale the text
// area's rounded-out edges would cover the field's own right and bottom border lines.
class CFieldBorder : public QWidget {
public:
    explicit CFieldBorder(QFrame* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QFrame* m_field;
};

// Which way a data exchange goes.
class CDataExchange {
public:
    explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}
    const bool m_bSaveAndValidate; // true: controls to values ("read controls")
};

void DdxText(CDataExchange& dx, CInputField& field, std::string& value);
void DdxText(CDataExchange& dx, QLabel& label, std::string& value);
// The index of the checked button of the group, -1 for none.
void DdxRadio(CDataExchange& dx, std::span<QRadioButton* const> group, int& value);

class CDialogBase : public QDialog {
    Q_OBJECT
public:
    CDialogBase(const DialogTemplate& dialog, IMessageBoxes& messageBoxes,
                QWidget* parent = nullptr);

    // Initialises the dialog and runs it modally; the result is what EndDialog was given.
    int DoModal();
    // The initialisation alone, for driving the dialog without a modal loop of its own.
    void InitDialog();

    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }
    // The controls in template order, labels included.
    const std::vector<QWidget*>& GetControls() const { return m_allControls; }
    // The menu item of a command, or null.
    QAction* GetMenuItem(int command) const { return m_menuItems.value(command); }
    QMenuBar* GetMenuBar() const { return m_menuBar; }
    QWidget* GetClientArea() const { return m_client; }
    const DialogUnits& GetUnits() const { return m_units; }

    // Puts the radio buttons of the group that begins at firstId into a group that screen
    // readers announce by name.
    void NameRadioGroup(int firstId, const QString& name);

    // Both directions of the data exchange.
    void UpdateData(bool saveAndValidate = true);

    // Routes a command by number: buttons, menu items, Enter (kIdOk), Escape and the close
    // box (kIdCancel), F1 (kIdHelp).
    virtual void OnCommand(int id);

protected:
    // Returns true to give the focus to the first control with a tab stop.
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange(CDataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnHelp();
    void EndDialog(int result) { done(result); }
    IMessageBoxes& MessageBoxes() { return m_messageBoxes; }

    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateControl(const ControlTemplate& control);
    void CreateMenu(std::span<const PopupTemplate> menu);
    // The radio buttons of the group that the control at index belongs to.
    std::vector<QRadioButton*> RadioGroupOf(std::size_t index) const;

    IMessageBoxes& m_messageBoxes;
    const DialogTemplate& m_template;
    DialogUnits m_units;
    QWidget* m_client = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QHash<int, QWidget*> m_controls;
    std::vector<QWidget*> m_allControls;
    QHash<int, QAction*> m_menuItems;
};

} // namespace parrotix
