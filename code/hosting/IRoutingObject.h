// A node of the routing graph: its connections, per-channel volumes, sample buffers and name.
#pragma once

#include <vector>

class IRoutingObject;

// One output connection of a routing object.
struct SOutputObject
{
    IRoutingObject* pTarget; // not owned
    float fVolume;
    char cMap[512]; // copied verbatim from the caller; meaningful only while bHasMap
    bool bHasMap;
};

class IRoutingObject
{
public:
    explicit IRoutingObject(bool unused);
    // Not virtual: objects are always destroyed through their concrete class.
    ~IRoutingObject();

    IRoutingObject(const IRoutingObject&) = delete;
    IRoutingObject& operator=(const IRoutingObject&) = delete;

    // Slot order of the virtual table matters to callers across binaries: keep it.
    virtual void SetInput(IRoutingObject* object, bool toggle);
    virtual bool SetOutput(IRoutingObject* target, float volume, char* map);
    virtual void PostProcess();
    virtual void SetRoutingObjectName(char* name);
    virtual char* GetRoutingObjectName();
    virtual void CreateMyOutputs(long blockSize);
    virtual void DeleteMyOutputs();

    bool SetInputChannelVolume(float volume, long channel);
    bool SetOutputChannelVolume(float volume, long channel);
    bool ThisOutputLeadsToDeadLock(IRoutingObject* target);
    void Log(char* text);
    void LogData();

    std::vector<SOutputObject> m_vctOutputs;
    std::vector<IRoutingObject*> m_vctInputs;
    long m_lInputChannels;
    long m_lOutputChannels;
    float** m_ppOutputBuffers;
    long m_lNumOutputBuffers;
    long m_lBlockSize;
    char m_szRoutingObjectName[256];
    float* m_pfInputVolumes;
    float* m_pfOutputVolumes;
    float* m_pfInputValues;
    float* m_pfOutputValues;
    bool m_bCrashed;
    bool* m_pbBufferFlags;
};
