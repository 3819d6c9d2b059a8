/*
 * Backs the main dialog's list with a Qt table view. Free helpers turn item data into row styles,
 * give each mode its column set, scale widths from 96 DPI and order folder rows. CBKListModel
 * keeps the column list and rows of texts plus item data. Its data() derives each row's font and
 * colour from the item data, read per mode. CBKListCtrl owns the model and exposes it through
 * IBKListCtrl. Once a parent is set, keys, clicks, wheel, menu and drops go first to
 * CListSelectionRules. Selection and cursor changes come back to those rules as row lists in
 * catalog mode.
 */
#include "BKListCtrl.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <numeric>

#include "BKRecords.h"
#include "FolderList.h"
#include "BKResStrings.h"

// ---- Pure rules ---------------------------------------------------------------

int ScaleFromDpi96(int value, int dpi)
{
    // Multiply, then divide with rounding to the nearest integer.
    const int64_t product = static_cast<int64_t>(value) * dpi;
    // Adding half of 96 with the product's sign makes the truncating division round to nearest.
    // For example, 3 at 120 DPI gives 360+48=408, and 408/96=4 (3.75 rounds up). 200 at 144 DPI
    // gives exactly 300. The 64-bit product keeps large values from overflowing int.
    const int64_t half = product >= 0 ? 48 : -48;
    return static_cast<int>((product + half) / 96);
}

BKRowStyle FolderRowStyle(intptr_t itemData)
{
    // The kind sits in bits 32 to 47 of the item data, as FolderItemData packs it.
    const uint32_t kind = FolderItemKind(itemData);
    // The ".." row and folder rows are drawn heavy in the fixed colour 0x000080. Image rows and
    // any other kind keep the default style.
    if (kind == FOLDER_KIND_UP || kind == FOLDER_KIND_DIR)
        return {true, 0x000080};
    return {};
}

BKRowStyle CatalogRowStyle(const CatalogRecord* record)
{
    BKRowStyle style;
    // A null record gives the default style: normal font, default colour.
    if (!record)
        return style;
    const uint32_t attr = record->Attr;
    // Directories and logical disks are heavy whatever colour they end up with.
    style.Heavy = (attr & (ATTR_DIR | ATTR_LOGDISK)) != 0;
    // Later tests win over earlier ones.
    static const struct {
        uint32_t Attr;
        uint32_t Rgb;
    } colours[] = {
        {ATTR_PROTECTED, 0x0000A0},
        {ATTR_HIDDEN, 0x666666},
        {ATTR_LOGDISK, 0x00A000},
        {ATTR_DELETED, 0xCCCCCC},
        {ATTR_BAD, 0xCC0000},
    };
    // Every matching attribute overwrites the colour, so the last match decides. A record both
    // hidden and deleted gets 0xCCCCCC; a bad one gets 0xCC0000 whatever else it has.
    for (const auto& c : colours)
        if (attr & c.Attr)
            style.Color = c.Rgb;
    return style;
}

namespace {

// Every name of a file system the folder list may show, the read error and
// the unknown file system included.
std::vector<std::u16string> AllOSNames()
{
    std::vector<std::u16string> names;
    // Steps through every integer from OS_READ_ERROR to OS_MSDOS inclusive, one name per value, so
    // the folder column is sized for each of them.
    for (int32_t type = OS_READ_ERROR; type <= OS_MSDOS; ++type)
        names.push_back(GetOSName(type));
    return names;
}

} // namespace

const std::vector<BKColumnDef>& ListModeColumns(int mode)
{
    // Built once on first call, so the returned references stay valid. Each entry gives title id,
    // width at 96 DPI, right alignment and fixed texts. The six catalog columns fill indexes 0 to
    // 5, leaving SPECIFIC_COLUMN (6) as the seventh, which matches MAX_COLUMNS.
    static const std::vector<BKColumnDef> catalog = {
        {716, 200, false, {}},
        {717, 70, false, {STR_TYPE_UP, STR_TYPE_DIR, STR_TYPE_LINK, STR_TYPE_LOGDISK}},
        {718, 50, true, {}},
        {719, 60, true, {}},
        {720, 80, true, {}},
        {721, 70, false, {}},
    };
    // The folder set has four columns; the third is made wide enough for every file-system name.
    static const std::vector<BKColumnDef> folder = {
        {716, 200, false, {}},
        {720, 70, false, {STR_TYPE_UP, STR_TYPE_DIR}},
        {732, 70, false, AllOSNames()},
        {733, 76, false, {}},
    };
    // Any mode other than LIST_MODE_CATALOG gets the folder set.
    return mode == LIST_MODE_CATALOG ? catalog : folder;
}

