// Message boxes of the main window: a text, a caption and a box type whose
// low four bits choose the buttons (0 OK, 1 OK/Cancel, 3 Yes/No/Cancel,
// 4 Yes/No) and whose next four bits choose the icon (0x10 error, 0x20
// question, 0x30 exclamation, 0x40 information). The answer is the button
// pressed (BK_IDOK, BK_IDCANCEL, BK_IDYES, BK_IDNO).
#pragma once

#include <cstdint>
#include <string>

class QMessageBox;
class QWidget;

class IBKMessageBoxes {
public:
    virtual ~IBKMessageBoxes() = default;
    virtual int Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, uint32_t type) = 0;
};

// The real boxes (QMessageBox, modal to the owner).
class CQtMessageBoxes : public IBKMessageBoxes {
public:
    int Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, uint32_t type) override;
    // Gives a box its caption, text, icon and buttons, as Show shows it, and
    // at least the width at which its caption shows whole.
    static void SetUp(QMessageBox& box, const std::u16string& text, const std::u16string& caption, uint32_t type);
    // The width a box needs to show the caption whole in its title bar.
    static int CaptionWidth(const std::u16string& caption);
};
