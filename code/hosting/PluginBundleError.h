// Why the platform could not load a bundle's code, read right after LoadExecutable failed.
// Beside the bundle layer, one implementation per platform.
#pragma once

namespace nuv
{
// The platform's own text for the failure of the last LoadExecutable on this thread, or an
// empty string when the platform gives none. Read it before any other bundle call.
const char* BundleLoadErrorText();

#if defined(__APPLE__)
// Kept by the bundle layer when a load fails: Core Foundation hands the reason over as an error
// object rather than keeping it as the dynamic loader does.
void SetBundleLoadErrorText(const char* text);
#endif
} // namespace nuv
