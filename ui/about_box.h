// The About box: the program's icon, name and credits.
#pragma once

#include "dialog_base.h"

namespace parrotix {

class CAboutBox : public CDialogBase {
    Q_OBJECT
public:
    CAboutBox(IMessageBoxes& messageBoxes, QWidget* parent);
};

} // namespace parrotix
