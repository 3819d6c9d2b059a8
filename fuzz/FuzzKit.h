// Pieces shared by the fuzz targets: an input split into image bytes and
// control bytes, a scratch folder of the running process, and the walk,
// change and second walk that every handler target performs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "imgos/BKFloppyImage_Prototype.h"

namespace fuzzkit {

// One fuzz input: the image file's bytes followed by controlSize control
// bytes. The control bytes stand at the end so that the image keeps its
// offsets; an input shorter than that is all control bytes.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size, size_t controlSize);

    const uint8_t* ImageData() const { return m_data; }
    size_t ImageSize() const { return m_imageSize; }

    // The next control byte in order; 0 once they are used up.
    uint8_t Next();
    // Two control bytes, low byte first.
    uint16_t NextWord();

private:
    const uint8_t* m_data;
    size_t m_imageSize;
    const uint8_t* m_control;
    size_t m_controlLeft;
};

// Control bytes that ChangeOnce reads.
constexpr size_t CHANGE_CONTROL_SIZE = 6;

// Once per process: dumps off, scratch folder made (removed at exit).
void Prepare();
// The scratch folder of this process (in /dev/shm when it is there).
const std::filesystem::path& ScratchDir();
// Writes the input's image bytes to the scratch folder and returns the path.
std::filesystem::path WriteImage(const FuzzInput& input);

// Lists and reads the whole tree, performs the one change that the next
// CHANGE_CONTROL_SIZE control bytes choose (add, delete, rename, change of
// address, make and remove a directory, squeeze), in the root or in its
// first directory, and lists and reads the tree again. A file that the
// handler reports as added must be listed and read back as written, or the
// run stops (abort).
void WalkChangeWalk(CBKFloppyImage_Prototype& handler, FuzzInput& input);

} // namespace fuzzkit
