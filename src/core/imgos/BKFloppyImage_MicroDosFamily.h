// The catalog shared by MicroDOS, MKDOS, NORD and AODOS.
//
// Block 0 starts with a 320-byte header, followed by 24-byte entries. File
// data lies contiguously in catalog order from the first data block; a
// deleted entry stays in place as a hole that a later file may take over or
// that the squeeze reclaims. The entry after the last counted one is the end
// entry: its Start is the first block after all data, its BlockCount the free
// blocks behind it.
//
// CBKFloppyImage_MicroDosFamily is the one implementation of that catalog:
// reading it, encoding and decoding file entries, lookups, placing a new
// file, deleting, the squeeze, the data transfers and the dump. The members
// of the family differ only in the hooks below (what is deleted, what is
// counted, where the catalog ends, the marks of a hole, the counters, how
// strict a lookup is, the dump's lines) and in the layout table they pass to
// the constructor.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

static_assert(std::endian::native == std::endian::little,
              "the on-disk structures are read in place as little-endian words");

class CDirLog;

// Header of the family catalog (bytes 0-319 of block 0). Bytes not named
// here are written back as they were read.
struct __attribute__((may_alias)) MicroDosHeader {
    uint16_t BootWord;          // 0: octal 240 on a system disk
    uint16_t Word2;             // 2
    uint8_t Label[8];           // 4-11: AODOS and NORD labels; byte 10 NORD version
    uint8_t Reserved12[10];     // 12-21
    uint16_t NordWord22;        // 22: NORD: disk size from the image size
    uint16_t FileCount;         // 24: live entries
    uint16_t UsedBlocks;        // 26: blocks of the live files (MicroDOS, MKDOS)
    uint8_t Reserved28[6];      // 28-33
    uint16_t NordDiskType;      // 34
    uint16_t NordCatalogMode;   // 36
    uint8_t Reserved38[122];    // 38-159
    uint8_t NordSignature[9];   // 160-168
    uint8_t Reserved169[87];    // 169-255
    uint16_t FamilyMark;        // 256: octal 123456
    uint16_t MkdosMark;         // 258: octal 51414
    uint8_t Reserved260[50];    // 260-309
    uint16_t DiskBlocks;        // 310: disk size in blocks, catalog included
    uint16_t DataStartBlock;    // 312: first data block (MKDOS, NORD, AODOS)
    uint8_t Reserved314[6];     // 314-319
};
static_assert(sizeof(MicroDosHeader) == 320);
static_assert(offsetof(MicroDosHeader, FileCount) == 24);
static_assert(offsetof(MicroDosHeader, NordSignature) == 160);
static_assert(offsetof(MicroDosHeader, FamilyMark) == 256);
static_assert(offsetof(MicroDosHeader, DiskBlocks) == 310);

// One 24-byte catalog entry; entry i lies at byte 320 + 24 i.
struct __attribute__((may_alias)) MicroDosEntry {
    static constexpr size_t NAME_SIZE = 14;

    uint8_t Status;              // 0: state, each file system's own values
    uint8_t Dir;                 // 1: MicroDOS: bit 7 deleted; others: directory
    uint8_t FileName[NAME_SIZE]; // 2-15: BK codes, space padded
    uint16_t Start;              // 16: first block of the data
    uint16_t BlockCount;         // 18: length in blocks
    uint16_t Address;            // 20: BK load address
    uint16_t LengthLow;          // 22: low 16 bits of the length in bytes
};
static_assert(sizeof(MicroDosEntry) == 24);
static_assert(offsetof(MicroDosEntry, Start) == 16);
static_assert(offsetof(MicroDosEntry, LengthLow) == 22);

// The fixed figures in which the family members differ.
struct MicroDosFamilyLayout {
    uint32_t CatalogBlocks;       // blocks of the catalog area from block 0
    int32_t MaxEntries;           // entry slots the catalog operations use
    // The end entry takes a new file only while EntryCount + 1 < MaxEntries
    // (the catalogs whose end entry needs a slot of its own); otherwise
    // while EntryCount < MaxEntries.
    bool EndEntryNeedsSpareSlot;
    bool KeepsUsedBlocks;         // UsedBlocks follows adds and removals
    uint8_t HoleStatus;           // marks of the "<HOLE>" entry of a split
    uint8_t HoleDir;
};

