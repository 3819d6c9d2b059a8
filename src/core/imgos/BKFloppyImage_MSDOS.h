// MS-DOS: a plain FAT12 volume, read only.
//
// Every field has its standard meaning: a sub-directory is a cluster chain
// of 32-byte entries with its own "." and ".." entries, the first cluster
// is (word 20 << 16) | word 26, names are in the OEM code page (866 here),
// and there are no BK load addresses. A directory's number is its first
// cluster; the root is 0. The handler lists directories, enters them and
// reads file data; every operation that would write changes nothing.
#pragma once

#include <string>
#include <vector>

#include "imgos/BKFat12.h"

// OEM code page 866 for the bytes 0x80..0xFF (entry i is code 0x80 + i).
extern const char16_t Cp866Table[128];
// Converts bytes[0..maxCount) from code page 866, stopping before a 0 byte.
std::u16string OemToWide(const uint8_t* bytes, size_t maxCount);

class CBKFloppyImage_MSDOS : public CBKFloppyImage_Fat12 {
public:
    explicit CBKFloppyImage_MSDOS(const ParseResult& image);
    ~CBKFloppyImage_MSDOS() override;

    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    // Also: a ".." entry whose cluster names no directory of the volume
    // leads back to the directory the walk came from.
    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;
    // Listings walk the directory on the disk and leave Catalog alone; the
    // position of a listing is the ordinal of its next entry (on IterStack
    // while a nested listing runs).
    bool FirstListed(CatalogRecord& out) override;
    bool NextListed(CatalogRecord& out) override;
    bool UpdateEntry(CatalogRecord& rec) override;

protected:
    // Nothing: this handler never builds an entry.
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool StoreCatalog() override;
    bool DirectoryExists(CatalogRecord& rec) override;
    bool IsDirectoryNumber(int32_t dirNum) const override;

    // The walk over the current directory: the root sector by sector (at
    // most RootEntries entries), a sub-directory cluster by cluster along
    // its chain (at most the volume's cluster count). None at the end, or
    // when a read fails (IterFailed, LastError IMAGE_ERROR_READ).
    const FatDirEntry* FirstDirEntry();
    const FatDirEntry* NextDirEntry();

    // Ordinal of a live entry of the current directory with these 11 name
    // bytes (strict: a file must also have the same size), or -1.
    int32_t FindByName(const FatDirEntry& entry, bool strict);

private:
    // Makes a record of an entry as the list shows it; false for ".".
    bool MakeRecord(const FatDirEntry& e, CatalogRecord& rec);
    bool ReadIterBlock(uint32_t block, uint32_t bytes);
    bool Refuse();

    std::vector<uint8_t> IterBuffer;  // ClusterBytes
    uint32_t IterCluster = 0;         // cluster held in IterBuffer; 0 in the root
    uint32_t IterSector = 0;          // root sector held in IterBuffer
    uint32_t IterIndex = 0;           // next entry in IterBuffer
    uint32_t IterTaken = 0;           // entries handed out by this walk
    uint32_t IterClusters = 0;        // clusters read by this walk
    bool IterDone = true;
    bool IterFailed = false;
    FatDirEntry IterEntry;
};
