// The six settings kept through QSettings: reading, writing, first start,
// long paths, values of the wrong kind, and the "Yes"/"No" rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/qt/RegistrySettings.h"

namespace {

// Each test gets a configuration folder of its own.
class SettingsTest : public ::testing::Test {
protected:
    // Redirects the user-scope native-format store into this test's temporary folder, so each test
    // starts with no settings and never touches the real configuration. The folder is removed with
    // the fixture.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    // With the native format on this platform, QSettings keeps a user's settings in
    // <path>/<organization>/<application>.conf, using the names set in main.
    QString StoreFile() const { return m_dir.path() + QStringLiteral("/orvo prod./Ferrule.conf"); }
    QTemporaryDir m_dir;
};

TEST(YesNo, TextsThatMeanYes)
{
    struct Case {
        std::u16string Text;
        bool Expected;
    };
    // Only "yes" in any letter case and exactly "1" mean yes. There is no trimming or prefix
    // matching: "Yes " fails on its trailing space, and "Yess" and "11" fail on extra characters.
    // "true" is not accepted either.
    const Case cases[] = {
        {u"Yes", true}, {u"yes", true}, {u"YES", true}, {u"yEs", true}, {u"1", true},
        {u"No", false}, {u"true", false}, {u"0", false}, {u"", false}, {u"Yes ", false},
        {u" 1", false}, {u"Y", false}, {u"Yess", false}, {u"11", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YesNoToBool(c.Text), c.Expected) << std::string(c.Text.begin(), c.Text.end());
    EXPECT_EQ(BoolToYesNo(true), u"Yes");
    EXPECT_EQ(BoolToYesNo(false), u"No");
}

TEST_F(SettingsTest, KeyPathIsBuiltFromTheApplicationNames)
{
    CRegistrySettings s;
    // The path is built from "Software" and the names set in main, joined with backslashes.
    EXPECT_EQ(s.KeyPath(), u"Software\\orvo prod.\\Ferrule");
}

TEST_F(SettingsTest, FirstStartReadsNothingAndTheStoreExistsAfterWriting)
{
    CRegistrySettings s;
    s.Open();
    std::u16string text = u"stale";
    std::filesystem::path path = "stale";
    // A failed read also clears its output, so "stale" does not survive a read that finds nothing.
    EXPECT_FALSE(s.ReadString(u"UseBin", text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(s.ReadPath(u"ImagesPath", path));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(s.WriteString(u"UseBin", u"No"));
    s.Close();
    // The store file exists once a value has been written and the settings closed.
    EXPECT_TRUE(QFileInfo::exists(StoreFile())) << StoreFile().toStdString();
}

TEST_F(SettingsTest, ValuesAndLongPathsSurviveACloseAndAnOpen)
{
    // A path far beyond 260 characters, with Cyrillic and spaces.
    std::string longPath = "/tmp/образы дисков";
    // size() counts UTF-8 bytes, so each Cyrillic letter adds two. Segments are appended until the
    // path reaches at least 700 bytes, and each segment is named after the length reached so far.
    while (longPath.size() < 700)
        longPath += "/папка_" + std::to_string(longPath.size());
    const std::filesystem::path images(longPath);
    {
        // Written and closed in an inner scope, so the reader below opens a separate object and
        // reads through the stored file.
        CRegistrySettings s;
        s.Open();
        EXPECT_TRUE(s.WritePath(u"ImagesPath", images));
        EXPECT_TRUE(s.WritePath(u"StoresPath", "/home/user/out"));
        // An empty path is stored as well, and it reads back as present but empty.
        EXPECT_TRUE(s.WritePath(u"LoadPath", std::filesystem::path()));
        EXPECT_TRUE(s.WriteString(u"UseBin", u"Yes"));
        EXPECT_TRUE(s.WriteString(u"UseLongBin", u"No"));
        EXPECT_TRUE(s.WriteString(u"UseAnalyseExtract", u"Yes"));
        s.Close();
    }
    CRegistrySettings s;
    s.Open();
    std::filesystem::path p;
    EXPECT_TRUE(s.ReadPath(u"ImagesPath", p));
    EXPECT_EQ(p, images);
    EXPECT_TRUE(s.ReadPath(u"StoresPath", p));
    EXPECT_EQ(p, std::filesystem::path("/home/user/out"));
    EXPECT_TRUE(s.ReadPath(u"LoadPath", p));
    EXPECT_TRUE(p.empty());
    std::u16string v;
    EXPECT_TRUE(s.ReadString(u"UseBin", v));
    EXPECT_EQ(v, u"Yes");
    EXPECT_TRUE(s.ReadString(u"UseLongBin", v));
    EXPECT_EQ(v, u"No");
    EXPECT_TRUE(s.ReadString(u"UseAnalyseExtract", v));
    EXPECT_EQ(v, u"Yes");
    s.Close();
}

TEST_F(SettingsTest, AValueThatIsNotATextReadsAsMissing)
{
    {
        // Writes through plain QSettings under the same names, so the values land in the file that
        // CRegistrySettings opens.
        QSettings raw(QStringLiteral("orvo prod."), QStringLiteral("Ferrule"));
        raw.setValue(QStringLiteral("UseBin"), QStringList{QStringLiteral("Yes"), QStringLiteral("No")});
        raw.setValue(QStringLiteral("ImagesPath"), QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
    }
    CRegistrySettings s;
    s.Open();
    std::u16string v = u"x";
    std::filesystem::path p = "x";
    // A string list is not taken as text: the read fails and clears its output, the same as a
    // missing key.
    EXPECT_FALSE(s.ReadString(u"UseBin", v));
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(s.ReadPath(u"ImagesPath", p));
    EXPECT_TRUE(p.empty());
    s.Close();
}

// Open is never called here: writes and reads both fail, and no store file is created.
TEST_F(SettingsTest, NothingIsReadOrWrittenWhileClosed)
{
    CRegistrySettings s;
    std::u16string v;
    EXPECT_FALSE(s.WriteString(u"UseBin", u"Yes"));
    EXPECT_FALSE(s.ReadString(u"UseBin", v));
    EXPECT_FALSE(QFileInfo::exists(StoreFile()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Set before any CRegistrySettings exists, because KeyPath and the store file's location are
    // built from these names.
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
