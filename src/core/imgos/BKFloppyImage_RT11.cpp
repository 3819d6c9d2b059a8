/*
 * Reads and writes an RT-11 style directory on a floppy image. The home block names the first
 * directory block, from which linked segments are walked into EntryQueue: raw entry slots, each
 * given a start block by adding up the lengths of the entries before it. LoadCatalog turns the
 * slots into CatalogRecords. Adding, removing, renaming and squeezing change EntryQueue in memory,
 * keeping a copy of the earlier queue, and then re-encode every segment into one contiguous write.
 * EntryQueue, SegmentCount, ExtraBytes, FirstDirBlock and the State counters are shared by all
 * methods, so LoadCatalog or ReadDirSegments must run before any change.
 */
#include "imgos/BKFloppyImage_RT11.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/BKRT11Date.h"
#include "imgos/DirLog.h"

namespace {

// Returned by ExtraColumnTitleId as the title of the extra column, which ExtraColumnText fills
// with each entry's date.
constexpr uint32_t DATE_COLUMN_STRING_ID = 724;
// Caps RawBytes, so the bytes copied from a slot never exceed what a CatalogRecord's Raw array
// holds.
constexpr size_t RAW_LIMIT = CatalogRecord::RawCapacity;
constexpr uint32_t MAX_LENGTH_BLOCKS = 0xFFFF;  // the length is one word

using Segment = std::array<uint8_t, CBKFloppyImage_RT11::SEGMENT_BYTES>;

// Little-endian: bytes 0x34, 0x12 at the word's offset read as 0x1234.
uint16_t GetWord(const uint8_t* p, size_t wordIndex)
{
    return static_cast<uint16_t>(p[2 * wordIndex] | (p[2 * wordIndex + 1] << 8));
}

// Inverse of GetWord: 0x1234 is stored as 0x34 then 0x12.
void PutWord(uint8_t* p, size_t wordIndex, uint16_t v)
{
    p[2 * wordIndex] = static_cast<uint8_t>(v & 0xFF);
    p[2 * wordIndex + 1] = static_cast<uint8_t>(v >> 8);
}

// Stem and extension (without its dot) of the last component of a name:
// split at the last dot; a component that begins with its only dot, and
// "." and "..", have no extension.
void SplitName(const std::u16string& name, std::u16string& stem, std::u16string& ext)
{
    // Both slash kinds count as separators, so "dir\GAME.BAS" gives stem "GAME" and extension
    // "BAS", while ".cfg" keeps ".cfg" as its stem with no extension.
    const size_t sep = name.find_last_of(u"/\\");
    const std::u16string component = sep == std::u16string::npos ? name : name.substr(sep + 1);
    stem = component;
    ext.clear();
    if (component == u"." || component == u"..")
        return;
    const size_t dot = component.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return;
    stem = component.substr(0, dot);
    ext = component.substr(dot + 1);
}

// The two name words of a stem: upper-cased, cut to six characters.
void EncodeStem(const std::u16string& stem, uint16_t words[2])
{
    // Upper-casing comes before cropping, and the two RADIX-50 words hold the six characters that
    // remain.
    Rad50Encode(CropName(ToUpperRus(stem), 6), words, 2);
}

// The stored stem of the name keeps at least one character: a stem of
// characters outside the RADIX-50 alphabet alone would be stored blank.
bool StemStorable(const std::u16string& name)
{
    std::u16string stem, ext;
    SplitName(name, stem, ext);
    uint16_t words[2];
    EncodeStem(stem, words);
    // Both words zero means nothing of the stem survived the encoding.
    return words[0] != 0 || words[1] != 0;
}

// The name as the directory lists it: "NAME.EXT", trimmed.
std::u16string DecodedName(const uint8_t* entry)
{
    const uint16_t nameWords[2] = {GetWord(entry, CBKFloppyImage_RT11::W_NAME1),
                                   GetWord(entry, CBKFloppyImage_RT11::W_NAME2)};
    const uint16_t extWord = GetWord(entry, CBKFloppyImage_RT11::W_EXT);
    // Trim drops the padding of the decoded words; a blank extension adds no dot, so such a name
    // lists as "README" and not "README.".
    std::u16string name = Trim(Rad50Decode(nameWords, 2));
    const std::u16string ext = Trim(Rad50Decode(&extWord, 1));
    if (!ext.empty())
        name += u"." + ext;
    return name;
}

// The listed name of a record, empty-area marking included.
std::u16string ListedName(const uint8_t* entry)
{
    std::u16string name = DecodedName(entry);
    // The substitutes matter because EncodeEntry and UpdateEntry compare a record's name with this
    // listed form to tell whether the name changed.
    if (name.empty())
        name = u"empty.fil";
    // An empty area keeps its old name with the first character replaced, so a deleted "GAME.BAS"
    // lists as "xAME.BAS".
    if (GetWord(entry, CBKFloppyImage_RT11::W_STATUS) & CBKFloppyImage_RT11::E_EMPTY)
        name[0] = u'x';
    return name;
}

// Used only for the log: each character outside ASCII becomes '?'.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

// ---- Slots ------------------------------------------------------------------------------

uint16_t CBKFloppyImage_RT11::RT11EntrySlot::Word(size_t i) const
{
    // A slot too short to hold word i reads as 0, and SetWord below ignores the write, so slots
    // shorter than EntryWords never overrun.
    return 2 * i + 1 < Bytes.size() ? GetWord(Bytes.data(), i) : 0;
}

void CBKFloppyImage_RT11::RT11EntrySlot::SetWord(size_t i, uint16_t v)
{
    if (2 * i + 1 < Bytes.size())
        PutWord(Bytes.data(), i, v);
}

// ---- Construction -------------------------------------------------------------------------

CBKFloppyImage_RT11::CBKFloppyImage_RT11(const ParseResult& image) : CBKFloppyImage_Prototype(image)
{
    // CanChangeAddress is off because DecodeEntry always sets LoadAddr to 0.
    CharTable = AltCharTable;
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = false;
}

CBKFloppyImage_RT11::~CBKFloppyImage_RT11()
{
    EntryQueue.clear();
}

uint32_t CBKFloppyImage_RT11::EntryWords() const
{
    // Seven fixed words plus the extra bytes rounded up to words: ExtraBytes 3 gives 7 + 2 = 9
    // words, or 18 bytes per entry.
    return 7 + (uint32_t(ExtraBytes) + 1) / 2;
}

uint32_t CBKFloppyImage_RT11::RawBytes() const
{
    // Capped at RAW_LIMIT, so records keep at most the first RAW_LIMIT bytes of an entry.
    return std::min<uint32_t>(2 * EntryWords(), RAW_LIMIT);
}

uint32_t CBKFloppyImage_RT11::MediumBlocks() const
{
    // Whole blocks only: integer division drops a partial trailing block, whereas SetCounters
    // rounds it up.
    return ImageInfo.ImageSize / BlockSize;
}

bool CBKFloppyImage_RT11::FitsMedium(uint32_t start, uint32_t blocks) const
{
    // The sum is taken in 64 bits so that a start near the top of a word plus a length cannot wrap
    // round.
    return uint64_t(start) + blocks <= MediumBlocks();
}

// ---- Entries and records ---------------------------------------------------------------------

void CBKFloppyImage_RT11::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // A record that already carries raw bytes keeps them unless an update is asked for.
    if (rec.RawSize != 0 && !updateOnly)
        return;
    // Only a fresh record gets zeroed bytes, the basic size, a length and a date; an update
    // rewrites the name words at most.
    const bool fresh = rec.RawSize == 0 && !updateOnly;
    uint8_t* raw = rec.Raw.data();
    if (fresh) {
        rec.Raw.fill(0);
        rec.RawSize = BASIC_ENTRY_BYTES;
    }
    // A name that did not change keeps its stored words (an empty name, or
    // characters outside the alphabet, would not survive a new encoding).
    if (!(updateOnly && rec.Name == ListedName(raw))) {
        std::u16string stem, ext;
        SplitName(rec.Name, stem, ext);
        uint16_t nameWords[2];
        EncodeStem(stem, nameWords);
        PutWord(raw, W_NAME1, nameWords[0]);
        PutWord(raw, W_NAME2, nameWords[1]);
        // The extension is cropped to three characters, upper-cased and packed into one word; no
        // extension stores 0.
        PutWord(raw, W_EXT, ext.empty() ? 0 : Rad50Word(ToUpperRus(CropName(ext, 3))));
    }
    if (fresh) {
        // Bytes round up to whole blocks: with a BlockSize of 512, 1000 bytes give 2 blocks.
        const uint64_t blocks = (uint64_t(rec.Length) + BlockSize - 1) / BlockSize;
        // A longer file is clamped here, and AddFile then refuses it by checking the unclamped
        // block count.
        PutWord(raw, W_LENGTH, static_cast<uint16_t>(std::min<uint64_t>(blocks, MAX_LENGTH_BLOCKS)));
        PutWord(raw, W_DATE, RT11DateWordFromTime(rec.Date));
    }
}

