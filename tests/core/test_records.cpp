/*
 * Checks the shared record helpers by calling each one directly with chosen codes and comparing
 * what it returns. The helpers covered are the attribute letter string, the two-step type text,
 * operating-system names, error texts, copying and clearing a catalog record, and the fixed suffix
 * and extension tables. Codes outside the named ones are included, so the fallback text or empty
 * result is pinned down as well.
 */
#include "BKRecords.h"

#include <gtest/gtest.h>

TEST(Records, AttributeLettersKeepTheirFixedOrder)
{
    EXPECT_EQ(AttrLetters(0), u"");
    EXPECT_EQ(AttrLetters(ATTR_DELETED | ATTR_PROTECTED), u"xP");
    // With every bit of 0xFFF set, eleven letters appear in one fixed order.
    EXPECT_EQ(AttrLetters(0xFFF), u"xBTDdLASHPR");
    // ATTR_VOLUME on its own adds no letter.
    EXPECT_EQ(AttrLetters(ATTR_VOLUME), u"");
    EXPECT_EQ(AttrLetters(ATTR_LOGDISK | ATTR_LINK), u"dL");
}

TEST(Records, TypeTextIsChosenInTwoSteps)
{
    struct Case { uint32_t attr, kind; const char16_t* text; };
    const Case cases[] = {
        {ATTR_DIR, KIND_UP, u"<Вверх>"},   {ATTR_DIR, KIND_DIR, u"<Папка>"},
        {ATTR_DIR, KIND_LINK, u"<Ссылка>"}, {ATTR_DIR, KIND_LOGDISK, u"???"},
        {ATTR_DIR, KIND_FILE, u"???"},      {0, KIND_LOGDISK, u"LOG"},
        {0, KIND_FILE, u""},                {0, KIND_UP, u"???"},
        {0, KIND_DIR, u"???"},              {0, KIND_LINK, u"???"},
        {ATTR_LOGDISK, 99, u"???"},
    };
    // The attribute and kind are printed with a failure so the cases can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(KindText(c.attr, c.kind), c.text) << c.attr << "/" << c.kind;
}

TEST(Records, OSNames)
{
    EXPECT_EQ(GetOSName(OS_READ_ERROR), u"Ошибка чтения");
    // Zero, 14 and -2 all give the same unknown name, so only the listed codes are named.
    EXPECT_EQ(GetOSName(0), u"Неизвестно");
    EXPECT_EQ(GetOSName(14), u"Неизвестно");
    EXPECT_EQ(GetOSName(-2), u"Неизвестно");
    EXPECT_EQ(GetOSName(OS_ANDOS), u"ANDOS");
    EXPECT_EQ(GetOSName(OS_DXDOS), u"DXDOS");
    EXPECT_EQ(GetOSName(OS_HOLOGRAPHY), u"Holografy OS");
    EXPECT_EQ(GetOSName(OS_MSDOS), u"MS-DOS");
}

TEST(Records, ErrorTextsExistOnlyForValidCodes)
{
    EXPECT_EQ(ImageErrorText(IMAGE_ERROR_OK), u"Успешно.");
    EXPECT_EQ(ImageErrorText(IMAGE_ERROR_FRAGMENTED),
              u"Диск сильно фрагментирован, нужно провести сквизирование.");
    EXPECT_EQ(ImageErrorText(IMAGE_ERROR_NO_DIR_NUMBERS), u"Закончились номера для директорий.");
    EXPECT_EQ(ImageErrorText(IMAGE_ERROR_BAD_NAME), u"Такое имя файла недопустимо в этой файловой системе.");
    // BAD_NAME is pinned to 26, the highest code with a text. The codes 27 and -1 return no value
    // at all rather than a default text.
    EXPECT_EQ(IMAGE_ERROR_BAD_NAME, 26);
    EXPECT_FALSE(ImageErrorText(27).has_value());
    EXPECT_FALSE(ImageErrorText(-1).has_value());
    EXPECT_EQ(AddOpErrorText(ADDOP_NO_SPACE), u"Недостаточно места на диске.");
    // ADDOP_IMAGE_ERROR has an empty text, which is still a value, unlike the codes 5 and -1.
    EXPECT_EQ(AddOpErrorText(ADDOP_IMAGE_ERROR), u"");
    EXPECT_FALSE(AddOpErrorText(5).has_value());
    EXPECT_FALSE(AddOpErrorText(-1).has_value());
}

TEST(Records, CopyKeepsSelectionAndAllRawBytes)
{
    CatalogRecord r;
    r.Name = u"ИГРА.BIN";
    r.Selected = true;
    r.RawSize = 24;
    // Raw is filled to its last byte even though RawSize says 24, so the copy is shown to carry
    // all 64 bytes.
    for (size_t i = 0; i < r.Raw.size(); ++i)
        r.Raw[i] = uint8_t(i + 1);
    CatalogRecord copy = r;
    EXPECT_TRUE(copy.Selected);
    EXPECT_EQ(copy.Raw, r.Raw);
    EXPECT_EQ(copy.Raw[63], 64);
    // Clear resets the name, the selection and every raw byte.
    copy.Clear();
    EXPECT_TRUE(copy.Name.empty());
    EXPECT_FALSE(copy.Selected);
    EXPECT_EQ(copy.Raw, (std::array<uint8_t, 64>{}));
}

TEST(Records, FixedTables)
{
    EXPECT_EQ(std::u16string(RecordSuffixes[0]), u"ь");
    EXPECT_EQ(std::u16string(RecordSuffixes[2]), u"ей");
    EXPECT_EQ(std::u16string(BlockSuffixes[0]), u"");
    EXPECT_EQ(std::u16string(BlockSuffixes[2]), u"ов");
    EXPECT_EQ(std::u16string(ImageExtensions[0]), u".bin");
    EXPECT_EQ(std::u16string(ImageExtensions[3]), u".bkd");
}
