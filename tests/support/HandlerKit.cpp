/*
 * Lets tests drive a CBKFloppyImage_Prototype handler directly. MakeParseResult builds the result
 * a handler is constructed from. The catalog helpers look records up by UTF-8 name and skip
 * KIND_UP records. ReadRecordData and AddBytes wrap LoadFileData and AddFile in zero-filled
 * buffers of whole sectors. The DirLog functions locate "dirlog.txt" through /proc/self/exe, then
 * read, split or remove it.
 */
#include "HandlerKit.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "BKStrings.h"

namespace testkit {

ParseResult MakeParseResult(const std::filesystem::path& image, int32_t osType, uint32_t baseOffset,
                            uint32_t imageSize)
{
    ParseResult result;
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(image, ec);
    // If file_size fails and no size is given, ImageSize and Blocks are 0. For example, an
    // 819200-byte file with baseOffset 512 gives ImageSize 818688 and Blocks 1599.
    result.ImageSize = imageSize ? imageSize : static_cast<uint32_t>(ec ? 0 : fileSize - baseOffset);
    result.BaseOffset = baseOffset;
    result.Blocks = result.ImageSize / 512;
    result.OSType = osType;
    result.ImagePath = image;
    return result;
}

std::filesystem::path CopyInto(const std::filesystem::path& file, const TempDir& dir, const std::string& name)
{
    const std::filesystem::path target = dir / name;
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
    // copy_file can carry over a read-only mode from the source, so owner write is added to let
    // the handler write to the copy.
    std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    return target;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // istreambuf_iterator reads every byte unformatted, including whitespace.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const CatalogRecord* FindRecord(CBKFloppyImage_Prototype& handler, const std::string& name)
{
    const std::u16string wide = FromUtf8(name);
    for (const CatalogRecord& rec : handler.GetCatalog()) {
        // The first match in catalog order wins.
        if (rec.Kind != KIND_UP && rec.Name == wide)
            return &rec;
    }
    return nullptr;
}

int32_t RenameListed(CBKFloppyImage_Prototype& handler, const std::string& from, const std::u16string& to)
{
    const CatalogRecord* listed = FindRecord(handler, from);
    if (!listed)
        return IMAGE_ERROR_FILE_NOT_FOUND;
    // Copying the listed record keeps all its other fields, so the record passed to UpdateEntry
    // differs from the listed one only in its name.
    CatalogRecord rec = *listed;
    rec.Name = to;
    return handler.UpdateEntry(rec) ? int32_t(IMAGE_ERROR_OK) : handler.GetErrorCode();
}

std::vector<std::string> ListedNames(CBKFloppyImage_Prototype& handler)
{
    std::vector<std::string> names;
    for (const CatalogRecord& rec : handler.GetCatalog()) {
        if (rec.Kind != KIND_UP)
            names.push_back(ToUtf8(rec.Name));
    }
    return names;
}

std::vector<uint8_t> ReadRecordData(CBKFloppyImage_Prototype& handler, CatalogRecord rec, bool* ok)
{
    // The buffer is zero-filled and holds RoundUpToSector(Length) plus one more 512-byte sector,
    // so the call has room past the rounded length. Only the first Length bytes are returned.
    std::vector<uint8_t> buffer(CBKFloppyImage_Prototype::RoundUpToSector(rec.Length) + 512, 0);
    const bool done = handler.LoadFileData(rec, buffer.data());
    if (ok)
        *ok = done;
    if (!done)
        return {};
    buffer.resize(rec.Length);
    return buffer;
}

CatalogRecord DirectoryRecord(const std::u16string& name)
{
    CatalogRecord rec;
    rec.Name = name;
    rec.Attr = ATTR_DIR;
    rec.Kind = KIND_DIR;
    return rec;
}

bool AddBytes(CBKFloppyImage_Prototype& handler, const std::string& name, const std::vector<uint8_t>& data,
              bool& needSqueeze, uint32_t loadAddr, CatalogRecord* out)
{
    CatalogRecord rec;
    rec.Name = FromUtf8(name);
    rec.Kind = KIND_FILE;
    rec.LoadAddr = loadAddr;
    rec.Length = static_cast<uint32_t>(data.size());
    // The data is copied to the front of a zero-filled buffer of whole sectors, so the tail of the
    // last sector is zeros.
    std::vector<uint8_t> buffer(CBKFloppyImage_Prototype::RoundUpToSector(data.size()), 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    const bool done = handler.AddFile(rec, buffer.data(), needSqueeze);
    // out gets rec as it stands after AddFile, even when the add failed.
    if (out)
        *out = rec;
    return done;
}

std::filesystem::path DirLogPath()
{
    std::error_code ec;
    // If read_symlink fails, exe is empty and the result is the relative path "dirlog.txt" in the
    // current directory.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path() / "dirlog.txt";
}

void RemoveDirLog()
{
    std::error_code ec;
    // The error_code overload means a log that does not exist is not an error.
    std::filesystem::remove(DirLogPath(), ec);
}

bool DirLogExists()
{
    std::error_code ec;
    return std::filesystem::exists(DirLogPath(), ec);
}

std::string ReadDirLog()
{
    const std::vector<uint8_t> bytes = ReadFileBytes(DirLogPath());
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> DirLogLines()
{
    std::vector<std::string> lines;
    const std::string text = ReadDirLog();
    size_t begin = 0;
    // The text is split on LF, and CR is kept. A trailing LF adds no empty last line, but an empty
    // line between two LFs is kept: "a\n\nb\n" gives {"a", "", "b"}.
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

} // namespace testkit
