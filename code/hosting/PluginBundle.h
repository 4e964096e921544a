// The platform's bundle calls, in one small layer: Core Foundation on macOS, dlopen elsewhere.
// A bundle reference is an opaque pointer; it is created once and released exactly once.
// Loading and releasing bundles happens on one thread at a time (the thread that loads and
// destroys plug-ins), so the layer takes no locks.
#pragma once

namespace nuv
{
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
    // Gives up this reference's use of the code. The code itself stays loaded for the rest of
    // the process, on Linux and on macOS (see PluginBundlePosix.cpp and PluginBundleMac.cpp).
    static void UnloadExecutable(void* bundle);
    // Gives up the code, if still held, and the reference itself.
    static void Release(void* bundle);
};

// How many bundle references use one piece of loaded code that the platform shares between
// them (on macOS, CFBundleCreate hands out one bundle object per URL). The key is the shared
// object.
class CSharedCodeUses
{
public:
    // Counts one more use of `code`; true when it is the first.
    static bool Add(const void* code);
    // Counts one use less; true when that was the last one, so that the code may be unloaded.
    // A key without uses is left alone and gives false.
    static bool Remove(const void* code);
    static long Count(const void* code);
};
} // namespace nuv
