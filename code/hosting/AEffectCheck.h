// The checks an AEffect passes before the library calls anything of it, shared by the load and
// by the re-creation of an instance.
#pragma once

#include "Vst2Abi.h"

#include <cstddef>

namespace nuv
{
// Writes into `reason` (of `capacity` bytes, terminated) why an AEffect cannot be hosted, or
// returns false when it can: a dispatcher, and counts within the library's limits. Looks at the
// record only: nothing of the plug-in is called.
bool AEffectRefusal(const AEffect& effect, char* reason, size_t capacity);
} // namespace nuv
