// The sprite viewer window, offscreen: it opens for a file's bytes with its
// toolbar, lays the picture out in device pixels, changes palette, mode and
// scale from the toolbar, reports failed parts to the debug output, and
// closes with its owner.
//
// With FERRULE_SCREENSHOT_DIR set, a screenshot of a window is saved there
// as sprite-window.png.
#include "SprView/SprScr.h"
#include "SprView/SprView.h"
#include "SprView/SprWnd.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The grabbed images are converted to RGB32, whose pixel() reports alpha 0xFF, so these colours
// carry an opaque alpha byte.
constexpr QRgb K = 0xFF000000, B = 0xFF0000FF, G = 0xFF00FF00, R = 0xFFFF0000;

// Polls `done`, processing events in 20 ms slices with 5 ms waits, until it holds or `ms` pass.
// The final call decides the result, so callers can assert on it or ignore it.
bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return done();
}

// Messages sent to the debug output while the object lives.
class CDebugCapture {
public:
    // The list is static because a Qt message handler is a plain function with no object to hold
    // state. The constructor empties the list and then installs the handler, keeping the previous
    // one for the destructor to restore.
    CDebugCapture()
    {
        Lines().clear();
        m_old = qInstallMessageHandler(&CDebugCapture::Handler);
    }
    ~CDebugCapture() { qInstallMessageHandler(m_old); }
    static QStringList& Lines()
    {
        static QStringList lines;
        return lines;
    }

private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& msg) { Lines().push_back(msg); }
    QtMessageHandler m_old = nullptr;
};

QImage Grab(QWidget* w)
{
    // Paints the widget into a pixmap, converted so that pixel() returns 0xFFRRGGBB values
    // comparable with the constants above.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class SprWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = new QWidget;
        owner->setWindowTitle(QStringLiteral("owner"));
        owner->show();
        // Each test gets a fresh owner window and opener. The viewers it opens become children of
        // that owner.
        opener = std::make_unique<CSprWindowOpener>(owner);
    }
    void TearDown() override
    {
        // Clears any injected failure, so a test that stops early cannot make the next test's
        // windows fail.
        CSprWnd::FailStepForTests(SprBuildStep::None);
        // The QPointer is already null if the test deleted the owner itself, and deleting null
        // does nothing.
        delete owner.data();
    }

    CSprWnd* Open(std::vector<uint8_t> bytes, uint64_t size, const std::u16string& name)
    {
        // The buffer is padded with zeros to a whole number of 512-byte blocks, so 100 bytes
        // become 512. `size` still passes the real length, so only those bytes are drawn.
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        const size_t before = opener->OpenWindows().size();
        EXPECT_TRUE(opener->OpenSprite(std::move(bytes), size, name));
        const auto open = opener->OpenWindows();
        // A new window is recognised by the list growing by one; otherwise the caller gets nullptr
        // and asserts on it.
        if (open.size() != before + 1)
            return nullptr;
        CSprWnd* w = open.back();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        // Waits until the viewport is as wide as the base width times the scale, which means the
        // layout has settled before the test measures it.
        WaitFor([&] { return w->View()->DeviceViewportWidth() == w->GetBaseWidth() * w->GetScale(); });
        return w;
    }

    QPointer<QWidget> owner;
    std::unique_ptr<CSprWindowOpener> opener;
};

} // namespace