int CompareFolderItems(intptr_t a, intptr_t b, intptr_t context)
{
    const uint32_t ka = FolderItemKind(a);
    const uint32_t kb = FolderItemKind(b);
    // Kinds order by their numeric values: up (0) before dir (1) before image (4). So a folder
    // compared with an image returns -1 without looking at names.
    if (ka != kb)
        return ka < kb ? -1 : 1;
    // context is the list as IBKListCtrl (the address the caller passed).
    const auto* list = dynamic_cast<const CBKListCtrl*>(reinterpret_cast<const IBKListCtrl*>(context));
    if (!list)
        return 0;
    const std::u16string* na = list->FolderItemName(a);
    const std::u16string* nb = list->FolderItemName(b);
    if (!na || !nb)
        return 0;
    return CompareFolderKeys(ka, *na, kb, *nb);
}

// ---- The model ------------------------------------------------------------------

namespace {

// Each row stores this many texts whatever the column count, so column 6 can hold text before the
// specific column is shown.
constexpr int MAX_COLUMNS = 7;

QString ToQ(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

} // namespace

CBKListModel::CBKListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int CBKListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CBKListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

void CBKListModel::SetFonts(const QFont& normal, const QFont& heavy)
{
    m_normal = normal;
    m_heavy = heavy;
}

BKRowStyle CBKListModel::StyleOf(int row) const
{
    // A row outside the list gets the default style.
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return {};
    const intptr_t data = m_rows[static_cast<size_t>(row)].Data;
    // In catalog mode Data holds a CatalogRecord address; in folder mode it holds the packed kind
    // and index.
    if (m_mode == LIST_MODE_CATALOG)
        return CatalogRowStyle(reinterpret_cast<const CatalogRecord*>(data));
    return FolderRowStyle(data);
}

QVariant CBKListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Tooltips share the case label but get no value, so the view shows none.
        if (role == Qt::ToolTipRole)
            return {};
        // Rows hold MAX_COLUMNS texts; a column past them shows an empty string.
        return index.column() < static_cast<int>(row.Texts.size()) ? ToQ(row.Texts[static_cast<size_t>(index.column())])
                                                                   : QString();
    case Qt::TextAlignmentRole:
        if (index.column() < static_cast<int>(m_columns.size()))
            return QVariant::fromValue(m_columns[static_cast<size_t>(index.column())].Align | Qt::AlignVCenter);
        return {};
    case Qt::FontRole:
        return StyleOf(index.row()).Heavy ? m_heavy : m_normal;
    case Qt::ForegroundRole: {
        const BKRowStyle style = StyleOf(index.row());
        // With no colour set, an empty QVariant lets the view use its palette's text colour.
        if (style.Color)
            return QColor(QRgb(*style.Color));
        return {};
    }
    default:
        return {};
    }
}

QVariant CBKListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the horizontal header has titles; the vertical header is hidden by the view.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[static_cast<size_t>(section)].Title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns[static_cast<size_t>(section)].Align | Qt::AlignVCenter);
    return {};
}

void CBKListModel::ClearColumns()
{
    // The begin/end pair needs a non-empty range (first ≤ last), so an empty column list returns
    // before signalling.
    if (m_columns.empty())
        return;
    beginRemoveColumns(QModelIndex(), 0, static_cast<int>(m_columns.size()) - 1);
    m_columns.clear();
    endRemoveColumns();
}

// Only stores the width; ApplyColumns copies it into the header.
void CBKListModel::SetColumnWidth(int index, int width)
{
    if (index >= 0 && index < static_cast<int>(m_columns.size()))
        m_columns[static_cast<size_t>(index)].Width = width;
}

