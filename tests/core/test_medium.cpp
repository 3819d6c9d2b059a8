// Sector access to image files and to floppy drives (through the simulated
// drive), the read-only fallback and injected file failures.
#include "BKImageMedium.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include "BKImageParser.h"
#include "RawImage.h"
#include "TestHandler.h"
#include "TestPaths.h"
#include "posix/BKSimulatedDrive.h"
#include "posix/MediumHooks.h"

using bkdev::CSimLogEntry;
using bkdev::CSimSector;
using bkdev::CSimulatedDrive;

namespace {

const std::filesystem::path DRIVE_A = "\\\\.\\fdraw0";
const std::filesystem::path DRIVE_B = "\\\\.\\fdraw1";
const std::string PROBE = "\\\\.\\fdrawcmd";

// Builds a little-endian 16-bit word from two bytes, low byte first: bytes 0x07, 0x00 give 7. The
// tagged images store each sector's linear number in its first word, so this reads that tag back.
// The caller must leave at + 1 inside the buffer.
uint16_t WordAt(const std::vector<uint8_t>& buf, size_t at)
{
    return static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8));
}

// A tagged image file of n sectors in a private folder.
class MediumFile : public ::testing::Test {
protected:
    // Each test gets a fresh 40-sector file (20480 bytes) in its own folder. It is filled with
    // 0xE5 and tagged so that sector i begins with the word i, which later checks compare against.
    void SetUp() override { path = testkit::RawImage::Blocks(40, 0xE5).TagSectors().Save(dir / "disk.img"); }
    // Reads the file again from disk, so the checks see what actually reached the file rather than
    // anything held by an open medium.
    testkit::RawImage Reload() const { return testkit::RawImage::Load(path); }

    testkit::TempDir dir;
    std::filesystem::path path;
};

} // namespace

// ---------------------------------------------------------------- files

TEST_F(MediumFile, ReadsWholeSectorsByLinearNumber)
{
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(path, false));
    EXPECT_EQ(m.GetOpenPath(), path);
    // Sectors 0..39 exist. {38, 2} ends exactly on sector 39 and succeeds. {39, 2} would need
    // sector 40 and must fail as a whole. A zero count succeeds and transfers nothing.
    struct Case { uint32_t lba, count; bool ok; };
    const Case cases[] = {{0, 1, true}, {7, 3, true}, {39, 1, true}, {38, 2, true},
                          {39, 2, false}, {40, 1, false}, {0, 0, true}};
    for (const Case& c : cases) {
        // The two spare bytes keep the buffer non-empty in the zero-count case, so data() points
        // at real storage.
        std::vector<uint8_t> buf(size_t(c.count) * 512 + 2, 0);
        EXPECT_EQ(m.ReadLBA(buf.data(), c.lba, c.count), c.ok) << c.lba << "+" << c.count;
        if (c.ok) {
            for (uint32_t i = 0; i < c.count; ++i) {
                // Each sector read must carry its own number, which proves both position and
                // order: {7, 3} puts the words 7, 8 and 9 at offsets 0, 512 and 1024.
                EXPECT_EQ(WordAt(buf, i * 512), c.lba + i);
            }
        }
    }
}

TEST_F(MediumFile, WritesReachTheFileAtOnce)
{
    CBKImageMedium writer;
    ASSERT_TRUE(writer.Open(path, true));
    std::vector<uint8_t> data(1024, 0x5A);
    ASSERT_TRUE(writer.WriteLBA(data.data(), 5, 2));

    // A second medium on the same file (as detection opens one) sees the
    // data while the writer still holds the file.
    CBKImageMedium reader;
    ASSERT_TRUE(reader.Open(path, false));
    std::vector<uint8_t> back(1024);
    ASSERT_TRUE(reader.ReadLBA(back.data(), 5, 2));
    EXPECT_EQ(back, data);
    // Sectors 4 and 7 still hold their tags, so the two-sector write at sector 5 touched sectors 5
    // and 6 only.
    EXPECT_EQ(Reload().GetWord(testkit::RawImage::At(4, 0)), 4);
    EXPECT_EQ(Reload().GetWord(testkit::RawImage::At(7, 0)), 7);
}

TEST_F(MediumFile, ReadOnlyOpenRefusesWrites)
{
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(path, false));
    std::vector<uint8_t> data(512, 1);
    EXPECT_FALSE(m.WriteLBA(data.data(), 0, 1));
    // The file equals a freshly built image byte for byte, so the refused write left no partial
    // data behind.
    EXPECT_EQ(Reload().bytes(), testkit::RawImage::Blocks(40, 0xE5).TagSectors().bytes());
}

