/*
 * Decides which BK file system a disk image, or a logical disk at a byte offset inside it, holds.
 * ParseImage opens a read-only medium of its own and reads block 0 relative to the offset's
 * sector, then branches. The family mark at 0400 leads to the MicroDOS family test. A block with
 * no ANDOS or FAT mark leads to the HCDOS words and then the marker chain. Any ANDOS or FAT mark
 * leads to the FAT check. Every marker test shares one 512-byte buffer and answers 1, 0 or -1, and
 * a -1 ends detection as OS_READ_ERROR.
 */
#include "BKImageParser.h"

#include <cstring>
#include <vector>

#include "BinHeader.h"

namespace {

constexpr size_t BLOCK = CBKImageMedium::SECTOR_SIZE;

// Offsets of the marks in block 0 (octal where the disks' own documents use it).
constexpr size_t SYSTEM_WORD0 = 0;
constexpr size_t SYSTEM_WORD1 = 2;
constexpr uint16_t PDP_NOP = 0240;
constexpr size_t LABEL_AT = 4;
constexpr size_t FAT_SECTORS_PER_CLUSTER = 0x0D;
constexpr size_t FAT_ROOT_ENTRIES = 0x11;
constexpr size_t FAT_MEDIA = 0x15;
constexpr size_t FAT_SECTORS_PER_FAT = 0x16;
constexpr size_t FAT_BYTES_PER_SECTOR = 0x0B;
constexpr size_t FAT_RESERVED = 0x0E;
constexpr size_t FAT_TOTAL_SECTORS = 0x13;
constexpr size_t FAT_LABEL_AT = 0x36;
constexpr size_t FAMILY_MARK_AT = 0400;
constexpr uint16_t FAMILY_MARK = 0123456;
constexpr size_t MKDOS_MARK_AT = 0402;
constexpr uint16_t MKDOS_MARK = 051414;
constexpr size_t FAMILY_BLOCKS_AT = 0466;
constexpr size_t AODOS_BYTE_AT = 4;
constexpr uint8_t AODOS_BYTE = 0x1A;
constexpr size_t AODOS_WORD_AT = 6;
constexpr size_t NORD_SIGNATURE_AT = 0240;

// The family's catalog as the vote reads it.
constexpr uint32_t VOTE_BLOCKS = 10;
constexpr size_t VOTE_COUNT_AT = 030;
constexpr size_t VOTE_ENTRIES_AT = 0500;
constexpr size_t VOTE_ENTRY_SIZE = 24;
constexpr size_t VOTE_NAME_AT = 2;
constexpr size_t VOTE_LENGTH_AT = 022;
constexpr uint8_t NORD_DELETED_NAME = 0177;

// RT-11 home block and directory segments.
constexpr size_t RT11_FIRST_DIR_AT = 0724;
constexpr uint16_t RT11_DEFAULT_FIRST_DIR = 6;
constexpr uint32_t RT11_MAX_SEGMENTS = 31;
constexpr uint16_t RT11_MAX_EXTRA = 252;

constexpr uint16_t CSIDOS3_MARK = 0123123;
constexpr uint16_t CSIDOS3_MARK_ALT = 0123124;
constexpr uint16_t OPTOK_SUM = 0x2A2A;
constexpr size_t HOLOGRAFY_BYTES = 114;
constexpr uint16_t HOLOGRAFY_SUM = 0x20C0;
constexpr uint16_t DALE_BLOCK1_WORD = 0x6144; // "Da"
constexpr uint16_t DALE_BLOCK2_WORD = 0x4255; // "UB"

constexpr uint16_t HCDOS_WORDS[3] = {0x15C0, 0x0104, 0x880A};

constexpr uint32_t OPTOK_BLOCKS = 720;
constexpr uint32_t HOLOGRAFY_BLOCKS = 800;
constexpr uint32_t DALE_BLOCKS = 1600;
constexpr uint32_t HCDOS_BLOCKS = 1600;

// Little-endian: b[at] is the low byte, so bytes 0x40 then 0x01 give 0x0140.
uint16_t Word(const uint8_t* b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Compares only strlen(s) bytes, so anything may follow s in the block; b must hold at least at +
// strlen(s) bytes.
bool Text(const uint8_t* b, size_t at, const char* s)
{
    return std::memcmp(b + at, s, std::strlen(s)) == 0;
}

// Block n of the file system that starts at sector base.
bool ReadBlock(CBKImageMedium& medium, uint32_t base, int64_t n, uint8_t* buffer, uint32_t count = 1)
{
    // Summed in 64 bits so that a negative n, or a base + n past 32 bits, is refused instead of
    // wrapping: base 0xFFFFFFFF with n 1 gives 0x100000000, which fails.
    const int64_t lba = int64_t(base) + n;
    if (lba < 0 || lba > int64_t(UINT32_MAX)) {
        return false;
    }
    return medium.ReadLBA(buffer, static_cast<uint32_t>(lba), count);
}

struct BootMarks {
    bool andosLabel = false;
    bool andosBpb = false;
    bool fatLabel = false;
};

BootMarks ReadBootMarks(const uint8_t* b)
{
    BootMarks m;
    m.andosLabel = Text(b, LABEL_AT, "ANDOS ");
    // A BPB with 4 sectors per cluster, 0x70 root entries, media byte 0xF9 and 2 sectors per FAT
    // counts as ANDOS even without the label.
    m.andosBpb = b[FAT_SECTORS_PER_CLUSTER] == 4 && Word(b, FAT_ROOT_ENTRIES) == 0x0070 && b[FAT_MEDIA] == 0xF9 &&
                 Word(b, FAT_SECTORS_PER_FAT) == 2;
    m.fatLabel = Text(b, FAT_LABEL_AT, "FAT12   ");
    return m;
}

// The MicroDOS family (block 0 holds the catalog mark).
void DetectFamily(CBKImageMedium& medium, uint32_t base, const uint8_t* b, ParseResult& r)
{
    const uint16_t aodosWord = Word(b, AODOS_WORD_AT);
    int32_t type = OS_READ_ERROR;
    // The marks are tried in this order and the first match wins; the catalog vote, which costs a
    // ten-block read, runs only when no mark in block 0 decides.
    if (b[AODOS_BYTE_AT] == AODOS_BYTE && (aodosWord == 0x0100 || aodosWord == 0x0200)) {
        type = OS_AODOS;
    } else if (Text(b, LABEL_AT, " AO-DOS ")) {
        type = OS_AODOS;
    } else if (Text(b, LABEL_AT, "NORD ") || Text(b, NORD_SIGNATURE_AT, "BY TRESKO")) {
        type = OS_NORD;
    } else if (Word(b, MKDOS_MARK_AT) == MKDOS_MARK) {
        type = OS_MKDOS;
    } else {
        switch (CBKImageParser::VoteMicroDosFamily(medium, base)) {
        case 0: type = OS_MICRODOS; break;
        case 1: type = OS_AODOS; break;
        case 2: type = OS_NORD; break;
        default: return; // read failure: OS_READ_ERROR, Blocks 0
        }
    }
    // Every family member takes its block count from the word at 0466 of block 0, whichever test
    // chose the type.
    r.OSType = type;
    r.Blocks = Word(b, FAMILY_BLOCKS_AT);
}

// The chain of marker tests for disks that are neither of the family nor FAT.
void DetectByMarkers(CBKImageMedium& medium, uint32_t base, uint8_t* b, ParseResult& r)
{
    // Rounded up to whole blocks in 64 bits: 1000 bytes give 2 blocks, and an ImageSize of
    // UNKNOWN_SIZE gives 8388608 instead of wrapping to 0.
    const uint32_t rt11Blocks = static_cast<uint32_t>((uint64_t(r.ImageSize) + 511) / 512);
    // The boot-text test comes first, and the directory walk runs only on its no; a -1 from either
    // ends as OS_READ_ERROR with 0 blocks.
    int answer = CBKImageParser::IsRT11Boot(medium, base, b);
    if (answer == 0) {
        answer = CBKImageParser::IsRT11Directory(medium, base, r.ImageSize, b);
    }
    if (answer != 0) {
        r.OSType = answer > 0 ? OS_RT11 : OS_READ_ERROR;
        r.Blocks = answer > 0 ? rt11Blocks : 0;
        return;
    }
    struct Step {
        int (*test)(CBKImageMedium&, uint32_t, uint8_t*);
        int32_t type;
        uint32_t blocks; // 0: the word at byte 2 of the block left in the buffer
    };
    // Tried in order until the first yes. Each test overwrites b, so the CSIDOS3 count is the word
    // at byte 2 of block 2, which IsCsidos3 leaves in the buffer.
    static constexpr Step steps[] = {
        {&CBKImageParser::IsCsidos3, OS_CSIDOS3, 0},
        {&CBKImageParser::IsOptok, OS_OPTOK, OPTOK_BLOCKS},
        {&CBKImageParser::IsHolografy, OS_HOLOGRAPHY, HOLOGRAFY_BLOCKS},
        {&CBKImageParser::IsDaleOS, OS_DALEOS, DALE_BLOCKS},
    };
    for (const Step& step : steps) {
        answer = step.test(medium, base, b);
        if (answer < 0) {
            r.OSType = OS_READ_ERROR;
            return;
        }
        if (answer > 0) {
            r.OSType = step.type;
            r.Blocks = step.blocks != 0 ? step.blocks : Word(b, 2);
            return;
        }
    }
    // No test matched; Blocks keeps its default of 0.
    r.OSType = OS_UNKNOWN;
}

// FAT12 volumes: ANDOS, DX-DOS and MS-DOS. b holds block 0.
void DetectFat(CBKImageMedium& medium, uint32_t base, const uint8_t* b, const BootMarks& marks, ParseResult& r)
{
    const uint8_t media = b[FAT_MEDIA];
    // Product and quotient as signed 32-bit numbers, as the boot sector's
    // fields have always been combined here.
    const int32_t product = static_cast<int32_t>(int64_t(Word(b, FAT_RESERVED)) * Word(b, FAT_BYTES_PER_SECTOR));
    // Reserved sectors times bytes per sector, in 512-byte blocks: 1 reserved sector of 512 bytes
    // puts the first FAT at block 1, relative to base.
    const int32_t fatBlock = product / 512;
    uint8_t fat[BLOCK];
    // A negative sector number is no FAT of this disk; it is never read.
    if (fatBlock < 0 || !ReadBlock(medium, base, fatBlock, fat)) {
        r.OSType = OS_READ_ERROR;
        return;
    }
    // The first FAT byte must repeat the boot sector's media byte and the second must be 0xFF;
    // otherwise the type is OS_UNKNOWN with 0 blocks.
    if (fat[1] != 0xFF || fat[0] != media) {
        r.OSType = OS_UNKNOWN;
        return;
    }
    // The ANDOS marks take precedence over the DX-DOS label, and a FAT volume with neither is
    // MS-DOS.
    if (marks.andosLabel || marks.andosBpb) {
        r.OSType = OS_ANDOS;
    } else if (Text(b, LABEL_AT, "DX-DOS")) {
        r.OSType = OS_DXDOS;
    } else {
        r.OSType = OS_MSDOS;
    }
    r.Blocks = Word(b, FAT_TOTAL_SECTORS);
}

} // namespace

ParseResult CBKImageParser::ParseImage(const std::filesystem::path& path, uint32_t offset) const
{
    ParseResult r;
    r.ImagePath = path;
    r.BaseOffset = offset;
    // Starts as a read error, so the early returns after a failed open or a failed first read
    // report OS_READ_ERROR.
    r.OSType = OS_READ_ERROR;

    CBKImageMedium medium;
    if (!medium.Open(path, false)) {
        return r;
    }
    r.ImageSize = medium.GetSize();
    medium.SeekToBegin();

    // The offset is cut to whole sectors: an offset of 1000 starts detection at sector 1, not at
    // byte 1000.
    const uint32_t base = offset / 512;
    uint8_t b[BLOCK];
    if (!ReadBlock(medium, base, 0, b)) {
        return r;
    }
    r.SystemDisk = Word(b, SYSTEM_WORD0) == PDP_NOP && Word(b, SYSTEM_WORD1) != 5;
    const BootMarks marks = ReadBootMarks(b);

    // The family mark is checked before any FAT mark, so a block 0 that carries both is read as
    // the family.
    if (Word(b, FAMILY_MARK_AT) == FAMILY_MARK) {
        DetectFamily(medium, base, b, r);
    } else if (!marks.andosLabel && !marks.andosBpb && !marks.fatLabel) {
        // HCDOS is matched by three fixed words at bytes 2, 4 and 6 of block 0, with no further
        // read.
        if (Word(b, 2) == HCDOS_WORDS[0] && Word(b, 4) == HCDOS_WORDS[1] && Word(b, 6) == HCDOS_WORDS[2]) {
            r.OSType = OS_HCDOS;
            r.Blocks = HCDOS_BLOCKS;
        } else {
            DetectByMarkers(medium, base, b, r);
        }
    } else {
        DetectFat(medium, base, b, marks, r);
    }
    return r;
}

int CBKImageParser::VoteMicroDosFamily(CBKImageMedium& medium, uint32_t base)
{
    std::vector<uint8_t> cat(VOTE_BLOCKS * BLOCK);
    if (!ReadBlock(medium, base, 0, cat.data(), VOTE_BLOCKS)) {
        return -1;
    }
    // Blocks 0 to 9 give 5120 bytes, and the entries start at 0500 (320), so at most (5120 - 320)
    // / 24 = 200 entries are examined whatever the count word says.
    const size_t fit = (cat.size() - VOTE_ENTRIES_AT) / VOTE_ENTRY_SIZE;
    size_t count = Word(cat.data(), VOTE_COUNT_AT);
    if (count > fit) {
        count = fit;
    }
    bool nord = false;
    bool aodos = false;
    // An entry whose name begins with 0177 votes NORD; a named entry with a length word of 0 votes
    // AODOS.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = cat.data() + VOTE_ENTRIES_AT + i * VOTE_ENTRY_SIZE;
        const uint8_t first = e[VOTE_NAME_AT];
        if (first == NORD_DELETED_NAME) {
            nord = true;
        } else if (first != 0 && Word(e, VOTE_LENGTH_AT) == 0) {
            aodos = true;
        }
    }
    // Finding both kinds or neither gives MicroDOS; only a single kind decides for NORD or AODOS.
    if (nord == aodos) {
        return 0;
    }
    return nord ? 2 : 1;
}

