// Test doubles for the image facade: a catalog list that keeps its rows in
// memory, a main window that records every message and answers questions
// from a script, viewers that record what they were asked to show, and a
// host file system over the real one with failures that a test can inject.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BKImage.h"
#include "BKRecords.h"
#include "IBKHostFs.h"
#include "IBKListCtrl.h"
#include "IBKMainWindow.h"
#include "IBKViewers.h"

struct CatalogRecord;

namespace testkit {

class FakeList : public IBKListCtrl {
public:
    // Small to move: the facade inserts each row at the top, as into a
    // list control, and the rows after it move down.
    struct Row {
        std::vector<std::u16string> Cells = std::vector<std::u16string>(7);
        intptr_t Data = 0;
        uint32_t State = 0;
    };

    int InsertItem(int row, const std::u16string& text) override;
    void SetItemText(int row, int col, const std::u16string& text) override;
    void SetItemData(int row, intptr_t data) override;
    intptr_t GetItemData(int row) const override;
    int GetItemCount() const override { return int(Rows.size()); }
    void DeleteAllItems() override;
    void SortItems(BKCompareFunc compare, intptr_t context) override;
    int GetSelectedCount() const override;
    int GetNextSelectedItem(int after) const override;
    int GetFocusedItem() const override;
    void SetItemState(int row, uint32_t state, uint32_t mask) override;
    uint32_t GetItemState(int row, uint32_t mask) const override;
    void SetHotItem(int row) override { HotItem = row; }
    int GetTopIndex() const override { return TopIndex; }
    bool EnsureVisible(int row) override;
    void ScrollRows(int rows) override;
    void SetFocus() override { ++FocusCalls; }
    void SetSpecificColumn(uint32_t titleId) override;

    // Test helpers.
    void Select(std::initializer_list<int> rows);
    void SelectNamed(std::initializer_list<std::u16string> names);
    void Focus(int row);
    int Find(const std::u16string& name) const;
    CatalogRecord* Record(int row) const;
    CatalogRecord* RecordNamed(const std::u16string& name) const;
    std::vector<std::u16string> Column(int col) const;
    int ColumnCount() const { return HasSpecificColumn ? 7 : 6; }

    std::vector<Row> Rows;
    int TopIndex = 0;
    int RowsPerPage = 10;
    int HotItem = -1;
    int FocusCalls = 0;
    int ClearCalls = 0;
    bool HasSpecificColumn = false;
    uint32_t SpecificTitle = 0;
    std::vector<std::string> Log; // "clear", "sort", "scroll N", "ensure N"
};

// Every call of the main window, in order.
struct WindowEvent {
    enum Kind { Path, Info, Error, Message, Leave, Enter };
    explicit WindowEvent(Kind what) : What(what) {}
    Kind What;
    uint32_t MbType = 0;
    uint32_t ErrorRef = 0;
    std::u16string Text;
    uint64_t Offset = 0;
    uint64_t Length = 0;
};

class RecordingWindow : public IBKMainWindow {
public:
    int LeaveLogicalDisk() override;
    int EnterLogicalDisk(uint64_t byteOffset, uint64_t length) override;
    void SetPathText(const std::u16string& path) override;
    void SetInfoText(const std::u16string& info) override;
    void ShowError(uint32_t mbType, uint32_t errorRef) override;
    int ShowMessage(uint32_t mbType, const std::u16string& text) override;

    std::vector<WindowEvent> Of(WindowEvent::Kind kind) const;
    std::vector<uint32_t> Errors() const;          // error references in order
    std::vector<std::u16string> Questions() const; // message texts in order
    std::u16string LastPath() const;
    void Clear() { Events.clear(); }

    std::vector<WindowEvent> Events;
    // Answers to ShowMessage, in order; an unexpected question fails the test.
    // A notice (BK_MB_OK) is answered BK_IDOK without taking one.
    std::deque<int> Answers;
    // What the main window does on leaving and entering logical disks.
    std::function<int()> OnLeave;
    std::function<int(uint64_t, uint64_t)> OnEnter;
};

class RecordingViewers : public IBKViewers {
public:
    struct Call {
        std::string Which; // "text", "rt11", "sprite"
        std::u16string Name;
    };
    bool ViewAsText(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;
    bool ViewAsTextRT11(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;
    bool ViewAsSprite(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;
    std::vector<Call> Calls;
};

// The real host file system with failures to order.
class FaultyHostFs : public IBKHostFs {
public:
    BKHostStat Stat(const std::filesystem::path& path) override;
    BKHostStat StatOpened(const std::filesystem::path& path, IBKHostFile& file) override;
    bool MakeDirectory(const std::filesystem::path& path) override;
    bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
    std::unique_ptr<IBKHostFile> Open(const std::filesystem::path& path, Mode mode) override;

    // Stat of these paths answers this instead (attributes, huge sizes).
    std::map<std::filesystem::path, BKHostStat> StatOverride;
    std::set<std::filesystem::path> FailMkdir;
    std::set<std::filesystem::path> FailOpen;
    // Files opened for writing accept this many bytes in total, then fail.
    int64_t WriteLimit = -1;
    bool FailFlush = false;
    bool FailClose = false;
    // Files opened for reading deliver at most this many bytes in total.
    int64_t ReadLimit = -1;
};

// A handler factory for one handler class, constructed from the detection
// result and the given extra arguments.
template <class Handler, class... Args>
BKHandlerFactory FactoryOf(Args... args)
{
    return [=](const ParseResult& r) -> std::unique_ptr<CBKFloppyImage_Prototype> {
        return std::make_unique<Handler>(r, args...);
    };
}

// A facade wired to the doubles above, with a main window that answers the
// logical-disk messages the way the main dialog does: entering opens the
// disk nested (same factory, NestedOSType) and lists it from row 0; leaving
// returns to the parent image, or closes the image at the outermost top.
class FacadeRig {
public:
    FacadeRig();
    FacadeRig(const FacadeRig&) = delete;
    FacadeRig& operator=(const FacadeRig&) = delete;

    // Opens an image file as the dialog does (close all, open, list at row 0)
    // and returns the capability word.
    uint32_t Open(const std::filesystem::path& image, int32_t osType, BKHandlerFactory factory);
    // Activates the row of that name (double click).
    void Activate(const std::u16string& name);
    // Lists the current directory again at row 0.
    void Refill();
    std::vector<std::u16string> Names() const { return List.Column(0); }

    FakeList List;
    RecordingWindow Window;
    RecordingViewers Viewers;
    FaultyHostFs Host;
    CBKImage Image;
    int32_t NestedOSType = OS_UNKNOWN; // OS_UNKNOWN: that of the outer image
    ParseResult Top;
    int EnterCount = 0;
    int LeaveCount = 0;
};

} // namespace testkit
