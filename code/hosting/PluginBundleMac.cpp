// Bundles through Core Foundation. CFBundleCreate hands out one shared bundle object per URL,
// and unloading its executable unloads it for every reference to it: each reference counts
// its use of the code, and the code is unloaded only when the last reference that loaded it
// gives it up.
#include "PluginBundle.h"

#include <CoreFoundation/CoreFoundation.h>

namespace nuv
{
const char* const CPluginBundle::kLegacyEntryName = "main_macho";

namespace
{
// One reference: the shared bundle object, retained once for it, and whether it counted a
// use of the bundle's code.
struct MacBundle
{
    CFBundleRef bundle = nullptr;
    bool usesCode = false;
};

MacBundle* FromHandle(void* handle)
{
    return static_cast<MacBundle*>(handle);
}
} // namespace

void* CPluginBundle::Create(const char* utf8Path)
{
    if (!utf8Path) return nullptr;
    CFStringRef path =
        CFStringCreateWithCString(kCFAllocatorDefault, utf8Path, kCFStringEncodingUTF8);
    if (!path) return nullptr;
    CFURLRef url =
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
    CFRelease(path);
    if (!url) return nullptr;
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    if (!bundle) return nullptr;
    MacBundle* reference = new MacBundle;
    reference->bundle = bundle;
    return reference;
}

bool CPluginBundle::LoadExecutable(void* handle)
{
    MacBundle* reference = FromHandle(handle);
    if (!reference) return false;
    if (reference->usesCode) return true;
    if (!CFBundleLoadExecutable(reference->bundle)) return false;
    CSharedCodeUses::Add(reference->bundle);
    reference->usesCode = true;
    return true;
}

void* CPluginBundle::GetFunctionPointerForName(void* handle, const char* name)
{
    MacBundle* reference = FromHandle(handle);
    if (!reference || !reference->usesCode || !name) return nullptr;
    CFStringRef cfName =
        CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    if (!cfName) return nullptr;
    void* function = CFBundleGetFunctionPointerForName(reference->bundle, cfName);
    CFRelease(cfName);
    return function;
}

void CPluginBundle::UnloadExecutable(void* handle)
{
    MacBundle* reference = FromHandle(handle);
    if (!reference || !reference->usesCode) return;
    reference->usesCode = false;
    if (CSharedCodeUses::Remove(reference->bundle)) CFBundleUnloadExecutable(reference->bundle);
}

void CPluginBundle::Release(void* handle)
{
    MacBundle* reference = FromHandle(handle);
    if (!reference) return;
    UnloadExecutable(reference);
    CFRelease(reference->bundle);
    delete reference;
}
} // namespace nuv
