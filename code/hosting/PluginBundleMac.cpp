// Bundles through Core Foundation. CFBundleCreate hands out one shared bundle object per URL, to
// us and to anyone else in the process who asks for the same place (AppKit, a plug-in that
// opens its own bundle for its resources, a second host). Each of our references counts its use
// of the code, but the code is never unloaded, as on Linux (PluginBundlePosix.cpp): unloading
// it at our last use would pull it from under the others that Core Foundation gave the same
// object to, and whether we hold the last retain of that object cannot be known reliably
// (CFGetRetainCount includes Core Foundation's own cache). The code stays loaded for the rest
// of the process; a later load of the same bundle finds it loaded and reuses it.
#include "PluginBundle.h"
#include "PluginBundleError.h"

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

// Keeps the reason of a failed load, in UTF-8, for BundleLoadErrorText; an error without a
// description keeps nothing. Releases the error.
void KeepLoadError(CFErrorRef error)
{
    char text[1024] = {};
    if (error)
    {
        CFStringRef description = CFErrorCopyDescription(error);
        if (description)
        {
            // Bounded and terminated by Core Foundation; a text that does not fit gives none.
            if (!CFStringGetCString(description, text, sizeof(text), kCFStringEncodingUTF8))
                text[0] = 0;
            CFRelease(description);
        }
        CFRelease(error);
    }
    SetBundleLoadErrorText(text);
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
    // The variant with an error says why the code did not load, for example "no suitable image
    // found" for a plug-in built for another architecture; CFBundleLoadExecutable says nothing.
    CFErrorRef error = nullptr;
    if (!CFBundleLoadExecutableAndReturnError(reference->bundle, &error))
    {
        KeepLoadError(error);
        return false;
    }
    if (error) CFRelease(error);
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
    // The use is given up; the code stays loaded (see the top of this file), so
    // CFBundleUnloadExecutable is never called.
    CSharedCodeUses::Remove(reference->bundle);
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
