/*
 * Test doubles that stand in for the UI and host file system around the image object. FakeList
 * keeps rows, cells, item data and selection state and logs clears, sorts, scrolls and visibility
 * calls. RecordingWindow records every window event and answers questions from a scripted queue.
 * FaultyHostFs wraps the default host file system and injects open, mkdir, read, write, flush and
 * close failures. FacadeRig wires all fakes into one image object, and its OnEnter and OnLeave
 * callbacks reopen or pop logical disks and refill the list.
 */
#include "FakeUi.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "BKRecords.h"

namespace testkit {

// ---- FakeList ---------------------------------------------------------------------

int FakeList::InsertItem(int row, const std::u16string& text)
{
    // An out-of-range row is clamped; inserting at 10 into 3 rows appends at 3 and returns 3.
    row = std::clamp(row, 0, int(Rows.size()));
    Row r;
    r.Cells[0] = text;
    Rows.insert(Rows.begin() + row, std::move(r));
    return row;
}

void FakeList::SetItemText(int row, int col, const std::u16string& text)
{
    // A failed ASSERT returns from this function, so no out-of-range cell is written.
    ASSERT_TRUE(row >= 0 && row < int(Rows.size())) << "row " << row;
    ASSERT_TRUE(col >= 0 && col < 7) << "column " << col;
    // Column 6 is only expected once SetSpecificColumn has enabled it; a violation is recorded but
    // the text is still stored.
    if (col == 6) {
        EXPECT_TRUE(HasSpecificColumn) << "text for a column the list does not have";
    }
    Rows[size_t(row)].Cells[size_t(col)] = text;
}

void FakeList::SetItemData(int row, intptr_t data)
{
    ASSERT_TRUE(row >= 0 && row < int(Rows.size()));
    Rows[size_t(row)].Data = data;
}

intptr_t FakeList::GetItemData(int row) const
{
    // An out-of-range row yields 0, which Record turns into a null pointer.
    return row >= 0 && row < int(Rows.size()) ? Rows[size_t(row)].Data : 0;
}

void FakeList::DeleteAllItems()
{
    Rows.clear();
    TopIndex = 0;
    // ClearCalls and Log let tests count how often the list was refilled.
    ++ClearCalls;
    Log.push_back("clear");
}

void FakeList::SortItems(BKCompareFunc compare, intptr_t context)
{
    // A stable sort keeps rows that compare equal in insertion order; a negative compare result
    // means a comes first.
    std::stable_sort(Rows.begin(), Rows.end(),
                     [&](const Row& a, const Row& b) { return compare(a.Data, b.Data, context) < 0; });
    Log.push_back("sort");
}

int FakeList::GetSelectedCount() const
{
    return int(std::count_if(Rows.begin(), Rows.end(), [](const Row& r) { return r.State & BK_LVIS_SELECTED; }));
}

int FakeList::GetNextSelectedItem(int after) const
{
    // Passing -1 starts the search at row 0, and passing the previous result continues after it.
    for (int i = std::max(after + 1, 0); i < int(Rows.size()); ++i)
        if (Rows[size_t(i)].State & BK_LVIS_SELECTED)
            return i;
    return -1;
}

int FakeList::GetFocusedItem() const
{
    for (int i = 0; i < int(Rows.size()); ++i)
        if (Rows[size_t(i)].State & BK_LVIS_FOCUSED)
            return i;
    return -1;
}

void FakeList::SetItemState(int row, uint32_t state, uint32_t mask)
{
    ASSERT_TRUE(row >= 0 && row < int(Rows.size())) << "row " << row;
    // Setting focus first clears it from every row, so focus moves rather than being added.
    if (state & mask & BK_LVIS_FOCUSED)
        for (Row& r : Rows)
            r.State &= ~BK_LVIS_FOCUSED;
    Row& r = Rows[size_t(row)];
    // Only bits in mask change; state SELECTED with mask SELECTED|FOCUSED selects the row and
    // clears its focus.
    r.State = (r.State & ~mask) | (state & mask);
}

uint32_t FakeList::GetItemState(int row, uint32_t mask) const
{
    return row >= 0 && row < int(Rows.size()) ? Rows[size_t(row)].State & mask : 0;
}

bool FakeList::EnsureVisible(int row)
{
    // The call is logged even for an invalid row.
    Log.push_back("ensure " + std::to_string(row));
    if (row < 0 || row >= int(Rows.size()))
        return false;
    // Scrolls as little as possible; with 10 rows per page and top 0, row 15 makes TopIndex 6 so
    // it becomes the last visible row.
    if (row < TopIndex)
        TopIndex = row;
    else if (row >= TopIndex + RowsPerPage)
        TopIndex = row - RowsPerPage + 1;
    return true;
}

void FakeList::ScrollRows(int rows)
{
    Log.push_back("scroll " + std::to_string(rows));
    // With 25 rows and 10 per page the top can go up to 15; larger scrolls are clamped.
    const int maxTop = std::max(0, int(Rows.size()) - RowsPerPage);
    TopIndex = std::clamp(TopIndex + rows, 0, maxTop);
}

void FakeList::SetSpecificColumn(uint32_t titleId)
{
    // A title id of 0 removes the column.
    if (titleId != 0) {
        HasSpecificColumn = true;
        SpecificTitle = titleId;
    } else if (HasSpecificColumn) {
        HasSpecificColumn = false;
        SpecificTitle = 0;
    }
}

void FakeList::Select(std::initializer_list<int> rows)
{
    for (Row& r : Rows)
        r.State &= ~BK_LVIS_SELECTED;
    for (int row : rows)
        Rows.at(size_t(row)).State |= BK_LVIS_SELECTED;
}

void FakeList::SelectNamed(std::initializer_list<std::u16string> names)
{
    for (Row& r : Rows)
        r.State &= ~BK_LVIS_SELECTED;
    for (const auto& name : names) {
        const int row = Find(name);
        // A missing name is reported as a non-fatal failure and skipped.
        EXPECT_GE(row, 0) << "no row named so";
        if (row >= 0)
            Rows[size_t(row)].State |= BK_LVIS_SELECTED;
    }
}

void FakeList::Focus(int row) { SetItemState(row, BK_LVIS_FOCUSED, BK_LVIS_FOCUSED); }

int FakeList::Find(const std::u16string& name) const
{
    for (int i = 0; i < int(Rows.size()); ++i)
        if (Rows[size_t(i)].Cells[0] == name)
            return i;
    return -1;
}

// Item data holds a CatalogRecord pointer; a missing name gives Find -1, so RecordNamed returns
// null.
CatalogRecord* FakeList::Record(int row) const { return reinterpret_cast<CatalogRecord*>(GetItemData(row)); }

CatalogRecord* FakeList::RecordNamed(const std::u16string& name) const { return Record(Find(name)); }

std::vector<std::u16string> FakeList::Column(int col) const
{
    std::vector<std::u16string> v;
    for (const Row& r : Rows)
        v.push_back(r.Cells[size_t(col)]);
    return v;
}

// ---- RecordingWindow ----------------------------------------------------------------

int RecordingWindow::LeaveLogicalDisk()
{
    Events.emplace_back(WindowEvent::Leave);
    // Without a callback, leaving reports 1.
    return OnLeave ? OnLeave() : 1;
}

int RecordingWindow::EnterLogicalDisk(uint64_t byteOffset, uint64_t length)
{
    WindowEvent e(WindowEvent::Enter);
    e.Offset = byteOffset;
    e.Length = length;
    Events.push_back(e);
    return OnEnter ? OnEnter(byteOffset, length) : 1;
}

void RecordingWindow::SetPathText(const std::u16string& path)
{
    WindowEvent e(WindowEvent::Path);
    e.Text = path;
    Events.push_back(e);
}

void RecordingWindow::SetInfoText(const std::u16string& info)
{
    WindowEvent e(WindowEvent::Info);
    e.Text = info;
    Events.push_back(e);
}

void RecordingWindow::ShowError(uint32_t mbType, uint32_t errorRef)
{
    WindowEvent e(WindowEvent::Error);
    e.MbType = mbType;
    e.ErrorRef = errorRef;
    Events.push_back(e);
}

int RecordingWindow::ShowMessage(uint32_t mbType, const std::u16string& text)
{
    WindowEvent e(WindowEvent::Message);
    e.MbType = mbType;
    e.Text = text;
    Events.push_back(e);
    // The low four bits carry the button type; a plain OK notice consumes no scripted answer.
    if ((mbType & 0xF) == BK_MB_OK) // a notice: nothing to answer
        return BK_IDOK;
    // Any other message type takes the next queued answer in order; with none left the test fails
    // and the answer is BK_IDNO.
    if (Answers.empty()) {
        ADD_FAILURE() << "unexpected question";
        return BK_IDNO;
    }
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::vector<WindowEvent> RecordingWindow::Of(WindowEvent::Kind kind) const
{
    std::vector<WindowEvent> v;
    for (const auto& e : Events)
        if (e.What == kind)
            v.push_back(e);
    return v;
}

std::vector<uint32_t> RecordingWindow::Errors() const
{
    std::vector<uint32_t> v;
    for (const auto& e : Of(WindowEvent::Error))
        v.push_back(e.ErrorRef);
    return v;
}

std::vector<std::u16string> RecordingWindow::Questions() const
{
    std::vector<std::u16string> v;
    for (const auto& e : Of(WindowEvent::Message))
        v.push_back(e.Text);
    return v;
}

std::u16string RecordingWindow::LastPath() const
{
    const auto paths = Of(WindowEvent::Path);
    // Empty if no path was ever set.
    return paths.empty() ? std::u16string() : paths.back().Text;
}

// ---- RecordingViewers -----------------------------------------------------------------

bool RecordingViewers::ViewAsText(CBKFloppyImage_Prototype&, CatalogRecord& record, IBKMainWindow&)
{
    Calls.push_back({"text", record.Name});
    return true;
}

bool RecordingViewers::ViewAsTextRT11(CBKFloppyImage_Prototype&, CatalogRecord& record, IBKMainWindow&)
{
    Calls.push_back({"rt11", record.Name});
    return true;
}

bool RecordingViewers::ViewAsSprite(CBKFloppyImage_Prototype&, CatalogRecord& record, IBKMainWindow&)
{
    Calls.push_back({"sprite", record.Name});
    return true;
}

// ---- FaultyHostFs ------------------------------------------------------------------------

namespace {

class FaultyFile : public IBKHostFile {
public:
    FaultyFile(std::unique_ptr<IBKHostFile> real, FaultyHostFs& fs) : m_real(std::move(real)), m_fs(fs) {}

    size_t Read(void* data, size_t size) override
    {
        // A negative ReadLimit means no limit; otherwise the limit spans all reads of this file,
        // so with limit 100 and 60 already read, a request of 80 gets 40.
        if (m_fs.ReadLimit >= 0)
            size = size_t(std::min<int64_t>(int64_t(size), std::max<int64_t>(m_fs.ReadLimit - m_read, 0)));
        const size_t n = m_real->Read(data, size);
        m_read += int64_t(n);
        return n;
    }
    bool Write(const void* data, size_t size) override
    {
        // The first write that crosses the limit still writes the part that fits and returns
        // false; with limit 1000 and 900 written, 200 bytes write 100.
        if (m_fs.WriteLimit >= 0 && m_written + int64_t(size) > m_fs.WriteLimit) {
            const size_t part = size_t(std::max<int64_t>(m_fs.WriteLimit - m_written, 0));
            m_real->Write(data, part);
            m_written += int64_t(part);
            return false;
        }
        m_written += int64_t(size);
        return m_real->Write(data, size);
    }
    bool Seek(uint64_t offset) override { return m_real->Seek(offset); }
    // The real flush or close always runs first, and the Fail flags only change the result it
    // reports.
    bool Flush() override { return m_real->Flush() && !m_fs.FailFlush; }
    bool Close() override { return m_real->Close() && !m_fs.FailClose; }
    // Exposes the wrapped file so StatOpened can pass it to the default file system.
    IBKHostFile& Real() { return *m_real; }

private:
    std::unique_ptr<IBKHostFile> m_real;
    FaultyHostFs& m_fs;
    int64_t m_read = 0;
    int64_t m_written = 0;
};

} // namespace

BKHostStat FaultyHostFs::Stat(const std::filesystem::path& path)
{
    // An override for the path wins over the real file system.
    const auto it = StatOverride.find(path);
    return it != StatOverride.end() ? it->second : DefaultHostFs().Stat(path);
}

BKHostStat FaultyHostFs::StatOpened(const std::filesystem::path& path, IBKHostFile& file)
{
    const auto it = StatOverride.find(path);
    if (it != StatOverride.end())
        return it->second;
    auto* faulty = dynamic_cast<FaultyFile*>(&file);
    // A file that is not a FaultyFile falls back to a stat by path.
    return faulty ? DefaultHostFs().StatOpened(path, faulty->Real()) : DefaultHostFs().Stat(path);
}

bool FaultyHostFs::MakeDirectory(const std::filesystem::path& path)
{
    return FailMkdir.count(path) ? false : DefaultHostFs().MakeDirectory(path);
}

bool FaultyHostFs::SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return DefaultHostFs().SameFile(a, b);
}

std::unique_ptr<IBKHostFile> FaultyHostFs::Open(const std::filesystem::path& path, Mode mode)
{
    // Paths in FailOpen fail without touching the disk.
    if (FailOpen.count(path))
        return nullptr;
    auto real = DefaultHostFs().Open(path, mode);
    if (!real)
        return nullptr;
    // Each open file keeps its own read and write counters but reads the limits from this object,
    // so the FaultyHostFs must outlive its files.
    return std::make_unique<FaultyFile>(std::move(real), *this);
}

// ---- FacadeRig ------------------------------------------------------------------------------

FacadeRig::FacadeRig()
{
    Image.SetListCtrl(&List);
    Image.SetMainWindow(&Window);
    Image.SetViewers(&Viewers);
    Image.SetHostFs(&Host);
    // Entering a logical disk copies the top-level parse result, replaces offset, size and block
    // count with the window's values (819200 bytes give 1600 blocks) and uses NestedOSType when it
    // is set.
    Window.OnEnter = [this](uint64_t offset, uint64_t length) {
        ++EnterCount;
        ParseResult r = Top;
        r.BaseOffset = uint32_t(offset);
        r.ImageSize = uint32_t(length);
        r.Blocks = uint32_t(length / 512);
        if (NestedOSType != OS_UNKNOWN)
            r.OSType = NestedOSType;
        // When OpenImage returns 0 this returns 1 without touching the list; otherwise the list is
        // refilled and 0 is returned.
        if (Image.OpenImage(r, true) == 0)
            return 1;
        List.DeleteAllItems();
        Image.ReadCatalog(ListPosition(0, 0));
        return 0;
    };
    Window.OnLeave = [this]() {
        ++LeaveCount;
        // If an outer image is restored its columns are set up again; otherwise everything is
        // closed and 1 is returned.
        if (Image.PopImage()) {
            Image.SetupColumnsAndCaps();
            return 0;
        }
        Image.Close();
        return 1;
    };
}

uint32_t FacadeRig::Open(const std::filesystem::path& image, int32_t osType, BKHandlerFactory factory)
{
    Top = ParseResult();
    Top.ImagePath = image;
    std::error_code ec;
    Top.ImageSize = uint32_t(std::filesystem::file_size(image, ec));
    Top.Blocks = Top.ImageSize / 512;
    Top.OSType = osType;
    Image.SetHandlerFactory(std::move(factory));
    // Closes every image first, so no disk from an earlier Open stays stacked.
    Image.CloseAll();
    const uint32_t caps = Image.OpenImage(Top, false);
    // The list is cleared and refilled from the catalog before the capabilities from OpenImage are
    // returned.
    List.DeleteAllItems();
    Image.ReadCatalog(ListPosition(0, 0));
    return caps;
}

void FacadeRig::Activate(const std::u16string& name)
{
    const int row = List.Find(name);
    // A failed ASSERT returns here, so OpenItem is never called with row -1.
    ASSERT_GE(row, 0) << "no row to activate";
    Image.OpenItem(row, List.Record(row));
}

void FacadeRig::Refill()
{
    List.DeleteAllItems();
    Image.ReadCatalog(ListPosition(0, 0));
}

} // namespace testkit