void CBKListModel::InsertColumn(int index, const Column& column)
{
    // Out-of-range positions append or prepend. For example, inserting at 6 when there are 4
    // columns places the column at 4.
    index = std::clamp(index, 0, static_cast<int>(m_columns.size()));
    beginInsertColumns(QModelIndex(), index, index);
    m_columns.insert(m_columns.begin() + index, column);
    endInsertColumns();
}

bool CBKListModel::RemoveColumn(int index)
{
    // Returns false and signals nothing when the column does not exist.
    if (index < 0 || index >= static_cast<int>(m_columns.size()))
        return false;
    beginRemoveColumns(QModelIndex(), index, index);
    m_columns.erase(m_columns.begin() + index);
    endRemoveColumns();
    return true;
}

int CBKListModel::InsertRow(int row, const std::u16string& text0)
{
    // Returns the position actually used. Row -1 becomes 0, and row 100 in a 3-row list becomes 3.
    row = std::clamp(row, 0, static_cast<int>(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    Row r;
    // Sizing every row to MAX_COLUMNS texts lets SetText and Text index any column below 7 without
    // resizing.
    r.Texts.resize(MAX_COLUMNS);
    r.Texts[0] = text0;
    m_rows.insert(m_rows.begin() + row, std::move(r));
    endInsertRows();
    return row;
}

void CBKListModel::SetText(int row, int col, const std::u16string& text)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || col < 0 || col >= MAX_COLUMNS)
        return;
    m_rows[static_cast<size_t>(row)].Texts[static_cast<size_t>(col)] = text;
    const QModelIndex i = index(row, col);
    // Only the display text of that cell changed, so fonts and colours are not refreshed.
    emit dataChanged(i, i, {Qt::DisplayRole});
}

std::u16string CBKListModel::Text(int row, int col) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || col < 0 || col >= MAX_COLUMNS)
        return {};
    return m_rows[static_cast<size_t>(row)].Texts[static_cast<size_t>(col)];
}

void CBKListModel::SetData(int row, intptr_t data)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    m_rows[static_cast<size_t>(row)].Data = data;
    // Item data decides the row's font and colour, so the whole row is refreshed for those roles.
    // With no columns the index range would be invalid, so nothing is emitted.
    if (!m_columns.empty())
        emit dataChanged(index(row, 0), index(row, static_cast<int>(m_columns.size()) - 1),
            {Qt::FontRole, Qt::ForegroundRole});
}

intptr_t CBKListModel::Data(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return 0;
    return m_rows[static_cast<size_t>(row)].Data;
}