TEST_F(SprWndTest, OpensWithItsToolbarAndTheBKScreenLayout)
{
    CSprWnd* w = Open(std::vector<uint8_t>(100, 0xE4), 100, u"PIC.BIN");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("SpriteView: PIC.BIN"));
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);
    EXPECT_EQ(w->parentWidget(), owner.data());

    QComboBox* scale = w->ScaleCombo();
    QComboBox* palette = w->PaletteCombo();
    ASSERT_EQ(scale->count(), 4);
    ASSERT_EQ(palette->count(), 16);
    EXPECT_EQ(scale->itemText(0), QStringLiteral("x1"));
    EXPECT_EQ(scale->itemText(3), QStringLiteral("x4"));
    EXPECT_EQ(palette->itemText(0), QStringLiteral("Палитра #00"));
    EXPECT_EQ(palette->itemText(15), QStringLiteral("Палитра #15"));
    EXPECT_EQ(scale->currentIndex(), 0);
    EXPECT_EQ(palette->currentIndex(), 0);
    EXPECT_EQ(palette->font().pixelSize(), 12);
    EXPECT_EQ(w->ColorModeAction()->toolTip(), QStringLiteral("Режим: цветной / чёрно-белый"));
    EXPECT_EQ(palette->toolTip(), QStringLiteral("Палитра"));
    EXPECT_TRUE(w->ColorModeAction()->isChecked());
    EXPECT_FALSE(w->BW256ModeAction()->isChecked());
    EXPECT_FALSE(w->BW256ModeAction()->isEnabled());
    EXPECT_GE(w->GetToolbarHeight(), 34);

    // The picture area: 512 by 256 device pixels, 64 bytes a line, 2 lines.
    CSprView* view = w->View();
    // 100 bytes at 64 a line give 2 lines at scale 1. The viewport is 512 points wide and 256
    // pixels high, so the window keeps its full picture height even for 2 lines.
    EXPECT_EQ(view->DeviceViewportWidth(), 512);
    EXPECT_EQ(view->DeviceViewportHeight(), 256);
    EXPECT_EQ(view->LineWidth(), 512);
    EXPECT_EQ(view->Rows(), 2);
    CSprScr* scr = view->Screen();
    EXPECT_EQ(scr->GetBitmapWidth(), 512);
    EXPECT_EQ(scr->GetBitmapHeight(), 2);
    EXPECT_EQ(scr->DeviceWidth(), 512);
    EXPECT_EQ(scr->DeviceHeight(), 2);
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());

    const QImage img = Grab(scr);
    const QRgb first[] = {K, K, B, B, G, G, R, R};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(img.pixel(x, 0), first[x]) << x;
    EXPECT_EQ(img.pixel(511, 0), R);
    EXPECT_EQ(img.pixel(36 * 8 - 1, 1), R);    // the 100th byte ends line 2
    EXPECT_EQ(img.pixel(36 * 8 + 2, 1), K);    // black after the last byte
    EXPECT_EQ(img.pixel(511, 1), K);
}

TEST_F(SprWndTest, AtScaleOneTheWindowHoldsTheToolbarThePictureAndTheVerticalBarOnly)
{
    CSprWnd* w = Open(std::vector<uint8_t>(64 * 256, 0xE4), 64 * 256, u"SCREEN");
    ASSERT_NE(w, nullptr);
    CSprView* view = w->View();
    // The width of the vertical scroll bar in the current style, which the window adds to the
    // 512-pixel picture.
    const int bar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(view->viewport()->size(), QSize(512, 256));
    // 64 × 256 bytes make 256 lines of 512 points, exactly filling the 512 × 256 viewport. The
    // window is that area plus the toolbar above it and the bar beside it.
    EXPECT_EQ(w->size(), QSize(512 + bar, w->ToolBar()->height() + 256));
    // The picture area reaches the window's bottom edge: nothing lies below it.
    EXPECT_EQ(view->viewport()->mapTo(w, QPoint(0, view->viewport()->height())).y(), w->height());
}

