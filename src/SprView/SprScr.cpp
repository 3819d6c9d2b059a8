/*
 * Qt widget showing file bytes as a scaled sprite: Resize sets the size in device pixels and
 * derives the bitmap size, Render draws the whole bitmap into a QImage, and paintEvent scales only
 * the exposed rows onto the window. SetData and SetScale only store state, so the picture follows
 * on the next Resize. Palette and colour changes re-render at once, and the black-and-white mode
 * rebuilds the tables first. While Rendering or BuildingTables is set, Draw does nothing and
 * paintEvent paints black.
 */
#include "SprView/SprScr.h"

#include <QDebug>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

CSprScr::CSprScr(QWidget* parent) : QWidget(parent), Tables(false)
{
    // The picture covers the whole window: no background is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

double CSprScr::DeviceRatio() const
{
    const double r = devicePixelRatioF();
    // A non-positive ratio counts as 1, so the divisions by it never divide by zero.
    return r > 0 ? r : 1.0;
}

void CSprScr::SetData(std::vector<uint8_t>&& data, uint64_t size, int scale)
{
    Data = std::move(data);
    // Caps the rendered length at the buffer held, so rendering never reads past Data.
    DataSize = std::min<uint64_t>(size, Data.size());
    SetScale(scale);
}

void CSprScr::SetScale(int scale)
{
    Scale = spr::ClampScale(scale);
}

void CSprScr::SetPalette(int n)
{
    // Only the low 4 bits count; an unchanged palette skips the render.
    n &= 15;
    if (n == Palette)
        return;
    Palette = n;
    Redraw();
}

void CSprScr::SetColorMode(bool color)
{
    if (color == ColorMode)
        return;
    ColorMode = color;
    Redraw();
}

void CSprScr::SetBW256Mode(bool bw256)
{
    if (bw256 == BW256Mode)
        return;
    BW256Mode = bw256;
    BuildTables();
    Redraw();
}

void CSprScr::BuildTables()
{
    BuildingTables = true;
    Tables.Build(BW256Mode);
    ++TableBuilds;
    BuildingTables = false;
}

void CSprScr::CalcBitmapSize()
{
    // Width and Height are device pixels, e.g. 1030 at scale 2 gives a bitmap 515 pixels wide.
    BitmapWidth = Width / Scale;
    BitmapHeight = Height / Scale;
}

void CSprScr::Resize(int w, int h)
{
    Width = std::max(w, 0);
    Height = std::max(h, 0);
    const double r = DeviceRatio();
    // The logical size rounds up, e.g. 1025 device pixels at ratio 2 give 513.
    resize(int(std::ceil(Width / r)), int(std::ceil(Height / r)));
    CalcBitmapSize();
    Render();
}

void CSprScr::Render()
{
    if (BitmapWidth <= 0 || BitmapHeight <= 0)
        return;
    Rendering = true;
    // Freed before the new bitmap is made, so both are not held at once.
    Image = QImage(); // the old bitmap goes first
    QImage image(BitmapWidth, BitmapHeight, QImage::Format_RGB32);
    // On failure Image stays null, so paintEvent paints black.
    if (image.isNull()) {
        qDebug().noquote() << QStringLiteral("Не удалось создать картинку %1x%2").arg(BitmapWidth).arg(BitmapHeight);
        Rendering = false;
        return;
    }
    auto* bits = reinterpret_cast<spr::Pixel*>(image.bits());
    const size_t stride = size_t(image.bytesPerLine()) / sizeof(spr::Pixel);
    const size_t total = size_t(image.sizeInBytes()) / sizeof(spr::Pixel);
    spr::RenderSprite(Tables, Data.data(), DataSize, BitmapWidth, BitmapHeight,
                      spr::RenderMode{Palette, ColorMode}, bits, stride, total);
    // The renderer gives 0x00RRGGBB; the image format wants the top byte set.
    for (size_t i = 0; i < total; ++i)
        bits[i] |= 0xFF000000u;
    Image = std::move(image);
    ++Renders;
    Rendering = false;
}

void CSprScr::Draw()
{
    if (Image.isNull() || Rendering || BuildingTables)
        return;
    update();
}

void CSprScr::Redraw()
{
    Render();
    Draw();
}

void CSprScr::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    if (Image.isNull() || Rendering || BuildingTables) {
        painter.fillRect(exposed, Qt::black);
        return;
    }
    // Only the rows of the bitmap that reach the exposed part are drawn: a
    // long file makes a very tall picture.
    const double r = DeviceRatio();
    const double unit = Scale / r; // one bitmap pixel in logical pixels
    const int firstRow = std::clamp(int(std::floor(exposed.top() / unit)), 0, BitmapHeight);
    // QRect's bottom is inclusive, hence the +1; e.g. unit 1 and exposed rows 100 to 199 draw
    // bitmap rows 100 to 199.
    const int endRow = std::clamp(int(std::ceil((exposed.bottom() + 1) / unit)), firstRow, BitmapHeight);
    if (endRow > firstRow) {
        const QRectF target(0, firstRow * unit, BitmapWidth * unit, (endRow - firstRow) * unit);
        const QRectF source(0, firstRow, BitmapWidth, endRow - firstRow);
        painter.drawImage(target, Image, source);
    }
    // Whatever the bitmap does not cover stays black.
    const double picW = BitmapWidth * unit;
    const double picH = BitmapHeight * unit;
    if (picW < width())
        painter.fillRect(QRectF(picW, 0, width() - picW, height()), Qt::black);
    if (picH < height())
        painter.fillRect(QRectF(0, picH, std::min<double>(picW, width()), height() - picH), Qt::black);
}
