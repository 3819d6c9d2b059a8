// MicroDOS: the plain member of the MicroDOS family (no directories).
//
// A 10-block catalog of 200 slots. An entry is deleted when Dir bit 7 is
// set (written as Status and Dir octal 377), covers bad blocks when Status
// bit 7 is set; no other bit means anything. Every slot read is listed,
// deleted and bad ones included. Data starts at block 10.
#pragma once

#include "imgos/BKFloppyImage_MicroDosFamily.h"

class CBKFloppyImage_MicroDos : public CBKFloppyImage_MicroDosFamily {
public:
    static constexpr uint32_t FIRST_DATA_BLOCK = 10;
    static const MicroDosFamilyLayout LAYOUT;

    explicit CBKFloppyImage_MicroDos(const ParseResult& image);
    ~CBKFloppyImage_MicroDos() override;

protected:
    void DecodeEntry(CatalogRecord& rec) override;

    bool IsDeleted(const MicroDosEntry& e) const override;
    bool IsBad(const MicroDosEntry& e) const override;
    bool ListsRecord(const CatalogRecord& rec) const override;
    bool ListsSlot(const MicroDosEntry& e) const override;
    uint32_t FirstDataBlockOnDisk() const override;
};