TEST_F(MediumFile, WritableOpenFailsThroughTheHookAndReadOnlyStillWorks)
{
    // OnlyFor limits the injected faults to this one path. FailWritableOpen makes writable opens
    // of that path fail. The scoped hooks install the faults until the end of the block.
    bkhooks::CFileFaults faults;
    faults.OnlyFor(path);
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);

    CBKImageMedium m;
    EXPECT_FALSE(m.Open(path, true));
    // A failed writable open leaves the medium closed. A read-only open has to be requested
    // separately, as it is next.
    EXPECT_FALSE(m.IsOpen());
    ASSERT_TRUE(m.Open(path, false));
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(m.ReadLBA(buf.data(), 3, 1));
    EXPECT_FALSE(m.WriteLBA(buf.data(), 3, 1));
    // Both counters are 1: one writable attempt that failed and one read-only open that succeeded.
    EXPECT_EQ(faults.WritableOpens(), 1);
    EXPECT_EQ(faults.ReadOnlyOpens(), 1);

    // Another file is not affected by the filter.
    const auto other = testkit::RawImage::Blocks(1).Save(dir / "other.img");
    CBKImageMedium m2;
    EXPECT_TRUE(m2.Open(other, true));
}

TEST_F(MediumFile, ChosenReadsAndWritesFail)
{
    bkhooks::CFileFaults faults;
    bkhooks::CScopedMediumHooks on(faults);
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(path, true));
    std::vector<uint8_t> data(512, 0x77);
    std::vector<uint8_t> buf(1024);

    // Of the three writes that follow, only the second is made to fail. The third succeeds again,
    // so the failure does not stick. Sector 2 keeps its tag because the failed write changed
    // nothing.
    faults.FailWrite(2);
    EXPECT_TRUE(m.WriteLBA(data.data(), 1, 1));
    EXPECT_FALSE(m.WriteLBA(data.data(), 2, 1));
    EXPECT_TRUE(m.WriteLBA(data.data(), 3, 1));
    EXPECT_EQ(Reload().GetWord(testkit::RawImage::At(2, 0)), 2) << "a failed write moves nothing";

    // Any read whose range covers sector 10 fails. 8+2 covers sectors 8 and 9 and passes, while
    // 9+2 reaches sector 10 and fails. Passing -1 switches this fault off.
    faults.FailReadAt(10);
    EXPECT_TRUE(m.ReadLBA(buf.data(), 8, 2));
    EXPECT_FALSE(m.ReadLBA(buf.data(), 9, 2));
    EXPECT_FALSE(m.ReadLBA(buf.data(), 10, 1));
    faults.FailReadAt(-1);
    EXPECT_TRUE(m.ReadLBA(buf.data(), 10, 1));

    // From the first write on, every write fails until Reset. Reset also zeroes the counter, so
    // the one write after it counts as 1.
    faults.FailWritesFrom(1);
    EXPECT_FALSE(m.WriteLBA(data.data(), 4, 1));
    EXPECT_FALSE(m.WriteLBA(data.data(), 5, 1));
    faults.Reset();
    EXPECT_TRUE(m.WriteLBA(data.data(), 5, 1));
    EXPECT_EQ(faults.Writes(), 1);
}

TEST_F(MediumFile, ByteOffsetsNeverWrapPastFourGiB)
{
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(path, true));
    std::vector<uint8_t> buf(1024, 0x11);
    // 0x800000 sectors are 4 GiB: in 32 bits these would land on sectors 5 and 1.
    EXPECT_FALSE(m.ReadLBA(buf.data(), 0x800000 + 5, 1));
    // 0x800000 + 1 sectors start 512 bytes past 4 GiB, so the write must be refused rather than
    // land on sector 1.
    EXPECT_FALSE(m.WriteLBA(buf.data(), 0x800000 + 1, 1));
    // This write starts at the last sector below 4 GiB and runs past that boundary.
    EXPECT_FALSE(m.WriteLBA(buf.data(), 0x7FFFFF, 2));
    std::vector<uint8_t> whole(41 * 512); // room for all the file holds
    // 0x800001 sectors are 2^32 + 512 bytes. Wrapped in 32 bits that would be a one-sector read
    // that fits the buffer, so refusing it shows the length is computed wide.
    EXPECT_FALSE(m.ReadLBA(whole.data(), 0, 0x800001));
    EXPECT_EQ(Reload().bytes(), testkit::RawImage::Blocks(40, 0xE5).TagSectors().bytes());
}

TEST_F(MediumFile, ChsAddressesOfAFileUseTheGeometry)
{
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(path, false));
    std::vector<uint8_t> buf(512);
    // With the default geometry of 10 sectors per track and 2 heads, (1, 1, 3) is 1*20 + 1*10 + (3
    // - 1) = 32. That matches the tag read from the sector.
    ASSERT_TRUE(m.ReadCHS(buf.data(), 1, 1, 3, 1));
    EXPECT_EQ(WordAt(buf, 0), 32);
    EXPECT_FALSE(m.ReadCHS(buf.data(), 0, 0, 0, 1)) << "sector numbers start at 1";
    // Head 2 is outside the two heads, and sector 11 is outside the ten sectors per track.
    EXPECT_FALSE(m.ReadCHS(buf.data(), 0, 2, 1, 1));
    EXPECT_FALSE(m.ReadCHS(buf.data(), 0, 0, 11, 1));
}

