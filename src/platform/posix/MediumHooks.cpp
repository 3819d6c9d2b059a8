/*
 * Holds the one installed hooks pointer and base hooks that allow everything, and implements
 * CFileFaults: each open, read or write on a path that passes the filter raises a counter, which
 * is then checked against the configured failing numbers and sectors. Paths are compared after
 * being made absolute and normal.
 */
#include "MediumHooks.h"

#include <system_error>

namespace bkhooks {

namespace {
CMediumHooks* g_hooks = nullptr;

std::filesystem::path Normalised(const std::filesystem::path& p)
{
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    // If the path cannot be made absolute, the path as given is normalised instead.
    return (ec ? p : abs).lexically_normal();
}

bool Touches(int64_t sector, uint64_t offset, uint64_t size)
{
    if (sector < 0 || size == 0) {
        return false;
    }
    const uint64_t begin = uint64_t(sector) * 512;
    // Half-open overlap: sector 2 is bytes 1024 to 1535, so a read at 1500 of 100 bytes touches it
    // and one at 1536 does not.
    return offset < begin + 512 && begin < offset + size;
}
} // namespace

bool CMediumHooks::OnFileOpen(const std::filesystem::path&, bool)
{
    return true;
}

bool CMediumHooks::OnFileRead(const std::filesystem::path&, uint64_t, uint64_t)
{
    return true;
}

bool CMediumHooks::OnFileWrite(const std::filesystem::path&, uint64_t, uint64_t)
{
    return true;
}

uint64_t CMediumHooks::BytesLandedOfRefusedWrite(const std::filesystem::path&, uint64_t, uint64_t)
{
    return 0;
}

CMediumHooks* CurrentMediumHooks()
{
    return g_hooks;
}

CMediumHooks* SetMediumHooks(CMediumHooks* hooks)
{
    CMediumHooks* previous = g_hooks;
    g_hooks = hooks;
    return previous;
}

void CFileFaults::OnlyFor(const std::filesystem::path& path)
{
    m_only = path.empty() ? std::filesystem::path() : Normalised(path);
}

void CFileFaults::Reset()
{
    // The filter is saved across the reassignment, which resets every counter and fault.
    const std::filesystem::path only = m_only;
    *this = CFileFaults();
    m_only = only;
}

bool CFileFaults::Matches(const std::filesystem::path& path) const
{
    return m_only.empty() || Normalised(path) == m_only;
}

bool CFileFaults::OnFileOpen(const std::filesystem::path& path, bool write)
{
    if (!Matches(path)) {
        return true;
    }
    if (write) {
        ++m_writableOpens;
        return !m_failWritableOpen;
    }
    ++m_readOnlyOpens;
    return !m_failReadOnlyOpen;
}

bool CFileFaults::OnFileRead(const std::filesystem::path& path, uint64_t offset, uint64_t size)
{
    if (!Matches(path)) {
        return true;
    }
    // The counter rises before the checks, so refused reads are counted; a from-number of 0 never
    // triggers.
    const int n = ++m_reads;
    if (n == m_failReadNumber || (m_failReadsFrom > 0 && n >= m_failReadsFrom)) {
        return false;
    }
    return !Touches(m_failReadSector, offset, size);
}

bool CFileFaults::OnFileWrite(const std::filesystem::path& path, uint64_t offset, uint64_t size)
{
    if (!Matches(path)) {
        return true;
    }
    const int n = ++m_writes;
    if (n == m_failWriteNumber || n == m_tearWriteNumber || (m_failWritesFrom > 0 && n >= m_failWritesFrom)) {
        return false;
    }
    return !Touches(m_failWriteSector, offset, size);
}

uint64_t CFileFaults::BytesLandedOfRefusedWrite(const std::filesystem::path& path, uint64_t, uint64_t size)
{
    // m_writes still holds the number of the refused write, so this only reports a tear when
    // called right after that OnFileWrite.
    if (!Matches(path) || m_writes != m_tearWriteNumber) {
        return 0;
    }
    constexpr uint64_t SECTOR = 512;
    // A 2048-byte write lands 512 bytes; a 512-byte write lands 256.
    return size > SECTOR ? SECTOR : size / 2;
}

} // namespace bkhooks
