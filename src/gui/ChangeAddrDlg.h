// The change-address dialog: one edit field with a BK load address in
// octal, OK and Cancel. An address beyond the BK's 16-bit space (above
// octal 177777) is refused at OK with a message, and the dialog stays open,
// so such a value never reaches the caller as an accepted one.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QPushButton;

class CChangeAddrDlg : public QDialog
{
    Q_OBJECT

public:
    // Largest load address a BK file can have.
    static constexpr uint32_t MaxLoadAddr = 0177777;

    explicit CChangeAddrDlg(uint32_t addr, QWidget* parent = nullptr);
    ~CChangeAddrDlg() override;

    // The address text as read from the edit at OK (before that, the
    // formatted constructor value), read as an octal number.
    uint32_t GetAddr() const;
    QString GetAddrText() const { return AddrText; }

    // Runs the dialog modally: the new address on OK, nothing on Cancel.
    // An accepted address is never above MaxLoadAddr.
    static std::optional<uint32_t> Ask(QWidget* parent, uint32_t addr);

    // "%06o": octal, at least six digits, zero-padded.
    static QString FormatAddr(uint32_t addr);
    // Reads like strtol with base 8 on a 32-bit long: leading white space,
    // an optional sign, octal digits up to the first other character (none
    // give 0), saturation at the signed 32-bit range, a minus negates; the
    // result is the unsigned 32-bit pattern.
    static uint32_t ParseOctalAddr(std::u16string_view text);

    // The text shown when OK is pressed with an address above MaxLoadAddr.
    static QString RefusalText();

    // Shows the refusal; by default a warning box owned by the dialog.
    // Tests put a recorder here.
    using RefusalHandler = std::function<void(QWidget* owner, const QString& text)>;
    void SetRefusalHandler(RefusalHandler handler) { OnRefusal = std::move(handler); }

    QLineEdit* AddrEdit() const { return Edit; }
    QPushButton* OkButton() const { return OkBtn; }
    QPushButton* CancelButton() const { return CancelBtn; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString AddrText;
    QLineEdit* Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    RefusalHandler OnRefusal;
};
