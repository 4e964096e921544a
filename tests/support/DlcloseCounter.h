// Counts the dlclose calls of the test process, per handle. A binary that links
// DlcloseCounter.cpp defines dlclose itself, in front of the C library's, which it calls.
#pragma once

namespace nuvtest
{
// The dlclose calls with `handle` since the process started, by any caller.
int DlcloseCalls(void* handle);
} // namespace nuvtest
