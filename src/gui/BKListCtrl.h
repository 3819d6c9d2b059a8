// The main dialog's one list: the folder list of disk images (folder mode) or
// the catalog of the open image (catalog mode). A report view over a model of
// our own, with the column sets of both modes, the file-system specific
// column, two fonts and per-row colours. The image facade fills it through
// IBKListCtrl; its keys, clicks and selection follow CListSelectionRules,
// which reports to the parent (the main dialog) through IBKListParent.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QTableView>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "IBKListCtrl.h"
#include "ListSelectionRules.h"

struct CatalogRecord;

// ---- Pure rules (no widget) ------------------------------------------------

// List modes.
constexpr int LIST_MODE_FOLDER = 0;
constexpr int LIST_MODE_CATALOG = 1;

// Row kinds of the folder list.
constexpr uint32_t FOLDER_KIND_UP = 0;
constexpr uint32_t FOLDER_KIND_DIR = 1;
constexpr uint32_t FOLDER_KIND_IMAGE = 4;

// Item data of a folder-list row: the row kind above the row's index at the
// time the list was filled. The index has 32 bits of its own, so no folder is
// large enough for an index to spill into the kind.
constexpr intptr_t FolderItemData(uint32_t kind, uint32_t index)
{
    return static_cast<intptr_t>((static_cast<uint64_t>(kind & 0xFFFF) << 32) | index);
}
constexpr uint32_t FolderItemKind(intptr_t data)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(data) >> 32) & 0xFFFF);
}
constexpr uint32_t FolderItemIndex(intptr_t data)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(data) & 0xFFFFFFFFu);
}

// A size given for 96 DPI at dpi, rounded to the nearest integer.
int ScaleFromDpi96(int value, int dpi);

// How a row is drawn: heavy font or not, and a text colour (0xRRGGBB) or the
// list's default colour.
struct BKRowStyle {
    bool Heavy = false;
    std::optional<uint32_t> Color;
    bool operator==(const BKRowStyle&) const = default;
};
BKRowStyle FolderRowStyle(intptr_t itemData);
BKRowStyle CatalogRowStyle(const CatalogRecord* record);

// One column of a mode: title string id, width at 96 DPI, right alignment,
// and the fixed texts its rows may show, which the column is wide enough for.
struct BKColumnDef {
    uint32_t TitleId;
    int Width96;
    bool RightAligned;
    std::vector<std::u16string> Texts;
};
const std::vector<BKColumnDef>& ListModeColumns(int mode);
constexpr int SPECIFIC_COLUMN = 6;
constexpr int SPECIFIC_COLUMN_WIDTH96 = 108;

// ---- The model ---------------------------------------------------------------

class CBKListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString Title;
        int Width = 0;
        Qt::Alignment Align = Qt::AlignLeft;
    };
    struct Row {
        std::vector<std::u16string> Texts;
        intptr_t Data = 0;
    };

    explicit CBKListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetMode(int mode) { m_mode = mode; }
    int Mode() const { return m_mode; }
    void SetFonts(const QFont& normal, const QFont& heavy);

    // Columns.
    void ClearColumns();
    void InsertColumn(int index, const Column& column);
    void SetColumnWidth(int index, int width);
    bool RemoveColumn(int index);
    const std::vector<Column>& Columns() const { return m_columns; }

    // Rows.
    int InsertRow(int row, const std::u16string& text0);
    void SetText(int row, int col, const std::u16string& text);
    std::u16string Text(int row, int col) const;
    void SetData(int row, intptr_t data);
    intptr_t Data(int row) const;
    void Clear();
    // Stable sort by the compare function; persistent indexes follow the rows.
    void Sort(BKCompareFunc compare, intptr_t context);

    BKRowStyle StyleOf(int row) const;

private:
    int m_mode = LIST_MODE_FOLDER;
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    QFont m_normal;
    QFont m_heavy;
};

