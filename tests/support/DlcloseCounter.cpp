/*
 * Notes each dlclose call in a locked map, then forwards it to the next definition in the search
 * order.
 */
#include "DlcloseCounter.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace
{
std::mutex gLock;
// Never deleted, so calls made while the process shuts down still find the map.
std::map<void*, int>& Calls()
{
    static std::map<void*, int>* calls = new std::map<void*, int>;
    return *calls;
}
} // namespace

extern "C" int dlclose(void* handle)
{
    using DlcloseProc = int (*)(void*);
    static const DlcloseProc next = reinterpret_cast<DlcloseProc>(dlsym(RTLD_NEXT, "dlclose"));
    {
        // Released before forwarding: unloading can run destructors that call dlclose again.
        std::lock_guard<std::mutex> hold(gLock);
        ++Calls()[handle];
    }
    return next(handle);
}

namespace nuvtest
{
int DlcloseCalls(void* handle)
{
    std::lock_guard<std::mutex> hold(gLock);
    const auto found = Calls().find(handle);
    return found == Calls().end() ? 0 : found->second;
}
} // namespace nuvtest
