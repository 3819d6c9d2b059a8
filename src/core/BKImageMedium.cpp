// 64-bit file offsets also on 32-bit hosts (fseeko with off_t).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "BKImageMedium.h"

#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "posix/BKImageFile.h"
#include "posix/MediumHooks.h"

namespace {

constexpr uint64_t FILE_LIMIT = uint64_t(1) << 32; // byte offsets stay below 4 GiB

// A path whose first four characters equal bkdev::DEVICE_PREFIX is opened by OpenDevicePath
// instead of as an image file.
bool IsDevicePathString(const std::string& s)
{
    return s.size() > 3 && std::string_view(s).substr(0, 4) == bkdev::DEVICE_PREFIX;
}

// In this file it is reached only after IsDevicePathString accepted the string, so offset 4 lies
// within it. Characters after the five compared are not looked at.
bool IsFdrawPath(const std::string& s)
{
    // Exactly "fdraw", lower case, right after the prefix.
    return std::string_view(s).substr(4, 5) == "fdraw";
}

} // namespace

CBKImageMedium::CBKImageMedium() = default;

CBKImageMedium::CBKImageMedium(const std::filesystem::path& path, bool write)
{
    Open(path, write);
}

CBKImageMedium::~CBKImageMedium()
{
    Close();
}

// Takes over the file handle and leaves other with a null one, so other's destructor cannot close
// the file that now belongs here.
CBKImageMedium::CBKImageMedium(CBKImageMedium&& other) noexcept
    : m_cylinders(other.m_cylinders),
      m_heads(other.m_heads),
      m_sectorsPerTrack(other.m_sectorsPerTrack),
      m_file(std::exchange(other.m_file, nullptr)),
      m_device(std::move(other.m_device)),
      m_openPath(std::move(other.m_openPath))
{
}

CBKImageMedium& CBKImageMedium::operator=(CBKImageMedium&& other) noexcept
{
    if (this != &other) {
        Close();
        m_cylinders = other.m_cylinders;
        m_heads = other.m_heads;
        m_sectorsPerTrack = other.m_sectorsPerTrack;
        m_file = std::exchange(other.m_file, nullptr);
        m_device = std::move(other.m_device);
        m_openPath = std::move(other.m_openPath);
    }
    return *this;
}

// m_openPath is set only on success; FileTransfer passes it to the medium hooks on every read and
// write.
bool CBKImageMedium::Open(const std::filesystem::path& path, bool write)
{
    // An open handle would otherwise leak; callers normally close first.
    Close();
    const std::string& s = path.native();
    const bool ok = IsDevicePathString(s) ? OpenDevicePath(s) : OpenFile(path, write);
    if (ok) {
        m_openPath = path;
    }
    return ok;
}

bool CBKImageMedium::OpenFile(const std::filesystem::path& path, bool write)
{
    // Installed medium hooks may refuse the open; then no file is opened.
    if (bkhooks::CMediumHooks* hooks = bkhooks::CurrentMediumHooks()) {
        if (!hooks->OnFileOpen(path, write)) {
            return false;
        }
    }
    m_file = bkfile::OpenImageFile(path, write);
    return m_file != nullptr;
}

bool CBKImageMedium::OpenDevicePath(const std::string& devicePath)
{
    if (!IsFdrawPath(devicePath)) {
        // Any other device: opened alone; it gets the same control codes later.
        m_device = bkdev::OpenDevice(devicePath);
        return static_cast<bool>(m_device);
    }
    // For fdraw the driver version is checked before the device is opened, and a version judged
    // unusable fails the open.
    if (!bkdev::IsFdrawVersionUsable(bkdev::QueryFdrawVersion())) {
        return false;
    }
    m_device = bkdev::OpenDevice(devicePath);
    if (!m_device) {
        return false;
    }
    // Neither control result is checked, so once the device is open the open succeeds. The data
    // rate goes in the first byte of a four-byte input.
    const uint8_t rate[4] = {bkdev::FD_RATE_250K, 0, 0, 0};
    bkdev::DeviceControl(m_device.get(), bkdev::IOCTL_FD_SET_DATA_RATE, rate, sizeof rate, nullptr, 0);
    bkdev::DeviceControl(m_device.get(), bkdev::IOCTL_FD_RESET, nullptr, 0, nullptr, 0);
    return true;
}

void CBKImageMedium::Close()
{
    // fclose's result is not reported, and the pointer is cleared so that a later Close does
    // nothing for the file.
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    bkdev::CloseDevice(m_device);
}

bool CBKImageMedium::IsOpen() const
{
    return m_file != nullptr || m_device != nullptr;
}

