// vst2-worker: hosts one VST2 plug-in for a host in another process (the isolation library's
// CIsolatedPlugin), which starts it as
//   vst2-worker --socket FD --parent PID [--die-with-parent]
// FD is its end of the control socket, PID the host's process id. It ends when the host closes
// the socket, sends its close call or is gone, and with --die-with-parent also when the kernel
// tells it that the thread of the host that started it ended.
#include "IsolationPlatform.h"
#include "WorkerServer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// In a build with AddressSanitizer: a plug-in's signal ends the worker as that signal, as it
// does in a build without (the host tells the signal), and the worker's end is not held up
// by a leak report of the plug-in's memory.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:detect_leaks=0";
}

namespace
{
bool ReadNumber(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtol(text, &end, 10);
    return text[0] && end && !*end && errno == 0;
}

int Usage()
{
    fprintf(stderr, "usage: vst2-worker --socket FD --parent PID [--die-with-parent]\n"
                    "  started by a host of isolated plug-ins, not by hand\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    long socket = -1, parent = -1;
    bool dieWithParent = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
        {
            if (!ReadNumber(argv[++i], socket)) return Usage();
        }
        else if (arg == "--parent" && i + 1 < argc)
        {
            if (!ReadNumber(argv[++i], parent)) return Usage();
        }
        else if (arg == "--die-with-parent")
            dieWithParent = true;
        else
            return Usage();
    }
    if (socket < 0 || parent <= 0) return Usage();
    if (dieWithParent) nuv::iso::DieWithParent();
    // A host that ended before the tie above was made has left this process to another parent.
    if (getppid() != static_cast<pid_t>(parent)) return 1;
    CWorkerServer server(static_cast<int>(socket), static_cast<pid_t>(parent));
    return server.Run();
}
