// Dialog units: the template coordinates of the dialogs, 4 units to the
// average character width and 8 to the character height of the dialog's
// font, converted to pixels with that font's base units.
#pragma once

#include <QRect>

class QFontMetrics;

// A rectangle of a dialog template, in dialog units.
struct DluRect {
    int X, Y, W, H;
};

// The font's base units: the average width of the Latin letters (rounded)
// and the line height, each at least 1 pixel.
int DialogBaseUnitX(const QFontMetrics& fm);
int DialogBaseUnitY(const QFontMetrics& fm);

// A template rectangle in pixels of the font fm.
QRect DluToPixels(const QFontMetrics& fm, const DluRect& r);
QRect DluToPixels(const QFontMetrics& fm, int x, int y, int w, int h);
