// Images of the MicroDOS family members with directories (MKDOS, NORD,
// AODOS), built byte by byte from their on-disk layout on top of
// MicroDosImageBuilder:
//
//   MKDOS  MKDOS mark octal 51414 @258, a 20-block catalog, data from
//          DataStartBlock (20); a directory entry has octal 177 in name
//          byte 0, a 13-byte name after it, Status = its number, Dir = parent
//   NORD   "NORD " @4, version character @10 ('3' = 3.0), word @22, disk
//          type @34, catalog mode @36; directories as in MKDOS; a copy of
//          the catalog may sit in blocks 10-19
//   AODOS  " AO-DOS " @4; a directory is an entry without blocks whose
//          Status is its number, Dir its parent (bit 7 = removed)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MicroDosImageBuilder.h"

namespace testkit {

constexpr uint16_t MKDOS_MARK = 0x530C;  // octal 51414

// An MKDOS disk of diskBlocks blocks (the image as large unless given).
MicroDosImageBuilder MkdosImage(uint16_t diskBlocks = 200, uint16_t dataStart = 20, size_t imageBlocks = 0);
// A NORD disk: version '3' or ' ' (2.0), catalog mode and disk type words.
MicroDosImageBuilder NordImage(uint16_t diskBlocks, char version, uint16_t mode = 0, uint16_t dataStart = 20,
                               size_t imageBlocks = 0, uint16_t diskType = 0);
// An AODOS disk.
MicroDosImageBuilder AodosImage(uint16_t diskBlocks = 200, uint16_t dataStart = 20, size_t imageBlocks = 0);

// A directory entry of MKDOS and NORD: octal 177, then 13 name bytes.
FamilyEntry MarkedDirEntry(const std::string& name, uint8_t number, uint8_t parent, uint16_t address = 0);
// A directory entry of AODOS: 14 name bytes and no blocks.
FamilyEntry AodosDirEntry(const std::string& name, uint8_t number, uint8_t parent, uint16_t address = 0);
// A file entry of length bytes (at least one block) with these marks.
FamilyEntry FileEntry(const std::string& name, size_t length, uint8_t status = 0, uint8_t dir = 0,
                      uint16_t address = 01000);

// An entry with these marks, name and block count, and nothing else set
// (holes, bad areas, end forms).
FamilyEntry RawEntry(uint8_t status, uint8_t dir, const std::string& name, uint16_t blocks = 1);

// A 200-block NORD disk: A (block 20), a hole H (21-25), B (26), an end
// form (27-29) and a logical disk F: (30-129) kept past the end mark.
MicroDosImageBuilder NordWithDiskKeptPastEndMark();

// Appends a file entry with its data.
void AppendFile(MicroDosImageBuilder& b, const std::string& name, const std::vector<uint8_t>& data,
                uint8_t dir = 0, uint8_t status = 0, bool counted = true);

// Copies catalog blocks 0-9 to blocks 10-19.
void CopyCatalogToBlock10(MicroDosImageBuilder& b);

} // namespace testkit
