// Where tests find the shared real disk images, and a temporary-folder helper.
#pragma once

#include <filesystem>

namespace testkit {

// The folder of real BK images, or an empty path when it is absent.
std::filesystem::path SharedImagesDir();

// A fresh private folder that is removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return m_path / p; }

private:
    std::filesystem::path m_path;
};

} // namespace testkit
