// AODOS: the member of the MicroDOS family whose entries carry attributes
// in Status and the deleted mark in the top bit of Dir, with sub-directories
// and links.
//
// A 10-block catalog of 200 slots, written twice: to blocks 0-9 and again
// to blocks 10-19 (the copy is never read). Status of a file: bit 0
// protected, bit 1 hidden, bit 7 bad blocks. Dir: bits 0-6 the directory
// holding the entry, bit 7 deleted; a deleted file is written with Status
// and Dir 0xFF, a removed directory keeps its parent beside the deleted bit.
// An entry without blocks is a directory whose number is Status bits 0-6;
// Address 1..127 makes it a link. The catalog ends at an entry whose first
// four bytes are zero, or after FileCount live entries.
#pragma once

#include "imgos/BKFloppyImage_MicroDosFamily.h"

class CBKFloppyImage_AODos : public CBKFloppyImage_MicroDosFamily {
public:
    static const MicroDosFamilyLayout LAYOUT;
    static constexpr uint8_t DIR_NUMBER_LIMIT = 127;

    explicit CBKFloppyImage_AODos(const ParseResult& image);
    ~CBKFloppyImage_AODos() override;

    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;

    // Disk size in blocks from the header and the image size.
    uint32_t DiskSize() const;

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool DirectoryExists(CatalogRecord& rec) override;

    bool IsDeleted(const MicroDosEntry& e) const override;
    bool IsBad(const MicroDosEntry& e) const override;
    bool IsEndOfCatalog(const MicroDosEntry& e) const override;
    void MarkDeleted(MicroDosEntry& e) const override;
    uint8_t FreshStatus(const CatalogRecord& rec) const override;
    bool NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const override;
    bool ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const override;
    bool ListsSlot(const MicroDosEntry& e) const override;
    void OnSlotRead(int32_t slot, const MicroDosEntry& e, const CatalogRecord& rec) override;
    void OnNextListed() override;
    int32_t CheckRemovable(int32_t slot, bool force) const override;
    uint32_t FirstDataBlockOnDisk() const override;
    uint32_t DiskSizeBlocks() const override;
    void SetCounters() override;
    bool EncodeCatalogArea(CatalogArea& area) override;
    void WriteDirLogHeader(CDirLog& log) const override;
    void WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const override;

private:
    static bool IsDirEntry(const MicroDosEntry& e) { return e.BlockCount == 0; }
    uint32_t DataStartRule() const;
};
