// The image facade on the real handlers, with images that the test kit
// builds from the on-disk layouts and that detection recognises.
#include <gtest/gtest.h>

#include "BKCharset.h"
#include "BKHandlerFactory.h"
#include "BKImage.h"
#include "BKImageParser.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "DaleImageBuilder.h"
#include "FakeUi.h"
#include "FamilyDirWalk.h"
#include "FatImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "TestPaths.h"

using testkit::DaleImageBuilder;
using testkit::FacadeRig;
using testkit::FatEntry;
using testkit::FatImageBuilder;
using testkit::HolographyImageBuilder;
using testkit::MicroDosImageBuilder;
using testkit::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) { return MicroDosImageBuilder::Pattern(n, seed); }

class FacadeHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Out = Dir / "out";
        fs::create_directory(Out);
    }
    // Detects the image as the main window does and opens it through the
    // facade's own handler factory.
    uint32_t OpenDetected(const fs::path& image, int32_t expectedType)
    {
        // The type check is an EXPECT, not an ASSERT, so a misdetected image is reported and is
        // still opened with whatever type the parser returned.
        const ParseResult r = CBKImageParser().ParseImage(image, 0);
        EXPECT_EQ(r.OSType, expectedType);
        return Rig.Open(image, r.OSType, CreateImageHandler);
    }
    std::string ReadText(const fs::path& p)
    {
        // The bytes are copied into the string unchanged, so line endings and encodings are
        // compared exactly.
        const Bytes b = ReadFileBytes(p);
        return std::string(b.begin(), b.end());
    }

    testkit::TempDir Dir;
    fs::path Out;
    FacadeRig Rig;
};

TEST_F(FacadeHandlers, MicroDosListsExtractsAddsRenamesAndDeletes)
{
    const Bytes game = Pattern(700, 1);
    MicroDosImageBuilder b(100, 10);
    // Builds a two-file image: GAME loads at octal 1000 and TEXT at octal 2000.
    b.File("GAME", game, 01000).File("TEXT", Pattern(100, 2), 02000).Finish();
    const fs::path image = b.Save(Dir / "micro.img");
    const uint32_t caps = OpenDetected(image, OS_MICRODOS);
    EXPECT_TRUE(caps & CAP_ADD);
    // Six columns: MicroDOS adds no column of its own.
    EXPECT_EQ(Rig.List.ColumnCount(), 6);
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"GAME", u"TEXT"}));
    // Row 0 is "..", so row 1 is GAME. Its 700 bytes show as "2" in column 2, which matches 700
    // rounded up to whole 512-byte blocks. Column 4 reads "1274", which is 700 in octal (1*512 +
    // 2*64 + 7*8 + 4). Column 3 is the load address in octal.
    const auto& row = Rig.List.Rows[1].Cells;
    EXPECT_EQ(row[2], u"2");
    EXPECT_EQ(row[3], u"1000");
    EXPECT_EQ(row[4], u"1274");

    // Extract with the long header and the log.
    Rig.Image.SetUseBin(true);
    // Used together with bin output; the checks below expect a 20-byte header before the data and
    // 2 bytes after it.
    Rig.Image.SetUseLongBin(true);
    Rig.Image.SetUseAnalyseExtract(true);
    Rig.List.SelectNamed({u"GAME"});
    Rig.Image.ExtractSelected(Out);
    const Bytes extracted = ReadFileBytes(Out / "GAME.bin");
    // 722 bytes = 20 header bytes + 700 data bytes + 2 trailing bytes. The slice below skips the
    // header and the tail, and what is left must equal the original data.
    ASSERT_EQ(extracted.size(), 700u + 22u);
    EXPECT_EQ(Bytes(extracted.begin() + 20, extracted.end() - 2), game);
    // The analyse option writes one log line per file: the host name, the name padded to sixteen
    // characters, then load, length and start in six-digit octal.
    EXPECT_EQ(ReadText(Out / "extractlog.txt"),
              "GAME.bin            :\tGAME            \tload:001000\tlen:001274\tstart:001000\n");

    // Add it back under the name from its header: it exists; a renamed copy goes in.
    AddOpResult r = Rig.Image.AddObject(Out / "GAME.bin", false);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_FILE_EXISTS);
    fs::copy_file(Out / "GAME.bin", Dir / "COPY.bin");
    Bytes header = ReadFileBytes(Dir / "COPY.bin");
    // These sixteen space-padded characters overwrite header bytes 4 to 19, where the name sits;
    // the rest of the header and the data stay those of GAME.
    const char copyName[] = "COPY            ";
    std::copy(copyName, copyName + 16, header.begin() + 4);
    // RawImage(0), with the patched bytes placed at offset 0, writes the edited header back over
    // the copy.
    testkit::RawImage(0).Bytes(0, header.data(), header.size()).Save(Dir / "COPY.bin");
    r = Rig.Image.AddObject(Dir / "COPY.bin", false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    // Refill lists the catalog again so that the new record can be looked up by name.
    Rig.Refill();
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"COPY", u"GAME", u"TEXT"}));
    EXPECT_EQ(Rig.List.RecordNamed(u"COPY")->LoadAddr, 01000u);
    // The data read back through the handler must be GAME's 700 bytes, which shows that the header
    // and the trailer were stripped on add.
    EXPECT_EQ(testkit::ReadRecordData(*Rig.Image.GetFileSystem(), *Rig.List.RecordNamed(u"COPY")), game);

    // Rename and change of address.
    CatalogRecord* text = Rig.List.RecordNamed(u"TEXT");
    // The record is edited in place, and WriteRecord stores both the new name and the new address;
    // the list then shows NOTES in sorted position.
    text->Name = u"NOTES";
    text->LoadAddr = 03000;
    Rig.Image.WriteRecord(text);
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"COPY", u"GAME", u"NOTES"}));
    EXPECT_EQ(Rig.List.RecordNamed(u"NOTES")->LoadAddr, 03000u);

    // Delete: MicroDOS keeps the entry, marked deleted.
    Rig.List.SelectNamed({u"GAME"});
    // Deleting a selected MicroDOS file keeps its row; column 5 of that row shows "x" as the
    // deleted mark.
    Rig.Image.DeleteSelected();
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"COPY", u"GAME", u"NOTES"}));
    EXPECT_EQ(Rig.List.Rows[size_t(Rig.List.Find(u"GAME"))].Cells[5], u"x");
    // No step of the test showed an error.
    EXPECT_TRUE(Rig.Window.Errors().empty());

    // Leaving the top closes the image.
    Rig.Activate(u"..");
    EXPECT_FALSE(Rig.Image.IsImageOpen());
}

