// Rename and change-address dialogs: the values they show and hand back,
// the octal reading, the digits-only edit and the refusal of addresses
// beyond the BK's 16-bit space.
#include "ChangeAddrDlg.h"
#include "RenameDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Presses a key in the dialog that is modal at the moment, once the event
// loop of exec() runs.
void PressInModalSoon(Qt::Key key)
{
    // A zero-delay single shot runs only once control reaches an event loop, so it must be queued
    // just before the call that enters exec(); the lambda then finds the dialog already modal.
    QTimer::singleShot(0, [key] {
        QWidget* modal = QApplication::activeModalWidget();
        // An ASSERT inside a lambda returns only from the lambda, so with no modal widget the
        // failure is recorded and no key is sent.
        ASSERT_NE(modal, nullptr);
        // The key goes to the focused child, such as the line edit, so it passes through the same
        // handling as a user's press; the dialog gets it only when nothing inside has focus.
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, key);
    });
}

} // namespace

// --- the octal text of the address ---------------------------------------

struct FormatCase {
    uint32_t addr;
    const char* text;
};

// Values pad with leading zeros to six octal digits, and a value needing more is shown whole:
// 01234567 gives seven digits, not six.
TEST(ChangeAddrFormat, SixOctalDigitsAtLeast)
{
    const FormatCase cases[] = {
        {512, "001000"},
        {0, "000000"},
        {0177777, "177777"},
        {01234567, "1234567"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CChangeAddrDlg::FormatAddr(c.addr).toStdString(), c.text) << c.addr;
}

struct ParseCase {
    const char16_t* text;
    uint32_t value;
};

// The expectations follow strtol in base 8, saturating at the 32-bit int limits: "0189" reads 0
// and 1 and stops at the 8, giving 1. "20000000000" is 2^31, one past INT32_MAX, so it clamps to
// 0x7FFFFFFF, while "-20000000000" is exactly INT32_MIN. A negative result comes back as its
// unsigned pattern, so "-1" gives 0xFFFFFFFF.
TEST(ChangeAddrParse, ReadsLikeStrtolBase8)
{
    const ParseCase cases[] = {
        {u"1000", 512},
        {u"0189", 1},           // reading stops at the 8
        {u"", 0},
        {u"abc", 0},
        {u"  \t17", 15},        // leading white space
        {u"+10", 8},
        {u"-1", 0xFFFFFFFFu},   // the unsigned pattern of -1
        {u"-", 0},
        {u"177777", 0xFFFF},
        {u"200000", 0x10000},
        {u"17777777777", 0x7FFFFFFFu},        // INT32_MAX exactly
        {u"20000000000", 0x7FFFFFFFu},        // saturates at INT32_MAX
        {u"7777777777777777777777", 0x7FFFFFFFu},
        {u"-20000000000", 0x80000000u},       // INT32_MIN exactly
        {u"-777777777777", 0x80000000u},      // saturates at INT32_MIN
    };
    for (const auto& c : cases)
        EXPECT_EQ(CChangeAddrDlg::ParseOctalAddr(c.text), c.value)
            << QString::fromUtf16(c.text).toStdString();
}

// --- the change-address dialog -------------------------------------------

class ChangeAddrDialog : public ::testing::Test {
protected:
    // Each text passed to the refusal handler is kept in order, so a test can count refusals and
    // compare the message without any message box appearing.
    std::vector<QString> refusals;

    void Record(CChangeAddrDlg& dlg)
    {
        // Replaces the dialog's refusal reporting with the recorder; it must be set before any key
        // that can trigger the range check.
        dlg.SetRefusalHandler([this](QWidget*, const QString& text) { refusals.push_back(text); });
    }
};

TEST_F(ChangeAddrDialog, ShowsTheAddressInOctalWithFocusInTheEdit)
{
    CChangeAddrDlg dlg(512);
    Record(dlg);
    dlg.show();
    // Waiting until the window is exposed lets the focus given at show time settle before
    // focusWidget is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.AddrEdit()->text(), QStringLiteral("001000"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Изменить адрес загрузки"));
    EXPECT_EQ(dlg.focusWidget(), dlg.AddrEdit());
}

TEST_F(ChangeAddrDialog, EnterAtOnceAcceptsTheUnchangedAddress)
{
    CChangeAddrDlg dlg(01234);
    Record(dlg);
    dlg.show();
    // Return in the edit presses the default button; nothing is edited first, so the constructor's
    // value must come back as it was.
    QTest::keyClick(dlg.AddrEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetAddr(), 01234u);
    EXPECT_TRUE(refusals.empty());
}

TEST_F(ChangeAddrDialog, EditedAddressComesBackOnOk)
{
    CChangeAddrDlg dlg(0);
    Record(dlg);
    dlg.show();
    dlg.AddrEdit()->clear();
    // keyClicks sends one key event per character, so the text passes through the edit's input
    // filtering, which setText would bypass.
    QTest::keyClicks(dlg.AddrEdit(), QStringLiteral("1000"));
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetAddr(), 512u);
}

