#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>

namespace parrotix {

namespace {

// Qt's own menu items have no description; the prompt kept with each command is one.
class CAccessibleMenuItem final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CAccessibleMenuItem(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}

    bool isValid() const override { return m_menu && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_menu);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid())
            return {};
        switch (kind) {
        case QAccessible::Name: {
            // The mnemonic marks are not read out; a doubled one is a real ampersand.
            QString name = m_action->text();
            name.replace(QLatin1String("&&"), QStringLiteral("\x01"));
            name.remove(QLatin1Char('&'));
            name.replace(QLatin1Char('\x01'), QLatin1Char('&'));
            return name;
        }
        case QAccessible::Description:
            return m_action->statusTip();
        case QAccessible::Accelerator:
            return m_action->shortcut().toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect r = m_menu->actionGeometry(m_action);
        return {m_menu->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.focusable = true;
        state.disabled = !m_action->isEnabled();
        state.focused = m_menu->activeAction() == m_action;
        state.invisible = !m_menu->isVisible() || !m_action->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid() && m_action->isEnabled())
            m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (auto* group = dynamic_cast<CRadioGroup*>(object))
        return new QAccessibleWidget(group, QAccessible::Grouping);
    if (className != QLatin1String("QAction"))
        return nullptr;
    auto* action = static_cast<QAction*>(object);
    if (action->statusTip().isEmpty())
        return nullptr;
    for (QObject* associated : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(associated))
            return new CAccessibleMenuItem(menu, action);
    }
    return nullptr;
}

} // namespace

CRadioGroup::CRadioGroup(const QString& name, QWidget* parent) : QWidget(parent) {
    setAccessibleName(name);
}

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

} // namespace parrotix
