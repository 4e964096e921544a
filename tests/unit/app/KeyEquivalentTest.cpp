// Which key equivalents become editing actions for the first responder.
#include "KeyEquivalent.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks three functions that read modifier flags: one turns a key event into an editing action,
// one turns a menu item's key equivalent into a key combination, and one matches an event against
// a menu item. Each is driven by a table with one row per case, built from the constants here,
// which have the bit positions of the macOS modifier flags. In all three tables nothing is
// accepted without Command, and Option spoils the match. Caps Lock matters only through the letter
// case it brings.
constexpr uint64_t kCapsLock = 1u << 16;
constexpr uint64_t kShift = 1u << 17;
constexpr uint64_t kControl = 1u << 18;
constexpr uint64_t kOption = 1u << 19;
constexpr uint64_t kCommand = 1u << 20;
constexpr uint64_t kNumericPad = 1u << 21;
constexpr uint64_t kHelp = 1u << 22;
constexpr uint64_t kFunction = 1u << 23;
} // namespace

TEST(KeyEquivalent, CommandAloneWithXCVAIsAnEditingAction)
{
    const struct
    {
        uint64_t flags;
        const char* characters;
        EEditAction action;
    } cases[] = {
        {kCommand, "x", EEditAction::kCut},
        {kCommand, "c", EEditAction::kCopy},
        {kCommand, "v", EEditAction::kPaste},
        {kCommand, "a", EEditAction::kSelectAll},
        {kCommand, "z", EEditAction::kNone},
        {kCommand, "X", EEditAction::kNone}, // exact and case-sensitive
        {kCommand, "xx", EEditAction::kNone},
        {kCommand, "", EEditAction::kNone},
        {kCommand, nullptr, EEditAction::kNone},
        {kCommand | kShift, "x", EEditAction::kNone},
        // Caps Lock, Num Lock (the numeric-pad flag) and the function-key flag tell no
        // combination: with Caps Lock on the letter may come in upper case.
        {kCommand | kCapsLock, "x", EEditAction::kCut},
        {kCommand | kCapsLock, "X", EEditAction::kCut},
        {kCommand | kCapsLock, "C", EEditAction::kCopy},
        {kCommand | kCapsLock | kNumericPad, "V", EEditAction::kPaste},
        {kCommand | kNumericPad, "v", EEditAction::kPaste},
        {kCommand | kFunction, "a", EEditAction::kSelectAll},
        {kCommand | kCapsLock | kShift, "X", EEditAction::kNone},
        {kCommand | kCapsLock | kShift, "x", EEditAction::kNone},
        {kCommand | kCapsLock | kControl, "x", EEditAction::kNone},
        {kCommand | kCapsLock, "Z", EEditAction::kNone},
        {kCommand | kOption, "c", EEditAction::kNone},
        {kCommand | kHelp, "a", EEditAction::kNone},
        {kCommand | kCapsLock | kOption, "c", EEditAction::kNone},
        {kCommand | (1u << 24), "x", EEditAction::kNone}, // any other device-independent bit
        {kControl, "x", EEditAction::kNone},
        {0, "x", EEditAction::kNone},
        {kCommand | 0x0108, "x", EEditAction::kCut},               // device-dependent bits
        {kCommand | (uint64_t(1) << 40), "c", EEditAction::kCopy}, // above the low 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditActionForKey(SKeyEvent{c.flags, c.flags, c.characters}), c.action)
            << std::hex << c.flags << " " << (c.characters ? c.characters : "(null)");
}

// An upper-case letter stands for the lower-case key with Shift, so "N" with Command gives the
// same result as "n" with Command and Shift. Only letters carry Shift this way: "?" leaves shift
// false.
TEST(KeyEquivalent, MenuKeyEquivalentsBecomeKeyCombinations)
{
    const struct
    {
        // One printable ASCII character is needed. A space, the delete character 0x7f, two
        // characters and a two-byte UTF-8 letter are all refused.
        const char* equivalent;
        uint64_t mask;
        // When this is false, the columns after it are only fillers and are not compared.
        bool taken;
        // For the keys in these rows this is the character's own ASCII code, with letters in lower
        // case.
        uint32_t keysym;
        bool shift, control;
    } cases[] = {
        {"q", kCommand, true, 'q', false, false},
        {"N", kCommand, true, 'n', true, false}, // upper case means Shift
        {"n", kCommand | kShift, true, 'n', true, false},
        {"s", kCommand | kControl, true, 's', false, true},
        {",", kCommand, true, ',', false, false},
        {"?", kCommand | kCapsLock, true, '?', false, false},
        {"s", 0, false, 0, false, false}, // no Command: the editor keeps the key
        {"s", kControl, false, 0, false, false},
        {"s", kCommand | kOption, false, 0, false, false},
        {"", kCommand, false, 0, false, false},
        {nullptr, kCommand, false, 0, false, false},
        {"ab", kCommand, false, 0, false, false},
        {" ", kCommand, false, 0, false, false},
        {"\x7f", kCommand, false, 0, false, false},
        {"\xc3\xa9", kCommand, false, 0, false, false}, // not ASCII
    };
    for (const auto& c : cases)
    {
        SKeyCombination combination{0, false, false};
        const bool taken = KeyCombinationForEquivalent(c.equivalent, c.mask, combination);
        // Building a std::string from a null pointer is undefined, so the null row needs a text of
        // its own.
        const std::string name = c.equivalent ? c.equivalent : "(null)";
        EXPECT_EQ(taken, c.taken) << name;
        // The combination means something only if the key was taken; after a mismatch, already
        // reported above, comparing it would add nothing.
        if (!taken || !c.taken) continue;
        EXPECT_EQ(combination.keysym, c.keysym) << name;
        EXPECT_EQ(combination.shift, c.shift) << name;
        EXPECT_EQ(combination.control, c.control) << name;
    }
}

// A key event against a menu item's key equivalent, as the application matches a menu key that
// the window system gave it with a lock on.
TEST(KeyEquivalent, AMenuKeyMatchesItsItemWithTheLocksOnOrOff)
{
    const struct
    {
        uint64_t flags;
        const char* characters;
        const char* equivalent;
        uint64_t mask;
        bool matches;
    } cases[] = {
        {kCommand, "q", "q", kCommand, true},
        {kCommand | kCapsLock, "Q", "q", kCommand, true},
        {kCommand | kCapsLock, "q", "q", kCommand, true},
        {kCommand | kNumericPad, "s", "s", kCommand, true},
        {kCommand | kCapsLock | kNumericPad | kFunction, "S", "s", kCommand, true},
        {kCommand | kShift, "N", "N", kCommand, true}, // New Keeping Settings
        {kCommand | kShift | kCapsLock, "N", "N", kCommand, true},
        {kCommand | kShift | kCapsLock, "n", "N", kCommand, true},
        {kCommand | kCapsLock, "N", "N", kCommand, false}, // Caps Lock is not Shift
        {kCommand | kCapsLock, "N", "n", kCommand, true},
        {kCommand | kShift, "N", "n", kCommand, false},
        {kCommand | kControl | kCapsLock, "S", "s", kCommand | kControl, true},
        {kCommand | kCapsLock, "S", "s", kCommand | kControl, false},
        {kCommand | kOption | kCapsLock, "S", "s", kCommand, false},
        {kCommand | kHelp, "s", "s", kCommand, false},
        {kCapsLock, "S", "s", kCommand, false}, // no Command
        {kCommand | kCapsLock, "S", "o", kCommand, false},
        {kCommand | kShift, "?", "?", kCommand, true}, // Shift is in the character
        {kCommand, "?", "?", kCommand, true},
        {kCommand | kCapsLock, "S", "s", kCommand | kCapsLock, true},
        {kCommand | kCapsLock, nullptr, "s", kCommand, false},
        {kCommand | kCapsLock, "S", nullptr, kCommand, false},
        {kCommand | kCapsLock, "SS", "s", kCommand, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            EventIsKeyEquivalent(SKeyEvent{c.flags, c.flags, c.characters}, c.equivalent, c.mask),
            c.matches)
            << std::hex << c.flags << " " << (c.characters ? c.characters : "(null)") << " / "
            << (c.equivalent ? c.equivalent : "(null)") << " " << c.mask;
}

// The key decision for a key as it was pressed and as a view is asked about it: GNUstep's
// window asks its views a second time about a plain key that nothing took, with Command added
// (a plain "q" then reads as Command-Q). A plain letter, with or without Caps Lock or Shift, is
// no menu key and no editing action; the same letter with Command pressed is, as the window
// system delivered it or asked about again.
TEST(KeyEquivalent, OnlyAPressedCommandMakesAMenuKeyOrAnEditingAction)
{
    const struct
    {
        uint64_t asked, delivered; // the flags of the event asked about, and of the key pressed
        const char* characters;
        const char* equivalent; // the menu item's, with Command
        bool matches;
        EEditAction action;
    } cases[] = {
        // Plain letters, asked about again with Command added.
        {kCommand, 0, "q", "q", false, EEditAction::kNone},
        {kCommand, 0, "s", "s", false, EEditAction::kNone},
        {kCommand, 0, "x", "x", false, EEditAction::kNone},
        {kCommand, 0, "a", "a", false, EEditAction::kNone},
        {kCommand | kCapsLock, kCapsLock, "Q", "q", false, EEditAction::kNone},
        {kCommand | kCapsLock, kCapsLock, "S", "s", false, EEditAction::kNone},
        {kCommand | kCapsLock, kCapsLock, "X", "x", false, EEditAction::kNone},
        {kCommand | kShift, kShift, "N", "N", false, EEditAction::kNone},
        {kCommand | kShift | kCapsLock, kShift | kCapsLock, "n", "N", false, EEditAction::kNone},
        {kCommand | kNumericPad, kNumericPad, "s", "s", false, EEditAction::kNone},
        {kCommand | kControl, kControl, "s", "s", false, EEditAction::kNone},
        // Plain letters asked about as delivered.
        {0, 0, "q", "q", false, EEditAction::kNone},
        {kCapsLock, kCapsLock, "S", "s", false, EEditAction::kNone},
        {kShift, kShift, "N", "N", false, EEditAction::kNone},
        // Command pressed: the menu's keys and the editing actions, Caps Lock on or off.
        {kCommand, kCommand, "q", "q", true, EEditAction::kNone},
        {kCommand, kCommand, "s", "s", true, EEditAction::kNone},
        {kCommand, kCommand, "x", "x", true, EEditAction::kCut},
        {kCommand | kCapsLock, kCommand | kCapsLock, "S", "s", true, EEditAction::kNone},
        {kCommand | kCapsLock, kCommand | kCapsLock, "X", "x", true, EEditAction::kCut},
        {kCommand | kShift, kCommand | kShift, "N", "N", true, EEditAction::kNone},
        {kCommand | kShift, kCommand | kShift, "X", "X", true, EEditAction::kNone},
        // Command pressed and the key asked about again: still the pressed combination.
        {kCommand, kCommand, "s", "q", false, EEditAction::kNone},
        {kCommand | kCapsLock, kCommand | kCapsLock, "Q", "q", true, EEditAction::kNone},
        // Command pressed with Option: not Command alone, however it is asked about.
        {kCommand | kOption, kCommand | kOption, "s", "s", false, EEditAction::kNone},
        // Shift only in the event asked about was not pressed either.
        {kCommand | kShift, kCommand, "n", "N", false, EEditAction::kNone},
        {kCommand | kShift, kCommand, "x", "x", true, EEditAction::kCut},
        // Device-dependent bits of the pressed key (which Alt) do not count.
        {kCommand, kCommand | 0x0008, "s", "s", true, EEditAction::kNone},
    };
    for (const auto& c : cases)
    {
        const SKeyEvent key{c.asked, c.delivered, c.characters};
        const std::string name = std::string(c.characters) + " asked " + std::to_string(c.asked) +
                                 " pressed " + std::to_string(c.delivered);
        EXPECT_EQ(EventIsKeyEquivalent(key, c.equivalent, kCommand), c.matches)
            << name << " / " << c.equivalent;
        EXPECT_EQ(EditActionForKey(key), c.action) << name;
    }
}
