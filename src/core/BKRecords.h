// Shared value types and fixed tables of the file-system layer: catalog
// records, detection results, error codes with their texts, capabilities.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

enum RecordAttr : uint32_t {
    ATTR_READONLY = 0x001,
    ATTR_HIDDEN = 0x002,
    ATTR_PROTECTED = 0x004,
    ATTR_SYSTEM = 0x008,
    ATTR_ARCHIVE = 0x010,
    ATTR_DIR = 0x020,
    ATTR_VOLUME = 0x040,
    ATTR_TEMPORARY = 0x080,
    ATTR_LOGDISK = 0x100,
    ATTR_LINK = 0x200,
    ATTR_BAD = 0x400,
    ATTR_DELETED = 0x800,
};

enum RecordKind : uint32_t {
    KIND_UP = 0,
    KIND_DIR = 1,
    KIND_LINK = 2,
    KIND_LOGDISK = 3,
    KIND_FILE = 4,
};

// One catalog entry as a handler delivers it.
struct CatalogRecord {
    static constexpr size_t RawCapacity = 64;

    std::u16string Name;
    uint32_t Attr = 0;
    uint32_t Kind = 0;
    int32_t ParentDir = 0;
    int32_t DirNum = 0;
    uint32_t LoadAddr = 0;
    uint32_t Length = 0;
    uint32_t SizeBlocks = 0;
    uint32_t StartBlock = 0;
    bool Selected = false;
    int64_t Date = 0;
    uint32_t RawSize = 0;
    std::array<uint8_t, RawCapacity> Raw{};

    void Clear() { *this = CatalogRecord(); }
};

enum ImageOSType : int32_t {
    OS_READ_ERROR = -1,
    OS_UNKNOWN = 0,
    OS_ANDOS = 1,
    OS_MKDOS = 2,
    OS_AODOS = 3,
    OS_NORD = 4,
    OS_MICRODOS = 5,
    OS_CSIDOS3 = 6,
    OS_RT11 = 7,
    OS_HCDOS = 8,
    OS_DXDOS = 9,
    OS_OPTOK = 10,
    OS_HOLOGRAPHY = 11,
    OS_DALEOS = 12,
    OS_MSDOS = 13,
};

// What detection finds out about an image.
struct ParseResult {
    uint32_t ImageSize = 0;
    uint32_t BaseOffset = 0;
    uint32_t Blocks = 0;
    int32_t OSType = OS_UNKNOWN;
    bool SystemDisk = false;
    std::filesystem::path ImagePath;

    void Clear() { *this = ParseResult(); }
};

enum IMAGE_ERROR_NUMBER : int32_t {
    IMAGE_ERROR_OK = 0,
    IMAGE_ERROR_NO_MEMORY,
    IMAGE_ERROR_OPEN_FAILED,
    IMAGE_ERROR_CREATE_FAILED,
    IMAGE_ERROR_NOT_OPEN,
    IMAGE_ERROR_READ_ONLY,
    IMAGE_ERROR_SEEK,
    IMAGE_ERROR_READ,
    IMAGE_ERROR_WRITE,
    IMAGE_ERROR_MKDIR_FAILED,
    IMAGE_ERROR_FILE_NOT_FOUND,
    IMAGE_ERROR_BAD_FORMAT,
    IMAGE_ERROR_FILE_EXISTS,
    IMAGE_ERROR_DIR_EXISTS,
    IMAGE_ERROR_DIR_NOT_FOUND,
    IMAGE_ERROR_CATALOG_FULL,
    IMAGE_ERROR_DISK_FULL,
    IMAGE_ERROR_FRAGMENTED,
    IMAGE_ERROR_DIR_NOT_EMPTY,
    IMAGE_ERROR_CATALOG_BROKEN,
    IMAGE_ERROR_NOT_A_DIR,
    IMAGE_ERROR_NOT_A_FILE,
    IMAGE_ERROR_NO_DIRS,
    IMAGE_ERROR_PROTECTED,
    IMAGE_ERROR_DUP_DIR_NUMBERS,
    IMAGE_ERROR_NO_DIR_NUMBERS,
    IMAGE_ERROR_BAD_NAME,  // the name's stored bytes would read back as something else
    IMAGE_ERROR_COUNT  // number of valid codes, not a code
};

enum ADDOP_ERRORS : int32_t {
    ADDOP_OK = 0,
    ADDOP_IMAGE_NOT_OPEN,
    ADDOP_NO_SPACE,
    ADDOP_CANCELLED,
    ADDOP_IMAGE_ERROR,
    ADDOP_COUNT  // number of valid codes, not a code
};

// The result of one add or delete.
struct AddOpResult {
    bool Fatal = false;
    int32_t AddOpError = ADDOP_OK;
    int32_t ImageError = IMAGE_ERROR_OK;
    CatalogRecord Record;
};

enum CapabilityFlags : uint32_t {
    CAP_EXTRACT = 0x001,
    CAP_VIEW_TEXT = 0x002,
    CAP_VIEW_SPRITE = 0x004,
    CAP_ADD = 0x008,
    CAP_DELETE = 0x010,
    CAP_RENAME = 0x020,
    CAP_CHANGE_ADDRESS = 0x100,
};

// Top and focused row of the catalog list that a refill restores.
struct ListPosition {
    int32_t TopIndex = 0;
    int32_t FocusIndex = 0;
    ListPosition() = default;
    ListPosition(int32_t top, int32_t focus) : TopIndex(top), FocusIndex(focus) {}
};

// Display name of a file-system type; "Неизвестно" for every unknown value.
std::u16string GetOSName(int32_t osType);

// Texts of the error codes. A code outside the table has no text: the
// result is empty (std::nullopt), never a read past the table.
std::optional<std::u16string> ImageErrorText(int32_t code);
std::optional<std::u16string> AddOpErrorText(int32_t code);

// Attribute letters in the list's fixed order x B T D d L A S H P R.
std::u16string AttrLetters(uint32_t attr);
// Type column text: "<Вверх>", "<Папка>", "<Ссылка>", "LOG", empty or "???".
std::u16string KindText(uint32_t attr, uint32_t kind);

extern const char16_t* const STR_TYPE_UP;      // "<Вверх>"
extern const char16_t* const STR_TYPE_DIR;     // "<Папка>"
extern const char16_t* const STR_TYPE_LINK;    // "<Ссылка>"
extern const char16_t* const STR_TYPE_LOGDISK; // "LOG"

// Russian plural endings, indexed by PluralIndex (0 one, 1 two to four, 2 many).
extern const std::array<const char16_t*, 3> RecordSuffixes; // ь и ей
extern const std::array<const char16_t*, 3> BlockSuffixes;  // "" а ов

// Image extensions, lower case, in this order: ".bin", ".dsk", ".img", ".bkd".
extern const std::array<const char16_t*, 4> ImageExtensions;
