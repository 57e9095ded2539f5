// The base of the program's dialogs: a dialog built from its template in dialog units, with
// the menu and the help the template names by number, its controls handed out as what they
// are, both directions of the data exchange, and the dialog keyboard (Enter, Escape, F1).
#pragma once

#include "data_exchange.h"
#include "dialog_units.h"
#include "message_boxes.h"
#include "resources.h"

#include <QDialog>
#include <QHash>
#include <QtGlobal>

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

    // The control with this number, or null.
    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }
    // The control with this number as the widget its kind makes. A number the template lacks,
    // or another kind, stops the program: a dialog takes its controls when it is built.
    template <typename Widget> Widget* Control(int id) const {
        auto* widget = dynamic_cast<Widget*>(m_controls.value(id));
        if (!widget)
            qFatal("dialog %d has no control %d of that kind", m_template.id, id);
        return widget;
    }
    // The controls in template order, labels included.
    const std::vector<QWidget*>& GetControls() const { return m_allControls; }
    // The menu item of a command; a command the menu lacks stops the program.
    QAction* GetMenuItem(int command) const;
    QMenuBar* GetMenuBar() const { return m_menuBar; }
    QWidget* GetClientArea() const { return m_client; }

    // Puts the radio buttons of the group that begins at firstId into a group that screen
    // readers announce by name.
    void NameRadioGroup(int firstId, const QString& name);

    // The data exchange: the controls' contents into the dialog's values, or the values into
    // the controls.
    void ReadControls() { DoDataExchange(ExchangeDirection::ReadControls); }
    void WriteControls() { DoDataExchange(ExchangeDirection::WriteControls); }

protected:
    // Returns true to give the focus to the first control with a tab stop.
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange(ExchangeDirection) {}
    // The OK command: Enter where no push button takes it. Reads the controls and closes.
    virtual void OnOK();
    // Escape, the close box and Close on the window menu. Closes.
    virtual void OnCancel();
    // F1: the help the template names.
    virtual void OnHelp();
    void EndDialog(int result) { done(result); }
    IMessageBoxes& MessageBoxes() { return m_messageBoxes; }

    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* CreateControl(const ControlTemplate& control);
    void CreateMenu(std::span<const PopupTemplate> menu);
    // The controls of the group that the control at index belongs to, in template order.
    std::vector<QWidget*> GroupOf(std::size_t index) const;
    // Its radio buttons.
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
