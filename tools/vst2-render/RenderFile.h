// One render: the input (audio, MIDI or both) through the chain into one output file, with the
// figures the report gives.
#pragma once

#include "RenderOptions.h"
#include "RenderRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class CJsonWriter;

struct SChannelFigures
{
    // Over the channel's finite samples; its NaN and infinities are counted apart, and the
    // report gives no peak or RMS for a channel that has any.
    double dPeak = 0.0; // the largest absolute sample
    double dRms = 0.0;
    int64_t lNonFinite = 0;
};

struct SPluginFigures
{
    std::string strName;
    std::string strPath;
    nuv::SNodeFigures Node; // what the engine saw of it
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
    long lInputChannels = 0;    // of the audio file
    long lOutputChannels = 0;   // the last plug-in's
    nuv::SRenderFigures Render; // the engine's: frames, tail, latency, CPU seconds
    std::vector<SChannelFigures> vctChannels;
    double dRealTime = 0.0; // seconds of output per CPU second
    std::vector<SPluginFigures> vctPlugins;
};

// Renders `job`; `figures` tells how it went (bOk false with strError on failure, and no output
// file written). `progress` draws a bar on stderr. A render whose plug-ins write NaN or
// infinities fails unless options.bAllowNonFinite, which keeps the file with a warning.
void RenderFile(const SRenderOptions& options, const SRenderJob& job, bool progress,
                SFileFigures& figures);

// The figures as one JSON object (FileReport.cpp).
void WriteFileFigures(CJsonWriter& json, const SFileFigures& figures);
