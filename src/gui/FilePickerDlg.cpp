/*
 * A file-and-folder picker dialog built on two read-only file system models: a tree of the host's
 * folders rooted at the file system root, and a sorted list of the current folder's content.
 * ShowFolder is the single path for every folder change. It resolves the request to an existing
 * folder, re-roots the list, selects that folder in the tree and refreshes the folder line. Tree
 * selection, list double clicks and Backspace all feed into it. The first folder is shown once, at
 * the first showEvent, from the text SetInitialFolder stored. accept gathers the selected
 * top-level rows as host paths.
 */
#include "FilePickerDlg.h"
#include "DialogUnits.h"
#include "QtRussian.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

const char16_t* const PickerCaption = u"Выберите файлы и папки";
const char16_t* const OkText = u"ОК";
const char16_t* const CancelText = u"Отмена";
const char16_t* const NoFolderName = u"????";

// The template of the dialog and its controls, in dialog units.
constexpr DluRect DialogRect{0, 0, 385, 253};
constexpr DluRect OkRect{269, 232, 50, 14};
constexpr DluRect CancelRect{328, 232, 50, 14};
constexpr DluRect ListRect{150, 24, 228, 194};
constexpr DluRect TreeRect{7, 24, 141, 194};
constexpr DluRect EditRect{7, 7, 371, 14};

// The list's filter: every entry except "." and "..", with Hidden added only when hidden items are
// to be shown.
QDir::Filters ListFilter(bool hidden)
{
    const QDir::Filters base = QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot;
    return hidden ? base | QDir::Hidden : base;
}

// The tree's filter: folders only, so files never appear in the tree.
QDir::Filters TreeFilter(bool hidden)
{
    const QDir::Filters base = QDir::AllDirs | QDir::NoDotAndDotDot;
    return hidden ? base | QDir::Hidden : base;
}

// Encodes the Qt path with the local file name encoding, the reverse of the decodeName in
// SetInitialFolder, so the bytes match the host path.
std::filesystem::path HostPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

CFFPickerDlg::CFFPickerDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(PickerCaption));
    const QFontMetrics fm(font());

    OkBtn = new QPushButton(QString::fromUtf16(OkText), this);
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &CFFPickerDlg::accept);

    CancelBtn = new QPushButton(QString::fromUtf16(CancelText), this);
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &CFFPickerDlg::reject);

    // The folder's content: files and folders but "." and "..", in report
    // view. Devices, pipes and sockets are left out: they are nothing to add.
    ListFs = new CRussianFileSystemModel(this);
    // Hidden items start off; SetShowHidden changes both models' filters later.
    ListFs->setFilter(ListFilter(false));
    ListFs->setReadOnly(true);
    List = new QTreeView(this);
    List->setObjectName(QStringLiteral("list1018"));
    List->setModel(ListFs);
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setExpandsOnDoubleClick(false);
    List->setUniformRowHeights(true);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setDragEnabled(false);
    List->setSortingEnabled(true);
    List->sortByColumn(0, Qt::AscendingOrder);
    // A name takes no more than half of the list's first width, so that a
    // long one keeps the other columns in view.
    NameColumnMax = DluToPixels(fm, ListRect).width() / 2;
    List->header()->resizeSection(0, NameColumnMax);
    // Once the list's columns are fitted, OnListColumnsFitted caps the name column and may widen
    // the dialog.
    FitColumnsWhenRead(*List, *ListFs, [this] { OnListColumnsFitted(); });
    // The dialog filters the list's key events so Backspace reaches eventFilter before the view
    // handles it.
    List->installEventFilter(this);
    connect(List, &QTreeView::doubleClicked, this, &CFFPickerDlg::OnListDoubleClicked);

    // The host's folders.
    TreeFs = new CRussianFileSystemModel(this);
    TreeFs->setFilter(TreeFilter(false));
    TreeFs->setReadOnly(true);
    // Rooting the tree model at the file system root lets SelectInTree reach any folder.
    TreeFs->setRootPath(QDir::rootPath());
    Tree = new QTreeView(this);
    Tree->setObjectName(QStringLiteral("tree1019"));
    Tree->setModel(TreeFs);
    // Only the name column stays visible; size, type and date are hidden in the tree.
    for (int col = 1; col < TreeFs->columnCount(); ++col)
        Tree->hideColumn(col);
    Tree->setHeaderHidden(true);
    Tree->setDragEnabled(false);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    Tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    Tree->header()->setStretchLastSection(false);
    // The tree fills in the background: once a folder on the way to the
    // current one is read, the current one is brought into view again.
    // The view lays the new rows out later, so the scroll waits for that.
    connect(TreeFs, &QFileSystemModel::directoryLoaded, this, [this](const QString&) {
        QTimer::singleShot(0, this, [this] {
            if (Tree->currentIndex().isValid())
                Tree->scrollTo(Tree->currentIndex());
        });
    });
    // Every change of the tree's current item opens that folder, except those made by SelectInTree
    // while Syncing is set.
    connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { OnTreeCurrentChanged(current); });

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("edit1020"));
    // Read-only: only OnChangeFolder and showEvent set its text.
    Edit->setReadOnly(true);

    // Ctrl+H shows or hides the hidden files and folders (names with a dot
    // in front), as file choosers of the desktop do.
    auto* toggleHidden = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(toggleHidden, &QShortcut::activated, this, [this] { SetShowHidden(!ShowHidden); });

    setTabOrder(OkBtn, CancelBtn);
    setTabOrder(CancelBtn, List);
    setTabOrder(List, Tree);
    setTabOrder(Tree, Edit);
    // The first layout uses the template width; OnListColumnsFitted can widen it later.
    PlaceControls(0);
}

