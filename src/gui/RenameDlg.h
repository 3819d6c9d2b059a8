// The rename dialog: one edit field with the name of a catalog entry,
// OK and Cancel. It knows nothing of images: it takes a name, lets the
// user edit it and hands it back.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

class CRenameDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CRenameDlg(const std::u16string& name, QWidget* parent = nullptr);
    ~CRenameDlg() override;

    // The name as read from the edit at OK; before OK (and after Cancel)
    // the name given to the constructor.
    std::u16string GetName() const;

    // Runs the dialog modally: the edited name on OK, nothing on Cancel.
    static std::optional<std::u16string> Ask(QWidget* parent, const std::u16string& name);

    QLineEdit* NameEdit() const { return Edit; }
    QPushButton* OkButton() const { return OkBtn; }
    QPushButton* CancelButton() const { return CancelBtn; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString NameText;
    QLineEdit* Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
