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

// The shutdown step: the two closing commands, then the editor is closed. Without a plug-in
// nothing happens.
void CompanionShutdown(IPlugin* plugin);
