// Private messages between the image facade, the viewers, the catalog list
// and the main window, with their parameter conventions. The facade and the
// viewers reach the main window through IBKMainWindow (one call per message);
// the numbers are kept so that the main window's handling can be checked
// against them and so that a message-based front end can dispatch on them.
#pragma once

#include <cstdint>

// Base of the private message range.
constexpr uint32_t BK_WM_USER = 0x400;

enum BKWindowMessage : uint32_t {
    WM_ADD_DROPPED_FILES = BK_WM_USER + 1,     // list -> dialog: files dropped on the list
    WM_OPEN_STARTUP_IMAGE = BK_WM_USER + 2,    // dialog -> itself (posted)
    WM_LEAVE_LOGICAL_DISK = BK_WM_USER + 3,    // facade: ".." at the top of the open handler
    WM_ENTER_LOGICAL_DISK = BK_WM_USER + 4,    // facade: a logical disk row was activated
    WM_SET_PATH_TEXT = BK_WM_USER + 5,         // facade: path inside the image
    WM_SET_INFO_TEXT = BK_WM_USER + 6,         // facade: free-space summary
    WM_SHOW_ERROR = BK_WM_USER + 7,            // facade, viewers, dialog: error box
    WM_SHOW_MESSAGE = BK_WM_USER + 8,          // facade: question box, answer is the button
    WM_OPEN_ITEM = BK_WM_USER + 9,             // list (catalog mode) -> dialog
    WM_OPEN_FOLDER_ITEM = BK_WM_USER + 10,     // list (folder mode) -> dialog
    WM_ENABLE_CONTROL = BK_WM_USER + 11,       // list -> dialog
    // BK_WM_USER + 12 is not used.
    WM_QUERY_CONTROL_ENABLED = BK_WM_USER + 13, // list -> dialog, while building its context menu
};

// Message-box types (the wParam of WM_SHOW_ERROR and WM_SHOW_MESSAGE).
// 0 is the default type: the main window shows an exclamation icon.
constexpr uint32_t BK_MB_OK = 0x0;
constexpr uint32_t BK_MB_OKCANCEL = 0x1;
constexpr uint32_t BK_MB_YESNOCANCEL = 0x3;
constexpr uint32_t BK_MB_YESNO = 0x4;
constexpr uint32_t BK_MB_ICONERROR = 0x10;
constexpr uint32_t BK_MB_ICONQUESTION = 0x20;
constexpr uint32_t BK_MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t BK_MB_ICONINFORMATION = 0x40;
constexpr uint32_t BK_MB_SETFOREGROUND = 0x10000;

// The type of every question the facade asks.
constexpr uint32_t BK_MB_QUESTION = BK_MB_YESNO | BK_MB_ICONINFORMATION; // 0x44

// Buttons a message box answers with.
constexpr int BK_IDOK = 1;
constexpr int BK_IDCANCEL = 2;
constexpr int BK_IDYES = 6;
constexpr int BK_IDNO = 7;

// Error reference of WM_SHOW_ERROR: the table in the high word, the code in
// the low word.
constexpr uint16_t ERROR_TABLE_IMAGE = 0; // IMAGE_ERROR_NUMBER
constexpr uint16_t ERROR_TABLE_ADDOP = 1; // ADDOP_ERRORS

constexpr uint32_t MakeErrorRef(uint16_t table, uint16_t code)
{
    return (uint32_t(table) << 16) | code;
}
constexpr uint16_t ErrorRefTable(uint32_t ref) { return uint16_t(ref >> 16); }
constexpr uint16_t ErrorRefCode(uint32_t ref) { return uint16_t(ref & 0xFFFF); }
constexpr uint32_t ImageErrorRef(int32_t code) { return MakeErrorRef(ERROR_TABLE_IMAGE, uint16_t(code)); }
constexpr uint32_t AddOpErrorRef(int32_t code) { return MakeErrorRef(ERROR_TABLE_ADDOP, uint16_t(code)); }

// Command and control ids exchanged by WM_ENABLE_CONTROL and
// WM_QUERY_CONTROL_ENABLED are the main dialog's own.