// For a device the size comes from the geometry alone. With 512-byte sectors, 80 cylinders, 2
// heads and 10 sectors give 819200, and any factor of 0 gives 0.
uint32_t CBKImageMedium::GetSize() const
{
    if (m_file) {
        uint64_t size = 0;
        return bkfile::RegularFileSize(m_file, size) ? static_cast<uint32_t>(size) : UNKNOWN_SIZE;
    }
    if (m_device) {
        return uint32_t(m_cylinders) * m_heads * m_sectorsPerTrack * SECTOR_SIZE;
    }
    return UNKNOWN_SIZE;
}

bool CBKImageMedium::SeekToBegin()
{
    // Every file transfer names its offset: the file has no position to reset.
    if (m_file) {
        return true;
    }
    if (m_device) {
        return SeekCylinder(0);
    }
    return false;
}

// Sectors count from 1, hence the - 1. With 2 heads and 10 sectors per track, cylinder 3, head 1,
// sector 5 gives (3*2+1)*10+5-1 = 74.
uint32_t CBKImageMedium::CHSToLBA(uint8_t cylinder, uint8_t head, uint8_t sector) const
{
    return (uint32_t(cylinder) * m_heads + head) * m_sectorsPerTrack + sector - 1;
}

// Inverse of CHSToLBA: with the same geometry, 74 gives r = 14, so cylinder 3, head 1, sector 5.
// The cylinder is cut to 8 bits, which is why ReadLBA and WriteLBA pass the full quotient to
// DeviceTransfer.
CHSAddress CBKImageMedium::LBAToCHS(uint32_t lba) const
{
    const uint32_t perCylinder = uint32_t(m_heads) * m_sectorsPerTrack;
    if (perCylinder == 0) {
        return CHSAddress{0, 0, 0};
    }
    const uint32_t r = lba % perCylinder;
    return CHSAddress{static_cast<uint8_t>(lba / perCylinder), static_cast<uint8_t>(r / m_sectorsPerTrack),
                      static_cast<uint8_t>(r % m_sectorsPerTrack + 1)};
}

// An argument equal to KEEP leaves that value unchanged, so one dimension can be set alone.
void CBKImageMedium::SetGeometry(uint8_t cylinders, uint8_t heads, uint8_t sectorsPerTrack)
{
    if (cylinders != KEEP) {
        m_cylinders = cylinders;
    }
    if (heads != KEEP) {
        m_heads = heads;
    }
    if (sectorsPerTrack != KEEP) {
        m_sectorsPerTrack = sectorsPerTrack;
    }
}

bool CBKImageMedium::GeometryUsable() const
{
    return m_heads != 0 && m_sectorsPerTrack != 0;
}

bool CBKImageMedium::FileTransfer(void* buffer, uint64_t offset, uint32_t count, bool write)
{
    // The limit check subtracts instead of adding, so offset + bytes is never formed.
    const uint64_t bytes = uint64_t(count) * SECTOR_SIZE;
    if (offset >= FILE_LIMIT || bytes > FILE_LIMIT - offset) {
        return false; // a sector number that would wrap never reaches another place
    }
    // The hooks may refuse. For a refused write they report how many leading bytes still reach the
    // file, and those are written so the file matches, yet the call still fails.
    if (bkhooks::CMediumHooks* hooks = bkhooks::CurrentMediumHooks()) {
        const bool allowed =
            write ? hooks->OnFileWrite(m_openPath, offset, bytes) : hooks->OnFileRead(m_openPath, offset, bytes);
        if (!allowed) {
            if (write) {
                WriteLandedPart(buffer, offset, hooks->BytesLandedOfRefusedWrite(m_openPath, offset, bytes));
            }
            return false;
        }
    }
    if (!write) {
        return bkfile::ReadAt(m_file, offset, buffer, bytes);
    }
    // Unbuffered, so that a failing write is reported to the caller and
    // another medium on the same file reads what was written.
    return bkfile::WriteAt(m_file, offset, buffer, bytes);
}

void CBKImageMedium::WriteLandedPart(const void* buffer, uint64_t offset, uint64_t bytes)
{
    bkfile::WriteAt(m_file, offset, buffer, bytes);
}

bool CBKImageMedium::DeviceTransfer(void* buffer, uint32_t cylinder, uint8_t head, uint8_t sector, uint32_t count,
                                    bool write)
{
    // The start must lie on the drive; the position byte would otherwise
    // wrap onto a real cylinder.
    if (!GeometryUsable() || cylinder > m_cylinders || head >= m_heads || sector == 0 ||
        sector > m_sectorsPerTrack) {
        return false;
    }
    bkdev::FD_READ_WRITE_PARAMS block;
    block.flags = bkdev::FD_FLAG_MFM;
    block.phead = head;
    block.cyl = static_cast<uint8_t>(cylinder);
    block.head = head;
    block.sector = sector;
    // Size code 2 means 128 << 2 = 512-byte sectors, the only size TransferSectors accepts. It
    // also rewrites eot for each sector.
    block.size = 2;
    block.eot = sector;
    block.gap = 0x0A;
    block.datalen = 0xFF;
    return TransferSectors(write ? bkdev::IOCTL_FDCMD_WRITE_DATA : bkdev::IOCTL_FDCMD_READ_DATA, block, buffer,
                           count);
}

