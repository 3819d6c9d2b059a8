// The main dialog's commands: buttons F1-F8, the drive menu, the keys, the
// list's context menu and the option check boxes.
#include "FRULDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include "AboutDlg.h"
#include "BKListCtrl.h"
#include "BKResStrings.h"
#include "BKStrings.h"

namespace fs = std::filesystem;

namespace {

// "Description|patterns|...||" filters to Qt's "Description (patterns);;...".
QString FileDialogFilter(const std::u16string& spec)
{
    const QStringList parts = QString::fromStdU16String(spec).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (patterns == QStringLiteral("*.*"))
            patterns = QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace

void CFRULDlg::CreateAccelerators()
{
    struct Accel {
        QKeySequence Keys;
        void (CFRULDlg::*Handler)();
    };
    const Accel table[] = {
        {QKeySequence(Qt::Key_F8), &CFRULDlg::OnDelete},
        {QKeySequence(Qt::Key_F7), &CFRULDlg::OnExtract},
        {QKeySequence(Qt::Key_F6), &CFRULDlg::OnRename},
        {QKeySequence(Qt::Key_F4), &CFRULDlg::OnViewSprite},
        {QKeySequence(Qt::Key_F3), &CFRULDlg::OnViewText},
        {QKeySequence(Qt::Key_F1), &CFRULDlg::OnAbout},
        {QKeySequence(Qt::Key_F5), &CFRULDlg::OnAdd},
        {QKeySequence(Qt::Key_Delete), &CFRULDlg::OnDelete},
        {QKeySequence(Qt::Key_F2), &CFRULDlg::SelectImageFile},
        {QKeySequence(Qt::ALT | Qt::Key_A), &CFRULDlg::OnChangeAddress},
    };
    for (const Accel& a : table) {
        auto* shortcut = new QShortcut(a.Keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        auto handler = a.Handler;
        connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
    }
}

void CFRULDlg::CreateDriveMenu()
{
    m_driveMenu = new QMenu(this);
    QAction* a = m_driveMenu->addAction(QStringLiteral("A:"));
    connect(a, &QAction::triggered, this, [this] { OnImageButton(1); });
    QAction* b = m_driveMenu->addAction(QStringLiteral("B:"));
    connect(b, &QAction::triggered, this, [this] { OnImageButton(2); });
    m_imageButton->setMenu(m_driveMenu);
    m_imageButton->setPopupMode(QToolButton::MenuButtonPopup);
}

void CFRULDlg::OnMenuCommand(uint32_t commandId)
{
    switch (commandId) {
    case ID_MENU_VIEW_TEXT: OnViewText(); break;
    case ID_MENU_VIEW_SPRITE: OnViewSprite(); break;
    case ID_MENU_RENAME: OnRename(); break;
    case ID_MENU_EXTRACT: OnExtract(); break;
    case ID_MENU_DELETE: OnDelete(); break;
    case ID_MENU_CHANGE_ADDRESS: OnChangeAddress(); break;
    default: break;
    }
}

void CFRULDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
    m_list->SetFocus();
}

void CFRULDlg::OnImageButton(int menuItem)
{
    if (menuItem == 0) {
        SelectImageFile();
        return;
    }
    // Drives "A:" (1) and "B:" (2).
    m_list->SetFocus();
}

void CFRULDlg::SelectImageFile()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilter(FileDialogFilter(LoadResString(725)));
    if (!m_imagesPath.empty())
        dialog.setDirectory(QString::fromStdU16String(WideFromPath(m_imagesPath)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        m_list->SetFocus();
        return;
    }
    const fs::path chosen = PathFromWide(dialog.selectedFiles().front().toStdU16String());
    if (chosen == m_currentImagePath)
        return;
    m_imagesPath = chosen.parent_path();
    OpenImage(chosen);
    m_list->SetFocus();
}

void CFRULDlg::OnViewText()
{
    m_list->SetFocus();
}

void CFRULDlg::OnViewSprite()
{
    m_list->SetFocus();
}

void CFRULDlg::OnAdd()
{
    m_list->SetFocus();
}

void CFRULDlg::OnRename()
{
    m_list->SetFocus();
}

void CFRULDlg::OnExtract()
{
    m_list->SetFocus();
}

void CFRULDlg::OnDelete()
{
    m_list->SetFocus();
}

void CFRULDlg::OnChangeAddress()
{
    m_list->SetFocus();
}

void CFRULDlg::AddDroppedFiles(const std::vector<fs::path>& /*paths*/)
{
    if (!m_image.IsImageOpen()) {
        ShowError(BK_MB_ICONERROR, AddOpErrorRef(ADDOP_IMAGE_NOT_OPEN));
        return;
    }
    m_list->SetFocus();
}

void CFRULDlg::OnCheckUseBin()
{
    const bool on = m_checkUseBin->isChecked();
    m_image.SetUseBin(on);
    m_checkUseLongBin->setEnabled(on);
}

void CFRULDlg::OnCheckUseLongBin()
{
    m_image.SetUseLongBin(m_checkUseLongBin->isChecked());
}

void CFRULDlg::OnCheckUseAnalyseExtract()
{
    m_image.SetUseAnalyseExtract(m_checkUseAnalyseExtract->isChecked());
}

void CFRULDlg::OnCloseButton()
{
    FinishDialog();
}