TEST_F(MediumFile, SizeRewindCloseAndReopen)
{
    CBKImageMedium m;
    // A medium that was never opened reports UNKNOWN_SIZE, cannot rewind and refuses reads.
    EXPECT_EQ(m.GetSize(), CBKImageMedium::UNKNOWN_SIZE);
    EXPECT_FALSE(m.SeekToBegin());
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(m.ReadLBA(buf.data(), 0, 1));

    const auto odd = testkit::RawImage(1000).Save(dir / "odd.img");
    ASSERT_TRUE(m.Open(odd, false));
    EXPECT_EQ(m.GetSize(), 1000u);
    EXPECT_TRUE(m.SeekToBegin());
    EXPECT_TRUE(m.ReadLBA(buf.data(), 0, 1));
    // The 1000-byte file holds one full sector. Sector 1 would need bytes 512..1023, and only 488
    // of them exist.
    EXPECT_FALSE(m.ReadLBA(buf.data(), 1, 1)) << "a short last sector is not a sector";
    m.Close();
    EXPECT_FALSE(m.IsOpen());
    EXPECT_EQ(m.GetSize(), CBKImageMedium::UNKNOWN_SIZE);
    // Close clears the size but keeps the path of the last open.
    EXPECT_EQ(m.GetOpenPath(), odd);

    // KEEP for cylinders and heads changes only the sectors per track. The setting made while
    // closed is still in force after the next open.
    m.SetGeometry(CBKImageMedium::KEEP, CBKImageMedium::KEEP, 9);
    ASSERT_TRUE(m.Open(path, false));
    EXPECT_EQ(m.GetSize(), 40u * 512);
    EXPECT_EQ(m.GetSectorsPerTrack(), 9) << "the geometry survives closing";
    // A failed open also drops the file that was open before it.
    EXPECT_FALSE(m.Open(dir / "missing.img", false));
    EXPECT_FALSE(m.IsOpen());
}

// ---------------------------------------------------------------- paths that are no image files

namespace {

// Runs an open of the FIFO on another thread. One that still waits after a
// few seconds is let go by opening the FIFO for writing, and fails the test.
bool FinishesWithoutWaiting(const std::filesystem::path& fifo, const std::function<bool()>& open)
{
    // The open runs on its own thread via std::async. A blocking open of a FIFO then cannot hang
    // the test thread.
    std::future<bool> result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the open of " << fifo << " waits";
        // Opening the FIFO for writing releases a reader blocked in open(). Without this,
        // result.wait() and the future's destructor would block forever. With O_NONBLOCK this open
        // fails when no reader is waiting, so the descriptor is closed only when it is valid.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        result.wait();
        if (writer >= 0)
            ::close(writer);
    }
    return result.get();
}

class MediumPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        fifo = dir / "pipe.img";
        // The FIFO is created with owner-only permissions. A failed mkfifo aborts the test in
        // SetUp.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        image = testkit::RawImage::Blocks(4, 0xE5).Save(dir / "disk.img");
    }
    testkit::TempDir dir;
    std::filesystem::path fifo;
    std::filesystem::path image;
};

} // namespace

TEST_F(MediumPaths, FifoIsRefusedWithoutWaiting)
{
    for (const bool write : {false, true}) {
        EXPECT_FALSE(FinishesWithoutWaiting(fifo, [&] {
            CBKImageMedium m;
            const bool opened = m.Open(fifo, write);
            // Both the return value and IsOpen must be false. A medium that reports failure but
            // stays open would also count as a fault.
            return opened || m.IsOpen();
        })) << write;
    }
    // A link to the FIFO is refused the same way.
    const std::filesystem::path link = dir / "link.img";
    std::filesystem::create_symlink(fifo, link);
    // A symbolic link is followed to its target, so pointing a link at the FIFO does not get past
    // the check.
    EXPECT_FALSE(FinishesWithoutWaiting(fifo, [&] { return CBKImageMedium().Open(link, false); }));
}

