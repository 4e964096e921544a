// vst2-render's command line: the render's own options, then the chain of plug-ins, each with
// the options that follow it up to the next plug-in.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// One plug-in of the chain and what is set on it before the render.
struct SPluginOptions
{
    std::string strPath;
    // PLUGIN@NAME: the shell's sub-plug-in, a name or an ID (CVst2Host::LoadPluginNamed);
    // empty for a plug-in file of its own.
    std::string strShellPlugin;
    std::string strFxp;
    std::string strFxb;
    std::string strState;
    long lProgram = -1; // -1: the plug-in's own
    // --io IN:OUT: the channels it runs with, offered as its speaker arrangements; -1: its own.
    long lInputs = -1;
    long lOutputs = -1;
    // KEY=VALUE and KEY=t:v,... as given: KEY an index or a parameter name.
    std::vector<std::pair<std::string, std::string>> vctParams;
    std::vector<std::pair<std::string, std::string>> vctAutomations;
};

enum class ETail
{
    kAuto,
    kFixed,
    kNone
};

struct SRenderOptions
{
    std::vector<std::string> vctInputs; // audio files
    std::vector<std::string> vctMidi;   // MIDI files: one for every audio input, or one job each
    std::string strOutput;
    double dRate = 0.0; // 0: the input's rate (44100 for MIDI alone)
    long lBlock = 512;
    ETail eTail = ETail::kAuto;
    double dTailSeconds = 0.0;
    double dMaxTail = 30.0;
    int iPcm = 0;       // 0: 32-bit float (FLAC: 24-bit PCM), else 16 or 24
    long lChannels = 0; // 0: every output of the last plug-in, else the first N
    // The transport of a render without a MIDI file: 0 for the engine's 120 bpm in 4/4.
    double dTempo = 0.0;
    int iBeats = 0;
    int iBeatUnit = 0;
    bool bMixDown = false;
    // An audio file fed into the first plug-in's inputs after its main ones (a key signal).
    std::string strSidechain;
    // --midi-out: the plug-ins' MIDI output as a MIDI file, or a folder of them for a batch.
    std::string strMidiOut;
    double dMaxLength = 86400.0;  // seconds: a longer render is refused before it starts
    bool bAllowNonFinite = false; // keep an output that holds NaN or infinities
    bool bIsolate = false;        // every plug-in in a worker process of its own
    long lJobs = 1;
    double dTimeout = 600.0; // per file, in a child process
    std::string strJson;
    bool bQuiet = false;
    std::vector<SPluginOptions> vctPlugins;

    // Internal, for the child processes of a batch: render only job `lJob` and write its
    // report as one line on descriptor `iReportFd`.
    long lJob = -1;
    int iReportFd = -1;
};

// One render: an audio input or none, a MIDI file or none, and the file it writes.
struct SRenderJob
{
    std::string strInput;
    std::string strMidi;
    std::string strOutput;
    std::string strMidiOut = ""; // --midi-out: the job's MIDI file, or none
};

// Reads the arguments after the program's name. False, with a one-line reason in `error`, for
// a command line that does not describe a render; `help` or `version` set when asked for.
bool ParseRenderOptions(const std::vector<std::string>& args, SRenderOptions& options, bool& help,
                        bool& version, std::string& error);

// The jobs of a command line: each audio input with the MIDI file (if one is given), or each
// MIDI file alone. With more than one job, or with an output that ends in "/" or names a
// folder, the output is a folder and each job's output takes its input's name (a name that does
// not end in .wav or .flac gets .wav). False with a reason when the inputs and the output do
// not fit together. With --midi-out, each job's MIDI file: the one named, or in the folder
// named (ending in "/" or existing; a batch needs one) its output's name with ".mid" for its
// extension.
bool PlanJobs(const SRenderOptions& options, std::vector<SRenderJob>& jobs, std::string& error);

// The file format an output's name asks for: "wav", "w64", "flac", or "" for another name.
std::string OutputFormat(const std::string& path);

void PrintRenderUsage(FILE* out);

// `text` as a number written in decimal: an optional sign, digits with an optional fraction
// and exponent, nothing before or after. Hexadecimal ("0x10"), a leading zero before another
// digit (which other tools read as octal), "inf", "nan" and spaces are refused.
bool ParseDecimal(const std::string& text, double& value);
