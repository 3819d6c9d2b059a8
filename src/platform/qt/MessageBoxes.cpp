#include "MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "BKMessages.h"

int CQtMessageBoxes::Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, uint32_t type)
{
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdU16String(caption));
    box.setText(QString::fromStdU16String(text));
    box.setTextFormat(Qt::PlainText);
    switch (type & 0xF0) {
    case BK_MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case BK_MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case BK_MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case BK_MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    // Russian captions on the buttons, as everywhere in the program.
    auto add = [&](QMessageBox::StandardButton b, const char* caption) {
        box.addButton(b)->setText(QString::fromUtf8(caption));
    };
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    switch (type & 0x0F) {
    case BK_MB_OKCANCEL:
        add(QMessageBox::Ok, "ОК");
        add(QMessageBox::Cancel, "Отмена");
        escape = QMessageBox::Cancel;
        break;
    case BK_MB_YESNOCANCEL:
        add(QMessageBox::Yes, "Да");
        add(QMessageBox::No, "Нет");
        add(QMessageBox::Cancel, "Отмена");
        escape = QMessageBox::Cancel;
        break;
    case BK_MB_YESNO:
        add(QMessageBox::Yes, "Да");
        add(QMessageBox::No, "Нет");
        escape = QMessageBox::No;
        break;
    default:
        add(QMessageBox::Ok, "ОК");
        break;
    }
    box.setEscapeButton(escape);
    if (type & BK_MB_SETFOREGROUND) {
        box.raise();
        box.activateWindow();
    }
    switch (box.exec()) {
    case QMessageBox::Cancel: return BK_IDCANCEL;
    case QMessageBox::Yes: return BK_IDYES;
    case QMessageBox::No: return BK_IDNO;
    default: return BK_IDOK;
    }
}
