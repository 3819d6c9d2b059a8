// Sector access to a disk image file or a real floppy drive. Everything
// above this class speaks of linear 512-byte sectors; only here are
// cylinders, heads and sectors known.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "posix/BKDevice.h"

// A sector address on a drive: cylinder and head from 0, sector from 1.
struct CHSAddress {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    uint8_t sector = 1;
};

class CBKImageMedium {
public:
    static constexpr uint32_t SECTOR_SIZE = 512;
    static constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;
    static constexpr uint8_t DEFAULT_CYLINDERS = 83;
    static constexpr uint8_t DEFAULT_HEADS = 2;
    static constexpr uint8_t DEFAULT_SECTORS = 10;
    // SetGeometry argument that keeps the current value.
    static constexpr uint8_t KEEP = 0xFF;

    CBKImageMedium();
    CBKImageMedium(const std::filesystem::path& path, bool write);
    ~CBKImageMedium();
    CBKImageMedium(const CBKImageMedium&) = delete;
    CBKImageMedium& operator=(const CBKImageMedium&) = delete;
    CBKImageMedium(CBKImageMedium&& other) noexcept;
    CBKImageMedium& operator=(CBKImageMedium&& other) noexcept;

    // Opens an image file ("r+b" when write, else "rb") or a device path
    // ("\\.\..."). Callers close first. A path that is not a regular file
    // (a FIFO, a device node, a folder) is refused before it is opened, so
    // the open never waits.
    bool Open(const std::filesystem::path& path, bool write);
    void Close();
    bool IsOpen() const;
    bool IsDevice() const { return static_cast<bool>(m_device); }

    // File: its size in bytes (32 bits); device: the geometry's capacity;
    // UNKNOWN_SIZE when nothing is open or the size cannot be had.
    uint32_t GetSize() const;
    bool SeekToBegin();

    uint32_t CHSToLBA(uint8_t cylinder, uint8_t head, uint8_t sector) const;
    CHSAddress LBAToCHS(uint32_t lba) const;

    // Transfer count whole sectors starting at linear sector lba.
    bool ReadLBA(void* buffer, uint32_t lba, uint32_t count);
    bool WriteLBA(const void* buffer, uint32_t lba, uint32_t count);
    // The same with the start given as cylinder, head and sector.
    bool ReadCHS(void* buffer, uint8_t cylinder, uint8_t head, uint8_t sector, uint32_t count);
    bool WriteCHS(const void* buffer, uint8_t cylinder, uint8_t head, uint8_t sector, uint32_t count);

    // Sets each value that is not KEEP.
    void SetGeometry(uint8_t cylinders, uint8_t heads, uint8_t sectorsPerTrack);
    uint8_t GetCylinders() const { return m_cylinders; }
    uint8_t GetHeads() const { return m_heads; }
    uint8_t GetSectorsPerTrack() const { return m_sectorsPerTrack; }

    const std::filesystem::path& GetOpenPath() const { return m_openPath; }

    // The per-sector driver loop of the device transfers: one command per
    // sector, stepping sector, head and cylinder after each.
    bool TransferSectors(uint32_t code, bkdev::FD_READ_WRITE_PARAMS& block, void* buffer, uint32_t count);

private:
    bool OpenFile(const std::filesystem::path& path, bool write);
    bool OpenDevicePath(const std::string& devicePath);
    bool FileTransfer(void* buffer, uint64_t offset, uint32_t count, bool write);
    // The first bytes of a write that the medium hooks let land before it fails.
    void WriteLandedPart(const void* buffer, uint64_t offset, uint64_t bytes);
    bool DeviceTransfer(void* buffer, uint32_t cylinder, uint8_t head, uint8_t sector, uint32_t count, bool write);
    bool SeekCylinder(uint8_t cylinder);
    bool GeometryUsable() const;

    uint8_t m_cylinders = DEFAULT_CYLINDERS;
    uint8_t m_heads = DEFAULT_HEADS;
    uint8_t m_sectorsPerTrack = DEFAULT_SECTORS;
    std::FILE* m_file = nullptr;
    bkdev::DeviceHandle m_device;
    std::filesystem::path m_openPath;
};
