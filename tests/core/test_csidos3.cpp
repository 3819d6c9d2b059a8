// CSIDOS3 handler. Fixtures are built byte by byte with Csidos3ImageBuilder;
// results are read back from the image file where the bytes matter.
#include "imgos/BKFloppyImage_Csidos3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "BKCharset.h"
#include "BKImageParser.h"
#include "BKStrings.h"
#include "Csidos3ImageBuilder.h"
#include "HandlerKit.h"

using testkit::Csidos3ImageBuilder;
using testkit::CsiEntry;
using testkit::RawImage;

namespace {

// Opens the protected entry coding and catalog writing to the tests, so entries can be built and
// read without a disk round trip.
class CsiProbe : public CBKFloppyImage_Csidos3 {
public:
    using CBKFloppyImage_Csidos3::CBKFloppyImage_Csidos3;
    using CBKFloppyImage_Csidos3::DecodeEntry;
    using CBKFloppyImage_Csidos3::EncodeEntry;
    using CBKFloppyImage_Csidos3::StoreCatalog;
};

// Same bytes as the builder's own fixtures, so the expected contents of a file can be rebuilt from
// its length and seed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return Csidos3ImageBuilder::Pattern(n, seed);
}

std::string Trimmed(const std::string& s)
{
    // Stored names are padded with spaces; an all-space name trims to an empty string.
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

using FileMap = std::map<std::string, std::vector<uint8_t>>;

// Walks a directory tree depth-first. It enters each directory, recurses, and comes back through a
// KIND_UP record whose DirNum is the parent. Directories at depth 8 or more are skipped, so a
// damaged catalog whose directories loop cannot recurse forever.
void CollectFiles(CsiProbe& h, const std::string& prefix, int depth, FileMap& files)
{
    ASSERT_TRUE(h.LoadCatalog()) << h.GetErrorCode();
    // A copy, so the loop is not disturbed when changing directory reloads the handler's catalog.
    const std::vector<CatalogRecord> records = h.GetCatalog();
    for (const CatalogRecord& rec : records) {
        // Up links, deleted entries and bad areas are not files.
        if (rec.Kind == KIND_UP || (rec.Attr & (ATTR_DELETED | ATTR_BAD)))
            continue;
        const std::string name = prefix + ToUtf8(rec.Name);
        if (rec.Kind == KIND_DIR && depth < 8) {
            CatalogRecord down = rec;
            ASSERT_TRUE(h.ChangeDirectory(down)) << name;
            CollectFiles(h, name + "/", depth + 1, files);
            CatalogRecord up = rec;
            up.Kind = KIND_UP;
            up.DirNum = rec.ParentDir;
            ASSERT_TRUE(h.ChangeDirectory(up)) << name;
        } else if (rec.Kind == KIND_FILE) {
            bool ok = false;
            std::vector<uint8_t> data = testkit::ReadRecordData(h, rec, &ok);
            EXPECT_TRUE(ok) << name;
            std::string key = name;
            // A path seen twice is stored as "name~2", then "name~3", so files that share a path
            // are not lost from the map.
            for (int n = 2; files.count(key); ++n)
                key = name + "~" + std::to_string(n);
            files[key] = std::move(data);
        }
    }
}

// Every live file of the disk, by its path, with its bytes.
FileMap AllFiles(CsiProbe& h)
{
    FileMap files;
    CollectFiles(h, "", 0, files);
    // Leaves the handler with the root catalog loaded, as the following steps of the tests expect.
    EXPECT_TRUE(h.LoadCatalog());
    return files;
}

// A handler on a copy of CSIDOS_330.DSK; the test is skipped without it.
class Csidos3RealDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path images = testkit::SharedImagesDir();
        if (images.empty() || !std::filesystem::exists(images / "CSIDOS_330.DSK"))
            GTEST_SKIP() << "CSIDOS_330.DSK of the shared image folder is absent";
        // Works on a copy, so renames and squeezes never change the shared image.
        copy = testkit::CopyInto(images / "CSIDOS_330.DSK", tmp, "copy.img");
        h = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(copy, OS_CSIDOS3));
    }

    testkit::TempDir tmp;
    std::filesystem::path copy;
    std::unique_ptr<CsiProbe> h;
};

class Csidos3Test : public ::testing::Test {
protected:
    std::unique_ptr<CsiProbe> Open(const Csidos3ImageBuilder& b, uint32_t imageSize = 0)
    {
        // Each call overwrites disk.img, so path always names the image of the latest Open.
        path = b.Save(dir / "disk.img");
        auto h = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(path, OS_CSIDOS3, 0, imageSize));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    // Read again from the file on each call, so it shows what the handler actually wrote.
    RawImage Disk() const { return RawImage::Load(path); }
    std::vector<CsiEntry> DiskCatalog() const { return Csidos3ImageBuilder::ReadCatalog(Disk()); }
    CatalogRecord Record(CsiProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        // A default record after a miss lets the test carry on to its other checks.
        return rec ? *rec : CatalogRecord();
    }
    bool Add(CsiProbe& h, const std::string& name, const std::vector<uint8_t>& data, bool& needSqueeze,
             CatalogRecord* out = nullptr)
    {
        // Every file added through this helper gets load address 01000.
        return testkit::AddBytes(h, name, data, needSqueeze, 01000, out);
    }
    // Every listed live file of the root reads back the bytes expected of it.
    void ExpectContents(CsiProbe& h, const std::map<std::string, std::vector<uint8_t>>& files)
    {
        // Counts the live files, so an extra file or a lost one fails as well as wrong bytes.
        ASSERT_TRUE(h.LoadCatalog());
        size_t live = 0;
        for (const CatalogRecord& rec : h.GetCatalog()) {
            if (rec.Kind != KIND_FILE || (rec.Attr & (ATTR_DELETED | ATTR_BAD)))
                continue;
            ++live;
            auto it = files.find(ToUtf8(rec.Name));
            ASSERT_NE(it, files.end()) << ToUtf8(rec.Name);
            bool ok = false;
            EXPECT_EQ(testkit::ReadRecordData(h, rec, &ok), it->second) << ToUtf8(rec.Name);
            EXPECT_TRUE(ok);
        }
        EXPECT_EQ(live, files.size());
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- Listing ---------------------------------------------------------------------------

TEST_F(Csidos3Test, ListsTheRootWithDirectoriesAndSpecialEntries)
{
    // Blocks 0..9 lie below the data area, so the first file starts at block 10, as the block
    // comments below track.
    Csidos3ImageBuilder b(40);
    b.File("name", "ext", Pattern(700, 1), 0x59);                  // 2 blocks at 10
    b.Directory("games", 1);
    b.File("inner", "bin", Pattern(100, 2), 0x59, 1);              // in directory 1, block 12
    b.Deleted("old", "txt", 1000);                                  // 2 blocks at 13
    b.Bad(1);                                                       // block 15
    // A NONE entry takes no space and is not listed.
    b.Append(CsiEntry{Csidos3ImageBuilder::NONE, 0, "gone", "", false, true, 5});
    b.Append(CsiEntry{193, 0, "sys", "exe", false, false, 0x59, 16, 0, 512});  // parent 192
    b.Skip(1);
    b.HoleToEnd();                                                  // 17..39
    auto h = Open(b);

    // Neither the NONE entry nor the HOLE entries appear in the listing; the bad area shows under
    // the name "BAD".
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"name.ext", "games", "old.txt", "BAD", "sys.exe"}));
    // In the root the first record's DirNum is -1; inside directory 1 it is 0, as checked at the
    // end of this test.
    EXPECT_EQ(h->GetCatalog()[0].DirNum, -1);
    const CatalogRecord file = Record(*h, "name.ext");
    EXPECT_EQ(file.Kind, uint32_t(KIND_FILE));
    EXPECT_EQ(file.Length, 700u);
    EXPECT_EQ(file.SizeBlocks, 2u);
    EXPECT_EQ(file.StartBlock, 10u);
    EXPECT_EQ(file.Date, 0x59);
    const CatalogRecord games = Record(*h, "games");
    EXPECT_EQ(games.Attr, uint32_t(ATTR_DIR));
    EXPECT_EQ(games.Kind, uint32_t(KIND_DIR));
    EXPECT_EQ(games.DirNum, 1);
    EXPECT_EQ(Record(*h, "old.txt").Attr, uint32_t(ATTR_DELETED));
    EXPECT_EQ(Record(*h, "BAD").Attr, uint32_t(ATTR_BAD));
    EXPECT_EQ(Record(*h, "sys.exe").Attr & ATTR_HIDDEN, uint32_t(ATTR_HIDDEN));

    // Live entries and bad areas count; deleted, NONE and HOLE entries are free.
    EXPECT_EQ(h->GetCatalog().size(), 6u);
    EXPECT_EQ(h->ExtraColumnTitleId(), 723u);
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
    // For page byte 0x59 the column text shows the same digits as the suffix "#7!5".
    EXPECT_EQ(h->ExtraColumnText(file), u"БК11; 7:5");
    EXPECT_EQ(h->ExtraColumnText(games), u"");

    CatalogRecord into = games;
    ASSERT_TRUE(h->ChangeDirectory(into));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"inner.bin"});
    EXPECT_EQ(h->GetCatalog()[0].DirNum, 0);
}

TEST_F(Csidos3Test, CountersFollowTheCatalog)
{
    // 40 blocks with data from block 10 give 30 data blocks. The file takes 10..11, the deleted
    // entry 12, the bad area 13..15 and the HOLE 16..39.
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(1024, 1));      // 2 blocks
    b.Deleted("d", "", 512);                // free
    b.Bad(3);                               // counted
    b.HoleToEnd();
    auto h = Open(b);
    // "Свободно в каталоге: 198 записей из 200. Свободно: 25 блоков ..."
    const std::u16string summary = h->SpaceSummary();
    // Only the file and the bad area hold entries, leaving 198 of 200.
    EXPECT_NE(summary.find(u"198"), std::u16string::npos) << ToUtf8(summary);
    // Free space is the one deleted block plus the 24 HOLE blocks, giving 25.
    EXPECT_NE(summary.find(u" 25 блок"), std::u16string::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(u"из 30 /"), std::u16string::npos) << ToUtf8(summary);
}

