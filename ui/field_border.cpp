#include "field_border.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace parrotix {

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
