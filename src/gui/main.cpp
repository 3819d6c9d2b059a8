// The program's start: the application object, the names under which the
// settings are kept, the main dialog run to its end.
#include <QApplication>
#include <QIcon>
#include <QStringList>

#include "FRULDlg.h"
#include "QtRussian.h"

static void InitResources()
{
    // The resources live in the GUI library; pull them into the program.
    Q_INIT_RESOURCE(ferrule);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The settings path is built from these names, so they come first.
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    // Qt's own dialogs and menus speak the program's language.
    InstallQtRussian(app);
    InitResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/ferrule-32.png"));
    icon.addFile(QStringLiteral(":/icons/ferrule-64.png"));
    QApplication::setWindowIcon(icon);

    // The command line after the program's name: one optional image path.
    const QString startup = QApplication::arguments().mid(1).join(QLatin1Char(' '));
    CFRULDlg dialog(startup.toStdU16String());
    dialog.show();
    dialog.exec();
    return 0;
}
