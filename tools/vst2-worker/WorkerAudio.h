// The worker's audio thread: waits on the shared region's request word, processes each block
// the host writes there with the plug-in, and answers in the region. Allocates nothing and
// calls the kernel only to sleep when no block comes and to wake the host when it sleeps.
#pragma once

#include "IsolationRegion.h"
#include "WorkerChain.h"
#include "WorkerEvents.h"
#include "IsolationSpin.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class CWorkerAudio
{
public:
    // `parent` is the host's process id: an audio thread that sleeps looks now and then whether
    // the host still lives, and ends the worker when it does not.
    CWorkerAudio(CVst2Host& host, CVst2Plugin& plugin, pid_t parent);
    // The same for the plug-ins of a chain, processed in series by `chain`; `plugin` is its
    // first member.
    CWorkerAudio(CVst2Host& host, CVst2Plugin& plugin, pid_t parent,
                 std::unique_ptr<CWorkerChain> chain);
    ~CWorkerAudio();
    CWorkerAudio(const CWorkerAudio&) = delete;
    CWorkerAudio& operator=(const CWorkerAudio&) = delete;

    // Takes the region over and starts the thread on it; the thread of a region before is
    // stopped first.
    void Start(std::unique_ptr<nuv::iso::CMappedRegion> region);
    void Stop();

private:
    void Run();
    // Waits for a request after `seen`; false when the thread is to stop.
    bool WaitForRequest(uint32_t seen);
    // Processes the block of request `sequence` and answers it.
    void ProcessBlock(uint32_t sequence);

    CVst2Host& m_host;
    CVst2Plugin& m_plugin;
    pid_t m_parent;
    std::unique_ptr<nuv::iso::CMappedRegion> m_region;
    std::unique_ptr<CWorkerChain> m_chain; // a chain's members, or null for one plug-in
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    nuv::iso::CSpinBudget m_spin; // how long a request is looked for before sleeping
    // The plug-in works on buffers of this process, not on the region's channels, which are
    // copied in before it and out after it: MVerb, measured, takes a tenth longer a block on
    // the region's channels (docs/performance.md). The plug-in's pointers, its buffers, and the
    // region's channels.
    std::vector<float*> m_inputs;
    std::vector<float*> m_outputs;
    std::vector<std::vector<float>> m_inputBuffers;
    std::vector<std::vector<float>> m_outputBuffers;
    std::vector<float*> m_regionInputs;
    std::vector<float*> m_regionOutputs;
    std::vector<SMidiOutEvent> m_pending; // the block's events, kMaxBlockEvents
    CWorkerEvents m_events;
};
