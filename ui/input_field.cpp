#include "input_field.h"

#include <QAbstractUndoItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <utility>

namespace parrotix {

namespace {

// Raw text, where Qt marks each line break with a paragraph separator, as the field hands it
// over.
QString HandedOver(QString raw) {
    return raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// The selection as plain text in the field's terms; its other forms as Qt makes them, when
// asked for.
class CSelectionData : public QMimeData {
public:
    CSelectionData(QMimeData* rich, QString text) : m_rich(rich), m_text(std::move(text)) {}
    QStringList formats() const override { return m_rich->formats(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType == u"text/plain")
            return m_text;
        return m_rich->hasFormat(mimeType) ? QVariant(m_rich->data(mimeType))
                                           : QMimeData::retrieveData(mimeType, type);
    }

private:
    std::unique_ptr<QMimeData> m_rich;
    QString m_text;
};

// Undoes and redoes nothing; it only ends an undo step.
class CStepEnd : public QAbstractUndoItem {
public:
    void undo() override {}
    void redo() override {}
};

} // namespace

CInputField::CInputField(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this] { m_cacheValid = false; });
}

std::string_view CInputField::Utf8Text() {
    if (!m_cacheValid) {
        // toPlainText would turn line separators into line breaks and no-break spaces into
        // spaces; the raw text keeps them.
        m_cache = HandedOver(document()->toRawText()).toUtf8();
        // The conversion reserves three bytes a character; give back what is left over.
        m_cache.squeeze();
        m_cacheValid = true;
    }
    return {m_cache.constData(), static_cast<std::size_t>(m_cache.size())};
}

void CInputField::SetUtf8Text(std::string_view text) {
    // Written back as just read, the field keeps its cursor and undo history.
    if (m_cacheValid && Utf8Text() == text)
        return;
    setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CInputField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || isReadOnly() || (held & ~(Qt::ShiftModifier | Qt::ControlModifier))) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Qt's own Enter, on an empty line, adds an undo step that changes nothing.
    QTextCursor cursor = textCursor();
    cursor.insertBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    event->accept();
}

void CInputField::insertFromMimeData(const QMimeData* source) {
    QTextCursor step = textCursor();
    const int start = step.selectionStart();
    step.beginEditBlock();
    QPlainTextEdit::insertFromMimeData(source);
    // Qt folds typing that follows an insertion into the insertion's undo step, unless the
    // step ends with something other than an insertion.
    if (textCursor().position() > start)
        document()->appendUndoItem(new CStepEnd);
    step.endEditBlock();
}

QMimeData* CInputField::createMimeDataFromSelection() const {
    return new CSelectionData(QPlainTextEdit::createMimeDataFromSelection(),
                              HandedOver(textCursor().selectedText()));
}

} // namespace parrotix