TEST_F(SprWndTest, PaletteAndModesFromTheToolbar)
{
    CSprWnd* w = Open(std::vector<uint8_t>(100, 0xE4), 100, u"PIC");
    ASSERT_NE(w, nullptr);
    CSprScr* scr = w->View()->Screen();

    // The palette list: one step down is palette 1.
    w->PaletteCombo()->setFocus();
    // One step down in the list moves from palette 0 to palette 1, which turns point 2 yellow.
    QTest::keyClick(w->PaletteCombo(), Qt::Key_Down);
    EXPECT_EQ(scr->GetPalette(), 1);
    WaitFor([&] { return Grab(scr).pixel(2, 0) == 0xFFFFFF00; });
    QImage img = Grab(scr);
    EXPECT_EQ(img.pixel(2, 0), 0xFFFFFF00u);
    EXPECT_EQ(img.pixel(4, 0), 0xFFFF00FFu);
    EXPECT_EQ(img.pixel(6, 0), R);
    const int renders = scr->RenderCount();
    // 17 keeps only its low 4 bits, which is 1 again, so no new render is counted.
    scr->SetPalette(17); // the same palette (low 4 bits): nothing happens
    EXPECT_EQ(scr->RenderCount(), renders);

    // Black and white through its button: the 256/512 button comes alive.
    QToolBar* bar = w->ToolBar();
    auto* colourButton = qobject_cast<QToolButton*>(bar->widgetForAction(w->ColorModeAction()));
    auto* bwButton = qobject_cast<QToolButton*>(bar->widgetForAction(w->BW256ModeAction()));
    ASSERT_NE(colourButton, nullptr);
    ASSERT_NE(bwButton, nullptr);
    QTest::mouseClick(colourButton, Qt::LeftButton);
    EXPECT_FALSE(scr->IsColorMode());
    EXPECT_FALSE(w->ColorModeAction()->isChecked());
    EXPECT_TRUE(w->BW256ModeAction()->isEnabled());
    img = Grab(scr);
    // 0xE4 in 512 points: bits 0..7 = 0 0 1 0 0 1 1 1
    const QRgb bw[] = {K, K, 0xFFFFFFFF, K, K, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(img.pixel(x, 0), bw[x]) << x;

    // Switching to 256 points builds its tables once, which the count checks.
    const int builds = scr->TableBuildCount();
    QTest::mouseClick(bwButton, Qt::LeftButton);
    EXPECT_TRUE(scr->IsBW256Mode());
    EXPECT_TRUE(w->BW256ModeAction()->isChecked());
    EXPECT_EQ(scr->TableBuildCount(), builds + 1);
    img = Grab(scr);
    const QRgb grey[] = {K, K, 0xFF555555, 0xFF555555, 0xFFA9A9A9, 0xFFA9A9A9, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(img.pixel(x, 0), grey[x]) << x;

    // Back to colour: the button is disabled again and keeps its check.
    QTest::mouseClick(colourButton, Qt::LeftButton);
    EXPECT_TRUE(scr->IsColorMode());
    EXPECT_TRUE(w->ColorModeAction()->isChecked());
    EXPECT_FALSE(w->BW256ModeAction()->isEnabled());
    // The 256-point button stays checked while it is disabled, so black and white returns to 256
    // points the next time.
    EXPECT_TRUE(w->BW256ModeAction()->isChecked());
    EXPECT_EQ(Grab(scr).pixel(2, 0), 0xFFFFFF00u);
}

TEST_F(SprWndTest, EachScaleMagnifiesThePointsNearestNeighbour)
{
    CSprWnd* w = Open(std::vector<uint8_t>(100, 0xE4), 100, u"PIC");
    ASSERT_NE(w, nullptr);
    CSprView* view = w->View();
    CSprScr* scr = view->Screen();
    for (int s : {2, 3, 4, 1}) {
        w->ScaleCombo()->setCurrentIndex(s - 1);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the signal is emitted by hand, the way a user's pick would send it.
        emit w->ScaleCombo()->activated(s - 1);
        ASSERT_TRUE(WaitFor([&] { return view->DeviceViewportWidth() == 512 * s; })) << s;
        WaitFor([&] { return view->DeviceViewportHeight() == 256 * s; });
        EXPECT_EQ(view->DeviceViewportHeight(), 256 * s) << s;
        EXPECT_EQ(scr->GetScale(), s);
        // The picture keeps its 512 points a line, each point s by s pixels.
        EXPECT_EQ(view->LineWidth(), 512) << s;
        EXPECT_EQ(scr->DeviceWidth(), 512 * s);
        EXPECT_EQ(scr->DeviceHeight(), 2 * s);
        EXPECT_EQ(scr->GetBitmapWidth(), 512);
        const QImage img = Grab(scr);
        for (int dy = 0; dy < s; ++dy) {
            EXPECT_EQ(img.pixel(2 * s - 1, dy), K) << s;
            EXPECT_EQ(img.pixel(2 * s, dy), B) << s;
            EXPECT_EQ(img.pixel(4 * s - 1, dy), B) << s;
            EXPECT_EQ(img.pixel(4 * s, dy), G) << s;
            EXPECT_EQ(img.pixel(8 * s - 1, dy), R) << s;
        }
        EXPECT_EQ(img.pixel(288 * s - 1, 2 * s - 1), R) << s;
        EXPECT_EQ(img.pixel(288 * s, s), K) << s;
    }
}

TEST_F(SprWndTest, WindowWidthDecidesTheLineLength)
{
    CSprWnd* w = Open(std::vector<uint8_t>(100, 0xFF), 100, u"PIC");
    ASSERT_NE(w, nullptr);
    CSprView* view = w->View();
    // The window's size less the viewport's size: the toolbar, the scroll bar and any frame.
    const QSize around = w->size() - view->viewport()->size();

    // Room for less than 16 points at scale 4: lines of 8 points (one byte).
    w->ScaleCombo()->setCurrentIndex(3);
    emit w->ScaleCombo()->activated(3);
    // A viewport about 5 pixels wide at scale 4. The line width falls to its minimum of 8 points,
    // so 100 bytes take 100 rows, and the device size is 8·4 = 32 by 100·4 = 400.
    w->resize(around.width() + 5, w->height());
    ASSERT_TRUE(WaitFor([&] { return view->DeviceViewportWidth() < 64; })) << view->DeviceViewportWidth();
    EXPECT_EQ(view->LineWidth(), 8);
    EXPECT_EQ(view->Rows(), 100);
    EXPECT_EQ(view->Screen()->DeviceWidth(), 32);
    EXPECT_EQ(view->Screen()->DeviceHeight(), 400);
    w->ScaleCombo()->setCurrentIndex(0);
    emit w->ScaleCombo()->activated(0);

    // Widened to 640 at scale 1, then scale 2: the widened area doubles.
    w->resize(around.width() + 640, w->height());
    ASSERT_TRUE(WaitFor([&] { return view->DeviceViewportWidth() == 640; }));
    EXPECT_EQ(view->LineWidth(), 640);
    EXPECT_EQ(view->Rows(), 2);
    EXPECT_EQ(w->GetBaseWidth(), 640);
    w->ScaleCombo()->setFocus();
    QTest::keyClick(w->ScaleCombo(), Qt::Key_Down);
    EXPECT_EQ(w->GetScale(), 2);
    // Doubling the scale doubles the device width to 1280, while each line keeps 640 points.
    ASSERT_TRUE(WaitFor([&] { return view->DeviceViewportWidth() == 1280; }));
    EXPECT_EQ(view->LineWidth(), 640);
}

TEST_F(SprWndTest, EveryFileGetsItsOwnWindowAndAllCloseWithTheOwner)
{
    CSprWnd* a = Open(std::vector<uint8_t>(10, 1), 10, u"A");
    // A second file with the same name still gets a window of its own.
    CSprWnd* b = Open(std::vector<uint8_t>(10, 2), 10, u"A");
    CSprWnd* c = Open(std::vector<uint8_t>(10, 3), 10, u"C");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_EQ(opener->OpenWindows().size(), 3u);
    EXPECT_EQ(c->windowTitle(), QStringLiteral("SpriteView: C"));

    // Closing one window deletes it; the others stay.
    QPointer<CSprWnd> pa(a), pb(b), pc(c);
    a->close();
    // The closed window is deleted later, so posted deferred deletions are flushed on each poll
    // until the QPointer clears.
    ASSERT_TRUE(WaitFor([&] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); return pa.isNull(); }));
    EXPECT_EQ(opener->OpenWindows().size(), 2u);

    // The owner goes: so do its viewers.
    delete owner.data();
    EXPECT_TRUE(pb.isNull());
    EXPECT_TRUE(pc.isNull());
    EXPECT_TRUE(opener->OpenWindows().empty());
}

