// The isolated plug-in's processing: the shared region made at Initialize, and one round trip
// through it per block, which allocates nothing and calls the kernel only to wake a sleeper.
#include "IsolatedPlugin.h"

#include "IsolationPlatform.h"

#include "IsolationLines.h"
#include "IsolationSpin.h"

#include <algorithm>
#include <cstring>

namespace nuv
{
using iso::ECall;

namespace
{
// How long the host looks at the answer's word before it sleeps on it, at least and at most
// (IsolationSpin.h): a block that is answered within this costs no system call on this side.
constexpr double kSpinMinimum = 20e-6;
// While asleep, how often the host looks whether the worker still lives.
constexpr long kSliceMicroseconds = 10000;

} // namespace

// Creates the new region first, hands its descriptor to the worker with the request, and keeps it
// only after the reply has passed its check. m_initialized is false from the creation until the
// very end, so a failure in between leaves Process refusing blocks until a later Initialize
// succeeds.
bool CIsolatedPlugin::Initialize(double sampleRate, long blockSize, bool offline)
{
    if (!Usable(ECall::kInitialize)) return false;
    // Written as !(rate > 0) so that a NaN is refused too; a test for rate <= 0 would let it
    // through.
    if (!(sampleRate > 0.0) || blockSize <= 0 || blockSize > iso::kMaxBlockSize)
    {
        Fail(ECall::kInitialize, "a sample rate and block size that are not positive, or a "
                                 "block of more than " +
                                     std::to_string(iso::kMaxBlockSize) + " frames");
        return false;
    }
    m_initialized = false;
    std::unique_ptr<iso::CMappedRegion> region(new iso::CMappedRegion);
    std::string error;
    if (!region->Create(m_info.numInputs, m_info.numOutputs, static_cast<int32_t>(blockSize),
                        error))
    {
        Fail(ECall::kInitialize, error);
        return false;
    }
    iso::CMessageWriter request(ECall::kInitialize);
    request.PutF64(sampleRate);
    request.PutI32(static_cast<int32_t>(blockSize));
    request.PutI32(offline ? 1 : 0);
    std::vector<uint8_t> reply;
    // The worker's old region, if any, goes when it takes the new one.
    m_region.reset();
    // On failure the new region goes with its unique_ptr and m_region stays empty, the old one
    // having been given up above.
    if (!Call(ECall::kInitialize, request, reply, region->Descriptor())) return false;
    iso::CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t latency = 0;
    if (!CheckParsed(ECall::kInitialize,
                     iso::ParseCountReply(reader, 0, iso::kMaxLatency, latency, "latency", problem),
                     problem))
        return false;
    // The descriptor was needed only to hand the region over; the mapping outlives it.
    region->CloseDescriptor();
    m_region = std::move(region);
    // Numbering restarts with the region: the first block is sent as 1 and its wait ends when the
    // reply word no longer reads 0.
    m_sequence = 0;
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    m_blockLatency = latency;
    m_midiOutCount = 0;
    m_midiOutDropped = 0;
    // With one usable processor the longest spin is 0, since a spinning host would keep the worker
    // from the very processor it needs to answer.
    m_spin.Configure(kSpinMinimum, iso::UsableProcessors() > 1 ? m_spinMaximum : 0.0);
    m_initialized = true;
    return true;
}

bool CIsolatedPlugin::InitializeNode(double sampleRate, long blockSize)
{
    if (!Initialize(sampleRate, blockSize, true)) return false;
    // A negative count stands for the plug-in's own layout (see SetRunChannels), so there is
    // nothing to offer.
    if (m_runInputs < 0) return true;
    // Whether the plug-in takes the layout is its own affair, as for an in-process node.
    bool accepted = false;
    // `accepted` is dropped on purpose: only a failed call makes the node fail, not a refused
    // layout.
    return OfferSpeakerArrangement(m_runInputs, m_runOutputs, accepted);
}

// Used on the failing paths of Process so that the caller's buffers hold no stale samples. It
// writes the caller's buffers alone and needs no region, so it also serves blocks refused for
// being too long.
void CIsolatedPlugin::SilenceOutputs(const SNodeBlock& block) const
{
    if (!block.outputs || block.frames <= 0) return;
    for (long channel = 0; channel < block.numOutputs; ++channel)
        if (block.outputs[channel])
            memset(block.outputs[channel], 0, sizeof(float) * size_t(block.frames));
}

// Spins up to the limit of m_spin, then sleeps in slices until the reply word differs from
// `previous`. Returning true says only that the word changed; CheckBlockReply then compares it
// with the expected number. False means that the time ran out or the worker ended.
bool CIsolatedPlugin::WaitForReply(uint32_t previous, double seconds)
{
    iso::SRegionHeader& header = m_region->Header();
    uint32_t* word = &header.reply.sequence;
    const double start = iso::SpinNow();
    const double spin = m_spin.Limit();
    unsigned looks = 0;
    bool slept = false;
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == previous)
    {
        // The clock is read once in kLooksPerClock looks; the looks between cost only a load and a
        // pause.
        if (++looks % iso::kLooksPerClock != 0)
        {
            iso::SpinRelax();
            continue;
        }
        const double now = iso::SpinNow();
        if (now - start < spin)
        {
            iso::SpinRelax();
            continue;
        }
        if (now - start > seconds) return false;
        slept = true;
        // Announce the sleep first, then look at the word again, both sequentially consistent.
        // Against a writer that stores the word and then reads `sleeping`, as Process does for the
        // request, at least one side sees the other's store, so no wake-up is lost.
        __atomic_store_n(&header.reply.sleeping, 1u, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == previous)
        {
            // The added 1 keeps the timeout from being cut down to 0 when less than a microsecond
            // is left. With half a second left, the slice of 10000 wins, so the end of the worker
            // is noticed after about 10 ms.
            const long left = static_cast<long>((seconds - (now - start)) * 1e6) + 1;
            iso::WaitOnWord(word, previous, std::min(left, kSliceMicroseconds));
        }
        __atomic_store_n(&header.reply.sleeping, 0u, __ATOMIC_RELAXED);
        // The word is looked at before the worker's state, so an answer given just before the
        // worker ended still counts.
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == previous && m_worker.HasEnded())
            return false;
    }
    m_spin.ObserveWait(iso::SpinNow() - start, slept);
    return true;
}

