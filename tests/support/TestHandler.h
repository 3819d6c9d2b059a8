// A small file system of our own for tests, and a handler for it.
//
// It lets the image facade (open, list, enter directories and logical disks,
// extract, add, delete, rename, change address) be tested before, and
// independently of, the real BK file systems.
//
// On-disk layout ("test file system"), 512-byte blocks, little-endian words:
//
//   block 0       header
//                   bytes 0..7   magic "FERTEST1"
//                   bytes 8..9   total blocks of the disk (header included)
//                   rest         zero
//   blocks 1..2   catalog: 32 entries of 32 bytes
//                   byte  0      status: 0 free, 1 file, 2 directory,
//                                3 logical disk, 4 link
//                   byte  1      number of the parent directory (0 = root)
//                   byte  2      directory number (directories and links)
//                   byte  3      flags: bit 0 protected, bit 1 deleted
//                   bytes 4..19  name, BK characters, padded with spaces
//                   bytes 20..21 load address
//                   bytes 22..23 first data block
//                   bytes 24..27 length in bytes
//                   bytes 28..31 zero
//   blocks 3..    data; each file (and logical disk) is contiguous, in
//                 whole blocks, at its first data block. A logical disk's
//                 data is a disk of this same layout.
//
// A deleted entry keeps its slot, lists with ATTR_DELETED and is read from
// its blocks as they stand; it holds no space, is never found by name (so
// a deleted directory cannot be entered) and cannot be removed again.
//
// Directory numbers run from 1 to 63. Files may lie in any order; adding
// takes the first gap that fits, and when only the sum of the gaps fits the
// add fails with IMAGE_ERROR_FRAGMENTED and asks for compaction, which moves
// every file to the front in block order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

namespace testfs {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t CATALOG_FIRST_BLOCK = 1;
constexpr uint32_t CATALOG_BLOCKS = 2;
constexpr uint32_t ENTRY_SIZE = 32;
constexpr uint32_t ENTRY_COUNT = CATALOG_BLOCKS * BLOCK / ENTRY_SIZE;  // 32
constexpr uint32_t FIRST_DATA_BLOCK = CATALOG_FIRST_BLOCK + CATALOG_BLOCKS;  // 3
constexpr uint32_t NAME_SIZE = 16;
constexpr uint8_t DIR_NUMBER_LIMIT = 64;
constexpr char MAGIC[9] = "FERTEST1";

enum EntryStatus : uint8_t {
    STATUS_FREE = 0,
    STATUS_FILE = 1,
    STATUS_DIR = 2,
    STATUS_LOGDISK = 3,
    STATUS_LINK = 4,
};
constexpr uint8_t FLAG_PROTECTED = 0x01;
constexpr uint8_t FLAG_DELETED = 0x02;

// Builds disk bytes entry by entry, straight from the layout above (not
// through the handler), so that a test states what the disk holds.
class Builder {
public:
    explicit Builder(uint32_t totalBlocks = 64);

    // Each returns the catalog slot used. Data is placed after the data of
    // the previous file unless startBlock is given.
    int AddFile(const std::string& name, const std::vector<uint8_t>& data, uint16_t loadAddr = 01000,
                uint8_t parent = 0, bool protectedFile = false, int startBlock = -1);
    int AddDir(const std::string& name, uint8_t dirNum, uint8_t parent = 0);
    int AddLink(const std::string& name, uint8_t dirNum, uint8_t parent = 0);
    int AddLogicalDisk(const std::string& name, const std::vector<uint8_t>& diskBytes, uint8_t parent = 0);
    // Marks the entry of a slot deleted.
    void MarkDeleted(int slot) { Entry(slot)[3] |= FLAG_DELETED; }
    // Raw access for malformed disks.
    uint8_t* Entry(int slot) { return &m_bytes[CATALOG_FIRST_BLOCK * BLOCK + size_t(slot) * ENTRY_SIZE]; }

    uint32_t NextFreeBlock() const { return m_nextBlock; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    bool WriteTo(const std::filesystem::path& path) const;

private:
    int PutEntry(uint8_t status, const std::string& name, uint8_t parent, uint8_t dirNum, uint8_t flags,
                 uint16_t loadAddr, uint16_t startBlock, uint32_t length);

    std::vector<uint8_t> m_bytes;
    uint32_t m_nextBlock = FIRST_DATA_BLOCK;
    int m_nextSlot = 0;
};

// Deterministic file contents: byte i is (seed + i * 7) & 0xFF.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1);

// Operations whose failure a test can force.
enum class Op { LoadCatalog, LoadFileData, AddFile, RemoveFile, MakeDirectory, RemoveSubdir, ChangeDirectory, UpdateEntry };

struct Options {
    bool Writable = true;            // sets CanAdd, CanDelete, CanRename, CanChangeAddress
    uint32_t ExtraColumnTitle = 0;   // 0: no extra column; else its title id (text: first data block)
    // Removing an entry moves every later entry up one slot, as catalogs
    // that close their holes do.
    bool CloseHolesOnRemove = false;
};

class CTestHandler : public CBKFloppyImage_Prototype {
public:
    explicit CTestHandler(const ParseResult& image, Options options = {});
    ~CTestHandler() override;

    uint32_t ExtraColumnTitleId() override;
    std::u16string ExtraColumnText(const CatalogRecord& rec) override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool ChangeDirectory(CatalogRecord& rec) override;
    bool MakeDirectory(CatalogRecord& rec) override;
    bool RemoveSubdir(CatalogRecord& rec) override;
    bool NextListed(CatalogRecord& out) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // The next call of op fails with code (and does nothing else).
    void FailNext(Op op, int32_t code) { m_failures[op] = code; }
    // How often each operation was called.
    int Calls(Op op) const;
    // How often the disk was compacted.
    int Squeezes() const { return m_squeezes; }

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    void ConfigureDirectories() override;
    bool StoreCatalog() override;
    bool DirectoryExists(CatalogRecord& rec) override;

private:
    using RawEntry = std::array<uint8_t, ENTRY_SIZE>;

    bool Enter(Op op);
    bool ReadDisk();
    int FindByRaw(const CatalogRecord& rec) const;
    int FindByName(const std::u16string& name, int32_t parent) const;
    int FindFreeSlot() const;
    bool HasChildren(uint8_t dirNum) const;
    bool Remove(int slot);
    uint32_t UsedBlocks() const;
    int64_t FindGap(uint32_t blocks) const;
    bool Squeeze();
    void SetCounters();

    Options m_options;
    uint32_t m_totalBlocks = 0;
    std::vector<RawEntry> m_entries;
    std::map<Op, int32_t> m_failures;
    std::map<Op, int> m_calls;
    int m_squeezes = 0;
};

} // namespace testfs
