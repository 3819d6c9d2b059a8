// Names that the BK character set cannot hold, over every writable handler:
// Ё and ё are stored as Е and е, any other such character is refused with
// IMAGE_ERROR_BAD_NAME before anything is written, in add, rename and new
// directory alike. Fixtures are built byte by byte by the test kit builders.
#include <gtest/gtest.h>

#include <functional>

#include "BKHandlerFactory.h"
#include "BKImage.h"
#include "BKStrings.h"
#include "Csidos3ImageBuilder.h"
#include "FakeUi.h"
#include "FamilyDirImageBuilder.h"
#include "FatImageBuilder.h"
#include "HCDosImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "OptokImageBuilder.h"
#include "RT11ImageBuilder.h"

using testkit::RawImage;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) { return testkit::MicroDosImageBuilder::Pattern(n, seed); }

// One writable file system: its image with one file named Existing (the
// one a rename changes), and whether it has directories.
struct FileSystemCase {
    const char* Label;
    int32_t OSType;
    std::function<RawImage()> Build;
    const char* Existing;
    bool HasDirs;
};

RawImage Andos()
{
    testkit::FatImageBuilder b(testkit::FatImageBuilder::Andos(8));
    b.RootEntry(0, testkit::FatEntry::File("GAMES", "BIN", 2, 600)).FileData({2}, Pattern(600, 1));
    return b.Image();
}

RawImage Family(testkit::MicroDosImageBuilder b)
{
    testkit::AppendFile(b, "GAMES.BIN", Pattern(600, 1));
    b.Finish();
    return b.Image();
}

RawImage Csidos3()
{
    testkit::Csidos3ImageBuilder b(80);
    b.File("games", "bin", Pattern(600, 1));
    b.HoleToEnd();
    return b.Image();
}

RawImage HCDos()
{
    testkit::HCDosImageBuilder b;
    b.File(testkit::HCDosImageBuilder::NameBytes("GAMES", ".BIN"), 01000, Pattern(600, 1));
    return b.Image();
}

RawImage Optok()
{
    testkit::OptokImageBuilder b(100);
    b.File("GAMES.BIN", Pattern(600, 1));
    return b.Image();
}

RawImage RT11()
{
    testkit::RT11ImageBuilder b(100);
    b.File("GAMES.BIN", Pattern(600, 1));
    b.FinishWithFreeSpace();
    return b.Image();
}

const std::vector<FileSystemCase>& FileSystems()
{
    static const std::vector<FileSystemCase> cases = {
        {"ANDOS", OS_ANDOS, Andos, "GAMES.BIN", true},
        {"MKDOS", OS_MKDOS, [] { return Family(testkit::MkdosImage(200)); }, "GAMES.BIN", true},
        {"NORD", OS_NORD, [] { return Family(testkit::NordImage(200, '3')); }, "GAMES.BIN", true},
        {"AODOS", OS_AODOS, [] { return Family(testkit::AodosImage(200)); }, "GAMES.BIN", true},
        {"MicroDOS", OS_MICRODOS, [] { return Family(testkit::MicroDosImageBuilder(200)); }, "GAMES.BIN", false},
        {"CSIDOS3", OS_CSIDOS3, Csidos3, "games.bin", true},
        {"HCDOS", OS_HCDOS, HCDos, "GAMES.BIN", false},
        {"OPTOK", OS_OPTOK, Optok, "GAMES.BIN", false},
        {"RT-11", OS_RT11, RT11, "GAMES.BIN", false},
    };
    return cases;
}

enum class Op { Add, Rename, MakeDirectory };

const char* OpName(Op op)
{
    return op == Op::Add ? "add" : op == Op::Rename ? "rename" : "new directory";
}

struct Outcome {
    bool Done = false;
    int32_t Code = IMAGE_ERROR_OK;
    Bytes Image;
    std::vector<std::string> Listed;
};

