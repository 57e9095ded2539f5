/*
 * Builds a dialog's widgets from its template and routes the dialog's keys and commands. The
 * constructor creates the controls in template order first, and only then works out radio groups,
 * arrow-key groups and label buddies, because those look at neighbouring controls. m_allControls
 * runs parallel to the template's controls, so one index serves both, and its order must not
 * change. DoModal initialises the dialog and then runs it; OnOK and OnCancel end it through
 * EndDialog, whose value DoModal returns.
 */
#include "dialog_base.h"

#include "accessibility.h"
#include "dialog_units.h"
#include "field_border.h"
#include "icon_loader.h"
#include "input_field.h"
#include "placement.h"
#include "radio_button.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace parrotix {

// The template and the message boxes are kept by reference, so both must outlive the dialog.
CDialogBase::CDialogBase(const DialogTemplate& dialog, IMessageBoxes& messageBoxes, QWidget* parent)
    : QDialog(parent), m_messageBoxes(messageBoxes), m_template(dialog) {
    InstallAccessibility();
    setFont(DialogFont(dialog));
    // Measured after setFont, since the client area and every control get their pixel sizes from
    // these units.
    m_units = DialogUnits::FromFont(font());
    setWindowTitle(QString::fromUtf8(dialog.caption));

    Qt::WindowFlags flags = (dialog.windowStyle & kAppWindow) ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint drops Qt's default title-bar buttons, so the window has just the ones
    // listed here, plus minimise when the template asks for it.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    if (dialog.windowStyle & kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dialog takes its size from the layout, that is the fixed client area plus any menu bar,
    // and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Without a matching menu m_menuBar stays null, and GetMenuBar returns null. It has to be set
    // before CreateMenu, which adds the popups to it.
    if (const MenuTemplate* menu = FindMenu(dialog.menu)) {
        m_menuBar = new QMenuBar(this);
        layout->setMenuBar(m_menuBar);
        CreateMenu(menu->popups);
    }
    m_client = new QWidget(this);
    m_client->setFixedSize(m_units.PixelsAcross(dialog.cx), m_units.PixelsDown(dialog.cy));
    layout->addWidget(m_client);

    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = CreateControl(control);
        m_allControls.push_back(widget);
        // Controls numbered kIdStatic are left out of the lookup, so GetDlgItem cannot find them;
        // they are reached through GetControls.
        if (control.id != kIdStatic)
            m_controls.insert(control.id, widget);
    }
    // A second pass, because RadioGroupOf also looks at the controls after index i, which must
    // exist by then.
    for (std::size_t i = 0; i < m_allControls.size(); ++i) {
        if (auto* radio = dynamic_cast<CRadioButton*>(m_allControls[i]))
            radio->SetGroup(RadioGroupOf(i));
    }
    // Each group that starts with kGroup and holds a radio button gets one arrow-key filter,
    // installed on its push buttons alone. The filter is given the whole group, radio buttons
    // included.
    for (std::size_t i = 0; i < m_allControls.size(); ++i) {
        if (!(dialog.controls[i].style & kGroup) || RadioGroupOf(i).empty())
            continue;
        std::vector<QWidget*> group = GroupOf(i);
        auto* keys = new CGroupArrowKeys(group, this);
        for (QWidget* control : group) {
            if (qobject_cast<QPushButton*>(control))
                control->installEventFilter(keys);
        }
    }
    // A label's mnemonic moves the focus to the next control that takes it.
    for (std::size_t i = 0; i < m_allControls.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(m_allControls[i]);
        if (!label || !label->text().contains(QLatin1Char('&')))
            continue;
        // With a label at 2, a control without a tab stop at 3 and an edit with one at 4, the
        // label's buddy is the edit. If no tab stop follows, the label gets no buddy and its
        // ampersand is no mnemonic.
        for (std::size_t j = i + 1; j < m_allControls.size(); ++j) {
            if (dialog.controls[j].style & kTabStop) {
                label->setBuddy(m_allControls[j]);
                break;
            }
        }
    }

    CentreWhenShown(this);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CDialogBase::OnHelp);
}

// The widget is a child of m_client, so template coordinates count from below the menu bar, and
// Qt's parent ownership deletes it.
QWidget* CDialogBase::CreateControl(const ControlTemplate& control) {
    const QRect rect = m_units.ToPixels(control.x, control.y, control.cx, control.cy);
    const QString text = QString::fromUtf8(control.text);
    const Qt::FocusPolicy focus = (control.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(m_client);
        // The texts are shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        widget = label;
        break;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(m_client);
        // An icon control's text is its resource number in decimal. A number missing from the icon
        // table gives an empty pixmap.
        label->setPixmap(LoadIcon(text.toInt()).pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Edit: {
        auto* field = new CInputField(m_client);
        field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab moves on to the next control; it is never typed.
        field->setTabChangesFocus(true);
        // The border is a child of the field, which owns it. It is made before the field has its
        // final geometry and follows the later resize through its event filter.
        if (control.style & kBorder)
            new CFieldBorder(field);
        else
            field->setFrameShape(QFrame::NoFrame);
        widget = field;
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, m_client);
        const bool isDefault = control.kind == ControlKind::DefPushButton;
        // A Qt dialog would otherwise make the first button its default one.
        button->setAutoDefault(isDefault);
        button->setDefault(isDefault);
        widget = button;
        break;
    }
    case ControlKind::RadioButton: {
        auto* button = new CRadioButton(text, m_client);
        button->setAutoExclusive(true);
        widget = button;
        break;
    }
    }
    widget->setFocusPolicy(control.kind == ControlKind::Label || control.kind == ControlKind::Icon
                               ? Qt::NoFocus
                               : focus);
    widget->setGeometry(rect);
    return widget;
}