TEST_F(ChangeAddrDialog, TypedNonDigitsAreRejectedButPasteIsNot)
{
    CChangeAddrDlg dlg(0);
    Record(dlg);
    dlg.show();
    dlg.AddrEdit()->clear();
    // Of "1a-2 x9" only the digits 1, 2 and 9 survive typing; the letters, the minus sign and the
    // space are each dropped.
    QTest::keyClicks(dlg.AddrEdit(), QStringLiteral("1a-2 x9"));
    EXPECT_EQ(dlg.AddrEdit()->text(), QStringLiteral("129"));

    dlg.AddrEdit()->clear();
    // A paste is not filtered the same way, so "-1" reaches the edit whole; only the range check
    // on accept can turn such text away.
    QApplication::clipboard()->setText(QStringLiteral("-1"));
    QTest::keyClick(dlg.AddrEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dlg.AddrEdit()->text(), QStringLiteral("-1"));
}

TEST_F(ChangeAddrDialog, AddressAboveSixteenBitsIsRefusedAndNotAccepted)
{
    // Each text reads above 0177777: "200000" is 0x10000, "-1" becomes 0xFFFFFFFF through the
    // strtol-like reading, and "7777777" has seven octal digits.
    const char16_t* tooLarge[] = {u"200000", u"-1", u"7777777"};
    for (const char16_t* text : tooLarge) {
        // The fixture member lives across loop passes, so it is emptied to count the refusals of
        // this text alone.
        refusals.clear();
        CChangeAddrDlg dlg(01000);
        Record(dlg);
        dlg.show();
        // setText puts the text in without key filtering, which is the only way "-1" can reach the
        // edit here.
        dlg.AddrEdit()->setText(QString::fromUtf16(text));
        QTest::keyClick(dlg.AddrEdit(), Qt::Key_Return);
        ASSERT_EQ(refusals.size(), 1u) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(refusals[0], CChangeAddrDlg::RefusalText());
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open for a correction";
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        // GetAddr still gives the constructor's 01000, so a refused entry leaves the stored
        // address as it was.
        EXPECT_EQ(dlg.GetAddr(), 01000u) << "the refused text is not taken";

        // The largest BK address is still accepted.
        dlg.AddrEdit()->setText(QStringLiteral("177777"));
        // The same dialog accepts 177777, the largest 16-bit value, without a second refusal.
        QTest::keyClick(dlg.AddrEdit(), Qt::Key_Return);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.GetAddr(), 0177777u);
        EXPECT_EQ(refusals.size(), 1u);
    }
}

TEST_F(ChangeAddrDialog, RefusalTextNamesTheLimit)
{
    EXPECT_TRUE(CChangeAddrDlg::RefusalText().contains(QStringLiteral("177777")));
}

TEST_F(ChangeAddrDialog, CancelAfterEditingGivesNothing)
{
    // The queued Escape is handled inside the modal loop of Ask, which then gives nullopt for the
    // rejected dialog.
    PressInModalSoon(Qt::Key_Escape);
    EXPECT_EQ(CChangeAddrDlg::Ask(nullptr, 0100), std::nullopt);
}

TEST_F(ChangeAddrDialog, AskReturnsTheAddressOnOk)
{
    PressInModalSoon(Qt::Key_Return);
    // On acceptance, Ask gives the unchanged start value wrapped in an optional.
    EXPECT_EQ(CChangeAddrDlg::Ask(nullptr, 0100), std::optional<uint32_t>(0100));
}

// --- the rename dialog ---------------------------------------------------

TEST(RenameDialog, ShowsTheNameWithFocusInTheEdit)
{
    // A Cyrillic name checks that the UTF-16 text reaches the line edit unchanged.
    CRenameDlg dlg(u"ИГРА.BIN");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.NameEdit()->text(), QStringLiteral("ИГРА.BIN"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Переименование"));
    EXPECT_EQ(dlg.focusWidget(), dlg.NameEdit());
}

TEST(RenameDialog, EnterAtOnceAcceptsTheUnchangedName)
{
    CRenameDlg dlg(u"GAME");
    dlg.show();
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetName(), u"GAME");
}

TEST(RenameDialog, EditedNameComesBackOnOk)
{
    CRenameDlg dlg(u"GAME");
    dlg.show();
    dlg.NameEdit()->setText(QStringLiteral("Новая игра 2"));
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetName(), u"Новая игра 2");
}

TEST(RenameDialog, CancelKeepsTheOldNameAndAskGivesNothing)
{
    CRenameDlg dlg(u"GAME");
    dlg.show();
    dlg.NameEdit()->setText(QStringLiteral("OTHER"));
    // GetName still gives the constructor's name after Cancel, so the edit's text is taken only
    // when the dialog is accepted.
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.GetName(), u"GAME");

    PressInModalSoon(Qt::Key_Escape);
    // Ask builds a dialog of its own, so this half does not depend on the dialog above.
    EXPECT_EQ(CRenameDlg::Ask(nullptr, u"GAME"), std::nullopt);
}

TEST(RenameDialog, NoLengthLimit)
{
    // 40000 characters exceed the 32767 that QLineEdit allows by default, so the name survives
    // only if the dialog lifts that limit; the Z typed at End must then be appended, not refused.
    const std::u16string longName(40000, u'Ж'); // beyond the line edit's own limit
    CRenameDlg dlg(longName);
    dlg.show();
    QTest::keyClick(dlg.NameEdit(), Qt::Key_End);
    QTest::keyClicks(dlg.NameEdit(), QStringLiteral("Z"));
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.GetName(), longName + u"Z");
}

int main(int argc, char** argv)
{
    // The QApplication is created before InitGoogleTest, which lets Qt take its own arguments out
    // of argv first, and it must exist before any widget is built.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
