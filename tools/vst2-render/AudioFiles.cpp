// Audio files through libsndfile.
#include "AudioFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace
{
// The unfinished output of this process, removed when a signal ends it (a plug-in that crashes
// or a user who interrupts the render); empty when there is none.
char gPartialPath[PATH_MAX + 64];
// Both crashes and requests to stop are listed, so that either way of dying goes through
// RemovePartialAndEnd. SIGKILL cannot be caught, so a killed process leaves its file for the
// parent to remove.
const int kEndingSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGHUP};

// The line written to stderr before such a signal ends the process, the signal's number after
// it; empty for none.
char gEndingLine[PATH_MAX + 128];

// Runs inside a signal handler, so it keeps to unlink, write, sigaction and raise on fixed char
// arrays; a std::string or stdio call here could deadlock on a lock or heap that the interrupted
// code holds.
extern "C" void RemovePartialAndEnd(int signal)
{
    if (gPartialPath[0] != '\0') unlink(gPartialPath);
    if (gEndingLine[0] != '\0')
    {
        // Only calls that are safe in a signal handler: the number by hand, then write.
        char number[16];
        // The digits are filled in from the end of the buffer backwards: for signal 11, '\n' goes
        // to 15, '1' to 14 and '1' to 13, and the three bytes from 13 are written.
        int at = sizeof(number);
        number[--at] = '\n';
        unsigned value = static_cast<unsigned>(signal);
        do
            number[--at] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0 && at > 0);
        ssize_t ignored = write(STDERR_FILENO, gEndingLine, strlen(gEndingLine));
        ignored = write(STDERR_FILENO, number + at, sizeof(number) - static_cast<size_t>(at));
        (void)ignored;
    }
    // The signal's own default then ends the process, with its status and core dump.
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// Stores the path and, on the first call, installs the handlers; later calls change the path
// alone. A path too long for the buffer is not watched, as a truncated one could name another
// file.
void WatchPartial(const std::string& path)
{
    static bool installed = false;
    if (path.size() >= sizeof(gPartialPath)) return;
    memcpy(gPartialPath, path.c_str(), path.size() + 1);
    if (installed) return;
    installed = true;
    for (const int signal : kEndingSignals)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = RemovePartialAndEnd;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND puts the default action back on entry, so a second fault inside the handler
        // ends the process instead of looping. SA_NODEFER leaves the signal unblocked, so the
        // handler's raise takes effect at once.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        struct sigaction previous;
        // A signal the process was started to ignore stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void ForgetPartial()
{
    gPartialPath[0] = '\0';
}

COutputWatcher* gWatcher = nullptr;

// The libsndfile log's line of a data chunk longer than the file holds, as
// "data : 4000 (should be 2999)"; "" when there is none.
std::string TruncationLine(SNDFILE* file)
{
    char log[8192];
    log[0] = '\0';
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log));
    log[sizeof(log) - 1] = '\0';
    const std::string text = log;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const bool samples = line.compare(0, 4, "data") == 0 || line.compare(0, 4, "SSND") == 0;
        if (samples && line.find("(should be") != std::string::npos) return line;
    }
    return "";
}

// "its header declares 4000 bytes of samples, the file holds 2999" from such a line.
std::string DescribeTruncation(const std::string& line)
{
    const size_t colon = line.find(':');
    const size_t should = line.find("(should be");
    if (colon == std::string::npos || should == std::string::npos) return "it is cut short";
    auto digits = [](const std::string& text)
    {
        std::string kept;
        for (const char c : text)
            if (c >= '0' && c <= '9') kept += c;
        return kept;
    };
    return "its header declares " + digits(line.substr(colon, should - colon)) +
           " bytes of samples, the file holds " + digits(line.substr(should));
}
} // namespace

void SetEndingLine(const std::string& line)
{
    // A longer line is cut to leave room for the terminating zero, which the handler's strlen
    // relies on.
    const size_t length = std::min(line.size(), sizeof(gEndingLine) - 1);
    memcpy(gEndingLine, line.data(), length);
    gEndingLine[length] = '\0';
}

void SetOutputWatcher(COutputWatcher* watcher)
{
    gWatcher = watcher;
}

bool IsTemporaryFile(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "." NAME "." twelve hex digits ".tmp"
    if (name.size() < 1 + 1 + 1 + 12 + 4 || name[0] != '.' ||
        name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - 17] != '.')
        return false;
    for (size_t i = name.size() - 16; i < name.size() - 4; ++i)
        if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == geteuid();
}

CAudioInput::~CAudioInput()
{
    if (m_pFile) sf_close(m_pFile);
}

bool CAudioInput::Open(const std::string& path, std::string& error)
{
    // The system's reason for a file that cannot be opened at all, before libsndfile's.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return (error = strerror(errno)), false;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
    {
        close(fd);
        return (error = "a folder, not an audio file"), false;
    }
    m_Info = SF_INFO{};
    m_pFile = sf_open_fd(fd, SFM_READ, &m_Info, SF_TRUE);
    if (!m_pFile)
        return (error = std::string("not an audio file libsndfile reads (") + sf_strerror(nullptr) +
                        ")"),
               false;
    if (m_Info.channels < 1 || m_Info.samplerate < 1)
        return (error = "an audio file without channels or sample rate"), false;
    const std::string truncation = TruncationLine(m_pFile);
    if (!truncation.empty()) m_strTruncation = DescribeTruncation(truncation);
    return true;
}

