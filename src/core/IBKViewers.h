// The viewers the image facade dispatches to: text view (general BK text and
// RT-11 text) and the sprite viewer. Each reads the file itself through the
// handler's LoadFileData and reports failures through the main window's
// ShowError. Each call runs to its end before it returns.
#pragma once

struct CatalogRecord;
class CBKFloppyImage_Prototype;
class IBKMainWindow;

class IBKViewers {
public:
    virtual ~IBKViewers() = default;

    // Text view of a file of any file system but RT-11. True for directories
    // and logical disks (nothing is done) and when the viewer got a complete
    // text; false when the text could not be made.
    virtual bool ViewAsText(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) = 0;
    // Text view of an RT-11 file.
    virtual bool ViewAsTextRT11(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) = 0;
    // Opens a sprite viewer window for the file.
    virtual bool ViewAsSprite(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) = 0;
};
