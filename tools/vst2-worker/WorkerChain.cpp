/*
 * Passes one block through a row of plug-ins, each reading what the one before it produced. Attach
 * lays out the buffers and pointer tables and has to run before Process, which only follows them.
 * Process applies the parameter changes, copies the region's inputs in, then for each member
 * prepares audio and events and calls it, and at the end copies the last outputs and MIDI back.
 * The event list m_pending is shared by the members and refilled before each call.
 */
#include "WorkerChain.h"

#include "IsolationLines.h"

#include <algorithm>
#include <cstring>

CWorkerChain::CWorkerChain(const std::vector<CVst2Plugin*>& members,
                           nuv::iso::SChainProgress* progress)
    : m_progress(progress)
{
    // Members with 10, 5 and 8 parameters get the bases 0, 10 and 15, so the chain's index 12 is
    // parameter 2 of the second. A negative count adds nothing.
    long base = 0;
    for (CVst2Plugin* plugin : members)
    {
        SMember member;
        member.plugin = plugin;
        member.parameterBase = base;
        base += std::max(plugin->m_lNumParams, 0L);
        m_members.push_back(std::move(member));
    }
    // The block's events, or the whole MIDI output of the member before.
    m_pending.assign(
        size_t(std::max<long>(nuv::iso::kMaxBlockEvents, CVst2Plugin::kMidiOutCapacity)),
        SMidiOutEvent{});
}

// Goes front to back, because a member may borrow the output pointers of the one before, which
// must be set by then. The tables point into this region and into the stores, so a new region
// needs a new Attach.
void CWorkerChain::Attach(const nuv::iso::CMappedRegion& region)
{
    const size_t block = size_t(region.BlockSize());
    m_regionInputs.clear();
    m_regionOutputs.clear();
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        SMember& member = m_members[i];
        const long inputs = std::max(member.plugin->m_lNumInputs, 0L);
        const long outputs = std::max(member.plugin->m_lNumOutputs, 0L);
        member.inputs.assign(size_t(inputs), nullptr);
        member.outputs.assign(size_t(outputs), nullptr);
        // The channels lie one after another in one store: with a block of 512, channel 1 starts
        // at sample 512. The pointers hold until the store is assigned again.
        member.outputStore.assign(size_t(outputs) * block, 0.0f);
        for (long c = 0; c < outputs; ++c)
            member.outputs[size_t(c)] = member.outputStore.data() + size_t(c) * block;
        if (i + 1 == m_members.size())
            for (long c = 0; c < outputs; ++c)
                m_regionOutputs.push_back(region.Output(static_cast<int32_t>(c)));
        // The outputs before read directly when they cover the inputs, as the engine does.
        member.buildsInput = i > 0 && long(m_members[i - 1].outputs.size()) < inputs;
        // Two inputs after four outputs borrow the first two arrays, and the other two go unread.
        // Four inputs after two outputs need a store of their own, which BuildInput fills for each
        // block.
        if (i > 0 && !member.buildsInput)
        {
            for (long c = 0; c < inputs; ++c)
                member.inputs[size_t(c)] = m_members[i - 1].outputs[size_t(c)];
            continue;
        }
        // Reached by the first member, whose store CopyInputs fills, and by members that build
        // their input.
        member.inputStore.assign(size_t(inputs) * block, 0.0f);
        for (long c = 0; c < inputs; ++c)
            member.inputs[size_t(c)] = member.inputStore.data() + size_t(c) * block;
        if (i == 0)
            for (long c = 0; c < inputs; ++c)
                m_regionInputs.push_back(region.Input(static_cast<int32_t>(c)));
    }
}

// Needs at least one member and an earlier Attach, which gave the region's list and the first
// member's inputs the same length.
void CWorkerChain::CopyInputs(int32_t frames)
{
    const size_t bytes = sizeof(float) * size_t(frames);
    for (size_t c = 0; c < m_regionInputs.size(); ++c)
        memcpy(m_members.front().inputs[c], m_regionInputs[c], bytes);
}

void CWorkerChain::CopyOutputs(int32_t frames)
{
    // Large channels go back to the host past the cache (IsolationLines.h).
    const size_t bytes = sizeof(float) * size_t(frames);
    const bool streamed = nuv::iso::StreamsChannel(bytes);
    const SMember& last = m_members.back();
    for (size_t c = 0; c < m_regionOutputs.size(); ++c)
    {
        if (streamed)
            nuv::iso::CopyStreamed(m_regionOutputs[c], last.outputs[c], size_t(frames));
        else
            memcpy(m_regionOutputs[c], last.outputs[c], bytes);
    }
    // Comes before Process returns, as the caller announces the block as done soon after.
    if (streamed) nuv::iso::FinishStreamed();
}