void CBKListModel::Clear()
{
    // A reset rather than row removal, so attached views drop their selection and current index.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void CBKListModel::Sort(BKCompareFunc compare, intptr_t context)
{
    // Fewer than two rows or no compare function leaves the order alone and emits no layout
    // signals.
    if (!compare || m_rows.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Indexes are sorted instead of rows, so the comparator reads the Data of rows that have not
    // moved yet. Stability keeps rows that compare equal in their old order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return compare(m_rows[static_cast<size_t>(a)].Data, m_rows[static_cast<size_t>(b)].Data, context) < 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPos(m_rows.size());
    // newPos maps each old row to its new place. If the sorted order is old rows 2,0,1, then
    // newPos[2]=0, newPos[0]=1 and newPos[1]=2.
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(std::move(m_rows[static_cast<size_t>(order[i])]));
        newPos[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    m_rows = std::move(sorted);
    // Persistent indexes (the view's selection and current row) must be remapped between the two
    // layout signals. In the example above, a selection on old row 0 ends up on row 1.
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& p : persistent)
        moved.push_back(index(newPos[static_cast<size_t>(p.row())], p.column()));
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- The list control -------------------------------------------------------------

CBKListCtrl::CBKListCtrl(QWidget* parent)
    : QTableView(parent)
    , m_model(new CBKListModel(this))
{
    // The model is parented to the view and is deleted with it. Its selection model exists only
    // after this call, so the connections below have to come later.
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // With per-item vertical scrolling the scroll bar's value is a row number, which ScrollRows
    // relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideRight);
    setAcceptDrops(true);
    // Drops only, never drags. Which drops are taken is decided in dragEnterEvent and dropEvent.
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Fonts and the fixed row height are set before any rows exist.
    CreateFonts();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CBKListCtrl::OnSelectionChanged);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &CBKListCtrl::OnCurrentChanged);
}

CBKListCtrl::~CBKListCtrl() = default;

void CBKListCtrl::CreateFonts()
{
    // The list font one pixel taller, in a fixed-pitch face.
    QFont base = font();
    QFont normal = base;
    // pixelSize() is -1 when the font was given in points. QFontInfo then supplies the resolved
    // pixel size, so both branches add one pixel.
    if (base.pixelSize() > 0)
        normal.setPixelSize(base.pixelSize() + 1);
    else {
        const QFontInfo info(base);
        normal.setPixelSize(info.pixelSize() + 1);
    }
    // The families are tried in order; the style hint and fixed pitch steer the fallback if none
    // is installed.
    normal.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    normal.setStyleHint(QFont::TypeWriter);
    normal.setFixedPitch(true);
    normal.setStyleStrategy(QFont::PreferAntialias);
    normal.setWeight(QFont::Normal);
    m_normalFont = normal;
    m_heavyFont = normal;
    // The heavy font differs only in weight. Row height takes the taller of the two plus 4 pixels.
    m_heavyFont.setWeight(QFont::Black);
    m_model->SetFonts(m_normalFont, m_heavyFont);
    setFont(m_normalFont);
    const int rowHeight = std::max(QFontMetrics(m_normalFont).height(), QFontMetrics(m_heavyFont).height()) + 4;
    // Fixed, equal row heights let GetCountPerPage divide the viewport by a single default size.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
}

void CBKListCtrl::InsertColumnAt(int index, const BKColumnDef& def)
{
    CBKListModel::Column c;
    // Only the low 16 bits of the title id select the string.
    c.Title = ToQ(LoadResString(def.TitleId & 0xFFFF));
    // For example, a 200-pixel width at 144 DPI becomes 300.
    c.Width = ScaleFromDpi96(def.Width96, logicalDpiX());
    c.Align = def.RightAligned ? Qt::AlignRight : Qt::AlignLeft;
    m_model->InsertColumn(index, c);
    // As wide as given, or wider where the fonts need room to show the title
    // and the column's fixed texts whole.
    int width = std::max(c.Width, horizontalHeader()->sectionSizeHint(index));
    for (const std::u16string& text : def.Texts)
        width = std::max(width, CellWidth(text));
    m_model->SetColumnWidth(index, width);
    // Pushes the stored width of every column, not just the new one, into the header.
    ApplyColumns();
}

int CBKListCtrl::CellWidth(const std::u16string& text) const
{
    QStyleOptionViewItem option;
    // Filled from the view's own style state so the measured size matches how cells are drawn. The
    // text is measured in both fonts and the wider result wins.
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = ToQ(text);
    int width = 0;
    for (const QFont* font : {&m_normalFont, &m_heavyFont}) {
        option.font = *font;
        option.fontMetrics = QFontMetrics(*font);
        width = std::max(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
    }
    // The grid line takes a pixel of the cell.
    return width + (showGrid() ? 1 : 0);
}

void CBKListCtrl::ApplyColumns()
{
    const auto& cols = m_model->Columns();
    // Model widths flow one way into the header. A width the user drags is seen only through
    // ColumnWidth, which reads the header.
    for (size_t i = 0; i < cols.size(); ++i)
        horizontalHeader()->resizeSection(static_cast<int>(i), cols[i].Width);
}

void CBKListCtrl::SetListMode(int mode)
{
    // Rows go before the mode changes, so no row's Data is ever read under the other mode's
    // meaning.
    m_model->Clear();
    m_model->ClearColumns();
    m_nMode = mode;
    m_model->SetMode(mode);
    for (const BKColumnDef& c : ListModeColumns(mode))
        InsertColumnAt(static_cast<int>(m_model->Columns().size()), c);
}

void CBKListCtrl::SetSpecificColumn(uint32_t titleId)
{
    // A non-zero id replaces any existing specific column with one bearing the new title. Zero
    // removes it, and the flag records whether one is present.
    if (titleId != 0) {
        if (m_hasSpecificColumn)
            m_model->RemoveColumn(SPECIFIC_COLUMN);
        InsertColumnAt(SPECIFIC_COLUMN, {titleId, SPECIFIC_COLUMN_WIDTH96, false, {}});
        m_hasSpecificColumn = true;
        return;
    }
    if (!m_hasSpecificColumn)
        return;
    m_model->RemoveColumn(SPECIFIC_COLUMN);
    m_hasSpecificColumn = false;
}

int CBKListCtrl::ColumnCount() const
{
    return static_cast<int>(m_model->Columns().size());
}

std::u16string CBKListCtrl::ColumnTitle(int col) const
{
    if (col < 0 || col >= ColumnCount())
        return {};
    return m_model->Columns()[static_cast<size_t>(col)].Title.toStdU16String();
}

int CBKListCtrl::ColumnWidth(int col) const
{
    // Reads the header, so a width the user set by dragging is reported.
    return horizontalHeader()->sectionSize(col);
}

std::u16string CBKListCtrl::GetItemText(int row, int col) const
{
    return m_model->Text(row, col);
}

const std::u16string* CBKListCtrl::FolderItemName(intptr_t data) const
{
    // The map is mutable so this const lookup can cache. Element pointers in an unordered_map stay
    // valid until erased, here until the map is cleared.
    if (auto it = m_sortNames.find(data); it != m_sortNames.end())
        return &it->second;
    // On a miss, scans the rows linearly. When rows share item data, the first row's name is
    // cached and returned.
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->Data(r) == data) {
            return &m_sortNames.emplace(data, m_model->Text(r, 0)).first->second;
        }
    return nullptr;
}

void CBKListCtrl::SetListParent(IBKListParent* parent)
{
    m_parent = parent;
    // The rules keep references to this list and the parent. A new parent builds new rules; a null
    // parent drops them, and input falls back to the table's own handling.
    m_rules = parent ? std::make_unique<CListSelectionRules>(*this, *parent) : nullptr;
}

void CBKListCtrl::OpenListItem(int row)
{
    if (m_rules)
        m_rules->OpenListItem(row);
}

void CBKListCtrl::OpenFolderItem(int row)
{
    if (m_rules)
        m_rules->OpenFolderItem(row);
}

bool CBKListCtrl::OnKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    return m_rules && m_rules->OnKeyDown(key, modifiers);
}

