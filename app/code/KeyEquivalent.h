// Which standard editing action a key equivalent stands for: Command alone with x, c, v or a.
#pragma once

#include <cstdint>

enum class EEditAction
{
    kNone, // not an editing key equivalent: the superclass decides
    kCut,
    kCopy,
    kPaste,
    kSelectAll,
};

// Device-independent modifier bits (bits 16 to 31) and the Command bit among them.
constexpr uint32_t kDeviceIndependentModifierMask = 0xFFFF0000u;
constexpr uint32_t kCommandModifier = 1u << 20;

// `modifierFlags` as the event gives them (only the low 32 bits count); `characters` the
// event's characters ignoring modifiers, as UTF-8, or null.
EEditAction EditActionForKey(uint64_t modifierFlags, const char* characters);
