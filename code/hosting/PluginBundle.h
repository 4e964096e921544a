// The platform's bundle calls, in one small layer: Core Foundation on macOS, dlopen elsewhere.
// A bundle reference is an opaque pointer; it is created once and released exactly once.
#pragma once

class CPluginBundle
{
public:
    // The legacy entry-point name searched after "VSTPluginMain": "main_macho" on macOS,
    // "main" on Linux.
    static const char* const kLegacyEntryName;

    // The bundle at `utf8Path`, or null when there is none there.
    static void* Create(const char* utf8Path);
    // Loads the bundle's code; false when it cannot be loaded. The bundle stays held.
    static bool LoadExecutable(void* bundle);
    // The address of an exported function of the loaded code, or null.
    static void* GetFunctionPointerForName(void* bundle, const char* name);
    static void UnloadExecutable(void* bundle);
    static void Release(void* bundle);
};
