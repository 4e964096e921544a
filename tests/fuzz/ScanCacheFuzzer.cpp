// The scanner's cache reader on the input's bytes as a cache file's text: every entry it
// accepts has a path, and written again as a line it reads back to the same entry.
#include "ScanCache.h"
#include "ScanEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Require(bool condition)
{
    if (!condition) abort();
}

bool Same(const nuv::SScanEntry& a, const nuv::SScanEntry& b)
{
    return a.strPath == b.strPath && a.llSize == b.llSize && a.llModified == b.llModified &&
           a.ullHash == b.ullHash && a.eStatus == b.eStatus && a.strReason == b.strReason &&
           a.strName == b.strName && a.strVendor == b.strVendor && a.strProduct == b.strProduct &&
           a.uiUniqueId == b.uiUniqueId && a.lVersion == b.lVersion && a.lCategory == b.lCategory &&
           a.bInstrument == b.bInstrument && a.lInputs == b.lInputs && a.lOutputs == b.lOutputs &&
           a.lParameters == b.lParameters && a.vctShellChildren.size() == b.vctShellChildren.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<nuv::SScanEntry> entries;
    if (!nuv::ParseCacheText(text, entries))
    {
        Require(entries.empty());
        return 0;
    }
    for (const nuv::SScanEntry& entry : entries)
    {
        Require(!entry.strPath.empty());
        nuv::SScanEntry again;
        Require(nuv::ParseEntryLine(nuv::EntryLine(entry), again));
        Require(Same(entry, again));
    }
    return 0;
}
