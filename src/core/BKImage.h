// The image facade: the one object through which the main window works on
// disk images. It owns the handler of the open image (and, inside logical
// disks, the handlers of the images around it), fills the catalog list,
// walks directories and logical disks, extracts, adds, deletes and rewrites
// catalog entries, and reports to the main window through IBKMainWindow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BKRecords.h"

class CBKFloppyImage_Prototype;
class IBKListCtrl;
class IBKMainWindow;
class IBKViewers;
class IBKHostFile;
class IBKHostFs;

// The saved state of one directory level.
struct DirPosition {
    int32_t ParentDirNum = -1; // ParentDir of the directory record that was entered
    int32_t DirNum = 0;        // its DirNum; -1 after the outermost top directory was left
    int32_t TopIndex = 0;
    int32_t FocusIndex = 0;
    std::u16string PathText = u"/";

    void Reset() { *this = DirPosition(); }
};

// Makes the handler for a detection result; null when there is none for its
// file-system type.
using BKHandlerFactory = std::function<std::unique_ptr<CBKFloppyImage_Prototype>(const ParseResult&)>;

class CBKImage {
public:
    CBKImage();
    ~CBKImage();
    CBKImage(const CBKImage&) = delete;
    CBKImage& operator=(const CBKImage&) = delete;

    // Collaborators (not owned). The list and the main window must be set
    // before any operation that uses them; the viewers before viewing.
    void SetListCtrl(IBKListCtrl* list) { ListCtrl = list; }
    void SetMainWindow(IBKMainWindow* window) { MainWindow = window; }
    void SetViewers(IBKViewers* viewers) { Viewers = viewers; }
    // Host file system (default: the real one) and handler factory (default:
    // CreateImageHandler); tests replace them.
    void SetHostFs(IBKHostFs* hostFs);
    void SetHandlerFactory(BKHandlerFactory factory);

    void SetUseBin(bool on) { UseBin = on; }
    void SetUseLongBin(bool on) { UseLongBin = on; }
    void SetUseAnalyseExtract(bool on) { UseAnalyseExtract = on; }

    bool IsImageOpen() const { return FileSystem != nullptr; }
    // Of the open handler; 0 / false when none is open.
    uint32_t GetBaseOffset() const;
    bool IsReadOnly() const;
    uint32_t GetImageSize() const;
    // Display name of osType; for 0 with an image open, that of the open handler.
    std::u16string GetOSName(int osType) const;

    // The open handler (null when none) and the nesting depth of logical disks.
    CBKFloppyImage_Prototype* GetFileSystem() const { return FileSystem.get(); }
    size_t GetImageDepth() const { return ImageStack.size(); }
    const DirPosition& GetCurrentPos() const { return CurrentPos; }

    // Opening, closing and the image stack of logical disks.
    uint32_t OpenImage(const ParseResult& result, bool nested);
    uint32_t SetupColumnsAndCaps();
    void Close();
    void CloseAll();
    void PushImage();
    bool PopImage();

    // Listing and navigation.
    bool ReadCatalog(ListPosition position);
    ListPosition GetListPosition() const;
    void OpenItem(int row, CatalogRecord* record);
    bool EnterDir(CatalogRecord* record);
    bool LeaveDir(CatalogRecord* record);
    void NotifyPath();

    // Viewing: returns the number of selected rows.
    int ViewSelected(bool asText);
    bool ViewAsText(CatalogRecord* record);
    bool ViewAsTextRT11(CatalogRecord* record);
    bool ViewAsSprite(CatalogRecord* record);

    // Extraction into a host folder; returns the number of selected rows.
    int ExtractSelected(const std::filesystem::path& folder);
    bool ExtractObject(CatalogRecord* record);
    bool ExtractFile(CatalogRecord* record);

    // Changing the image.
    // A name that the file system cannot hold comes back as ADDOP_IMAGE_ERROR
    // with IMAGE_ERROR_BAD_NAME, not fatal, so that a folder goes on with the
    // next name; RefusedNameText says what was refused and why.
    AddOpResult AddObject(const std::filesystem::path& hostPath, bool dirExists);
    static std::u16string RefusedNameText(const std::u16string& name);
    bool GoUp(CatalogRecord& record);
    AddOpResult DeleteObject(CatalogRecord* record, bool force);
    bool DeleteRecursive(CatalogRecord* record);
    void DeleteSelected();
    void WriteRecord(CatalogRecord* record);

private:
    IBKHostFs& Host() const;
    // Messages to the main window (nothing when none is set).
    void SendError(uint32_t mbType, uint32_t errorRef);
    void ShowImageError(int32_t code, uint32_t mbType = 0);
    void ShowHandlerError(uint32_t mbType = 0);
    int Ask(const std::u16string& question);
    void ShowNotice(const std::u16string& text);