class NamesTest : public ::testing::Test {
protected:
    // Runs one operation with this name on a fresh copy of the file system's
    // image and returns what it answered, the image after it and the names
    // listed then.
    Outcome Run(const FileSystemCase& fs, Op op, const std::u16string& name)
    {
        const std::filesystem::path path = fs.Build().Save(dir / "disk.img");
        auto h = CreateImageHandler(testkit::MakeParseResult(path, fs.OSType));
        Outcome out;
        if (!h || !h->OpenImage() || !h->LoadCatalog()) {
            ADD_FAILURE() << fs.Label << ": the fixture does not open";
            return out;
        }
        bool needSqueeze = false;
        switch (op) {
        case Op::Add:
            out.Done = testkit::AddBytes(*h, ToUtf8(name), Pattern(100, 9), needSqueeze);
            out.Code = h->GetErrorCode();
            break;
        case Op::Rename:
            out.Code = testkit::RenameListed(*h, fs.Existing, name);
            out.Done = out.Code == IMAGE_ERROR_OK;
            break;
        case Op::MakeDirectory: {
            CatalogRecord dirRec = testkit::DirectoryRecord(name);
            out.Done = h->MakeDirectory(dirRec);
            out.Code = h->GetErrorCode();
            break;
        }
        }
        out.Image = RawImage::Load(path).bytes();
        if (h->LoadCatalog())
            out.Listed = testkit::ListedNames(*h);
        return out;
    }
    static std::vector<Op> OpsOf(const FileSystemCase& fs)
    {
        std::vector<Op> ops = {Op::Add, Op::Rename};
        if (fs.HasDirs)
            ops.push_back(Op::MakeDirectory);
        return ops;
    }

    testkit::TempDir dir;
};

TEST_F(NamesTest, YoIsStoredAsYe)
{
    struct Case {
        const char16_t* given;
        const char16_t* stored;
    };
    const Case cases[] = {
        {u"ЁЛКА.TXT", u"ЕЛКА.TXT"},
        {u"ёлка", u"елка"},
        {u"ЁЁ", u"ЕЕ"},
        {u"ЖЁЛТЫЙ.ё", u"ЖЕЛТЫЙ.е"},
    };
    for (const FileSystemCase& fs : FileSystems()) {
        for (Op op : OpsOf(fs)) {
            for (const Case& c : cases) {
                const Outcome given = Run(fs, op, c.given);
                const Outcome stored = Run(fs, op, c.stored);
                const std::string where = std::string(fs.Label) + " " + OpName(op) + " " + ToUtf8(c.given);
                // The same answer and the same bytes as the name with Е.
                EXPECT_EQ(given.Done, stored.Done) << where;
                EXPECT_EQ(given.Code, stored.Code) << where;
                EXPECT_TRUE(given.Image == stored.Image) << where;
                EXPECT_EQ(given.Listed, stored.Listed) << where;
            }
        }
    }
}

TEST_F(NamesTest, YoNamesGoInWhereTheirYeNamesDo)
{
    // The file systems that keep Cyrillic letters as they are given: the
    // name is stored, not refused. ANDOS refuses a leading Е (the mark of a
    // deleted entry), CSIDOS3 stores names in lower case and RT-11 holds no
    // Cyrillic at all; the table above covers them.
    for (const FileSystemCase& fs : FileSystems()) {
        if (fs.OSType != OS_MKDOS && fs.OSType != OS_NORD && fs.OSType != OS_MICRODOS)
            continue;
        for (Op op : OpsOf(fs)) {
            const Outcome out = Run(fs, op, u"ЁЛКА.TXT");
            EXPECT_TRUE(out.Done) << fs.Label << " " << OpName(op) << " " << out.Code;
            EXPECT_NE(std::find(out.Listed.begin(), out.Listed.end(), "ЕЛКА.TXT"), out.Listed.end())
                << fs.Label << " " << OpName(op);
        }
    }
}

