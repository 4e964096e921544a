// Renders one chain through the engine, each plug-in in this process or isolated as a case
// asks, with the same input, MIDI notes and parameter changes: for the tests that compare an
// isolated render with the in-process one, and that see an isolated node die mid-render.
#pragma once

#include "IsolationSupport.h"
#include "RenderEngine.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nuvtest
{
constexpr double kRenderRate = 48000.0;

struct SChainPlugin
{
    std::string path;
    bool isolated;
};

struct SChainRender
{
    bool prepared = false;
    std::string error;
    Audio output;
    std::vector<nuv::SNodeFigures> figures;
    std::vector<nuv::SRenderMidiOut> midiOut; // of the last engine call
};

// A stereo input of `frames`: a 220 Hz sine on the left, noise on the right.
inline Audio TestInput(long frames)
{
    Audio input(2, std::vector<float>(static_cast<size_t>(frames)));
    uint32_t noise = 12345;
    for (long i = 0; i < frames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        input[0][size_t(i)] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * i / kRenderRate));
        input[1][size_t(i)] = static_cast<float>(double(noise >> 8) / double(1 << 24) - 0.5);
    }
    return input;
}

// Prepares `engine` (its nodes added), queues the notes and `changes` and renders `input`
// into `result`.
inline void RenderPrepared(nuv::CRenderEngine& engine, long block, const Audio& input,
                           const std::vector<nuv::SRenderParameterChange>& changes,
                           SChainRender& result)
{
    result.prepared = engine.Prepare(kRenderRate, block);
    result.error = engine.GetError();
    if (!result.prepared) return;
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kFixed;
    tail.seconds = 0.25;
    engine.SetTail(tail);
    const unsigned char on60[3] = {0x90, 60, 100}, on67[3] = {0x90, 67, 90};
    const unsigned char off60[3] = {0x80, 60, 0}, off67[3] = {0x80, 67, 0};
    engine.AddMidiEvent(1000, 0, on60, 3);
    engine.AddMidiEvent(7001, 0, on67, 3);
    engine.AddMidiEvent(30011, 0, off60, 3);
    engine.AddMidiEvent(30011, 0, off67, 3);
    for (const nuv::SRenderParameterChange& change : changes)
        engine.AddParameterChange(change);
    if (input.empty()) engine.SetContentLength(static_cast<int64_t>(kRenderRate));
    result.output = RenderWhole(engine, input, 1000);
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        result.figures.push_back(engine.GetNodeFigures(node));
    result.midiOut = engine.GetMidiOutput();
}

// Renders `input` (none for an instrument) through the chain at `block` frames, with notes
// (note 60 from frame 1000, note 67 from 7001, both off at 30011) to the first node and
// `changes`, in calls of 1000 frames, and a fixed tail of 0.25 s.
inline SChainRender RenderChain(const std::vector<SChainPlugin>& chain, long block,
                                const Audio& input,
                                const std::vector<nuv::SRenderParameterChange>& changes)
{
    SChainRender result;
    UseBuiltWorker();
    CVst2Host host;
    host.SetSampleRate(static_cast<float>(kRenderRate)); // DPF reads it at effOpen
    std::vector<std::unique_ptr<nuv::CIsolatedPlugin>> isolated;
    nuv::CRenderEngine engine(host);
    int before = -1;
    for (const SChainPlugin& plugin : chain)
    {
        int node = -1;
        if (plugin.isolated)
        {
            isolated.emplace_back(new nuv::CIsolatedPlugin);
            isolated.back()->SetLoadSampleRate(kRenderRate);
            if (!isolated.back()->Load(plugin.path.c_str()))
            {
                result.error = isolated.back()->GetError();
                return result;
            }
            node = engine.AddPluginNode(isolated.back().get());
        }
        else
        {
            CVst2Plugin* loaded = host.LoadPlugin(plugin.path.c_str());
            if (!loaded)
            {
                result.error = host.GetLoadError();
                return result;
            }
            node = engine.AddNode(loaded);
        }
        if (node < 0 || (before >= 0 && !engine.Connect(before, node)))
        {
            result.error = "the chain could not be built";
            return result;
        }
        before = node;
    }
    RenderPrepared(engine, block, input, changes, result);
    return result;
}

// The same with the plug-ins at `paths` as one chain in one worker: one node, whose parameters
// are its members' one after another (each change's node is the member it is for).
inline SChainRender RenderOneWorker(const std::vector<std::string>& paths, long block,
                                    const Audio& input,
                                    std::vector<nuv::SRenderParameterChange> changes)
{
    SChainRender result;
    UseBuiltWorker();
    nuv::CIsolatedPlugin chain;
    chain.SetLoadSampleRate(kRenderRate);
    if (!chain.LoadChain(paths))
    {
        result.error = chain.GetError();
        return result;
    }
    nuv::CRenderEngine engine;
    if (engine.AddPluginNode(&chain) != 0)
    {
        result.error = "the chain's node was not added";
        return result;
    }
    for (nuv::SRenderParameterChange& change : changes)
    {
        change.index += chain.GetMemberParameterBase(change.node);
        change.node = 0;
    }
    RenderPrepared(engine, block, input, changes, result);
    return result;
}

// How many samples of `a` and `b` differ (all of them when their shapes differ), and the
// energy of `b`, so that equality on silence is not taken for a match.
struct SComparison
{
    size_t differing = 0;
    size_t first = 0;
    double energy = 0.0;
};

inline SComparison Compare(const Audio& a, const Audio& b)
{
    SComparison comparison;
    if (a.size() != b.size())
    {
        comparison.differing = size_t(-1);
        return comparison;
    }
    size_t at = 0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
        {
            comparison.differing = size_t(-1);
            return comparison;
        }
        for (size_t i = 0; i < a[c].size(); ++i, ++at)
        {
            comparison.energy += double(b[c][i]) * double(b[c][i]);
            if (a[c][i] != b[c][i] && comparison.differing++ == 0) comparison.first = at;
        }
    }
    return comparison;
}
} // namespace nuvtest