class CBKFloppyImage_MicroDosFamily : public CBKFloppyImage_Prototype {
public:
    static constexpr size_t HEADER_SIZE = 320;
    static constexpr size_t ENTRY_SIZE = sizeof(MicroDosEntry);

    CBKFloppyImage_MicroDosFamily(const ParseResult& image, const MicroDosFamilyLayout& layout);
    ~CBKFloppyImage_MicroDosFamily() override;

    // Length in bytes of an entry: BlockCount * 512 with its low 16 bits
    // cleared, plus LengthLow (so lengths above 64 KB survive).
    static uint32_t EntryLength(const MicroDosEntry& e);

    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    // MakeDirectory; when it finds the catalog full, needSqueeze tells
    // whether a squeeze frees a slot for the new entry (the end entry's
    // next slot). With needSqueeze set on entry the squeeze runs first.
    bool AddDirectory(CatalogRecord& rec, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool NextListed(CatalogRecord& out) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // Index of the end entry: the number of slots before it. When every
    // slot is in use it is the number of slots read and there is no end entry.
    int32_t GetEntryCount() const { return EntryCount; }
    int32_t GetMaxEntries() const { return Layout.MaxEntries; }
    // The catalog as it stands in memory (header and slots).
    const MicroDosHeader& Header() const;
    const MicroDosEntry& Slot(int32_t i) const;

    // First live slot below EntryCount whose name matches entry's, or -1.
    int32_t FindByName(const MicroDosEntry& entry, bool strict) const;
    // First slot below EntryCount equal to entry (all 24 bytes), or -1.
    int32_t FindExact(const MicroDosEntry& entry) const;
    // Compaction: live files move down over the holes, holes merge and end
    // up as the end entry. Entries over bad blocks never move.
    bool Squeeze();
    // Writes "dirlog.txt": a header line and one line per slot below EntryCount.
    void WriteDirLog();

protected:
    // ---- Hooks of the family members ------------------------------------------
    // A hole: a deleted file (or "<HOLE>") whose blocks are free.
    virtual bool IsDeleted(const MicroDosEntry& e) const = 0;
    // Counts toward FileCount. Default: not deleted.
    virtual bool IsCounted(const MicroDosEntry& e) const;
    // Covers bad blocks: never moved by the squeeze, never taken as a hole.
    virtual bool IsBad(const MicroDosEntry& e) const;
    // Ends the catalog wherever it stands (NORD, AODOS). Default: never.
    virtual bool IsEndOfCatalog(const MicroDosEntry& e) const;
    // The slot, at or past the end entry, holds an entry that the catalog
    // keeps there (some disks keep entries past the end mark): no placement
    // overwrites the slot or the entry's blocks. Default: no.
    virtual bool HoldsKeptEntry(int32_t slot) const;
    // HoldsKeptEntry may be true for some slot: without it, the slots past
    // the end entry need no look. Default: no.
    virtual bool MayKeepEntriesPastEnd() const;
    // The catalog read stops after FileCount counted entries. Default: yes.
    virtual bool WalkStopsAtFileCount() const;
    // Its blocks count in UsedBlocks (the members that keep it). Default:
    // not deleted.
    virtual bool UsesBlocks(const MicroDosEntry& e) const;
    // Marks a removed file. Default: Status and Dir octal 377.
    virtual void MarkDeleted(MicroDosEntry& e) const;
    // Status of a fresh file entry. Default: 0.
    virtual uint8_t FreshStatus(const CatalogRecord& rec) const;
    // Lookups. Default FindByName test: counted and the 14 name bytes
    // equal (strict not used); FindExact: all 24 bytes equal.
    virtual bool NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const;
    virtual bool ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const;
    // LoadCatalog lists the record. Default: ParentDir is CurrentDir.
    virtual bool ListsRecord(const CatalogRecord& rec) const;
    // NextListed delivers the slot. Default: Dir is CurrentDir.
    virtual bool ListsSlot(const MicroDosEntry& e) const;
    // Called for every slot the catalog read decodes (directory numbers).
    virtual void OnSlotRead(int32_t slot, const MicroDosEntry& e, const CatalogRecord& rec);
    // Called at the start of every NextListed. Default: nothing.
    virtual void OnNextListed();
    // Called before each slot the squeeze examines. Default: nothing.
    virtual void OnSqueezeStep();
    // Refuses a removal (IMAGE_ERROR_PROTECTED and the like). Default: OK.
    virtual int32_t CheckRemovable(int32_t slot, bool force) const;
    // First data block and disk size in blocks as the format reads them.
    virtual uint32_t FirstDataBlockOnDisk() const;
    virtual uint32_t DiskSizeBlocks() const;
    // Sets the CatalogState counters after a catalog read. Default:
    // capacity MaxEntries, total = disk size - first data block, the free
    // entries and blocks by CountFreeRoom.
    virtual void SetCounters();
    // The squeeze turns the last hole (at slot) into the end entry.
    // Default: its fields cleared, Start and BlockCount kept (a hole without
    // blocks gets the Start after the data before it).
    virtual void FinishLastHole(int32_t slot);
    // Runs whenever the catalog is stored, before it is encoded. Default: nothing.
    virtual void BeforeStore();
    // Reads the catalog. Default: CatalogBytes at block 0.
    virtual bool ReadCatalogArea();
    // The catalog area as stored: CatalogBuffer at block 0, after
    // BeforeStore; its first block holds the counts.
    bool EncodeCatalogArea(CatalogArea& area) override;
    // The dump's lines. Default: the MicroDOS lines.
    virtual void WriteDirLogHeader(CDirLog& log) const;
    virtual void WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const;

    // ---- Operations the members share -----------------------------------------
    bool StoreCatalog() override;
    // A file record: builds a fresh entry, or (updateOnly) rewrites name and
    // load address; a name equal to the one stored keeps its stored bytes.
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    // Name, lengths and places of a file entry (no attributes).
    void DecodeFileEntry(CatalogRecord& rec) const;
    // The name bytes of a file entry as they list (stem trimmed, extension).
    std::u16string DecodeFileName(const uint8_t* nameBytes) const;
    // 14 name bytes from a record name: extension cropped to 4, stem to the rest.
    static void EncodeFileName(const std::u16string& name, uint8_t* nameBytes);
    // Refuses (IMAGE_ERROR_BAD_NAME) name bytes that would begin with octal
    // 177 where the entry before (none for a new one) did not: the mark of
    // a directory in MKDOS and NORD, which detection also counts as such on
    // every disk of the family.
    bool NameBecomesMark(const MicroDosEntry& e, const MicroDosEntry* before = nullptr);
    // Marks slot deleted and writes the catalog (counters follow).
    bool RemoveSlot(int32_t slot);
    // Blocks the placement may use: the disk size, and inside a logical disk
    // no more than the disk's medium holds.
    uint32_t PlacementLimit() const;
    // First block after every slot before upTo that has blocks (at least the
    // first data block).
    uint32_t EndOfData(int32_t upTo) const;
    // Makes slot an end entry: fields cleared, Start = EndOfData(slot),
    // BlockCount = the free run from there (0 past the limit).
    void MakeEndEntry(int32_t slot);
    // End of the free run that begins at block start: PlacementLimit(), or
    // the first block of an entry kept in a slot from fromSlot on.
    uint32_t FreeRunEnd(uint32_t start, int32_t fromSlot) const;
    // The end entry may take a new entry: neither it nor the slot after it
    // (the next end entry) holds a kept entry.
    bool EndEntryMayGrow() const;
    // Sets CatalogFree and FreeBlocks to what adds can still use, possibly
    // after a squeeze: the entries they can make, and the blocks of the
    // holes and of the free run behind the end entry. Blocks before the
    // first data block, and those of entries kept past the end and behind
    // them, are not free.
    void CountFreeRoom();

    // ---- Helpers of the members with directories (MKDOS, NORD, AODOS) ---------
    // The dump lines with Status and Dir in decimal.
    static void WriteDecimalDirLogHeader(CDirLog& log);
    static void WriteDecimalDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e);
    // A directory record: builds a fresh entry (Status = rec.DirNum, Dir =
    // CurrentDir), or (updateOnly) rewrites the name bytes when the name
    // changed; a record holding its entry already is left alone. marked:
    // octal 177 in the first name byte and 13 name bytes after it; else the
    // 14 name bytes.
    void EncodeDirectoryEntry(CatalogRecord& rec, bool updateOnly, bool marked);
    // Fills rec from a marked directory entry (octal 177, 13 name bytes):
    // name, own and parent number, place; Address 1..127 makes it a link.
    // Returns its attributes (ATTR_DIR, ATTR_LINK); rec.Attr is the caller's.
    uint32_t DecodeMarkedDirectory(CatalogRecord& rec, const MicroDosEntry& e) const;
    // A bad-block entry without a name lists as BAD: the name goes into
    // rec's copy of the entry only.
    static void NameUnnamedBadEntry(CatalogRecord& rec);
    // A logical-disk record (its own handler lists it): LastError OK, true.
    bool PassesAsLogicalDisk(const CatalogRecord& rec);
    // FindByName's slot for a directory record (rec encoded first); -1 when
    // rec is no directory or the name is not found.
    int32_t FindDirectorySlot(CatalogRecord& rec);
    // The checks before a new directory (read-only, not a directory record,
    // a name the BK set lacks) and its entry: rec's name, Dir = CurrentDir
    // (also rec.ParentDir). False with LastError when refused. A full
    // catalog is not judged here: a directory that exists is found first.
    bool PrepareDirectoryEntry(CatalogRecord& rec, MicroDosEntry& entry);
    // CatalogFree leaves room for a new entry; else IMAGE_ERROR_CATALOG_FULL.
    bool CatalogHasFreeEntry();
    // Writes entry as directory number at place (at the end: with a fresh
    // end entry after it, EntryCount grown), counts it when IsCounted and
    // stores the catalog; rec then describes the new entry. On a failed
    // store the catalog and the number are put back.
    bool StoreNewDirectory(CatalogRecord& rec, MicroDosEntry entry, int32_t place, bool atEnd,
                           uint8_t number);
    // The checks before a directory removal: true when the removal goes on
    // (rec encoded); otherwise result is what RemoveSubdir returns (true
    // for a record removed already, false with LastError when refused).
    bool SubdirRemovalGoesOn(CatalogRecord& rec, bool& result);
    // No live slot below EntryCount lies in directory dirNum (Dir & dirMask);
    // stopsAtEnd: only the slots before the first end of the catalog count.
    // False with IMAGE_ERROR_DIR_NOT_EMPTY otherwise.
    bool DirectoryIsEmpty(int32_t dirNum, uint8_t dirMask, bool stopsAtEnd);
    // Removes the slot holding exactly rec's entry (IMAGE_ERROR_FILE_NOT_FOUND
    // when there is none).
    bool RemoveDirectoryEntry(const CatalogRecord& rec);