TEST_F(NamesTest, CharactersTheBKSetLacksAreRefusedAndNothingIsWritten)
{
    const char16_t* names[] = {
        u"naïve.txt", u"ÄPFEL", u"A\tB", u"日本", u"\U0001F600.TXT", u"\u2591GRAPH", u"ЕЛКА\u00A02",
    };
    for (const FileSystemCase& fs : FileSystems()) {
        const Bytes before = fs.Build().bytes();
        for (Op op : OpsOf(fs)) {
            for (const char16_t* name : names) {
                const Outcome out = Run(fs, op, name);
                const std::string where = std::string(fs.Label) + " " + OpName(op) + " " + ToUtf8(name);
                EXPECT_FALSE(out.Done) << where;
                EXPECT_EQ(out.Code, IMAGE_ERROR_BAD_NAME) << where;
                EXPECT_TRUE(out.Image == before) << where;
            }
        }
    }
}

TEST_F(NamesTest, AChangeOfAddressKeepsANameTheBKSetCannotEncode)
{
    // HCDOS decodes 0x80 with its own table as U+2591, which the BK set
    // cannot encode: a record whose name did not change is still updated.
    testkit::HCDosImageBuilder b;
    b.File(testkit::HCDosImageBuilder::NameBytes("\x80" "ART"), 01000, Pattern(600, 1));
    const std::filesystem::path path = b.Image().Save(dir / "hc.img");
    auto h = CreateImageHandler(testkit::MakeParseResult(path, OS_HCDOS));
    ASSERT_TRUE(h->OpenImage());
    ASSERT_TRUE(h->LoadCatalog());
    const CatalogRecord* listed = testkit::FindRecord(*h, "\u2591ART");
    ASSERT_NE(listed, nullptr);
    CatalogRecord rec = *listed;
    rec.LoadAddr = 02000;
    EXPECT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::FindRecord(*h, "\u2591ART")->LoadAddr, 02000u);
}

// ---- Through the facade ----------------------------------------------------------------

TEST_F(NamesTest, ARefusedNameDoesNotStopTheAddAndIsNamed)
{
    const std::filesystem::path image = Family(testkit::MkdosImage(200)).Save(dir / "mk.img");
    testkit::FacadeRig rig;
    rig.Open(image, OS_MKDOS, CreateImageHandler);
    const Bytes before = RawImage::Load(image).bytes();
    const std::filesystem::path file = RawImage(10, 'x').Save(dir / std::filesystem::path(u8"naïve.txt"));
    const std::filesystem::path folder = dir / std::filesystem::path(u8"日本");
    std::filesystem::create_directory(folder);
    for (const std::filesystem::path& p : {file, folder}) {
        const AddOpResult r = rig.Image.AddObject(p, false);
        EXPECT_FALSE(r.Fatal) << p;
        EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR) << p;
        EXPECT_EQ(r.ImageError, IMAGE_ERROR_BAD_NAME) << p;
        EXPECT_EQ(r.Record.Name, FromUtf8(p.filename().string())) << p;
    }
    EXPECT_TRUE(RawImage::Load(image).bytes() == before);
    EXPECT_TRUE(rig.Window.Errors().empty());
}

TEST_F(NamesTest, TheMessageNamesTheNameAndTheCharacter)
{
    struct Case {
        const char16_t* name;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"naïve.txt", u"Имя «naïve.txt» нельзя записать: в наборе знаков БК нет знака «ï»."},
        {u"A\tB", u"Имя «A\tB» нельзя записать: в наборе знаков БК нет знака «U+0009»."},
        {u"\U0001F600.TXT", u"Имя «\U0001F600.TXT» нельзя записать: в наборе знаков БК нет знака «\U0001F600»."},
        // Refused for another reason of the file system (ANDOS: a first
        // letter Е is the mark of a deleted entry).
        {u"ЕЛКА.TXT", u"Имя «ЕЛКА.TXT» нельзя записать в этой файловой системе."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBKImage::RefusedNameText(c.name), c.text) << ToUtf8(c.name);
}

} // namespace
