// Bundles through Core Foundation.
#include "PluginBundle.h"

#include <CoreFoundation/CoreFoundation.h>

const char* const CPluginBundle::kLegacyEntryName = "main_macho";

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
    return const_cast<void*>(static_cast<const void*>(bundle));
}

bool CPluginBundle::LoadExecutable(void* bundle)
{
    return bundle && CFBundleLoadExecutable(static_cast<CFBundleRef>(bundle));
}

void* CPluginBundle::GetFunctionPointerForName(void* bundle, const char* name)
{
    if (!bundle || !name) return nullptr;
    CFStringRef cfName =
        CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    if (!cfName) return nullptr;
    void* function = CFBundleGetFunctionPointerForName(static_cast<CFBundleRef>(bundle), cfName);
    CFRelease(cfName);
    return function;
}

void CPluginBundle::UnloadExecutable(void* bundle)
{
    if (bundle) CFBundleUnloadExecutable(static_cast<CFBundleRef>(bundle));
}

void CPluginBundle::Release(void* bundle)
{
    if (bundle) CFRelease(static_cast<CFTypeRef>(bundle));
}
