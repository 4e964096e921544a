// What one render holds, from its files to its engine, shared by the steps that set it up
// (RenderFile.cpp) and the streaming of its audio in chunks (RenderStream.cpp).
#pragma once

#include "AudioFiles.h"
#include "IsolatedChain.h"
#include "MidiFile.h"
#include "MidiOut.h"
#include "RenderEngine.h"
#include "RenderFile.h"
#include "Sidechain.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <memory>
#include <string>
#include <vector>

constexpr long kChunkFrames = 8192; // frames read, rendered and written at a time
constexpr double kMidiOnlyRate = 44100.0;

// Everything one render holds, from its files to its engine, in the order it is built: the
// host outlives the engine, which puts the host's listener back.
struct SRender
{
    SRender(const SRenderOptions& o, const SRenderJob& j, SFileFigures& f)
        : options(o), job(j), figures(f)
    {
    }
    bool Fail(const std::string& file, const std::string& cause)
    {
        figures.strError = file + ": " + cause;
        return false;
    }
    // The engine's node of plug-in `plugin` and the node's index of that plug-in's parameter
    // `index`: under --isolate of a chain, its one node, whose parameters are its members' one
    // after another.
    int NodeOf(size_t plugin) const { return isolatedChain ? 0 : static_cast<int>(plugin); }
    long ParameterOf(size_t plugin, long index) const
    {
        return isolatedChain ? isolatedChain->GetMemberParameterBase(long(plugin)) + index : index;
    }
    // The plug-in a node's figures and failure are for: of the chain's node, the member its
    // error names once it failed, else the last, whose output is the node's.
    size_t PluginOf(int node) const
    {
        if (!isolatedChain) return size_t(node);
        const long named = isolatedChain->GetNamedMember();
        return isolatedChain->NodeFailed() && named >= 0
                   ? size_t(named)
                   : size_t(isolatedChain->GetMemberCount() - 1);
    }
    // The file the render is for: its audio input, else its MIDI file.
    const std::string& Shown() const { return job.strInput.empty() ? job.strMidi : job.strInput; }

    const SRenderOptions& options;
    const SRenderJob& job;
    SFileFigures& figures;
    bool progress = false; // a bar on stderr
    std::string error;
    std::string format;
    CAudioInput audio;
    nuv::SMidiFile midi;
    double rate = kMidiOnlyRate;
    CVst2Host host;
    std::vector<CVst2Plugin*> chain;
    std::vector<std::unique_ptr<nuv::CIsolatedPlugin>> isolated; // --isolate: the chain instead
    std::unique_ptr<nuv::CIsolatedPlugin> isolatedChain;         // or the chain in one worker
    std::vector<std::vector<SParameterChange>> automations;
    std::unique_ptr<nuv::CRenderEngine> engine;
    long feed = 0; // channels handed to the engine
    // --sidechain: the key file, how the first plug-in's inputs divide, and a chunk of it.
    CAudioInput key;
    bool keyed = false;
    SSidechainLayout layout;
    std::vector<float> keyFrames;
    long engineOutputs = 0; // the engine's output channels
    long outputs = 0;       // the file's: --channels keeps the first N
    CAudioOutput output;
    SMidiOutKept midiOut; // --midi-out
};

// Renders into the output, opened first and committed only when every sample rendered is
// sound (or may be kept) (RenderStream.cpp).
bool Stream(SRender& r);
