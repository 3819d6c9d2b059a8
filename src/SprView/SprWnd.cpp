/*
 * A tool window showing one file's picture, with a toolbar above a CSprView. The constructor makes
 * the view hidden and hands it the bytes. Create builds the toolbar, checks the test failure
 * steps, installs and shows the view, sizes and centres the window, and syncs the buttons. The
 * window keeps a base size in device pixels at scale 1: the view's viewportResized feeds OnSize,
 * which divides by the scale, and OnSelScale multiplies back to size the window. CSprWindowOpener
 * creates windows and tracks them through QPointer, so windows that were closed and deleted drop
 * out.
 */
#include "SprView/SprWnd.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QToolBar>

#include <cmath>

#include "BKResStrings.h"
#include "SprView/SprRender.h"
#include "SprView/SprScr.h"
#include "SprView/SprView.h"

// None by default, so no step fails outside tests.
SprBuildStep CSprWnd::FailingStep = SprBuildStep::None;

namespace {

// Sizes for 96 DPI; Qt's logical pixels are those units already.
constexpr int ComboFontPixels = 12;
constexpr int ButtonHeight = 22;
constexpr int ToolbarPadding = 12;
constexpr int ScaleComboWidth = 38;
constexpr int PaletteComboWidth = 98;
constexpr QSize IconSize(16, 15);

void DebugLine(const char16_t* text)
{
    qDebug().noquote() << QString::fromUtf16(text);
}

// Prompt and tooltip of a toolbar item: the string-table text before and
// after its line break.
void SetTexts(QWidget* widget, QAction* action, uint32_t id)
{
    // For "Scale\nZoom" the status tip is "Scale" and the tooltip "Zoom"; a text with no break is
    // used for both.
    const QString text = QString::fromStdU16String(LoadResString(id));
    const int nl = text.indexOf(u'\n');
    const QString prompt = nl < 0 ? text : text.left(nl);
    const QString tip = nl < 0 ? text : text.mid(nl + 1);
    if (action != nullptr) {
        action->setStatusTip(prompt);
        action->setToolTip(tip);
    }
    if (widget != nullptr) {
        widget->setStatusTip(prompt);
        widget->setToolTip(tip);
    }
}

// The two mode icons, drawn as bands of the colours they switch between.
QIcon BandIcon(const std::array<spr::Pixel, 4>& colours)
{
    QPixmap pm(IconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // With the 16 by 15 icon each band is (16 - 2) / 4 = 3 pixels wide, at x = 1, 4, 7 and 10,
    // inside the one-pixel frame drawn afterwards.
    const int bandW = (IconSize.width() - 2) / 4;
    for (int i = 0; i < 4; ++i)
        p.fillRect(1 + i * bandW, 1, bandW, IconSize.height() - 2, QColor::fromRgb(colours[size_t(i)]));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawRect(0, 0, IconSize.width() - 1, IconSize.height() - 1);
    return QIcon(pm);
}

} // namespace

CSprWnd::CSprWnd(std::vector<uint8_t>&& data, uint64_t size, QWidget* owner)
    : QMainWindow(owner, Qt::Tool | Qt::Window), Data(std::move(data)), DataSize(size)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ViewPtr = new CSprView(this);
    ViewPtr->hide();
    // The member buffer is moved on to the view and then cleared, so the bytes end up held by the
    // view and not by the window.
    ViewPtr->SetData(std::move(Data), DataSize, Scale);
    Data.clear();
}

CSprWnd::~CSprWnd() = default;

bool CSprWnd::Fails(SprBuildStep step)
{
    return FailingStep == step;
}

double CSprWnd::DeviceRatio() const
{
    const double r = devicePixelRatioF();
    // A ratio that is not positive is treated as 1, so the divisions in ResizeToView have a usable
    // divisor.
    return r > 0 ? r : 1.0;
}

QComboBox* CSprWnd::BuildCombo(SprCommandId id, int width, const char16_t* failure)
{
    // Only the scale id maps to the ScaleCombo step; any other id is checked as the palette step.
    const SprBuildStep step = id == ID_SPR_SCALE ? SprBuildStep::ScaleCombo : SprBuildStep::PaletteCombo;
    if (Fails(step)) {
        DebugLine(failure);
        return nullptr;
    }
    auto* combo = new QComboBox(ToolBarPtr);
    combo->setObjectName(id == ID_SPR_SCALE ? QStringLiteral("ScaleCombo") : QStringLiteral("PaletteCombo"));
    combo->setEditable(false);
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->setMinimumWidth(width);
    combo->setFont(ComboFont);
    SetTexts(combo, nullptr, id);
    return combo;
}