void CBKFloppyImage_RT11::DecodeEntry(CatalogRecord& rec)
{
    // A record with no raw bytes has nothing to decode and keeps its fields.
    if (rec.RawSize == 0)
        return;
    const uint8_t* raw = rec.Raw.data();
    const uint16_t status = GetWord(raw, W_STATUS);
    rec.Name = ListedName(raw);
    rec.Attr = 0;
    // Each status bit maps to its own attribute, so an entry can carry several.
    if (status & E_TENTATIVE)
        rec.Attr |= ATTR_TEMPORARY;
    if (status & E_PROTECTED)
        rec.Attr |= ATTR_PROTECTED;
    if (status & E_READONLY)
        rec.Attr |= ATTR_READONLY;
    if (status & E_EMPTY)
        rec.Attr |= ATTR_DELETED;
    const uint16_t extWord = GetWord(raw, W_EXT);
    // The extension alone marks a logical disk, and ChangeDirectory accepts such records.
    if (Trim(Rad50Decode(&extWord, 1)) == u"DSK") {
        rec.Attr |= ATTR_LOGDISK;
        rec.Kind = KIND_LOGDISK;
    } else {
        rec.Kind = KIND_FILE;
    }
    // The directory is flat and entries hold no load address, so these are always zero.
    rec.ParentDir = 0;
    rec.DirNum = 0;
    rec.LoadAddr = 0;
    rec.SizeBlocks = GetWord(raw, W_LENGTH);
    // Length comes from the block count and is a multiple of BlockSize, not the exact byte length:
    // 3 blocks of 512 give 1536.
    rec.Length = rec.SizeBlocks * BlockSize;
    rec.Date = RT11DateWordToTime(GetWord(raw, W_DATE));
}

