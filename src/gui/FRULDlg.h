// The program's main window: the folder list of images or the catalog of the
// open image, the command buttons F1-F8, the path and information lines, the
// three option check boxes, the close button and the five-pane status bar.
// It owns the settings, the file-system detector and the image facade, keeps
// the paths and the navigation state, and answers the facade (IBKMainWindow)
// and the list (IBKListParent).
#pragma once

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BKImage.h"
#include "BKImageParser.h"
#include "BKTextViewer.h"
#include "BKRecords.h"
#include "DialogUnits.h"
#include "IBKMainWindow.h"
#include "ListSelectionRules.h"
#include "SprView/SprWnd.h"
#include "platform/qt/RegistrySettings.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class CBKListCtrl;
class CDlgStatusBar;
class IBKMessageBoxes;
class IBKViewers;

// Control and command ids of the main dialog.
enum FRULControlId : uint32_t {
    IDC_STATIC_PATH = 1000,
    IDC_STATIC_INFO = 1001,
    IDC_CHECK_USE_BIN = 1002,
    IDC_CHECK_USE_ANALYSE = 1003,
    IDC_CHECK_USE_LONG_BIN = 1004,
    IDC_LIST = 1005,
    IDC_BUTTON_CLOSE = 1006,
    IDC_BUTTON_INFO = 1009,
    IDC_BUTTON_VIEW_TEXT = 1011,
    IDC_BUTTON_VIEW_SPRITE = 1012,
    IDC_BUTTON_ADD = 1013,
    IDC_BUTTON_RENAME = 1014,
    IDC_BUTTON_EXTRACT = 1015,
    IDC_BUTTON_DELETE = 1016,
    IDC_BUTTON_IMAGE = 1021,
    ID_MENU_RENAME = 32775,
    ID_MENU_CHANGE_ADDRESS = 32776,
    ID_MENU_DELETE = 32777,
    ID_MENU_EXTRACT = 32778,
    ID_MENU_VIEW_TEXT = 32779,
    ID_MENU_VIEW_SPRITE = 32780,
};

// Status-bar indicator ids and pane widths (device pixels; a pane grows
// where the font needs more room for its text).
constexpr unsigned STATUS_INDICATORS[5] = {0, 103, 104, 105, 106};
constexpr int STATUS_PANE_WIDTHS[5] = {0, 70, 50, 70, 24};

// ---- Pure helpers ------------------------------------------------------------

// The start-up text: white space and double quotes trimmed from both ends,
// in turn, until neither is left there.
std::u16string TrimCommandLine(const std::u16string& text);

// What a WM_SHOW_ERROR shows: the text and the box type; nothing for a table
// other than 0 and 1.
struct BKErrorBox {
    std::u16string Text;
    uint32_t Type = 0;
};
bool DecodeShowError(uint32_t mbType, uint32_t errorRef, BKErrorBox& box);

// ---- The dialog -----------------------------------------------------------------

class CFRULDlg : public QDialog, public IBKMainWindow, public IBKListParent {
    Q_OBJECT
public:
    // startupText: the command-line text after the program's name, trimmed
    // and made absolute by the caller (empty: no start-up image).
    explicit CFRULDlg(const std::u16string& startupText = {}, QWidget* parent = nullptr,
        IBKMessageBoxes* boxes = nullptr);
    ~CFRULDlg() override;

    // ---- Settings -----------------------------------------------------------
    void LoadSettings();
    void SaveSettings();

    // ---- Folder list and opening of images ---------------------------------
    bool ListImagesFolder();
    void RefreshFolderList();
    // Opens the image at path. The path becomes the current image only once
    // its file system was detected; a failed open leaves everything as it was.
    void OpenImage(const std::filesystem::path& path);
    void UpdateStatusBar();
    void ClearStatusBar();

    // ---- Enabling of commands ----------------------------------------------
    // The dialog's own enabling: sets the control (32776 has none) and
    // records the state.
    void SetControlEnabled(uint32_t id, bool state);
    void ApplyCapabilities(uint32_t caps);
    void DisableImageButtons();
    bool IsControlEnabledState(uint32_t id) const;

    // ---- Message boxes -------------------------------------------------------
    int ShowMessageText(const std::u16string& text, uint32_t type);
    int ShowMessageById(uint32_t id, uint32_t type);

    // ---- IBKMainWindow (the facade's and the viewers' requests) -------------
    int LeaveLogicalDisk() override;
    int EnterLogicalDisk(uint64_t byteOffset, uint64_t length) override;
    void SetPathText(const std::u16string& path) override;
    void SetInfoText(const std::u16string& info) override;
    void ShowError(uint32_t mbType, uint32_t errorRef) override;
    int ShowMessage(uint32_t mbType, const std::u16string& text) override;

    // ---- IBKListParent (the list's requests) -------------------------------
    void OpenItem(int row, CatalogRecord* record) override;
    void OpenFolderItem(int row, const std::u16string& text) override;
    // A request of the list, ignored for a command the open file system
    // does not offer.
    void EnableControl(uint32_t id, bool enable) override;
    bool QueryControlEnabled(uint32_t id) override;
    void AddDroppedFiles(const std::vector<std::filesystem::path>& paths) override;

