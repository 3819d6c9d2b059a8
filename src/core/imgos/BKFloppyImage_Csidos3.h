// CSIDOS3: one flat catalog of 20-byte entries in blocks 2-9, directories
// as numbered catalog entries, free space described by entries of its own.
//
// Each catalog block holds a 12-byte header and 25 entries. Block 2's
// header carries the disk size and the format's marks; it is written back
// as it was read. Blocks 3-9 get their own number as word 0. Data starts at
// block 10; every file is one contiguous run of blocks.
//
// Status byte of an entry: 0 ends the catalog; 1..200 a live file or
// directory in directory status - 1; octal 311 a bad-block area; octal 312
// "NONE" (a removed directory's slot); octal 376 "HOLE" (a free area);
// octal 377 a deleted file (its blocks are free and may be reused).
//
// A file's byte 13 is its page byte: bits 0-2 the page code of window 1,
// bit 3 BK-0011M, bits 4-6 the page code of window 0, bit 7 the length
// word counts blocks. The page byte travels with an extracted file as a
// suffix of its host name ("#7!5", "#1-1") and comes back from that suffix
// when the file is added.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

static_assert(std::endian::native == std::endian::little,
              "the on-disk structures are read in place as little-endian words");

// One 20-byte catalog entry.
struct Csidos3Entry {
    static constexpr size_t NAME_SIZE = 8;
    static constexpr size_t EXT_SIZE = 3;
    static constexpr size_t FULL_NAME_SIZE = NAME_SIZE + EXT_SIZE;

    uint8_t Status;              // 0
    uint8_t Flags;               // 1: bit 7 protected
    uint8_t Name[NAME_SIZE];     // 2-9: BK codes, space padded
    uint8_t Ext[EXT_SIZE];       // 10-12: spaces for a file without one; zero for a directory
    uint8_t Byte13;              // 13: file: page byte; directory: number + 1
    uint16_t Start;              // 14: first block (directory: 0)
    uint16_t Load;               // 16: load address (directory: 0, or 1..127 for a link)
    uint16_t Length;             // 18: bytes, or blocks when bit 7 of Byte13 is set
};
static_assert(sizeof(Csidos3Entry) == 20);
static_assert(offsetof(Csidos3Entry, Byte13) == 13);
static_assert(offsetof(Csidos3Entry, Start) == 14);
static_assert(offsetof(Csidos3Entry, Length) == 18);

class CBKFloppyImage_Csidos3 : public CBKFloppyImage_Prototype {
public:
    static constexpr size_t ENTRY_SIZE = sizeof(Csidos3Entry);
    static constexpr size_t BLOCK_HEADER_SIZE = 12;
    static constexpr size_t ENTRIES_PER_BLOCK = 25;
    static constexpr uint32_t FIRST_CATALOG_BLOCK = 2;
    static constexpr uint32_t CATALOG_BLOCKS = 8;
    static constexpr uint32_t FIRST_DATA_BLOCK = 10;
    static constexpr size_t MAX_ENTRIES = ENTRIES_PER_BLOCK * CATALOG_BLOCKS;  // 200

    static constexpr uint8_t STATUS_END = 0;
    static constexpr uint8_t STATUS_MAX_LIVE = 200;
    static constexpr uint8_t STATUS_BAD = 0311;
    static constexpr uint8_t STATUS_NONE = 0312;
    static constexpr uint8_t STATUS_HOLE = 0376;
    static constexpr uint8_t STATUS_DELETED = 0377;

    static constexpr uint8_t PAGE_LENGTH_IN_BLOCKS = 0x80;
    static constexpr uint8_t PAGE_BK11 = 0x08;
    // Page byte of a file added without a page suffix: BK-0011M, pages 7 and 5.
    static constexpr uint8_t DEFAULT_PAGE_BYTE = 0x59;

    // Page code (3 bits) -> page number, and back.
    static const std::array<uint8_t, 8> PageCodeTable;
    static const std::array<uint8_t, 8> PageToCodeTable;

    explicit CBKFloppyImage_Csidos3(const ParseResult& image);
    ~CBKFloppyImage_Csidos3() override;

