// Read-only MS-DOS handler on FAT12 volumes built byte by byte with
// FatImageBuilder, and on a volume written by an independent FAT tool.
#include "imgos/BKFloppyImage_MSDOS.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "FatImageBuilder.h"
#include "HandlerKit.h"

using testkit::FatEntry;
using testkit::FatImageBuilder;
using testkit::FatLayout;
using testkit::RawImage;

namespace {

// Re-exports the handler's constructors and its StoreCatalog, so the write test below can call
// StoreCatalog directly; it adds nothing else.
class MsDosProbe : public CBKFloppyImage_MSDOS {
public:
    using CBKFloppyImage_MSDOS::CBKFloppyImage_MSDOS;
    using CBKFloppyImage_MSDOS::StoreCatalog;
};

// Forwards to the builder's pattern, so the bytes written into the image and the bytes a read is
// compared with come from the same generator.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return FatImageBuilder::Pattern(n, seed);
}

// A "." entry names its own first cluster, as the fixture gives each sub-directory.
FatEntry Dot(uint16_t cluster)
{
    FatEntry e = FatEntry::Dir(".", cluster);
    return e;
}

// Cluster 0 in ".." means the parent is the root: A and EMPTY use DotDot(0), and A's up entry is
// then listed with DirNum 0.
FatEntry DotDot(uint16_t cluster)
{
    return FatEntry::Dir("..", cluster);
}

// The fixture volume: 16 clusters of 512 bytes (2..17), one root sector.
//   root 0  HELLO.TXT   clusters 2 -> 3, 700 bytes
//   root 1  A           directory, clusters 4 -> 5
//   root 2  MYDISK      volume label
//   root 3  GONE.TXT    deleted
//   root 4  a long-name piece (attribute 0x0F) with a "size" of 0xFFFFFFFF
//   root 5  EMPTY       directory, cluster 9, only "." and ".."
//   root 6  ZERO.DAT    0 bytes, cluster 0
//   A  (4): ".", "..", B (dir, cluster 6), F02 .. F15; (5): LAST.TXT (cluster 7, 10 bytes)
//   B  (6): ".", ".." (4), NOTE.TXT (cluster 8, 5 bytes)
class MsDosTest : public ::testing::Test {
protected:
    FatImageBuilder Fixture()
    {
        // Sixteen data clusters, numbered 2 to 17.
        FatImageBuilder b(FatImageBuilder::MsDos(16));
        // 700 bytes take cluster 2 whole (512) and 188 bytes of cluster 3, so the record counts 2
        // blocks.
        b.RootEntry(0, FatEntry::File("HELLO", "TXT", 2, 700)).FileData({2, 3}, hello);
        b.RootEntry(1, FatEntry::Dir("A", 4)).Chain({4, 5});
        FatEntry label;
        label.FullName = "MYDISK";
        label.Attr = 0x08;
        b.RootEntry(2, label);
        FatEntry gone = FatEntry::File("GONE", "TXT", 10, 20);
        gone.Deleted = true;
        b.RootEntry(3, gone);
        FatEntry lfn;
        // The length argument keeps the embedded NULs; built from the literal alone, the string
        // would end at the first NUL.
        lfn.FullName = std::string("A\0B\0C\0D\0E\0F", 11);
        lfn.Attr = 0x0F;
        // The all-ones size checks that an entry with this attribute is listed with length 0, not
        // as a 4 GB file.
        lfn.Size = 0xFFFFFFFF;
        b.RootEntry(4, lfn);
        b.RootEntry(5, FatEntry::Dir("EMPTY", 9)).Chain({9});
        b.ClusterEntry(9, 0, Dot(9)).ClusterEntry(9, 1, DotDot(0));
        b.RootEntry(6, FatEntry::File("ZERO", "DAT", 0, 0));

        // Entries 0 to 15 fill cluster 4 ("." , "..", B and F3 to F15, 16 entries of 32 bytes in
        // 512), so LAST.TXT is entry 0 of the second cluster, 5.
        b.ClusterEntry(4, 0, Dot(4)).ClusterEntry(4, 1, DotDot(0)).ClusterEntry(4, 2, FatEntry::Dir("B", 6));
        for (int i = 3; i < 16; ++i)
            b.ClusterEntry(4, i, FatEntry::File("F" + std::to_string(i), "", 0, 0));
        b.ClusterEntry(5, 0, FatEntry::File("LAST", "TXT", 7, 10)).FileData({7}, last);
        // B's single cluster is written as a one-link chain, and its ".." names A's cluster 4.
        b.Chain({6});
        b.ClusterEntry(6, 0, Dot(6)).ClusterEntry(6, 1, DotDot(4));
        b.ClusterEntry(6, 2, FatEntry::File("NOTE", "TXT", 8, 5)).FileData({8}, note);
        return b;
    }