CBKFloppyImage_RT11::RT11EntrySlot CBKFloppyImage_RT11::SlotFromEntry(const CatalogRecord& rec) const
{
    RT11EntrySlot slot;
    // Only the basic entry bytes are copied; the extra bytes are zeroed, and Start stays for the
    // caller to set.
    slot.Bytes.assign(2 * EntryWords(), 0);
    std::memcpy(slot.Bytes.data(), rec.Raw.data(), BASIC_ENTRY_BYTES);
    return slot;
}

uint32_t CBKFloppyImage_RT11::ExtraColumnTitleId()
{
    return DATE_COLUMN_STRING_ID;
}

std::u16string CBKFloppyImage_RT11::ExtraColumnText(const CatalogRecord& rec)
{
    // A record too short to hold the date word shows an empty column.
    if (rec.RawSize < BASIC_ENTRY_BYTES)
        return {};
    return RT11DateText(GetWord(rec.Raw.data(), W_DATE));
}

// ---- Directory read and write --------------------------------------------------------------------

bool CBKFloppyImage_RT11::ReadDirSegments()
{
    EntryQueue.clear();
    // EntryQueue is already cleared, so any failure from here on leaves it empty.
    if (!SeekAndRead(HOME_BLOCK, SectorBuffer.data(), SectorBuffer.size())) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    // The home block stores a byte offset, which is halved to index words; a zero or out-of-range
    // value falls back to the default block.
    uint16_t firstDirBlock = GetWord(SectorBuffer.data(), HOME_DIR_BLOCK_AT / 2);
    if (firstDirBlock == 0 || firstDirBlock > MAX_DIR_BLOCK)
        firstDirBlock = DEFAULT_DIR_BLOCK;
    FirstDirBlock = firstDirBlock;

    Segment seg{};
    if (!SeekAndRead(FirstDirBlock, seg.data(), seg.size())) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    // Header words: 0 is the segment count, 1 the next segment, 3 the extra bytes per entry and 4
    // the first data block; word 2 is not read here.
    const uint16_t segmentCount = GetWord(seg.data(), 0);
    const uint16_t extraBytes = GetWord(seg.data(), 3);
    // These bounds also keep visited indexable and EntryWords small enough for the entry area.
    if (segmentCount > MAX_SEGMENTS || extraBytes > MAX_EXTRA_BYTES) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    SegmentCount = segmentCount;
    ExtraBytes = extraBytes;
    // Start blocks run on from the first segment's header only; the start words in later segment
    // headers are ignored.
    uint16_t running = GetWord(seg.data(), 4);
    State.FirstDataBlock = running;

    const uint32_t ew = EntryWords();
    // A segment holds at most this many entries, and the inner loop stops at an end-of-segment
    // status or when a full segment has no marker.
    const uint32_t perSegment = ENTRY_AREA_WORDS / ew;
    std::deque<RT11EntrySlot> queue;
    // Marks the segments already read: a link that repeats a segment or goes past SegmentCount
    // rejects the directory instead of looping.
    std::array<bool, MAX_SEGMENTS + 1> visited{};
    uint16_t segment = 1;
    for (;;) {
        visited[segment] = true;
        for (uint32_t j = 0; j < perSegment; ++j) {
            const uint8_t* entry = seg.data() + 2 * (HEADER_WORDS + j * ew);
            if (GetWord(entry, W_STATUS) & E_END_OF_SEGMENT)
                break;
            RT11EntrySlot slot;
            slot.Bytes.assign(entry, entry + 2 * ew);
            slot.Start = running;
            // The sum wraps at 16 bits, which is why MoveFileDown checks start order.
            running = static_cast<uint16_t>(running + slot.Length());
            queue.push_back(std::move(slot));
        }
        const uint16_t next = GetWord(seg.data(), 1);
        if (next == 0)
            break;
        if (next > SegmentCount || visited[next]) {
            LastError = IMAGE_ERROR_BAD_FORMAT;
            return false;
        }
        segment = next;
        // Segment n lies two blocks after segment n-1, counted from FirstDirBlock.
        if (!SeekAndRead(FirstDirBlock + 2u * (segment - 1u), seg.data(), seg.size())) {
            LastError = IMAGE_ERROR_READ;
            return false;
        }
    }
    // EntryQueue is filled only after the whole chain has been read.
    EntryQueue.swap(queue);
    return true;
}

