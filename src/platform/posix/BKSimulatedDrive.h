// A simulated floppy drive behind the device layer, for tests: an in-memory
// disk on up to two units, a probe device with a settable version word,
// injectable failures and a log of every open, control code and close.
//
//   bkdev::CSimulatedDrive sim;             // 84 physical cylinders, 2 heads, 10 sectors
//   bkdev::CScopedDeviceBackend use(sim);   // every device open now reaches sim
//   CBKImageMedium m; m.Open("\\\\.\\fdraw0", true);
//
// The simulated controller behaves like a real one where the medium relies
// on it: a transfer only succeeds on the cylinder the head was sought to,
// with the data rate set to 250 kbit/s and the command block filled as the
// driver expects. Devices still open when the drive object goes fail every
// control code from then on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "BKDevice.h"

namespace bkdev {

struct CSimLogEntry {
    enum Kind { OPEN, CONTROL, CLOSE };
    Kind kind = OPEN;
    std::string device;       // the path as it was opened
    uint32_t code = 0;        // CONTROL only
    std::vector<uint8_t> in;  // CONTROL only: a copy of the input
    bool result = false;      // OPEN: opened; CONTROL: accepted; CLOSE: true
};

// A sector position as the controller saw it in a read or write command.
struct CSimSector {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    uint8_t sector = 0;
    bool operator==(const CSimSector&) const = default;
};

class CSimDevice;

class CSimulatedDrive : public CDeviceBackend {
public:
    explicit CSimulatedDrive(uint8_t physicalCylinders = 84, uint8_t heads = 2, uint8_t sectorsPerTrack = 10);
    ~CSimulatedDrive() override;

    // --- knobs -----------------------------------------------------------
    bool ProbePresent = true;        // "\\.\fdrawcmd" can be opened
    bool ProbeAnswers = true;        // it accepts the version query
    uint32_t Version = 0x01000005;   // the version word it answers
    bool UnitPresent[2] = {true, true};
    bool GenericOpens = true;        // other device paths open (and serve no code)
    bool Exclusive = false;          // a second open of a path open already fails
    bool WriteProtected = false;
    bool FailDataRate = false;
    bool FailReset = false;
    std::set<uint8_t> RefusedSeeks;  // cylinders whose seek fails
    // A sector that fails every transfer; writesOnly: it still reads.
    void SetBadSector(int unit, uint8_t cylinder, uint8_t head, uint8_t sector, bool writesOnly = false);

    // --- the disk ----------------------------------------------------------
    uint8_t PhysicalCylinders() const { return m_cylinders; }
    // The 512 bytes of a sector (sector from 1); null outside the disk.
    uint8_t* Sector(int unit, uint8_t cylinder, uint8_t head, uint8_t sector);
    // The same by linear number ((c × heads + h) × sectors + s − 1).
    uint8_t* LinearSector(int unit, uint32_t lba);
    // Fills every sector with its linear number (first word) and 0xE5.
    void FillTagged(int unit = 0);
    uint8_t CurrentCylinder(int unit = 0) const { return m_headAt[unit]; }

    // --- the log -----------------------------------------------------------
    const std::vector<CSimLogEntry>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // Entries of one control code.
    std::vector<CSimLogEntry> Controls(uint32_t code) const;
    // Cylinders of the seeks sent (accepted or not), in order.
    std::vector<uint8_t> Seeks() const;
    // Positions of the read (or write) commands, in order, successful or not.
    std::vector<CSimSector> Transfers(uint32_t code) const;
    // Number of successful opens of a path.
    int Opens(const std::string& path) const;
    // Devices open now.
    int OpenDevices() const { return m_openCount; }

    DeviceHandle Open(const std::string& devicePath) override;

private:
    friend class CSimDevice;
    enum DeviceKind { PROBE, UNIT, GENERIC };
    bool Control(DeviceKind kind, int unit, const std::string& path, uint32_t code, const void* in, uint32_t inSize,
                 void* out, uint32_t outSize);
    bool Serve(DeviceKind kind, int unit, uint32_t code, const uint8_t* in, uint32_t inSize, void* out,
               uint32_t outSize);
    bool Transfer(int unit, bool write, const uint8_t* in, uint32_t inSize, void* out, uint32_t outSize);
    void Closed(const std::string& path);
    void Record(CSimLogEntry::Kind kind, const std::string& path, uint32_t code, const void* in, uint32_t inSize,
                bool result);

    uint8_t m_cylinders;
    uint8_t m_heads;
    uint8_t m_sectors;
    std::vector<uint8_t> m_disk[2];
    uint8_t m_headAt[2] = {0, 0};
    uint8_t m_rate[2] = {0xFF, 0xFF};
    std::set<std::tuple<int, uint8_t, uint8_t, uint8_t>> m_bad;
    std::set<std::tuple<int, uint8_t, uint8_t, uint8_t>> m_badWrites;
    std::vector<CSimLogEntry> m_log;
    std::vector<std::string> m_open;
    std::vector<CSimDevice*> m_live;
    int m_openCount = 0;
};

} // namespace bkdev
