// Base class of every file-system handler.
//
// A handler stands for one open file system: a whole image, or a logical
// disk inside an image, reached through its own medium. The facade creates
// one handler per open file system from a detection result and drives it
// through the virtual operations below (in this fixed order) and through
// the non-virtual members.
//
// Every operation that returns bool reports failure with false and leaves an
// IMAGE_ERROR_NUMBER code in LastError (read it with GetErrorCode()).
//
// Block I/O: the medium is addressed in 512-byte sectors, the handler in
// blocks of BlockSize bytes placed at ImageInfo.BaseOffset. Transfers move
// whole sectors, so every buffer handed to ReadSeq/WriteSeq/SeekAndRead/
// SeekAndWrite/LoadFileData/AddFile holds RoundUpToSector(byteCount) bytes.
// A transfer whose byte range would pass 4 GiB, or (inside a logical disk:
// BaseOffset != 0, or SetLogicalDisk called) would leave [BaseOffset,
// BaseOffset + ImageSize), fails with IMAGE_ERROR_READ / IMAGE_ERROR_WRITE
// and moves nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BKImageMedium.h"
#include "BKRecords.h"

// Catalog and directory state of a handler.
struct CatalogState {
    // Records of the current directory only: the ".." record first, then
    // the records whose ParentDir equals CurrentDir.
    std::vector<CatalogRecord> Catalog;
    // CurrentDir values saved by ChangeDirectory on the way down, innermost last.
    std::vector<int32_t> DirStack;
    int32_t CurrentDir = 0;        // directory being listed; 0 = root
    bool HasDirs = false;          // the file system has directories
    bool OwnParentLinks = false;   // sub-directories hold their own ".." on disk
    uint8_t DirNumberLimit = 255;  // AllocDirNumber hands out 1 .. limit-1
    std::array<bool, 256> DirNumberUsed{};
    int32_t CatalogCapacity = 0;   // catalog entries in total
    int32_t TotalBlocks = 0;       // data blocks in total (clusters for FAT)
    int32_t CatalogFree = 0;       // free catalog entries
    int32_t FreeBlocks = 0;        // free data blocks (clusters for FAT)
    int32_t FirstDataBlock = 0;    // first data block, where a format has one

    void Reset() { *this = CatalogState(); }
};

class CBKFloppyImage_Prototype {
public:
    static constexpr uint32_t SECTOR_SIZE = 512;
    static constexpr size_t DATA_BUFFER_SIZE = 65536;

    explicit CBKFloppyImage_Prototype(const ParseResult& image);
    CBKFloppyImage_Prototype(const CBKFloppyImage_Prototype&) = delete;
    CBKFloppyImage_Prototype& operator=(const CBKFloppyImage_Prototype&) = delete;

    // ---- Virtual operations, in slot order -------------------------------
protected:
    // 1. Make rec.Raw hold rec's on-disk entry. RawSize 0 and !updateOnly:
    //    build a fresh entry; updateOnly: rewrite name and load address only;
    //    RawSize set and !updateOnly: nothing. Base: nothing.
    virtual void EncodeEntry(CatalogRecord& rec, bool updateOnly);
    // 2. Fill rec's fields from rec.Raw. Base: nothing.
    virtual void DecodeEntry(CatalogRecord& rec);
    // 3. Set HasDirs, DirNumberLimit, OwnParentLinks. Runs inside OpenImage
    //    after the state reset, before the medium is opened. Base: nothing.
    virtual void ConfigureDirectories();

public:
    // 4. Closes the medium.
    virtual ~CBKFloppyImage_Prototype();
    // 5. String-table id of the format's extra list column; 0 = none.
    virtual uint32_t ExtraColumnTitleId();
    // 6. That column's text for one record. Base: empty.
    virtual std::u16string ExtraColumnText(const CatalogRecord& rec);
    // 7. Free/total space line shown under the list (string 730 in the base).
    virtual std::u16string SpaceSummary();
    // 8. Bytes free for new file data. Base: FreeBlocks * BlockSize (signed).
    virtual int64_t FreeSpaceBytes();
    // 9. Re-read the catalog of the current directory into Catalog.
    //    Base: resets counters to -1, clears directory numbers, adds "..";
    //    IMAGE_ERROR_NOT_OPEN when the medium is closed. Overrides call it first.
    virtual bool LoadCatalog();

protected:
    // 10. Write the in-memory catalog back. Base: IMAGE_ERROR_NOT_OPEN check only.
    virtual bool StoreCatalog();

public:
    // 11. Read a file's data into buffer (RoundUpToSector(rec.Length) bytes).
    //     Base: false, LastError unchanged.
    virtual bool LoadFileData(CatalogRecord& rec, uint8_t* buffer);
    // 12. May append to the host name a record is extracted under. Base: nothing.
    virtual void DecorateExportName(const CatalogRecord& rec, std::u16string& hostName);
    // 13. Create an entry for rec and write rec.Length bytes of data (a buffer
    //     of RoundUpToSector(rec.Length) bytes, zero after Length).
    //     needSqueeze in: compact first; out: compaction could make the room.
    //     Base: needSqueeze = false, false, LastError unchanged.
    virtual bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze);
    // 14. Delete the file whose entry equals rec.Raw. Base: false, LastError unchanged.
    virtual bool RemoveFile(CatalogRecord& rec, bool force);
    // 15. Go into a directory (KIND_DIR) or up (KIND_UP); never reloads Catalog.
    //     ".." at the root makes CurrentDir -1: the request to leave.
    virtual bool ChangeDirectory(CatalogRecord& rec);

