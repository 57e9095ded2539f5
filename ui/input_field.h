// The input field: a multi-line edit control that hands its text over as UTF-8 bytes, and the
// border painted over it.
#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <string_view>

namespace parrotix {

// The multi-line edit control: its text as UTF-8 bytes, line breaks as "\n", every other
// character exactly as typed.
class CInputField : public QPlainTextEdit {
public:
    explicit CInputField(QWidget* parent);
    // Good until the text changes.
    std::string_view Utf8Text();
    void SetUtf8Text(std::string_view text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Pastes plain text straight in: the default first builds a whole second document of it,
    // which triples the time a large paste takes.
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    // A triple click selects the line clicked; Qt's selects the block, many lines here.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Every way text comes in ends here, so that line breaks are stored one way. Replaces
    // the cursor's selection; one undo step.
    void Insert(QTextCursor& cursor, const QString& text);
    void Insert(const QString& text);
    // The document's characters from position start on, as the field hands them over.
    QString Readable(QString raw, int start) const;
    // The line at a position, selected with its line break.
    QTextCursor LineAt(int position) const;

    // Reading the controls right after writing them, or twice over, must not convert a large
    // text again.
    QByteArray m_cache;
    bool m_cacheValid = false;
    // Whether a line separator the user gave as a character may be in the document; undo can
    // bring one back, so only replacing the whole text clears it.
    bool m_mayHoldSeparator = false;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickAt;
    // The line a triple click selected, while the button is held.
    QTextCursor m_clickedLine;
};

// The input field's border, painted over the text area: at a fractional scale the text
// area's rounded-out edges would cover the field's own right and bottom border lines.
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
