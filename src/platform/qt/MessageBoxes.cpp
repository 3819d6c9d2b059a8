#include "MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "BKMessages.h"

int CQtMessageBoxes::CaptionWidth(const std::u16string& caption)
{
    // The title bar's font, as bold as most window managers draw it, and
    // room for the window's icon and its buttons, about a line high each.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(QString::fromStdU16String(caption)) + 4 * fm.height();
}

void CQtMessageBoxes::SetUp(QMessageBox& box, const std::u16string& text, const std::u16string& caption, uint32_t type)
{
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
    // A box with a short text is not narrower than its caption needs. The
    // box sizes itself from its layout, so the layout gets a strut.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(CaptionWidth(caption), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
}

int CQtMessageBoxes::Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, uint32_t type)
{
    QMessageBox box(owner);
    SetUp(box, text, caption, type);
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
