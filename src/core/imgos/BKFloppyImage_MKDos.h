// MKDOS: the member of the MicroDOS family with sub-directories, directory
// links and logical disks.
//
// A 20-block catalog of which 173 slots are used. Status of a file entry:
// 0 file, 1 protected file, 2 logical disk (a whole nested disk stored as
// one entry), octal 200 bad blocks, octal 377 deleted. Dir is the number of
// the directory holding the entry (octal 377 when deleted).
//
// A directory entry has octal 177 in the first name byte and a 13-byte name
// after it; its Status is the directory's own number, Dir its parent. An
// Address of 1..127 makes it a link, which lists but cannot be entered.
// Directory entries hold no blocks; they are written with the Start of the
// place where they stand, so every Start stays the previous entry's Start
// plus its blocks.
#pragma once

#include "imgos/BKFloppyImage_MicroDosFamily.h"

class CBKFloppyImage_MKDos : public CBKFloppyImage_MicroDosFamily {
public:
    static const MicroDosFamilyLayout LAYOUT;
    static constexpr uint8_t DIR_NUMBER_LIMIT = 127;

    explicit CBKFloppyImage_MKDos(const ParseResult& image);
    ~CBKFloppyImage_MKDos() override;

    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;

    // Merges neighbouring holes and turns a hole at the end position into a
    // proper end entry (runs before every catalog write).
    void FixEndEntry();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool DirectoryExists(CatalogRecord& rec) override;

    bool IsDeleted(const MicroDosEntry& e) const override;
    bool IsCounted(const MicroDosEntry& e) const override;
    bool IsBad(const MicroDosEntry& e) const override;
    bool IsEndOfCatalog(const MicroDosEntry& e) const override;
    bool UsesBlocks(const MicroDosEntry& e) const override;
    uint8_t FreshStatus(const CatalogRecord& rec) const override;
    bool NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const override;
    bool ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const override;
    void OnSlotRead(int32_t slot, const MicroDosEntry& e, const CatalogRecord& rec) override;
    void OnSqueezeStep() override;
    int32_t CheckRemovable(int32_t slot, bool force) const override;
    uint32_t FirstDataBlockOnDisk() const override;
    void SetCounters() override;
    void FinishLastHole(int32_t slot) override;
    void BeforeStore() override;
    void WriteDirLogHeader(CDirLog& log) const override;
    void WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const override;

private:
    static bool IsDirEntry(const MicroDosEntry& e);
};