protected:
    // 16. Does the current directory hold a directory entry of rec's name?
    //     Base: IMAGE_ERROR_NO_DIRS, false.
    virtual bool DirectoryExists(CatalogRecord& rec);

public:
    // 17. Create a directory; an existing one gives IMAGE_ERROR_DIR_EXISTS with
    //     its number in rec.DirNum. Base: IMAGE_ERROR_NO_DIRS, false.
    virtual bool MakeDirectory(CatalogRecord& rec);
    // 18. Delete an empty directory. Base: IMAGE_ERROR_NO_DIRS, false.
    virtual bool RemoveSubdir(CatalogRecord& rec);
    // 19. Start a listing of the current directory; listings nest (IterStack).
    virtual bool FirstListed(CatalogRecord& out);
    // 20. Next record of the current directory as a copy; false at the end,
    //     which restores the enclosing listing's position.
    virtual bool NextListed(CatalogRecord& out);
    // 21. Write a changed Name or LoadAddr back (entry found by rec.Raw).
    //     Base: false, LastError unchanged.
    virtual bool UpdateEntry(CatalogRecord& rec);

    // ---- Beyond the 21 operations ----------------------------------------
    // A new directory as MakeDirectory makes it (an existing one answered
    // the same way), with AddFile's squeeze protocol: needSqueeze in:
    // compact first; out: compaction could make the catalog entry that is
    // missing. Base: needSqueeze = false, then MakeDirectory.
    virtual bool AddDirectory(CatalogRecord& rec, bool& needSqueeze);

    // ---- Opening and closing ----------------------------------------------
    // Close, reset the catalog state, configure directories, then open the
    // medium for writing, else for reading only (ReadOnly = true), else
    // IMAGE_ERROR_OPEN_FAILED and false.
    bool OpenImage();
    void CloseImage();
    // Before OpenImage: this handler is a logical disk of an outer image.
    // Its transfers are held to its own extent at any offset, block 0 of
    // the outer image included, and readOnly (a disk listed as deleted,
    // whose blocks the outer disk counts as free) opens the medium for
    // reading only.
    void SetLogicalDisk(bool readOnly);

    // ---- Arithmetic ---------------------------------------------------------
    // n rounded up to a multiple of 512; 0 gives 0.
    static uint64_t RoundUpToSector(uint64_t n);
    // Number of 512-byte sectors that hold n bytes.
    static uint32_t SectorsForLength(uint64_t n);
    // length rounded up to a multiple of BlockSize; 0 gives 0.
    int32_t RoundToBlock(int32_t length) const;
    int32_t BlocksForLength(int32_t length) const;

    // ---- Accessors ----------------------------------------------------------
    std::vector<CatalogRecord>& GetCatalog() { return State.Catalog; }
    const std::vector<CatalogRecord>& GetCatalog() const { return State.Catalog; }
    uint32_t GetCapabilities() const;
    int32_t GetErrorCode() const { return LastError; }
    uint32_t GetBaseOffset() const { return ImageInfo.BaseOffset; }
    uint32_t GetImageSize() const { return ImageInfo.ImageSize; }
    int32_t GetOSType() const { return ImageInfo.OSType; }
    bool IsReadOnly() const { return ReadOnly; }
    int32_t GetCurrentDir() const { return State.CurrentDir; }
    // The directories left on the way down to the current one, innermost last.
    const std::vector<int32_t>& GetDirStack() const { return State.DirStack; }
    // Table that decodes BK codes 0x80..0xFF (names, text view).
    const char16_t* GetCharTable() const { return CharTable; }
    uint32_t GetBlockSize() const { return BlockSize; }
    // A logical disk of an outer image (SetLogicalDisk, or a non-zero
    // BaseOffset): held to its own ImageSize bytes.
    bool IsLogicalDisk() const { return LogicalDisk || ImageInfo.BaseOffset != 0; }
    const ParseResult& GetImageInfo() const { return ImageInfo; }

