// Image facade: opening and closing, the image stack of logical disks,
// filling the catalog list, moving between directories, viewing.
#include "BKImage.h"

#include <algorithm>

#include "BKCompare.h"
#include "BKHandlerFactory.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "IBKHostFs.h"
#include "IBKListCtrl.h"
#include "IBKMainWindow.h"
#include "IBKViewers.h"
#include "imgos/BKFloppyImage_Prototype.h"

namespace {

// Index of the file-system specific column; AddRow fills columns 1 to 5 itself, and column 0 holds
// the name.
constexpr int EXTRA_COLUMN = 6;
constexpr uint32_t BLOCK_BYTES = 512; // logical disks are addressed in 512-byte blocks

} // namespace

CBKImage::CBKImage() = default;

CBKImage::~CBKImage() { CloseAll(); }

void CBKImage::SetHostFs(IBKHostFs* hostFs) { HostFs = hostFs; }

void CBKImage::SetHandlerFactory(BKHandlerFactory factory) { Factory = std::move(factory); }

// With no host file system set, the default one is used, so Host() always yields an object.
IBKHostFs& CBKImage::Host() const { return HostFs ? *HostFs : DefaultHostFs(); }

// ---- Accessors ----------------------------------------------------------------

uint32_t CBKImage::GetBaseOffset() const { return FileSystem ? FileSystem->GetBaseOffset() : 0; }

bool CBKImage::IsReadOnly() const { return FileSystem ? FileSystem->IsReadOnly() : false; }

uint32_t CBKImage::GetImageSize() const { return FileSystem ? FileSystem->GetImageSize() : 0; }

std::u16string CBKImage::GetOSName(int osType) const
{
    // OS_UNKNOWN asks for the name of whatever type the open handler reports, so callers can pass
    // 0 to mean "the current image".
    if (osType == OS_UNKNOWN && FileSystem)
        return ::GetOSName(FileSystem->GetOSType());
    return ::GetOSName(osType);
}

// ---- Messages -------------------------------------------------------------------

void CBKImage::SendError(uint32_t mbType, uint32_t errorRef)
{
    if (MainWindow)
        MainWindow->ShowError(mbType, errorRef);
}

// The numeric image error code is turned into a message reference by ImageErrorRef before it
// reaches the main window.
void CBKImage::ShowImageError(int32_t code, uint32_t mbType) { SendError(mbType, ImageErrorRef(code)); }

// Reports CurrentError, so an error found by the facade during a tree walk is shown in place of
// the handler's own code.
void CBKImage::ShowHandlerError(uint32_t mbType) { ShowImageError(CurrentError(), mbType); }

int CBKImage::Ask(const std::u16string& question)
{
    // With no main window every question is answered No, so a squeeze or a recursive delete never
    // happens unattended.
    return MainWindow ? MainWindow->ShowMessage(BK_MB_QUESTION, question) : BK_IDNO;
}

void CBKImage::ShowNotice(const std::u16string& text)
{
    if (MainWindow)
        MainWindow->ShowMessage(BK_MB_OK | BK_MB_ICONEXCLAMATION, text);
}

int32_t CBKImage::CurrentError() const
{
    // FacadeError is -1 when unset; any non-negative code overrides the handler's, and with no
    // handler the result is IMAGE_ERROR_NOT_OPEN.
    if (FacadeError >= 0)
        return FacadeError;
    return FileSystem ? FileSystem->GetErrorCode() : IMAGE_ERROR_NOT_OPEN;
}

void CBKImage::NotifyPath()
{
    if (MainWindow)
        MainWindow->SetPathText(CurrentPos.PathText);
}

// ---- Opening, closing, the image stack ---------------------------------------------

uint32_t CBKImage::OpenImage(const ParseResult& result, bool nested)
{
    // Nested keeps the current handler on ImageStack as the parent; otherwise Close releases it,
    // but ImageStack itself is left as it is.
    if (nested)
        PushImage();
    else
        Close();

    // A factory set through SetHandlerFactory takes precedence over CreateImageHandler.
    std::unique_ptr<CBKFloppyImage_Prototype> handler = Factory ? Factory(result) : CreateImageHandler(result);
    if (!handler) {
        // Inside a logical disk the parent stays the open image.
        if (nested && !FileSystem && !ImageStack.empty()) {
            // PushImage has just moved the parent out, leaving FileSystem null, so the back of the
            // stack is that parent.
            FileSystem = std::move(ImageStack.back());
            ImageStack.pop_back();
        }
        // Zero capabilities tell the caller nothing was opened.
        return 0;
    }
    if (nested)
        handler->SetLogicalDisk(EnteringReadOnlyDisk);
    // A medium that cannot be opened shows up when the catalog is read.
    handler->OpenImage();
    FileSystem = std::move(handler);
    // Returns the handler's capability bits after the extra column is set up.
    return SetupColumnsAndCaps();
}

