// Why the platform could not load a bundle's code, read right after LoadExecutable failed.
// Beside the bundle layer, one implementation per platform.
#pragma once

namespace nuv
{
// The platform's own text for the failure of the last LoadExecutable on this thread, or an
// empty string when the platform gives none. Read it before any other bundle call.
const char* BundleLoadErrorText();
} // namespace nuv
