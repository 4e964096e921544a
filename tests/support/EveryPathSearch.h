// The cycle question answered by walking every path upstream, without a visited set: the
// reference the routing graph's own search is compared with, in tests and benchmarks.
#pragma once

#include "IRoutingObject.h"

namespace nuvtest
{
inline bool EveryPathSearch(IRoutingObject* self, IRoutingObject* target)
{
    if (target == self) return true;
    for (IRoutingObject* input : self->m_vctInputs)
        if (input == target || EveryPathSearch(input, target)) return true;
    return false;
}
} // namespace nuvtest