uint32_t CBKImage::SetupColumnsAndCaps()
{
    if (!FileSystem)
        return 0;
    if (ListCtrl)
        ListCtrl->SetSpecificColumn(FileSystem->ExtraColumnTitleId());
    return FileSystem->GetCapabilities();
}

void CBKImage::Close()
{
    if (FileSystem) {
        FileSystem->CloseImage();
        FileSystem.reset();
    }
}

void CBKImage::CloseAll()
{
    Close();
    // Unlike Close, this also drops every parent handler and the whole directory position history.
    ImageStack.clear();
    PosStack.clear();
    CurrentPos.Reset();
}

void CBKImage::PushImage()
{
    if (FileSystem)
        ImageStack.push_back(std::move(FileSystem));
}

bool CBKImage::PopImage()
{
    if (ImageStack.empty())
        return false;
    // Assigning the parent destroys the current handler, so rows that point into its catalog must
    // already be cleared.
    FileSystem = std::move(ImageStack.back());
    ImageStack.pop_back();
    return true;
}

// ---- The catalog list -------------------------------------------------------------

void CBKImage::ClearList()
{
    if (ListCtrl)
        ListCtrl->DeleteAllItems();
}

void CBKImage::AddRow(CatalogRecord& rec, bool extraColumn)
{
    // Rows are inserted at index 0 and ordered later by SortItems; a failed insert leaves no row
    // and no data pointer.
    const int row = ListCtrl->InsertItem(0, rec.Name);
    if (row < 0)
        return;
    const bool dir = (rec.Attr & ATTR_DIR) != 0;
    ListCtrl->SetItemText(row, 1, KindText(rec.Attr, rec.Kind));
    // Directories leave size, load address and length blank; the size is shown in decimal, the
    // address and length in octal.
    ListCtrl->SetItemText(row, 2, dir ? std::u16string() : FormatWide(u"%d", rec.SizeBlocks));
    ListCtrl->SetItemText(row, 3, dir ? std::u16string() : FormatWide(u"%o", rec.LoadAddr));
    ListCtrl->SetItemText(row, 4, dir ? std::u16string() : FormatWide(u"%o", rec.Length));
    ListCtrl->SetItemText(row, 5, AttrLetters(rec.Attr));
    if (extraColumn) {
        // The ".." row never asks the handler for extra text.
        const bool upRow = dir && rec.Kind == KIND_UP;
        ListCtrl->SetItemText(row, EXTRA_COLUMN, upRow ? std::u16string() : FileSystem->ExtraColumnText(rec));
    }
    // The row data is the address of the record inside the handler's catalog; CompareCatalogItems
    // and the delete and view code read it back, so it is only valid until the catalog is loaded
    // again.
    ListCtrl->SetItemData(row, reinterpret_cast<intptr_t>(&rec));
}

