// The handle of an isolated plug-in for Python (a CIsolatedPlugin, its plug-in in a worker
// process of its own) and the error of a worker that crashed or hung, shared by the class
// IsolatedPlugin and the render of chains that hold such plug-ins.
#pragma once

#include "Errors.h"
#include "GilRelease.h"
#include "IsolatedPlugin.h"
#include "PluginHandle.h"
#include "RenderRecords.h"

#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// One worker that hosts the plug-ins of a chain (nuvhost.load_chain(paths, isolated=True)),
// shared by its members' handles: one lock for all of them, and the worker ends with the last.
struct SSharedWorker
{
    nuv::CIsolatedPlugin plugin;
    std::mutex mutex;
    long open = 0; // the members' handles not closed yet: the last close ends the worker
};
using SharedWorker = std::shared_ptr<SSharedWorker>;

class CIsolatedHandle
{
public:
    // Member `member` of a chain loaded into `shared`.
    CIsolatedHandle(const SharedWorker& shared, long member)
        : m_id(NextId()), m_shared(shared), m_member(member)
    {
        ++m_shared->open;
    }

    // `shellPlugin`: a shell's plug-in to load, by name or ID; empty for the file's plug-in.
    explicit CIsolatedHandle(const std::string& path,
                             const std::string& shellPlugin = std::string())
        : m_path(path), m_shellPlugin(shellPlugin), m_id(NextId())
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
    void SetPath(const std::string& path) { m_path = path; }
    const std::string& ShellPlugin() const { return m_shellPlugin; }
    bool Closed() const { return m_closed; }
    bool Crashed() const
    {
        bool failed = false;
        WithLock([&] { failed = Plugin().NodeFailed(); });
        return failed;
    }
    const nuv::iso::SPluginInfo& Info() const
    {
        Check("the plug-in's record");
        return m_shared ? Plugin().GetMemberInfo(m_member) : m_plugin.GetInfo();
    }
    // The worker this plug-in shares with the rest of its chain, and its place there; null and
    // -1 for a plug-in of a worker of its own.
    const SharedWorker& Shared() const { return m_shared; }
    long Member() const { return m_member; }

    // Refuses a closed or lost plug-in: ValueError, or PluginCrashed with why it was lost. The
    // loss is read under the worker's lock; while another thread's call holds it (and may be
    // writing the reason) it is not waited for: the caller's own call, under the lock, finds it.
    void Check(const char* what) const
    {
        if (m_closed) throw CClosedError(std::string(what) + ": the plug-in is closed");
        std::unique_lock<std::mutex> lock(Mutex(), std::try_to_lock);
        if (lock.owns_lock()) CheckLost();
    }
    // As Check, by a thread that holds the worker's lock.
    void CheckHeld(const char* what) const
    {
        if (m_closed) throw CClosedError(std::string(what) + ": the plug-in is closed");
        CheckLost();
    }

