/*
 * Implements the load-address dialog. The constructor formats the given address into the edit, and
 * an event filter beeps at and drops typed keys that are not digits. accept() parses the edit text
 * as octal and then either refuses it through OnRefusal or stores it in AddrText and closes.
 * GetAddr parses AddrText again, so until an accepted OK it returns the constructor's value. Ask
 * wraps construction, the modal run and that read.
 */
#include "ChangeAddrDlg.h"
#include "DialogUnits.h"

#include "BKResStrings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <limits>

#include <climits>

namespace {

const char16_t* const ChangeAddrCaption = u"Изменить адрес загрузки";
const char16_t* const OkText = u"ОК";
const char16_t* const CancelText = u"Отмена";
const char16_t* const AddrTooLargeText =
    u"Адрес загрузки не может быть больше 177777 (восьмеричное).";

bool IsSpace(char16_t c)
{
    // The same six characters that C's isspace counts as blank in the default locale, so leading
    // blanks are skipped as strtol would skip them.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// A key press that types text other than decimal digits. Shortcuts
// (paste among them) and editing keys carry no such text.
bool TypesNonDigit(const QKeyEvent* key)
{
    // With Ctrl, Alt or Meta held the key is a shortcut, so it passes through even when its text
    // is a letter.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    for (QChar c : text) {
        // A non-printable character, such as the control text of Backspace, ends the check as not
        // typing; keys with empty text, such as arrows, reach the final false.
        if (!c.isPrint())
            return false;
        if (c < u'0' || c > u'9')
            return true;
    }
    return false;
}

void ShowRefusalBox(QWidget* owner, const QString& text)
{
    // The caption every box of the program carries.
    QMessageBox::warning(owner, QString::fromStdU16String(LoadResString(700)), text);
}

} // namespace

CChangeAddrDlg::CChangeAddrDlg(uint32_t addr, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , AddrText(FormatAddr(addr))
    , OnRefusal(ShowRefusalBox)
{
    setWindowTitle(QString::fromUtf16(ChangeAddrCaption));
    const QFontMetrics fm(font());

    OkBtn = new QPushButton(QString::fromUtf16(OkText), this);
    OkBtn->setGeometry(DluToPixels(fm, 27, 25, 50, 14));
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &CChangeAddrDlg::accept);

    CancelBtn = new QPushButton(QString::fromUtf16(CancelText), this);
    CancelBtn->setGeometry(DluToPixels(fm, 98, 25, 50, 14));
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &CChangeAddrDlg::reject);

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("edit1022"));
    Edit->setGeometry(DluToPixels(fm, 7, 7, 161, 14));
    // No length limit (the line edit has one of its own otherwise).
    Edit->setMaxLength(std::numeric_limits<int>::max());
    Edit->setText(AddrText);
    // Digits only as typed; pasted text is left alone.
    Edit->installEventFilter(this);

    setTabOrder(OkBtn, CancelBtn);
    setTabOrder(CancelBtn, Edit);
    setFixedSize(DluToPixels(fm, 0, 0, 175, 46).size());
    Edit->setFocus();
}

CChangeAddrDlg::~CChangeAddrDlg() = default;

QString CChangeAddrDlg::FormatAddr(uint32_t addr)
{
    return QStringLiteral("%1").arg(addr, 6, 8, QLatin1Char('0'));
}

uint32_t CChangeAddrDlg::ParseOctalAddr(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate the magnitude, stopping at the first value beyond the
    // signed 32-bit range; the rest of the digits cannot bring it back.
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    // Example: with a minus sign the limit is 2147483648, so "-20000000000" still converts exactly
    // to INT32_MIN.
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'7'; ++i) {
        if (!overflow) {
            value = value * 8 + (text[i] - u'0');
            if (value > limit)
                overflow = true;
        }
    }
    int32_t result;
    if (overflow)
        result = negative ? INT32_MIN : INT32_MAX;
    else
        result = int32_t(negative ? -value : value);
    // Negative results wrap: "-1" gives 4294967295, which accept() then refuses. Empty text, or
    // text with no octal digit, gives 0.
    return uint32_t(result);
}

QString CChangeAddrDlg::RefusalText()
{
    return QString::fromUtf16(AddrTooLargeText);
}

uint32_t CChangeAddrDlg::GetAddr() const
{
    return ParseOctalAddr(AddrText.toStdU16String());
}

void CChangeAddrDlg::accept()
{
    const QString text = Edit->text();
    // Example: "177777" parses to 65535 and is accepted; "200000" parses to 65536 and is refused.
    if (ParseOctalAddr(text.toStdU16String()) > MaxLoadAddr) {
        if (OnRefusal)
            OnRefusal(this, RefusalText());
        Edit->setFocus();
        Edit->selectAll();
        return;
    }
    AddrText = text;
    QDialog::accept();
}

bool CChangeAddrDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit && event->type() == QEvent::KeyPress
        && TypesNonDigit(static_cast<QKeyEvent*>(event))) {
        // Returning true drops the key, so the character never reaches the edit.
        QApplication::beep();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CChangeAddrDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Done on show as well as in the constructor, so the preset text starts selected and the first
    // digit typed replaces it.
    Edit->setFocus();
    Edit->selectAll();
}

std::optional<uint32_t> CChangeAddrDlg::Ask(QWidget* parent, uint32_t addr)
{
    CChangeAddrDlg dlg(addr, parent);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.GetAddr();
}
