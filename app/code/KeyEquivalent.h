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

// A key event as a view is asked about it. GNUstep's window asks its views a second time about
// a key that nothing took, with Command added to its modifiers: a plain "q" then reads as
// Command-Q. A modifier counts as pressed only when the key event that the window system
// delivered, the one being handled, carries it too.
struct SKeyEvent
{
    uint64_t modifierFlags;  // of the event asked about (only the low 32 bits count)
    uint64_t deliveredFlags; // of the key event the window system delivered
    const char* characters;  // the event's characters ignoring modifiers, as UTF-8, or null
};

// The editing action of a key event pressed with Command alone. Caps Lock, the numeric-pad flag
// and the function-key flag do not count: they tell a lock's state or where the key sits, and
// with Caps Lock on "X" is the same key as "x".
EEditAction EditActionForKey(const SKeyEvent& event);

// A menu item's key equivalent as a key combination to take from the window system before the
// window under the pointer sees it: the key as an X11 keysym (for the printable ASCII characters
// the character's own code, a letter in lower case) and the modifiers held with Command.
struct SKeyCombination
{
    uint32_t keysym;
    bool shift;
    bool control;
};

// `equivalent` the item's key equivalent as UTF-8, `modifierMask` its modifier mask (AppKit's
// bits: Shift 17, Control 18, Option 19, Command 20). An upper-case letter means Shift, as in
// AppKit. False for what is not a Command combination of one printable ASCII character, and for
// Option, which the window system does not tell from Command here.
bool KeyCombinationForEquivalent(const char* equivalent, uint64_t modifierMask,
                                 SKeyCombination& combination);

// A key event as a Command combination: its key (a letter in lower case) and the Shift and
// Control held with Command, without Caps Lock, the numeric-pad and the function-key flags (an
// upper-case letter with Caps Lock alone is the lower-case one). False for an event without a
// pressed Command, with Option or another modifier, or with other than one printable ASCII
// character.
bool KeyCombinationOfEvent(const SKeyEvent& event, SKeyCombination& combination);

// Whether the key event is the menu item's key equivalent, with Caps Lock, Num Lock or the
// function-key flag on or off.
bool EventIsKeyEquivalent(const SKeyEvent& event, const char* equivalent, uint64_t modifierMask);
