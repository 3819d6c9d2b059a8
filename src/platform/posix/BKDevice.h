// The device layer under the image medium: open a device path, send it a
// control code with an input and an output buffer, close it. It stands in
// for the Windows calls that reach the fdrawcmd floppy driver.
//
// Device paths keep their Windows spelling ("\\.\fdraw0", "\\.\fdrawcmd",
// "\\.\A:"); the backend maps them. The system backend is the Linux floppy
// driver (see BKLinuxFloppy.cpp); tests install a simulated drive
// (BKSimulatedDrive.h) with CScopedDeviceBackend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bkdev {

// Control codes of the fdrawcmd driver, with the driver's numeric values.
enum FDRAW_CONTROL_CODE : uint32_t {
    IOCTL_FDRAWCMD_GET_VERSION = 0x22E220, // out: 4-byte version word
    IOCTL_FD_SET_DATA_RATE = 0x22E410,     // in: 4 bytes, first byte the rate (2 = 250 kbit/s)
    IOCTL_FD_RESET = 0x22E408,             // no buffers
    IOCTL_FDCMD_SEEK = 0x22E03C,           // in: 4 bytes, cylinder in the first byte
    IOCTL_FDCMD_READ_DATA = 0x22E01A,      // in: FD_READ_WRITE_PARAMS, out: 512-byte buffer
    IOCTL_FDCMD_WRITE_DATA = 0x22E015,     // in: FD_READ_WRITE_PARAMS, out: the 512 bytes to write
};

// Data rate code for 250 kbit/s (double-density 5.25"/3.5" disks).
constexpr uint8_t FD_RATE_250K = 2;

// The driver's 9-byte command block for reading and writing data.
struct FD_READ_WRITE_PARAMS {
    uint8_t flags = 0;   // 0x40 = MFM
    uint8_t phead = 0;   // physical head select
    uint8_t cyl = 0;
    uint8_t head = 0;
    uint8_t sector = 1;  // from 1
    uint8_t size = 2;    // 128 << size bytes per sector
    uint8_t eot = 2;     // last sector of the command
    uint8_t gap = 0x0A;
    uint8_t datalen = 0xFF;
};
static_assert(sizeof(FD_READ_WRITE_PARAMS) == 9, "the command block is 9 bytes");

constexpr uint8_t FD_FLAG_MFM = 0x40;

// The probe device and the prefix of every device path.
inline constexpr std::string_view DEVICE_PREFIX = "\\\\.\\";
inline constexpr std::string_view FDRAWCMD_PROBE_PATH = "\\\\.\\fdrawcmd";

// One open device (the counterpart of a device handle).
class CDevice {
public:
    virtual ~CDevice() = default;
    // Sends one control code; true when the device accepted it. For
    // IOCTL_FDCMD_WRITE_DATA the output buffer carries the data to write.
    virtual bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) = 0;
};

using DeviceHandle = std::unique_ptr<CDevice>;

// A source of devices: the Linux floppy driver, or a simulated drive.
class CDeviceBackend {
public:
    virtual ~CDeviceBackend() = default;
    // Opens a device path for reading and writing, not shared, existing only.
    // Null when the device cannot be opened.
    virtual DeviceHandle Open(const std::string& devicePath) = 0;
};

// Opens a device path through the current backend (null on failure).
DeviceHandle OpenDevice(const std::string& devicePath);
// Sends a control code; false for a null device.
bool DeviceControl(CDevice* device, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);
// Closes the device and leaves the handle null.
void CloseDevice(DeviceHandle& device);

// The fdrawcmd probe: opens "\\.\fdrawcmd", asks its version into a word
// preset to 0, closes it. 0 when the probe device cannot be opened.
uint32_t QueryFdrawVersion();
// The driver is usable when the version is not 0 and its high word is 0x0100.
constexpr bool IsFdrawVersionUsable(uint32_t version)
{
    return version != 0 && (version >> 16) == 0x0100;
}

// The backend in use; the Linux floppy backend unless a test installed another.
CDeviceBackend& CurrentDeviceBackend();
// Installs a backend (null restores the system one); returns the previous
// installed backend (null when it was the system one).
CDeviceBackend* SetDeviceBackend(CDeviceBackend* backend);

// Installs a backend for the lifetime of the object.
class CScopedDeviceBackend {
public:
    explicit CScopedDeviceBackend(CDeviceBackend& backend) : m_previous(SetDeviceBackend(&backend)) {}
    ~CScopedDeviceBackend() { SetDeviceBackend(m_previous); }
    CScopedDeviceBackend(const CScopedDeviceBackend&) = delete;
    CScopedDeviceBackend& operator=(const CScopedDeviceBackend&) = delete;

private:
    CDeviceBackend* m_previous;
};

// The system backend (Linux floppy driver); defined in BKLinuxFloppy.cpp.
CDeviceBackend& SystemDeviceBackend();

} // namespace bkdev
