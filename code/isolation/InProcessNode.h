// A plug-in of this process as an IPluginNode: the same block, events, changes and time record
// handed to a CVst2Plugin of a CVst2Host, so that a render, a test or a benchmark drives an
// in-process plug-in and an isolated one through the same calls.
//
// Threads: as CVst2Plugin's (Vst2Host.h): InitializeNode on the host thread, ProcessNode on the
// audio thread. MIDI output is what the plug-in's list holds, which a listener of its host that
// takes it fills (IHostExtensions::TakeMidiOutput).
#pragma once

#include "PluginNode.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <string>
#include <vector>

namespace nuv
{
class CInProcessNode final : public IPluginNode
{
public:
    // `plugin` is loaded by `host`; both outlive this object, which owns neither.
    CInProcessNode(CVst2Host& host, CVst2Plugin& plugin);

    const char* GetNodeName() const override;
    long GetNodeInputs() const override;
    long GetNodeOutputs() const override;
    bool InitializeNode(double sampleRate, long blockSize) override;
    bool ProcessNode(const SNodeBlock& block) override;
    long GetNodeMidiOutput(const SMidiOutEvent*& events) const override;
    long GetNodeMidiOutputDropped() const override { return m_plugin.GetMidiOutputDropped(); }
    long GetNodeEventsDropped() const override { return 0; }
    long GetNodeLatency() override;
    bool NodeFailed() const override;
    const char* GetNodeError() const override { return m_error.c_str(); }

private:
    CVst2Host& m_host;
    CVst2Plugin& m_plugin;
    long m_blockSize = 0;
    std::string m_error;
    // The plug-in's own copies of the inputs (it may write into its inputs), and the pointer
    // arrays handed to it; made at Initialize.
    std::vector<float> m_inputs;
    std::vector<float*> m_inputPointers;
    std::vector<float*> m_outputPointers;
    std::vector<float> m_spareOutputs; // outputs the caller gave no room for
    std::vector<VstMidiEvent> m_eventPool;
    std::vector<VstMidiSysexEvent> m_sysexPool;
    VstEventsTR m_events{};
};
} // namespace nuv
