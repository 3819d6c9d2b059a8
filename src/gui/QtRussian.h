// Qt's own texts in Russian, like the rest of the program: the standard file
// dialogs, the edit menus of the text fields, and the column titles, file
// types, sizes and dates of the file lists.
#pragma once

#include <QFileIconProvider>
#include <QFileSystemModel>

#include <functional>

class QCoreApplication;
class QDateTime;
class QFileDialog;
class QTreeView;

// Installs Qt's Russian translation (qtbase_ru of Qt's translations folder)
// and makes Russian the default locale, in which the file lists describe the
// types of files. False when the translation is not installed: Qt's own texts
// then stay English.
bool InstallQtRussian(QCoreApplication& app);

// File types as the file lists show them: "Папка" for a folder, the file
// type's description in the default locale for a file.
class CRussianFileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override;
};

// The file types of every file list of the program. The file models ask for
// them from threads of their own as long as they live, so the object lives as
// long as the application object.
CRussianFileTypes* RussianFileTypes();

// A file's size and time of change as the file lists show them, in Russian
// whatever the system's locale: "28 байтов", "1 байт", "800,00 кБ";
// "16.12.2026 03:24".
QString RussianFileSize(qint64 bytes);
QString RussianFileTime(const QDateTime& time);

// A model of the host's files with Russian column titles, file types, sizes
// and dates.
class CRussianFileSystemModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit CRussianFileSystemModel(QObject* parent = nullptr);
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// Each time model has read the folder that view shows, every column of view
// is made as wide as its texts; then fitted, when given, is called.
void FitColumnsWhenRead(QTreeView& view, const QFileSystemModel& model, std::function<void()> fitted = {});

// The width at which dialog shows the columns of view side by side, as far
// as the screen allows; never less than its width now.
int WidthForColumns(const QWidget& dialog, const QTreeView& view);

// Qt's own file dialog (not the desktop's), with Russian file types, sizes
// and dates, and columns as wide as their texts that show side by side at
// the dialog's first size.
void MakeQtFileDialog(QFileDialog& dialog);
