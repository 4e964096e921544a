#include "WorkerChain.h"

#include <algorithm>
#include <cstring>

CWorkerChain::CWorkerChain(const std::vector<CVst2Plugin*>& members,
                           nuv::iso::SChainProgress* progress)
    : m_progress(progress), m_eventPool(VstEventsTR::kCapacity)
{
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
        nuv::iso::SBlockEvent{});
}

void CWorkerChain::Attach(const nuv::iso::CMappedRegion& region)
{
    const size_t block = size_t(region.BlockSize());
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        SMember& member = m_members[i];
        const long inputs = std::max(member.plugin->m_lNumInputs, 0L);
        const long outputs = std::max(member.plugin->m_lNumOutputs, 0L);
        member.inputs.assign(size_t(inputs), nullptr);
        member.outputs.assign(size_t(outputs), nullptr);
        if (i + 1 == m_members.size())
            for (long c = 0; c < outputs; ++c)
                member.outputs[size_t(c)] = region.Output(static_cast<int32_t>(c));
        else
        {
            member.outputStore.assign(size_t(outputs) * block, 0.0f);
            for (long c = 0; c < outputs; ++c)
                member.outputs[size_t(c)] = member.outputStore.data() + size_t(c) * block;
        }
        if (i == 0)
        {
            for (long c = 0; c < inputs; ++c)
                member.inputs[size_t(c)] = region.Input(static_cast<int32_t>(c));
            continue;
        }
        // The outputs before read directly when they cover the inputs, as the engine does.
        const SMember& before = m_members[i - 1];
        member.buildsInput = long(before.outputs.size()) < inputs;
        if (!member.buildsInput)
        {
            for (long c = 0; c < inputs; ++c)
                member.inputs[size_t(c)] = before.outputs[size_t(c)];
            continue;
        }
        member.inputStore.assign(size_t(inputs) * block, 0.0f);
        for (long c = 0; c < inputs; ++c)
            member.inputs[size_t(c)] = member.inputStore.data() + size_t(c) * block;
    }
}

long CWorkerChain::Latency() const
{
    long total = 0;
    for (const SMember& member : m_members)
        total += std::max(member.plugin->GetLatency(), 0L);
    return total;
}

void CWorkerChain::ApplyChanges(const nuv::iso::CMappedRegion& region, int32_t numChanges)
{
    const nuv::iso::SBlockChange* changes = region.Changes();
    for (int32_t i = 0; i < numChanges; ++i)
    {
        const long index = changes[i].index;
        const float value = changes[i].value;
        for (SMember& member : m_members)
        {
            const long local = index - member.parameterBase;
            if (local < 0 || local >= member.plugin->m_lNumParams) continue;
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

int32_t CWorkerChain::TakeRegionEvents(const nuv::iso::CMappedRegion& region, int32_t count)
{
    const nuv::iso::SBlockEvent* events = region.Events();
    for (int32_t i = 0; i < count; ++i)
        m_pending[size_t(i)] = events[i];
    return count;
}

int32_t CWorkerChain::TakeMidiOutput(const CVst2Plugin& before)
{
    const SMidiOutEvent* sent = nullptr;
    const long count =
        std::min<long>(before.GetMidiOutput(sent), static_cast<long>(m_pending.size()));
    for (long i = 0; i < count; ++i)
    {
        // In frame order, equal frames as they came (as the engine hands them on).
        nuv::iso::SBlockEvent moving{};
        moving.deltaFrames = sent[i].deltaFrames;
        memcpy(moving.data, sent[i].data, 4);
        long j = i;
        for (; j > 0 && m_pending[size_t(j - 1)].deltaFrames > moving.deltaFrames; --j)
            m_pending[size_t(j)] = m_pending[size_t(j - 1)];
        m_pending[size_t(j)] = moving;
    }
    return static_cast<int32_t>(count);
}

void CWorkerChain::Deliver(CVst2Plugin& plugin, int32_t count, int32_t frames)
{
    for (int32_t first = 0; first < count; first += VstEventsTR::kCapacity)
    {
        const int32_t part = std::min<int32_t>(VstEventsTR::kCapacity, count - first);
        for (int32_t i = 0; i < part; ++i)
        {
            VstMidiEvent& record = m_eventPool[size_t(i)];
            record = VstMidiEvent{};
            record.type = kVstMidiType;
            record.byteSize = sizeof(VstMidiEvent);
            const int32_t frame = m_pending[size_t(first + i)].deltaFrames;
            record.deltaFrames = std::max(0, std::min(frame, std::max(frames - 1, 0)));
            memcpy(record.midiData, m_pending[size_t(first + i)].data, 4);
            m_events.events[i] = reinterpret_cast<VstEvent*>(&record);
        }
        m_events.numEvents = part;
        plugin.ProcessEvents(reinterpret_cast<VstEvents*>(&m_events));
    }
}

void CWorkerChain::Process(const nuv::iso::CMappedRegion& region, int32_t frames, int32_t numEvents,
                           int32_t numChanges, int32_t& midiOut, int32_t& dropped)
{
    ApplyChanges(region, numChanges);
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        SMember& member = m_members[i];
        if (m_progress)
            __atomic_store_n(&m_progress->audioMember, static_cast<int32_t>(i), __ATOMIC_RELEASE);
        if (member.buildsInput) BuildInput(member, m_members[i - 1], frames);
        const int32_t events =
            i == 0 ? TakeRegionEvents(region, numEvents) : TakeMidiOutput(*m_members[i - 1].plugin);
        Deliver(*member.plugin, events, frames);
        member.plugin->Process(member.inputs.data(), member.outputs.data(), frames);
    }
    if (m_progress) __atomic_store_n(&m_progress->audioMember, -1, __ATOMIC_RELEASE);
    const CVst2Plugin& last = *m_members.back().plugin;
    const SMidiOutEvent* sent = nullptr;
    const long count = last.GetMidiOutput(sent);
    midiOut = static_cast<int32_t>(std::min<long>(count, nuv::iso::kMaxMidiOut));
    dropped = static_cast<int32_t>(last.GetMidiOutputDropped() + (count - midiOut));
    nuv::iso::SBlockEvent* target = region.MidiOut();
    for (int32_t i = 0; i < midiOut; ++i)
    {
        target[i].deltaFrames = sent[i].deltaFrames;
        memcpy(target[i].data, sent[i].data, 4);
    }
}
