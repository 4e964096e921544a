/*
 * Builds candidate paths, hands them to the host one after another and returns the first plug-in
 * that loads. Paths are put together by copies that either fit whole or fail, so that a shortened
 * path is never tried in place of the real one. Failed loads are gathered in SFailedLoads on the
 * way and printed at the end, also when a later place succeeded.
 */
#include "PluginSearch.h"

#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace
{
const char kPluginName[] = "/NUV_VOZ2.vst";

// The fixed places after the two built from the application bundle, in search order.
const char* const kFixedPlaces[] = {
    "./../NUV_VOZ2.vst",
    "./../../NUV_VOZ2.vst",
    "/Library/Application Support/Carnwell/Nuv/NUV_VOZ2.vst",
    "/Library/Audio/Plug-Ins/VST/NUV_VOZ2.vst",
};

// The terminator needs a byte too, so size - 1 characters is the longest text that fits. On
// failure `out` is left as it was.
bool CopyWhole(const char* text, char* out, size_t size)
{
    const size_t length = strlen(text);
    if (length >= size) return false;
    memcpy(out, text, length + 1);
    return true;
}

// `out` must already hold a terminated string shorter than `size`; otherwise size - used could
// wrap around to a huge room.
bool AppendWhole(const char* text, char* out, size_t size)
{
    const size_t used = strlen(out);
    return CopyWhole(text, out + used, size - used);
}

bool Fail(char* out, size_t size)
{
    if (size > 0) out[0] = 0;
    return false;
}

// The two places built from the bundle plus the four in kFixedPlaces. With more places than this,
// Attempt would drop the reasons beyond the sixth.
constexpr int kPlaceCount = 6;
constexpr size_t kReasonSize = 512;

// The places where a companion was there but did not load, with the library's reasons; printed
// after the attempt lines, so that a broken companion is told from a missing one.
struct SFailedLoads
{
    int count = 0;
    char paths[kPlaceCount][kCandidatePathSize];
    char reasons[kPlaceCount][kReasonSize];

    void Print(FILE* console) const
    {
        for (int i = 0; i < count; ++i)
            fprintf(console, "%s did not load: %s\r\n", paths[i], reasons[i]);
    }
};

// Unlike CopyWhole, this cuts a long text to size - 1 characters, which will do for a printed
// reason, and takes null as empty.
void CopyCut(const char* text, char* out, size_t size)
{
    snprintf(out, size, "%s", text ? text : "");
}

// Loads from `path` and prints the attempt line: the low 32 bits of the plug-in's address.
CVst2Plugin* Attempt(CVst2Host& host, int number, char* path, FILE* console, SFailedLoads& failed)
{
    CVst2Plugin* plugin = path ? host.LoadPlugin(path) : nullptr;
    const unsigned int low = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(plugin));
    fprintf(console, "%d) %x\r\n", number, low);
    struct stat info;
    // A successful stat means that something exists at the path, so the load failed rather than
    // the file being absent. The reason is copied now, before the next attempt calls the host
    // again.
    if (!plugin && path && stat(path, &info) == 0 && failed.count < kPlaceCount)
    {
        CopyCut(path, failed.paths[failed.count], kCandidatePathSize);
        CopyCut(host.GetLoadError(), failed.reasons[failed.count], kReasonSize);
        ++failed.count;
    }
    return plugin;
}
} // namespace

bool BuildResourcesCandidate(const char* resourcePath, char* out, size_t size)
{
    if (!out || size == 0) return false;
    if (!resourcePath || !CopyWhole(resourcePath, out, size)) return Fail(out, size);
    if (!AppendWhole(kPluginName, out, size)) return Fail(out, size);
    return true;
}

bool BuildBundleFolderCandidate(const char* bundlePath, char* out, size_t size)
{
    if (!out || size == 0) return false;
    if (!bundlePath || !CopyWhole(bundlePath, out, size)) return Fail(out, size);
    // "/Apps/Nuv.app" is cut to "/Apps" and gives "/Apps/NUV_VOZ2.vst"; "/Nuv.app" is cut to
    // nothing and gives "/NUV_VOZ2.vst".
    char* lastSlash = strrchr(out, '/');
    if (lastSlash) *lastSlash = 0;
    if (!AppendWhole(kPluginName, out, size)) return Fail(out, size);
    return true;
}

CVst2Plugin* SearchCompanion(CVst2Host& host, const char* resourcePath, const char* bundlePath,
                             FILE* console)
{
    return SearchCompanionUnder(host, resourcePath, bundlePath, console, nullptr);
}

CVst2Plugin* SearchCompanionUnder(CVst2Host& host, const char* resourcePath, const char* bundlePath,
                                  FILE* console, const char* fixedRoot)
{
    char resources[kCandidatePathSize];
    char bundleFolder[kCandidatePathSize];
    const bool haveResources = BuildResourcesCandidate(resourcePath, resources, sizeof(resources));
    const bool haveBundleFolder =
        BuildBundleFolderCandidate(bundlePath, bundleFolder, sizeof(bundleFolder));
    // Both buffers can be printed even when building failed, because Fail has left them as empty
    // strings.
    fprintf(console, "res path = %s\r\n", resources);
    fprintf(console, "bdl path = %s\r\n", bundleFolder);

    SFailedLoads failed;
    CVst2Plugin* plugin = Attempt(host, 0, haveResources ? resources : nullptr, console, failed);
    if (!plugin)
        plugin = Attempt(host, 1, haveBundleFolder ? bundleFolder : nullptr, console, failed);
    int number = 2;
    for (const char* place : kFixedPlaces)
    {
        if (plugin) break;
        char path[kCandidatePathSize];
        path[0] = 0;
        // Places starting with "." stay relative to the working directory whatever the root.
        // Without a root, `path` is still empty and AppendWhole amounts to a plain copy.
        const bool underRoot = fixedRoot && fixedRoot[0] && place[0] == '/';
        const bool fits = (!underRoot || CopyWhole(fixedRoot, path, sizeof(path))) &&
                          AppendWhole(place, path, sizeof(path));
        plugin = Attempt(host, number++, fits ? path : nullptr, console, failed);
    }
    failed.Print(console);
    return plugin;
}
