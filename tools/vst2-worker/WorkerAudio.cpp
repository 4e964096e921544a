/*
 * Drives a plug-in or a chain from one thread that answers block requests laid in a shared region.
 * Start takes the region, sizes the private buffers and launches Run, which alternates between
 * WaitForRequest and ProcessBlock. A sequence number ties the two sides together: a changed
 * request word starts a block, and the same number stored in the reply word ends it. The thread
 * uses the region, the buffers and the plug-in without a lock, so Stop has to join it before they
 * are replaced or destroyed.
 */
#include "WorkerAudio.h"

#include "IsolationPlatform.h"

#include "IsolationLines.h"
#include "IsolationSpin.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace
{
// How long the thread looks at the word after a block before it sleeps on it, at least and at
// most (IsolationSpin.h), and how long each sleep lasts at most.
constexpr double kSpinMinimum = 50e-6;
constexpr double kSpinMaximum = 1e-3;
// At 100000 microseconds a sleeping thread looks at its parent again about ten times a second,
// which also bounds the delay when a wake from Stop is missed.
constexpr long kSliceMicroseconds = 100000;

} // namespace

// The event list gets its full size here, so that taking a block's events needs no allocation on
// the audio thread.
CWorkerAudio::CWorkerAudio(CVst2Host& host, CVst2Plugin& plugin, pid_t parent)
    : m_host(host), m_plugin(plugin), m_parent(parent), m_pending(nuv::iso::kMaxBlockEvents)
{
}

// A non-null chain switches Start, ProcessBlock and the latency answer to the chain's path; with
// null the object behaves as for one plug-in.
CWorkerAudio::CWorkerAudio(CVst2Host& host, CVst2Plugin& plugin, pid_t parent,
                           std::unique_ptr<CWorkerChain> chain)
    : CWorkerAudio(host, plugin, parent)
{
    m_chain = std::move(chain);
}

CWorkerAudio::~CWorkerAudio()
{
    // A joinable std::thread that is destroyed terminates the process, and the thread still uses
    // the members.
    Stop();
}

void CWorkerAudio::Start(std::unique_ptr<nuv::iso::CMappedRegion> region)
{
    // The old thread reads through m_region, so it has to end before the pointer is replaced.
    Stop();
    m_region = std::move(region);
    // The counts this side computed the region for, not the header's (the host may write it).
    const long inputs = std::max(m_plugin.m_lNumInputs, 0L);
    const long outputs = std::max(m_plugin.m_lNumOutputs, 0L);
    const size_t frames = size_t(std::max(m_region->BlockSize(), 1));
    m_inputBuffers.assign(size_t(inputs), std::vector<float>(frames, 0.0f));
    m_outputBuffers.assign(size_t(outputs), std::vector<float>(frames, 0.0f));
    m_inputs.assign(size_t(inputs), nullptr);
    m_outputs.assign(size_t(outputs), nullptr);
    // Pointers into the former region's channels must not outlive its mapping.
    m_regionInputs.clear();
    m_regionOutputs.clear();
    if (m_chain)
        m_chain->Attach(*m_region); // the chain's members find their arrays themselves
    else
    {
        m_regionInputs.assign(size_t(inputs), nullptr);
        m_regionOutputs.assign(size_t(outputs), nullptr);
        for (long c = 0; c < inputs; ++c)
        {
            m_inputs[size_t(c)] = m_inputBuffers[size_t(c)].data();
            m_regionInputs[size_t(c)] = m_region->Input(static_cast<int32_t>(c));
        }
        for (long c = 0; c < outputs; ++c)
        {
            m_outputs[size_t(c)] = m_outputBuffers[size_t(c)].data();
            m_regionOutputs[size_t(c)] = m_region->Output(static_cast<int32_t>(c));
        }
    }
    // With one usable processor the limit is 0: the host cannot write a request while this thread
    // occupies the processor looking for it.
    m_spin.Configure(kSpinMinimum, nuv::iso::UsableProcessors() > 1 ? kSpinMaximum : 0.0);
    // An earlier Stop left the flag set; a thread started with it would leave Run at its first
    // wait.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CWorkerAudio::Stop()
{
    // Makes a second Stop, or one before any Start, harmless: m_region may be null then and could
    // not be woken through.
    if (!m_thread.joinable()) return;
    // Set before the wake, so that the woken thread finds it. A wake that falls just before the
    // thread goes to sleep is lost, and the thread then sees the flag when its slice ends.
    m_stop = true;
    nuv::iso::WakeWord(&m_region->Header().request.sequence);
    m_thread.join();
    m_region.reset();
}

// Looks at the word in a loop for as long as the spin budget lasts, then sleeps in slices until
// the word moves or a stop is asked for.
bool CWorkerAudio::WaitForRequest(uint32_t seen)
{
    nuv::iso::SRegionHeader& header = m_region->Header();
    uint32_t* word = &header.request.sequence;
    const double start = nuv::iso::SpinNow();
    const double spin = m_spin.Limit();
    bool slept = false;
    unsigned looks = 0;
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen)
    {
        if (m_stop.load(std::memory_order_relaxed)) return false;
        // The clock is read once in kLooksPerClock looks, which keeps the looks between cheap; the
        // stop flag is tested at each of them.
        if (++looks % nuv::iso::kLooksPerClock != 0)
        {
            nuv::iso::SpinRelax();
            continue;
        }
        if (nuv::iso::SpinNow() - start < spin)
        {
            nuv::iso::SpinRelax();
            continue;
        }
        slept = true;
        // The flag is stored before the word is read again, both sequentially consistent, the
        // mirror of what ProcessBlock does with the reply. In the other order a request could
        // arrive between the two steps, with its sender seeing no sleeper and this thread sleeping
        // on.
        __atomic_store_n(&header.request.sleeping, 1u, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == seen && !m_stop)
            nuv::iso::WaitOnWord(word, seen, kSliceMicroseconds);
        // Relaxed is enough: a flag seen late costs at most a needless wake.
        __atomic_store_n(&header.request.sleeping, 0u, __ATOMIC_RELAXED);
        // Asleep for a while: the host may be gone without closing the socket yet.
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen && getppid() != m_parent) _exit(0);
    }
    // A gap between blocks (a host working between them), not an idle host's pause, is what
    // the budget follows (CSpinBudget::ObserveWait).
    m_spin.ObserveWait(nuv::iso::SpinNow() - start, slept);
    // The word may have moved while a stop was asked for; the stop wins and that block is left
    // unprocessed.
    return !m_stop.load(std::memory_order_relaxed);
}

