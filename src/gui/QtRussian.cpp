#include "QtRussian.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// Titles of the columns of a file model, in its column order.
const char16_t* const FileColumnTitles[] = {u"Имя", u"Размер", u"Тип", u"Дата изменения"};

class CFileTypesHolder : public QObject {
public:
    using QObject::QObject;
    CRussianFileTypes Types;
};

} // namespace

bool InstallQtRussian(QCoreApplication& app)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString CRussianFileTypes::type(const QFileInfo& info) const
{
    if (info.isDir())
        return QStringLiteral("Папка");
    if (info.isFile())
        return QFileIconProvider::type(info);
    if (info.isSymLink())
        return QStringLiteral("Ссылка");
    return QStringLiteral("Неизвестно");
}

CRussianFileTypes* RussianFileTypes()
{
    static QPointer<CFileTypesHolder> holder;
    if (!holder)
        holder = new CFileTypesHolder(QCoreApplication::instance());
    return &holder->Types;
}

CRussianFileSystemModel::CRussianFileSystemModel(QObject* parent)
    : QFileSystemModel(parent)
{
    setIconProvider(RussianFileTypes());
}

QVariant CRussianFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < int(std::size(FileColumnTitles)))
        return QString::fromUtf16(FileColumnTitles[section]);
    return QFileSystemModel::headerData(section, orientation, role);
}

void MakeQtFileDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setIconProvider(RussianFileTypes());
}
