#include "FuzzKit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "BKStrings.h"
#include "FamilyDirWalk.h"
#include "HandlerKit.h"
#include "imgos/DirLog.h"

namespace fuzzkit {

FuzzInput::FuzzInput(const uint8_t* data, size_t size, size_t controlSize)
    : m_data(data),
      m_imageSize(size > controlSize ? size - controlSize : 0),
      m_control(data + m_imageSize),
      m_controlLeft(size - m_imageSize)
{
}

uint8_t FuzzInput::Next()
{
    if (m_controlLeft == 0)
        return 0;
    --m_controlLeft;
    return *m_control++;
}

uint16_t FuzzInput::NextWord()
{
    const uint8_t low = Next();
    return uint16_t(low | (Next() << 8));
}

namespace {

const std::string SCRATCH_PREFIX = "ferrule-fuzz-";

// A run that crashed left its scratch folder behind: those of processes
// that are gone are removed.
void RemoveStaleScratchDirs(const std::filesystem::path& base)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(SCRATCH_PREFIX, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + SCRATCH_PREFIX.size(), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

std::filesystem::path MakeScratchDir()
{
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec))
        base = std::filesystem::temp_directory_path();
    RemoveStaleScratchDirs(base);
    std::filesystem::path dir = base / (SCRATCH_PREFIX + std::to_string(getpid()));
    std::filesystem::create_directories(dir, ec);
    return dir;
}

void RemoveScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
}

// ---- The change chosen by the input ------------------------------------

enum Change : uint8_t { ADD, DELETE, RENAME, CHANGE_ADDRESS, MAKE_REMOVE_DIR, SQUEEZE, CHANGE_COUNT };

// Names a change gives, UTF-8; one past the end stands for the name of the
// chosen record (an existing name).
constexpr const char* NAMES[] = {
    "NEW.BIN", "A", "FILE.TXT", "VERY-LONG-NAME-OF-A-FILE.EXTENSION", "ИГРА.КОД", "..", "A/B", "", " SPACE ",
};
constexpr size_t NAME_COUNT = sizeof(NAMES) / sizeof(NAMES[0]);

// Bits of the "where" control byte.
constexpr uint8_t IN_FIRST_DIR = 0x01;
constexpr uint8_t FORCE = 0x02;
constexpr uint8_t LONG_FILE = 0x04;   // the added file is 64 KB longer
constexpr uint8_t FILL_DIR = 0x08;    // a file goes into the new directory
constexpr unsigned RECORD_SHIFT = 4;

struct ChangeRequest {
    Change What = ADD;
    uint8_t Where = 0;
    uint8_t NameIndex = 0;
    uint16_t Word = 0;
    uint8_t Fill = 0;
};

ChangeRequest ReadRequest(FuzzInput& input)
{
    ChangeRequest r;
    r.What = Change(input.Next() % CHANGE_COUNT);
    r.Where = input.Next();
    r.NameIndex = uint8_t(input.Next() % (NAME_COUNT + 1));
    r.Word = input.NextWord();
    r.Fill = input.Next();
    return r;
}

// The records of the catalog after "..".
std::vector<CatalogRecord> Listed(CBKFloppyImage_Prototype& h)
{
    std::vector<CatalogRecord> out;
    for (const CatalogRecord& rec : h.GetCatalog())
        if (rec.Kind != KIND_UP)
            out.push_back(rec);
    return out;
}

std::string ChosenName(const ChangeRequest& r, const CatalogRecord* chosen)
{
    if (r.NameIndex < NAME_COUNT)
        return NAMES[r.NameIndex];
    return chosen ? ToUtf8(chosen->Name) : std::string(NAMES[0]);
}

std::vector<uint8_t> FileBytes(const ChangeRequest& r)
{
    const size_t length = r.Word + ((r.Where & LONG_FILE) ? 65536u : 0u);
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t(r.Fill + i * 7);
    return data;
}

bool SameEntry(const CatalogRecord& a, const CatalogRecord& b)
{
    return a.RawSize == b.RawSize && a.Raw == b.Raw;
}

// After an add that the handler reports as done, the catalog lists an entry
// that was not there before and that reads back as the bytes given;
// anything else stops the run. Names are not compared: a name the disk
// cannot store comes back changed.
void CheckAdded(CBKFloppyImage_Prototype& h, const std::vector<CatalogRecord>& before,
                const std::vector<uint8_t>& data)
{
    if (!h.LoadCatalog()) {
        std::fprintf(stderr, "catalog unreadable after an add\n");
        std::abort();
    }
    for (const CatalogRecord& rec : h.GetCatalog()) {
        // An add may write past the end of the image file, which grows.
        if (rec.Kind == KIND_UP || rec.Length > std::max<uint64_t>(h.GetImageSize(), data.size()) ||
            std::any_of(before.begin(), before.end(), [&](const CatalogRecord& old) { return SameEntry(old, rec); }))
            continue;
        bool ok = false;
        const std::vector<uint8_t> back = testkit::ReadRecordData(h, rec, &ok);
        if (ok && back.size() >= data.size() && std::equal(data.begin(), data.end(), back.begin()))
            return;
    }
    std::fprintf(stderr, "added file of %zu bytes is not listed with its bytes\n", data.size());
    std::abort();
}

