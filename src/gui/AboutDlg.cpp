/*
 * Lays out the about box in its constructor from rectangles that DluToPixels gives for the dialog
 * font. The name line comes from three static helpers: BuildVersion parses the build's version
 * string, BuildArchitecture names the target, and VersionLine joins them. The help view loads its
 * page from the compiled-in resource, which InitHelpResource registers first.
 */
#include "AboutDlg.h"
#include "DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QTextBrowser>
#include <QtGlobal>

#include <charconv>

// The help page is compiled into the GUI library; a static library needs
// its resources registered by name.
static void InitHelpResource()
{
    Q_INIT_RESOURCE(help);
}

namespace {

const char16_t* const AboutCaption = u"О проекте FRUL";
const char16_t* const NoVersionName = u"FRUL";
const char16_t* const NoticeText = u"Образы дискет БК-0010 и БК-0011(М)";
const char16_t* const OkText = u"ОК";

} // namespace

const char* const CAboutDlg::HelpUrl = "qrc:/help/about.html";

std::optional<CAboutDlg::Version> CAboutDlg::ParseVersion(std::string_view text)
{
    Version parts{};
    size_t count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        // A fifth number is rejected, because this check runs before each number and four are
        // already stored by then.
        if (count == parts.size())
            return std::nullopt;
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        // A missing number fails here: empty text, a leading or doubled dot, or a sign. For
        // example, "1..2" stops at the second dot.
        if (ec != std::errc() || next == p || value > 0xFFFF)
            return std::nullopt;
        parts[count++] = uint16_t(value);
        p = next;
        // Text that ends after a number is valid. Parts not reached stay 0 from the zero
        // initialisation, so "1.2" gives 1.2.0.0.
        if (p == end)
            return parts;
        // Any character other than a dot makes the text malformed. A trailing dot passes this test
        // but then fails the next number, so "1." gives nothing.
        if (*p != '.')
            return std::nullopt;
        ++p;
    }
}

std::optional<CAboutDlg::Version> CAboutDlg::BuildVersion()
{
#ifdef FERRULE_VERSION
    // Without the macro, or with a malformed value, the name line shows only the fallback name.
    return ParseVersion(FERRULE_VERSION);
#else
    return std::nullopt;
#endif
}

QString CAboutDlg::BuildArchitecture()
{
#if defined(Q_PROCESSOR_X86_64)
    return QStringLiteral("x64");
#else
    return QSysInfo::buildCpuArchitecture();
#endif
}

QString CAboutDlg::VersionLine(const std::optional<Version>& version, const QString& arch)
{
    if (!version)
        return QString::fromUtf16(NoVersionName);
    const Version& v = *version;
    return QStringLiteral("Ferrule v%1.%2.%3.%4 %5").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]).arg(arch);
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    InitHelpResource();
    setWindowTitle(QString::fromUtf16(AboutCaption));
    const QFontMetrics fm(font());

    auto* icon = new QLabel(this);
    const QRect iconRect = DluToPixels(fm, 14, 14, 20, 20);
    icon->setGeometry(iconRect);
    QIcon appIcon = QApplication::windowIcon();
    // A null application icon is replaced by the style's standard information icon.
    if (appIcon.isNull())
        appIcon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    icon->setPixmap(appIcon.pixmap(iconRect.size()));

    Name = new QLabel(this);
    Name->setObjectName(QStringLiteral("static1007"));
    Name->setTextFormat(Qt::PlainText);
    Name->setGeometry(DluToPixels(fm, 42, 14, 117, 8).adjusted(0, 0, 0, fm.height()));
    Name->setText(VersionLine(BuildVersion(), BuildArchitecture()));

    auto* notice = new QLabel(QString::fromUtf16(NoticeText), this);
    notice->setAlignment(Qt::AlignRight | Qt::AlignTop);
    notice->setGeometry(DluToPixels(fm, 200, 15, 149, 8).adjusted(0, 0, 0, fm.height()));

    OkBtn = new QPushButton(QString::fromUtf16(OkText), this);
    OkBtn->setGeometry(DluToPixels(fm, 307, 204, 50, 14));
    OkBtn->setDefault(true);
    // Clicking OK closes the box through accept. As the default button, it also answers Enter.
    connect(OkBtn, &QPushButton::clicked, this, &CAboutDlg::accept);

    // The help page fills the area under the name line. Its own style sheet
    // gives the colours; the view's palette matches them, so no white margin
    // shows around a short page and list bullets take the text colour.
    Help = new QTextBrowser(this);
    Help->setObjectName(QStringLiteral("WebAbout"));
    Help->setGeometry(DluToPixels(fm, 7, 35, 350, 164));
    QPalette pal = Help->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, QColor(0x00, 0xC0, 0x00));
    Help->setPalette(pal);
    Help->setOpenExternalLinks(false);
    // Clicked links in the page are not followed, either inside the view or in an outside browser.
    Help->setOpenLinks(false);
    Help->setSource(QUrl(QString::fromLatin1(HelpUrl)));

    // The box cannot be resized, so the fixed child rectangles set above keep their places.
    setFixedSize(DluToPixels(fm, 0, 0, 364, 225).size());
    OkBtn->setFocus();
}

CAboutDlg::~CAboutDlg() = default;
