// Changing an image through the facade: adding host files and folders,
// deleting with its questions, renaming and changing load addresses.
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "BKImage.h"
#include "BKMessages.h"
#include "FakeUi.h"
#include "HandlerKit.h"
#include "TestHandler.h"
#include "TestPaths.h"

using testfs::Builder;
using testfs::CTestHandler;
using testfs::Op;
using testfs::Pattern;
using testkit::FacadeRig;
using testkit::FactoryOf;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The question texts are compared literally with what the facade shows; the squeeze questions get
// an attempt prefix in front.
const std::u16string SQUEEZE = u"Диск сильно фрагментирован. Выполнить сквизирование?";
const std::u16string SQUEEZE_OPTOK = u"Попробовать выполнить уплотнение?\nПоможет только если есть удалённые файлы.";
const std::u16string ASK_TREE = u"Директория не пуста. Удалить рекурсивно всё её содержимое?";
const std::u16string ASK_PROTECTED = u"Файл защищён. Всё равно удалить?";

// Joins byte vectors in order. Word puts the low byte first, so Word(02000) is {0x00, 0x04}, the
// layout of the .bin headers below.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}
Bytes Word(uint16_t w) { return {uint8_t(w), uint8_t(w >> 8)}; }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A disk that never has room without compaction, however often it is compacted.
class CAlwaysFragmented : public CTestHandler {
public:
    using CTestHandler::CTestHandler;
    // Records the needSqueeze flag each call arrives with, then always asks for compaction and
    // fails. The facade's retry loop therefore runs until it gives up.
    bool AddFile(CatalogRecord&, const uint8_t*, bool& needSqueeze) override
    {
        Squeezed.push_back(needSqueeze);
        needSqueeze = true;
        LastError = IMAGE_ERROR_FRAGMENTED;
        return false;
    }
    std::vector<bool> Squeezed;
};

// Protected files resist even a forced deletion.
class CStubbornFiles : public CTestHandler {
public:
    using CTestHandler::CTestHandler;
    // A forced removal always fails with IMAGE_ERROR_WRITE; an unforced one takes the base
    // handler's path.
    bool RemoveFile(CatalogRecord& rec, bool force) override
    {
        if (force) {
            LastError = IMAGE_ERROR_WRITE;
            return false;
        }
        return CTestHandler::RemoveFile(rec, force);
    }
};

class FacadeEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        Host = Dir / "host";
        fs::create_directory(Host);
    }
    // Writes the builder's disk and opens it through the rig with a factory for H, so a subclass
    // can replace handler behaviour.
    template <class H = CTestHandler>
    void Open(const Builder& b, int32_t osType = OS_MKDOS, testfs::Options opt = {})
    {
        ASSERT_TRUE(b.WriteTo(Dir / "disk.img"));
        Rig.Open(Dir / "disk.img", osType, FactoryOf<H>(opt));
    }
    fs::path HostFile(const std::string& name, const Bytes& bytes)
    {
        const fs::path p = Host / fs::u8path(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    // The cast relies on the facade's file system being the handler that FactoryOf created.
    CTestHandler& Handler() { return *static_cast<CTestHandler*>(Rig.Image.GetFileSystem()); }
    Bytes DataOf(const std::u16string& name)
    {
        // Refill reloads the list first, so the lookup sees the latest writes. A missing name
        // fails the test and gives empty bytes.
        Rig.Refill();
        const CatalogRecord* rec = Rig.List.RecordNamed(name);
        EXPECT_NE(rec, nullptr);
        return rec ? testkit::ReadRecordData(Handler(), *rec) : Bytes();
    }

    testkit::TempDir Dir;
    fs::path Host;
    FacadeRig Rig;
};

// ---- Adding ------------------------------------------------------------------------

TEST_F(FacadeEdit, HostAttributesBecomeRecordAttributes)
{
    Open(Builder(64));
    const fs::path ro = HostFile("RO.TXT", Text("x"));
    ::chmod(ro.c_str(), 0444);
    // The override copies the real stat and only sets System, so the read-only file also counts as
    // system; the record gets the letters "PR".
    Rig.Host.StatOverride[ro] = Rig.Host.Stat(ro);
    Rig.Host.StatOverride[ro].System = true;
    AddOpResult r = Rig.Image.AddObject(ro, false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_EQ(AttrLetters(r.Record.Attr), u"PR");
    EXPECT_NE(r.Record.Date, 0);

    // A name starting with a dot gives the H attribute and is kept unchanged.
    r = Rig.Image.AddObject(HostFile(".hidden", Text("y")), false);
    EXPECT_EQ(AttrLetters(r.Record.Attr), u"H");
    EXPECT_EQ(r.Record.Name, u".hidden");

    // What the open file says, with nothing standing in for it.
    const fs::path plain = HostFile("PLAIN.TXT", Text("z"));
    ::chmod(plain.c_str(), 0444);
    r = Rig.Image.AddObject(plain, false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_EQ(AttrLetters(r.Record.Attr), u"R");
    EXPECT_NE(r.Record.Date, 0);
}

// A FIFO that no program writes to is opened without waiting for one: it
// reads as empty, and the add goes on.
TEST_F(FacadeEdit, AFifoWithoutAWriterDoesNotHoldTheAdd)
{
    Open(Builder(64));
    const fs::path fifo = Host / "PIPE";
    // No process opens the FIFO for writing, so a blocking open would hang the add; the record
    // comes out with length 0.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const AddOpResult r = Rig.Image.AddObject(fifo, false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_EQ(r.Record.Length, 0u);
}

TEST_F(FacadeEdit, BinHeaderIsRecognisedBySize)
{
    Open(Builder(64));
    const Bytes data = Pattern(300, 4);
    // The header is the load address, then the length. Because 300 matches the bytes that follow,
    // the header is stripped and ".bin" is dropped from the name.
    AddOpResult r = Rig.Image.AddObject(HostFile("GAME.COD.bin", Concat({Word(02000), Word(300), data})), false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_FALSE(r.Fatal);
    EXPECT_EQ(r.Record.Name, u"GAME.COD");
    EXPECT_EQ(r.Record.LoadAddr, 02000u);
    EXPECT_EQ(r.Record.Length, 300u);
    EXPECT_EQ(DataOf(u"GAME.COD"), data);

    const Bytes raw = Pattern(100, 8);
    // This file has no matching header, so its name is kept and it gets the default load address
    // 01000.
    r = Rig.Image.AddObject(HostFile("DATA.RAW", raw), false);
    EXPECT_EQ(r.Record.Name, u"DATA.RAW");
    EXPECT_EQ(r.Record.LoadAddr, 01000u);
    EXPECT_EQ(DataOf(u"DATA.RAW"), raw);

    // The long form's own name wins over the host name unless it is blank.
    const Bytes named = Concat({Word(0100), Word(3), {0xE9, 0xED, 0xF1}, Bytes(13, ' '), Text("abc"), Word(0)});
    r = Rig.Image.AddObject(HostFile("host.bin", named), false);
    EXPECT_EQ(r.Record.Name, u"ИМЯ");
    EXPECT_EQ(DataOf(u"ИМЯ"), Text("abc"));
    const Bytes blank = Concat({Word(0100), Word(3), Bytes(16, ' '), Text("def"), Word(0)});
    // With a blank name field, the host name without ".bin" is used.
    r = Rig.Image.AddObject(HostFile("BLANK.TXT.bin", blank), false);
    EXPECT_EQ(r.Record.Name, u"BLANK.TXT");

    // An empty host file is accepted with length 0 and no question is asked.
    r = Rig.Image.AddObject(HostFile("ZERO", {}), false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_EQ(r.Record.Length, 0u);
    EXPECT_TRUE(Rig.Window.Questions().empty());
}

TEST_F(FacadeEdit, FilesLargerThanTheFreeSpaceAreRefusedBeforeAnyQuestion)
{
    Open(Builder(8)); // 5 data blocks: 2560 bytes
    ASSERT_EQ(Handler().FreeSpaceBytes(), 2560);
    // 2561 bytes is one byte over the free space. It is refused as fatal before any question, and
    // the handler is never called.
    AddOpResult r = Rig.Image.AddObject(HostFile("BIG", Pattern(2561)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_NO_SPACE);
    // Data that would fit, but not with its header.
    r = Rig.Image.AddObject(HostFile("HDR.bin", Concat({Word(01000), Word(2557), Pattern(2557)})), false);
    EXPECT_EQ(r.AddOpError, ADDOP_NO_SPACE);
    EXPECT_EQ(Handler().Calls(Op::AddFile), 0);
    // Exactly 2560 bytes fills the disk and is accepted.
    r = Rig.Image.AddObject(HostFile("FITS", Pattern(2560)), false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    EXPECT_TRUE(Rig.Window.Questions().empty());
}

TEST_F(FacadeEdit, HostFileOfFourGibibytesIsNotCutToItsLowBits)
{
    Open(Builder(64));
    const fs::path p = HostFile("HUGE", Pattern(10));
    Rig.Host.StatOverride[p] = Rig.Host.Stat(p);
    // The size is 4 GiB plus 10; cut to 32 bits it would be 10 and would fit, so refusal shows the
    // full width is used.
    Rig.Host.StatOverride[p].Size = (uint64_t(1) << 32) + 10;
    const AddOpResult r = Rig.Image.AddObject(p, false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_NO_SPACE);
    EXPECT_EQ(Handler().Calls(Op::AddFile), 0);
}

TEST_F(FacadeEdit, FragmentedDiskIsSqueezedAfterTheQuestion)
{
    Builder b(10);
    // The three one-block files sit at separate blocks, so the free space is split. The 1536-byte
    // file, three blocks, is refused until the disk is squeezed.
    b.AddFile("A", Pattern(512), 01000, 0, false, 3);
    b.AddFile("B", Pattern(512), 01000, 0, false, 5);
    b.AddFile("C", Pattern(512), 01000, 0, false, 7);
    Open(b);
    Rig.Window.Answers = {BK_IDYES};
    const AddOpResult r = Rig.Image.AddObject(HostFile("NEW", Pattern(1536, 3)), false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK);
    // One Yes answer to "attempt 3 of 3" is enough, and after the squeeze both the new file and
    // the moved C read back intact.
    EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{u"Попытка 3 из 3.\n" + SQUEEZE});
    EXPECT_EQ(Rig.Window.Of(testkit::WindowEvent::Message)[0].MbType, 0x44u);
    EXPECT_EQ(Handler().Squeezes(), 1);
    EXPECT_EQ(DataOf(u"NEW"), Pattern(1536, 3));
    EXPECT_EQ(DataOf(u"C"), Pattern(512));
}

TEST_F(FacadeEdit, ThreeSqueezesThatDoNotHelpEndAsDiskFull)
{
    Open<CAlwaysFragmented>(Builder(64));
    // The attempt count runs down from 3 to 1. After the third squeeze that does not help, the
    // facade gives up with DISK_FULL instead of the handler's code.
    Rig.Window.Answers = {BK_IDYES, BK_IDYES, BK_IDYES};
    const AddOpResult r = Rig.Image.AddObject(HostFile("NEW", Pattern(10)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_DISK_FULL);
    EXPECT_EQ(Rig.Window.Questions(),
              (std::vector<std::u16string>{u"Попытка 3 из 3.\n" + SQUEEZE, u"Попытка 2 из 3.\n" + SQUEEZE,
                                           u"Попытка 1 из 3.\n" + SQUEEZE}));
    auto& h = static_cast<CAlwaysFragmented&>(Handler());
    // There are four handler calls: the first with needSqueeze false, then one after each of the
    // three squeezes with it true.
    EXPECT_EQ(h.Squeezed, (std::vector<bool>{false, true, true, true}));
}

TEST_F(FacadeEdit, SqueezeRefusedKeepsTheHandlersCode)
{
    // When the squeeze is refused, the handler's FRAGMENTED code is passed on. An OPTOK disk gets
    // its own question text.
    Open<CAlwaysFragmented>(Builder(64), OS_OPTOK);
    Rig.Window.Answers = {BK_IDNO};
    const AddOpResult r = Rig.Image.AddObject(HostFile("NEW", Pattern(10)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_FRAGMENTED);
    EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{u"Попытка 3 из 3.\n" + SQUEEZE_OPTOK});
}

TEST_F(FacadeEdit, AddFailuresAndWhetherTheyStopTheBatch)
{
    Builder b(64);
    b.AddFile("SAME", Pattern(5));
    Open(b);

    // A name clash is not fatal, so a batch can go on. The record returned is the existing entry,
    // for a later overwrite.
    AddOpResult r = Rig.Image.AddObject(HostFile("SAME", Pattern(5)), false);
    EXPECT_FALSE(r.Fatal);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(r.Record.RawSize, testfs::ENTRY_SIZE); // the existing entry, for the overwrite

    const fs::path closed = HostFile("CLOSED", Pattern(5));
    // A host file that cannot be opened, and one read short by ReadLimit, both fail without being
    // fatal and never reach the handler.
    Rig.Host.FailOpen.insert(closed);
    r = Rig.Image.AddObject(closed, false);
    EXPECT_FALSE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_OPEN_FAILED);

    Rig.Host.ReadLimit = 3;
    r = Rig.Image.AddObject(HostFile("SHORT", Pattern(5)), false);
    Rig.Host.ReadLimit = -1;
    EXPECT_FALSE(r.Fatal);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_READ);
    EXPECT_EQ(Handler().Calls(Op::AddFile), 1); // only SAME reached the handler

    // A write failure inside the handler is fatal to the batch, and of the files tried only SAME
    // is on the disk.
    Handler().FailNext(Op::AddFile, IMAGE_ERROR_WRITE);
    r = Rig.Image.AddObject(HostFile("OTHER", Pattern(5)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_WRITE);

    Rig.Refill();
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"SAME"}));
}

TEST_F(FacadeEdit, FileSystemThatCannotAddRefusesWithoutAStaleCode)
{
    testfs::Options ro;
    ro.Writable = false;
    // With Writable false, the facade refuses with READ_ONLY before calling AddFile, rather than
    // reporting a leftover code.
    Open(Builder(64), OS_DALEOS, ro);
    const AddOpResult r = Rig.Image.AddObject(HostFile("F", Pattern(5)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_READ_ONLY);
    EXPECT_EQ(Handler().Calls(Op::AddFile), 0);
}

TEST_F(FacadeEdit, NothingIsAddedWithoutAnImage)
{
    // No image was opened, so both add and delete report ADDOP_IMAGE_NOT_OPEN.
    const AddOpResult r = Rig.Image.AddObject(HostFile("F", Pattern(5)), false);
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_NOT_OPEN);
    const AddOpResult d = Rig.Image.DeleteObject(nullptr, false);
    EXPECT_EQ(d.AddOpError, ADDOP_IMAGE_NOT_OPEN);
}

TEST_F(FacadeEdit, FoldersAreCreatedOrReusedAndEntered)
{
    Open(Builder(64));
    fs::create_directory(Host / "GAMES");
    const fs::path inner = HostFile("GAMES/PACMAN", Pattern(50));

    // Adding a host folder creates a directory record and enters it, which is why the next add
    // lands inside it; GoUp returns to the root.
    AddOpResult dir = Rig.Image.AddObject(Host / "GAMES", false);
    EXPECT_EQ(dir.AddOpError, ADDOP_OK);
    EXPECT_TRUE(dir.Record.Attr & ATTR_DIR);
    EXPECT_EQ(dir.Record.Kind, uint32_t(KIND_DIR));
    EXPECT_NE(Handler().GetCurrentDir(), 0);
    EXPECT_EQ(Rig.Image.AddObject(inner, false).AddOpError, ADDOP_OK);
    const int32_t dirNum = dir.Record.DirNum;
    EXPECT_TRUE(Rig.Image.GoUp(dir.Record));
    EXPECT_EQ(Handler().GetCurrentDir(), 0);

    // Again: the directory exists, the caller calls once more with dirExists.
    AddOpResult again = Rig.Image.AddObject(Host / "GAMES/", false);
    EXPECT_FALSE(again.Fatal);
    EXPECT_EQ(again.ImageError, IMAGE_ERROR_DIR_EXISTS);
    again = Rig.Image.AddObject(Host / "GAMES", true);
    EXPECT_EQ(again.AddOpError, ADDOP_OK);
    EXPECT_EQ(again.Record.DirNum, dirNum);
    EXPECT_EQ(Rig.Image.AddObject(inner, false).ImageError, IMAGE_ERROR_FILE_EXISTS);
    EXPECT_TRUE(Rig.Image.GoUp(again.Record));

    // When MakeDirectory fails with NO_DIRS the result is not fatal, and no second GAMES appears
    // in the root.
    Handler().FailNext(Op::MakeDirectory, IMAGE_ERROR_NO_DIRS);
    const AddOpResult flat = Rig.Image.AddObject(Host / "GAMES", false);
    EXPECT_FALSE(flat.Fatal);
    EXPECT_EQ(flat.ImageError, IMAGE_ERROR_NO_DIRS);

    Rig.Refill();
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"GAMES"}));
    Rig.Activate(u"GAMES");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"PACMAN"}));
}

