// Text view: the three conversions on byte strings with their exact UTF-16
// output, the file the view writes (private folder, name, encoding), the
// viewer start and its failure, and the front half of the sprite view.
#include "BKCharset.h"
#include "BKMessages.h"
#include "BKTextView.h"
#include "BKTextViewer.h"
#include "IBKMainWindow.h"
#include "TestPaths.h"
#include "imgos/BKFloppyImage_Prototype.h"
#include "posix/TextLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

using namespace bktext;

namespace {

using Bytes = std::vector<uint8_t>;

// Prefixes the byte-order mark that every conversion puts first, so each expectation can be
// written without it.
std::u16string Bom(const std::u16string& text) { return std::u16string(1, ByteOrderMark) + text; }
std::u16string Sp(size_t n) { return std::u16string(n, u' '); }

// Converts with the given table, BKCharTable unless another is passed; UsesTheHandlersTable also
// passes AltCharTable and nullptr.
std::u16string General(const Bytes& b, const char16_t* table = BKCharTable)
{
    return ConvertGeneralText(b.data(), b.size(), table);
}
// Always converts with BKCharTable; the view under test picks the table from the handler instead.
std::u16string Vxt(const Bytes& b) { return ConvertVxtText(b.data(), b.size(), BKCharTable); }
// RT-11 conversion takes no table: the start mode and the shift codes decide how each byte is
// read.
std::u16string Rt11(const Bytes& b) { return ConvertRt11Text(b.data(), b.size()); }

// Copies up to the first NUL, so a NUL byte cannot be written inside these literals; cases that
// need 0x00 use brace lists.
Bytes Ascii(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
// Takes the first part by value, so it appends to its own copy and leaves the caller's bytes
// alone.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One conversion case: a label streamed into the failure message, the input bytes and the expected
// UTF-16 text.
struct TextCase {
    const char* what;
    Bytes in;
    std::u16string out; // without the byte-order mark
};

} // namespace

// ---- Ordinary BK text ------------------------------------------------------------

TEST(TextViewGeneral, ConvertsByTheRules)
{
    // Run bytes 0x01-0x08 and CR alternate: with the flag clear they give that many spaces and set
    // it, with it set they give that many tab stops. Example: {0x03, 0x02} gives 3 spaces, then
    // stops at 8 and 16, so 16 spaces; two CRs give 13 spaces, then 13 stops from column 13, 16 +
    // 8*12 = 112.
    const TextCase cases[] = {
        {"empty", {}, u""},
        {"tab to column 8", {'A', 0x09, 'B'}, u"A" + Sp(7) + u"B"},
        {"tab at line start", {'A', 0x0A, 0x09, 'B'}, u"A\r\n" + Sp(8) + u"B"},
        {"tab on a stop", {'1', '2', '3', '4', '5', '6', '7', '8', 0x09, 'X'}, u"12345678" + Sp(8) + u"X"},
        {"0 and LF end lines", {'A', 0x00, 'B', 0x0A}, u"A\r\nB\r\n"},
        {"run then tab stops", {0x03, 0x02, 'X'}, Sp(16) + u"X"},
        {"tab keeps the run flag", {0x03, 0x09, 0x02, 'X'}, Sp(24) + u"X"},
        {"third run is spaces again", {0x02, 0x01, 0x03, 'X'}, Sp(2) + Sp(6) + Sp(3) + u"X"},
        {"a character clears the flag", {0x02, 'A', 0x02, 'B'}, Sp(2) + u"A" + Sp(2) + u"B"},
        {"a line end clears the flag", {0x02, 0x0A, 0x02}, Sp(2) + u"\r\n" + Sp(2)},
        {"CR is a run", {'A', 0x0D, 'B'}, u"A" + Sp(13) + u"B"},
        {"two CRs: spaces, then 13 stops", {0x0D, 0x0D, 'X'}, Sp(112) + u"X"},
        {"0x10-0x1F dropped", {'A', 0x10, 0x1B, 0x1F, 'B'}, u"AB"},
        {"dropped bytes keep the flag", {0x02, 0x10, 0x01, 'X'}, Sp(8) + u"X"},
        {"repeat of a space", {0x85, 0x00}, Sp(5)},
        {"repeat below 0x60 shifts by 0x20", {0x83, 0x21}, u"AAA"},
        {"repeat of a Cyrillic letter", {0x82, 0xC1}, u"\u0430\u0430"},
        {"repeat of 0x60-0x7F as is", {0x82, 0x61}, u"aa"},
        {"repeat count 31", {0x9F, '!' - 0x20}, std::u16string(31, u'!')},
        {"repeat clears the flag", {0x02, 0x81, 0x21, 0x02}, Sp(2) + u"A" + Sp(2)},
        {"repeat prefix as last byte shows nothing", {'A', 0x85}, u"A"},
        {"0x7F is a black square", {0x7F}, u"\u25A0"},
        {"0x80 and 0xA0 from the table", {0x80, 0xA0, 0xFF}, u" \u00B6\u042A"},
    };
    // The label is streamed into the failure, so a mismatch names its case.
    for (const TextCase& c : cases)
        EXPECT_EQ(General(c.in), Bom(c.out)) << c.what;
}

// The 0xA0 case gives U+00B6 with a null table, the same result BKCharTable gives it in the rules
// table.
TEST(TextViewGeneral, UsesTheHandlersTable)
{
    // AltCharTable decodes the upper half differently; the repeat prefixes
    // stay prefixes.
    EXPECT_EQ(General({0xA0, 0xB0}, AltCharTable), Bom(u"\u2568\u25BA"));
    // 0x82 stays a repeat prefix of two under AltCharTable, and the repeated 0xB0 is decoded by
    // that table.
    EXPECT_EQ(General({0x82, 0xB0}, AltCharTable), Bom(u"\u25BA\u25BA"));
    EXPECT_EQ(General({0xA0}, nullptr), Bom(u"\u00B6"));
}

// ---- ".VXT" and ".LST" ----------------------------------------------------------------

TEST(TextViewVxt, ConvertsByTheRules)
{
    // The last byte is never shown. A file that starts with the bytes 0x40 0x0C carries a
    // little-endian offset in its next two bytes where the text begins: 0x06 0x00 skips 'x' 'y'
    // and shows "HI", as '!' is last. An offset at or past the last byte leaves nothing.
    const TextCase cases[] = {
        {"empty", {}, u""},
        {"one byte is the last byte", {'A'}, u""},
        {"last byte never shown", Ascii("HELLO"), u"HELL"},
        {"runs: b spaces, then 8*b", {0x02, 0x03, 'A', 0x0A}, Sp(2) + Sp(24) + u"A"},
        {"runs stay set", {0x01, 0x01, 0x01, 'A', '.'}, Sp(17) + u"A"},
        {"tab clears the run flag", {0x02, 0x09, 0x02, 'A', '.'}, Sp(8) + Sp(2) + u"A"},
        {"0x0B-0x1F dropped, clear flag", {0x02, 0x0D, 0x02, 'A', '.'}, Sp(4) + u"A"},
        {"0 and LF end lines", {'A', 0x00, 'B', 0x0A, 'C', '.'}, u"A\r\nB\r\nC"},
        {"header gives the offset", {0x40, 0x0C, 0x06, 0x00, 'x', 'y', 'H', 'I', '!'}, u"HI"},
        {"header offset 4", {0x40, 0x0C, 0x04, 0x00, 'O', 'K', 0x0A}, u"OK"},
        {"header offset past the end", {0x40, 0x0C, 0xFF, 0xFF, 'A', 'B'}, u""},
        {"header offset at the last byte", {0x40, 0x0C, 0x05, 0x00, 'A', 'B'}, u""},
        {"header offset at the end", {0x40, 0x0C, 0x06, 0x00, 'A', 'B'}, u""},
        {"too short for a header", {0x40, 0x0C, 'Z'}, u"@"},
    };
    // Same check as for ordinary text, with the VXT rules and BKCharTable.
    for (const TextCase& c : cases)
        EXPECT_EQ(Vxt(c.in), Bom(c.out)) << c.what;
}

// Only the exact first word 0x40 0x0C is a header; here conversion begins at byte 0, and 0x0C is
// dropped like any byte from 0x0B to 0x1F.
TEST(TextViewVxt, OtherFirstWordStartsAtZero)
{
    // 0x41 0x0C: 'A', then 0x0C (dropped), 0x04 (run of 4), 0x00 (line end); 'Z' is last.
    EXPECT_EQ(Vxt({0x41, 0x0C, 0x04, 0x00, 'Z'}), Bom(u"A" + Sp(4) + u"\r\n"));
}

// Only the last extension counts, with case ignored: "a.b.Lst" is VXT, "DOC.VXT2" and "VXT.TXT"
// are not, and a name with no dot has an empty extension.
TEST(TextViewVxt, ExtensionChoosesTheRules)
{
    EXPECT_EQ(RulesForHostName(u"DOC.VXT"), TextRules::Vxt);
    EXPECT_EQ(RulesForHostName(u"doc.lst"), TextRules::Vxt);
    EXPECT_EQ(RulesForHostName(u"a.b.Lst"), TextRules::Vxt);
    EXPECT_EQ(RulesForHostName(u"LST"), TextRules::General);
    EXPECT_EQ(RulesForHostName(u"DOC.VXT2"), TextRules::General);
    EXPECT_EQ(RulesForHostName(u"VXT.TXT"), TextRules::General);
    EXPECT_EQ(HostNameExtension(u"a.b.c"), u".c");
    EXPECT_EQ(HostNameExtension(u"abc"), u"");
}

// ---- RT-11 ---------------------------------------------------------------------------------

TEST(TextViewRt11, ConvertsByTheRules)
{
    // Twenty bytes with one byte 0xC1 is the shortest input that starts in Koi8 mode, as
    // StartModeRule checks; shorter input starts in UpperCyrillic.
    const Bytes twentyKoi = Cat(Bytes(19, 'A'), {0xC1});
    // Literals are split after each "\x0E" and "\x0F" because a hex escape would otherwise swallow
    // the hex digits that follow, such as 'A', 'B', 'C' or 'a'. A file too short for Koi8 starts
    // in mode 2, where lower-case Latin becomes upper-case Cyrillic.
    const TextCase cases[] = {
        {"empty", {}, u""},
        {"shift codes from mode 2", Ascii("ABC\x0E" "ABC\x0F" "ABC"), u"ABC\u0430\u0431\u0446ABC"},
        {"mode 2 start: lower case Latin is upper-case Cyrillic", Ascii("abc\x0F" "abc"),
         u"\u0410\u0411\u0426abc"},
        {"dollar in mode 2", Ascii("$"), u"\u00A4"},
        {"dollar in mode 1", Ascii("\x0E$@"), u"\u00A4\u044E"},
        {"dollar in mode 0", Ascii("\x0F$"), u"\u00A4"},
        {"dollar in mode 3", Cat(twentyKoi, Ascii("$")), u"AAAAAAAAAAAAAAAAAAA\u0430\u00A4"},
        {"CR dropped: CR LF is one line end", Ascii("A\r\nB"), u"A\r\nB"},
        {"0 ends a line, other controls dropped", {'A', 0x00, 0x01, 0x1F, 0x0D, 'B'}, u"A\r\nB"},
        {"tab kept as tab", {'A', 0x09, 'B'}, u"A\tB"},
        {"mode 0 upper half as code points", {0x0F, 0xC1, 0x80, 0x7F}, u"\u00C1\u0080\u007F"},
        {"short file with a high byte starts in mode 2", {0xC1}, u"\u00C1"},
        {"Koi8 start", twentyKoi, u"AAAAAAAAAAAAAAAAAAA\u0430"},
    };
    // Each result must carry the byte-order mark, as the other conversions do.
    for (const TextCase& c : cases)
        EXPECT_EQ(Rt11(c.in), Bom(c.out)) << c.what;
}

// The leading SI forces mode 0 first, since a short input would otherwise start in mode 2.
TEST(TextViewRt11, SoTogglesBetweenModesOneAndTwo)
{
    // From mode 0: SO gives 1 ('A' is U+0430), SO again 2 ('A' plain), SO again 1;
    // from mode 3 SO gives 1 as well.
    EXPECT_EQ(Rt11(Ascii("\x0F\x0E" "A\x0E" "A\x0E" "A")), Bom(u"\u0430A\u0430"));
    // The input starts in Koi8, so the lower-case 'a' bytes stay Latin; the SO after it gives mode
    // 1, where 'A' becomes U+0430.
    EXPECT_EQ(Rt11(Cat(Cat(Bytes(19, 'a'), {0xC1}), Ascii("\x0E" "A"))),
              Bom(u"aaaaaaaaaaaaaaaaaaa\u0430\u0430"));
}

TEST(TextViewRt11, StartModeRule)
{
    // The start mode expected for each input, checked apart from any conversion.
    struct Case { const char* what; Bytes in; Rt11Mode mode; };
    // The Koi8 start needs at least 20 bytes, a byte from 0xC0 up and few bytes from 0x80 to 0xBF.
    // With 40 bytes one such byte is allowed and two are not.
    const Case cases[] = {
        {"no high bytes", Bytes(40, 'a'), Rt11Mode::UpperCyrillic},
        {"Koi8 letters only", Cat(Bytes(39, 'a'), {0xC1}), Rt11Mode::Koi8},
        {"one 0x80-0xBF in 40 bytes (limit 2)", Cat(Bytes(38, 'a'), {0xC1, 0x90}), Rt11Mode::Koi8},
        {"two 0x80-0xBF in 40 bytes", Cat(Bytes(38, 'a'), {0x90, 0xBF}), Rt11Mode::UpperCyrillic},
        {"shorter than 20 bytes", Cat(Bytes(18, 'a'), {0xC1}), Rt11Mode::UpperCyrillic},
        {"exactly 20 bytes", Cat(Bytes(19, 'a'), {0xFF}), Rt11Mode::Koi8},
        {"empty", {}, Rt11Mode::UpperCyrillic},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rt11StartMode(c.in.data(), c.in.size()), c.mode) << c.what;
}

TEST(TextViewRt11, ModesConvertTheirRanges)
{
    // mode 1: 0x40-0x7F Cyrillic; mode 2: only 0x60-0x7F; mode 3: AltCharTable.
    EXPECT_EQ(Rt11Char(0x40, Rt11Mode::Cyrillic), u'\u044E');
    EXPECT_EQ(Rt11Char(0x5F, Rt11Mode::Cyrillic), u'\u044A');
    EXPECT_EQ(Rt11Char(0x7F, Rt11Mode::Cyrillic), u'\u042A');
    EXPECT_EQ(Rt11Char(0x3F, Rt11Mode::Cyrillic), u'?');
    // UpperCyrillic leaves 0x40-0x5F as ASCII and passes high bytes through as code points, so
    // 0xC1 gives U+00C1.
    EXPECT_EQ(Rt11Char(0x40, Rt11Mode::UpperCyrillic), u'@');
    EXPECT_EQ(Rt11Char(0x60, Rt11Mode::UpperCyrillic), u'\u042E');
    EXPECT_EQ(Rt11Char(0xC1, Rt11Mode::UpperCyrillic), u'\u00C1');
    EXPECT_EQ(Rt11Char(0x7F, Rt11Mode::Koi8), u'\u25A0');
    EXPECT_EQ(Rt11Char(0x80, Rt11Mode::Koi8), u'\u2591');
    EXPECT_EQ(Rt11Char(0x61, Rt11Mode::Plain), u'a');
    // Each of the four modes maps '$' (0x24) to U+00A4.
    for (Rt11Mode m : {Rt11Mode::Plain, Rt11Mode::Cyrillic, Rt11Mode::UpperCyrillic, Rt11Mode::Koi8})
        EXPECT_EQ(Rt11Char(0x24, m), u'\u00A4');
}

TEST(TextViewEncoding, LittleEndianUnits)
{
    // The length is passed because the expected bytes hold NULs; without it the string would end
    // at the first one.
    EXPECT_EQ(ToUtf16LeBytes(u"\uFEFFA\u0430\r\n"), std::string("\xFF\xFE" "A\0" "\x30\x04" "\r\0\n\0", 10));
}

// ---- The view: file, folder, launcher --------------------------------------------------------

namespace {

// A handler whose files are given bytes.
class CFakeHandler : public CBKFloppyImage_Prototype {
public:
    // Built from an empty ParseResult, so no image is opened; LoadFileData below serves the only
    // file bytes.
    CFakeHandler() : CBKFloppyImage_Prototype(ParseResult{}) {}
    // Counts every call, so tests can prove no read happened. When FailWith is set, stores it as
    // the handler's error and fails without touching the buffer.
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override
    {
        ++Loads;
        if (FailWith != IMAGE_ERROR_OK) {
            LastError = FailWith;
            return false;
        }
        // Copies at most rec.Length bytes, so a record shorter than Content truncates the data;
        // the rest of the buffer is left as the caller gave it.
        std::copy(Content.begin(), Content.begin() + std::min<size_t>(Content.size(), rec.Length), buffer);
        return true;
    }
    // Sets the handler's character table; the general and VXT views take their table from it.
    void UseTable(const char16_t* table) { CharTable = table; }