// Packs the events without gaps: a refused SysEx message leaves `written` where it was, and the
// next event takes its slot. Of three events whose second is refused, two are written and
// m_sysexInDropped is 1. Process has already checked numEvents against the region's limit.
int32_t CIsolatedPlugin::WriteEvents(const SNodeBlock& block)
{
    iso::CMappedRegion& region = *m_region;
    iso::SBlockEvent* events = region.Events();
    uint8_t* const area = region.SysExIn();
    uint32_t used = 0;
    int32_t written = 0;
    m_sysexInDropped = 0;
    for (long i = 0; i < block.numEvents; ++i)
    {
        const SNodeMidiEvent& event = block.events[i];
        iso::SBlockEvent& target = events[written];
        target.sysexOffset = 0;
        target.sysexSize = 0;
        if (event.sysex)
        {
            // Refused whole, never cut: too long, or no room left in the block's area.
            const uint32_t size = event.sysexSize;
            // `used` stays within the area, so the subtraction cannot wrap, as a sum of `used` and
            // a huge size could.
            if (size < 1 || size > uint32_t(kMaxSysExBytes) ||
                size > iso::kMaxBlockSysExBytes - used)
            {
                ++m_sysexInDropped;
                continue;
            }
            memcpy(area + used, event.sysex, size);
            target.sysexOffset = used;
            target.sysexSize = size;
            used += size;
        }
        // Offsets are held within the block: of 64 frames, 100 becomes 63 and -5 becomes 0. For a
        // block of no frames the result is 0.
        target.deltaFrames = std::max<int32_t>(
            0, std::min<int32_t>(event.deltaFrames, std::max<long>(block.frames - 1, 0)));
        memcpy(target.data, event.data, 4);
        if (event.sysex) target.data[0] = 0xF0;
        ++written;
    }
    return written;
}

