// A toolbar whose button images come from one true-colour strip per state
// (normal, hot, disabled), and whose buttons can drop down a menu. The
// program itself creates none; the class is kept for dialogs that want one.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QToolBar>
#include <QPointer>
#include <vector>

class QMenu;

class CTrueColorToolBar : public QToolBar {
    Q_OBJECT
public:
    enum ImageList { IMAGES_NORMAL = 0, IMAGES_HOT = 1, IMAGES_DISABLED = 2 };

    explicit CTrueColorToolBar(QWidget* parent = nullptr);
    ~CTrueColorToolBar() override;

    // Adds a button with a command id (kept in the action's data).
    QAction* AddButton(unsigned id, const QString& text);
    QAction* ButtonById(unsigned id) const;

    // Loads the normal strip and, when given (non-empty names), the hot and
    // the disabled strip. False at the first strip that cannot be used.
    bool LoadTrueColorImages(int buttonWidth, const QString& normal, const QString& hot, const QString& disabled);
    // Cuts a strip into button images; the colour of the strip's bottom-left
    // pixel is transparent.
    bool SetImageListFromBitmap(ImageList which, const QString& bitmap, int buttonWidth);
    bool SetImageListFromImage(ImageList which, const QImage& strip, int buttonWidth);
    int ImageCount(ImageList which) const;

    // Gives the button a drop-down menu; the chosen command reaches the parent
    // through the menu's actions.
    void AddDropDownMenu(QWidget* parent, unsigned buttonId, QMenu* menu);
    bool HasDropDownStyle() const { return m_dropDownStyle; }
    // Shows the button's menu below it; false when the button has none.
    bool OnDropDown(unsigned buttonId);

private:
    struct stDropDownInfo {
        unsigned uButtonID = 0;
        QPointer<QMenu> Menu;
        QPointer<QWidget> Parent;
    };
    void ApplyIcons();

    std::vector<stDropDownInfo> m_lstDropDownButton;
    bool m_dropDownStyle = false;
    std::vector<QPixmap> m_images[3];
};

// The toolbar for use inside a dialog, which sends no idle command updates.
class CDlgToolBar : public CTrueColorToolBar {
    Q_OBJECT
public:
    explicit CDlgToolBar(QWidget* parent = nullptr);
    ~CDlgToolBar() override;
    // Returns whether the bar took part (visible and parented).
    bool OnIdleUpdateCmdUI(bool disableIfNoHandler);
};