bool CBKFloppyImage_RT11::WriteDirSegments()
{
    // An empty queue writes nothing and counts as success.
    if (EntryQueue.empty())
        return true;
    CatalogArea area;
    if (!EncodeCatalogArea(area))
        return false;
    // The segments in use lie one after another: one transfer.
    if (!SeekAndWrite(area.FirstBlock, area.Bytes.data(), area.Bytes.size())) {
        // Encoding succeeded but the transfer did not; the in-memory queue is left as it is.
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

bool CBKFloppyImage_RT11::EncodeCatalogArea(CatalogArea& area)
{
    const uint32_t ew = EntryWords();
    const uint32_t perRead = ENTRY_AREA_WORDS / ew;
    const size_t entries = EntryQueue.size();
    // With a SegmentCount of 0 one segment is still allowed.
    const uint32_t limit = std::max<uint32_t>(SegmentCount, 1);
    // Each segment keeps one entry spare, as long as the directory fits;
    // otherwise segments are filled up to what a read takes from them. The
    // directory never grows into more segments than it has.
    uint32_t perSegment = perRead > 1 ? perRead - 1 : perRead;
    // Example: with perRead 10 and SegmentCount 3, 25 entries need 3 segments of 9 and fit; 28
    // need 4, so they retry with 10 per segment and fit in 3.
    uint32_t used = static_cast<uint32_t>((entries + perSegment - 1) / perSegment);
    if (used > limit) {
        perSegment = perRead;
        used = static_cast<uint32_t>((entries + perSegment - 1) / perSegment);
    }
    // Even full segments cannot hold the queue: the directory is left unwritten.
    if (used > limit) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }

    std::vector<Segment> segments(used);
    uint16_t running = static_cast<uint16_t>(State.FirstDataBlock);
    size_t index = 0;
    for (uint32_t n = 0; n < used; ++n) {
        Segment& seg = segments[n];
        seg.fill(0);
        // Every segment header repeats the total segment count and the extra bytes.
        PutWord(seg.data(), 0, SegmentCount);
        // Links are 1-based: segment n+1 points to n+2, and the last one holds 0 to end the chain
        // ReadDirSegments follows.
        PutWord(seg.data(), 1, static_cast<uint16_t>(n + 1 < used ? n + 2 : 0));
        PutWord(seg.data(), 2, static_cast<uint16_t>(used));
        PutWord(seg.data(), 3, ExtraBytes);
        // Each header holds the start block of its own first entry, carried on from the previous
        // segment's entries.
        PutWord(seg.data(), 4, running);
        uint32_t j = 0;
        for (; j < perSegment && index < entries; ++j, ++index) {
            const RT11EntrySlot& slot = EntryQueue[index];
            uint8_t* at = seg.data() + 2 * (HEADER_WORDS + j * ew);
            // A slot shorter than an entry copies what it has; the rest stays zero from the fill.
            std::memcpy(at, slot.Bytes.data(), std::min<size_t>(slot.Bytes.size(), 2 * ew));
            running = static_cast<uint16_t>(running + slot.Length());
        }
        // The end-of-segment word, where the segment has room for it (a
        // segment filled to the read limit may not).
        const size_t endWord = HEADER_WORDS + size_t(j) * ew;
        if (endWord < SEGMENT_WORDS)
            PutWord(seg.data(), endWord, E_END_OF_SEGMENT);
    }
    // The segments are written back from FirstDirBlock, in the order they were encoded.
    area.FirstBlock = FirstDirBlock;
    area.Bytes.clear();
    for (const Segment& seg : segments)
        area.Bytes.insert(area.Bytes.end(), seg.begin(), seg.end());
    return true;
}

bool CBKFloppyImage_RT11::StoreCatalog()
{
    // The base class is stored first; the log and the segment write follow only if it succeeds.
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    WriteDirLog();
    return WriteDirSegments();
}

void CBKFloppyImage_RT11::SetCounters()
{
    const int32_t ew = static_cast<int32_t>(EntryWords());
    const int32_t entries = static_cast<int32_t>(EntryQueue.size());
    // Three entries per segment are held back from the capacity: with 10 per segment and 2
    // segments, capacity is 14.
    State.CatalogCapacity = (static_cast<int32_t>(ENTRY_AREA_WORDS) / ew - 3) * SegmentCount;
    State.CatalogFree = State.CatalogCapacity - entries;
    // If more entries exist than that, capacity becomes the entry count and nothing is free, so
    // AddFile refuses with a full catalog.
    if (State.CatalogFree < 0) {
        State.CatalogCapacity = entries;
        State.CatalogFree = 0;
    }
    const int64_t imageBlocks = (int64_t(ImageInfo.ImageSize) + BlockSize - 1) / BlockSize;
    // Total blocks are the image, rounded up, minus the blocks up to the directory and two per
    // segment.
    State.TotalBlocks = static_cast<int32_t>(imageBlocks - FirstDirBlock - 2 * int64_t(SegmentCount));
    int64_t used = 0;
    for (const RT11EntrySlot& slot : EntryQueue) {
        if (!slot.IsEmptyArea())
            used += slot.Length();
    }
    // Only entries that are not empty areas count as used, so deleted files free their blocks at
    // once.
    State.FreeBlocks = static_cast<int32_t>(State.TotalBlocks - used);
}

bool CBKFloppyImage_RT11::LoadCatalog()
{
    // The base class must load first; after that the directory chain replaces EntryQueue.
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (!ReadDirSegments())
        return false;
    WriteDirLog();
    const uint32_t rawBytes = RawBytes();
    for (const RT11EntrySlot& slot : EntryQueue) {
        CatalogRecord rec;
        // Every record keeps the same number of raw bytes, and FindExact later compares exactly
        // these bytes.
        rec.RawSize = rawBytes;
        std::memcpy(rec.Raw.data(), slot.Bytes.data(), std::min<size_t>(rawBytes, slot.Bytes.size()));
        DecodeEntry(rec);
        // The start block is not stored in the entry; it comes from the running sum computed while
        // reading.
        rec.StartBlock = slot.Start;
        State.Catalog.push_back(std::move(rec));
    }
    SetCounters();
    return true;
}

// ---- Lookups and data ---------------------------------------------------------------------------------

int32_t CBKFloppyImage_RT11::FindByName(const uint8_t* entry, bool strict) const
{
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        const RT11EntrySlot& slot = EntryQueue[i];
        // Tentative entries and empty areas never match, so a deleted name can be used again.
        if (slot.Status() & (E_TENTATIVE | E_EMPTY))
            continue;
        if (slot.Word(W_NAME1) != GetWord(entry, W_NAME1) || slot.Word(W_NAME2) != GetWord(entry, W_NAME2) ||
            slot.Word(W_EXT) != GetWord(entry, W_EXT))
            continue;
        // With strict set, length and date must match as well as the three name words.
        if (strict && (slot.Word(W_LENGTH) != GetWord(entry, W_LENGTH) ||
                       slot.Word(W_DATE) != GetWord(entry, W_DATE)))
            continue;
        return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CBKFloppyImage_RT11::FindExact(const CatalogRecord& rec) const
{
    const size_t bytes = std::min<size_t>(rec.RawSize, RawBytes());
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        const RT11EntrySlot& slot = EntryQueue[i];
        if ((slot.Status() & (E_TENTATIVE | E_EMPTY)) || slot.Start != rec.StartBlock)
            continue;
        // A record needs at least the basic entry bytes to match, so one with RawSize 0 never
        // does; the start block must match too.
        if (bytes >= BASIC_ENTRY_BYTES && bytes <= slot.Bytes.size() &&
            std::memcmp(slot.Bytes.data(), rec.Raw.data(), bytes) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool CBKFloppyImage_RT11::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    // Directories have no data: success with nothing read.
    if (rec.Attr & ATTR_DIR)
        return true;
    return ReadContiguousData(rec, buffer);
}

bool CBKFloppyImage_RT11::WriteFileData(uint32_t start, const uint8_t* data, uint32_t length)
{
    // Data goes to consecutive blocks from start, in chunks of at most DATA_BUFFER_SIZE.
    SeekBlock(start);
    uint64_t written = 0;
    while (written < length) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(DATA_BUFFER_SIZE, length - written));
        // Zeroing first makes the tail of the last block zero when a chunk is padded up to whole
        // blocks.
        DataBuffer.fill(0);
        std::memcpy(DataBuffer.data(), data + written, chunk);
        if (!WriteSeq(DataBuffer.data(), uint32_t(RoundToBlock(int32_t(chunk))))) {
            LastError = IMAGE_ERROR_WRITE;
            return false;
        }
        written += chunk;
    }
    return true;
}

bool CBKFloppyImage_RT11::StoreChange(const std::deque<RT11EntrySlot>& before)
{
    // The earlier queue is passed along so that StoreCatalogChange can compare it with the changed
    // one.
    WriteDirLog();
    return StoreCatalogChange(EntryQueue, before);
}

// ---- Adding, removing, renaming -------------------------------------------------------------------------

bool CBKFloppyImage_RT11::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    // needSqueeze works in both directions: on entry it asks for a squeeze first, and on return it
    // tells the caller that a squeeze might make room.
    if (needSqueeze && !Squeeze()) {
        needSqueeze = false;
        return false;
    }
    needSqueeze = false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // RefusesNewName may set LastError itself; this code adds nothing.
    if (RefusesNewName(rec))
        return false;
    // A record carrying raw bytes keeps its stored name words, so only a name still to be encoded
    // must be storable.
    if (rec.RawSize == 0 && !StemStorable(rec.Name)) {
        LastError = IMAGE_ERROR_BAD_NAME;
        return false;
    }

    EncodeEntry(rec, false);
    uint16_t status = GetWord(rec.Raw.data(), W_STATUS);
    // The new entry is always permanent, whatever status bits the raw bytes had.
    status = static_cast<uint16_t>((status | E_PERMANENT) & ~(E_TENTATIVE | E_EMPTY));
    PutWord(rec.Raw.data(), W_STATUS, status);
    // This is the clamped word; the test below also checks the unclamped count against
    // MAX_LENGTH_BLOCKS.
    const uint16_t blocks = GetWord(rec.Raw.data(), W_LENGTH);

    // A file longer than one length word can describe would overrun its entry.
    if (blocks > State.FreeBlocks || (uint64_t(rec.Length) + BlockSize - 1) / BlockSize > MAX_LENGTH_BLOCKS) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    // CatalogFree comes from SetCounters, which holds back three entries per segment.
    if (State.CatalogFree <= 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    const int32_t existing = FindByName(rec.Raw.data(), false);
    if (existing >= 0) {
        const RT11EntrySlot& slot = EntryQueue[size_t(existing)];
        // On a name clash the record is refilled from the existing entry, so the caller sees what
        // blocks the name.
        rec.Raw.fill(0);
        rec.RawSize = RawBytes();
        std::memcpy(rec.Raw.data(), slot.Bytes.data(), std::min<size_t>(rec.RawSize, slot.Bytes.size()));
        DecodeEntry(rec);
        rec.StartBlock = slot.Start;
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }

    // From here on the directory changes in memory: keep it, so that a
    // failure leaves it as it was.
    const std::deque<RT11EntrySlot> before = EntryQueue;
    // The new slot holds only the basic bytes, with zeroed extra words.
    RT11EntrySlot fresh = SlotFromEntry(rec);
    size_t place = EntryQueue.size();
    if (!EntryQueue.empty()) {
        const RT11EntrySlot& last = EntryQueue.back();
        // The trailing empty area is tried first: the file takes its start and a remainder,
        // possibly of zero length, becomes the new last entry. Example: an area at 300 with length
        // 100 and a 40-block file give the file 300 and a remainder at 340 with length 60.
        if (last.IsEmptyArea() && last.Length() >= blocks && FitsMedium(last.Start, blocks)) {
            place = EntryQueue.size() - 1;
            RT11EntrySlot remainder = last;
            remainder.SetWord(W_LENGTH, static_cast<uint16_t>(last.Length() - blocks));
            remainder.Start = static_cast<uint16_t>(last.Start + blocks);
            fresh.Start = last.Start;
            EntryQueue[place] = fresh;
            EntryQueue.push_back(remainder);
        }
    }
    // Otherwise the first empty area big enough is used.
    if (place == EntryQueue.size()) {
        for (size_t i = 0; i < EntryQueue.size(); ++i) {
            const RT11EntrySlot& area = EntryQueue[i];
            if (area.IsEmptyArea() && area.Length() >= blocks && FitsMedium(area.Start, blocks)) {
                place = i;
                break;
            }
        }
        if (place == EntryQueue.size()) {
            LastError = IMAGE_ERROR_DISK_FULL;
            needSqueeze = true;
            return false;
        }
        const RT11EntrySlot area = EntryQueue[place];
        const uint16_t rest = static_cast<uint16_t>(area.Length() - blocks);
        fresh.Start = area.Start;
        if (rest > 0) {
            // Splitting an area adds an entry, and that is refused once the queue exceeds two
            // spare entries per segment; the caller is then asked to squeeze.
            const uint32_t roomy = uint32_t(SegmentCount) * (ENTRY_AREA_WORDS / EntryWords() - 2);
            if (EntryQueue.size() > roomy) {
                LastError = IMAGE_ERROR_CATALOG_FULL;
                needSqueeze = true;
                return false;
            }
            RT11EntrySlot remainder = area;
            remainder.SetWord(W_LENGTH, rest);
            remainder.Start = static_cast<uint16_t>(area.Start + blocks);
            EntryQueue[place] = fresh;
            EntryQueue.insert(EntryQueue.begin() + std::ptrdiff_t(place) + 1, remainder);
        } else {
            // An exact fit replaces the area and the entry count stays the same.
            EntryQueue[place] = fresh;
        }
    }

    // Data is written before the directory; if writing fails the queue is restored and the
    // directory is not touched.
    if (!WriteFileData(fresh.Start, data, rec.Length)) {
        EntryQueue = before;
        return false;
    }
    if (!StoreChange(before))
        return false;
    // The counters change only once the directory has been stored.
    State.FreeBlocks -= blocks;
    State.CatalogFree -= 1;
    rec.StartBlock = fresh.Start;
    return true;
}

bool CBKFloppyImage_RT11::RemoveFile(CatalogRecord& rec, bool force)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & ATTR_DIR) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // FindExact matches start block and raw bytes, so a record loaded earlier finds its entry even
    // if another entry has the same name.
    const int32_t found = FindExact(rec);
    if (found < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    RT11EntrySlot& slot = EntryQueue[size_t(found)];
    // A protected file is removed only when force is set.
    if ((slot.Status() & E_PROTECTED) && !force) {
        LastError = IMAGE_ERROR_PROTECTED;
        return false;
    }
    const std::deque<RT11EntrySlot> before = EntryQueue;
    // Only the status changes: the data blocks stay where they are as an empty area, which AddFile
    // may reuse or Squeeze may close up.
    slot.SetWord(W_STATUS, static_cast<uint16_t>((slot.Status() & ~E_PERMANENT) | E_EMPTY));
    return StoreChange(before);
}

