/*
 * The quit handler is a plain function without context, so file-wide variables lead it to the
 * active recorder. Use one recorder at a time: a new one takes over and restarts the count.
 */
#include "QuitRecorder.h"

#include "QuitMacApp.h"

namespace nuvtest
{
namespace
{
QuitRecorder* gActive = nullptr;
int gCount = 0;

void OnQuit()
{
    ++gCount;
    if (gActive && gActive->onQuit) gActive->onQuit();
}
} // namespace

QuitRecorder::QuitRecorder()
{
    gActive = this;
    gCount = 0;
    SetQuitMyAppHandler(&OnQuit);
}

QuitRecorder::~QuitRecorder()
{
    SetQuitMyAppHandler(nullptr);
    gActive = nullptr;
}

int QuitRecorder::Count() const
{
    return gCount;
}
} // namespace nuvtest
