// Hooks that the image medium consults for every image-file open, read and
// write. Tests install one to make a writable open fail, or chosen reads
// and writes fail, without touching file permissions (tests run as root).
// With no hooks installed every call goes straight to the file.
#pragma once

#include <cstdint>
#include <filesystem>

namespace bkhooks {

class CMediumHooks {
public:
    virtual ~CMediumHooks() = default;
    // Before an image file is opened (write: the "r+b" attempt, else "rb").
    // False makes that open fail.
    virtual bool OnFileOpen(const std::filesystem::path& path, bool write);
    // Before size bytes are read from / written to byte offset; false makes
    // the transfer fail with nothing moved.
    virtual bool OnFileRead(const std::filesystem::path& path, uint64_t offset, uint64_t size);
    virtual bool OnFileWrite(const std::filesystem::path& path, uint64_t offset, uint64_t size);
    // After OnFileWrite refused a write: how many of its first bytes reach
    // the file before it fails, as a drive that stops part way leaves them.
    // Base: 0.
    virtual uint64_t BytesLandedOfRefusedWrite(const std::filesystem::path& path, uint64_t offset, uint64_t size);
};

// The installed hooks, or null.
CMediumHooks* CurrentMediumHooks();
// Installs hooks (null removes them); returns the previously installed ones.
CMediumHooks* SetMediumHooks(CMediumHooks* hooks);

// Installs hooks for the lifetime of the object.
class CScopedMediumHooks {
public:
    explicit CScopedMediumHooks(CMediumHooks& hooks) : m_previous(SetMediumHooks(&hooks)) {}
    ~CScopedMediumHooks() { SetMediumHooks(m_previous); }
    CScopedMediumHooks(const CScopedMediumHooks&) = delete;
    CScopedMediumHooks& operator=(const CScopedMediumHooks&) = delete;

private:
    CMediumHooks* m_previous;
};

// A ready-made fault injector. Counting starts when the object is made (or
// at Reset); only files that pass the OnlyFor filter are counted and failed.
//
//   bkhooks::CFileFaults faults;
//   faults.FailWritableOpen();          // the image opens read-only
//   faults.FailWrite(2);                // the second write from now fails
//   bkhooks::CScopedMediumHooks on(faults);
class CFileFaults : public CMediumHooks {
public:
    // Act on this one file only (compared as absolute, normalised paths);
    // an empty path (the default) means every file.
    void OnlyFor(const std::filesystem::path& path);

    void FailWritableOpen(bool on = true) { m_failWritableOpen = on; }
    void FailReadOnlyOpen(bool on = true) { m_failReadOnlyOpen = on; }

    // The n-th read or write from now (1 = the next one) fails; 0 = none.
    void FailRead(int n) { m_failReadNumber = n > 0 ? m_reads + n : 0; }
    void FailWrite(int n) { m_failWriteNumber = n > 0 ? m_writes + n : 0; }
    // The n-th read or write from now and every later one fail; 0 = none.
    void FailReadsFrom(int n) { m_failReadsFrom = n > 0 ? m_reads + n : 0; }
    void FailWritesFrom(int n) { m_failWritesFrom = n > 0 ? m_writes + n : 0; }
    // The n-th write from now stops part way: its first sector (of a
    // one-sector write, the first half) reaches the file, then it fails;
    // 0 = none.
    void TearWrite(int n) { m_tearWriteNumber = n > 0 ? m_writes + n : 0; }
    // Every read or write that touches this 512-byte sector of the file
    // fails; a negative value clears it.
    void FailReadAt(int64_t sector) { m_failReadSector = sector; }
    void FailWriteAt(int64_t sector) { m_failWriteSector = sector; }

    // Clears every fault and counter (the file filter stays).
    void Reset();

    // Attempts seen so far (failed ones included).
    int Reads() const { return m_reads; }
    int Writes() const { return m_writes; }
    int WritableOpens() const { return m_writableOpens; }
    int ReadOnlyOpens() const { return m_readOnlyOpens; }

    bool OnFileOpen(const std::filesystem::path& path, bool write) override;
    bool OnFileRead(const std::filesystem::path& path, uint64_t offset, uint64_t size) override;
    bool OnFileWrite(const std::filesystem::path& path, uint64_t offset, uint64_t size) override;
    uint64_t BytesLandedOfRefusedWrite(const std::filesystem::path& path, uint64_t offset, uint64_t size) override;

private:
    bool Matches(const std::filesystem::path& path) const;

    std::filesystem::path m_only;
    bool m_failWritableOpen = false;
    bool m_failReadOnlyOpen = false;
    int m_failReadNumber = 0;
    int m_failWriteNumber = 0;
    int m_failReadsFrom = 0;
    int m_failWritesFrom = 0;
    int m_tearWriteNumber = 0;
    int64_t m_failReadSector = -1;
    int64_t m_failWriteSector = -1;
    int m_reads = 0;
    int m_writes = 0;
    int m_writableOpens = 0;
    int m_readOnlyOpens = 0;
};

} // namespace bkhooks