// A command of 0 marks a separator, so no real item can use that number. Should a command appear
// twice, GetMenuItem finds the later item.
void CDialogBase::CreateMenu(std::span<const PopupTemplate> menu) {
    for (const PopupTemplate& popup : menu) {
        QMenu* qmenu = m_menuBar->addMenu(QString::fromUtf8(popup.text));
        for (const MenuItemTemplate& item : popup.items) {
            if (item.command == 0) {
                qmenu->addSeparator();
                continue;
            }
            QAction* action = qmenu->addAction(QString::fromUtf8(item.text));
            action->setStatusTip(QString::fromUtf8(item.prompt));
            m_menuItems.insert(item.command, action);
        }
    }
}

QAction* CDialogBase::GetMenuItem(int command) const {
    QAction* item = m_menuItems.value(command);
    if (!item)
        qFatal("dialog %d has no menu item for command %d", m_template.id, command);
    return item;
}

// When OnInitDialog returns false, the focus is left alone, so an override can set it itself.
// Otherwise the first tab stop in template order gets it.
void CDialogBase::InitDialog() {
    if (OnInitDialog()) {
        for (std::size_t i = 0; i < m_allControls.size(); ++i) {
            if (m_template.controls[i].style & kTabStop) {
                m_allControls[i]->setFocus();
                break;
            }
        }
    }
}

int CDialogBase::DoModal() {
    InitDialog();
    return exec();
}

// The values are read before the dialog closes, so the caller finds them up to date once DoModal
// returns. OnCancel does not read them, and they stay as they last were.
void CDialogBase::OnOK() {
    ReadControls();
    EndDialog(Accepted);
}

void CDialogBase::OnCancel() {
    EndDialog(Rejected);
}

void CDialogBase::OnHelp() {
    if (const HelpTemplate* help = FindHelp(m_template.help))
        m_messageBoxes.Show(this, QString::fromUtf8(help->text), QString::fromUtf8(help->caption),
                            MessageButtons::Ok, MessageIcon::None);
}

// Escape, the close box and Close on the window menu all arrive here.
void CDialogBase::reject() {
    // An OnCancel override that does not call EndDialog keeps the dialog open, even for the close
    // box.
    OnCancel();
}

// Moves the radio buttons under a new parent without changing where they appear. Qt makes
// auto-exclusive buttons of one parent exclude each other, so this also separates them from other
// radio buttons in m_client. An unknown firstId is ignored, unlike in Control. Call it once per
// group, since the geometry is taken as relative to m_client.
void CDialogBase::NameRadioGroup(int firstId, const QString& name) {
    const auto first = std::find(m_allControls.begin(), m_allControls.end(), GetDlgItem(firstId));
    if (first == m_allControls.end())
        return;
    const std::vector<QRadioButton*> radios =
        RadioGroupOf(static_cast<std::size_t>(first - m_allControls.begin()));
    // Starts null, and uniting with a null rectangle yields the other one. Buttons at (10,20) and
    // (10,40), each 80 by 16, give an area at (10,20) of 80 by 36; the second button then sits at
    // (0,20) inside the group.
    QRect area;
    for (QRadioButton* radio : radios)
        area |= radio->geometry();
    auto* group = new CRadioGroup(name, m_client);
    group->setGeometry(area);
    for (QRadioButton* radio : radios) {
        const QRect at = radio->geometry().translated(-area.topLeft());
        // setParent hides the widget and resets its position, hence the geometry worked out
        // beforehand and the show afterwards.
        radio->setParent(group);
        radio->setGeometry(at);
        radio->show();
    }
}

// A group runs from a control with kGroup up to the next one that has it. With the flag on 0, 3
// and 5, index 4 walks back to 3 and yields controls 3 and 4. Controls before the first flag form
// a group from index 0.
std::vector<QWidget*> CDialogBase::GroupOf(std::size_t index) const {
    std::size_t first = index;
    while (first > 0 && !(m_template.controls[first].style & kGroup))
        --first;
    std::vector<QWidget*> group;
    for (std::size_t i = first; i < m_allControls.size(); ++i) {
        if (i > first && (m_template.controls[i].style & kGroup))
            break;
        group.push_back(m_allControls[i]);
    }
    return group;
}

std::vector<QRadioButton*> CDialogBase::RadioGroupOf(std::size_t index) const {
    std::vector<QRadioButton*> radios;
    for (QWidget* control : GroupOf(index)) {
        if (auto* radio = qobject_cast<QRadioButton*>(control))
            radios.push_back(radio);
    }
    return radios;
}

void CDialogBase::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries KeypadModifier by itself, so that still counts as plain.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Only keys the focused control did not take for itself get here.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            // A disabled button uses up the key, here and for the default button below, so Enter
            // does not fall through to OnOK.
            if (button->isEnabled())
                button->click();
            return;
        }
        for (QWidget* widget : m_allControls) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button && button->isDefault()) {
                if (button->isEnabled())
                    button->click();
                return;
            }
        }
        OnOK();
        return;
    }
    // Escape is handled by QDialog, which calls reject.
    QDialog::keyPressEvent(event);
}

} // namespace parrotix