TEST_F(Csidos3Test, ReadsFileDataAndRefusesDirectories)
{
    Csidos3ImageBuilder b(400);
    const std::vector<uint8_t> small = Pattern(700, 3);
    // 70000 bytes do not fit the 16-bit length word, so the length is kept in blocks.
    const std::vector<uint8_t> big = Pattern(70000, 4);  // length word in blocks
    b.File("small", "bin", small).File("big", "bin", big).Directory("d", 1).HoleToEnd();
    auto h = Open(b);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "small.bin")), small);
    const CatalogRecord bigRec = Record(*h, "big.bin");
    // ceil(70000 / 512) = 137, so the listed length is rounded up to whole blocks.
    EXPECT_EQ(bigRec.Length, 137u * 512);
    EXPECT_EQ(bigRec.SizeBlocks, 137u);
    std::vector<uint8_t> back = testkit::ReadRecordData(*h, bigRec);
    // The read returns whole blocks, so it is cut back to the original length before comparing.
    back.resize(big.size());
    EXPECT_EQ(back, big);

    CatalogRecord d = Record(*h, "d");
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(h->LoadFileData(d, buffer.data()));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
}

TEST_F(Csidos3Test, ListingsSeeOnlyLiveEntriesOfTheDirectoryAndNest)
{
    Csidos3ImageBuilder b(60);
    b.File("r1", "", Pattern(10, 1)).Directory("sub", 1).File("s1", "", Pattern(10, 2), 0x59, 1);
    b.Deleted("del", "", 10).File("r2", "", Pattern(10, 3)).File("s2", "", Pattern(10, 4), 0x59, 1);
    b.Append(CsiEntry{200, 0, "hid", "", false, false, 0x59, 30, 0, 10});
    b.File("r3", "", Pattern(10, 5)).HoleToEnd();
    auto h = Open(b);
    CatalogRecord rec;
    std::vector<std::string> seen;
    // s1, s2 and hid sit in the queue between root entries but are not listed in the root; the
    // deleted entry is skipped too.
    ASSERT_TRUE(h->FirstListed(rec));
    seen.push_back(ToUtf8(rec.Name));
    ASSERT_TRUE(h->NextListed(rec));
    seen.push_back(ToUtf8(rec.Name));
    CatalogRecord sub = rec;
    ASSERT_TRUE(h->ChangeDirectory(sub));
    std::vector<std::string> inner;
    for (bool ok = h->FirstListed(rec); ok; ok = h->NextListed(rec))
        inner.push_back(ToUtf8(rec.Name));
    CatalogRecord up = sub;
    up.Kind = KIND_UP;
    up.DirNum = sub.ParentDir;
    ASSERT_TRUE(h->ChangeDirectory(up));
    // After coming back up, NextListed carries on after "sub", so the position in the parent
    // survives the visit below.
    while (h->NextListed(rec))
        seen.push_back(ToUtf8(rec.Name));
    EXPECT_EQ(seen, (std::vector<std::string>{"r1", "sub", "r2", "r3"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"s1", "s2"}));
}

// ---- Entries ------------------------------------------------------------------------------

TEST_F(Csidos3Test, LengthsAreStoredInBytesOrBlocks)
{
    struct Case { uint32_t length; uint16_t word; bool blocks; uint32_t listed; };
    // Up to 65535 the word holds bytes. From 65536 it holds blocks and bit 7 of byte 13 is set:
    // 65536 / 512 = 128, and 70000 rounds up to 137 blocks, so it lists as 137 * 512.
    const Case cases[] = {
        {0, 0, false, 0}, {700, 700, false, 700}, {65535, 65535, false, 65535},
        {65536, 128, true, 65536}, {70000, 137, true, 137 * 512},
    };
    auto h = Open(Csidos3ImageBuilder(40));
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = u"F.BIN";
        rec.Length = c.length;
        rec.Date = 0x59;
        h->EncodeEntry(rec, false);
        ASSERT_EQ(rec.RawSize, 20u);
        EXPECT_EQ(uint16_t(rec.Raw[18] | rec.Raw[19] << 8), c.word) << c.length;
        EXPECT_EQ((rec.Raw[13] & 0x80) != 0, c.blocks) << c.length;
        // The page value in the low seven bits of byte 13 is kept whichever unit the length uses.
        EXPECT_EQ(rec.Raw[13] & 0x7F, 0x59);
        CatalogRecord back;
        back.RawSize = 20;
        back.Raw = rec.Raw;
        h->DecodeEntry(back);
        EXPECT_EQ(back.Length, c.listed) << c.length;
    }
}

TEST_F(Csidos3Test, NamesAreLowerCasedSplitAndCropped)
{
    struct Case { std::u16string name; bool dir; std::string stem; std::string ext; };
    // Stem in bytes 2..9 and extension in bytes 10..12. The name splits at the last dot but not at
    // a leading one, and is lower-cased. An extension longer than three keeps its first two
    // characters and its last: "TEXT" becomes "tet". A directory stores zeros as its extension.
    const Case cases[] = {
        {u"README.TXT", false, "readme  ", "txt"},
        {u"LONGFILENAME.TEXT", false, "longfile", "tet"},
        {u"NOEXT", false, "noext   ", "   "},
        {u".hidden", false, ".hidden ", "   "},
        {u"a.b.c", false, "a.b     ", "c  "},
        {u"GAMES", true, "games   ", std::string(3, '\0')},
    };
    auto h = Open(Csidos3ImageBuilder(40));
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = c.name;
        rec.Attr = c.dir ? uint32_t(ATTR_DIR) : 0u;
        h->EncodeEntry(rec, false);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.Raw.data() + 2), 8), c.stem) << ToUtf8(c.name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.Raw.data() + 10), 3), c.ext) << ToUtf8(c.name);
    }
    // Russian letters are lower-cased too.
    CatalogRecord rus;
    rus.Name = u"ИГРА.БК";
    h->EncodeEntry(rus, false);
    uint8_t expected[8];
    // The expected stem is encoded with the same BK table and space padding as the handler uses.
    WideToBK(u"игра", expected, 8, true);
    EXPECT_EQ(std::memcmp(rus.Raw.data() + 2, expected, 8), 0);
}

TEST_F(Csidos3Test, PageSuffixBothWays)
{
    EXPECT_EQ(CBKFloppyImage_Csidos3::PageSuffix(0x59), u"#7!5");
    EXPECT_EQ(CBKFloppyImage_Csidos3::PageSuffix(0x00), u"#1-1");
    EXPECT_EQ(CBKFloppyImage_Csidos3::PageSuffix(0x37), u"#3-6");
    // Bit 7 of the byte marks a length in blocks, so 0xD9 gives the same suffix as 0x59.
    EXPECT_EQ(CBKFloppyImage_Csidos3::PageSuffix(0xD9), u"#7!5");  // bit 7 is the length's

    struct Case { std::u16string in; std::u16string out; uint8_t page; };
    // A suffix that is taken is stripped and gives its page byte; otherwise the name stays and
    // 0x59 is returned. With an extension, a suffix of four or more characters is taken even when
    // malformed. Without one, only the exact three-character form is accepted, and never when it
    // would leave the name empty.
    const Case cases[] = {
        {u"name.ext#7!5", u"name.ext", 0x59},
        {u"a.b#1-1", u"a.b", 0x00},
        {u"x.y#3-6", u"x.y", 0x37},
        {u"a.b#7!", u"a.b#7!", 0x59},      // too short: stays, defaults apply
        {u"game#7!5", u"game", 0x59},      // no extension: the exact form only
        {u"diskcopy#5-4", u"diskcopy", 0x14},
        {u"g#1-1", u"g", 0x00},
        {u"game#7!", u"game#7!", 0x59},
        {u"game#x-1", u"game#x-1", 0x59},
        {u"game#1-15", u"game#1-15", 0x59},
        {u"game#8-1", u"game#8-1", 0x59},
        {u"#1-1", u"#1-1", 0x59},          // nothing would be left of the name
        {u".cfg#3-6", u".cfg", 0x37},
        {u"a.b#x?y", u"a.b", 0x59},        // unknown characters keep the defaults
        {u"a.b#1-1z", u"a.b", 0x00},
        {u"plain.txt", u"plain.txt", 0x59},
    };
    for (const Case& c : cases) {
        std::u16string name = c.in;
        EXPECT_EQ(CBKFloppyImage_Csidos3::TakePageSuffix(name), c.page) << ToUtf8(c.in);
        EXPECT_EQ(name, c.out) << ToUtf8(c.in);
    }
    // Every page byte survives the trip through a host name.
    for (int p = 0; p < 128; ++p) {
        std::u16string name = u"f.e" + CBKFloppyImage_Csidos3::PageSuffix(uint8_t(p));
        // All 128 page values must come back unchanged, so no two of them share a suffix.
        EXPECT_EQ(CBKFloppyImage_Csidos3::TakePageSuffix(name), p & 0x7F) << p;
    }
}

TEST_F(Csidos3Test, ExtractedNamesCarryThePageSuffixAndAddingRestoresIt)
{
    Csidos3ImageBuilder b(60);
    b.File("name", "ext", Pattern(300, 1), 0x59).File("zero", "b", Pattern(30, 2), 0x00).Directory("dir", 1);
    b.HoleToEnd();
    auto h = Open(b);
    std::u16string host = u"name.ext";
    h->DecorateExportName(Record(*h, "name.ext"), host);
    EXPECT_EQ(host, u"name.ext#7!5");
    host = u"zero.b";
    h->DecorateExportName(Record(*h, "zero.b"), host);
    EXPECT_EQ(host, u"zero.b#1-1");
    host = u"dir";
    h->DecorateExportName(Record(*h, "dir"), host);
    // Directories get no suffix.
    EXPECT_EQ(host, u"dir");

    bool squeeze = false;
    CatalogRecord added;
    ASSERT_TRUE(Add(*h, "new.cod#1-1", Pattern(40, 3), squeeze, &added)) << h->GetErrorCode();
    EXPECT_EQ(ToUtf8(added.Name), "new.cod");
    // "#7!" is too short to be a suffix, so it stays part of the extension. "x#7!" is then cut to
    // "x#!" and the page byte keeps the default 0x59.
    ASSERT_TRUE(Add(*h, "ANY.X#7!", Pattern(40, 4), squeeze)) << h->GetErrorCode();
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_GE(disk.size(), 6u);
    // The three existing entries keep indexes 0..2, so the first added file takes the old HOLE's
    // place at index 3.
    EXPECT_EQ(disk[3].Name, "new     ");
    EXPECT_EQ(disk[3].Ext, "cod");
    EXPECT_EQ(disk[3].Byte13, 0x00);
    EXPECT_EQ(disk[4].Ext, "x#!");
    EXPECT_EQ(disk[4].Byte13, 0x59);
}

