#include "AppRun.h"

// The test framework first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nuvtest
{
namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes named `name` whose environment holds `variable` (as "NAME=value"): a daemon
// started by one run's application, told apart from those of other runs and other users of
// the machine.
std::vector<pid_t> ProcessesNamedWith(const char* name, const std::string& variable)
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string comm = ReadFile(std::string("/proc/") + entry->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != name) continue;
        const std::string environment =
            ReadFile(std::string("/proc/") + entry->d_name + "/environ");
        size_t start = 0;
        while (start < environment.size())
        {
            size_t end = environment.find('\0', start);
            if (end == std::string::npos) end = environment.size();
            if (environment.compare(start, end - start, variable) == 0)
            {
                pids.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    closedir(proc);
    return pids;
}

// The folders of the application's two fixed system search places.
const char* const kFixedFolders[] = {"/Library/Application Support/Carnwell/Nuv",
                                     "/Library/Audio/Plug-Ins/VST"};

// In a child about to run the application: a private mount namespace in which an empty
// folder covers each fixed place that exists, so that whatever the machine has installed
// there stays out of the test. False when that cannot be done.
bool HideFixedFoldersHere()
{
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (const char* folder : kFixedFolders)
    {
        struct stat info;
        if (stat(folder, &info) != 0) continue;
        if (mount("nuv-e2e-empty", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return false;
    }
    return true;
}

enum class EFixedPlaces
{
    kEmpty,    // nothing there on this machine
    kHidden,   // something there, hidden in each run's mount namespace
    kNotEmpty, // something there that cannot be hidden
};

EFixedPlaces FixedPlacesState(std::string& taken)
{
    static std::once_flag once;
    static EFixedPlaces state = EFixedPlaces::kEmpty;
    static std::string takenPlace;
    std::call_once(once,
                   []
                   {
                       for (const char* folder : kFixedFolders)
                       {
                           std::error_code ignored;
                           const fs::path place = fs::path(folder) / "NUV_VOZ2.vst";
                           if (fs::exists(place, ignored) || fs::is_symlink(place, ignored))
                               takenPlace = place.string();
                       }
                       if (takenPlace.empty()) return;
                       // Whether a child may hide them: tried once, in a child of its own.
                       const pid_t pid = fork();
                       if (pid == 0) _exit(HideFixedFoldersHere() ? 0 : 1);
                       int status = 1;
                       if (pid > 0) waitpid(pid, &status, 0);
                       state = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
                                   ? EFixedPlaces::kHidden
                                   : EFixedPlaces::kNotEmpty;
                   });
    taken = takenPlace;
    return state;
}

// Runs start side by side: a copy of the executable still open for writing in another run's
// child would make its start fail ("Text file busy"). Copies and forks take turns, and the copy
// goes through descriptors closed at the child's exec.
std::mutex& StartMutex()
{
    static std::mutex mutex;
    return mutex;
}

void CopyFile(const fs::path& from, const fs::path& to, mode_t mode)
{
    // Never while another thread forks: its child would hold the copy open until its exec.
    std::lock_guard<std::mutex> noForkMeanwhile(StartMutex());
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    char chunk[65536];
    ssize_t n = 0;
    bool copied = in >= 0 && out >= 0;
    while (copied && (n = read(in, chunk, sizeof(chunk))) > 0)
        copied = write(out, chunk, static_cast<size_t>(n)) == n;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (!copied || n < 0) throw std::runtime_error("cannot copy " + from.string());
}

// The signal mask fields of /proc/<pid>/status ("SigBlk:", "SigCgt:"), as bits.
unsigned long long StatusMask(const std::string& status, const char* field)
{
    const size_t at = status.find(field);
    if (at == std::string::npos) return 0;
    return strtoull(status.c_str() + at + strlen(field), nullptr, 16);
}

// The value after `key` on a line of `text`, as xwininfo prints it.
int Field(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos) return -100000;
    return atoi(text.c_str() + at + key.size());
}
} // namespace

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

bool WaitUntil(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void ScreenSize(int& width, int& height)
{
    const std::string info = Shell("xwininfo -root");
    width = Field(info, "Width: ");
    height = Field(info, "Height: ");
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

bool AppRun::FixedPlacesEmpty(std::string& taken)
{
    return FixedPlacesState(taken) != EFixedPlaces::kNotEmpty;
}

AppRun::AppRun(bool withBuiltCompanion)
{
    char pattern[] = "/tmp/nuv-app-e2e-XXXXXX";
    root = mkdtemp(pattern);
    const fs::path base = fs::path(root) / "up2" / "up1";
    wrapper = (base / "Apps" / "NuvKemControl.app").string();
    cwd = (base / "cwd").string();
    home = (fs::path(root) / "home").string();
    recorder = (fs::path(root) / "recorder").string();
    temp = (fs::path(root) / "tmp").string();
    for (const std::string& folder : {wrapper + "/Resources", cwd, home, recorder, temp})
        fs::create_directories(folder);

    const fs::path built = NUV_APP_WRAPPER;
    executable = wrapper + "/NuvKemControl";
    CopyFile(built / "NuvKemControl", executable, 0755);
    for (const char* resource : {"Info-gnustep.plist", "MainMenu.xib"})
        CopyFile(built / "Resources" / resource, fs::path(wrapper) / "Resources" / resource, 0644);
    if (withBuiltCompanion && fs::exists(built / "Resources" / "NUV_VOZ2.vst"))
        fs::copy(built / "Resources" / "NUV_VOZ2.vst", CompanionPath(SearchPlace::kResources),
                 fs::copy_options::recursive);
}

AppRun::~AppRun()
{
    if (Running())
    {
        kill(m_pid, SIGKILL);
        WaitForExit(10.0);
    }
    // The GNUstep notification daemon that this run's application started outlives it; it is
    // the one that shares the run's temporary folder. It may have been started with SIGTERM
    // ignored, so what does not end on it is killed.
    const std::vector<pid_t> started =
        m_bOwnTemp ? ProcessesNamedWith("gdnc", "TEMP=" + temp) : std::vector<pid_t>();
    const auto alive = [](pid_t pid)
    {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        return !stat.empty() && stat.find(") Z") == std::string::npos;
    };
    for (pid_t pid : started)
    {
        kill(pid, SIGTERM);
        if (!WaitUntil([&] { return !alive(pid); }, 1.0)) kill(pid, SIGKILL);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string AppRun::CompanionPath(SearchPlace place) const
{
    const fs::path base = fs::path(root) / "up2" / "up1";
    switch (place)
    {
    case SearchPlace::kResources:
        return wrapper + "/Resources/NUV_VOZ2.vst";
    case SearchPlace::kBesideBundle:
        return (base / "Apps" / "NUV_VOZ2.vst").string();
    case SearchPlace::kUpOne:
        return (base / "NUV_VOZ2.vst").string();
    case SearchPlace::kUpTwo:
        return (fs::path(root) / "up2" / "NUV_VOZ2.vst").string();
    }
    return std::string();
}

void AppRun::PlaceRecorder(SearchPlace place)
{
    const fs::path code = fs::path(CompanionPath(place)) / "Contents" / "x86_64-linux";
    fs::create_directories(code);
    fs::create_symlink(NUV_RECORDER_PATH, code / "NUV_VOZ2.so");
}

void AppRun::PlaceLink(SearchPlace place, const std::string& target)
{
    fs::create_symlink(target, CompanionPath(place));
}

void AppRun::ShareTemporaryFolder(const std::string& folder)
{
    temp = folder;
    m_bOwnTemp = false;
}

bool AppRun::Start()
{
    const std::string out = root + "/stdout", err = root + "/stderr";
    // Everything the child needs is made before the fork: another thread may hold a lock that
    // the child, a copy of this process, could never take.
    std::vector<std::string> environment;
    const std::pair<const char*, std::string> overrides[] = {
        {"NUV_RECORDER_DIR", recorder},
        {"HOME", home},
        {"TEMP", temp},
        {"TMP", temp},
        {"TMPDIR", temp},
    };
    for (char** variable = environ; *variable; ++variable)
    {
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || (strncmp(*variable, o.first, strlen(o.first)) == 0 &&
                                    (*variable)[strlen(o.first)] == '=');
        if (!replaced) environment.push_back(*variable);
    }
    for (const auto& o : overrides)
        environment.push_back(std::string(o.first) + "=" + o.second);
    for (const auto& extra : m_extraEnvironment)
        environment.push_back(extra.first + "=" + extra.second);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    // Standard output to a file is block-buffered: unbuffered, the lines can be read at once.
    std::string stdbuf = "stdbuf", unbuffered = "-o0", program = executable;
    char* argv[] = {&stdbuf[0], &unbuffered[0], &program[0], nullptr};
    std::string taken;
    const bool hide = FixedPlacesState(taken) == EFixedPlaces::kHidden;

    {
        std::lock_guard<std::mutex> noCopyMeanwhile(StartMutex());
        m_pid = fork();
    }
    if (m_pid < 0) return false;
    if (m_pid == 0)
    {
        setsid();
        if (hide && !HideFixedFoldersHere()) _exit(125);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0) _exit(126);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execvpe(argv[0], argv, envp.data());
        _exit(127);
    }
    return true;
}

bool AppRun::Running()
{
    if (m_pid <= 0 || m_status >= 0) return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0) return true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void AppRun::Terminate()
{
    if (Running()) kill(m_pid, SIGTERM);
}

SignalMoment AppRun::Signal(int signal)
{
    if (!Running()) return SignalMoment::kNotRunning;
    // Read before sending: a handler installed in between only makes the moment a later one.
    const std::string status = ReadFile("/proc/" + std::to_string(m_pid) + "/status");
    const unsigned long long bit = 1ull << (signal - 1);
    const bool handled =
        ((StatusMask(status, "SigCgt:") | StatusMask(status, "SigBlk:")) & bit) != 0;
    if (kill(m_pid, signal) != 0) return SignalMoment::kNotRunning;
    return handled ? SignalMoment::kHandled : SignalMoment::kBeforeHandler;
}

int AppRun::WaitForExit(double seconds)
{
    if (!WaitUntil([this] { return !Running(); }, seconds)) return -1;
    return m_status;
}

unsigned long AppRun::WaitForWindowNamed(const std::string& pattern, double seconds)
{
    // The application's window of that title is the one whose group leader names our
    // executable.
    unsigned long found = 0;
    WaitUntil(
        [&]
        {
            if (!Running()) return true;
            std::istringstream ids(Shell("xdotool search --name '" + pattern + "'"));
            unsigned long id;
            while (ids >> id)
            {
                const std::string hints = Shell("xprop -id " + std::to_string(id) + " WM_HINTS");
                const size_t at = hints.find("group leader: ");
                if (at == std::string::npos) continue;
                const std::string leader = hints.substr(at + 14, hints.find('\n', at) - at - 14);
                if (Shell("xprop -id " + leader + " WM_COMMAND").find(executable) ==
                    std::string::npos)
                    continue;
                found = id;
                return true;
            }
            return false;
        },
        seconds);
    return found;
}

unsigned long AppRun::WaitForWindow(double seconds)
{
    window = WaitForWindowNamed("^[*]?NUV2", seconds);
    return window;
}

void AppRun::SetEnvironment(const std::string& name, const std::string& value)
{
    m_extraEnvironment.emplace_back(name, value);
}

bool AppRun::WindowExists()
{
    return window &&
           Shell("xwininfo -id " + std::to_string(window)).find("Map State") != std::string::npos;
}

std::string AppRun::Title()
{
    std::string title = Shell("xdotool getwindowname " + std::to_string(window));
    while (!title.empty() && title.back() == '\n')
        title.pop_back();
    return title;
}

SWindowGeometry AppRun::Geometry()
{
    const std::string info = Shell("xwininfo -id " + std::to_string(window));
    return SWindowGeometry{window, Field(info, "Absolute upper-left X:"),
                           Field(info, "Absolute upper-left Y:"), Field(info, "Width: "),
                           Field(info, "Height: ")};
}

std::vector<SWindowGeometry> AppRun::Children()
{
    return ChildrenOf(window);
}

std::vector<SWindowGeometry> ChildrenOf(unsigned long window)
{
    std::vector<SWindowGeometry> children;
    std::istringstream lines(Shell("xwininfo -children -id " + std::to_string(window)));
    std::string line;
    while (std::getline(lines, line))
    {
        // "     0x400001 "name": ()  440x300+0+0  +500+300"
        const size_t at = line.find("0x");
        if (at == std::string::npos || line.find("child") != std::string::npos ||
            line.find("window id") != std::string::npos || line.find("Parent") != std::string::npos)
            continue;
        SWindowGeometry child{strtoul(line.c_str() + at, nullptr, 16), 0, 0, 0, 0};
        const size_t size = line.rfind("  ", line.rfind("  +") - 1);
        if (size == std::string::npos) continue;
        if (sscanf(line.c_str() + size, " %dx%d+%d+%d", &child.width, &child.height, &child.x,
                   &child.y) == 4)
            children.push_back(child);
    }
    return children;
}

namespace
{
// A window manager's message to `window` under WM_PROTOCOLS: `protocol` is its atom's name.
void SendProtocolMessage(unsigned long window, const char* protocol)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}
} // namespace

void AppRun::SendWindowDelete()
{
    SendProtocolMessage(window, "WM_DELETE_WINDOW");
}

void AppRun::Focus()
{
    SendProtocolMessage(window, "WM_TAKE_FOCUS");
}

void AppRun::Key(const std::string& keys)
{
    // GNUstep gives its keys to its key window only, and gives that up for good when the X
    // focus passes to another client's window, such as an editor's toolkit window mapped
    // under the pointer; only a window manager's focus message makes it key again. Without a
    // window manager the message is sent here, as a user's click on the window would.
    Focus();
    Shell("xdotool key --window " + std::to_string(window) + " " + keys);
    // A key that ends the application takes its window with it: xdotool then stops before
    // the release, and the server would repeat the key into every later window.
    Shell("xdotool keyup " + keys);
}

void AppRun::Click(int x, int y)
{
    // GNUstep's menus track the pointer: it has to be there before the button goes down.
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
          " sleep 0.2 click 1");
}

void AppRun::Order(const std::string& order)
{
    // Written beside and renamed, so the companion never reads half an order.
    const std::string path = recorder + "/control";
    {
        std::ofstream out(path + ".tmp");
        out << order << "\n";
    }
    rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<std::string> AppRun::Log() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(recorder + "/log"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

long AppRun::IdleCount() const
{
    return atol(ReadFile(recorder + "/idle").c_str());
}

std::string AppRun::Stdout() const
{
    return ReadFile(root + "/stdout");
}

std::string AppRun::Stderr() const
{
    return ReadFile(root + "/stderr");
}
} // namespace nuvtest

namespace nuvtest
{
bool CapsLockOn()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    XCloseDisplay(display);
    return (mask & LockMask) != 0;
}

unsigned long PixelOfRgb(int red, int green, int blue)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    XColor colour;
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    const int screen = DefaultScreen(display);
    const unsigned long pixel =
        XAllocColor(display, DefaultColormap(display, screen), &colour) ? colour.pixel : 0;
    XCloseDisplay(display);
    return pixel;
}

SPixelCount CountPixels(const SWindowGeometry& area, unsigned long pixel)
{
    SPixelCount count;
    Display* display = XOpenDisplay(nullptr);
    if (!display || area.width <= 0 || area.height <= 0)
    {
        if (display) XCloseDisplay(display);
        return count;
    }
    std::set<unsigned long> colours;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image)
    {
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
            {
                const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFFul;
                colours.insert(p);
                count.matching += p == (pixel & 0xFFFFFFul) ? 1 : 0;
                ++count.total;
            }
        XDestroyImage(image);
    }
    count.distinct = colours.size();
    XCloseDisplay(display);
    return count;
}

namespace
{
// Set on the root window once the server has been warmed up: the display outlives each test
// process under xvfb-run -noreset.
const char kWarmProperty[] = "_NUV_APP_E2E_WARM";

// The end-to-end tests need an X server, and a server the application has started on once:
// GNUstep's first start on a fresh server probes it for window frame offsets and logs an X
// error of its own while doing so (the tests forbid X errors from the application's start).
// The warm-up start is that first start, so every test sees the application as users do
// from their second start on.
class WarmDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* name = getenv("DISPLAY");
        if (!name || !name[0]) GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
        Display* display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "needs DISPLAY (run under xvfb-run): cannot open " << name;
        const Atom warm = XInternAtom(display, kWarmProperty, False);
        if (!HasProperty(display, warm))
        {
            {
                AppRun first;
                if (first.Start() && first.WaitForWindow() != 0)
                {
                    // Taken once the launch has finished, which it waits for.
                    first.Terminate();
                    first.WaitForExit();
                }
            }
            const unsigned char one = 1;
            XChangeProperty(display, DefaultRootWindow(display), warm, XA_CARDINAL, 8,
                            PropModeReplace, &one, 1);
            XSync(display, False);
        }
        XCloseDisplay(display);
    }

private:
    static bool HasProperty(Display* display, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const int got =
            XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False,
                               AnyPropertyType, &type, &format, &items, &after, &data);
        if (data) XFree(data);
        return got == Success && type != 0;
    }
};

const ::testing::Environment* const gWarmDisplay =
    ::testing::AddGlobalTestEnvironment(new WarmDisplay);
} // namespace
} // namespace nuvtest