// ---- The list control -------------------------------------------------------

class CBKListCtrl : public QTableView, public IBKListCtrl, public IListRulesView {
    Q_OBJECT
public:
    explicit CBKListCtrl(QWidget* parent = nullptr);
    ~CBKListCtrl() override;

    // The dialog that receives the list's requests; the list's input rules
    // work from then on.
    void SetListParent(IBKListParent* parent);
    CListSelectionRules* Rules() const { return m_rules.get(); }

    // Switches the mode: removes every row and column and inserts the
    // columns of the mode. The specific column's flag is left as it was.
    void SetListMode(int mode);
    int GetListMode() const override { return m_nMode; }
    bool HasSpecificColumn() const { return m_hasSpecificColumn; }

    // Sends the open request for a row of the current mode to the parent.
    void OpenListItem(int row);
    void OpenFolderItem(int row);
    // The key handler; the main dialog calls it for every Enter pressed in it.
    // Returns true when the key was handled.
    bool OnKeyDown(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Rows that fit into the visible area, at least 1.
    int GetCountPerPage() const override;
    int ColumnCount() const;
    std::u16string ColumnTitle(int col) const;
    // Width of a column in logical pixels.
    int ColumnWidth(int col) const;
    std::u16string GetItemText(int row, int col) const override;
    const QFont& NormalFont() const { return m_normalFont; }
    const QFont& HeavyFont() const { return m_heavyFont; }
    CBKListModel* ListModel() const { return m_model; }

    // Name of the folder-list row that carries this item data (during and
    // outside a sort), or null.
    const std::u16string* FolderItemName(intptr_t data) const;

    // ---- IBKListCtrl -------------------------------------------------------
    int InsertItem(int row, const std::u16string& text) override;
    void SetItemText(int row, int col, const std::u16string& text) override;
    void SetItemData(int row, intptr_t data) override;
    intptr_t GetItemData(int row) const override;
    int GetItemCount() const override;
    void DeleteAllItems() override;
    void SortItems(BKCompareFunc compare, intptr_t context) override;
    int GetSelectedCount() const override;
    int GetNextSelectedItem(int after) const override;
    int GetFocusedItem() const override;
    void SetItemState(int row, uint32_t state, uint32_t mask) override;
    uint32_t GetItemState(int row, uint32_t mask) const override;
    void SetHotItem(int row) override;
    int GetTopIndex() const override;
    bool EnsureVisible(int row) override;
    void ScrollRows(int rows) override;
    void SetFocus() override;
    void SetSpecificColumn(uint32_t titleId) override;

signals:
    // A command of the context menu was chosen (its menu command id).
    void CommandChosen(uint32_t commandId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateFonts();
    void ApplyColumns();
    void InsertColumnAt(int index, const BKColumnDef& def);
    // Width of a cell that shows the text whole, in either row font.
    int CellWidth(const std::u16string& text) const;
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void ReportStateChanges(std::vector<int> rows);
    // After the table's own handling of a key: the selection follows a
    // cursor that moved, and the cursor row is in view.
    void KeepSelectionWithCursor(int cursorBefore, const QModelIndexList& selectedBefore);

    CBKListModel* m_model = nullptr;
    IBKListParent* m_parent = nullptr;
    std::unique_ptr<CListSelectionRules> m_rules;
    QFont m_heavyFont;
    QFont m_normalFont;
    bool m_hasSpecificColumn = false;
    int m_nMode = LIST_MODE_FOLDER;
    // Names of the folder rows by item data, kept while a folder list is sorted.
    mutable std::unordered_map<intptr_t, std::u16string> m_sortNames;
};

// Folder-list comparison: by kind (".." first, then folders, then images),
// then by name, ordinally by UTF-16 code units. context is the address of
// the list as IBKListCtrl (a CBKListCtrl, which finds the rows' names).
int CompareFolderItems(intptr_t a, intptr_t b, intptr_t context);