TEST_F(FacadeHandlers, MicroDosFragmentedDiskAsksBeforeItSqueezes)
{
    MicroDosImageBuilder b(30, 10);
    // A, a deleted gap and C are laid out in that order, so the free space is split. The expected
    // question shows that the handler could not place the eight-block file before squeezing.
    b.File("A", Pattern(5 * 512, 1)).Deleted("GAP", 5).File("C", Pattern(5 * 512, 3)).Finish();
    const fs::path image = b.Save(Dir / "frag.img");
    OpenDetected(image, OS_MICRODOS);
    const fs::path host = Dir / "NEW";
    testkit::RawImage(0).Bytes(0, Pattern(8 * 512, 4).data(), 8 * 512).Save(host);
    // One queued Yes answers the squeeze question, which is asked on the last of the three
    // attempts.
    Rig.Window.Answers = {BK_IDYES};
    const AddOpResult r = Rig.Image.AddObject(host, false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK) << r.ImageError;
    // Exactly one question is expected; its text names attempt 3 of 3 and asks whether to squeeze
    // the fragmented disk.
    EXPECT_EQ(Rig.Window.Questions(),
              std::vector<std::u16string>{u"Попытка 3 из 3.\nДиск сильно фрагментирован. Выполнить сквизирование?"});
    Rig.Refill();
    EXPECT_EQ(testkit::ReadRecordData(*Rig.Image.GetFileSystem(), *Rig.List.RecordNamed(u"NEW")), Pattern(8 * 512, 4));
    // C must still read back whole after the squeeze.
    EXPECT_EQ(testkit::ReadRecordData(*Rig.Image.GetFileSystem(), *Rig.List.RecordNamed(u"C")), Pattern(5 * 512, 3));
}

