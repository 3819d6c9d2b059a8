// The file-and-folder picker: a folder tree and the content list of the
// current folder on the host file system, with a read-only line above them
// naming the current folder. At OK it collects the paths of the items
// selected in the list, in list order, files and folders alike.
#pragma once

#include <QDialog>
#include <QString>

#include <filesystem>
#include <vector>

class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

class CFFPickerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CFFPickerDlg(QWidget* parent = nullptr);
    ~CFFPickerDlg() override;

    // The folder shown first; without one (or when it is gone) the nearest
    // existing folder above it, else the user's home folder.
    void SetInitialFolder(const std::filesystem::path& folder);

    // After OK: the host paths of the items selected in the list, in list
    // order. Empty before OK.
    const std::vector<std::filesystem::path>& GetSelectedPaths() const { return SelectedPaths; }

    // The text of the folder line: the current folder.
    QString GetFolderText() const { return FolderText; }

    // Shows a folder in the list and selects it in the tree.
    void ShowFolder(const QString& folder);
    // The folder the list shows.
    QString CurrentFolder() const { return ListFolder; }

    // Whether hidden files and folders (names with a dot in front) are
    // listed; off at first, Ctrl+H switches it.
    void SetShowHidden(bool show);
    bool IsShowingHidden() const { return ShowHidden; }

    // The folder line's text for a folder: its path; without one its
    // display name; without either "????".
    static QString FolderCaption(const QString& path, const QString& displayName);

    QTreeView* FolderTree() const { return Tree; }
    QTreeView* FolderList() const { return List; }
    QFileSystemModel* ListModel() const { return ListFs; }
    QLineEdit* FolderEdit() const { return Edit; }
    QPushButton* OkButton() const { return OkBtn; }

    void accept() override;

signals:
    // The list shows another folder.
    void currentFolderChanged(const QString& folder);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lays the controls out as the template does, the dialog, the list and
    // the folder line extraWidth pixels wider and the buttons moved along.
    void PlaceControls(int extraWidth);
    // After the list's columns were made as wide as their texts: the name
    // column cut to its share, the dialog widened to show all of them.
    void OnListColumnsFitted();
    void OnChangeFolder();
    void OnTreeCurrentChanged(const QModelIndex& current);
    void OnListDoubleClicked(const QModelIndex& index);
    void SelectInTree(const QString& folder);
    static QString ExistingFolderFor(const QString& folder);

    std::vector<std::filesystem::path> SelectedPaths;
    QTreeView* Tree = nullptr;
    QTreeView* List = nullptr;
    QFileSystemModel* TreeFs = nullptr;
    QFileSystemModel* ListFs = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QString FolderText;
    QString ListFolder;
    bool FolderShown = false;
    bool Started = false;
    bool Syncing = false;
    bool ShowHidden = false;
    int NameColumnMax = 0;   // pixels
    int ExtraWidth = 0;      // pixels beyond the template's width
};