void CBKImage::RestorePosition(ListPosition position)
{
    ListCtrl->SetFocus();
    const int count = ListCtrl->GetItemCount();
    if (count <= 0)
        return;
    // A position saved before a deletion may lie past the end now.
    const int focus = std::clamp<int>(position.FocusIndex, 0, count - 1);
    // For example, a saved focus of 10 in a list of 8 rows becomes 7.
    const int top = std::clamp<int>(position.TopIndex, 0, count - 1);
    ListCtrl->SetItemState(focus, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
    ListCtrl->SetHotItem(focus);
    // The top row is only applied by scrolling, and only when it is past the first row.
    if (top > 0)
        ListCtrl->ScrollRows(top);
    // When the focused row cannot be brought into view, the list is scrolled by one row instead.
    if (!ListCtrl->EnsureVisible(focus))
        ListCtrl->ScrollRows(1);
}

bool CBKImage::ReadCatalog(ListPosition position)
{
    if (!FileSystem || !ListCtrl)
        return false;
    // The rows must never point into a catalog that is being replaced.
    ClearList();
    // Clears an error left from an earlier tree walk, so a load failure reports the handler's own
    // code.
    ResetFacadeError();
    if (!FileSystem->LoadCatalog()) {
        ShowHandlerError();
        return false;
    }
    const bool extraColumn = FileSystem->ExtraColumnTitleId() != 0;
    for (CatalogRecord& rec : FileSystem->GetCatalog())
        AddRow(rec, extraColumn);
    // The list pointer is passed as the sort context, but CompareCatalogItems ignores it.
    ListCtrl->SortItems(CompareCatalogItems, reinterpret_cast<intptr_t>(ListCtrl));
    RestorePosition(position);
    NotifyPath();
    if (MainWindow)
        MainWindow->SetInfoText(FileSystem->SpaceSummary());
    return true;
}

ListPosition CBKImage::GetListPosition() const
{
    if (!ListCtrl)
        return {};
    const int top = ListCtrl->GetTopIndex();
    const int focus = ListCtrl->GetFocusedItem();
    // Without a focused row, focus falls back to the top visible row.
    return ListPosition(top, focus < 0 ? top : focus);
}

// ---- Navigation -------------------------------------------------------------------

void CBKImage::OpenItem(int row, CatalogRecord* record)
{
    if (row < 0 || !record || !FileSystem)
        return;
    const ListPosition pos = GetListPosition();
    // The scroll and the activated row are stored into CurrentPos first, so EnterDir pushes them
    // and leaving the directory later restores this view.
    CurrentPos.TopIndex = pos.TopIndex;
    CurrentPos.FocusIndex = row;

    if (record->Attr & ATTR_DIR) {
        if (record->Kind != KIND_UP) {
            // Entering a subdirectory: whether or not the change succeeds, the list is refilled
            // below.
            EnterDir(record);
        } else if (!LeaveDir(record)) {
            // The main window may destroy the handler the rows point into.
            ClearList();
            if (!MainWindow || MainWindow->LeaveLogicalDisk() != 0)
                return;
        }
        ClearList();
        ReadCatalog(ListPosition(CurrentPos.TopIndex, CurrentPos.FocusIndex));
    } else if (record->Attr & ATTR_LOGDISK) {
        // EnterDir pushes a position and extends the path text for the logical disk; pushed lets
        // EnterLogicalDisk undo that if the disk is not entered.
        const bool pushed = EnterDir(record);
        EnterLogicalDisk(*record, pushed);
    } else if (FileSystem->GetOSType() == OS_RT11) {
        // RT-11 files go to their own text viewer.
        ViewAsTextRT11(record);
    } else {
        ViewAsText(record);
    }
}

void CBKImage::TakeBackPosition()
{
    if (PosStack.empty())
        return;
    CurrentPos = PosStack.back();
    PosStack.pop_back();
    NotifyPath();
}

bool CBKImage::EnterLogicalDisk(CatalogRecord& record, bool positionPushed)
{
    // Byte offset of the disk in the host image, in 64 bits. For example, StartBlock 100 with
    // parent base 4096 gives 100 * 512 + 4096 = 55296.
    const uint64_t offset = uint64_t(record.StartBlock) * BLOCK_BYTES + FileSystem->GetBaseOffset();
    const uint64_t length = record.Length;
    const uint64_t parentEnd = uint64_t(FileSystem->GetBaseOffset()) + FileSystem->GetImageSize();
    // A disk that does not lie inside its parent is never opened: its
    // handler would read and write the parent's data.
    const bool inside = length != 0 && offset <= UINT32_MAX && offset + length <= parentEnd;
    if (!inside) {
        ShowImageError(IMAGE_ERROR_BAD_FORMAT);
    } else if (MainWindow) {
        // A disk listed as deleted lies in space the outer disk counts as
        // free: the next add there would overwrite what was written inside.
        EnteringReadOnlyDisk = (record.Attr & (ATTR_DELETED | ATTR_TEMPORARY)) != 0;
        const int answer = MainWindow->EnterLogicalDisk(offset, length);
        // The flag is cleared at once so that later opens are not read only.
        EnteringReadOnlyDisk = false;
        if (answer == 0)
            return true;
    }
    // On refusal, on a bad range or with no main window, the position EnterDir pushed is restored.
    if (positionPushed)
        TakeBackPosition();
    return false;
}

bool CBKImage::EnterDir(CatalogRecord* record)
{
    if (!FileSystem || !record)
        return false;
    ResetFacadeError();
    if (!FileSystem->ChangeDirectory(*record)) {
        ShowHandlerError();
        return false;
    }
    // The position is pushed only after the handler changed directory, so PosStack holds exactly
    // one entry per entered level.
    PosStack.push_back(CurrentPos);
    // A '/' inside the name becomes '_' so the path text keeps '/' as its only separator, e.g.
    // "A/B" gives "/A_B/".
    CurrentPos.PathText += ReplaceChar(record->Name, u'/', u'_');
    CurrentPos.PathText += u'/';
    CurrentPos.DirNum = record->DirNum;
    CurrentPos.ParentDirNum = record->ParentDir;
    CurrentPos.TopIndex = 0;
    CurrentPos.FocusIndex = 0;
    NotifyPath();
    return true;
}

bool CBKImage::LeaveDir(CatalogRecord* record)
{
    // Returning true on every failure keeps OpenItem from trying to leave the logical disk; it
    // just refills the list.
    if (!FileSystem || !record)
        return true;
    ResetFacadeError();
    if (!FileSystem->ChangeDirectory(*record)) {
        ShowHandlerError();
        return true;
    }
    const int32_t currentDir = FileSystem->GetCurrentDir();
    if (PosStack.empty()) {
        CurrentPos.Reset();
        // With no saved level left, DirNum -1 marks that the outermost top directory was left.
        CurrentPos.DirNum = -1;
    } else {
        CurrentPos = PosStack.back();
        PosStack.pop_back();
    }
    NotifyPath();
    return currentDir != -1;
}

// ---- Viewing ------------------------------------------------------------------------

int CBKImage::ViewSelected(bool asText)
{
    if (!ListCtrl || !FileSystem)
        return 0;
    const int count = ListCtrl->GetSelectedCount();
    // GetNextSelectedItem is started from -1 and then fed each previous row; rows without data are
    // skipped but still counted in the return value.
    int row = -1;
    for (int i = 0; i < count; ++i) {
        row = ListCtrl->GetNextSelectedItem(row);
        if (row < 0)
            break;
        auto* rec = reinterpret_cast<CatalogRecord*>(ListCtrl->GetItemData(row));
        if (!rec)
            continue;
        if (!asText)
            ViewAsSprite(rec);
        else if (FileSystem->GetOSType() == OS_RT11)
            ViewAsTextRT11(rec);
        else
            ViewAsText(rec);
    }
    return count;
}

bool CBKImage::ViewAsText(CatalogRecord* record)
{
    // Each viewer needs the handler, the record and the main window; without any of them nothing
    // is shown.
    if (!Viewers || !FileSystem || !MainWindow || !record)
        return false;
    return Viewers->ViewAsText(*FileSystem, *record, *MainWindow);
}

bool CBKImage::ViewAsTextRT11(CatalogRecord* record)
{
    if (!Viewers || !FileSystem || !MainWindow || !record)
        return false;
    return Viewers->ViewAsTextRT11(*FileSystem, *record, *MainWindow);
}

bool CBKImage::ViewAsSprite(CatalogRecord* record)
{
    if (!Viewers || !FileSystem || !MainWindow || !record)
        return false;
    return Viewers->ViewAsSprite(*FileSystem, *record, *MainWindow);
}

// ---- Tree walks -------------------------------------------------------------------------

namespace {
// Limit on the nesting of DeleteRecursive; WalkDepth counts the levels currently entered.
constexpr int MAX_WALK_DEPTH = 256;
}

bool CBKImage::WouldLoop(const CatalogRecord& dir) const
{
    if (WalkDepth >= MAX_WALK_DEPTH)
        return true;
    // The root, the current directory or one on the way down to it.
    if (dir.DirNum == 0 || dir.DirNum == FileSystem->GetCurrentDir())
        return true;
    const auto& stack = FileSystem->GetDirStack();
    return std::find(stack.begin(), stack.end(), dir.DirNum) != stack.end();
}

bool CBKImage::IsTreeMember(const CatalogRecord& child)
{
    return child.Name != u".." && !(child.Attr & ATTR_DELETED);
}

std::vector<CatalogRecord> CBKImage::ListTreeMembers()
{
    std::vector<CatalogRecord> members;
    CatalogRecord child;
    // child is reused for each listed entry, so members receives copies.
    for (bool more = FileSystem->FirstListed(child); more; more = FileSystem->NextListed(child))
        if (IsTreeMember(child))
            members.push_back(child);
    return members;
}

bool CBKImage::FindListed(const CatalogRecord& listed, CatalogRecord& found)
{
    bool hit = false;
    CatalogRecord child;
    // The listing runs to its end, so that the handler's iteration state is
    // restored.
    for (bool more = FileSystem->FirstListed(child); more; more = FileSystem->NextListed(child)) {
        if (!hit && child.RawSize == listed.RawSize && child.Name == listed.Name &&
            std::equal(child.Raw.begin(), child.Raw.begin() + child.RawSize, listed.Raw.begin())) {
            found = child;
            hit = true;
        }
    }
    return hit;
}

bool CBKImage::ReturnToParent(CatalogRecord dir)
{
    // dir is a copy, so the caller's record keeps its name, kind and number while a ".." record
    // pointing at the parent is built from it.
    dir.Name = u"..";
    dir.Kind = KIND_UP;
    dir.DirNum = dir.ParentDir;
    return FileSystem->ChangeDirectory(dir);
}
