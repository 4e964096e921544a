// Shell plug-ins: one plug-in file that holds several plug-ins. The shell lists them
// (effGetPlugCategory answers kPlugCategShell, effShellGetNextPlugin gives each one's ID and
// name in turn, then 0), and a host loads one of them by answering audioMasterCurrentId with its
// ID while the shell's entry point and effOpen run. This header holds the record of one listed
// sub-plug-in, the choice of one by name or ID, and the answer of the load in progress.
#pragma once

#include "Vst2Abi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CVst2Host;
class CVst2Plugin;

// One sub-plug-in as its shell lists it.
struct SShellPlugin
{
    VstInt32 iId;     // its unique ID, never 0
    char szName[128]; // its name, bounded and terminated
};

namespace nuv
{
// The most sub-plug-ins read from one shell; a shell that lists more is cut there.
constexpr size_t kMaxShellPlugins = 4096;

// Marks, for as long as it lives, the load on the calling thread of `plugin` into `host` as a
// load of sub-plug-in `id` of a shell: audioMasterCurrentId from that load is answered `id`.
// The entry point calls back before the host knows the plug-in's record, so a call with a null
// effect on this thread belongs to the load too. A null `host` matches any host (a plug-in's
// re-creation, which knows none). Scopes nest; an id of 0 marks nothing.
class CShellLoadScope
{
public:
    CShellLoadScope(const CVst2Host* host, const CVst2Plugin* plugin, VstInt32 id);
    ~CShellLoadScope();
    CShellLoadScope(const CShellLoadScope&) = delete;
    CShellLoadScope& operator=(const CShellLoadScope&) = delete;

private:
    const CVst2Host* m_pHost;
    const CVst2Plugin* m_pPlugin;
    VstInt32 m_iId;
    const CShellLoadScope* m_pOuter;
    bool m_bMarks;

    friend bool ShellIdAsked(const CVst2Host* host, const AEffect* effect, VstIntPtr& id);
};

// The answer to audioMasterCurrentId from `effect` (null while an entry point runs), called
// back on this thread to `host` (null: whichever host): true with `id` set when a load of a
// shell's sub-plug-in on this thread is in progress for that effect; false otherwise, when the
// host answers 0 as it always has.
bool ShellIdAsked(const CVst2Host* host, const AEffect* effect, VstIntPtr& id);

enum class EShellMatch
{
    Found,
    None,
    Ambiguous,
};

// The sub-plug-in of `plugins` named `name`: the one whose name is exactly `name`, else the one
// whose name matches without regard to case (ASCII letters). Two or more matches at the first
// step that has any: Ambiguous, and `id` is left alone.
EShellMatch FindShellPlugin(const std::vector<SShellPlugin>& plugins, const char* name,
                            VstInt32& id);

// The IDs `text` may stand for, into `ids`, how many: its four characters when it has four
// ("PrS1"), then the number it writes, decimal or hexadecimal ("0x50725331"). None for other
// texts, and never 0, which is no plug-in's ID.
size_t ShellIdCandidates(const char* text, VstInt32 ids[2]);

// An ID for messages: its four characters when they are printable, and the number, as
// "'PrS1' (1349669681)", into `text` of `capacity` bytes.
void DescribeShellId(VstInt32 id, char* text, size_t capacity);
} // namespace nuv
