/*
 * Drives a new instance of a plug-in for about two seconds and counts the MIDI events it sends.
 * CListenerScope makes a CMidiTaker the host's listener before the instance is loaded, and its
 * destructor puts the previous one back on every return. After each block the events are fetched
 * and their offsets checked against the block's length. What the plug-in says of sending is only
 * recorded; the result rests on the events that arrive.
 */
#include "MidiOutputCheck.h"

#include "DirectDriver.h"
#include "HostExtensions.h"
#include "JsonWriter.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr long kBlocks = 172; // about two seconds
constexpr unsigned long kNoteOn = 0x90 | (60 << 8) | (100 << 16);
constexpr unsigned long kNoteOff = 0x80 | (60 << 8) | (0 << 16);

// Takes every plug-in's MIDI output; answers the rest as a host without a listener does.
class CMidiTaker : public IHostExtensions
{
public:
    bool TakeMidiOutput(CVst2Plugin*) override { return true; }
    bool IOChanged(CVst2Plugin*, long, long, long) override { return false; }
    bool SizeWindow(CVst2Plugin*, long, long) override { return false; }
    bool ProcessLevel(CVst2Plugin*, VstIntPtr&) override { return false; }
};

// The host's listener for the length of the step.
class CListenerScope
{
public:
    CListenerScope(CVst2Host& host, IHostExtensions* listener)
        : m_host(host), m_pPrevious(host.GetExtensions())
    {
        m_host.SetExtensions(listener);
    }
    ~CListenerScope() { m_host.SetExtensions(m_pPrevious); }
    // A copy's destructor would put the previous listener back while the original scope still
    // needs its own.
    CListenerScope(const CListenerScope&) = delete;
    CListenerScope& operator=(const CListenerScope&) = delete;

private:
    CVst2Host& m_host;
    IHostExtensions* m_pPrevious;
};

// What the plug-in says of sending MIDI: 1 yes, -1 no, 0 unknown.
VstIntPtr SaysItSends(CVst2Plugin& plugin)
{
    AEffect* effect = plugin.m_pEffect;
    if (!effect || !effect->dispatcher) return 0;
    // A writable array, because the dispatcher takes a non-const pointer, to which a string
    // literal does not convert.
    char capability[] = "sendVstMidiEvent";
    const VstIntPtr midi = effect->dispatcher(effect, effCanDo, 0, 0, capability, 0.0f);
    // A definite answer, yes or no, ends it; the second capability is asked only when the first is
    // unknown.
    if (midi != 0) return midi;
    char events[] = "sendVstEvents";
    return effect->dispatcher(effect, effCanDo, 0, 0, events, 0.0f);
}

const char* Answer(VstIntPtr answer)
{
    return answer > 0 ? "yes" : (answer < 0 ? "no" : "unknown");
}
} // namespace

SStepResult CheckMidiOutput(CVst2Host& host, const std::string& path)
{
    SStepResult result;
    CMidiTaker taker;
    // Declared after `taker` and so destroyed before it: the host lets go of the listener while it
    // still exists.
    CListenerScope scope(host, &taker);
    CVst2Plugin* plugin = LoadFreshInstance(host, path);
    if (!plugin)
    {
        result.strNote = "no instance of its own to drive";
        return result;
    }
    const VstIntPtr says = SaysItSends(*plugin);
    plugin->Initialize(kBlockSize, kSampleRate);
    CDirectDriver driver(*plugin, kBlockSize);
    long events = 0, outside = 0, dropped = 0, blocksWithEvents = 0;
    long firstFrame = -1;
    unsigned firstStatus = 0;
    for (long b = 0; b < kBlocks; ++b)
    {
        // A note every eight blocks, held for four; a burst of sound every four blocks, for
        // plug-ins that answer sound with events.
        if (plugin->m_bWantsMidi && b % 8 == 0)
            plugin->ProcessEvents(std::vector<SMidiMsg>{{kNoteOn, 0, -1}});
        // Releases the note four blocks after it began. The last note starts at block 168 and is
        // still held when the loop ends after block 171.
        if (plugin->m_bWantsMidi && b % 8 == 4)
            plugin->ProcessEvents(std::vector<SMidiMsg>{{kNoteOff, 0, -1}});
        // Values from -0.8 to 0.792 in a fixed scrambled order, the same in every burst and
        // channel: i = 0 gives -100 / 125 = -0.8, i = 1 gives (119 - 100) / 125 = 0.152.
        if (b % 4 == 0)
            for (long c = 0; c < driver.Inputs(); ++c)
                for (long i = 0; i < kBlockSize; ++i)
                    driver.Input(c)[i] = static_cast<float>((i * 7919 % 200) - 100) / 125.0f;
        driver.Process();
        const SMidiOutEvent* list = nullptr;
        const long count = plugin->GetMidiOutput(list);
        dropped += plugin->GetMidiOutputDropped();
        if (count > 0) ++blocksWithEvents;
        for (long e = 0; e < count && list; ++e)
        {
            // Valid offsets are 0 to 511; 512 would already belong to the next block.
            if (list[e].deltaFrames < 0 || list[e].deltaFrames >= kBlockSize) ++outside;
            // Counted from the start of the run: offset 10 in block 3 gives 3 * 512 + 10 = 1546.
            if (firstFrame < 0)
            {
                firstFrame = b * kBlockSize + list[e].deltaFrames;
                firstStatus = list[e].data[0];
            }
        }
        events += count;
    }
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("says_it_sends", Answer(says));
    facts.Field("received", events > 0);
    facts.Field("events", events);
    facts.Field("blocks_with_events", blocksWithEvents);
    facts.Field("outside_block", outside);
    facts.Field("dropped", dropped);
    facts.Key("first_frame");
    if (firstFrame >= 0)
        facts.Integer(firstFrame);
    else
        facts.Null();
    facts.Key("first_status");
    if (firstFrame >= 0)
        facts.Integer(static_cast<long>(firstStatus));
    else
        facts.Null();
    facts.EndObject();
    result.strFacts = facts.Text();
    if (events == 0)
    {
        result.strNote = std::string("no MIDI output (says it sends: ") + Answer(says) + ")";
        return result;
    }
    const std::string received = "received " + std::to_string(events) + " event" +
                                 (events == 1 ? "" : "s") + " in " +
                                 std::to_string(blocksWithEvents) + " blocks";
    // One event outside its block is enough to fail, however many were right.
    if (outside > 0)
    {
        result.eResult = EResult::Fail;
        result.strNote = received + "; " + std::to_string(outside) + " outside their block";
        return result;
    }
    result.eResult = EResult::Pass;
    result.strNote = received;
    // Dropped events are mentioned but leave the result at pass.
    if (dropped > 0) result.strNote += "; " + std::to_string(dropped) + " beyond the host's list";
    return result;
}