void CWorkerAudio::Run()
{
    // A fresh region's word is expected to be 0, so the first request must carry another number.
    uint32_t seen = 0;
    while (WaitForRequest(seen))
    {
        // The newest number is taken. If the word went from 4 to 6, block 5 gets no answer of its
        // own. As the wait compares for equality only, a wrap from 4294967295 to 0 counts as a new
        // request too.
        seen = __atomic_load_n(&m_region->Header().request.sequence, __ATOMIC_ACQUIRE);
        ProcessBlock(seen);
    }
}

void CWorkerAudio::ProcessBlock(uint32_t sequence)
{
    nuv::iso::SRegionHeader& header = m_region->Header();
    const nuv::iso::SBlockRequest& request = header.block;
    // Each field read once and checked: the region is the host's to write.
    const int32_t frames = request.frames;
    const int32_t numEvents = request.numEvents;
    const int32_t numChanges = request.numChanges;
    nuv::iso::SBlockReply& answer = header.answer;
    // Status 1 refuses the block: nothing is processed and the output channels stay as they are,
    // but the answer is still published, so that the host's wait ends.
    int32_t status = 0;
    if (frames < 0 || frames > m_region->BlockSize() || numEvents < 0 ||
        numEvents > nuv::iso::kMaxBlockEvents || numChanges < 0 ||
        numChanges > nuv::iso::kMaxBlockChanges)
        status = 1;
    int32_t midiOut = 0, dropped = 0;
    if (status == 0 && m_chain)
    {
        if (request.hasTransport == 1) m_host.m_VstTimeInfo = header.transport;
        m_chain->Process(*m_region, frames, numEvents, numChanges, midiOut, dropped);
    }
    else if (status == 0)
    {
        // The plug-in's buffers are this process's (WorkerAudio.h); large channels go back to the
        // host past the cache (IsolationLines.h).
        const size_t bytes = sizeof(float) * size_t(frames);
        const bool streamed = nuv::iso::StreamsChannel(bytes);
        // Without a new transport the plug-in goes on seeing the one of an earlier block.
        if (request.hasTransport == 1) m_host.m_VstTimeInfo = header.transport;
        for (size_t c = 0; c < m_regionInputs.size(); ++c)
            memcpy(m_inputs[c], m_regionInputs[c], bytes);
        const nuv::iso::SBlockChange* changes = m_region->Changes();
        // Changes come before the events and the audio, so each holds from the block's first
        // frame. The index is copied once, so that the number checked is the number used.
        for (int32_t i = 0; i < numChanges; ++i)
        {
            const int32_t index = changes[i].index;
            if (index >= 0 && index < m_plugin.m_lNumParams)
                m_plugin.SetParameter(index, changes[i].value);
        }
        const int32_t taken =
            CWorkerEvents::TakeRegionEvents(*m_region, numEvents, m_pending.data());
        // VST2 expects a block's events before the processing call they belong to.
        m_events.Deliver(m_plugin, m_pending.data(), taken, frames);
        m_plugin.Process(m_inputs.data(), m_outputs.data(), frames);
        for (size_t c = 0; c < m_regionOutputs.size(); ++c)
        {
            if (streamed)
                nuv::iso::CopyStreamed(m_regionOutputs[c], m_outputs[c], size_t(frames));
            else
                memcpy(m_regionOutputs[c], m_outputs[c], bytes);
        }
        // Has to precede the stores of the sequence below, which tell the host that the samples
        // are there.
        if (streamed) nuv::iso::FinishStreamed();
        CWorkerEvents::WriteOutput(*m_region, m_plugin, midiOut, dropped);
    }
    answer.status = status;
    answer.midiOutCount = midiOut;
    answer.midiOutDropped = dropped;
    // Read after processing, so a latency the plug-in changed during this block is reported with
    // it. A negative one is sent as 0.
    const long latency = m_chain ? m_chain->Latency() : m_plugin.GetLatency();
    answer.latency =
        static_cast<int32_t>(std::max(0L, std::min<long>(latency, nuv::iso::kMaxLatency)));
    // Release order makes the status, counts and latency above visible to whoever reads this
    // number.
    __atomic_store_n(&answer.sequence, sequence, __ATOMIC_RELEASE);
    // Stored before the sleeping flag is read: a host about to sleep either finds the new number
    // or is found asleep and woken.
    __atomic_store_n(&header.reply.sequence, sequence, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&header.reply.sleeping, __ATOMIC_SEQ_CST))
        nuv::iso::WakeWord(&header.reply.sequence);
}