bool CBKFloppyImage_RT11::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    const int32_t found = FindExact(rec);
    if (found < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (RefusesRename(rec))
        return false;
    // An unchanged name needs no check, since its stored words are kept.
    if (rec.Name != ListedName(rec.Raw.data()) && !StemStorable(rec.Name)) {
        LastError = IMAGE_ERROR_BAD_NAME;
        return false;
    }
    const CatalogRecord updated = UpdatedEntry(rec);
    // The old name bytes, the new ones and the index of an entry that already has the new name
    // decide whether the rename is refused.
    const uint8_t* oldName = EntryQueue[size_t(found)].Bytes.data() + NAME_BYTES_AT;
    if (RefusesTakenName(oldName, updated.Raw.data() + NAME_BYTES_AT, NAME_BYTES,
                         FindByName(updated.Raw.data(), false)))
        return false;
    const std::deque<RT11EntrySlot> before = EntryQueue;
    rec = updated;
    RT11EntrySlot& slot = EntryQueue[size_t(found)];
    // Only the basic entry bytes are replaced; the slot's extra bytes and its start block stay.
    std::memcpy(slot.Bytes.data(), rec.Raw.data(), std::min<size_t>(BASIC_ENTRY_BYTES, slot.Bytes.size()));
    return StoreChange(before);
}

