// What the command tests of the main dialog share: scripted message boxes,
// a driver that answers the modal dialogs a command opens (folder browser,
// picker, rename and address dialogs, Qt's own boxes), and a fixture with
// the dialog on a folder of test images.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BKListCtrl.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "ChangeAddrDlg.h"
#include "FRULDlg.h"
#include "FilePickerDlg.h"
#include "RenameDlg.h"
#include "TestPaths.h"
#include "platform/qt/MessageBoxes.h"

namespace cmdtest {

namespace fs = std::filesystem;

inline QString Q(const fs::path& p)
{
    return QString::fromStdU16String(WideFromPath(p));
}

// The main window's boxes, answered from a script (OK when it runs out).
class FakeBoxes : public IBKMessageBoxes {
public:
    struct Box {
        std::u16string Text;
        uint32_t Type;
    };
    int Show(QWidget*, const std::u16string& text, const std::u16string&, uint32_t type) override
    {
        Shown.push_back({text, type});
        if (Answers.empty())
            return BK_IDOK;
        const int a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::vector<std::u16string> Texts() const
    {
        std::vector<std::u16string> v;
        for (const Box& b : Shown)
            v.push_back(b.Text);
        return v;
    }
    std::vector<Box> Shown;
    std::deque<int> Answers;
};

// Answers the modal dialogs that appear, one step per dialog, in order. A
// step gets the active modal widget and returns false when it is not the
// dialog it expects (it is asked again until the wait runs out). Steps act
// through queued calls, so a dialog closes from its own event loop.
class ModalDriver : public QObject {
public:
    using Step = std::function<bool(QWidget*)>;

    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::Tick);
        m_timer.start(5);
    }

    ModalDriver& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    bool Done() const { return m_steps.empty(); }
    const std::vector<std::string>& Failures() const { return m_failures; }

    // Runs fn on w's thread after the current event.
    static void Later(QObject* w, std::function<void()> fn) { QTimer::singleShot(0, w, std::move(fn)); }

private:
    void Tick()
    {
        if (m_busy)
            return;
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == m_last.data())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (m_steps.empty()) {
            Fail(w, "a modal dialog nobody expected");
            return;
        }
        if (w != m_waitingOn.data()) {
            m_waitingOn = w;
            m_since = now;
        }
        m_busy = true;
        const bool handled = m_steps.front()(w);
        m_busy = false;
        if (handled) {
            m_steps.pop_front();
            m_last = w;
            m_waitingOn = nullptr;
        } else if (now - m_since > 3000) {
            Fail(w, "the step waited in vain");
            m_steps.clear();
        }
    }

    void Fail(QWidget* w, const char* what)
    {
        m_failures.push_back(std::string(what) + ": " + w->metaObject()->className() + " \""
            + w->windowTitle().toStdString() + "\"");
        m_last = w;
        if (auto* d = qobject_cast<QDialog*>(w))
            Later(d, [d] { d->reject(); });
        else
            Later(w, [w] { w->close(); });
    }

    QTimer m_timer;
    std::deque<Step> m_steps;
    std::vector<std::string> m_failures;
    QPointer<QWidget> m_last;
    QPointer<QWidget> m_waitingOn;
    qint64 m_since = 0;
    bool m_busy = false;
};

// ---- Steps ----------------------------------------------------------------------

// The folder browser: choose folder.
inline ModalDriver::Step ChooseFolder(const fs::path& folder, QString* title = nullptr)
{
    return [folder, title](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd)
            return false;
        if (title)
            *title = fd->windowTitle();
        fd->setDirectory(Q(folder));
        ModalDriver::Later(fd, [fd] { static_cast<QDialog*>(fd)->accept(); });
        return true;
    };
}

// Any dialog of type T: cancelled (for a QMessageBox: its Escape button).
template <class T>
ModalDriver::Step Cancel(QString* title = nullptr)
{
    return [title](QWidget* w) {
        auto* d = qobject_cast<T*>(w);
        if (!d)
            return false;
        if (title)
            *title = d->windowTitle();
        ModalDriver::Later(d, [d] { d->reject(); });
        return true;
    };
}

// The rename dialog: the name it shows goes to shown, then name is typed
// and OK pressed.
inline ModalDriver::Step Rename(const std::u16string& name, std::u16string* shown = nullptr)
{
    return [name, shown](QWidget* w) {
        auto* d = qobject_cast<CRenameDlg*>(w);
        if (!d)
            return false;
        if (shown)
            *shown = d->NameEdit()->text().toStdU16String();
        d->NameEdit()->setText(QString::fromStdU16String(name));
        ModalDriver::Later(d, [d] { d->OkButton()->click(); });
        return true;
    };
}

// The change-address dialog: the address it shows goes to shown, then
// text is typed and OK pressed.
inline ModalDriver::Step Address(const QString& text, QString* shown = nullptr)
{
    return [text, shown](QWidget* w) {
        auto* d = qobject_cast<CChangeAddrDlg*>(w);
        if (!d)
            return false;
        if (shown)
            *shown = d->AddrEdit()->text();
        d->AddrEdit()->setText(text);
        ModalDriver::Later(d, [d] { d->OkButton()->click(); });
        return true;
    };
}

