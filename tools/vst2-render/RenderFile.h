// One render: the input (audio, MIDI or both) through the chain into one output file, with the
// figures the report gives.
#pragma once

#include "RenderOptions.h"

#include <cstdint>
#include <string>
#include <vector>

class CJsonWriter;

struct SChannelFigures
{
    double dPeak = 0.0; // the largest absolute sample
    double dRms = 0.0;
};

struct SPluginFigures
{
    std::string strName;
    std::string strPath;
    long lLatency = 0;    // compensated: after the first sub-block
    long lLatencyMax = 0; // the largest seen
    bool bLatencyChanged = false;
    bool bCrashed = false;
    int64_t lCrashFrame = -1;
    double dCpuSeconds = 0.0;
};

struct SFileFigures
{
    std::string strInput; // the audio input, or ""
    std::string strMidi;  // the MIDI file, or ""
    std::string strOutput;
    bool bOk = false;
    std::string strError; // one line naming the file and the cause
    // Lines naming the file and what it was warned of: the render went on.
    std::vector<std::string> vctWarnings;
    bool bInputTruncated = false; // the audio input ends before its header says
    double dRate = 0.0;
    long lInputChannels = 0;  // of the audio file
    long lOutputChannels = 0; // the last plug-in's
    int64_t lFramesIn = 0;
    int64_t lFramesOut = 0;
    int64_t lTailFrames = 0;
    long lLatency = 0;
    std::vector<SChannelFigures> vctChannels;
    double dCpuSeconds = 0.0; // the engine's clock, in its processing calls
    double dRealTime = 0.0;   // seconds of output per CPU second
    std::vector<SPluginFigures> vctPlugins;
};

// Renders `job`; `figures` tells how it went (bOk false with strError on failure, and no output
// file written). `progress` draws a bar on stderr.
void RenderFile(const SRenderOptions& options, const SRenderJob& job, bool progress,
                SFileFigures& figures);

// The figures as one JSON object.
void WriteFileFigures(CJsonWriter& json, const SFileFigures& figures);
