#include "accessibility.h"

#include "input_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <tuple>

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

// Qt's own interface for a plain-text edit puts every line at the top of the field (it takes
// each line's layout position, which a plain-text edit leaves at 0, and subtracts the scroll
// bar's value, counted in lines, as pixels) and finds no character at any point. Its class is
// internal to Qt, so this one cannot derive from it or hand over to it: it reads, selects and
// edits through the field's cursor as Qt's does, and places characters where the field draws
// them.
class CAccessibleInputField final : public QAccessibleWidget,
                                    public QAccessibleTextInterface,
                                    public QAccessibleEditableTextInterface {
public:
    explicit CAccessibleInputField(CInputField* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? Field()->toPlainText() : QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind != QAccessible::Value)
            QAccessibleWidget::setText(kind, text);
        else if (!Field()->isReadOnly())
            Field()->setPlainText(text);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.multiLine = true;
        state.readOnly = Field()->isReadOnly();
        state.editable = !Field()->isReadOnly();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int* start, int* end) const override {
        const QTextCursor cursor = Field()->textCursor();
        const bool selected = index == 0 && cursor.hasSelection();
        *start = selected ? cursor.selectionStart() : 0;
        *end = selected ? cursor.selectionEnd() : 0;
    }
    int selectionCount() const override { return Field()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0)
            setCursorPosition(cursorPosition());
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0)
            Field()->setTextCursor(Range(start, end));
    }
    int cursorPosition() const override { return Field()->textCursor().position(); }
    void setCursorPosition(int position) override { Field()->setTextCursor(Range(position)); }

    QString text(int start, int end) const override {
        return Range(start, end).selectedText().replace(QChar::ParagraphSeparator, u'\n');
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        return Unit(offset, type, -1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        return Unit(offset, type, 1, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        return Unit(offset, type, 0, start, end);
    }
    int characterCount() const override { return Field()->document()->characterCount() - 1; }

    // The line's height, from where the field draws the caret before the character to where
    // it would draw it after; past the last character, the caret itself.
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset > characterCount())
            return {};
        QRect r = Field()->cursorRect(Range(offset));
        if (offset < characterCount()) {
            const QRect next = Field()->cursorRect(Range(offset + 1));
            if (next.top() == r.top() && next.left() != r.left()) {
                // Right to left, the next caret is on the character's left.
                const auto [left, right] = std::minmax({r.left(), next.left()});
                r.setLeft(left);
                r.setWidth(right - left);
            } else {
                // The last character of a line, its line break among them.
                r.setWidth(Field()->fontMetrics().horizontalAdvance(text(offset, offset + 1)));
            }
        }
        return {Field()->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        QWidget* viewport = Field()->viewport();
        const QPoint at = viewport->mapFromGlobal(point);
        if (!viewport->rect().contains(at))
            return -1;
        // The field gives the nearest place between two characters: the character is the one
        // after it or the one before.
        const int nearest = Field()->cursorForPosition(at).position();
        for (const int offset : {nearest, nearest - 1}) {
            if (offset >= 0 && offset < characterCount() && characterRect(offset).contains(point))
                return offset;
        }
        return -1;
    }

    // As Qt's own: it does not scroll.
    void scrollToSubstring(int, int) override {}
    // Plain text is one run in the field's font.
    QString attributes(int offset, int* start, int* end) const override {
        const int count = characterCount();
        if (offset == -2) // the caret, in IAccessible2's terms
            offset = cursorPosition();
        if (offset < -1 || offset > count) {
            *start = *end = -1;
            return {};
        }
        *start = 0;
        *end = count;
        const QFont font = Field()->document()->defaultFont();
        QString family = font.family();
        for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'})
            family.replace(special, QString(u'\\') + special);
        return QStringLiteral("font-family:\"%1\";font-size:%2pt;font-style:%3;font-weight:%4;")
            .arg(family)
            .arg(font.pointSize())
            .arg(font.style() == QFont::StyleItalic    ? u"italic"
                 : font.style() == QFont::StyleOblique ? u"oblique"
                                                       : u"normal")
            .arg(font.weight() > QFont::Normal ? u"bold" : u"normal");
    }

    void deleteText(int start, int end) override { Range(start, end).removeSelectedText(); }
    void insertText(int offset, const QString& text) override { Range(offset).insertText(text); }
    void replaceText(int start, int end, const QString& text) override {
        Range(start, end).insertText(text);
    }

private:
    CInputField* Field() const { return static_cast<CInputField*>(widget()); }
    // From the field's cursor, as Qt's: a position out of range leaves it where it is.
    QTextCursor Range(int start, int end) const {
        QTextCursor cursor = Field()->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        return cursor;
    }
    QTextCursor Range(int position) const { return Range(position, position); }
    // The word, line or other unit at the offset, or the one before or after it.
    QString Unit(int offset, QAccessible::TextBoundaryType type, int step, int* start,
                 int* end) const {
        QTextCursor cursor = Range(offset);
        std::tie(*start, *end) = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
        if (step != 0) {
            cursor.setPosition(step < 0 ? *start - 1 : *end);
            std::tie(*start, *end) = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
        }
        return text(*start, *end);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (auto* group = dynamic_cast<CRadioGroup*>(object))
        return new QAccessibleWidget(group, QAccessible::Grouping);
    if (auto* field = dynamic_cast<CInputField*>(object))
        return new CAccessibleInputField(field);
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