TEST_F(SprWndTest, CloseAllClosesEveryViewer)
{
    QPointer<CSprWnd> a = Open(std::vector<uint8_t>(10, 1), 10, u"A");
    QPointer<CSprWnd> b = Open(std::vector<uint8_t>(10, 2), 10, u"B");
    ASSERT_TRUE(a && b);
    opener->CloseAll();
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return a.isNull() && b.isNull();
    }));
    EXPECT_TRUE(opener->OpenWindows().empty());
    // CloseAll closes only the viewers; the owner stays up.
    EXPECT_TRUE(owner->isVisible());
}

TEST_F(SprWndTest, PartsThatCannotBeMadeAreReportedToTheDebugOutputOnly)
{
    struct Case { SprBuildStep step; QStringList lines; };
    const Case cases[] = {
        {SprBuildStep::ToolBar, {QStringLiteral("Не удалось создать тулбар")}},
        {SprBuildStep::ScaleCombo, {QStringLiteral("Не удалось создать комбобокс Масштаб")}},
        {SprBuildStep::PaletteCombo, {QStringLiteral("Не удалось создать комбобокс Палитра")}},
        {SprBuildStep::View, {QStringLiteral("Не удалось создать вид SprView")}},
        {SprBuildStep::Screen,
         {QStringLiteral("Не удалось создать экран"), QStringLiteral("Не удалось создать вид SprView")}},
    };
    for (const Case& c : cases) {
        CDebugCapture capture;
        CSprWnd::FailStepForTests(c.step);
        std::vector<uint8_t> bytes(512, 0xE4);
        // A failed part is reported to the debug output and OpenSprite still returns true, with no
        // window left behind. With a failed screen, two lines appear: first the screen's, then the
        // view's.
        EXPECT_TRUE(opener->OpenSprite(std::move(bytes), 100, u"PIC")); // handled: no message box
        EXPECT_TRUE(opener->OpenWindows().empty());
        EXPECT_EQ(CDebugCapture::Lines(), c.lines);
    }
    CSprWnd::FailStepForTests(SprBuildStep::None);
    // Flushes the deferred deletions of the failed windows before checking that no viewer remains
    // among the top-level windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<CSprWnd*>(top), nullptr);
}

