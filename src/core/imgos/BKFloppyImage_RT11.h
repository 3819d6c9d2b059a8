// RT-11 directory format.
//
// Block 1 is the home block: its word at octal 724 names the block of the
// first directory segment (0 or above 255 means block 6). The directory is
// a chain of 1024-byte segments; each starts with five header words (total
// segments, next segment, highest segment in use, extra bytes per entry,
// first data block of the segment) followed by entries of 7 words plus the
// extra bytes: status, name (two RADIX-50 words), extension (one word),
// length in blocks, job/channel, date. Files are contiguous; their start
// blocks are not stored but follow from the order of the entries, from the
// first data block on. Free space is held by empty-area entries. A file
// whose extension is DSK is a logical disk.
//
// Every change rewrites the whole directory, never into more segments than
// the directory has.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

class CBKFloppyImage_RT11 : public CBKFloppyImage_Prototype {
public:
    static constexpr uint32_t HOME_BLOCK = 1;
    static constexpr size_t HOME_DIR_BLOCK_AT = 0724;  // byte offset in the home block
    static constexpr uint16_t DEFAULT_DIR_BLOCK = 6;
    static constexpr uint16_t MAX_DIR_BLOCK = 255;
    static constexpr size_t SEGMENT_BYTES = 1024;
    static constexpr size_t SEGMENT_WORDS = SEGMENT_BYTES / 2;
    static constexpr size_t HEADER_WORDS = 5;
    static constexpr uint32_t ENTRY_AREA_WORDS = 507;   // room for entries after the header
    static constexpr uint16_t MAX_SEGMENTS = 31;
    static constexpr uint16_t MAX_EXTRA_BYTES = 252;
    static constexpr size_t BASIC_ENTRY_BYTES = 14;     // the seven basic words
    static constexpr size_t NAME_BYTES_AT = 2;          // name and extension: words 1-3
    static constexpr size_t NAME_BYTES = 6;

    // Status word bits.
    static constexpr uint16_t E_TENTATIVE = 0000400;
    static constexpr uint16_t E_EMPTY = 0001000;
    static constexpr uint16_t E_PERMANENT = 0002000;
    static constexpr uint16_t E_END_OF_SEGMENT = 0004000;
    static constexpr uint16_t E_READONLY = 0040000;
    static constexpr uint16_t E_PROTECTED = 0100000;

    // Word indices inside an entry.
    enum EntryWord : size_t {
        W_STATUS = 0,
        W_NAME1 = 1,
        W_NAME2 = 2,
        W_EXT = 3,
        W_LENGTH = 4,
        W_JOB = 5,
        W_DATE = 6,
    };

    // One directory entry in directory order: all its bytes (the basic
    // words and the extra bytes) and its start block worked out on reading.
    struct RT11EntrySlot {
        std::vector<uint8_t> Bytes;
        uint16_t Start = 0;

        uint16_t Word(size_t i) const;
        void SetWord(size_t i, uint16_t v);
        uint16_t Status() const { return Word(W_STATUS); }
        uint16_t Length() const { return Word(W_LENGTH); }
        bool IsEmptyArea() const { return (Status() & E_EMPTY) != 0; }
    };

    explicit CBKFloppyImage_RT11(const ParseResult& image);
    ~CBKFloppyImage_RT11() override;

    uint32_t ExtraColumnTitleId() override;
    std::u16string ExtraColumnText(const CatalogRecord& rec) override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool ChangeDirectory(CatalogRecord& rec) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // Compaction: files move down over the empty areas, which merge and end
    // up as one empty area at the end, named EMPTY.FIL.
    bool Squeeze();

    // The directory as last read or changed.
    const std::deque<RT11EntrySlot>& Entries() const { return EntryQueue; }
    uint16_t GetFirstDirBlock() const { return FirstDirBlock; }
    uint16_t GetSegmentCount() const { return SegmentCount; }
    uint16_t GetExtraBytes() const { return ExtraBytes; }
    // Words per entry: 7 + (ExtraBytes + 1) / 2.
    uint32_t EntryWords() const;

    // First permanent slot (neither tentative nor empty) with the entry's
    // name and extension words; strict also compares length and date.
    int32_t FindByName(const uint8_t* entry, bool strict) const;
    // The permanent slot that rec was made from: its stored bytes equal
    // rec's Raw and it starts at rec's StartBlock. Index or -1.
    int32_t FindExact(const CatalogRecord& rec) const;

    // Writes "dirlog.txt": a header line and one line per slot.
    void WriteDirLog();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    bool StoreCatalog() override;

    // Fills EntryQueue from the disk (left empty when the read fails).
    bool ReadDirSegments();
    // Writes EntryQueue back in one transfer; an empty queue writes nothing.
    bool WriteDirSegments();
    // EntryQueue laid out in the segments it takes, from FirstDirBlock on
    // (IMAGE_ERROR_CATALOG_FULL when they cannot hold it).
    bool EncodeCatalogArea(CatalogArea& area) override;

    uint16_t FirstDirBlock = DEFAULT_DIR_BLOCK;
    uint16_t SegmentCount = 0;
    uint16_t ExtraBytes = 0;
    std::deque<RT11EntrySlot> EntryQueue;

private:
    // Bytes of an entry held in a record's Raw copy.
    uint32_t RawBytes() const;
    // Blocks of the medium: no data is placed or moved past them.
    uint32_t MediumBlocks() const;
    bool FitsMedium(uint32_t start, uint32_t blocks) const;
    // The record's entry as a slot of this directory's entry size.
    RT11EntrySlot SlotFromEntry(const CatalogRecord& rec) const;
    bool WriteFileData(uint32_t start, const uint8_t* data, uint32_t length);
    // Stores a change of the directory; on a failure it goes back to
    // before, in memory and, as far as the drive writes it, on the disk.
    bool StoreChange(const std::deque<RT11EntrySlot>& before);
    bool MoveFileDown(const RT11EntrySlot& hole, const RT11EntrySlot& file);
    void SetCounters();
};
