/*
 * Shows an image file in an outside text viewer, or hands it to a sprite opener. View reads the
 * catalog record's data from the image handler into a zeroed buffer. It converts that data to
 * UTF-16 text by the chosen rules and the host name's extension, writes the text into a new file
 * in a fresh private temporary subfolder, and launches the viewer on it. CBKViewers only chooses
 * the rule set or the sprite path. Every failure is reported to the window before false is
 * returned.
 */
#include "BKTextViewer.h"

#include <algorithm>
#include <new>

#include "BKCharset.h"
#include "BKMessages.h"
#include "BKRecords.h"
#include "BKStrings.h"
#include "BKTextView.h"
#include "IBKMainWindow.h"
#include "imgos/BKFloppyImage_Prototype.h"

const char16_t* const STR_TEXT_VIEWER_FAILED = u"Не удалось запустить программу просмотра текста.";

namespace {

bool IsContainer(const CatalogRecord& record)
{
    // Directories and logical disks have no file data to show. Callers treat them as done and
    // return true.
    return (record.Attr & (ATTR_DIR | ATTR_LOGDISK)) != 0;
}

// A zeroed buffer of `size` bytes; false when it cannot be had.
bool MakeBuffer(std::vector<uint8_t>& buffer, uint64_t size)
{
    try {
        // Both failures that assign can raise for an oversized request are turned into false, so a
        // huge record length shows a message instead of ending the program.
        buffer.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Reads the file into a buffer of at least bufferSize bytes. Failures are
// shown: no memory, or the handler's own code.
bool LoadFile(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window,
              std::vector<uint8_t>& buffer, uint64_t bufferSize)
{
    if (!MakeBuffer(buffer, bufferSize)) {
        window.ShowError(BK_MB_OK, ImageErrorRef(IMAGE_ERROR_NO_MEMORY));
        return false;
    }
    // LoadFileData writes straight into buffer.data(), so the buffer must already have its full
    // size before the call.
    if (!fs.LoadFileData(record, buffer.data())) {
        window.ShowError(BK_MB_OK, ImageErrorRef(fs.GetErrorCode()));
        return false;
    }
    return true;
}

std::u16string ConvertText(const std::vector<uint8_t>& buffer, size_t length, const std::u16string& hostName,
                           const char16_t* table, CBKTextViewer::Rules rules)
{
    // RT-11 rules ignore both the host name and the table. Otherwise, only the extension chooses
    // between the VXT rules and the general rules.
    if (rules == CBKTextViewer::Rules::Rt11)
        return bktext::ConvertRt11Text(buffer.data(), length);
    if (bktext::RulesForHostName(hostName) == bktext::TextRules::Vxt)
        return bktext::ConvertVxtText(buffer.data(), length, table);
    return bktext::ConvertGeneralText(buffer.data(), length, table);
}

} // namespace

// ---- CBKTextViewer -------------------------------------------------------------

CBKTextViewer::CBKTextViewer(bkplatform::ITextLauncher& launcher, bkplatform::CPrivateTempDir& folder)
    : m_launcher(launcher), m_folder(folder)
{
}

bool CBKTextViewer::View(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window, Rules rules)
{
    if (IsContainer(record))
        return true;

    const std::u16string hostName = SafeHostName(record.Name);
    const auto dir = m_folder.NewSubfolder();
    if (!dir) {
        window.ShowError(BK_MB_OK, ImageErrorRef(IMAGE_ERROR_CREATE_FAILED));
        return false;
    }
    // Each view gets its own new subfolder, so a name already used by an earlier view never
    // collides.
    const std::filesystem::path path = *dir / PathFromWide(hostName);

    // A zero-length file gives an empty text. The buffer always holds at
    // least one sector, so no handler can write past it.
    std::vector<uint8_t> buffer;
    const uint64_t bufferSize =
        std::max<uint64_t>(CBKFloppyImage_Prototype::RoundUpToSector(record.Length),
                           CBKFloppyImage_Prototype::SECTOR_SIZE);
    if (!LoadFile(fs, record, window, buffer, bufferSize))
        return false;

    const char16_t* table = rules == Rules::Rt11 ? AltCharTable : fs.GetCharTable();
    // Only record.Length bytes are converted. Any sector padding past the file's end stays out of
    // the text.
    const std::u16string text = ConvertText(buffer, record.Length, hostName, table, rules);
    if (!bkplatform::WriteNewFile(path, bktext::ToUtf16LeBytes(text))) {
        window.ShowError(BK_MB_OK, ImageErrorRef(IMAGE_ERROR_CREATE_FAILED));
        return false;
    }
    // Set only after the text file has been written.
    m_lastPath = path;

    if (!m_launcher.Launch(path)) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing, and the launch failure
        // message is still shown.
        std::filesystem::remove(path, ec);
        window.ShowMessage(BK_MB_OK | BK_MB_ICONEXCLAMATION, STR_TEXT_VIEWER_FAILED);
        return false;
    }
    return true;
}

// ---- CBKViewers ------------------------------------------------------------------

CBKViewers::CBKViewers(bkplatform::ITextLauncher& launcher, bkplatform::CPrivateTempDir& folder,
                       IBKSpriteOpener* spriteOpener)
    : m_text(launcher, folder), m_spriteOpener(spriteOpener)
{
}

bool CBKViewers::ViewAsText(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window)
{
    return m_text.View(fs, record, window, CBKTextViewer::Rules::General);
}

bool CBKViewers::ViewAsTextRT11(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window)
{
    return m_text.View(fs, record, window, CBKTextViewer::Rules::Rt11);
}

bool CBKViewers::ViewAsSprite(CBKFloppyImage_Prototype& fs, CatalogRecord& record, IBKMainWindow& window)
{
    if (IsContainer(record))
        return true;
    // Unlike text, an empty file cannot be shown as a sprite, and it is rejected without a
    // message.
    if (record.Length == 0)
        return false;
    std::vector<uint8_t> buffer;
    if (!LoadFile(fs, record, window, buffer, CBKFloppyImage_Prototype::RoundUpToSector(record.Length)))
        return false;
    // The buffer is moved into the opener. A missing opener and a refused open are both reported
    // as a memory error.
    if (m_spriteOpener == nullptr ||
        !m_spriteOpener->OpenSprite(std::move(buffer), record.Length, record.Name)) {
        window.ShowError(BK_MB_OK, ImageErrorRef(IMAGE_ERROR_NO_MEMORY));
        return false;
    }
    return true;
}