    // The code of the last failure: one the facade found itself while
    // walking a tree, else the handler's LastError.
    int32_t CurrentError() const;
    void SetFacadeError(int32_t code) { FacadeError = code; }
    void ResetFacadeError() { FacadeError = -1; }

    void ClearList();
    void AddRow(CatalogRecord& record, bool extraColumn);
    void RestorePosition(ListPosition position);
    bool EnterLogicalDisk(CatalogRecord& record, bool positionPushed);
    void TakeBackPosition();

    // Walks of directory trees.
    bool WouldLoop(const CatalogRecord& dir) const;
    // A listed record that belongs to its directory's tree: neither ".."
    // nor a deleted entry.
    static bool IsTreeMember(const CatalogRecord& child);
    // The tree members of the current directory, in listing order.
    std::vector<CatalogRecord> ListTreeMembers();
    // Lists the current directory again for the record whose stored entry
    // equals listed's; false when it is no longer there.
    bool FindListed(const CatalogRecord& listed, CatalogRecord& found);
    bool DeleteChildren(int32_t& error);
    bool ReturnToParent(CatalogRecord dir);

    // Extraction helpers.
    // A host path that extraction must not write over (the open images,
    // "extractlog.txt", a symbolic link); with existingTaken, any path
    // that exists.
    bool IsProtectedTarget(const std::filesystem::path& path, const std::u16string& name, bool existingTaken) const;
    // The first of name, "NAME (1).EXT", "NAME (2).EXT"... in ExtractPath
    // that is not protected.
    bool ChooseTarget(const std::u16string& name, std::filesystem::path& path, std::u16string& chosen,
                      bool existingTaken = false) const;
    // Reads a record's data into data (whole sectors); the error code, or
    // IMAGE_ERROR_OK.
    int32_t ReadRecordData(CatalogRecord& record, std::vector<uint8_t>& data);
    void AppendExtractLog(const std::u16string& hostName, const std::u16string& bkName, uint32_t loadAddr,
                          uint32_t length, uint32_t start);

    // Adding helpers.
    AddOpResult AddHostFolder(CatalogRecord& record, bool dirExists);
    // file: hostPath opened to be read (null when it would not open).
    AddOpResult AddHostFile(const std::filesystem::path& hostPath, std::unique_ptr<IBKHostFile> file,
                            CatalogRecord& record, uint64_t hostSize);
    // Calls add (the handler's AddFile or AddDirectory, with its needSqueeze)
    // until it succeeds. A refusal that a squeeze could mend asks the squeeze
    // question, at most three times, and Yes calls again with needSqueeze
    // set. True when added; false with r set fatal when a squeeze was
    // declined or did not help; false with r untouched when the handler
    // refused without asking for a squeeze (its code in its LastError).
    bool AddWithSqueezeQuestion(const std::function<bool(bool& needSqueeze)>& add, AddOpResult& r);

    std::filesystem::path ExtractPath;
    IBKListCtrl* ListCtrl = nullptr;
    IBKMainWindow* MainWindow = nullptr;
    IBKViewers* Viewers = nullptr;
    IBKHostFs* HostFs = nullptr;
    BKHandlerFactory Factory;
    DirPosition CurrentPos;
    std::vector<DirPosition> PosStack;
    std::unique_ptr<CBKFloppyImage_Prototype> FileSystem;
    std::vector<std::unique_ptr<CBKFloppyImage_Prototype>> ImageStack;
    bool UseBin = false;
    bool UseLongBin = false;
    bool UseAnalyseExtract = false;
    int32_t FacadeError = -1;
    // The logical disk being entered opens read only (OpenImage, nested).
    bool EnteringReadOnlyDisk = false;
    int WalkDepth = 0;
    // Deleted files of the running extraction that could not be read.
    uint32_t UnrecoveredDeleted = 0;
};
