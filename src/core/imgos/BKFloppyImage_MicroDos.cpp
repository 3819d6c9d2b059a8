/*
 * The plain MicroDOS member of the family: it fixes the layout and the data start, decodes each
 * slot as a file flagged deleted or bad, and lists every slot whatever the current directory is;
 * all other behaviour comes from the family base.
 */
#include "imgos/BKFloppyImage_MicroDos.h"

namespace {

constexpr uint8_t DELETED_BIT = 0x80;  // in Dir
constexpr uint8_t BAD_BIT = 0x80;      // in Status

}  // namespace

const MicroDosFamilyLayout CBKFloppyImage_MicroDos::LAYOUT = {
    /*CatalogBlocks*/ 10,
    /*MaxEntries*/ 200,
    /*EndEntryNeedsSpareSlot*/ true,
    /*KeepsUsedBlocks*/ true,
    /*HoleStatus*/ 0xFF,
    /*HoleDir*/ 0xFF,
};

CBKFloppyImage_MicroDos::CBKFloppyImage_MicroDos(const ParseResult& image)
    : CBKFloppyImage_MicroDosFamily(image, LAYOUT)
{
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_MicroDos::~CBKFloppyImage_MicroDos() = default;

bool CBKFloppyImage_MicroDos::IsDeleted(const MicroDosEntry& e) const
{
    return (e.Dir & DELETED_BIT) != 0;
}

bool CBKFloppyImage_MicroDos::IsBad(const MicroDosEntry& e) const
{
    // MarkDeleted writes 0xFF into Status as well, so Status bit 7 means bad only on an entry that
    // is not deleted.
    return !IsDeleted(e) && (e.Status & BAD_BIT) != 0;
}

bool CBKFloppyImage_MicroDos::ListsRecord(const CatalogRecord&) const
{
    return true;
}

bool CBKFloppyImage_MicroDos::ListsSlot(const MicroDosEntry&) const
{
    return true;
}

uint32_t CBKFloppyImage_MicroDos::FirstDataBlockOnDisk() const
{
    return FIRST_DATA_BLOCK;
}

void CBKFloppyImage_MicroDos::DecodeEntry(CatalogRecord& rec)
{
    // A record without raw bytes is left as it is.
    if (rec.RawSize == 0)
        return;
    const MicroDosEntry e = EntryFromRaw(rec);
    const bool deleted = IsDeleted(e);
    const bool bad = IsBad(e);
    // A bad-block entry without a name lists as BAD (in the copy only).
    if (bad)
        NameUnnamedBadEntry(rec);
    DecodeFileEntry(rec);
    rec.Attr = 0;
    if (deleted) {
        rec.Attr |= ATTR_DELETED;
        // A deleted entry's Dir has bit 7 set, so its parent is reset to 0 rather than kept as
        // that byte.
        rec.ParentDir = 0;
    } else if (bad) {
        rec.Attr |= ATTR_BAD;
    }
}
