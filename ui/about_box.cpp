#include "about_box.h"

#include "icon_loader.h"

namespace parrotix {

CAboutBox::CAboutBox(IMessageBoxes& messageBoxes, QWidget* parent)
    : CDialogBase(AboutBoxTemplate(), messageBoxes, parent) {
    setWindowIcon(LoadIcon(kIconMain));
}

} // namespace parrotix
