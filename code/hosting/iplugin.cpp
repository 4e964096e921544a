/*
 * Gives every kind of plug-in a state file and plain default answers for calls a derived class may
 * override. StateToFile takes the blob from the virtual GetState and writes it behind a header
 * made from GetStateIdentity. FileToState goes the other way: it reads the whole file, lets
 * nuv::ParseStateFile find the state in it, and calls SetState only once that has succeeded. The
 * reason for a refused load stays in m_szStateFileError until the next load clears it.
 */
#include "iplugin.h"

#include "FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

IPlugin::IPlugin()
    : IRoutingObject(false), m_iInterfaceType(0), m_pDefaultEditor(nullptr), m_cMidiRouting{},
      m_lMasterIndex(0), m_bIsInstrument(false), m_lNumInputs(0), m_lNumOutputs(0)
{
}

void IPlugin::ProcessEvents(long /*count*/, unsigned long* /*messages*/) {}

bool IPlugin::StateToFile(char* path)
{
    long size = 0;
    void* blob = GetState(size);
    // A loaded plug-in that hands over no state (a chunk it reported but did not give) has
    // nothing whole to save; without a plug-in the file holds the header alone.
    if (!blob && GetState() != 0) return false;
    // A null blob with a positive size, or a negative size, counts as 0, so the header never
    // states bytes that are not there.
    if (!blob || size < 0) size = 0;
    if (size > nuv::kLargestState)
    {
        errno = EFBIG;
        return false;
    }
    char header[nuv::kStateHeaderSize];
    nuv::WriteStateHeader(header, GetStateIdentity(), size);
    return nuv::WriteFileBytes(path, header, sizeof(header), blob, size);
}

bool IPlugin::FileToState(char* path)
{
    m_szStateFileError[0] = 0;
    long length = 0;
    // Cleared so that an older failure is not reported as this one; still 0 after a failed read,
    // it selects the last text below.
    errno = 0;
    const std::unique_ptr<char[]> bytes =
        nuv::ReadFileBytes(path, 1, kLargestStateFileSize, length);
    if (!bytes)
    {
        // Copied at once, since strerror and snprintf may change errno; the caller gets it back
        // below.
        const int error = errno;
        const char* reason = !path            ? "no path"
                             : error == EFBIG ? "longer than the largest state file"
                             : error != 0     ? strerror(error)
                                              : "empty, or not a file that can be read";
        snprintf(m_szStateFileError, sizeof(m_szStateFileError), "%s", reason);
        errno = error;
        return false;
    }
    nuv::SStateIdentity who = GetStateIdentity();
    // A file of the earlier format for a plug-in with chunks is judged by the plug-in's own
    // chunk now.
    if (who.form == nuv::EStateForm::Chunk &&
        (length < nuv::kStateHeaderSize || memcmp(bytes.get(), nuv::kStateMagic, 4) != 0))
    {
        long now = 0;
        who.pCurrentChunk = static_cast<const char*>(GetState(now));
        who.lCurrentChunkLength = who.pCurrentChunk ? now : 0;
    }
    long offset = 0, size = 0;
    if (!nuv::ParseStateFile(bytes.get(), length, who, offset, size, m_szStateFileError,
                             sizeof(m_szStateFileError)))
        return false;
    // The pointer leads into `bytes`, which is freed on return, so SetState must copy what it
    // keeps.
    SetState(bytes.get() + offset, size);
    return true;
}

nuv::SStateIdentity IPlugin::GetStateIdentity()
{
    return nuv::SStateIdentity();
}

const char* IPlugin::GetStateFileError() const
{
    return m_szStateFileError;
}

int IPlugin::GetInterfaceType()
{
    return m_iInterfaceType;
}

long IPlugin::GetBridgeHostIndex()
{
    return -1;
}

bool IPlugin::SaveToFile(char* /*path*/)
{
    return false;
}

bool IPlugin::LoadFromFile(char* /*path*/)
{
    return false;
}

bool IPlugin::IsInstrument()
{
    return m_bIsInstrument;
}

bool IPlugin::RouteMidiToPlugin(long first, long second, bool on)
{
    // Both indices address a 16 by 16 table: 15 is taken, 16 is refused and changes nothing.
    if (first < 0 || first > 15 || second < 0 || second > 15) return false;
    m_cMidiRouting[first][second] = on ? 1 : 0;
    return true;
}

void IPlugin::SetMasterIndex(long index)
{
    m_lMasterIndex = index;
}