// ---- Deleting ------------------------------------------------------------------------

TEST_F(FacadeEdit, ProtectedFileIsAskedForAndTheOthersStillGo)
{
    Builder b;
    // The fifth argument marks PROT protected. Answering No keeps it, yet PLAIN is still deleted
    // and no error is shown.
    b.AddFile("PROT", Pattern(5), 01000, 0, true);
    b.AddFile("PLAIN", Pattern(5));
    Open(b);
    Rig.List.SelectNamed({u"PROT", u"PLAIN"});
    Rig.Window.Answers = {BK_IDNO};
    Rig.Image.DeleteSelected();
    EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{ASK_PROTECTED});
    EXPECT_EQ(Rig.Window.Of(testkit::WindowEvent::Message)[0].MbType, 0x44u);
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"PROT"}));
    EXPECT_TRUE(Rig.Window.Errors().empty());

    Rig.List.SelectNamed({u"PROT"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    EXPECT_EQ(Rig.Names(), std::vector<std::u16string>{u".."});
}

TEST_F(FacadeEdit, ForcedDeletionThatFailsReportsItsOwnCode)
{
    Builder b;
    b.AddFile("APROT", Pattern(5), 01000, 0, true);
    b.AddFile("BNEXT", Pattern(5));
    Open<CStubbornFiles>(b);
    Rig.List.SelectNamed({u"APROT", u"BNEXT"});
    // Yes forces the deletion, which CStubbornFiles makes fail with WRITE. One error is shown and
    // BNEXT is left untouched.
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    const auto errors = Rig.Window.Of(testkit::WindowEvent::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].MbType, uint32_t(BK_MB_ICONERROR));
    EXPECT_EQ(errors[0].ErrorRef, uint32_t(IMAGE_ERROR_WRITE));
    // The loop stopped before BNEXT.
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"APROT", u"BNEXT"}));
}