    // Saves the builder to disk.img and loads the catalog at once. Pass expectLoad false where the
    // load should fail, so that no expectation is raised here.
    std::unique_ptr<MsDosProbe> Open(const FatImageBuilder& b, bool expectLoad = true)
    {
        path = b.Save(dir / "disk.img");
        auto h = testkit::OpenHandler<MsDosProbe>(testkit::MakeParseResult(path, OS_MSDOS));
        const bool loaded = h->LoadCatalog();
        if (expectLoad) {
            EXPECT_TRUE(loaded) << h->GetErrorCode();
        }
        return h;
    }
    CatalogRecord Record(MsDosProbe& h, const std::string& name)
    {
        // On a miss this returns an empty record after the failed expectation, so the rest of the
        // test still runs.
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool EnterDir(MsDosProbe& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        // ChangeDirectory is followed by LoadCatalog so that GetCatalog shows the new directory.
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }
    bool GoUp(MsDosProbe& h)
    {
        // Relies on a sub-directory listing its ".." record first.
        CatalogRecord up = h.GetCatalog().front();
        EXPECT_EQ(up.Kind, KIND_UP);
        return h.ChangeDirectory(up) && h.LoadCatalog();
    }

    testkit::TempDir dir;
    std::filesystem::path path;
    std::vector<uint8_t> hello = Pattern(700, 1);
    std::vector<uint8_t> last = Pattern(10, 2);
    std::vector<uint8_t> note = Pattern(5, 3);
};

TEST_F(MsDosTest, RootListsEveryEntryButTheDot)
{
    auto h = Open(Fixture());
    const std::vector<std::string> names = testkit::ListedNames(*h);
    // Seven of the eight slots hold something; index 4 is the long-name piece, checked by index
    // below.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], "HELLO.TXT");
    EXPECT_EQ(names[1], "A");
    EXPECT_EQ(names[2], "MYDISK");
    // A deleted entry's first character is shown as 'x': GONE.TXT is listed as xONE.TXT.
    EXPECT_EQ(names[3], "xONE.TXT");
    EXPECT_EQ(names[5], "EMPTY");
    EXPECT_EQ(names[6], "ZERO.DAT");
    // The root has no up entry, so the front record is HELLO.TXT, a file, whose DirNum is -1.
    EXPECT_EQ(h->GetCatalog().front().DirNum, -1);

    const CatalogRecord hello = Record(*h, "HELLO.TXT");
    EXPECT_EQ(hello.Kind, KIND_FILE);
    EXPECT_EQ(hello.Attr, ATTR_ARCHIVE);
    EXPECT_EQ(hello.LoadAddr, 0u);
    EXPECT_EQ(hello.Length, 700u);
    EXPECT_EQ(hello.SizeBlocks, 2u);
    // StartBlock is the first cluster from the entry, 2.
    EXPECT_EQ(hello.StartBlock, 2u);

    const CatalogRecord a = Record(*h, "A");
    EXPECT_EQ(a.Kind, KIND_DIR);
    EXPECT_EQ(a.Attr, ATTR_DIR);
    // A directory's DirNum is its first cluster, 4.
    EXPECT_EQ(a.DirNum, 4);

    const CatalogRecord label = Record(*h, "MYDISK");
    EXPECT_EQ(label.Kind, KIND_FILE);
    EXPECT_EQ(label.Attr, ATTR_VOLUME);
    EXPECT_TRUE(Record(*h, "xONE.TXT").Attr & ATTR_DELETED);

    // Volume labels and long-name pieces hold no data: no 4 GB file to extract.
    const CatalogRecord& lfn = h->GetCatalog()[5];
    EXPECT_TRUE(lfn.Attr & ATTR_VOLUME);
    EXPECT_EQ(lfn.Length, 0u);
    bool ok = false;
    EXPECT_TRUE(testkit::ReadRecordData(*h, lfn, &ok).empty());
    EXPECT_TRUE(ok);

    // 6 live entries of 16; clusters 2-9 are in use, 10-17 free.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 10 записей из 16. Свободно: 8 кластеров / 4096 байтов из 16 / 8192");
    EXPECT_EQ(h->FreeSpaceBytes(), 8 * 512);
    EXPECT_EQ(h->GetCapabilities(), 0x007u);
}

TEST_F(MsDosTest, SubDirectoriesSpanTheirClustersAndHaveTheirOwnUpEntry)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "A"));
    EXPECT_EQ(h->GetCurrentDir(), 4);
    // "." is never listed; ".." comes first, then F3 to F15 and LAST.TXT from the second cluster.
    std::vector<std::string> expected = {"..", "B"};
    for (int i = 3; i < 16; ++i)
        expected.push_back("F" + std::to_string(i));
    expected.push_back("LAST.TXT");
    std::vector<std::string> names;
    for (const CatalogRecord& rec : h->GetCatalog())
        names.push_back(ToUtf8(rec.Name));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(h->GetCatalog().front().Kind, KIND_UP);
    EXPECT_EQ(h->GetCatalog().front().DirNum, 0);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "LAST.TXT")), last);
    // Free clusters are the whole disk's, in every directory.
    EXPECT_NE(h->SpaceSummary().find(u"Свободно: 8 кластеров"), std::u16string::npos);

    ASSERT_TRUE(EnterDir(*h, "B"));
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"NOTE.TXT"});
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NOTE.TXT")), note);
    // Two steps up lead from B to A (4) and then to the root (0).
    ASSERT_TRUE(GoUp(*h));
    EXPECT_EQ(h->GetCurrentDir(), 4);
    ASSERT_TRUE(GoUp(*h));
    EXPECT_EQ(h->GetCurrentDir(), 0);
    EXPECT_EQ(testkit::ListedNames(*h).size(), 7u);
}

