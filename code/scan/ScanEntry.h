// What a scan learns of one plug-in file, kept in the cache so that a host can list and load
// the plug-in without loading it; and the entry's form as one line of text, the form the cache
// file holds and a child process hands its findings back in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuv
{
// How the examination of a file ended.
enum class EScanStatus
{
    Ok,      // loaded: the facts below are the plug-in's
    Failed,  // not a loadable VST2 plug-in (the reason says why)
    Crashed, // the examining process died (the reason names the signal)
    Hung,    // the examining process did not answer within its time limit and was killed
};

// A plug-in inside a shell plug-in (effShellGetNextPlugin).
struct SShellChild
{
    uint32_t uiId = 0;
    std::string strName;
};

struct SScanEntry
{
    // The key: where the file is and what it held when it was examined.
    std::string strPath;
    long long llSize = 0;
    long long llModified = 0; // nanoseconds since the epoch
    uint64_t ullHash = 0;     // ContentHash of the file's bytes

    EScanStatus eStatus = EScanStatus::Failed;
    std::string strReason; // empty for Ok

    std::string strName, strVendor, strProduct;
    uint32_t uiUniqueId = 0;
    long lVersion = 0;
    long lCategory = 0; // effGetPlugCategory's answer (0 unknown)
    bool bInstrument = false;
    long lInputs = 0, lOutputs = 0;
    long lMidiInputs = 0, lMidiOutputs = 0; // channels; 1 when only the capability is told
    long lParameters = 0, lPrograms = 0;
    bool bEditor = false;
    long lLatency = 0;
    std::vector<SShellChild> vctShellChildren;

    double dSeconds = 0.0;     // how long the examination took
    long long llScannedAt = 0; // seconds since the epoch

    // A file that crashed, hung or failed is not examined again until it changes or a rescan
    // is asked for.
    bool Blocked() const { return eStatus != EScanStatus::Ok; }
};

const char* StatusWord(EScanStatus status);
// The word of effGetPlugCategory's answer: "effect", "synth", "analysis", ... "shell".
const char* CategoryWord(long category);

// The entry as one line, without a line end: tab-separated KEY=VALUE fields, with backslash,
// tab, carriage return and line feed escaped in the values.
std::string EntryLine(const SScanEntry& entry);
// Reads a line written by EntryLine. Unknown keys are skipped, so that a newer writer's lines
// still read; false for a line without a path, or with a field that is not well formed.
bool ParseEntryLine(const std::string& line, SScanEntry& entry);
} // namespace nuv
