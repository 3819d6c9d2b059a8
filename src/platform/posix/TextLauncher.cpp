/*
 * Starts an external viewer program on a file and keeps a private temporary folder for the files
 * it shows. CPrivateTempDir makes its root lazily with mkdtemp under TempBase, hands out numbered
 * sub-folders, and deletes the whole tree on Remove or in its destructor. WriteNewFile puts bytes
 * into a file that did not exist before. CTextLauncher builds an argv from its command plus the
 * file and spawns it with CSpawnSetup's attributes. It then polls waitpid through the pause to
 * catch a viewer that fails at once. Children still running are kept in m_running and reaped
 * without blocking by later Launch calls and by the destructor.
 */
#include "TextLauncher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, passed unchanged to posix_spawnp so the viewer sees the same variables
// as this program.
extern char** environ;

namespace bkplatform {

namespace {

// Base directory for mkdtemp. TMPDIR counts only when it starts with '/', so an unset, empty or
// relative value falls back to /tmp.
std::filesystem::path TempBase()
{
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && env[0] == '/')
        return std::filesystem::path(env);
    return std::filesystem::path("/tmp");
}

// Splits at runs of spaces and tabs with no quoting or escapes. Empty words are dropped, so "a
// b\tc" gives {"a","b","c"} and a text of blanks only gives an empty vector.
std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value; clear() makes it empty again before
            // the next word starts.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Spawn attributes: a session of its own (the viewer outlives the program
// and ignores its terminal's signals), default signal handling and an empty
// signal mask, whatever this process has set.
class CSpawnSetup {
public:
    // Fills both spawn objects once per launch. The empty mask means the child starts with no
    // blocked signals. The default set resets the listed signals to their default actions, because
    // signals this process ignores would otherwise stay ignored in the child after exec.
    CSpawnSetup()
    {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
        flags |= POSIX_SPAWN_SETSID;
#endif
        posix_spawnattr_setflags(&m_attr, flags);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&m_attr, &mask);
        sigset_t def;
        sigemptyset(&def);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            sigaddset(&def, sig);
        posix_spawnattr_setsigdefault(&m_attr, &def);
        // No input from the program's terminal, and no descriptors of ours.
        posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // On glibc 2.34 and later, closes every descriptor above stderr in the child, so
        // descriptors not marked close-on-exec do not reach the viewer.
        posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
#endif
    }
    // Destroys the file actions and the attributes that the constructor initialised.
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // The pointers are valid only while this object lives; Launch keeps it on the stack across the
    // posix_spawnp call.
    const posix_spawnattr_t* Attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

// True for a child killed by a signal as well as for one with a nonzero exit code. A child ended
// by SIGKILL has WIFEXITED false, so the result is true.
bool ExitedUnsuccessfully(int status)
{
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

} // namespace

// ---- CPrivateTempDir ---------------------------------------------------------

CPrivateTempDir::CPrivateTempDir(std::string prefix) : m_prefix(std::move(prefix)) {}

CPrivateTempDir::~CPrivateTempDir()
{
    Remove();
}

// Built only once: later calls return the cached path. The template is the prefix plus "XXXXXX",
// for example "/tmp/ferrule-XXXXXX". mkdtemp rewrites the X's in place, which is why a writable
// buffer is passed. On failure m_root stays empty, so a later call tries again.
std::optional<std::filesystem::path> CPrivateTempDir::Root()
{
    if (!m_root.empty())
        return m_root;
    std::string templ = (TempBase() / (m_prefix + "XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr)
        return std::nullopt;
    m_root = templ;
    return m_root;
}

// Sub-folder names come from the counter m_next: 1, 2, 3 and so on. A name that already exists is
// skipped, for up to 1000 tries. Any other mkdir error ends the search at once. The counter is not
// reset by Remove.
std::optional<std::filesystem::path> CPrivateTempDir::NewSubfolder()
{
    const auto root = Root();
    if (!root)
        return std::nullopt;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path dir = *root / std::to_string(++m_next);
        if (mkdir(dir.c_str(), 0700) == 0)
            return dir;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

void CPrivateTempDir::Remove()
{
    if (m_root.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec); // symbolic links are removed, not followed
    // Clearing the path makes Remove a no-op when called again, and lets the next Root() call make
    // a fresh folder.
    m_root.clear();
}

// ---- Files -------------------------------------------------------------------

bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes)
{
    // O_CREAT with O_EXCL fails when the path already exists. O_NOFOLLOW refuses a symbolic link
    // as the last path component. O_CLOEXEC keeps the descriptor out of viewers spawned later.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than asked for, so the loop moves past each short write and
    // retries after EINTR until every byte is out.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // A failing close also makes the result false, since write errors can be reported there.
    if (close(fd) != 0)
        ok = false;
    // A file that was made but not fully written is unlinked, so no partial text is left for a
    // viewer.
    if (!ok)
        unlink(path.c_str());
    return ok;
}

// ---- CTextLauncher -----------------------------------------------------------

CTextLauncher::CTextLauncher() : m_command(DefaultCommand()) {}

// Reaps only children that have already ended; viewers still running are not waited for.
CTextLauncher::~CTextLauncher()
{
    ReapFinished();
}

// FERRULE_TEXT_VIEWER="less -R" gives {"less","-R"}. A value that is set but blank splits to
// nothing, so the command falls back to xdg-open.
std::vector<std::string> CTextLauncher::DefaultCommand()
{
    const char* env = std::getenv("FERRULE_TEXT_VIEWER");
    if (env != nullptr) {
        std::vector<std::string> words = SplitAtBlanks(env);
        if (!words.empty())
            return words;
    }
    return {"xdg-open"};
}

// Polls each remembered child with WNOHANG. A result of 0 means it is still running, so it is
// kept. A reaped pid, or -1 such as ECHILD for a child reaped elsewhere, removes it from the list.
void CTextLauncher::ReapFinished()
{
    for (auto it = m_running.begin(); it != m_running.end();) {
        int status = 0;
        const pid_t r = waitpid(*it, &status, WNOHANG);
        if (r == 0)
            ++it;
        else
            it = m_running.erase(it); // ended, or no longer ours
    }
}

bool CTextLauncher::Launch(const std::filesystem::path& file)
{
    ReapFinished();
    // An empty command, or an empty program name, fails before anything is spawned.
    if (m_command.empty() || m_command.front().empty())
        return false;

    // The copy leaves m_command untouched when the file argument is appended. argv points into the
    // buffers of args, so args must outlive the posix_spawnp call.
    std::vector<std::string> args = m_command;
    args.push_back(file.string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    CSpawnSetup setup;
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]. A nonzero return is an error number and means no
    // child was started.
    if (posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ) != 0)
        return false;

    // The pause: it gives the viewer time to open the file and keeps several
    // views apart; a viewer that gives up at once is caught here.
    using clock = std::chrono::steady_clock;
    // With a pause of 0 the loop polls waitpid once and then breaks.
    const auto end = clock::now() + std::chrono::milliseconds(m_pauseMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (ExitedUnsuccessfully(status))
                return false;
            pid = 0; // done well; the rest of the pause still keeps views apart
        } else if (r < 0) {
            pid = 0; // reaped elsewhere: nothing to learn
        }
        const auto now = clock::now();
        if (now >= end)
            break;
        // Sleeps in steps of at most 20 ms, so a viewer that exits early is seen quickly.
        std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(20)));
        // Once no child is left to watch, the rest of the pause is slept in one go.
        if (pid == 0) {
            std::this_thread::sleep_until(end);
            break;
        }
    }
    // Only a child still running after the pause is remembered, for later reaping without
    // blocking.
    if (pid != 0)
        m_running.push_back(pid);
    return true;
}

} // namespace bkplatform
