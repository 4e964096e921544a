// The arguments of render() checked and taken into a request, and the length it will have,
// held to max_length before anything renders.
#include "RenderRequest.h"

#include "Errors.h"
#include "RenderFeed.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// `seconds` is kept for the fixed mode alone, while `maxSeconds` is stored whatever the mode. An
// unknown mode is refused rather than replaced by a default.
nuv::STailSettings TailSettings(const std::string& mode, double seconds, double maxSeconds)
{
    nuv::STailSettings tail;
    tail.maxSeconds = maxSeconds;
    if (mode == "none")
        tail.mode = nuv::ETailMode::kNone;
    else if (mode == "fixed")
    {
        tail.mode = nuv::ETailMode::kFixed;
        tail.seconds = seconds;
    }
    else if (mode == "auto")
        tail.mode = nuv::ETailMode::kAuto;
    else
        throw py::value_error("tail mode is none, fixed or auto, not " + mode);
    return tail;
}

// Runs first in MakeRequest, since later code takes the front node and calls through the handles.
// Each node is compared with those before it, which meets every pair once: in a chain A, B, A the
// third is caught against the first.
void CheckNodes(const std::vector<Handle>& nodes)
{
    if (nodes.empty()) throw py::value_error("nothing to render: no plug-ins");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (!nodes[i]) throw py::value_error("a plug-in of the chain is None");
        for (size_t j = 0; j < i; ++j)
            if (nodes[j] == nodes[i])
                throw py::value_error("the plug-in '" + nodes[i]->Name() +
                                      "' appears twice in the chain: load a second instance");
    }
}

void CheckSettings(double sampleRate, long blockSize, double maxLength)
{
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(sampleRate >= 1.0 && sampleRate <= 1.0e7))
        throw py::value_error("sample_rate must be a positive number of frames per second, not " +
                              std::to_string(sampleRate));
    if (blockSize < 1 || blockSize > (1L << 20))
        throw py::value_error("buffer_size must lie between 1 and 1048576 frames, not " +
                              std::to_string(blockSize));
    // The negated test catches NaN along with zero and negative numbers; isfinite then catches
    // infinity.
    if (!(maxLength > 0) || !std::isfinite(maxLength))
        throw py::value_error("max_length must be a positive number of seconds, not " +
                              std::to_string(maxLength));
}

void TakeChanges(const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                 SRenderRequest& request)
{
    // request.vctNodes must already be filled, because the node numbers are checked against its
    // size: a chain of 2 accepts nodes 0 and 1.
    const size_t count = request.vctNodes.size();
    for (const auto& [frame, node, index, value] : changes)
    {
        if (node < 0 || node >= static_cast<int>(count))
            throw py::value_error("automation names node " + std::to_string(node) +
                                  " of a chain of " + std::to_string(count));
        if (frame < 0) throw py::value_error("an automation time must not be negative");
        request.vctChanges.push_back({frame, node, index, value});
    }
}

void TakeMidiFile(const std::string& path, SRenderRequest& request)
{
    std::string error;
    if (!nuv::ReadMidiFile(path, request.MidiFile, error))
    {
        // The reader reports only a text, so the file is opened once more to tell one that cannot
        // be opened (CFileError with errno, or ENOENT when errno is 0) from one whose content is
        // bad (ValueError).
        if (!std::ifstream(path)) throw CFileError(errno ? errno : ENOENT, path);
        throw py::value_error(path + ": " + error);
    }
    request.bHasMidiFile = true;
    // A file can lengthen the content but not shorten it: a duration of 48000 frames with a file
    // of 96000 gives 96000. The sample rate and the requested duration must be in the request
    // before this.
    request.lContentFrames = std::max(request.lContentFrames,
                                      nuv::MidiFileFrames(request.MidiFile, request.dSampleRate));
}

// Seconds for a message, of frames that may lie anywhere in int64.
std::string Seconds(double frames, double rate)
{
    std::ostringstream text;
    // The classic locale keeps the decimal point a dot whatever the global locale is.
    text.imbue(std::locale::classic());
    // Rounded to milliseconds: 66150 frames at 44100 give "1.5 s".
    text << std::setprecision(9) << std::round(frames / rate * 1000.0) / 1000.0 << " s";
    return text.str();
}

