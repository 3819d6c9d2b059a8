// The six settings of the current user, kept through QSettings under the
// organisation and application names set at start-up (on Linux a file under
// the user's configuration folder, on Windows the registry key
// Software\<organisation>\<application> of the current user).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class QSettings;

class CRegistrySettings {
public:
    CRegistrySettings();
    ~CRegistrySettings();
    CRegistrySettings(const CRegistrySettings&) = delete;
    CRegistrySettings& operator=(const CRegistrySettings&) = delete;

    // Opens the settings store, creating it on first use. Values can be read
    // and written only between Open and Close.
    void Open();
    // Writes pending values out and closes the store.
    void Close();
    bool IsOpen() const { return m_store != nullptr; }

    // A missing value, or one that is not text, gives an empty result and false.
    bool ReadString(std::u16string_view name, std::u16string& out);
    bool ReadPath(std::u16string_view name, std::filesystem::path& out);
    bool WriteString(std::u16string_view name, std::u16string_view value);
    bool WritePath(std::u16string_view name, const std::filesystem::path& value);

    // "Software\<organisation>\<application>", the key the values live under.
    const std::u16string& KeyPath() const { return m_keyPath; }

private:
    std::u16string m_keyPath;
    std::unique_ptr<QSettings> m_store;
};

// "Yes" in any letter case, or "1", is true; every other text is false.
bool YesNoToBool(std::u16string_view text);
std::u16string BoolToYesNo(bool value);