long CWorkerChain::Latency() const
{
    // Delays in series add up: 64, -1 and 32 give 96, the negative one counting as 0. The sum is
    // not capped here; the audio thread limits it in its answer.
    long total = 0;
    for (const SMember& member : m_members)
        total += std::max(member.plugin->GetLatency(), 0L);
    return total;
}

// Gives each change to the first member whose range holds its index. An index outside all the
// ranges matches none and is passed over.
void CWorkerChain::ApplyChanges(const nuv::iso::CMappedRegion& region, int32_t numChanges)
{
    const nuv::iso::SBlockChange* changes = region.Changes();
    for (int32_t i = 0; i < numChanges; ++i)
    {
        const long index = changes[i].index;
        const float value = changes[i].value;
        for (SMember& member : m_members)
        {
            // Negative when the index belongs to an earlier member, which the test below rejects
            // as it does one past the end.
            const long local = index - member.parameterBase;
            if (local < 0 || local >= member.plugin->m_lNumParams) continue;
            // Noted before the call, since SetParameter runs the plug-in's code and may not
            // return.
            if (m_progress)
                __atomic_store_n(&m_progress->audioMember,
                                 static_cast<int32_t>(&member - m_members.data()),
                                 __ATOMIC_RELEASE);
            member.plugin->SetParameter(local, value);
            break;
        }
    }
}

void CWorkerChain::BuildInput(SMember& member, const SMember& before, int32_t frames)
{
    const size_t bytes = sizeof(float) * size_t(frames);
    // From two outputs, inputs 0 and 1 are copied and 2 and 3 cleared; from one output, each input
    // gets a copy of it; from none, all are cleared. The clearing is needed in each block, as a
    // plug-in may have written into its inputs.
    const long from = long(before.outputs.size());
    for (size_t c = 0; c < member.inputs.size(); ++c)
    {
        // A mono output feeds every input; inputs beyond the outputs are silent.
        const long source = from == 1 ? 0 : long(c);
        if (source < from)
            memcpy(member.inputs[c], before.outputs[size_t(source)], bytes);
        else
            memset(member.inputs[c], 0, bytes);
    }
}

int32_t CWorkerChain::TakeMidiOutput(const CVst2Plugin& before)
{
    const SMidiOutEvent* sent = nullptr;
    // Capped at the list's size, so that the writes below stay inside it.
    const long count =
        std::min<long>(before.GetMidiOutput(sent), static_cast<long>(m_pending.size()));
    for (long i = 0; i < count; ++i)
    {
        // In frame order, equal frames as they came (as the engine hands them on).
        // A SysEx message's bytes stay the member's until its next processing call.
        const SMidiOutEvent moving = sent[i];
        // An insertion sort within the list: frames 10, 3, 10 become 3, 10, 10. The strict
        // comparison keeps equal frames in their order, which matters for a note-off and a note-on
        // at the same frame. Events that come sorted move nothing.
        long j = i;
        for (; j > 0 && m_pending[size_t(j - 1)].deltaFrames > moving.deltaFrames; --j)
            m_pending[size_t(j)] = m_pending[size_t(j - 1)];
        m_pending[size_t(j)] = moving;
    }
    return static_cast<int32_t>(count);
}

void CWorkerChain::Process(const nuv::iso::CMappedRegion& region, int32_t frames, int32_t numEvents,
                           int32_t numChanges, int32_t& midiOut, int32_t& dropped)
{
    // Before the first member runs, so that each member starts the block with its new values.
    ApplyChanges(region, numChanges);
    CopyInputs(frames);
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        SMember& member = m_members[i];
        if (m_progress)
            __atomic_store_n(&m_progress->audioMember, static_cast<int32_t>(i), __ATOMIC_RELEASE);
        if (member.buildsInput) BuildInput(member, m_members[i - 1], frames);
        // The list can be overwritten here because the member before has already been called with
        // its contents. Its output is complete only after its Process, so this cannot be gathered
        // ahead of the loop.
        const int32_t events =
            i == 0 ? CWorkerEvents::TakeRegionEvents(region, numEvents, m_pending.data())
                   : TakeMidiOutput(*m_members[i - 1].plugin);
        m_events.Deliver(*member.plugin, m_pending.data(), events, frames);
        member.plugin->Process(member.inputs.data(), member.outputs.data(), frames);
    }
    // Tells a reader of the page that the audio thread is in no member's processing any more.
    if (m_progress) __atomic_store_n(&m_progress->audioMember, -1, __ATOMIC_RELEASE);
    CopyOutputs(frames);
    CWorkerEvents::WriteOutput(region, *m_members.back().plugin, midiOut, dropped);
}
