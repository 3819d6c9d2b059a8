// Starting the desktop's text viewer on a file, and the private temporary
// folder the viewed texts live in.
//
// The viewer is a program started without a shell: its arguments are given
// one by one, so no file name can change the command. The default command
// is the desktop's opener, xdg-open; the environment variable
// FERRULE_TEXT_VIEWER, when set, replaces it (split at blanks, no quoting).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bkplatform {

// A folder only the user can enter (mode 0700), made with mkdtemp under
// $TMPDIR (or /tmp) on first use and removed with everything in it when the
// object goes. Each view gets a fresh numbered sub-folder, so a text never
// replaces another one that a viewer may still be reading, and nothing is
// ever made or removed under a predictable name in the shared folder.
class CPrivateTempDir {
public:
    explicit CPrivateTempDir(std::string prefix = "ferrule-");
    ~CPrivateTempDir();
    CPrivateTempDir(const CPrivateTempDir&) = delete;
    CPrivateTempDir& operator=(const CPrivateTempDir&) = delete;

    // The folder, made on the first call; nullopt when it cannot be made.
    std::optional<std::filesystem::path> Root();
    // A new empty sub-folder (mode 0700); nullopt when it cannot be made.
    std::optional<std::filesystem::path> NewSubfolder();
    // Removes the folder now (also done by the destructor).
    void Remove();

private:
    std::string m_prefix;
    std::filesystem::path m_root;
    unsigned m_next = 0;
};

// Creates a new file (never an existing one, never through a symbolic link)
// with mode 0600 and writes the bytes. False when the file cannot be made or
// written; a file that was made but not written whole is removed.
bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes);

// What the text view needs of a launcher.
class ITextLauncher {
public:
    virtual ~ITextLauncher() = default;
    // Starts the viewer on the file and gives it time to open it. False when
    // the viewer could not be started.
    virtual bool Launch(const std::filesystem::path& file) = 0;
};

class CTextLauncher : public ITextLauncher {
public:
    static constexpr int DefaultPauseMs = 2000;

    CTextLauncher();
    ~CTextLauncher() override;
    CTextLauncher(const CTextLauncher&) = delete;
    CTextLauncher& operator=(const CTextLauncher&) = delete;

    // The program and its leading arguments; the file is added as the last
    // argument. An empty command makes every launch fail.
    void SetCommand(std::vector<std::string> argv) { m_command = std::move(argv); }
    const std::vector<std::string>& Command() const { return m_command; }
    // The pause after a start (2000 ms unless set).
    void SetPauseMs(int ms) { m_pauseMs = ms < 0 ? 0 : ms; }
    int PauseMs() const { return m_pauseMs; }

    // Starts the command with the file, then waits the pause. The start
    // fails when the program cannot be run, or when it ends unsuccessfully
    // within the pause (an opener that finds no viewer does so at once).
    // A viewer still running after the pause counts as started; it is not
    // waited for, and is reaped later without blocking.
    bool Launch(const std::filesystem::path& file) override;

    // The default command: FERRULE_TEXT_VIEWER split at blanks, else xdg-open.
    static std::vector<std::string> DefaultCommand();

private:
    void ReapFinished();

    std::vector<std::string> m_command;
    int m_pauseMs = DefaultPauseMs;
    std::vector<pid_t> m_running;
};

} // namespace bkplatform
