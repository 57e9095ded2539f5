/*
 * Converts template measures to whole pixels, rounding to the nearest by adding half the divisor
 * before each integer division.
 */
#include "dialog_units.h"

#include <QFontMetrics>

namespace parrotix {

DialogUnits DialogUnits::FromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters + 26) / 52, metrics.height()};
}

int DialogUnits::PixelsAcross(int units) const {
    // With a baseWidth of 7, 3 units give (21 + 2) / 4 = 5 pixels.
    return (units * baseWidth + 2) / 4;
}
int DialogUnits::PixelsDown(int units) const {
    return (units * baseHeight + 4) / 8;
}

QRect DialogUnits::ToPixels(int left, int top, int width, int height) const {
    // Sizes are rounded apart from positions, so a right edge can differ by a pixel from its own
    // conversion.
    return {PixelsAcross(left), PixelsDown(top), PixelsAcross(width), PixelsDown(height)};
}

QFont DialogFont(const DialogTemplate& dialog) {
    QFont font(QString::fromLatin1(dialog.fontFamily), dialog.fontPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace parrotix
