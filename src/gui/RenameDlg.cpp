/*
 * Builds a fixed-size rename dialog whose widgets are placed in dialog units converted through the
 * font's metrics. NameText holds the constructor's name until accept copies the edit's text into
 * it, so GetName still returns the original after Cancel. Ask wraps construction, the modal run
 * and GetName into one call, giving nullopt when the dialog is not accepted.
 */
#include "RenameDlg.h"
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace {

const char16_t* const RenameCaption = u"Переименование";
const char16_t* const OkText = u"ОК";
const char16_t* const CancelText = u"Отмена";

} // namespace

CRenameDlg::CRenameDlg(const std::u16string& name, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , NameText(QString::fromStdU16String(name))
{
    setWindowTitle(QString::fromUtf16(RenameCaption));
    const QFontMetrics fm(font());

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("edit1017"));
    Edit->setGeometry(DluToPixels(fm, 7, 7, 161, 14));
    // No length limit (the line edit has one of its own otherwise).
    Edit->setMaxLength(std::numeric_limits<int>::max());
    Edit->setText(NameText);

    OkBtn = new QPushButton(QString::fromUtf16(OkText), this);
    OkBtn->setGeometry(DluToPixels(fm, 27, 25, 50, 14));
    // OK is the default button, so Enter in the edit accepts; Cancel has auto-default off, so
    // taking the focus never makes it the default instead.
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &CRenameDlg::accept);

    CancelBtn = new QPushButton(QString::fromUtf16(CancelText), this);
    CancelBtn->setGeometry(DluToPixels(fm, 98, 25, 50, 14));
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &CRenameDlg::reject);

    setTabOrder(Edit, OkBtn);
    setTabOrder(OkBtn, CancelBtn);
    setFixedSize(DluToPixels(fm, 0, 0, 175, 46).size());
    Edit->setFocus();
}

CRenameDlg::~CRenameDlg() = default;

std::u16string CRenameDlg::GetName() const
{
    return NameText.toStdU16String();
}

void CRenameDlg::accept()
{
    NameText = Edit->text();
    QDialog::accept();
}

void CRenameDlg::showEvent(QShowEvent* event)
{
    // Focus and selection are set after the base show, so the whole name is selected and the first
    // keystroke replaces it.
    QDialog::showEvent(event);
    Edit->setFocus();
    Edit->selectAll();
}

std::optional<std::u16string> CRenameDlg::Ask(QWidget* parent, const std::u16string& name)
{
    CRenameDlg dlg(name, parent);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.GetName();
}
