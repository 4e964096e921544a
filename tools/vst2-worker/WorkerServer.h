// The worker's control thread: reads the host's calls from the socket, makes them on the one
// plug-in it hosts with the library, and answers each. The host's calls are trusted no more
// than the host trusts the worker's answers: each field is checked before use.
#pragma once

#include "IsolationMessages.h"
#include "WorkerAudio.h"

#include "HostExtensions.h"
#include "Vst2Host.h"

#include <sys/types.h>

#include <deque>
#include <memory>
#include <vector>

class CWorkerServer
{
public:
    CWorkerServer(int socket, pid_t parent);
    ~CWorkerServer();

    // Serves until the host closes the socket or sends kClose; the worker's exit status.
    int Run();

private:
    // The host's listener in the worker: it takes the plug-in's MIDI output and answers the
    // process level with offline when the host asked for it.
    class CListener final : public IHostExtensions
    {
    public:
        bool TakeMidiOutput(CVst2Plugin*) override { return true; }
        bool ProcessLevel(CVst2Plugin*, VstIntPtr& level) override;
        bool m_offline = false;
    };

    // Reads what the socket holds into the framer, and the descriptors that came with it;
    // false at the end of the stream.
    bool ReadSocket();
    bool SendReply(nuv::iso::CMessageWriter& reply);
    // Answers one call; false when the worker is to end.
    bool Handle(nuv::iso::ECall call, nuv::iso::CMessageReader& request);
    bool Refuse(nuv::iso::ECall call, const std::string& reason);
    bool Done(nuv::iso::CMessageWriter& reply);

    bool HandleLoad(nuv::iso::CMessageReader& request);
    // Reads an initialize request and takes its region's descriptor, the audio stopped; false
    // with the reason in `problem` (the descriptor closed) for a request to refuse.
    bool TakeInitialize(nuv::iso::CMessageReader& request, double& rate, int32_t& blockSize,
                        int& fd, std::string& problem);
    bool HandleInitialize(nuv::iso::CMessageReader& request);
    bool HandleParameters(nuv::iso::ECall call, nuv::iso::CMessageReader& request);
    bool HandlePrograms(nuv::iso::ECall call, nuv::iso::CMessageReader& request);
    bool HandleState(nuv::iso::ECall call, nuv::iso::CMessageReader& request);
    // Parameter and pin properties, speaker arrangements (WorkerProperties.cpp).
    bool HandleProperties(nuv::iso::ECall call, nuv::iso::CMessageReader& request);
    // A chain's calls (WorkerServerChain.cpp): the load of its members, the member the control
    // calls address, and the initialisation of every member with one region for the chain.
    bool HandleLoadChain(nuv::iso::CMessageReader& request);
    bool HandleSelect(nuv::iso::CMessageReader& request);
    bool HandleInitializeChain(nuv::iso::CMessageReader& request);
    // Notes in the progress page that the control thread calls `member` now (a chain only).
    void NoteMember(long member);
    // The fields of a load's reply for `plugin`.
    static void PutInfo(nuv::iso::CMessageWriter& reply, CVst2Plugin& plugin);
    // A reply of status 0 for `call` with nothing in it yet.
    static nuv::iso::CMessageWriter Reply(nuv::iso::ECall call);

    int m_socket;
    pid_t m_parent;
    nuv::iso::CMessageFramer m_framer;
    std::deque<int> m_received; // descriptors that came with the host's messages
    CVst2Host m_host;
    CListener m_listener;
    CVst2Plugin* m_plugin = nullptr;   // the plug-in, or the chain's member the calls address
    std::vector<CVst2Plugin*> m_chain; // a chain's members, in order; empty for one plug-in
    long m_selected = 0;
    nuv::iso::SChainProgress* m_progress = nullptr; // the host's progress page of a chain
    std::unique_ptr<CWorkerAudio> m_audio;
};