protected:
    // ---- Catalog helpers ----------------------------------------------------
    // Append the ".." record (unless OwnParentLinks and not at the root).
    void AddUpLink();
    // Mark a directory number met in the catalog; false if already marked.
    bool MarkDirNumber(uint8_t n);
    // Smallest free number 1 .. DirNumberLimit-1, marked; 0 when none is left.
    uint8_t AllocDirNumber();
    // A directory record that would lead the walk back where it has been:
    // number <= 0 (the root), the current directory or one on DirStack.
    // True (LastError = IMAGE_ERROR_CATALOG_BROKEN) when rec must not be
    // entered; false, LastError untouched, for every other record.
    bool RefusesDirectoryLoop(const CatalogRecord& rec);
    // rec's entry as UpdateEntry would store it: a copy of rec, encoded
    // with updateOnly set; rec keeps the entry it was handed out with.
    CatalogRecord UpdatedEntry(const CatalogRecord& rec);
    // A rename onto a name that another live entry of the directory holds:
    // the nameSize name bytes change from oldName to newName and holder,
    // the index of a live entry named newName, is not -1. True (LastError =
    // IMAGE_ERROR_FILE_EXISTS) when the rename must be refused; an entry
    // whose name stays as it is may always be updated.
    bool RefusesTakenName(const uint8_t* oldName, const uint8_t* newName, size_t nameSize, int32_t holder);
    // A name that the BK set cannot store is never turned into blanks: a
    // new entry (RawSize 0, an add or a new directory) whose Name holds a
    // character the BK set lacks gives true with LastError =
    // IMAGE_ERROR_BAD_NAME, before anything is written. Ё and ё are stored
    // as Е and е and pass.
    bool RefusesNewName(const CatalogRecord& rec);
    // The same for a rename: only a Name that differs from the one rec's
    // entry lists with is looked at, so a change of load address keeps
    // whatever name the entry has.
    bool RefusesRename(const CatalogRecord& rec);

    // ---- Storing the catalog ----------------------------------------------------
    // A catalog kept in consecutive blocks is stored by writing only the
    // blocks that differ from the catalog on the disk (compared with the
    // blocks as the disk holds them, since another tool may lay the same
    // catalog out otherwise). Those bytes are read once and then kept: every
    // write that succeeds updates them, a failed write that covers them or
    // a catalog read drops them. A drive writes sector by sector, so a write
    // that fails may have put its first part on the disk: the blocks written
    // so far get their old bytes back, the last written first, and once the
    // drive works again the disk holds the catalog from before, whole.
    // Ordinary changes and the squeeze store their catalog this way; the
    // handler supplies it through a hook.
    //
    // A catalog kept in consecutive blocks: where it is kept, and its bytes
    // (whole blocks).
    struct CatalogArea {
        uint32_t FirstBlock = 0;      // the place the catalog is read from
        std::vector<uint8_t> Bytes;
        // In place of Bytes: the handler's own buffer, which holds the area
        // as it is to be stored and is left alone until the store ends.
        const std::vector<uint8_t>* Held = nullptr;
        const std::vector<uint8_t>& Data() const { return Held ? *Held : Bytes; }
        // Places where a copy of the same bytes is kept: a change writes
        // them before FirstBlock, so that a failure leaves the catalog that
        // is read as it was; a squeeze step after it (see StoreSqueezeStep).
        std::vector<uint32_t> CopyBlocks;
        // The first CountsSize bytes hold the counts of the entries after
        // them. A change is stored in two steps: the entries with the counts
        // as the disk holds them, then the counts (their block in a transfer
        // of its own), so that a write that stops part way never counts an
        // entry not yet written nor stops counting one still live. Where the
        // step between would have the catalog read lose an entry, or list one
        // it did not, and the change's counts over the old entries would not
        // (the handler judges), CountsFirst has the counts go first, in one
        // transfer with the entries.
        uint32_t CountsSize = 0;
        bool CountsFirst = false;
    };
    // The catalog as the handler stores it now, encoded from the in-memory
    // state (no transfer). False, with LastError, when it cannot be.
    // Base: IMAGE_ERROR_BAD_FORMAT, false.
    virtual bool EncodeCatalogArea(CatalogArea& area);

    // Stores the change the handler made to its in-memory catalog: writes
    // where the area encoded now differs from the blocks the disk holds, at
    // every place it is kept. False with IMAGE_ERROR_NOT_OPEN, the hook's
    // error, IMAGE_ERROR_READ (a place that is read cannot be: nothing
    // written) or IMAGE_ERROR_WRITE; the handler then puts its memory back
    // itself.
    bool StoreCatalogChange();
    // The same, writing every block of the area at every place.
    bool StoreWholeCatalog();
    // The same for a handler that holds its catalog in held: on a failure
    // held gets before back.
    template <class Held>
    bool StoreCatalogChange(Held& held, const Held& before)
    {
        if (StoreCatalogChange())
            return true;
        held = before;
        return false;
    }

    // ---- Squeeze ----------------------------------------------------------------
    // A squeeze moves file after file down and stores the catalog after each
    // move, before the room the move freed is used again, so that the catalog
    // on disk always names the place that holds each file's bytes.

    // Starts a squeeze: makes sure the catalog area as it is on the disk is
    // known. False with IMAGE_ERROR_READ (or the hook's error).
    bool BeginSqueeze();
    // Moves blocks blocks of data from block from down to block to (to <=
    // from) for a squeeze: all of them are read before any is written, so
    // the two runs may overlap, and a write that fails part way puts the
    // data back at from. The bytes are kept for StoreSqueezeStep. False
    // with error IMAGE_ERROR_NO_MEMORY, _READ or _WRITE.
    bool MoveBlocksDown(uint32_t from, uint32_t to, uint32_t blocks, int32_t& error);
    // After the handler has put a move into its in-memory catalog: stores
    // the blocks of the catalog that changed, at the place that is read
    // first and at its copies after it, so that a drive that stops for good
    // at a copy's write leaves the catalog that is read naming the moved
    // file's new place (the old one may be partly overwritten). When a
    // write fails, the last good catalog is written once more and a file
    // moved over part of its own old place gets its bytes back there;
    // error = IMAGE_ERROR_WRITE (or the hook's error when the catalog
    // cannot be encoded).
    bool StoreSqueezeStep(int32_t& error);
    // The end of a squeeze: after every step went well, stores what changed
    // since the last step (merged free areas ...). After a failure nothing
    // more is written; when the in-memory catalog is ahead of the one on
    // the disk it is read again. The squeeze's own error comes first, then
    // a failed store (IMAGE_ERROR_WRITE).
    bool StoreSqueezed(int32_t error);
    // The free/total space line of string stringId: free and total records,
    // free and total units, and their bytes at unitBytes a unit.
    std::u16string FormatSpaceSummary(uint32_t stringId, uint32_t unitBytes);
    // Reads a file kept in one run of blocks: rec.Length bytes from
    // rec.StartBlock on (IMAGE_ERROR_READ when they cannot be read; LastError
    // untouched otherwise).
    bool ReadContiguousData(const CatalogRecord& rec, uint8_t* buffer);
    // LoadFileData of such a file: LastError cleared, rec encoded, its data read.
    bool LoadContiguousFile(CatalogRecord& rec, uint8_t* buffer);
    // Writes length bytes from block start on, the last block padded with
    // zeros (IMAGE_ERROR_WRITE on failure). An empty file owns no block, so
    // nothing is written for it.
    bool WriteContiguousData(uint32_t start, const uint8_t* data, uint32_t length);

    // ---- Block I/O ------------------------------------------------------------
    // Position the next transfer at a block. Always true; a position that
    // cannot be reached makes the next transfer fail.
    bool SeekBlock(uint32_t block);
    // Whole sectors from the current position; the position advances on
    // success and stays on failure (IMAGE_ERROR_READ / IMAGE_ERROR_WRITE).
    bool ReadSeq(void* buffer, uint64_t byteCount);
    bool WriteSeq(const void* buffer, uint64_t byteCount);
    bool SeekAndRead(uint32_t block, void* buffer, uint64_t byteCount);
    bool SeekAndWrite(uint32_t block, const void* buffer, uint64_t byteCount);

    // ---- Members (in this order) --------------------------------------------
    const char16_t* CharTable;    // not owned
    bool CanAdd = false;
    bool CanDelete = false;
    bool CanRename = false;
    bool CanChangeAddress = false;
    bool ReadOnly = false;
    uint32_t BlockSize = 512;
    int32_t LastError = IMAGE_ERROR_OK;
    CBKImageMedium Medium;
    ParseResult ImageInfo;
    CatalogState State;
    std::array<uint8_t, SECTOR_SIZE> SectorBuffer{};
    std::array<uint8_t, DATA_BUFFER_SIZE> DataBuffer{};
    // Absolute 512-byte sector of the medium where the next ReadSeq/WriteSeq
    // starts. 64-bit so that no block number wraps onto another sector.
    uint64_t SeqSector = 0;
    std::vector<uint32_t> IterStack;  // IterPos of enclosing listings
    uint32_t IterPos = 0;             // next record NextListed examines

