/*
 * Converts dialog-template coordinates to pixels, using a font's measured average letter width and
 * its line height.
 */
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

int DialogBaseUnitX(const QFontMetrics& fm)
{
    // Example: 364 pixels of letters give (14+1)/2 = 7.
    const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    return std::max(1, avg);
}

int DialogBaseUnitY(const QFontMetrics& fm)
{
    return std::max(1, fm.height());
}

QRect DluToPixels(const QFontMetrics& fm, int x, int y, int w, int h)
{
    const int baseX = DialogBaseUnitX(fm);
    const int baseY = DialogBaseUnitY(fm);
    // Rounded to nearest: at base 7, 50 units give (350+2)/4 = 88 pixels.
    auto px = [baseX](int v) { return (v * baseX + 2) / 4; };
    auto py = [baseY](int v) { return (v * baseY + 4) / 8; };
    return QRect(px(x), py(y), px(w), py(h));
}

QRect DluToPixels(const QFontMetrics& fm, const DluRect& r)
{
    return DluToPixels(fm, r.X, r.Y, r.W, r.H);
}
