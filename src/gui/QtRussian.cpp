#include "QtRussian.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <utility>

#include "BKCharset.h"
#include "BKRecords.h"

namespace {

// Titles of the columns of a file model, in its column order.
const char16_t* const FileColumnTitles[] = {u"Имя", u"Размер", u"Тип", u"Дата изменения"};

// Columns of a file model.
constexpr int SizeColumn = 1;
constexpr int TimeColumn = 3;

class CFileTypesHolder : public QObject {
public:
    using QObject::QObject;
    CRussianFileTypes Types;
};

QLocale Russian()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

// What a file list shows in a cell: the size and the time of change written
// the program's way, where the model has one to show; the rest as the model
// has it.
QVariant RussianCell(const QFileSystemModel& model, const QModelIndex& index, int role, const QVariant& shown)
{
    if (role != Qt::DisplayRole || shown.toString().isEmpty())
        return shown;
    if (index.column() == SizeColumn)
        return RussianFileSize(model.size(index));
    if (index.column() == TimeColumn)
        return RussianFileTime(model.lastModified(index));
    return shown;
}

// The file dialog's view of its file model, with the cells written the
// program's way.
class CRussianFileCells : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariant shown = QIdentityProxyModel::data(index, role);
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        return files != nullptr ? RussianCell(*files, mapToSource(index), role, shown) : shown;
    }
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

QString RussianFileSize(qint64 bytes)
{
    const QLocale ru = Russian();
    if (bytes >= 1024)
        return ru.formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
    const char16_t* suffix = BlockSuffixes[PluralIndex(uint32_t(std::max<qint64>(bytes, 0)))];
    return ru.toString(bytes) + QStringLiteral(" байт") + QString::fromUtf16(suffix);
}

QString RussianFileTime(const QDateTime& time)
{
    return Russian().toString(time, QLocale::ShortFormat);
}

QVariant CRussianFileSystemModel::data(const QModelIndex& index, int role) const
{
    return RussianCell(*this, index, role, QFileSystemModel::data(index, role));
}

void FitColumnsWhenRead(QTreeView& view, const QFileSystemModel& model, std::function<void()> fitted)
{
    // The rows of a folder just read are laid out after this signal. The
    // model also reads folders on the way to the one shown: those are passed by.
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, &view, [&view, fitted](const QString& folder) {
        QTimer::singleShot(0, &view, [&view, fitted, folder] {
            const QString shown = view.rootIndex().data(QFileSystemModel::FilePathRole).toString();
            if (QDir::cleanPath(shown) != QDir::cleanPath(folder))
                return;
            for (int column = 0; column < view.header()->count(); ++column)
                if (!view.isColumnHidden(column))
                    view.resizeColumnToContents(column);
            if (fitted)
                fitted();
        });
    });
}

QVariant CRussianFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < int(std::size(FileColumnTitles)))
        return QString::fromUtf16(FileColumnTitles[section]);
    return QFileSystemModel::headerData(section, orientation, role);
}

int WidthForColumns(const QWidget& dialog, const QTreeView& view)
{
    const int wanted = dialog.width() + view.header()->length() - view.viewport()->width();
    const QScreen* screen = dialog.screen();
    const int room = screen != nullptr ? screen->availableGeometry().width() : wanted;
    return std::max(dialog.width(), std::min(wanted, room));
}

void MakeQtFileDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setIconProvider(RussianFileTypes());
    dialog.setProxyModel(new CRussianFileCells(&dialog));
    auto* files = dialog.findChild<QFileSystemModel*>();
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (files == nullptr || details == nullptr)
        return;
    // The first folder read widens the dialog, as far as the screen allows,
    // so that its columns show whole side by side.
    FitColumnsWhenRead(*details, *files, [&dialog, details, first = true]() mutable {
        if (!std::exchange(first, false))
            return;
        const int width = WidthForColumns(dialog, *details);
        if (width > dialog.width())
            dialog.resize(width, dialog.height());
    });
}
