// The abstract plug-in interface through which a host drives any kind of plug-in.
#pragma once

#include "IRoutingObject.h"
#include "StateFile.h"

#include <vector>

// One MIDI message addressed to one plug-in (by master index) or, with a negative target, to all.
struct SMidiMsg
{
    unsigned long ulMsg;      // status byte in bits 0-7, then data bytes; upper 32 bits unused
    unsigned long ulReserved; // not read by event delivery
    long lTarget;
};

// A generic parameter editor that may be attached to a plug-in and told of automation.
class IDefaultEditor
{
public:
    virtual void ParameterChanged(long index, float value) = 0;

protected:
    ~IDefaultEditor() = default;
};

// The version byte at the start of a state file of the earlier format (StateFile.h), which is
// still read.
constexpr unsigned char ccIPluginVersion = 0;

// The longest state file FileToState reads: the header and a state of 128 MB, the most a
// plug-in chunk may hold in JUCE, the largest maker of plug-ins. A longer file is refused
// unread, as the preset and bank readers refuse what their formats cannot describe.
constexpr long kLargestStateFileSize = nuv::kStateHeaderSize + nuv::kLargestState;

class IPlugin : public IRoutingObject
{
public:
    IPlugin();
    ~IPlugin() = default;

    virtual void ProcessEvents(const std::vector<SMidiMsg>& messages) = 0;
    virtual void ProcessEvents(long count, unsigned long* messages);
    virtual void Process(float** channels, long frames, long numInputIndices, long* inputIndices,
                         long numOutputIndices, long* outputIndices) = 0;
    virtual float** Process(long frames, long& numOutputs) = 0;
    virtual char* GetName() = 0;
    virtual bool Initialize(long blockSize, float sampleRate) = 0;
    virtual int GetState() = 0;
    virtual long GetNumParameters() = 0;
    virtual void SetParameter(long index, float value) = 0;
    virtual float GetParameter(long index) = 0;
    virtual char* GetParameterDisplay(long index) = 0;
    virtual char* GetParameterName(long index) = 0;
    virtual char* GetParameterLabel(long index) = 0;
    virtual long GetNumPrograms() = 0;
    virtual long GetProgram() = 0;
    virtual void SetProgram(long program) = 0;
    virtual char* GetProgramNameByIndex(long index) = 0;
    virtual long GetNumMidiPrograms() = 0;
    virtual long GetNumMidiCategories() = 0;
    virtual char* GetMidiCategory(long index) = 0;
    virtual char* GetMidiProgram(long index) = 0;
    virtual long VendorSpecific(long& handled, long index, long value, char* ptr, float opt) = 0;
    virtual void* GetState(long& size) = 0;
    virtual void SetState(void* data, long size) = 0;
    // Saves the state file (StateFile.h: a header with the plug-in's ID, the state's form and
    // length, then the state): true when it holds the whole state, else false with the file as
    // it was.
    virtual bool StateToFile(char* path);
    // Reads a state file and hands its state to the plug-in: true when that was done; false,
    // with nothing handed over and the reason in GetStateFileError, for a file that cannot be
    // read, of more than kLargestStateFileSize bytes (errno then EFBIG), or that is not a state
    // of this plug-in in its form (nuv::ParseStateFile). A file of the earlier format (a
    // version byte 0, then the state) is read where it cannot be anything else.
    virtual bool FileToState(char* path);
    virtual int GetInterfaceType();
    virtual bool OpenEditor(void* parent, bool& flag, long& value, long& x, long& y, long& width,
                            long& height) = 0;
    virtual void CloseEditor() = 0;
    virtual void Idle() = 0;
    virtual bool HasEditor() = 0;
    virtual bool GetChannels(long& inputs, long& outputs) = 0;
    virtual long GetBridgeHostIndex();
    virtual bool SaveToFile(char* path);
    virtual bool LoadFromFile(char* path);
    virtual bool IsInstrument();
    virtual bool RouteMidiToPlugin(long first, long second, bool on);
    virtual void SetMasterIndex(long index);
    // Whose state a state file holds and in which form: the plug-in's ID and form; another kind
    // of plug-in answers ID 0 and EStateForm::Other.
    virtual nuv::SStateIdentity GetStateIdentity();
    // Why the last FileToState refused its file; empty after one that succeeded.
    const char* GetStateFileError() const;

    int m_iInterfaceType;
    IDefaultEditor* m_pDefaultEditor; // not owned
    char m_cMidiRouting[16][16];
    long m_lMasterIndex;
    bool m_bIsInstrument;
    long m_lNumInputs;
    long m_lNumOutputs;

private:
    char m_szStateFileError[256] = {};
};