    // One call into the worker, with its lock and without the GIL; its failure raised.
    template <typename Call> void Run(const char* what, Call call)
    {
        Check(what);
        bool done;
        bool failed = false;
        std::string error;
        {
            CGilRelease released;
            std::lock_guard<std::mutex> lock(Mutex());
            nuv::CIsolatedPlugin& plugin = Plugin();
            // A member of a chain: its calls go to it.
            done = (!m_shared || plugin.GetSelectedMember() == m_member ||
                    plugin.SelectMember(m_member)) &&
                   call(plugin);
            // Read while the lock is held: another thread's call may write them once it is let go.
            if (!done)
            {
                failed = plugin.NodeFailed();
                error = plugin.GetError();
            }
        }
        if (done) return;
        if (failed) throw CCrashedError(error);
        throw CPluginError(std::string(what) + ": " + error);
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
    SParameterProperties ParameterProperties(long index)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        SParameterProperties properties;
        Run("parameter_properties",
            [&](nuv::CIsolatedPlugin& p) { return p.GetParameterProperties(index, properties); });
        return properties;
    }
    std::vector<SPinProperties> Pins(bool input)
    {
        const long count = input ? Info().numInputs : Info().numOutputs;
        std::vector<SPinProperties> pins(static_cast<size_t>(count));
        Run("pins",
            [&](nuv::CIsolatedPlugin& p)
            {
                for (long pin = 0; pin < count; ++pin)
                    if (!p.GetPinProperties(input, pin, pins[static_cast<size_t>(pin)]))
                        return false;
                return true;
            });
        return pins;
    }
    // False when the plug-in gives no arrangement.
    bool SpeakerArrangement(SSpeakerLayout& inputs, SSpeakerLayout& outputs)
    {
        bool answered = false;
        Run("speaker_arrangement", [&](nuv::CIsolatedPlugin& p)
            { return p.GetSpeakerArrangement(answered, inputs, outputs); });
        return answered;
    }
    // The channel counts it runs with in renders (Plugin.channels), set while no render runs.
    void SetRunChannels(long inputs, long outputs)
    {
        Check("channels");
        bool set;
        {
            CGilRelease released;
            std::lock_guard<std::mutex> lock(Mutex());
            set = Plugin().SetRunChannels(inputs, outputs);
        }
        if (!set && m_shared)
            throw pybind11::value_error("a plug-in of a chain in one worker runs at its own "
                                        "channels");
        if (!set)
            throw pybind11::value_error("channels are two counts from 0 to " +
                                        std::to_string(nuv::iso::kMaxChannels) +
                                        ", or None for the plug-in's own");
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
        if (m_shared)
        {
            // The chain's worker ends when the last of its members is closed.
            m_closed = true;
            if (--m_shared->open > 0) return;
        }
        CGilRelease released;
        std::lock_guard<std::mutex> lock(Mutex());
        m_Stream.pEngine.reset(); // its nodes are all isolated: no host's listener to put back
        Plugin().Unload();
        m_closed = true;
    }

    nuv::CIsolatedPlugin& Plugin() { return m_shared ? m_shared->plugin : m_plugin; }
    const nuv::CIsolatedPlugin& Plugin() const { return m_shared ? m_shared->plugin : m_plugin; }
    std::mutex& Mutex() const { return m_shared ? m_shared->mutex : m_mutex; }
    // Never the same for two handles of a process, unlike an address.
    uint64_t Id() const { return m_id; }

    // The figures of the last render that started with this plug-in, and for a streaming call
    // that went on from the one before, those after that one (else None); the MIDI its nodes
    // sent out, at frames from the call's start.
    pybind11::object m_lastRender = pybind11::none();
    pybind11::object m_previousRender = pybind11::none();
    std::vector<nuv::SRenderMidiOut> m_lastMidiOut;
    std::vector<unsigned char> m_lastMidiOutSysEx; // the bytes of m_lastMidiOut's SysEx messages
    // The serial of the engine last prepared with this plug-in (MixedEngine.h): a stream's
    // engine goes on only while it is its own.
    uint64_t m_engineSerial = 0;
    // The engine of a stream (reset=False) of a chain of isolated plug-ins only that starts with
    // this one; a chain with in-process plug-ins keeps its stream in the first one's host.
    SEngineSlot m_Stream;

private:
    // PluginCrashed with why the plug-in was lost, its text copied while the caller holds the
    // worker's lock.
    void CheckLost() const
    {
        if (Plugin().NodeFailed()) throw CCrashedError(Plugin().GetError());
    }

    // Runs `read` with the worker's lock: at once when it is free, else without the GIL while
    // another thread's call holds it (the lock is let go before the GIL is taken back).
    template <typename Read> void WithLock(Read read) const
    {
        std::unique_lock<std::mutex> lock(Mutex(), std::try_to_lock);
        if (lock.owns_lock())
        {
            read();
            return;
        }
        CGilRelease released;
        std::lock_guard<std::mutex> waited(Mutex());
        read();
    }

    static uint64_t NextId()
    {
        static std::atomic<uint64_t> next{1};
        return next++;
    }

    std::string m_path;
    std::string m_shellPlugin;
    uint64_t m_id;
    nuv::CIsolatedPlugin m_plugin;
    mutable std::mutex m_mutex;
    bool m_closed = false;
    SharedWorker m_shared;
    long m_member = -1;
};

using IsolatedHandle = std::shared_ptr<CIsolatedHandle>;

// The members of a chain loaded into one worker, in order (IsolatedBindings.cpp).
std::vector<std::shared_ptr<CIsolatedHandle>>
LoadSharedChain(const std::vector<std::string>& paths);

// Defines render_isolated() on the module (IsolatedRender.cpp).
void DefineRenderIsolated(pybind11::module_& module);
} // namespace nuvpy
