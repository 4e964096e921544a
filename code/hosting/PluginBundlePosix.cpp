// Bundles over dlopen. A path is either the plug-in's shared object itself or a folder
// "X.vst" whose code is X.vst/Contents/<arch>-linux/X.so or, failing that, X.vst/X.so.
//
// Plug-in code is opened with RTLD_NODELETE: each bundle still calls dlclose exactly once, but
// the code stays mapped for the rest of the process. Unmapping it is not safe: a plug-in's
// toolkit (GTK under amsynth's editor) leaves types registered with libraries that stay loaded
// and point into the unmapped code, so the next load crashes; and libraries the plug-in brought
// in leak their static state on every load. Loading the same code again reuses the mapping.
#include "PluginBundle.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace nuv
{
const char* const CPluginBundle::kLegacyEntryName = "main";

namespace
{
#if defined(__x86_64__)
const char* const kArchFolder = "x86_64-linux";
#elif defined(__aarch64__)
const char* const kArchFolder = "aarch64-linux";
#else
const char* const kArchFolder = "unknown-linux";
#endif

struct PosixBundle
{
    std::string codePath;
    void* handle = nullptr;
};

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The code inside a bundle folder, or empty when the folder holds none.
std::string CodeInFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    const std::string candidates[] = {
        folder + "/Contents/" + kArchFolder + "/" + name + ".so",
        folder + "/" + name + ".so",
    };
    for (const std::string& candidate : candidates)
        if (IsRegularFile(candidate)) return candidate;
    return std::string();
}
} // namespace

void* CPluginBundle::Create(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path) return nullptr;
    const std::string path(utf8Path);
    std::string code;
    if (IsRegularFile(path))
        code = path;
    else if (IsDirectory(path))
        code = CodeInFolder(path);
    if (code.empty()) return nullptr;
    // dlopen searches the library path for a name without a slash; a bundle is a place.
    if (code.find('/') == std::string::npos) code = "./" + code;
    PosixBundle* bundle = new PosixBundle;
    bundle->codePath = code;
    return bundle;
}

bool CPluginBundle::LoadExecutable(void* bundle)
{
    PosixBundle* b = static_cast<PosixBundle*>(bundle);
    if (!b) return false;
    if (!b->handle) b->handle = dlopen(b->codePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return b->handle != nullptr;
}

void* CPluginBundle::GetFunctionPointerForName(void* bundle, const char* name)
{
    PosixBundle* b = static_cast<PosixBundle*>(bundle);
    if (!b || !b->handle || !name) return nullptr;
    return dlsym(b->handle, name);
}

void CPluginBundle::UnloadExecutable(void* bundle)
{
    PosixBundle* b = static_cast<PosixBundle*>(bundle);
    if (!b || !b->handle) return;
    dlclose(b->handle);
    b->handle = nullptr;
}

void CPluginBundle::Release(void* bundle)
{
    PosixBundle* b = static_cast<PosixBundle*>(bundle);
    if (!b) return;
    UnloadExecutable(b);
    delete b;
}
} // namespace nuv
