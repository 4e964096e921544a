/*
 * Adds one to an atomic counter on each __cxa_atexit call, then passes the call on with its
 * arguments and result unchanged.
 */
#include "AtexitCounter.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
std::atomic<long> gRegistrations{0};
} // namespace

extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* object)
{
    using RegisterProc = int (*)(void (*)(void*), void*, void*);
    // RTLD_NEXT finds the definition after this one; a plain lookup could return this function and
    // recurse.
    static const RegisterProc next =
        reinterpret_cast<RegisterProc>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    gRegistrations.fetch_add(1);
    return next(handler, argument, object);
}

namespace nuvtest
{
long AtexitRegistrations()
{
    return gRegistrations.load();
}
} // namespace nuvtest