CFFPickerDlg::~CFFPickerDlg() = default;

void CFFPickerDlg::PlaceControls(int extraWidth)
{
    // Stored so a later widening adds to the current extra width rather than replacing it.
    ExtraWidth = extraWidth;
    const QFontMetrics fm(font());
    // Controls that grow keep their left edge and extend right. With extraWidth 40, the list and
    // folder line become 40 pixels wider, and the buttons are shifted 40 pixels right.
    const auto wider = [&](const DluRect& r) { return DluToPixels(fm, r).adjusted(0, 0, extraWidth, 0); };
    const auto moved = [&](const DluRect& r) { return DluToPixels(fm, r).translated(extraWidth, 0); };
    OkBtn->setGeometry(moved(OkRect));
    CancelBtn->setGeometry(moved(CancelRect));
    List->setGeometry(wider(ListRect));
    Tree->setGeometry(DluToPixels(fm, TreeRect));
    Edit->setGeometry(wider(EditRect));
    // Fixed size, so only PlaceControls changes the dialog's size.
    setFixedSize(wider(DialogRect).size());
}

void CFFPickerDlg::OnListColumnsFitted()
{
    QHeaderView* header = List->header();
    if (header->sectionSize(0) > NameColumnMax)
        header->resizeSection(0, NameColumnMax);
    // The dialog grows (never shrinks) until the columns show side by side,
    // as far as the screen allows; where it cannot grow enough, the name
    // gives up the room the others need, down to the width of its title.
    const int width = WidthForColumns(*this, *List);
    // Example: dialog 700 wide and columns needing 760 give PlaceControls(ExtraWidth + 60).
    if (width > this->width())
        PlaceControls(ExtraWidth + width - this->width());
    // The amount by which all columns together overrun the visible list. Example: 500 columns in a
    // 460 viewport gives 40, so the name shrinks by 40, but never below its size hint.
    const int over = header->length() - List->viewport()->width();
    if (over > 0)
        header->resizeSection(0, std::max(header->sectionSize(0) - over, header->sectionSizeHint(0)));
}

void CFFPickerDlg::SetShowHidden(bool show)
{
    // Both filters change together so the tree and the list agree on hidden folders.
    ShowHidden = show;
    ListFs->setFilter(ListFilter(show));
    TreeFs->setFilter(TreeFilter(show));
}

void CFFPickerDlg::SetInitialFolder(const std::filesystem::path& folder)
{
    // Only stored here; the folder is shown at the first showEvent.
    FolderText = QFile::decodeName(QByteArray::fromStdString(folder.string()));
}

QString CFFPickerDlg::FolderCaption(const QString& path, const QString& displayName)
{
    if (!path.isEmpty())
        return path;
    if (!displayName.isEmpty())
        return displayName;
    return QString::fromUtf16(NoFolderName);
}

