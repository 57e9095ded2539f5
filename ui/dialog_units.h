// Dialog units, the measure of the dialog templates, and the dialog font they come from.
#pragma once

#include "resources.h"

#include <QFont>
#include <QRect>

namespace parrotix {

// Dialog units from the dialog font: a quarter of the average width of the 52 letters
// across, an eighth of the font's height down.
struct DialogUnits {
    int baseWidth;
    int baseHeight;

    static DialogUnits FromFont(const QFont& font);
    int PixelsAcross(int units) const;
    int PixelsDown(int units) const;
    QRect ToPixels(int left, int top, int width, int height) const;
};

// The desktop's sans-serif at the template's size.
QFont DialogFont(const DialogTemplate& dialog);

} // namespace parrotix
