// The application's side of the companion command protocol, over the plug-in interface.
#pragma once

#include "Responder.h"
#include "iplugin.h"

// Sends one companion command (guard in value, opt 0.0). Nothing is sent without a plug-in;
// the result tells whether the command went out. The plug-in's answer is not looked at.
bool SendCompanionCommand(IPlugin* plugin, long command, char* ptr = nullptr);

// The close check every close and quit request passes. While the plug-in reports unsaved
// settings it sends the unsaved-settings command and refuses; otherwise it lets the window go
// (the responder stops touching it) and agrees.
bool CompanionCloseCheck(IPlugin* plugin, CResponder& responder);

// The terminate request's check. Once the window's close was agreed and the editor shut down
// (`windowClosed`), the application ends whatever the plug-in reports since: nothing is left to
// keep open, so the request goes through without asking the plug-in again. Otherwise it is
// the close check.
bool CompanionTerminateCheck(IPlugin* plugin, CResponder& responder, bool windowClosed);

// The shutdown step: the two closing commands, then the editor is closed. Without a plug-in
// nothing happens.
void CompanionShutdown(IPlugin* plugin);
