/*
 * Turns a detection result into the handler object for its file system. CreateImageHandler
 * switches on OSType and builds the matching handler class through Make, handing each constructor
 * the whole result. OS_DXDOS is served by the ANDos handler. Any type without a case yields null,
 * which the caller takes to mean that the image cannot be opened.
 */
#include "BKHandlerFactory.h"

#include "imgos/BKFloppyImage_ANDos.h"
#include "imgos/BKFloppyImage_AODos.h"
#include "imgos/BKFloppyImage_Csidos3.h"
#include "imgos/BKFloppyImage_DaleOS.h"
#include "imgos/BKFloppyImage_HCDos.h"
#include "imgos/BKFloppyImage_Holography.h"
#include "imgos/BKFloppyImage_MSDOS.h"
#include "imgos/BKFloppyImage_MKDos.h"
#include "imgos/BKFloppyImage_MicroDos.h"
#include "imgos/BKFloppyImage_Nord.h"
#include "imgos/BKFloppyImage_Optok.h"
#include "imgos/BKFloppyImage_Prototype.h"
#include "imgos/BKFloppyImage_RT11.h"

namespace {

// Builds a Handler from result and returns it as the common prototype base, so every case of the
// switch has the same return type.
template <class Handler>
std::unique_ptr<CBKFloppyImage_Prototype> Make(const ParseResult& result)
{
    return std::make_unique<Handler>(result);
}

} // namespace

// One line per file system that has a handler; every other type gets none.
std::unique_ptr<CBKFloppyImage_Prototype> CreateImageHandler(const ParseResult& result)
{
    switch (result.OSType) {
    case OS_ANDOS: return Make<CBKFloppyImage_ANDos>(result);
    case OS_MKDOS: return Make<CBKFloppyImage_MKDos>(result);
    case OS_AODOS: return Make<CBKFloppyImage_AODos>(result);
    case OS_NORD: return Make<CBKFloppyImage_Nord>(result);
    case OS_MICRODOS: return Make<CBKFloppyImage_MicroDos>(result);
    case OS_CSIDOS3: return Make<CBKFloppyImage_Csidos3>(result);
    case OS_RT11: return Make<CBKFloppyImage_RT11>(result);
    case OS_HCDOS: return Make<CBKFloppyImage_HCDos>(result);
    // DX-DOS images are read and written by the ANDos handler class.
    case OS_DXDOS: return Make<CBKFloppyImage_ANDos>(result);
    case OS_OPTOK: return Make<CBKFloppyImage_Optok>(result);
    case OS_HOLOGRAPHY: return Make<CBKFloppyImage_Holography>(result);
    case OS_DALEOS: return Make<CBKFloppyImage_DaleOS>(result);
    case OS_MSDOS: return Make<CBKFloppyImage_MSDOS>(result);
    // Types such as OS_UNKNOWN fall here and get no handler.
    default: return nullptr;
    }
}
