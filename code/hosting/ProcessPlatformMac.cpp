// The threads library of macOS tells the main thread itself. Where an object lies is not asked:
// every host is taken as one in static storage.
#include "ProcessPlatform.h"

#include <pthread.h>

bool nuv::OnMainThread()
{
    return pthread_main_np() != 0;
}

bool nuv::InStaticStorage(const void*)
{
    return true;
}