// Fills m_midiOut in place. If it fails halfway, the half-written entries stay unseen, because
// Process set m_midiOutCount to 0 and raises it only after success.
bool CIsolatedPlugin::TakeMidiOutput(int32_t count, long frames, std::string& problem)
{
    const iso::SBlockEvent* sent = m_region->MidiOut();
    const uint8_t* const area = m_region->SysExOut();
    size_t stored = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        iso::SBlockEvent event;
        if (!iso::CheckBlockEvent(sent[i], event, problem)) return false;
        SMidiOutEvent& out = m_midiOut[size_t(i)];
        out.deltaFrames = std::max<int32_t>(
            0, std::min<int32_t>(event.deltaFrames, std::max<long>(frames - 1, 0)));
        memcpy(out.data, event.data, 4);
        out.sysex = nullptr;
        out.sysexSize = 0;
        if (event.sysexSize == 0) continue;
        // Copied out of the region before it is looked at, so that the worker cannot change it
        // after the check; the copies together fit the area, as the messages in it must.
        if (event.sysexSize > m_midiOutSysEx.size() - stored)
        {
            problem = "SysEx output beyond its area";
            return false;
        }
        unsigned char* copy = m_midiOutSysEx.data() + stored;
        memcpy(copy, area + event.sysexOffset, event.sysexSize);
        stored += event.sysexSize;
        out.data[0] = 0xF0;
        out.data[1] = out.data[2] = out.data[3] = 0;
        // Points into m_midiOutSysEx, which the next processed block copies over.
        out.sysex = copy;
        out.sysexSize = long(event.sysexSize);
    }
    return true;
}