bool CSprWnd::BuildToolBar()
{
    if (Fails(SprBuildStep::ToolBar)) {
        DebugLine(u"Не удалось создать тулбар");
        return false;
    }
    ToolBarPtr = new QToolBar(this);
    ToolBarPtr->setObjectName(QStringLiteral("SprToolBar"));
    ToolBarPtr->setIconSize(IconSize);
    ToolBarPtr->setAllowedAreas(Qt::AllToolBarAreas);
    // 12 + 22 = 34 logical pixels; Create later takes the larger of this and the toolbar's size
    // hint.
    ToolBarPtr->setMinimumHeight(ToolbarPadding + ButtonHeight);

    ScaleComboPtr = BuildCombo(ID_SPR_SCALE, ScaleComboWidth, u"Не удалось создать комбобокс Масштаб");
    if (ScaleComboPtr == nullptr)
        return false;
    ToolBarPtr->addWidget(ScaleComboPtr);
    ToolBarPtr->addSeparator();

    ColorAction = ToolBarPtr->addAction(BandIcon(spr::SprPalettes[0]), QString());
    ColorAction->setObjectName(QStringLiteral("ColorModeAction"));
    ColorAction->setCheckable(true);
    SetTexts(nullptr, ColorAction, ID_SPR_COLOR_MODE);
    BWAction = ToolBarPtr->addAction(BandIcon(spr::SprBW256Colors[0]), QString());
    BWAction->setObjectName(QStringLiteral("BW256ModeAction"));
    BWAction->setCheckable(true);
    SetTexts(nullptr, BWAction, ID_SPR_BW_MODE);
    ToolBarPtr->addSeparator();

    PaletteComboPtr = BuildCombo(ID_SPR_PALETTE, PaletteComboWidth, u"Не удалось создать комбобокс Палитра");
    if (PaletteComboPtr == nullptr)
        return false;
    ToolBarPtr->addWidget(PaletteComboPtr);

    // Scale items read "x1", "x2" and so on; palette items are zero-padded to two digits, so i = 3
    // reads "Палитра #03".
    for (int i = spr::ScaleMin; i <= spr::ScaleMax; ++i)
        ScaleComboPtr->addItem(QStringLiteral("x%1").arg(i));
    for (int i = 0; i < spr::PaletteCount; ++i)
        PaletteComboPtr->addItem(QStringLiteral("Палитра #%1").arg(i, 2, 10, QLatin1Char('0')));
    PaletteComboPtr->setCurrentIndex(ViewPtr->GetPalette());
    // Index Scale - 1, matching OnSelScale, which adds one to the chosen index.
    ScaleComboPtr->setCurrentIndex(Scale - 1);

    // activated fires only on a user's choice, not on the setCurrentIndex calls above, so the
    // initial selection sends nothing.
    connect(ScaleComboPtr, &QComboBox::activated, this, &CSprWnd::OnSelScale);
    connect(PaletteComboPtr, &QComboBox::activated, this, &CSprWnd::OnSelPalette);
    connect(ColorAction, &QAction::triggered, this, [this] { OnColorMode(); });
    connect(BWAction, &QAction::triggered, this, [this] { OnBW256Mode(); });

    addToolBar(Qt::TopToolBarArea, ToolBarPtr);
    return true;
}

bool CSprWnd::Create(const QString& caption)
{
    setWindowTitle(caption);
    // Base size times scale; at scale 1 this is the 512 by 256 picture the window first asks for.
    ViewWidth = BaseWidth * Scale;
    ViewHeight = BaseHeight * Scale;
    // One style metric is used both for the vertical bar's width and for the horizontal bar's
    // height.
    VScrollWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    HScrollHeight = VScrollWidth;
    ComboFont = font();
    ComboFont.setPixelSize(ComboFontPixels);
    ComboFont.setWeight(QFont::Normal);

    if (!BuildToolBar())
        return false;
    ToolbarHeight = std::max(ToolbarPadding + ButtonHeight, ToolBarPtr->sizeHint().height());

    // A failed screen step logs both lines, screen first and then view, before Create gives up.
    if (Fails(SprBuildStep::Screen)) {
        DebugLine(u"Не удалось создать экран");
        DebugLine(u"Не удалось создать вид SprView");
        return false;
    }
    if (Fails(SprBuildStep::View)) {
        DebugLine(u"Не удалось создать вид SprView");
        return false;
    }
    setCentralWidget(ViewPtr);
    ViewPtr->show();
    connect(ViewPtr, &CSprView::viewportResized, this, &CSprWnd::OnSize);

    // Sized before centring, so CentreOnScreen uses the final width and height. The buttons are
    // synced last; UpdateToolBarButtons uses the actions, which exist only after BuildToolBar
    // succeeded.
    ResizeToView(ViewWidth, ViewHeight);
    CentreOnScreen();
    UpdateToolBarButtons();
    return true;
}

