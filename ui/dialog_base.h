// The base of the program's dialogs: a dialog built from its template in dialog units, with
// the menu and the help the template names by number, commands routed by number, both
// directions of the data exchange, and the dialog keyboard (Enter, Escape, F1).
#pragma once

#include "data_exchange.h"
#include "dialog_units.h"
#include "message_boxes.h"
#include "resources.h"

#include <QDialog>
#include <QHash>

#include <span>
#include <vector>

class QAction;
class QMenuBar;
class QRadioButton;

namespace parrotix {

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

    // The data exchange: the controls' contents into the dialog's values, or the values into
    // the controls.
    void ReadControls();
    void WriteControls();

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