// Walks up from the requested folder to the nearest existing directory. Example: for /a/b/c with
// only /a existing, it tries c, then b, and returns /a. An empty request, or reaching the root
// without an existing directory (parent equals self), gives the home folder.
QString CFFPickerDlg::ExistingFolderFor(const QString& folder)
{
    if (folder.isEmpty())
        return QDir::homePath();
    QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!(info.exists() && info.isDir())) {
        const QString up = info.absolutePath();
        if (up == info.absoluteFilePath())
            return QDir::homePath();
        info = QFileInfo(up);
    }
    return info.absoluteFilePath();
}

void CFFPickerDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Started keeps a later re-show from resetting the folder and selection.
    if (Started)
        return;
    Started = true;
    Edit->setText(FolderText);
    SelectedPaths.clear();
    // FolderShown is still false here, so this first OnChangeFolder keeps FolderText as given
    // instead of replacing it with the resolved folder.
    ShowFolder(FolderText);
    List->setFocus();
}

void CFFPickerDlg::ShowFolder(const QString& folder)
{
    const QString shown = ExistingFolderFor(folder);
    // Re-roots only on a real change or before the list has any root. Clearing the selection and
    // current index drops rows of the old folder.
    if (shown != ListFolder || !List->rootIndex().isValid()) {
        ListFolder = shown;
        List->clearSelection();
        List->setRootIndex(ListFs->setRootPath(shown));
        List->setCurrentIndex(QModelIndex());
    }
    // Runs on every call, even when the list was not re-rooted, so the tree and folder line
    // follow.
    SelectInTree(shown);
    OnChangeFolder();
}

void CFFPickerDlg::SelectInTree(const QString& folder)
{
    const QModelIndex index = TreeFs->index(folder);
    // An invalid index from the tree model, or a folder that is already current, leaves the tree
    // untouched.
    if (!index.isValid() || Tree->currentIndex() == index)
        return;
    // Set around setCurrentIndex so the currentChanged signal does not call ShowFolder again.
    Syncing = true;
    // Expands every ancestor so the row is reachable before it is scrolled to.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        Tree->expand(up);
    Tree->setCurrentIndex(index);
    Tree->scrollTo(index);
    Syncing = false;
}

void CFFPickerDlg::OnTreeCurrentChanged(const QModelIndex& current)
{
    if (Syncing || !current.isValid())
        return;
    ShowFolder(TreeFs->filePath(current));
}

void CFFPickerDlg::OnListDoubleClicked(const QModelIndex& index)
{
    // Double-clicking a file does nothing; only folders are opened.
    if (index.isValid() && ListFs->isDir(index))
        ShowFolder(ListFs->filePath(index));
}

bool CFFPickerDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Backspace in the list goes up to the parent folder.
    if (watched == List && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
        const QDir dir(ListFolder);
        QDir up = dir;
        // cdUp fails at the root, which leaves the list as it is; the key is consumed in both
        // cases.
        if (up.cdUp())
            ShowFolder(up.absolutePath());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CFFPickerDlg::OnChangeFolder()
{
    const QModelIndex root = List->rootIndex();
    // Native separators for display; the signal below still carries ListFolder as stored.
    const QString path = root.isValid() ? QDir::toNativeSeparators(ListFs->filePath(root)) : QString();
    const QString name = root.isValid() ? ListFs->fileName(root) : QString();
    Edit->setText(FolderCaption(path, name));
    // From the second folder change on, the folder line becomes the dialog's folder text.
    if (FolderShown)
        FolderText = Edit->text();
    else
        FolderShown = true;
    emit currentFolderChanged(ListFolder);
}

void CFFPickerDlg::accept()
{
    QModelIndexList rows = List->selectionModel()->selectedRows(0);
    // selectedRows gives one index per row in selection order; sorting by row number puts the
    // paths in the model's row order.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        // Only direct children of the shown folder count; other selected indexes are skipped.
        if (row.parent() != List->rootIndex())
            continue;
        const QString path = ListFs->filePath(row);
        if (!path.isEmpty())
            SelectedPaths.push_back(HostPath(path));
    }
    // The folder line's text at OK becomes GetFolderText's result.
    FolderText = Edit->text();
    QDialog::accept();
}