TEST_F(MediumPaths, DetectionAndHandlersRefuseAFifoAsAnOpenError)
{
    EXPECT_TRUE(FinishesWithoutWaiting(fifo, [&] {
        CBKImageParser parser;
        const ParseResult r = parser.ParseImage(fifo, 0);
        // The parser reports a FIFO as a read error with no size, rather than blocking.
        return r.OSType == OS_READ_ERROR && r.ImageSize == 0;
    }));
    EXPECT_TRUE(FinishesWithoutWaiting(fifo, [&] {
        ParseResult r;
        r.ImagePath = fifo;
        testfs::CTestHandler handler(r);
        // The handler turns the refused open into IMAGE_ERROR_OPEN_FAILED.
        return !handler.OpenImage() && handler.GetErrorCode() == IMAGE_ERROR_OPEN_FAILED;
    }));
}

TEST_F(MediumPaths, OnlyRegularFilesOpenAsImages)
{
    const std::filesystem::path link = dir / "link.img";
    std::filesystem::create_symlink(image, link);
    struct Case { std::filesystem::path path; bool opens; };
    // A link to a regular file opens like the file itself. A directory and a character device are
    // refused in both modes.
    const Case cases[] = {{image, true}, {link, true}, {dir.path(), false}, {"/dev/null", false}};
    for (const Case& c : cases) {
        // Paths that do not exist on this machine, such as /dev/null on some systems, are skipped
        // rather than counted as failures.
        if (!std::filesystem::exists(c.path))
            continue;
        for (const bool write : {false, true}) {
            CBKImageMedium m;
            EXPECT_EQ(m.Open(c.path, write), c.opens) << c.path << " " << write;
            EXPECT_EQ(m.IsOpen(), c.opens);
        }
    }
}

// ---------------------------------------------------------------- geometry

TEST(MediumGeometry, LinearAndChsAddresses)
{
    CBKImageMedium m;
    struct Case { uint32_t lba; uint8_t c, h, s; };
    // The default geometry is 10 sectors per track and 2 heads: c = lba / 20, h = (lba / 10) % 2,
    // s = lba % 10 + 1. For example, 1659 gives 82, 1, 10.
    const Case cases[] = {{0, 0, 0, 1}, {10, 0, 1, 1}, {20, 1, 0, 1}, {1659, 82, 1, 10}, {19, 0, 1, 10}};
    for (const Case& c : cases) {
        const CHSAddress a = m.LBAToCHS(c.lba);
        EXPECT_EQ(a.cylinder, c.c) << c.lba;
        EXPECT_EQ(a.head, c.h) << c.lba;
        EXPECT_EQ(a.sector, c.s) << c.lba;
    }
    // All 1660 addresses (83 * 2 * 10) must map to CHS and back to the same number.
    for (uint32_t lba = 0; lba < 1660; ++lba) {
        const CHSAddress a = m.LBAToCHS(lba);
        ASSERT_EQ(m.CHSToLBA(a.cylinder, a.head, a.sector), lba);
    }
    // 0xFF for cylinders and heads leaves them at 83 and 2. Only the sectors per track change to
    // 9, so LBA 9 moves to head 1, sector 1.
    m.SetGeometry(0xFF, 0xFF, 9);
    EXPECT_EQ(m.GetCylinders(), 83);
    EXPECT_EQ(m.GetHeads(), 2);
    EXPECT_EQ(m.GetSectorsPerTrack(), 9);
    const CHSAddress a = m.LBAToCHS(9);
    EXPECT_EQ(a.cylinder, 0);
    EXPECT_EQ(a.head, 1);
    EXPECT_EQ(a.sector, 1);
}

TEST(MediumGeometry, ZeroGeometryNeverDividesByZero)
{
    CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use(sim);
    CBKImageMedium m;
    // With zero heads and zero sectors per track, the conversion yields sector 0 instead of
    // dividing. A drive read of LBA 5 under that geometry fails.
    m.SetGeometry(CBKImageMedium::KEEP, 0, 0);
    const CHSAddress a = m.LBAToCHS(5);
    EXPECT_EQ(a.sector, 0);
    ASSERT_TRUE(m.Open(DRIVE_A, false));
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(m.ReadLBA(buf.data(), 5, 1));
}

// ---------------------------------------------------------------- drives

TEST(MediumDrive, DriverVersionDecidesWhetherTheDriveOpens)
{
    struct Case { uint32_t version; bool opens; };
    // Whether the drive opens depends only on the version word the simulated probe returns. These
    // versions are cases the medium's check accepts or rejects.
    const Case cases[] = {{0x01000005, true}, {0, false}, {0x02000005, false}, {0x0100FFFF, true},
                          {0x00000100, false}, {0x01000000, true}};
    for (const Case& c : cases) {
        CSimulatedDrive sim;
        sim.Version = c.version;
        bkdev::CScopedDeviceBackend use(sim);
        CBKImageMedium m;
        EXPECT_EQ(m.Open(DRIVE_A, true), c.opens) << std::hex << c.version;
        // The drive itself is opened only for an accepted version, while the probe is opened
        // exactly once every time.
        EXPECT_EQ(sim.Opens(DRIVE_A.native()), c.opens ? 1 : 0) << std::hex << c.version;
        EXPECT_EQ(sim.Opens(PROBE), 1);
    }
}

