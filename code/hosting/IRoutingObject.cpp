#include "IRoutingObject.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace
{
// Releases an array the object owns and forgets it.
template <typename T> void FreeArray(T*& array)
{
    delete[] array;
    array = nullptr;
}
} // namespace

IRoutingObject::IRoutingObject(bool /*unused*/)
    : m_lInputChannels(0), m_lOutputChannels(0), m_ppOutputBuffers(nullptr), m_lNumOutputBuffers(0),
      m_lBlockSize(0), m_szRoutingObjectName{}, m_pfInputVolumes(nullptr),
      m_pfOutputVolumes(nullptr), m_pfInputValues(nullptr), m_pfOutputValues(nullptr),
      m_bCrashed(false), m_pbBufferFlags(nullptr)
{
}

IRoutingObject::~IRoutingObject()
{
    // The buffers and per-channel arrays are the derived class's to release (DeleteMyOutputs);
    // the flag array is released here should it still be held.
    FreeArray(m_pbBufferFlags);
}

void IRoutingObject::SetRoutingObjectName(char* name)
{
    if (!name) name = const_cast<char*>("");
    const size_t length = strnlen(name, 254);
    memcpy(m_szRoutingObjectName, name, length);
    m_szRoutingObjectName[length] = 0;
}

char* IRoutingObject::GetRoutingObjectName()
{
    return m_szRoutingObjectName;
}

void IRoutingObject::CreateMyOutputs(long blockSize)
{
    DeleteMyOutputs();
    const long samples = std::max(blockSize, 0L);
    const long buffers = std::max(std::max(m_lInputChannels, m_lOutputChannels), 0L);
    const long inputs = std::max(m_lInputChannels, 0L);
    const long outputs = std::max(m_lOutputChannels, 0L);
    try
    {
        // Every pointer is null until its allocation succeeds, so that a failure part-way
        // releases exactly what was made.
        m_ppOutputBuffers = new float*[buffers]();
        m_lNumOutputBuffers = buffers;
        for (long i = 0; i < buffers; ++i)
            m_ppOutputBuffers[i] = new float[samples]();
        m_pfInputValues = new float[inputs]();
        m_pfOutputValues = new float[outputs]();
        m_pfInputVolumes = new float[inputs];
        std::fill(m_pfInputVolumes, m_pfInputVolumes + inputs, 1.0f);
        m_pfOutputVolumes = new float[outputs];
        std::fill(m_pfOutputVolumes, m_pfOutputVolumes + outputs, 1.0f);
        m_pbBufferFlags = new bool[buffers]();
        m_lBlockSize = blockSize;
    }
    catch (const std::bad_alloc&)
    {
        // No memory: the object is left with no buffers at all, which its users check.
        DeleteMyOutputs();
        m_lNumOutputBuffers = 0;
        m_lBlockSize = 0;
    }
}

void IRoutingObject::DeleteMyOutputs()
{
    if (m_ppOutputBuffers)
    {
        for (long i = 0; i < m_lNumOutputBuffers; ++i)
            delete[] m_ppOutputBuffers[i];
        FreeArray(m_ppOutputBuffers);
    }
    FreeArray(m_pfInputValues);
    FreeArray(m_pfOutputValues);
    FreeArray(m_pfInputVolumes);
    FreeArray(m_pfOutputVolumes);
    FreeArray(m_pbBufferFlags);
}

bool IRoutingObject::SetOutput(IRoutingObject* target, float volume, char* map)
{
    auto existing = std::find_if(m_vctOutputs.begin(), m_vctOutputs.end(),
                                 [target](const SOutputObject& o) { return o.pTarget == target; });
    if (existing != m_vctOutputs.end())
    {
        if (volume < 0.0f)
        {
            m_vctOutputs.erase(existing);
            target->SetInput(this, true);
            return true;
        }
        existing->fVolume = volume;
        if (map)
        {
            memcpy(existing->cMap, map, sizeof(existing->cMap));
            existing->bHasMap = true;
        }
        return true;
    }
    if (ThisOutputLeadsToDeadLock(target)) return false;
    SOutputObject record{};
    record.pTarget = target;
    record.fVolume = volume;
    if (map)
    {
        memcpy(record.cMap, map, sizeof(record.cMap));
        record.bHasMap = true;
    }
    m_vctOutputs.push_back(record);
    target->SetInput(this, false);
    return true;
}

void IRoutingObject::SetInput(IRoutingObject* object, bool toggle)
{
    auto found = std::find(m_vctInputs.begin(), m_vctInputs.end(), object);
    if (found == m_vctInputs.end())
        m_vctInputs.push_back(object);
    else if (toggle)
        m_vctInputs.erase(found);
}

bool IRoutingObject::ThisOutputLeadsToDeadLock(IRoutingObject* target)
{
    // Is `target` this object or upstream of it? Depth first over the input links, each object
    // searched once, so that the answer comes also for input links that form a cycle.
    if (target == this) return true;
    std::unordered_set<IRoutingObject*> visited{this};
    std::vector<IRoutingObject*> pending(m_vctInputs.rbegin(), m_vctInputs.rend());
    while (!pending.empty())
    {
        IRoutingObject* object = pending.back();
        pending.pop_back();
        if (object == target) return true;
        if (!object || !visited.insert(object).second) continue;
        pending.insert(pending.end(), object->m_vctInputs.rbegin(), object->m_vctInputs.rend());
    }
    return false;
}

bool IRoutingObject::SetInputChannelVolume(float volume, long channel)
{
    if (channel < 0 || channel >= m_lInputChannels || !m_pfInputVolumes) return false;
    m_pfInputVolumes[channel] = volume;
    return true;
}

bool IRoutingObject::SetOutputChannelVolume(float volume, long channel)
{
    if (channel < 0 || channel >= m_lOutputChannels || !m_pfOutputVolumes) return false;
    m_pfOutputVolumes[channel] = volume;
    return true;
}

void IRoutingObject::PostProcess() {}

void IRoutingObject::Log(char* /*text*/) {}

void IRoutingObject::LogData() {}
