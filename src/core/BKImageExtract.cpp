// Image facade: extraction of files and directory trees into a host folder,
// with the optional ".bin" header and "extractlog.txt".
#include <algorithm>
#include <array>
#include <new>

#include "BKCharset.h"
#include "BKImage.h"
#include "BKMessages.h"
#include "BKRecords.h"
#include "BKStrings.h"
#include "BinHeader.h"
#include "IBKHostFs.h"
#include "IBKListCtrl.h"
#include "imgos/BKFloppyImage_Prototype.h"

namespace {

const std::u16string EXTRACT_LOG_NAME = u"extractlog.txt";
constexpr int MAX_NUMBERED_NAMES = 10000;
constexpr uint32_t SHORT_HEADER = BIN_SHORT_HEADER_SIZE;
constexpr uint32_t LONG_HEADER = BIN_LONG_HEADER_SIZE;

// "Не удалось восстановить 3 удалённых файла.": the adjective's endings by
// PluralIndex, and the noun's, which are those of "блок".
const std::u16string TEXT_UNRECOVERED = u"Не удалось восстановить %u удалённ%s файл%s.";
const std::array<const char16_t*, 3> DELETED_SUFFIXES = {u"ый", u"ых", u"ых"};

bool IsDeleted(const CatalogRecord& rec) { return (rec.Attr & ATTR_DELETED) != 0; }

// The part of name from its last "." on, lower-cased; empty without a dot.
std::u16string LowerExtension(const std::u16string& name)
{
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : ToLowerRus(name.substr(dot));
}

bool EqualsAsciiNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// "NAME.EXT" -> "NAME (n).EXT"; a leading dot does not start an extension.
std::u16string NumberedName(const std::u16string& name, int n)
{
    size_t dot = name.rfind(u'.');
    if (dot == 0 || dot == std::u16string::npos)
        dot = name.size();
    return name.substr(0, dot) + FormatWide(u" (%d)", n) + name.substr(dot);
}

// Whatever a handler appended to the name, it stays one name in its folder.
std::u16string KeepInFolder(std::u16string name)
{
    for (char16_t& c : name)
        if (c == u'/' || c == u'\\' || c == 0)
            c = u'_';
    if (name.empty() || name == u"." || name == u"..")
        name = SafeHostName(name);
    return name;
}

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The start address logged for a file: the three words at BK addresses
// 770, 772 and 774 (octal) when they agree, 0 for files loaded below 100,
// else the load address. fileBytes(offset, out6) reads the written host
// file back; false when fewer than 6 bytes are there.
template <typename ReadBack>
uint32_t LoggedStartAddress(uint32_t loadAddr, uint32_t length, uint32_t headerSize, ReadBack readBack)
{
    uint32_t start = loadAddr;
    if (loadAddr >= 0300 && loadAddr <= 0770 && uint64_t(loadAddr) + length >= 0776) {
        const uint64_t offset = headerSize + ((loadAddr & 1) ? 0771 : 0770) - loadAddr;
        uint8_t w[6];
        // A file too short for the read-back simply has no start address.
        if (readBack(offset, w) && Word(w) == Word(w + 2) && Word(w) == Word(w + 4))
            start = Word(w);
    }
    if (loadAddr < 0100)
        start = 0;
    return start;
}

} // namespace

int CBKImage::ExtractSelected(const std::filesystem::path& folder)
{
    if (!ListCtrl || !FileSystem)
        return 0;
    const int count = ListCtrl->GetSelectedCount();
    if (count == 0)
        return 0;
    ExtractPath = folder;
    WalkDepth = 0;
    UnrecoveredDeleted = 0;
    std::vector<CatalogRecord*> records;
    int row = -1;
    for (int i = 0; i < count; ++i) {
        row = ListCtrl->GetNextSelectedItem(row);
        if (row < 0)
            break;
        auto* rec = reinterpret_cast<CatalogRecord*>(ListCtrl->GetItemData(row));
        if (rec && rec->Kind != KIND_UP)
            records.push_back(rec);
    }
    // The live entries go first, so that a deleted entry of the same name
    // never holds the host name that a live one needs.
    for (const bool deletedPass : {false, true})
        for (CatalogRecord* rec : records)
            if (IsDeleted(*rec) == deletedPass)
                ExtractObject(rec);
    if (UnrecoveredDeleted != 0) {
        const uint32_t plural = PluralIndex(UnrecoveredDeleted);
        ShowNotice(FormatWide(TEXT_UNRECOVERED, UnrecoveredDeleted, DELETED_SUFFIXES[plural], BlockSuffixes[plural]));
    }
    return count;
}

