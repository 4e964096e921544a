// Observes QuitMyApp in tests: counts the requests and records what happened around them.
#pragma once

#include <functional>

namespace nuvtest
{
// Installs a handler that counts QuitMyApp calls; uninstalls it when it goes.
class QuitRecorder
{
public:
    QuitRecorder();
    ~QuitRecorder();
    int Count() const;
    // Runs inside every QuitMyApp call, to look at state at the moment of the request.
    std::function<void()> onQuit;
};
} // namespace nuvtest
