// ANDOS (and DX-DOS): a FAT12 volume with BK extensions.
//
// The whole disk has one flat root directory. Every file and directory is
// an entry of it; byte 21 of an entry is the number of the directory that
// holds it (0 = root), byte 20 is 0 for a file or the entry's own directory
// number (1..254). A directory has no clusters. A directory entry whose
// word 22 is 1..127 is a link, shown but never followed. The BK load
// address of a file is word 22. Names are BK 8-bit codes.
//
// Files are ascending FAT cluster chains; the FAT is written to both copies.
// A change that takes clusters writes the data, then the FAT copies, then
// the root directory; one that gives an entry up writes the root directory
// first. A write that fails part way may so leave clusters taken that no
// entry names, never an entry whose clusters are free or another file's.
#pragma once

#include <vector>

#include "imgos/BKFat12.h"

class CBKFloppyImage_ANDos : public CBKFloppyImage_Fat12 {
public:
    static constexpr uint32_t DATE_COLUMN_STRING_ID = 722;
    static constexpr uint8_t DIR_NUMBER_LIMIT = 255;
    static constexpr uint16_t LINK_MAX = 127;  // word 22 of a link directory: 1..127

    explicit CBKFloppyImage_ANDos(const ParseResult& image);
    ~CBKFloppyImage_ANDos() override;

    uint32_t ExtraColumnTitleId() override;
    std::u16string ExtraColumnText(const CatalogRecord& rec) override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;
    bool NextListed(CatalogRecord& out) override;
    bool UpdateEntry(CatalogRecord& rec) override;

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool StoreCatalog() override;
    bool DirectoryExists(CatalogRecord& rec) override;
    bool IsDirectoryNumber(int32_t dirNum) const override;

    // Root entry i (i < RootEntries).
    FatDirEntry RootEntry(uint32_t i) const;
    void SetRootEntry(uint32_t i, const FatDirEntry& e);
    // The entries before the end marker: the walk of every catalog pass.
    uint32_t UsedEntries() const;

    // A live entry of the current directory with the same 11 name bytes.
    // strict: also the same parent, and a directory only matches a
    // directory entry of the same number (so a file never matches a
    // directory). Index or -1.
    int32_t FindByName(const FatDirEntry& entry, bool strict) const;
    // A live directory entry of the current directory with these name bytes.
    int32_t FindDirByName(const FatDirEntry& entry) const;
    // A live entry of the current directory that a new entry of this name
    // would clash with, as adding refuses a file (only files clash with a
    // file) and MakeDirectory a directory (any entry clashes). Index or -1.
    int32_t FindNameHolder(const FatDirEntry& entry) const;
    // The entry of the current directory (deleted ones included) whose 32
    // bytes all equal entry, or -1.
    int32_t FindExact(const FatDirEntry& entry) const;
    // The first root entry that is deleted or the end marker, or -1.
    int32_t FindFreeSlot() const;

    void WriteDirLog() const;

private:
    // The working copy of FAT and root directory, for putting back after a
    // failed change.
    struct Snapshot {
        std::vector<uint8_t> Fat;
        std::vector<uint8_t> Root;
    };
    Snapshot TakeSnapshot() const;
    void RestoreSnapshot(const Snapshot& s);
    // Which goes first when a change is written: the FAT copies (a change
    // that takes clusters or adds an entry) or the root directory (one that
    // gives an entry up).
    enum class WriteOrder { FatFirst, RootFirst };
    // Writes a change in that order; on failure the previous state is put
    // back in memory and written again, the other way round, so the disk
    // keeps it where it can.
    bool StoreChange(const Snapshot& before, WriteOrder order);
    // StoreCatalog with the FAT copies and the root directory in that order.
    bool StoreVolume(WriteOrder order);
    bool WriteFats();
    bool WriteRoot();
    // Frees the chain from first; returns the clusters freed.
    uint32_t FreeChain(uint32_t first);
    // Writes the data into a fresh ascending chain; the first cluster in
    // first. On failure every FAT entry set here is 0 again.
    bool WriteChain(const uint8_t* data, uint32_t length, uint32_t& first);
    bool IsLiveChildOf(const FatDirEntry& e, int32_t dir) const;
    // Refuses (IMAGE_ERROR_BAD_NAME) name bytes that would read back as
    // another state of the entry: a first byte 0 ends the directory, 0xE5
    // (the BK code of "Е") marks a deleted entry. deleted: the entry's state.
    bool NameChangesMark(const FatDirEntry& e, bool deleted);
    // The last catalog read succeeded; else LastError becomes the code it
    // failed with.
    bool VolumeUsable();
    bool ReadCatalog();
    std::u16string DecodedName(const CatalogRecord& rec);

    std::vector<uint8_t> RootBuffer;  // RootSectors * BlockSize bytes
    int32_t VolumeError = IMAGE_ERROR_NOT_OPEN;  // why the last catalog read failed
};
