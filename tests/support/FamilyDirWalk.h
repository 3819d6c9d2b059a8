// Walks a handler's whole directory tree the way the facade does (down with
// ChangeDirectory and LoadCatalog, back up with a ".." record made from the
// directory's own), reading every file, for real images and damaged
// catalogs. The walk never goes deeper than a fixed depth nor into more
// than a fixed number of directories.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

namespace testkit {

struct TreeSummary {
    size_t Files = 0;         // files and logical disks read
    size_t Dirs = 0;          // directories entered or refused
    size_t Entered = 0;       // directories entered
    size_t ReadFailures = 0;  // files whose LoadFileData failed
    size_t EmptyNames = 0;    // records listed without a name
    bool DepthCapped = false; // the walk reached its depth or size limit
    std::vector<std::string> Paths;  // every record listed, "DIR/NAME"
    std::vector<std::string> EnteredDirs; // every directory entered, "DIR/"
};

// Reads one file or logical disk of the walk; false when it cannot be read.
using FileReader = std::function<bool(CBKFloppyImage_Prototype&, const CatalogRecord&)>;

// Without a reader, files are read into one buffer kept for the walk.
TreeSummary WalkTree(CBKFloppyImage_Prototype& handler, const FileReader& reader = {});

// The same walk, keeping what every live file reads ("DIR/NAME" -> its
// Length bytes; a file that cannot be read is left out) and every directory
// entered ("DIR/" with no data).
std::map<std::string, std::vector<uint8_t>> ReadTree(CBKFloppyImage_Prototype& handler);

// Runs a handful of changes on whatever the handler holds (add, rename,
// delete, make and remove a directory, a squeeze); results are ignored:
// only crashes and hangs matter.
void TryEveryChange(CBKFloppyImage_Prototype& handler);

} // namespace testkit
