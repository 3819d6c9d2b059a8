/*
 * Recursively walks a handler's directory tree, recording each listed record's path in a
 * TreeSummary and passing each live file or logical disk to a reader. WalkTree and ReadTree both
 * drive the same WalkInto recursion. By default files go through ReadsWhole, which reuses one
 * growing buffer for the whole walk. TryEveryChange runs a sequence of edits on the handler and
 * ends with a full walk.
 */
#include "FamilyDirWalk.h"

#include "BKStrings.h"
#include "HandlerKit.h"

namespace testkit {

namespace {

constexpr int MAX_DEPTH = 16;
// Directories entered in one walk at most: damaged catalogs with many
// entries of the same number make the tree grow exponentially.
constexpr size_t MAX_DIRS_ENTERED = 300;

// Reads a file into one buffer kept for the whole walk: damaged catalogs give
// lengths of many megabytes, and a fresh zeroed buffer for each file made the
// walk crawl under the sanitizers.
bool ReadsWhole(CBKFloppyImage_Prototype& h, const CatalogRecord& rec, std::vector<uint8_t>& buffer)
{
    // The buffer only grows, to the rounded-up length plus one spare 512-byte block, and is never
    // shrunk between files. The record is copied because LoadFileData takes a non-const one.
    const size_t need = CBKFloppyImage_Prototype::RoundUpToSector(rec.Length) + 512;
    if (buffer.size() < need)
        buffer.resize(need);
    CatalogRecord copy = rec;
    return h.LoadFileData(copy, buffer.data());
}

void WalkInto(CBKFloppyImage_Prototype& h, TreeSummary& s, const std::string& prefix, int depth,
              const FileReader& read)
{
    if (!h.LoadCatalog())
        return;
    // This is a copy, not a reference: entering a subdirectory reloads the handler's catalog, and
    // the loop must go on over this directory's records.
    const std::vector<CatalogRecord> records = h.GetCatalog();
    for (const CatalogRecord& rec : records) {
        // Skipping the up record keeps the walk from climbing back to the parent and looping.
        if (rec.Kind == KIND_UP)
            continue;
        const std::string name = ToUtf8(rec.Name);
        if (name.empty())
            ++s.EmptyNames;
        s.Paths.push_back(prefix + name);
        // Deleted records are still listed in Paths, but they are neither entered nor read.
        if (rec.Attr & ATTR_DELETED)
            continue;
        if (rec.Kind == KIND_DIR) {
            // Dirs is counted before the limit check, so it includes directories refused by the
            // caps or by ChangeDirectory. The root is depth 0, so directories met at depth 16 are
            // listed but not entered.
            ++s.Dirs;
            if (depth >= MAX_DEPTH || s.Entered >= MAX_DIRS_ENTERED) {
                s.DepthCapped = true;
                continue;
            }
            const int32_t here = h.GetCurrentDir();
            CatalogRecord down = rec;
            if (!h.ChangeDirectory(down))
                continue;
            ++s.Entered;
            s.EnteredDirs.push_back(prefix + name + "/");
            WalkInto(h, s, prefix + name + "/", depth + 1, read);
            // Going back up uses a copy of the directory's own record, turned into an up record
            // whose DirNum is the directory saved before entering.
            CatalogRecord up = rec;
            up.Kind = KIND_UP;
            up.DirNum = here;
            h.ChangeDirectory(up);
        } else if (rec.Kind == KIND_FILE || rec.Kind == KIND_LOGDISK) {
            ++s.Files;
            if (!read(h, rec))
                ++s.ReadFailures;
        }
    }
}

} // namespace

TreeSummary WalkTree(CBKFloppyImage_Prototype& handler, const FileReader& reader)
{
    TreeSummary s;
    std::vector<uint8_t> buffer;
    const FileReader shared = [&buffer](CBKFloppyImage_Prototype& h, const CatalogRecord& rec) {
        return ReadsWhole(h, rec, buffer);
    };
    WalkInto(handler, s, "", 0, reader ? reader : shared);
    return s;
}

std::map<std::string, std::vector<uint8_t>> ReadTree(CBKFloppyImage_Prototype& handler)
{
    TreeSummary s;
    std::vector<uint8_t> buffer;
    std::map<std::string, std::vector<uint8_t>> tree;
    // The walk lists a record's path just before it reads the record.
    const FileReader keep = [&](CBKFloppyImage_Prototype& h, const CatalogRecord& rec) {
        if (!ReadsWhole(h, rec, buffer))
            return false;
        // Paths.back() is this record's path, because WalkInto pushes the path just before calling
        // the reader. The copy stops at Length, dropping the padding that ReadsWhole read.
        tree[s.Paths.back()].assign(buffer.begin(), buffer.begin() + rec.Length);
        return true;
    };
    WalkInto(handler, s, "", 0, keep);
    // operator[] inserts an empty entry for each directory entered, including directories that
    // hold no files.
    for (const std::string& dir : s.EnteredDirs)
        tree[dir];
    return tree;
}

void TryEveryChange(CBKFloppyImage_Prototype& h)
{
    if (!h.LoadCatalog())
        return;
    bool needSqueeze = false;
    AddBytes(h, "NEW.BIN", std::vector<uint8_t>(1500, 0x5A), needSqueeze);
    if (needSqueeze)
        AddBytes(h, "NEW.BIN", std::vector<uint8_t>(1500, 0x5A), needSqueeze);
    h.LoadCatalog();
    AddBytes(h, "EMPTY", {}, needSqueeze);
    h.LoadCatalog();
    std::vector<CatalogRecord> records = h.GetCatalog();
    // Only the first record that is not an up record is renamed and removed; the loop breaks after
    // it.
    for (CatalogRecord rec : records) {
        if (rec.Kind == KIND_UP)
            continue;
        CatalogRecord renamed = rec;
        renamed.Name = u"RENAMED";
        renamed.LoadAddr = 02000;
        h.UpdateEntry(renamed);
        h.LoadCatalog();
        if (rec.Attr & ATTR_DIR)
            h.RemoveSubdir(rec);
        else
            h.RemoveFile(rec, true);
        h.LoadCatalog();
        break;
    }
    CatalogRecord dir;
    dir.Name = u"NEWDIR";
    dir.Attr = ATTR_DIR;
    dir.Kind = KIND_DIR;
    if (h.MakeDirectory(dir) && h.ChangeDirectory(dir)) {
        h.LoadCatalog();
        AddBytes(h, "INSIDE.TXT", std::vector<uint8_t>(700, 0x33), needSqueeze);
        // The way back up is the first record of the new directory's listing, or a default record
        // when the listing is empty.
        CatalogRecord up = h.GetCatalog().empty() ? CatalogRecord() : h.GetCatalog()[0];
        h.ChangeDirectory(up);
    }
    h.LoadCatalog();
    needSqueeze = true;
    AddBytes(h, "LAST.BIN", std::vector<uint8_t>(3000, 0x77), needSqueeze);
    WalkTree(h);
}

} // namespace testkit
