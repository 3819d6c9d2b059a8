// Any bytes as an image file, opened through the image facade, whose whole
// tree is extracted into a scratch folder with the ".bin" header options
// that the input chooses. Nothing may be written outside that folder.
#include <cstdlib>
#include <system_error>

#include "BKImage.h"
#include "BKImageParser.h"
#include "FuzzFacade.h"
#include "FuzzKit.h"

namespace {

constexpr size_t CONTROL_SIZE = 2;

// Bits of the options byte.
constexpr uint8_t USE_BIN = 0x01;
constexpr uint8_t USE_LONG_BIN = 0x02;
constexpr uint8_t USE_ANALYSE_EXTRACT = 0x04;
// Bits of the where byte: extract from inside the first listed directory.
constexpr uint8_t FROM_FIRST_DIR = 0x01;

const char* const IMAGE_NAME = "image.img";
const char* const OUT_NAME = "out";

// The row of the first directory (not "..") in the filled list, or -1.
int FirstDirRow(const fuzzkit::SelectAllList& list)
{
    for (int row = 0; row < list.GetItemCount(); ++row) {
        const auto* rec = reinterpret_cast<const CatalogRecord*>(list.GetItemData(row));
        if (rec && rec->Kind == KIND_DIR && (rec->Attr & ATTR_DIR))
            return row;
    }
    return -1;
}

// Extraction wrote nothing beside the image and the output folder.
void CheckNothingEscaped()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fuzzkit::ScratchDir(), ec)) {
        const std::filesystem::path name = entry.path().filename();
        if (name != IMAGE_NAME && name != OUT_NAME)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::Prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::FuzzInput input(data, size, CONTROL_SIZE);
    const uint8_t options = input.Next();
    const uint8_t where = input.Next();
    const ParseResult result = CBKImageParser().ParseImage(fuzzkit::WriteImage(input), 0);

    fuzzkit::SelectAllList list;
    fuzzkit::QuietWindow window;
    CBKImage image;
    image.SetListCtrl(&list);
    image.SetMainWindow(&window);
    image.SetUseBin(options & USE_BIN);
    image.SetUseLongBin(options & USE_LONG_BIN);
    image.SetUseAnalyseExtract(options & USE_ANALYSE_EXTRACT);
    if (image.OpenImage(result, false) == 0)
        return 0;
    image.ReadCatalog(ListPosition{});
    if (where & FROM_FIRST_DIR) {
        if (const int row = FirstDirRow(list); row >= 0)
            image.OpenItem(row, reinterpret_cast<CatalogRecord*>(list.GetItemData(row)));
    }
    const std::filesystem::path out = fuzzkit::ScratchDir() / OUT_NAME;
    std::error_code ec;
    std::filesystem::create_directory(out, ec);
    image.ExtractSelected(out);
    image.CloseAll();
    CheckNothingEscaped();
    std::filesystem::remove_all(out, ec);
    return 0;
}