    Bytes Content;
    int32_t FailWith = IMAGE_ERROR_OK;
    int Loads = 0;
};

class CFakeWindow : public IBKMainWindow {
public:
    // The tests that use this window never enter a logical disk, so these return fixed values.
    int LeaveLogicalDisk() override { return 0; }
    int EnterLogicalDisk(uint64_t, uint64_t) override { return 1; }
    void SetPathText(const std::u16string&) override {}
    void SetInfoText(const std::u16string&) override {}
    // Records every error with its message-box type so tests can check both the count and the
    // error reference.
    void ShowError(uint32_t mbType, uint32_t errorRef) override { Errors.push_back({mbType, errorRef}); }
    // Records the message and answers OK, so no test waits on a user.
    int ShowMessage(uint32_t mbType, const std::u16string& text) override
    {
        Messages.push_back({mbType, text});
        return BK_IDOK;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Errors;
    std::vector<std::pair<uint32_t, std::u16string>> Messages;
};

class CFakeLauncher : public bkplatform::ITextLauncher {
public:
    // Reads the file while the launch is in progress, because a failed launch removes the file as
    // soon as this returns. Returns Result to simulate a viewer that starts or fails.
    bool Launch(const std::filesystem::path& file) override
    {
        Paths.push_back(file);
        std::ifstream in(file, std::ios::binary);
        Contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return Result;
    }
    bool Result = true;
    std::vector<std::filesystem::path> Paths;
    std::vector<std::string> Contents;
};

// Attr keeps its default, so the record is an ordinary file unless a test sets it.
CatalogRecord FileRecord(const std::u16string& name, uint32_t length)
{
    CatalogRecord r;
    r.Name = name;
    r.Length = length;
    r.Kind = KIND_FILE;
    return r;
}

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points TMPDIR at a test folder for the lifetime of the object.
class CScopedTmpDir {
public:
    // Keeps a copy of the old value, because later setenv calls may change the string that getenv
    // pointed to.
    explicit CScopedTmpDir(const std::filesystem::path& dir)
    {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    // Restores the old TMPDIR, or removes it if it was not set, so later tests see the environment
    // as it was.
    ~CScopedTmpDir()
    {
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Members are built in order: tmp exists before scopedTmp points TMPDIR at it. They are destroyed
// in reverse, so TMPDIR is restored before the folder goes.
class TextViewFrame : public ::testing::Test {
protected:
    testkit::TempDir tmp;
    CScopedTmpDir scopedTmp{tmp.path()};
    CFakeHandler fs;
    CFakeWindow window;
    CFakeLauncher launcher;
};

} // namespace

// The view writes "A:B.TXT" under the host-safe name "A_B.TXT", the same name as this user file in
// the shared folder. The test checks that the file and the link are neither replaced nor followed.
TEST_F(TextViewFrame, WritesUtf16WithBomAndCrLfIntoAPrivateFolder)
{
    // A file of the user's with the very name in the shared folder, and a
    // link there, must stay as they are.
    const std::filesystem::path shared = tmp / "A_B.TXT";
    { std::ofstream(shared) << "keep me"; }
    // A symbolic link in the shared folder; it must still be a link after the folder is removed.
    std::filesystem::create_symlink(shared, tmp / "LINK.TXT");

    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    fs.Content = {'H', 'i', 0x0A, 0xC1};
    CatalogRecord rec = FileRecord(u"A:B.TXT", 4);
    // The input 'H' 'i' LF 0xC1 becomes a BOM, "Hi", CR LF and U+0430 (0x30 0x04): 12 bytes in
    // all.
    ASSERT_TRUE(viewers.ViewAsText(fs, rec, window));

    ASSERT_EQ(launcher.Paths.size(), 1u);
    const std::filesystem::path path = launcher.Paths[0];
    EXPECT_EQ(path.filename(), "A_B.TXT"); // the host-safe name
    EXPECT_EQ(launcher.Contents[0], std::string("\xFF\xFE" "H\0i\0\r\0\n\0\x30\x04", 12));
    // The file lies two levels below the shared folder, in folders only the user may enter.
    const std::filesystem::path root = path.parent_path().parent_path();
    EXPECT_EQ(root.parent_path(), tmp.path());
    // lstat does not follow a link, so a symbolic link in place of either folder fails the S_ISDIR
    // check.
    for (const auto& dir : {root, path.parent_path()}) {
        struct stat st{};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_EQ(ReadAll(shared), "keep me");
    EXPECT_TRUE(window.Errors.empty());
    EXPECT_TRUE(window.Messages.empty());

    // The text stays for the viewer; the folder goes with its owner.
    EXPECT_TRUE(std::filesystem::exists(path));
    // Removing the private folder deletes the viewed text with it but leaves the shared file and
    // the link.
    folder.Remove();
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ReadAll(shared), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "LINK.TXT"));
}

// The viewer set owns the private folder; its root exists while the set lives and is gone once the
// set is destroyed.
TEST_F(TextViewFrame, FolderIsRemovedWhenItsOwnerEnds)
{
    std::filesystem::path root;
    {
        CBKViewerSet set;
        set.Viewers().TextViewer();
        auto r = set.Folder().Root();
        ASSERT_TRUE(r);
        root = *r;
        EXPECT_TRUE(std::filesystem::is_directory(root));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

// Viewing the same record twice must give two paths, and the first file must still hold "one"
// after the second view.
TEST_F(TextViewFrame, SameNameTwiceGivesTwoFiles)
{
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    fs.Content = Ascii("one");
    CatalogRecord rec = FileRecord(u"README", 3);
    ASSERT_TRUE(viewers.ViewAsText(fs, rec, window));
    fs.Content = Ascii("two");
    ASSERT_TRUE(viewers.ViewAsText(fs, rec, window));
    ASSERT_EQ(launcher.Paths.size(), 2u);
    EXPECT_NE(launcher.Paths[0], launcher.Paths[1]);
    EXPECT_EQ(ReadAll(launcher.Paths[0]), std::string("\xFF\xFEo\0n\0e\0", 8));
    EXPECT_EQ(ReadAll(launcher.Paths[1]), std::string("\xFF\xFEt\0w\0o\0", 8));
}

// The handler's AltCharTable is used for a ".lst" name. Offset 4 in the header skips to 0xB0, and
// 'x' is the last byte and is dropped, leaving U+25BA.
TEST_F(TextViewFrame, RulesFollowTheExtensionAndTheFileSystem)
{
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    fs.UseTable(AltCharTable);
    fs.Content = {0x40, 0x0C, 0x04, 0x00, 0xB0, 'x'};
    CatalogRecord lst = FileRecord(u"prog.lst", 6);
    ASSERT_TRUE(viewers.ViewAsText(fs, lst, window));
    EXPECT_EQ(launcher.Contents.back(), bktext::ToUtf16LeBytes(u"\uFEFF\u25BA")); // handler's table, header

    // ViewAsTextRT11 ignores the ".lst" extension. Three bytes start in UpperCyrillic, so 'a' 'b'
    // '$' become U+0410, U+0411, U+00A4.
    fs.Content = Ascii("ab$");
    CatalogRecord rt = FileRecord(u"prog.lst", 3);
    ASSERT_TRUE(viewers.ViewAsTextRT11(fs, rt, window));
    EXPECT_EQ(launcher.Contents.back(), bktext::ToUtf16LeBytes(u"\uFEFF\u0410\u0411\u00A4"));

    // An empty file is still written and launched, holding just the two byte-order-mark bytes.
    fs.Content = {};
    CatalogRecord empty = FileRecord(u"EMPTY", 0);
    ASSERT_TRUE(viewers.ViewAsText(fs, empty, window));
    EXPECT_EQ(launcher.Contents.back(), std::string("\xFF\xFE", 2));
}

TEST_F(TextViewFrame, DirectoriesAndLogicalDisksAreHandledWithoutAView)
{
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    // Both attributes make all three views return success at once, with no read, no launch and no
    // error.
    for (uint32_t attr : {uint32_t(ATTR_DIR), uint32_t(ATTR_LOGDISK)}) {
        CatalogRecord rec = FileRecord(u"DIR", 100);
        rec.Attr = attr;
        EXPECT_TRUE(viewers.ViewAsText(fs, rec, window));
        EXPECT_TRUE(viewers.ViewAsTextRT11(fs, rec, window));
        EXPECT_TRUE(viewers.ViewAsSprite(fs, rec, window));
    }
    EXPECT_EQ(fs.Loads, 0);
    EXPECT_TRUE(launcher.Paths.empty());
    EXPECT_TRUE(window.Errors.empty());
}

// The error shown has message-box type 0 and carries the handler's own code from LastError.
TEST_F(TextViewFrame, ReadFailureShowsTheHandlersCode)
{
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    fs.FailWith = IMAGE_ERROR_READ;
    CatalogRecord rec = FileRecord(u"BAD.TXT", 10);
    EXPECT_FALSE(viewers.ViewAsText(fs, rec, window));
    ASSERT_EQ(window.Errors.size(), 1u);
    EXPECT_EQ(window.Errors[0].first, 0u);
    EXPECT_EQ(window.Errors[0].second, ImageErrorRef(IMAGE_ERROR_READ));
    EXPECT_TRUE(launcher.Paths.empty());
}

// When the viewer cannot start, a warning message is shown instead of an error, and the text file
// is deleted.
TEST_F(TextViewFrame, ViewerThatCannotStartIsReported)
{
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    launcher.Result = false;
    fs.Content = Ascii("text");
    CatalogRecord rec = FileRecord(u"T.TXT", 4);
    EXPECT_FALSE(viewers.ViewAsText(fs, rec, window));
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].second, u"Не удалось запустить программу просмотра текста.");
    EXPECT_EQ(window.Messages[0].first, BK_MB_ICONEXCLAMATION);
    ASSERT_EQ(launcher.Paths.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(launcher.Paths[0])); // removed at once
}

// Declared before the folder and the view, so both run while TMPDIR names a path that does not
// exist. The destructor then restores the fixture's TMPDIR before the fixture's own object
// restores the original.
TEST_F(TextViewFrame, FolderThatCannotBeMadeIsReported)
{
    CScopedTmpDir missing(tmp / "no" / "such" / "folder");
    bkplatform::CPrivateTempDir folder;
    CBKViewers viewers(launcher, folder, nullptr);
    fs.Content = Ascii("text");
    CatalogRecord rec = FileRecord(u"T.TXT", 4);
    EXPECT_FALSE(viewers.ViewAsText(fs, rec, window));
    ASSERT_EQ(window.Errors.size(), 1u);
    EXPECT_EQ(window.Errors[0].second, ImageErrorRef(IMAGE_ERROR_CREATE_FAILED));
    EXPECT_TRUE(launcher.Paths.empty());
}

// ---- The real launcher -----------------------------------------------------------------------------

TEST(TextLauncher, DefaultCommandAndPause)
{
    // With FERRULE_TEXT_VIEWER unset the command is xdg-open and the pause is 2000 ms. Set, its
    // value is split on whitespace and the extra blanks are dropped. It is unset again at the end
    // so later tests see the default.
    unsetenv("FERRULE_TEXT_VIEWER");
    bkplatform::CTextLauncher launcher;
    EXPECT_EQ(launcher.Command(), std::vector<std::string>{"xdg-open"});
    EXPECT_EQ(launcher.PauseMs(), 2000);
    setenv("FERRULE_TEXT_VIEWER", "  mousepad  --new-window ", 1);
    EXPECT_EQ(bkplatform::CTextLauncher::DefaultCommand(), (std::vector<std::string>{"mousepad", "--new-window"}));
    unsetenv("FERRULE_TEXT_VIEWER");
}

// A name not on the path, an absolute path that does not exist and an empty command each fail; the
// file itself need not exist.
TEST(TextLauncher, CommandThatDoesNotExistFails)
{
    testkit::TempDir tmp;
    bkplatform::CTextLauncher launcher;
    launcher.SetCommand({"ferrule-no-such-viewer-program"});
    EXPECT_FALSE(launcher.Launch(tmp / "x.txt"));
    launcher.SetCommand({(tmp / "missing").string()});
    EXPECT_FALSE(launcher.Launch(tmp / "x.txt"));
    launcher.SetCommand({});
    EXPECT_FALSE(launcher.Launch(tmp / "x.txt"));
}

// A viewer that exits with failure ends the wait early: the launch fails well before the 5000 ms
// pause has passed.
TEST(TextLauncher, ViewerThatGivesUpAtOnceFails)
{
    testkit::TempDir tmp;
    bkplatform::CTextLauncher launcher;
    launcher.SetCommand({"false"});
    launcher.SetPauseMs(5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(launcher.Launch(tmp / "x.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)); // not the whole pause
}

// A viewer that exits successfully within the pause still succeeds only after the full pause. One
// still running at the end of the pause also succeeds.
TEST(TextLauncher, StartedViewerSucceedsAfterThePause)
{
    testkit::TempDir tmp;
    bkplatform::CTextLauncher launcher;
    launcher.SetPauseMs(300);
    launcher.SetCommand({"true"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(launcher.Launch(tmp / "x.txt"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)); // views stay apart
    // A viewer still running after the pause counts as started.
    launcher.SetCommand({"sh", "-c", "sleep 2", "sh"});
    EXPECT_TRUE(launcher.Launch(tmp / "x.txt"));
}

TEST(TextLauncher, FileNameReachesTheViewerAsOneArgument)
{
    // The viewer is started without a shell: a name full of shell syntax is
    // one argument and runs nothing.
    testkit::TempDir tmp;
    // The name has a space, a semicolon, a command substitution, backquotes and a quote; passed
    // through a shell, these would create the PWNED files.
    const std::filesystem::path file = tmp / "a b;$(touch PWNED)`touch PWNED2`'.txt";
    ASSERT_TRUE(bkplatform::WriteNewFile(file, "payload"));
    const std::filesystem::path copy = tmp / "copy";
    bkplatform::CTextLauncher launcher;
    launcher.SetPauseMs(100);
    // sh -c takes the next word, the copy path, as $0. The file the launcher adds becomes $1, so
    // the script copies the viewed file to the copy path.
    launcher.SetCommand({"sh", "-c", "cp -- \"$1\" \"$0\"", copy.string()});
    ASSERT_TRUE(launcher.Launch(file));
    // The copy may finish after Launch returns, so this polls up to 100 times 20 ms before reading
    // it.
    for (int i = 0; i < 100 && !std::filesystem::exists(copy); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadAll(copy), "payload");
    EXPECT_FALSE(std::filesystem::exists(tmp / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "PWNED2"));
    // Also checks the current directory, where a command run by a shell would have created the
    // file.
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

// WriteNewFile refuses a file that already exists and a dangling link; the link's target must not
// be created. A new file gets mode 0600.
TEST(TextLauncher, NewFileNeverReplacesOrFollows)
{
    testkit::TempDir tmp;
    const std::filesystem::path existing = tmp / "old";
    { std::ofstream(existing) << "old"; }
    EXPECT_FALSE(bkplatform::WriteNewFile(existing, "new"));
    EXPECT_EQ(ReadAll(existing), "old");
    std::filesystem::create_symlink(tmp / "target", tmp / "link");
    EXPECT_FALSE(bkplatform::WriteNewFile(tmp / "link", "new"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "target"));
    ASSERT_TRUE(bkplatform::WriteNewFile(tmp / "fresh", "new"));
    struct stat st{};
    ASSERT_EQ(stat((tmp / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Goes through the launcher that CBKViewerSet owns, so the message text is STR_TEXT_VIEWER_FAILED.
TEST(TextLauncher, ViewThroughTheRealLauncherReportsAMissingViewer)
{
    testkit::TempDir tmp;
    CScopedTmpDir scoped(tmp.path());
    CBKViewerSet set;
    set.Launcher().SetCommand({"ferrule-no-such-viewer-program"});
    CFakeHandler fs;
    CFakeWindow window;
    fs.Content = Ascii("abc");
    CatalogRecord rec = FileRecord(u"ABC", 3);
    EXPECT_FALSE(set.Viewers().ViewAsText(fs, rec, window));
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].second, STR_TEXT_VIEWER_FAILED);
}

// ---- Sprite view, the part before the window -------------------------------------------------------

namespace {
// Takes the data by rvalue and moves it in, recording the size and the name the view passed and
// counting each call.
class CFakeOpener : public IBKSpriteOpener {
public:
    bool OpenSprite(std::vector<uint8_t>&& data, uint64_t size, const std::u16string& name) override
    {
        Data = std::move(data);
        Size = size;
        Name = name;
        ++Calls;
        return Result;
    }
    bool Result = true;
    int Calls = 0;
    Bytes Data;
    uint64_t Size = 0;
    std::u16string Name;
};
} // namespace

// A 100-byte file reaches the opener as a 512-byte buffer padded with zeros, while Size stays the
// true length, 100.
TEST_F(TextViewFrame, SpriteViewReadsTheFileForItsWindow)
{
    bkplatform::CPrivateTempDir folder;
    CFakeOpener opener;
    CBKViewers viewers(launcher, folder, &opener);
    fs.Content = Bytes(100, 0xE4);
    CatalogRecord rec = FileRecord(u"PIC", 100);
    EXPECT_TRUE(viewers.ViewAsSprite(fs, rec, window));
    ASSERT_EQ(opener.Calls, 1);
    EXPECT_EQ(opener.Size, 100u);
    EXPECT_EQ(opener.Name, u"PIC");
    ASSERT_EQ(opener.Data.size(), 512u); // rounded up to a sector, zero after the data
    EXPECT_EQ(opener.Data[99], 0xE4);
    EXPECT_EQ(opener.Data[100], 0);

    // A zero-length file returns false without calling the opener or showing an error.
    CatalogRecord empty = FileRecord(u"EMPTY", 0);
    EXPECT_FALSE(viewers.ViewAsSprite(fs, empty, window)); // nothing shown, nothing said
    EXPECT_EQ(opener.Calls, 1);
    EXPECT_TRUE(window.Errors.empty());

    // A refusal from the opener is reported as IMAGE_ERROR_NO_MEMORY.
    opener.Result = false;
    EXPECT_FALSE(viewers.ViewAsSprite(fs, rec, window));
    ASSERT_EQ(window.Errors.size(), 1u);
    EXPECT_EQ(window.Errors[0].second, ImageErrorRef(IMAGE_ERROR_NO_MEMORY));

    // A read failure reports the handler's code and never reaches the opener, so Calls stays at 2.
    fs.FailWith = IMAGE_ERROR_BAD_FORMAT;
    EXPECT_FALSE(viewers.ViewAsSprite(fs, rec, window));
    ASSERT_EQ(window.Errors.size(), 2u);
    EXPECT_EQ(window.Errors[1].second, ImageErrorRef(IMAGE_ERROR_BAD_FORMAT));
    EXPECT_EQ(opener.Calls, 2);
}