TEST_F(MsDosTest, EmptySubDirectoryCountsItsTwoEntries)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "EMPTY"));
    ASSERT_EQ(h->GetCatalog().size(), 1u);
    EXPECT_EQ(h->GetCatalog().front().Kind, KIND_UP);
    // The summary counts only the "." and ".." entries, 0 free of 2, not the 16 slots its cluster
    // could hold.
    EXPECT_EQ(h->SpaceSummary().find(u"Свободно в каталоге: 0 записей из 2."), 0u);
}

TEST_F(MsDosTest, EndMarkerInTheFirstClusterHidesTheRest)
{
    FatImageBuilder b = Fixture();
    // Entry 10 of cluster 4 is offset 10 × 32; a zero first byte there ends the directory, so F10
    // to F15 and LAST.TXT in cluster 5 disappear.
    b.Image().Byte(b.ClusterAt(4) + 10 * 32, 0);  // F10 ends the directory
    auto h = Open(b);
    ASSERT_TRUE(EnterDir(*h, "A"));
    const std::vector<std::string> names = testkit::ListedNames(*h);
    // B and F3 to F9 leave 8 names.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.back(), "F9");
}

TEST_F(MsDosTest, ListingsNestAndLeaveTheCatalogAlone)
{
    auto h = Open(Fixture());
    const std::vector<std::string> before = testkit::ListedNames(*h);
    CatalogRecord rec;
    ASSERT_TRUE(h->FirstListed(rec));
    EXPECT_EQ(ToUtf8(rec.Name), "HELLO.TXT");
    ASSERT_TRUE(h->NextListed(rec));
    ASSERT_EQ(ToUtf8(rec.Name), "A");
    // The handler enters A while the root listing is still under way.
    ASSERT_TRUE(h->ChangeDirectory(rec));
    CatalogRecord child;
    std::vector<std::string> inner;
    for (bool more = h->FirstListed(child); more; more = h->NextListed(child))
        inner.push_back(ToUtf8(child.Name));
    // ".." , B, F3 to F15 and LAST.TXT make 16.
    ASSERT_EQ(inner.size(), 16u);
    EXPECT_EQ(inner.front(), "..");
    EXPECT_EQ(inner.back(), "LAST.TXT");
    CatalogRecord back = rec;
    back.Kind = KIND_UP;
    // The way back is a synthetic up record whose DirNum is the entered directory's ParentDir.
    back.DirNum = rec.ParentDir;
    ASSERT_TRUE(h->ChangeDirectory(back));
    // The outer cursor survived the inner listing: the next root record after A is MYDISK.
    ASSERT_TRUE(h->NextListed(rec));
    EXPECT_EQ(ToUtf8(rec.Name), "MYDISK");
    EXPECT_EQ(testkit::ListedNames(*h), before);
}

