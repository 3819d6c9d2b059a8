/*
 * Serves device opens from an in-memory disk of two units. Open matches the name after the prefix
 * and makes a CSimDevice, which registers in m_live while the path goes into m_open. Each control
 * code a device gets comes back through Control, which asks Serve for the answer and then appends
 * it to the log. Serve keeps a head cylinder and a data rate per unit, so a transfer succeeds only
 * after a seek to its cylinder and a rate of 250 kbit/s. A closing device logs a CLOSE; destroying
 * the drive first detaches every device still alive, and those devices then fail on their own.
 */
#include "BKSimulatedDrive.h"

#include <algorithm>
#include <cstring>

namespace bkdev {

namespace {

// Only called by Open after it checked that the path is prefixed and longer than the prefix, so
// substr never starts past the end; only ASCII A to Z are folded.
std::string LowerName(const std::string& path)
{
    std::string out = path.substr(DEVICE_PREFIX.size());
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

class CSimDevice : public CDevice {
public:
    CSimDevice(CSimulatedDrive& sim, CSimulatedDrive::DeviceKind kind, int unit, std::string path)
        : m_sim(&sim), m_kind(kind), m_unit(unit), m_path(std::move(path))
    {
        m_sim->m_live.push_back(this);
    }
    ~CSimDevice() override
    {
        if (m_sim) {
            // The entry is always found: the constructor pushed it, and while m_sim is set the
            // drive has not detached or dropped it.
            m_sim->m_live.erase(std::find(m_sim->m_live.begin(), m_sim->m_live.end(), this));
            m_sim->Closed(m_path);
        }
    }
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) override
    {
        // A detached device answers false here without reaching the drive, so nothing is logged
        // for it.
        return m_sim && m_sim->Control(m_kind, m_unit, m_path, code, in, inSize, out, outSize);
    }
    // The drive went away first: the device fails every code from now on.
    void Detach() { m_sim = nullptr; }

private:
    CSimulatedDrive* m_sim;
    CSimulatedDrive::DeviceKind m_kind;
    int m_unit;
    std::string m_path;
};

CSimulatedDrive::CSimulatedDrive(uint8_t physicalCylinders, uint8_t heads, uint8_t sectorsPerTrack)
    : m_cylinders(physicalCylinders), m_heads(heads), m_sectors(sectorsPerTrack)
{
    // With the defaults, 84 × 2 × 10 × 512 = 860160 bytes per unit, and both units start zeroed
    // whether or not they are present.
    const size_t bytes = size_t(m_cylinders) * m_heads * m_sectors * 512;
    m_disk[0].assign(bytes, 0);
    m_disk[1].assign(bytes, 0);
}

CSimulatedDrive::~CSimulatedDrive()
{
    // Only clears each device's pointer, so a device destroyed later skips m_live, Closed and the
    // log.
    for (CSimDevice* device : m_live) {
        device->Detach();
    }
}

void CSimulatedDrive::SetBadSector(int unit, uint8_t cylinder, uint8_t head, uint8_t sector, bool writesOnly)
{
    (writesOnly ? m_badWrites : m_bad).insert({unit, cylinder, head, sector});
}

uint8_t* CSimulatedDrive::Sector(int unit, uint8_t cylinder, uint8_t head, uint8_t sector)
{
    // Sectors count from 1 as on the controller, so sector 0 or any sector past m_sectors lies off
    // the track.
    if (unit < 0 || unit > 1 || cylinder >= m_cylinders || head >= m_heads || sector == 0 || sector > m_sectors) {
        return nullptr;
    }
    // Example with 2 heads and 10 sectors: cylinder 3, head 1, sector 4 gives (3 × 2 + 1) × 10 + 4
    // − 1 = 73.
    return LinearSector(unit, (uint32_t(cylinder) * m_heads + head) * m_sectors + sector - 1);
}

uint8_t* CSimulatedDrive::LinearSector(int unit, uint32_t lba)
{
    // The product is taken in 64 bits so that a large lba cannot wrap around and pass the bounds
    // test.
    if (unit < 0 || unit > 1 || uint64_t(lba) * 512 >= m_disk[unit].size()) {
        return nullptr;
    }
    return m_disk[unit].data() + size_t(lba) * 512;
}

void CSimulatedDrive::FillTagged(int unit)
{
    const uint32_t count = static_cast<uint32_t>(m_disk[unit].size() / 512);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* s = LinearSector(unit, i);
        std::memset(s, 0xE5, 512);
        // The first two bytes hold the low 16 bits of the linear number, low byte first: sector
        // 300 starts 0x2C, 0x01.
        s[0] = static_cast<uint8_t>(i);
        s[1] = static_cast<uint8_t>(i >> 8);
    }
}

std::vector<CSimLogEntry> CSimulatedDrive::Controls(uint32_t code) const
{
    std::vector<CSimLogEntry> out;
    for (const CSimLogEntry& e : m_log) {
        if (e.kind == CSimLogEntry::CONTROL && e.code == code) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<uint8_t> CSimulatedDrive::Seeks() const
{
    std::vector<uint8_t> out;
    for (const CSimLogEntry& e : Controls(IOCTL_FDCMD_SEEK)) {
        // A seek logged with no input counts as cylinder 0.
        out.push_back(e.in.empty() ? 0 : e.in[0]);
    }
    return out;
}

std::vector<CSimSector> CSimulatedDrive::Transfers(uint32_t code) const
{
    std::vector<CSimSector> out;
    for (const CSimLogEntry& e : Controls(code)) {
        // Entries shorter than the parameter block are dropped; cylinder, head and sector are
        // taken from input bytes 2, 3 and 4.
        if (e.in.size() >= sizeof(FD_READ_WRITE_PARAMS)) {
            out.push_back(CSimSector{e.in[2], e.in[3], e.in[4]});
        }
    }
    return out;
}

int CSimulatedDrive::Opens(const std::string& path) const
{
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [&](const CSimLogEntry& e) {
        // Failed opens are logged too, but only those with result true are counted.
        return e.kind == CSimLogEntry::OPEN && e.result && e.device == path;
    }));
}

void CSimulatedDrive::Record(CSimLogEntry::Kind kind, const std::string& path, uint32_t code, const void* in,
                             uint32_t inSize, bool result)
{
    CSimLogEntry e;
    e.kind = kind;
    e.device = path;
    e.code = code;
    // Null or empty input leaves in empty.
    if (in != nullptr && inSize > 0) {
        const uint8_t* p = static_cast<const uint8_t*>(in);
        e.in.assign(p, p + inSize);
    }
    e.result = result;
    m_log.push_back(std::move(e));
}

DeviceHandle CSimulatedDrive::Open(const std::string& devicePath)
{
    DeviceHandle device;
    const bool prefixed = devicePath.size() > DEVICE_PREFIX.size() &&
                          std::string_view(devicePath).substr(0, DEVICE_PREFIX.size()) == DEVICE_PREFIX;
    // The busy test compares the path exactly as given, so another spelling in different case is
    // not seen as busy even though it names the same device.
    const bool busy = Exclusive && std::find(m_open.begin(), m_open.end(), devicePath) != m_open.end();
    if (prefixed && !busy) {
        // Device names are matched without regard to case, as on Windows.
        const std::string name = LowerName(devicePath);
        if (name == "fdrawcmd") {
            if (ProbePresent) {
                device = std::make_unique<CSimDevice>(*this, PROBE, 0, devicePath);
            }
        } else if (name == "fdraw0" || name == "fdraw1") {
            // name[5] is the unit digit of "fdraw0" or "fdraw1".
            if (UnitPresent[name[5] - '0']) {
                device = std::make_unique<CSimDevice>(*this, UNIT, name[5] - '0', devicePath);
            }
        } else if (GenericOpens) {
            device = std::make_unique<CSimDevice>(*this, GENERIC, 0, devicePath);
        }
    }
    // Refused opens are logged with result false and are not added to m_open.
    Record(CSimLogEntry::OPEN, devicePath, 0, nullptr, 0, device != nullptr);
    if (device) {
        m_open.push_back(devicePath);
        ++m_openCount;
    }
    return device;
}

void CSimulatedDrive::Closed(const std::string& path)
{
    const auto it = std::find(m_open.begin(), m_open.end(), path);
    if (it != m_open.end()) {
        m_open.erase(it);
    }
    // Decrements on every close; with Exclusive off one path can be open twice, and only one
    // matching entry of m_open is removed per close.
    --m_openCount;
    Record(CSimLogEntry::CLOSE, path, 0, nullptr, 0, true);
}

bool CSimulatedDrive::Control(DeviceKind kind, int unit, const std::string& path, uint32_t code, const void* in,
                              uint32_t inSize, void* out, uint32_t outSize)
{
    // The input is logged whatever the outcome, after Serve has run, so the entry carries the
    // result.
    const bool ok = Serve(kind, unit, code, static_cast<const uint8_t*>(in), inSize, out, outSize);
    Record(CSimLogEntry::CONTROL, path, code, in, inSize, ok);
    return ok;
}

bool CSimulatedDrive::Serve(DeviceKind kind, int unit, uint32_t code, const uint8_t* in, uint32_t inSize, void* out,
                            uint32_t outSize)
{
    if (kind == GENERIC) {
        return false;
    }
    if (kind == PROBE) {
        if (code != IOCTL_FDRAWCMD_GET_VERSION || !ProbeAnswers || out == nullptr || outSize < 4) {
            return false;
        }
        // The version word is copied as its four bytes in host order.
        std::memcpy(out, &Version, sizeof Version);
        return true;
    }
    switch (code) {
    case IOCTL_FD_SET_DATA_RATE:
        // Needs at least four bytes of input although only the first is kept; m_rate starts at
        // 0xFF, so transfers fail until a rate is set.
        if (FailDataRate || in == nullptr || inSize < 4) {
            return false;
        }
        m_rate[unit] = in[0];
        return true;
    case IOCTL_FD_RESET:
        return !FailReset;
    case IOCTL_FDCMD_SEEK:
        // A seek past the physical cylinders or to a refused one fails and leaves the head where
        // it was.
        if (in == nullptr || inSize < 4 || in[0] >= m_cylinders || RefusedSeeks.count(in[0]) != 0) {
            return false;
        }
        m_headAt[unit] = in[0];
        return true;
    case IOCTL_FDCMD_READ_DATA:
    case IOCTL_FDCMD_WRITE_DATA:
        return Transfer(unit, code == IOCTL_FDCMD_WRITE_DATA, in, inSize, out, outSize);
    default:
        return false;
    }
}

bool CSimulatedDrive::Transfer(int unit, bool write, const uint8_t* in, uint32_t inSize, void* out, uint32_t outSize)
{
    // Exactly one parameter block and room for one 512-byte sector are needed; a transfer always
    // moves exactly one sector.
    if (in == nullptr || inSize != sizeof(FD_READ_WRITE_PARAMS) || out == nullptr || outSize < 512) {
        return false;
    }
    FD_READ_WRITE_PARAMS p;
    std::memcpy(&p, in, sizeof p);
    // The block must describe a single sector: for sector 5, eot must be 6, and the physical head
    // must equal the head in the sector id.
    const bool blockOk = p.flags == FD_FLAG_MFM && p.size == 2 && p.gap == 0x0A && p.datalen == 0xFF &&
                         p.eot == static_cast<uint8_t>(p.sector + 1) && p.phead == p.head;
    // p.cyl must equal the cylinder last sought to, so a transfer with no seek before it succeeds
    // only on cylinder 0.
    if (!blockOk || m_rate[unit] != FD_RATE_250K || p.cyl != m_headAt[unit]) {
        return false;
    }
    const bool unwritable = WriteProtected || m_badWrites.count({unit, p.cyl, p.head, p.sector}) != 0;
    // A sector marked bad fails reads and writes; write protection and write-only bad sectors fail
    // writes only.
    if (m_bad.count({unit, p.cyl, p.head, p.sector}) != 0 || (write && unwritable)) {
        return false;
    }
    uint8_t* data = Sector(unit, p.cyl, p.head, p.sector);
    if (data == nullptr) {
        return false;
    }
    if (write) {
        // For a write the sector data comes from the out buffer, the same buffer a read fills.
        std::memcpy(data, out, 512);
    } else {
        std::memcpy(out, data, 512);
    }
    return true;
}

} // namespace bkdev
