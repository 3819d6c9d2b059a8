/*
 * Keeps each button as an action whose data holds its command id, plus up to three per-state lists
 * of pixmaps cut from image strips. ApplyIcons pairs the n-th action that has data, in toolbar
 * order, with the n-th image of each list, and it runs after every AddButton and every strip load.
 * Drop-down menus are recorded per button id and looked up again by OnDropDown.
 */
#include "TrueColorToolBar.h"

#include <QBitmap>
#include <QIcon>
#include <QMenu>
#include <QToolButton>

CTrueColorToolBar::CTrueColorToolBar(QWidget* parent)
    : QToolBar(parent)
{
}

CTrueColorToolBar::~CTrueColorToolBar() = default;

QAction* CTrueColorToolBar::AddButton(unsigned id, const QString& text)
{
    QAction* a = addAction(text);
    a->setData(id);
    ApplyIcons();
    return a;
}

QAction* CTrueColorToolBar::ButtonById(unsigned id) const
{
    for (QAction* a : actions())
        if (!a->isSeparator() && a->data().toUInt() == id)
            return a;
    return nullptr;
}

bool CTrueColorToolBar::LoadTrueColorImages(int buttonWidth, const QString& normal, const QString& hot,
    const QString& disabled)
{
    // A failed normal strip stops before the others are read; a later failure leaves the strips
    // loaded before it in place.
    if (!SetImageListFromBitmap(IMAGES_NORMAL, normal, buttonWidth))
        return false;
    if (!hot.isEmpty() && !SetImageListFromBitmap(IMAGES_HOT, hot, buttonWidth))
        return false;
    if (!disabled.isEmpty() && !SetImageListFromBitmap(IMAGES_DISABLED, disabled, buttonWidth))
        return false;
    return true;
}

bool CTrueColorToolBar::SetImageListFromBitmap(ImageList which, const QString& bitmap, int buttonWidth)
{
    QImage img(bitmap);
    return SetImageListFromImage(which, img, buttonWidth);
}

bool CTrueColorToolBar::SetImageListFromImage(ImageList which, const QImage& source, int buttonWidth)
{
    // Width beyond the last whole button is dropped: a 100-pixel strip with 16-pixel buttons gives
    // 6 images and leaves 4 columns unused.
    if (source.isNull() || buttonWidth <= 0 || source.width() < buttonWidth)
        return false;
    // Converting to RGB32 makes every pixel opaque, so the mask colour is matched on RGB alone.
    const QImage strip = source.convertToFormat(QImage::Format_RGB32);
    const int count = strip.width() / buttonWidth;
    // The strip's bottom-left pixel names the colour that is not drawn.
    const QRgb mask = strip.pixel(0, strip.height() - 1);
    std::vector<QPixmap> images;
    images.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QPixmap pm = QPixmap::fromImage(strip.copy(i * buttonWidth, 0, buttonWidth, strip.height()));
        pm.setMask(pm.createMaskFromColor(QColor(mask), Qt::MaskInColor));
        images.push_back(pm);
    }
    // The list is replaced whole; buttons beyond its length get no image for this state.
    m_images[which] = std::move(images);
    ApplyIcons();
    return true;
}

int CTrueColorToolBar::ImageCount(ImageList which) const
{
    return static_cast<int>(m_images[which].size());
}

void CTrueColorToolBar::ApplyIcons()
{
    size_t index = 0;
    for (QAction* a : actions()) {
        // Only actions with data take an image index, so separators and other actions do not shift
        // the images.
        if (a->isSeparator() || a->data().isNull())
            continue;
        QIcon icon;
        if (index < m_images[IMAGES_NORMAL].size())
            icon.addPixmap(m_images[IMAGES_NORMAL][index], QIcon::Normal);
        if (index < m_images[IMAGES_HOT].size())
            icon.addPixmap(m_images[IMAGES_HOT][index], QIcon::Active);
        if (index < m_images[IMAGES_DISABLED].size())
            icon.addPixmap(m_images[IMAGES_DISABLED][index], QIcon::Disabled);
        a->setIcon(icon);
        ++index;
    }
}

void CTrueColorToolBar::AddDropDownMenu(QWidget* parent, unsigned buttonId, QMenu* menu)
{
    // The entry is recorded even when no button with this id exists yet.
    m_dropDownStyle = true;
    if (QAction* a = ButtonById(buttonId)) {
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(a))) {
            button->setMenu(menu);
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
    m_lstDropDownButton.push_back({buttonId, menu, parent});
}

bool CTrueColorToolBar::OnDropDown(unsigned buttonId)
{
    for (const auto& entry : m_lstDropDownButton) {
        if (entry.uButtonID != buttonId)
            continue;
        // Menu is a QPointer, so a menu destroyed since it was added reads null here.
        if (!entry.Menu)
            return false;
        // The menu opens below the toolbar's left edge unless the button's own widget is found.
        QPoint at = mapToGlobal(QPoint(0, height()));
        if (QAction* a = ButtonById(buttonId))
            if (QWidget* w = widgetForAction(a))
                at = w->mapToGlobal(QPoint(0, w->height()));
        entry.Menu->popup(at);
        return true;
    }
    return false;
}

CDlgToolBar::CDlgToolBar(QWidget* parent)
    : CTrueColorToolBar(parent)
{
}

CDlgToolBar::~CDlgToolBar() = default;

bool CDlgToolBar::OnIdleUpdateCmdUI(bool /*disableIfNoHandler*/)
{
    // The flag is ignored; no command state is updated.
    return isVisible() && parentWidget() != nullptr;
}
