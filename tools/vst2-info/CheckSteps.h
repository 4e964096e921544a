// The steps of the plug-in check, the words of their results, and the check's own child
// process: one plug-in, loaded and driven through the requested steps, each step's start and
// result reported as a line on a pipe to the parent, which keeps the time.
#pragma once

#include <string>

// The steps, in the order they run.
enum EStep
{
    kStepLoad,
    kStepEditor,
    kStepAudio,
    kStepLatency,
    kStepTail,
    kStepMidiOut,
    kStepInPlace,
    kStepParameters,
    kStepState,
    kStepAlloc,
    kStepSweep,
    kStepSubnormals,
    kStepFuzz,
    kStepRestore,
    kStepThreads,
    kStepEditorProcessing,
    kStepEditorInit,
    kStepUnload,
    kStepCount
};

enum class EResult
{
    NotApplicable,
    Pass,
    Fail,
    Crash,
    Hang
};
constexpr int kResultCount = 5;

// "load", "editor", "audio", "latency", "tail", "midi-out", "in-place", "parameters", "state",
// "alloc", "sweep", "subnormals", "fuzz", "restore", "threads", "editor-while-processing",
// "editor-init", "unload".
const char* StepName(int step);
// A plug-in's file name without its folder and its .so, .vst or .dylib.
std::string FileStem(const std::string& path);
// The step of that name, or -1.
int StepByName(const std::string& name);
// "n/a", "pass", "fail", "crash", "hang".
const char* ResultWord(EResult result);
// The result of that word; false when it is none.
bool ResultByWord(const std::string& word, EResult& result);

// What the child is asked to do.
struct SChildConfig
{
    bool bSteps[kStepCount] = {};
    double dStepSeconds = 60.0; // the parent's time limit per step
    int iLevel = 5;             // the strictness level (CheckLevels.h)
    unsigned long ulSeed = 1;   // the fuzz step's first seed
    long lRepeat = 1;           // and its rounds
    std::string strShotsDir;    // where editor screenshots go; empty for none
    int iReportFd = -1;         // where the step lines go
};

// The child's whole run over `path`; its exit status.
int RunCheckChild(const std::string& path, const SChildConfig& config);

// The line protocol on the report pipe, one line per event:
//   "begin STEP"                       a step starts
//   "name TEXT"                        the plug-in's name, once loaded
//   "end STEP WORD<tab>NOTE<tab>FACTS" a step's result, a short note and its facts as a
//                                      one-line JSON object
// Tabs and line ends never occur in NOTE or FACTS.
std::string OneLine(const std::string& text);

// What one step found: its result, a short note for the text output, and its facts as a
// compact JSON object.
struct SStepResult
{
    EResult eResult = EResult::NotApplicable;
    std::string strNote;
    std::string strFacts = "{}";
};
