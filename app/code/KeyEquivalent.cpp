#include "KeyEquivalent.h"

#include <cstring>

EEditAction EditActionForKey(uint64_t modifierFlags, const char* characters)
{
    const uint32_t flags = static_cast<uint32_t>(modifierFlags);
    if ((flags & kDeviceIndependentModifierMask) != kCommandModifier) return EEditAction::kNone;
    if (!characters) return EEditAction::kNone;
    static const struct
    {
        const char* characters;
        EEditAction action;
    } kTable[] = {
        {"x", EEditAction::kCut},
        {"c", EEditAction::kCopy},
        {"v", EEditAction::kPaste},
        {"a", EEditAction::kSelectAll},
    };
    for (const auto& entry : kTable)
        if (strcmp(characters, entry.characters) == 0) return entry.action;
    return EEditAction::kNone;
}
