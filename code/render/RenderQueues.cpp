// The render engine's timed input: MIDI events, parameter, tempo and signature changes queued in
// frame order, held to the longest render; and the engine's small accessors.
#include "RenderEngineState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace nuv
{
// ---------------------------------------------------------------------------------------------
// Queues

namespace
{
// Inserts `item` after every queued item of its frame or before; the queue's consumed head
// is dropped first when that makes room without allocating.
template <typename Item> void Enqueue(std::vector<Item>& queue, size_t& head, const Item& item)
{
    if (head > 0 && queue.size() == queue.capacity())
    {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    if (queue.size() == head || queue.back().frame <= item.frame)
    {
        queue.push_back(item);
        return;
    }
    auto at = std::upper_bound(queue.begin() + static_cast<std::ptrdiff_t>(head), queue.end(),
                               item.frame, [](int64_t f, const Item& i) { return f < i.frame; });
    queue.insert(at, item);
}
} // namespace

// Between processing calls every event before the head has been delivered: once the head has
// reached the end, no queued event names the SysEx bytes any more and both are dropped (the
// room is kept, so that nothing is allocated again for the next ones).
void CRenderEngine::CState::ReclaimDeliveredEvents()
{
    if (m_eventHead < m_events.size()) return;
    m_events.clear();
    m_eventHead = 0;
    m_queuedSysEx.clear();
}

bool CRenderEngine::CState::WithinLength(int64_t frame, const char* what)
{
    if (frame < m_maxLength) return true;
    ++m_figures.pastMaxLength;
    m_error = std::string(what) + " at frame " + std::to_string(frame) +
              " lies past the longest render of " + std::to_string(m_maxLength) + " frames (" +
              std::to_string(std::llround(static_cast<double>(m_maxLength) / m_sampleRate)) + " s)";
    return false;
}

// Queues a MIDI event or a parameter change. One for a frame already rendered goes to the next
// sub-block (the frame counter) and is counted late; the content lasts past its own frame.
template <typename Item>
void CRenderEngine::CState::QueueTimed(std::vector<Item>& queue, size_t& head, const Item& item)
{
    Item queued = item;
    if (queued.frame < m_frame)
    {
        queued.frame = m_frame;
        ++m_figures.lateEvents;
    }
    Enqueue(queue, head, queued);
    m_lastQueuedFrame = std::max(m_lastQueuedFrame, item.frame);
}

bool CRenderEngine::AddMidiEvent(const SRenderMidiEvent& event)
{
    CState& s = *m_pState;
    if (!s.m_prepared || event.frame < 0 || event.node < kSourceNodes ||
        event.node >= static_cast<int>(s.m_nodes.size()) ||
        !s.WithinLength(event.frame, "a MIDI event"))
        return false;
    // A SysEx record names bytes the engine holds: it must lie within them.
    if (event.sysexSize > 0 && (event.sysexOffset > s.m_queuedSysEx.size() ||
                                event.sysexSize > s.m_queuedSysEx.size() - event.sysexOffset))
        return false;
    s.QueueTimed(s.m_events, s.m_eventHead, event);
    return true;
}

bool CRenderEngine::AddMidiEvent(int64_t frame, int node, const unsigned char* bytes, int count)
{
    if (!bytes || count < 1 || count > 4) return false;
    SRenderMidiEvent event{frame, node, {0, 0, 0, 0}};
    std::memcpy(event.data, bytes, static_cast<size_t>(count));
    return AddMidiEvent(event);
}

bool CRenderEngine::AddSysExEvent(int64_t frame, int node, const unsigned char* bytes, size_t count)
{
    CState& s = *m_pState;
    if (!bytes || count < 2 || count > static_cast<size_t>(kMaxSysExBytes))
    {
        s.m_error = "a SysEx message of " + std::to_string(count) +
                    " bytes: it needs F0 and F7 and at most " + std::to_string(kMaxSysExBytes);
        return false;
    }
    if (bytes[0] != 0xF0 || bytes[count - 1] != 0xF7 ||
        std::any_of(bytes + 1, bytes + count - 1, [](unsigned char b) { return b >= 0x80; }))
    {
        s.m_error = "a SysEx message must start with F0, end with F7 and hold data bytes "
                    "below 0x80 between";
        return false;
    }
    s.ReclaimDeliveredEvents();
    if (s.m_queuedSysEx.size() + count > kMaxQueuedSysExBytes)
    {
        s.m_error = "the queued SysEx messages would pass " + std::to_string(kMaxQueuedSysExBytes) +
                    " bytes";
        return false;
    }
    SRenderMidiEvent event{frame, node, {0xF0, 0, 0, 0}};
    event.sysexOffset = static_cast<uint32_t>(s.m_queuedSysEx.size());
    event.sysexSize = static_cast<uint32_t>(count);
    s.m_queuedSysEx.insert(s.m_queuedSysEx.end(), bytes, bytes + count);
    if (AddMidiEvent(event)) return true;
    s.m_queuedSysEx.resize(event.sysexOffset);
    return false;
}

bool CRenderEngine::AddParameterChange(const SRenderParameterChange& change)
{
    CState& s = *m_pState;
    if (!s.m_prepared || change.frame < 0 || change.node < 0 ||
        change.node >= static_cast<int>(s.m_nodes.size()) || change.index < 0 ||
        !s.WithinLength(change.frame, "a parameter change"))
        return false;
    s.QueueTimed(s.m_changes, s.m_changeHead, change);
    return true;
}

bool CRenderEngine::AddTempoChange(int64_t frame, double bpm)
{
    CState& s = *m_pState;
    return s.m_prepared && s.WithinLength(frame, "a tempo change") &&
           s.m_tempo.AddTempo(std::max(frame, s.m_frame), bpm);
}

bool CRenderEngine::AddTimeSignature(int64_t frame, int numerator, int denominator)
{
    CState& s = *m_pState;
    return s.m_prepared && s.WithinLength(frame, "a time signature") &&
           s.m_tempo.AddSignature(std::max(frame, s.m_frame), numerator, denominator);
}

bool CRenderEngine::SetContentLength(int64_t frames)
{
    CState& s = *m_pState;
    // A content of exactly the longest render is allowed: its last frame lies before it.
    if (frames > 0 && !s.WithinLength(frames - 1, "the content's end")) return false;
    s.m_contentLength = std::max<int64_t>(frames, 0);
    return true;
}

bool CRenderEngine::SetMaxLength(int64_t frames)
{
    CState& s = *m_pState;
    if (frames < 1 || frames > kMaxRenderFrames) return false;
    s.m_maxLengthSet = frames;
    s.m_maxLength = frames;
    return true;
}

int64_t CRenderEngine::GetMaxLength() const
{
    return m_pState->m_maxLength;
}

void CRenderEngine::SetTail(const STailSettings& tail)
{
    m_pState->m_tail = tail;
}

void CRenderEngine::SetSplitAtEvents(bool split)
{
    m_pState->m_splitAtEvents = split;
}

void CRenderEngine::SetRenderEachCall(bool render)
{
    m_pState->m_renderEachCall = render;
}

long CRenderEngine::Process(const float* const* inputs, long inputChannels, float* const* outputs,
                            long frames)
{
    return m_pState->m_prepared ? m_pState->Process(inputs, inputChannels, outputs, frames) : 0;
}

long CRenderEngine::Finish(float* const* outputs, long capacity)
{
    return m_pState->m_prepared ? m_pState->Finish(outputs, capacity) : 0;
}

bool CRenderEngine::Finished() const
{
    return m_pState->m_finished;
}

const std::vector<SRenderMidiOut>& CRenderEngine::GetMidiOutput() const
{
    return m_pState->m_midiOut;
}

const unsigned char* CRenderEngine::GetMidiOutputSysEx(const SRenderMidiOut& event) const
{
    const std::vector<unsigned char>& store = m_pState->m_midiOutSysEx;
    if (event.sysexSize == 0 || event.sysexOffset > store.size() ||
        event.sysexSize > store.size() - event.sysexOffset)
        return nullptr;
    return store.data() + event.sysexOffset;
}

const SRenderFigures& CRenderEngine::GetFigures() const
{
    return m_pState->m_figures;
}

const SNodeFigures& CRenderEngine::GetNodeFigures(int node) const
{
    static const SNodeFigures none{};
    if (node < 0 || node >= static_cast<int>(m_pState->m_nodes.size())) return none;
    return m_pState->m_nodes[static_cast<size_t>(node)].figures;
}

int CRenderEngine::GetNodeCount() const
{
    return static_cast<int>(m_pState->m_nodes.size());
}

CVst2Plugin* CRenderEngine::GetNode(int node) const
{
    if (node < 0 || node >= static_cast<int>(m_pState->m_nodes.size())) return nullptr;
    return m_pState->m_nodes[static_cast<size_t>(node)].plugin;
}

int64_t CRenderEngine::GetFrame() const
{
    return m_pState->m_frame;
}
} // namespace nuv
