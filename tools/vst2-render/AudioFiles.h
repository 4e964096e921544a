// Audio files through libsndfile: an input read in chunks, and an output written through the
// library's atomic save (a temporary file beside its target, renamed over it only once it is
// complete), so that a failed render leaves no file (or the old one untouched).
#pragma once

#include "FileBytes.h"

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
    // Whether the file ends before the samples its header declares (a copy or a recording cut
    // short); `Truncation` then says by how much. The frames that are there are read as usual.
    bool Truncated() const { return !m_strTruncation.empty(); }
    const std::string& Truncation() const { return m_strTruncation; }
    // Up to `frames` interleaved frames into `samples`; the frames read, 0 at the end, -1 on a
    // read error (its cause in `error`).
    long Read(float* samples, long frames, std::string& error);

private:
    SNDFILE* m_pFile = nullptr;
    SF_INFO m_Info{};
    std::string m_strTruncation;
};

class CAudioOutput
{
public:
    CAudioOutput() = default;
    // Removes the unfinished file of a render that did not Commit.
    ~CAudioOutput();
    CAudioOutput(const CAudioOutput&) = delete;
    CAudioOutput& operator=(const CAudioOutput&) = delete;

    // Starts a temporary file beside `target` in `format` ("wav", "w64" or "flac"): 32-bit float
    // samples for WAV and W64 when `pcmBits` is 0, else 16- or 24-bit integers (FLAC: 24 when
    // 0). Samples beyond full scale are clipped in the integer forms. WAV is written as RF64,
    // which libsndfile writes as a plain RIFF file when it ends below 4 GiB, with the extensible
    // format chunk (WAVE_FORMAT_EXTENSIBLE and a channel mask) in both forms. A signal that ends
    // the process (a plug-in that crashes, an interrupt) removes the unfinished file.
    bool Open(const std::string& target, const std::string& format, int pcmBits, int channels,
              double rate, std::string& error);
    bool Write(const float* samples, long frames, std::string& error);
    // Completes the file and renames it over the target.
    bool Commit(std::string& error);

private:
    void Abandon();

    SNDFILE* m_pFile = nullptr;
    nuv::CAtomicFile m_File;
    int64_t m_lFrames = 0;
};

// Told about each output as it is written: a child of a batch tells its parent, which removes
// the temporary file of a child it had to kill and kills only a child that makes no progress.
class COutputWatcher
{
public:
    virtual ~COutputWatcher() = default;
    // The temporary file an output is written into ("" for a device written into directly).
    virtual void Started(const std::string& temporary) = 0;
    // The frames written into the output so far.
    virtual void Wrote(int64_t frames) = 0;
};
// Sets the watcher of every output (null: none); it must outlive the outputs.
void SetOutputWatcher(COutputWatcher* watcher);

// Whether `path` is a regular file of this user named as the atomic save names its temporary
// files (".NAME.XXXXXXXXXXXX.tmp"): a parent removes only such a file for a child.
bool IsTemporaryFile(const std::string& path);

// The line written on stderr, with the signal's number after it, when a signal ends the process
// while an output is unfinished: a plug-in that crashes is reported for its file.
void SetEndingLine(const std::string& line);

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