bool CBKFloppyImage_RT11::ChangeDirectory(CatalogRecord& rec)
{
    if (CBKFloppyImage_Prototype::ChangeDirectory(rec))
        return true;
    // When the base class refuses, a logical disk record is still accepted, with LastError
    // cleared.
    if ((rec.Attr & ATTR_LOGDISK) && rec.Kind == KIND_LOGDISK) {
        LastError = IMAGE_ERROR_OK;
        return true;
    }
    LastError = IMAGE_ERROR_NOT_A_DIR;
    return false;
}

// ---- Squeeze ------------------------------------------------------------------------------------------------

bool CBKFloppyImage_RT11::MoveFileDown(const RT11EntrySlot& hole, const RT11EntrySlot& file)
{
    // A file only ever moves down (start blocks that wrapped round say otherwise).
    if (hole.Start > file.Start) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    int32_t error = IMAGE_ERROR_OK;
    // Copies file.Length() blocks from the file's start down to the hole's start.
    if (!MoveBlocksDown(file.Start, hole.Start, file.Length(), error)) {
        LastError = error;
        return false;
    }
    return true;
}

bool CBKFloppyImage_RT11::Squeeze()
{
    // The directory is reread from the image first, so the squeeze works from what is on disk and
    // not from the queue in memory.
    if (!ReadDirSegments() || !BeginSqueeze())
        return false;
    LastError = IMAGE_ERROR_OK;
    int32_t error = IMAGE_ERROR_OK;
    size_t i = 0;
    while (i < EntryQueue.size()) {
        WriteDirLog();
        RT11EntrySlot& hole = EntryQueue[i];
        // Files before the first hole stay where they are.
        if (!hole.IsEmptyArea()) {
            ++i;
            continue;
        }
        // A hole at the end of the directory is renamed EMPTY.FIL, and the squeeze ends there.
        if (i + 1 == EntryQueue.size()) {
            uint16_t nameWords[2];
            Rad50Encode(u"EMPTY ", nameWords, 2);
            hole.SetWord(W_NAME1, nameWords[0]);
            hole.SetWord(W_NAME2, nameWords[1]);
            hole.SetWord(W_EXT, Rad50Word(u"FIL"));
            break;
        }
        RT11EntrySlot& next = EntryQueue[i + 1];
        // Adjacent holes merge; i does not advance, so a third hole can merge into the same entry.
        if (next.IsEmptyArea()) {
            const uint32_t merged = uint32_t(hole.Length()) + next.Length();
            if (merged > MAX_LENGTH_BLOCKS) {
                // One length word cannot hold both: they stay two areas.
                ++i;
                continue;
            }
            hole.SetWord(W_LENGTH, static_cast<uint16_t>(merged));
            // The merged area drops one entry from the queue.
            EntryQueue.erase(EntryQueue.begin() + std::ptrdiff_t(i) + 1);
            continue;
        }
        // A zero-length file has no blocks to move, so only the entries swap.
        if (next.Length() != 0 && !MoveFileDown(hole, next)) {
            error = LastError;
            break;
        }
        RT11EntrySlot file = next;
        RT11EntrySlot area = hole;
        // File and hole change places. Example: a hole at 100 of 20 blocks and a file at 120 of 50
        // blocks give the file 100 and the hole 150, and the hole then meets the next entry.
        file.Start = hole.Start;
        area.Start = static_cast<uint16_t>(file.Start + file.Length());
        EntryQueue[i] = file;
        EntryQueue[i + 1] = area;
        // Each move is stored before the next one, so a failure leaves the directory matching the
        // blocks already moved.
        if (file.Length() != 0 && !StoreSqueezeStep(error))
            break;
        ++i;
    }
    // The error of a failed move or store is passed on; otherwise it stays OK.
    return StoreSqueezed(error);
}

