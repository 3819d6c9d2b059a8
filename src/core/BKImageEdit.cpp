// Image facade: adding host files and folders, deleting, rewriting a record
// after a rename or a change of load address.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "BKCharset.h"
#include "BKImage.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "BinHeader.h"
#include "IBKHostFs.h"
#include "IBKListCtrl.h"
#include "imgos/BKFloppyImage_Prototype.h"

namespace {

constexpr uint32_t DEFAULT_LOAD_ADDR = 01000;
constexpr int SQUEEZE_ATTEMPTS = 3;

const std::u16string TEXT_ATTEMPT = u"Попытка %d из %d.\n";
const std::u16string TEXT_SQUEEZE_OPTOK = u"Попробовать выполнить уплотнение?\nПоможет только если есть удалённые файлы.";
const std::u16string TEXT_SQUEEZE = u"Диск сильно фрагментирован. Выполнить сквизирование?";
const std::u16string TEXT_DELETE_TREE = u"Директория не пуста. Удалить рекурсивно всё её содержимое?";
const std::u16string TEXT_DELETE_PROTECTED = u"Файл защищён. Всё равно удалить?";
const std::u16string TEXT_NAME_LACKS_CHAR = u"Имя «%s» нельзя записать: в наборе знаков БК нет знака «%s».";
const std::u16string TEXT_NAME_REFUSED = u"Имя «%s» нельзя записать в этой файловой системе.";

void SetImageError(AddOpResult& r, int32_t code, bool fatal)
{
    r.AddOpError = ADDOP_IMAGE_ERROR;
    r.ImageError = code;
    r.Fatal = fatal;
}

// The last element of a host path, also for a path that ends in a separator.
std::filesystem::path LastElement(const std::filesystem::path& p)
{
    return p.has_filename() ? p.filename() : p.parent_path().filename();
}

} // namespace

AddOpResult CBKImage::AddObject(const std::filesystem::path& hostPath, bool dirExists)
{
    AddOpResult r;
    if (!FileSystem) {
        r.Fatal = true;
        r.AddOpError = ADDOP_IMAGE_NOT_OPEN;
        return r;
    }
    CatalogRecord rec;
    rec.Name = WideFromPath(LastElement(hostPath));
    // A file is opened once and looked at as it is open; a path that does
    // not open (a folder, on some hosts) is looked at by its name.
    std::unique_ptr<IBKHostFile> file = Host().Open(hostPath, IBKHostFs::Mode::ReadBinary);
    const BKHostStat st = file ? Host().StatOpened(hostPath, *file) : Host().Stat(hostPath);
    if (st.Exists) {
        if (st.ReadOnly)
            rec.Attr |= ATTR_READONLY;
        if (st.Hidden)
            rec.Attr |= ATTR_HIDDEN;
        if (st.System)
            rec.Attr |= ATTR_PROTECTED;
        rec.Date = st.CreationTime;
    }
    // A file system that cannot add says so instead of a stale code.
    if (!(FileSystem->GetCapabilities() & CAP_ADD)) {
        SetImageError(r, IMAGE_ERROR_READ_ONLY, true);
        r.Record = rec;
        return r;
    }
    if (st.IsDir)
        return AddHostFolder(rec, dirExists);
    return AddHostFile(hostPath, std::move(file), rec, st.Size);
}

AddOpResult CBKImage::AddHostFolder(CatalogRecord& rec, bool dirExists)
{
    AddOpResult r;
    rec.Attr |= ATTR_DIR;
    rec.Kind = KIND_DIR;
    const bool made = AddWithSqueezeQuestion(
        [&](bool& needSqueeze) { return FileSystem->AddDirectory(rec, needSqueeze); }, r);
    // r is set when the squeeze that the new directory needed was declined
    // or did not help: the directory is not there to go into.
    if (r.AddOpError != ADDOP_OK) {
        r.Record = rec;
        return r;
    }
    if (!made && !dirExists) {
        const int32_t code = FileSystem->GetErrorCode();
        SetImageError(r, code,
                      code != IMAGE_ERROR_DIR_EXISTS && code != IMAGE_ERROR_NO_DIRS && code != IMAGE_ERROR_BAD_NAME);
    } else if (!FileSystem->ChangeDirectory(rec)) {
        const int32_t code = FileSystem->GetErrorCode();
        SetImageError(r, code, code != IMAGE_ERROR_NO_DIRS);
    }
    r.Record = rec;
    return r;
}

