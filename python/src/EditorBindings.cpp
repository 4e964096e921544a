// The editor from Python: show_editor(plugin, close_event), the editor in a window of its own
// until the window is closed or the event is set, and editor_screenshot(plugin, path), its
// pixels as an array and, where a path is given, a PNG file.
#include "Bindings.h"
#include "EditorSession.h"
#include "Errors.h"
#include "FileBytes.h"
#include "GilRelease.h"
#include "PluginHandle.h"
#include "PngImage.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// A screenshot waits this long at least, so that an editor that draws in steps has drawn, and
// at most this long for an editor that has drawn nothing yet.
constexpr double kShortestDrawSeconds = 0.5;
constexpr double kLongestDrawSeconds = 5.0;
constexpr long kTicksPerCapture = 5;

bool Drew(const std::vector<uint32_t>& pixels)
{
    return std::any_of(pixels.begin(), pixels.end(),
                       [](uint32_t p) { return p != CEditorSession::kCaptureBackground; });
}

bool EventSet(const py::object& event)
{
    return !event.is_none() && event.attr("is_set")().cast<bool>();
}

void ShowEditor(CPluginHandle& handle, const py::object& closeEvent)
{
    if (!closeEvent.is_none() && !py::hasattr(closeEvent, "is_set"))
        throw py::type_error("show_editor: close_event is a threading.Event (or None), not " +
                             py::repr(closeEvent).cast<std::string>() +
                             ", which has no is_set method");
    // As pedalboard: the errors first, then an event set already returns before any window.
    CEditorSession::Check(handle, "show_editor");
    if (EventSet(closeEvent)) return;
    CEditorSession session(handle, EEditorWindowUse::Desktop, "show_editor");
    for (;;)
    {
        // Ctrl-C on the main thread ends the wait as pedalboard's does, with KeyboardInterrupt.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (EventSet(closeEvent) || session.Window().CloseRequested()) break;
        session.Tick();
    }
    session.Close();
}

// Refuses a path that names the plug-in's own file: no output replaces an input.
void CheckNotInput(CPluginHandle& handle, const std::string& path)
{
    struct stat target
    {
    }, plugin{};
    if (stat(path.c_str(), &target) != 0 || stat(handle.Path().c_str(), &plugin) != 0) return;
    if (target.st_dev == plugin.st_dev && target.st_ino == plugin.st_ino)
        throw py::value_error("editor_screenshot: " + path + " is the plug-in's own file '" +
                              handle.Path() + "'; it is not replaced");
}

py::array_t<uint8_t> Screenshot(CPluginHandle& handle, const std::optional<std::string>& path)
{
    if (path) CheckNotInput(handle, *path);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    {
        CEditorSession session(handle, EEditorWindowUse::Capture, "editor_screenshot");
        const auto start = std::chrono::steady_clock::now();
        for (long tick = 1;; ++tick)
        {
            session.Tick();
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed < kShortestDrawSeconds || tick % kTicksPerCapture != 0) continue;
            width = session.Width();
            height = session.Height();
            if (width <= 0 || height <= 0)
                throw std::runtime_error("editor_screenshot: the editor of the plug-in '" +
                                         handle.Name() + "' reported no size (effEditGetRect)");
            bool captured = false;
            {
                CGilRelease released;
                captured = session.Window().Capture(width, height, pixels);
            }
            if ((captured && Drew(pixels)) || elapsed >= kLongestDrawSeconds) break;
        }
        session.Close();
    }
    if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) || pixels.empty())
        throw std::runtime_error("editor_screenshot: the window of the plug-in '" + handle.Name() +
                                 "' could not be read from the display");
    py::array_t<uint8_t> image({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                                static_cast<py::ssize_t>(3)});
    uint8_t* out = image.mutable_data();
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        out[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        out[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    if (path)
    {
        std::vector<unsigned char> png;
        if (!EncodePng(width, height, pixels, png))
            throw std::runtime_error("editor_screenshot: the PNG image could not be made");
        bool written = false;
        int error = 0;
        {
            CGilRelease released;
            written = nuv::WriteFileBytes(path->c_str(), png.data(), static_cast<long>(png.size()));
            error = errno;
        }
        if (!written) throw CFileError(error ? error : EIO, *path);
    }
    return image;
}
} // namespace

void DefineEditor(py::module_& module)
{
    module.def("show_editor", &ShowEditor, py::arg("plugin"), py::arg("close_event") = py::none(),
               "Shows the plug-in's editor in a window of its own, titled with its name and "
               "sized to its rectangle, idled at 50 Hz, until the window is closed or "
               "close_event (a threading.Event) is set; the GIL is released in between. "
               "RuntimeError without a display, for a plug-in without an editor and while its "
               "editor is open elsewhere; TypeError for a close_event without is_set.");
    module.def("editor_screenshot", &Screenshot, py::arg("plugin"), py::arg("path") = py::none(),
               "Opens the editor off the screen, idles it until it has drawn (0.5 to 5 s), and "
               "returns its pixels as a (height, width, 3) uint8 array; with path, also writes "
               "them as a PNG file that replaces the file there whole or not at all.");
}
} // namespace nuvpy