TEST_F(MsDosTest, FileData)
{
    auto h = Open(Fixture());
    bool ok = false;
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "HELLO.TXT"), &ok), hello);
    EXPECT_TRUE(ok);
    // A file with cluster 0 and size 0 reads as empty and still succeeds.
    EXPECT_TRUE(testkit::ReadRecordData(*h, Record(*h, "ZERO.DAT"), &ok).empty());
    EXPECT_TRUE(ok);
    CatalogRecord a = Record(*h, "A");
    uint8_t buffer[512];
    // A directory record has no data, and the read is refused with NOT_A_FILE.
    EXPECT_FALSE(h->LoadFileData(a, buffer));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);

    FatImageBuilder b = Fixture();
    b.SetFat(2, 0xFFF);  // HELLO.TXT's chain ends after 512 of 700 bytes
    h = Open(b);
    // A chain shorter than the size gives back no partial data at all.
    EXPECT_FALSE(testkit::ReadRecordData(*h, Record(*h, "HELLO.TXT"), &ok).size());
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
}

// A deleted file is read from the free clusters from its first one on,
// never along a chain that another file may own now.
TEST_F(MsDosTest, DeletedFilesAreReadOnlyFromFreeClusters)
{
    FatImageBuilder b = Fixture();
    const std::vector<uint8_t> gone = Pattern(20, 9);
    // GONE.TXT's 20 bytes go into free cluster 10, where its entry says it starts.
    b.RunData(10, gone);  // GONE.TXT's cluster, free
    FatEntry stale = FatEntry::File("STALE", "TXT", 2, 10);  // HELLO.TXT owns cluster 2
    stale.Deleted = true;
    b.RootEntry(7, stale);
    auto h = Open(b);
    bool ok = false;
    // A deleted file is read from its first cluster on; here 20 bytes fit in cluster 10.
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "xONE.TXT"), &ok), gone);
    EXPECT_TRUE(ok);
    // STALE's first cluster, 2, is in use by HELLO.TXT, so the read fails instead of returning
    // HELLO's bytes.
    testkit::ReadRecordData(*h, Record(*h, "xTALE.TXT"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
}

TEST_F(MsDosTest, NamesAreDecodedFromCodePage866)
{
    FatImageBuilder b = Fixture();
    b.RootEntry(7, FatEntry::File("\x8F\xE0\xA8\xA2\xA5\xE2", "\xF0\xF1\xFC", 0, 0));
    FatEntry gone = FatEntry::File("\x8F\xE0\xA8", "", 0, 0);
    gone.Deleted = true;
    b.RootEntry(8, gone);
    auto h = Open(b);
    EXPECT_NE(testkit::FindRecord(*h, "Привет.Ёё№"), nullptr);
    // A deleted entry shows 'x' for its first character, then the rest of the decoded name.
    EXPECT_NE(testkit::FindRecord(*h, "xри"), nullptr);
    EXPECT_EQ(OemToWide(reinterpret_cast<const uint8_t*>("\xB0\xC5\xDB\xFE\xFF"), 5), u"░┼█■\u00A0");
}

TEST_F(MsDosTest, EveryWriteLeavesTheImageAsItWas)
{
    auto h = Open(Fixture());
    const std::vector<uint8_t> before = testkit::ReadFileBytes(path);
    bool squeeze = true;
    // AddBytes must fail and set the squeeze flag back to false, not leave it as it was set.
    EXPECT_FALSE(testkit::AddBytes(*h, "NEW.TXT", Pattern(10, 1), squeeze));
    EXPECT_FALSE(squeeze);
    CatalogRecord hello = Record(*h, "HELLO.TXT");
    EXPECT_FALSE(h->RemoveFile(hello, true));
    hello.Name = u"RENAMED.TXT";
    EXPECT_FALSE(h->UpdateEntry(hello));
    CatalogRecord d;
    d.Name = u"NEWDIR";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    EXPECT_FALSE(h->MakeDirectory(d));
    CatalogRecord a = Record(*h, "A");
    EXPECT_FALSE(h->RemoveSubdir(a));
    EXPECT_FALSE(h->StoreCatalog());
    // Only the last call's code is checked; the byte comparison covers every call.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    EXPECT_EQ(testkit::ReadFileBytes(path), before);
}

// Damaged directory trees: a directory entry with cluster 0 that is not
// "..", one that points back at an ancestor, one numbered past FAT12's
// clusters, and a sub-directory chain that loops.
TEST_F(MsDosTest, DirectoryLoopsAreNeitherEnteredNorWalkedForever)
{
    FatImageBuilder b = Fixture();
    // ROOT and BACK point at ancestors (root 0 and A at 4), SELF at B itself (6).
    b.ClusterEntry(6, 3, FatEntry::Dir("ROOT", 0));
    b.ClusterEntry(6, 4, FatEntry::Dir("BACK", 4));
    b.ClusterEntry(6, 5, FatEntry::Dir("SELF", 6));
    FatEntry high = FatEntry::Dir("HIGH", 6);
    high.Byte20 = 0xFF;
    high.Byte21 = 0xFF;  // first cluster 0xFFFF0006
    b.ClusterEntry(6, 6, high);
    auto h = Open(b);
    ASSERT_TRUE(EnterDir(*h, "A"));
    ASSERT_TRUE(EnterDir(*h, "B"));
    for (const char* name : {"ROOT", "BACK", "SELF", "HIGH"}) {
        CatalogRecord rec = Record(*h, name);
        // Each refusal leaves the current directory at B, cluster 6.
        EXPECT_FALSE(h->ChangeDirectory(rec)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN) << name;
        EXPECT_EQ(h->GetCurrentDir(), 6) << name;
    }

    FatImageBuilder loop = Fixture();
    loop.SetFat(5, 4);  // A: 4 -> 5 -> 4 -> ..., with no end marker in either cluster
    // Entries 1 to 15 of cluster 5 get names, so neither cluster of the loop holds a zero end
    // marker.
    for (int i = 1; i < 16; ++i)
        loop.ClusterEntry(5, i, FatEntry::File("G" + std::to_string(i), "", 0, 0));
    h = Open(loop);
    ASSERT_TRUE(EnterDir(*h, "A"));
    // At most 16 clusters (the volume's count) are read: 16 entries each.
    EXPECT_LE(h->GetCatalog().size(), 16u * 16u);
    // More than 16 records shows the walk went past cluster 4 before it was cut off.
    EXPECT_GT(h->GetCatalog().size(), 16u);
    CatalogRecord rec;
    size_t listed = 0;
    for (bool more = h->FirstListed(rec); more; more = h->NextListed(rec))
        ++listed;
    // The listing cursor stops too, and it visits exactly the catalog's records.
    EXPECT_EQ(listed, h->GetCatalog().size());
}

TEST_F(MsDosTest, AnUpEntryThatPointsNowhereLeadsBack)
{
    FatImageBuilder b = Fixture();
    // Cluster 0x7F0 lies far past cluster 17, so B's ".." names no cluster of the volume.
    b.ClusterEntry(6, 1, DotDot(0x7F0));
    auto h = Open(b);
    ASSERT_TRUE(EnterDir(*h, "A"));
    ASSERT_TRUE(EnterDir(*h, "B"));
    ASSERT_TRUE(GoUp(*h));
    // The step up still lands in A, the directory B was entered from; A lists B, F3 to F15 and
    // LAST.TXT, 15 names.
    EXPECT_EQ(h->GetCurrentDir(), 4);
    EXPECT_EQ(testkit::ListedNames(*h).size(), 15u);
}

TEST_F(MsDosTest, UnreadableDirectoryClusterFailsTheRead)
{
    auto h = Open(Fixture());
    CatalogRecord a = Record(*h, "A");
    ASSERT_TRUE(h->ChangeDirectory(a));
    // A fresh fixture gives the same layout, so it supplies cluster 5's offset; dividing by 512
    // gives the sector to fail.
    FatImageBuilder b = Fixture();
    bkhooks::CFileFaults faults;
    faults.OnlyFor(path);
    faults.FailReadAt(int64_t(b.ClusterAt(5) / 512));
    // The fault holds until the end of the scope, so LoadCatalog is the call that meets it.
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    // Cluster 4's 15 records (".." , B, F3 to F15) stay in the catalog after the failure.
    EXPECT_EQ(h->GetCatalog().size(), 15u);  // the first cluster's records stay
}

// A root whose entries do not fill whole sectors still takes whole
// sectors: the data area starts on the next sector.
TEST_F(MsDosTest, RootDirectoryTakesWholeSectors)
{
    FatLayout layout = FatImageBuilder::MsDos(16);
    // 20 entries × 32 bytes = 640 bytes, rounded up to two 512-byte sectors.
    layout.RootEntries = 20;  // 640 bytes: two sectors
    FatImageBuilder b(layout);
    ASSERT_EQ(b.DataAt(), 5u * 512);
    for (int i = 0; i < 19; ++i)
        b.RootEntry(i, FatEntry::File("E" + std::to_string(i), "", 0, 0));
    // DATA.BIN's 600 bytes take cluster 2 and 88 bytes of cluster 3.
    b.RootEntry(19, FatEntry::File("DATA", "BIN", 2, 600)).FileData({2, 3}, hello);
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h).size(), 20u);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "DATA.BIN")),
              std::vector<uint8_t>(hello.begin(), hello.begin() + 600));
    // All 20 slots are used, so 0 are free.
    EXPECT_EQ(h->SpaceSummary().find(u"Свободно в каталоге: 0 записей из 20."), 0u);
}

