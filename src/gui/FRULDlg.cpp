/*
 * Implements the program's main window: a list showing either a folder of disk images or the
 * catalog of an opened image, with function-key buttons, option check boxes, path and info lines
 * and a status bar. Controls are made from the template tables, placed in dialog units, and moved
 * or stretched by percentages on resize. Opening an image runs the parser and hands the result to
 * the m_image facade, which fills the list; the capability bits it returns enable the buttons.
 * Logical disks inside an image are entered and left the same way. Settings load in OnInitDialog
 * and are saved once by FinishDialog, which also releases the image.
 */
#include "FRULDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <system_error>

#include "BKListCtrl.h"
#include "BKResStrings.h"
#include "BKStrings.h"
#include "DlgStatusBar.h"
#include "FolderList.h"
#include "platform/qt/MessageBoxes.h"

namespace fs = std::filesystem;

namespace {

// Caption of every box of the main window.
constexpr uint32_t IDS_BOX_CAPTION = 700;
// String resource numbers, looked up through LoadResString.
constexpr uint32_t IDS_READ_ERROR = 726;
constexpr uint32_t IDS_UNKNOWN_FS = 727;
constexpr uint32_t IDS_NO_MEMORY = 701;
constexpr uint32_t IDS_SIZE_KB = 702;
constexpr uint32_t IDS_SYSTEM_DISK = 703;

// Shown when a folder of the folder list cannot be entered; the previous
// folder stays the working folder.
constexpr const char16_t* TEXT_FOLDER_UNREADABLE = u"Не удалось открыть папку \"%s\".";

// The dialog template: 447 x 289 dialog units.
constexpr int TEMPLATE_WIDTH = 447;
constexpr int TEMPLATE_HEIGHT = 289;

// Move and Grow take a share of the size change. With the dialog 100 pixels wider, MoveX 100
// shifts a control 100 pixels right and GrowX 100 widens it by 100; 0 keeps it fixed on that axis.
struct ControlDef {
    uint32_t Id;
    DluRect Rect;
    int MoveX, MoveY, GrowX, GrowY; // percentages of the change of the dialog's size
};

// Position, size and resize rule of every control, in tab order.
const ControlDef CONTROL_DEFS[] = {
    {IDC_LIST, {7, 38, 433, 176}, 0, 0, 100, 100},
    {IDC_BUTTON_INFO, {7, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_VIEW_TEXT, {115, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_VIEW_SPRITE, {169, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_ADD, {223, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_RENAME, {277, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_EXTRACT, {331, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_BUTTON_DELETE, {385, 7, 54, 14}, 0, 0, 0, 0},
    {IDC_CHECK_USE_BIN, {7, 234, 107, 10}, 0, 100, 0, 0},
    {IDC_CHECK_USE_ANALYSE, {205, 234, 169, 10}, 0, 100, 0, 0},
    {IDC_BUTTON_CLOSE, {390, 259, 50, 14}, 100, 100, 0, 0},
    {IDC_STATIC_PATH, {7, 23, 433, 12}, 0, 0, 100, 0},
    {IDC_STATIC_INFO, {7, 218, 433, 12}, 0, 100, 100, 0},
    {IDC_BUTTON_IMAGE, {61, 7, 53, 14}, 0, 0, 0, 0},
    {IDC_CHECK_USE_LONG_BIN, {7, 248, 107, 10}, 0, 100, 0, 0},
};

struct ButtonDef {
    uint32_t Id;
    const char16_t* Text;
    const char16_t* ToolTip;
};

// Only the seven plain push buttons; the image button, the labels, the check boxes and Close are
// built one by one in CreateControls.
const ButtonDef BUTTON_DEFS[] = {
    {IDC_BUTTON_INFO, u"F1 ИНФО", u"О программе и справка (F1)"},
    {IDC_BUTTON_VIEW_TEXT, u"F3 ПРОСМ", u"Просмотреть файл как текст (F3)"},
    {IDC_BUTTON_VIEW_SPRITE, u"F4 ГРАФ.ВИД", u"Просмотреть файл как рисунок (F4)"},
    {IDC_BUTTON_ADD, u"F5 ДОБАВИТЬ", u"Добавить файлы /папки (F5)"},
    {IDC_BUTTON_RENAME, u"F6 ПЕРЕИМ", u"Переименовать файл / папку (F6)"},
    {IDC_BUTTON_EXTRACT, u"F7 ИЗВЛЕЧЬ", u"Извлечь файлы / папки (F7)"},
    {IDC_BUTTON_DELETE, u"F8 УДАЛИТЬ", u"Удалить файлы / папки (F8)"},
};

// Which control each capability bit enables, in this order.
const std::pair<uint32_t, uint32_t> CAPABILITY_TABLE[] = {
    {IDC_BUTTON_EXTRACT, CAP_EXTRACT},     {IDC_BUTTON_VIEW_TEXT, CAP_VIEW_TEXT},
    {IDC_BUTTON_VIEW_SPRITE, CAP_VIEW_SPRITE}, {IDC_BUTTON_ADD, CAP_ADD},
    {IDC_BUTTON_DELETE, CAP_DELETE},       {IDC_BUTTON_RENAME, CAP_RENAME},
    {ID_MENU_CHANGE_ADDRESS, CAP_CHANGE_ADDRESS},
};

// Buttons switched off while no image is open. The info button and the image button are not
// listed, so they stay usable.
const uint32_t IMAGE_BUTTONS[] = {IDC_BUTTON_VIEW_TEXT, IDC_BUTTON_VIEW_SPRITE, IDC_BUTTON_ADD,
    IDC_BUTTON_RENAME, IDC_BUTTON_EXTRACT, IDC_BUTTON_DELETE};

QString Q(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

// A sunken one-line text that shortens itself with an ellipsis (in the
// middle for a path, at the end for other texts).
class CEllipsisLabel : public QLabel {
public:
    // A zero least width, together with minimumSizeHint below, lets the layout shrink the label;
    // the text is then elided in paintEvent rather than pushing the window wider.
    CEllipsisLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
        : QLabel(text, parent)
        , m_mode(mode)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setTextFormat(Qt::PlainText);
        setMinimumWidth(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawFrame(&p);
        // Two pixels of margin on each side, and the elided text is measured to that narrowed
        // width.
        const QRect r = contentsRect().adjusted(2, 0, -2, 0);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), m_mode, r.width()));
    }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

private:
    Qt::TextElideMode m_mode;
};

} // namespace

// ---- Pure helpers ------------------------------------------------------------

std::u16string TrimCommandLine(const std::u16string& text)
{
    // Blanks and quotes in any order: what is left is neither at either end.
    auto isTrimmed = [](char16_t c) {
        // Example: a space, a quote, disk.img, a quote and a space give disk.img. Quotes or blanks
        // inside are kept, and a text of only blanks and quotes gives an empty string.
        return c == u'"' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
    };
    size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b]))
        ++b;
    while (e > b && isTrimmed(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Splits errorRef into a table and a code. Tables other than the image and add-operation ones
// return false, and no box is shown. A zero mbType becomes the exclamation type, and an unknown
// code yields a fixed text naming its table.
bool DecodeShowError(uint32_t mbType, uint32_t errorRef, BKErrorBox& box)
{
    const uint32_t type = mbType == 0 ? BK_MB_ICONEXCLAMATION : mbType;
    const uint16_t table = ErrorRefTable(errorRef);
    const uint16_t code = ErrorRefCode(errorRef);
    if (table == ERROR_TABLE_IMAGE) {
        if (auto text = ImageErrorText(code)) {
            box = {*text, type};
        } else {
            box = {u"Ошибочный параметр в IMAGE_ERROR_NUMBER", type};
        }
        return true;
    }
    if (table == ERROR_TABLE_ADDOP) {
        if (auto text = AddOpErrorText(code)) {
            // The facade's own results are always errors.
            box = {*text, BK_MB_ICONERROR};
        } else {
            box = {u"Ошибочный параметр в ADDOP_ERRORS", type};
        }
        return true;
    }
    return false;
}

// ---- Construction -----------------------------------------------------------

CFRULDlg::CFRULDlg(const std::u16string& startupText, QWidget* parent, IBKMessageBoxes* boxes)
    : QDialog(parent)
    , m_boxes(boxes)
{
    // From here on m_boxes is never null, which ShowMessageText relies on.
    if (!m_boxes) {
        m_ownBoxes = std::make_unique<CQtMessageBoxes>();
        m_boxes = m_ownBoxes.get();
    }
    // The start-up path is taken against the folder the program started in,
    // before the folder list changes the current folder.
    m_startupText = TrimCommandLine(startupText);
    if (!m_startupText.empty()) {
        std::error_code ec;
        const fs::path p = PathFromWide(m_startupText);
        // If making the path absolute fails, the text is kept as given.
        if (p.is_relative()) {
            const fs::path abs = fs::absolute(p, ec);
            if (!ec)
                m_startupText = WideFromPath(abs);
        }
    }

    setWindowTitle(QStringLiteral("FRUL"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setAcceptDrops(true);
    setWindowIcon(QApplication::windowIcon());
    // CreateControls must come first, because OnInitDialog and the settings it loads use the list,
    // the check boxes and the labels.
    CreateControls();
    OnInitDialog();
}

CFRULDlg::~CFRULDlg()
{
    // The list's rows point into the facade's catalogs: leave them first.
    if (m_list)
        m_list->DeleteAllItems();
    // The facade closes whatever image is still open only after its rows are gone.
    m_image.CloseAll();
}

void CFRULDlg::CreateControls()
{
    m_list = new CBKListCtrl(this);
    m_list->setObjectName(QStringLiteral("list"));
    // m_controls maps template ids to widgets, and Control() looks ids up here. An id with no
    // widget, such as ID_MENU_CHANGE_ADDRESS, gives null.
    m_controls[IDC_LIST] = m_list;

    for (const ButtonDef& b : BUTTON_DEFS) {
        auto* button = new QPushButton(Q(b.Text), this);
        button->setToolTip(Q(b.ToolTip));
        button->setAutoDefault(false);
        button->setDefault(false);
        m_controls[b.Id] = button;
    }
    m_imageButton = new QToolButton(this);
    m_imageButton->setText(QStringLiteral("F2 ОБРАЗ"));
    // Clicking the button's main part calls OnImageButton(0); its arrow part shows whatever menu
    // is set on it.
    m_imageButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_imageButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_controls[IDC_BUTTON_IMAGE] = m_imageButton;

    m_pathText = new CEllipsisLabel(QStringLiteral("Путь"), Qt::ElideMiddle, this);
    m_infoText = new CEllipsisLabel(QStringLiteral("Информация"), Qt::ElideRight, this);
    m_controls[IDC_STATIC_PATH] = m_pathText;
    m_controls[IDC_STATIC_INFO] = m_infoText;

    m_checkUseBin = new QCheckBox(QStringLiteral("Использовать формат .bin"), this);
    m_checkUseLongBin = new QCheckBox(QStringLiteral("Длинный формат .bin"), this);
    m_checkUseAnalyseExtract = new QCheckBox(QStringLiteral("Создавать лог анализа извлекаемых файлов"), this);
    m_controls[IDC_CHECK_USE_BIN] = m_checkUseBin;
    m_controls[IDC_CHECK_USE_LONG_BIN] = m_checkUseLongBin;
    m_controls[IDC_CHECK_USE_ANALYSE] = m_checkUseAnalyseExtract;

    auto* close = new QPushButton(QStringLiteral("ЗАКРЫТЬ"), this);
    close->setAutoDefault(false);
    close->setDefault(false);
    m_controls[IDC_BUTTON_CLOSE] = close;

    // Buttons and check boxes run the commands.
    auto onClick = [this](uint32_t id, void (CFRULDlg::*handler)()) {
        // The cast holds because every id passed below names a push button, a check box or the
        // Close button.
        connect(static_cast<QAbstractButton*>(m_controls[id]), &QAbstractButton::clicked, this, [this, handler] {
            (this->*handler)();
        });
    };
    onClick(IDC_BUTTON_INFO, &CFRULDlg::OnAbout);
    onClick(IDC_BUTTON_VIEW_TEXT, &CFRULDlg::OnViewText);
    onClick(IDC_BUTTON_VIEW_SPRITE, &CFRULDlg::OnViewSprite);
    onClick(IDC_BUTTON_ADD, &CFRULDlg::OnAdd);
    onClick(IDC_BUTTON_RENAME, &CFRULDlg::OnRename);
    onClick(IDC_BUTTON_EXTRACT, &CFRULDlg::OnExtract);
    onClick(IDC_BUTTON_DELETE, &CFRULDlg::OnDelete);
    onClick(IDC_CHECK_USE_BIN, &CFRULDlg::OnCheckUseBin);
    onClick(IDC_CHECK_USE_LONG_BIN, &CFRULDlg::OnCheckUseLongBin);
    onClick(IDC_CHECK_USE_ANALYSE, &CFRULDlg::OnCheckUseAnalyseExtract);
    onClick(IDC_BUTTON_CLOSE, &CFRULDlg::OnCloseButton);
    connect(m_imageButton, &QToolButton::clicked, this, [this] { OnImageButton(0); });
    // Commands chosen from the list's own menu come back to OnMenuCommand.
    connect(m_list, &CBKListCtrl::CommandChosen, this, &CFRULDlg::OnMenuCommand);

    // Geometry from the template, and the tab order.
    const QFontMetrics fm(font());
    // The whole template at this font; LayoutControls measures every size change from it.
    m_templateClientSize = DluToPixels(fm, {0, 0, TEMPLATE_WIDTH, TEMPLATE_HEIGHT}).size();
    QWidget* previous = nullptr;
    for (const ControlDef& c : CONTROL_DEFS) {
        QWidget* w = m_controls[c.Id];
        QRect r = DluToPixels(fm, c.Rect);
        // A check box's text may be wider in this font than in the
        // template's; there is room to its right.
        if (qobject_cast<QCheckBox*>(w))
            r.setWidth(std::max(r.width(), w->sizeHint().width()));
        w->setGeometry(r);
        // The stored rectangle is the widened one, so later layouts keep a check box's extra
        // width.
        m_placements.push_back({w, r, c.MoveX, c.MoveY, c.GrowX, c.GrowY});
        // Labels take no focus and drop out; the tab chain follows CONTROL_DEFS, starting at the
        // list.
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
    // Starting at the template size makes the first layout's size change zero.
    resize(m_templateClientSize);
}

void CFRULDlg::InstallKeyFilter(QWidget* w)
{
    // Children are filtered too, because a key goes to the focused child first; eventFilter then
    // sees an Enter wherever the focus is.
    w->installEventFilter(this);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->installEventFilter(this);
}

void CFRULDlg::OnInitDialog()
{
    m_currentImagePath.clear();
    LoadSettings();
    CreateAccelerators();

    m_statusBar = new CDlgStatusBar(this);
    if (m_statusBar) {
        std::vector<unsigned> ids(std::begin(STATUS_INDICATORS), std::end(STATUS_INDICATORS));
        if (m_statusBar->SetIndicators(ids)) {
            m_statusBar->SetPaneInfo(0, STATUS_INDICATORS[0], CDlgStatusBar::SBPS_STRETCH, 0);
            // Panes 1 to 4 take their widths from STATUS_PANE_WIDTHS; pane 0 stretches over the
            // rest and shows the image path.
            for (int i = 1; i < 5; ++i)
                m_statusBar->SetPaneInfo(i, STATUS_INDICATORS[i], CDlgStatusBar::SBPS_NORMAL, STATUS_PANE_WIDTHS[i]);
            // UpdateStatusBar, ClearStatusBar and LayoutControls touch the bar only once this is
            // set.
            m_statusBarCreated = true;
        }
    }

    // This is the size set in CreateControls, so the window can never be made smaller than the
    // template.
    m_minTrackSize = size();
    setMinimumSize(m_minTrackSize);
    // The upper limit is the screen size, or the template size if the screen is smaller.
    if (QScreen* s = screen())
        setMaximumSize(s->size().expandedTo(m_minTrackSize));
    LayoutControls();

    // The facade gets the list, the window and the viewers here, before any image is opened.
    m_image.SetListCtrl(m_list);
    m_image.SetMainWindow(this);
    m_image.SetViewers(&m_viewers.Viewers());
    m_list->SetListParent(this);
    m_list->SetListMode(LIST_MODE_FOLDER);
    CreateDriveMenu();
    OnCheckUseLongBin();
    OnCheckUseBin();
    // The first folder shown has its first row selected.
    m_folderRow = 0;
    RefreshFolderList();
    DisableImageButtons();
    InstallKeyFilter(this);

    // Queued, so the image opens from the event loop after the constructor has returned, not while
    // the dialog is still being built.
    if (!m_startupText.empty())
        QMetaObject::invokeMethod(this, &CFRULDlg::OnOpenStartupImage, Qt::QueuedConnection);
}

void CFRULDlg::SetViewers(IBKViewers* viewers)
{
    m_image.SetViewers(viewers);
}

// ---- Settings -----------------------------------------------------------------

void CFRULDlg::LoadSettings()
{
    // Each check box's handler runs right after its state is set, so whatever depends on it
    // follows the stored value.
    m_settings.Open();
    m_settings.ReadPath(u"ImagesPath", m_imagesPath);
    m_settings.ReadPath(u"StoresPath", m_storesPath);
    m_settings.ReadPath(u"LoadPath", m_loadPath);
    std::u16string value;
    m_settings.ReadString(u"UseLongBin", value);
    m_checkUseLongBin->setChecked(YesNoToBool(value));
    OnCheckUseLongBin();
    m_settings.ReadString(u"UseBin", value);
    m_checkUseBin->setChecked(YesNoToBool(value));
    OnCheckUseBin();
    m_settings.ReadString(u"UseAnalyseExtract", value);
    m_checkUseAnalyseExtract->setChecked(YesNoToBool(value));
    OnCheckUseAnalyseExtract();
    m_settings.Close();
}

void CFRULDlg::SaveSettings()
{
    m_settings.Open();
    m_settings.WritePath(u"ImagesPath", m_imagesPath);
    m_settings.WritePath(u"StoresPath", m_storesPath);
    m_settings.WritePath(u"LoadPath", m_loadPath);
    m_settings.WriteString(u"UseBin", BoolToYesNo(m_checkUseBin->isChecked()));
    m_settings.WriteString(u"UseLongBin", BoolToYesNo(m_checkUseLongBin->isChecked()));
    m_settings.WriteString(u"UseAnalyseExtract", BoolToYesNo(m_checkUseAnalyseExtract->isChecked()));
    m_settings.Close();
    // Release the image file (or drive) before the end.
    m_list->DeleteAllItems();
    m_image.Close();
    if (m_driveMenu) {
        // The menu is taken off the button before it is deleted.
        m_imageButton->setMenu(nullptr);
        delete m_driveMenu;
        m_driveMenu = nullptr;
    }
}

void CFRULDlg::FinishDialog()
{
    // Settings are saved only once; a second call still ends the dialog but skips the save.
    if (!m_finished) {
        m_finished = true;
        m_sprOpener.CloseAll();
        SaveSettings();
    }
    QDialog::done(QDialog::Accepted);
}

// ---- Controls -------------------------------------------------------------------

QWidget* CFRULDlg::Control(uint32_t id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

std::u16string CFRULDlg::ControlText(uint32_t id) const
{
    QWidget* w = Control(id);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text().toStdU16String();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text().toStdU16String();
    return {};
}

bool CFRULDlg::IsChecked(uint32_t id) const
{
    auto* b = qobject_cast<QAbstractButton*>(Control(id));
    return b && b->isChecked();
}

void CFRULDlg::SetChecked(uint32_t id, bool checked)
{
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id)))
        b->setChecked(checked);
}

void CFRULDlg::LayoutControls()
{
    // Example: 100 pixels wider and 50 taller shifts Close by (100, 50), grows the list by 100 x
    // 50, and widens the path line by 100 without moving it.
    const QSize delta = size() - m_templateClientSize;
    for (const Placement& p : m_placements) {
        QRect r = p.Initial;
        r.translate(delta.width() * p.MoveX / 100, delta.height() * p.MoveY / 100);
        r.setWidth(std::max(0, r.width() + delta.width() * p.GrowX / 100));
        r.setHeight(std::max(0, r.height() + delta.height() * p.GrowY / 100));
        p.Widget->setGeometry(r);
    }
    if (m_statusBarCreated) {
        const int h = m_statusBar->sizeHint().height();
        // The status bar spans the bottom edge at its hinted height.
        m_statusBar->setGeometry(0, height() - h, width(), h);
    }
}

// ---- Enabling ------------------------------------------------------------------------

void CFRULDlg::SetControlEnabled(uint32_t id, bool state)
{
    // ID_MENU_CHANGE_ADDRESS is a menu command with no widget, so its state lives only in
    // m_enabledStates, which QueryControlEnabled reads.
    if (id != ID_MENU_CHANGE_ADDRESS)
        if (QWidget* w = Control(id))
            w->setEnabled(state);
    m_enabledStates[id] = state;
}

bool CFRULDlg::IsControlEnabledState(uint32_t id) const
{
    auto it = m_enabledStates.find(id);
    // An id that was never set reads as disabled.
    return it != m_enabledStates.end() && it->second;
}

void CFRULDlg::ApplyCapabilities(uint32_t caps)
{
    for (const auto& [id, bit] : CAPABILITY_TABLE) {
        const bool allowed = (caps & bit) != 0;
        // The allowance is kept, so EnableControl cannot switch on a command the open image does
        // not allow.
        m_capabilityMap[id] = allowed;
        SetControlEnabled(id, allowed);
    }
}

void CFRULDlg::DisableImageButtons()
{
    for (uint32_t id : IMAGE_BUTTONS)
        SetControlEnabled(id, false);
    // The info line gets resource text 728 whenever the image buttons go off.
    m_infoText->setText(Q(LoadResString(728)));
}

void CFRULDlg::EnableControl(uint32_t id, bool enable)
{
    auto it = m_capabilityMap.find(id);
    // Ids without an entry, as before any image is opened, are not restricted.
    if (it != m_capabilityMap.end() && !it->second)
        return;
    SetControlEnabled(id, enable);
}

bool CFRULDlg::QueryControlEnabled(uint32_t id)
{
    return IsControlEnabledState(id);
}

// ---- Message boxes --------------------------------------------------------------------

int CFRULDlg::ShowMessageText(const std::u16string& text, uint32_t type)
{
    // Every box gets the common caption, and the set-foreground flag is added to its type.
    return m_boxes->Show(this, text, LoadResString(IDS_BOX_CAPTION), type | BK_MB_SETFOREGROUND);
}

int CFRULDlg::ShowMessageById(uint32_t id, uint32_t type)
{
    // Only the low 16 bits of id select the string.
    return ShowMessageText(LoadResString(id & 0xFFFF), type);
}

void CFRULDlg::ShowError(uint32_t mbType, uint32_t errorRef)
{
    BKErrorBox box;
    if (DecodeShowError(mbType, errorRef, box))
        ShowMessageText(box.Text, box.Type);
}

int CFRULDlg::ShowMessage(uint32_t mbType, const std::u16string& text)
{
    return ShowMessageText(text, mbType == 0 ? BK_MB_ICONEXCLAMATION : mbType);
}

void CFRULDlg::SetPathText(const std::u16string& path)
{
    m_pathText->setText(Q(path));
}

void CFRULDlg::SetInfoText(const std::u16string& info)
{
    m_infoText->setText(Q(info));
}

// ---- Folder list -------------------------------------------------------------------------

bool CFRULDlg::ListImagesFolder()
{
    std::error_code ec;
    // Returns false for an empty or missing folder, for a folder that cannot become current, or
    // for a failed collection; RefreshFolderList then leaves the list in catalog mode.
    if (m_imagesPath.empty() || !fs::exists(m_imagesPath, ec))
        return false;
    // Listing makes the folder the process's current directory. This is why the constructor
    // resolves a relative start-up path before the list is first filled.
    fs::current_path(m_imagesPath, ec);
    if (ec)
        return false;
    // A relative folder (from the settings) is taken where it was found.
    if (m_imagesPath.is_relative()) {
        const fs::path cwd = fs::current_path(ec);
        if (!ec)
            m_imagesPath = cwd;
    }
    m_pathText->setText(Q(WideFromPath(m_imagesPath)));
    std::vector<FolderListEntry> rows;
    if (!CollectFolderEntries(m_imagesPath, m_parser, rows))
        return false;
    FillFolderList(*m_list, rows);
    return true;
}

void CFRULDlg::RefreshFolderList()
{
    if (!ListImagesFolder()) {
        m_list->SetListMode(LIST_MODE_CATALOG);
        return;
    }
    SelectFolderRow();
}

void CFRULDlg::SelectFolderRow()
{
    // A negative row is clamped to 0; a row past the end selects nothing.
    if (m_folderRow < 0)
        m_folderRow = 0;
    m_list->SetFocus();
    if (m_folderRow < m_list->GetItemCount()) {
        m_list->SetItemState(m_folderRow, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
        m_list->SetHotItem(m_folderRow);
        // When EnsureVisible reports false, the list is scrolled by one row.
        if (!m_list->EnsureVisible(m_folderRow))
            m_list->ScrollRows(1);
    }
}

bool CFRULDlg::NavigateFolder(const fs::path& target, int newFolderRow, bool entering)
{
    // The old folder, row and stack are saved, so a folder that cannot be listed leaves everything
    // as it was. Example: entering a folder from row 5 pushes 5 and shows row 0; going up pops 5
    // again.
    const fs::path oldPath = m_imagesPath;
    const std::vector<int> oldStack = m_folderRowStack;
    const int oldRow = m_folderRow;
    if (entering)
        m_folderRowStack.push_back(m_folderRow);
    m_imagesPath = target;
    m_folderRow = newFolderRow;
    m_list->DeleteAllItems();
    if (ListImagesFolder()) {
        SelectFolderRow();
        return true;
    }
    // The folder cannot be listed: stay where the user was.
    m_imagesPath = oldPath;
    m_folderRowStack = oldStack;
    m_folderRow = oldRow;
    m_list->DeleteAllItems();
    ShowMessageText(FormatWide(TEXT_FOLDER_UNREADABLE, WideFromPath(target)), BK_MB_ICONEXCLAMATION);
    m_list->DeleteAllItems();
    // The old folder is listed again, because the failed attempt cleared the rows.
    RefreshFolderList();
    return false;
}

void CFRULDlg::OpenFolderItem(int row, const std::u16string& text)
{
    m_folderRow = row;
    // The row's item data tells an image file, a subfolder and the up entry apart; any other kind
    // does nothing beyond recording the row.
    const uint32_t kind = FolderItemKind(m_list->GetItemData(row));
    if (kind == FOLDER_KIND_IMAGE) {
        OpenImage(m_imagesPath / PathFromWide(text));
        return;
    }
    if (kind == FOLDER_KIND_DIR) {
        NavigateFolder(m_imagesPath / PathFromWide(text), 0, true);
        return;
    }
    if (kind == FOLDER_KIND_UP) {
        // Go to the parent of the folder shown (the root stays the root).
        std::error_code ec;
        fs::path parent = m_imagesPath;
        // Entering .. and reading the current directory back gives the normalized parent; at a
        // root, .. is the root itself. If either step fails, the folder already shown is listed
        // again.
        fs::current_path(m_imagesPath / "..", ec);
        if (!ec) {
            const fs::path cwd = fs::current_path(ec);
            if (!ec)
                parent = cwd;
        }
        int row0 = 0;
        // The pop works on a copy. On failure, NavigateFolder restores the popped stack it was
        // handed, and the full stack is put back below.
        std::vector<int> stack = m_folderRowStack;
        if (!stack.empty()) {
            row0 = stack.back();
            stack.pop_back();
        }
        const std::vector<int> before = m_folderRowStack;
        m_folderRowStack = stack;
        if (!NavigateFolder(parent, row0, false))
            m_folderRowStack = before;
    }
}

// ---- Opening an image --------------------------------------------------------------------

void CFRULDlg::OpenImage(const fs::path& path)
{
    // Offset 0 means the image as a whole. On a read error or an unknown file system only a
    // message is shown, and the image already open stays open.
    const ParseResult parse = m_parser.ParseImage(path, 0);
    if (parse.OSType == OS_READ_ERROR) {
        ShowMessageById(IDS_READ_ERROR, 0);
        return;
    }
    if (parse.OSType == OS_UNKNOWN) {
        ShowMessageById(IDS_UNKNOWN_FS, 0);
        return;
    }
    // Detected: from here on this is the image the dialog works on.
    m_currentImagePath = path;
    m_currentParse = parse;
    m_list->SetListMode(LIST_MODE_CATALOG);
    // Whatever the facade still had open is closed first.
    m_image.CloseAll();
    const uint32_t caps = m_image.OpenImage(m_currentParse, false);
    // A zero capability set is reported with message IDS_NO_MEMORY; the status bar still shows the
    // new path.
    if (caps != 0) {
        ApplyCapabilities(caps);
        m_image.ReadCatalog(ListPosition(0, 0));
    } else {
        ShowMessageById(IDS_NO_MEMORY, 0);
    }
    UpdateStatusBar();
}

void CFRULDlg::OnOpenStartupImage()
{
    if (!m_startupText.empty())
        OpenImage(PathFromWide(m_startupText));
}

void CFRULDlg::UpdateStatusBar()
{
    if (!m_statusBarCreated)
        return;
    m_statusBar->SetPaneText(0, WideFromPath(m_currentImagePath));
    m_statusBar->SetPaneText(1, m_image.GetOSName(0));
    // Whole kilobytes, rounded down: 819200 bytes show as 800.
    m_statusBar->SetPaneText(2, FormatWide(LoadResString(IDS_SIZE_KB), static_cast<int32_t>(m_currentParse.ImageSize / 1024)));
    m_statusBar->SetPaneText(3, m_currentParse.SystemDisk ? LoadResString(IDS_SYSTEM_DISK) : std::u16string());
    m_statusBar->SetPaneText(4, m_image.IsReadOnly() ? u"R" : u"RW");
}

void CFRULDlg::ClearStatusBar()
{
    if (!m_statusBarCreated)
        return;
    for (int i = 0; i < 5; ++i)
        m_statusBar->SetPaneText(i, {});
}

// ---- Catalog rows and logical disks ------------------------------------------------------

void CFRULDlg::OpenItem(int row, CatalogRecord* record)
{
    m_image.OpenItem(row, record);
}

int CFRULDlg::LeaveLogicalDisk()
{
    // When PopImage returns true, there is an enclosing image again: it is parsed again at its
    // base offset, its size is taken from the facade, and 0 is returned. Otherwise the image is
    // closed, the folder list comes back, and 1 is returned.
    if (m_image.PopImage()) {
        m_currentParse = m_parser.ParseImage(m_currentImagePath, m_image.GetBaseOffset());
        m_currentParse.ImageSize = m_image.GetImageSize();
        ApplyCapabilities(m_image.SetupColumnsAndCaps());
        UpdateStatusBar();
        return 0;
    }
    m_list->DeleteAllItems();
    m_image.Close();
    DisableImageButtons();
    ClearStatusBar();
    m_currentImagePath.clear();
    m_list->SetListMode(LIST_MODE_FOLDER);
    RefreshFolderList();
    return 1;
}

int CFRULDlg::EnterLogicalDisk(uint64_t byteOffset, uint64_t length)
{
    // A disk that cannot lie inside a 32-bit image is unreadable.
    if (byteOffset > UINT32_MAX || length > UINT32_MAX) {
        ShowMessageById(IDS_READ_ERROR, 0);
        return 1;
    }
    ParseResult parse = m_parser.ParseImage(m_currentImagePath, static_cast<uint32_t>(byteOffset));
    // The length from the caller replaces the size the parser found.
    parse.ImageSize = static_cast<uint32_t>(length);
    if (parse.OSType == OS_READ_ERROR) {
        ShowMessageById(IDS_READ_ERROR, 0);
        return 1;
    }
    if (parse.OSType == OS_UNKNOWN) {
        ShowMessageById(IDS_UNKNOWN_FS, 0);
        return 1;
    }
    m_currentParse = parse;
    // The result is 1 unless the facade opens the disk.
    int result = 1;
    const uint32_t caps = m_image.OpenImage(m_currentParse, true);
    if (caps != 0) {
        ApplyCapabilities(caps);
        // The rows of the enclosing catalog are cleared only when the disk opened.
        m_list->DeleteAllItems();
        m_image.ReadCatalog(ListPosition(0, 0));
        result = 0;
    } else {
        ShowMessageById(IDS_NO_MEMORY, 0);
    }
    UpdateStatusBar();
    return result;
}

// ---- Events --------------------------------------------------------------------------------

bool CFRULDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Every Enter of the dialog goes to the list, whatever has the focus.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == this) {
            // Reached only for widgets whose window is this dialog; a child that is a window of
            // its own keeps its normal Enter.
            m_list->OnKeyDown(Qt::Key_Return);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CFRULDlg::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject on Escape; the key is consumed instead, so the window stays open.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFRULDlg::closeEvent(QCloseEvent* event)
{
    // Closing the window runs FinishDialog, which saves the settings and releases the image,
    // before the close is accepted.
    FinishDialog();
    event->accept();
}

void CFRULDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CFRULDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Whenever the window becomes active, the list takes the focus, so keys reach it first.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_list)
        m_list->setFocus(Qt::ActiveWindowFocusReason);
}

void CFRULDlg::focusInEvent(QFocusEvent* event)
{
    QDialog::focusInEvent(event);
    // Focus given to the dialog itself is passed on to the list.
    if (m_list)
        m_list->setFocus(Qt::OtherFocusReason);
}

void CFRULDlg::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag carrying URLs is accepted here; dropEvent picks the first local file among them.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFRULDlg::dropEvent(QDropEvent* event)
{
    // Only the first dropped file is opened as an image.
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            // The local name is converted to the path through its UTF-8 bytes.
            OpenImage(fs::path(url.toLocalFile().toUtf8().toStdString()));
            break;
        }
    }
}