TEST_F(FacadeHandlers, DaleOsIsListedAndExtractedButNotChanged)
{
    DaleImageBuilder b;
    // SYS carries the builder's system flag; End closes the catalog.
    b.File("PROGRAM.BIN", Pattern(600, 5), 01000).File("SYS", Pattern(10, 6), 0100, DaleImageBuilder::FLAG_SYSTEM).End();
    const fs::path image = b.Save(Dir / "dale.img");
    const uint32_t caps = OpenDetected(image, OS_DALEOS);
    // Exact equality: Dale OS gets extraction and the two viewers only, with no add, delete,
    // rename or address change.
    EXPECT_EQ(caps, uint32_t(CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE));
    EXPECT_EQ(Rig.Image.GetOSName(0), u"Dale OS");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"PROGRAM.BIN", u"SYS"}));

    Rig.Image.SetUseBin(true);
    Rig.List.SelectNamed({u"PROGRAM.BIN"});
    Rig.Image.ExtractSelected(Out);
    const Bytes extracted = ReadFileBytes(Out / "PROGRAM.BIN");
    // 604 = a 4-byte header written with bin output + the 600 data bytes.
    ASSERT_EQ(extracted.size(), 604u);
    EXPECT_EQ(Bytes(extracted.begin() + 4, extracted.end()), Pattern(600, 5));

    const fs::path host = Dir / "NEW";
    // A ten-byte host file is enough here, since the handler is read-only.
    testkit::RawImage(10).Save(host);
    const AddOpResult r = Rig.Image.AddObject(host, false);
    // The refusal is fatal, and the image file on disk stays byte for byte what the builder
    // produced.
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_READ_ONLY);
    EXPECT_EQ(ReadFileBytes(image), b.Image().bytes());
}

TEST_F(FacadeHandlers, HolografyHasTheStartAddressColumn)
{
    HolographyImageBuilder b;
    // DEMO loads at octal 1000 and starts at octal 1234; the start address fills the seventh
    // column.
    b.File("DEMO", Pattern(1024, 7), 01000, 01234);
    const fs::path image = b.Save(Dir / "holo.img");
    OpenDetected(image, OS_HOLOGRAPHY);
    EXPECT_EQ(Rig.List.ColumnCount(), 7);
    // The title id of the extra column comes from the Holography handler.
    EXPECT_EQ(Rig.List.SpecificTitle, 739u);
    ASSERT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"DEMO"}));
    // The ".." row has an empty extra cell, while DEMO shows its start address in six-digit octal.
    EXPECT_EQ(Rig.List.Rows[0].Cells[6], u"");
    EXPECT_EQ(Rig.List.Rows[1].Cells[6], u"001234");

    Rig.List.SelectNamed({u"DEMO"});
    Rig.Image.ExtractSelected(Out);
    // Without bin output the host file is the bare data, with no header.
    EXPECT_EQ(ReadFileBytes(Out / "DEMO"), Pattern(1024, 7));

    // Back to an image without the column.
    MicroDosImageBuilder micro(100, 10);
    micro.File("X", Pattern(10, 1)).Finish();
    // Opening a MicroDOS image in the same rig must drop the seventh column that Holography added.
    OpenDetected(micro.Save(Dir / "micro.img"), OS_MICRODOS);
    EXPECT_EQ(Rig.List.ColumnCount(), 6);
}