AddOpResult CBKImage::AddHostFile(const std::filesystem::path& hostPath, std::unique_ptr<IBKHostFile> file,
                                  CatalogRecord& rec, uint64_t hostSize)
{
    AddOpResult r;
    rec.Kind = KIND_FILE;
    const int64_t freeBytes = std::max<int64_t>(FileSystem->FreeSpaceBytes(), 0);
    // The whole host file is compared, a ".bin" header included; a file of
    // 4 GiB or more is never cut down to its low 32 bits.
    if (hostSize > UINT32_MAX || hostSize > uint64_t(freeBytes)) {
        rec.Length = uint32_t(std::min<uint64_t>(hostSize, UINT32_MAX));
        r.Fatal = true;
        r.AddOpError = ADDOP_NO_SPACE;
        r.Record = rec;
        return r;
    }
    rec.Length = uint32_t(hostSize);

    // Whole sectors, the bytes after the data zero: the read fills the rest.
    const size_t bufferSize = size_t(std::max<uint64_t>(CBKFloppyImage_Prototype::RoundUpToSector(rec.Length),
                                                        CBKFloppyImage_Prototype::SECTOR_SIZE));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) {
        SetImageError(r, IMAGE_ERROR_NO_MEMORY, true);
        r.Record = rec;
        return r;
    }

    // The whole file is read at once; a ".bin" header is found in its bytes.
    if (!file) {
        SetImageError(r, IMAGE_ERROR_OPEN_FAILED, false);
        r.Record = rec;
        return r;
    }
    const bool readWhole = file->Read(buffer.get(), rec.Length) == rec.Length;
    file->Close();
    if (!readWhole) {
        // The file shrank or could not be read: nothing is added.
        SetImageError(r, IMAGE_ERROR_READ, false);
        r.Record = rec;
        return r;
    }
    BinInfo info;
    info.Name = WideFromPath(hostPath.stem());
    info.Ext = WideFromPath(hostPath.extension());
    info.LoadAddr = DEFAULT_LOAD_ADDR;
    info.Length = rec.Length;
    CMemoryBinReader reader(buffer.get(), rec.Length);
    uint64_t dataEnd = rec.Length;
    if (DetectBinHeader(info, reader)) {
        rec.Name = BinTargetName(info, FileSystem->GetCharTable());
        // A checksum that does not match is no reason to refuse the data.
        if (info.HasChecksum) {
            const uint8_t* word = buffer.get() + info.HeaderSize + info.Length;
            info.Checksum = uint16_t(word[0] | (word[1] << 8));
        }
        std::memmove(buffer.get(), buffer.get() + info.HeaderSize, size_t(info.Length));
        dataEnd = info.Length;
    }
    std::fill(buffer.get() + dataEnd, buffer.get() + bufferSize, uint8_t(0));
    rec.LoadAddr = info.LoadAddr;
    rec.Length = uint32_t(info.Length);

    const bool added = AddWithSqueezeQuestion(
        [&](bool& needSqueeze) { return FileSystem->AddFile(rec, buffer.get(), needSqueeze); }, r);
    if (!added && r.AddOpError == ADDOP_OK) {
        const int32_t code = FileSystem->GetErrorCode();
        SetImageError(r, code, code != IMAGE_ERROR_FILE_EXISTS && code != IMAGE_ERROR_BAD_NAME);
    }
    r.Record = rec;
    return r;
}

bool CBKImage::AddWithSqueezeQuestion(const std::function<bool(bool& needSqueeze)>& add, AddOpResult& r)
{
    int attempts = SQUEEZE_ATTEMPTS;
    bool needSqueeze = false;
    while (!add(needSqueeze)) {
        const int32_t code = FileSystem->GetErrorCode();
        if (!needSqueeze)
            return false;
        if (attempts == 0) {
            SetImageError(r, code == IMAGE_ERROR_FRAGMENTED ? IMAGE_ERROR_DISK_FULL : code, true);
            return false;
        }
        std::u16string question = FormatWide(TEXT_ATTEMPT, attempts, SQUEEZE_ATTEMPTS);
        question += FileSystem->GetOSType() == OS_OPTOK ? TEXT_SQUEEZE_OPTOK : TEXT_SQUEEZE;
        --attempts;
        if (Ask(question) != BK_IDYES) {
            SetImageError(r, code, true);
            return false;
        }
        needSqueeze = true;
    }
    return true;
}

std::u16string CBKImage::RefusedNameText(const std::u16string& name)
{
    const size_t at = FindCharBKLacks(name);
    if (at == std::u16string::npos)
        return FormatWide(TEXT_NAME_REFUSED, name);
    std::u16string lacking(1, name[at]);
    if (name[at] < 0x20)
        lacking = FormatWide(u"U+%04X", uint32_t(name[at]));
    else if (name[at] >= 0xD800 && name[at] < 0xDC00 && at + 1 < name.size())
        lacking += name[at + 1];  // both halves of a surrogate pair
    return FormatWide(TEXT_NAME_LACKS_CHAR, name, lacking);
}

bool CBKImage::GoUp(CatalogRecord& record)
{
    if (!FileSystem)
        return false;
    record.Name = u"..";
    record.Kind = KIND_UP;
    record.DirNum = record.ParentDir;
    return FileSystem->ChangeDirectory(record);
}