bool CBKImage::ExtractObject(CatalogRecord* record)
{
    if (!FileSystem || !record)
        return false;
    if (record->Attr & ATTR_LINK)
        return true;
    if (!(record->Attr & ATTR_DIR))
        return ExtractFile(record);
    if (IsDeleted(*record))
        return true; // a removed directory holds no tree to extract

    if (WouldLoop(*record)) {
        ShowImageError(IMAGE_ERROR_CATALOG_BROKEN);
        return false;
    }
    const CatalogRecord dir = *record;
    if (!FileSystem->ChangeDirectory(*record)) {
        ShowImageError(FileSystem->GetErrorCode());
        return false;
    }
    const std::filesystem::path parentPath = ExtractPath;
    std::filesystem::path folder;
    std::u16string folderName;
    if (!ChooseTarget(SafeHostName(dir.Name), folder, folderName))
        folder = parentPath / PathFromWide(SafeHostName(dir.Name));
    ExtractPath = folder;
    if (!Host().MakeDirectory(ExtractPath))
        ShowImageError(IMAGE_ERROR_MKDIR_FAILED);

    bool ok = true;
    ++WalkDepth;
    CatalogRecord child;
    for (bool more = FileSystem->FirstListed(child); more; more = FileSystem->NextListed(child)) {
        if (!IsTreeMember(child))
            continue;
        if (!ExtractObject(&child)) {
            ok = false;
            break;
        }
    }
    --WalkDepth;
    if (!ReturnToParent(dir)) {
        ShowImageError(FileSystem->GetErrorCode());
        ok = false;
    }
    ExtractPath = parentPath;
    return ok;
}

bool CBKImage::IsProtectedTarget(const std::filesystem::path& path, const std::u16string& name,
                                 bool existingTaken) const
{
    if (EqualsAsciiNoCase(name, EXTRACT_LOG_NAME))
        return true;
    IBKHostFs& host = Host();
    const BKHostStat st = host.Stat(path);
    if (st.IsSymlink) // might lead out of the target folder
        return true;
    if (!st.Exists)
        return false;
    if (existingTaken)
        return true;
    if (host.SameFile(path, path.parent_path() / PathFromWide(EXTRACT_LOG_NAME)))
        return true;
    if (FileSystem && host.SameFile(path, FileSystem->GetImageInfo().ImagePath))
        return true;
    for (const auto& parent : ImageStack)
        if (parent && host.SameFile(path, parent->GetImageInfo().ImagePath))
            return true;
    return false;
}

bool CBKImage::ChooseTarget(const std::u16string& name, std::filesystem::path& path, std::u16string& chosen,
                            bool existingTaken) const
{
    for (int n = 0; n < MAX_NUMBERED_NAMES; ++n) {
        std::u16string candidate = n == 0 ? name : NumberedName(name, n);
        std::filesystem::path p = ExtractPath / PathFromWide(candidate);
        if (!IsProtectedTarget(p, candidate, existingTaken)) {
            path = std::move(p);
            chosen = std::move(candidate);
            return true;
        }
    }
    return false;
}

void CBKImage::AppendExtractLog(const std::u16string& hostName, const std::u16string& bkName, uint32_t loadAddr,
                                uint32_t length, uint32_t start)
{
    const std::filesystem::path logPath = ExtractPath / PathFromWide(EXTRACT_LOG_NAME);
    if (Host().Stat(logPath).IsSymlink)
        return;
    auto log = Host().Open(logPath, IBKHostFs::Mode::AppendText);
    if (!log)
        return;
    const std::string line = ToUtf8(FormatWide(u"%-20s:\t%s\tload:%06o\tlen:%06o\tstart:%06o\n", hostName, bkName,
                                               loadAddr, length, start));
    log->Write(line.data(), line.size());
    log->Close();
}