// Every shared real image whose file system has a handler lists and
// extracts whole without touching the image; the two images written by
// independent tools give back their source files (RT-11 to the end of
// their last block).
TEST_F(FacadeHandlers, RealImagesExtractWhole)
{
    // An empty path means the shared images folder is absent, and the test is skipped.
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    int served = 0;
    for (const auto& entry : fs::directory_iterator(shared)) {
        // Markdown files in the folder are skipped, since they are not images.
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // Each image is copied into the temporary directory, so the shared file is never written.
        const fs::path copy = testkit::CopyInto(entry.path(), Dir, name);
        const ParseResult r = CBKImageParser().ParseImage(copy, 0);
        // Images whose detected type has no handler are passed over; served counts the rest.
        if (!CreateImageHandler(r))
            continue;
        ++served;
        const Bytes before = ReadFileBytes(copy);
        Rig.Open(copy, r.OSType, CreateImageHandler);
        Rig.Image.SetUseBin(false);
        Rig.Image.SetUseAnalyseExtract(false);
        const fs::path out = Dir / ("out-" + name);
        fs::create_directory(out);
        // Every row is selected, so extraction covers the whole root, subfolders included.
        for (auto& row : Rig.List.Rows)
            row.State |= BK_LVIS_SELECTED;
        Rig.Image.ExtractSelected(out);
        // Extraction must leave the image bytes as they were.
        EXPECT_EQ(ReadFileBytes(copy), before);
        // Reference files, if there are any, sit in contents/<image name without extension>, laid
        // out as the tree should appear on the host.
        const fs::path source = shared / "contents" / entry.path().stem();
        if (fs::is_directory(source)) {
            for (const auto& f : fs::recursive_directory_iterator(source)) {
                if (!f.is_regular_file())
                    continue;
                const fs::path rel = fs::relative(f.path(), source);
                const Bytes want = ReadFileBytes(f.path());
                Bytes got = ReadFileBytes(out / rel);
                // RT-11 keeps lengths in whole blocks: the data, then the rest of its last block.
                if (r.OSType == OS_RT11 && got.size() >= want.size() && got.size() - want.size() < 512)
                    got.resize(want.size());
                EXPECT_EQ(got, want) << rel;
            }
        }
        // The image is closed before the next one, so the rig starts each image clean.
        Rig.Image.CloseAll();
    }
    if (served == 0)
        GTEST_SKIP() << "no shared image has a handler yet";
}

TEST_F(FacadeHandlers, MsDosTreeExtractionPassesOverADeletedFileInASubDirectory)
{
    // SUB (cluster 2): ".", "..", A1 (3), deleted A2 (1500 bytes from 4,
    // its chain freed), A3 (4), A4 (5).
    FatImageBuilder b(FatImageBuilder::MsDos(16));
    // The root entry SUB points at cluster 2, and its chain ends there.
    b.RootEntry(0, FatEntry::Dir("SUB", 2)).Chain({2});
    // The first two slots of SUB hold "." and "..", as in an MS-DOS subdirectory.
    b.ClusterEntry(2, 0, FatEntry::Dir(".", 2)).ClusterEntry(2, 1, FatEntry::Dir("..", 0));
    b.ClusterEntry(2, 2, FatEntry::File("A1", "", 3, 100)).FileData({3}, Pattern(100, 1));
    // A2 claims cluster 4 and 1500 bytes, but it is deleted, and cluster 4 now belongs to A3.
    FatEntry gone = FatEntry::File("A2", "", 4, 1500);
    gone.Deleted = true;
    b.ClusterEntry(2, 3, gone);
    b.ClusterEntry(2, 4, FatEntry::File("A3", "", 4, 200)).FileData({4}, Pattern(200, 3));
    b.ClusterEntry(2, 5, FatEntry::File("A4", "", 5, 300)).FileData({5}, Pattern(300, 4));
    OpenDetected(b.Save(Dir / "msdos.img"), OS_MSDOS);
    Rig.List.SelectNamed({u"SUB"});
    Rig.Image.ExtractSelected(Out);
    EXPECT_TRUE(Rig.Window.Errors().empty());
    // Passing over the deleted entry must raise neither an error nor a question.
    EXPECT_TRUE(Rig.Window.Questions().empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Out / "SUB"))
        names.push_back(e.path().filename().string());
    // Sorted because the order of directory iteration is unspecified.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "A3", "A4"}));
    EXPECT_EQ(ReadFileBytes(Out / "SUB" / "A4"), Pattern(300, 4));
}

// The live tree of an image file, every file with its data, read by a
// handler of its own.
std::map<std::string, Bytes> LiveTreeOf(const fs::path& image)
{
    // A separate handler opens the file on its own, so the tree shows what is on disk and not the
    // rig's state. If detection or opening fails, the tree is empty.
    auto handler = CreateImageHandler(CBKImageParser().ParseImage(image, 0));
    if (!handler || !handler->OpenImage())
        return {};
    // Keys are paths, and directory keys end with "/"; the folder and extraction checks below rely
    // on that.
    return testkit::ReadTree(*handler);
}

std::vector<std::string> PathsOf(const std::map<std::string, Bytes>& tree)
{
    std::vector<std::string> v;
    for (const auto& entry : tree)
        v.push_back(entry.first);
    return v;
}

