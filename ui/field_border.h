// The input field's border, painted over its text area.
#pragma once

#include <QFrame>
#include <QWidget>

namespace parrotix {

// At a fractional scale the text area's rounded-out edges would cover the field's own right
// and bottom border lines; this draws the field's frame again on top, on whole pixels.
class CFieldBorder : public QWidget {
public:
    explicit CFieldBorder(QFrame* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QFrame* m_field;
};

} // namespace parrotix