bool CBKImageMedium::ReadLBA(void* buffer, uint32_t lba, uint32_t count)
{
    if (m_file) {
        return FileTransfer(buffer, uint64_t(lba) * SECTOR_SIZE, count, false);
    }
    if (m_device && GeometryUsable()) {
        const uint32_t perCylinder = uint32_t(m_heads) * m_sectorsPerTrack;
        const CHSAddress a = LBAToCHS(lba);
        // A full 32-bit cylinder is passed here, so one beyond the drive is rejected instead of
        // arriving wrapped to 8 bits.
        return DeviceTransfer(buffer, lba / perCylinder, a.head, a.sector, count, false);
    }
    return false;
}

bool CBKImageMedium::WriteLBA(const void* buffer, uint32_t lba, uint32_t count)
{
    void* data = const_cast<void*>(buffer); // the driver takes the data in its output buffer
    if (m_file) {
        return FileTransfer(data, uint64_t(lba) * SECTOR_SIZE, count, true);
    }
    if (m_device && GeometryUsable()) {
        const uint32_t perCylinder = uint32_t(m_heads) * m_sectorsPerTrack;
        const CHSAddress a = LBAToCHS(lba);
        return DeviceTransfer(data, lba / perCylinder, a.head, a.sector, count, true);
    }
    return false;
}

bool CBKImageMedium::ReadCHS(void* buffer, uint8_t cylinder, uint8_t head, uint8_t sector, uint32_t count)
{
    if (m_file) {
        // Without this check CHSToLBA would alias positions. With 10 sectors per track, sector 11
        // would become sector 1 of the next track, and sector 0 the last sector of the track
        // before. The cylinder is bounded only by FileTransfer's limit.
        if (head >= m_heads || sector == 0 || sector > m_sectorsPerTrack) {
            return false;
        }
        return FileTransfer(buffer, uint64_t(CHSToLBA(cylinder, head, sector)) * SECTOR_SIZE, count, false);
    }
    if (m_device) {
        return DeviceTransfer(buffer, cylinder, head, sector, count, false);
    }
    return false;
}

bool CBKImageMedium::WriteCHS(const void* buffer, uint8_t cylinder, uint8_t head, uint8_t sector, uint32_t count)
{
    void* data = const_cast<void*>(buffer);
    if (m_file) {
        if (head >= m_heads || sector == 0 || sector > m_sectorsPerTrack) {
            return false;
        }
        return FileTransfer(data, uint64_t(CHSToLBA(cylinder, head, sector)) * SECTOR_SIZE, count, true);
    }
    if (m_device) {
        return DeviceTransfer(data, cylinder, head, sector, count, true);
    }
    return false;
}

bool CBKImageMedium::SeekCylinder(uint8_t cylinder)
{
    const uint8_t in[4] = {cylinder, 0, 0, 0};
    return bkdev::DeviceControl(m_device.get(), bkdev::IOCTL_FDCMD_SEEK, in, sizeof in, nullptr, 0);
}

// Sends one command per sector, stepping sector, then head, then cylinder. With 10 sectors and 2
// heads, cylinder 5, head 1, sector 10 is followed by cylinder 6, head 0, sector 1 and a new seek.
// A failure part way leaves the earlier sectors already transferred. Seek results are not checked.
bool CBKImageMedium::TransferSectors(uint32_t code, bkdev::FD_READ_WRITE_PARAMS& block, void* buffer, uint32_t count)
{
    // The buffers of this class hold 512-byte sectors; no other size is sent.
    if (!m_device || block.size != 2 || !GeometryUsable()) {
        return false;
    }
    const uint32_t bytes = 128u << block.size;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    SeekCylinder(block.cyl);
    for (uint32_t i = 0; i < count; ++i) {
        // Each command covers one sector, and phead follows the logical head.
        block.eot = static_cast<uint8_t>(block.sector + 1);
        block.phead = block.head;
        if (!bkdev::DeviceControl(m_device.get(), code, &block, sizeof block, p, bytes)) {
            return false;
        }
        p += bytes;
        ++block.sector;
        if (block.sector > m_sectorsPerTrack) {
            block.sector = 1;
            ++block.head;
            if (block.head >= m_heads) {
                block.head = 0;
                if (block.cyl >= m_cylinders) {
                    return false; // the step would pass one beyond the last cylinder
                }
                ++block.cyl;
                SeekCylinder(block.cyl);
            }
        }
    }
    return true;
}
