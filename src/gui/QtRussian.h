// Qt's own texts in Russian, like the rest of the program: the standard file
// dialogs, the edit menus of the text fields, and the column titles and file
// types of the file lists.
#pragma once

#include <QFileIconProvider>
#include <QFileSystemModel>

class QCoreApplication;
class QFileDialog;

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

// A model of the host's files with Russian column titles and file types.
class CRussianFileSystemModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit CRussianFileSystemModel(QObject* parent = nullptr);
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

// Qt's own file dialog (not the desktop's), with Russian file types.
void MakeQtFileDialog(QFileDialog& dialog);
