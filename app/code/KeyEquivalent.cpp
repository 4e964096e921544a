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

bool KeyCombinationForEquivalent(const char* equivalent, uint64_t modifierMask,
                                 SKeyCombination& combination)
{
    constexpr uint64_t kShift = 1u << 17, kControl = 1u << 18, kOption = 1u << 19;
    if (!equivalent || !equivalent[0] || equivalent[1]) return false;
    if (!(modifierMask & kCommandModifier) || (modifierMask & kOption)) return false;
    const unsigned char key = static_cast<unsigned char>(equivalent[0]);
    if (key <= 0x20 || key >= 0x7F) return false;
    const bool upper = key >= 'A' && key <= 'Z';
    combination.keysym = upper ? static_cast<uint32_t>(key - 'A' + 'a') : key;
    combination.shift = upper || (modifierMask & kShift) != 0;
    combination.control = (modifierMask & kControl) != 0;
    return true;
}