void CSprWnd::ResizeToView(int deviceWidth, int deviceHeight)
{
    const double r = DeviceRatio();
    QSize around;
    // Once the window is shown, the real frame around the viewport is measured. Before that, the
    // toolbar height and the bar extent of each bar the view reports as shown are used as an
    // estimate.
    if (isVisible()) {
        // What the window has around the picture area now: toolbar, bars.
        around = size() - ViewPtr->viewport()->size();
    } else {
        around = QSize(ViewPtr->ShowsVerticalBar() ? VScrollWidth : 0,
                       ToolbarHeight + (ViewPtr->ShowsHorizontalBar() ? HScrollHeight : 0));
    }
    // Device size over the ratio, rounded up so the viewport is not a pixel short: 1024 at ratio
    // 1.5 gives ceil(682.67) = 683 logical pixels, plus the surroundings.
    resize(int(std::ceil(deviceWidth / r)) + around.width(), int(std::ceil(deviceHeight / r)) + around.height());
}

void CSprWnd::CentreOnScreen()
{
    QScreen* scr = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (scr == nullptr)
        return;
    // Uses the screen's full geometry and centres by half the difference on each axis.
    const QRect area = scr->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void CSprWnd::OnSize(int deviceWidth, int deviceHeight)
{
    ViewWidth = deviceWidth;
    ViewHeight = deviceHeight;
    // Integer division: a view 1001 device pixels wide at scale 2 gives a base width of 500.
    BaseWidth = ViewWidth / Scale;
    BaseHeight = ViewHeight / Scale;
}

void CSprWnd::OnSelScale(int index)
{
    // Index 0 means scale 1, which ClampScale keeps in range. With base 512 by 256, index 1 gives
    // scale 2 and a request for 1024 by 512.
    Scale = spr::ClampScale(index + 1);
    ViewWidth = BaseWidth * Scale;
    ViewHeight = BaseHeight * Scale;
    ViewPtr->SetScale(Scale);
    ResizeToView(ViewWidth, ViewHeight);
    // The picture follows the new scale at once, also when the window
    // cannot take the new size.
    ViewPtr->Relayout();
}

void CSprWnd::OnSelPalette(int index)
{
    ViewPtr->SetPalette(index);
}

void CSprWnd::OnColorMode()
{
    // Toggles from the view's own state rather than the action's checked state;
    // UpdateToolBarButtons then brings the checks back into line with the view.
    ViewPtr->SetColorMode(!ViewPtr->IsColorMode());
    UpdateToolBarButtons();
}

void CSprWnd::OnBW256Mode()
{
    ViewPtr->SetBW256Mode(!ViewPtr->IsBW256Mode());
    UpdateToolBarButtons();
}

void CSprWnd::UpdateToolBarButtons()
{
    ColorAction->setChecked(ViewPtr->IsColorMode());
    BWAction->setChecked(ViewPtr->IsBW256Mode());
    // The 256-point action can be used only while colour mode is off.
    BWAction->setEnabled(!ViewPtr->IsColorMode());
}

// ---- CSprWindowOpener ------------------------------------------------------------

bool CSprWindowOpener::OpenSprite(std::vector<uint8_t>&& data, uint64_t size, const std::u16string& name)
{
    // With nothrow, an allocation failure gives null and the open reports false.
    auto* wnd = new (std::nothrow) CSprWnd(std::move(data), size, Owner);
    if (wnd == nullptr)
        return false;
    if (!wnd->Create(QStringLiteral("SpriteView: ") + QString::fromStdU16String(name))) {
        delete wnd;
        return true; // reported to the debug output; the user sees no window
    }
    wnd->show();
    // Entries whose window was closed and deleted (WA_DeleteOnClose) are pruned before appending,
    // so the list holds live windows, oldest first.
    std::erase_if(Windows, [](const QPointer<CSprWnd>& w) { return w.isNull(); });
    Windows.emplace_back(wnd);
    return true;
}

std::vector<CSprWnd*> CSprWindowOpener::OpenWindows() const
{
    std::vector<CSprWnd*> open;
    for (const QPointer<CSprWnd>& w : Windows)
        if (!w.isNull())
            open.push_back(w.data());
    return open;
}

void CSprWindowOpener::CloseAll()
{
    // Closes through a list of raw pointers collected beforehand, then forgets every entry.
    for (CSprWnd* w : OpenWindows())
        w->close();
    Windows.clear();
}
