// The probe plug-in, loaded once in each form for the fuzz targets and the seed writer: without
// chunks (4 programs of 8 parameters) and with chunks (a program chunk and a bank chunk).
#pragma once

#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <cstddef>
#include <cstdint>

class CFuzzPlugins
{
public:
    // The one set of plug-ins of this process, made at the first call and kept to the end.
    static CFuzzPlugins& Get();

    // Forgets the calls the probe recorded, so that it records each input afresh.
    void ClearCalls();
    // A file of this process that the file readers are pointed at, holding `size` bytes of `data`.
    char* WriteInput(const uint8_t* data, size_t size);
    // Removes that file again (libFuzzer ends its process without running exit handlers).
    void RemoveInput();

    CVst2Plugin* m_pValues;
    CVst2Plugin* m_pChunks;

private:
    CFuzzPlugins();

    nuvtest::ProbeHandle m_Probe;
    CVst2Host m_Host;
    char m_szInputPath[64];
};