// ---- Adding ------------------------------------------------------------------------------------

TEST_F(Csidos3Test, FilesWithoutExtensionSurviveExtractionAndAdding)
{
    struct Case { const char* name; uint8_t page; const char* host; };
    const Case cases[] = {{"diskcopy", 0x14, "diskcopy#5-4"}, {"vx", 0x59, "vx#7!5"}, {"l", 0x00, "l#1-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Csidos3ImageBuilder b(60);
        b.File(c.name, "", Pattern(700, 1), c.page).HoleToEnd();
        auto h = Open(b);
        CatalogRecord rec = Record(*h, c.name);
        std::u16string host = SafeHostName(rec.Name);
        // A name without a dot must still get its suffix, or the page byte would be lost on the
        // way back.
        h->DecorateExportName(rec, host);
        EXPECT_EQ(ToUtf8(host), c.host);
        const std::vector<uint8_t> data = testkit::ReadRecordData(*h, rec);
        // Deleting frees the file's entry and blocks, so the file added back from its host name
        // takes entry 0.
        ASSERT_TRUE(h->RemoveFile(rec, false));
        ASSERT_TRUE(h->LoadCatalog());
        bool squeeze = false;
        CatalogRecord added;
        ASSERT_TRUE(Add(*h, ToUtf8(host), data, squeeze, &added)) << h->GetErrorCode();
        EXPECT_EQ(ToUtf8(added.Name), c.name);
        const CsiEntry e = DiskCatalog()[0];
        EXPECT_EQ(Trimmed(e.Name), c.name);
        // No extension is stored as three spaces, unlike a directory's zero bytes.
        EXPECT_EQ(e.Ext, "   ");
        EXPECT_EQ(e.Byte13, c.page);
    }
}

TEST_F(Csidos3Test, PlacementPrefersAFittingHoleAndSplitsIt)
{
    Csidos3ImageBuilder b(60);
    b.File("a", "", Pattern(512, 1));        // 10
    b.Deleted("d", "", 2048);                // 11..14
    b.Hole(3);                               // 15..17
    b.File("b", "", Pattern(512, 2));        // 18
    b.HoleToEnd();                           // 19..59
    auto h = Open(b);
    bool squeeze = false;
    // Two blocks: the HOLE of three is split, the earlier deleted entry waits.
    ASSERT_TRUE(Add(*h, "two", Pattern(1000, 3), squeeze));
    std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 6u);
    EXPECT_EQ(Trimmed(disk[2].Name), "two");
    EXPECT_EQ(disk[2].Start, 15);
    // The rest of the split HOLE follows the new file as a new entry of one block.
    EXPECT_EQ(disk[3].Status, Csidos3ImageBuilder::HOLE);
    EXPECT_EQ(disk[3].Start, 17);
    EXPECT_EQ(disk[3].Length, 512);
    EXPECT_EQ(disk[1].Status, Csidos3ImageBuilder::DELETED);
    // One block fills the split HOLE exactly: no further entry.
    ASSERT_TRUE(Add(*h, "one", Pattern(512, 4), squeeze));
    disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 6u);
    EXPECT_EQ(Trimmed(disk[3].Name), "one");
    EXPECT_EQ(disk[3].Status, 1);
    EXPECT_EQ(disk[3].Start, 17);
    ExpectContents(*h, {{"a", Pattern(512, 1)}, {"two", Pattern(1000, 3)}, {"one", Pattern(512, 4)},
                        {"b", Pattern(512, 2)}});
}

// The deleted entry keeps its length in bytes, so a 1020-byte file does not fit its 1000 bytes
// although both take two blocks.
TEST_F(Csidos3Test, DeletedEntriesAreComparedInTheirOwnUnit)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(512, 1));
    b.Deleted("d", "", 1000);    // two blocks, but 1000 bytes
    b.File("b", "", Pattern(512, 2));
    auto h = Open(b);
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "big", Pattern(1020, 3), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    // A failed placement that a squeeze could solve sets the flag for the caller.
    EXPECT_TRUE(squeeze);
    squeeze = false;
    ASSERT_TRUE(Add(*h, "fits", Pattern(1000, 4), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskCatalog()[1].Start, 11);
    EXPECT_EQ(DiskCatalog().size(), 3u);  // exact fit: no split

    Csidos3Entry blocksEntry{};
    blocksEntry.Byte13 = 0x80;
    blocksEntry.Length = 2;
    // With byte 13 bit 7 set the length counts blocks: 1020 bytes need exactly 2 blocks (0), 1
    // byte leaves room to split (1), and 1025 bytes need 3 blocks (-1).
    EXPECT_EQ(h->EntryFits(blocksEntry, 1020), 0);
    EXPECT_EQ(h->EntryFits(blocksEntry, 1), 1);
    EXPECT_EQ(h->EntryFits(blocksEntry, 1025), -1);
}

TEST_F(Csidos3Test, ASplitNeedsRoomInTheQueue)
{
    Csidos3ImageBuilder b(400);
    for (int i = 0; i < 197; ++i)
        b.File("f" + std::to_string(i), "", Pattern(1, uint8_t(i)));
    // 197 files plus two HOLEs make 199 entries.
    b.Hole(1).Hole(3);   // 199 entries
    auto h = Open(b);
    bool squeeze = false;
    // A one-block file fills the first HOLE exactly; a two-block file would
    // split the second one.
    EXPECT_TRUE(Add(*h, "one", Pattern(512, 1), squeeze)) << h->GetErrorCode();
    // Splitting the three-block HOLE would need a 200th entry, which is refused as a full catalog.
    EXPECT_FALSE(Add(*h, "two", Pattern(1024, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    EXPECT_TRUE(squeeze);
    squeeze = false;
    // 1536 bytes are exactly three blocks, so no split is needed and the add goes through.
    EXPECT_TRUE(Add(*h, "three", Pattern(1536, 3), squeeze)) << h->GetErrorCode();
}

TEST_F(Csidos3Test, SameNameIsRefusedWithTheExistingRecord)
{
    Csidos3ImageBuilder b(40);
    b.File("game", "bin", Pattern(100, 1), 0x37, 0, 02000).Directory("game", 1).HoleToEnd();
    auto h = Open(b);
    bool squeeze = false;
    CatalogRecord rec;
    // The refusal fills the out record with the existing entry: its length, load address and page
    // byte.
    EXPECT_FALSE(Add(*h, "GAME.BIN", Pattern(50, 2), squeeze, &rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(rec.Length, 100u);
    EXPECT_EQ(rec.LoadAddr, 02000u);
    EXPECT_EQ(rec.Date, 0x37);
    // A file named like the directory is no conflict.
    EXPECT_TRUE(Add(*h, "game", Pattern(50, 3), squeeze)) << h->GetErrorCode();
}

TEST_F(Csidos3Test, EmptyFileWritesNoBlock)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(512, 1)).Hole(2);
    // The HOLE's blocks are filled with 0xEE so any data write over them would show.
    b.Image().Fill(RawImage::At(11, 0), 1024, 0xEE);   // the hole's blocks hold old bytes
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    bkhooks::CScopedMediumHooks on(faults);
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "empty", {}, squeeze)) << h->GetErrorCode();
    EXPECT_EQ(Disk().Slice(RawImage::At(11, 0), 1024), std::vector<uint8_t>(1024, 0xEE));
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(disk[1].Length, 0);
    // The empty file takes the HOLE's start, and the HOLE keeps both its start and its full two
    // blocks.
    EXPECT_EQ(disk[1].Start, 11);
    EXPECT_EQ(disk[2].Start, 11);
    EXPECT_EQ(disk[2].Length, 1024);
    // The fault hooks count writes; only the catalog block is written for an empty file.
    EXPECT_EQ(faults.Writes(), 1);  // the catalog block only
}

TEST_F(Csidos3Test, FailedDataWriteLeavesCatalogAsItWas)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(512, 1)).Hole(5);
    auto h = Open(b);
    const RawImage before = Disk();
    {
        bkhooks::CFileFaults faults;
        // The first write, that of the file's data, fails before the catalog is written.
        faults.FailWrite(1);
        bkhooks::CScopedMediumHooks on(faults);
        bool squeeze = false;
        EXPECT_FALSE(Add(*h, "x", Pattern(600, 2), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // Without a new catalog read the next add sees the old queue.
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "y", Pattern(700, 3), squeeze));
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(Trimmed(disk[1].Name), "y");
    // The HOLE of five blocks, 11..15, loses two blocks to 700 bytes and now starts at 13 with
    // three.
    EXPECT_EQ(disk[2].Start, 13);
    EXPECT_EQ(disk[2].Length, 3 * 512);
}