bool CIsolatedPlugin::Process(const SNodeBlock& block)
{
    // Cleared before the first check, so that a failed block reports no MIDI output instead of the
    // last block's.
    m_midiOutCount = 0;
    if (!Usable(ECall::kProcess) || !m_initialized || !m_region)
    {
        // Set only where there is no fault, so that the reason a worker was lost is not
        // overwritten block after block.
        if (m_fault == EFault::kNone && m_loaded)
            m_error = Named() + ": process before a successful initialize";
        SilenceOutputs(block);
        return false;
    }
    // m_blockSize is what the region's channels were sized for at Initialize; a longer block would
    // run into the next channel.
    if (block.frames < 0 || block.frames > m_blockSize || block.numEvents < 0 ||
        block.numEvents > iso::kMaxBlockEvents || block.numChanges < 0 ||
        block.numChanges > iso::kMaxBlockChanges || (block.numEvents > 0 && !block.events) ||
        (block.numChanges > 0 && !block.changes))
    {
        m_error = Named() + ": process: a block beyond its limits (frames, events or changes)";
        SilenceOutputs(block);
        return false;
    }
    iso::CMappedRegion& region = *m_region;
    iso::SRegionHeader& header = region.Header();
    const size_t bytes = sizeof(float) * size_t(block.frames);
    const bool streamed = iso::StreamsChannel(bytes);
    // Each of the plug-in's inputs is written, with silence where the caller gives none, as the
    // region would otherwise still hold an earlier block's samples.
    for (int32_t channel = 0; channel < m_info.numInputs; ++channel)
    {
        float* target = region.Input(channel);
        const bool given = block.inputs && channel < block.numInputs && block.inputs[channel];
        if (given && streamed)
            iso::CopyStreamed(target, block.inputs[channel], size_t(block.frames));
        else if (given)
            memcpy(target, block.inputs[channel], bytes);
        else
            memset(target, 0, bytes);
    }
    const int32_t numEvents = WriteEvents(block);
    iso::SBlockChange* changes = region.Changes();
    for (long i = 0; i < block.numChanges; ++i)
    {
        changes[i].index = static_cast<int32_t>(block.changes[i].index);
        changes[i].value = block.changes[i].value;
    }
    const uint32_t previous = m_sequence;
    const uint32_t sequence = ++m_sequence;
    iso::SBlockRequest& request = header.block;
    request.frames = static_cast<int32_t>(block.frames);
    request.numEvents = numEvents;
    request.numChanges = static_cast<int32_t>(block.numChanges);
    request.hasTransport = block.transport ? 1 : 0;
    if (block.transport) header.transport = *block.transport;
    request.sequence = sequence;
    // Streaming stores are weakly ordered; the fence puts the samples ahead of the sequence store
    // that announces them.
    if (streamed) iso::FinishStreamed();
    // The reply word is the host's to compare with: the worker raises it to `sequence`.
    __atomic_store_n(&header.request.sequence, sequence, __ATOMIC_SEQ_CST);
    // Read after the sequence store, the order that WaitForReply's sleep relies on from the other
    // side. A worker that is awake costs no system call.
    if (__atomic_load_n(&header.request.sleeping, __ATOMIC_SEQ_CST))
        iso::WakeWord(&header.request.sequence);

    const double duration = double(std::max(block.frames, 1L)) / m_sampleRate;
    // The time allowed grows with the block but not below m_processMinimum. At 48000 Hz, 512
    // frames last about 10.7 ms, so a factor of 10 would allow 107 ms. An empty block counts as
    // one frame.
    const double limit = std::max(m_processBlocks * duration, m_processMinimum);
    if (!WaitForReply(previous, limit))
    {
        if (m_worker.HasEnded())
            WorkerEnded(ECall::kProcess);
        else
            LoseWorker(ECall::kProcess, EFault::kHung,
                       "no answer within " + iso::SecondsText(limit) + "; the worker was killed");
        SilenceOutputs(block);
        return false;
    }
    iso::SCheckedBlockReply checked;
    std::string problem;
    // A well-formed answer with status 1 fails here with `problem` still empty, hence the text
    // supplied below.
    if (!iso::CheckBlockReply(header.answer, sequence, checked, problem) || checked.status != 0)
    {
        if (problem.empty()) problem = "the worker refused the block";
        CheckParsed(ECall::kProcess, false, problem);
        SilenceOutputs(block);
        return false;
    }
    // Plug-in outputs beyond the caller's channels are dropped, and caller channels beyond the
    // plug-in's are silenced.
    for (long channel = 0; channel < block.numOutputs; ++channel)
    {
        float* target = block.outputs ? block.outputs[channel] : nullptr;
        if (!target) continue;
        if (channel < m_info.numOutputs)
            memcpy(target, region.Output(static_cast<int32_t>(channel)), bytes);
        else
            memset(target, 0, bytes);
    }
    // The audio is already in the caller's buffers by now, so a bad MIDI event must silence it
    // again.
    if (!TakeMidiOutput(checked.midiOutCount, block.frames, problem))
    {
        CheckParsed(ECall::kProcess, false, problem);
        SilenceOutputs(block);
        return false;
    }
    // Published only after the whole answer has been checked, so a refused one changes none of
    // these.
    m_midiOutCount = checked.midiOutCount;
    m_midiOutDropped = checked.midiOutDropped;
    m_blockLatency = checked.latency;
    m_error.clear(); // keeps its memory: nothing is freed or allocated
    return true;
}

long CIsolatedPlugin::GetMidiOutput(const SMidiOutEvent*& events) const
{
    // The caller gets a view of the member's own storage, to be read before the next Process.
    events = m_midiOut.data();
    return m_midiOutCount;
}

long CIsolatedPlugin::GetNodeMidiOutput(const SMidiOutEvent*& events) const
{
    return GetMidiOutput(events);
}
} // namespace nuv
