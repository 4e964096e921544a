// What the library's exit handling asks the platform about the process (ProcessExit.cpp). One
// implementation per platform.
#pragma once

namespace nuv
{
// Whether the calling thread is the process's main thread, the one that runs main: its
// thread-local objects are destroyed when the process exits from it, before any static object.
bool OnMainThread();

// Whether `object` lies in static storage, the data of the program or of a library it loaded:
// an object there is destroyed by an exit handler of its own. True when the platform cannot
// tell.
bool InStaticStorage(const void* object);
} // namespace nuv
