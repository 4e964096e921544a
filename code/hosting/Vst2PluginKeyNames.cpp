// MIDI key names (effGetMidiKeyName): the names a drum plug-in gives its notes.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <algorithm>
#include <cstring>

bool CVst2Plugin::GetMidiKeyName(long channel, long program, long key, char* name, size_t capacity)
{
    if (!name || capacity == 0) return false;
    name[0] = 0;
    if (!m_pEffect || channel < 0 || channel > 15 || key < 0 || key > 127 || program < 0 ||
        program > kMaxPrograms)
        return false;
    // Zeroed, with room to spare after it, for a plug-in that writes past the record.
    struct SPadded
    {
        MidiKeyName record;
        char spare[256];
    } padded;
    std::memset(&padded, 0, sizeof(padded));
    padded.record.thisProgramIndex = static_cast<VstInt32>(program);
    padded.record.thisKeyNumber = static_cast<VstInt32>(key);
    const VstIntPtr answered = Dispatch(effGetMidiKeyName, channel, 0, &padded.record);
    if (answered == 0 || nuv::FlagIsSet(m_bCrashed)) return false;
    // At most the record's 63 characters, as a terminated name in it would hold.
    nuv::CopyBounded(name, std::min(capacity, sizeof(padded.record.keyName)), padded.record.keyName,
                     sizeof(padded.record.keyName));
    return name[0] != 0;
}