// ValueError when something that lasts `frames` from `base` on, or that starts `frames` after
// `base` (`at`), reaches past max_length; compared without a sum that could overflow.
void HoldToMaxLength(const SRenderRequest& request, int64_t base, int64_t frames,
                     const std::string& what, bool at = false)
{
    // Something that starts at frame n needs n + 1 frames, hence the extra 1 for `at`. With a
    // limit of 1000 and a base of 400, a length of 600 passes, an event at 599 passes and an event
    // at 600 is refused.
    if (frames <= request.lMaxFrames - base - (at ? 1 : 0)) return;
    const double rate = request.dSampleRate;
    // Added as doubles, because the int64 sum could overflow for the very values refused here.
    const std::string when = Seconds(static_cast<double>(base) + static_cast<double>(frames), rate);
    throw py::value_error("process: " + what +
                          (at ? " at " + when + " lies past" : " lasts " + when + ", longer than") +
                          " max_length=" + Seconds(static_cast<double>(request.lMaxFrames), rate) +
                          " (" + std::to_string(request.lMaxFrames) +
                          " frames); give a larger max_length to render it");
}
} // namespace

// Short messages travel inside the event; SysEx bytes are appended to one buffer in the request,
// and the event holds their offset and size. The order of `midi` is kept.
void TakeMidi(const std::vector<std::tuple<int64_t, py::bytes>>& midi, SRenderRequest& request)
{
    for (const auto& [frame, bytes] : midi)
    {
        const std::string data = bytes;
        if (frame < 0) throw py::value_error("a MIDI message's time must not be negative");
        // The data bytes start as zero, so a message shorter than 4 bytes is padded with zeros.
        nuv::SRenderMidiEvent event{frame, nuv::kSourceNodes, {0, 0, 0, 0}};
        if (!data.empty() && static_cast<unsigned char>(data[0]) == 0xF0)
        {
            // A SysEx message: checked whole by the engine's rules before anything renders.
            const auto* first = reinterpret_cast<const unsigned char*>(data.data());
            // The size is tested first, so that the range between the first and last byte is
            // valid. F0 F7 alone passes with no data bytes, and the limit counts both end bytes.
            if (data.size() < 2 || data.size() > static_cast<size_t>(kMaxSysExBytes) ||
                first[data.size() - 1] != 0xF7 ||
                std::any_of(first + 1, first + data.size() - 1,
                            [](unsigned char b) { return b >= 0x80; }))
                throw py::value_error("a system exclusive message runs from F0 to F7 with data "
                                      "bytes 0 to 127 between, at most " +
                                      std::to_string(kMaxSysExBytes) + " bytes; got " +
                                      std::to_string(data.size()) + " bytes");
            if (request.vctSysEx.size() + data.size() > nuv::kMaxQueuedSysExBytes)
                throw py::value_error("the system exclusive messages of one call pass " +
                                      std::to_string(nuv::kMaxQueuedSysExBytes) + " bytes");
            event.data[0] = 0xF0;
            // The offset must be read before the insert below: after a first message of 6 bytes at
            // offset 0, the second starts at 6.
            event.sysexOffset = static_cast<uint32_t>(request.vctSysEx.size());
            event.sysexSize = static_cast<uint32_t>(data.size());
            request.vctSysEx.insert(request.vctSysEx.end(), first, first + data.size());
            request.vctEvents.push_back(event);
            continue;
        }
        // An empty message lands here as well, since the SysEx branch needs a first byte. The
        // upper bound of 4 is the size of the array copied into.
        if (data.empty() || data.size() > 4)
            throw py::value_error("a MIDI message has 1 to 4 bytes, or is a system exclusive "
                                  "message from F0 to F7; not " +
                                  std::to_string(data.size()) + " bytes");
        std::memcpy(event.data, data.data(), data.size());
        request.vctEvents.push_back(event);
    }
}

