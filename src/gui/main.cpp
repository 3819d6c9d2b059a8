#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    return 0;
}
