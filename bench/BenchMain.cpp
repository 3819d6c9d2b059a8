// The benchmark program: each workload of the image core beside its floor,
// the least the host needs for the same work (opening, reading and writing
// the same bytes, one positioned system call per run), measured in the same
// run. At the end
// it prints every workload with its floor, the ratio and the ratio it must
// stay within.
//
//   ferrule_bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
//
// Each benchmark runs three times unless the repetitions are given; the
// median is the time that counts.
//
// Before measuring, each workload runs once and its result is checked (the
// bytes extracted, added and moved). Exit status 1 when a check fails or a
// ratio is over its target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BKHandlerFactory.h"
#include "BKImage.h"
#include "BKImageParser.h"
#include "BenchDisks.h"
#include "FakeUi.h"
#include "IBKListCtrl.h"
#include "MicroDosImageBuilder.h"
#include "RawImage.h"
#include "TestPaths.h"
#include "imgos/BKFloppyImage_MicroDosFamily.h"
#include "imgos/DirLog.h"
#include "posix/MediumHooks.h"

namespace fs = std::filesystem;

namespace {

using bench::ByteRun;
using bench::DiskFile;
using testkit::RawImage;

constexpr size_t IMAGE_COUNT = 1000;
constexpr size_t HOST_FILE_COUNT = 150;
constexpr const char* RAM_FOLDER = "/dev/shm";

// ---- Host I/O of the floors: a descriptor, one positioned call per run ----------------------------
// The cheapest transfers the host has: no stdio buffer, no seek, nothing
// else between the floor and the kernel.

class File {
public:
    File(const fs::path& path, int flags) : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (m_fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            std::exit(1);
        }
    }
    ~File() { ::close(m_fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void ReadAt(uint64_t offset, void* buffer, size_t length) const
    {
        if (::pread(m_fd, buffer, length, off_t(offset)) != ssize_t(length))
            std::fprintf(stderr, "short read\n");
    }
    void WriteAt(uint64_t offset, const void* buffer, size_t length) const
    {
        if (::pwrite(m_fd, buffer, length, off_t(offset)) != ssize_t(length))
            std::fprintf(stderr, "short write\n");
    }

private:
    int m_fd;
};

size_t RoundUpToSector(size_t n)
{
    return (n + 511) / 512 * 512;
}

// ---- The facade as the main window drives it ---------------------------------------------------

struct Facade {
    testkit::FakeList List;
    testkit::RecordingWindow Window;
    CBKImage Image;

    Facade()
    {
        Image.SetListCtrl(&List);
        Image.SetMainWindow(&Window);
    }
    // Detects, opens and lists an image, as opening it from the folder list does.
    bool Open(const fs::path& image)
    {
        Image.CloseAll();
        if (Image.OpenImage(CBKImageParser().ParseImage(image, 0), false) == 0)
            return false;
        Refill();
        return true;
    }
    void Refill()
    {
        List.DeleteAllItems();
        Image.ReadCatalog(ListPosition(0, 0));
    }
    void SelectAll()
    {
        for (int row = 0; row < List.GetItemCount(); ++row)
            List.SetItemState(row, BK_LVIS_SELECTED, BK_LVIS_SELECTED);
    }
};

// Records the reads the medium makes of image files.
class ReadRecorder : public bkhooks::CMediumHooks {
public:
    std::vector<ByteRun> Reads;
    bool OnFileRead(const fs::path&, uint64_t offset, uint64_t size) override
    {
        Reads.push_back({offset, 0, uint32_t(size)});
        return true;
    }
};

// For its lifetime the handlers write no "dirlog.txt".
class DumpOff {
public:
    DumpOff() { CDirLog::SetEnabled(false); }
    ~DumpOff() { CDirLog::SetEnabled(true); }
    DumpOff(const DumpOff&) = delete;
    DumpOff& operator=(const DumpOff&) = delete;
};

// ---- What the workloads work on ----------------------------------------------------------------

struct Workspace {
    testkit::TempDir Root;

    std::vector<fs::path> Images;
    std::vector<std::vector<ByteRun>> DetectReads;  // the reads detection makes, per image
    size_t LargestRead = 0;

    // A full disk, extracted by the facade and by the floor.
    struct Extraction {
        explicit Extraction(const fs::path& folder)
            : Disk(folder / "full.img"), Out(folder / "extract"), FloorOut(folder / "extract-floor")
        {
        }
        fs::path Disk;
        fs::path Out;
        fs::path FloorOut;
        RawImage Image;
        std::vector<DiskFile> Files;
        std::set<fs::path> Folders;
        Facade Extractor;
    };
    Extraction Mkdos{Root / "mkdos"};
    Extraction Nord{Root / "nord"};

    fs::path EmptyDisk = Root / "empty.img";
    fs::path AddTarget = Root / "add.img";
    std::vector<fs::path> HostFiles;
    std::vector<ByteRun> AddRuns;  // From: index of the host file; To: offset in the image
    Facade Adder;

    fs::path FragmentedDisk = Root / "fragmented.img";
    fs::path SqueezeTarget = Root / "squeeze.img";
    RawImage FragmentedImage;
    std::vector<ByteRun> SqueezeMoves;
    ParseResult SqueezeResult;
};

Workspace& W()
{
    static Workspace w;
    return w;
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "check failed: %s\n", what);
    return false;
}

bool WindowQuiet(const testkit::RecordingWindow& window)
{
    return window.Of(testkit::WindowEvent::Error).empty() && window.Of(testkit::WindowEvent::Message).empty();
}

bool SameBytes(const RawImage& a, uint64_t atA, const RawImage& b, uint64_t atB, size_t length)
{
    return a.Slice(atA, length) == b.Slice(atB, length);
}

void CopyFresh(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Runs work once for each iteration, after setup, which is not timed.
template <class Setup, class Work>
void TimeEach(benchmark::State& state, Setup setup, Work work)
{
    for (auto _ : state) {
        state.PauseTiming();
        setup();
        state.ResumeTiming();
        work();
    }
}

// ---- Detection of a folder of images -----------------------------------------------------------

bool PrepareDetection(Workspace& w)
{
    const std::vector<bench::DetectKind> kinds = bench::DetectKinds();
    w.Images = bench::WriteImageFolder(w.Root / "images", IMAGE_COUNT, kinds);
    const CBKImageParser parser;
    for (size_t i = 0; i < w.Images.size(); ++i) {
        ReadRecorder recorder;
        bkhooks::CScopedMediumHooks on(recorder);
        if (parser.ParseImage(w.Images[i], 0).OSType != kinds[i % kinds.size()].OSType) {
            std::fprintf(stderr, "%s: ", kinds[i % kinds.size()].Name);
            return Fail("detection of the built image");
        }
        for (const ByteRun& r : recorder.Reads)
            w.LargestRead = std::max<size_t>(w.LargestRead, r.Length);
        w.DetectReads.push_back(std::move(recorder.Reads));
    }
    return true;
}

void Detect(benchmark::State& state)
{
    const CBKImageParser parser;
    for (auto _ : state)
        for (const fs::path& image : W().Images)
            benchmark::DoNotOptimize(parser.ParseImage(image, 0));
}

void DetectFloor(benchmark::State& state)
{
    Workspace& w = W();
    std::vector<uint8_t> buffer(w.LargestRead);
    for (auto _ : state) {
        for (size_t i = 0; i < w.Images.size(); ++i) {
            const File f(w.Images[i], O_RDONLY);
            for (const ByteRun& r : w.DetectReads[i])
                f.ReadAt(r.From, buffer.data(), r.Length);
        }
    }
}

// ---- Extraction of a full disk -----------------------------------------------------------------

bool PrepareExtraction(Workspace::Extraction& x, RawImage (*build)(std::vector<DiskFile>&))
{
    x.Image = build(x.Files);
    fs::create_directories(x.Disk.parent_path());
    x.Image.Save(x.Disk);
    for (const DiskFile& f : x.Files)
        x.Folders.insert(f.HostPath.parent_path());
    fs::create_directories(x.Out);
    fs::create_directories(x.FloorOut);
    if (!x.Extractor.Open(x.Disk))
        return Fail("opening the full disk");
    x.Extractor.SelectAll();
    x.Extractor.Image.ExtractSelected(x.Out);
    if (!WindowQuiet(x.Extractor.Window))
        return Fail("extraction reported an error");
    for (const DiskFile& f : x.Files) {
        const RawImage out = RawImage::Load(x.Out / f.HostPath);
        if (out.size() != f.Length || !SameBytes(out, 0, x.Image, f.Offset, f.Length))
            return Fail("extracted bytes");
    }
    return true;
}

void EmptyFolder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
}

void ExtractDisk(benchmark::State& state, Workspace::Extraction& x)
{
    TimeEach(state, [&] { EmptyFolder(x.Out); }, [&] { x.Extractor.Image.ExtractSelected(x.Out); });
}

void ExtractFloorOf(benchmark::State& state, Workspace::Extraction& x)
{
    std::vector<uint8_t> buffer(bench::DISK_BYTES);
    TimeEach(state, [&] { EmptyFolder(x.FloorOut); }, [&] {
        const File image(x.Disk, O_RDONLY);
        for (const fs::path& folder : x.Folders)
            fs::create_directory(x.FloorOut / folder);
        for (const DiskFile& f : x.Files) {
            image.ReadAt(f.Offset, buffer.data(), RoundUpToSector(f.Length));
            const File out(x.FloorOut / f.HostPath, O_WRONLY | O_CREAT | O_TRUNC);
            out.WriteAt(0, buffer.data(), f.Length);
        }
    });
}

void Extract(benchmark::State& state) { ExtractDisk(state, W().Mkdos); }
void ExtractFloor(benchmark::State& state) { ExtractFloorOf(state, W().Mkdos); }
void ExtractNord(benchmark::State& state) { ExtractDisk(state, W().Nord); }
void ExtractNordFloor(benchmark::State& state) { ExtractFloorOf(state, W().Nord); }

// ---- Adding files until the disk is full -------------------------------------------------------

// Adds the host files in turn until one does not fit; the number added.
size_t AddUntilFull(Workspace& w)
{
    if (!w.Adder.Open(w.AddTarget))
        return 0;
    size_t added = 0;
    for (const fs::path& host : w.HostFiles) {
        if (w.Adder.Image.AddObject(host, false).AddOpError != ADDOP_OK)
            break;
        ++added;
    }
    w.Adder.Refill();
    w.Adder.Image.CloseAll();
    return added;
}

bool PrepareAdding(Workspace& w)
{
    bench::EmptyMkdosDisk().Save(w.EmptyDisk);
    w.HostFiles = bench::WriteHostFiles(w.Root / "host", HOST_FILE_COUNT);
    CopyFresh(w.EmptyDisk, w.AddTarget);
    const size_t added = AddUntilFull(w);
    if (added == 0 || added == w.HostFiles.size())
        return Fail("adding stops at a full disk");
    if (!WindowQuiet(w.Adder.Window))
        return Fail("adding asked or reported something");
    // Where each file went, from the catalog the handler wrote.
    if (!w.Adder.Open(w.AddTarget))
        return Fail("opening the filled disk");
    const RawImage disk = RawImage::Load(w.AddTarget);
    for (size_t i = 0; i < added; ++i) {
        const int row = w.Adder.List.Find(w.HostFiles[i].filename().u16string());
        const CatalogRecord* rec = row >= 0 ? w.Adder.List.Record(row) : nullptr;
        const RawImage host = RawImage::Load(w.HostFiles[i]);
        if (!rec || rec->Length != host.size())
            return Fail("added file listed with its length");
        const uint64_t at = uint64_t(rec->StartBlock) * 512;
        if (!SameBytes(disk, at, host, 0, host.size()))
            return Fail("added bytes");
        w.AddRuns.push_back({i, at, uint32_t(host.size())});
    }
    w.Adder.Image.CloseAll();
    return true;
}

void Add(benchmark::State& state)
{
    Workspace& w = W();
    TimeEach(state, [&] { CopyFresh(w.EmptyDisk, w.AddTarget); },
             [&] { benchmark::DoNotOptimize(AddUntilFull(w)); });
}

void ExtractNordWithoutDump(benchmark::State& state)
{
    DumpOff noDump;
    ExtractNord(state);
}

void AddWithoutDump(benchmark::State& state)
{
    DumpOff noDump;
    Add(state);
}

void AddFloor(benchmark::State& state)
{
    Workspace& w = W();
    std::vector<uint8_t> buffer(bench::DISK_BYTES);
    TimeEach(state, [&] { CopyFresh(w.EmptyDisk, w.AddTarget); }, [&] {
        const File image(w.AddTarget, O_RDWR);
        for (const ByteRun& r : w.AddRuns) {
            const File host(w.HostFiles[r.From], O_RDONLY);
            host.ReadAt(0, buffer.data(), r.Length);
            std::memset(buffer.data() + r.Length, 0, RoundUpToSector(r.Length) - r.Length);
            image.WriteAt(r.To, buffer.data(), RoundUpToSector(r.Length));
        }
    });
}

// ---- Squeeze of a fragmented disk --------------------------------------------------------------

bool SqueezeOnce(Workspace& w)
{
    std::unique_ptr<CBKFloppyImage_Prototype> handler = CreateImageHandler(w.SqueezeResult);
    auto* family = dynamic_cast<CBKFloppyImage_MicroDosFamily*>(handler.get());
    return family && family->OpenImage() && family->LoadCatalog() && family->Squeeze();
}

bool PrepareSqueeze(Workspace& w)
{
    w.FragmentedImage = bench::FragmentedMkdosDisk(w.SqueezeMoves);
    w.FragmentedImage.Save(w.FragmentedDisk);
    CopyFresh(w.FragmentedDisk, w.SqueezeTarget);
    w.SqueezeResult = CBKImageParser().ParseImage(w.SqueezeTarget, 0);
    if (!SqueezeOnce(w))
        return Fail("squeeze");
    const RawImage disk = RawImage::Load(w.SqueezeTarget);
    for (const ByteRun& m : w.SqueezeMoves)
        if (!SameBytes(disk, m.To, w.FragmentedImage, m.From, m.Length))
            return Fail("squeezed bytes");
    std::unique_ptr<CBKFloppyImage_Prototype> handler = CreateImageHandler(w.SqueezeResult);
    auto& family = dynamic_cast<CBKFloppyImage_MicroDosFamily&>(*handler);
    if (!family.OpenImage() || !family.LoadCatalog())
        return Fail("reading the squeezed catalog");
    for (int32_t i = 0; i < family.GetEntryCount(); ++i)
        if (family.Slot(i).Status == 0377)
            return Fail("no deleted entry after the squeeze");
    return true;
}

void Squeeze(benchmark::State& state)
{
    Workspace& w = W();
    TimeEach(state, [&] { CopyFresh(w.FragmentedDisk, w.SqueezeTarget); },
             [&] { benchmark::DoNotOptimize(SqueezeOnce(w)); });
}

void SqueezeWithoutDump(benchmark::State& state)
{
    DumpOff noDump;
    Squeeze(state);
}

// The moves alone; with catalogWrites, also the catalog writes a squeeze
// needs so that the disk names every file's place at each step: after each
// move, the sectors that hold the moved file's entry and the hole after it.
void SqueezeFloorOf(benchmark::State& state, bool catalogWrites)
{
    Workspace& w = W();
    std::vector<uint8_t> buffer(bench::DISK_BYTES);
    // The catalog's bytes do not matter to the time: the disk's own stand in.
    const uint8_t* catalog = w.FragmentedImage.data();
    TimeEach(state, [&] { CopyFresh(w.FragmentedDisk, w.SqueezeTarget); }, [&] {
        const File image(w.SqueezeTarget, O_RDWR);
        for (const ByteRun& m : w.SqueezeMoves) {
            image.ReadAt(m.From, buffer.data(), m.Length);
            image.WriteAt(m.To, buffer.data(), m.Length);
            if (catalogWrites) {
                const uint64_t first = m.Entry / 512 * 512;
                const uint64_t end = RoundUpToSector(m.Entry + 2 * testkit::MicroDosImageBuilder::ENTRY_SIZE);
                image.WriteAt(first, catalog + first, end - first);
            }
        }
    });
}

void SqueezeFloor(benchmark::State& state) { SqueezeFloorOf(state, true); }

void SqueezeMovesFloor(benchmark::State& state) { SqueezeFloorOf(state, false); }

// ---- The benchmarks and the table of ratios --------------------------------------------------

struct Benchmark {
    const char* Name;
    void (*Run)(benchmark::State&);
};

const Benchmark BENCHMARKS[] = {
    {"detect", Detect},
    {"detect_floor", DetectFloor},
    {"extract", Extract},
    {"extract_floor", ExtractFloor},
    {"extract_nord", ExtractNord},
    {"extract_nord_nodump", ExtractNordWithoutDump},
    {"extract_nord_floor", ExtractNordFloor},
    {"add", Add},
    {"add_nodump", AddWithoutDump},
    {"add_floor", AddFloor},
    {"squeeze", Squeeze},
    {"squeeze_nodump", SqueezeWithoutDump},
    {"squeeze_floor", SqueezeFloor},
    {"squeeze_moves_floor", SqueezeMovesFloor},
};

// One line of the table: a workload, its floor and the ratio it must stay
// within (0: shown for information). The MicroDOS family writes its
// diagnostic dump at every catalog write, MKDOS also at every step of a
// squeeze and NORD at every entry it lists: the changing workloads are held
// to their targets without the dump, and both forms are shown.
struct Ratio {
    const char* What;
    const char* Workload;
    const char* Floor;
    double Target;
};

const Ratio RATIOS[] = {
    {"detection of 1000 images", "detect", "detect_floor", 3.0},
    {"extraction of a full 800 KB disk", "extract", "extract_floor", 2.0},
    {"  the same on NORD, dump at every entry", "extract_nord", "extract_nord_floor", 0},
    {"  the same on NORD without the dump", "extract_nord_nodump", "extract_nord_floor", 0},
    {"adding files until the disk is full, no dump", "add_nodump", "add_floor", 3.0},
    {"  the same with the dump at every catalog write", "add", "add_floor", 0},
    {"squeeze of a fragmented disk, no dump", "squeeze_nodump", "squeeze_floor", 3.0},
    {"  the same against the moves alone", "squeeze_nodump", "squeeze_moves_floor", 0},
    {"  the same with the dump at every step", "squeeze", "squeeze_floor", 0},
};

// The console output, and the real time of every benchmark (the median when
// repeated) for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                m_times[name] = run.GetAdjustedRealTime();
        }
    }

    // Prints the table; false when a workload is over its target.
    bool PrintRatios() const
    {
        bool allWithin = true;
        std::printf("\n%-48s %12s %12s %8s %8s\n", "workload", "time (ms)", "floor (ms)", "ratio", "target");
        for (const Ratio& r : RATIOS) {
            const double* t = Time(r.Workload);
            const double* f = Time(r.Floor);
            if (!t || !f) {
                std::printf("%-48s %12s\n", r.What, "not run");
                continue;
            }
            const double ratio = *t / *f;
            std::printf("%-48s %12.3f %12.3f %7.2fx", r.What, *t, *f, ratio);
            if (r.Target > 0) {
                const bool within = ratio <= r.Target;
                allWithin = allWithin && within;
                std::printf(" %7.1fx %s", r.Target, within ? "ok" : "OVER");
            }
            std::printf("\n");
        }
        return allWithin;
    }