int CBKImageParser::IsRT11Boot(CBKImageMedium& medium, uint32_t base, uint8_t* b)
{
    if (!ReadBlock(medium, base, 0, b)) {
        return -1;
    }
    // n is BLOCK minus the pattern length, which keeps the n + len - 1 bytes that FindNoCaseA may
    // read inside the 512-byte block.
    return (FindNoCaseA(b, BLOCK - 6, "?BOOT-", 6) || FindNoCaseA(b, BLOCK - 8, "?QUBOOT-", 8)) ? 1 : 0;
}

int CBKImageParser::IsRT11Directory(CBKImageMedium& medium, uint32_t base, uint32_t imageSize, uint8_t* b)
{
    // imageSize is made signed first: UNKNOWN_SIZE becomes -1 and n becomes 0, so the walk below
    // is never tried; an 819200-byte image gives n = 1600.
    const int32_t n = static_cast<int32_t>(imageSize) / 512;
    if (!ReadBlock(medium, base, 1, b)) {
        return -1;
    }
    uint32_t first = Word(b, RT11_FIRST_DIR_AT);
    if (first == 0 || first > 255) {
        first = RT11_DEFAULT_FIRST_DIR;
    }
    // A first segment at or past the image's last block cannot be an RT-11 directory.
    if (int64_t(first) >= n) {
        return 0;
    }
    uint8_t seg[BLOCK];
    uint32_t total = 0;
    int32_t highest = -1;
    uint32_t extra = 0;
    uint32_t count = 0;
    uint32_t s = 1;
    // Segment s is read at first + 2 * (s - 1): with first 6, segment 3 is at block 10. The first
    // segment fixes total, highest and extra, and each later segment must repeat total and extra;
    // a next-segment link of 0 ends the chain.
    do {
        if (!ReadBlock(medium, base, int64_t(first) + 2 * (int64_t(s) - 1), seg)) {
            return -1;
        }
        const uint16_t w0 = Word(seg, 0), w1 = Word(seg, 2), w2 = Word(seg, 4), w3 = Word(seg, 6), w4 = Word(seg, 8);
        if (total == 0) {
            total = w0;
            if (total > RT11_MAX_SEGMENTS) {
                return 0;
            }
            highest = w2;
            if (uint32_t(highest) > total) {
                return 0;
            }
            extra = w3;
            if (extra > RT11_MAX_EXTRA) {
                return 0;
            }
        } else if (w0 != total || w3 != extra) {
            return 0;
        }
        // The word at byte 8 of each segment must not exceed the image's block count n.
        if (int64_t(w4) > n) {
            return 0;
        }
        s = w1;
        if (s > RT11_MAX_SEGMENTS || s > total) {
            return 0;
        }
        // The counter bounds the walk: a link loop runs past total and ends with a no.
        if (++count > total) {
            return 0;
        }
    } while (s != 0);
    // Yes only when the number of segments walked equals the highest-in-use word of the first
    // segment.
    return (int32_t(count) == highest && count <= total) ? 1 : 0;
}

