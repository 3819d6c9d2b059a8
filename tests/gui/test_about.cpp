// The about box: the version line from the build, and the help page that
// loads from the program's resources and follows its prescribed sections.
#include "AboutDlg.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

// ParseVersion accepts one to four dot-separated decimal parts, each at most 65535, and pads
// missing parts with zero, so "7" gives 7.0.0.0. The bad list covers an empty string, empty parts,
// a fifth part, 65536 as the first value out of range, and letters or dashes; each of these must
// give nullopt.
TEST(AboutVersion, ParsesUpToFourParts)
{
    using V = CAboutDlg::Version;
    EXPECT_EQ(CAboutDlg::ParseVersion("1.2.3.4"), (V{1, 2, 3, 4}));
    EXPECT_EQ(CAboutDlg::ParseVersion("1.0.0"), (V{1, 0, 0, 0}));
    EXPECT_EQ(CAboutDlg::ParseVersion("7"), (V{7, 0, 0, 0}));
    EXPECT_EQ(CAboutDlg::ParseVersion("65535.0.0.1"), (V{65535, 0, 0, 1}));
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.x", "v1", "1.2-rc"})
        EXPECT_EQ(CAboutDlg::ParseVersion(bad), std::nullopt) << bad;
}

TEST(AboutVersion, LineWithVersionAndArchitecture)
{
    EXPECT_EQ(CAboutDlg::VersionLine(CAboutDlg::Version{1, 2, 3, 4}, QStringLiteral("x64")),
              QStringLiteral("Ferrule v1.2.3.4 x64"));
    EXPECT_EQ(CAboutDlg::VersionLine(CAboutDlg::Version{1, 0, 0, 0}, QStringLiteral("arm64")),
              QStringLiteral("Ferrule v1.0.0.0 arm64"));
    // Without a version the line falls back to the short name alone, and the architecture is
    // dropped.
    EXPECT_EQ(CAboutDlg::VersionLine(std::nullopt, QStringLiteral("x64")), QStringLiteral("FRUL"));
}

TEST(AboutVersion, TheBuildGivesAVersionAndItsArchitecture)
{
    // If the build's version does not parse, the test stops here and the architecture is never
    // checked.
    ASSERT_TRUE(CAboutDlg::BuildVersion().has_value()) << "the build defines the program's version";
#if defined(__x86_64__)
    EXPECT_EQ(CAboutDlg::BuildArchitecture(), QStringLiteral("x64"));
#else
    EXPECT_NE(CAboutDlg::BuildArchitecture(), QStringLiteral("x64"));
#endif
}

// Each TEST_F gets a fresh dialog, built before the test body and destroyed after it.
class AboutBox : public ::testing::Test {
protected:
    CAboutDlg dlg;
};

TEST_F(AboutBox, NameLineShowsTheBuildVersion)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("О проекте FRUL"));
    const QString line = dlg.NameLabel()->text();
    EXPECT_EQ(line, CAboutDlg::VersionLine(CAboutDlg::BuildVersion(), CAboutDlg::BuildArchitecture()));
    EXPECT_TRUE(line.startsWith(QStringLiteral("Ferrule v") + QString::fromLatin1(FERRULE_VERSION)))
        << line.toStdString();
}

TEST_F(AboutBox, HelpPageLoadsFromTheResources)
{
    QTextDocument* doc = dlg.HelpView()->document();
    EXPECT_EQ(dlg.HelpView()->source(), QUrl(QString::fromLatin1(CAboutDlg::HelpUrl)));
    EXPECT_EQ(dlg.HelpView()->documentTitle(), QStringLiteral("About"));
    const QString text = doc->toPlainText();
    // A length over 2000 characters rules out an empty or placeholder page that still has the
    // right title.
    EXPECT_GT(text.size(), 2000);
    EXPECT_TRUE(text.contains(QStringLiteral("БК-0010"))) << "the page is decoded as UTF-8";
}

TEST_F(AboutBox, HelpPageFollowsItsSectionsInOrder)
{
    const QString text = dlg.HelpView()->document()->toPlainText();
    const char16_t* sections[] = {
        u"просмотрщик образов дискет БК", u"Возможности", u"Распознаваемые форматы", u"Работа с программой",
        u"Открытие образа", u"Перемещение по каталогу", u"Извлечение", u"Просмотр", u"Добавление",
        u"Переименование", u"Удаление", u"Атрибуты",
    };
    // Each heading is searched from where the previous one was found, so the headings must appear
    // in the listed order. A missing heading fails the check but leaves the position unchanged, so
    // the later headings are still checked.
    qsizetype at = 0;
    for (const char16_t* s : sections) {
        const qsizetype found = text.indexOf(QString::fromUtf16(s), at);
        EXPECT_GE(found, 0) << QString::fromUtf16(s).toStdString();
        if (found >= 0)
            at = found;
    }
}

TEST_F(AboutBox, HelpPageDescribesThisPlatform)
{
    const QString text = dlg.HelpView()->document()->toPlainText();
    for (const char* present : {"/dev/fd0", "/dev/fd1", "xdg-open", "FERRULE_TEXT_VIEWER", "Ctrl+PageUp",
                                "Ctrl+PageDown", "extractlog.txt", "177777"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(present))) << present;
    // These words must not appear anywhere in the page.
    for (const char* absent : {"Notepad", "notepad", "fdrawcmd", "Блокнот", "Windows"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(absent))) << absent;
}

// The text of the page from one heading to the next one.
QString Section(const QString& text, const char16_t* heading, const char16_t* next)
{
    // The next heading is searched from the first one onward, so any earlier mention of it is
    // skipped. If either heading is missing the result is empty, which the caller asserts against.
    // simplified() folds line breaks and runs of spaces, so phrases that wrap on the page still
    // match.
    const qsizetype from = text.indexOf(QString::fromUtf16(heading));
    const qsizetype to = text.indexOf(QString::fromUtf16(next), from);
    return from < 0 || to < 0 ? QString() : text.mid(from, to - from).simplified();
}