    MicroDosHeader& MutableHeader();
    MicroDosEntry& MutableSlot(int32_t i);
    // Slots that the buffer holds (200 for 10 blocks, 413 for 20).
    int32_t SlotCapacity() const { return SlotsInBuffer; }
    static MicroDosEntry EntryFromRaw(const CatalogRecord& rec);
    static void EntryToRaw(const MicroDosEntry& e, CatalogRecord& rec);

    // Catalog buffer and entry count, as saved before a change and put back
    // when the change fails.
    struct Snapshot {
        std::vector<uint8_t> Buffer;
        int32_t EntryCount = 0;
    };
    Snapshot TakeSnapshot() const;
    void RestoreSnapshot(const Snapshot& s);
    // Stores the catalog after a change (the blocks that changed); when that
    // fails, the catalog from before (the snapshot) is put back in memory,
    // as the store has put it back on the disk. The store's error is kept.
    bool StoreChange(const Snapshot& before);
    // The change from before changes the file count, and its counts go
    // first, in one transfer with the entries: where the old entries under
    // the new counts read back as the catalog before, but for the entries
    // the change alters (an end entry stops the read; the last entry is the
    // one deleted), or where the count grows and the new entries under the
    // old counts would not (a file put into a hole).
    bool CountsGoFirst(const Snapshot& before) const;
    // The slots a catalog read of entries under fileCount lists: it stops
    // after fileCount counted ones (where the walk does) or at an end entry.
    int32_t ListedSlots(const MicroDosEntry* entries, int32_t fileCount) const;
    bool StoringCountsFirst = false;  // for the store under way