// Deletes the root folder of an image with "Yes" through the facade and
// checks that nothing of it is left and every other live file is as it
// was. Returns the number of live entries the folder held, itself included.
size_t DeleteFolderAndCompare(FacadeRig& rig, const fs::path& image, const std::string& folder)
{
    // Read before the rig opens the image, so it holds the state before the deletion.
    const std::map<std::string, Bytes> before = LiveTreeOf(image);
    std::map<std::string, Bytes> expected;
    size_t inFolder = 0;
    for (const auto& [path, data] : before) {
        // rfind with position 0 is a prefix test. With folder "PROGRAMMS", both "PROGRAMMS/"
        // itself and "PROGRAMMS/X" count, while "PROGRAMMS2" does not.
        if (path.rfind(folder + "/", 0) == 0)
            ++inFolder;
        else
            expected.emplace(path, data);
    }
    const ParseResult r = CBKImageParser().ParseImage(image, 0);
    rig.Open(image, r.OSType, CreateImageHandler);
    // Earlier events are cleared so that only this deletion's errors are checked.
    rig.Window.Clear();
    rig.List.SelectNamed({FromUtf8(folder)});
    // The single Yes answers the delete confirmation; the empty queue afterwards shows it was
    // used.
    rig.Window.Answers = {BK_IDYES};
    rig.Image.DeleteSelected();
    EXPECT_TRUE(rig.Window.Errors().empty());
    EXPECT_TRUE(rig.Window.Answers.empty()); // the question was asked
    // The rig closes the image before a fresh handler reads it back.
    rig.Image.CloseAll();
    const std::map<std::string, Bytes> after = LiveTreeOf(image);
    // Comparing the paths first gives a readable message for a missing or extra entry; the map
    // equality then covers the bytes.
    EXPECT_EQ(PathsOf(after), PathsOf(expected));
    EXPECT_TRUE(after == expected) << "the data of a file that was not in the folder changed";
    return inFolder;
}

TEST_F(FacadeHandlers, RealMkdosFolderDeletedWithYesLeavesNothingOfItAndTheRestAsItWas)
{
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    const fs::path image = testkit::CopyInto(shared / "MKDOS210.bkd", Dir, "mkdos.bkd");
    constexpr size_t FILE_COUNT_OFFSET = 24; // live entries, in the catalog header
    const auto fileCount = [&] {
        const Bytes disk = ReadFileBytes(image);
        // The count is little-endian: the low byte is at offset 24 and the high byte at 25.
        return disk[FILE_COUNT_OFFSET] | (disk[FILE_COUNT_OFFSET + 1] << 8);
    };
    const int countBefore = fileCount();
    const size_t inFolder = DeleteFolderAndCompare(Rig, image, "PROGRAMMS");
    // The folder holds more than sixty live entries, so the deletion covers many records.
    EXPECT_GT(inFolder, 60u);
    // The header count must drop by exactly the number of live entries removed, the folder itself
    // included.
    EXPECT_EQ(size_t(countBefore - fileCount()), inFolder);
}