    uint32_t ExtraColumnTitleId() override;
    std::u16string ExtraColumnText(const CatalogRecord& rec) override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    void DecorateExportName(const CatalogRecord& rec, std::u16string& hostName) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    // Refuses to go down into the root, the current directory or one that
    // is already on the way down (a damaged catalog must not loop).
    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;
    bool NextListed(CatalogRecord& out) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // ---- The format's rules, also used by the tests ----------------------------
    // Length of an entry in bytes (the length word, times BlockSize when it
    // counts blocks).
    uint32_t EntryLengthBytes(const Csidos3Entry& e) const;
    // Stores a length: below 65536 as bytes, else as blocks with bit 7 of
    // byte 13 set.
    void SetEntryLength(Csidos3Entry& e, uint32_t length) const;
    // Blocks an entry covers on the disk.
    uint32_t EntryBlocks(const Csidos3Entry& e) const;
    // 1: a file of length bytes is smaller than the entry, 0: equal,
    // -1: larger (does not fit). Compared in blocks when the entry counts
    // blocks, else in bytes.
    int EntryFits(const Csidos3Entry& e, uint32_t length) const;
    static bool IsDirectoryEntry(const Csidos3Entry& e);
    // The page suffix of a host name: "#" + window-0 page + "!" or "-" +
    // window-1 page.
    static std::u16string PageSuffix(uint8_t pageByte);
    // Takes a page suffix off the extension of name (when there is one) and
    // returns the page byte it gives (DEFAULT_PAGE_BYTE without a suffix).
    static uint8_t TakePageSuffix(std::u16string& name);

    // ---- In-memory catalog ---------------------------------------------------------
    const std::deque<Csidos3Entry>& Entries() const { return EntryQueue; }
    uint16_t DiskSizeBlocks() const;
    // Compaction: files move down into the free areas before them, free
    // areas merge and end up as one HOLE behind the last file. Bad areas
    // never move. A catalog whose files do not lie in its own order is
    // compacted in the order of the disk: the entries keep their places in
    // the catalog and a HOLE describes each free area that is left. Nothing
    // moves when files overlap, lie below the data area or past the medium.
    bool Squeeze();
    // "dirlog.txt": a header line and one line per queue entry.
    void WriteDirLog();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool StoreCatalog() override;
    bool DirectoryExists(CatalogRecord& rec) override;

    bool ReadCatalogBlocks();
    // Writes the catalog blocks up to the one that holds its end, in one transfer.
    bool WriteCatalogBlocks();
    // Those blocks as bytes, from block 2 on.
    bool EncodeCatalogArea(CatalogArea& area) override;
    // Stores a change of the queue (before: the queue as it was); on a
    // failure the queue goes back to before, in memory and on the disk.
    bool StoreChange(const std::deque<Csidos3Entry>& before);
    // First live entry of the current directory with the same 11 name
    // bytes (strict: a directory entry also with the same byte 13), or -1.
    int32_t FindByName(const Csidos3Entry& entry, bool strict) const;
    // First entry listed in the current directory equal to entry in all 20
    // bytes, or -1.
    int32_t FindExact(const Csidos3Entry& entry) const;

    static Csidos3Entry EntryFromRaw(const CatalogRecord& rec);
    static void EntryToRaw(const Csidos3Entry& e, CatalogRecord& rec);

    std::array<uint8_t, BLOCK_HEADER_SIZE> CatalogHeader{};
    std::deque<Csidos3Entry> EntryQueue;

private:
    // The live entry is in directory dir.
    static bool InDirectory(const Csidos3Entry& e, int32_t dir);
    // A live entry of a parent number from 192 on: the root lists it too.
    static bool ShownInRoot(const Csidos3Entry& e);
    static bool IsFree(const Csidos3Entry& e);
    // Blocks the data area may use: no block at or past the end of the medium.
    uint32_t PlacementLimit() const;
    // The name as a file entry decodes it (stem, "." and extension).
    std::u16string DecodeName(const Csidos3Entry& e, bool directory) const;
    void EncodeName(const std::u16string& name, bool directory, Csidos3Entry& e) const;
    // Index of the free entry AddFile takes for length bytes, or -1.
    int32_t ChooseFreeEntry(uint32_t length) const;
    // Entries with blocks lie in ascending order from the first data block,
    // files and bad areas within the medium. runningEnd: the block after
    // the last of them; usedBlocks: the blocks of files and bad areas.
    bool CatalogOrderSound(uint32_t& runningEnd, uint32_t& usedBlocks) const;
    bool SqueezeWalk(int32_t& error);
    bool SqueezeMove(size_t freeIndex, int32_t& error);
    void AppendTrailingHole(uint32_t runningEnd, uint32_t usedBlocks);
    // Moves a file's blocks down to block to, inside the data area.
    bool MoveData(uint32_t from, uint32_t to, uint32_t blocks, int32_t& error);
    Csidos3Entry MakeHole(uint32_t start, uint32_t lengthBytes) const;
    // Files, bad areas and entries of other statuses that cover blocks.
    bool HoldsData(const Csidos3Entry& e) const;
    // Queue indexes of the entries that hold data, by their first block.
    std::vector<size_t> DataInDiskOrder() const;
    // Those areas lie apart, from the first data block on, within the medium.
    bool DataLayoutSound(const std::vector<size_t>& order) const;
    // Free entries and NONE slots go; a HOLE in front of the entry that
    // follows each free area on the disk, and one at the end for the free
    // area behind the last file, describe the free space.
    void DescribeFreeSpace();
    bool SqueezeInDiskOrder();
    // Changing operations need a catalog that was read whole.
    bool CatalogReady();

    bool CatalogValid = false;
};
