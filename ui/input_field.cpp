#include "input_field.h"

#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QTextDocument>

#include <algorithm>

namespace parrotix {

CInputField::CInputField(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this] { m_cacheValid = false; });
}

std::string_view CInputField::Utf8Text() {
    if (!m_cacheValid) {
        // toPlainText would turn no-break spaces into spaces; the raw text keeps them and
        // marks line breaks with the paragraph separator.
        QString text = document()->toRawText();
        // A select, which the compiler vectorises; QString::replace stores under a branch.
        std::ranges::transform(text, text.begin(), [](QChar c) {
            return c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
        });
        m_cache = text.toUtf8();
        // The conversion reserves three bytes a character; give back what is left over.
        m_cache.squeeze();
        m_cacheValid = true;
    }
    return {m_cache.constData(), static_cast<std::size_t>(m_cache.size())};
}

void CInputField::SetUtf8Text(std::string_view text) {
    if (m_cacheValid && Utf8Text() == text)
        return;
    setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CInputField::keyPressEvent(QKeyEvent* event) {
    // Shift+Enter would insert a line separator character; every Enter is the same line break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier)) {
        textCursor().insertBlock();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CInputField::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(source->text());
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
