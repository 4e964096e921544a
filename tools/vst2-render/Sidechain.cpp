// The key signal of --sidechain: the layout of the first plug-in's inputs and the rows fed.
#include "Sidechain.h"

#include "RenderEngine.h"
#include "RenderFeed.h"

#include <algorithm>
#include <cstring>

bool PlanSidechain(long inputs, long outputs, SSidechainLayout& layout, std::string& error)
{
    // Equal counts are refused too: 2 inputs and 2 outputs would leave no input for the key.
    if (outputs < 1 || inputs <= outputs)
    {
        error = "has " + std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
                " outputs: no key inputs after its main ones for --sidechain";
        return false;
    }
    layout.lMainInputs = outputs;
    layout.lKeyInputs = inputs - outputs;
    return true;
}

bool FeedSidechain(nuv::CRenderEngine& engine, const SSidechainLayout& layout)
{
    // With 2 main and 2 key inputs the calls are (0, 0, 2, 0) and (0, 2, 2, 2). The second is not
    // made when the first fails.
    return engine.FeedInput(0, 0, layout.lMainInputs, 0) &&
           engine.FeedInput(0, layout.lMainInputs, layout.lKeyInputs, layout.lMainInputs);
}

void FillRows(const float* interleaved, long channels, long frames, float* const* rows, long count)
{
    // Checked before the size is computed, as a negative `frames` would become a huge byte count.
    if (count < 1 || frames < 1) return;
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
    if (channels < 1)
    {
        for (long row = 0; row < count; ++row)
            std::memset(rows[row], 0, bytes);
        return;
    }
    nuv::MixDown(interleaved, channels, frames, 1, channels, rows, count);
    // This must follow the mix, because a mono file's other rows are copied from the finished row
    // 0. With at least as many channels as rows the loop does nothing.
    for (long row = channels; row < count; ++row)
    {
        if (channels == 1)
            std::memcpy(rows[row], rows[0], bytes);
        else
            std::memset(rows[row], 0, bytes);
    }
}
