// The host's listener in the editor application: keeps the companion plug-in's dirty flag,
// shows it as the window's edited mark, and asks the application to quit on the quit index.
#pragma once

#include "IDocumentWindow.h"
#include "Vst2Host.h"

class CResponder : public IMainHost
{
public:
    CResponder();

    void SetHostParameter(long index, float value) override;
    void UpdateParameters() override;
    void SetDirty(bool dirty);

    IDocumentWindow* m_pWin; // not owned; none until the editor view arms the responder
    long m_lDirtyParam;      // the watched dirty-state index; -1 while not armed
    bool m_bDirty;           // the plug-in holds unsaved settings
    bool m_bAlive;           // the window may still be told; cleared for good on an agreed close
};