int CBKListCtrl::GetCountPerPage() const
{
    // The guard stops a division by zero. A partial row is not counted, so a 230-pixel viewport
    // with 20-pixel rows gives 11.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, viewport()->height() / rowHeight);
}

// ---- IBKListCtrl ------------------------------------------------------------------

int CBKListCtrl::InsertItem(int row, const std::u16string& text)
{
    // The name cache is cleared whenever rows, first-column texts or item data change, so
    // FolderItemName cannot return a name from before the change.
    m_sortNames.clear();
    return m_model->InsertRow(row, text);
}

void CBKListCtrl::SetItemText(int row, int col, const std::u16string& text)
{
    // Only the first column holds the name used for sorting.
    if (col == 0)
        m_sortNames.clear();
    m_model->SetText(row, col, text);
}

void CBKListCtrl::SetItemData(int row, intptr_t data)
{
    m_sortNames.clear();
    m_model->SetData(row, data);
}

intptr_t CBKListCtrl::GetItemData(int row) const
{
    return m_model->Data(row);
}

int CBKListCtrl::GetItemCount() const
{
    return m_model->rowCount();
}

void CBKListCtrl::DeleteAllItems()
{
    m_sortNames.clear();
    m_model->Clear();
}

void CBKListCtrl::SortItems(BKCompareFunc compare, intptr_t context)
{
    // The folder comparison reaches the names through this map while the
    // rows move.
    m_sortNames.clear();
    // Pre-filling makes each comparison a map lookup instead of a row scan. Only folder mode does
    // this, since only the folder comparison needs names; for duplicate data the first row's name
    // is kept.
    if (m_nMode == LIST_MODE_FOLDER)
        for (int r = 0; r < m_model->rowCount(); ++r)
            m_sortNames.emplace(m_model->Data(r), m_model->Text(r, 0));
    m_model->Sort(compare, context);
    m_sortNames.clear();
}

int CBKListCtrl::GetSelectedCount() const
{
    // Rows are always selected whole here, so each selected row counts once.
    return static_cast<int>(selectionModel()->selectedRows().size());
}

