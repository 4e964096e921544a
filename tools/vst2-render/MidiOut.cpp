// --midi-out (MidiOut.h).
#include "MidiOut.h"

#include "FileBytes.h"
#include "RenderState.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

// Copies each event, SysEx bytes included, into r.midiOut, so that WriteMidiOut can build the file
// once the render is over.
void KeepMidiOut(SRender& r)
{
    if (r.job.strMidiOut.empty() || !r.engine) return;
    SMidiOutKept& kept = r.midiOut;
    for (const nuv::SRenderMidiOut& event : r.engine->GetMidiOutput())
    {
        // Null stands for a short message, which counts nothing towards the SysEx bound.
        const unsigned char* sysex = r.engine->GetMidiOutputSysEx(event);
        const size_t size = sysex ? event.sysexSize : 0;
        // sysexBytes never passes the bound, so the subtraction cannot wrap. With 255 MiB kept, a
        // 2 MiB dump is lost (2 > 1), yet later short messages still fit, hence `continue` and not
        // `break`.
        if (kept.vctMessages.size() >= kMaxKeptMidiMessages ||
            size > kMaxKeptSysExBytes - kept.sysexBytes)
        {
            ++kept.lLost;
            continue;
        }
        kept.sysexBytes += size;
        nuv::SMidiOutMessage message{event.frame, {}};
        if (sysex)
            message.vctBytes.assign(sysex, sysex + size);
        else
            message.vctBytes.assign(event.data, event.data + 4);
        kept.vctMessages.push_back(std::move(message));
    }
}

namespace
{
// The render's tempo map: the MIDI file's, else --tempo, else 120 BPM.
std::vector<nuv::SMidiTempo> RenderTempos(const SRender& r)
{
    if (!r.job.strMidi.empty()) return r.midi.vctTempos; // empty for an SMPTE file: 120 BPM
    // Microseconds per quarter note, rounded: 120 BPM gives 500000, 90 BPM gives 666667.
    if (r.options.dTempo > 0)
        return {nuv::SMidiTempo{0, 0.0, std::lround(60.0e6 / r.options.dTempo)}};
    return {};
}
} // namespace

bool WriteMidiOut(SRender& r)
{
    if (r.job.strMidiOut.empty()) return true;
    const nuv::SMidiWriteTiming timing = nuv::FrameExactTiming(RenderTempos(r), r.rate);
    long skipped = 0;
    // The file is built in memory first; `skipped` receives the messages left out at this stage,
    // apart from those KeepMidiOut counted in lLost.
    const std::vector<unsigned char> bytes =
        nuv::MidiFileBytes(r.midiOut.vctMessages, timing, r.rate,
                           r.engine ? r.engine->GetFigures().framesOut : 0, skipped);
    if (!nuv::WriteFileBytes(r.job.strMidiOut.c_str(), bytes.data(),
                             static_cast<long>(bytes.size())))
        return r.Fail(r.job.strMidiOut, strerror(errno));
    // Both losses are added up in one warning, and the write still counts as a success. The shift
    // by 20 turns bytes into MiB, here 256.
    if (skipped > 0 || r.midiOut.lLost > 0)
        r.figures.vctWarnings.push_back(
            r.job.strMidiOut + ": " + std::to_string(skipped + r.midiOut.lLost) +
            " MIDI messages of the plug-ins left out (malformed, or past " +
            std::to_string(kMaxKeptMidiMessages) + " messages or " +
            std::to_string(kMaxKeptSysExBytes >> 20) + " MiB of SysEx)");
    return true;
}
