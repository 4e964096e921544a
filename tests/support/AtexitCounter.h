// Counts the exit handlers registered in the test process. A binary that links AtexitCounter.cpp
// defines __cxa_atexit itself, in front of the C library's, which it calls: atexit and the
// destructors of static objects both register through it.
#pragma once

namespace nuvtest
{
// The registrations since the process started, by any caller.
long AtexitRegistrations();
} // namespace nuvtest
