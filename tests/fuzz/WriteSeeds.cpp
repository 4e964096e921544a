// Writes the seed corpus of the fuzz targets with the library itself: presets and banks of both
// probe forms, with their programs and values set, into DIR/preset and DIR/bank; state files of
// both into DIR/state; MIDI files written by hand (the reader does not write them) into
// DIR/midi; and what an isolated plug-in's worker answers, a block's answer and replies of each
// kind, into DIR/isolation.
#include "FuzzPlugins.h"
#include "IsolationMessages.h"
#include "IsolationPropertyMessages.h"
#include "MidiBytes.h"

#include <cstdio>
#include <string>
#include <utility>
#include <sys/stat.h>

namespace
{
// The plug-in's call takes a pointer to writable characters, so a copy of the path is passed and
// the caller's string stays const. Only a result above zero counts as success.
bool SavePreset(CVst2Plugin* plugin, const std::string& path)
{
    std::string target = path;
    return plugin->SavePreset(&target[0], nullptr) > 0;
}

// Works on a copy of the path for the same reason as SavePreset, but here the plug-in's result is
// returned as it is.
bool WriteBank(CVst2Plugin* plugin, const std::string& path)
{
    std::string target = path;
    return plugin->WriteBank(&target[0]);
}

bool StateToFile(CVst2Plugin* plugin, const std::string& path)
{
    std::string target = path;
    return plugin->StateToFile(&target[0]);
}

// Replaces a file that is already there. The file is closed even after a short write, and a
// failing fclose counts as a failure too, since buffered bytes may reach the disk only then.
bool WriteFile(const std::string& path, const nuvtest::MidiBytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// A file of each format: tempo and time-signature changes, running status, a system-exclusive
// message, a text event, and SMPTE time.
bool WriteMidiSeeds(const std::string& folder)
{
    using nuvtest::MidiTrack;
    // The first number of each event is the time since the one before, at 480 ticks per quarter
    // note. The tempos are microseconds per quarter: 600000 is 100 BPM, and 960 ticks later 400000
    // is 150 BPM. The time signature 3, 2 means 3/4, its denominator being a power of two. In the
    // second track {64, 90} and {60, 0} have no status byte and reuse 0x90; the second, with
    // velocity 0, ends note 60. The system-exclusive message cancels running status, so the event
    // after it brings its own status byte.
    const nuvtest::MidiBytes tempoTrack =
        nuvtest::MidiFileBytes(1, 480,
                               {MidiTrack()
                                    .Tempo(0, 600000)
                                    .Event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8})
                                    .Tempo(960, 400000)
                                    .End(),
                                MidiTrack()
                                    .Event(0, {0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'})
                                    .Event(0, {0x90, 60, 100})
                                    .Event(240, {64, 90})
                                    .Event(240, {60, 0})
                                    .Event(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7})
                                    .Event(120, {0xB0, 1, 64})
                                    .Event(0, {0xC0, 3})
                                    .Event(480, {0xE0, 0, 64})
                                    .End(480)});
    // The division is SMPTE time: the high byte 0xE7 is -25 as a signed byte, 25 frames per
    // second, and 0x28 is 40 ticks per frame. That makes 1000 ticks a second, so the note lasts
    // one second.
    const nuvtest::MidiBytes single = nuvtest::MidiFileBytes(
        0, 0xE728, {MidiTrack().Event(0, {0x91, 48, 80}).Event(1000, {0x81, 48, 0}).End()});
    return WriteFile(folder + "/format1.mid", tempoTrack) &&
           WriteFile(folder + "/format0-smpte.mid", single);
}
// A block's answer for the sequence it is for, one event of its MIDI output (a SysEx message in
// its area), then the replies of the control calls as the worker writes them; `failed` adds a
// refused call with its reason.
bool WriteIsolationSeed(const std::string& path, bool failed)
{
    using namespace nuv::iso;
    std::vector<uint8_t> bytes;
    // Copies an object's memory as it lies, so the structs go into the seed with this build's
    // layout and byte order.
    auto append = [&bytes](const void* data, size_t size)
    {
        const uint8_t* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
    };
    const uint32_t sequence = 3;
    // Value-initialised, so that the fields not set below are written as zero.
    SBlockReply reply{};
    reply.sequence = sequence;
    reply.midiOutCount = 2;
    reply.latency = 17;
    append(&sequence, sizeof(sequence));
    append(&reply, sizeof(reply));
    SBlockEvent sysex{};
    sysex.deltaFrames = 5;
    sysex.data[0] = 0xF0;
    sysex.sysexOffset = 64;
    sysex.sysexSize = 6;
    append(&sysex, sizeof(sysex));
    // Each reply starts with a status: 0 here and in the other answered calls, 1 in the refused
    // one, where the reason follows instead of results.
    CMessageWriter load(ECall::kLoad);
    load.PutI32(0);
    load.PutText("Dying");
    load.PutText("Nuv tests");
    load.PutText("Dying test plug-in");
    for (int32_t value : {0x44796E67, 1, 4, 3, 2, 2, 32, 1, 17})
        load.PutI32(value);
    // A chain's load of two members.
    CMessageWriter chain(ECall::kLoadChain);
    // One status stands for the whole chain; then each member repeats the fields of a single load,
    // in the same order.
    chain.PutI32(0);
    for (const char* name : {"Dying", "Second"})
    {
        chain.PutText(name);
        chain.PutText("Nuv tests");
        chain.PutText("Dying test plug-in");
        for (int32_t value : {0x44796E67, 1, 4, 3, 2, 2, 32, 1, 17})
            chain.PutI32(value);
    }
    CMessageWriter texts(ECall::kParameterTexts);
    texts.PutI32(0);
    texts.PutText("Gain");
    texts.PutText("x");
    texts.PutText("0.500");
    CMessageWriter chunk(ECall::kGetChunk);
    chunk.PutI32(0);
    const float values[4] = {0.5f, 0.25f, 0.0f, 1.0f};
    chunk.PutBytes(values, sizeof(values));
    CMessageWriter latency(ECall::kLatency);
    latency.PutI32(0);
    latency.PutI32(17);
    CMessageWriter keys(ECall::kMidiKeyNames);
    keys.PutI32(0);
    // The number of key and name pairs that follow; it must match the list below.
    keys.PutI32(3);
    for (const auto& named : {std::make_pair(36, "Kick"), std::make_pair(38, "Snare"),
                              std::make_pair(42, "Closed Hat")})
    {
        keys.PutI32(named.first);
        keys.PutText(named.second);
    }
    // Built on every call, but appended only when `failed` is set.
    CMessageWriter refused(ECall::kLoadPreset);
    refused.PutI32(1);
    refused.PutText("the library could not load preset /tmp/a.fxp");
    SParameterProperties properties;
    properties.bAnswered = true;
    properties.iCanBeAutomated = 1;
    // The flags tell which of the optional fields hold a value: the integer range and the display
    // category set below.
    properties.flags = kVstParameterUsesIntegerMinMax | kVstParameterSupportsDisplayCategory;
    properties.maxInteger = 3;
    properties.category = 1;
    properties.numParametersInCategory = 2;
    CMessageWriter parameter(ECall::kParameterProperties);
    parameter.PutI32(0);
    PutParameterProperties(parameter, properties);
    SPinProperties pinProperties;
    pinProperties.bAnswered = true;
    pinProperties.flags = kVstPinIsActive;
    CMessageWriter pin(ECall::kPinProperties);
    pin.PutI32(0);
    PutPinProperties(pin, pinProperties);
    SSpeakerLayout inputs, outputs;
    inputs.bAnswered = outputs.bAnswered = true;
    inputs.lChannels = 2;
    outputs.lChannels = 64;
    CMessageWriter arrangement(ECall::kSpeakerArrangement);
    arrangement.PutI32(0);
    PutSpeakerArrangement(arrangement, true, inputs, outputs);
    // The order of this list is the order of the replies in the stream. The refused call comes
    // after them, so the two seeds are the same up to that point.
    for (CMessageWriter* message :
         {&load, &chain, &texts, &chunk, &latency, &keys, &parameter, &pin, &arrangement})
        append(message->Bytes().data(), message->Bytes().size());
    if (failed) append(refused.Bytes().data(), refused.Bytes().size());
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    // mkdir makes one level only, so the root comes first and its own parent must exist. The
    // results are not checked: a folder left by an earlier run is fine, and one that cannot be
    // made shows when a file in it fails to open.
    mkdir(root.c_str(), 0755);
    mkdir((root + "/preset").c_str(), 0755);
    mkdir((root + "/bank").c_str(), 0755);
    mkdir((root + "/midi").c_str(), 0755);
    mkdir((root + "/isolation").c_str(), 0755);
    mkdir((root + "/state").c_str(), 0755);

    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    CVst2Plugin* values = plugins.m_pValues;
    // SetParameter acts on the current program, so each program is selected before its values are
    // set. Parameter 3 of program 2 gets 0.2 + 0.03 = 0.23, which makes programs and parameters
    // easy to tell apart.
    for (long p = 0; p < values->GetNumPrograms(); ++p)
    {
        values->SetProgram(p);
        for (long i = 0; i < values->GetNumParameters(); ++i)
            values->SetParameter(i, 0.1f * static_cast<float>(p) + 0.01f * static_cast<float>(i));
    }
    // The loop ends on the last program. The preset holds the current program alone, so it is
    // saved from program 1, with values 0.1, 0.11 and so on.
    values->SetProgram(1);

    bool written = true;
    // With &= the right side runs even after a failure, so one seed that cannot be written does
    // not keep the others from being tried.
    written &= SavePreset(values, root + "/preset/values.fxp");
    written &= SavePreset(plugins.m_pChunks, root + "/preset/chunks.fxp");
    written &= WriteBank(values, root + "/bank/values.fxb");
    written &= WriteBank(plugins.m_pChunks, root + "/bank/chunks.fxb");
    written &= StateToFile(values, root + "/state/values.state");
    written &= StateToFile(plugins.m_pChunks, root + "/state/chunks.state");
    written &= WriteMidiSeeds(root + "/midi");
    written &= WriteIsolationSeed(root + "/isolation/replies", false);
    written &= WriteIsolationSeed(root + "/isolation/refused", true);
    if (!written)
    {
        fprintf(stderr, "fuzz_seeds: cannot write the seeds into %s\n", root.c_str());
        return 1;
    }
    printf(
        "fuzz_seeds: 2 presets, 2 banks, 2 state files, 2 MIDI files and 2 worker streams in %s\n",
        root.c_str());
    return 0;
}