TEST(MediumDrive, MissingOrSilentDriverLeavesTheDriveUntouched)
{
    for (int variant = 0; variant < 2; ++variant) {
        CSimulatedDrive sim;
        (variant == 0 ? sim.ProbePresent : sim.ProbeAnswers) = false;
        bkdev::CScopedDeviceBackend use(sim);
        CBKImageMedium m;
        EXPECT_FALSE(m.Open(DRIVE_A, false)) << variant;
        EXPECT_EQ(sim.Opens(DRIVE_A.native()), 0) << variant;
        // No device handle is left open, so the probe is closed again on both failing paths.
        EXPECT_EQ(sim.OpenDevices(), 0) << variant;
    }
}

TEST(MediumDrive, OpenSequenceProbesThenSetsRateAndResets)
{
    CSimulatedDrive sim;
    // The data-rate and reset calls fail, yet Open still succeeds.
    sim.FailDataRate = true; // results are not examined
    sim.FailReset = true;
    bkdev::CScopedDeviceBackend use(sim);
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(DRIVE_A, false));
    EXPECT_TRUE(m.IsOpen());
    EXPECT_TRUE(m.IsDevice());

    const auto& log = sim.Log();
    // The expected sequence has six steps: open the probe, query the version, close the probe,
    // open the drive, set the data rate, then reset.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].kind, CSimLogEntry::OPEN);
    EXPECT_EQ(log[0].device, PROBE);
    EXPECT_EQ(log[1].code, bkdev::IOCTL_FDRAWCMD_GET_VERSION);
    EXPECT_EQ(log[2].kind, CSimLogEntry::CLOSE);
    EXPECT_EQ(log[2].device, PROBE);
    EXPECT_EQ(log[3].kind, CSimLogEntry::OPEN);
    EXPECT_EQ(log[3].device, DRIVE_A.native());
    EXPECT_EQ(log[4].code, bkdev::IOCTL_FD_SET_DATA_RATE);
    EXPECT_EQ(log[4].in, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(log[5].code, bkdev::IOCTL_FD_RESET);

    m.Close();
    EXPECT_FALSE(m.IsOpen());
    // Close releases the drive handle, and the close is the last thing logged.
    EXPECT_EQ(sim.OpenDevices(), 0);
    EXPECT_EQ(sim.Log().back().kind, CSimLogEntry::CLOSE);
}

TEST(MediumDrive, OtherDevicePathsAreOpenedWithoutTheProbe)
{
    CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use(sim);
    for (const char* p : {"\\\\.\\FDRAW0", "\\\\.\\A:", "\\\\.\\Fdraw1"}) {
        sim.ClearLog();
        CBKImageMedium m;
        ASSERT_TRUE(m.Open(p, false)) << p;
        // Paths that differ from the probed form, here by letter case or by naming a system drive
        // letter, are opened directly. The single logged entry shows that no probe was made.
        ASSERT_EQ(sim.Log().size(), 1u) << p;
        EXPECT_EQ(sim.Log()[0].kind, CSimLogEntry::OPEN);
        EXPECT_EQ(sim.Log()[0].device, p);
    }
    // The system floppy device serves none of the driver's codes.
    CBKImageMedium m;
    ASSERT_TRUE(m.Open("\\\\.\\A:", false));
    std::vector<uint8_t> buf(512);
    // The system floppy device refuses the driver's commands, so the read fails.
    EXPECT_FALSE(m.ReadLBA(buf.data(), 0, 1));
    // The size still follows the geometry: 83 * 2 * 10 * 512 = 849920.
    EXPECT_EQ(m.GetSize(), 849920u);
}

TEST(MediumDrive, PrefixIsExact)
{
    CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use(sim);
    testkit::TempDir dir;
    CBKImageMedium m;
    // Not the device prefix: these are (missing) files, the drive is never asked.
    for (const char* p : {"\\\\?\\fdraw0", "//./fdraw0", "\\\\.", "\\\\.fdraw0"}) {
        EXPECT_FALSE(m.Open(p, false)) << p;
    }
    // An empty log shows that not one of these strings reached the device backend. They were
    // handled as file paths and failed because no such files exist.
    EXPECT_TRUE(sim.Log().empty());
}

TEST(MediumDrive, ExclusiveDriveRefusesASecondOpen)
{
    for (bool exclusive : {false, true}) {
        CSimulatedDrive sim;
        sim.Exclusive = exclusive;
        bkdev::CScopedDeviceBackend use(sim);
        CBKImageMedium first, second;
        ASSERT_TRUE(first.Open(DRIVE_A, true));
        // The second open fails only when the simulated drive is exclusive.
        EXPECT_EQ(second.Open(DRIVE_A, false), !exclusive);
        first.Close();
        second.Close();
        // After both mediums close, including the one that never opened, the drive can be opened
        // again.
        EXPECT_TRUE(second.Open(DRIVE_A, false));
    }
}

