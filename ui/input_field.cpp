#include "input_field.h"

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <utility>

namespace parrotix {

namespace {

// Line breaks are stored as line separators inside a block, with a block break only every
// so many lines: Qt spends over a microsecond on each block it builds, most of a large
// paste's time. Past 16 a paste gets no faster, while each keystroke lays out its whole block
// and the scroll bar counts a block not yet laid out as one line.
constexpr qsizetype kLinesPerBlock = 16;

// Set on a line separator that the user gave as a character, which must read back as itself
// and not as a line break.
constexpr int kTypedSeparator = QTextFormat::UserProperty + 1;

// What Qt's own insertion turns into a block break; a CR LF pair is one.
bool IsLineBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == 0xfdd0 || c == 0xfdd1;
}

bool HoldsLineBreak(const QString& text) {
    return std::ranges::any_of(
        text, [](QChar c) { return IsLineBreak(c.unicode()) || c == QChar::LineSeparator; });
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

} // namespace

CInputField::CInputField(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this] { m_cacheValid = false; });
}

std::string_view CInputField::Utf8Text() {
    if (!m_cacheValid) {
        // toPlainText would turn no-break spaces into spaces; the raw text keeps them.
        m_cache = Readable(document()->toRawText(), 0).toUtf8();
        // The conversion reserves three bytes a character; give back what is left over.
        m_cache.squeeze();
        m_cacheValid = true;
    }
    return {m_cache.constData(), static_cast<std::size_t>(m_cache.size())};
}

void CInputField::SetUtf8Text(std::string_view text) {
    if (m_cacheValid && Utf8Text() == text)
        return;
    // As setPlainText does: no undo history, the cursor at the start.
    setPlainText(QString());
    m_mayHoldSeparator = false;
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    Insert(cursor, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    document()->setUndoRedoEnabled(true);
    moveCursor(QTextCursor::Start);
}

QString CInputField::Readable(QString raw, int start) const {
    // A select, which the compiler vectorises; QString::replace stores under a branch.
    std::ranges::transform(raw, raw.begin(), [](QChar c) {
        return c == QChar::ParagraphSeparator || c == QChar::LineSeparator ? QChar(u'\n') : c;
    });
    if (!m_mayHoldSeparator)
        return raw;
    const int end = start + static_cast<int>(raw.size());
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().hasProperty(kTypedSeparator))
                continue;
            const QString text = fragment.text();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const qsizetype at = fragment.position() + i - start;
                if (text[i] == QChar::LineSeparator && at >= 0 && at < raw.size())
                    raw[at] = QChar::LineSeparator;
            }
        }
    }
    return raw;
}

void CInputField::Insert(QTextCursor& cursor, const QString& text) {
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int start = cursor.position();
    // Explicit formats, so that neither kind of separator takes the other's from the text
    // before the cursor.
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(kTypedSeparator);
    QTextCharFormat typed = plain;
    typed.setProperty(kTypedSeparator, true);

    // The lines the block holds already count toward its share.
    const QString blockText = cursor.block().text();
    qsizetype lines = std::ranges::count(blockText, QChar(QChar::LineSeparator));
    QString stored(text.size(), Qt::Uninitialized);
    QChar* const begin = stored.data();
    QChar* out = begin;
    const QChar* pending = begin;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            continue;
        if (IsLineBreak(c)) {
            *out++ =
                ++lines % kLinesPerBlock == 0 ? QChar::ParagraphSeparator : QChar::LineSeparator;
        } else if (c == QChar::LineSeparator) {
            if (out != pending)
                cursor.insertText(QString(pending, out - pending), plain);
            cursor.insertText(QString(QChar::LineSeparator), typed);
            pending = out;
            m_mayHoldSeparator = true;
        } else {
            *out++ = c;
        }
    }
    if (out != pending)
        cursor.insertText(QString(pending, out - pending), plain);
    if (cursor.position() > start) {
        // Qt folds typing that follows an insertion into the insertion's undo step; a format
        // change, even one that changes nothing, ends the step.
        QTextCursor last = cursor;
        last.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        last.mergeCharFormat(QTextCharFormat());
    }
    cursor.endEditBlock();
}