TEST_F(MsDosTest, UnusableBootSectorFailsTheCatalogRead)
{
    // The FAT boot-sector fields at these offsets are bytes per sector (11), sectors per cluster
    // (13), sectors per FAT (22) and total sector count (19); each case zeroes one, or sets the
    // total to 3 sectors.
    for (const auto& [at, value] : std::vector<std::pair<size_t, uint16_t>>{{11, 0}, {13, 0}, {22, 0}, {19, 3}}) {
        FatImageBuilder b = Fixture();
        // The field at offset 13 is one byte; the others are 16-bit words.
        if (at == 13)
            b.Image().Byte(at, uint8_t(value));
        else
            b.Image().Word(at, value);
        auto h = Open(b, false);
        EXPECT_FALSE(h->LoadCatalog()) << at;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT) << at;
        CatalogRecord rec;
        // After a failed load the listing cursor yields nothing.
        EXPECT_FALSE(h->FirstListed(rec)) << at;
    }
}

TEST_F(MsDosTest, FixtureIsDetectedAsMsDos)
{
    const auto file = Fixture().Save(dir / "detect.img");
    // The parser, given the saved fixture, picks MS-DOS on its own.
    EXPECT_EQ(CBKImageParser().ParseImage(file, 0).OSType, OS_MSDOS);
}

