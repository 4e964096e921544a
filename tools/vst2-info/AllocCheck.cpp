/*
 * Plays the plug-in for 40 blocks of 512 frames and counts the allocations and frees made inside
 * each kind of call. CheckAllocations runs Block once per block; Block opens a watch around the
 * plug-in calls, gathers one block's counts locally and adds them to the shared totals once the
 * warm-up is over. The totals then become the JSON facts and the note, and the strictness level
 * decides whether what was found fails the step or is only reported.
 */
#include "RealtimeSteps.h"

#include "AllocationWatch.h"
#include "BlockDriver.h"
#include "CheckLevels.h"
#include "JsonWriter.h"
#include "Vst2Plugin.h"

#include <string>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
// Blocks 0 to 7 run but are not counted, so memory that a plug-in sets up on its first calls is
// not held against it.
constexpr long kWarmUpBlocks = 8;
constexpr long kCountedBlocks = 32;
constexpr long kParametersPerBlock = 2;

// Indexes the counters and both name tables below, so a new call goes before kCallCount and into
// each table at the same place.
enum ECall
{
    kCallProcess,
    kCallEvents,
    kCallParameters,
    kCallCount
};
const char* const kCallNames[kCallCount] = {"process", "events", "parameters"};
const char* const kCallWords[kCallCount] = {"processReplacing", "effProcessEvents",
                                            "parameter calls"};

struct SCallCounts
{
    SAllocationCounts counts;
    long lCalls = 0;
    long lBlocksWith = 0; // blocks in which this call allocated or freed
};

// Where the first counted allocation or free was met; iCall stays -1 while there is none.
struct SFirst
{
    int iCall = -1;
    long lBlock = -1;
};

// One block: the events, the parameter calls and the processing, each counted apart while
// `counting`.
void Block(CVst2Plugin& plugin, CBlockDriver& driver, long block, bool counting,
           std::vector<SCallCounts>& calls, SFirst& first)
{
    // Counts go here first, so that a warm-up block can be dropped whole and a block adds at most
    // one to lBlocksWith.
    SAllocationCounts seen[kCallCount];
    const long parameters = plugin.m_lNumParams;
    // A note event in every eighth block: on in blocks 0, 16 and 32, off in 8 and 24.
    if (driver.TakesMidi() && block % 8 == 0)
    {
        CAllocationWatch watch(seen[kCallEvents]);
        driver.Note(block % 16 == 0);
        ++calls[kCallEvents].lCalls;
    }
    for (long k = 0; parameters > 0 && k < kParametersPerBlock; ++k)
    {
        // Walks through all parameters and wraps round: with 5 of them block 0 takes 0 and 1,
        // block 1 takes 2 and 3, block 2 takes 4 and 0.
        const long index = (block * kParametersPerBlock + k) % parameters;
        CAllocationWatch watch(seen[kCallParameters]);
        // The value it has: an automation curve that holds still, which leaves the plug-in
        // set up as it was (a new value can change its channel layout).
        plugin.SetParameter(index, plugin.GetParameter(index));
        // The watch covers both the get and the set, hence two calls.
        calls[kCallParameters].lCalls += 2;
    }
    driver.Sine(kBlockSize, kSampleRate);
    {
        CAllocationWatch watch(seen[kCallProcess]);
        driver.Process(kBlockSize);
    }
    ++calls[kCallProcess].lCalls;
    if (!counting) return;
    for (int c = 0; c < kCallCount; ++c)
    {
        if (seen[c].lAllocations == 0 && seen[c].lFrees == 0) continue;
        calls[static_cast<size_t>(c)].counts.lAllocations += seen[c].lAllocations;
        calls[static_cast<size_t>(c)].counts.lFrees += seen[c].lFrees;
        ++calls[static_cast<size_t>(c)].lBlocksWith;
        // Numbered from the end of the warm-up: block 8 is reported as block 0.
        if (first.iCall < 0) first = {c, block - kWarmUpBlocks};
    }
}
} // namespace

SStepResult CheckAllocations(CVst2Plugin& plugin, int level)
{
    SStepResult result;
    if (!AllocationWatchAvailable())
    {
        result.strNote = "not counted: this build's allocator cannot be watched (a sanitizer's)";
        return result;
    }
    plugin.Initialize(kBlockSize, kSampleRate);
    CBlockDriver driver(plugin, kBlockSize);
    std::vector<SCallCounts> calls(kCallCount);
    SFirst first;
    for (long b = 0; b < kWarmUpBlocks + kCountedBlocks; ++b)
    {
        // Block adds to lCalls during the warm-up too, so the totals start afresh at the first
        // counted block.
        if (b == kWarmUpBlocks) calls.assign(kCallCount, SCallCounts());
        Block(plugin, driver, b, b >= kWarmUpBlocks, calls, first);
    }
    // The last event in the loop, in block 32, was a note on; this releases it.
    driver.Note(false);

    const bool judged = StepJudged(kStepAlloc, level);
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("warm_up_blocks", kWarmUpBlocks);
    facts.Field("blocks", kCountedBlocks);
    facts.Field("block_size", kBlockSize);
    facts.Field("sample_rate", static_cast<long>(kSampleRate));
    std::string found;
    long total = 0;
    for (int c = 0; c < kCallCount; ++c)
    {
        const SCallCounts& call = calls[static_cast<size_t>(c)];
        facts.Key(kCallNames[c]);
        facts.BeginObject();
        facts.Field("calls", call.lCalls);
        facts.Field("allocations", call.counts.lAllocations);
        facts.Field("frees", call.counts.lFrees);
        facts.Field("blocks_with", call.lBlocksWith);
        facts.EndObject();
        if (call.lBlocksWith == 0) continue;
        total += call.counts.lAllocations + call.counts.lFrees;
        found += std::string(found.empty() ? "" : "; ") + kCallWords[c] + ": " +
                 std::to_string(call.counts.lAllocations) + " allocations, " +
                 std::to_string(call.counts.lFrees) + " frees in " +
                 std::to_string(call.lBlocksWith) + " of " + std::to_string(kCountedBlocks) +
                 " blocks";
    }
    facts.Key("first");
    if (first.iCall >= 0)
    {
        facts.BeginObject();
        facts.Field("call", kCallNames[first.iCall]);
        facts.Field("block", first.lBlock);
        facts.EndObject();
    }
    else
        facts.Null();
    facts.Field("allocates", total > 0);
    facts.Field("judged", judged);
    facts.EndObject();
    result.strFacts = facts.Text();
    if (total == 0)
    {
        result.eResult = EResult::Pass;
        result.strNote = "no allocation or free in " + std::to_string(kCountedBlocks) +
                         " blocks after a warm-up of " + std::to_string(kWarmUpBlocks);
        return result;
    }
    // Below kAllocFailsFrom the step passes even with allocations found, and the note names the
    // level that would fail it.
    result.eResult = judged ? EResult::Fail : EResult::Pass;
    result.strNote =
        found + (judged ? "" : " (a failure from level " + std::to_string(kAllocFailsFrom) + ")");
    return result;
}
