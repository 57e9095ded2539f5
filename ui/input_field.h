// The input field: Qt's multi-line plain-text edit, one block a line, whose text the dialog
// reads and writes as UTF-8 bytes.
#pragma once

#include <QByteArray>
#include <QPlainTextEdit>

#include <string_view>

namespace parrotix {

// The text is handed over with each line break as "\n" and every other character exactly as
// typed or pasted; a line separator (U+2028) the user gave stays one.
class CInputField : public QPlainTextEdit {
public:
    explicit CInputField(QWidget* parent);
    // Good until the text changes.
    std::string_view Utf8Text();
    // As setPlainText: no undo history, the cursor at the start.
    void SetUtf8Text(std::string_view text);

protected:
    // Enter, Shift+Enter and Ctrl+Enter, on the keypad too, break the line, each one undo
    // step; Qt would insert a line separator for Shift+Enter and nothing for Ctrl+Enter.
    void keyPressEvent(QKeyEvent* event) override;
    // Pasted or dropped text is an undo step of its own.
    void insertFromMimeData(const QMimeData* source) override;
    // A copy's or a drag's plain text is the selection as the field hands it over; Qt's would
    // turn line separators into line breaks and no-break spaces into spaces.
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Reading the controls right after writing them, or twice over, must not convert a large
    // text again.
    QByteArray m_cache;
    bool m_cacheValid = false;
};

} // namespace parrotix