int CBKListCtrl::GetNextSelectedItem(int after) const
{
    const int count = GetItemCount();
    // An after of -1 starts at row 0, and -1 is returned when no later row is selected.
    for (int r = std::max(0, after + 1); r < count; ++r)
        if (selectionModel()->isRowSelected(r, QModelIndex()))
            return r;
    return -1;
}

int CBKListCtrl::GetFocusedItem() const
{
    const QModelIndex cur = selectionModel()->currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

void CBKListCtrl::SetItemState(int row, uint32_t state, uint32_t mask)
{
    if (row < 0 || row >= GetItemCount())
        return;
    const QModelIndex idx = m_model->index(row, 0);
    if (mask & BK_LVIS_FOCUSED) {
        // NoUpdate moves only the cursor and leaves the selection as it was. Focus is cleared only
        // when this row holds it.
        if (state & BK_LVIS_FOCUSED)
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        else if (GetFocusedItem() == row)
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (mask & BK_LVIS_SELECTED) {
        // The Rows flag extends the change across all columns of the row.
        const auto flags = ((state & BK_LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
            | QItemSelectionModel::Rows;
        selectionModel()->select(idx, flags);
    }
}

uint32_t CBKListCtrl::GetItemState(int row, uint32_t mask) const
{
    if (row < 0 || row >= GetItemCount())
        return 0;
    uint32_t state = 0;
    // Both states are computed, then masked. A focused, unselected row asked for BK_LVIS_SELECTED
    // gives 0.
    if (GetFocusedItem() == row)
        state |= BK_LVIS_FOCUSED;
    if (selectionModel()->isRowSelected(row, QModelIndex()))
        state |= BK_LVIS_SELECTED;
    return state & mask;
}

void CBKListCtrl::SetHotItem(int /*row*/)
{
    // Qt tracks the row under the mouse itself.
}

int CBKListCtrl::GetTopIndex() const
{
    // The first row shown whole: at the end of the list the row at the top
    // edge may show only a few of its pixels.
    const int row = rowAt(0);
    // An empty list, or no row at the top edge, gives 0.
    if (row < 0)
        return 0;
    // If row 10 starts 5 pixels above the viewport, 11 is returned, unless row 10 is the last row.
    if (rowViewportPosition(row) < 0 && row + 1 < GetItemCount())
        return row + 1;
    return row;
}

bool CBKListCtrl::EnsureVisible(int row)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    // Scrolls only as far as needed to bring the row in.
    scrollTo(m_model->index(row, 0), QAbstractItemView::EnsureVisible);
    return true;
}

void CBKListCtrl::ScrollRows(int rows)
{
    QScrollBar* bar = verticalScrollBar();
    // The value counts rows (see the constructor), so rows=3 moves three rows. setValue clamps to
    // the bar's range.
    bar->setValue(bar->value() + rows);
}

void CBKListCtrl::SetFocus()
{
    setFocus(Qt::OtherFocusReason);
}

// ---- Events -----------------------------------------------------------------------

void CBKListCtrl::keyPressEvent(QKeyEvent* event)
{
    // The rules see the key first; a key they handle never reaches the table.
    if (OnKeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    // Snapshots taken before the table acts, so KeepSelectionWithCursor can tell what the key
    // changed.
    const int cursor = GetFocusedItem();
    const QModelIndexList selected = selectionModel()->selectedRows();
    QTableView::keyPressEvent(event);
    KeepSelectionWithCursor(cursor, selected);
}

QModelIndex CBKListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End go to the first and the last row of the list; in a table
    // they would stay in the row and go to its first or last column.
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

void CBKListCtrl::KeepSelectionWithCursor(int cursorBefore, const QModelIndexList& selectedBefore)
{
    // The table moves the cursor alone on some keys (with Ctrl, for one) and
    // leaves the selection behind, perhaps out of view. The commands act on
    // the selected rows: a cursor that a key moved without the selection
    // takes it along, as a plain move does.
    const int cursor = GetFocusedItem();
    // Nothing to do if there is no cursor or it did not move.
    if (cursor < 0 || cursor == cursorBefore)
        return;
    // If the key changed the selection itself (Shift extending it, for one), that selection is
    // left as it is.
    if (selectionModel()->selectedRows() == selectedBefore)
        selectionModel()->select(m_model->index(cursor, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EnsureVisible(cursor);
}

void CBKListCtrl::mousePressEvent(QMouseEvent* event)
{
    // A middle press the rules handle never reaches the table, so the selection stays as it was.
    if (event->button() == Qt::MiddleButton && m_rules && m_rules->OnMiddleButtonDown()) {
        event->accept();
        return;
    }
    // The table handles the press first, so selection and cursor are already updated when
    // OnItemClick runs.
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && m_rules) {
        const QModelIndex idx = indexAt(event->position().toPoint());
        if (idx.isValid())
            m_rules->OnItemClick(idx.row(), event->modifiers());
    }
}

void CBKListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    const QModelIndex idx = indexAt(event->position().toPoint());
    // A double click on empty space is reported as -1. The table's own double-click handling is
    // skipped for the left button.
    if (m_rules)
        m_rules->OnDoubleClick(idx.isValid() ? idx.row() : -1);
    event->accept();
}

void CBKListCtrl::wheelEvent(QWheelEvent* event)
{
    // angleDelta is in eighths of a degree, usually 120 per notch; only its vertical part is
    // passed on.
    if (m_rules && m_rules->OnWheel(event->angleDelta().y())) {
        event->accept();
        return;
    }
    QTableView::wheelEvent(event);
}

void CBKListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_rules) {
        QTableView::contextMenuEvent(event);
        return;
    }
    // indexAt expects viewport coordinates, so the global position is mapped into the viewport.
    const QModelIndex idx = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    const std::vector<ListMenuItem> items = m_rules->ContextMenu(idx.isValid() ? idx.row() : -1);
    // Accepted even when the menu is empty, so the event does not travel on to the parent widget.
    event->accept();
    if (items.empty())
        return;
    QMenu menu(this);
    for (const ListMenuItem& item : items) {
        QAction* action = menu.addAction(QString::fromStdU16String(item.Text));
        action->setEnabled(item.Enabled);
        // The command id rides in the action's data and is read back with toUInt.
        action->setData(item.CommandId);
    }
    // exec blocks until the menu closes. It returns null when the menu is dismissed, and then no
    // command is emitted.
    if (QAction* chosen = menu.exec(event->globalPos()))
        emit CommandChosen(chosen->data().toUInt());
}

void CBKListCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; everything else shows as refused.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CBKListCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CBKListCtrl::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toUtf8().toStdString());
    // The drop is accepted even with no local paths, but the rules hear of it only when at least
    // one path remains.
    event->acceptProposedAction();
    if (m_rules && !paths.empty())
        m_rules->OnFilesDropped(paths);
}

