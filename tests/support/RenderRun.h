// Runs a whole render through the engine for a test: the input in chunks of a given size, then
// Finish until the render is done; the output channels as vectors.
#pragma once

#include "RenderEngine.h"

#include <algorithm>
#include <vector>

namespace nuvtest
{
using Audio = std::vector<std::vector<float>>; // channels of samples

// Pointers into each channel of `audio` from frame `offset` on.
inline std::vector<float*> ChannelsAt(Audio& audio, long offset)
{
    std::vector<float*> pointers;
    for (auto& channel : audio)
        pointers.push_back(channel.data() + offset);
    return pointers;
}

// Renders `input` (its channels all of one length; none for an instrument) in calls of `chunk`
// frames (0: one call), then finishes in calls of `finishChunk` frames.
inline Audio RenderWhole(nuv::CRenderEngine& engine, const Audio& input, long chunk = 0,
                         long finishChunk = 777)
{
    const long total = input.empty() ? 0 : static_cast<long>(input[0].size());
    const long channels = engine.GetOutputChannels();
    Audio out(static_cast<size_t>(channels));
    std::vector<float> scratch(static_cast<size_t>(std::max({chunk, finishChunk, total, 1L})));
    Audio block(static_cast<size_t>(channels), scratch);
    const auto append = [&](long frames)
    {
        for (long c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(),
                                               block[static_cast<size_t>(c)].begin(),
                                               block[static_cast<size_t>(c)].begin() + frames);
    };
    if (chunk <= 0) chunk = std::max(total, 1L);
    std::vector<const float*> in(input.size());
    for (long at = 0; at < total; at += chunk)
    {
        for (size_t c = 0; c < input.size(); ++c)
            in[c] = input[c].data() + at;
        std::vector<float*> to = ChannelsAt(block, 0);
        append(engine.Process(in.data(), static_cast<long>(in.size()), to.data(),
                              std::min(chunk, total - at)));
    }
    std::vector<float*> to = ChannelsAt(block, 0);
    while (long n = engine.Finish(to.data(), finishChunk))
        append(n);
    return out;
}
} // namespace nuvtest