TEST_F(SprWndTest, Screenshot)
{
    // A BK screen's worth of picture: 64 bytes a line, 256 lines, four
    // colour bands crossed by a ring.
    std::vector<uint8_t> screen(64 * 256, 0);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const double dx = x - 128.0, dy = (y - 128.0);
            const double d = std::sqrt(dx * dx + dy * dy);
            // Each point's value is its 64-pixel band, (x/64 + y/64) mod 4. Inside the ring, 70 <
            // d < 100, the value is inverted to 3 − v, and the centre within 20 is black.
            int v = (x / 64 + y / 64) % 4;
            if (d > 70 && d < 100)
                v = 3 - v;
            if (d < 20)
                v = 0;
            // 256 points fill 64 bytes a line, four points a byte, and x%4 picks the 2-bit pair.
            // Point 0 of a byte is its low pair, matching the renderer's order.
            screen[size_t(y * 64 + x / 4)] |= uint8_t(v << ((x % 4) * 2));
        }
    }
    CSprWnd* w = Open(screen, screen.size(), u"SCREEN.BIN");
    ASSERT_NE(w, nullptr);
    w->PaletteCombo()->setCurrentIndex(2);
    emit w->PaletteCombo()->activated(2);
    // Gives the repaint for the new palette a moment before the grab.
    QTest::qWait(50);
    const QImage shot = w->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("FERRULE_SCREENSHOT_DIR");
    // The file is saved only when the variable names a folder; otherwise the test only checks that
    // the grab produced an image.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/sprite-window.png")));
    }
}

int main(int argc, char** argv)
{
    // The QApplication must exist before any widget is made. The platform comes from
    // QT_QPA_PLATFORM in the environment.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