private:
    const double* Time(const std::string& name) const
    {
        for (const auto* table : {&m_medians, &m_times}) {
            auto it = table->find(name);
            if (it != table->end())
                return &it->second;
        }
        return nullptr;
    }

    std::map<std::string, double> m_medians;
    std::map<std::string, double> m_times;
};

bool Prepare()
{
    Workspace& w = W();
    return PrepareDetection(w) && PrepareExtraction(w.Mkdos, bench::FullMkdosDisk) &&
           PrepareExtraction(w.Nord, bench::FullNordDisk) && PrepareAdding(w) && PrepareSqueeze(w);
}

void RegisterBenchmarks()
{
    for (const Benchmark& b : BENCHMARKS)
        benchmark::RegisterBenchmark(b.Name, b.Run)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The command line with the defaults in front: three repetitions, of which
// the median counts, unless the repetitions are given.
std::vector<char*> WithDefaults(int argc, char** argv)
{
    static char repetitions[] = "--benchmark_repetitions=3";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    const auto given = [&](const char* option) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], option, std::strlen(option)) == 0)
                return true;
        return false;
    };
    if (!given("--benchmark_repetitions"))
        args.insert(args.begin() + 1, {repetitions, aggregates});
    args.push_back(nullptr);
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = WithDefaults(argc, argv);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The images and host files go to memory when the host has a RAM disk,
    // so the disk's own write-back does not blur the ratios.
    std::error_code ec;
    if (!std::getenv("TMPDIR") && fs::is_directory(RAM_FOLDER, ec))
        setenv("TMPDIR", RAM_FOLDER, 0);
    if (!Prepare())
        return 1;
    RegisterBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.PrintRatios() ? 0 : 1;
}
