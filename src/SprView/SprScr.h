// The screen of a sprite viewer: holds the file's bytes, renders them into a
// bitmap of one pixel per point (SprRender.h) and draws that bitmap
// stretched by the scale, nearest neighbour. Sizes given to it are device
// pixels; the picture does not follow the desktop's scaling.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "SprView/SprRender.h"

class CSprScr : public QWidget {
public:
    explicit CSprScr(QWidget* parent = nullptr);

    // Takes the bytes (the buffer may be longer than size; only size bytes
    // are shown), then the scale. Called once, when the viewer is built.
    void SetData(std::vector<uint8_t>&& data, uint64_t size, int scale);
    // Stores the scale; the next Resize uses it.
    void SetScale(int scale);
    // Low 4 bits of n; a change renders again.
    void SetPalette(int n);
    void SetColorMode(bool color);
    // A change rebuilds the tables and renders again.
    void SetBW256Mode(bool bw256);

    int GetPalette() const { return Palette; }
    int GetScale() const { return Scale; }
    uint64_t GetDataSize() const { return DataSize; }
    bool IsColorMode() const { return ColorMode; }
    bool IsBW256Mode() const { return BW256Mode; }

    // New size in device pixels; the bitmap becomes w / scale by h / scale
    // and is rendered.
    void Resize(int w, int h);
    // Render, then draw.
    void Redraw();

    // Size of the window and of the bitmap in device pixels.
    int DeviceWidth() const { return Width; }
    int DeviceHeight() const { return Height; }
    int GetBitmapWidth() const { return BitmapWidth; }
    int GetBitmapHeight() const { return BitmapHeight; }
    // The rendered bitmap (null before the first render, or when it could
    // not be made).
    const QImage& Bitmap() const { return Image; }
    // How often the picture was rendered and the tables built.
    int RenderCount() const { return Renders; }
    int TableBuildCount() const { return TableBuilds; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void CalcBitmapSize();
    void BuildTables();
    void Render();
    void Draw();
    double DeviceRatio() const;

    std::vector<uint8_t> Data;
    uint64_t DataSize = 0;
    int Width = 0;
    int Height = 0;
    int BitmapWidth = 0;
    int BitmapHeight = 0;
    int Scale = 1;
    int Palette = 0;
    bool ColorMode = true;
    bool BW256Mode = false;
    bool Rendering = false;
    bool BuildingTables = false;
    spr::CSprTables Tables;
    QImage Image;
    int Renders = 0;
    int TableBuilds = 1;
};
