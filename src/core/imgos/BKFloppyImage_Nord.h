// NORD: the member of the MicroDOS family with two catalog versions, a
// catalog in block 0, in block 10 or in both, sub-directories, links and
// logical disks.
//
// A 10-block catalog of 200 slots. Version 3.0 (header byte 10 is '3') stops
// the catalog read after FileCount live entries; version 2.0 reads every
// slot up to the end of the catalog, which is an entry with Status 0 and an
// empty name, or Status and Dir 0xFF with a name beginning "-?", or Status
// 0xFF with BlockCount, Address and LengthLow all 0xFFFF.
//
// Status of a file: bit 7 deleted, bit 1 bad blocks, mask 0x49 protected,
// bit 2 read-only. Removed files and directories are marked Status 0xFD and
// Dir 1, so they belong to directory 1 (which a new directory never gets).
// A directory entry has octal 177 in the first name byte and a 13-byte name
// after it, Status its own number, Dir its parent; Address 1..127 makes it a
// link. A file named with a capital Latin letter and a colon ("A:") is a
// logical disk.
//
// The catalog mode word (byte 36) says where the catalog lives: 0 or 1
// block 0, 2 block 10, 3 both. The disk size, the first data block and the
// mode come from block 0; the file count and the version from the copy read.
#pragma once

#include <array>
#include <vector>

#include "imgos/BKFloppyImage_MicroDosFamily.h"

class CBKFloppyImage_Nord : public CBKFloppyImage_MicroDosFamily {
public:
    static const MicroDosFamilyLayout LAYOUT;
    static constexpr uint8_t DIR_NUMBER_LIMIT = 127;
    // Directory of the removed entries; never handed to a new directory.
    static constexpr uint8_t DELETED_DIR = 1;

    explicit CBKFloppyImage_Nord(const ParseResult& image);
    ~CBKFloppyImage_Nord() override;

    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;

    // 30 for a catalog of version 3.0, 20 otherwise (0 before a read).
    int32_t GetNordVersion() const { return NordVersion; }
    // Disk size in blocks from the header words and the image size.
    uint32_t DiskSize() const;
    // Block the catalog was read from (0 or 10).
    uint32_t CatalogSourceBlock() const { return SourceBlock; }

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool DirectoryExists(CatalogRecord& rec) override;

    bool IsDeleted(const MicroDosEntry& e) const override;
    bool IsCounted(const MicroDosEntry& e) const override;
    bool IsBad(const MicroDosEntry& e) const override;
    bool IsEndOfCatalog(const MicroDosEntry& e) const override;
    bool HoldsKeptEntry(int32_t slot) const override;
    bool MayKeepEntriesPastEnd() const override;
    bool WalkStopsAtFileCount() const override;
    void MarkDeleted(MicroDosEntry& e) const override;
    uint8_t FreshStatus(const CatalogRecord& rec) const override;
    bool NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const override;
    bool ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const override;
    void OnSlotRead(int32_t slot, const MicroDosEntry& e, const CatalogRecord& rec) override;
    void OnNextListed() override;
    int32_t CheckRemovable(int32_t slot, bool force) const override;
    uint32_t FirstDataBlockOnDisk() const override;
    uint32_t DiskSizeBlocks() const override;
    void SetCounters() override;
    bool ReadCatalogArea() override;
    // The family's catalog, kept where the mode word says: at block 0, at
    // block 10, or at both (block 10 holding the copy).
    bool EncodeCatalogArea(CatalogArea& area) override;
    void WriteDirLogHeader(CDirLog& log) const override;
    void WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const override;

private:
    static bool IsDirEntry(const MicroDosEntry& e);
    static bool IsLogicalDiskName(const MicroDosEntry& e);
    const MicroDosHeader& Block0() const;
    uint32_t DataStartRule() const;
    uint8_t AllocNordDirNumber();

    int32_t NordVersion = 0;
    uint32_t SourceBlock = 0;
    alignas(MicroDosHeader) std::array<uint8_t, HEADER_SIZE> Block0Header{};
};
