// The scrolling view of a sprite viewer: it holds the screen and lays the
// picture out to the view's width. Each line shows as many whole bytes as
// the width allows at the current scale (at least one); the picture then
// grows downwards and only scrolls vertically.
#pragma once

#include <QScrollArea>

#include <cstdint>
#include <vector>

class CSprScr;

class CSprView : public QScrollArea {
    Q_OBJECT
public:
    explicit CSprView(QWidget* parent = nullptr);

    void SetData(std::vector<uint8_t>&& data, uint64_t size, int scale);
    void SetScale(int scale);
    void SetPalette(int n);
    void SetColorMode(bool color);
    void SetBW256Mode(bool bw256);
    int GetPalette() const;
    int GetScale() const;
    bool IsColorMode() const;
    bool IsBW256Mode() const;

    // Does the view show its vertical bar (it always does) or a horizontal
    // one (never)?
    bool ShowsVerticalBar() const;
    bool ShowsHorizontalBar() const;

    // Lays the picture out to the current width and scale.
    void Relayout();

    // Width of the area the picture is laid out in, in device pixels.
    int DeviceViewportWidth() const;
    int DeviceViewportHeight() const;
    // Line width in points and number of lines of the current layout.
    int LineWidth() const { return Line; }
    int64_t Rows() const { return RowCount; }

    CSprScr* Screen() const { return Scr; }

signals:
    // The picture area changed size (device pixels).
    void viewportResized(int deviceWidth, int deviceHeight);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CSprScr* Scr;
    int Line = 0;
    int64_t RowCount = 0;
};