long CAudioInput::Read(float* samples, long frames, std::string& error)
{
    const sf_count_t got = sf_readf_float(m_pFile, samples, frames);
    // Zero frames means either the end or a failure, and sf_error tells which. Frames read before
    // an error are still returned, and a later call that gets none reports it.
    if (got == 0 && sf_error(m_pFile) != SF_ERR_NO_ERROR)
    {
        error = std::string("read error: ") + sf_strerror(m_pFile);
        return -1;
    }
    return static_cast<long>(got);
}

CAudioOutput::~CAudioOutput()
{
    Abandon();
}

void CAudioOutput::Abandon()
{
    if (m_pFile) sf_close(m_pFile);
    m_pFile = nullptr;
    m_File.Discard();
    ForgetPartial();
}

bool CAudioOutput::Open(const std::string& target, const std::string& format, int pcmBits,
                        int channels, double rate, std::string& error)
{
    Abandon();
    m_lFrames = 0;
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return (error = "the output folder " + folder + " does not exist"), false;
    if (!m_File.Begin(target.c_str()))
        return (error = std::string("cannot write the output: ") + strerror(errno)), false;
    if (!m_File.TemporaryPath().empty()) WatchPartial(m_File.TemporaryPath());
    if (gWatcher) gWatcher->Started(m_File.TemporaryPath());

    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    const int container = format == "flac"  ? SF_FORMAT_FLAC
                          : format == "w64" ? SF_FORMAT_W64
                                            : SF_FORMAT_RF64;
    int samples = SF_FORMAT_FLOAT;
    if (pcmBits == 16)
        samples = SF_FORMAT_PCM_16;
    else if (pcmBits == 24 || format == "flac")
        samples = SF_FORMAT_PCM_24;
    info.format = container | samples;
    if (!sf_format_check(&info))
    {
        Abandon();
        return (error = "libsndfile cannot write " + std::to_string(channels) + " channels at " +
                        std::to_string(info.samplerate) + " Hz as " + format),
               false;
    }
    m_pFile = sf_open_fd(m_File.Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!m_pFile)
    {
        error = std::string("cannot start the output: ") + sf_strerror(nullptr);
        Abandon();
        return false;
    }
    // No PEAK chunk: it holds the time of writing, and two renders must be byte-identical.
    sf_command(m_pFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(m_pFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // RF64 only where the file passes 4 GiB; below, the plain RIFF form every reader knows.
    if (container == SF_FORMAT_RF64 &&
        sf_command(m_pFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE)
    {
        error = "libsndfile cannot write RF64 files that fall back to RIFF";
        Abandon();
        return false;
    }
    return true;
}

bool CAudioOutput::Write(const float* samples, long frames, std::string& error)
{
    if (frames <= 0) return true;
    errno = 0;
    const sf_count_t written = sf_writef_float(m_pFile, samples, frames);
    if (written == frames)
    {
        m_lFrames += frames;
        if (gWatcher) gWatcher->Wrote(m_lFrames);
        return true;
    }
    const int cause = errno;
    error = std::string("cannot write the output: ") +
            (cause != 0 ? strerror(cause) : sf_strerror(m_pFile));
    Abandon();
    return false;
}

namespace
{
// libsndfile's RF64 writer always adds a PEAK chunk to float files, with the time of writing in
// it, and takes no command to leave it out. So that two renders of the same input are
// byte-identical, the time is set to 0 in the written file: the chunk's peaks stay.
bool ClearPeakTime(int fd);

bool ClearPeakTime(const std::string& path)
{
    if (path.empty()) return true;
    // The descriptor the file was written through may be write-only.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool cleared = ClearPeakTime(fd);
    close(fd);
    return cleared;
}

bool ClearPeakTime(int fd)
{
    unsigned char header[4096];
    const ssize_t got = pread(fd, header, sizeof(header), 0);
    if (got < 12 || memcmp(header + 8, "WAVE", 4) != 0) return true; // not a RIFF/RF64 WAV
    for (size_t at = 12; at + 8 <= size_t(got);)
    {
        const uint32_t size = uint32_t(header[at + 4]) | uint32_t(header[at + 5]) << 8 |
                              uint32_t(header[at + 6]) << 16 | uint32_t(header[at + 7]) << 24;
        if (memcmp(header + at, "data", 4) == 0) return true;
        if (memcmp(header + at, "PEAK", 4) == 0)
        {
            if (size < 8) return true;
            static const unsigned char zero[4] = {0, 0, 0, 0};
            return pwrite(fd, zero, sizeof(zero), off_t(at + 8 + 4)) == ssize_t(sizeof(zero));
        }
        at += 8 + size_t(size) + (size & 1);
    }
    return true;
}
} // namespace

bool CAudioOutput::Commit(std::string& error)
{
    if (!m_pFile) return (error = "no output to complete"), false;
    errno = 0;
    sf_write_sync(m_pFile);
    const int closed = sf_close(m_pFile);
    m_pFile = nullptr;
    if (closed != 0)
    {
        const int cause = errno;
        error = std::string("cannot complete the output: ") +
                (cause != 0 ? strerror(cause) : sf_error_number(closed));
        Abandon();
        return false;
    }
    if (!ClearPeakTime(m_File.TemporaryPath()) || !m_File.Commit())
    {
        error = std::string("cannot complete the output: ") + strerror(errno);
        Abandon();
        return false;
    }
    ForgetPartial();
    return true;
}

// Compares device and inode, so a symbolic or hard link to the same file counts as the same. If
// either path does not exist the answer is false, as for an output not yet written.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