namespace {

// A drive with a tagged disk, opened on drive A:.
class MediumOnDrive : public ::testing::Test {
protected:
    // The simulated drive gets the given number of physical cylinders: the default 84 gives
    // cylinders 0..83. FillTagged writes each sector's linear number into its first word. The
    // members are constructed in declaration order, sim then use then medium, so the backend is
    // installed before the medium opens and the medium is destroyed before the backend and the
    // drive.
    explicit MediumOnDrive(uint8_t physicalCylinders = 84) : sim(physicalCylinders), use(sim)
    {
        sim.FillTagged();
    }
    void SetUp() override
    {
        ASSERT_TRUE(medium.Open(DRIVE_A, true));
        // The log is cleared after the open, so each test sees only the commands of its own
        // transfers.
        sim.ClearLog();
    }
    // Returns the cylinder, head and sector of every read-data command, in the order they were
    // issued.
    std::vector<CSimSector> Reads() const { return sim.Transfers(bkdev::IOCTL_FDCMD_READ_DATA); }

    CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use;
    CBKImageMedium medium;
};

class MediumOnShortDrive : public MediumOnDrive {
protected:
    // Only 83 physical cylinders exist, so cylinder 83, one past the geometry, is missing.
    MediumOnShortDrive() : MediumOnDrive(83) {}
};

} // namespace

TEST_F(MediumOnDrive, OneCommandPerSectorSteppingHeadAndCylinder)
{
    std::vector<uint8_t> buf(4 * 512);
    ASSERT_TRUE(medium.ReadLBA(buf.data(), 18, 4));
    // LBA 18..21 crosses from head 1 of cylinder 0 to cylinder 1. There is one read command per
    // sector, but only one seek per cylinder.
    EXPECT_EQ(Reads(), (std::vector<CSimSector>{{0, 1, 9}, {0, 1, 10}, {1, 0, 1}, {1, 0, 2}}));
    EXPECT_EQ(sim.Seeks(), (std::vector<uint8_t>{0, 1}));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(WordAt(buf, i * 512), 18 + i);
    }
    // The command block as the driver expects it, with eot = sector + 1.
    const auto cmd = sim.Controls(bkdev::IOCTL_FDCMD_READ_DATA)[1].in;
    EXPECT_EQ(cmd, (std::vector<uint8_t>{0x40, 1, 0, 1, 10, 2, 11, 0x0A, 0xFF}));
}

TEST_F(MediumOnDrive, WritesLandOnTheSectorsOfTheDisk)
{
    std::vector<uint8_t> data(2 * 512, 0x3C);
    ASSERT_TRUE(medium.WriteLBA(data.data(), 9, 2));
    // LBA 9 is the last sector of head 0, and LBA 10 is the first sector of head 1.
    EXPECT_EQ(sim.Transfers(bkdev::IOCTL_FDCMD_WRITE_DATA), (std::vector<CSimSector>{{0, 0, 10}, {0, 1, 1}}));
    EXPECT_EQ(sim.Sector(0, 0, 0, 10)[0], 0x3C);
    EXPECT_EQ(sim.Sector(0, 0, 1, 1)[511], 0x3C);
    // Sector (0, 1, 2) is LBA 11 and still carries its tag.
    EXPECT_EQ(sim.Sector(0, 0, 1, 2)[0], 11) << "nothing beyond the request";

    sim.WriteProtected = true;
    EXPECT_FALSE(medium.WriteLBA(data.data(), 30, 1));
}

TEST_F(MediumOnDrive, LastSectorStepsToCylinder83)
{
    std::vector<uint8_t> buf(21 * 512);
    sim.RefusedSeeks.insert(83); // the seek's result is not examined
    // LBA 1659 is the last sector of the geometry, (82, 1, 10). Reading it alone still ends with a
    // step to cylinder 83. The simulated drive refuses that seek, and the read still reports
    // success.
    EXPECT_TRUE(medium.ReadLBA(buf.data(), 1659, 1));
    ASSERT_FALSE(sim.Log().empty());
    EXPECT_EQ(sim.Log().back().code, bkdev::IOCTL_FDCMD_SEEK);
    EXPECT_EQ(sim.Log().back().in[0], 83);
    EXPECT_FALSE(sim.Log().back().result);
}

TEST_F(MediumOnDrive, SecondSectorAfterTheLastIsReadOnCylinder83)
{
    std::vector<uint8_t> buf(2 * 512);
    ASSERT_TRUE(medium.ReadLBA(buf.data(), 1659, 2));
    // LBA 1660 lies one past the geometry and maps to (83, 0, 1). A drive with 84 physical
    // cylinders serves it.
    EXPECT_EQ(Reads().back(), (CSimSector{83, 0, 1}));
    EXPECT_EQ(WordAt(buf, 512), 1660);
}