// The checks come before anything is stored, and the steps that read the request come last:
// TakeChanges needs the nodes, TakeMidiFile the sample rate and content length.
SRenderRequest MakeRequest(const std::vector<Handle>& nodes, std::optional<InputArray>& input,
                           double sampleRate, long blockSize, bool reset,
                           const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                           const std::optional<std::string>& midiFile,
                           const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                           int64_t contentFrames, const std::string& tailMode, double tailSeconds,
                           double maxTail, bool mixDown, double maxLength)
{
    CheckNodes(nodes);
    CheckSettings(sampleRate, blockSize, maxLength);
    SRenderRequest request;
    request.vctNodes = nodes;
    request.dSampleRate = sampleRate;
    request.lBlockSize = blockSize;
    request.bReset = reset;
    request.bMixDown = mixDown;
    request.lContentFrames = std::max<int64_t>(contentFrames, 0);
    request.Tail = TailSettings(tailMode, tailSeconds, maxTail);
    request.dMaxLength = maxLength;
    // At least one frame is allowed however small max_length is, and at most kMaxRenderFrames
    // however large. 2 seconds at 48000 give 96000.
    request.lMaxFrames =
        std::clamp<int64_t>(nuv::FrameAt(maxLength, sampleRate), 1, nuv::kMaxRenderFrames);
    if (input)
    {
        // The dimensions are checked before shape(1) is read.
        if (input->ndim() != 2)
            throw py::value_error("the input must have the shape (channels, frames)");
        request.lChannels = static_cast<long>(input->shape(0));
        request.lFrames = static_cast<long>(input->shape(1));
        // The samples are not copied: the request points into the array, which the caller's
        // optional must keep alive for as long as the request is used.
        request.pInput = input->data();
    }
    TakeMidi(midi, request);
    TakeChanges(changes, request);
    if (midiFile) TakeMidiFile(*midiFile, request);
    return request;
}

// `base` is the number of frames the stream has already taken in, 0 for a new start. It counts
// against max_length, but the result is the length of this call alone.
int64_t ExpectedFrames(const SRenderRequest& request, int64_t base)
{
    // Every frame is held to max_length first, so that the sums below cannot overflow.
    HoldToMaxLength(request, base, request.lFrames, "the input");
    HoldToMaxLength(request, base, request.lContentFrames,
                    request.bHasMidiFile ? "the MIDI file" : "the duration");
    int64_t expected = std::max<int64_t>(request.lFrames, request.lContentFrames);
    for (const nuv::SRenderMidiEvent& event : request.vctEvents)
    {
        HoldToMaxLength(request, base, event.frame, "a MIDI message", true);
        // After a reset, an event beyond the content lengthens the output to include its frame:
        // one at frame 100 needs 101. When a stream goes on, events are only held to the limit.
        if (request.bReset) expected = std::max<int64_t>(expected, event.frame + 1);
    }
    for (const nuv::SRenderParameterChange& change : request.vctChanges)
    {
        HoldToMaxLength(request, base, change.frame, "an automation point", true);
        if (request.bReset) expected = std::max<int64_t>(expected, change.frame + 1);
    }
    // A continued stream gives as many frames as its input has, or the content length without one,
    // and no tail is added.
    if (!request.bReset) return request.pInput ? request.lFrames : expected;
    // For an auto tail the result is the content length only. A fixed tail is cut to lMaxFrames
    // before it is added, so that the sum cannot overflow.
    if (request.Tail.mode == nuv::ETailMode::kFixed)
    {
        // A fixed tail is part of the length; an auto tail ends at max_length.
        expected +=
            std::min(nuv::FrameAt(request.Tail.seconds, request.dSampleRate), request.lMaxFrames);
        // Content and tail may each fit while their sum does not, so the total is checked again.
        // The base is 0 because only a reset call gets here. With 48000 frames of content and half
        // a second of tail at 48000, the total is 72000.
        HoldToMaxLength(request, 0, expected, "the content with its tail");
    }
    return expected;
}
} // namespace nuvpy