TEST_F(AboutBox, HelpPageSaysWhichFileSystemsAskBeforeAProtectedFileIsDeleted)
{
    const QString text = dlg.HelpView()->document()->toPlainText();
    const QString deletion = Section(text, u"Удаление", u"Окно программы");
    ASSERT_FALSE(deletion.isEmpty());
    // The file systems whose handlers refuse a protected file until asked,
    // and those whose handlers delete it at once.
    const QString asking = deletion.section(QStringLiteral("всё равно"), 1).section(QLatin1Char('.'), 0, 0);
    for (const char* fs : {"NORD", "AODOS", "HCDOS", "RT-11", "CSIDOS3", "ANDOS", "DX-DOS"})
        EXPECT_TRUE(asking.contains(QString::fromLatin1(fs))) << fs << " in: " << asking.toStdString();
    for (const char* fs : {"MKDOS", "OPTOK", "MicroDOS"})
        EXPECT_FALSE(asking.contains(QString::fromLatin1(fs))) << fs;
    EXPECT_TRUE(deletion.contains(QStringLiteral("В MKDOS и OPTOK защищённый файл удаляется сразу, без вопроса.")));
    // The question before overwriting a protected file follows the same rule.
    EXPECT_TRUE(Section(text, u"Добавление", u"Переименование").contains(QStringLiteral("(см. «Удаление»)")));
}

TEST_F(AboutBox, HelpPageSaysWhereHomeAndEndGoAndWhatTheCommandsActOn)
{
    // The whole text is simplified, so the phrases below match even where the page breaks them
    // across lines.
    const QString text = dlg.HelpView()->document()->toPlainText().simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Home и End (с Ctrl и без него) — на первую и на последнюю строку")));
    EXPECT_FALSE(text.contains(QStringLiteral("в начало и в конец")));
    EXPECT_TRUE(text.contains(QStringLiteral("Команды работают с выделенными строками")));
    EXPECT_TRUE(text.contains(QStringLiteral("Home, End, PageUp и PageDown оставляют выделенной только строку под курсором")));
}

TEST_F(AboutBox, AttributeSectionExplainsEveryLetterInTheListsOrder)
{
    const QString text = dlg.HelpView()->document()->toPlainText();
    // lastIndexOf takes the last "Атрибуты", the section itself, rather than the earlier heading
    // in the list of contents.
    const QStringList lines = text.mid(text.lastIndexOf(QStringLiteral("Атрибуты"))).split(QLatin1Char('\n'));
    qsizetype at = 0;
    // QStringList::indexOf matches whole lines. Each letter must therefore stand on a line of its
    // own, after the previous letter's line, and be followed by a non-blank line that explains it.
    // ASSERT stops at the first letter that is missing.
    for (const char* letter : {"x", "B", "T", "D", "d", "L", "A", "S", "H", "P", "R"}) {
        const qsizetype row = lines.indexOf(QString::fromLatin1(letter), at);
        ASSERT_GE(row, 0) << letter;
        // This keeps lines[row + 1] from reading past the end of the list.
        ASSERT_LT(row + 1, lines.size());
        EXPECT_FALSE(lines[row + 1].trimmed().isEmpty()) << letter;
        at = row + 1;
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("логический диск")));
    EXPECT_TRUE(lines.contains(QStringLiteral("ссылка на папку")));
}

TEST_F(AboutBox, OkEnterAndEscapeCloseTheBox)
{
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Escape};
    for (Qt::Key key : keys) {
        CAboutDlg box;
        // exec() runs its own event loop. A zero-delay timer fires inside that loop, so the key
        // reaches the dialog while it is open. The key goes to the focused widget, or to the box
        // itself if nothing has focus.
        QTimer::singleShot(0, [&box, key] {
            QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
            QTest::keyClick(target, key);
        });
        box.exec();
        // Return and Escape must each make exec() return with the box hidden.
        EXPECT_FALSE(box.isVisible()) << key;
    }
    CAboutDlg box;
    QTimer::singleShot(0, [&box] { box.OkButton()->click(); });
    // Clicking OK must end exec() with Accepted rather than Rejected.
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}

// Saves the box and the whole help page as PNG files next to the test
// executable, for a human to look at.
TEST_F(AboutBox, SavesAScreenshot)
{
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QString file = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("about-box.png"));
    ASSERT_TRUE(dlg.grab().save(file)) << file.toStdString();
    std::printf("screenshot: %s\n", qPrintable(file));

    // The whole page at the box's width, for reading it through.
    QTextBrowser page;
    page.setPalette(dlg.HelpView()->palette());
    page.setSource(QUrl(QString::fromLatin1(CAboutDlg::HelpUrl)));
    // The page first gets the help view's width. Its document then wraps at that viewport width,
    // and the height is set to the laid-out document's height plus the frame on both sides and a
    // few pixels, so the whole page shows without scrolling.
    page.resize(dlg.HelpView()->width(), 400);
    page.document()->setTextWidth(page.viewport()->width());
    page.resize(page.width(), int(page.document()->size().height()) + 2 * page.frameWidth() + 4);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QString pageFile = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("help-page.png"));
    ASSERT_TRUE(page.grab().save(pageFile)) << pageFile.toStdString();
    std::printf("screenshot: %s\n", qPrintable(pageFile));
}

int main(int argc, char** argv)
{
    // QApplication must exist before any dialog is built. It also takes Qt's own options out of
    // argc and argv before Google Test reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