// ---- A volume written by an independent FAT tool ---------------------------------------------------------

TEST(MsDosRealImage, ListsAndReadsEveryFileOfTheToolMadeVolume)
{
    const std::filesystem::path images = testkit::SharedImagesDir();
    // The test runs only where the shared images folder exists.
    if (images.empty())
        GTEST_SKIP() << "the shared images folder is absent";
    testkit::TempDir dir;
    // The shared image is read from a temporary copy, so the shared file is never opened by the
    // handler.
    const std::filesystem::path copy = testkit::CopyInto(images / "msdos-dev.img", dir, "msdos-dev.img");
    auto h = testkit::OpenHandler<MsDosProbe>(testkit::MakeParseResult(copy, OS_MSDOS));
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
    EXPECT_EQ(CBKImageParser().ParseImage(copy, 0).OSType, OS_MSDOS);

    // Walk the tree as extraction does: list, enter directories, come back.
    std::map<std::string, std::vector<uint8_t>> files;
    // Recurses depth first. Up records are skipped, and each directory is entered and then left
    // through a synthetic up record built from ParentDir. Files are read with their success flag
    // checked.
    std::function<void(const std::string&)> walk = [&](const std::string& prefix) {
        CatalogRecord rec;
        for (bool more = h->FirstListed(rec); more; more = h->NextListed(rec)) {
            if (rec.Name == u"..")
                continue;
            const std::string name = prefix + ToUtf8(rec.Name);
            if (rec.Attr & ATTR_DIR) {
                CatalogRecord d = rec;
                ASSERT_TRUE(h->ChangeDirectory(d)) << name;
                // Directories are kept under a key ending in "/" with no data, so they appear in
                // the name list too.
                files[name + "/"] = {};
                walk(name + "/");
                CatalogRecord back = rec;
                back.Kind = KIND_UP;
                back.DirNum = rec.ParentDir;
                ASSERT_TRUE(h->ChangeDirectory(back)) << name;
            } else {
                bool ok = false;
                files[name] = testkit::ReadRecordData(*h, rec, &ok);
                EXPECT_TRUE(ok) << name;
            }
        }
    };
    walk("");
    std::vector<std::string> names;
    // std::map keeps keys sorted, so the expected list is in byte order, not disk order.
    for (const auto& [name, data] : files)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "GAMES/", "GAMES/BIG.SAV", "GAMES/OLD/",
                                               "GAMES/OLD/NOTE.TXT", "HELLO.TXT"}));
    const std::filesystem::path contents = images / "contents" / "msdos-dev";
    for (const char* name : {"DATA.BIN", "HELLO.TXT", "GAMES/BIG.SAV", "GAMES/OLD/NOTE.TXT"})
        EXPECT_EQ(files[name], testkit::ReadFileBytes(contents / name)) << name;
    // The walk ends back in the root, cluster 0.
    EXPECT_EQ(h->GetCurrentDir(), 0);
}

} // namespace