// Every shared real image that takes new files gives out a file of its
// root, loses it and takes it back from the host: afterwards its tree,
// every file with its bytes, is the one from before.
TEST_F(FacadeHandlers, RealImagesTakeBackAFileTheyGaveOut)
{
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    int served = 0;
    for (const auto& entry : fs::directory_iterator(shared)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const fs::path copy = testkit::CopyInto(entry.path(), Dir, name);
        const ParseResult r = CBKImageParser().ParseImage(copy, 0);
        if (!CreateImageHandler(r))
            continue;
        const std::map<std::string, Bytes> before = LiveTreeOf(copy);
        // Images that open without the add capability are skipped, so served counts only images
        // that take files.
        if (!(Rig.Open(copy, r.OSType, CreateImageHandler) & CAP_ADD))
            continue;
        Rig.Image.SetUseBin(false);
        Rig.Image.SetUseAnalyseExtract(false);
        const CatalogRecord* file = nullptr;
        // Picks the first row that is a plain file with data, neither deleted, bad, protected nor
        // read-only. Its name must also be a key of the live tree, which means the file sits in
        // the root.
        for (int row = 0; row < Rig.List.GetItemCount() && !file; ++row) {
            const CatalogRecord* rec = Rig.List.Record(row);
            if (rec && rec->Kind == KIND_FILE && rec->Length > 0 &&
                !(rec->Attr & (ATTR_DIR | ATTR_DELETED | ATTR_BAD | ATTR_PROTECTED | ATTR_READONLY)) &&
                before.count(ToUtf8(rec->Name)))
                file = rec;
        }
        if (!file)
            continue;
        ++served;
        // Kept by value; later steps refer to the file by name only.
        const std::u16string fileName = file->Name;
        const fs::path out = Dir / ("out-" + name);
        fs::create_directory(out);
        Rig.List.SelectNamed({fileName});
        Rig.Image.ExtractSelected(out);
        // The host name may be decorated (an extension for the file type).
        std::vector<fs::path> given;
        for (const auto& e : fs::directory_iterator(out))
            given.push_back(e.path());
        // Exactly one entry must appear: the file, with no log, since analysis is off.
        ASSERT_EQ(given.size(), 1u);
        const fs::path host = out / fs::u8path(ToUtf8(fileName));
        // Renamed to the bare name on the image, so adding it back gives the same name as before.
        fs::rename(given[0], host);
        Rig.List.SelectNamed({fileName});
        Rig.Image.DeleteSelected();
        ASSERT_TRUE(Rig.Window.Errors().empty());
        const AddOpResult added = Rig.Image.AddObject(host, false);
        // The add must succeed, and after closing, the tree must equal the one read before
        // extraction.
        EXPECT_EQ(added.AddOpError, ADDOP_OK);
        Rig.Image.CloseAll();
        const std::map<std::string, Bytes> after = LiveTreeOf(copy);
        EXPECT_EQ(PathsOf(after), PathsOf(before));
        EXPECT_TRUE(after == before) << ToUtf8(fileName) << " or another file changed";
    }
    if (served == 0)
        GTEST_SKIP() << "no shared image takes new files";
}

TEST_F(FacadeHandlers, EveryRootFolderOfTheRealDisksDeletesWhole)
{
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    size_t folders = 0;
    // Each listed disk is tried with every one of its top-level folders.
    for (const char* name : {"MKDOS210.bkd", "AODOS210.bkd", "NORDBK10.bkd", "RayDreams.bkd", "miamicbr.bkd",
                             "GAMES.BKD", "CSIDOS_330.DSK", "fay.IMG"}) {
        std::vector<std::string> roots;
        for (const auto& entry : LiveTreeOf(testkit::CopyInto(shared / name, Dir, name))) {
            const std::string& path = entry.first;
            // A top-level folder key has its only slash at the end: "GAMES/" qualifies, but
            // "GAMES/X/" and "README" do not.
            if (path.back() == '/' && path.find('/') == path.size() - 1)
                roots.push_back(path.substr(0, path.size() - 1));
        }
        for (const std::string& folder : roots) {
            SCOPED_TRACE(std::string(name) + " " + folder);
            // A fresh copy is made for each folder, since each deletion changes the image.
            const fs::path image = testkit::CopyInto(shared / name, Dir, name);
            DeleteFolderAndCompare(Rig, image, folder);
            ++folders;
        }
    }
    // At least one folder was found on the listed disks.
    EXPECT_GT(folders, 0u);
}

TEST_F(FacadeHandlers, RealAndosDisksExtractEveryLiveFileUnderItsOwnNameWithAtMostOneMessage)
{
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    size_t liveFiles = 0;
    // Detection must give ANDOS for each of these three disks.
    for (const char* name : {"GAMES.BKD", "empty.bkd", "sysempty.bkd"}) {
        SCOPED_TRACE(name);
        const fs::path image = testkit::CopyInto(shared / name, Dir, name);
        const std::map<std::string, Bytes> live = LiveTreeOf(image);
        liveFiles += live.size();
        OpenDetected(image, OS_ANDOS);
        // Old events are cleared, so the limit of one question covers this extraction only.
        Rig.Window.Clear();
        for (auto& row : Rig.List.Rows)
            row.State |= BK_LVIS_SELECTED;
        const fs::path out = Dir / (std::string("out-") + name);
        fs::create_directory(out);
        Rig.Image.ExtractSelected(out);
        EXPECT_TRUE(Rig.Window.Errors().empty());
        EXPECT_LE(Rig.Window.Questions().size(), 1u);
        for (const auto& [path, data] : live) {
            // Keys ending in "/" must become host folders; every other key must become a file with
            // the same bytes at the same relative path.
            if (path.back() == '/')
                EXPECT_TRUE(fs::is_directory(out / fs::u8path(path))) << path;
            else
                EXPECT_EQ(ReadFileBytes(out / fs::u8path(path)), data) << path;
        }
        Rig.Image.CloseAll();
    }
    EXPECT_GT(liveFiles, 0u);
}