int32_t CBKImage::ReadRecordData(CatalogRecord& record, std::vector<uint8_t>& data)
{
    if (record.Length > FileSystem->GetImageSize())
        return IMAGE_ERROR_BAD_FORMAT; // no file is larger than its disk
    try {
        data.resize(std::max<uint64_t>(CBKFloppyImage_Prototype::RoundUpToSector(record.Length),
                                       CBKFloppyImage_Prototype::SECTOR_SIZE));
    } catch (const std::bad_alloc&) {
        return IMAGE_ERROR_NO_MEMORY;
    }
    return FileSystem->LoadFileData(record, data.data()) ? IMAGE_ERROR_OK : FileSystem->GetErrorCode();
}

bool CBKImage::ExtractFile(CatalogRecord* record)
{
    if (!FileSystem || !record)
        return false;
    if (record->Attr & ATTR_DIR)
        return true;

    const bool logDisk = (record->Attr & ATTR_LOGDISK) != 0;
    std::u16string name = SafeHostName(record->Name);
    if (logDisk && LowerExtension(name) != u".dsk")
        name += u".dsk";
    FileSystem->DecorateExportName(*record, name);
    name = KeepInFolder(name);
    const bool withHeader = UseBin && record->Length <= 0xFFFF && !logDisk;
    if (withHeader && LowerExtension(name) != u".bin")
        name += u".bin";
    const uint32_t headerSize = withHeader ? (UseLongBin ? LONG_HEADER : SHORT_HEADER) : 0;
    const uint32_t loadAddr = record->LoadAddr;
    const uint32_t length = record->Length;

    // A deleted entry is read before its host file is made: one that cannot
    // be recovered leaves nothing on the host and is only counted. It never
    // takes the name of a host file that exists.
    const bool deleted = IsDeleted(*record);
    std::vector<uint8_t> data;
    int32_t error = IMAGE_ERROR_OK;
    if (deleted && ReadRecordData(*record, data) != IMAGE_ERROR_OK) {
        ++UnrecoveredDeleted;
        return true;
    }
    std::filesystem::path target;
    std::unique_ptr<IBKHostFile> file;
    if (ChooseTarget(name, target, name, deleted))
        file = Host().Open(target, IBKHostFs::Mode::CreateReadWriteBinary);
    if (!file) {
        ShowImageError(IMAGE_ERROR_CREATE_FAILED);
        return false;
    }
    if (!deleted)
        error = ReadRecordData(*record, data);

    std::vector<uint8_t> header;
    std::array<uint8_t, BIN_CHECKSUM_SIZE> trailer{};
    const bool withTrailer = withHeader && UseLongBin;
    if (error == IMAGE_ERROR_OK) {
        if (withHeader)
            header = MakeBinHeader(loadAddr, length, UseLongBin, record->Name);
        if (withTrailer)
            trailer = MakeBinTrailer(data.data(), length);
        const bool written = file->Write(header.data(), header.size()) && file->Write(data.data(), length) &&
                             (!withTrailer || file->Write(trailer.data(), trailer.size())) && file->Flush();
        if (!written)
            error = IMAGE_ERROR_WRITE;
    }
    if (error == IMAGE_ERROR_OK && UseAnalyseExtract) {
        // The bytes of the host file just written: header, data, checksum.
        auto readBack = [&](uint64_t offset, uint8_t* out) {
            const uint64_t size = uint64_t(headerSize) + length + (withTrailer ? trailer.size() : 0);
            if (offset + 6 > size)
                return false;
            for (uint64_t i = 0; i < 6; ++i) {
                const uint64_t p = offset + i;
                out[i] = p < headerSize ? header[p]
                         : p < uint64_t(headerSize) + length ? data[p - headerSize]
                                                             : trailer[p - headerSize - length];
            }
            return true;
        };
        uint8_t bk[BIN_NAME_SIZE];
        WideToBK(record->Name, bk, sizeof bk, true);
        const std::u16string bkName = BKToWide(bk, sizeof bk, FileSystem->GetCharTable());
        AppendExtractLog(name, bkName, loadAddr, length, LoggedStartAddress(loadAddr, length, headerSize, readBack));
    }
    if (!file->Close() && error == IMAGE_ERROR_OK)
        error = IMAGE_ERROR_WRITE;
    if (error != IMAGE_ERROR_OK) {
        ShowImageError(error);
        return false;
    }
    return true;
}
