#include "EditorParent.h"

void* EditorParentOf(NSView* view)
{
#if defined(GNUSTEP)
    NSWindow* window = [view window];
    if (!window) return nullptr;
    [window orderFront:nil];
    return [window windowRef];
#else
    return (void*)view;
#endif
}