int CBKImageParser::IsCsidos3(CBKImageMedium& medium, uint32_t base, uint8_t* b)
{
    if (!ReadBlock(medium, base, 2, b)) {
        return -1;
    }
    const uint16_t w8 = Word(b, 8);
    return (Word(b, 4) == CSIDOS3_MARK && Word(b, 6) == CSIDOS3_MARK && (w8 == CSIDOS3_MARK || w8 == CSIDOS3_MARK_ALT))
               ? 1
               : 0;
}

int CBKImageParser::IsOptok(CBKImageMedium& medium, uint32_t base, uint8_t* b)
{
    if (!ReadBlock(medium, base, 2, b)) {
        return -1;
    }
    // The first 14 words of block 2, summed modulo 65536.
    uint16_t sum = 0;
    for (size_t i = 0; i < 14; ++i) {
        sum = static_cast<uint16_t>(sum + Word(b, 2 * i));
    }
    return sum == OPTOK_SUM ? 1 : 0;
}

int CBKImageParser::IsHolografy(CBKImageMedium& medium, uint32_t base, uint8_t* b)
{
    if (!ReadBlock(medium, base, 0, b)) {
        return -1;
    }
    return CalcChecksum(b, HOLOGRAFY_BYTES) == HOLOGRAFY_SUM ? 1 : 0;
}

