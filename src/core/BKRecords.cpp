/*
 * Holds the display texts and lookups behind the record and error types: error texts indexed by
 * code, names of the file-system types, attribute letters and texts for the type column. Each
 * lookup checks its index against the enum's range, so a code outside the range gives an empty
 * optional or a fallback name rather than a read past a table.
 */
#include "BKRecords.h"

namespace {

// Indexed directly by IMAGE_ERROR_NUMBER, so the order must follow the enum; a shorter list would
// leave null pointers at the end of the array.
constexpr std::array<const char16_t*, IMAGE_ERROR_COUNT> kImageErrorTexts = {
    u"Успешно.",
    u"Недостаточно памяти.",
    u"Невозможно открыть файл образа.",
    u"Невозможно создать файл образа.",
    u"Файл образа не открыт.",
    u"Файл образа защищён от записи.",
    u"Ошибка позиционирования в файле образа.",
    u"Ошибка чтения файла образа.",
    u"Ошибка записи в файл образа.",
    u"Невозможно создать директорию.",
    u"Файл не найден.",
    u"Ошибки в формате файловой системы.",
    u"Файл с таким именем уже существует.",
    u"Директория с таким именем уже существует.",
    u"Директории с таким именем не существует.",
    u"Каталог заполнен.",
    u"Диск заполнен.",
    u"Диск сильно фрагментирован, нужно провести сквизирование.",
    u"Директория не пуста.",
    u"Нарушена структура каталога.",
    u"Это не директория.",
    u"Это не файл.",
    u"Файловая система не поддерживает директории.",
    u"Файл защищён от удаления.",
    u"Обнаружено дублирование номеров директорий.",
    u"Закончились номера для директорий.",
    u"Такое имя файла недопустимо в этой файловой системе.",
};

// The ADDOP_IMAGE_ERROR entry is an empty text, so AddOpErrorText returns an empty string for it,
// not nullopt.
constexpr std::array<const char16_t*, ADDOP_COUNT> kAddOpErrorTexts = {
    u"Успешно.",
    u"Файл образа не открыт.",
    u"Недостаточно места на диске.",
    u"Операция отменена пользователем.",
    u"",
};

// Display names of OS_ANDOS (1) to OS_MSDOS (13).
constexpr std::array<const char16_t*, 13> kOSNames = {
    u"ANDOS", u"MKDOS", u"AODOS", u"NORD", u"MicroDOS", u"CSIDOS3", u"RT-11",
    u"HCDOS", u"DXDOS", u"OPTOK", u"Holografy OS", u"Dale OS", u"MS-DOS",
};

struct AttrLetter {
    uint32_t bit;
    char16_t letter;
};
// The order of the table is the order of the output: ATTR_DIR | ATTR_READONLY gives "DR".
// ATTR_VOLUME has no letter here and never shows.
constexpr std::array<AttrLetter, 11> kAttrLetters = {{
    {ATTR_DELETED, u'x'}, {ATTR_BAD, u'B'}, {ATTR_TEMPORARY, u'T'}, {ATTR_DIR, u'D'},
    {ATTR_LOGDISK, u'd'}, {ATTR_LINK, u'L'}, {ATTR_ARCHIVE, u'A'}, {ATTR_SYSTEM, u'S'},
    {ATTR_HIDDEN, u'H'}, {ATTR_PROTECTED, u'P'}, {ATTR_READONLY, u'R'},
}};

} // namespace

const char16_t* const STR_TYPE_UP = u"<Вверх>";
const char16_t* const STR_TYPE_DIR = u"<Папка>";
const char16_t* const STR_TYPE_LINK = u"<Ссылка>";
const char16_t* const STR_TYPE_LOGDISK = u"LOG";

const std::array<const char16_t*, 3> RecordSuffixes = {u"ь", u"и", u"ей"};
const std::array<const char16_t*, 3> BlockSuffixes = {u"", u"а", u"ов"};
const std::array<const char16_t*, 4> ImageExtensions = {u".bin", u".dsk", u".img", u".bkd"};

std::u16string GetOSName(int32_t osType)
{
    if (osType == OS_READ_ERROR)
        return u"Ошибка чтения";
    // kOSNames starts at OS_ANDOS, hence the shift: OS_RT11 (7) reads index 6, "RT-11".
    if (osType >= OS_ANDOS && osType <= OS_MSDOS)
        return kOSNames[osType - OS_ANDOS];
    return u"Неизвестно";
}

std::optional<std::u16string> ImageErrorText(int32_t code)
{
    if (code < 0 || code >= IMAGE_ERROR_COUNT)
        return std::nullopt;
    return kImageErrorTexts[code];
}

std::optional<std::u16string> AddOpErrorText(int32_t code)
{
    if (code < 0 || code >= ADDOP_COUNT)
        return std::nullopt;
    return kAddOpErrorTexts[code];
}

std::u16string AttrLetters(uint32_t attr)
{
    std::u16string s;
    for (const auto& a : kAttrLetters)
        if (attr & a.bit)
            s += a.letter;
    return s;
}

std::u16string KindText(uint32_t attr, uint32_t kind)
{
    if (attr & ATTR_DIR) {
        switch (kind) {
        case KIND_UP: return STR_TYPE_UP;
        case KIND_DIR: return STR_TYPE_DIR;
        case KIND_LINK: return STR_TYPE_LINK;
        default: return u"???";
        }
    }
    switch (kind) {
    case KIND_LOGDISK: return STR_TYPE_LOGDISK;
    case KIND_FILE: return u"";
    default: return u"???";
    }
}