TEST_F(MediumOnShortDrive, SecondSectorFailsWhenTheDriveHasNoCylinder83)
{
    std::vector<uint8_t> buf(2 * 512);
    // The read of (83, 0, 1) is issued and fails, so the whole call fails.
    EXPECT_FALSE(medium.ReadLBA(buf.data(), 1659, 2));
    EXPECT_EQ(Reads().back(), (CSimSector{83, 0, 1}));
}

TEST_F(MediumOnDrive, StepToCylinder84FailsEvenAfterTheLastRequestedSector)
{
    std::vector<uint8_t> buf(21 * 512, 0);
    // LBA 1659 and all 20 sectors of cylinder 83 (1660..1679) are read into the buffer. The call
    // still reports failure because the transfer would next step to cylinder 84.
    EXPECT_FALSE(medium.ReadLBA(buf.data(), 1659, 21));
    EXPECT_EQ(Reads().size(), 21u);
    for (uint32_t i = 0; i < 21; ++i) {
        EXPECT_EQ(WordAt(buf, i * 512), 1659 + i);
    }
    EXPECT_EQ(sim.Seeks().back(), 83) << "no seek to cylinder 84";
}

TEST_F(MediumOnDrive, FailedSectorEndsTheTransferWithoutRetry)
{
    // Unit 0, (0, 0, 3) is LBA 2, the third sector of the request.
    sim.SetBadSector(0, 0, 0, 3);
    std::vector<uint8_t> buf(5 * 512, 0);
    EXPECT_FALSE(medium.ReadLBA(buf.data(), 0, 5));
    // Three commands were issued: two good sectors and the failed one. LBAs 3 and 4 are never
    // tried.
    EXPECT_EQ(Reads().size(), 3u);
    EXPECT_EQ(WordAt(buf, 0), 0);
    // The first sector holds its tag 0 and then the 0xE5 fill at byte 2.
    EXPECT_EQ(buf[2], 0xE5);
    EXPECT_EQ(WordAt(buf, 512), 1);
    EXPECT_EQ(buf[2 * 512 + 2], 0) << "the failed sector's buffer is untouched";
}

TEST_F(MediumOnDrive, StartOutsideTheDriveIsRefusedBeforeAnyCommand)
{
    std::vector<uint8_t> buf(512);
    // 1700 is cylinder 85; 5140 would wrap to cylinder 1 in a byte.
    for (uint32_t lba : {1700u, 1680u, 5140u, 0xFFFFFFFFu}) {
        sim.ClearLog();
        EXPECT_FALSE(medium.ReadLBA(buf.data(), lba, 1)) << lba;
        EXPECT_FALSE(medium.WriteLBA(buf.data(), lba, 1)) << lba;
        EXPECT_TRUE(sim.Log().empty()) << lba;
    }
    struct Chs { uint8_t c, h, s; };
    // Cylinder 84, head 2, sector 0 and sector 11 are each outside the addresses the medium
    // accepts, so they are refused before any command.
    for (const Chs& a : {Chs{84, 0, 1}, Chs{0, 2, 1}, Chs{0, 0, 0}, Chs{0, 0, 11}}) {
        sim.ClearLog();
        EXPECT_FALSE(medium.ReadCHS(buf.data(), a.c, a.h, a.s, 1));
        EXPECT_TRUE(sim.Log().empty());
    }
    // Cylinder 83, one beyond the geometry, is still used when the drive has it.
    EXPECT_TRUE(medium.ReadLBA(buf.data(), 1660, 1));
    EXPECT_EQ(WordAt(buf, 0), 1660);
}

TEST_F(MediumOnDrive, ChsTransfersPutTheTripleIntoTheBlock)
{
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(medium.ReadCHS(buf.data(), 5, 1, 7, 1));
    EXPECT_EQ(Reads(), (std::vector<CSimSector>{{5, 1, 7}}));
    // (5, 1, 7) is 5*20 + 1*10 + 6 = 116, the tag found in that sector.
    EXPECT_EQ(WordAt(buf, 0), medium.CHSToLBA(5, 1, 7));
    std::vector<uint8_t> data(512, 0x99);
    ASSERT_TRUE(medium.WriteCHS(data.data(), 2, 0, 1, 1));
    EXPECT_EQ(sim.Sector(0, 2, 0, 1)[100], 0x99);
}

