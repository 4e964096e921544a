// The handle of an isolated plug-in for Python (a CIsolatedPlugin, its plug-in in a worker
// process of its own) and the error of a worker that crashed or hung, shared by the class
// IsolatedPlugin and the render of chains that hold such plug-ins.
#pragma once

#include "Errors.h"
#include "GilRelease.h"
#include "IsolatedPlugin.h"

#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nuvpy
{

// A worker that crashed, exited or hung inside a call: nuvhost.PluginCrashed.
class CCrashedError : public std::runtime_error
{
public:
    explicit CCrashedError(const std::string& message) : std::runtime_error(message) {}
};

class CIsolatedHandle
{
public:
    // `shellPlugin`: a shell's plug-in to load, by name or ID; empty for the file's plug-in.
    explicit CIsolatedHandle(const std::string& path,
                             const std::string& shellPlugin = std::string())
        : m_path(path), m_shellPlugin(shellPlugin)
    {
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0) throw CFileError(errno, path);
        bool loaded;
        {
            CGilRelease released;
            m_plugin.SetLoadShellPlugin(shellPlugin);
            loaded = m_plugin.Load(path.c_str());
        }
        if (loaded) return;
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
        throw CLoadError(path, m_plugin.GetError());
    }

    const std::string& Path() const { return m_path; }
    const std::string& ShellPlugin() const { return m_shellPlugin; }
    bool Closed() const { return m_closed; }
    bool Crashed() const { return m_plugin.NodeFailed(); }
    const nuv::iso::SPluginInfo& Info() const
    {
        Check("the plug-in's record");
        return m_plugin.GetInfo();
    }

    // Refuses a closed or lost plug-in: ValueError, or PluginCrashed with why it was lost.
    void Check(const char* what) const
    {
        if (m_closed) throw CClosedError(std::string(what) + ": the plug-in is closed");
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
    }

    // One call into the worker, with its lock and without the GIL; its failure raised.
    template <typename Call> void Run(const char* what, Call call)
    {
        Check(what);
        bool done;
        {
            CGilRelease released;
            std::lock_guard<std::mutex> lock(m_mutex);
            done = call(m_plugin);
        }
        if (done) return;
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
        throw CPluginError(std::string(what) + ": " + m_plugin.GetError());
    }

    void CheckIndex(long index, long count, const char* what) const
    {
        if (index < 0 || index >= count)
            throw pybind11::index_error(std::string(what) + " " + std::to_string(index) +
                                        " out of range: the plug-in has " + std::to_string(count));
    }

    float GetParameter(long index)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        float value = 0.0f;
        Run("get_parameter", [&](nuv::CIsolatedPlugin& p) { return p.GetParameter(index, value); });
        return value;
    }
    void SetParameter(long index, float value)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        Run("set_parameter", [&](nuv::CIsolatedPlugin& p) { return p.SetParameter(index, value); });
    }
    std::string ParameterText(long index, int which)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        nuv::iso::SParameterTexts texts{};
        Run("parameter texts",
            [&](nuv::CIsolatedPlugin& p) { return p.GetParameterTexts(index, texts); });
        return which == 0 ? texts.name : which == 1 ? texts.label : texts.display;
    }
    long GetProgram()
    {
        long program = 0;
        Run("program", [&](nuv::CIsolatedPlugin& p) { return p.GetProgram(program); });
        return program;
    }
    void SetProgram(long program)
    {
        CheckIndex(program, Info().numPrograms, "program");
        Run("program", [&](nuv::CIsolatedPlugin& p) { return p.SetProgram(program); });
    }
    std::string ProgramName(long program)
    {
        CheckIndex(program, Info().numPrograms, "program");
        std::string name;
        Run("program_name",
            [&](nuv::CIsolatedPlugin& p) { return p.GetProgramName(program, name); });
        return name;
    }
    pybind11::bytes GetState()
    {
        std::vector<uint8_t> chunk;
        Run("state", [&](nuv::CIsolatedPlugin& p) { return p.GetChunk(chunk); });
        return pybind11::bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    void SetState(const pybind11::bytes& value)
    {
        const std::string bytes = value;
        long answer = 0;
        Run("state", [&](nuv::CIsolatedPlugin& p)
            { return p.SetChunk(bytes.data(), bytes.size(), answer); });
    }
    // Presets and banks, read and written by the library in the worker.
    void PathCall(const char* what, bool (nuv::CIsolatedPlugin::*call)(const char*),
                  const std::string& path)
    {
        Run(what, [&](nuv::CIsolatedPlugin& p) { return (p.*call)(path.c_str()); });
    }
    long Latency()
    {
        long frames = 0;
        Run("latency", [&](nuv::CIsolatedPlugin& p) { return p.GetLatency(frames); });
        return frames;
    }
    long TailSize()
    {
        long frames = 0;
        Run("tail_size", [&](nuv::CIsolatedPlugin& p) { return p.GetTailSize(frames); });
        return frames;
    }
    void Close()
    {
        if (m_closed) return;
        CGilRelease released;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plugin.Unload();
        m_closed = true;
    }

    nuv::CIsolatedPlugin& Plugin() { return m_plugin; }
    std::mutex& Mutex() { return m_mutex; }
    pybind11::object m_lastRender = pybind11::none();

private:
    std::string m_path;
    std::string m_shellPlugin;
    nuv::CIsolatedPlugin m_plugin;
    std::mutex m_mutex;
    bool m_closed = false;
};

using IsolatedHandle = std::shared_ptr<CIsolatedHandle>;

// Defines render_isolated() on the module (IsolatedRender.cpp).
void DefineRenderIsolated(pybind11::module_& module);
} // namespace nuvpy