int CBKImageParser::IsDaleOS(CBKImageMedium& medium, uint32_t base, uint8_t* b)
{
    // Each later block is read only after the earlier one matched, so a disk whose block 0 fails
    // costs a single read; b ends holding the last block read.
    if (!ReadBlock(medium, base, 0, b)) {
        return -1;
    }
    if (Word(b, 2) != PDP_NOP) {
        return 0;
    }
    if (!ReadBlock(medium, base, 1, b)) {
        return -1;
    }
    if (Word(b, 0) != DALE_BLOCK1_WORD) {
        return 0;
    }
    if (!ReadBlock(medium, base, 2, b)) {
        return -1;
    }
    return Word(b, 510) == DALE_BLOCK2_WORD ? 1 : 0;
}

uint16_t CBKImageParser::CalcChecksum(const uint8_t* bytes, size_t count)
{
    return BKChecksum(bytes, count);
}

bool CharEqualNoCaseA(uint8_t a, uint8_t b)
{
    // Only ASCII a-z are folded; every other byte, including those from 0x80 up, must match
    // exactly.
    auto fold = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; };
    return fold(a) == fold(b);
}

bool FindNoCaseA(const uint8_t* data, size_t n, const char* pattern, size_t len)
{
    if (len == 0) {
        // An empty pattern is found at any start position, so the answer is yes whenever n is not
        // 0.
        return n > 0;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
    size_t i = 0;
    while (i < n) {
        if (!CharEqualNoCaseA(data[i], p[0])) {
            ++i;
            continue;
        }
        size_t j = 1;
        // Reads up to data[i + len - 1], which is why data must hold n + len - 1 bytes.
        while (j < len && CharEqualNoCaseA(data[i + j], p[j])) {
            ++j;
        }
        if (j == len) {
            return true;
        }
        i += j + 1; // no backing up: go on after the byte that failed
    }
    return false;
}
