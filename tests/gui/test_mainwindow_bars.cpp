// The dialog status bar and the true-colour toolbar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "BKStrings.h"
#include "DlgStatusBar.h"
#include "TrueColorToolBar.h"

namespace {

TEST(DlgStatusBar, PanesKeepTheirWidthsAndTexts)
{
    QWidget parent;
    parent.resize(600, 100);
    CDlgStatusBar bar(&parent);
    // Pane numbers follow the order of this id list, so pane 0 has id 0, pane 1 has id 103 and
    // pane 2 has id 104; a false result would leave no panes to check.
    ASSERT_TRUE(bar.SetIndicators({0, 103, 104}));
    bar.SetPaneInfo(0, 0, CDlgStatusBar::SBPS_STRETCH, 0);
    bar.SetPaneInfo(1, 103, CDlgStatusBar::SBPS_NORMAL, 70);
    bar.SetPaneInfo(2, 104, CDlgStatusBar::SBPS_NORMAL, 24);
    bar.SetPaneText(1, u"MicroDOS");
    EXPECT_EQ(bar.GetPaneText(1), u"MicroDOS");
    EXPECT_EQ(bar.GetPaneText(7), u""); // no such pane
    bar.SetPaneText(7, u"x");           // ignored
    // Pane widths are given in device pixels and the labels are sized in logical ones: with a
    // ratio of 2, the 70 of pane 1 becomes a label 35 wide and the 24 of pane 2 becomes 12.
    const qreal ratio = bar.devicePixelRatioF();
    EXPECT_EQ(bar.Pane(1)->width(), qRound(70 / ratio));
    EXPECT_EQ(bar.Pane(2)->width(), qRound(24 / ratio));
    // The id passed to SetPaneInfo is kept per pane and read back unchanged.
    EXPECT_EQ(bar.PaneId(2), 104u);
}

TEST(DlgStatusBar, APaneGrowsWhereItsTextNeedsMoreRoom)
{
    QWidget parent;
    parent.resize(800, 100);
    CDlgStatusBar bar(&parent);
    ASSERT_TRUE(bar.SetIndicators({0, 103, 104, 105, 106}));
    bar.SetPaneInfo(0, 0, CDlgStatusBar::SBPS_STRETCH, 0);
    // Indexed by pane number; entry 0 is unused because pane 0 stretches and was given no width.
    const int widths[] = {0, 70, 50, 70, 24};
    for (int i = 1; i < 5; ++i)
        bar.SetPaneInfo(i, 103 + unsigned(i) - 1, CDlgStatusBar::SBPS_NORMAL, widths[i]);
    // The bar is shown before the texts are set, so each label's geometry and font metrics come
    // from a shown widget.
    parent.show();
    const qreal ratio = bar.devicePixelRatioF();
    // Each text is tried in its pane in turn, pane 1 twice; a text such as the nine characters in
    // the 50-wide pane 2 may need more than the given width.
    const std::pair<int, std::u16string> texts[] = {
        {1, u"Holografy OS"}, {1, u"Неизвестно"}, {2, u"4194303кб"}, {3, u"Системный"}, {4, u"RW"}};
    for (const auto& [pane, text] : texts) {
        bar.SetPaneText(pane, text);
        QLabel* label = bar.Pane(pane);
        // Room for the text inside the frame, the margins and the indent
        // (by default half an x beside a frame).
        const int indent = label->indent() >= 0 ? label->indent() : label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
        // Margins are taken off both sides and the indent off one, so room is the width actually
        // left for the glyphs.
        const int room = label->contentsRect().width() - 2 * label->margin() - indent;
        EXPECT_GE(room, label->fontMetrics().horizontalAdvance(label->text())) << ToUtf8(text);
        // Growing for a text never makes a pane narrower than the width it was given.
        EXPECT_GE(label->width(), qRound(widths[pane] / ratio)) << ToUtf8(text);
    }
    // A short text again: the pane is as wide as it was given.
    bar.SetPaneText(3, u"");
    // After an empty text pane 3 is back to 70 device pixels, 35 at a ratio of 2.
    EXPECT_EQ(bar.Pane(3)->width(), qRound(70 / ratio));
    // PaneWidth reports the width as given in device pixels, not the label's logical width.
    EXPECT_EQ(bar.PaneWidth(3), 70);
}

// A bar with no parent stays out of the idle update even when shown; a bar with a parent joins
// only once it is shown, and the toolbar follows the same rule with false as its argument.
TEST(DlgStatusBar, OnlyAVisibleBarWithAParentTakesPartInTheIdleUpdate)
{
    CDlgStatusBar orphan;
    orphan.show();
    EXPECT_FALSE(orphan.OnIdleUpdateCmdUI(true));
    QWidget parent;
    CDlgStatusBar bar(&parent);
    EXPECT_FALSE(bar.OnIdleUpdateCmdUI(true)); // hidden
    parent.show();
    bar.show();
    EXPECT_TRUE(bar.OnIdleUpdateCmdUI(true));
    CDlgToolBar tools(&parent);
    EXPECT_FALSE(tools.OnIdleUpdateCmdUI(false));
    tools.show();
    EXPECT_TRUE(tools.OnIdleUpdateCmdUI(false));
}

// A strip of three 16-pixel images; its bottom-left pixel is the mask colour.
QImage Strip()
{
    // 48 by 15 holds three 16-wide images side by side; the magenta fill is the mask colour, so
    // pixel (0, 14) keeps it.
    QImage img(48, 15, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    // The blue box, x 2 to 13 and y 2 to 9, lies inside the first image only, so pixel (5, 5) of
    // button 1 is drawn.
    for (int x = 2; x < 14; ++x)
        for (int y = 2; y < 10; ++y)
            img.setPixelColor(x, y, Qt::blue);
    return img;
}

TEST(TrueColorToolBar, StripsBecomeButtonImagesWithTheMaskColourTransparent)
{
    CTrueColorToolBar bar;
    bar.AddButton(1, QStringLiteral("one"));
    bar.AddButton(2, QStringLiteral("two"));
    // A width of 16 cuts the 48-wide strip into the three images counted next.
    EXPECT_TRUE(bar.SetImageListFromImage(CTrueColorToolBar::IMAGES_NORMAL, Strip(), 16));
    EXPECT_EQ(bar.ImageCount(CTrueColorToolBar::IMAGES_NORMAL), 3);
    // Only the normal list was filled, so the hot list stays empty.
    EXPECT_EQ(bar.ImageCount(CTrueColorToolBar::IMAGES_HOT), 0);
    // Button 1 shows the first image, read back at its full 16 by 15 size.
    const QImage first = bar.ButtonById(1)->icon().pixmap(16, 15).toImage();
    EXPECT_EQ(qAlpha(first.pixel(0, 14)), 0);   // mask colour
    EXPECT_EQ(qAlpha(first.pixel(5, 5)), 255);  // drawn
    // An empty image yields no images and is refused.
    EXPECT_FALSE(bar.SetImageListFromImage(CTrueColorToolBar::IMAGES_HOT, QImage(), 16));
    // Missing hot and disabled strips leave only the normal images.
    EXPECT_FALSE(bar.LoadTrueColorImages(16, QStringLiteral(":/no/such.png"), QString(), QString()));
}

TEST(TrueColorToolBar, OnlyButtonsWithAMenuDropOneDown)
{
    QWidget parent;
    CTrueColorToolBar bar(&parent);
    bar.AddButton(10, QStringLiteral("menu"));
    bar.AddButton(11, QStringLiteral("plain"));
    QMenu menu;
    menu.addAction(QStringLiteral("A:"));
    // The drop-down style appears only after a menu is attached to a button.
    EXPECT_FALSE(bar.HasDropDownStyle());
    bar.AddDropDownMenu(&parent, 10, &menu);
    EXPECT_TRUE(bar.HasDropDownStyle());
    // Button 11 has no menu and id 99 names no button, so neither drops anything down.
    EXPECT_FALSE(bar.OnDropDown(11));
    EXPECT_FALSE(bar.OnDropDown(99));
    // The parent is shown before the drop-down that is expected to succeed.
    parent.show();
    EXPECT_TRUE(bar.OnDropDown(10));
    // The menu opened by the drop-down is closed again.
    menu.hide();
}

} // namespace

int main(int argc, char** argv)
{
    // Unless the environment names a platform, the offscreen one is used, so the tests run without
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
