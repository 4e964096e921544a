// One run of the built editor application for an end-to-end test: a private copy of the
// application wrapper in a fresh folder tree, the companion placed in one of the search places,
// the process started with unbuffered output, and its window read and driven from outside
// through xdotool, xprop, xwininfo and an X11 client message.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace nuvtest
{
// The search places that a test can put the companion into. The tree is
//   <root>/up2/up1/Apps/NuvKemControl.app  (the wrapper; Resources inside)
//   <root>/up2/up1/cwd                     (the process's current directory)
enum class SearchPlace
{
    kResources,    // attempt 0: the wrapper's Resources folder
    kBesideBundle, // attempt 1: the folder holding the wrapper
    kUpOne,        // attempt 2: ./../ from the current directory
    kUpTwo,        // attempt 3: ./../../
};

// What a signal sent to the application found: the process had our handler (or held the
// signal back until it was installed), had none yet (a moment before main installs it, while
// the default action still ends the process), or had already ended.
enum class SignalMoment
{
    kHandled,
    kBeforeHandler,
    kNotRunning,
};

struct SWindowGeometry
{
    unsigned long id;
    int x, y, width, height; // absolute, in X11 coordinates (origin top left)
};

class AppRun
{
public:
    // `withBuiltCompanion`: the copy keeps the companion the build placed in the wrapper.
    explicit AppRun(bool withBuiltCompanion = false);
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    // The recording companion as a bundle folder NUV_VOZ2.vst in `place`.
    void PlaceRecorder(SearchPlace place);
    // NUV_VOZ2.vst in `place` as a symbolic link to `target`.
    void PlaceLink(SearchPlace place, const std::string& target);
    std::string CompanionPath(SearchPlace place) const;

    // GNUstep keeps its message-port names, and so its notification daemon, under the
    // temporary folder: each run has its own unless `folder` is shared with another run, whose
    // daemon that run then ends.
    void ShareTemporaryFolder(const std::string& folder);

    // Whether the two fixed system places (/Library/...) are empty for the application: they
    // hold nothing on this machine, or the run hides them in a private mount namespace. False
    // with `taken` set to the place that holds something and cannot be hidden.
    static bool FixedPlacesEmpty(std::string& taken);

    bool Start();
    bool Running();
    void Terminate(); // SIGTERM
    SignalMoment Signal(int signal);
    // The exit status, or -1 when the process has not ended within `seconds`.
    int WaitForExit(double seconds = 20.0);

    // A variable of the application's environment, beside those every run sets.
    void SetEnvironment(const std::string& name, const std::string& value);

    // The application's main window (0 when none appeared within `seconds`).
    unsigned long WaitForWindow(double seconds = 20.0);
    // The application's window whose title matches `pattern` (xdotool's search), or 0.
    unsigned long WaitForWindowNamed(const std::string& pattern, double seconds = 20.0);
    bool WindowExists();
    std::string Title();
    SWindowGeometry Geometry();
    std::vector<SWindowGeometry> Children(); // of the main window
    void SendWindowDelete(); // what a window manager sends when the user closes the window
    void Focus();            // what it sends when the user gives the window the focus
    // `keys` (xdotool's names) sent to the window, after the focus message.
    void Key(const std::string& keys);
    void Click(int x, int y);

    // The recording companion's files.
    void Order(const std::string& order);
    std::vector<std::string> Log() const;
    long IdleCount() const;

    std::string Stdout() const;
    std::string Stderr() const;

    std::string root, wrapper, executable, cwd, home, recorder, temp;
    unsigned long window = 0;

private:
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_bOwnTemp = true; // the daemon under `temp` is this run's to end
    std::vector<std::pair<std::string, std::string>> m_extraEnvironment;
};

// What the application's window shows: the number of pixels of `area` (absolute, X11
// coordinates) whose colour is `pixel`, and of all colours.
struct SPixelCount
{
    size_t matching = 0;
    size_t total = 0;
    size_t distinct = 0;
};
SPixelCount CountPixels(const SWindowGeometry& area, unsigned long pixel);

// Whether the X server's keyboard has Caps Lock on.
bool CapsLockOn();

// The pixel of the X server's default visual for an RGB colour (0..255 each).
unsigned long PixelOfRgb(int red, int green, int blue);

// Polls `condition` until it holds or `seconds` have passed.
bool WaitUntil(const std::function<bool()>& condition, double seconds = 20.0);
// Runs a shell command and gives its standard output.
std::string Shell(const std::string& command);
// The direct children of an X11 window, with their sizes and positions in it.
std::vector<SWindowGeometry> ChildrenOf(unsigned long window);
// The size of the X11 screen.
void ScreenSize(int& width, int& height);
// Every line of `lines` that starts with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);
} // namespace nuvtest
