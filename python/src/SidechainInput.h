// A key signal beside the main input of a render (process(..., sidechain=key)): which inputs of
// which plug-ins it feeds, and the render's input built of the main signal and the key.
#pragma once

#include "RenderEngine.h"
#include "RenderRequest.h"

#include <string>
#include <utility>
#include <vector>

namespace nuvpy
{
// A plug-in's key inputs: those after its main ones, which are as many as its outputs (LSP's
// sidechain plug-ins: inputs 3-4 of 4 for the stereo ones, 2 of 2 for the mono ones); 0 for a
// plug-in with no more inputs than outputs.
long KeyInputs(const CVst2Plugin& plugin);
long KeyInputs(long inputs, long outputs);

// The render's input channels that carry the main signal: the first plug-in's main inputs when
// it takes a key, else all its inputs.
long MainChannels(const CVst2Plugin& first);
long MainChannels(long inputs, long outputs);

// The engine's feeds for a render with a key, set before Prepare: the first plug-in's main
// inputs read channels [0, main), and every plug-in of the chain with key inputs reads the key
// from channel `main` on. False, with the reason, when no plug-in takes a key.
bool FeedKey(nuv::CRenderEngine& engine, const std::vector<CVst2Plugin*>& plugins,
             std::string& error);
// The same for nodes of any kind, given as each node's (inputs, outputs).
bool FeedKey(nuv::CRenderEngine& engine, const std::vector<std::pair<long, long>>& counts,
             std::string& error);

// Each node's channel counts as set on its handle (Plugin.channels), in order.
std::vector<std::pair<long, long>> RunChannels(const std::vector<CPluginHandle*>& nodes);
// The engine runs each node with the channel counts set on its handle, offered to it as its
// speaker arrangements; false with the reason when the engine refuses them.
bool SetRunChannels(nuv::CRenderEngine& engine, const std::vector<CPluginHandle*>& nodes,
                    std::string& error);

// The key of the request checked against its input: ValueError for a key without an input or
// of another shape.
void TakeKey(SRenderRequest& request, std::optional<InputArray>& key);

// The render's input, planar in `store`, of `channels` rows: the main signal on the main rows
// (a mono input on every one, more channels folded with mix_down), the key on the rest (a mono
// key on every key row, more channels averaged), cut or padded with silence to the input's
// length. The request then points at it. `first` names the first plug-in in errors.
void BuildKeyedInput(SRenderRequest& request, long mainChannels, long channels,
                     std::vector<float>& store, const std::string& first);
} // namespace nuvpy
