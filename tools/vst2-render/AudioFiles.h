// Audio files through libsndfile: an input read in chunks, and an output written beside its
// target and renamed over it only once it is complete, so that a failed render leaves no file
// (or the old one untouched).
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

class CAudioInput
{
public:
    CAudioInput() = default;
    ~CAudioInput();
    CAudioInput(const CAudioInput&) = delete;
    CAudioInput& operator=(const CAudioInput&) = delete;

    // False with the cause (the system's, or libsndfile's for a format it cannot read).
    bool Open(const std::string& path, std::string& error);
    int Channels() const { return m_Info.channels; }
    double Rate() const { return m_Info.samplerate; }
    int64_t Frames() const { return m_Info.frames; }
    // Up to `frames` interleaved frames into `samples`; the frames read, 0 at the end, -1 on a
    // read error (its cause in `error`).
    long Read(float* samples, long frames, std::string& error);

private:
    SNDFILE* m_pFile = nullptr;
    SF_INFO m_Info{};
};

class CAudioOutput
{
public:
    CAudioOutput() = default;
    // Removes the unfinished file of a render that did not Commit.
    ~CAudioOutput();
    CAudioOutput(const CAudioOutput&) = delete;
    CAudioOutput& operator=(const CAudioOutput&) = delete;

    // Starts a file beside `target` (PartialOutputPath) in `format` ("wav" or "flac"): 32-bit float
    // samples for WAV when `pcmBits` is 0, else 16- or 24-bit integers (FLAC: 24 when 0). Samples
    // beyond full scale are clipped in the integer forms.
    bool Open(const std::string& target, const std::string& format, int pcmBits, int channels,
              double rate, std::string& error);
    bool Write(const float* samples, long frames, std::string& error);
    // Completes the file and renames it over the target.
    bool Commit(std::string& error);

private:
    void Abandon();

    SNDFILE* m_pFile = nullptr;
    int m_iFd = -1;
    std::string m_strTemp;
    std::string m_strTarget;
};

// The unfinished file that process `pid` writes for `target`, beside it: ".NAME.PID.part". A
// process that is killed leaves it; its parent removes it. A process that dies of a signal
// removes its own (see CAudioOutput::Open).
std::string PartialOutputPath(const std::string& target, pid_t pid);

// The line written on stderr, with the signal's number after it, when a signal ends the process
// while an output is unfinished: a plug-in that crashes is reported for its file.
void SetEndingLine(const std::string& line);

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
