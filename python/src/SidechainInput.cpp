// A key signal beside the main input: the feeds of the engine and the input rows.
#include "SidechainInput.h"

#include "RenderFeed.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// `channels` planar rows of `frames` samples (of which `given` are read) onto `count` rows
// of `frames`: a mono source fills every row, more channels are averaged, rows beyond the
// source's channels are silent.
void FillRows(const float* source, long channels, long sourceFrames, long frames,
              float* const* rows, long count)
{
    // A key shorter than the input is followed by silence and a longer one is cut: with 300 source
    // frames for rows of 512, 300 are read and the last 212 stay zero.
    const long given = std::min(sourceFrames, frames);
    for (long row = 0; row < count; ++row)
        std::fill(rows[row], rows[row] + frames, 0.0f);
    if (channels < 1 || given < 1) return;
    // The source's rows lie sourceFrames apart even when fewer samples are read, so both lengths
    // are passed.
    nuv::MixDown(source, channels, given, sourceFrames, 1, rows, count);
    // Runs for a mono source only: row 0 is copied to rows 1 and up. With two or more source
    // channels the condition fails at once and the extra rows keep their zeros.
    for (long row = channels; row < count && channels == 1; ++row)
        std::memcpy(rows[row], rows[0], sizeof(float) * static_cast<size_t>(given));
}
} // namespace

// Inputs beyond the number of outputs count as key inputs: 4 in and 2 out give 2, 2 in and 2 out
// give 0. Without outputs there is nothing to compare with, so the result is 0.
long KeyInputs(long inputs, long outputs)
{
    return outputs >= 1 && inputs > outputs ? inputs - outputs : 0;
}

long KeyInputs(const CVst2Plugin& plugin)
{
    return KeyInputs(plugin.m_lNumInputs, plugin.m_lNumOutputs);
}

// The inputs left for the main signal: 4 in and 2 out give 2, while 1 in and 2 out have no key and
// give 1. A negative input count becomes 0.
long MainChannels(long inputs, long outputs)
{
    return KeyInputs(inputs, outputs) > 0 ? outputs : std::max(inputs, 0L);
}

long MainChannels(const CVst2Plugin& first)
{
    return MainChannels(first.m_lNumInputs, first.m_lNumOutputs);
}

bool FeedKey(nuv::CRenderEngine& engine, const std::vector<CVst2Plugin*>& plugins,
             std::string& error)
{
    std::vector<std::pair<long, long>> counts;
    for (const CVst2Plugin* plugin : plugins)
        counts.emplace_back(plugin->m_lNumInputs, plugin->m_lNumOutputs);
    return FeedKey(engine, counts, error);
}

// Routes the engine's input channels, main rows first and key rows from channel `main` on, the
// layout BuildKeyedInput writes. `error` is set only when no node has key inputs; on an empty
// chain or a refused feed it is left as it was.
bool FeedKey(nuv::CRenderEngine& engine, const std::vector<std::pair<long, long>>& counts,
             std::string& error)
{
    if (counts.empty()) return false;
    const long main = MainChannels(counts[0].first, counts[0].second);
    bool keyed = false;
    // A first node with key inputs gets its main channels fed explicitly, so that the key rows do
    // not count as main input. For 4 in and 2 out, channels 0 and 1 go to inputs 0 and 1.
    if (KeyInputs(counts[0].first, counts[0].second) > 0 && !engine.FeedInput(0, 0, main, 0))
        return false;
    for (size_t node = 0; node < counts.size(); ++node)
    {
        const long key = KeyInputs(counts[node].first, counts[node].second);
        if (key == 0) continue;
        // Every keyed node reads from the same channel `main`, so they share one key; it lands on
        // the inputs just after as many as the node's outputs. A later node with 3 in and 2 out
        // takes one key channel at its input 2.
        if (!engine.FeedInput(static_cast<int>(node), main, key, counts[node].second)) return false;
        keyed = true;
    }
    if (!keyed)
        error = "sidechain: no plug-in of the chain has key inputs (inputs beyond as many as "
                "its outputs, as LSP's sc-* plug-ins have)";
    return keyed;
}

bool SetRunChannels(nuv::CRenderEngine& engine, const std::vector<CPluginHandle*>& nodes,
                    std::string& error)
{
    for (size_t node = 0; node < nodes.size(); ++node)
    {
        const auto [inputs, outputs] = nodes[node]->m_RunChannels;
        // A negative input count means no channels were chosen for this node, so the engine's own
        // setting stays.
        if (inputs < 0) continue;
        if (!engine.SetNodeChannels(static_cast<int>(node), inputs, outputs))
        {
            error = "the plug-in '" + nodes[node]->Name() + "' cannot run with " +
                    std::to_string(inputs) + " inputs and " + std::to_string(outputs) + " outputs";
            return false;
        }
    }
    return true;
}

// Only points at the array's samples without copying them, so the key array must live until
// BuildKeyedInput has read it. The input has to be in the request before this call.
void TakeKey(SRenderRequest& request, std::optional<InputArray>& key)
{
    if (!key) return;
    if (!request.pInput) throw py::value_error("sidechain: a key needs an input array beside it");
    if (key->ndim() != 2)
        throw py::value_error("sidechain: the key must have the shape (channels, frames)");
    request.pKey = key->data();
    request.lKeyChannels = static_cast<long>(key->shape(0));
    request.lKeyFrames = static_cast<long>(key->shape(1));
    request.bKeyed = true;
}

void BuildKeyedInput(SRenderRequest& request, long mainChannels, long channels,
                     std::vector<float>& store, const std::string& first)
{
    const long frames = request.lFrames;
    if (request.lChannels > mainChannels && !request.bMixDown)
        throw py::value_error("the input has " + std::to_string(request.lChannels) +
                              " channels but the plug-in '" + first + "' takes " +
                              std::to_string(mainChannels) +
                              " beside the key: give at most that many, or mix_down=True");
    // One block of planar rows: 4 channels of 512 frames take 2048 floats, and with 2 main
    // channels the key starts at 1024. A negative frame count is held at 0, since the cast would
    // make it huge.
    store.assign(static_cast<size_t>(channels) * static_cast<size_t>(std::max(frames, 0L)), 0.0f);
    std::vector<float*> rows;
    for (long c = 0; c < channels; ++c)
        rows.push_back(store.data() + c * frames);
    FillRows(request.pInput, request.lChannels, frames, frames, rows.data(), mainChannels);
    FillRows(request.pKey, request.lKeyChannels, request.lKeyFrames, frames,
             rows.data() + mainChannels, channels - mainChannels);
    // Switched only now, because FillRows above still reads the caller's input through pInput.
    // From here the request points into `store`, which must stay alive and unresized until the
    // render is done.
    request.pInput = store.data();
    request.lChannels = channels;
}
} // namespace nuvpy
