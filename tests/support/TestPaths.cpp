/*
 * Finds the shared image folder and makes a private temporary folder, removed with everything in
 * it when the TempDir goes.
 */
#include "TestPaths.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testkit {

std::filesystem::path SharedImagesDir()
{
    std::filesystem::path dir = FERRULE_SHARED_IMAGES;
    std::error_code ec;
    // A check that fails with an error also counts as absent.
    if (std::filesystem::is_directory(dir, ec))
        return dir;
    return {};
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ferrule-test-XXXXXX").string();
    // mkdtemp replaces the trailing six X's in place, so the template must end in them.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ec);
}

} // namespace testkit
