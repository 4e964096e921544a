// The key signal of --sidechain: a second audio file fed into the first plug-in's inputs after
// its main ones, beside the main input, through the render engine's input feeds.
#pragma once

#include <string>

namespace nuv
{
class CRenderEngine;
}

// How the first plug-in's inputs divide: the main signal's, then the key's.
struct SSidechainLayout
{
    long lMainInputs = 0;
    long lKeyInputs = 0;
};

// The layout of a plug-in of `inputs` and `outputs`: as many main inputs as it has outputs, the
// rest for the key (LSP's sidechain plug-ins: 2 + 2 of 4 inputs for the stereo ones, 1 + 1 of
// 2 for the mono ones). False, with the reason, for a plug-in without inputs beyond its main
// ones.
bool PlanSidechain(long inputs, long outputs, SSidechainLayout& layout, std::string& error);

// The engine's feeds for `layout`, set on node 0 before Prepare: the render's channels
// [0, main) into the main inputs and [main, main + key) into the key inputs.
bool FeedSidechain(nuv::CRenderEngine& engine, const SSidechainLayout& layout);

// `frames` interleaved frames of `channels` channels onto `count` rows: a mono file fills
// every row, more channels than rows are averaged onto them (channel c into row c % count),
// rows beyond the file's channels get silence.
void FillRows(const float* interleaved, long channels, long frames, float* const* rows, long count);