AddOpResult CBKImage::DeleteObject(CatalogRecord* record, bool force)
{
    AddOpResult r;
    if (!FileSystem) {
        r.Fatal = true;
        r.AddOpError = ADDOP_IMAGE_NOT_OPEN;
        return r;
    }
    if (!record)
        return r;
    ResetFacadeError();
    if (record->Attr & ATTR_DIR) {
        const bool ok = force ? DeleteRecursive(record) : FileSystem->RemoveSubdir(*record);
        if (!ok) {
            const int32_t code = CurrentError();
            SetImageError(r, code, code != IMAGE_ERROR_DIR_NOT_EMPTY);
            r.Record = *record;
        }
    } else if (!FileSystem->RemoveFile(*record, force)) {
        const int32_t code = FileSystem->GetErrorCode();
        SetImageError(r, code, code != IMAGE_ERROR_PROTECTED);
        r.Record = *record;
    }
    return r;
}

bool CBKImage::DeleteRecursive(CatalogRecord* record)
{
    if (!FileSystem || !record)
        return false;
    if (!(record->Attr & ATTR_DIR))
        return FileSystem->RemoveFile(*record, true);
    // A link cannot be entered: it is removed as an entry of its own.
    if ((record->Attr & ATTR_LINK) || record->Kind == KIND_LINK)
        return FileSystem->RemoveSubdir(*record);
    if (WouldLoop(*record)) {
        SetFacadeError(IMAGE_ERROR_CATALOG_BROKEN);
        return false;
    }
    const CatalogRecord dir = *record;
    if (!FileSystem->ChangeDirectory(*record))
        return false;

    int32_t childError = IMAGE_ERROR_OK;
    ++WalkDepth;
    const bool emptied = DeleteChildren(childError);
    --WalkDepth;
    if (!ReturnToParent(dir)) {
        SetFacadeError(FileSystem->GetErrorCode());
        return false;
    }
    // A directory that could not be emptied is never removed.
    if (!emptied) {
        SetFacadeError(childError);
        return false;
    }
    ResetFacadeError();
    return FileSystem->RemoveSubdir(*record);
}

// Deleting an entry may move the later entries of the catalog, so the
// children are all listed before the first is deleted, and each is found
// again by its stored entry just before it goes. The first child that
// cannot be deleted ends the walk, with its code in error.
bool CBKImage::DeleteChildren(int32_t& error)
{
    for (const CatalogRecord& listed : ListTreeMembers()) {
        CatalogRecord child;
        if (!FindListed(listed, child))
            continue; // gone already
        if (!DeleteRecursive(&child)) {
            error = CurrentError();
            return false;
        }
    }
    return true;
}

void CBKImage::DeleteSelected()
{
    if (!ListCtrl || !FileSystem)
        return;
    const ListPosition pos = GetListPosition();
    const int count = ListCtrl->GetSelectedCount();
    if (count == 0)
        return;
    WalkDepth = 0;

    AddOpResult r;
    bool stopped = false;
    int row = -1;
    for (int i = 0; i < count && !stopped; ++i) {
        row = ListCtrl->GetNextSelectedItem(row);
        if (row < 0)
            break;
        auto* rec = reinterpret_cast<CatalogRecord*>(ListCtrl->GetItemData(row));
        if (!rec || rec->Kind == KIND_UP)
            continue;
        r = DeleteObject(rec, false);
        if (r.Fatal) {
            stopped = true;
        } else if (r.AddOpError == ADDOP_OK) {
            continue;
        } else if (rec->Kind == KIND_DIR) {
            if (r.ImageError != IMAGE_ERROR_DIR_NOT_EMPTY) {
                stopped = true;
            } else if (Ask(TEXT_DELETE_TREE) == BK_IDYES) {
                ResetFacadeError();
                if (!DeleteRecursive(rec))
                    ShowHandlerError(BK_MB_ICONERROR);
            }
        } else if (r.ImageError != IMAGE_ERROR_PROTECTED) {
            stopped = true;
        } else if (Ask(TEXT_DELETE_PROTECTED) == BK_IDYES) {
            r = DeleteObject(rec, true);
            if (r.AddOpError != ADDOP_OK)
                stopped = true;
        }
    }
    if (stopped)
        SendError(BK_MB_ICONERROR,
                  r.AddOpError == ADDOP_IMAGE_ERROR ? ImageErrorRef(r.ImageError) : AddOpErrorRef(r.AddOpError));
    ClearList();
    ReadCatalog(pos);
    ListCtrl->SetFocus();
}

void CBKImage::WriteRecord(CatalogRecord* record)
{
    if (!ListCtrl || !FileSystem || !record)
        return;
    const ListPosition pos = GetListPosition();
    ResetFacadeError();
    if (!FileSystem->UpdateEntry(*record))
        ShowHandlerError();
    ClearList();
    ReadCatalog(pos);
    ListCtrl->SetFocus();
}