// ---- Dump --------------------------------------------------------------------------------------------------------

void CBKFloppyImage_RT11::WriteDirLog()
{
    // Nothing is logged unless the log opens.
    CDirLog log;
    if (!log.IsOpen())
        return;
    log.Printf("N#  Type Attr Name         Size    Date        Offset, Extra:%d\n", ExtraBytes);
    // Offsets are in bytes, counted from the first data block at 512 bytes a block.
    uint32_t offset = uint32_t(State.FirstDataBlock) * 512;
    int index = 0;
    for (const RT11EntrySlot& slot : EntryQueue) {
        const uint16_t nameWords[2] = {slot.Word(W_NAME1), slot.Word(W_NAME2)};
        const uint16_t extWord = slot.Word(W_EXT);
        const std::string name = Narrow(Rad50Decode(nameWords, 2) + u"." + Rad50Decode(&extWord, 1));
        // The low status byte prints as the type and the high byte as the attributes, both octal;
        // the name shows untrimmed, with its padding.
        log.Printf("%03d %03o  %03o  %-12s %06o  %06o  0x%08x\n", index++, slot.Status() & 0xFF,
                   slot.Status() >> 8, name.c_str(), slot.Length(), slot.Word(W_DATE), offset);
        // Empty areas advance the offset too, since entries follow one another on the disk.
        offset += uint32_t(slot.Length()) * 512;
    }
}
