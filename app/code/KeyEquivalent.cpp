#include "KeyEquivalent.h"

#include <cstring>

namespace
{
constexpr uint32_t kCapsLockModifier = 1u << 16;
constexpr uint32_t kShiftModifier = 1u << 17;
constexpr uint32_t kControlModifier = 1u << 18;
constexpr uint32_t kOptionModifier = 1u << 19;
constexpr uint32_t kNumericPadModifier = 1u << 21;
constexpr uint32_t kFunctionModifier = 1u << 23;
// Flags that tell a lock's state or where the key sits, not which combination was pressed.
constexpr uint32_t kLockAndKeyPlaceModifiers =
    kCapsLockModifier | kNumericPadModifier | kFunctionModifier;

// One printable ASCII character as a key: its keysym (a letter in lower case) and whether it
// is an upper-case letter. False for other than one such character.
bool KeyOfCharacter(const char* text, uint32_t& keysym, bool& upper)
{
    if (!text || !text[0] || text[1]) return false;
    const unsigned char key = static_cast<unsigned char>(text[0]);
    if (key <= 0x20 || key >= 0x7F) return false;
    upper = key >= 'A' && key <= 'Z';
    keysym = upper ? static_cast<uint32_t>(key - 'A' + 'a') : key;
    return true;
}
} // namespace

bool KeyCombinationOfEvent(const SKeyEvent& event, SKeyCombination& combination)
{
    // A modifier that only the event asked about carries was added to it, not pressed.
    const uint32_t flags = static_cast<uint32_t>(event.modifierFlags & event.deliveredFlags) &
                           kDeviceIndependentModifierMask;
    const uint32_t pressed = flags & ~kLockAndKeyPlaceModifiers;
    const uint32_t allowed = kCommandModifier | kShiftModifier | kControlModifier;
    if (!(pressed & kCommandModifier) || (pressed & ~allowed)) return false;
    uint32_t keysym = 0;
    bool upper = false;
    if (!KeyOfCharacter(event.characters, keysym, upper)) return false;
    // Caps Lock alone makes a letter upper case without Shift: the same key equivalent.
    const bool capsOnly = upper && (flags & kCapsLockModifier) && !(pressed & kShiftModifier);
    combination.keysym = keysym;
    combination.shift = (upper && !capsOnly) || (pressed & kShiftModifier) != 0;
    combination.control = (pressed & kControlModifier) != 0;
    return true;
}

EEditAction EditActionForKey(const SKeyEvent& event)
{
    SKeyCombination key;
    if (!KeyCombinationOfEvent(event, key)) return EEditAction::kNone;
    // Command alone: an upper-case letter without Caps Lock counts as Shift.
    if (key.shift || key.control) return EEditAction::kNone;
    static const struct
    {
        uint32_t keysym;
        EEditAction action;
    } kTable[] = {
        {'x', EEditAction::kCut},
        {'c', EEditAction::kCopy},
        {'v', EEditAction::kPaste},
        {'a', EEditAction::kSelectAll},
    };
    for (const auto& entry : kTable)
        if (key.keysym == entry.keysym) return entry.action;
    return EEditAction::kNone;
}

bool KeyCombinationForEquivalent(const char* equivalent, uint64_t modifierMask,
                                 SKeyCombination& combination)
{
    const uint64_t mask = modifierMask & ~static_cast<uint64_t>(kLockAndKeyPlaceModifiers);
    if (!(mask & kCommandModifier) || (mask & kOptionModifier)) return false;
    uint32_t keysym = 0;
    bool upper = false;
    if (!KeyOfCharacter(equivalent, keysym, upper)) return false;
    combination.keysym = keysym;
    combination.shift = upper || (mask & kShiftModifier) != 0;
    combination.control = (mask & kControlModifier) != 0;
    return true;
}

bool EventIsKeyEquivalent(const SKeyEvent& event, const char* equivalent, uint64_t modifierMask)
{
    SKeyCombination pressed, item;
    if (!KeyCombinationOfEvent(event, pressed)) return false;
    if (!KeyCombinationForEquivalent(equivalent, modifierMask, item)) return false;
    const bool letter = item.keysym >= 'a' && item.keysym <= 'z';
    // Beyond the letters, Shift is part of the character itself ("?" is Shift with "/").
    return pressed.keysym == item.keysym && pressed.control == item.control &&
           (!letter || pressed.shift == item.shift);
}
