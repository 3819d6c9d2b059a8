// The about box: the program's name with its version and build
// architecture, a one-line notice and, filling most of the box, the help
// page from the program's resources.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

class QLabel;
class QPushButton;
class QTextBrowser;

class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    using Version = std::array<uint16_t, 4>;

    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Where the help page lives.
    static const char* const HelpUrl; // "qrc:/help/about.html"

    // The program's version as the build gives it: up to four dot-separated
    // numbers of 0 to 65535, missing ones 0; nothing when it is malformed.
    static std::optional<Version> ParseVersion(std::string_view text);
    static std::optional<Version> BuildVersion();
    // "x64" on an x86-64 build, else the build's own architecture name.
    static QString BuildArchitecture();
    // "Ferrule v1.2.3.4 x64"; without a version the name line keeps "FRUL".
    static QString VersionLine(const std::optional<Version>& version, const QString& arch);

    QLabel* NameLabel() const { return Name; }
    QTextBrowser* HelpView() const { return Help; }
    QPushButton* OkButton() const { return OkBtn; }

private:
    QLabel* Name = nullptr;
    QTextBrowser* Help = nullptr;
    QPushButton* OkBtn = nullptr;
};
