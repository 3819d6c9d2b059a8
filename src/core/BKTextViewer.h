// The viewers behind the image facade: the text view (a BK file converted to
// a UTF-16 text file and opened in the desktop's text viewer) and the front
// half of the sprite viewer (reading the file; the window itself is made by
// an IBKSpriteOpener that the GUI provides).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "IBKViewers.h"
#include "posix/TextLauncher.h"

// Opens a sprite viewer window for a file's bytes. False when the window
// object cannot be made; a window that is made but fails to build itself
// still counts as opened (it reports to the debug output).
class IBKSpriteOpener {
public:
    virtual ~IBKSpriteOpener() = default;
    virtual bool OpenSprite(std::vector<uint8_t>&& data, uint64_t size, const std::u16string& name) = 0;
};

// The text shown when the text viewer cannot be started.
extern const char16_t* const STR_TEXT_VIEWER_FAILED; // "Не удалось запустить программу просмотра текста."

class CBKTextViewer {
public:
    enum class Rules { General, Rt11 };

    // The launcher and the folder must outlive the viewer. Texts stay in the
    // folder until it is removed (at the end of the program), so a viewer
    // that opens its file late still finds it.
    CBKTextViewer(bkplatform::ITextLauncher& launcher, bkplatform::CPrivateTempDir& folder);

    bool View(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window, Rules rules);

    // Path of the last text written (empty before the first); for the tests.
    const std::filesystem::path& LastTextPath() const { return m_lastPath; }

private:
    bkplatform::ITextLauncher& m_launcher;
    bkplatform::CPrivateTempDir& m_folder;
    std::filesystem::path m_lastPath;
};

// The viewers the facade calls. The sprite opener may be null (no GUI): the
// sprite view then fails as when no window can be made.
class CBKViewers : public IBKViewers {
public:
    CBKViewers(bkplatform::ITextLauncher& launcher, bkplatform::CPrivateTempDir& folder,
               IBKSpriteOpener* spriteOpener);

    bool ViewAsText(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;
    bool ViewAsTextRT11(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;
    bool ViewAsSprite(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window) override;

    void SetSpriteOpener(IBKSpriteOpener* opener) { m_spriteOpener = opener; }
    CBKTextViewer& TextViewer() { return m_text; }

private:
    CBKTextViewer m_text;
    IBKSpriteOpener* m_spriteOpener;
};

// Everything the text and sprite views need, owned together: the private
// folder, the launcher and the viewers. The main window keeps one for the
// program's life; its end removes the folder.
class CBKViewerSet {
public:
    explicit CBKViewerSet(IBKSpriteOpener* spriteOpener = nullptr)
        : m_viewers(m_launcher, m_folder, spriteOpener) {}

    CBKViewers& Viewers() { return m_viewers; }
    bkplatform::CTextLauncher& Launcher() { return m_launcher; }
    bkplatform::CPrivateTempDir& Folder() { return m_folder; }

private:
    bkplatform::CPrivateTempDir m_folder;
    bkplatform::CTextLauncher m_launcher;
    CBKViewers m_viewers;
};
