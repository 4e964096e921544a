/*
 * Acts on host reports only once m_lDirtyParam is armed: the watched index sets the flag and the
 * window's mark, and the quit index clears both before asking the application to quit. Other
 * indices are ignored.
 */
#include "Responder.h"

#include "CompanionProtocol.h"
#include "QuitMacApp.h"
#include "Vst2Host.h"

static_assert(companion::kHostNoticeIndex == CVst2Host::kVendorSpecificNotice,
              "the companion protocol reserves the index the host reports vendor calls with");

namespace
{
constexpr long kNotArmed = -1;
}

CResponder::CResponder()
    : m_pWin(nullptr), m_lDirtyParam(kNotArmed), m_bDirty(false), m_bAlive(true)
{
}

void CResponder::SetHostParameter(long index, float value)
{
    // The first test keeps a report for index -1 from matching the unarmed value.
    if (m_lDirtyParam != kNotArmed && index == m_lDirtyParam) SetDirty(value > 0.5f);
    if (index == companion::kQuitIndex && m_lDirtyParam != kNotArmed)
    {
        // Clean before asking: the close check of the terminate request reads the flag.
        m_bDirty = false;
        if (m_pWin && m_bAlive) m_pWin->SetDocumentEdited(false);
        QuitMyApp();
    }
}

void CResponder::UpdateParameters() {}

void CResponder::SetDirty(bool dirty)
{
    m_bDirty = dirty;
    if (m_pWin && m_bAlive) m_pWin->SetDocumentEdited(dirty);
}
