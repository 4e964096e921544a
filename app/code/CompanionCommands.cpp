/*
 * Turns the responder's dirty flag into the answer to close and quit requests and tells the
 * plug-in the outcome; a null plug-in changes no answer, since the checks decide from the
 * responder and `windowClosed` alone.
 */
#include "CompanionCommands.h"

#include "CompanionProtocol.h"

bool SendCompanionCommand(IPlugin* plugin, long command, char* ptr)
{
    if (!plugin) return false;
    long handled = 0;
    plugin->VendorSpecific(handled, command, companion::kCommandGuard, ptr, 0.0f);
    return true;
}

bool CompanionCloseCheck(IPlugin* plugin, CResponder& responder)
{
    if (responder.m_bDirty)
    {
        SendCompanionCommand(plugin, companion::kCommandUnsaved);
        return false;
    }
    responder.m_bAlive = false;
    return true;
}

bool CompanionTerminateCheck(IPlugin* plugin, CResponder& responder, bool windowClosed)
{
    if (windowClosed) return true;
    return CompanionCloseCheck(plugin, responder);
}

void CompanionShutdown(IPlugin* plugin)
{
    if (!plugin) return;
    // Both commands precede CloseEditor, because the second one announces it.
    SendCompanionCommand(plugin, companion::kCommandDone);
    SendCompanionCommand(plugin, companion::kCommandDoneEditor);
    plugin->CloseEditor();
}
