// The system device backend on Linux: the kernel floppy driver.
//
//   "\\.\fdrawcmd"          probe: answers the version query with 0x0100xxxx
//                           when the driver executes raw controller commands
//   "\\.\fdraw0", "fdraw1"  /dev/fd0, /dev/fd1 driven through FDRAWCMD
//   "\\.\A:", "\\.\B:"      /dev/fd0, /dev/fd1 as plain block devices; they
//                           serve none of the control codes
//
// Windows device names are not case-sensitive, so neither is this mapping.
// A seek only records the cylinder: the next read or write asks the kernel
// to place the head there first (FD_RAW_NEED_SEEK), so that the kernel's own
// idea of the head position never goes stale.
#include "BKDevice.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace bkdev {

namespace {

constexpr uint8_t FDC_READ_DATA = 0x06;
constexpr uint8_t FDC_WRITE_DATA = 0x05;
constexpr uint8_t FDC_VERSION = 0x10;
constexpr uint8_t ST0_INTERRUPT_CODE = 0xC0;

const char* const NODES[2] = {"/dev/fd0", "/dev/fd1"};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

class CFdHolder {
public:
    explicit CFdHolder(int fd) : m_fd(fd) {}
    ~CFdHolder()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    CFdHolder(const CFdHolder&) = delete;
    CFdHolder& operator=(const CFdHolder&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The driver probe: one harmless raw command (the controller's version
// query) proves that raw commands go through.
class CLinuxProbe : public CDevice {
public:
    explicit CLinuxProbe(int fd) : m_fd(fd) {}

    bool Control(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize) override
    {
        if (code != IOCTL_FDRAWCMD_GET_VERSION || out == nullptr || outSize < 4) {
            return false;
        }
        floppy_raw_cmd rc{};
        rc.flags = 0;
        rc.cmd_count = 1;
        rc.cmd[0] = FDC_VERSION;
        if (::ioctl(m_fd.fd(), FDRAWCMD, &rc) != 0 || (rc.flags & (FD_RAW_FAILURE | FD_RAW_HARDFAILURE)) != 0 ||
            rc.reply_count < 1) {
            return false;
        }
        const uint32_t version = 0x01000000u | rc.reply[0];
        std::memcpy(out, &version, sizeof version);
        return true;
    }

private:
    CFdHolder m_fd;
};

// A drive reached through raw controller commands.
class CLinuxRawFloppy : public CDevice {
public:
    CLinuxRawFloppy(int fd, uint8_t unit) : m_fd(fd), m_unit(unit) {}

    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(in);
        switch (code) {
        case IOCTL_FD_SET_DATA_RATE:
            if (bytes == nullptr || inSize < 1) {
                return false;
            }
            m_rate = bytes[0] & 3;
            return true;
        case IOCTL_FD_RESET:
            return ::ioctl(m_fd.fd(), FDRESET, FD_RESET_ALWAYS) == 0;
        case IOCTL_FDCMD_SEEK:
            if (bytes == nullptr || inSize < 1) {
                return false;
            }
            m_cylinder = bytes[0];
            return true;
        case IOCTL_FDCMD_READ_DATA:
        case IOCTL_FDCMD_WRITE_DATA:
            if (bytes == nullptr || inSize < sizeof(FD_READ_WRITE_PARAMS) || out == nullptr || outSize == 0) {
                return false;
            }
            return Transfer(code == IOCTL_FDCMD_WRITE_DATA, bytes, out, outSize);
        default:
            return false;
        }
    }

private:
    bool Transfer(bool write, const uint8_t* in, void* data, uint32_t size)
    {
        FD_READ_WRITE_PARAMS p;
        std::memcpy(&p, in, sizeof p);
        floppy_raw_cmd rc{};
        rc.flags = (write ? FD_RAW_WRITE : FD_RAW_READ) | FD_RAW_INTR | FD_RAW_NEED_DISK | FD_RAW_NEED_SEEK;
        rc.data = data;
        rc.length = size;
        rc.rate = m_rate;
        rc.track = m_cylinder;
        rc.cmd_count = 9;
        rc.cmd[0] = static_cast<unsigned char>((p.flags & FD_FLAG_MFM) | (write ? FDC_WRITE_DATA : FDC_READ_DATA));
        rc.cmd[1] = static_cast<unsigned char>(((p.phead & 1) << 2) | m_unit);
        rc.cmd[2] = p.cyl;
        rc.cmd[3] = p.head;
        rc.cmd[4] = p.sector;
        rc.cmd[5] = p.size;
        rc.cmd[6] = p.eot;
        rc.cmd[7] = p.gap;
        rc.cmd[8] = p.datalen;
        if (::ioctl(m_fd.fd(), FDRAWCMD, &rc) != 0) {
            return false;
        }
        return (rc.flags & (FD_RAW_FAILURE | FD_RAW_HARDFAILURE)) == 0 && rc.reply_count >= 3 &&
               (rc.reply[0] & ST0_INTERRUPT_CODE) == 0;
    }

    CFdHolder m_fd;
    uint8_t m_unit;
    uint8_t m_rate = FD_RATE_250K;
    uint8_t m_cylinder = 0;
};

// The plain block device: it opens, but serves no control code.
class CLinuxBlockFloppy : public CDevice {
public:
    explicit CLinuxBlockFloppy(int fd) : m_fd(fd) {}
    bool Control(uint32_t, const void*, uint32_t, void*, uint32_t) override { return false; }

private:
    CFdHolder m_fd;
};

class CLinuxFloppyBackend : public CDeviceBackend {
public:
    DeviceHandle Open(const std::string& devicePath) override
    {
        if (devicePath.size() <= DEVICE_PREFIX.size() ||
            std::string_view(devicePath).substr(0, DEVICE_PREFIX.size()) != DEVICE_PREFIX) {
            return nullptr;
        }
        const std::string name = Lower(std::string_view(devicePath).substr(DEVICE_PREFIX.size()));
        if (name == "fdrawcmd") {
            return OpenProbe();
        }
        if (name == "fdraw0" || name == "fdraw1") {
            const uint8_t unit = static_cast<uint8_t>(name[5] - '0');
            const int fd = ::open(NODES[unit], O_RDWR | O_NONBLOCK | O_CLOEXEC);
            return fd < 0 ? nullptr : std::make_unique<CLinuxRawFloppy>(fd, unit);
        }
        if (name == "a:" || name == "b:") {
            const int fd = ::open(NODES[name[0] - 'a'], O_RDWR | O_CLOEXEC);
            return fd < 0 ? nullptr : std::make_unique<CLinuxBlockFloppy>(fd);
        }
        return nullptr;
    }

private:
    static DeviceHandle OpenProbe()
    {
        for (const char* node : NODES) {
            const int fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                return std::make_unique<CLinuxProbe>(fd);
            }
        }
        return nullptr;
    }
};

} // namespace

CDeviceBackend& SystemDeviceBackend()
{
    static CLinuxFloppyBackend backend;
    return backend;
}

} // namespace bkdev