TEST_F(FacadeEdit, NonEmptyDirectoryGoesWithItsWholeTreeOnYes)
{
    Builder b;
    // DIR (1) holds SUB (2), X and LNK, and SUB holds Y. No keeps the whole tree; Yes removes all
    // of it and returns to the root.
    b.AddDir("DIR", 1);
    b.AddDir("SUB", 2, 1);
    b.AddFile("X", Pattern(5), 01000, 1, true); // protected: no question inside the tree
    b.AddFile("Y", Pattern(5), 01000, 2);
    b.AddLink("LNK", 2, 1);
    b.AddFile("KEEP", Pattern(5));
    Open(b);

    Rig.List.SelectNamed({u"DIR"});
    Rig.Window.Answers = {BK_IDNO};
    Rig.Image.DeleteSelected();
    EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{ASK_TREE});
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"DIR", u"KEEP"}));

    Rig.List.SelectNamed({u"DIR"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"KEEP"}));
    EXPECT_EQ(Handler().GetCurrentDir(), 0);
    // No orphans are left on the disk: one entry in use.
    const Bytes disk = testkit::ReadFileBytes(Dir / "disk.img");
    // Counts entries whose status byte is not free, read straight from the image file, so orphaned
    // entries would be caught.
    int used = 0;
    for (uint32_t i = 0; i < testfs::ENTRY_COUNT; ++i)
        used += disk[testfs::BLOCK + i * testfs::ENTRY_SIZE] != testfs::STATUS_FREE;
    EXPECT_EQ(used, 1);
}

