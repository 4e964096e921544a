// The protocol between the editor application and its companion plug-in "NUV_VOZ2.vst", shared
// by both sides. The application sends commands as effVendorSpecific calls (command number in
// index, the guard in value); the plug-in reports back through reserved audioMasterAutomate
// indices that no real parameter has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace companion
{
// Carried in value by every command; a call without it is no command of this protocol.
constexpr long kCommandGuard = 0x4E555632; // 'NUV2'

// Command numbers, sent in index.
constexpr long kCommandSave = 0;       // menu: save the settings
constexpr long kCommandLoad = 1;       // menu: load settings
constexpr long kCommandNew = 2;        // menu: start over with new settings
constexpr long kCommandNewKeep = 3;    // menu: start a new document keeping the settings
constexpr long kCommandAbout = 4;      // menu: show the plug-in's about text
constexpr long kCommandCaption = 5;    // ptr: kCaptionSize bytes for the window caption
constexpr long kCommandDone = 6;       // the application is ending
constexpr long kCommandDoneEditor = 7; // the editor is about to be closed
constexpr long kCommandUnsaved = 8;    // a close or quit was refused: unsaved settings
constexpr long kNumCommands = 9;

// The caption buffer of kCommandCaption: text and terminator.
constexpr size_t kCaptionSize = 1024;

// Reserved automation indices, plug-in to application.
constexpr long kDirtyStateIndex = -888; // value above 0.5: unsaved settings; else none
constexpr long kQuitIndex = -889;       // quit now, unsaved settings or not
constexpr long kHostNoticeIndex = 999;  // what the host reports after audioMasterVendorSpecific

// True for a vendor-specific call that is a command of this protocol.
inline bool IsCommand(long index, intptr_t value)
{
    return value == kCommandGuard && index >= 0 && index < kNumCommands;
}
} // namespace companion