void CInputField::Insert(const QString& text) {
    QTextCursor cursor = textCursor();
    Insert(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CInputField::keyPressEvent(QKeyEvent* event) {
    if (!isReadOnly()) {
        // Shift+Enter would insert a line separator character; every Enter is the same line
        // break.
        const bool shiftEnter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                                (event->modifiers() & Qt::ShiftModifier);
        if (shiftEnter || event->matches(QKeySequence::InsertParagraphSeparator)) {
            Insert(QStringLiteral("\n"));
            event->accept();
            return;
        }
        // A key's text goes in when it starts with a printable character, as Qt decides.
        const QString text = event->text();
        if (!text.isEmpty() && (text[0].isPrint() || text[0] == u'\t') && HoldsLineBreak(text)) {
            Insert(text);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CInputField::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    if (isReadOnly() || !HoldsLineBreak(commit)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The commit goes in as pasted text does, replacing what Qt would replace; the pre-edit
    // text and the attributes are Qt's to show.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int last = document()->characterCount() - 1;
    const int from = std::clamp(cursor.position() + event->replacementStart(), 0, last);
    cursor.setPosition(from);
    cursor.setPosition(std::clamp(from + event->replacementLength(), from, last),
                       QTextCursor::KeepAnchor);
    Insert(cursor, commit);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&rest);
    event->accept();
}

void CInputField::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    Insert(source->text());
}

QMimeData* CInputField::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    return new CSelectionData(QPlainTextEdit::createMimeDataFromSelection(),
                              Readable(cursor.selectedText(), cursor.selectionStart()));
}

void CInputField::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    m_sinceDoubleClick.start();
    m_doubleClickAt = event->position().toPoint();
}

void CInputField::mousePressEvent(QMouseEvent* event) {
    m_clickedLine = QTextCursor();
    // Before Qt scrolls to the end of the block it selects.
    const QPoint at = event->position().toPoint();
    const int clicked = cursorForPosition(at).position();
    const int scrolled = verticalScrollBar()->value();
    QPlainTextEdit::mousePressEvent(event);
    // When Qt counts a third click, as it does, it has selected the block.
    const bool tripleClick =
        event->button() == Qt::LeftButton && m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
        (at - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance();
    m_sinceDoubleClick.invalidate();
    const QTextCursor selected = textCursor();
    const QTextBlock block = document()->findBlock(clicked);
    const int next = block.position() + block.length();
    if (!tripleClick || selected.selectionStart() != block.position() ||
        (selected.selectionEnd() != next && selected.selectionEnd() != next - 1))
        return;
    m_clickedLine = LineAt(clicked);
    verticalScrollBar()->setValue(scrolled);
    setTextCursor(m_clickedLine);
}

void CInputField::mouseMoveEvent(QMouseEvent* event) {
    if (m_clickedLine.isNull() || !(event->buttons() & Qt::LeftButton)) {
        QPlainTextEdit::mouseMoveEvent(event);
        return;
    }
    // Qt's triple-click selection grows by blocks and scrolls to their ends; this one grows by
    // lines. Qt still scrolls when the mouse leaves the field.
    const int at = cursorForPosition(event->position().toPoint()).position();
    const int scrolled = verticalScrollBar()->value();
    QPlainTextEdit::mouseMoveEvent(event);
    verticalScrollBar()->setValue(scrolled);
    QTextCursor lines = m_clickedLine;
    if (at < m_clickedLine.selectionStart()) {
        lines.setPosition(m_clickedLine.selectionEnd());
        lines.setPosition(LineAt(at).selectionStart(), QTextCursor::KeepAnchor);
    } else if (at > m_clickedLine.selectionEnd()) {
        lines.setPosition(m_clickedLine.selectionStart());
        lines.setPosition(LineAt(at).selectionEnd(), QTextCursor::KeepAnchor);
    }
    setTextCursor(lines);
}

QTextCursor CInputField::LineAt(int position) const {
    const QTextBlock block = document()->findBlock(position);
    const QString text = block.text();
    const int inBlock = position - block.position();
    const qsizetype from =
        inBlock > 0 ? text.lastIndexOf(QChar::LineSeparator, inBlock - 1) + 1 : 0;
    const qsizetype to = text.indexOf(QChar::LineSeparator, inBlock);
    QTextCursor line(document());
    line.setPosition(block.position() + static_cast<int>(from));
    // With its line break, as a block's selection has; the last line has none.
    const int end = block.position() + (to < 0 ? block.length() : static_cast<int>(to) + 1);
    line.setPosition(std::min(end, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    return line;
}

void CInputField::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    m_clickedLine = QTextCursor();
}

CFieldBorder::CFieldBorder(QFrame* field) : QWidget(field), m_field(field) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(field->rect());
    raise();
    field->installEventFilter(this);
}

bool CFieldBorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::Resize) {
        setGeometry(m_field->rect());
        raise();
    }
    return false;
}

void CFieldBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The device pixels this widget is given, each edge rounded to the nearest. At a
    // fractional scale its edges fall between pixels, and a line the style draws there is lost.
    const QTransform toDevice = painter.deviceTransform();
    const QPointF origin = toDevice.map(QPointF(0, 0));
    const qreal scale = toDevice.m11();
    const QPoint topLeft(qRound(origin.x()), qRound(origin.y()));
    const QSize size(qRound(origin.x() + width() * scale) - topLeft.x(),
                     qRound(origin.y() + height() * scale) - topLeft.y());
    if (size.isEmpty())
        return;

    // The style's own frame, drawn at one pixel a unit onto exactly those pixels.
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QStyleOptionFrame option;
        option.initFrom(m_field);
        option.rect = QRect(QPoint(0, 0), size);
        option.frameShape = m_field->frameShape();
        option.lineWidth = m_field->lineWidth();
        option.midLineWidth = m_field->midLineWidth();
        option.state |= QStyle::State_Sunken;
        QPainter framePainter(&frame);
        m_field->style()->drawControl(QStyle::CE_ShapedFrame, &option, &framePainter, m_field);
    }
    // Device coordinates from here on.
    painter.setWorldTransform(toDevice.inverted() * painter.worldTransform());
    painter.drawImage(topLeft, frame);
}

} // namespace parrotix