private:
    // A squeeze's state: the last move.
    struct SqueezeState {
        std::vector<uint8_t> Moved;   // the bytes of the move not yet stored
        uint32_t MovedFrom = 0;
        bool MoveOverlaps = false;    // the move wrote over part of its old place
        bool CatalogAhead = false;    // memory holds a catalog the disk does not
    };
    SqueezeState Squeezing;

    // The bytes a place of the catalog area holds on the disk.
    struct StoredPlace {
        uint64_t Sector = 0;          // absolute sector of the medium
        std::vector<uint8_t> Bytes;
    };
    std::vector<StoredPlace> OnDisk;
    // One transfer of a catalog store: New to block Block; Old, the bytes
    // it replaces as far as they are known.
    struct CatalogWrite {
        uint32_t Block = 0;
        std::vector<uint8_t> New;
        std::vector<uint8_t> Old;
    };
    // The size bytes from block block on as the disk holds them: kept, or
    // read now and kept. Null when they cannot be read.
    const std::vector<uint8_t>* StoredBytes(uint32_t block, uint64_t size);
    // Keeps OnDisk true to a transfer of bytes bytes from buffer at sector:
    // a write that succeeded is copied in, a failed one drops what it covers.
    void NoteWrite(uint64_t sector, uint64_t bytes, const void* buffer, bool written);
    // Which place of the catalog area a store writes first.
    enum class PlaceOrder { CopiesFirst, ReadPlaceFirst };
    // The transfers that store now, in the order they go: place by place
    // in order, the changed blocks (all of them when whole), in the steps
    // the counts ask for. False with IMAGE_ERROR_READ when the place that
    // is read cannot be; a copy that cannot be read is written whole.
    bool PlanCatalogWrites(const CatalogArea& now, bool whole, PlaceOrder order, std::vector<CatalogWrite>& plan);
    // Appends the transfer of the run of blocks where now differs from
    // stored (every block when whole, or when stored is null: not known).
    void PlanChangedRun(uint32_t place, const std::vector<uint8_t>* stored, const std::vector<uint8_t>& now,
                        bool whole, std::vector<CatalogWrite>& plan);
    // Makes the transfers in turn; when one fails, the blocks written so far
    // get their old bytes back, the last first. IMAGE_ERROR_OK or _WRITE.
    int32_t WriteCatalogPlan(const std::vector<CatalogWrite>& plan);
    // The area encoded now, stored (its changes or whole) in order:
    // IMAGE_ERROR_OK, the hook's error, IMAGE_ERROR_READ or IMAGE_ERROR_WRITE.
    int32_t StoreCatalogArea(bool whole, PlaceOrder order = PlaceOrder::CopiesFirst);
    // The sectors [sector, sector + count) may be transferred.
    bool TransferAllowed(uint64_t sector, uint64_t count) const;

    bool LogicalDisk = false;       // held to [BaseOffset, BaseOffset + ImageSize)
    bool LogicalDiskReadOnly = false;  // never opened for writing
};
