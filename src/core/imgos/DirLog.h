// The diagnostic catalog dump "dirlog.txt" that the file-system handlers
// write after reading and before writing their catalogs.
//
// The file lies in the folder of the running executable and is replaced by
// every dump. Lines end with the host's own line end (LF here). Name bytes
// go out raw, exactly as they stand in the catalog, without conversion.
// When the file cannot be created nothing is written and the caller goes on.
// The dump can be switched off for the whole process (SetEnabled): a dump
// object made then writes nothing and touches no file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

class CDirLog {
public:
    // Opens (creates) the dump file; the dump replaces its content when the
    // object goes.
    CDirLog();
    ~CDirLog();
    CDirLog(const CDirLog&) = delete;
    CDirLog& operator=(const CDirLog&) = delete;

    bool IsOpen() const { return m_file != nullptr; }

    // Every dump made from now on is written (true, the default) or dropped.
    static void SetEnabled(bool on);
    static bool IsEnabled();

    // Writes bytes as they are.
    void Write(std::string_view bytes);
    // printf-style line (the C library's narrow formatting; %s prints bytes).
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // <folder of the running executable>/dirlog.txt; empty when that
    // folder cannot be found. Found once for the process.
    static const std::filesystem::path& Path();

    // The bytes of a fixed-width name field up to its first zero byte, for
    // a "%-Ns" column.
    static std::string NameField(const uint8_t* bytes, size_t width);

private:
    std::FILE* m_file = nullptr;
    std::string m_text;  // written when the dump is closed
};