// The entries in use on the disk, deleted ones not counted.
int LiveEntries(const Bytes& disk)
{
    int used = 0;
    for (uint32_t i = 0; i < testfs::ENTRY_COUNT; ++i) {
        // Byte 0 is the status and byte 3 the flags; an entry with the deleted flag does not count
        // as live.
        const uint8_t* e = &disk[testfs::BLOCK + i * testfs::ENTRY_SIZE];
        used += e[0] != testfs::STATUS_FREE && !(e[3] & testfs::FLAG_DELETED);
    }
    return used;
}

TEST_F(FacadeEdit, DeletedChildrenNeitherStopNorJoinARecursiveDelete)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("X", Pattern(5), 01000, 1);
    b.MarkDeleted(b.AddFile("OLD", Pattern(5), 01000, 1)); // cannot be removed again
    b.MarkDeleted(b.AddDir("GONE", 2, 1));                  // cannot be entered
    b.AddFile("Y", Pattern(5), 01000, 1);
    b.AddFile("KEEP", Pattern(5));
    Open(b);
    Rig.List.SelectNamed({u"DIR"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"KEEP"}));
    // RemoveFile is called only for X and Y; the already deleted OLD and GONE are skipped without
    // stopping the delete.
    EXPECT_EQ(Handler().Calls(Op::RemoveFile), 2);
    EXPECT_EQ(LiveEntries(testkit::ReadFileBytes(Dir / "disk.img")), 1);
}

