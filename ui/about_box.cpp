/*
 * Builds the About box from its template, sets the main icon and routes the OK button to OnOK.
 */
#include "about_box.h"

#include "icon_loader.h"

#include <QPushButton>

namespace parrotix {

CAboutBox::CAboutBox(IMessageBoxes& messageBoxes, QWidget* parent)
    : CDialogBase(AboutBoxTemplate(), messageBoxes, parent) {
    setWindowIcon(LoadIcon(kIconMain));
    connect(Control<QPushButton>(kIdOk), &QPushButton::clicked, this, &CAboutBox::OnOK);
}

} // namespace parrotix
