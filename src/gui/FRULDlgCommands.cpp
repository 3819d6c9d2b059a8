// The main dialog's commands: buttons F1-F8, the drive menu, the keys, the
// list's context menu and the option check boxes.
#include "FRULDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <system_error>

#include "AboutDlg.h"
#include "BKCompare.h"
#include "BKListCtrl.h"
#include "BKMessages.h"
#include "BKResStrings.h"
#include "BKStrings.h"
#include "ChangeAddrDlg.h"
#include "FilePickerDlg.h"
#include "QtRussian.h"
#include "RenameDlg.h"
#include "posix/BKDevice.h"

namespace fs = std::filesystem;

namespace {

// Ids of resource strings read through LoadResString: the title of the folder browser and the two
// overwrite questions, each of which is formatted with the record's name.
constexpr uint32_t IDS_CHOOSE_STORE_FOLDER = 729;
constexpr uint32_t IDS_FILE_EXISTS_OVERWRITE = 734;
constexpr uint32_t IDS_FILE_PROTECTED_OVERWRITE = 735;

QString Q(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

// Whether two records are the same catalog entry as the handler delivered
// it (after a refill a record is a new object with the same content).
bool SameCatalogEntry(const CatalogRecord& a, const CatalogRecord& b)
{
    // Every listed field counts, Raw included. FindListedRecord uses this to find a selected entry
    // among the list's current records after a write has refilled the list.
    return a.Name == b.Name && a.Attr == b.Attr && a.Kind == b.Kind && a.ParentDir == b.ParentDir
        && a.DirNum == b.DirNum && a.LoadAddr == b.LoadAddr && a.Length == b.Length && a.SizeBlocks == b.SizeBlocks
        && a.StartBlock == b.StartBlock && a.Date == b.Date && a.RawSize == b.RawSize && a.Raw == b.Raw;
}

// "Description|patterns|...||" filters to Qt's "Description (patterns);;...".
QString FileDialogFilter(const std::u16string& spec)
{
    // Example: "Images|*.img;*.bkd|All files|*.*||" splits into "Images", "*.img;*.bkd", "All
    // files", "*.*", "", "". That gives "Images (*.img *.bkd);;All files (*)", and the loop stops
    // at the first empty description.
    const QStringList parts = QString::fromStdU16String(spec).split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs, and i + 1 < size drops a trailing description that has no
    // patterns.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Under Qt's wildcard matching "*.*" needs a dot in the name, so it becomes "*" to list
        // names without an extension as well.
        if (patterns == QStringLiteral("*.*"))
            patterns = QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace

void CFRULDlg::CreateAccelerators()
{
    struct Accel {
        QKeySequence Keys;
        void (CFRULDlg::*Handler)();
    };
    // Delete and F8 both reach OnDelete. Most handlers check their own control's enabling, so the
    // key of a disabled command does nothing; OnAbout and SelectImageFile have no such check.
    const Accel table[] = {
        {QKeySequence(Qt::Key_F8), &CFRULDlg::OnDelete},
        {QKeySequence(Qt::Key_F7), &CFRULDlg::OnExtract},
        {QKeySequence(Qt::Key_F6), &CFRULDlg::OnRename},
        {QKeySequence(Qt::Key_F4), &CFRULDlg::OnViewSprite},
        {QKeySequence(Qt::Key_F3), &CFRULDlg::OnViewText},
        {QKeySequence(Qt::Key_F1), &CFRULDlg::OnAbout},
        {QKeySequence(Qt::Key_F5), &CFRULDlg::OnAdd},
        {QKeySequence(Qt::Key_Delete), &CFRULDlg::OnDelete},
        {QKeySequence(Qt::Key_F2), &CFRULDlg::SelectImageFile},
        {QKeySequence(Qt::ALT | Qt::Key_A), &CFRULDlg::OnChangeAddress},
    };
    for (const Accel& a : table) {
        auto* shortcut = new QShortcut(a.Keys, this);
        // WindowShortcut makes the keys work wherever the focus is inside this dialog, the list
        // included.
        shortcut->setContext(Qt::WindowShortcut);
        auto handler = a.Handler;
        // The member pointer is copied into the lambda because the table is a local array that
        // ends with this function.
        connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
    }
}

void CFRULDlg::CreateDriveMenu()
{
    // The items pass 1 and 2 to OnImageButton; DrivePathFor turns these into drives 0 and 1.
    // MenuButtonPopup opens the menu from the button's arrow and leaves the face for its own
    // action.
    m_driveMenu = new QMenu(this);
    QAction* a = m_driveMenu->addAction(QStringLiteral("A:"));
    connect(a, &QAction::triggered, this, [this] { OnImageButton(1); });
    QAction* b = m_driveMenu->addAction(QStringLiteral("B:"));
    connect(b, &QAction::triggered, this, [this] { OnImageButton(2); });
    m_imageButton->setMenu(m_driveMenu);
    m_imageButton->setPopupMode(QToolButton::MenuButtonPopup);
}

void CFRULDlg::OnMenuCommand(uint32_t commandId)
{
    // Unknown ids are ignored. Each handler does its own enabled check, so a menu command whose
    // control is disabled does nothing.
    switch (commandId) {
    case ID_MENU_VIEW_TEXT: OnViewText(); break;
    case ID_MENU_VIEW_SPRITE: OnViewSprite(); break;
    case ID_MENU_RENAME: OnRename(); break;
    case ID_MENU_EXTRACT: OnExtract(); break;
    case ID_MENU_DELETE: OnDelete(); break;
    case ID_MENU_CHANGE_ADDRESS: OnChangeAddress(); break;
    default: break;
    }
}

void CFRULDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
    m_list->SetFocus();
}

std::string CFRULDlg::DrivePathFor(int menuItem)
{
    // Item 1 gives drive 0, item 2 gives drive 1; any other number would give a drive that has no
    // menu item.
    const int drive = menuItem - 1;
    // The raw device is used only when the driver's version passes the check and the device opens.
    // Its data rate is then set to 250K and the handle closed, and the name is returned so that
    // OpenImage opens it again. Example: item 2 gives DEVICE_PREFIX + "fdraw1".
    bool usable = bkdev::IsFdrawVersionUsable(bkdev::QueryFdrawVersion());
    if (usable) {
        const std::string raw = std::string(bkdev::DEVICE_PREFIX) + "fdraw" + std::to_string(drive);
        bkdev::DeviceHandle device = bkdev::OpenDevice(raw);
        if (device) {
            const uint32_t rate = bkdev::FD_RATE_250K;
            bkdev::DeviceControl(device.get(), bkdev::IOCTL_FD_SET_DATA_RATE, &rate, sizeof rate, nullptr, 0);
            bkdev::CloseDevice(device);
            return raw;
        }
    }
    // Without the raw driver: the plain drive.
    return std::string(bkdev::DEVICE_PREFIX) + char('A' + drive) + ':';
}

void CFRULDlg::OnImageButton(int menuItem)
{
    // 0 is the face of the button and opens the file picker. Numbers other than 0, 1 and 2 only
    // return the focus to the list.
    if (menuItem == 0) {
        SelectImageFile();
        return;
    }
    if (menuItem == 1 || menuItem == 2)
        OpenImage(fs::path(DrivePathFor(menuItem)));
    m_list->SetFocus();
}

void CFRULDlg::SelectImageFile()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    MakeQtFileDialog(dialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilter(FileDialogFilter(LoadResString(725)));
    if (!m_imagesPath.empty())
        dialog.setDirectory(QString::fromStdU16String(WideFromPath(m_imagesPath)));
    // Cancelling, or choosing nothing, leaves the paths and the open image unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        m_list->SetFocus();
        return;
    }
    const fs::path chosen = PathFromWide(dialog.selectedFiles().front().toStdU16String());
    // Choosing the image that is already open does nothing, not even moving the focus or the
    // remembered folder.
    if (chosen == m_currentImagePath)
        return;
    // The folder is remembered before OpenImage, so it changes even when the open fails.
    m_imagesPath = chosen.parent_path();
    OpenImage(chosen);
    m_list->SetFocus();
}

bool CFRULDlg::IsCommandEnabled(uint32_t id) const
{
    // The change-address command has no control, so its state recorded by SetControlEnabled is
    // used. Any other id with no control counts as disabled.
    if (id == ID_MENU_CHANGE_ADDRESS)
        return IsControlEnabledState(id);
    const QWidget* w = Control(id);
    return w && w->isEnabled();
}

void CFRULDlg::OnViewText()
{
    if (!IsCommandEnabled(IDC_BUTTON_VIEW_TEXT))
        return;
    // true asks for the text view; OnViewSprite passes false for the sprite view.
    m_image.ViewSelected(true);
    m_list->SetFocus();
}

void CFRULDlg::OnViewSprite()
{
    if (!IsCommandEnabled(IDC_BUTTON_VIEW_SPRITE))
        return;
    m_image.ViewSelected(false);
    m_list->SetFocus();
}

// ---- Adding ------------------------------------------------------------------------

void CFRULDlg::OnAdd()
{
    if (!IsCommandEnabled(IDC_BUTTON_ADD))
        return;
    CFFPickerDlg picker(this);
    if (!m_loadPath.empty())
        picker.SetInitialFolder(m_loadPath);
    if (picker.exec() != QDialog::Accepted) {
        m_list->SetFocus();
        return;
    }
    const std::vector<fs::path> paths = picker.GetSelectedPaths();
    if (!paths.empty()) {
        // Only the first chosen path's folder is remembered for the next picker.
        m_loadPath = paths.front().parent_path();
        AddHostPaths(paths);
    }
    m_list->SetFocus();
}

void CFRULDlg::AddDroppedFiles(const std::vector<fs::path>& paths)
{
    // A drop can come while no image is open; it is refused with an error and nothing is read.
    if (!m_image.IsImageOpen()) {
        ShowError(BK_MB_ICONERROR, AddOpErrorRef(ADDOP_IMAGE_NOT_OPEN));
        return;
    }
    AddHostPaths(paths);
    m_list->SetFocus();
}

void CFRULDlg::AddHostPaths(const std::vector<fs::path>& paths)
{
    // The position is taken before adding so that the catalog can be reread at the same place. The
    // list is emptied and reread after the loop, even after a fatal stop, so it shows whatever was
    // written.
    const ListPosition position = m_image.GetListPosition();
    for (const fs::path& path : paths) {
        std::error_code ec;
        // A path that no longer exists is skipped quietly. A Fatal result, such as a cancel, stops
        // the paths that remain.
        if (!fs::exists(path, ec))
            continue;
        if (AddObject(path).Fatal)
            break;
    }
    m_list->DeleteAllItems();
    m_image.ReadCatalog(position);
}

void CFRULDlg::ReportAddResult(const AddOpResult& r)
{
    // A refused name is named, so that each one of a folder can be told apart.
    if (r.AddOpError == ADDOP_IMAGE_ERROR && r.ImageError == IMAGE_ERROR_BAD_NAME) {
        ShowMessageText(CBKImage::RefusedNameText(r.Record.Name), BK_MB_ICONERROR);
        return;
    }
    // ADDOP_IMAGE_ERROR carries the file system's own error in ImageError; any other add error is
    // reported by its add code.
    ShowError(BK_MB_ICONERROR,
        r.AddOpError == ADDOP_IMAGE_ERROR ? ImageErrorRef(r.ImageError) : AddOpErrorRef(r.AddOpError));
}

AddOpResult CFRULDlg::AddObject(const fs::path& hostPath)
{
    std::error_code ec;
    // fs::status follows links, so a link is added as what it points to. For a broken link or an
    // error the status is neither a folder nor a file, and the default result is returned with
    // nothing added.
    const fs::file_status st = fs::status(hostPath, ec);
    if (fs::is_directory(st))
        return AddHostFolder(hostPath);
    if (fs::is_regular_file(st))
        return AddHostFile(hostPath);
    // Devices, pipes and sockets hold no file to copy (reading a pipe would
    // wait for ever); a link to nowhere has nothing behind it.
    return AddOpResult();
}

AddOpResult CFRULDlg::AddHostFolder(const fs::path& hostPath)
{
    // A folder already on the way down (through a link) would be walked for
    // ever: it is left out.
    for (const fs::path& outer : m_addFolders) {
        std::error_code ec;
        // equivalent compares file identity, so the same folder reached through a link is caught.
        // An error leaves ec set and counts as not equivalent.
        if (fs::equivalent(hostPath, outer, ec))
            return AddOpResult();
    }

    bool dirExists = false;
    // The first call creates the directory in the image. When it already exists, the second call
    // with dirExists true reuses it.
    AddOpResult r = m_image.AddObject(hostPath, dirExists);
    if (r.Fatal) {
        ReportAddResult(r);
        return r;
    }
    if (r.AddOpError != ADDOP_OK && r.ImageError == IMAGE_ERROR_DIR_EXISTS) {
        // The directory is there already: its content goes into it.
        dirExists = true;
        r = m_image.AddObject(hostPath, dirExists);
        if (r.Fatal) {
            ReportAddResult(r);
            return r;
        }
    }
    bool entered = true;
    // When there are no directories, the content goes flat into the current directory and the GoUp
    // below is skipped.
    if (r.AddOpError != ADDOP_OK && r.ImageError == IMAGE_ERROR_NO_DIRS) {
        // No directories on this file system: the content goes where we are.
        r.AddOpError = ADDOP_OK;
        r.ImageError = IMAGE_ERROR_OK;
        entered = false;
    }
    if (r.AddOpError != ADDOP_OK) {
        ReportAddResult(r);
        return r;
    }
    // The folder's record is kept because r is reused for each child.
    const AddOpResult folderResult = r;

    std::vector<fs::path> entries;
    std::error_code ec;
    // Entries without permission are skipped. Any other error ends the listing with what had been
    // read so far.
    for (fs::directory_iterator it(hostPath, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // Sorting by path gives a fixed order of adding.
    std::sort(entries.begin(), entries.end());

    // m_addFolders holds the chain of folders for the loop check above. The pop runs even after a
    // fatal break.
    m_addFolders.push_back(hostPath);
    for (const fs::path& entry : entries) {
        r = AddObject(entry);
        if (r.Fatal)
            break;
    }
    m_addFolders.pop_back();

    if (entered) {
        CatalogRecord folder = folderResult.Record;
        // Going up by the folder's record brings the image back to the directory the add started
        // in, so the next siblings land beside the folder.
        m_image.GoUp(folder);
    }
    // The result is the last child's, or the folder's own when it was empty. A Fatal result goes
    // up and stops the outer walks.
    return r;
}

AddOpResult CFRULDlg::AddHostFile(const fs::path& hostPath)
{
    // The loop retries the add after an existing file is deleted. Example: the answer is Yes and
    // the delete succeeds, so the loop continues and adds again.
    for (;;) {
        AddOpResult r = m_image.AddObject(hostPath, false);
        if (r.Fatal) {
            ReportAddResult(r);
            return r;
        }
        if (r.AddOpError == ADDOP_OK)
            return r;
        if (r.ImageError != IMAGE_ERROR_FILE_EXISTS) {
            ReportAddResult(r);
            return r;
        }

        // The file is there already.
        const int answer = ShowMessage(BK_MB_YESNOCANCEL | BK_MB_ICONINFORMATION,
            FormatWide(LoadResString(IDS_FILE_EXISTS_OVERWRITE), r.Record.Name));
        // Cancel is made Fatal so that every caller stops the whole add. No returns the non-fatal
        // "exists" result: that file is skipped without a message.
        if (answer == BK_IDCANCEL) {
            r.Fatal = true;
            r.AddOpError = ADDOP_CANCELLED;
            return r;
        }
        if (answer != BK_IDYES)
            return r;
        // A plain delete is tried first. A protected file needs a second question before the
        // forced delete with true.
        AddOpResult d = m_image.DeleteObject(&r.Record, false);
        if (d.AddOpError == ADDOP_OK)
            continue;
        if (d.Fatal || d.ImageError != IMAGE_ERROR_PROTECTED) {
            // A failed overwrite names what made the delete fail.
            ReportAddResult(d);
            // The delete's error is shown, but the add's own result is returned.
            return r;
        }

        // The existing file is protected.
        if (ShowMessage(BK_MB_YESNO | BK_MB_ICONINFORMATION,
                FormatWide(LoadResString(IDS_FILE_PROTECTED_OVERWRITE), r.Record.Name))
            != BK_IDYES) {
            r.Fatal = true;
            r.AddOpError = ADDOP_CANCELLED;
            return r;
        }
        // After a forced delete succeeds, the loop adds the file again.
        d = m_image.DeleteObject(&r.Record, true);
        if (d.AddOpError != ADDOP_OK) {
            ReportAddResult(d);
            return r;
        }
    }
}

// ---- Rename and change of address -----------------------------------------------------

std::vector<CatalogRecord> CFRULDlg::SelectedRecords() const
{
    // GetNextSelectedItem walks from -1 through the selected rows; a negative row ends early, and
    // rows without data are left out. Copies are kept, not pointers.
    std::vector<CatalogRecord> records;
    const int count = m_list->GetSelectedCount();
    int row = -1;
    for (int i = 0; i < count; ++i) {
        row = m_list->GetNextSelectedItem(row);
        if (row < 0)
            break;
        if (auto* rec = reinterpret_cast<CatalogRecord*>(m_list->GetItemData(row)))
            records.push_back(*rec);
    }
    return records;
}

CatalogRecord* CFRULDlg::FindListedRecord(const CatalogRecord& wanted) const
{
    // A linear search from the first row; the first matching record wins.
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        auto* rec = reinterpret_cast<CatalogRecord*>(m_list->GetItemData(row));
        if (rec && SameCatalogEntry(*rec, wanted))
            return rec;
    }
    return nullptr;
}

void CFRULDlg::OnRename()
{
    if (!IsCommandEnabled(IDC_BUTTON_RENAME))
        return;
    // Each write refills the list: the rows are found again by their entries.
    for (const CatalogRecord& wanted : SelectedRecords()) {
        // The up entry is not a file and cannot be renamed.
        if (wanted.Kind == KIND_UP)
            continue;
        CatalogRecord* rec = FindListedRecord(wanted);
        if (!rec)
            continue;
        const std::optional<std::u16string> name = CRenameDlg::Ask(this, rec->Name);
        // Cancel, an empty name, or a name that CompareNamesAsPaths finds equal to the old one
        // leaves the entry untouched.
        if (!name || name->empty() || CompareNamesAsPaths(*name, rec->Name) == 0)
            continue;
        // The listed record is changed in place and then written through the image.
        rec->Name = *name;
        m_image.WriteRecord(rec);
    }
    m_list->SetFocus();
}

void CFRULDlg::OnChangeAddress()
{
    // The command works only on the catalog of an image, never on the folder list.
    if (m_list->GetListMode() != LIST_MODE_CATALOG || !IsCommandEnabled(ID_MENU_CHANGE_ADDRESS))
        return;
    for (const CatalogRecord& wanted : SelectedRecords()) {
        // Directories, logical disks and links keep their address and are skipped.
        if (wanted.Kind == KIND_UP || (wanted.Attr & (ATTR_DIR | ATTR_LOGDISK | ATTR_LINK)))
            continue;
        CatalogRecord* rec = FindListedRecord(wanted);
        if (!rec)
            continue;
        const std::optional<uint32_t> addr = CChangeAddrDlg::Ask(this, rec->LoadAddr);
        if (!addr || *addr == rec->LoadAddr)
            continue;
        rec->LoadAddr = *addr;
        m_image.WriteRecord(rec);
    }
    m_list->SetFocus();
}

// ---- Extraction and deletion --------------------------------------------------------

bool CFRULDlg::BrowseForStoreFolder(fs::path& folder)
{
    // The folder is cleared first, so a false return always leaves it empty.
    folder.clear();
    QFileDialog dialog(this, Q(LoadResString(IDS_CHOOSE_STORE_FOLDER)));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    MakeQtFileDialog(dialog);
    if (!m_storesPath.empty())
        dialog.setDirectory(Q(WideFromPath(m_storesPath)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    folder = PathFromWide(dialog.selectedFiles().front().toStdU16String());
    return !folder.empty();
}

void CFRULDlg::OnExtract()
{
    if (!IsCommandEnabled(IDC_BUTTON_EXTRACT))
        return;
    fs::path folder;
    if (BrowseForStoreFolder(folder)) {
        // The store folder is remembered only when one was chosen.
        m_storesPath = folder;
        m_image.ExtractSelected(m_storesPath);
    }
    m_list->SetFocus();
}

void CFRULDlg::OnDelete()
{
    if (!IsCommandEnabled(IDC_BUTTON_DELETE))
        return;
    m_image.DeleteSelected();
    m_list->SetFocus();
}

void CFRULDlg::OnCheckUseBin()
{
    // The long-bin option can be changed only while use-bin is on. Its checked state is kept when
    // it is disabled.
    const bool on = m_checkUseBin->isChecked();
    m_image.SetUseBin(on);
    m_checkUseLongBin->setEnabled(on);
}

void CFRULDlg::OnCheckUseLongBin()
{
    m_image.SetUseLongBin(m_checkUseLongBin->isChecked());
}

void CFRULDlg::OnCheckUseAnalyseExtract()
{
    m_image.SetUseAnalyseExtract(m_checkUseAnalyseExtract->isChecked());
}

void CFRULDlg::OnCloseButton()
{
    // The close button goes through FinishDialog because accept and reject do nothing.
    FinishDialog();
}