    const MicroDosFamilyLayout Layout;
    std::vector<uint8_t> CatalogBuffer;  // CatalogBytes bytes
    uint32_t CatalogBytes = 0;
    MicroDosEntry* Entries = nullptr;   // view at byte 320 of CatalogBuffer
    int32_t EntryCount = 0;

private:
    // The free room as the slots below EntryCount hold it, and as a squeeze
    // leaves it: the squeeze gathers the holes behind the last bad area into
    // the run behind the end entry, and those in front of a bad area into
    // one hole before it.
    struct FreeRoomSurvey {
        int32_t Occupied = 0;            // slots that are no holes
        int32_t Holes = 0;               // holes a file can take
        uint32_t HoleBlocks = 0;
        int32_t StayingHoles = 0;        // hole slots the squeeze leaves before bad areas
        int32_t StayingHolesWithBlocks = 0;
        uint32_t LargestStayingHole = 0;
        uint32_t LastHoleBlocks = 0;     // hole blocks behind the last bad area
        uint32_t EndRun = 0;             // free blocks behind the end entry
        // Slots in use after a squeeze.
        int32_t SlotsAfterSqueeze() const { return Occupied + StayingHoles; }
    };
    FreeRoomSurvey SurveyFreeRoom() const;
    // New entries that the end entry can take while it stands at slot.
    int32_t EndEntrySlots(int32_t slot) const;
    // A hole split may add a slot while the catalog uses slotsUsed slots.
    bool SplitFits(int32_t slotsUsed) const;
    // First slot from EntryCount on that holds a kept entry (SlotsInBuffer
    // when none does).
    int32_t FirstKeptSlot() const;
    // An add of blocks that found no place: IMAGE_ERROR_OK when a squeeze
    // makes the room, else the code to refuse it with at once
    // (IMAGE_ERROR_CATALOG_FULL when only a slot is missing).
    int32_t RefusalWithoutSqueeze(uint32_t blocks) const;
    // After a squeeze the end entry could take a new entry without blocks.
    bool SqueezeFreesEndSlot() const;
    // The squeeze an add asks for (needSqueeze set) runs, and the free room
    // is counted as it leaves it. False, needSqueeze cleared, when it fails;
    // true without a squeeze when none is asked for.
    bool SqueezeIfAsked(bool& needSqueeze);
    int32_t FindHole(uint32_t blocks) const;
    bool EndEntryTakes(uint32_t blocks) const;
    // No place for the new entry: the refusal, or squeezeCode with
    // needSqueeze set when a squeeze may make the room. False.
    bool RefuseUnplaced(uint32_t blocks, int32_t squeezeCode, bool& needSqueeze);
    bool WriteFileData(uint32_t start, const uint8_t* data, uint32_t length, uint32_t blocks);
    void RemoveSlotAt(int32_t slot);
    bool SqueezeMove(int32_t holeSlot, int32_t& error);
    bool PlacementAllowed(uint32_t start, uint32_t blocks) const;

    int32_t SlotsInBuffer = 0;
};
