/*
 * Hosts a CSprScr inside a scroll area and lays it out to the viewport's width. Relayout gets the
 * line width and row count at the current scale from spr, caps the rows so the widget stays within
 * Qt's largest extent, and resizes the screen in device pixels. The setters and getters pass
 * straight through to the screen. A resize of the view lays the picture out again and then reports
 * the new viewport size through viewportResized.
 */
#include "SprView/SprView.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "SprView/SprRender.h"
#include "SprView/SprScr.h"

namespace {
constexpr int MaxWidgetSize = 16777215; // Qt's largest widget extent
}

CSprView::CSprView(QWidget* parent) : QScrollArea(parent), Scr(new CSprScr)
{
    setObjectName(QStringLiteral("BKSprView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always there, so the width the lines are laid out to does
    // not jump when the picture grows taller than the window.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // False, so the screen keeps the size Relayout gives it instead of being stretched to the
    // viewport.
    setWidgetResizable(false);
    setBackgroundRole(QPalette::Dark);
    Scr->setObjectName(QStringLiteral("BKScreen"));
    setWidget(Scr);
}

void CSprView::SetData(std::vector<uint8_t>&& data, uint64_t size, int scale)
{
    Scr->SetData(std::move(data), size, scale);
}

void CSprView::SetScale(int scale) { Scr->SetScale(scale); }
void CSprView::SetPalette(int n) { Scr->SetPalette(n); }
void CSprView::SetColorMode(bool color) { Scr->SetColorMode(color); }
void CSprView::SetBW256Mode(bool bw256) { Scr->SetBW256Mode(bw256); }
int CSprView::GetPalette() const { return Scr->GetPalette(); }
int CSprView::GetScale() const { return Scr->GetScale(); }
bool CSprView::IsColorMode() const { return Scr->IsColorMode(); }
bool CSprView::IsBW256Mode() const { return Scr->IsBW256Mode(); }

bool CSprView::ShowsVerticalBar() const
{
    // With the AlwaysOn policy set in the constructor this is true whatever the scroll range.
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
           (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && verticalScrollBar()->maximum() > 0);
}

bool CSprView::ShowsHorizontalBar() const
{
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
           (horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded && horizontalScrollBar()->maximum() > 0);
}

int CSprView::DeviceViewportWidth() const
{
    // Logical viewport width times the device ratio, rounded: 400 at ratio 1.25 gives 500.
    return int(std::lround(viewport()->width() * devicePixelRatioF()));
}

int CSprView::DeviceViewportHeight() const
{
    return int(std::lround(viewport()->height() * devicePixelRatioF()));
}

void CSprView::Relayout()
{
    const int s = Scr->GetScale();
    Line = spr::SpriteLineWidth(DeviceViewportWidth(), s);
    RowCount = spr::SpriteRows(Scr->GetDataSize(), Line);
    // A picture taller than a window can be is cut at that height.
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // At ratio 1 and scale 2 this is 16777215 / 2 = 8388607 rows, so s * rows stays within the
    // largest extent times the ratio.
    const int64_t maxRows = int64_t(MaxWidgetSize * ratio) / s;
    const int rows = int(std::min<int64_t>(RowCount, maxRows));
    Scr->Resize(s * Line, s * rows);
}

void CSprView::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first, so Relayout and the signal both see the new viewport
    // size.
    QScrollArea::resizeEvent(event);
    Relayout();
    emit viewportResized(DeviceViewportWidth(), DeviceViewportHeight());
}