TEST_F(FacadeEdit, RecursiveDeleteReachesEveryEntryOfACatalogThatClosesItsHoles)
{
    Builder b;
    b.AddDir("DIR", 1);
    for (int i = 0; i < 6; ++i)
        b.AddFile("F" + std::to_string(i), Pattern(5, uint8_t(i)), 01000, 1);
    b.AddDir("SUB", 2, 1);
    for (int i = 0; i < 3; ++i)
        b.AddFile("S" + std::to_string(i), Pattern(5, uint8_t(i)), 01000, 2);
    b.AddFile("KEEP", Pattern(600, 9));
    testfs::Options opt;
    // With CloseHolesOnRemove set, the delete must still reach all six files in DIR and three in
    // SUB, and KEEP's 600 bytes must survive.
    opt.CloseHolesOnRemove = true;
    Open(b, OS_MKDOS, opt);
    Rig.List.SelectNamed({u"DIR"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"KEEP"}));
    EXPECT_EQ(LiveEntries(testkit::ReadFileBytes(Dir / "disk.img")), 1);
    EXPECT_EQ(DataOf(u"KEEP"), Pattern(600, 9));
}

TEST_F(FacadeEdit, DirectoryThatCannotBeEmptiedIsKept)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("X", Pattern(5), 01000, 1);
    Open(b);
    // The first RemoveFile fails, so X stays. DIR's single plain removal is not repeated, one
    // WRITE error is shown and DIR keeps X.
    Handler().FailNext(Op::RemoveFile, IMAGE_ERROR_WRITE);
    Rig.List.SelectNamed({u"DIR"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    const auto errors = Rig.Window.Of(testkit::WindowEvent::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].MbType, uint32_t(BK_MB_ICONERROR));
    EXPECT_EQ(errors[0].ErrorRef, uint32_t(IMAGE_ERROR_WRITE));
    EXPECT_EQ(Handler().Calls(Op::RemoveSubdir), 1); // only the first, plain attempt
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"DIR"}));
    Rig.Activate(u"DIR");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"X"}));
}

TEST_F(FacadeEdit, RecursiveDeleteNeverWalksBackIntoTheRoot)
{
    Builder b;
    b.AddDir("SELF", 0); // corrupt: its number is the root's
    b.AddFile("PRECIOUS", Pattern(5), 01000, 0, true);
    Open(b);
    Rig.List.SelectNamed({u"SELF"});
    Rig.Window.Answers = {BK_IDYES};
    Rig.Image.DeleteSelected();
    // The directory's number is the root's, so going into it would reach PRECIOUS. The facade
    // reports CATALOG_BROKEN and removes nothing.
    EXPECT_EQ(Rig.Window.Errors(), std::vector<uint32_t>{IMAGE_ERROR_CATALOG_BROKEN});
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"SELF", u"PRECIOUS"}));
    EXPECT_EQ(Handler().Calls(Op::RemoveFile), 0);
}

