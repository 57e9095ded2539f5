#include "message_boxes.h"

#include "placement.h"

#include <QMessageBox>

namespace parrotix {

MessageAnswer CQtMessageBoxes::Show(QWidget* owner, const QString& text, const QString& caption,
                                    MessageButtons buttons, MessageIcon icon) {
    QMessageBox box(owner);
    // Over the owner when it is shown; on the screen when it is not yet, as at start-up.
    CentreWhenShown(&box);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    box.exec();
    // Closing the box by its close box or Escape counts as its cancelling button.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    default:
        return buttons == MessageButtons::OkCancel ? MessageAnswer::Cancel
               : buttons == MessageButtons::YesNo  ? MessageAnswer::No
                                                   : MessageAnswer::Ok;
    }
}

} // namespace parrotix