    // ---- Commands (FRULDlgCommands.cpp) -------------------------------------
    void OnAbout();
    void OnImageButton(int menuItem); // 0: face of the button; 1 "A:", 2 "B:"
    void SelectImageFile();
    void OnViewText();
    void OnViewSprite();
    void OnAdd();
    void OnRename();
    void OnExtract();
    void OnDelete();
    void OnChangeAddress();
    void OnCheckUseBin();
    void OnCheckUseLongBin();
    void OnCheckUseAnalyseExtract();
    void OnCloseButton();
    // A command of the list's context menu, by its menu id.
    void OnMenuCommand(uint32_t commandId);
    void CreateDriveMenu();
    void CreateAccelerators();
    // Whether a command's own control is enabled (32776: its recorded
    // state); a command whose control is not does nothing.
    bool IsCommandEnabled(uint32_t id) const;
    // The device path a drive menu item opens (1 "A:", 2 "B:"), after the
    // probe of the floppy driver.
    static std::string DrivePathFor(int menuItem);
    // The folder browser for extraction; false when nothing was chosen.
    bool BrowseForStoreFolder(std::filesystem::path& folder);
    // Adds a host file, or a host folder with everything in it, to the
    // current directory of the image, asking before it overwrites.
    AddOpResult AddObject(const std::filesystem::path& hostPath);

    // ---- Access for the commands and for tests ------------------------------
    QWidget* Control(uint32_t id) const;
    CBKListCtrl* ListCtrl() const { return m_list; }
    CDlgStatusBar* StatusBar() const { return m_statusBar; }
    CBKImage& Image() { return m_image; }
    const std::filesystem::path& ImagesPath() const { return m_imagesPath; }
    void SetImagesPath(const std::filesystem::path& p) { m_imagesPath = p; }
    const std::filesystem::path& StoresPath() const { return m_storesPath; }
    const std::filesystem::path& LoadPath() const { return m_loadPath; }
    const std::filesystem::path& CurrentImagePath() const { return m_currentImagePath; }
    const ParseResult& CurrentParse() const { return m_currentParse; }
    int FolderRow() const { return m_folderRow; }
    const std::vector<int>& FolderRowStack() const { return m_folderRowStack; }
    const std::u16string& StartupText() const { return m_startupText; }
    std::u16string ControlText(uint32_t id) const;
    bool IsChecked(uint32_t id) const;
    void SetChecked(uint32_t id, bool checked);
    // The facade's viewers (the dialog's own unless a test replaced them).
    void SetViewers(IBKViewers* viewers);
    CBKViewerSet& ViewerSet() { return m_viewers; }
    CSprWindowOpener& SpriteOpener() { return m_sprOpener; }
    QSize InitialSize() const { return m_minTrackSize; }

public slots:
    // Posted once after the dialog is shown when a start-up path was given.
    void OnOpenStartupImage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public:
    // Neither Enter nor Esc ends the dialog; only the close box and the
    // close button do.
    void accept() override {}
    void reject() override {}

private:
    void OnInitDialog();
    void CreateControls();
    void LayoutControls();
    void InstallKeyFilter(QWidget* w);
    void SelectFolderRow();
    bool NavigateFolder(const std::filesystem::path& target, int newFolderRow, bool entering);
    void FinishDialog();
    // Commands (FRULDlgCommands.cpp).
    void AddHostPaths(const std::vector<std::filesystem::path>& paths);
    AddOpResult AddHostFolder(const std::filesystem::path& hostPath);
    AddOpResult AddHostFile(const std::filesystem::path& hostPath);
    void ReportAddResult(const AddOpResult& r);
    std::vector<CatalogRecord> SelectedRecords() const;
    CatalogRecord* FindListedRecord(const CatalogRecord& wanted) const;

    // Members, in the order of their lives.
    CRegistrySettings m_settings;
    CBKImageParser m_parser;
    CBKImage m_image;
    // The sprite windows and the text view; the opener before the set.
    CSprWindowOpener m_sprOpener{this};
    CBKViewerSet m_viewers{&m_sprOpener};
    std::unique_ptr<IBKMessageBoxes> m_ownBoxes;
    IBKMessageBoxes* m_boxes = nullptr;

    CDlgStatusBar* m_statusBar = nullptr;
    QCheckBox* m_checkUseBin = nullptr;
    QCheckBox* m_checkUseLongBin = nullptr;
    QCheckBox* m_checkUseAnalyseExtract = nullptr;
    CBKListCtrl* m_list = nullptr;
    QLabel* m_pathText = nullptr;
    QLabel* m_infoText = nullptr;
    QToolButton* m_imageButton = nullptr;
    std::map<uint32_t, QWidget*> m_controls;
    bool m_statusBarCreated = false;
    bool m_finished = false;

    std::filesystem::path m_imagesPath;
    std::filesystem::path m_storesPath;
    std::filesystem::path m_loadPath;
    std::filesystem::path m_currentImagePath;
    ParseResult m_currentParse;
    std::vector<int> m_folderRowStack;
    int m_folderRow = 0;
    std::map<uint32_t, bool> m_capabilityMap;
    std::map<uint32_t, bool> m_enabledStates;
    QMenu* m_driveMenu = nullptr;
    // The host folders an add is inside of, outermost first.
    std::vector<std::filesystem::path> m_addFolders;

    std::u16string m_startupText;
    QSize m_minTrackSize;
    QSize m_templateClientSize;
    struct Placement {
        QWidget* Widget;
        QRect Initial;
        int MoveX, MoveY, GrowX, GrowY;
    };
    std::vector<Placement> m_placements;
};