TEST_F(FacadeEdit, FatalFailureStopsTheSelectionAndIsShownWithAnErrorIcon)
{
    Builder b;
    b.AddFile("A", Pattern(5));
    b.AddFile("B", Pattern(5));
    Open(b);
    // A READ failure is fatal: it is shown once with its own icon type, and neither A nor B is
    // removed.
    Handler().FailNext(Op::RemoveFile, IMAGE_ERROR_READ);
    Rig.List.SelectNamed({u"A", u"B"});
    Rig.Image.DeleteSelected();
    const auto errors = Rig.Window.Of(testkit::WindowEvent::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].MbType, 0x10u);
    EXPECT_EQ(errors[0].ErrorRef, uint32_t(IMAGE_ERROR_READ));
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"A", u"B"}));
}

TEST_F(FacadeEdit, TheUpRowIsNeverDeleted)
{
    Builder b;
    b.AddFile("A", Pattern(5));
    Open(b);
    // Selecting only ".." does nothing: no question, no error, no change.
    Rig.List.SelectNamed({u".."});
    Rig.Image.DeleteSelected();
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_TRUE(Rig.Window.Questions().empty());
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"A"}));
}

TEST_F(FacadeEdit, DeletionKeepsTheListPosition)
{
    Builder b(64);
    for (int i = 0; i < 25; ++i)
        b.AddFile("F" + std::to_string(10 + i), Pattern(1));
    Open(b);
    // There are 25 files plus "..", so deleting F30 leaves 25 rows; the scroll position and the
    // focus stay as they were.
    Rig.List.TopIndex = 6;
    Rig.List.Focus(9);
    Rig.List.SelectNamed({u"F30"});
    Rig.Image.DeleteSelected();
    EXPECT_EQ(Rig.List.GetItemCount(), 25);
    EXPECT_EQ(Rig.List.TopIndex, 6);
    EXPECT_EQ(Rig.List.GetFocusedItem(), 9);
}

// ---- Rename and change of address -----------------------------------------------------

TEST_F(FacadeEdit, RenamedRecordIsSortedIntoPlaceAtTheSamePosition)
{
    Builder b(64);
    for (int i = 0; i < 20; ++i)
        b.AddFile("F" + std::to_string(10 + i), Pattern(1));
    Open(b);
    Rig.List.TopIndex = 4;
    Rig.List.Focus(5);
    // F14 becomes A with address 0123. It sorts to row 1, after "..", and shows the address in
    // octal, while the scroll position and focus are kept.
    CatalogRecord* rec = Rig.List.RecordNamed(u"F14");
    rec->Name = u"A";
    rec->LoadAddr = 0123;
    Rig.Image.WriteRecord(rec);
    EXPECT_EQ(Rig.List.Rows[1].Cells[0], u"A");
    EXPECT_EQ(Rig.List.Rows[1].Cells[3], u"123");
    EXPECT_EQ(Rig.List.Find(u"F14"), -1);
    EXPECT_EQ(Rig.List.TopIndex, 4);
    EXPECT_EQ(Rig.List.GetFocusedItem(), 5);
    EXPECT_TRUE(Rig.Window.Errors().empty());
}

TEST_F(FacadeEdit, RewriteThatFailsIsReported)
{
    Builder b;
    b.AddFile("OLD", Pattern(1));
    Open(b);
    // A failed UpdateEntry is reported, and after reloading the disk still shows OLD.
    Handler().FailNext(Op::UpdateEntry, IMAGE_ERROR_WRITE);
    CatalogRecord* rec = Rig.List.RecordNamed(u"OLD");
    rec->Name = u"NEW";
    Rig.Image.WriteRecord(rec);
    EXPECT_EQ(Rig.Window.Errors(), std::vector<uint32_t>{IMAGE_ERROR_WRITE});
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"OLD"}));
}

} // namespace