TEST_F(Csidos3Test, NothingIsPlacedBelowTheDataAreaOrPastTheMedium)
{
    // A deleted directory (start 0) that claims blocks, then a HOLE that
    // runs past the end of a 20-block image.
    Csidos3ImageBuilder b(40, 20);
    // The builder describes 40 blocks but the image file holds only 20.
    b.File("a", "", Pattern(512, 1));
    b.Append(CsiEntry{Csidos3ImageBuilder::DELETED, 0, "deldir", "", false, true, 3, 0, 0, 4096});
    b.Hole(30);   // 11..40
    auto h = Open(b);
    const RawImage before = Disk();
    bool squeeze = false;
    // Ten blocks fit nowhere: the deleted directory starts at block 0, below the data area, and
    // the HOLE reaches past the end of the medium.
    EXPECT_FALSE(Add(*h, "big", Pattern(10 * 512, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    EXPECT_EQ(std::filesystem::file_size(path), 20u * 512);
    // The squeeze drops the deleted directory and describes the free area
    // up to the end of the medium only: no file moves, and nothing is
    // written outside the catalog.
    EXPECT_TRUE(squeeze);
    // Passing the flag set makes this call squeeze first; ten blocks still do not fit in the nine
    // that are left.
    EXPECT_FALSE(Add(*h, "big", Pattern(10 * 512, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    EXPECT_EQ(Disk().Slice(0, 1024), before.Slice(0, 1024));
    EXPECT_EQ(Disk().Slice(RawImage::At(10, 0), 10 * 512), before.Slice(RawImage::At(10, 0), 10 * 512));
    EXPECT_EQ(std::filesystem::file_size(path), 20u * 512);
    const std::vector<CsiEntry> squeezed = DiskCatalog();
    ASSERT_EQ(squeezed.size(), 2u);
    EXPECT_EQ(squeezed[1].Status, Csidos3ImageBuilder::HOLE);
    EXPECT_EQ(squeezed[1].Start, 11);
    // 20 - 11 = 9 blocks, the free area up to the end of the medium.
    EXPECT_EQ(squeezed[1].Length, 9 * 512);
    squeeze = false;
    ASSERT_TRUE(Add(*h, "fits", Pattern(9 * 512, 3), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(Disk().Slice(0, 1024), before.Slice(0, 1024));
    const CsiEntry placed = DiskCatalog()[1];
    EXPECT_EQ(Trimmed(placed.Name), "fits");
    EXPECT_EQ(placed.Start, 11);
}

TEST_F(Csidos3Test, ReadOnlyMediumRefusesChanges)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(100, 1)).Directory("d", 1).HoleToEnd();
    path = b.Save(dir / "disk.img");
    bkhooks::CFileFaults faults;
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    auto h = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(path, OS_CSIDOS3));
    ASSERT_TRUE(h->IsReadOnly());
    ASSERT_TRUE(h->LoadCatalog());
    // Starts true so the check below shows the refusal clears it.
    bool squeeze = true;
    EXPECT_FALSE(Add(*h, "b", Pattern(10, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    EXPECT_FALSE(squeeze);
    CatalogRecord a = Record(*h, "a");
    EXPECT_FALSE(h->RemoveFile(a, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord d = Record(*h, "d");
    EXPECT_FALSE(h->RemoveSubdir(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord nd;
    nd.Name = u"nd";
    nd.Attr = ATTR_DIR;
    nd.Kind = KIND_DIR;
    EXPECT_FALSE(h->MakeDirectory(nd));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    a.Name = u"renamed";
    EXPECT_FALSE(h->UpdateEntry(a));
    // A rename on a read-only medium reports a write error, not the read-only code of the other
    // operations.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
}

// ---- Deleting and renaming -------------------------------------------------------------------

TEST_F(Csidos3Test, RemovalMarksTheEntryDeletedAndKeepsItsPlace)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(600, 1));
    // Flags 0x80 lists as protected.
    b.Append(CsiEntry{1, 0x80, "prot", "", false, false, 0x59, 12, 0, 100});
    b.Skip(1);
    b.Bad(1);
    b.Append(CsiEntry{195, 0, "sys", "", false, false, 0x59, 14, 0, 100});
    b.Skip(1);
    b.HoleToEnd();
    auto h = Open(b);
    CatalogRecord a = Record(*h, "a");
    ASSERT_TRUE(h->RemoveFile(a, false));
    EXPECT_EQ(DiskCatalog()[0].Status, Csidos3ImageBuilder::DELETED);
    EXPECT_EQ(DiskCatalog()[0].Start, 10);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Record(*h, "a").Attr, uint32_t(ATTR_DELETED));
    CatalogRecord gone = Record(*h, "a");
    // Deleting an entry that is already deleted returns success and writes nothing more.
    EXPECT_TRUE(h->RemoveFile(gone, false));   // already deleted: nothing to do

    CatalogRecord prot = Record(*h, "prot");
    EXPECT_EQ(prot.Attr, uint32_t(ATTR_PROTECTED));
    EXPECT_FALSE(h->RemoveFile(prot, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    EXPECT_TRUE(h->RemoveFile(prot, true));

    // Bad areas are not found.
    CatalogRecord bad = Record(*h, "BAD");
    // A bad area is listed but cannot be removed, not even with the protection override.
    EXPECT_FALSE(h->RemoveFile(bad, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(Csidos3Test, RootRowsOfHighParentsAreFoundByTheirEntry)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(600, 1));                                            // 10..11
    b.Append(CsiEntry{0307, 0x80, "CSIDOS3.", "EXE", false, false, 0, 12, 0, 1024});  // parent 198
    b.Skip(2);
    b.Append(CsiEntry{0301, 0, "sys", "", false, false, 0x59, 14, 0, 100});     // parent 192
    b.Skip(1);
    b.HoleToEnd();
    auto h = Open(b);

    // A new name and a new address: status, flags, page byte, start and length stay.
    CatalogRecord exe = Record(*h, "CSIDOS3..EXE");
    EXPECT_EQ(exe.Attr, uint32_t(ATTR_HIDDEN | ATTR_PROTECTED));
    exe.Name = u"boot.exe";
    exe.LoadAddr = 0100;
    // The rename keeps the stored status 0307, so the row stays where it was in the queue.
    ASSERT_TRUE(h->UpdateEntry(exe)) << h->GetErrorCode();
    CsiEntry e = DiskCatalog()[1];
    EXPECT_EQ(e.Status, 0307);
    EXPECT_EQ(e.Flags, 0x80);
    EXPECT_EQ(e.Name, "boot    ");
    EXPECT_EQ(e.Ext, "exe");
    EXPECT_EQ(e.Load, 0100);
    // The page byte stays 0 after the rename; no suffix parsing touches it.
    EXPECT_EQ(e.Byte13, 0);
    EXPECT_EQ(e.Start, 12);
    EXPECT_EQ(e.Length, 1024);

    // Deleting: protected asks first, then the entry is marked deleted.
    ASSERT_TRUE(h->LoadCatalog());
    exe = Record(*h, "boot.exe");
    EXPECT_FALSE(h->RemoveFile(exe, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    // The second argument overrides the protection.
    ASSERT_TRUE(h->RemoveFile(exe, true)) << h->GetErrorCode();
    CatalogRecord sys = Record(*h, "sys");
    ASSERT_TRUE(h->RemoveFile(sys, false)) << h->GetErrorCode();
    EXPECT_EQ(DiskCatalog()[1].Status, Csidos3ImageBuilder::DELETED);
    EXPECT_EQ(DiskCatalog()[2].Status, Csidos3ImageBuilder::DELETED);
    ASSERT_TRUE(h->LoadCatalog());
    // The deleted entry keeps its protected flag.
    EXPECT_EQ(Record(*h, "boot.exe").Attr, uint32_t(ATTR_DELETED | ATTR_PROTECTED));
    ExpectContents(*h, {{"a", Pattern(600, 1)}});
}

TEST_F(Csidos3Test, RootRowsOfHighParentsAreNotFoundInsideADirectory)
{
    Csidos3ImageBuilder b(40);
    b.Directory("dir", 1);
    b.Append(CsiEntry{0307, 0, "sys", "", false, false, 0x59, 10, 0, 100});
    b.Skip(1);
    b.HoleToEnd();
    auto h = Open(b);
    const CatalogRecord sys = Record(*h, "sys");
    CatalogRecord into = Record(*h, "dir");
    ASSERT_TRUE(h->ChangeDirectory(into));
    ASSERT_TRUE(h->LoadCatalog());
    // A root record still names the entry by its bytes, but the current directory is now 1, where
    // that row is not found.
    CatalogRecord stale = sys;
    EXPECT_FALSE(h->RemoveFile(stale, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    // The entry's status is untouched.
    EXPECT_EQ(DiskCatalog()[1].Status, 0307);
}

// A rename onto a name that another entry of the directory holds is
// refused; the same name in another directory is no clash.
TEST_F(Csidos3Test, RenameOntoATakenNameIsRefused)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "txt", Pattern(100, 1)).File("b", "txt", Pattern(100, 2));
    b.Directory("dir", 1).Directory("other", 2).File("c", "txt", Pattern(100, 3), 0x59, 1);
    auto h = Open(b);
    const RawImage before = Disk();
    // The file and the directory clash only with a name in their own directory; c.txt lives in
    // directory 1, so the last rename goes through.
    EXPECT_EQ(testkit::RenameListed(*h, "a.txt", u"b.txt"), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(testkit::RenameListed(*h, "dir", u"other"), IMAGE_ERROR_FILE_EXISTS);
    // Neither refusal writes anything.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    EXPECT_EQ(testkit::RenameListed(*h, "a.txt", u"c.txt"), IMAGE_ERROR_OK);
}

TEST_F(Csidos3Test, RenameRewritesNameAndAddressOnly)
{
    Csidos3ImageBuilder b(40);
    b.Append(CsiEntry{1, 0x80, "README", "TXT", false, false, 0x37, 10, 01000, 300});
    b.Directory("link", 3, 0, 5);
    b.Directory("dir", 4);
    auto h = Open(b);
    CatalogRecord rec = Record(*h, "README.TXT");
    // A changed address alone keeps the stored name bytes as they are.
    rec.LoadAddr = 02000;
    // With the name unchanged, the upper-case bytes on disk are not rewritten in lower case.
    ASSERT_TRUE(h->UpdateEntry(rec));
    CsiEntry e = DiskCatalog()[0];
    EXPECT_EQ(e.Name, "README  ");
    EXPECT_EQ(e.Ext, "TXT");
    EXPECT_EQ(e.Load, 02000);
    // A new name is stored lower-cased; status, flags, page, start and length stay.
    ASSERT_TRUE(h->LoadCatalog());
    rec = Record(*h, "README.TXT");
    rec.Name = u"NEW.DOC";
    ASSERT_TRUE(h->UpdateEntry(rec));
    e = DiskCatalog()[0];
    EXPECT_EQ(e.Name, "new     ");
    EXPECT_EQ(e.Ext, "doc");
    EXPECT_EQ(e.Status, 1);
    EXPECT_EQ(e.Flags, 0x80);
    EXPECT_EQ(e.Byte13, 0x37);
    EXPECT_EQ(e.Start, 10);
    EXPECT_EQ(e.Length, 300);
    EXPECT_EQ(e.Load, 02000);

    // A renamed link stays a link.
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord link = Record(*h, "link");
    EXPECT_EQ(link.Kind, uint32_t(KIND_LINK));
    link.Name = u"LNK";
    ASSERT_TRUE(h->UpdateEntry(link));
    e = DiskCatalog()[1];
    EXPECT_EQ(e.Name, "lnk     ");
    // A link keeps its zero extension, its byte 13 (number + 1) and its load field after the
    // rename.
    EXPECT_TRUE(e.ZeroExt);
    EXPECT_EQ(e.Load, 5);
    EXPECT_EQ(e.Byte13, 4);

    // A record that is not in the catalog.
    CatalogRecord stray = link;
    // Raw[5] lies in the name bytes; a record whose bytes match no entry is not found.
    stray.Raw[5] ^= 0x55;
    EXPECT_FALSE(h->UpdateEntry(stray));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

// ---- Directories ---------------------------------------------------------------------------------

TEST_F(Csidos3Test, MakeDirectoryReusesANoneSlotOrGoesBeforeTheLastEntry)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(100, 1));
    // The NONE slot sits between the file and the HOLE.
    b.Append(CsiEntry{Csidos3ImageBuilder::NONE, 0, "old", "", false, true, 9});
    b.HoleToEnd();
    auto h = Open(b);
    CatalogRecord d;
    d.Name = u"Games";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    ASSERT_TRUE(h->MakeDirectory(d)) << h->GetErrorCode();
    // The first free number is 1; byte 13 stores the number plus one, so it holds 2, and the start
    // is 0 because a directory has no blocks.
    EXPECT_EQ(d.DirNum, 1);
    std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(disk[1].Status, 1);
    EXPECT_EQ(disk[1].Name, "games   ");
    EXPECT_TRUE(disk[1].ZeroExt);
    EXPECT_EQ(disk[1].Byte13, 2);
    EXPECT_EQ(disk[1].Start, 0);

    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord e;
    e.Name = u"tools";
    e.Attr = ATTR_DIR;
    e.Kind = KIND_DIR;
    // With no NONE slot left, the new entry goes in before the last entry, the HOLE, which moves
    // down one place.
    ASSERT_TRUE(h->MakeDirectory(e));
    EXPECT_EQ(e.DirNum, 2);
    disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 4u);
    EXPECT_EQ(Trimmed(disk[2].Name), "tools");
    EXPECT_EQ(disk[3].Status, Csidos3ImageBuilder::HOLE);

    // Same name: refused with the existing number, so it can be entered.
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord again;
    again.Name = u"GAMES";
    again.Attr = ATTR_DIR;
    again.Kind = KIND_DIR;
    // The name comparison ignores letter case, so "GAMES" matches "games".
    EXPECT_FALSE(h->MakeDirectory(again));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    // The refusal hands back the existing number, so the caller can change into that directory.
    EXPECT_EQ(again.DirNum, 1);
    EXPECT_TRUE(h->ChangeDirectory(again));
    EXPECT_EQ(h->GetCurrentDir(), 1);

    CatalogRecord file;
    file.Name = u"notdir";
    EXPECT_FALSE(h->MakeDirectory(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
}

// A full catalog still leads into the directory that is there, and
// refuses a new one without writing.
TEST_F(Csidos3Test, MakeDirectoryOnAFullCatalogFindsTheExistingOne)
{
    Csidos3ImageBuilder b(40);
    // One directory plus 199 empty files fill all 200 entries.
    b.Directory("games", 1);
    for (int n = 1; n < 200; ++n)
        b.File("f" + std::to_string(n), "", {});
    auto h = Open(b);
    const RawImage before = Disk();
    CatalogRecord again = testkit::DirectoryRecord(u"GAMES");
    // The existing name is found before the full catalog is checked.
    EXPECT_FALSE(h->MakeDirectory(again));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    EXPECT_EQ(again.DirNum, 1);
    CatalogRecord fresh = testkit::DirectoryRecord(u"NEW");
    EXPECT_FALSE(h->MakeDirectory(fresh));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(Csidos3Test, MakeDirectoryWithoutNumbersChangesNothing)
{
    Csidos3ImageBuilder b(40);
    // Directories numbered 1..199 leave no number for a new one.
    for (int n = 1; n <= 199; ++n)
        b.Directory("d" + std::to_string(n), uint8_t(n));
    auto h = Open(b);
    const RawImage before = Disk();
    CatalogRecord d;
    d.Name = u"more";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIR_NUMBERS);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(Csidos3Test, RemoveSubdirOnlyWhenEmpty)
{
    Csidos3ImageBuilder b(40);
    b.Directory("full", 1).File("in", "", Pattern(10, 1), 0x59, 1).Directory("empty", 2).File("f", "", Pattern(10, 2));
    b.HoleToEnd();
    auto h = Open(b);
    CatalogRecord full = Record(*h, "full");
    EXPECT_FALSE(h->RemoveSubdir(full));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_EMPTY);
    CatalogRecord f = Record(*h, "f");
    EXPECT_FALSE(h->RemoveSubdir(f));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
    CatalogRecord empty = Record(*h, "empty");
    ASSERT_TRUE(h->RemoveSubdir(empty));
    // A removed directory becomes a NONE entry, not a deleted one, since it holds no blocks.
    EXPECT_EQ(DiskCatalog()[2].Status, Csidos3ImageBuilder::NONE);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::FindRecord(*h, "empty"), nullptr);
}

TEST_F(Csidos3Test, DamagedDirectoryNumbersNeverLoop)
{
    Csidos3ImageBuilder b(40);
    // The builder stores the number plus one in byte 13, so 0 gives 1 and 255 wraps to 0.
    b.Directory("root", 0);                 // byte 13 = 1: the root itself
    b.Directory("neg", 255);                // byte 13 = 0
    b.Directory("sub", 1);
    b.Directory("self", 1, 1);              // inside 1, numbered 1
    b.Directory("twin", 1);                 // a second directory numbered 1
    b.Directory("high", 249);               // beyond the numbers a directory can have
    b.HoleToEnd();
    auto h = Open(b);
    // A duplicate number is reported when the catalog is loaded, but loading still succeeds.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DUP_DIR_NUMBERS);
    for (const char* name : {"root", "neg", "high"}) {
        CatalogRecord rec = Record(*h, name);
        EXPECT_FALSE(h->ChangeDirectory(rec)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN) << name;
        // A refused change leaves the current directory as it was.
        EXPECT_EQ(h->GetCurrentDir(), 0);
    }
    CatalogRecord sub = Record(*h, "sub");
    ASSERT_TRUE(h->ChangeDirectory(sub));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord self = Record(*h, "self");
    // A directory that would be its own parent is refused, which keeps a listing from looping.
    EXPECT_FALSE(h->ChangeDirectory(self));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    EXPECT_EQ(h->GetCurrentDir(), 1);
}

// ---- Catalog blocks ---------------------------------------------------------------------------------

TEST_F(Csidos3Test, CatalogIsPackedTwentyFiveToABlock)
{
    for (int count : {24, 25, 49, 50, 199, 200}) {
        Csidos3ImageBuilder b(400);
        // count - 1 files plus one HOLE entry make count entries.
        for (int i = 0; i + 1 < count; ++i)
            b.File("f" + std::to_string(i), "", Pattern(1, uint8_t(i)));
        // The HOLE's two blocks come after the count - 1 one-block files.
        b.Hole(2);
        auto h = Open(b);
        ASSERT_EQ(h->Entries().size(), size_t(count));
        // Rewrite the catalog: the same entries, in the same places.
        ASSERT_TRUE(h->StoreCatalog());
        const RawImage disk = Disk();
        EXPECT_EQ(Csidos3ImageBuilder::ReadCatalog(disk).size(), size_t(count));
        for (size_t i = 0; i < size_t(count); ++i)
            ASSERT_EQ(disk.Slice(Csidos3ImageBuilder::EntryAt(i), 20), b.Image().Slice(Csidos3ImageBuilder::EntryAt(i), 20))
                << count << " entry " << i;
        // Block 2 holds 25 entries after its first 12 bytes; each later block holds 25 after a
        // word equal to its own number. For 50 entries the last block is 2 + 49 / 25 = 3.
        for (size_t blk = 3; blk <= 2 + size_t(count - 1) / 25; ++blk)
            EXPECT_EQ(disk.GetWord(RawImage::At(blk, 0)), blk) << count;
        // When the last block is full, one more block with a zero status ends the queue. At 200
        // entries the catalog already fills blocks 2..9, the last blocks before the data at 10, so
        // there is none.
        if (count % 25 == 0 && count < 200) {
            // One more block with its header and a zero status.
            const size_t blk = 2 + size_t(count) / 25;
            EXPECT_EQ(disk.GetWord(RawImage::At(blk, 0)), blk) << count;
            EXPECT_EQ(disk.Slice(RawImage::At(blk, 2), 510), std::vector<uint8_t>(510, 0)) << count;
        }
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(h->Entries().size(), size_t(count));
        // The first 12 bytes of block 2 are not entries and must survive the rewrite unchanged.
        EXPECT_EQ(disk.Slice(RawImage::At(2, 0), 12), b.Image().Slice(RawImage::At(2, 0), 12));
    }
}

// ---- Squeeze ------------------------------------------------------------------------------------------

TEST_F(Csidos3Test, SqueezeMovesFilesDownAndLeavesOneHoleBehind)
{
    // a 10, deleted 11..12, b 13..15, HOLE 16, c 17..18 and HOLE 19..22; the largest free run is 4
    // blocks.
    Csidos3ImageBuilder b(23);
    b.File("a", "", Pattern(512, 1));                // 10
    b.Deleted("d", "", 1024);                        // 11..12
    b.File("b", "", Pattern(1400, 2));               // 13..15
    // The NONE entry is dropped by the squeeze, as the six entries below show.
    b.Append(CsiEntry{Csidos3ImageBuilder::NONE, 0, "gone", "", false, true, 7});
    b.Directory("sub", 1);
    b.Hole(1);                                       // 16
    b.File("c", "", Pattern(900, 3));                // 17..18
    b.HoleToEnd();                                   // 19..22
    auto h = Open(b);
    bool squeeze = false;
    // Five blocks: no free entry holds them until the squeeze joins 2 + 1 + 4.
    EXPECT_FALSE(Add(*h, "new", Pattern(2500, 4), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    ASSERT_TRUE(squeeze);
    // The squeeze moves b to 11..13 and c to 14..15, which frees 16..22; the five blocks go at 16
    // and leave a HOLE of two at 21..22.
    ASSERT_TRUE(Add(*h, "new", Pattern(2500, 4), squeeze)) << h->GetErrorCode();
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 6u);
    EXPECT_EQ(Trimmed(disk[0].Name), "a");
    EXPECT_EQ(Trimmed(disk[1].Name), "b");
    EXPECT_EQ(disk[1].Start, 11);
    EXPECT_EQ(Trimmed(disk[2].Name), "sub");
    EXPECT_EQ(Trimmed(disk[3].Name), "c");
    EXPECT_EQ(disk[3].Start, 14);
    EXPECT_EQ(Trimmed(disk[4].Name), "new");
    EXPECT_EQ(disk[4].Start, 16);
    EXPECT_EQ(disk[5].Status, Csidos3ImageBuilder::HOLE);
    EXPECT_EQ(disk[5].Start, 21);
    EXPECT_EQ(disk[5].Length, 2 * 512);
    ExpectContents(*h, {{"a", Pattern(512, 1)}, {"b", Pattern(1400, 2)}, {"c", Pattern(900, 3)},
                        {"new", Pattern(2500, 4)}});
}

TEST_F(Csidos3Test, SqueezeLeavesBadAreasWhereTheyAre)
{
    Csidos3ImageBuilder b(60);
    b.File("a", "", Pattern(512, 1));       // 10
    b.Deleted("d", "", 1024);               // 11..12
    b.File("b", "", Pattern(512, 2));       // 13
    b.Bad(2);                               // 14..15
    b.Deleted("e", "", 512);                // 16
    b.File("c", "", Pattern(512, 3));       // 17
    // Bytes in the bad area that the squeeze must never move or overwrite.
    b.Image().Fill(RawImage::At(14, 0), 1024, 0xBD);
    auto h = Open(b);
    // b moves to 11, and the one block before the bad area stays free as a deleted entry at 12. c
    // jumps over the bad area only as far as 16, and the HOLE starts at 17.
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_GE(disk.size(), 6u);
    EXPECT_EQ(Trimmed(disk[1].Name), "b");
    EXPECT_EQ(disk[1].Start, 11);
    EXPECT_EQ(disk[2].Status, Csidos3ImageBuilder::DELETED);   // free, before the bad area
    EXPECT_EQ(disk[2].Start, 12);
    EXPECT_EQ(disk[3].Status, Csidos3ImageBuilder::BAD);
    EXPECT_EQ(disk[3].Start, 14);
    EXPECT_EQ(Trimmed(disk[4].Name), "c");
    EXPECT_EQ(disk[4].Start, 16);
    EXPECT_EQ(disk[5].Status, Csidos3ImageBuilder::HOLE);
    EXPECT_EQ(disk[5].Start, 17);
    EXPECT_EQ(Disk().Slice(RawImage::At(14, 0), 1024), std::vector<uint8_t>(1024, 0xBD));
    ExpectContents(*h, {{"a", Pattern(512, 1)}, {"b", Pattern(512, 2)}, {"c", Pattern(512, 3)}});
}

namespace {

// Files whose catalog order is not their order on the disk. Laid out in
// disk order first, then the entries are put in this catalog order:
//   late 20..21, deleted d 11..12, b 13, sub (directory), bad 17..18,
//   early 10, HOLE 14..16, NONE, mid 23..25, HOLE 26..59
// Blocks 19 and 22 are free space that no entry describes.
Csidos3ImageBuilder OutOfOrderDisk()
{
    Csidos3ImageBuilder b(60);
    b.File("early", "", Pattern(300, 1));           // 0: 10
    b.Deleted("d", "", 1024);                       // 1: 11..12
    b.File("b", "", Pattern(512, 2));               // 2: 13
    b.Hole(3);                                      // 3: 14..16
    b.Bad(2);                                       // 4: 17..18
    b.Skip(1);                                      //    19
    b.File("late", "", Pattern(1000, 3));           // 5: 20..21
    b.Skip(1);                                      //    22
    b.File("mid", "", Pattern(1400, 4));            // 6: 23..25
    b.Directory("sub", 1);                          // 7
    b.Append(CsiEntry{Csidos3ImageBuilder::NONE, 0, "gone", "", false, true, 5});  // 8
    b.HoleToEnd();                                  // 9: 26..59
    b.Image().Fill(RawImage::At(17, 0), 1024, 0xBD);
    // The entries are read back and then written in the scrambled order; the blocks stay where
    // they are.
    std::vector<CsiEntry> disk = Csidos3ImageBuilder::ReadCatalog(b.Image());
    const size_t order[] = {5, 1, 2, 7, 4, 0, 3, 8, 6, 9};
    for (size_t i = 0; i < std::size(order); ++i)
        b.PutEntry(i, disk[order[i]]);
    return b;
}

std::map<std::string, uint16_t> StartsByName(const std::vector<CsiEntry>& catalog)
{
    std::map<std::string, uint16_t> starts;
    // Status 1 is a live entry of the root; HOLEs, bad areas and deleted entries are left out.
    for (const CsiEntry& e : catalog)
        if (e.Status == 1)
            starts[Trimmed(e.Name)] = e.Start;
    return starts;
}

const std::map<std::string, std::vector<uint8_t>> OUT_OF_ORDER_FILES = {
    {"early", Pattern(300, 1)}, {"b", Pattern(512, 2)}, {"late", Pattern(1000, 3)}, {"mid", Pattern(1400, 4)}};

}  // namespace

TEST_F(Csidos3Test, SqueezeCompactsACatalogOutOfDiskOrder)
{
    auto h = Open(OutOfOrderDisk());
    const RawImage before = Disk();
    bool squeeze = false;
    // 35 blocks: only the squeeze joins the free areas behind the bad one.
    EXPECT_FALSE(Add(*h, "new", Pattern(35 * 512, 5), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    ASSERT_TRUE(squeeze);
    // Files never move back over the bad area. b goes to 11 and leaves 12..16 free before 17, late
    // moves from 20 to 19 and mid from 23 to 21, so 24..59 is 36 blocks.
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();

    // Files close up in disk order, never over the bad area; the entries
    // keep their catalog order, and HOLEs describe what is free.
    struct Expect { const char* name; uint8_t status; uint16_t start; uint16_t length; };
    const Expect expected[] = {
        {"late", 1, 19, 1000},
        {"b", 1, 11, 512},
        {"sub", 1, 0, 0},
        {"", Csidos3ImageBuilder::HOLE, 12, 5 * 512},
        {"", Csidos3ImageBuilder::BAD, 17, 2 * 512},
        {"early", 1, 10, 300},
        {"mid", 1, 21, 1400},
        {"", Csidos3ImageBuilder::HOLE, 24, 36 * 512},
    };
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), std::size(expected));
    for (size_t i = 0; i < disk.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i].status == 1) {
            EXPECT_EQ(Trimmed(disk[i].Name), expected[i].name);
        }
        EXPECT_EQ(disk[i].Status, expected[i].status);
        EXPECT_EQ(disk[i].Start, expected[i].start);
        EXPECT_EQ(disk[i].Length, expected[i].length);
    }
    EXPECT_EQ(Disk().Slice(RawImage::At(17, 0), 1024), std::vector<uint8_t>(1024, 0xBD));
    // The blocks below the catalog are not touched.
    EXPECT_EQ(Disk().Slice(0, 1024), before.Slice(0, 1024));
    ExpectContents(*h, OUT_OF_ORDER_FILES);

    // The file that needed the squeeze now fits behind the last one.
    ASSERT_TRUE(h->LoadCatalog());
    squeeze = false;
    ASSERT_TRUE(Add(*h, "new", Pattern(35 * 512, 5), squeeze)) << h->GetErrorCode();
    std::map<std::string, std::vector<uint8_t>> withNew = OUT_OF_ORDER_FILES;
    withNew["new"] = Pattern(35 * 512, 5);
    ExpectContents(*h, withNew);
    // The new 35 blocks start right after mid, in the entry that held the trailing HOLE.
    EXPECT_EQ(DiskCatalog()[7].Start, 24);
}

TEST_F(Csidos3Test, FailedMoveInDiskOrderKeepsEveryFileReadable)
{
    // The same order of moves, failing once on reading late's first block and once on writing its
    // target.
    for (const bool failRead : {false, true}) {
        SCOPED_TRACE(failRead ? "read" : "write");
        auto h = Open(OutOfOrderDisk());
        {
            bkhooks::CFileFaults faults;
            // b moves to block 11; then late (20..21) fails to move to 19.
            if (failRead)
                faults.FailReadAt(20);
            else
                faults.FailWriteAt(19);
            bkhooks::CScopedMediumHooks on(faults);
            // The catalog is written after each move, so the handler's view and the disk agree
            // when a later move fails.
            EXPECT_FALSE(h->Squeeze());
            EXPECT_EQ(h->GetErrorCode(), failRead ? IMAGE_ERROR_READ : IMAGE_ERROR_WRITE);
        }
        ExpectContents(*h, OUT_OF_ORDER_FILES);
        // The catalog says where each file lies now; the free space is
        // described again, so nothing free covers a file.
        const std::vector<CsiEntry> disk = DiskCatalog();
        std::map<std::string, uint16_t> starts = StartsByName(disk);
        EXPECT_EQ(starts["late"], 20);
        EXPECT_EQ(starts["b"], 11);
        for (const CsiEntry& e : disk) {
            if (e.Status != Csidos3ImageBuilder::HOLE)
                continue;
            for (const CsiEntry& f : disk) {
                if (f.Status == 1 && f.Length != 0) {
                    // A HOLE's length is in bytes of whole blocks and a file's is rounded up; the
                    // two ranges must not meet.
                    EXPECT_TRUE(e.Start + e.Length / 512 <= f.Start || f.Start + (f.Length + 511) / 512 <= e.Start)
                        << e.Start << " " << f.Start;
                }
            }
        }
        // A squeeze without the fault finishes the job.
        ASSERT_TRUE(h->LoadCatalog());
        ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
        starts = StartsByName(DiskCatalog());
        EXPECT_EQ(starts["late"], 19);
        EXPECT_EQ(starts["mid"], 21);
        ExpectContents(*h, OUT_OF_ORDER_FILES);
    }
}

TEST_F(Csidos3Test, SqueezeMovesNothingWhenFilesOverlap)
{
    // Out of order and overlapping: no order of moves keeps both.
    Csidos3ImageBuilder b(60);
    // late covers 20..21 and b starts at 21: they share block 21, so either move would overwrite
    // the other file.
    b.Append(CsiEntry{1, 0, "late", "", false, false, 0x59, 20, 0, 1024});
    b.Append(CsiEntry{Csidos3ImageBuilder::DELETED, 0, "d", "", false, false, 0x59, 12, 0, 512});
    b.Append(CsiEntry{1, 0, "b", "", false, false, 0x59, 21, 0, 512});
    auto h = Open(b);
    const RawImage before = Disk();
    EXPECT_FALSE(h->Squeeze());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // So is a file below the data area.
    Csidos3ImageBuilder low(60);
    low.File("a", "", Pattern(512, 1));
    // A live file at block 4 lies below the data area at block 10; it is refused the same way,
    // before any move.
    low.Append(CsiEntry{1, 0, "boot", "", false, false, 0x59, 4, 0, 1024});
    low.Deleted("d", "", 512);
    low.File("b", "", Pattern(512, 2));
    auto h2 = Open(low);
    const RawImage before2 = Disk();
    EXPECT_FALSE(h2->Squeeze());
    EXPECT_EQ(h2->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
    EXPECT_EQ(Disk().bytes(), before2.bytes());
}

TEST_F(Csidos3Test, SqueezeDropsFreeEntriesWithoutBlocks)
{
    Csidos3ImageBuilder b(60);
    b.File("a", "", Pattern(512, 1));
    // A deleted directory: start 0 and length 0, so it describes no free blocks.
    b.Append(CsiEntry{Csidos3ImageBuilder::DELETED, 0, "deldir", "", false, true, 3, 0, 0, 0});
    b.File("b", "", Pattern(512, 2));
    auto h = Open(b);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    const std::vector<CsiEntry> disk = DiskCatalog();
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(Trimmed(disk[1].Name), "b");
    EXPECT_EQ(disk[1].Start, 11);
    EXPECT_EQ(disk[2].Status, Csidos3ImageBuilder::HOLE);
    EXPECT_EQ(disk[2].Start, 12);
    ExpectContents(*h, {{"a", Pattern(512, 1)}, {"b", Pattern(512, 2)}});
}

TEST_F(Csidos3Test, SqueezeReportsAFailedCatalogWrite)
{
    Csidos3ImageBuilder b(60);
    b.File("a", "", Pattern(512, 1)).Deleted("d", "", 512).File("b", "", Pattern(512, 2));
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    // Block 2 is the first catalog block, so the moves may succeed but the catalog write fails.
    faults.FailWriteAt(2);
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_FALSE(h->Squeeze());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(Csidos3Test, SqueezeReadFailureKeepsEveryFileReadable)
{
    Csidos3ImageBuilder b(60);
    b.File("a", "", Pattern(512, 1)).Deleted("d", "", 512).File("b", "", Pattern(512, 2));
    b.Deleted("e", "", 512).File("c", "", Pattern(700, 3));
    auto h = Open(b);
    {
        bkhooks::CFileFaults faults;
        faults.FailReadAt(15);   // one of c's blocks
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(h->Squeeze());
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    }
    ExpectContents(*h, {{"a", Pattern(512, 1)}, {"b", Pattern(512, 2)}, {"c", Pattern(700, 3)}});
}

// ---- Damaged input --------------------------------------------------------------------------------------

TEST_F(Csidos3Test, TruncatedCatalogFailsAndBlocksChanges)
{
    Csidos3ImageBuilder b(40, 4);
    // 50 entries fill blocks 2 and 3 exactly, so the reader goes on to block 4 for the end of the
    // queue, beyond a four-block image.
    for (int i = 0; i < 50; ++i)   // the catalog runs on into block 4, past the image
        b.Append(CsiEntry{1, 0, "f" + std::to_string(i), "", false, false, 0x59, uint16_t(10 + i), 0, 10});
    path = b.Save(dir / "disk.img");
    auto h = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(path, OS_CSIDOS3));
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    const RawImage before = Disk();
    // The flag starts true so a squeeze would also be tried; even then nothing may be written.
    bool squeeze = true;
    EXPECT_FALSE(Add(*h, "x", Pattern(10, 1), squeeze));
    CatalogRecord d;
    d.Name = u"d";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(Csidos3Test, RandomCatalogsNeverHangOrCrash)
{
    // A fixed seed makes each failing round repeat.
    std::mt19937 rng(1234);
    for (int round = 0; round < 150; ++round) {
        const size_t blocks = 12 + rng() % 40;
        // The builder's block count is random and may disagree with the image size, which must not
        // grow the file.
        Csidos3ImageBuilder b(uint16_t(rng() & 0xFFFF), blocks);
        RawImage& img = b.Image();
        // Random bytes fill the catalog area, from the first entry of block 2 up to the data area.
        for (size_t at = RawImage::At(2, 12); at < std::min(img.size(), RawImage::At(10, 0)); ++at)
            img.Byte(at, uint8_t(rng()));
        // Biased statuses: many live entries, some special ones.
        for (size_t i = 0; i < 200; ++i) {
            const uint8_t pick = uint8_t(rng() % 8);
            // Seven of the eight picks are fixed values; the last is a fully random status.
            const uint8_t statuses[8] = {1, 2, 3, 0311, 0312, 0376, 0377, uint8_t(rng())};
            if (Csidos3ImageBuilder::EntryAt(i) < img.size())
                img.Byte(Csidos3ImageBuilder::EntryAt(i), statuses[pick]);
        }
        path = b.Save(dir / "rand.img");
        auto h = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(path, OS_CSIDOS3));
        if (!h->LoadCatalog())
            continue;
        std::vector<CatalogRecord> records(h->GetCatalog().begin(), h->GetCatalog().end());
        for (CatalogRecord& rec : records) {
            if (rec.Kind == KIND_UP)
                continue;
            h->ExtraColumnText(rec);
            std::u16string host = SafeHostName(rec.Name);
            h->DecorateExportName(rec, host);
            // Files longer than 0x10000 bytes are not read.
            if (rec.Kind == KIND_FILE && rec.Length <= 0x10000) {
                bool ok = false;
                testkit::ReadRecordData(*h, rec, &ok);
            }
            if (rec.Kind == KIND_DIR && h->ChangeDirectory(rec)) {
                CatalogRecord inner;
                int n = 0;
                // The 1000 cap turns a listing loop into a failure instead of a hang.
                for (bool ok = h->FirstListed(inner); ok && n < 1000; ok = h->NextListed(inner))
                    ++n;
                EXPECT_LT(n, 1000);
                CatalogRecord up = rec;
                up.Kind = KIND_UP;
                // DirNum 0 goes back to the root whatever the entered directory's parent.
                up.DirNum = 0;
                h->ChangeDirectory(up);
            }
        }
        bool squeeze = true;
        testkit::AddBytes(*h, "x", Pattern(700, 1), squeeze);
        // Whether the add succeeds or not, nothing may be written beyond the image.
        EXPECT_LE(std::filesystem::file_size(path), blocks * 512 + 0u);
    }
}

// ---- Dump and detection ---------------------------------------------------------------------------------

TEST_F(Csidos3Test, DirLogListsEveryQueueEntry)
{
    testkit::RemoveDirLog();
    Csidos3ImageBuilder b(40);
    b.Append(CsiEntry{1, 0x80, "name", "ext", false, false, 0x59, 10, 01000, 700});
    b.Hole(5);
    auto h = Open(b);
    const std::vector<std::string> lines = testkit::DirLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "N#  Type Prot Name        status start  address length");
    // Columns are octal: 0x59 is 0131, start 10 is 012, and 700 = 1 * 512 + 2 * 64 + 7 * 8 + 4 =
    // 01274.
    EXPECT_EQ(lines[1], "000 001  200  name    ext  131   000012 001000  001274");
    char expected[128];
    // The HOLE line is built with the same format, so its layout is checked, not a copied string.
    std::snprintf(expected, sizeof expected, "%03d %03o  %03o  %-11s  %03o   %06o %06o  %06o", 1, 0376, 0, "", 0, 10,
                  0, 5 * 512);
    EXPECT_EQ(lines[2], expected);
}

TEST_F(Csidos3Test, BuiltImagesAreDetected)
{
    Csidos3ImageBuilder b(40);
    b.File("a", "", Pattern(10, 1)).HoleToEnd();
    path = b.Save(dir / "disk.img");
    CBKImageParser parser;
    // The image was saved without naming the system, so the parser has to recognise it from its
    // bytes.
    const ParseResult r = parser.ParseImage(path, 0);
    EXPECT_EQ(r.OSType, OS_CSIDOS3);
}

// ---- Real disks -------------------------------------------------------------------------------------------

TEST(Csidos3RealImages, ListSanely)
{
    const std::filesystem::path images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the shared image folder is absent";
    for (const char* name : {"CSIDOS_330.DSK", "emptycsi.IMG", "fay.IMG"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = images / name;
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << name << " is absent";
        testkit::TempDir tmp;
        const std::filesystem::path copy = testkit::CopyInto(file, tmp, "copy.img");
        CBKImageParser parser;
        const ParseResult parsed = parser.ParseImage(copy, 0);
        ASSERT_EQ(parsed.OSType, OS_CSIDOS3);
        auto h = testkit::OpenHandler<CsiProbe>(parsed);
        ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        EXPECT_EQ(h->DiskSizeBlocks(), 1600);
        ASSERT_GT(h->GetCatalog().size(), 1u);
        size_t files = 0;
        for (const CatalogRecord& rec : h->GetCatalog()) {
            if (rec.Kind == KIND_UP)
                continue;
            EXPECT_FALSE(rec.Name.empty());
            if (rec.Kind == KIND_FILE && !(rec.Attr & (ATTR_DELETED | ATTR_BAD))) {
                ++files;
                // Each live file lies between the start of the data area and the end of a
                // 1600-block disk.
                EXPECT_GE(rec.StartBlock, 10u) << ToUtf8(rec.Name);
                EXPECT_LE(rec.StartBlock + rec.SizeBlocks, 1600u) << ToUtf8(rec.Name);
                bool ok = false;
                testkit::ReadRecordData(*h, rec, &ok);
                EXPECT_TRUE(ok) << ToUtf8(rec.Name);
                h->ExtraColumnText(rec);
            }
        }
        EXPECT_GT(files, 0u);
        // Every directory of the root can be entered and listed.
        std::vector<CatalogRecord> dirs;
        for (const CatalogRecord& rec : h->GetCatalog())
            if (rec.Kind == KIND_DIR && !(rec.Attr & ATTR_DELETED))
                dirs.push_back(rec);
        for (CatalogRecord& d : dirs) {
            ASSERT_TRUE(h->ChangeDirectory(d)) << ToUtf8(d.Name);
            ASSERT_TRUE(h->LoadCatalog());
            for (const CatalogRecord& rec : h->GetCatalog())
                EXPECT_EQ(rec.ParentDir, d.DirNum);
            CatalogRecord up = d;
            up.Kind = KIND_UP;
            // DirNum 0 returns to the root from each directory, since only root directories are
            // entered.
            up.DirNum = 0;
            ASSERT_TRUE(h->ChangeDirectory(up));
        }
        // A file added to the copy reads back.
        ASSERT_TRUE(h->LoadCatalog());
        bool squeeze = false;
        const std::vector<uint8_t> data = Pattern(3000, 9);
        // Adds once, and retries with the squeeze flag when the first attempt asks for it.
        bool added = testkit::AddBytes(*h, "probe.bin#3!4", data, squeeze);
        if (!added && squeeze)
            added = testkit::AddBytes(*h, "probe.bin#3!4", data, squeeze);
        ASSERT_TRUE(added) << h->GetErrorCode();
        ASSERT_TRUE(h->LoadCatalog());
        const CatalogRecord* probe = testkit::FindRecord(*h, "probe.bin");
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(testkit::ReadRecordData(*h, *probe), data);
        // The "#3!4" suffix set the page byte, which the column shows as "3:4".
        EXPECT_EQ(h->ExtraColumnText(*probe), u"БК11; 3:4");
    }
}

TEST_F(Csidos3RealDisk, SystemFileListedInTheRootCanBeRenamedAndDeleted)
{
    FileMap before = AllFiles(*h);
    ASSERT_EQ(before.count("CSIDOS3..EXE"), 1u);
    const std::vector<uint8_t> system = before["CSIDOS3..EXE"];
    before.erase("CSIDOS3..EXE");

    const CatalogRecord* found = testkit::FindRecord(*h, "CSIDOS3..EXE");
    ASSERT_NE(found, nullptr);
    CatalogRecord rec = *found;
    rec.Name = u"csidos3.sys";
    rec.LoadAddr = 01000;
    // The name and the load address change together in one update.
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    FileMap renamed = AllFiles(*h);
    ASSERT_EQ(renamed.count("csidos3.sys"), 1u);
    EXPECT_EQ(renamed["csidos3.sys"], system);
    renamed.erase("csidos3.sys");
    EXPECT_EQ(renamed, before);
    found = testkit::FindRecord(*h, "csidos3.sys");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->LoadAddr, 01000u);

    rec = *found;
    ASSERT_TRUE(h->RemoveFile(rec, true)) << h->GetErrorCode();
    // After the delete, every other file is byte for byte as before.
    EXPECT_EQ(AllFiles(*h), before);
}

TEST_F(Csidos3RealDisk, FilesWithoutExtensionComeBackFromTheirHostNames)
{
    ASSERT_TRUE(h->LoadCatalog());
    Csidos3ImageBuilder target(1600);
    target.HoleToEnd();
    const std::filesystem::path fresh = target.Save(tmp.path() / "fresh.img");
    auto into = testkit::OpenHandler<CsiProbe>(testkit::MakeParseResult(fresh, OS_CSIDOS3));
    ASSERT_TRUE(into->LoadCatalog());
    size_t tried = 0;
    for (const Csidos3Entry& e : h->Entries()) {
        // Status 1..200 are live entries; directories are skipped.
        if (e.Status < 1 || e.Status > 200 || CBKFloppyImage_Csidos3::IsDirectoryEntry(e))
            continue;
        CatalogRecord rec;
        rec.RawSize = sizeof e;
        std::memcpy(rec.Raw.data(), &e, sizeof e);
        h->DecodeEntry(rec);
        // Only names without a dot, which need the exact suffix form to come back.
        if (rec.Name.find(u'.') != std::u16string::npos)
            continue;
        ++tried;
        SCOPED_TRACE(ToUtf8(rec.Name));
        std::u16string host = SafeHostName(rec.Name);
        h->DecorateExportName(rec, host);
        bool squeeze = false;
        CatalogRecord added;
        const std::vector<uint8_t> data = testkit::ReadRecordData(*h, rec);
        ASSERT_TRUE(testkit::AddBytes(*into, ToUtf8(host), data, squeeze, 01000, &added)) << into->GetErrorCode();
        EXPECT_EQ(added.Name, rec.Name);
        // Only the low seven bits are the page value; bit 7 marks the length unit.
        EXPECT_EQ(added.Raw[13] & 0x7F, e.Byte13 & 0x7F);
        EXPECT_EQ(testkit::ReadRecordData(*into, added), data);
        ASSERT_TRUE(into->LoadCatalog());
    }
    // Seven files on the disk have no extension.
    EXPECT_EQ(tried, 7u);
}

TEST_F(Csidos3RealDisk, CatalogOutOfDiskOrderIsSqueezedKeepingEveryFile)
{
    const ParseResult parsed = testkit::MakeParseResult(copy, OS_CSIDOS3);
    FileMap files = AllFiles(*h);
    ASSERT_GT(files.size(), 90u);

    // Nothing to close up yet: the squeeze keeps every file as it is.
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    EXPECT_EQ(AllFiles(*h), files);

    // Three files at the start, in the middle and near the end of the disk go.
    for (const char* name : {"CSIDOS3..EXE", "diskcopy", "disco.tsn"}) {
        const CatalogRecord* found = testkit::FindRecord(*h, name);
        ASSERT_NE(found, nullptr) << name;
        CatalogRecord rec = *found;
        ASSERT_TRUE(h->RemoveFile(rec, true)) << name << " " << h->GetErrorCode();
        ASSERT_TRUE(h->LoadCatalog());
        files.erase(name);
    }
    EXPECT_EQ(AllFiles(*h), files);

    // 100 blocks fit only after the squeeze.
    const std::vector<uint8_t> data = Pattern(100 * 512, 7);
    bool squeeze = false;
    EXPECT_FALSE(testkit::AddBytes(*h, "big.dat", data, squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    ASSERT_TRUE(squeeze);
    ASSERT_TRUE(testkit::AddBytes(*h, "big.dat", data, squeeze)) << h->GetErrorCode();
    files["big.dat"] = data;

    // A fresh read of the disk sees every file byte for byte.
    auto again = testkit::OpenHandler<CsiProbe>(parsed);
    EXPECT_EQ(AllFiles(*again), files);
    // Entries with blocks do not overlap, and none lies below the data area.
    std::vector<std::pair<uint32_t, uint32_t>> areas;
    for (const Csidos3Entry& e : again->Entries()) {
        const uint32_t blocks = again->EntryBlocks(e);
        // NONE entries may carry a length but describe no blocks.
        if (blocks != 0 && e.Status != CBKFloppyImage_Csidos3::STATUS_NONE)
            areas.emplace_back(e.Start, e.Start + blocks);
    }
    std::sort(areas.begin(), areas.end());
    for (size_t i = 0; i < areas.size(); ++i) {
        EXPECT_GE(areas[i].first, 10u);
        if (i > 0) {
            EXPECT_LE(areas[i - 1].second, areas[i].first) << areas[i].first;
        }
    }
    // The last area, the trailing HOLE, reaches the end of the 1600-block disk.
    EXPECT_EQ(areas.back().second, 1600u);
}

TEST(Csidos3RealImages, SqueezeKeepsEveryFileByteForByte)
{
    const std::filesystem::path images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the shared image folder is absent";
    for (const char* name : {"CSIDOS_330.DSK", "emptycsi.IMG", "fay.IMG"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(images / name))
            continue;
        testkit::TempDir tmp;
        const std::filesystem::path copy = testkit::CopyInto(images / name, tmp, "copy.img");
        const ParseResult parsed = testkit::MakeParseResult(copy, OS_CSIDOS3);
        auto h = testkit::OpenHandler<CsiProbe>(parsed);
        const FileMap before = AllFiles(*h);
        ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
        auto again = testkit::OpenHandler<CsiProbe>(parsed);
        EXPECT_EQ(AllFiles(*again), before);
        // Everything free lies in HOLE entries behind the files that are left.
        ASSERT_FALSE(again->Entries().empty());
        // After the squeeze no deleted entries remain, and the free space ends the queue as a
        // HOLE.
        EXPECT_EQ(again->Entries().back().Status, CBKFloppyImage_Csidos3::STATUS_HOLE);
        for (const Csidos3Entry& e : again->Entries())
            EXPECT_NE(e.Status, CBKFloppyImage_Csidos3::STATUS_DELETED);
    }
}
