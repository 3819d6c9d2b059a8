// What the image facade and the viewers ask of the main window. Every call is
// synchronous: the main window has done what the message asks when the call
// returns. Texts passed in belong to the caller and are read only during the
// call. The main window may call back into the facade from LeaveLogicalDisk
// and EnterLogicalDisk (pop or push an image, set up the columns, read the
// catalog).
#pragma once

#include <cstdint>
#include <string>

#include "BKMessages.h"

class IBKMainWindow {
public:
    virtual ~IBKMainWindow() = default;

    // WM_LEAVE_LOGICAL_DISK: ".." was activated at the top directory of the
    // open handler. 0: the parent image is current again (the facade refills
    // the list); non-zero: the image was closed and the folder list is shown.
    virtual int LeaveLogicalDisk() = 0;

    // WM_ENTER_LOGICAL_DISK: open the logical disk that lies at byteOffset in
    // the image file and is length bytes long. 0: opened; 1: not opened.
    virtual int EnterLogicalDisk(uint64_t byteOffset, uint64_t length) = 0;

    // WM_SET_PATH_TEXT: the path inside the image ("/", "/DIR1/SUB/").
    virtual void SetPathText(const std::u16string& path) = 0;

    // WM_SET_INFO_TEXT: the free-space summary of the open file system.
    virtual void SetInfoText(const std::u16string& info) = 0;

    // WM_SHOW_ERROR: mbType is a message-box type (0 = default, exclamation);
    // errorRef holds the table in the high word and the code in the low word
    // (MakeErrorRef in BKMessages.h).
    virtual void ShowError(uint32_t mbType, uint32_t errorRef) = 0;

    // WM_SHOW_MESSAGE: a question or notice; the result is the button pressed
    // (BK_IDOK, BK_IDCANCEL, BK_IDYES, BK_IDNO).
    virtual int ShowMessage(uint32_t mbType, const std::u16string& text) = 0;
};
