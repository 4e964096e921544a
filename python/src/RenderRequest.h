// One render's request through the bindings, checked and in plain C++, so that the render runs
// without the GIL: the arguments of render() taken apart (RenderRequest.cpp), and the render
// itself on an engine (RenderRun.cpp).
#pragma once

#include "MidiFile.h"
#include "PluginHandle.h"
#include "RenderEngine.h"
#include "RenderSink.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace nuvpy
{
using Handle = std::shared_ptr<CPluginHandle>;
using InputArray = pybind11::array_t<float, pybind11::array::c_style>;

struct SRenderRequest
{
    std::vector<Handle> vctNodes;
    double dSampleRate = 0.0;
    long lBlockSize = 0;
    bool bReset = true;
    // The input, planar: lChannels rows of lFrames samples, or no input.
    const float* pInput = nullptr;
    long lChannels = 0;
    long lFrames = 0;
    bool bMixDown = false;
    // A key signal (sidechain=), planar: lKeyChannels rows of lKeyFrames samples.
    const float* pKey = nullptr;
    long lKeyChannels = 0;
    long lKeyFrames = 0;
    bool bKeyed = false;
    std::vector<nuv::SRenderMidiEvent> vctEvents; // frames from the start of this call
    std::vector<unsigned char> vctSysEx;          // the bytes of vctEvents' SysEx messages
    std::vector<nuv::SRenderParameterChange> vctChanges;
    nuv::SMidiFile MidiFile;
    bool bHasMidiFile = false;
    int64_t lContentFrames = 0; // the least length of the content (a duration)
    nuv::STailSettings Tail;
    bool bFinish = false;    // a streaming call that ends the stream: the rest comes out
    double dMaxLength = 0.0; // max_length: seconds
    int64_t lMaxFrames = 0;  // the same in frames, at most nuv::kMaxRenderFrames
};

// The arguments of render() checked and taken into a request; ValueError (or the file's error
// for a MIDI file that cannot be read) naming what is wrong.
SRenderRequest MakeRequest(const std::vector<Handle>& nodes, std::optional<InputArray>& input,
                           double sampleRate, long blockSize, bool reset,
                           const std::vector<std::tuple<int64_t, pybind11::bytes>>& midi,
                           const std::optional<std::string>& midiFile,
                           const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                           int64_t contentFrames, const std::string& tailMode, double tailSeconds,
                           double maxTail, bool mixDown, double maxLength);

// The (frame, bytes) MIDI messages of render() into the request: short messages of 1 to 4 bytes
// and SysEx messages (F0 to F7) whole; ValueError for any other.
void TakeMidi(const std::vector<std::tuple<int64_t, pybind11::bytes>>& midi,
              SRenderRequest& request);

// The output's length as far as it is known before the render: the content for a whole render
// (the input, the duration or MIDI file, the last event) and a fixed tail; the input's length
// for a streaming call. ValueError, before anything renders, when the render would pass
// max_length: `base` is where a streaming call starts (0 for a whole render).
int64_t ExpectedFrames(const SRenderRequest& request, int64_t base);

struct SRenderResult
{
    nuv::SRenderFigures Figures;
    std::vector<nuv::SNodeFigures> vctNodeFigures;
    // The MIDI the nodes sent out during the call, at frames from the call's start.
    std::vector<nuv::SRenderMidiOut> vctMidiOut;
    std::vector<unsigned char> vctMidiOutSysEx; // the bytes of vctMidiOut's SysEx messages
};

// Keeps `result` as `last`, the figures of a render of the nodes named `names`; `continued`: a
// streaming call that went on from the one before, whose figures become the previous ones.
void KeepLastRender(SLastRender& last, const SRenderResult& result, std::vector<std::string> names,
                    bool continued);

// Renders `request` with `engine`, prepared for it (`fresh`: just made), into `sink`. Runs
// without the GIL, with the lifecycle lock shared.
void RenderLocked(SRenderRequest& request, nuv::CRenderEngine& engine, bool fresh,
                  COutputSink& sink, SRenderResult& result);
} // namespace nuvpy
