// Holografy OS, read only.
//
// The catalog is 1024 bytes at block 31: up to 42 entries of 24 bytes (the
// last 16 bytes of the area are unused), ending at the first entry without
// blocks. Data starts at block 33; a file's data lies contiguously from its
// start block and is always whole blocks long. Each file carries a start
// address, shown in an extra list column.
#pragma once

#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

class CBKFloppyImage_Holography : public CBKFloppyImage_Prototype {
public:
    static constexpr uint32_t CATALOG_BLOCK = 31;
    static constexpr size_t CATALOG_SIZE = 1024;
    static constexpr size_t ENTRY_SIZE = 24;
    static constexpr size_t NAME_SIZE = 16;
    static constexpr int32_t CAPACITY = 42;
    static constexpr uint32_t FIRST_DATA_BLOCK = 33;
    static constexpr uint32_t MIN_DISK_BLOCKS = 1600;
    static constexpr uint32_t START_ADDRESS_TITLE_ID = 739;

    explicit CBKFloppyImage_Holography(const ParseResult& image);
    ~CBKFloppyImage_Holography() override;

    uint32_t ExtraColumnTitleId() override;
    std::u16string ExtraColumnText(const CatalogRecord& rec) override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;

    // Writes "dirlog.txt": one line per entry read.
    void WriteDirLog();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    bool StoreCatalog() override;

    std::vector<uint8_t> CatalogBuffer;  // CATALOG_SIZE bytes
    uint8_t* Entries = nullptr;          // entry i at Entries + 24 i
    int32_t EntryCount = 0;
};