// A directory that ANDOS deleted (byte 0 0xE5, attribute 0x08, no cluster,
// bytes 20 and 21 cleared) lists as a deleted directory; extracting it,
// alone or with everything, writes nothing for it on the host.
TEST_F(FacadeHandlers, DeletedAndosDirectoriesAreNeverExtracted)
{
    FatImageBuilder b(FatImageBuilder::Andos(8));
    b.RootEntry(0, FatEntry::File("GAME", "BIN", 2, 100)).FileData({2}, Pattern(100, 1));
    // Built as an ANDOS directory with cluster 0, then given attribute 0x08 and the deleted mark.
    FatEntry gone = FatEntry::AndosDir("PRINC", 0);
    gone.Attr = 0x08;
    gone.Deleted = true;
    b.RootEntry(1, gone);
    OpenDetected(b.Save(Dir / "andos.bkd"), OS_ANDOS);
    // The listed name differs from PRINC in its first character, because the deleted mark
    // overwrites byte 0.
    const CatalogRecord* rec = Rig.List.Record(Rig.List.Find(u"xRINC"));
    ASSERT_NE(rec, nullptr);
    // Both bits must be set: the record is a deleted directory, and its kind is still a directory.
    EXPECT_EQ(rec->Attr & (ATTR_DELETED | ATTR_DIR), uint32_t(ATTR_DELETED | ATTR_DIR));
    EXPECT_EQ(rec->Kind, KIND_DIR);

    Rig.List.SelectNamed({u"xRINC"});
    Rig.Image.ExtractSelected(Out);
    // Extracting the deleted directory alone writes nothing at all.
    EXPECT_TRUE(fs::is_empty(Out));
    for (auto& row : Rig.List.Rows)
        row.State |= BK_LVIS_SELECTED;
    // With every row selected, only GAME.BIN appears on the host.
    Rig.Image.ExtractSelected(Out);
    EXPECT_TRUE(Rig.Window.Errors().empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Out))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.BIN"}));
}

// sysempty.bkd keeps eleven deleted directories in its root: select all and
// extract writes no host file or folder for any of them.
TEST_F(FacadeHandlers, RealAndosDeletedDirectoriesLeaveNothingOnTheHost)
{
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "shared images folder absent";
    OpenDetected(testkit::CopyInto(shared / "sysempty.bkd", Dir, "sysempty.bkd"), OS_ANDOS);
    std::vector<fs::path> deletedDirs;
    for (auto& row : Rig.List.Rows) {
        row.State |= BK_LVIS_SELECTED;
        // Item data holds the record pointer; rows with null data are skipped.
        const auto* rec = reinterpret_cast<const CatalogRecord*>(row.Data);
        if (rec && (rec->Attr & ATTR_DELETED) && (rec->Attr & ATTR_DIR))
            deletedDirs.push_back(Out / PathFromWide(SafeHostName(rec->Name)));
    }
    // The count matches the eleven deleted directories the image is known to hold.
    EXPECT_EQ(deletedDirs.size(), 11u);
    Rig.Image.ExtractSelected(Out);
    EXPECT_TRUE(Rig.Window.Errors().empty());
    // A deleted file may share such a name; an empty host file or a folder
    // is what a deleted directory would leave.
    for (const fs::path& p : deletedDirs)
        EXPECT_FALSE(fs::is_directory(p)) << p;
    // Every other regular file must have data; extractlog.txt is left out of the size check.
    for (const auto& e : fs::recursive_directory_iterator(Out))
        if (e.is_regular_file() && e.path().filename() != "extractlog.txt") {
            EXPECT_GT(e.file_size(), 0u) << e.path();
        }
}

TEST_F(FacadeHandlers, TypesThatAreNoFileSystemHaveNoHandler)
{
    // Neither the unknown type, nor the read-error type, nor these other numbers may produce a
    // handler.
    for (int32_t type : {int32_t(OS_UNKNOWN), int32_t(OS_READ_ERROR), 14, 99, -7}) {
        ParseResult r;
        r.OSType = type;
        EXPECT_EQ(CreateImageHandler(r), nullptr) << type;
    }
}

} // namespace
