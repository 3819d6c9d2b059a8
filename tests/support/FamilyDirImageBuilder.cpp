/*
 * Builds MKDOS, NORD and AODOS disk images on MicroDosImageBuilder. Each image function creates a
 * builder of the given sizes and stamps that family's identifying bytes at fixed offsets of block
 * 0. The entry functions fill FamilyEntry values for directories, files and raw marks. Callers
 * append entries with their data and then call Finish, as NordWithDiskKeptPastEndMark does.
 */
#include "FamilyDirImageBuilder.h"

#include <algorithm>

namespace testkit {

namespace {

// Byte offsets into block 0 of the markers and words that tell the families apart.
constexpr size_t LABEL_AT = 4;
constexpr size_t VERSION_AT = 10;
constexpr size_t NORD_SIZE_WORD_AT = 22;
constexpr size_t NORD_TYPE_AT = 34;
constexpr size_t NORD_MODE_AT = 36;
constexpr size_t MKDOS_MARK_AT = 258;

} // namespace

MicroDosImageBuilder MkdosImage(uint16_t diskBlocks, uint16_t dataStart, size_t imageBlocks)
{
    MicroDosImageBuilder b(diskBlocks, dataStart, imageBlocks);
    // Only MKDOS images get their catalog size set here; NORD and AODOS keep the builder's own.
    b.SetCatalogBlocks(20);
    b.Image().Word(MKDOS_MARK_AT, MKDOS_MARK);
    return b;
}

MicroDosImageBuilder NordImage(uint16_t diskBlocks, char version, uint16_t mode, uint16_t dataStart,
                               size_t imageBlocks, uint16_t diskType)
{
    MicroDosImageBuilder b(diskBlocks, dataStart, imageBlocks);
    b.Image()
        .Text(LABEL_AT, "NORD ")
        .Byte(VERSION_AT, static_cast<uint8_t>(version))
        .Word(NORD_SIZE_WORD_AT, 0)
        .Word(NORD_TYPE_AT, diskType)
        .Word(NORD_MODE_AT, mode);
    return b;
}

MicroDosImageBuilder AodosImage(uint16_t diskBlocks, uint16_t dataStart, size_t imageBlocks)
{
    MicroDosImageBuilder b(diskBlocks, dataStart, imageBlocks);
    b.Image().Text(LABEL_AT, " AO-DOS ");
    return b;
}

FamilyEntry MarkedDirEntry(const std::string& name, uint8_t number, uint8_t parent, uint16_t address)
{
    FamilyEntry e;
    e.Status = number;
    e.Dir = parent;
    // The 0x7F first byte (octal 177) marks the entry as a directory, and the given name follows
    // it.
    e.Name = "\x7F" + name;
    e.Address = address;
    return e;
}

FamilyEntry AodosDirEntry(const std::string& name, uint8_t number, uint8_t parent, uint16_t address)
{
    FamilyEntry e;
    e.Status = number;
    e.Dir = parent;
    e.Name = name;
    e.Address = address;
    return e;
}

FamilyEntry RawEntry(uint8_t status, uint8_t dir, const std::string& name, uint16_t blocks)
{
    FamilyEntry e;
    e.Status = status;
    e.Dir = dir;
    e.Name = name;
    e.BlockCount = blocks;
    return e;
}

MicroDosImageBuilder NordWithDiskKeptPastEndMark()
{
    // Entries take blocks in append order from data start 20: A takes block 20, H 21-25, B 26, the
    // end form 27-29 and F: 30-129, which is 100 blocks of 512 bytes.
    MicroDosImageBuilder b = NordImage(200, ' ');
    AppendFile(b, "A", MicroDosImageBuilder::Pattern(512, 1));
    b.Append(RawEntry(0xFD, 1, "H", 5), {}, false);
    AppendFile(b, "B", MicroDosImageBuilder::Pattern(512, 2));
    b.Append(RawEntry(0xFF, 0xFF, "-?-?-?-?-?-?-?", 3), {}, false);
    b.Append(FileEntry("F:", 100 * 512), MicroDosImageBuilder::Pattern(100 * 512, 9), false);
    b.Finish();
    return b;
}

FamilyEntry FileEntry(const std::string& name, size_t length, uint8_t status, uint8_t dir, uint16_t address)
{
    FamilyEntry e;
    e.Status = status;
    e.Dir = dir;
    e.Name = name;
    // The block count rounds up and is never below one: 1500 bytes give 3 blocks and 0 bytes give
    // 1. LengthLow keeps only the low 16 bits, so 70000 bytes store 4464 beside 137 blocks.
    e.BlockCount = static_cast<uint16_t>(std::max<size_t>(1, (length + 511) / 512));
    e.Address = address;
    e.LengthLow = static_cast<uint16_t>(length & 0xFFFF);
    return e;
}

void AppendFile(MicroDosImageBuilder& b, const std::string& name, const std::vector<uint8_t>& data, uint8_t dir,
                uint8_t status, bool counted)
{
    b.Append(FileEntry(name, data.size(), status, dir), data, counted);
}

void CopyCatalogToBlock10(MicroDosImageBuilder& b)
{
    // Blocks 0-9 are 10 * 512 bytes, and they land at offset 0 of block 10, so the two ranges meet
    // without overlapping.
    const std::vector<uint8_t> catalog = b.Image().Slice(0, 10 * 512);
    b.Image().Bytes(RawImage::At(10, 0), catalog.data(), catalog.size());
}

} // namespace testkit