// A box of Qt's own (one the dialogs show themselves): its text goes to
// text, then its first button is pressed.
inline ModalDriver::Step CloseBox(QString* text)
{
    return [text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        if (text)
            *text = box->text();
        ModalDriver::Later(box, [box] {
            if (!box->buttons().isEmpty())
                box->buttons().front()->click();
            else
                box->reject();
        });
        return true;
    };
}

// The picker: shows folder, selects the entries of these names and
// presses OK. The initial folder the picker came up with goes to shown.
inline ModalDriver::Step Pick(const fs::path& folder, std::vector<QString> names, QString* shown = nullptr)
{
    return [folder, names, shown](QWidget* w) {
        auto* d = qobject_cast<CFFPickerDlg*>(w);
        if (!d)
            return false;
        if (shown)
            *shown = d->CurrentFolder();
        d->ShowFolder(Q(folder));
        QFileSystemModel* model = d->ListModel();
        auto find = [d, model](const QString& name) {
            const QModelIndex root = d->FolderList()->rootIndex();
            for (int r = 0; r < model->rowCount(root); ++r) {
                const QModelIndex i = model->index(r, 0, root);
                if (model->fileName(i) == name)
                    return i;
            }
            return QModelIndex();
        };
        (void)QTest::qWaitFor([&] {
            for (const QString& n : names)
                if (!find(n).isValid())
                    return false;
            return true;
        }, 3000);
        for (const QString& n : names) {
            const QModelIndex i = find(n);
            if (i.isValid())
                d->FolderList()->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        ModalDriver::Later(d, [d] { d->OkButton()->click(); });
        return true;
    };
}

// ---- Files --------------------------------------------------------------------------

inline void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- The fixture ------------------------------------------------------------------------

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        m_startDir = fs::current_path();
    }
    void TearDown() override
    {
        if (m_dialog)
            m_dialog->close();
        m_dialog.reset();
        fs::current_path(m_startDir);
        EXPECT_TRUE(m_driver.Done()) << "modal steps left unused";
        for (const std::string& f : m_driver.Failures())
            ADD_FAILURE() << f;
    }

    const fs::path& Folder() const { return m_images.path(); }

    void Settings(std::initializer_list<std::pair<const char*, QString>> values)
    {
        QSettings s(QStringLiteral("orvo prod."), QStringLiteral("Ferrule"));
        for (const auto& [k, v] : values)
            s.setValue(QString::fromUtf8(k), v);
    }
    QString Stored(const char* key)
    {
        QSettings s(QStringLiteral("orvo prod."), QStringLiteral("Ferrule"));
        return s.value(QString::fromUtf8(key), QStringLiteral("<missing>")).toString();
    }

    // The dialog, shown and active (shortcuts need an active window).
    CFRULDlg& Open()
    {
        m_dialog = std::make_unique<CFRULDlg>(std::u16string(), nullptr, &m_boxes);
        m_dialog->show();
        m_dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
        QApplication::processEvents();
        return *m_dialog;
    }
    CFRULDlg& OpenWith(const fs::path& image)
    {
        CFRULDlg& d = Open();
        d.OpenImage(image);
        EXPECT_EQ(d.CurrentImagePath(), image);
        return d;
    }

    CBKListCtrl& List() { return *m_dialog->ListCtrl(); }
    std::vector<std::u16string> Names()
    {
        std::vector<std::u16string> v;
        for (int r = 0; r < List().GetItemCount(); ++r)
            v.push_back(List().GetItemText(r, 0));
        return v;
    }
    int Row(const std::u16string& name)
    {
        for (int r = 0; r < List().GetItemCount(); ++r)
            if (List().GetItemText(r, 0) == name)
                return r;
        return -1;
    }
    const CatalogRecord* Record(const std::u16string& name)
    {
        const int r = Row(name);
        return r < 0 ? nullptr : reinterpret_cast<const CatalogRecord*>(List().GetItemData(r));
    }
    // Makes exactly these rows selected, the cursor on the last one.
    void Select(std::initializer_list<std::u16string> names)
    {
        for (int r = 0; r < List().GetItemCount(); ++r)
            List().SetItemState(r, 0, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
        for (const std::u16string& n : names) {
            const int r = Row(n);
            ASSERT_GE(r, 0) << ToUtf8(n);
            List().SetItemState(r, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
        }
        QApplication::processEvents();
    }
    bool Enabled(uint32_t id) { return m_dialog->Control(id)->isEnabled(); }
    void Click(uint32_t id) { static_cast<QAbstractButton*>(m_dialog->Control(id))->click(); }
    // A key pressed in the list. The dialog is made active first: a modal
    // dialog that closed may leave no window active offscreen.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        m_dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
        QTest::keyClick(&List(), Qt::Key(key), mods);
    }
    // A command of the list's context menu, chosen as the menu hands it on.
    void Menu(uint32_t commandId) { emit List().CommandChosen(commandId); }

    QTemporaryDir m_settingsDir;
    testkit::TempDir m_images;
    fs::path m_startDir;
    FakeBoxes m_boxes;
    ModalDriver m_driver;
    std::unique_ptr<CFRULDlg> m_dialog;
};

// The main of a command test file.
inline int RunCommandTests(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace cmdtest