void CBKListCtrl::ReportStateChanges(std::vector<int> rows)
{
    // State changes are reported only in catalog mode with rules set.
    if (!m_rules || m_nMode != LIST_MODE_CATALOG || rows.empty())
        return;
    // Ascending order, the cursor row last, so that it decides.
    std::sort(rows.begin(), rows.end());
    // For example, rows {5,2,5,7} with the cursor on 5 become {2,5,7}, then {2,7,5}.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const int cursor = GetFocusedItem();
    auto it = std::find(rows.begin(), rows.end(), cursor);
    if (it != rows.end()) {
        rows.erase(it);
        rows.push_back(cursor);
    }
    for (int r : rows)
        if (r >= 0 && r < GetItemCount())
            m_rules->OnItemStateChanged(r);
}

void CBKListCtrl::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    std::vector<int> rows;
    // A selection range lists every column of each row; taking only column 0 keeps one entry per
    // row. Duplicates across both lists are merged in ReportStateChanges.
    for (const QModelIndex& i : selected.indexes())
        if (i.column() == 0)
            rows.push_back(i.row());
    for (const QModelIndex& i : deselected.indexes())
        if (i.column() == 0)
            rows.push_back(i.row());
    ReportStateChanges(std::move(rows));
}

void CBKListCtrl::OnCurrentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    std::vector<int> rows;
    // Both the row that lost the cursor and the one that gained it changed their focused state.
    if (previous.isValid())
        rows.push_back(previous.row());
    if (current.isValid())
        rows.push_back(current.row());
    ReportStateChanges(std::move(rows));
}