// Adds a file as the facade does: a request to compact is granted up to
// three times.
void AddAsFacade(CBKFloppyImage_Prototype& h, const std::string& name, const std::vector<uint8_t>& data,
                 bool squeezeFirst)
{
    if (!h.LoadCatalog())
        return;
    const std::vector<CatalogRecord> before = h.GetCatalog();
    bool needSqueeze = squeezeFirst;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (testkit::AddBytes(h, name, data, needSqueeze)) {
            CheckAdded(h, before, data);
            return;
        }
        if (!needSqueeze)
            return;
    }
}

void MakeAndRemoveDir(CBKFloppyImage_Prototype& h, const ChangeRequest& r, const std::string& name)
{
    CatalogRecord dir;
    dir.Name = FromUtf8(name);
    dir.Attr = ATTR_DIR;
    dir.Kind = KIND_DIR;
    if (!h.MakeDirectory(dir))
        return;
    const int32_t here = h.GetCurrentDir();
    if ((r.Where & FILL_DIR) && h.ChangeDirectory(dir)) {
        h.LoadCatalog();
        AddAsFacade(h, NAMES[0], FileBytes(r), false);
        CatalogRecord up = dir;
        up.Kind = KIND_UP;
        up.DirNum = here;
        h.ChangeDirectory(up);
    }
    if (!h.LoadCatalog())
        return;
    for (CatalogRecord rec : Listed(h)) {
        if ((rec.Attr & ATTR_DIR) && rec.Name == dir.Name) {
            h.RemoveSubdir(rec);
            return;
        }
    }
}

void PerformChange(CBKFloppyImage_Prototype& h, const ChangeRequest& r)
{
    if (!h.LoadCatalog())
        return;
    const std::vector<CatalogRecord> records = Listed(h);
    const CatalogRecord* chosen = records.empty() ? nullptr : &records[(r.Where >> RECORD_SHIFT) % records.size()];
    const std::string name = ChosenName(r, chosen);
    switch (r.What) {
    case ADD:
        AddAsFacade(h, name, FileBytes(r), false);
        break;
    case SQUEEZE:
        AddAsFacade(h, name, FileBytes(r), true);
        break;
    case MAKE_REMOVE_DIR:
        MakeAndRemoveDir(h, r, name);
        break;
    case DELETE:
    case RENAME:
    case CHANGE_ADDRESS:
        if (!chosen)
            break;
        if (CatalogRecord rec = *chosen; r.What == DELETE) {
            if (rec.Attr & ATTR_DIR)
                h.RemoveSubdir(rec);
            else
                h.RemoveFile(rec, (r.Where & FORCE) != 0);
        } else {
            if (r.What == RENAME)
                rec.Name = FromUtf8(name);
            else
                rec.LoadAddr = r.Word;
            h.UpdateEntry(rec);
        }
        break;
    case CHANGE_COUNT:
        break;
    }
}

// The first directory of the current catalog, entered; false when there is none
// or it cannot be entered.
bool EnterFirstDir(CBKFloppyImage_Prototype& h, CatalogRecord& entered)
{
    if (!h.LoadCatalog())
        return false;
    for (const CatalogRecord& rec : Listed(h)) {
        if (rec.Kind == KIND_DIR && (rec.Attr & ATTR_DIR) && !(rec.Attr & ATTR_DELETED)) {
            entered = rec;
            return h.ChangeDirectory(entered);
        }
    }
    return false;
}

// Reads a file into a buffer of exactly its whole sectors, so that the
// sanitizer sees every byte written past them. A file longer than the
// whole image cannot be read and is not tried (no huge buffers).
bool ReadExactly(CBKFloppyImage_Prototype& h, const CatalogRecord& rec)
{
    const uint64_t bytes = CBKFloppyImage_Prototype::RoundUpToSector(rec.Length);
    if (bytes > CBKFloppyImage_Prototype::RoundUpToSector(h.GetImageSize()))
        return false;
    std::vector<uint8_t> buffer(bytes);
    CatalogRecord copy = rec;
    return h.LoadFileData(copy, buffer.data());
}

} // namespace

void Prepare()
{
    CDirLog::SetEnabled(false);
    ScratchDir();
    std::atexit(RemoveScratchDir);
}

const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path dir = MakeScratchDir();
    return dir;
}

std::filesystem::path WriteImage(const FuzzInput& input)
{
    const std::filesystem::path path = ScratchDir() / "image.img";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (input.ImageSize())
        std::fwrite(input.ImageData(), 1, input.ImageSize(), f);
    std::fclose(f);
    return path;
}

void WalkChangeWalk(CBKFloppyImage_Prototype& h, FuzzInput& input)
{
    const ChangeRequest request = ReadRequest(input);
    testkit::WalkTree(h, ReadExactly);
    CatalogRecord dir;
    const int32_t root = h.GetCurrentDir();
    const bool inDir = (request.Where & IN_FIRST_DIR) && EnterFirstDir(h, dir);
    PerformChange(h, request);
    if (inDir) {
        dir.Kind = KIND_UP;
        dir.DirNum = root;
        h.ChangeDirectory(dir);
    }
    testkit::WalkTree(h, ReadExactly);
}

} // namespace fuzzkit
