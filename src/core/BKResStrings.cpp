/*
 * Holds the program's user-visible texts in a compile-time table sorted by id, and looks them up
 * by binary search. The table's order is checked at compile time, and that check is what makes the
 * lower_bound search in FindResString valid. LoadResString and HasResString both go through
 * FindResString: the first copies the text out, the second only tests whether the id is present.
 */
#include "BKResStrings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct ResString {
    uint32_t Id;
    std::u16string_view Text;
};

// The string table, ordered by id. Entries whose text has two parts hold
// the status prompt and the tooltip separated by a line break.
constexpr ResString RES_STRINGS[] = {
    {101, u"&О проекте FRUL..."},
    {120, u"Ferrule"},
    {121, u"\"\""},
    {700, u"FRUL уполномочен сообщить"},
    {701, u"Недостаточно памяти!"},
    {702, u"%dкб"},
    {703, u"Системный"},
    {716, u"Имя"},
    {717, u"Тип"},
    {718, u"Блк."},
    {719, u"Адрес"},
    {720, u"Размер"},
    {721, u"Атрибуты"},
    {722, u"Дата создания"},
    {723, u"Тип БК;стр0:стр1"},
    {724, u"Дата создания"},
    {725, u"Образ диска БК (.img; .bkd; .dsk)|*.img;*.bkd;*.dsk|Все файлы (*.*)|*.*||"},
    {726, u"Какая-то ошибка при чтении файла образа, либо он повреждён, либо недоступен по чтению, "
          u"из-за блокирования другой программой."},
    {727, u"Неопознанная файловая система образа."},
    {728, u"Файл образа не загружен."},
    {729, u"Выберите папку для сохранения..."},
    {730, u"Свободно в каталоге: %d запис%s из %d. Свободно: %d блок%s / %d байт%s из %d / %d"},
    {731, u"Свободно в каталоге: %d запис%s из %d. Свободно: %d кластер%s / %d байт%s из %d / %d"},
    {732, u"Тип ОС"},
    {733, u"Системный"},
    {734, u"Файл \"%s\" уже существует. Перезаписать?"},
    {735, u"Файл \"%s\" защищён. Всё равно перезаписать?"},
    {739, u"Адрес запуска"},
    {32771, u"Режим: цветной / чёрно-белый\nРежим: цветной / чёрно-белый"},
    {32772, u"ЧБ режим: 256 / BLOCK_SIZE точек в строке\nЧБ режим: 256 / BLOCK_SIZE точек в строке"},
    {32773, u"Палитра\nПалитра"},
    {32774, u"Масштаб\nМасштаб"},
};

// Requires each id to be strictly greater than the one before it. A pair out of order, or a
// duplicate id, fails the static_assert below and stops the build, so the search can never land on
// the wrong entry at run time.
constexpr bool IdsAscending()
{
    for (size_t i = 1; i < std::size(RES_STRINGS); ++i)
        if (RES_STRINGS[i - 1].Id >= RES_STRINGS[i].Id)
            return false;
    return true;
}
static_assert(IdsAscending(), "the string table must be ordered by id, without duplicates");

// lower_bound finds the first entry whose id is not below id, and the equality check turns a near
// miss into null. For example, 704 lands on the 716 entry, which does not match, so the result is
// null.
const ResString* FindResString(uint32_t id)
{
    const auto* end = std::end(RES_STRINGS);
    const auto* it = std::lower_bound(std::begin(RES_STRINGS), end, id,
                                      [](const ResString& s, uint32_t v) { return s.Id < v; });
    return it != end && it->Id == id ? it : nullptr;
}

} // namespace

// Copies the view into an owned string, so the caller never points into the table.
std::u16string LoadResString(uint32_t id)
{
    const ResString* s = FindResString(id);
    return s ? std::u16string(s->Text) : std::u16string();
}

bool HasResString(uint32_t id) { return FindResString(id) != nullptr; }