TEST_F(MediumOnDrive, RewindSeeksCylinderZero)
{
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(medium.ReadLBA(buf.data(), 100, 1));
    // LBA 100 is on cylinder 100 / 20 = 5.
    EXPECT_EQ(sim.CurrentCylinder(), 5);
    EXPECT_TRUE(medium.SeekToBegin());
    EXPECT_EQ(sim.CurrentCylinder(), 0);
    sim.RefusedSeeks.insert(0);
    // Unlike the seeks inside transfers, a rewind returns the result of its own seek, so a refused
    // seek to cylinder 0 makes it fail.
    EXPECT_FALSE(medium.SeekToBegin());
}

TEST_F(MediumOnDrive, SizeFollowsTheGeometry)
{
    EXPECT_EQ(medium.GetSize(), 849920u);
    medium.SetGeometry(0xFF, 0xFF, 9);
    // The size is cylinders * heads * sectors * 512. With nine sectors that is 83 * 2 * 9 * 512 =
    // 764928.
    EXPECT_EQ(medium.GetSize(), 83u * 2 * 9 * 512);
    // With nine sectors per track, linear sector 9 is head 1, sector 1.
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(medium.ReadLBA(buf.data(), 9, 1));
    EXPECT_EQ(Reads().back(), (CSimSector{0, 1, 1}));
}

TEST(MediumDrive, DeviceOutlivingTheDriveFailsQuietly)
{
    CBKImageMedium m;
    std::vector<uint8_t> buf(512);
    {
        CSimulatedDrive sim;
        bkdev::CScopedDeviceBackend use(sim);
        ASSERT_TRUE(m.Open(DRIVE_A, false));
    }
    // The drive and its backend are gone while the medium is still open. The read returns false
    // and Close still completes.
    EXPECT_FALSE(m.ReadLBA(buf.data(), 0, 1));
    m.Close();
}

TEST(MediumDrive, SecondUnitHasItsOwnDisk)
{
    CSimulatedDrive sim;
    // Unit 1 is the disk behind DRIVE_B. Only that disk's first sector gets the byte 0xB1.
    sim.Sector(1, 0, 0, 1)[0] = 0xB1;
    bkdev::CScopedDeviceBackend use(sim);
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(DRIVE_B, false));
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(m.ReadLBA(buf.data(), 0, 1));
    EXPECT_EQ(buf[0], 0xB1);
    sim.UnitPresent[1] = false;
    m.Close();
    // With unit 1 marked absent, opening DRIVE_B again fails.
    EXPECT_FALSE(m.Open(DRIVE_B, false));
}

// ---------------------------------------------------------------- the system backend

TEST(MediumLinuxFloppy, MissingDevicesFailCleanly)
{
    std::error_code ec;
    // The error_code overload keeps exists() from throwing on paths it cannot inspect. On machines
    // with a floppy node the test is skipped.
    if (std::filesystem::exists("/dev/fd0", ec) || std::filesystem::exists("/dev/fd1", ec)) {
        GTEST_SKIP() << "this machine has a floppy device node; its drive is not touched by tests";
    }
    // No scoped simulated drive is installed, so these calls go to the system backend, which
    // reports version 0 here.
    EXPECT_EQ(bkdev::QueryFdrawVersion(), 0u);
    for (const char* p : {"\\\\.\\fdraw0", "\\\\.\\fdraw1", "\\\\.\\A:", "\\\\.\\B:", "\\\\.\\C:", "\\\\.\\FDRAW0"}) {
        CBKImageMedium m;
        EXPECT_FALSE(m.Open(p, true)) << p;
        EXPECT_FALSE(m.IsOpen()) << p;
        // Unlike the simulated system drive, a failed device open leaves no geometry-based size
        // behind.
        EXPECT_EQ(m.GetSize(), CBKImageMedium::UNKNOWN_SIZE) << p;
    }
}

TEST(MediumLinuxFloppy, RealDriveReadsItsFirstSectors)
{
    // Only with a drive and a disk: FERRULE_FLOPPY_DRIVE=\\.\fdraw0 (or \\.\fdraw1).
    const char* drive = std::getenv("FERRULE_FLOPPY_DRIVE");
    // The test runs only when the variable names a drive. An unset or empty variable skips it.
    if (drive == nullptr || *drive == '\0') {
        GTEST_SKIP() << "set FERRULE_FLOPPY_DRIVE to a drive path to read a real floppy";
    }
    ASSERT_TRUE(bkdev::IsFdrawVersionUsable(bkdev::QueryFdrawVersion())) << "the floppy driver runs no raw commands";
    CBKImageMedium m;
    ASSERT_TRUE(m.Open(drive, false));
    std::vector<uint8_t> buf(21 * 512);
    // LBA 0..20 covers both heads of cylinder 0 (20 sectors) plus the first sector of cylinder 1.
    EXPECT_TRUE(m.ReadLBA(buf.data(), 0, 21)) << "two tracks and a cylinder step";
    EXPECT_TRUE(m.SeekToBegin());
}
